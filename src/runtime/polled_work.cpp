/*
 * Drains queued jobs in order on one thread that enqueue starts when running_ is false; drain
 * clears running_ in the same locked step that finds the queue empty, so a job pushed meanwhile is
 * never stranded.
 */
#include "runtime/polled_work.h"

#include "runtime/runtime_shutdown.h"

#include <chrono>

namespace polled_work {

void Queue::enqueue(std::function<void()> job)
{
    const std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
    if (running_)
        return;
    // one thread at a time drains the queue and ends with it
    running_ = true;
    runtime_shutdown::start_thread([this] { drain(); });
}

void Queue::drain()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(lock_);
            if (jobs_.empty()) {
                running_ = false;
                idle_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without lock_, so enqueue and busy need not wait for the job's end.
        job();
    }
}

bool Queue::busy() const
{
    const std::lock_guard guard(lock_);
    return running_;
}

bool Queue::wait_idle(double seconds) const
{
    std::unique_lock guard(lock_);
    return idle_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return !running_; });
}

}  // namespace polled_work
