// The end of the running test's own time. A test that waits for a state that
// must come waits until it comes or until this passes, never for a guess of
// how long the state takes: a loaded machine makes such a test slower, not
// failed. The deadline leaves a minute of the time CTest gives the test, so a
// wait that ends there still says what it saw and stops what it started.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace test_deadline {

using Clock = std::chrono::steady_clock;

// The time CTest gives each test (its TIMEOUT), in seconds.
constexpr int kTestSeconds = OSTRELA_TEST_TIMEOUT;
constexpr std::chrono::seconds kToReport{60};

// When the running test began.
inline Clock::time_point& started()
{
    static Clock::time_point at = Clock::now();
    return at;
}

// Makes each test's time count from its start; a test main calls it once,
// after InitGoogleTest.
inline void count_from_each_test()
{
    struct AtEachStart : testing::EmptyTestEventListener {
        void OnTestStart(const testing::TestInfo&) override { started() = Clock::now(); }
    };
    testing::UnitTest::GetInstance()->listeners().Append(new AtEachStart);
}

inline Clock::time_point deadline() { return started() + std::chrono::seconds(kTestSeconds) - kToReport; }

inline bool passed() { return Clock::now() >= deadline(); }

// Milliseconds left until the deadline, at least one: for the waits of
// QProcess and the like.
inline int left_ms()
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 1));
}

}  // namespace test_deadline
