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

void run_schedule(const Schedule& schedule, InFlight& state, std::weak_ptr<const void> receiver,
                  std::function<void()> update_completed_callback)
{
    if (state.download_running)
        return;
    state.update_completed_callback = GuardedCallback(std::move(receiver), std::move(update_completed_callback));
    if (!download_due(schedule.path(), schedule.max_age, schedule.subject))
        return;
    // only tested for being empty: the download trims it and says so when nothing is left
    const std::string url = frequency_list_dataset::text_pref(schedule.section, "url");
    if (url.empty()) {
        debug::debug_print(std::string(schedule.subject) + ": no address");
        return;
    }
    // the address travels with the task: a worker reads the preferences
    // file, which holds this run's changes only after the program has closed
    const auto handler = schedule.result_handler;
    state.download_running = add_task(
        schedule.task_title, schedule.job(url),
        [handler](const multiprocessing_pool::Record& value) { handler(download_failure::from_record(value)); }, 1);
}

std::string schedule_date_info(const Schedule& schedule)
{
    return download_failure::with_latest_failure(schedule.database, list_file::date_text(schedule.path()));
}

std::function<download_failure::DownloadResult()> schedule_foreground_download(const Schedule& schedule)
{
    return [url = frequency_list_dataset::text_pref(schedule.section, "url"), download = schedule.download_url] {
        return download(url);
    };
}

download_failure::DownloadResult schedule_foreground_done(const Schedule& schedule,
                                                          const download_failure::DownloadResult& result)
{
    download_failure::remember(schedule.database, result.success, result.message);
    return result;
}

void schedule_result(const Schedule& schedule, InFlight& state, const download_failure::DownloadResult& result)
{
    state.download_running = false;
    download_failure::remember(schedule.database, result.success, result.message);
    if (!result.success) {
        download_failure::report_automatic(result.message);
        return;
    }
    schedule.force_reload();
    state.update_completed_callback();
}

} // namespace update_task
