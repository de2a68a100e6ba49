/*
 * Exercises the process pool from outside: jobs go in by registered name with a Record of
 * arguments, and each AsyncResult is awaited with wait_ready before get_nowait hands out the value
 * or throws the job's failure. Tests that run jobs directly build a small pool of their own, with
 * one worker where the order of jobs or the identity of the worker matters. The shared pool is
 * probed inside a separate worker process, which sends its findings back over a queue. Reply
 * parsing is checked without any process, on records made by hand.
 */
#include "runtime/multiprocessing_pool.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_reader.h"

#include "pool_test_jobs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

using multiprocessing_pool::AsyncResult;
using multiprocessing_pool::JobError;
using multiprocessing_pool::Pool;
using multiprocessing_pool::Record;
using pool_test::wait_ready;

namespace {

// In a fresh process: the pool appears on the first get_pool and its workers
// are children at the priority the system gives a new process.
const process_context::WorkerRegistration pool_probe("test.pool_probe", +[](process_context::WorkerStart& s) {
    Record report;
    // Read before the first get_pool, which makes the pool; afterwards the count could no longer
    // show that nothing existed.
    report["size_before"] = multiprocessing_pool::size();
    Pool& first = multiprocessing_pool::get_pool();
    Pool& second = multiprocessing_pool::get_pool();
    report["same"] = &first == &second;
    report["size_after"] = multiprocessing_pool::size();
    report["processes"] = first.processes();
    // workers start when the pool is made
    Record children = Record::array();
    Record nice = Record::array();
    for (pid_t pid : pool_test::children_of(::getpid())) {
        children.push_back(pid);
        nice.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)));
    }
    report["children"] = children;
    report["nice"] = nice;
    auto r = first.submit({"test.pool.echo", {{"x", 1}}});
    // A job that never gets ready is reported as null, so the check on x fails in the parent
    // instead of an empty optional being dereferenced here.
    report["echo"] = wait_ready(r) ? *r.get_nowait() : Record();
    s.queues[0].put(report);
    return 0;
});

}  // namespace

// Twenty jobs on two workers have to queue, and each result must still carry its own i. The blob
// shows that bytes come back as binary through both directions of the trip.
TEST(Pool, JobsRunInWorkerProcessesAndReturnValues)
{
    Pool pool(2);
    EXPECT_EQ(pool.processes(), 2);
    std::vector<AsyncResult> results;
    for (int i = 0; i < 20; ++i)
        results.push_back(pool.submit({"test.pool.echo", {{"i", i}, {"blob", Record::binary({1, 2, 3})}}}));
    auto pid = pool.submit({"test.pool.pid"});
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(wait_ready(results[i]));
        auto value = results[i].get_nowait();
        ASSERT_TRUE(value);
        EXPECT_EQ((*value)["i"], i);
        const std::vector<std::uint8_t>& blob = (*value)["blob"].get_binary();
        EXPECT_EQ(blob, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    ASSERT_TRUE(wait_ready(pid));
    EXPECT_NE(pid.get_nowait()->get<int>(), ::getpid());
}

TEST(Pool, AtMostOneJobPerWorkerAtATime)
{
    Pool pool(2);
    std::vector<AsyncResult> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(pool.submit({"test.pool.span", {{"ms", 60}}}));
    std::vector<std::pair<double, double>> spans;
    std::set<int> pids;
    for (auto& r : results) {
        ASSERT_TRUE(wait_ready(r));
        auto v = *r.get_nowait();
        // The workers take start and end from the monotonic clock, which processes of one machine
        // share, so spans from different workers can be compared.
        spans.emplace_back(v["start"], v["end"]);
        pids.insert(v["pid"].get<int>());
    }
    EXPECT_EQ(pids.size(), 2u);
    for (const auto& [start, end] : spans) {
        // Counts the spans that cover the middle of this one, itself included. With spans 0-60,
        // 0-60 and 60-120 ms the first middle is 30 ms and two are running. An edge such as 60 ms
        // would count all three, because both ends are inclusive.
        const double mid = (start + end) / 2;
        const auto running = std::count_if(spans.begin(), spans.end(),
                                           [&](const auto& s) { return s.first <= mid && mid <= s.second; });
        EXPECT_LE(running, 2);
    }
}

TEST(Pool, AJobThatThrowsFailsWithItsReportAndTheWorkerStays)
{
    Pool pool(1);
    auto pid_before = pool.submit({"test.pool.pid"});
    auto failing = pool.submit({"test.pool.throw", {{"message", "no carrier found"}}});
    // An unknown job name must not throw here: like a thrown exception, it surfaces only from
    // get_nowait.
    auto unknown = pool.submit({"test.pool.no_such_job"});
    auto pid_after = pool.submit({"test.pool.pid"});
    // Waiting for the last result is enough as long as the single worker answers jobs in the order
    // they were submitted.
    ASSERT_TRUE(wait_ready(pid_after));
    try {
        failing.get_nowait();
        FAIL() << "the job's exception was lost";
    } catch (const JobError& e) {
        EXPECT_FALSE(e.worker_died());
        EXPECT_NE(std::string(e.what()).find("runtime_error: no carrier found"), std::string::npos) << e.what();
    }
    EXPECT_THROW(unknown.get_nowait(), JobError);
    // The same pid before and after both failures shows that neither cost the worker its process.
    EXPECT_EQ(*pid_before.get_nowait(), *pid_after.get_nowait());
}

// A reply of another shape than a worker's is refused as a wrong shape,
// with the job's id once it is read (its job then fails); a worker's own
// reply is read whole.
TEST(Pool, RepliesOfTheWrongShapeAreRefusedAfterTheirJobsId)
{
    using multiprocessing_pool::detail::read_reply;
    // The 2 passed to read_reply below is the number of workers, so indexes 0 and 1 are in range.
    const Record good = {{"worker", 1}, {"id", 7}, {"ok", true}, {"value", {{"x", 1}}}};
    std::optional<std::uint64_t> id;
    const auto reply = read_reply(good, 2, id);
    EXPECT_EQ(reply.id, 7u);
    EXPECT_EQ(reply.worker, 1u);
    EXPECT_EQ(reply.value, Record({{"x", 1}}));
    const auto failed = read_reply({{"worker", 0}, {"id", 8}, {"ok", false}, {"error", "no carrier"}}, 2, id);
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(failed.error, "no carrier");
    // Gives a copy of the good reply with one key replaced, or erased when the value is the
    // discarded marker.
    const auto changed = [&](const char* key, Record value) {
        Record r = good;
        if (value.is_discarded())
            r.erase(key);
        else
            r[key] = std::move(value);
        return r;
    };
    // Null cannot mark a missing key, since it is a legal value for a job to return.
    const Record missing(Record::value_t::discarded);
    // id_read says whether the id must be set although read_reply throws: a worker index of 2
    // still leaves id 7 behind, while an id of "7" leaves none.
    const struct {
        Record reply;
        bool id_read;
    } wrong[] = {
        {changed("id", -1), false},
        {changed("id", "7"), false},
        {changed("id", missing), false},
        {changed("worker", 2), true},  // past the pool's workers
        {changed("worker", -1), true},
        {changed("ok", 1), true},
        {changed("value", missing), true},
        {Record({{"worker", 0}, {"id", 7}, {"ok", false}, {"error", 5}}), true},
        {Record::array({1, 2}), false},
    };
    for (const auto& w : wrong) {
        // Without the reset an id read in an earlier round would pass for one read in this round.
        id.reset();
        EXPECT_THROW(read_reply(w.reply, 2, id), record_reader::WrongShape) << w.reply.dump();
        EXPECT_EQ(id.has_value(), w.id_read) << w.reply.dump();
    }
}

TEST(Pool, AWorkerKilledBySignalFailsItsJobAndIsReplaced)
{
    struct Case {
        multiprocessing_pool::Job job;
        std::string text;
    };
    // An exit with status 0 counts as a death too, because the worker left without answering its
    // job.
    const Case cases[] = {
        {{"test.pool.die", {{"signal", SIGKILL}}}, "ended by signal 9"},
        {{"test.pool.die", {{"signal", SIGSEGV}}}, "ended by signal 11"},
        {{"test.pool.exit"}, "ended with exit status 0"},
    };
    // One pool serves all the cases, so the second and third rounds run on workers that are
    // replacements themselves.
    Pool pool(1);
    for (const auto& c : cases) {
        auto dead = pool.submit(c.job);
        // Waits behind the job that ends the only worker, so only a replacement can answer it.
        auto queued = pool.submit({"test.pool.echo", {{"after", c.text}}});
        ASSERT_TRUE(wait_ready(dead)) << c.text;
        try {
            dead.get_nowait();
            FAIL() << "a dead worker's job reported success";
        } catch (const JobError& e) {
            EXPECT_TRUE(e.worker_died());
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        ASSERT_TRUE(wait_ready(queued));
        EXPECT_EQ((*queued.get_nowait())["after"], c.text);
    }
}

TEST(Pool, GetNowaitIsEmptyWhileTheJobRuns)
{
    Pool pool(1);
    auto slow = pool.submit({"test.pool.span", {{"ms", 300}}});
    // The job sleeps for 300 ms, which leaves time for both checks before it can end.
    EXPECT_FALSE(slow.ready());
    EXPECT_FALSE(slow.get_nowait());
    ASSERT_TRUE(wait_ready(slow));
    EXPECT_TRUE(slow.get_nowait());
}

TEST(Pool, SharedPoolIsMadeOnceWithChildWorkersThatEndWithTheProgram)
{
    auto& ctx = process_context::get_context();
    auto q = ctx.make_queue();
    // A separate process is needed because the shared pool may already exist in this one, and
    // because its end has to be observed from outside.
    auto probe = ctx.start_worker("test.pool_probe", {}, {q});
    auto report = q.get(20);
    ASSERT_TRUE(report);
    // One worker per hardware thread, at most six: 4 threads give 4 and 16 give 6.
    const int expected = std::min(6, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ((*report)["size_before"], 0);
    EXPECT_TRUE((*report)["same"].get<bool>());
    EXPECT_EQ((*report)["size_after"], expected);
    EXPECT_EQ((*report)["processes"], expected);
    EXPECT_EQ((*report)["children"].size(), static_cast<std::size_t>(expected));
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    for (const auto& n : (*report)["nice"])
        EXPECT_EQ(n, nice);
    EXPECT_EQ((*report)["echo"]["x"], 1);
    ASSERT_TRUE(probe.join(20));
    EXPECT_EQ(probe.exit_code(), 0);
    // The ten seconds are one allowance for all the children together, not for each.
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& pid : (*report)["children"])
        while (!pool_test::process_gone(pid.get<int>()) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Checked again because the wait above also ends when time runs out.
    for (const auto& pid : (*report)["children"])
        EXPECT_TRUE(pool_test::process_gone(pid.get<int>())) << pid;
}
