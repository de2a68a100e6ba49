/*
 * Drives the carrier view's settings panel without a user interface and checks the labels, enabled
 * states, parameters and time range it gives back. The tests build a CarrierViewSettings from
 * stored parameters, a recording span and optionally a saved range, then move sliders, type clock
 * times or press channel modes, and read the outcome from get_parameters() and get_time_range().
 * The second group deals with clock texts of whole minutes that carry no date, which the panel has
 * to place within the recording. Passing a saved entry as well makes a fixed view, whose
 * resolutions are frozen and whose time range can only grow.
 */
#include "carrierview/carrier_view_settings_widget.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using carrier_view_settings_widget::CarrierViewSettings;
using carrier_view_settings_widget::DateTime;
using carrier_view_settings_widget::Json;
using carrier_view_settings_widget::Span;
using carrier_view_settings_widget::TimeRangeRecord;
using Resolution = CarrierViewSettings::Resolution;
using Row = CarrierViewSettings::TimeRow;

// The day counts within January 2024. Seconds and microseconds matter because the panel shows
// whole minutes, and several tests need edges that fall between two of them.
DateTime at(int day, int h, int mi, int s = 0, int us = 0)
{
    return sys_days(year(2024) / 1 / day) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

// The zeros are not entries of the resolution tables. The panel replaces them with 1 Hz, 60 s and
// 800 Hz, and the later tests start from that state.
const Json STORED_DEFAULT = {{"resolution_hz", 0},
                             {"resolution_seconds", 0},
                             {"bandwidth_hz", 0},
                             {"iq_channel_selection", "ab"},
                             {"diversity_data", false}};
// Both edges fall inside a minute, so the usable range shrinks inwards: 09:58:20.4 rounds up to
// 09:59 and 10:21:40 rounds down to 10:21.
const Span RECORDING{at(5, 9, 58, 20, 400000), at(5, 10, 21, 40)};

// The parameters come first here, unlike in the constructor, so the arguments that seldom vary can
// be left out. An empty range puts start and end on the edges of the recording.
CarrierViewSettings settings(const Json& parameters, int channels = 2, std::optional<Span> span = RECORDING,
                             TimeRangeRecord range = {}, bool live_available = false)
{
    return CarrierViewSettings(channels, span, parameters, range, live_available);
}

TEST(CarrierViewSettings, StoredDefaultsOnTwoChannels)
{
    auto s = settings(STORED_DEFAULT);
    EXPECT_EQ(s.resolution_label(Resolution::FREQUENCY), "1 Hz");
    EXPECT_EQ(s.resolution_label(Resolution::TIME), "60 s");
    EXPECT_EQ(s.resolution_label(Resolution::BANDWIDTH), "800 Hz");
    EXPECT_EQ(s.pressed_channel_mode(), "ab");
    EXPECT_TRUE(s.diversity_row_enabled());
    EXPECT_FALSE(s.diversity_switch());
    EXPECT_EQ(s.diversity_size_text(), "");
    EXPECT_EQ(s.bandwidth_hz(), 800);
    const Json p = s.get_parameters();
    // Comparing the dumped text makes the written form of the numbers count as well as their
    // values. marker_width is not among the stored keys; it follows from the 1 Hz resolution.
    EXPECT_EQ(p.dump(), Json({{"resolution_hz", 1},
                              {"resolution_seconds", 60},
                              {"bandwidth_hz", 800},
                              {"iq_channel_selection", "ab"},
                              {"diversity_data", false},
                              {"marker_width", 4}})
                            .dump());
}

TEST(CarrierViewSettings, SingleChannelRecording)
{
    Json stored = STORED_DEFAULT;
    // With one channel there is nothing to select, so the stored "ab" and true are overridden in
    // the returned parameters by "a" and false, and no channel button shows as pressed.
    stored["diversity_data"] = true;
    auto s = settings(stored, 1);
    EXPECT_FALSE(s.channel_buttons_enabled());
    EXPECT_FALSE(s.pressed_channel_mode());
    EXPECT_FALSE(s.diversity_row_enabled());
    EXPECT_EQ(s.get_parameters()["iq_channel_selection"], "a");
    EXPECT_EQ(s.get_parameters()["diversity_data"], false);
}

TEST(CarrierViewSettings, StaleValuesBecomeTableEntries)
{
    // 1.0 is a table value in the wrong number type and comes back as the integer 1. The values
    // 45, 1000 and "x" are not offered and give way to the defaults 60, 800 and "ab", while the
    // unknown key passes through unchanged.
    auto s = settings({{"resolution_hz", 1.0}, {"resolution_seconds", 45}, {"bandwidth_hz", 1000},
                       {"iq_channel_selection", "x"}, {"extra", 7}});
    const Json p = s.get_parameters();
    EXPECT_TRUE(p["resolution_hz"].is_number_integer());
    EXPECT_EQ(p["resolution_hz"], 1);
    EXPECT_EQ(p["resolution_seconds"], 60);
    EXPECT_EQ(p["bandwidth_hz"], 800);
    EXPECT_EQ(p["iq_channel_selection"], "ab");
    EXPECT_EQ(p["extra"], 7);
    // 0.3 lies nearer to the entry 0.5 than to 1, yet 1 comes back: a value outside the table
    // falls to the default, not to its nearest neighbour.
    EXPECT_EQ(settings({{"resolution_hz", 0.3}}).get_parameters()["resolution_hz"], 1);
}

TEST(CarrierViewSettings, DiversitySizeLabel)
{
    struct Case {
        int frequency, time, bandwidth;  // slider positions
        const char* text;
    };
    // The texts agree with frequency bins per row times rows per hour times 6 bytes, in decimal
    // megabytes. The third case has 1200 / 0.1 = 12000 bins and 3600 / 5 = 720 rows, hence 51.84
    // million bytes, shown as 52 MB.
    const Case cases[] = {
        {2, 2, 6, "under 1 MB per hour"},   // 1 Hz, 60 s, 800 Hz
        {3, 3, 6, "about 1 MB per hour"},   // 0.5 Hz, 30 s, 800 Hz
        {5, 5, 7, "about 52 MB per hour"},  // 0.1 Hz, 5 s, 1200 Hz
        {6, 6, 7, "about 518 MB per hour"}, // 0.05 Hz, 1 s, 1200 Hz
    };
    for (const auto& c : cases) {
        auto s = settings(STORED_DEFAULT);
        // The size text stays empty while the switch is off, so it has to be turned on before the
        // label can be read.
        s.set_diversity_switch(true);
        s.set_resolution_position(Resolution::FREQUENCY, c.frequency);
        s.set_resolution_position(Resolution::TIME, c.time);
        s.set_resolution_position(Resolution::BANDWIDTH, c.bandwidth);
        EXPECT_EQ(s.diversity_size_text(), c.text);
    }
}

TEST(CarrierViewSettings, DiversityFollowsTheChannelSelection)
{
    auto s = settings(STORED_DEFAULT);
    s.set_diversity_switch(true);
    // A single channel disables the row and forces diversity_data to false, but the switch keeps
    // its own state. Going back to "ab" therefore restores the earlier choice without another
    // click.
    s.on_dualchannel("a");
    EXPECT_FALSE(s.diversity_row_enabled());
    EXPECT_EQ(s.diversity_size_text(), "");
    EXPECT_TRUE(s.diversity_switch());
    EXPECT_EQ(s.get_parameters()["diversity_data"], false);
    s.on_dualchannel("ab");
    EXPECT_TRUE(s.diversity_row_enabled());
    EXPECT_NE(s.diversity_size_text(), "");
    EXPECT_EQ(s.get_parameters()["diversity_data"], true);
    // Pressing the active mode again must not toggle it off, or a two-channel recording would be
    // left without a selection.
    s.on_dualchannel("ab");
    EXPECT_EQ(s.pressed_channel_mode(), "ab");
}

TEST(CarrierViewSettings, MarkerWidthFollowsFrequencyResolution)
{
    // Indexed by slider position. Finer frequency steps get a wider marker: position 2 is 1 Hz
    // with width 4, position 6 is 0.05 Hz with width 8.
    const int widths[] = {2, 2, 4, 4, 6, 6, 8};
    auto s = settings(STORED_DEFAULT);
    for (int i = 0; i < 7; ++i) {
        s.set_resolution_position(Resolution::FREQUENCY, i);
        EXPECT_EQ(s.get_parameters()["marker_width"], widths[i]);
    }
}

TEST(CarrierViewSettings, OnlyTheSpectrumWidthIsObserved)
{
    auto s = settings(STORED_DEFAULT);
    std::vector<Json> seen;
    // Registering the callback does not call it: the list below holds one value, from the later
    // move of the bandwidth slider.
    s.set_on_bandwidth([&](const Json& v) { seen.push_back(v); });
    s.set_resolution_position(Resolution::FREQUENCY, 0);
    s.set_resolution_position(Resolution::TIME, 0);
    s.set_resolution_position(Resolution::BANDWIDTH, 7);
    // The braces make a list with the single element 1200, not 1200 empty elements.
    EXPECT_EQ(seen, std::vector<Json>{1200});
    EXPECT_EQ(s.bandwidth_hz(), 1200);
}

TEST(CarrierViewSettings, FixedViewKeepsItsSettings)
{
    // The entry differs from the stored defaults in each setting checked below, so a value taken
    // from the wrong source would show. Its marker width of 3 is not kept: 6 comes back, the width
    // that belongs to 0.2 Hz.
    const Json entry = {{"norm_frequency_khz", 1440}, {"resolution_hz", 0.2}, {"resolution_seconds", 10},
                        {"bandwidth_hz", 400},        {"marker_width", 3},    {"iq_channel_selection", "b"},
                        {"num_iq_channels", 2},       {"time_begin", "2024-01-05 10:02:00.000000"},
                        {"time_end", "2024-01-05 10:14:37.000000"}};
    CarrierViewSettings s(2, RECORDING, STORED_DEFAULT, {}, false, entry);
    EXPECT_EQ(s.pressed_channel_mode(), "b");
    EXPECT_FALSE(s.channel_buttons_enabled());
    EXPECT_FALSE(s.resolutions_enabled());
    EXPECT_FALSE(s.diversity_switch_enabled());
    EXPECT_TRUE(s.time_rows_enabled());
    const Json p = s.get_parameters();
    EXPECT_EQ(p["resolution_hz"], 0.2);
    EXPECT_EQ(p["bandwidth_hz"], 400);
    EXPECT_EQ(p["marker_width"], 6);
}

// --- time range --------------------------------------------------------------

std::vector<std::string> clocks(const std::vector<DateTime>& list)
{
    // Reduces the steps to clock texts so that the tables stay readable. The date is lost, so a
    // list across midnight goes from 23:55 to 00:00 with no sign of the new day.
    std::vector<std::string> texts;
    for (const auto d : list)
        texts.push_back(carrier_view_settings_widget::clock_text(d));
    return texts;
}

TEST(TimeRange, StepListsAndHeading)
{
    struct Case {
        Span span;
        std::vector<std::string> start, end;
        const char* heading;
    };
    // A list holds the recording's edge, rounded inwards to a minute, and the five-minute marks
    // between. Starts leave out the last minute and ends the first, so each start has a later end.
    // The 20-second recording rounds to a start of 10:01 after its end of 10:00, and the heading
    // shows them in that order.
    const Case cases[] = {
        {RECORDING,
         {"09:59", "10:00", "10:05", "10:10", "10:15", "10:20"},
         {"10:00", "10:05", "10:10", "10:15", "10:20", "10:21"},
         "recording 09:59 \u2013 10:21"},
        {{at(5, 10, 0), at(5, 10, 30)},
         {"10:00", "10:05", "10:10", "10:15", "10:20", "10:25"},
         {"10:05", "10:10", "10:15", "10:20", "10:25", "10:30"},
         "recording 10:00 \u2013 10:30"},
        {{at(5, 10, 0, 30), at(5, 10, 0, 50)}, {"10:01"}, {"10:00"}, "recording 10:01 \u2013 10:00"},
        {{at(5, 23, 50, 10), at(6, 0, 20)},
         {"23:51", "23:55", "00:00", "00:05", "00:10", "00:15"},
         {"23:55", "00:00", "00:05", "00:10", "00:15", "00:20"},
         "recording 23:51 \u2013 00:20"},
    };
    for (const auto& c : cases) {
        auto s = settings(STORED_DEFAULT, 2, c.span);
        EXPECT_EQ(clocks(s.time_list(Row::START)), c.start);
        EXPECT_EQ(clocks(s.time_list(Row::END)), c.end);
        EXPECT_EQ(s.time_span_text(), c.heading);
    }
}

TEST(TimeRange, SliderAndFieldFollowEachOther)
{
    auto s = settings(STORED_DEFAULT);
    EXPECT_EQ(s.time_text(Row::START), "09:59");
    EXPECT_EQ(s.time_text(Row::END), "10:21");
    // 10:03 is not a step, so the slider goes to the last step before it, 10:00 at position 1,
    // although 10:05 is nearer. The field keeps the exact minute typed.
    s.set_time_text(Row::START, "10:03");
    EXPECT_EQ(s.time_position(Row::START), 1);
    EXPECT_EQ(s.time_text(Row::START), "10:03");
    s.set_time_position(Row::END, 5);
    EXPECT_EQ(s.time_text(Row::END), "10:21");
    s.set_time_position(Row::START, 0);
    EXPECT_EQ(s.time_text(Row::START), "09:59");
    // Text that does not parse leaves the slider where it was, so half-typed input does not make
    // it jump.
    s.set_time_text(Row::START, "9:3x");
    EXPECT_EQ(s.time_position(Row::START), 0);
}

TEST(TimeRange, LeavingAFieldNormalisesIt)
{
    // Text that can be read is rewritten as HH:MM when the field is left. Text that cannot be read
    // stays as typed, so the user can correct it and a refusal can quote it.
    const std::pair<const char*, const char*> cases[] = {
        {"930", "09:30"}, {":30", "00:30"}, {"9:5", "09:05"}, {"9:3x", "9:3x"}};
    for (const auto& [typed, shown] : cases) {
        auto s = settings(STORED_DEFAULT);
        s.set_time_text(Row::START, typed);
        s.leave_time_field(Row::START);
        EXPECT_EQ(s.time_text(Row::START), shown);
    }
}

TEST(TimeRange, ParseTime)
{
    using CT = std::optional<carrier_view_settings_widget::ClockTime>;
    // Without a colon the last two digits are the minutes and the rest is the hour: 01230 gives
    // 12:30, while 12345 would be hour 123 and is refused. With a colon, an empty hour counts as 0
    // but empty minutes are refused.
    const std::pair<const char*, CT> cases[] = {
        {"9:30", CT{{9, 30}}},  {"09:30", CT{{9, 30}}}, {"930", CT{{9, 30}}},    {"0930", CT{{9, 30}}},
        {"9 : 30", CT{{9, 30}}}, {" 9:30 ", CT{{9, 30}}}, {":30", CT{{0, 30}}},   {"9:5", CT{{9, 5}}},
        {"0:00", CT{{0, 0}}},   {"000", CT{{0, 0}}},    {"23:59", CT{{23, 59}}}, {"2359", CT{{23, 59}}},
        {"01230", CT{{12, 30}}}, {"", CT{}},            {"9", CT{}},             {"93", CT{}},
        {"24:00", CT{}},        {"2400", CT{}},         {"12:60", CT{}},         {"9:", CT{}},
        {"9:30:00", CT{}},      {"9.30", CT{}},         {"9h30", CT{}},          {"abc", CT{}},
        {"12345", CT{}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CarrierViewSettings::_parse_time(text), expected) << text;
}

// One outcome is set per case: a range with a null refusal, or no range with the text of the
// refusal.
struct RangeCase {
    const char* start;
    const char* end;
    std::optional<TimeRangeRecord> range;
    const char* refusal;
};

void check(CarrierViewSettings& s, const RangeCase& c)
{
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    // The fields are filled without leaving them, so get_time_range() works on the raw text. That
    // is why a refusal can quote " 9.30 " with its spaces.
    s.set_time_text(Row::START, c.start);
    s.set_time_text(Row::END, c.end);
    const auto [range, refusal] = s.get_time_range();
    EXPECT_EQ(range, c.range);
    // A missing refusal becomes an empty string on both sides, which also avoids building a string
    // from a null pointer.
    EXPECT_EQ(refusal ? refusal->text : "", c.refusal ? c.refusal : "");
}

TEST(TimeRange, BoundsOfARangeWithEnd)
{
    // The rows also fix the order of the checks: 10:21 to 10:21 is refused for its start, not for
    // being empty. A start may be 09:59 but not the last minute 10:21, and an end may be 10:21 but
    // not the first minute 09:59.
    const RangeCase cases[] = {
        {"09:30", "10:10", std::nullopt, "Start time out of range."},
        {"10:00", "10:30", std::nullopt, "End time out of range."},
        {"10:21", "10:21", std::nullopt, "Start time out of range."},
        {"10:00", "09:59", std::nullopt, "End time out of range."},
        {"10:05", "10:05", std::nullopt, "End time must be later than start time."},
        {"9.30", "10:05", std::nullopt, "Illegal value \"9.30\" in Start Time."},
        {" 9.30 ", "10:05", std::nullopt, "Illegal value \" 9.30 \" in Start Time."},
        {"10:00", "x", std::nullopt, "Illegal value \"x\" in End Time."},
        {"09:59", "10:21", TimeRangeRecord{at(5, 9, 59), at(5, 10, 21)}, nullptr},
        {"10:03", "10:17", TimeRangeRecord{at(5, 10, 3), at(5, 10, 17)}, nullptr},
    };
    for (const auto& c : cases) {
        auto s = settings(STORED_DEFAULT);
        check(s, c);
    }
}

TEST(TimeRange, AcrossMidnight)
{
    // The typed texts carry no date. Within this span 23:55 occurs on the 5th alone and 00:05 to
    // 00:15 on the 6th alone, so the day follows from the recording.
    const Span span{at(5, 23, 50, 10), at(6, 0, 20)};
    const RangeCase cases[] = {
        {"00:10", "00:15", TimeRangeRecord{at(6, 0, 10), at(6, 0, 15)}, nullptr},
        {"23:55", "00:05", TimeRangeRecord{at(5, 23, 55), at(6, 0, 5)}, nullptr},
    };
    for (const auto& c : cases) {
        auto s = settings(STORED_DEFAULT, 2, span);
        check(s, c);
    }
}

TEST(TimeRange, LiveOnAShortRecording)
{
    // No whole-minute range fits between 10:00:30 and 10:00:50, so live mode starts switched on.
    // It needs a start but no end, and the end of the range stays empty.
    const Span span{at(5, 10, 0, 30), at(5, 10, 0, 50)};
    auto s = settings(STORED_DEFAULT, 2, span, {}, true);
    EXPECT_TRUE(s.live_offered());
    EXPECT_TRUE(s.live());
    EXPECT_FALSE(s.end_row_enabled());
    s.set_time_text(Row::START, "10:01");
    auto [range, refusal] = s.get_time_range();
    EXPECT_EQ(range, (TimeRangeRecord{at(5, 10, 1), std::nullopt}));
    s.set_live(false);
    // The names from the structured binding refer to a copy of the returned pair, so std::tie can
    // assign the second result to them.
    std::tie(range, refusal) = s.get_time_range();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->title, "Recording Too Short");

    auto longer = settings(STORED_DEFAULT, 2, RECORDING, {}, true);
    EXPECT_FALSE(longer.live());
    // On a longer recording live mode is offered but starts off. Once on, it accepts 10:21 as a
    // start, which a range with an end refuses.
    longer.set_live(true);
    longer.set_time_text(Row::START, "10:21");
    EXPECT_EQ(longer.get_time_range().first, (TimeRangeRecord{at(5, 10, 21), std::nullopt}));
    // Without a recorded span live mode is not offered, even when it is available.
    EXPECT_FALSE(settings(STORED_DEFAULT, 2, std::nullopt, {}, true).live_offered());
}

TEST(TimeRange, FixedViewMovesOnlyOutwards)
{
    const Json entry = {{"norm_frequency_khz", 1440}, {"resolution_hz", 1},       {"resolution_seconds", 60},
                        {"bandwidth_hz", 800},        {"marker_width", 4},        {"iq_channel_selection", "ab"},
                        {"time_begin", "2024-01-05 10:02:00.000000"}, {"time_end", "2024-01-05 10:14:37.000000"}};
    // The field shows 10:14 for a saved end of 10:14:37. Left at that minute, the end keeps its 37
    // seconds, so an unchanged view does not lose its tail; a new end such as 10:20 is taken at
    // the full minute.
    const RangeCase cases[] = {
        {"10:02", "10:14", TimeRangeRecord{at(5, 10, 2), at(5, 10, 14, 37)}, nullptr},
        {"10:02", "10:20", TimeRangeRecord{at(5, 10, 2), at(5, 10, 20)}, nullptr},
        {"10:02", "10:13", std::nullopt, "The end time can only be moved later."},
        {"10:03", "10:14", std::nullopt, "The start time can only be moved earlier."},
        {"09:59", "10:14", TimeRangeRecord{at(5, 9, 59), at(5, 10, 14, 37)}, nullptr},
    };
    for (const auto& c : cases) {
        CarrierViewSettings s(2, RECORDING, STORED_DEFAULT, {}, false, entry);
        // The lists stop at the saved edges: starts run up to 10:02 and ends begin at 10:14, so
        // the sliders cannot shrink the view. Typed times can, and are refused.
        EXPECT_EQ(clocks(s.time_list(Row::START)), (std::vector<std::string>{"09:59", "10:00", "10:02"}));
        EXPECT_EQ(clocks(s.time_list(Row::END)), (std::vector<std::string>{"10:14", "10:15", "10:20", "10:21"}));
        EXPECT_EQ(s.time_text(Row::START), "10:02");
        EXPECT_EQ(s.time_text(Row::END), "10:14");
        check(s, c);
    }
}

TEST(TimeRange, RecordFromAnotherDayIsRaisedNotLowered)
{
    // The saved range is from the day before, so its clock times are applied to this recording.
    // 08:00 lies before the first usable minute and becomes 09:59, while 10:12 fits and stays.
    auto s = settings(STORED_DEFAULT, 2, RECORDING, {at(4, 8, 0), at(4, 10, 12)});
    EXPECT_EQ(s.time_text(Row::START), "09:59");
    EXPECT_EQ(s.time_text(Row::END), "10:12");
}

TEST(TimeRange, NoSamples)
{
    auto s = settings(STORED_DEFAULT, 2, std::nullopt);
    EXPECT_FALSE(s.time_rows_enabled());
    EXPECT_FALSE(s.span());
    const auto refusal = s.get_time_range().second;
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->title, "No Recording");
    EXPECT_EQ(refusal->text, "The recording files of this analysis are not available.");
}

TEST(TimeRange, LongRecordingTakesTheOccurrenceNearTheSlider)
{
    // Three days: 10:00 occurs three times; the day is the slider's.
    const Span span{at(5, 8, 0), at(8, 8, 0)};
    auto s = settings(STORED_DEFAULT, 2, span);
    const auto& starts = s.time_list(Row::START);
    // The steps are compared with their date, so this finds 09:00 on the 6th and not the first
    // 09:00 on the 5th.
    const auto day2 = std::find(starts.begin(), starts.end(), at(6, 9, 0)) - starts.begin();
    s.set_time_position(Row::START, static_cast<int>(day2));
    EXPECT_EQ(s.time_text(Row::START), "09:00");
    EXPECT_EQ(starts[static_cast<std::size_t>(s.time_position(Row::START))], at(6, 9, 0));
    s.set_time_text(Row::START, "10:00");
    EXPECT_EQ(starts[static_cast<std::size_t>(s.time_position(Row::START))], at(6, 10, 0));
    s.set_time_text(Row::END, "12:00");  // the end slider stands on the last day
    // 12:00 on the 8th lies after the recording's end at 08:00, so the nearest occurrence to the
    // end slider is 12:00 on the 7th.
    EXPECT_EQ(s.get_time_range().first, (TimeRangeRecord{at(6, 10, 0), at(7, 12, 0)}));
}

}  // namespace
