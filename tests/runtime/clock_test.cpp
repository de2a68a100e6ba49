/*
 * Checks scheduled and posted callbacks on two clocks: ManualClock, whose time moves only when a
 * test advances it, and the real one, which runs in the Qt event loop. A ManualClock stands in as
 * the global instance while it lives, so the real-clock tests must run with none alive. They also
 * need the Qt application object, on whose thread the callbacks run.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(ManualClock, OneShotAndIntervalFireAtTheirTimesWithDt)
{
    ManualClock clock;
    ASSERT_EQ(&Clock::instance(), &clock);
    std::vector<std::string> calls;
    auto once = clock.schedule_once([&](double dt) { calls.push_back("once " + std::to_string(dt)); }, 2.5);
    auto tick = clock.schedule_interval([&](double dt) { calls.push_back("tick " + std::to_string(dt)); }, 1.0);
    EXPECT_TRUE(once.is_pending());
    clock.advance(0.999);
    EXPECT_TRUE(calls.empty());
    // One jump from 0.999 to 3.0 still runs each event at its own time: ticks at 1 and 2, the
    // one-shot at 2.5, the tick at 3. Each gets its own interval or delay as dt, not the size of
    // the jump.
    clock.advance(2.001);
    ASSERT_EQ(calls, (std::vector<std::string>{"tick 1.000000", "tick 1.000000", "once 2.500000",
                                                "tick 1.000000"}));
    EXPECT_FALSE(once.is_pending());
    EXPECT_TRUE(tick.is_pending());
    EXPECT_DOUBLE_EQ(clock.now(), 3.0);
    tick.cancel();
    EXPECT_FALSE(tick.is_pending());
    clock.advance(10);
    EXPECT_EQ(calls.size(), 4u);
}

TEST(ManualClock, EventsDueTogetherRunInSchedulingOrderAndMayCancelEachOther)
{
    ManualClock clock;
    std::vector<int> order;
    // Declared empty first so that the earlier callback can capture it; it is assigned before the
    // clock moves.
    ClockEvent second;
    clock.schedule_once([&](double) {
        order.push_back(1);
        // Both events are already due in this advance, yet cancelling still stops the later one.
        second.cancel();
    }, 1);
    second = clock.schedule_once([&](double) { order.push_back(2); }, 1);
    clock.schedule_once([&](double) { order.push_back(3); }, 1);
    clock.advance(1);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(ManualClock, CallbackDroppedWithItsReceiver)
{
    ManualClock clock;
    int calls = 0;
    auto* receiver = new QObject;
    auto event = clock.schedule_interval([&](double) { ++calls; }, 1, receiver);
    clock.advance(1);
    EXPECT_EQ(calls, 1);
    delete receiver;
    // Five more intervals pass without a call, since deleting the receiver also ended the event.
    clock.advance(5);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(event.is_pending());
}

TEST(ManualClock, CallsPostedFromOtherThreadsRunOnAdvanceInOrder)
{
    ManualClock clock;
    std::vector<int> seen;
    auto* gone = new QObject;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            clock.post([&seen, i] { seen.push_back(i); });
        // Posted while its receiver is alive; the receiver is deleted after the join and before
        // the advance, so -1 must not appear.
        clock.post([&seen] { seen.push_back(-1); }, gone);
    });
    poster.join();
    delete gone;
    EXPECT_TRUE(seen.empty());
    // Advancing by zero is allowed and is enough to run the posted calls.
    clock.advance(0);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(ManualClock, CallbackExceptionPropagatesAndIntervalStaysScheduled)
{
    ManualClock clock;
    int calls = 0;
    auto event = clock.schedule_interval([&](double) {
        // Only the first call throws, so the second advance shows that the interval goes on after
        // an exception.
        if (++calls == 1)
            throw std::runtime_error("boom");
    }, 1);
    EXPECT_THROW(clock.advance(1), std::runtime_error);
    EXPECT_TRUE(event.is_pending());
    clock.advance(1);
    EXPECT_EQ(calls, 2);
}

TEST(ManualClock, RejectsBadTimes)
{
    ManualClock clock;
    // An interval must be above zero, while a one-shot delay may be zero but not negative.
    EXPECT_THROW(clock.schedule_interval([](double) {}, 0), std::invalid_argument);
    EXPECT_THROW(clock.schedule_once([](double) {}, -1), std::invalid_argument);
    EXPECT_THROW(clock.advance(-1), std::invalid_argument);
}

TEST(ManualClock, NestedClocksRestoreTheOuterOne)
{
    Clock& real = Clock::instance();
    {
        ManualClock outer;
        {
            ManualClock inner;
            EXPECT_EQ(&Clock::instance(), &inner);
        }
        // The inner clock's end brings back the outer one, not the real one; this relies on clocks
        // ending in reverse order of their making, as nested scopes ensure.
        EXPECT_EQ(&Clock::instance(), &outer);
    }
    EXPECT_EQ(&Clock::instance(), &real);
}

TEST(RealClock, TimersAndPostedCallsRunInTheEventLoop)
{
    Clock& clock = Clock::instance();
    double once_dt = -1;
    int ticks = 0;
    clock.schedule_once([&](double dt) { once_dt = dt; }, 0.02);
    auto tick = clock.schedule_interval([&](double) { ++ticks; }, 0.01);
    bool posted_on_gui_thread = false;
    // Scheduling is refused outside the GUI thread, even with valid times; other threads have to
    // use post, as the next one does.
    std::thread([&] { EXPECT_THROW(clock.schedule_once([](double) {}, 0), std::logic_error); }).join();
    std::thread poster([&] {
        clock.post([&] { posted_on_gui_thread = QThread::currentThread() == qApp->thread(); });
    });
    poster.join();
    // Runs the event loop until all three have happened, for at most 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return once_dt >= 0 && ticks >= 3 && posted_on_gui_thread; }, 5000));
    // Allows the timer to be up to 5 ms early; there is no upper limit, as a busy machine may run
    // it late.
    EXPECT_GE(once_dt, 0.015);
    tick.cancel();
    const int after_cancel = ticks;
    // Long enough for about five 10 ms ticks, had the cancel not worked.
    QTest::qWait(50);
    EXPECT_EQ(ticks, after_cancel);
}

TEST(RealClock, EscapedExceptionIsKeptAndEndsTheEventLoop)
{
    Clock& clock = Clock::instance();
    clock.schedule_once([](double) { throw std::runtime_error("escaped"); }, 0);
    // Ends the loop after 5 s if the exception does not, with a status other than the expected 1,
    // so the test fails instead of hanging.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    const int status = QCoreApplication::exec();
    EXPECT_EQ(status, 1);
    std::exception_ptr error = clock.take_error();
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "escaped");
    }
    // Taking the error also clears it, so a second call finds nothing.
    EXPECT_FALSE(clock.take_error());
}
