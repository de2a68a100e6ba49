/*
 * Pins down the progress labels, the offset between UTC and displayed time, and the jumps along
 * the time axis. The estimator cases drive a hand-moved clock, so elapsed time is exact and the
 * expected seconds can be worked out on paper. The display cases write preferences into a
 * temporary home and set TZ, then ask for a converter and apply it to fixed dates. Offsets follow
 * the sign that gives UTC from local time, so -2 means a clock two hours ahead of UTC. The
 * navigation cases are plain value checks on dates around one day in March 2024.
 */
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "base/progress_estimator.h"
#include "base/time_display.h"
#include "base/time_navigation.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace std::chrono;
using helpers::DateTime;
using progress_estimator::ProgressEstimator;

namespace {

// A clock the test moves by hand.
struct FakeClock {
    double now = 1000.0;
    // The returned function holds a pointer to this object, so the clock must outlive the
    // estimator and stay where it is. The tests declare it first for that reason.
    std::function<double()> fn()
    {
        return [this] { return now; };
    }
};

DateTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0)
{
    return DateTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

DateTime at(int h, int mi, int s, int us = 0) { return utc(2024, 3, 5, h, mi, s, us); }

} // namespace

TEST(ProgressEstimator, LabelStages)
{
    FakeClock clock;
    ProgressEstimator e(clock.fn());
    EXPECT_EQ(e.update(0.0), "");
    // The first progress above zero starts the timing, so there is no elapsed time yet to estimate
    // from.
    EXPECT_EQ(e.update(0.01), "1%");
    clock.now += 5;
    EXPECT_EQ(e.update(0.02), "2%");
    EXPECT_EQ(e.update(0.029), "3%");  // shown rounded up, but below 3 % unrounded: no estimate
    EXPECT_FALSE(e.estimate_time_s().has_value());
    clock.now += 5;  // 10 s after the first progress
    // Ten seconds for 5 % leaves 10 * 0.95 / 0.05 = 190 s, and minutes are rounded up, so 190 s
    // shows as 4m.
    EXPECT_EQ(e.update(0.05), "5% (4m)");
    EXPECT_EQ(e.estimate_time_s(), 190);
    EXPECT_EQ(e.update(1.0), "100%");  // 0 s left replaces the estimate
    EXPECT_EQ(e.estimate_time_s(), 0);
    e.reset();
    EXPECT_FALSE(e.estimate_time_s().has_value());
    // After the reset this is again the first progress: timing restarts here and no time is shown,
    // although 50 % is well above the minimum.
    EXPECT_EQ(e.update(0.5), "50%");
}

TEST(ProgressEstimator, PercentIsCeilingOfDoubleProduct)
{
    ProgressEstimator e;
    EXPECT_EQ(e.update(0.001), "1%");
    EXPECT_EQ(e.update(0.5), "50%");
    // In double arithmetic 0.07 * 100 is 7.000000000000001, just above 7, so the ceiling is 8.
    // Rounding the product first would change this label.
    EXPECT_EQ(e.update(0.07), "8%");
}

TEST(ProgressEstimator, DampingAndRounding)
{
    // Each case: previous estimate made at 50 % after `first` s, new one at 50 % after `second` s.
    struct Case {
        // A longer estimate is averaged with the previous one, while a shorter one is taken as it
        // is: 100 then 150 gives 125, but 100 then 80 gives 80. The mean 100.5 becomes 100 because
        // halves go to the even number.
        double first_left, second_left;
        long long expected;
    } cases[] = {
        {100, 150, 125}, {100, 101, 100}, {100, 80, 80}, {2.5, 1000, 501}, {3.5, 1000, 502},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        ProgressEstimator e(clock.fn());
        e.update(0.001);  // starts the clock
        clock.now += c.first_left;  // at 50 %, time left equals time spent
        e.update(0.5);
        // Brings the total time since the start to second_left. The step is negative in the 100
        // then 80 case, which moves the clock back.
        clock.now += c.second_left - c.first_left;
        e.update(0.5);
        EXPECT_EQ(e.estimate_time_s(), c.expected) << c.first_left << " then " << c.second_left;
    }
    // 2.5 s rounds to 2 and 3.5 s to 4
    for (auto [left, rounded] : {std::pair{2.5, 2LL}, std::pair{3.5, 4LL}}) {
        FakeClock clock;
        ProgressEstimator e(clock.fn());
        e.update(0.001);
        clock.now += left;
        e.update(0.5);
        EXPECT_EQ(e.estimate_time_s(), rounded);
    }
}

TEST(ProgressEstimator, Durations)
{
    using progress_estimator::format_duration;
    EXPECT_EQ(format_duration(std::nullopt), "");
    EXPECT_EQ(format_duration(0), "");
    EXPECT_EQ(format_duration(-5), "");
    EXPECT_EQ(format_duration(1), "1s");
    EXPECT_EQ(format_duration(59), "59s");
    EXPECT_EQ(format_duration(60), "1m");
    // Past 59 s the text switches to whole minutes, rounded up, so 61 s is already 2m. There is no
    // hour unit: 7200 s stays 120m.
    EXPECT_EQ(format_duration(61), "2m");
    EXPECT_EQ(format_duration(7200), "120m");
    EXPECT_EQ(progress_estimator::format_remaining_time(45), " Remaining time: 45s.");
    EXPECT_EQ(progress_estimator::format_remaining_time(0), "");
    EXPECT_EQ(progress_estimator::format_remaining_time(std::nullopt), "");
}

TEST(TimeDisplay, ParseManualOffset)
{
    // Accepted text is a decimal number from -14 to 12 in quarter-hour steps, with a comma or a
    // point and blanks around it. 5.6 fails the step and 12.25 the range. An exponent and a plus
    // sign pass, while hexadecimal, underscores, inf and nan do not.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"-2", -2.0},       {"2,5", 2.5},        {"  5.75  ", 5.75}, {"5.6", std::nullopt}, {"12", 12.0},
        {"12.25", std::nullopt}, {"-14", -14.0}, {"-14.25", std::nullopt}, {"", std::nullopt},
        {"   ", std::nullopt}, {"abc", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1e1", 10.0},      {"1,5,0", std::nullopt},
        {"+2", 2.0},        {"1_2", std::nullopt}, {"-1_0.5", std::nullopt}, {"0x1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_display::parse_manual_offset(c.text), c.value) << '"' << c.text << '"';
}

TEST(TimeDisplay, BoundsAreWholeHours)
{
    // The Setup panel's error message names the bounds as they are.
    EXPECT_EQ(std::to_string(time_display::MANUAL_OFFSET_MIN_H), "-14");
    // std::to_string would print a floating-point constant as 12.000000, so these checks also hold
    // the constants to integer types.
    EXPECT_EQ(std::to_string(time_display::MANUAL_OFFSET_MAX_H), "12");
    EXPECT_EQ(std::to_string(progress_estimator::_MINIMUM_PERCENT_FOR_ESTIMATE), "3");
}

TEST(TimeDisplay, FormatOffsetRoundTrips)
{
    EXPECT_EQ(time_display::format_offset(-2.0), "-2");
    EXPECT_EQ(time_display::format_offset(5.5), "5.5");
    EXPECT_EQ(time_display::format_offset(5.75), "5.75");
    EXPECT_EQ(time_display::format_offset(0), "0");
    // Walks each quarter hour from -56 / 4 = -14 to 48 / 4 = 12. Quarters are exact in binary, so
    // comparing doubles for equality is sound here.
    for (int q = -56; q <= 48; ++q)
        EXPECT_EQ(time_display::parse_manual_offset(time_display::format_offset(q / 4.0)), q / 4.0);
}

namespace {

// The member order matters: env reads the path of home, so home must be built before it and
// destroyed after it.
struct TimeDisplayPrefs : ::testing::Test {
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    // In POSIX notation the sign counts westward, so CET-1 is one hour ahead of UTC. The rule
    // after it puts summer time between the last Sundays of March and October, without needing a
    // zone database.
    ScopedEnv tz{"TZ", std::string("CET-1CEST,M3.5.0,M10.5.0/3")};
    TimeDisplayPrefs()
    {
        // The C library takes up the new TZ here, before a test asks for local time. Dropping the
        // store then keeps preferences loaded earlier from reaching the test.
        tzset();
        preferences::detail::drop_store();
    }
    ~TimeDisplayPrefs() override
    {
        preferences::detail::drop_store();
        tzset();
    }
};

} // namespace

TEST_F(TimeDisplayPrefs, UtcMeansNoConverter)
{
    preferences::set_pref("gui", "time_display_offset_source", "MANUAL");
    // The manual offset has no effect because time_display_left is not set to LOCAL. An empty
    // converter tells the caller to leave UTC dates as they are.
    preferences::set_pref("gui", "time_display_utc_offset_h", -2);
    EXPECT_FALSE(time_display::left_is_local());
    EXPECT_FALSE(time_display::left_scale_converter().has_value());
}

TEST_F(TimeDisplayPrefs, ManualOffsetSameAllYear)
{
    preferences::set_pref("gui", "time_display_left", "LOCAL");
    preferences::set_pref("gui", "time_display_offset_source", "MANUAL");
    preferences::set_pref("gui", "time_display_utc_offset_h", -2);
    auto convert = time_display::left_scale_converter();
    ASSERT_TRUE(convert.has_value());
    // One winter and one summer date: a manual offset must ignore the summer time that the
    // fixture's zone would apply in July.
    for (auto d : {utc(2024, 1, 15, 10, 0, 0), utc(2024, 7, 15, 10, 0, 0)}) {
        auto z = (*convert)(d);
        EXPECT_EQ(helpers::date_to_time(z), "12:00:00");
        EXPECT_EQ(z.utc_offset, hours{2});
    }
}

TEST_F(TimeDisplayPrefs, SystemZoneAppliesOffsetOfEachDate)
{
    preferences::set_pref("gui", "time_display_left", "LOCAL");
    auto convert = time_display::left_scale_converter();
    ASSERT_TRUE(convert.has_value());
    // January is one hour ahead of UTC and July two, so the offset has to be looked up for the
    // date being converted, not for today.
    EXPECT_EQ(helpers::date_to_time((*convert)(utc(2024, 1, 15, 10, 0, 0, 250))), "11:00:00");
    EXPECT_EQ((*convert)(utc(2024, 7, 15, 10, 0, 0)).utc_offset, hours{2});
    // The 250 microseconds must survive, which the check on the formatted time above cannot show,
    // as it prints whole seconds.
    EXPECT_EQ((*convert)(utc(2024, 1, 15, 10, 0, 0, 250)).local.time_since_epoch() % seconds{1}, microseconds{250});
}

TEST(TimeDisplay, SystemOffset)
{
    {
        ScopedEnv tz("TZ", std::string("UTC0"));
        tzset();
        EXPECT_EQ(time_display::system_offset_h(), 0.0);
    }
    {
        // None of these three zones has summer time, so the results do not depend on the day the
        // test runs. India, 5:30 ahead of UTC, gives -5.5, the same sign as a manual offset.
        ScopedEnv tz("TZ", std::string("IST-5:30"));
        tzset();
        EXPECT_EQ(time_display::system_offset_h(), -5.5);
    }
    {
        ScopedEnv tz("TZ", std::string("EST5"));
        tzset();
        EXPECT_EQ(time_display::system_offset_h(), 5.0);
    }
    // The last scope has ended, so the C library must read TZ again or it would go on using EST5
    // in later tests.
    tzset();
}

TEST(TimeNavigation, Steps)
{
    using time_navigation::step_backward;
    using time_navigation::step_forward;
    // The fraction is dropped before the 5 s step: 12:00:00.75 goes to 12:00:05, not 12:00:05.75.
    EXPECT_EQ(step_forward(at(12, 0, 0, 750000), {}), at(12, 0, 5));
    EXPECT_EQ(step_backward(at(12, 0, 0), {}), at(11, 59, 55));
    EXPECT_EQ(step_backward(at(12, 0, 0), {"shift"}), at(11, 59, 30));
    EXPECT_EQ(step_backward(at(12, 0, 0), {"ctrl"}), at(11, 59, 0));
    // Shift steps 30 s, ctrl 60 s and both together 5 min. A modifier without a step of its own,
    // such as alt, falls back to 5 s.
    EXPECT_EQ(step_backward(at(12, 0, 0), {"ctrl", "shift"}), at(11, 55, 0));
    EXPECT_EQ(step_backward(at(12, 0, 0), {"alt"}), at(11, 59, 55));
}

TEST(TimeNavigation, HalfHourJumps)
{
    // The marks lie 15 s before each half hour, at 29:45 and 59:45. The result is strictly earlier
    // than the start, so 20:59:45 goes to 20:29:45. Half a second past a mark still counts as on
    // it, since the fraction is dropped first.
    struct Case {
        DateTime from, previous;
    } previous_cases[] = {
        {at(21, 10, 0), at(20, 59, 45)}, {at(21, 0, 0), at(20, 59, 45)},   {at(20, 59, 46), at(20, 59, 45)},
        {at(20, 59, 45), at(20, 29, 45)}, {at(20, 59, 44), at(20, 29, 45)}, {at(20, 59, 45, 500000), at(20, 29, 45)},
        {at(0, 5, 0), utc(2024, 3, 4, 23, 59, 45)},
    };
    for (const auto& c : previous_cases)
        EXPECT_EQ(time_navigation::previous_half_hour(c.from), c.previous) << helpers::date_to_string(c.from);
    // The forward jump is strictly later: from the mark 20:59:45 it goes on to 21:29:45. From
    // 23:59:50 it crosses midnight into the next day.
    struct NextCase {
        DateTime from, next;
    } next_cases[] = {
        {at(20, 45, 0), at(20, 59, 45)}, {at(20, 59, 44), at(20, 59, 45)}, {at(20, 59, 45), at(21, 29, 45)},
        {at(21, 0, 0), at(21, 29, 45)},  {at(21, 29, 44, 999999), at(21, 29, 45)},
        {at(23, 59, 50), utc(2024, 3, 6, 0, 29, 45)},
    };
    for (const auto& c : next_cases)
        EXPECT_EQ(time_navigation::next_half_hour(c.from), c.next) << helpers::date_to_string(c.from);
    DateTime t = at(21, 10, 0);
    // Each result is the start of the next jump, so a jump that stayed on its own mark would fail
    // at the second round.
    for (auto expected : {at(20, 59, 45), at(20, 29, 45), at(19, 59, 45)})
        EXPECT_EQ(t = time_navigation::previous_half_hour(t), expected);
}

TEST(TimeNavigation, ZoneIsKept)
{
    // A local reading of 21:10 with its offset alongside. The jump works on the local reading and
    // must hand the offset on unchanged.
    helpers::ZonedDateTime d{helpers::LocalDateTime{local_days{year{2024} / 3 / 5}} + hours{21} + minutes{10}, hours{2}};
    auto p = time_navigation::previous_half_hour(d);
    EXPECT_EQ(p.utc_offset, hours{2});
    EXPECT_EQ(helpers::date_to_string(p), "2024-03-05 20:59:45.000000");
    EXPECT_EQ(time_navigation::step_forward(d, {}).utc_offset, hours{2});
}
