// Background tasks: a job for the shared pool, and a callback that gets its
// return value on the GUI thread at the next one-second tick. A failed job is
// a crash of the program: the crash callback gets the text and ticks stop.
#pragma once

#include "runtime/clock.h"
#include "runtime/multiprocessing_pool.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace background_task_scheduler {

using Record = json_value::Json;
using TaskCallback = std::function<void(const Record& value)>;
using CrashCallback = std::function<void(const std::string& crash_text)>;

// Makes the process's scheduler over `multiprocessing_pool`; it ticks every
// second on the clock, the first tick one second from now. A second call
// replaces the scheduler.
void init(multiprocessing_pool::Pool& multiprocessing_pool, CrashCallback crash_callback);

// Hands a task to the scheduler (GUI thread). `task_delay_seconds` > 0 holds
// the job back that long. Without a scheduler the task is dropped and the
// answer is false.
bool add_task(const std::string& task_title, multiprocessing_pool::Job task_function, TaskCallback task_callback,
              double task_delay_seconds = 0);

namespace detail {

// What runs in the worker for every task: ["TASK_OK", value] or
// ["TASK_CRASH", crash text]; never throws.
Record start_job_safe(const std::string& task_title, const multiprocessing_pool::Job& task_function);

// What start_job_safe answered: the task's value, or none and its crash text.
struct Outcome {
    std::optional<Record> value;
    std::string crash;
};
// Throws record_reader::WrongShape for a record of another shape.
Outcome read_outcome(const Record& result);

struct TaskRecord {
    std::string title;
    multiprocessing_pool::Job function;
    TaskCallback callback;
    std::optional<double> due;  // clock seconds; set while a delayed task waits
    std::optional<multiprocessing_pool::AsyncResult> process;
};

class BackgroundTaskScheduler {
public:
    BackgroundTaskScheduler(multiprocessing_pool::Pool& multiprocessing_pool, CrashCallback crash_callback);
    ~BackgroundTaskScheduler();
    BackgroundTaskScheduler(const BackgroundTaskScheduler&) = delete;
    BackgroundTaskScheduler& operator=(const BackgroundTaskScheduler&) = delete;

    // Cancels the ticks; tasks and running jobs are left alone.
    void shut_down();
    void add_task(const std::string& task_title, multiprocessing_pool::Job task_function, TaskCallback task_callback,
                  double task_delay_seconds = 0);
    void start_delayed_tasks();
    // False when a task crashed (the crash callback has been called).
    bool process_finished_tasks();
    // The tick.
    void scheduler(double dt);

    bool is_running() const { return poll_clock.has_value(); }
    std::size_t task_count() const { return task_list.size(); }

private:
    void submit(TaskRecord& task);

    multiprocessing_pool::Pool& multiprocessing_pool;
    CrashCallback crash_callback;
    Clock& clock;
    std::optional<ClockEvent> poll_clock;
    std::vector<std::shared_ptr<TaskRecord>> task_list;
};

}  // namespace detail

}  // namespace background_task_scheduler
