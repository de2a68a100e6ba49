/*
 * Checks the helper functions behind the carrier views: the text keys that identify a view, the
 * dates of its rows, the conversion of spectrum rows to grey values with peak and SNR, and the
 * choice and description of frequencies and time spans. Most tests run a table of inputs with
 * worked results through one function. Keys and frequencies are passed as JSON values because the
 * difference between 1440 and 1440.0 shows in the key. Only the time span test touches the disk,
 * as there the presence of the recordings decides the result.
 */
#include "carrierview/cv_tools.h"

#include "base/json_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace {

using namespace std::chrono;
using cv_tools::Json;
using cv_tools::TimeRange;

cv_tools::DateTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0)
{
    return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

const TimeRange EVENING{at(2024, 1, 5, 18, 0, 0), at(2024, 1, 5, 20, 0, 0)};

TEST(CarrierViewKey, TextsOfNumbersDatesAndMarks)
{
    // The key joins its parts with "_" and writes numbers as they are typed, so the integer 1440
    // and the double 1440.0 give different keys. "div" is put in after the bandwidth only with
    // diversity, an open end stays the word "live", and a fraction of a second appears only when
    // there is one.
    struct Case {
        Json frequency, resolution_hz, resolution_seconds, bandwidth_hz;
        TimeRange range;
        bool diversity;
        const char* key;
    };
    const TimeRange half_second{at(2024, 1, 31, 12, 0, 0), at(2024, 1, 31, 14, 0, 0, 500000)};
    const Case cases[] = {
        {1440, 0.1, 10, 200, EVENING, false,
         "1440kHz_0.1_10_200_2024-01-05 18:00:00+00:00_2024-01-05 20:00:00+00:00"},
        {1440, 0.1, 10, 200, EVENING, true,
         "1440kHz_0.1_10_200_div_2024-01-05 18:00:00+00:00_2024-01-05 20:00:00+00:00"},
        {1440, 0.1, 10, 200, {EVENING.begin, std::string("live")}, false,
         "1440kHz_0.1_10_200_2024-01-05 18:00:00+00:00_live"},
        {1440.0, 0.1, 10, 200, EVENING, false,
         "1440.0kHz_0.1_10_200_2024-01-05 18:00:00+00:00_2024-01-05 20:00:00+00:00"},
        {1440.5, 5, 1, 100, half_second, true,
         "1440.5kHz_5_1_100_div_2024-01-31 12:00:00+00:00_2024-01-31 14:00:00.500000+00:00"},
        {1440, 1e-05, 10.0, 200, EVENING, false,
         "1440kHz_1e-05_10.0_200_2024-01-05 18:00:00+00:00_2024-01-05 20:00:00+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cv_tools::get_datakey(c.frequency, c.resolution_hz, c.resolution_seconds, c.bandwidth_hz, c.range,
                                        c.diversity),
                  c.key);
}

// Has no iq_channel_selection, so tests that read its parameters also see the default.
Json stored_entry()
{
    return Json{{"norm_frequency_khz", 1440.5},
                {"resolution_hz", 0.05},
                {"resolution_seconds", 5},
                {"bandwidth_hz", 200},
                {"time_begin", "2024-01-05 18:00:00.000000"},
                {"time_end", "2024-01-05 20:00:00.250000"},
                {"marker_width", 3},
                {"diversity", {{"file", "x.cvd"}}},
                {"date_list", Json::array()}};
}

TEST(CarrierViewKey, StoredEntryKeepsItsKeyThroughTheFile)
{
    const Json entry = stored_entry();
    // Numbers must come back from the file with their type and digits, or the key of a stored view
    // would change on loading.
    const Json reloaded = json_writer::loads(json_writer::dumps(entry));
    const TimeRange range{at(2024, 1, 5, 18, 0, 0), at(2024, 1, 5, 20, 0, 0, 250000)};
    // The same key is reached in two ways, from parameters and a time range here and from the
    // stored entry alone below.
    const std::string key = cv_tools::datakey_of(1440.5, cv_tools::parameters_of(entry), range);
    EXPECT_EQ(key, "1440.5kHz_0.05_5_200_div_2024-01-05 18:00:00+00:00_2024-01-05 20:00:00.250000+00:00");
    EXPECT_EQ(cv_tools::get_datakey_from_storage(reloaded), key);

    Json live = entry;
    live["time_end"] = "live";
    EXPECT_TRUE(cv_tools::get_datakey_from_storage(live).ends_with("_live"));
}

TEST(CarrierViewKey, ParametersOfAnEntry)
{
    Json entry = stored_entry();
    entry["diversity"] = nullptr;  // only its presence counts
    const Json parameters = cv_tools::parameters_of(entry);
    // The dump also fixes the order of the parameters. The channel selection falls back to "a",
    // and the diversity entry shrinks to true or false.
    EXPECT_EQ(json_writer::dumps(parameters),
              R"({"resolution_hz": 0.05, "resolution_seconds": 5, "bandwidth_hz": 200, )"
              R"("iq_channel_selection": "a", "marker_width": 3, "diversity_data": true})");
    entry.erase("diversity");
    entry["iq_channel_selection"] = "b";
    EXPECT_EQ(cv_tools::parameters_of(entry)["iq_channel_selection"], "b");
    EXPECT_EQ(cv_tools::parameters_of(entry)["diversity_data"], false);
    // Unlike the channel selection, a missing marker width has no default and throws.
    entry.erase("marker_width");
    EXPECT_THROW(cv_tools::parameters_of(entry), std::out_of_range);
}

TEST(CarrierViewKey, RoundFrequency)
{
    struct Case {
        Json in;
        double step;
        Json out;
    };
    // Halves go to the even multiple of the step: 1440.15 is 14401.5 steps of 0.1 and becomes
    // 14402, so 1440.2, while 1440.25 is 14402.5 steps and becomes 14402 too. With step 0.5,
    // 1440.25 is 2880.5 steps and goes down to 2880, which is 1440. Numbers given as text are
    // taken as well.
    const Case cases[] = {{1440.0, 0.1, 1440},   {1440, 0.1, 1440},      {1440.04, 0.1, 1440}, {1440.06, 0.1, 1440.1},
                          {1440.15, 0.1, 1440.2}, {1440.25, 0.1, 1440.2}, {999.95, 0.1, 1000},  {"1440.25", 0.5, 1440},
                          {1440.75, 0.5, 1441}};
    for (const auto& c : cases) {
        const Json out = cv_tools::round_frequency_khz(c.in, c.step);
        EXPECT_EQ(out, c.out) << c.in.dump();
        // JSON compares 1440 and 1440.0 as equal, so the type is checked separately: whole results
        // must be integers, which keeps ".0" out of the keys.
        EXPECT_EQ(out.is_number_integer(), c.out.is_number_integer()) << c.in.dump();
    }
    EXPECT_THROW(cv_tools::round_frequency_khz("1440,5"), std::invalid_argument);
    // "nan" can be parsed as a number, yet it has no place on a grid and is refused like malformed
    // text.
    EXPECT_THROW(cv_tools::round_frequency_khz("nan"), std::invalid_argument);
}

TEST(CarrierViewRowDates, CentredOnceByHalfAWindow)
{
    Json entry{{"resolution_hz", 0.1},
               {"date_list", {"2024-01-05 18:00:00.000000", "2024-01-05 18:00:10.000000"}}};
    // A resolution of 0.1 Hz means a window of 1 / 0.1 = 10 s, so the dates move by 5 s.
    cv_tools::centre_row_dates(entry);
    EXPECT_EQ(entry["date_list"], (Json{"2024-01-05 18:00:05.000000", "2024-01-05 18:00:15.000000"}));
    EXPECT_EQ(entry[cv_tools::ROW_DATES_CENTRED], true);
    // The mark set by the first call stops a second shift, so the call can be repeated on the same
    // entry.
    cv_tools::centre_row_dates(entry);
    EXPECT_EQ(entry["date_list"][0], "2024-01-05 18:00:05.000000");

    // A window of 1e300 s is beyond any date. The call throws without setting the mark, so the
    // entry does not pass as centred.
    Json damaged{{"resolution_hz", 1e-300}, {"date_list", {"2024-01-05 18:00:00.000000"}}};
    EXPECT_THROW(cv_tools::centre_row_dates(damaged), std::out_of_range);
    EXPECT_FALSE(damaged.contains(cv_tools::ROW_DATES_CENTRED));

    // Without a resolution the window is unknown: the dates stay as they are, but the entry is
    // marked as done.
    Json old{{"date_list", {"2024-01-05 18:00:00.000000"}}};
    cv_tools::centre_row_dates(old);
    EXPECT_EQ(old["date_list"][0], "2024-01-05 18:00:00.000000");
    EXPECT_EQ(old[cv_tools::ROW_DATES_CENTRED], true);
}

TEST(CarrierViewGreyRows, DecadesGiveGreyPeakAndSnr)
{
    const std::vector<float> row = {1, 10, 100, 1000};
    const auto r = cv_tools::grey_row(row);
    // Grey follows the logarithm, and its lower half is black. From 1 to 1000, the 10 lies at one
    // third and gives 0, the 100 at two thirds and gives 86, and the largest value gives 255.
    EXPECT_EQ(r.grey, (std::vector<std::uint8_t>{0, 0, 86, 255}));
    EXPECT_EQ(r.peak_bin, 3);
}

TEST(CarrierViewGreyRows, SnrAgainstTheRowsOwnNoise)
{
    std::vector<float> flat(100, 1.0f);
    std::vector<float> tone = flat;
    tone[50] = 100.0f;
    std::vector<float> both = flat;
    both.insert(both.end(), tone.begin(), tone.end());
    const auto snr = cv_tools::rows_snr_db(both, 100);
    // Four decimals as the figures are given.
    EXPECT_NEAR(snr[0], -4.7797, 5e-5);
    EXPECT_NEAR(snr[1], 35.2203, 5e-5);
}

TEST(CarrierViewGreyRows, EdgeRows)
{
    struct Case {
        const char* name;
        std::vector<float> row;
        std::vector<std::uint8_t> grey;
        int peak;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A row without any range comes out black with its peak at bin 0, and of equal peaks the first
    // one counts. A zero is a very low floor that stretches the scale, which lifts the 1 to 207.
    // NaN and infinity are treated like that zero, so the infinity does not become the peak. The
    // SNR has to stay finite throughout.
    const Case cases[] = {
        {"flat", {2, 2, 2}, {0, 0, 0}, 0},
        {"zeros", {0, 0, 0}, {0, 0, 0}, 0},
        {"tied peak", {1, 100, 100}, {0, 255, 255}, 1},
        {"zero among others", {0, 1, 1e4f}, {0, 207, 255}, 2},
        {"non-finite as floor", {nan, 1e4f, inf, 1}, {0, 255, 0, 207}, 1},
    };
    for (const auto& c : cases) {
        const auto r = cv_tools::grey_row(c.row);
        EXPECT_EQ(r.grey, c.grey) << c.name;
        EXPECT_EQ(r.peak_bin, c.peak) << c.name;
        EXPECT_TRUE(std::isfinite(r.snr_db)) << c.name;
    }
}

TEST(CarrierViewGreyRows, BlockAndSingleRowAgreeAndScaleDoesNotMatter)
{
    // Three rows of four bins.
    const std::vector<float> block = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
    const auto rows = cv_tools::grey_rows(block, 4);
    ASSERT_EQ(rows.rows, 3u);
    std::vector<float> scaled(block.size());
    for (std::size_t i = 0; i < block.size(); ++i)
        scaled[i] = block[i] * 1000.0f;
    const auto scaled_rows = cv_tools::grey_rows(scaled, 4);
    for (std::size_t r = 0; r < rows.rows; ++r) {
        const auto one = cv_tools::grey_row(std::span(block).subspan(r * 4, 4));
        // A row gives exactly the same result alone as within a block.
        EXPECT_EQ(one.grey, std::vector<std::uint8_t>(rows.grey.begin() + r * 4, rows.grey.begin() + r * 4 + 4));
        EXPECT_EQ(one.peak_bin, rows.peak_bins[r]);
        EXPECT_EQ(one.snr_db, rows.snr_db[r]);
        EXPECT_EQ(scaled_rows.peak_bins[r], rows.peak_bins[r]);
        EXPECT_NEAR(scaled_rows.snr_db[r], rows.snr_db[r], 1e-4);  // float32 rounding of the powers
        // One grey level is allowed because rounding in the scaled values can carry a pixel over
        // the edge of a level.
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_NEAR(scaled_rows.grey[r * 4 + b], rows.grey[r * 4 + b], 1) << r << "," << b;
    }
}

TEST(CarrierViewGreyRows, PixelsOfNormalisedValues)
{
    const std::vector<double> norm = {0.5, 0.501, 0.75, 1.0, -0.2, 1.7, std::nan("")};
    // The upper half, 0.5 to 1, is spread over 0 to 255 and rounded up: 0.75 gives 127.5 and so
    // 128. Values outside are clamped, and NaN becomes 0.
    EXPECT_EQ(cv_tools::spectrum_to_pixels(norm), (std::vector<std::uint8_t>{0, 1, 128, 255, 0, 255, 0}));
    // The smallest float above one half already gives 1, which shows that the result is rounded up
    // and not to the nearest.
    const std::vector<float> just_above = {std::nextafter(0.5f, 1.0f)};
    EXPECT_EQ(cv_tools::spectrum_to_pixels(just_above)[0], 1);
}

TEST(CarrierViewGreyRows, SnrFactorUnderContrast)
{
    struct Contrast {
        double db_min, db_hil;
    };
    const Contrast contrast{10, 30};
    struct Case {
        double snr, factor;
    };
    // Linear between the two limits and clamped outside them: 15 lies a quarter of the way from 10
    // to 30.
    const Case cases[] = {{10, 0.0}, {0, 0.0}, {30, 1.0}, {45, 1.0}, {15, 0.25}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(cv_tools::snr_factor(c.snr, contrast), c.factor) << c.snr;
    // Three decimals, a half going to the even neighbour.
    EXPECT_DOUBLE_EQ(cv_tools::snr_factor(2.5, Contrast{0, 1000}), 0.002);
    EXPECT_DOUBLE_EQ(cv_tools::snr_factor(3.5, Contrast{0, 1000}), 0.004);
    // With equal limits there is no range to divide by, so the factor becomes a step: 1 from the
    // limit upwards, 0 below.
    EXPECT_EQ(cv_tools::snr_factor(20, Contrast{20, 20}), 1.0);
    EXPECT_EQ(cv_tools::snr_factor(19, Contrast{20, 20}), 0.0);
}

}  // namespace

namespace {

TEST(CarrierViewFrequencies, BandAndPresetOnTheirGrids)
{
    struct Case {
        double center_hz, rate_hz;
        Json low, high;
    };
    // The container narrows the recorded band by 10 kHz at each edge.
    const Case cases[] = {{2000000, 1999940, 1010.1, 2989.9}, {1500000, 2400000, 310, 2690}};
    for (const auto& c : cases) {
        data_container::DataContainer container;
        container.center_frequency_hz = c.center_hz;
        container.sampling_rate_hz = c.rate_hz;
        const auto [low, high] = cv_tools::frequency_band_khz(container);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low.is_number_integer(), c.low.is_number_integer());
    }
    const std::pair<Json, Json> band{310, 2690};
    // A preset outside the band moves to its nearest end, and one inside goes to the 0.5 kHz grid:
    // 1440.3 becomes 1440.5.
    EXPECT_EQ(cv_tools::preset_frequency_khz(300, band), 310);
    EXPECT_EQ(cv_tools::preset_frequency_khz(3000.2, band), 2690);
    EXPECT_EQ(cv_tools::preset_frequency_khz(1440.3, band), 1440.5);
}

TEST(CarrierViewFrequencies, ViewsNearAFrequency)
{
    const Json storage = {{"a", {{"norm_frequency_khz", 1440}}},
                          {"b", {{"norm_frequency_khz", 1440.5}}},
                          {"c", {{"norm_frequency_khz", 1439.5}}},
                          {"d", {{"norm_frequency_khz", 1441}}},
                          {"e", {{"norm_frequency_khz", 1440.2}}}};
    // The default tolerance leaves out even the view 200 Hz away.
    EXPECT_EQ(cv_tools::views_near(storage, 1440), std::vector<std::string>{"a"});
    // Sorted by distance and not by name: e is 0.2 kHz away, b and c are both 0.5 and keep their
    // order in the storage, and d at a full 1 kHz is left out.
    EXPECT_EQ(cv_tools::views_near(storage, 1440, 1000), (std::vector<std::string>{"a", "e", "b", "c"}));
}

TEST(CarrierViewFrequencies, DescriptionsOfViewsAndChannels)
{
    Json entry = {{"norm_frequency_khz", 1440},         {"resolution_hz", 0.1}, {"resolution_seconds", 10},
                  {"bandwidth_hz", 200},                {"time_begin", "2024-01-05 12:00:00.000000"},
                  {"time_end", "2024-01-05 14:30:00.000000"}, {"num_iq_channels", 1}, {"iq_channel_selection", "a"}};
    EXPECT_EQ(cv_tools::get_friendly_description(entry), "Res: 0.1Hz/10s - BW: 200Hz - Time: 12:00...14:30");
    // The channel is named only when there is more than one to choose from; the second argument
    // puts the frequency in front.
    entry["num_iq_channels"] = 2;
    entry["iq_channel_selection"] = "b";
    EXPECT_EQ(cv_tools::get_friendly_description(entry, true),
              "1440 kHz - Res: 0.1Hz/10s - BW: 200Hz - Time: 12:00...14:30 (Ch 2)");
    entry["iq_channel_selection"] = "ab";
    entry["diversity"] = {{"file", "x"}};
    EXPECT_EQ(cv_tools::get_friendly_description(entry), "Res: 0.1Hz/10s - BW: 200Hz - Time: 12:00...14:30 (Diversity)");

    const std::vector<Json> one = {1080};
    EXPECT_EQ(cv_tools::describe_frequencies(one), "1080");
    const std::vector<Json> twelve = {1602, 531, 1440, 999, 1080, 612, 693, 819, 909, 1179, 1296, 1485};
    // Several frequencies shrink to lowest, highest and count, whatever their order in the list;
    // an empty list has no lowest and throws.
    EXPECT_EQ(cv_tools::describe_frequencies(twelve), "531-1602 (12)");
    EXPECT_THROW(cv_tools::describe_frequencies({}), std::invalid_argument);
}

TEST(CarrierViewFrequencies, AvailableTimeSpanEndsAtAMissingFile)
{
    TempDir dir;
    data_container::DataContainer container;
    container.sampling_rate_hz = 1000;
    for (int i = 0; i < 3; ++i) {
        const auto path = dir.path() / ("f" + std::to_string(i));
        std::ofstream(path) << "x";
        // 1800000 samples at 1000 per second last 30 minutes, so the files cover 18:00, 19:00 and
        // 20:00 to half past, with gaps between them that do not end the span.
        data_container::FileInfo file(path.filename().string(), at(2024, 1, 5, 18 + i, 0, 0), 1000 * 1800);
        file.path = path.string();
        container.file_list.push_back(file);
    }
    // An entry without a file name and without samples; it adds nothing to the span.
    container.file_list.emplace_back(std::nullopt, at(2024, 1, 5, 20, 30, 0), 0);
    using Span = std::optional<std::pair<cv_tools::DateTime, cv_tools::DateTime>>;
    EXPECT_EQ(cv_tools::get_available_time_span(container), (Span{{at(2024, 1, 5, 18, 0, 0), at(2024, 1, 5, 20, 30, 0)}}));
    std::filesystem::remove(*container.file_list[1].path);
    // With the middle file gone the span stops at the end of the first, although the third is
    // still there.
    EXPECT_EQ(cv_tools::get_available_time_span(container), (Span{{at(2024, 1, 5, 18, 0, 0), at(2024, 1, 5, 18, 30, 0)}}));
    std::filesystem::remove(*container.file_list[0].path);
    // Missing files at the front are skipped, so the span starts with the first one present.
    EXPECT_EQ(cv_tools::get_available_time_span(container), (Span{{at(2024, 1, 5, 20, 0, 0), at(2024, 1, 5, 20, 30, 0)}}));
    std::filesystem::remove(*container.file_list[2].path);
    EXPECT_EQ(cv_tools::get_available_time_span(container), std::nullopt);
}

}  // namespace
