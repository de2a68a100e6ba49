#include "stations/update_task.h"

#include "base/debug.h"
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

} // namespace update_task
