/*
 * Ends the worker runtime once per process and keeps the threads of start_thread() until they can
 * be joined. A thread's handle waits in `running` while its body runs; as its last step the thread
 * moves the handle to `ended`, and the next start_thread() or shutdown() joins it. One mutex
 * guards both lists.
 */
#include "runtime/runtime_shutdown.h"

#include "base/debug.h"
#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime_shutdown {

namespace {

// The threads of start_thread: those whose body runs, and those whose body
// has returned, to be joined (the join waits for the end of their
// thread-local objects).
struct Threads {
    std::mutex lock;
    std::condition_variable returned;
    // A list, because each thread keeps an iterator to its own entry while others come and go.
    std::list<std::thread> running;
    std::vector<std::thread> ended;
};

Threads& threads()
{
    static auto* all = new Threads;  // never destroyed: threads may end after main
    return *all;
}

// Called and left with the lock held, but released during the joins so other threads can start or
// finish meanwhile. The swap gives each handle to one caller only.
void join_ended(std::unique_lock<std::mutex>& guard, Threads& all)
{
    std::vector<std::thread> ended;
    ended.swap(all.ended);
    guard.unlock();
    for (auto& thread : ended)
        thread.join();
    guard.lock();
}

void end_threads(double deadline_s)
{
    Threads& all = threads();
    std::unique_lock guard(all.lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    all.returned.wait_until(guard, until, [&] { return all.running.empty(); });
    join_ended(guard, all);
    if (!all.running.empty())
        debug::debug_print(fmt::format("runtime: {} thread(s) did not end within {:g} s; left running",
                                       all.running.size(), deadline_s));
}

} // namespace

void start_thread(std::function<void()> body)
{
    Threads& all = threads();
    // Held until the handle is stored in `*place`: a body that returns at once waits for this lock
    // before it moves that handle.
    std::unique_lock guard(all.lock);
    join_ended(guard, all);
    auto place = all.running.emplace(all.running.end());
    *place = std::thread([&all, place, body = std::move(body)]() mutable {
        body();
        // Destroys what the body captured while the thread still counts as running, and outside
        // the lock.
        body = nullptr;
        const std::lock_guard done(all.lock);
        // The move must precede the erase: destroying a handle that is still joinable terminates
        // the process.
        all.ended.push_back(std::move(*place));
        all.running.erase(place);
        all.returned.notify_all();
    });
}

void shutdown()
{
    static std::atomic<bool> done{false};
    // The exchange lets one caller through; a second one returns at once, without waiting for the
    // first to finish.
    if (done.exchange(true) || process_context::is_worker_process())
        return;
    multiprocessing_pool::shutdown();
    process_context::stop_fork_server();
    end_threads(2.0);
}

}  // namespace runtime_shutdown
