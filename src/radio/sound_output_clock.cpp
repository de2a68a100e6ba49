/*
 * Paces a callback from a thread that owns copies of all it needs, so it may outlive the stream
 * object. Each start() makes a new Run, shared with its thread, through which stop() asks for the
 * end and learns of it. A thread that does not end within a second is detached with its stop flag
 * still set, while the call lock, common to all runs of one stream, keeps it and a later run from
 * being in the callback together.
 */
#include "radio/sound_output_clock.h"

#include "base/debug.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

namespace sound_output_clock {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TimerOutputStream::TimerOutputStream(sound_output_device::StreamCallback callback, unsigned long blocksize_,
                                     double samplerate_, int channels_, bool paced)
    : blocksize(blocksize_ ? blocksize_ : std::max(1UL, static_cast<unsigned long>(samplerate_ / 50))),
      samplerate(samplerate_),
      channels(channels_),
      callback_(std::move(callback)),
      paced_(paced)
{
}

TimerOutputStream::~TimerOutputStream() { close(); }

bool TimerOutputStream::active() const
{
    if (!run_)
        return false;
    std::lock_guard guard(run_->lock);
    return run_->running && !run_->stop;
}

void TimerOutputStream::start()
{
    if (active())
        return;
    // A run that ended by itself or was stopped from its own callback leaves a joinable thread,
    // and assigning over one would terminate the program. Restarted from inside the callback, the
    // thread cannot join itself and is detached.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    run_ = std::make_shared<Run>();
    thread_ = std::thread(&TimerOutputStream::run, run_, call_lock_, callback_, blocksize, samplerate, channels,
                          paced_);
}

void TimerOutputStream::stop()
{
    if (!run_)
        return;
    std::unique_lock guard(run_->lock);
    run_->stop = true;
    run_->wake.notify_all();
    // Called from the callback, stop() cannot wait for its own thread; the flag ends the loop once
    // the callback returns.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    const bool ended = run_->wake.wait_for(guard, std::chrono::seconds(1), [this] { return !run_->running; });
    guard.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();  // ends after its current block; its run's flag stays set
}

void TimerOutputStream::close()
{
    stop();
    if (thread_.joinable())
        thread_.detach();
    run_.reset();
}

void TimerOutputStream::run(std::shared_ptr<Run> state, std::shared_ptr<std::mutex> call_lock,
                            sound_output_device::StreamCallback callback, unsigned long blocksize,
                            double samplerate, int channels, bool paced)
{
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blocksize / samplerate));
    const auto max_lag = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(MAX_LAG_SECONDS));
    std::vector<float> buffer(static_cast<std::size_t>(blocksize) * channels, 0.0f);
    auto due = Clock::now();
    for (;;) {
        {
            std::lock_guard guard(state->lock);
            if (state->stop)
                break;
        }
        try {
            std::lock_guard calling(*call_lock);
            callback(buffer.data(), blocksize, nullptr, nullptr);
        } catch (const std::exception& e) {
            debug::debug_print(std::string("sound output clock: the callback raised, stream ended: ") + e.what());
            break;
        }
        if (!paced)
            continue;
        due += period;
        const auto now = Clock::now();
        // After a short delay the overdue blocks follow back to back until the pace is regained.
        // Beyond 0.5 s the backlog is dropped: with 20 ms blocks, a 2 s pause does not cause 100
        // calls in a burst.
        if (now - due > max_lag)
            due = now;
        std::unique_lock guard(state->lock);
        state->wake.wait_until(guard, std::max(due, now), [&] { return state->stop; });
    }
    std::lock_guard guard(state->lock);
    state->running = false;
    state->wake.notify_all();
}

}  // namespace sound_output_clock
