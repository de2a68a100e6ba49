/*
 * Checks that starting workers leaves nothing behind, by counting the process's open descriptors,
 * shared memory entries and children before and after. Each test first runs one worker to its end,
 * so that what the first start creates for good is already in the baseline. One test then starts
 * and joins workers in rounds; the other lowers the descriptor limit so that making a pool fails
 * at different points.
 */
#include "app/multiprocessing_pool.h"
#include "app/osapi_process.h"
#include "app/process_context.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <string>

using process_context::Queue;
using process_context::Record;
using process_context::WorkerRegistration;
using process_context::WorkerStart;

namespace {

process_context::Context& ctx()
{
    return osapi_process::process_context();
}

// Uses queues[0] unchecked, so each start must pass at least one queue.
const WorkerRegistration reply_once("test.reply_once", +[](WorkerStart& s) {
    s.queues[0].put({{"pid", ::getpid()}});
    return 0;
});

int count_entries(const char* dir)
{
    int n = 0;
    // The iterator holds a descriptor of its own, so a count of /proc/self/fd includes it; before
    // and after are off by the same one and still compare.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

// Children of this process, zombies included.
int child_processes()
{
    int n = 0;
    const std::string me = std::to_string(::getpid());
    // The kernel lists children under the thread that started them, so the lists of all threads
    // are summed.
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
    // the first start makes the process's spawner and feeder
    Queue warm = ctx().make_queue();
    auto first = ctx().start_worker("test.reply_once", {}, {warm});
    ASSERT_TRUE(warm.get(10));
    ASSERT_TRUE(first.join(10));

    const int fds = count_entries("/proc/self/fd");
    const int shm = count_entries("/dev/shm");
    const int children = child_processes();
    // 200 workers, 20 at a time
    for (int round = 0; round < 10; ++round) {
        // Declared inside the round, so handles and queues are destroyed before the next round and
        // before the final counts.
        std::vector<Queue> queues;
        std::vector<process_context::WorkerHandle> workers;
        for (int i = 0; i < 20; ++i) {
            queues.push_back(ctx().make_queue());
            workers.push_back(ctx().start_worker("test.reply_once", {}, {queues.back()}));
        }
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(queues[i].get(10)) << "round " << round << " worker " << i;
            ASSERT_TRUE(workers[i].join(10)) << "round " << round << " worker " << i;
            ASSERT_EQ(workers[i].exit_code(), 0);
        }
    }
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_EQ(count_entries("/dev/shm"), shm);
    EXPECT_EQ(child_processes(), children);
}

// Out of descriptors part-way through making a pool: the error reaches the
// caller and the workers already started do not stay behind.
TEST(WorkerRobustness, APoolThatCannotStartAllWorkersLeavesNoWorkerBehind)
{
    // Repeated here because this test may run alone, and a spawner first made inside the loop
    // would count as a leftover child.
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
        // With 12 counted and extra at 3 the limit is 15; each pass allows one more, moving the
        // failure further along.
        low.rlim_cur = static_cast<rlim_t>(open + extra);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        bool made = false;
        try {
            multiprocessing_pool::Pool pool(4);
            made = true;
        } catch (const std::system_error&) {
            ++failures;
        }
        // Restored before counting, since child_processes() needs descriptors itself.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        if (made)
            break;
        EXPECT_EQ(child_processes(), children) << "with " << extra << " descriptors to spare";
    }
    // Without a single failure the loop would have tested nothing.
    EXPECT_GT(failures, 0);
    // Also covers the pool that was made, destroyed on leaving the try block.
    EXPECT_EQ(child_processes(), children);
}
