#include "radio/sound_output_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using sound_output_clock::TimerOutputStream;
using Clock = std::chrono::steady_clock;

namespace {

struct Calls {
    std::mutex lock;
    std::vector<Clock::time_point> at;
    std::size_t size()
    {
        std::lock_guard g(lock);
        return at.size();
    }
};

// The times of the calls of a 20 ms stream run for `run_for` whose third call
// takes `pause`.
std::vector<Clock::time_point> calls_around_a_pause(Clock::duration pause, Clock::duration run_for)
{
    Calls calls;
    TimerOutputStream stream(
        [&](float*, unsigned long, const auto*, const auto*) {
            std::size_t n;
            {
                std::lock_guard g(calls.lock);
                calls.at.push_back(Clock::now());
                n = calls.at.size();
            }
            if (n == 3)
                std::this_thread::sleep_for(pause);
        },
        960, 48000);
    stream.start();
    std::this_thread::sleep_for(run_for);
    stream.close();
    std::lock_guard g(calls.lock);
    return calls.at;
}

}  // namespace

TEST(TimerOutputStream, BlockSizeZeroGivesTwentyMilliseconds)
{
    EXPECT_EQ(TimerOutputStream({}, 0, 48000).blocksize, 960u);
    EXPECT_EQ(TimerOutputStream({}, 0, 60).blocksize, 1u);
    EXPECT_EQ(TimerOutputStream({}, 512, 48000).blocksize, 512u);
}

TEST(TimerOutputStream, FiveHundredCallsInTenSecondsWithoutTimeInformation)
{
    Calls calls;
    std::atomic<bool> any_time{false};
    TimerOutputStream stream(
        [&](float*, unsigned long frames, const auto* time, const auto* status) {
            if (time || status || frames != 960)
                any_time = true;
            std::lock_guard g(calls.lock);
            calls.at.push_back(Clock::now());
        },
        0, 48000);
    EXPECT_FALSE(stream.active());
    stream.start();
    EXPECT_TRUE(stream.active());
    stream.start();  // still one pacing thread
    std::this_thread::sleep_for(std::chrono::seconds(10));
    stream.stop();
    EXPECT_FALSE(stream.active());
    EXPECT_NEAR(double(calls.size()), 500.0, 5.0);
    EXPECT_FALSE(any_time);
    EXPECT_EQ(stream.latency(), 0.0);
}

TEST(TimerOutputStream, StallIsGivenUpWithoutABurst)
{
    const auto at = calls_around_a_pause(std::chrono::seconds(2), std::chrono::milliseconds(2500));
    ASSERT_GT(at.size(), 10u);
    // the call after the stall comes at once, the next ones a period apart
    const auto after = at[3] - at[2];
    EXPECT_LT(after, std::chrono::milliseconds(2050));
    // (four periods take most of 80 ms; a catch-up burst would take none,
    // and one late call only shortens the gap after it)
    EXPECT_GT(at[7] - at[3], std::chrono::milliseconds(60));
    // 2.5 s: about 25 calls besides the stall, never the 100 a catch-up would make
    EXPECT_LT(at.size(), 40u);
}

TEST(TimerOutputStream, CallbackErrorEndsTheStreamAndStartRunsItAgain)
{
    std::atomic<int> calls{0};
    std::atomic<bool> raise{true};
    TimerOutputStream stream(
        [&](float*, unsigned long, const auto*, const auto*) {
            ++calls;
            if (raise)
                throw std::runtime_error("broken");
        },
        960, 48000);
    stream.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(stream.active());
    raise = false;
    stream.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(stream.active());
    EXPECT_GT(calls.load(), 2);
    stream.close();
    EXPECT_FALSE(stream.active());
}

TEST(TimerOutputStream, StopFromWithinTheCallbackEndsAfterThatCall)
{
    std::atomic<int> calls{0};
    TimerOutputStream* self = nullptr;
    TimerOutputStream stream(
        [&](float*, unsigned long, const auto*, const auto*) {
            if (++calls == 2)
                self->stop();
        },
        960, 48000);
    self = &stream;
    stream.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(stream.active());
}

TEST(TimerOutputStream, ALagBelowHalfASecondIsMadeUpBackToBack)
{
    const auto at = calls_around_a_pause(std::chrono::milliseconds(300), std::chrono::milliseconds(600));
    ASSERT_GT(at.size(), 16u);
    // the 14 blocks missed in the lag follow at once, then the pace resumes
    // (paced calls are 20 ms apart; half of that leaves room for a loaded machine)
    for (std::size_t i = 4; i < 16; ++i)
        EXPECT_LT(at[i] - at[i - 1], std::chrono::milliseconds(10)) << i;
    EXPECT_NEAR(double(at.size()), 30.0, 2.0);  // 0.6 s of 20 ms blocks in all
}
