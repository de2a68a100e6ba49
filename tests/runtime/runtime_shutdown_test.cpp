// The runtime's end: pool workers asked to end and killed at the deadline,
// the fork server ended with the workers it still has (and killed when it
// does not end), a program that returns from main with its pool busy, and
// the threads of start_thread waited for.
#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"

#include "../child_run.h"
#include "debug_output.h"
#include "pool_test_jobs.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using multiprocessing_pool::JobRegistration;
using multiprocessing_pool::Record;
using process_context::SharedSegment;

using Steady = std::chrono::steady_clock;

// Notes its pid in the segment, ignoring SIGTERM first when asked; then runs
// until a signal ends it.
const JobRegistration nap_job("test.shutdown.nap", +[](const Record& args) -> Record {
    if (args.at("ignore_stop").get<bool>())
        ::signal(SIGTERM, SIG_IGN);
    auto flag = SharedSegment::open(args.at("flag").get<std::string>());
    flag.atomic_at<std::int64_t>(8 * args.at("slot").get<int>()).store(::getpid());
    for (;;)
        ::pause();
});

const process_context::WorkerRegistration nap_worker("test.shutdown.nap", +[](process_context::WorkerStart&) {
    for (;;)
        ::pause();
    return 0;
});

// Waits until every slot of the segment holds a pid; the pids, or none.
std::optional<std::vector<pid_t>> wait_for_pids(const SharedSegment& flag, int wanted)
{
    for (;;) {
        std::vector<pid_t> pids;
        for (int i = 0; i < wanted; ++i)
            if (const auto pid = flag.atomic_at<std::int64_t>(8 * static_cast<std::size_t>(i)).load(); pid > 0)
                pids.push_back(static_cast<pid_t>(pid));
        if (static_cast<int>(pids.size()) == wanted)
            return pids;
        if (test_deadline::passed())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool process_exists(pid_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace

// A worker that ends at its SIGTERM ends quietly; one that ignores it is
// killed once the deadline has passed, and that is logged. Its job fails.
TEST(RuntimeShutdown, APoolWorkerThatIgnoresItsStopIsKilledAtTheDeadlineAndLogged)
{
    DebugOutput debug_output;
    auto flag = process_context::get_context().make_segment(16);
    multiprocessing_pool::Pool pool(2);
    auto quiet = pool.submit({"test.shutdown.nap", {{"flag", flag.name()}, {"slot", 0}, {"ignore_stop", false}}});
    auto stubborn = pool.submit({"test.shutdown.nap", {{"flag", flag.name()}, {"slot", 1}, {"ignore_stop", true}}});
    const auto pids = wait_for_pids(flag, 2);
    ASSERT_TRUE(pids) << "the jobs did not start";

    // long enough for the quiet worker to end at its SIGTERM on a loaded machine
    constexpr double deadline_s = 2.0;
    testing::internal::CaptureStdout();
    const auto t0 = Steady::now();
    pool.shutdown(deadline_s);
    const std::chrono::duration<double> took = Steady::now() - t0;
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_GE(took.count(), deadline_s);  // the kill waits for the deadline
    EXPECT_EQ(out.find("pool: worker " + std::to_string((*pids)[0])), std::string::npos) << out;
    EXPECT_NE(out.find("pool: worker " + std::to_string((*pids)[1]) + " did not end within 2 s of its stop; killed"),
              std::string::npos)
        << out;
    EXPECT_TRUE(pool_test::process_gone((*pids)[0]));
    EXPECT_TRUE(pool_test::process_gone((*pids)[1]));
    for (const auto* result : {&quiet, &stubborn}) {
        ASSERT_TRUE(result->ready());
        EXPECT_THROW(result->get_nowait(), multiprocessing_pool::JobError);
    }
    // nothing starts once it has ended
    const auto late = pool.submit({"test.pool.noop"});
    ASSERT_TRUE(late.ready());
    EXPECT_THROW(late.get_nowait(), multiprocessing_pool::JobError);
}

// The fork server's end: the worker it still has is killed and reaped, the
// server reaped, and no worker starts afterwards.
TEST(RuntimeShutdown, TheForkServerEndsWithTheWorkersItStillHas)
{
    if (std::getenv("OSTRELA_SHUTDOWN_CHILD")) {
        auto& ctx = process_context::get_context();
        auto napping = ctx.start_worker("test.shutdown.nap");
        const pid_t server = process_context::fork_server_pid();
        ASSERT_GT(server, 0);
        process_context::stop_fork_server(30.0);
        EXPECT_FALSE(process_exists(server));  // reaped
        ASSERT_TRUE(napping.join(30.0));
        EXPECT_EQ(napping.exit_code(), -SIGKILL);
        EXPECT_FALSE(process_exists(napping.pid()));
        EXPECT_EQ(process_context::fork_server_pid(), -1);
        EXPECT_THROW(ctx.start_worker("test.shutdown.nap"), std::runtime_error);
        return;
    }
    const ChildResult child = run_test_in_child(current_test_name(), {"OSTRELA_SHUTDOWN_CHILD=1"});
    EXPECT_EQ(child.exit_code, 0) << child.out;
}

// A server that does not end (stopped here) is killed after the deadline,
// which is logged, and reaped.
TEST(RuntimeShutdown, AForkServerThatDoesNotEndIsKilledAtTheDeadlineAndLogged)
{
    if (std::getenv("OSTRELA_SHUTDOWN_CHILD")) {
        DebugOutput debug_output;
        auto& ctx = process_context::get_context();
        auto napping = ctx.start_worker("test.shutdown.nap");
        const pid_t server = process_context::fork_server_pid();
        ASSERT_GT(server, 0);
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        testing::internal::CaptureStdout();
        const auto t0 = Steady::now();
        process_context::stop_fork_server(0.3);
        const std::chrono::duration<double> took = Steady::now() - t0;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_GE(took.count(), 0.3);
        EXPECT_NE(out.find("runtime: the fork server did not end within 0.3 s; killed"), std::string::npos) << out;
        EXPECT_FALSE(process_exists(server));
        // its worker dies with it
        ASSERT_TRUE(napping.join(30.0));
        EXPECT_EQ(napping.exit_code(), -SIGKILL);
        return;
    }
    const ChildResult child = run_test_in_child(current_test_name(), {"OSTRELA_SHUTDOWN_CHILD=1"});
    EXPECT_EQ(child.exit_code, 0) << child.out;
}

// Returning from main with every pool worker busy and a forked worker of
// its own running: the program ends, and leaves no process behind.
TEST(RuntimeShutdown, AProgramReturningFromMainWithItsPoolBusyEnds)
{
    if (const char* out = std::getenv("OSTRELA_SHUTDOWN_PIDS")) {
        auto& pool = multiprocessing_pool::get_pool();
        const int n = pool.processes();
        auto flag = process_context::get_context().make_segment(8 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            pool.submit({"test.shutdown.nap", {{"flag", flag.name()}, {"slot", i}, {"ignore_stop", false}}});
        auto napping = process_context::get_context().start_worker("test.shutdown.nap");
        const auto pids = wait_for_pids(flag, n);
        ASSERT_TRUE(pids);
        std::ofstream file(out);
        for (const pid_t pid : *pids)
            file << pid << "\n";
        file << napping.pid() << "\n" << process_context::fork_server_pid() << "\n";
        return;  // main returns now, with all of it running
    }
    TempDir dir;
    const auto list = dir.path() / "pids";
    const ChildResult child =
        run_test_in_child(current_test_name(), {QString::fromStdString("OSTRELA_SHUTDOWN_PIDS=" + list.string())});
    EXPECT_EQ(child.exit_code, 0) << child.out;
    std::ifstream in(list);
    int count = 0;
    for (pid_t pid; in >> pid; ++count)
        EXPECT_TRUE(pool_test::process_gone(pid)) << pid;
    EXPECT_GE(count, 3);  // a pool worker at least, the forked worker, the server
}

// A thread of start_thread that ends after main has returned has ended, and
// its thread-local objects with it, before the program ends; one that does
// not end is logged and the program ends without it.
TEST(RuntimeShutdown, TheEndWaitsForTheThreadsStartedThroughIt)
{
    static std::atomic<bool> main_returns{false};
    if (const char* out = std::getenv("OSTRELA_SHUTDOWN_MARK")) {
        struct Mark {
            std::string path;
            ~Mark() { std::ofstream(path) << "ended\n"; }
        };
        runtime_shutdown::start_thread([path = std::string(out)] {
            thread_local Mark mark{path};
            while (!main_returns.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // a thread that never ends
        runtime_shutdown::start_thread([] {
            for (;;)
                ::pause();
        });
        main_returns = true;
        return;
    }
    TempDir dir;
    const auto mark = dir.path() / "mark";
    const ChildResult child = run_test_in_child(
        current_test_name(), {QString::fromStdString("OSTRELA_SHUTDOWN_MARK=" + mark.string()), "OSTRELADEBUG=1"});
    EXPECT_EQ(child.exit_code, 0) << child.out;
    std::ifstream in(mark);
    std::string said;
    std::getline(in, said);
    EXPECT_EQ(said, "ended");
    EXPECT_NE(child.out.find("runtime: 1 thread(s) did not end within 2 s; left running"), std::string::npos)
        << child.out;
}
