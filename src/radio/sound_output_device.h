// Output streams and the sound device they play to: the stream interface the
// output stage and the auxiliary output share, the PortAudio stream, device
// lookup (by name and host API, or the platform's default rule), the device
// list refresh, lost-stream detection and the reopen schedule.
#pragma once

#include "radio/sound_device_listing.h"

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
};

// PortAudio is initialised once per process on first use. The calls that
// may wait on the sound system (this start, a refresh, opening a stream) run
// on a thread of their own and are waited for at most
// sound_device_listing::ANSWER_SECONDS: std::runtime_error with the one line
// of no_answer_text after that, and at once for every call while one given
// up on has not ended.
void ensure_initialized();

// Device index of the platform's default rule, or none for PortAudio's own
// default output (always none outside Windows).
std::optional<int> default_device();
// First output device (global order) of that exact name, and host API when given.
std::optional<int> find(const std::string& name, const std::optional<std::string>& api);
// As find, and after a refresh when not found; std::runtime_error with the
// one line for the user when the sound system does not answer the refresh.
std::optional<int> find_or_refresh(const std::string& name, const std::optional<std::string>& api);
// Terminates and initialises PortAudio again; only while no stream is open.
// False when the sound system does not answer (logged). An error of
// PortAudio's start is logged.
bool refresh();
bool is_lost(const OutputStream& stream);
// how: "stop" or "abort"; errors are logged, never passed on.
void close(OutputStream& stream, const std::string& how = "stop");

// Opens and returns a PortAudio output stream of float32 interleaved frames at
// the device's default high latency (none: PortAudio's default output).
// Throws std::runtime_error with PortAudio's text when it cannot be opened.
std::unique_ptr<OutputStream> open_stream(std::optional<int> device, int channels, double sample_rate,
                                          unsigned long frames_per_buffer, StreamCallback callback);

// Tests: `gate` is asked on the caller's thread for each call that may wait
// on the sound system ("starting PortAudio", "starting PortAudio again",
// "opening the stream"); what it answers runs on the call's thread before
// the call. The wait is the one given; no gate and the answer time by
// default.
using CallGate = std::function<std::function<void()>(const std::string& call)>;
void set_call_gate(CallGate gate, double answer_seconds = sound_device_listing::ANSWER_SECONDS);
// Waits at most `seconds` for a call given up on to end; whether none runs.
bool wait_late_call(double seconds);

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
