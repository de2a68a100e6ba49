/*
 * Sends messages that may be lost when their consumer is behind: put_lossy puts below the limit
 * and otherwise leaves the name to count_drop. The counts sit in one map per process behind a
 * mutex, which drop_count reads too.
 */
#include "radio/radio_queue.h"

#include "base/debug.h"

#include <map>
#include <mutex>

namespace radio_queue {

namespace {

struct Counters {
    std::mutex lock;
    std::map<std::string, std::int64_t> counts;
};

Counters& counters()
{
    static Counters c;
    return c;
}

}  // namespace

bool put_lossy(process_context::Queue& target_queue, const process_context::Record& message, int limit,
               const std::string& name)
{
    if (target_queue.qsize() < limit) {
        target_queue.put(message);
        return true;
    }
    count_drop(name);
    return false;
}

void count_drop(const std::string& name)
{
    std::int64_t count = 0;
    {
        // This scope ends the lock before the debug line is written.
        auto& c = counters();
        std::lock_guard guard(c.lock);
        count = ++c.counts[name];
    }
    if (count % 100 == 1)
        debug::debug_print(name + ": consumer behind, dropped " + std::to_string(count) + " messages so far");
}

std::int64_t drop_count(const std::string& name)
{
    auto& c = counters();
    std::lock_guard guard(c.lock);
    // find, unlike [], adds no entry for an unknown name.
    auto it = c.counts.find(name);
    return it == c.counts.end() ? 0 : it->second;
}

}  // namespace radio_queue
