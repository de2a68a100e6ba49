// The auxiliary sound output for external decoders: the wideband-FM
// multiplex at 192000 Hz (optionally band-passed around the RDS subcarrier and
// kept at a steady level) or the demodulated audio at 48000 Hz, on a second
// sound device. It gathers a cushion before playing, bounds its delay by
// dropping the oldest blocks, and reopens a stream whose device went away.
// One AuxOutput lives in the carrier analyzer, which owns the one stream.
#pragma once

#include "base/debug.h"
#include "dsp/soxr_resampler.h"
#include "dsp/sosfilt.h"
#include "radio/sound_output_device.h"
#include "runtime/process_context.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aux_output {

inline constexpr const char* OFF = "OFF";  // nothing
inline constexpr const char* AF = "AF";    // demodulated audio
inline constexpr const char* MPX = "MPX";  // the wideband-FM multiplex signal

// Stream rate of a signal, Hz: 48000 for AF, 192000 for MPX.
int sample_rate_of(const std::string& signal);

// "OFF" without a device, "MPX" for group "WFM" with wfm_signal "MPX", else "AF".
std::string signal(const std::string& device_name, const std::string& group, const std::string& wfm_signal);

// The MPX gain after a block of this peak: kept while peak x scaling lies
// strictly within target +- 0.25; else down at once or up a tenth of the way,
// rounded to one decimal. A peak that is not finite leaves it alone.
double next_scaling(double scaling, double peak, double target);

// What the output needs of the sound library; the defaults are PortAudio's.
struct Devices {
    std::function<std::optional<int>(const std::string& name, const std::string& api)> find_or_refresh;
    std::function<void()> refresh;
    std::function<std::unique_ptr<sound_output_device::OutputStream>(
        int device, int channels, double sample_rate, unsigned long frames_per_buffer,
        sound_output_device::StreamCallback callback)>
        open;
    std::function<bool(sound_output_device::OutputStream&)> is_lost;
    std::function<double()> now;  // seconds of a monotonic clock
};
Devices portaudio_devices();

class AuxOutput {
public:
    static constexpr int BLOCKS_PER_SECOND = 8;
    static constexpr int PRIME_BLOCKS = 2;
    static constexpr int MAX_BLOCKS = 8;

    explicit AuxOutput(process_context::Queue queue_info, Devices devices = portaudio_devices());
    ~AuxOutput();
    AuxOutput(const AuxOutput&) = delete;
    AuxOutput& operator=(const AuxOutput&) = delete;

    void configure(const std::string& name, const std::string& api, bool prefilter, const std::string& output_signal);
    // One RDS block (the FM demodulator's output at the IF rate, one channel).
    void feed_mpx(std::span<const float> data_in, bool restart_flag, double sample_rate);
    // One block of audio, frames x 2 channels.
    void feed_af(std::span<const float> data_in, bool restart_flag, double sample_rate);
    // The watchdog, called at a fixed interval.
    void check_stream();
    void stop();

    void reset_signal();
    // Samples (frames x channels, double) at the stream rate.
    std::vector<double> resample(std::span<const float> data_in, bool restart_flag, double sample_rate,
                                 unsigned channels);
    void push(std::span<const double> data);  // frames x 2
    void flush();
    bool start(bool report_failure = true);
    void reopen_stream();
    // The device buffer, on the sound library's thread: copies min(frames,
    // blocksize) frames of the oldest block, the rest zeros.
    void callback(float* outdata, unsigned long frames, const unsigned long* status);

    std::size_t queued_blocks() const;

    // Diagnostic lines (tests catch them).
    std::function<void(std::string_view)> log = debug::debug_print;

    // ---- state
    process_context::Queue queue_info;
    std::string device_name;
    std::string device_api;
    bool prefilter = false;
    std::string signal_ = OFF;
    std::unique_ptr<sound_output_device::OutputStream> stream;
    int stream_rate = 0;
    int blocksize = 0;
    std::atomic<bool> primed{false};
    bool enabled = false;
    bool open_failed_message_sent = false;
    sound_output_device::ReopenSchedule reopen;
    std::unique_ptr<soxr_resampler::StreamResampler> resampler;
    double resampler_rate = 0;
    std::vector<double> buffer;  // frames x 2 short of a block, row after row
    double scaling = 1.0;
    sosfilt::SosFilter mpx_filter;

private:
    Devices devices_;
    // the block queue the callback plays from: a ring of MAX_BLOCKS
    mutable std::mutex queue_mutex_;
    std::vector<std::vector<float>> slots_;
    std::size_t head_ = 0, count_ = 0;
    std::vector<double> doubled_;
};

}  // namespace aux_output
