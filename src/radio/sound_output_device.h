// Output streams and the sound device they play to: the stream interface the
// output stage and the auxiliary output share, the PortAudio stream, device
// lookup (by name and host API, or the platform's default rule), the device
// list refresh, lost-stream detection and the reopen schedule, all through
// the process's sound process (sound_process).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sound_output_device {

// PortAudio's time information of one callback, seconds of the stream's clock.
struct TimeInfo {
    double output_buffer_dac_time = 0.0;
    double current_time = 0.0;
};

// Called once per buffer on the stream's own thread: interleaved float32
// frames x channels to fill, the frame count, time information and status
// flags (absent from the timer-paced stream).
using StreamCallback =
    std::function<void(float* out, unsigned long frames, const TimeInfo* time, const unsigned long* status)>;

// What the output stage plays to: a PortAudio stream or the timer-paced one.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void abort() = 0;
    virtual void close() = 0;
    virtual bool active() const = 0;   // may throw for a stream whose device is gone
    virtual double latency() const = 0;
    virtual bool is_timer() const { return false; }
    // Whether its device has stopped taking sound, a loss no call mends
    // (its sound process is ended then).
    virtual bool stalled() { return false; }
};

// Every call into PortAudio is answered by this process's sound process
// (sound_process::this_process()) under its one bound: std::runtime_error
// with the sound system's error, sound_process::NoAnswer with the one line
// of no_answer_text when it gave none (the process was ended; the next call
// starts a new one).

// Starts the sound process, and PortAudio in it, without waiting for it.
void prepare();

// Device index of the platform's default rule, or none for PortAudio's own
// default output (always none outside Windows).
std::optional<int> default_device();
// First output device (global order) of that exact name, and host API when given.
std::optional<int> find(const std::string& name, const std::optional<std::string>& api);
// As find, and after a refresh when not found; NoAnswer when the sound
// system does not answer the refresh.
std::optional<int> find_or_refresh(const std::string& name, const std::optional<std::string>& api);
// Terminates and initialises PortAudio again; only while no stream is open.
// False when the sound system does not answer (logged). An error of
// PortAudio's start is logged.
bool refresh();
// A stream whose device stopped taking sound is lost too.
bool is_lost(OutputStream& stream);
// how: "stop" or "abort"; errors are logged, never passed on.
void close(OutputStream& stream, const std::string& how = "stop");

// Opens and returns a PortAudio output stream of float32 interleaved frames at
// the device's default high latency (none: PortAudio's default output).
// Throws std::runtime_error with PortAudio's text when it cannot be opened.
std::unique_ptr<OutputStream> open_stream(std::optional<int> device, int channels, double sample_rate,
                                          unsigned long frames_per_buffer, StreamCallback callback);

// Spaced-out retries of reopening a lost stream: 0.5, 1, 2, 4 s, then give up.
class ReopenSchedule {
public:
    static constexpr double DELAYS[4] = {0.5, 1.0, 2.0, 4.0};

    bool pending() const { return due_at != 0.0; }
    bool due(double now) const { return pending() && now >= due_at; }
    bool begin_try();
    std::optional<double> failed(double now);
    void cancel();

    double due_at = 0.0;
    int failures = 0;
};

}  // namespace sound_output_device
