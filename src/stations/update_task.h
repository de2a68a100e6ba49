// What the list updates (AOKI, EiBi, MWLIST, ILGRadio) share: the queue
// their background downloads go to, which tests replace, a completion
// callback guarded by its receiver, and the update itself.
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

// One download of a list as the preferences ask for it now.
struct Download {
    std::string database;        // the name given to download_failure ("aoki", "ilgradio A")
    std::filesystem::path path;  // the list file
    std::string subject;         // of the debug lines ("AOKI schedule")
    std::string not_set;         // the debug line when what it needs is not set; empty: all is set
    multiprocessing_pool::Job job;                               // the download as a background task
    std::function<download_failure::DownloadResult()> download;  // the same in the calling thread
    std::function<void()> reload;                                // the list, after a successful download
};

// "never" or the list file's date, with the note on a failed latest attempt.
std::string date_info(const Download& download);

// The update of one list, kept at most max_age old: the background download
// when its file is missing or too old, the foreground update and its
// last-update text. GUI thread, except the foreground download itself.
class ListUpdate {
public:
    // `current` gives the download as the preferences stand.
    ListUpdate(const char* task_title, std::chrono::seconds max_age, std::function<Download()> current);

    std::string date_info() const;
    // The foreground update: the download asked for now, runnable on any
    // thread; then its result remembered on the GUI thread.
    std::function<download_failure::DownloadResult()> foreground_download() const;
    download_failure::DownloadResult foreground_done(const download_failure::DownloadResult& result) const;
    // Both halves in the calling thread.
    download_failure::DownloadResult run_foreground() const;

    // Queues a background download when the file is missing or older than
    // max_age and what it needs is set; none while one is in flight. The
    // callback replaces the stored one unless a download is in flight; it is
    // called after a successful download has reloaded the list, while its
    // receiver lives.
    void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);
    // The background task's result: remembered; a failure reported, a
    // success reloads the list it was for and calls the stored callback.
    void download_result(const download_failure::DownloadResult& result);

    bool download_running() const { return download_running_; }
    // Forgets the download in flight and the callback (tests).
    void reset();

private:
    const char* task_title_;
    std::chrono::seconds max_age_;
    std::function<Download()> current_;
    bool download_running_ = false;
    GuardedCallback update_completed_callback_;
    Download in_flight_;
};

// A season schedule (AOKI, EiBi), downloaded from the address in its
// preferences: what differs between the two.
struct Schedule {
    const char* database;    // the name given to download_failure ("aoki")
    const char* subject;     // of the debug lines ("AOKI schedule")
    const char* task_title;  // of the background task ("aoki_update")
    const char* section;     // of the address preference ("aoki")
    std::filesystem::path (*path)();
    multiprocessing_pool::Job (*job)(const std::string& url);
    download_failure::DownloadResult (*download_url)(const std::string& url);
    void (*force_reload)();
    std::chrono::seconds max_age;
};
// The schedule's update; a download goes to the address stored at its start
// (an empty one is not set).
ListUpdate schedule_update(const Schedule& schedule);

} // namespace update_task
