// What the daily and weekly list updates share: the queue their background
// downloads go to, which tests replace, and a completion callback guarded
// by its receiver.
#pragma once

#include "runtime/background_task_scheduler.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace update_task {

// add_task of the background task scheduler: true when the task was queued.
using TaskQueue = std::function<bool(const std::string& task_title, multiprocessing_pool::Job task_function,
                                     background_task_scheduler::TaskCallback task_callback,
                                     double task_delay_seconds)>;

// The queue in use (the scheduler's unless a test set another; empty: the
// scheduler's).
bool add_task(const std::string& task_title, multiprocessing_pool::Job task_function,
              background_task_scheduler::TaskCallback task_callback, double task_delay_seconds);
void set_task_queue(TaskQueue queue);

// Whether a list file must be downloaded: missing, or modified more than
// max_age ago. Writes the debug line: the subject ("turtle.txt") followed by
// " does not exist -> update", " too old -> update" or " is up-to-date".
bool download_due(const std::filesystem::path& path, std::chrono::seconds max_age, const std::string& subject);

// A callback called only while its receiver lives.
class GuardedCallback {
public:
    GuardedCallback() = default;
    GuardedCallback(std::weak_ptr<const void> receiver, std::function<void()> callback)
        : receiver_(std::move(receiver)), callback_(std::move(callback))
    {
    }
    void operator()() const
    {
        if (const auto alive = receiver_.lock(); alive && callback_)
            callback_();
    }

private:
    std::weak_ptr<const void> receiver_;
    std::function<void()> callback_;
};

// The state of an update in the GUI process: a background download queued
// or running, and the callback of the run() that queued it.
struct InFlight {
    bool download_running = false;
    GuardedCallback update_completed_callback;
};

} // namespace update_task
