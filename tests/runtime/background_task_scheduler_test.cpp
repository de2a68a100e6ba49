/*
 * Checks how tasks run in a worker pool are started, collected and reported, with a hand-driven
 * clock in place of real time. The fixture's tests queue tasks with callbacks, drain the pool so
 * the jobs are done, then advance the clock; results and crash texts arrive inside that advance
 * and land in the fixture's lists, which the tests compare in order. The remaining tests go round
 * the clock: a separate worker process shows what happens before init, and the job wrapper and the
 * reader of its outcomes are called directly.
 */
#include "runtime/background_task_scheduler.h"
#include "runtime/clock.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_reader.h"

#include "pool_test_jobs.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

using background_task_scheduler::Record;
using background_task_scheduler::detail::BackgroundTaskScheduler;
using multiprocessing_pool::Job;
using multiprocessing_pool::Pool;

namespace {

// One worker, so draining the pool proves every earlier job done.
class Scheduler : public ::testing::Test {
protected:
    Pool& pool()
    {
        // Built on first use and shared by the fixture's tests in this process, so the test that
        // kills a worker hands the same pool on to those after it.
        static Pool shared(1);
        return shared;
    }

    // As a fixture member it exists before a test body makes its scheduler and outlives that local
    // scheduler.
    ManualClock clock;
    std::vector<std::string> crashes;
    std::vector<std::string> calls;

    BackgroundTaskScheduler make()
    {
        // The callback writes into this fixture through the captured pointer, so the scheduler
        // must not report a crash after the fixture is gone.
        return BackgroundTaskScheduler(pool(), [this](const std::string& text) { crashes.push_back(text); });
    }

    background_task_scheduler::TaskCallback record(const std::string& name)
    {
        // The name is copied because the callback runs at a later tick, when the argument is gone.
        // A job that returns nothing shows up as "name=null".
        return [this, name](const Record& value) { calls.push_back(name + "=" + value.dump()); };
    }

    // Lets every submitted job finish, then one tick.
    void tick_after_jobs()
    {
        // Draining must come first: the tick collects only finished jobs. A delayed task that this
        // tick submits was not part of the drain, so its result needs another call.
        pool_test::drain(pool());
        clock.advance(1.0);
    }
};

// In a fresh process: add_task before init drops the task with a debug line.
const process_context::WorkerRegistration dropper("test.scheduler_drop", +[](process_context::WorkerStart& s) {
    // The exit code tells the parent what went wrong: 2 when the output could not be redirected, 3
    // when the dropped task's callback ran, 0 otherwise.
    const std::string out = s.args["stdout"];
    if (!::freopen(out.c_str(), "w", stdout))
        return 2;
    bool called = false;
    background_task_scheduler::add_task("Version check", {"test.pool.echo"}, [&](const Record&) { called = true; });
    // Output to a file is buffered, so it is pushed out before the parent reads the file.
    std::fflush(stdout);
    return called ? 3 : 0;
});

}  // namespace

TEST_F(Scheduler, TasksWithoutDelayAreSubmittedAtOnceAndCollectedInOrderAtTheNextTick)
{
    auto scheduler = BackgroundTaskScheduler(pool(), [this](const std::string& t) { crashes.push_back(t); });
    scheduler.add_task("a", {"test.pool.echo", {{"n", 1}}}, record("a"));
    // A negative delay counts as no delay: the result comes at the same tick as that of its
    // neighbours.
    scheduler.add_task("b", {"test.pool.echo", {{"n", 2}}}, record("b"), -5);
    // Names need not be unique; both tasks called "a" deliver their own result.
    scheduler.add_task("a", {"test.pool.noop"}, record("a"));
    pool_test::drain(pool());
    // The tick is due at 1.0 s: at 0.999 the finished results still wait, and the last 0.001
    // delivers all three.
    clock.advance(0.999);
    EXPECT_TRUE(calls.empty());
    clock.advance(0.001);
    EXPECT_EQ(calls, (std::vector<std::string>{"a={\"n\":1}", "b={\"n\":2}", "a=null"}));
    EXPECT_EQ(scheduler.task_count(), 0u);
    EXPECT_TRUE(crashes.empty());
}

TEST_F(Scheduler, DelayedTasksStartAtTheFirstTickAtOrAfterTheirDueTime)
{
    auto scheduler = make();
    // Due at 0.5 s, but ticks come at whole seconds, so the job starts at t=1.
    scheduler.add_task("half", {"test.pool.echo", {{"d", 0.5}}}, record("half"), 0.5);
    scheduler.add_task("three", {"test.pool.echo", {{"d", 3}}}, record("three"), 3);
    tick_after_jobs();  // t=1: "half" submitted
    EXPECT_TRUE(calls.empty());
    tick_after_jobs();  // t=2: "half" collected
    EXPECT_EQ(calls, (std::vector<std::string>{"half={\"d\":0.5}"}));
    tick_after_jobs();  // t=3: "three" submitted, not earlier
    EXPECT_EQ(calls.size(), 1u);
    tick_after_jobs();
    // Submitted at t=3 exactly on its due time, collected at t=4.
    EXPECT_EQ(calls.back(), "three={\"d\":3}");
}

TEST_F(Scheduler, CallbackMayAddTasksWhileResultsAreCollected)
{
    auto scheduler = make();
    scheduler.add_task("first", {"test.pool.echo", {{"k", 1}}}, [&](const Record& v) {
        calls.push_back("first=" + v.dump());
        // slow enough that the walk adding it cannot collect it in the same tick
        scheduler.add_task("added", {"test.pool.span", {{"ms", 200}}}, [&](const Record&) { calls.push_back("added"); });
        // Added at t=1 with a delay of 1 s, so it is submitted at t=2 and collected at t=3, one
        // tick after "added".
        scheduler.add_task("added late", {"test.pool.echo", {{"k", 3}}}, record("added late"), 1.0);
    });
    tick_after_jobs();
    EXPECT_EQ(calls, (std::vector<std::string>{"first={\"k\":1}"}));
    // The finished task is gone and the two its callback added remain, so adding during the walk
    // neither loses nor skips entries.
    EXPECT_EQ(scheduler.task_count(), 2u);
    tick_after_jobs();
    tick_after_jobs();
    EXPECT_EQ(calls, (std::vector<std::string>{"first={\"k\":1}", "added", "added late={\"k\":3}"}));
}

TEST_F(Scheduler, ACrashCallsTheCrashCallbackOnceAndStopsForGood)
{
    auto scheduler = make();
    scheduler.add_task("before", {"test.pool.echo", {{"v", 1}}}, record("before"));
    // All three jobs are finished before the tick, so what the callbacks get depends only on the
    // order of the walk: "before" is delivered, then the crash ends it.
    scheduler.add_task("Station list download", {"test.pool.throw", {{"message", "HTTP 500"}}}, record("crash"));
    scheduler.add_task("after", {"test.pool.echo", {{"v", 2}}}, record("after"));
    tick_after_jobs();
    ASSERT_EQ(crashes.size(), 1u);
    const std::string& text = crashes[0];
    EXPECT_EQ(text.rfind("Crash in process Station list download\n", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("runtime_error: HTTP 500\n")) << text;
    EXPECT_EQ(calls, (std::vector<std::string>{"before={\"v\":1}"}));  // later tasks get nothing
    EXPECT_FALSE(scheduler.is_running());
    EXPECT_EQ(scheduler.task_count(), 3u);  // nothing removed in the crashing tick
    // Adding after a crash does not throw, but neither the immediate nor the delayed task ever
    // reaches its callback.
    scheduler.add_task("still accepted", {"test.pool.echo"}, record("late"));
    scheduler.add_task("never started", {"test.pool.echo"}, record("never"), 0.5);
    tick_after_jobs();
    tick_after_jobs();
    EXPECT_EQ(crashes.size(), 1u);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Scheduler, AWorkerKilledByASignalIsACrashNotAHang)
{
    auto scheduler = make();
    // SIGKILL cannot be caught, so the worker has no chance to report; the crash text has to come
    // from how the process ended.
    scheduler.add_task("Diversity measurement", {"test.pool.die", {{"signal", SIGKILL}}}, record("never"));
    tick_after_jobs();
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0], "Crash in process Diversity measurement\nWorker process ended by signal 9 (Killed)\n");
    EXPECT_FALSE(scheduler.is_running());
}

TEST_F(Scheduler, ACallbackThatThrowsLeavesTheTickAsAnError)
{
    auto scheduler = make();
    scheduler.add_task("t", {"test.pool.noop"}, [](const Record&) { throw std::logic_error("callback broke"); });
    // Drained by hand rather than through the helper, so that only the advance stands inside the
    // expected throw.
    pool_test::drain(pool());
    EXPECT_THROW(clock.advance(1.0), std::logic_error);
}

TEST_F(Scheduler, ModuleFunctionsUseTheSchedulerMadeByInit)
{
    background_task_scheduler::init(pool(), [this](const std::string& t) { crashes.push_back(t); });
    background_task_scheduler::add_task("one", {"test.pool.echo", {{"x", 1}}}, record("one"));
    // Due at 0.25 s, submitted at t=1 and collected at t=2, hence the two ticks.
    background_task_scheduler::add_task("two", {"test.pool.echo", {{"x", 2}}}, record("two"), 0.25);
    tick_after_jobs();
    tick_after_jobs();
    EXPECT_EQ(calls, (std::vector<std::string>{"one={\"x\":1}", "two={\"x\":2}"}));
}

TEST(SchedulerModule, AddTaskBeforeInitIsDroppedWithADebugLine)
{
    // The process id in the name keeps test runs going on at the same time from sharing a file.
    const auto out = std::filesystem::temp_directory_path() / ("scheduler_drop_" + std::to_string(::getpid()));
    std::optional<ScopedEnv> debug;
    debug.emplace("OSTRELADEBUG", "");  // the worker inherits it and prints
    auto& ctx = process_context::get_context();
    // A process of its own is needed because another test here may already have called init.
    auto w = ctx.start_worker("test.scheduler_drop", {{"stdout", out.string()}});
    // The running worker has its own copy of the environment, so the variable can be dropped here
    // already.
    debug.reset();
    ASSERT_TRUE(w.join(20));
    // Zero rules out both a failed redirect and a callback that ran.
    EXPECT_EQ(w.exit_code(), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(out);
    EXPECT_EQ(text.str(), "No task scheduler, dropping task Version check\n");
}

TEST(SchedulerJob, StartJobSafeWrapsResultsAndCrashes)
{
    using background_task_scheduler::detail::start_job_safe;
    EXPECT_EQ(start_job_safe("t", {"test.pool.echo", {{"a", 1}}}), Record::array({"TASK_OK", {{"a", 1}}}));
    EXPECT_EQ(start_job_safe("t", {"test.pool.noop"}), Record::array({"TASK_OK", nullptr}));
    // The carriage return goes in on purpose: the crash text must come back with plain newlines
    // only, and with one at its end.
    const Record crash = start_job_safe("Update check", {"test.pool.throw", {{"message", "line one\r\nline two"}}});
    ASSERT_EQ(crash[0], "TASK_CRASH");
    const std::string text = crash[1];
    EXPECT_EQ(text.rfind("Crash in process Update check\n", 0), 0u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.ends_with("line one\nline two\n")) << text;
    // An unknown job name is also answered as a crash outcome instead of throwing at the caller.
    const Record unknown = start_job_safe("u", {"test.pool.no_such_job"});
    EXPECT_EQ(unknown[0], "TASK_CRASH");
}

// What start_job_safe answers is read back; any other outcome is refused as
// a wrong shape.
TEST(SchedulerJob, OutcomesOfTheWrongShapeAreRefused)
{
    using background_task_scheduler::detail::read_outcome;
    EXPECT_EQ(read_outcome(Record::array({"TASK_OK", {{"a", 1}}})).value, Record({{"a", 1}}));
    const auto crash = read_outcome(Record::array({"TASK_CRASH", "Crash in process t\n"}));
    // A crash leaves the value unset, which keeps it apart from a job that succeeded.
    EXPECT_FALSE(crash.value);
    EXPECT_EQ(crash.crash, "Crash in process t\n");
    // In turn: an unknown tag, success without a value, a crash text that is a number, a tag that
    // is a number, an object instead of an array, and null.
    const Record wrong[] = {Record::array({"TASK_DONE", 1}), Record::array({"TASK_OK"}), Record::array({"TASK_CRASH", 5}),
                            Record::array({1, 2}), Record{{"ok", true}}, Record()};
    for (const Record& w : wrong)
        EXPECT_THROW(read_outcome(w), record_reader::WrongShape) << w.dump();
}
