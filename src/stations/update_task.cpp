#include "stations/update_task.h"

#include "base/debug.h"
#include "stations/frequency_list_dataset.h"
#include "stations/list_file.h"

namespace update_task {

namespace {

TaskQueue& queue()
{
    static TaskQueue q;
    return q;
}

} // namespace

bool add_task(const std::string& task_title, multiprocessing_pool::Job task_function,
              background_task_scheduler::TaskCallback task_callback, double task_delay_seconds)
{
    if (queue())
        return queue()(task_title, std::move(task_function), std::move(task_callback), task_delay_seconds);
    return background_task_scheduler::add_task(task_title, std::move(task_function), std::move(task_callback),
                                               task_delay_seconds);
}

bool download_due(const std::filesystem::path& path, std::chrono::seconds max_age, const std::string& subject)
{
    switch (list_file::age(path, max_age)) {
    case list_file::Age::MISSING:
        debug::debug_print(subject + " does not exist -> update");
        return true;
    case list_file::Age::TOO_OLD:
        debug::debug_print(subject + " too old -> update");
        return true;
    case list_file::Age::CURRENT:
        break;
    }
    debug::debug_print(subject + " is up-to-date");
    return false;
}

void set_task_queue(TaskQueue q) { queue() = std::move(q); }

std::string date_info(const Download& download)
{
    return download_failure::with_latest_failure(download.database, list_file::date_text(download.path));
}

ListUpdate::ListUpdate(const char* task_title, std::chrono::seconds max_age, std::function<Download()> current)
    : task_title_(task_title), max_age_(max_age), current_(std::move(current))
{
}

std::string ListUpdate::date_info() const { return update_task::date_info(current_()); }

std::function<download_failure::DownloadResult()> ListUpdate::foreground_download() const
{
    return current_().download;
}

download_failure::DownloadResult ListUpdate::foreground_done(const download_failure::DownloadResult& result) const
{
    download_failure::remember(current_().database, result.success, result.message);
    return result;
}

download_failure::DownloadResult ListUpdate::run_foreground() const { return foreground_done(foreground_download()()); }

void ListUpdate::run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    if (download_running_)
        return;
    update_completed_callback_ = GuardedCallback(std::move(receiver), std::move(update_completed_callback));
    Download download = current_();
    if (!download_due(download.path, max_age_, download.subject))
        return;
    if (!download.not_set.empty()) {
        debug::debug_print(download.not_set);
        return;
    }
    // what it needs travels with the task: a worker reads the preferences
    // file, which holds this run's changes only after the program has closed
    in_flight_ = download;
    download_running_ = add_task(
        task_title_, std::move(download.job),
        [this](const multiprocessing_pool::Record& value) { download_result(download_failure::from_record(value)); },
        1);
}

void ListUpdate::download_result(const download_failure::DownloadResult& result)
{
    download_running_ = false;
    download_failure::remember(in_flight_.database, result.success, result.message);
    if (!result.success) {
        download_failure::report_automatic(result.message);
        return;
    }
    if (in_flight_.reload)
        in_flight_.reload();
    update_completed_callback_();
}

void ListUpdate::reset()
{
    download_running_ = false;
    update_completed_callback_ = GuardedCallback();
    in_flight_ = Download();
}

ListUpdate schedule_update(const Schedule& schedule)
{
    return ListUpdate(schedule.task_title, schedule.max_age, [schedule]() -> Download {
        // only tested for being empty: the download trims it and says so when nothing is left
        const std::string url = frequency_list_dataset::text_pref(schedule.section, "url");
        return {schedule.database,
                schedule.path(),
                schedule.subject,
                url.empty() ? std::string(schedule.subject) + ": no address" : std::string(),
                schedule.job(url),
                [url, download = schedule.download_url] { return download(url); },
                schedule.force_reload};
    });
}

} // namespace update_task
