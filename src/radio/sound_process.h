// The sound process: PortAudio runs in a worker process of its own, so a call
// into a sound system that does not answer can be ended by ending the
// process, and the next call starts PortAudio afresh in a new one.
//
// `SoundProcess` is the caller's side and the one bound on every call; the
// worker answers one request at a time, in order. A stream's audio goes
// through a shared segment of block slots (`ProcessStream`).
#pragma once

#include "radio/sound_device_listing.h"
#include "radio/sound_output_device.h"
#include "runtime/process_context.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace sound_process {

using Record = process_context::Record;

inline constexpr char WORKER_KIND[] = "sound_process";

// Seconds after which a caller waiting for an answer is told the sound
// system is slow, and after which a request not answered ends its process.
struct Bounds {
    double slow = 5.0;
    double last = 9.0;
};

// The one line for the user when the sound system gave no answer within
// `seconds`: what was seen, no guess at its cause.
std::string no_answer_text(double seconds = Bounds{}.last);
// The one line for the user when it answers slowly.
std::string slow_text(double seconds = Bounds{}.slow);
// The one line for a stream whose device took no sound for `seconds`.
std::string stalled_text(double seconds = Bounds{}.slow);

// A call that got no answer within the last bound: its process was ended.
struct NoAnswer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A call ended by interrupt(): its process was ended.
struct Interrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ProcessStream;

// The caller's side of a sound process. A request is an array, the call's
// name and its arguments; the answer is the call's value. Thread-safe.
class SoundProcess : public std::enable_shared_from_this<SoundProcess> {
public:
    explicit SoundProcess(std::string kind = WORKER_KIND, Bounds bounds = {});
    ~SoundProcess();
    SoundProcess(const SoundProcess&) = delete;
    SoundProcess& operator=(const SoundProcess&) = delete;

    // Starts the process unless it runs (it starts PortAudio at once, not
    // waited for).
    void prepare();
    // Sends `request` and waits for its answer: the value, or
    // std::runtime_error with the sound system's error. Past bounds.slow
    // without it `on_slow` is called (once per process); past bounds.last
    // the process is ended and NoAnswer thrown. A process that is not
    // running is started first.
    Record call(const Record& request);
    // Sends `request` without waiting; its answer is dropped (an error is
    // logged). Nothing when no process runs.
    void send(const Record& request);
    // Ends the process when a request has waited past bounds.last for its
    // turn's answer; true when it did.
    bool check();
    // Ends the process now (SIGKILL); the next call starts a new one.
    void end();
    // Ends the call that waits now, if any, with Interrupted (and its
    // process); from any thread.
    void interrupt();
    // The process started last and whether it runs; how many were started.
    bool running() const;
    int started() const;
    pid_t pid() const;
    const Bounds& bounds() const;

    // The device lists (sound_device_listing::Lists) of "list".
    sound_device_listing::Lists list();
    // Opens a stream (see sound_output_device::open_stream).
    std::unique_ptr<sound_output_device::OutputStream> open_stream(std::optional<int> device, int channels,
                                                                   double sample_rate, unsigned long frames,
                                                                   sound_output_device::StreamCallback callback);

    // Called without locks on the caller's thread; once per process.
    std::function<void()> on_slow;
    std::function<void(const std::string&)> log;

private:
    friend class ProcessStream;
    struct Pending {
        std::int64_t number;
        bool waited;
    };
    void start_locked();
    void end_locked(const std::string& why);
    std::int64_t send_locked(const Record& request, bool waited);
    void take_answer_locked(const Record& answer, std::optional<Record>& mine, std::int64_t number);

    const std::string kind_;
    const Bounds bounds_;
    mutable std::mutex mutex_;
    process_context::WorkerHandle worker_;
    process_context::Queue requests_, answers_;
    bool running_ = false;
    int started_ = 0;
    bool slow_told_ = false;
    std::int64_t next_number_ = 1;
    std::deque<Pending> pending_;
    double turn_since_ = 0;  // when the first request still unanswered got its turn
    int next_stream_ = 1;
    int interrupt_fd_ = -1;  // an eventfd that ends a wait
};

// The process `sound_output_device` asks in this process; started on first use.
SoundProcess& this_process();
// Replaces it with one of `kind` (tests: workers that hold or die) and the bounds.
void use_process(std::string kind = WORKER_KIND, Bounds bounds = {});

// Seconds of the machine-wide monotonic clock.
double now_seconds();

}  // namespace sound_process
