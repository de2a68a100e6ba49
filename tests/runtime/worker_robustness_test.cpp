#include "runtime/multiprocessing_pool.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"

#include "../child_run.h"
#include "pool_test_jobs.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <signal.h>

#include <atomic>
#include <fcntl.h>
#include <iterator>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>

using process_context::Queue;
using process_context::Record;
using process_context::WorkerRegistration;
using process_context::WorkerStart;

namespace {

process_context::Context& ctx()
{
    return process_context::get_context();
}

const WorkerRegistration reply_once("test.reply_once", +[](WorkerStart& s) {
    s.queues[0].put({{"pid", ::getpid()}});
    return 0;
});

// Without room in the process table (a per-user limit under a plain user):
// every start is a clear error, at once, and leaks no descriptor.
// Answers by exit status: the queues refuse writers of another user.
const WorkerRegistration no_room("test.no_room", +[](WorkerStart&) -> int {
    {
        // the spawning thread exists before the table is full
        Queue q = process_context::get_context().make_queue();
        auto child = process_context::get_context().start_worker("test.reply_once", {}, {q});
        if (!q.get(10) || !child.join(10))
            return 9;
    }
    if (::geteuid() == 0 && ::setuid(65534) != 0)
        return 2;
    const rlimit one{1, 1};  // this process alone
    if (::setrlimit(RLIMIT_NPROC, &one) != 0)
        return 3;
    const auto fds = [] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    const int before = fds();
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            process_context::get_context().start_worker("test.reply_once");
            return 4;
        } catch (const std::system_error& e) {
            if (e.code().value() != EAGAIN)
                return 5;
        }
        try {
            multiprocessing_pool::Pool pool(2);
            return 6;
        } catch (const std::system_error& e) {
            if (e.code().value() != EAGAIN)
                return 7;
        }
    }
    return fds() == before ? 0 : 8;
});

// takes one record from queues[0] and answers it on queues[1]
const WorkerRegistration answer_once("test.answer_once", +[](WorkerStart& s) {
    Record r = s.queues[0].get();
    auto segment = process_context::SharedSegment::open(s.args.at("segment"));
    segment.atomic_at<std::int64_t>(0).store(r["n"].get<std::int64_t>());
    s.queues[1].put({{"n", r["n"]}});
    return 0;
});

// Connections of ended workers close on the feeder thread, soon after.
template <class F>
bool soon(F condition)
{
    while (!condition()) {
        if (test_deadline::passed())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int count_entries(const char* dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

// Segments this process made (other tests may run beside this one).
int own_segments()
{
    const std::string ours = "ostrela-shm-" + std::to_string(::getpid()) + "-";
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        n += e.path().filename().string().rfind(ours, 0) == 0;
    return n;
}

// Children of this process, zombies included.
int child_processes()
{
    int n = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid)
            ++n;
    }
    return n;
}

}  // namespace

TEST(WorkerRobustness, StartingAndJoiningManyWorkersLeaksNothing)
{
    // the first start and put make the process's spawner and feeder
    Queue warm_in = ctx().make_queue(), warm_out = ctx().make_queue();
    auto warm_segment = ctx().make_segment(4096);
    auto first = ctx().start_worker("test.answer_once", {{"segment", warm_segment.name()}}, {warm_in, warm_out});
    warm_in.put({{"n", 0}});
    ASSERT_TRUE(warm_out.get(10));
    ASSERT_TRUE(first.join(10));

    const int fds = count_entries("/proc/self/fd");
    const int shm = own_segments();
    const int children = child_processes();
    // 200 workers, 20 at a time
    for (int round = 0; round < 10; ++round) {
        std::vector<Queue> ins, outs;
        std::vector<process_context::SharedSegment> segments;
        std::vector<process_context::WorkerHandle> workers;
        for (int i = 0; i < 20; ++i) {
            ins.push_back(ctx().make_queue());
            outs.push_back(ctx().make_queue());
            segments.push_back(ctx().make_segment(4096));
            workers.push_back(ctx().start_worker("test.answer_once", {{"segment", segments.back().name()}},
                                                 {ins.back(), outs.back()}));
            ins.back().put({{"n", i}});
        }
        for (int i = 0; i < 20; ++i) {
            auto r = outs[i].get(10);
            ASSERT_TRUE(r) << "round " << round << " worker " << i;
            EXPECT_EQ((*r)["n"], i);
            EXPECT_EQ(segments[i].atomic_at<std::int64_t>(0).load(), i);
            ASSERT_TRUE(workers[i].join(10)) << "round " << round << " worker " << i;
            ASSERT_EQ(workers[i].exit_code(), 0);
        }
    }
    EXPECT_TRUE(soon([&] { return count_entries("/proc/self/fd") <= fds; })) << count_entries("/proc/self/fd");
    EXPECT_EQ(own_segments(), shm);
    EXPECT_EQ(child_processes(), children);
}

// Out of descriptors part-way through making a pool: the error reaches the
// caller and the workers already started do not stay behind.
TEST(WorkerRobustness, APoolThatCannotStartAllWorkersLeavesNoWorkerBehind)
{
    Queue warm = ctx().make_queue();
    auto first = ctx().start_worker("test.reply_once", {}, {warm});
    ASSERT_TRUE(warm.get(10));
    ASSERT_TRUE(first.join(10));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int children = child_processes();
    const int open = count_entries("/proc/self/fd");
    int failures = 0;
    for (int extra = 1; extra < 40; ++extra) {
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(open + extra);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        bool made = false;
        try {
            multiprocessing_pool::Pool pool(4);
            made = true;
        } catch (const std::system_error&) {
            ++failures;
        }
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        if (made)
            break;
        EXPECT_EQ(child_processes(), children) << "with " << extra << " descriptors to spare";
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(child_processes(), children);
}

TEST(WorkerRobustness, AFullProcessTableIsAClearErrorNotAHang)
{
    auto w = ctx().start_worker("test.no_room");
    ASSERT_TRUE(w.join(20));
    EXPECT_EQ(w.exit_code(), 0) << "2, 3: could not set up; 4, 6: started anyway; 5, 7: another error; "
                                   "8: descriptors leaked; 9: first start failed";
}
// Writers that take SIGUSR1 in the middle of their sends. The handler runs
// on whichever thread the signal meets: a lock-free atomic, not a
// sig_atomic_t, which is atomic only against its own thread.
namespace {
std::atomic<int> storm_hits{0};
const WorkerRegistration storm_writer("test.storm_writer", +[](WorkerStart& s) {
    struct sigaction sa{};
    sa.sa_handler = [](int) { storm_hits.fetch_add(1, std::memory_order_relaxed); };
    ::sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: calls fail with EINTR
    const int id = s.args["id"];
    s.queues[0].put({{"id", id}, {"ready", true}});
    for (int seq = 0; seq < 300; ++seq)
        s.queues[0].put({{"id", id}, {"seq", seq}, {"blob", Record::binary(std::vector<std::uint8_t>(20000, 1))}});
    return 0;
});
}  // namespace

// Interrupted system calls in the reader, the writers' feeders and joins.
TEST(WorkerRobustness, SignalsDuringReadsAndWritesLoseNothing)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = [](int) { storm_hits.fetch_add(1, std::memory_order_relaxed); };
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    Queue q = ctx().make_queue();
    std::vector<process_context::WorkerHandle> writers;
    for (int id = 0; id < 6; ++id)
        writers.push_back(ctx().start_worker("test.storm_writer", {{"id", id}}, {q}));
    std::vector<std::atomic<pid_t>> ready(writers.size());  // writers that handle the signal
    std::jthread storm([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            ::kill(::getpid(), SIGUSR1);
            for (const auto& p : ready)
                if (const pid_t pid = p.load())
                    ::kill(pid, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::map<int, int> next;
    for (int i = 0; i < 6 * 301; ++i) {
        auto r = q.get(20);
        ASSERT_TRUE(r) << i;
        const int id = (*r)["id"];
        if (r->contains("ready")) {
            ready[static_cast<std::size_t>(id)] = writers[static_cast<std::size_t>(id)].pid();
            continue;
        }
        ASSERT_EQ((*r)["seq"], next[id]++);
        ASSERT_EQ((*r)["blob"].get_binary().size(), 20000u);
    }
    for (auto& w : writers) {
        EXPECT_TRUE(w.join(20));
        EXPECT_EQ(w.exit_code(), 0);
    }
    storm.request_stop();
    storm.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(storm_hits.load(), 0);
}

namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class F>
std::string error_of(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// What cannot be mapped or started for want of memory or threads (the calls
// failed by tests/fakes/failing_calls.cpp, preloaded into a child run of
// this test) fails cleanly with its reason: a worker ends with status 1 and
// says why, the program gets the error and leaves no worker behind.
TEST(WorkerRobustness, WhatCannotBeMappedOrStartedFailsWithItsReason)
{
    if (!std::getenv("OSTRELA_FAILING_CHILD")) {
        const ChildResult child = run_test_in_child(
            current_test_name(), {"OSTRELA_FAILING_CHILD=1", QString("LD_PRELOAD=") + FAILING_CALLS});
        EXPECT_EQ(child.exit_code, 0) << child.out;
        return;
    }
    // in the program: the first start's spawner thread, the first put's feeder thread
    {
        ScopedEnv fail("OSTRELA_FAIL", std::string("program-thread"));
        EXPECT_EQ(error_of([] { ctx().start_worker("test.reply_once"); }),
                  "starting the worker spawner thread: Resource temporarily unavailable");
        Queue q = ctx().make_queue();
        EXPECT_EQ(error_of([&] { q.put({{"n", 1}}); }), "starting the queue feeder thread: Resource temporarily unavailable");
        EXPECT_EQ(q.qsize(), 0);
    }
    // in a worker: its queue counters, its feeder thread; its reason on
    // standard error, which the test sends to a file
    TempDir dir;
    std::fflush(stderr);
    const int saved_err = ::dup(STDERR_FILENO);
    const int file = ::open((dir.path() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    const struct {
        const char* fail;
        const char* reason;
    } cases[] = {
        {"worker-map", "ostrela worker test.reply_once: cannot take its start arguments: mapping a queue counter: "
                       "Cannot allocate memory\n"},
        {"worker-thread", "ostrela worker test.reply_once failed: starting the queue feeder thread: Resource "
                          "temporarily unavailable\n"},
    };
    for (const auto& c : cases) {
        ScopedEnv fail("OSTRELA_FAIL", std::string(c.fail));
        Queue q = ctx().make_queue();
        auto w = ctx().start_worker("test.reply_once", {}, {q});
        ASSERT_TRUE(w.join(60)) << c.fail;
        EXPECT_EQ(w.exit_code(), 1) << c.fail;
        EXPECT_NE(read_file(dir.path() / "err.txt").find(c.reason), std::string::npos)
            << c.fail << ": " << read_file(dir.path() / "err.txt");
    }
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
    // a pool whose dispatcher thread cannot start: its workers are ended
    const pid_t server = process_context::fork_server_pid();
    ASSERT_GT(server, 0);
    const auto before = pool_test::children_of(server).size();
    {
        ScopedEnv fail("OSTRELA_FAIL", std::string("program-thread"));
        EXPECT_EQ(error_of([] { multiprocessing_pool::Pool pool(2); }), "Resource temporarily unavailable");
    }
    EXPECT_TRUE(soon([&] { return pool_test::children_of(server).size() == before; }));
}
