// What the daily and weekly list updates share: the queue their background
// downloads go to, which tests replace, and a completion callback guarded
// by its receiver.
#pragma once

#include "runtime/background_task_scheduler.h"
#include "stations/download_failure.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

// A season schedule (AOKI, EiBi) kept at most max_age old: what differs
// between the two.
struct Schedule {
    const char* database;    // the name given to download_failure ("aoki")
    const char* subject;     // of the debug lines ("AOKI schedule")
    const char* task_title;  // of the background task ("aoki_update")
    const char* section;     // of the address preference ("aoki")
    std::filesystem::path (*path)();
    multiprocessing_pool::Job (*job)(const std::string& url);
    download_failure::DownloadResult (*download_url)(const std::string& url);
    void (*result_handler)(const download_failure::DownloadResult& result);
    void (*force_reload)();
    std::chrono::seconds max_age;
};

// Queues a background download when the schedule is missing or older than
// max_age and its address is set; none while one is in flight. The callback
// replaces the stored one unless a download is in flight.
void run_schedule(const Schedule& schedule, InFlight& state, std::weak_ptr<const void> receiver,
                  std::function<void()> update_completed_callback);
// The background task's result: remembered; a failure reported, a success
// reloads the schedule and calls the stored callback.
void schedule_result(const Schedule& schedule, InFlight& state, const download_failure::DownloadResult& result);
// "never" or the file's date, with the note on a failed latest attempt.
std::string schedule_date_info(const Schedule& schedule);
// Update Now: the download of the address stored now, for any thread; then
// its result remembered on the GUI thread.
std::function<download_failure::DownloadResult()> schedule_foreground_download(const Schedule& schedule);
download_failure::DownloadResult schedule_foreground_done(const Schedule& schedule,
                                                          const download_failure::DownloadResult& result);

} // namespace update_task
