// Live input from a receiver: the source a capture's live settings describe,
// opened through SoapySDR, read as whole, dated I/Q blocks that never wait,
// with lost samples counted as time and running changes applied in place.
#pragma once

#include "base/json_value.h"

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
namespace radio_iq_writer {
class StageWriter;
}

namespace radio_live_source {

using Settings = json_value::Json;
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
// Whether an installed SoapySDR module registers the driver name; true when
// SoapySDR is not there to ask. Only after an enumeration found none of it.
bool driver_has_module(const std::string& driver);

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

// What the input stage reads live: a receiver or a monitored recording.
// Calls are per block, never per sample.
class Source {
public:
    virtual ~Source() = default;
    // Returns the rate the source really delivers. Throws LiveSourceError.
    virtual std::int64_t open(double sample_rate_hz, double center_frequency_hz) = 0;
    virtual void set_block_size(std::size_t block_frames) = 0;
    virtual void start() = 0;
    // A whole block, or none; never waits with the default time-out.
    virtual std::optional<Block> read_block(long timeout_us = 0) = 0;
    // The frames a gap cut short, for the recording only.
    virtual std::optional<PartialBlock> take_partial() = 0;
    virtual double latency_seconds() const = 0;
    // Skips to the newest samples; returns the frames skipped.
    virtual std::int64_t flush() = 0;
    virtual Settings get_status() = 0;
    // Applies what a running source can take; refused writes come back.
    virtual std::vector<std::string> adjust(const Settings& settings) = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
    virtual const std::vector<std::size_t>& channels() const = 0;
    virtual std::int64_t sample_rate_hz() const = 0;
    virtual double center_frequency_hz() const = 0;
    // Seconds until the next block falls due, for a source that paces its
    // blocks itself (the stage sleeps no longer); none when it cannot say
    // or the block is overdue.
    virtual std::optional<double> seconds_until_due() const { return std::nullopt; }
    // A recording someone else writes, which the stage keeps in place of
    // its own writer; none for a receiver.
    virtual std::shared_ptr<radio_iq_writer::StageWriter> recording() const { return nullptr; }
};

class LiveSource final : public Source {
public:
    explicit LiveSource(Settings settings, LiveClock clock = system_clock());
    ~LiveSource() override;
    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    // Opens and configures the receiver and sets up its stream; returns the
    // rate it achieved. Throws LiveSourceError; the device is closed again.
    std::int64_t open(double sample_rate_hz, double center_frequency_hz) override;
    void set_block_size(std::size_t block_frames) override;
    void start() override;
    // A whole block, or none. Throws LiveSourceError on a stream failure.
    std::optional<Block> read_block(long timeout_us = 0) override;
    std::optional<PartialBlock> take_partial() override;
    double latency_seconds() const override;
    std::int64_t flush() override;
    Settings get_status() override;
    // Writes what differs from the held settings; refused writes come back.
    std::vector<std::string> adjust(const Settings& settings) override;
    void stop() override;
    void close() override;

    const Settings& settings() const { return settings_; }
    const std::vector<std::size_t>& channels() const override { return channels_; }
    std::int64_t sample_rate_hz() const override { return sample_rate_hz_; }
    double center_frequency_hz() const override { return center_frequency_hz_; }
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

// The source a capture's live settings describe: the File Monitor source
// when "source" is "file_monitor", else a receiver.
std::unique_ptr<Source> make_source(const Settings& settings);

}  // namespace radio_live_source
