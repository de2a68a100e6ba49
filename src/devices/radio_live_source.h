// Live input from a receiver: the source a capture's live settings describe,
// opened through SoapySDR, read as whole, dated I/Q blocks that never wait,
// with lost samples counted as time and running changes applied in place.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace soapy_lib {
class SoapyDevice;
}

namespace radio_live_source {

using Settings = nlohmann::ordered_json;
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;
using Sample = std::complex<float>;

// The one failure a live source reports; its text is shown to the user.
class LiveSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The source has ended for good (a monitored recording that went away).
class LiveSourceEnded : public LiveSourceError {
public:
    using LiveSourceError::LiveSourceError;
};

inline constexpr std::array<const char*, 4> ADJUSTABLE_KEYS = {"gains", "agc", "settings", "deferred_settings"};
// Seconds of running without a sample before the stream counts as dead.
inline constexpr double STALL_SECONDS = 5.0;

// True when two live-settings maps (null or empty read as empty) agree on
// every key but ADJUSTABLE_KEYS (a key absent on one side and null on the
// other agree), and "agc" is in both or in neither.
bool adjustable(const Settings& current, const Settings& wanted);

// Whether SoapySDR can be used here; the first call loads it.
bool is_available();
// Why it cannot, or "".
std::string unavailable_reason();
// The receivers SoapySDR finds for a device string; empty when it cannot.
std::vector<Settings> enumerate_devices(const std::string& filter_args = "");

// The two clocks a stream is timed by: monotonic seconds for elapsed time,
// UTC for the dates. Tests substitute their own.
struct LiveClock {
    std::function<double()> monotonic;
    std::function<DateTime()> utc;
};
LiveClock system_clock();

struct Block {
    const std::vector<std::vector<Sample>>* channels;  // the accumulator: valid until the next read
    DateTime date;
};
struct PartialBlock {
    std::vector<std::span<const Sample>> channels;
    DateTime date;
};

class LiveSource {
public:
    explicit LiveSource(Settings settings, LiveClock clock = system_clock());
    ~LiveSource();
    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    // Opens and configures the receiver and sets up its stream; returns the
    // rate it achieved. Throws LiveSourceError; the device is closed again.
    std::int64_t open(double sample_rate_hz, double center_frequency_hz);
    void set_block_size(std::size_t block_frames);
    void start();
    // A whole block, or none. Throws LiveSourceError on a stream failure.
    std::optional<Block> read_block(long timeout_us = 0);
    std::optional<PartialBlock> take_partial();
    double latency_seconds() const;
    std::int64_t flush();
    Settings get_status();
    // Writes what differs from the held settings; refused writes come back.
    std::vector<std::string> adjust(const Settings& settings);
    void stop();
    void close();

    const Settings& settings() const { return settings_; }
    const std::vector<std::size_t>& channels() const { return channels_; }
    std::int64_t sample_rate_hz() const { return sample_rate_hz_; }
    double center_frequency_hz() const { return center_frequency_hz_; }
    DateTime date_for(std::int64_t frame_index) const;

private:
    void check_hardware();
    Settings per_channel(const char* key, std::size_t index) const;
    void advance_past_gap();
    void write_deferred_settings();
    void schedule_deferred(const Settings& deferred);
    void fill_pointers(std::size_t offset);

    struct Deferred {
        double seconds;
        std::string key;
        std::string value;
    };

    Settings settings_;
    LiveClock clock_;
    std::unique_ptr<soapy_lib::SoapyDevice> device_;
    std::vector<std::size_t> channels_;
    std::int64_t sample_rate_hz_ = 0;
    double center_frequency_hz_ = 0;
    std::size_t block_frames_ = 0;
    std::vector<std::vector<Sample>> buffers_;
    std::vector<void*> pointers_;
    std::size_t filled_ = 0;
    std::size_t partial_frames_ = 0;
    DateTime partial_date_{};
    std::int64_t frames_delivered_ = 0;
    DateTime anchor_{};
    double anchor_monotonic_ = 0;
    double last_sample_monotonic_ = 0;
    std::int64_t overflow_count_ = 0;
    std::int64_t lost_frames_ = 0;
    bool running_ = false;
    std::vector<Deferred> deferred_;
    double settings_written_at_ = 0;
};

// The source a capture's live settings describe.
std::unique_ptr<LiveSource> make_source(const Settings& settings);

}  // namespace radio_live_source
