#include "runtime/polled_work.h"

#include "test_deadline.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Where a fed job waits until the test lets it go on.
struct Gate {
    void wait_open()
    {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    void wait_reached()
    {
        std::unique_lock guard(lock);
        changed.wait_until(guard, test_deadline::deadline(), [&] { return reached; });
    }
    void let_go()
    {
        const std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
};

polled_work::Queue& queue()
{
    static auto* q = new polled_work::Queue;
    return *q;
}

}  // namespace

// A fed job's pieces reach the GUI thread in order as they come, its end
// after the last, a failure after the pieces given before it; dropped, it
// takes nothing more and its next give answers false.
TEST(PolledWork, AFedJobsPiecesComeInOrderUntilItIsDropped)
{
    struct Case {
        const char* what;
        bool drop;
        bool fail;
    };
    for (const Case& c : {Case{"ends", false, false}, Case{"dropped", true, false}, Case{"fails", false, true}}) {
        ManualClock clock;
        const auto gate = std::make_shared<Gate>();
        const auto refused = std::make_shared<bool>(false);
        std::vector<int> taken;
        bool done = false;
        polled_work::Feed feed = queue().feed<int>(
            [gate, refused, fail = c.fail](polled_work::Pieces<int>& pieces) {
                pieces.give(1);
                pieces.give(2);
                gate->wait_open();
                if (fail)
                    throw std::runtime_error("unreadable");
                *refused = !pieces.give(3);
            },
            [&](int piece) { taken.push_back(piece); }, [&] { done = true; });
        gate->wait_reached();
        clock.advance(polled_work::POLL_SECONDS);
        EXPECT_EQ(taken, (std::vector<int>{1, 2})) << c.what;
        if (c.drop)
            feed.drop();
        gate->let_go();
        ASSERT_TRUE(queue().wait_idle(test_deadline::left_ms() / 1000.0));
        if (c.fail) {
            EXPECT_THROW(clock.advance(polled_work::POLL_SECONDS), std::runtime_error);
            EXPECT_FALSE(done);
            continue;
        }
        clock.advance(polled_work::POLL_SECONDS);
        EXPECT_EQ(taken, (c.drop ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 3})) << c.what;
        EXPECT_EQ(done, !c.drop) << c.what;
        EXPECT_EQ(*refused, c.drop) << c.what;
    }
}
