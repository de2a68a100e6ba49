/*
 * Runs jobs in a process pool and hands their results to callbacks from a clock tick. add_task()
 * submits a job at once or leaves it in the list until it is due; each tick first collects
 * finished jobs, then submits the delayed ones whose time has come. In the worker, a wrapper job
 * turns an exception into a tagged record, which read_outcome() takes apart on this side. The
 * first crash seen goes to the crash callback and ends the polling for good. init() has to run
 * before the free add_task() accepts work.
 */
#include "runtime/background_task_scheduler.h"

#include "base/debug.h"
#include "base/error_report.h"
#include "base/keyed_hash.h"
#include "runtime/record_reader.h"

#include <algorithm>
#include <sstream>

namespace background_task_scheduler {

namespace detail {

namespace {

constexpr const char* start_job_safe_name = "background_task_scheduler._start_job_safe";

// The entry the pool calls in the worker: it unpacks the record that submit() packed, so the keys
// title, name and args have to match there.
Record start_job_safe_job(const Record& args)
{
    return start_job_safe(args.at("title"), {args.at("name"), args.at("args")});
}

// Registered during static initialisation under the name that submit() sends, so the wrapper can
// be found by that name.
const multiprocessing_pool::JobRegistration start_job_safe_registration(start_job_safe_name, &start_job_safe_job);

// Every line of `text`, line ends normalised, each followed by "\n".
std::string as_lines(const std::string& text)
{
    std::string out;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // A "\r\n" pair counts as one line end: "a\r\nb" becomes "a\nb\n", where counting both
            // would put an empty line between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += line;
            out += '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    // Text that does not end in a line end still gets one; empty text stays empty.
    if (!line.empty()) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace

// Catches everything, so a failing job comes back as an ordinary result with its report as text
// instead of as an exception from the pool.
Record start_job_safe(const std::string& task_title, const multiprocessing_pool::Job& task_function)
{
    try {
        return Record::array({"TASK_OK", multiprocessing_pool::run_job(task_function.name, task_function.args)});
    } catch (...) {
        const std::string crash_text =
            "Crash in process " + task_title + "\n" + as_lines(error_report::format(std::current_exception()));
        debug::debug_print(crash_text);
        return Record::array({"TASK_CRASH", crash_text});
    }
}

// Exactly one side is filled: value for TASK_OK, the crash text for TASK_CRASH.
// process_finished_tasks() tells them apart by whether value is set.
Outcome read_outcome(const Record& result)
{
    namespace rr = record_reader;
    const std::string kind = rr::text(rr::element(result, 0, "outcome"), "outcome");
    if (kind == "TASK_OK")
        return {rr::element(result, 1, "result"), {}};
    if (kind == "TASK_CRASH")
        return {std::nullopt, rr::text(rr::element(result, 1, "crash report"), "crash report")};
    throw rr::WrongShape("outcome " + kind + " is neither TASK_OK nor TASK_CRASH");
}

BackgroundTaskScheduler::BackgroundTaskScheduler(multiprocessing_pool::Pool& pool, CrashCallback crash)
    : multiprocessing_pool(pool), crash_callback(std::move(crash)), clock(Clock::instance())
{
    // The callback holds a bare this, so the interval has to be cancelled before the object goes;
    // the destructor does that through shut_down().
    poll_clock = clock.schedule_interval([this](double dt) { scheduler(dt); }, 1.0);
}

BackgroundTaskScheduler::~BackgroundTaskScheduler()
{
    shut_down();
}

// May be called again: after a crash the destructor finds poll_clock empty and returns.
void BackgroundTaskScheduler::shut_down()
{
    if (!poll_clock)
        return;
    poll_clock->cancel();
    poll_clock.reset();
}

// Setting process also marks the task as started, which keeps start_delayed_tasks() from
// submitting it twice.
void BackgroundTaskScheduler::submit(TaskRecord& task)
{
    task.process = multiprocessing_pool.submit(
        {start_job_safe_name, {{"title", task.title}, {"name", task.function.name}, {"args", task.function.args}}});
}

void BackgroundTaskScheduler::add_task(const std::string& task_title, multiprocessing_pool::Job task_function,
                                       TaskCallback task_callback, double task_delay_seconds)
{
    auto task = std::make_shared<TaskRecord>();
    task->title = task_title;
    task->function = std::move(task_function);
    task->callback = std::move(task_callback);
    // A zero or negative delay submits right away and leaves due unset.
    if (task_delay_seconds > 0)
        task->due = clock.now() + task_delay_seconds;
    else
        submit(*task);
    task_list.push_back(std::move(task));
}

void BackgroundTaskScheduler::start_delayed_tasks()
{
    const double now = clock.now();
    // Due times are met only on a tick: a task added at 10.0 with a delay of 2.5 is due at 12.5
    // and, with ticks at 11, 12 and 13, starts at 13.
    for (auto& task : task_list)
        if (!task->process && task->due && now >= *task->due)
            submit(*task);
}

// Returns false once a crash has been reported, leaving the rest of the list unwalked and
// uncleaned; scheduler() then stops the polling, so finished entries left in it are not collected
// a second time.
bool BackgroundTaskScheduler::process_finished_tasks()
{
    keyed_hash::set<const TaskRecord*> finished;
    // by index: callbacks may append tasks, which this walk then meets too
    for (std::size_t i = 0; i < task_list.size(); ++i) {
        // A copy of the pointer, so the record outlives its callback even if that callback changes
        // the list.
        const std::shared_ptr<TaskRecord> task = task_list[i];
        if (!task->process)
            continue;
        std::optional<Record> result;
        try {
            result = task->process->get_nowait();
        } catch (const multiprocessing_pool::JobError& e) {
            // a worker that died (a native fault) never reached the job wrapper
            if (!e.worker_died())
                throw;
            // The wrapper could not report this one, so the same heading is put together here from
            // the pool's error. Other job errors are rethrown above.
            crash_callback("Crash in process " + task->title + "\n" + as_lines(e.what()));
            return false;
        }
        if (!result)
            continue;
        // Only noted here and erased after the walk, since erasing now would shift the entries
        // that the index has yet to reach.
        finished.insert(task.get());
        bool crashed = false;
        record_reader::take("Background task " + task->title, [&] {
            const Outcome outcome = read_outcome(*result);
            if (outcome.value) {
                task->callback(*outcome.value);
            } else {
                crash_callback(outcome.crash);
                crashed = true;
            }
        });
        if (crashed)
            return false;
    }
    std::erase_if(task_list, [&](const std::shared_ptr<TaskRecord>& t) { return finished.count(t.get()) > 0; });
    return true;
}

void BackgroundTaskScheduler::scheduler(double)
{
    if (!process_finished_tasks()) {
        shut_down();
        return;
    }
    start_delayed_tasks();
}

}  // namespace detail

namespace {

std::unique_ptr<detail::BackgroundTaskScheduler> SCHEDULER;

}  // namespace

void init(multiprocessing_pool::Pool& multiprocessing_pool, CrashCallback crash_callback)
{
    // The old scheduler goes first, which cancels its polling before the new one starts its own;
    // assigning alone would build the new one while the old still polled. Tasks still listed in
    // the old one are dropped without their callbacks.
    SCHEDULER.reset();
    SCHEDULER = std::make_unique<detail::BackgroundTaskScheduler>(multiprocessing_pool, std::move(crash_callback));
}

bool add_task(const std::string& task_title, multiprocessing_pool::Job task_function, TaskCallback task_callback,
              double task_delay_seconds)
{
    // The false return tells the caller that the callback will not come.
    if (!SCHEDULER) {
        debug::debug_print("No task scheduler, dropping task " + task_title);
        return false;
    }
    SCHEDULER->add_task(task_title, std::move(task_function), std::move(task_callback), task_delay_seconds);
    return true;
}

}  // namespace background_task_scheduler
