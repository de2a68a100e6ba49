/*
 * Covers the lookups by date that a container of recorded files, analysis rows and calibration
 * points answers, and the shared row storage. Files form a list in date order, closed by a
 * terminator entry without a name whose date marks the end of the recording. File index, offset,
 * load instructions and row index depend on that list, so several tests start from two_files and
 * then change a date, a rate or a flag. A grid points back to its container, which links its rows
 * to the file list.
 */
#include "analysis/data_container.h"
#include "recordings/recording_files.h"

#include "test_util.h"

#include <gtest/gtest.h>

using namespace data_container;

namespace {

// Rate 1000 Hz; A 12:00:00 for 60 s, B at b_start for 60 s, terminator.
std::unique_ptr<DataContainer> two_files(const std::string& b_start = "2024-03-15 12:01:00",
                                         const std::string& end = "2024-03-15 12:02:00")
{
    // 60000 frames at 1000 Hz last 60 s, so with the default dates A ends where B begins. The
    // container is handed out by pointer, so the address its grids hold as parent stays the same.
    auto c = std::make_unique<DataContainer>();
    c->sampling_rate_hz = 1000;
    c->center_frequency_hz = 1000000;
    c->advanced_settings = {{"filenametime_mode", "LOCAL"}};
    c->append_file("A.wav", utc("2024-03-15 12:00:00"), 60000, "rcvr");
    c->append_file("B.wav", utc(b_start), 60000, "rcvr");
    c->append_file(std::nullopt, utc(end), 0, "rcvr");
    c->file_list[0].path = "/rec/A.wav";
    c->file_list[1].path = "/rec/B.wav";
    return c;
}

std::optional<std::size_t> none = std::nullopt;

} // namespace

TEST(DataContainer, NewContainer)
{
    DataContainer c;
    EXPECT_EQ(c.num_iq_channels, 1);
    EXPECT_EQ(c.iq_channel_selection, "a");
    EXPECT_EQ(c.qth_name, "");
    EXPECT_FALSE(c.is_live_placeholder);
    EXPECT_FALSE(c.have_calibration);
    EXPECT_EQ(c.num_gaps, 0);
    EXPECT_TRUE(c.file_list.empty() && c.analysis_list.empty() && c.averages.empty() && c.calibration.data.empty());
    for (const auto& name : DataContainer::grid_names()) {
        const AnalysisInfo10K* g = c.grid(name);
        ASSERT_NE(g, nullptr) << name;
        EXPECT_EQ(g->parent, &c);
        EXPECT_TRUE(g->data->empty());
        EXPECT_FALSE(g->contrast.db_min || g->contrast.db_hil || g->contrast.db_max);
        EXPECT_FALSE(g->has_carriers);
    }
    // Grids hold their rows through a pointer; if two of them shared it, rows appended to one
    // would appear in the other.
    EXPECT_NE(c.grid("analysis_10k")->data, c.grid("analysis_10k_cc")->data);
    EXPECT_EQ(c.grid("analysis_2k"), nullptr);

    c.append_file("x.wav", utc("2024-03-15 12:00:00"), 5);
    EXPECT_EQ(c.file_list[0].file_format, "");
    EXPECT_FALSE(c.file_list[0].path);
    EXPECT_FALSE(c.file_list[0].accessible);

    c.calibration.append_data(utc("2024-03-15 12:00:00"), 1, 2);
    c.calibration.append_data(utc("2024-03-15 12:00:01"), 1, 2);
    // Diagnostics written to one calibration point must not show up in the next.
    c.calibration.data[0].diagnostics["x"] = 1;
    EXPECT_TRUE(c.calibration.data[1].diagnostics.is_object() && c.calibration.data[1].diagnostics.empty());
}

TEST(DataContainer, FileIndexForDate)
{
    auto c = two_files();
    // A file answers from its start up to, but not including, the date of the next entry. The
    // terminator's date is therefore already outside, as is a time before the first file.
    const struct {
        const char* date;
        std::optional<std::size_t> index;
    } cases[] = {
        {"2024-03-15 12:00:00.000000", 0}, {"2024-03-15 12:00:59.999999", 0}, {"2024-03-15 12:01:00.000000", 1},
        {"2024-03-15 12:02:00.000000", none}, {"2024-03-15 11:59:59.999999", none},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c->get_file_list_index_for_date(utc(k.date)), k.index) << k.date;
    EXPECT_EQ(DataContainer().get_file_list_index_for_date(utc("2024-03-15 12:00:00")), none);
}

TEST(DataContainer, FileIndexAndOffset)
{
    auto c = two_files();
    using R = std::pair<std::optional<std::size_t>, std::int64_t>;
    EXPECT_EQ(c->get_file_list_index_and_offset_for_date(utc("2024-03-15 12:00:30.5")), R(0, 30500));
    EXPECT_EQ(c->get_file_list_index_and_offset_for_date(utc("2024-03-15 12:01:00")), R(1, 0));
    EXPECT_EQ(c->get_file_list_index_and_offset_for_date(utc("2024-03-15 12:02:00")), R(none, 0));

    auto gap = two_files("2024-03-15 12:05:00", "2024-03-15 12:06:00");
    // 12:03 lies between A's end at 12:01 and B's start at 12:05. The plain index still gives A,
    // since B has not begun. The lookup with an offset moves on to frame 0 of B, because A has no
    // frame for that time.
    EXPECT_EQ(gap->get_file_list_index_for_date(utc("2024-03-15 12:03:00")), 0u);
    EXPECT_EQ(gap->get_file_list_index_and_offset_for_date(utc("2024-03-15 12:03:00")), R(1, 0));

    // Offsets are truncated: 10 us at 48 kHz is 0.48 frames, 21 us 1.008.
    c->sampling_rate_hz = 48000;
    EXPECT_EQ(c->get_file_list_index_and_offset_for_date(utc("2024-03-15 12:00:00.000010")), R(0, 0));
    EXPECT_EQ(c->get_file_list_index_and_offset_for_date(utc("2024-03-15 12:00:00.000021")), R(0, 1));
}

TEST(DataContainer, EqualNeighbourDatesNeverAnswerTheTerminator)
{
    DataContainer c;
    c.sampling_rate_hz = 1000;
    // Two entries share 12:00:00, and the later one answers, which passes over the empty file. At
    // 12:00:01 the later one is the terminator, so the result is none.
    c.append_file("empty.wav", utc("2024-03-15 12:00:00"), 0);
    c.append_file("A.wav", utc("2024-03-15 12:00:00"), 1000);
    c.append_file("B.wav", utc("2024-03-15 12:00:01"), 0);
    c.append_file(std::nullopt, utc("2024-03-15 12:00:01"), 0);
    EXPECT_EQ(c.get_file_list_index_for_date(utc("2024-03-15 12:00:00")), 1u);
    EXPECT_EQ(c.get_file_list_index_for_date(utc("2024-03-15 12:00:00.5")), 1u);
    EXPECT_EQ(c.get_file_list_index_for_date(utc("2024-03-15 12:00:01")), none);
}

TEST(DataContainer, LoadInstructions)
{
    auto c = two_files();
    const auto a = [&](std::int64_t offset, std::int64_t frames) {
        return LoadInstruction{"/rec/A.wav", "rcvr", c->advanced_settings, offset, frames};
    };
    const auto b = [&](std::int64_t offset, std::int64_t frames) {
        return LoadInstruction{"/rec/B.wav", "rcvr", c->advanced_settings, offset, frames};
    };
    // 60 s from 12:00:30 are 60000 frames: A gives its last 30000 and B the other 30000 from its
    // start. The accessible flags are not set here and do not matter to the result.
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:00:30"), 60),
              (std::vector<LoadInstruction>{a(30000, 30000), b(0, 30000)}));
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:01:30"), 30), (std::vector<LoadInstruction>{b(30000, 30000)}));
    // Just 30 s are left after 12:01:30. A request that runs past the end gives nullopt, not a
    // shorter list.
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:01:30"), 60), std::nullopt);
    // Without a length, a date inside the recording gives an empty list, while a date outside
    // gives nullopt.
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:00:30")), std::vector<LoadInstruction>{});
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:02:00")), std::nullopt);
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:00:00"), 1.5), (std::vector<LoadInstruction>{a(0, 1500)}));
    // The third argument is a number of frames and applies when the seconds are 0 or negative.
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:00:00"), 0, 7), (std::vector<LoadInstruction>{a(0, 7)}));
    EXPECT_EQ(c->get_load_instructions(utc("2024-03-15 12:00:00"), -1, 7), (std::vector<LoadInstruction>{a(0, 7)}));
}

TEST(DataContainer, OldestAvailableDate)
{
    auto c = two_files();
    // The flags change step by step on one container: first B is accessible, then A too, then A
    // has no frames and drops out, and at last B is not accessible either.
    c->file_list[1].accessible = true;
    EXPECT_EQ(c->get_oldest_available_date(), utc("2024-03-15 12:01:00"));
    c->file_list[0].accessible = true;
    EXPECT_EQ(c->get_oldest_available_date(), utc("2024-03-15 12:00:00"));
    c->file_list[0].frames = 0;
    EXPECT_EQ(c->get_oldest_available_date(), utc("2024-03-15 12:01:00"));
    c->file_list[1].accessible = false;
    EXPECT_EQ(c->get_oldest_available_date(), std::nullopt);
    EXPECT_EQ(DataContainer().get_oldest_available_date(), std::nullopt);
}

TEST(DataContainer, RowIndexForDate)
{
    auto c = two_files();
    AnalysisInfo10K& g = c->analysis_10k;
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 12:00:25")), none);  // no rows yet
    for (const char* d : {"2024-03-15 12:00:10", "2024-03-15 12:00:20", "2024-03-15 12:00:30"})
        g.append_data(utc(d), false, {1}, {2});
    // The latest row at or before the date answers. A date ahead of the first row still gets row 0
    // if the recording covers it, and the last row answers until the terminator's date.
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 12:00:05")), 0u);
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 12:00:25")), 1u);
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 12:00:20")), 1u);
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 12:01:00")), 2u);
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 12:02:00")), none);
    EXPECT_EQ(g.get_set_index_for_date(utc("2024-03-15 11:59:00")), none);
    DataContainer empty;
    empty.analysis_10k.append_data(utc("2024-03-15 12:00:10"), false, {1}, {2});
    // Without files no date lies inside the recording, so even the exact date of a row gives none.
    EXPECT_EQ(empty.analysis_10k.get_set_index_for_date(utc("2024-03-15 12:00:10")), none);
}

TEST(DataContainer, ClockDeviationForDate)
{
    DataContainer c;
    // The deviation equals the minute of its point, so the value shows which point was picked.
    for (int m : {0, 10, 20})
        c.calibration.append_data(utc("2024-03-15 12:00:00") + std::chrono::minutes(m), m, 0);
    EXPECT_EQ(c.get_clock_deviation_for_date(utc("2024-03-15 12:15:00")), nullptr);  // no calibration
    c.have_calibration = true;
    // Ahead of the first point the first one answers; otherwise it is the latest at or before the
    // date, so 12:15 gets the point of 12:10.
    EXPECT_EQ(c.get_clock_deviation_for_date(utc("2024-03-15 11:00:00"))->deviation_absolute, 0);
    EXPECT_EQ(c.get_clock_deviation_for_date(utc("2024-03-15 12:15:00"))->deviation_absolute, 10);
    EXPECT_EQ(c.get_clock_deviation_for_date(utc("2024-03-15 12:20:00"))->deviation_absolute, 20);
    EXPECT_EQ(c.get_clock_deviation_for_date(utc("2024-03-15 13:00:00"))->deviation_absolute, 20);
    DataContainer no_points;
    no_points.have_calibration = true;
    EXPECT_EQ(no_points.get_clock_deviation_for_date(utc("2024-03-15 12:00:00")), nullptr);
}

TEST(DataContainer, FrequencyRange)
{
    // The range is the centre plus and minus half the rate, less 10 kHz at each edge, and does not
    // go below 0. For 500 kHz and 2 MHz the lower edge would be 500 - 1000 + 10 = -490 and becomes
    // 0; the upper one is 500 + 1000 - 10 = 1490.
    const struct {
        double center, rate, lo, hi;
    } cases[] = {{1e6, 2e6, 10, 1990}, {500e3, 2e6, 0, 1490}, {100e6, 2.4e6, 98810, 101190}};
    for (const auto& k : cases) {
        DataContainer c;
        c.center_frequency_hz = k.center;
        c.sampling_rate_hz = k.rate;
        EXPECT_DOUBLE_EQ(c.get_frequency_khz_min(), k.lo);
        EXPECT_DOUBLE_EQ(c.get_frequency_khz_max(), k.hi);
    }
}

TEST(DataContainer, RecordingFilesOfAContainer)
{
    auto c = two_files();
    c->file_list[0].accessible = true;
    const auto files = recording_files::of_container(c.get());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->files.size(), 2u);  // the terminator is left out
    EXPECT_EQ(files->file_format, "rcvr");
    EXPECT_EQ(files->files[0].path, "/rec/A.wav");
    EXPECT_TRUE(files->files[0].accessible);
    EXPECT_EQ(files->files[1].frames, 60000);
}

// Copies share the rows: the tip appends in place, a copy behind it or past
// the block's room moves to a block of its own; every holder keeps its rows.
TEST(SharedRows, CopiesShareAndKeepTheirOwnRows)
{
    SharedRows<int> first{1, 2, 3};
    // Room for 8 rows lets the tip add its 4 without moving to another block.
    first.reserve(8);
    SharedRows<int> tip = first;
    tip.push_back(4);
    EXPECT_EQ(tip.data(), first.data());  // appended in place
    // A holder keeps its own length, so the 4 now lying behind the rows of first does not show in
    // it.
    EXPECT_EQ(first, (SharedRows<int>{1, 2, 3}));

    SharedRows<int> behind = first;  // first's end is taken by the 4
    behind.push_back(5);
    EXPECT_NE(behind.data(), first.data());
    EXPECT_EQ(behind, (SharedRows<int>{1, 2, 3, 5}));
    EXPECT_EQ(tip, (SharedRows<int>{1, 2, 3, 4}));

    for (int v = 5; v <= 20; ++v)  // past the room of the block
        tip.push_back(v);
    EXPECT_NE(tip.data(), first.data());
    EXPECT_EQ(tip.size(), 20u);
    EXPECT_EQ(tip.back(), 20);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(first.back(), 3);

    SharedRows<int> moved = std::move(behind);
    // A container that has been moved from is empty and may still be asked for its size.
    EXPECT_TRUE(behind.empty());
    EXPECT_EQ(moved.at(3), 5);
    EXPECT_THROW(moved.at(4), std::out_of_range);
}
