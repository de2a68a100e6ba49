/*
 * Checks the steps that turn a typed batch request into runs of limited size. A text becomes a
 * sorted list of channels, clock texts become a time range inside a recording, channels whose
 * result is already stored drop out, and the rest is split so that a run stays within a memory
 * budget. Most tests are tables of inputs and expected results, and the functions under test work
 * on their arguments alone.
 */
#include "carrierview/cv_batch.h"
#include "carrierview/cv_tools.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;
using cv_batch::Json;
using cv_batch::TimeRangeRecord;

cv_batch::DateTime at(int day, int h, int mi, int s = 0, int us = 0)
{
    return sys_days(year(2024) / 1 / day) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

// The raster has 120 channels, 9 kHz apart from 531 to 1602. A typed frequency has to match one of
// them, so 532 is refused while 549 = 531 + 2 x 9 is accepted.
std::vector<double> raster_9k()
{
    std::vector<double> raster;
    for (int f = 531; f <= 1602; f += 9)
        raster.push_back(f);
    return raster;
}

std::vector<Json> channels(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

TEST(ChannelList, TableOfTypedLists)
{
    // A null error marks a case that must be valid. hidden_skipped counts the hidden channels a
    // range passed over; it stays 0 when the list is refused.
    struct Case {
        const char* text;
        std::vector<double> hidden;
        std::vector<Json> expected;
        const char* error;
        int hidden_skipped;
    };
    // Items are split at commas and blank ones dropped. An item with a hyphen is read as a range
    // first, so 1e-3 and -531 fail as ranges and not as frequencies. Ranges include both ends, may
    // be typed backwards, and leave out hidden channels, but a hidden channel typed by itself is
    // kept: "540-558, 549" returns 549 and counts nothing as skipped. With several faulty items
    // the first one is reported.
    const Case cases[] = {
        {"", {}, {}, "No channels given.", 0},
        {" , ,, ", {}, {}, "No channels given.", 0},
        {"531, 549-603, 1440", {}, channels({531, 549, 558, 567, 576, 585, 594, 603, 1440}), nullptr, 0},
        {"1440, 531, 531, 540-531", {}, channels({531, 540, 1440}), nullptr, 0},
        {"  531 ,, 540 ,", {}, channels({531, 540}), nullptr, 0},
        {"531.0", {}, channels({531}), nullptr, 0},
        {"0531", {}, channels({531}), nullptr, 0},
        {"+531", {}, channels({531}), nullptr, 0},
        {"5.31e2", {}, channels({531}), nullptr, 0},
        {"531.", {}, channels({531}), nullptr, 0},
        {"532", {}, {}, "532 kHz is not a channel of this analysis.", 0},
        {"532.0", {}, {}, "532.0 kHz is not a channel of this analysis.", 0},
        {"0", {}, {}, "0 kHz is not a channel of this analysis.", 0},
        {"abc", {}, {}, "\"abc\" is not a frequency.", 0},
        {"nan", {}, {}, "\"nan\" is not a frequency.", 0},
        {"inf", {}, {}, "\"inf\" is not a frequency.", 0},
        {"1e999", {}, {}, "\"1e999\" is not a frequency.", 0},
        {"531 549", {}, {}, "\"531 549\" is not a frequency.", 0},
        {"-531", {}, {}, "\"-531\" is not a frequency range.", 0},
        {"531-", {}, {}, "\"531-\" is not a frequency range.", 0},
        {"-", {}, {}, "\"-\" is not a frequency range.", 0},
        {"1e-3", {}, {}, "\"1e-3\" is not a frequency range.", 0},
        {"549-603-612", {}, {}, "\"549-603-612\" is not a frequency range.", 0},
        {"549\u2013603", {}, {}, "\"549\u2013603\" is not a frequency.", 0},
        {"1700-1800", {}, {}, "No channel of this analysis lies within 1700-1800 kHz.", 0},
        {"531, abc, 1800-1900", {}, {}, "\"abc\" is not a frequency.", 0},
        {"540-558", {549}, channels({540, 558}), nullptr, 1},
        {"540-558, 549", {549}, channels({540, 549, 558}), nullptr, 0},
        {"549", {549}, channels({549}), nullptr, 0},
        {"549-558", {549, 558}, {}, "All channels in the given ranges are hidden.", 0},
        {"549-558, 531", {549, 558}, channels({531}), nullptr, 2},
        {"545-550", {}, channels({549}), nullptr, 0},
        {"545-547", {}, {}, "No channel of this analysis lies within 545-547 kHz.", 0},
    };
    const auto raster = raster_9k();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = cv_batch::parse_channel_list(c.text, raster, c.hidden);
        EXPECT_EQ(result.valid(), c.error == nullptr);
        EXPECT_EQ(result.error.value_or(""), c.error ? c.error : "");
        EXPECT_EQ(result.frequencies_khz, c.expected);
        EXPECT_EQ(result.hidden_skipped, c.hidden_skipped);
    }
}

TEST(ChannelList, ReviewerCountAndWholeChannelsAreIntegers)
{
    // 531 alone, seven channels from 549 to 603, and 1440 make nine. The number type is tested
    // apart from the value, because the raster holds doubles and the result must still carry
    // integers.
    const auto raster = raster_9k();
    const auto result = cv_batch::parse_channel_list("531, 549-603, 1440", raster);
    ASSERT_EQ(result.frequencies_khz.size(), 9u);
    for (const auto& f : result.frequencies_khz)
        EXPECT_TRUE(f.is_number_integer()) << f.dump();
}

TEST(ChannelList, FractionalRaster)
{
    const std::vector<double> fm = {87.5, 87.6, 87.7, 88.0};
    // The lower bound lies between two channels, so the range starts at 87.6; the upper bound 87.7
    // is included. 88.0 from the raster becomes the integer 88, while the fractional channels stay
    // as they are.
    const auto result = cv_batch::parse_channel_list("87.55-87.7, 88", fm);
    EXPECT_EQ(result.frequencies_khz, (std::vector<Json>{87.6, 87.7, 88}));
    EXPECT_TRUE(result.frequencies_khz[2].is_number_integer());
}

TEST(MethodKey, SortedAndJoined)
{
    // The names are sorted as text, so analysis_10k comes before analysis_9k because 1 sorts
    // before 9. The key is therefore the same for either order of the arguments.
    EXPECT_EQ(cv_batch::method_key({"analysis_9k", "analysis_10k"}), "analysis_10k+analysis_9k");
    EXPECT_EQ(cv_batch::method_key({"analysis_10k", "analysis_9k"}), "analysis_10k+analysis_9k");
    EXPECT_EQ(cv_batch::method_key({"analysis_fm"}), "analysis_fm");
    EXPECT_EQ(cv_batch::method_key({}), "");
}

TEST(ClockTimes, TextAndParse)
{
    // The text is cut to the minute, not rounded: 07:05:59.9 stays 07:05.
    EXPECT_EQ(cv_batch::clock_time_text(at(5, 7, 5, 59, 900000)), "07:05");
    EXPECT_EQ(cv_batch::clock_time_text(at(5, 0, 0)), "00:00");
    EXPECT_EQ(cv_batch::_parse_clock_time("7:5"), (std::pair{7, 5}));
    EXPECT_EQ(cv_batch::_parse_clock_time("07:30"), (std::pair{7, 30}));
    // A colon is required here, so 0730 is refused, although the time fields of the settings panel
    // accept four bare digits.
    for (const char* bad : {"24:00", "7:60", "0730", "7.30", "7:30:00", "", ":", "a:b", "-1:00"})
        EXPECT_FALSE(cv_batch::_parse_clock_time(bad)) << bad;
}

TEST(StoredTimeRange, EdgesBecomeNone)
{
    const cv_batch::Span span{at(5, 18, 5), at(6, 8, 0)};
    // A time on the edge of the span is stored as none, which resolve_time_range() reads as the
    // edge of whatever recording it is given. Storing 18:05 instead would tie the choice to this
    // one recording.
    EXPECT_EQ(cv_batch::stored_time_range({span.first, span.second}, span), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
    const auto texts = cv_batch::stored_time_range({at(5, 22, 15, 30), span.second}, span);
    EXPECT_EQ(texts.first, "22:15");
    EXPECT_FALSE(texts.second);
}

TEST(ResolveTimeRange, WorkedExamples)
{
    const cv_batch::Span span{at(5, 18, 5), at(6, 8, 0)};
    struct Case {
        std::optional<std::string> begin, end;
        cv_batch::DateTime expected_begin, expected_end;
    };
    // The end is the first occurrence after the begin: 22:00 to 02:00 ends on the 6th. For 22:00
    // to 22:00 that would be 22:00 on the 6th, past the recording, so the span's end is used. A
    // begin that does not occur in the span, such as 09:00 or 18:00, falls back to the span's
    // start, and so does text that is not a clock time.
    const Case cases[] = {
        {std::nullopt, std::nullopt, span.first, span.second},
        {"22:00", "02:00", at(5, 22, 0), at(6, 2, 0)},
        {"22:00", "22:00", at(5, 22, 0), span.second},
        {"09:00", std::nullopt, span.first, span.second},
        {"18:00", "23:30", span.first, at(5, 23, 30)},
        {"24:00", "7:60", span.first, span.second},
        {"", "", span.first, span.second},
    };
    for (const auto& c : cases) {
        const auto range = cv_batch::resolve_time_range(span, c.begin, c.end);
        EXPECT_EQ(range, (TimeRangeRecord{c.expected_begin, c.expected_end}))
            << c.begin.value_or("none") << " " << c.end.value_or("none");
    }
    EXPECT_EQ(cv_batch::resolve_time_range({at(5, 18, 0), at(5, 20, 0)}, "18:00", std::nullopt).begin, at(5, 18, 0));
    // 18:00 is 30 seconds before the start on the 5th and exactly the end on the 6th. A range
    // beginning at the end would be empty, so the span's start is used.
    EXPECT_EQ(cv_batch::resolve_time_range({at(5, 18, 0, 30), at(6, 18, 0)}, "18:00", std::nullopt).begin,
              at(5, 18, 0, 30));
}

const Json PARAMETERS = {{"resolution_hz", 0.5},       {"resolution_seconds", 10},  {"bandwidth_hz", 200},
                         {"iq_channel_selection", "ab"}, {"diversity_data", false}, {"marker_width", 4}};

TEST(MissingFrequencies, OnlyTheExactKeyCounts)
{
    const TimeRangeRecord range{at(5, 18, 0), at(5, 20, 0)};
    const TimeRangeRecord other{at(5, 18, 0), at(5, 21, 0)};
    const auto list = channels({1440, 531, 999});
    // The result keeps the order of the request, which is unsorted here.
    EXPECT_EQ(cv_batch::missing_frequencies(list, PARAMETERS, range, Json::object()), list);
    Json storage = Json::object();
    storage[cv_tools::datakey_of(1440, PARAMETERS, {*range.begin, *range.end})] = Json::object();
    // 531 is stored with an end of 21:00 instead of 20:00, which makes a different key, so it
    // still counts as missing. The stored values are empty objects because the lookup depends on
    // the key alone.
    storage[cv_tools::datakey_of(531, PARAMETERS, {*other.begin, *other.end})] = Json::object();
    EXPECT_EQ(cv_batch::missing_frequencies(list, PARAMETERS, range, storage), channels({531, 999}));
    storage[cv_tools::datakey_of(531, PARAMETERS, {*range.begin, *range.end})] = Json::object();
    storage[cv_tools::datakey_of(999, PARAMETERS, {*range.begin, *range.end})] = Json::object();
    EXPECT_TRUE(cv_batch::missing_frequencies(list, PARAMETERS, range, storage).empty());
}

TEST(Runs, ChannelsPerRunExamples)
{
    const TimeRangeRecord ten_hours{at(5, 0, 0), at(5, 10, 0)};
    Json p = PARAMETERS;
    // Ten hours at 10 s are 3600 rows. The next case has ten times as many and still allows 18
    // channels, so the budget would permit far more than 32 here: 32 is a separate upper limit.
    EXPECT_EQ(cv_batch::channels_per_run(p, ten_hours), 32);
    p["resolution_seconds"] = 1;
    EXPECT_EQ(cv_batch::channels_per_run(p, ten_hours), 18);
    p["diversity_data"] = true;
    EXPECT_EQ(cv_batch::channels_per_run(p, ten_hours), 4);
    p["bandwidth_hz"] = 1200;
    p["resolution_hz"] = 0.05;
    // A day at 1 s with 1200 / 0.05 = 24000 pixels per row is 144 times the size of the 18-channel
    // case, so not even one channel fits the budget. The result is still 1, because a run of no
    // channels would make no progress.
    EXPECT_EQ(cv_batch::channels_per_run(p, {at(5, 0, 0), at(6, 0, 0)}), 1);
    // A range shorter than a row still counts one row.
    EXPECT_EQ(cv_batch::channels_per_run(PARAMETERS, {at(5, 0, 0), at(5, 0, 0, 1)}), 32);
}

// A parameters record whose limit is `limit` channels over `range`.
Json limited_to(int limit, const TimeRangeRecord& range)
{
    // One row of `width` one-byte pixels per channel, budget / width = limit.
    Json p = {{"resolution_hz", 1}, {"resolution_seconds", 3600}, {"iq_channel_selection", "a"}};
    // The range is one hour and a row takes 3600 s, which gives one row. At 1 Hz resolution the
    // bandwidth equals the row width in pixels, so it sets the size of a channel directly.
    p["bandwidth_hz"] = cv_batch::RESULT_BUDGET_BYTES / limit;
    // Checks the helper itself, so that a change in the size formula fails here and is not
    // mistaken for an error in the splitting.
    EXPECT_EQ(cv_batch::channels_per_run(p, range), limit);
    return p;
}

TEST(Runs, SplitIntoAboutEqualRuns)
{
    const TimeRangeRecord range{at(5, 0, 0), at(5, 1, 0)};
    struct Case {
        int channels, limit;
        std::vector<std::size_t> sizes;
    };
    // The number of runs is channels / limit rounded up, and the run size is channels / runs
    // rounded up. For 70 by 32 that is 3 runs of 24, with 22 left for the last, instead of 32, 32
    // and 6.
    const Case cases[] = {
        {0, 32, {}},
        {1, 32, {1}},
        {33, 32, {17, 16}},
        {70, 32, {24, 24, 22}},
        {10, 3, {3, 3, 3, 1}},
        {100, 18, {17, 17, 17, 17, 17, 15}},
        {32, 32, {32}},
        {3, 1, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        std::vector<Json> list;
        for (int i = 0; i < c.channels; ++i)
            list.push_back(531 + 9 * i);
        const auto runs = cv_batch::split_into_runs(list, limited_to(c.limit, range), range);
        std::vector<std::size_t> sizes;
        std::vector<Json> joined;
        for (const auto& run : runs) {
            sizes.push_back(run.size());
            joined.insert(joined.end(), run.begin(), run.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.channels << " by " << c.limit;
        // Joining the runs must give back the list, so no channel is lost, repeated or moved.
        EXPECT_EQ(joined, list);
    }
}

TEST(Runs, ReviewerTenHours)
{
    const TimeRangeRecord ten_hours{at(5, 0, 0), at(5, 10, 0)};
    // diversity_data is left out, and the limit is the same 32 as with an explicit false.
    const Json p = {{"resolution_hz", 0.5}, {"resolution_seconds", 10}, {"bandwidth_hz", 200},
                    {"iq_channel_selection", "ab"}};
    EXPECT_EQ(cv_batch::channels_per_run(p, ten_hours), 32);
    std::vector<Json> list;
    for (int i = 0; i < 70; ++i)
        list.push_back(531 + 9 * i);
    const auto runs = cv_batch::split_into_runs(list, p, ten_hours);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].size(), 24u);
    EXPECT_EQ(runs[1].size(), 24u);
    EXPECT_EQ(runs[2].size(), 22u);
}

}  // namespace
