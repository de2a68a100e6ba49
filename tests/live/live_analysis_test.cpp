/*
 * Drives LiveAnalysis against recordings that are written, grown, moved and deleted on disk while
 * the analysis goes on. A typical case writes a file at 2 MHz, constructs the analysis, calls
 * prepare() to read the header and then poll() to get the rows whose frames are complete. The
 * files are laid end to end in one global frame count, and many expected values are arithmetic on
 * that count. Members with a leading underscore are read directly to check frame spans, blocks and
 * calibration windows. Calibration entries are kept apart from the rows.
 */
#include "live/live_analysis.h"

#include "base/helpers_dates.h"
#include "analysis/import_generator.h"
#include "base/import_constants.h"
#include "live_test_util.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using live_analysis::LiveAnalysis;
using live_analysis::LiveAnalysisError;
using live_analysis::Record;

// At 2 MHz with 7.5 s lines and 120 measurements a minute a row reads 15
// FFTs of 40 000 frames spread over 13 165 000 frames.
constexpr std::int64_t kRowSpan = 13165000;
// One 7.5 s line at 2 000 000 frames a second. It exceeds kRowSpan by 1 835 000 frames, so the
// windows of neighbouring rows never overlap and the frames between them belong to no row.
constexpr std::int64_t kRowStep = 15000000;

helpers::DateTime row_date(const Record& row) { return import_generator::from_record_date(row.at("date")); }

TEST(LiveAnalysisConstruction, RefusesNoFileAndUnknownTypes)
{
    const struct {
        std::vector<std::string> files;
        std::string type;
        std::string message;
    } cases[] = {
        {{}, "f10k", "The analysis needs at least one recording file"},
        {{"/x.raw"}, "f11k", "Unknown analysis type 'f11k'"},
    };
    for (const auto& c : cases) {
        try {
            LiveAnalysis analysis(c.files, c.type);
            // Reached only when the constructor accepts the arguments; without it such a case
            // would pass silently.
            ADD_FAILURE() << c.message;
        } catch (const LiveAnalysisError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(LiveAnalysisConstruction, EmptyAdvancedSettingsAreAPrivateCopyOfTheDefaults)
{
    LiveAnalysis analysis({"/x.raw"}, "f10k", Record::object());
    EXPECT_EQ(analysis.advanced_settings, import_constants::import_advanced_settings());
    // Changes the analysis's own settings and then asks for the defaults again. If the two shared
    // storage, the second look would give UTC and the change would reach other analyses in the
    // process.
    analysis.advanced_settings["filenametime_mode"] = "UTC";
    EXPECT_EQ(import_constants::import_advanced_settings()["filenametime_mode"], "LOCAL");
}

class LiveAnalysisTest : public LiveTempDir {
protected:
    // Three files of 20 s each, one after the other from 12:00:00.
    std::vector<std::string> three_files()
    {
        // 40 000 000 frames are 20 s at 2 MHz, so the files follow each other without a gap. File
        // i covers the global frames from i * 40 000 000 up to, but not including, (i + 1) * 40
        // 000 000; the deletion tests rely on these borders.
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i)
            paths.push_back(linrad_file(dir / ("f" + std::to_string(i) + ".raw"),
                                        utc("2024-03-15 12:00:00") + std::chrono::seconds(20 * i), 40000000));
        return paths;
    }
};

TEST_F(LiveAnalysisTest, PrepareWaitsForAUsableHeader)
{
    LiveAnalysis missing({(dir / "none.raw").string()}, "f10k");
    const auto [ok, message] = missing.prepare();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message.rfind("Cannot read the recording header: ", 0), 0u) << message;

    const std::string path = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 0);
    // 20 bytes are too few for the header. The file can be opened, so the message differs from the
    // one for a missing file.
    fs::resize_file(path, 20);
    LiveAnalysis analysis({path}, "f10k");
    EXPECT_EQ(analysis.prepare(), std::make_pair(false, std::string("The recording has no usable header yet.")));
    // A failed prepare() leaves no rate and null parameters, and poll() then gives no rows instead
    // of throwing.
    EXPECT_EQ(analysis.sampling_rate_hz, 0);
    EXPECT_TRUE(analysis.parameters.is_null());
    EXPECT_TRUE(analysis.poll().empty());

    linrad_file(path, utc("2024-03-15 12:00:00"), 0);
    // The same object succeeds once the header is whole, even with no frames behind it.
    EXPECT_EQ(analysis.prepare(), std::make_pair(true, std::string()));
    EXPECT_EQ(analysis.parameters["import_path"], dir.string());
    EXPECT_EQ(analysis.parameters["iq_channel_selection"], "a");
    EXPECT_EQ(analysis.parameters["calibration_method"], "OFF");
    EXPECT_FALSE(analysis.parameters.contains("qth_locator"));
}

// The first row lies on the import's grid: half a line after the start, on
// the whole minute's 7.5 s grid; it is analysed once its last FFT is written.
TEST_F(LiveAnalysisTest, FirstRowTimingFollowsTheImportGrid)
{
    // From 12:00:00 half a line gives 12:00:03.75, and the next grid point is 12:00:07.5. From
    // 12:00:05 it gives 12:00:08.75, so the row moves on to 12:00:15. A window begins half a line
    // before its row's date: 10 s - 3.75 s = 6.25 s after the second start, which is 12 500 000
    // frames, plus one.
    const struct {
        const char* start;
        const char* first_row;
        std::int64_t first_frame;
    } cases[] = {
        {"2024-03-15 12:00:00", "2024-03-15 12:00:07.5", 7500001},
        {"2024-03-15 12:00:05", "2024-03-15 12:00:15", 12500001},
    };
    for (const auto& c : cases) {
        const std::int64_t needed = c.first_frame + kRowSpan;
        // One frame short of the window's end: the first poll must find nothing, and the single
        // frame added below must be enough for one row.
        const std::string path = linrad_file(dir / "a.raw", utc(c.start), needed - 1);
        LiveAnalysis analysis({path}, "f10k");
        ASSERT_TRUE(analysis.prepare().first);
        // The second value is the end of the span, not its last frame. In the first case 7 500 001
        // + 13 165 000 = 20 665 001 is also the number of frames the file must hold.
        EXPECT_EQ(analysis._frame_span_for(utc(c.first_row)), std::make_pair(c.first_frame, needed));
        EXPECT_TRUE(analysis.poll().empty()) << c.start;
        grow_to(path, needed);
        const auto rows = analysis.poll();
        ASSERT_EQ(rows.size(), 1u) << c.start;
        EXPECT_EQ(row_date(rows[0]), utc(c.first_row));
        EXPECT_EQ(rows[0]["new_block"], false);
        EXPECT_EQ(rows[0]["command"], "analysis");
        EXPECT_EQ(rows[0]["analysis_10k"]["signal"].size(), analysis.parameters["num_channels_10k"]);
        EXPECT_EQ(analysis.results.size(), 1u);
        // 30 s are four lines, so this window starts at 67 500 001 in the first case. It can be
        // computed before those frames are recorded.
        EXPECT_EQ(analysis._window_frame_index(utc(c.first_row) + std::chrono::seconds(30)),
                  c.first_frame + 4 * kRowStep);
    }
}

TEST_F(LiveAnalysisTest, WindowAcrossARotationReadsTwoChunks)
{
    // 5 s of recording: the first window, 7 500 001 to 20 665 001, begins in this file but ends
    // beyond it, so the first poll has to wait.
    const std::string first = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 10000000);
    LiveAnalysis analysis({first}, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    EXPECT_TRUE(analysis.poll().empty());
    const std::string second = linrad_file(dir / "b.raw", utc("2024-03-15 12:00:05"), 30000000);
    analysis.add_file(second);
    analysis.add_file(second);  // announced twice: one file
    // With 40 000 000 frames in all, windows end at 20 665 001 and 35 665 001; the next would end
    // at 50 665 001 and is not complete.
    const auto rows = analysis.poll();
    ASSERT_EQ(analysis.files.size(), 2u);
    EXPECT_EQ(analysis.files[1].global_frame_index, 10000000);
    EXPECT_EQ(analysis._blocks.size(), 1u);
    // A chunk is the path, the first frame within that file and the number of frames. Of the 40
    // 000 frames from 9 990 000 on, 10 000 finish the old file and 30 000 start the new one.
    EXPECT_EQ(*analysis._chunks_for(9990000, 40000),
              Record::array({Record::array({first, 9990000, 10000}), Record::array({second, 0, 30000})}));
    // rows up to the end of the second file, none starting a block
    EXPECT_EQ(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_EQ(row["new_block"], false);
    const auto list = analysis.file_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_DOUBLE_EQ(list[1]["time_gap_seconds"].get<double>(), 0.0);
    EXPECT_EQ(list[1]["num_frames"], 30000000);
}

TEST_F(LiveAnalysisTest, AGapOfFiveSecondsStartsABlock)
{
    // The first file ends at 12:00:10. Starts at 14.9 and 5.1 are 4.9 s off on either side and
    // stay in the block; 15 and 5 are exactly 5 s off and begin a new one. An overlap thus counts
    // like a gap.
    const struct {
        const char* second_start;
        std::size_t blocks;
    } cases[] = {{"2024-03-15 12:00:14.9", 1}, {"2024-03-15 12:00:15", 2}, {"2024-03-15 12:00:05", 2},
                 {"2024-03-15 12:00:05.1", 1}};
    for (const auto& c : cases) {
        const std::string first = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 20000000);
        LiveAnalysis analysis({first}, "f10k");
        ASSERT_TRUE(analysis.prepare().first);
        analysis.add_file(linrad_file(dir / "b.raw", utc(c.second_start), 40000000));
        analysis.poll();
        EXPECT_EQ(analysis._blocks.size(), c.blocks) << c.second_start;
        if (c.blocks == 2) {
            // the row before the gap never reads into the next block; the
            // first row behind it starts a block
            const auto it = std::find_if(analysis.results.begin(), analysis.results.end(),
                                         [](const Record& r) { return r["new_block"] == true; });
            // Stops the test if no row is marked, as the iterator is dereferenced next. The origin
            // of a block is the date of its first row.
            ASSERT_NE(it, analysis.results.end());
            EXPECT_EQ(row_date(*it), analysis._blocks[1].origin);
        }
    }
}

// A folder unchanged since a look that noted its time keeps its files
// without a look at each; a deletion changes the folder and is seen.
TEST_F(LiveAnalysisTest, AnUnchangedFolderSparesTheLookAtEachFile)
{
    const auto paths = three_files();
    LiveAnalysis analysis(paths, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    // One fixed time used twice: setting the folder back to it hides the first deletion, while the
    // second deletion leaves a fresh time that differs from it.
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(dir, settled);
    analysis.available_frames();  // the files seen
    analysis.available_frames();  // looked at, the folder's time noted

    fs::remove(paths[0]);
    fs::last_write_time(dir, settled);  // as if the folder had not changed
    analysis.available_frames();
    EXPECT_EQ(analysis.files_removed, 0);

    fs::remove(paths[1]);  // the folder's time moves on
    analysis.available_frames();
    // This look finds both missing files, so a deletion missed while the folder seemed unchanged
    // is made up for at the next change.
    EXPECT_EQ(analysis.files_removed, 2);
    EXPECT_EQ(analysis.num_files_present(), 1);
}

TEST_F(LiveAnalysisTest, ADeletedFileTakesItsRowsWithIt)
{
    const auto paths = three_files();
    LiveAnalysis analysis(paths, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    analysis.poll();
    const std::size_t all = analysis.results.size();
    // Windows end at 20 665 001 plus multiples of 15 000 000, so 120 000 000 frames give seven
    // rows.
    ASSERT_GE(all, 6u);

    fs::remove(paths[1]);
    // The count does not shrink: the third file keeps its place from 80 000 000 on, and its rows
    // keep their frames.
    EXPECT_EQ(analysis.available_frames(), 120000000);
    EXPECT_EQ(analysis.files_removed, 1);
    EXPECT_EQ(analysis.num_files_present(), 2);
    std::size_t hole_rows = 0;
    for (const auto& row : analysis.results) {
        // Rows that merely reach into the deleted file go as well: the third window starts at 37
        // 500 001 in the first file but ends at 50 665 001. Of the seven rows the first two and
        // the last two remain.
        const auto [first, last] = analysis._frame_span_for(row_date(row));
        EXPECT_TRUE(last <= 40000000 || first >= 80000000);
        hole_rows += row["new_block"] == true;
    }
    EXPECT_EQ(hole_rows, 1u);
    EXPECT_LT(analysis.results.size(), all);
    const auto list = analysis.file_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_DOUBLE_EQ(list[1]["time_gap_seconds"].get<double>(), 20.0);

    // the first file goes too: the first remaining row starts no block
    fs::remove(paths[0]);
    // The row marked as following the hole is now the first of all. With nothing before it, both
    // its mark and the gap of its file must be taken back.
    analysis.available_frames();
    EXPECT_EQ(analysis.files_removed, 2);
    ASSERT_FALSE(analysis.results.empty());
    EXPECT_EQ(analysis.results.front()["new_block"], false);
    EXPECT_EQ(analysis.file_list().front()["time_gap_seconds"], 0.0);
}

// A file deleted before its rows were analysed does not stop the analysis:
// its rows are skipped and the rows behind it follow a hole.
TEST_F(LiveAnalysisTest, RowsInAFileDeletedBeforeTheirTurnAreSkipped)
{
    const auto paths = three_files();
    LiveAnalysis analysis(paths, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    analysis.available_frames();  // every file seen
    fs::remove(paths[1]);
    const auto rows = analysis.poll();
    ASSERT_FALSE(rows.empty());
    // 12:00:45 is the date of the sixth row, the first whose window lies wholly in the third file.
    EXPECT_GE(row_date(rows.back()), utc("2024-03-15 12:00:45"));
    std::size_t hole_rows = 0;
    for (const auto& row : rows)
        hole_rows += row["new_block"] == true;
    EXPECT_EQ(hole_rows, 1u);
    EXPECT_EQ(rows.front()["new_block"], false);
}

TEST_F(LiveAnalysisTest, GrowingFileDeletedKeepsTheFrameSpace)
{
    const std::string first = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 20000000);
    LiveAnalysis analysis({first}, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    analysis.poll();
    fs::remove(first);
    // No file remains, so no frames are available. After a deletion in the middle the count still
    // runs up to the end of the last file.
    EXPECT_EQ(analysis.available_frames(), 0);
    // the next file starts after what the vanished one held
    analysis.add_file(linrad_file(dir / "b.raw", utc("2024-03-15 12:00:10"), 100));
    analysis.available_frames();
    // Index 1, since the vanished file keeps its entry. Starting again at 0 would give two
    // recordings the same frame numbers.
    EXPECT_EQ(analysis.files[1].global_frame_index, 20000000);
}

TEST_F(LiveAnalysisTest, RelocationKeepsRowsAndTakesTheNewPaths)
{
    const std::string first = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 20000000);
    const std::string second = linrad_file(dir / "b.raw", utc("2024-03-15 12:00:10"), 20000000);
    LiveAnalysis analysis({first, second}, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    analysis.poll();
    const auto rows = analysis.results;
    const auto frames = analysis.available_frames();
    fs::create_directories(dir / "kept");
    const std::string moved = (dir / "kept" / "a.raw").string();

    // A second call changes nothing: the one end_relocation() below is enough, as the deletion
    // noticed at the end of the test shows.
    analysis.begin_relocation();
    analysis.begin_relocation();
    analysis.available_frames();
    analysis.release_open_file();
    EXPECT_TRUE(analysis.work_data.has_value());
    EXPECT_TRUE(analysis.work_data->current_filepath.empty());
    fs::rename(first, moved);
    // The file is missing at its old path and its new one is not known yet. Taken for a deletion,
    // this would drop its rows.
    EXPECT_EQ(analysis.available_frames(), frames);  // not taken for deleted
    EXPECT_EQ(analysis.files_removed, 0);
    analysis.relocate_file(first, moved);
    // A path the analysis does not hold is passed over without an error.
    analysis.relocate_file("/never/known.raw", "/elsewhere.raw");
    analysis.end_relocation();
    EXPECT_EQ(analysis.available_frames(), frames);
    EXPECT_EQ(analysis.results, rows);
    // file_path and import_path follow the first file, although the second is still in the old
    // folder.
    EXPECT_EQ(analysis.file_path, moved);
    EXPECT_EQ(analysis.parameters["import_path"], (dir / "kept").string());
    EXPECT_EQ(analysis.file_list()[0]["path"], moved);

    // moving the second file after the relocation ended reads as a deletion
    fs::rename(second, dir / "kept" / "b.raw");
    analysis.available_frames();
    EXPECT_EQ(analysis.files_removed, 1);
}

TEST_F(LiveAnalysisTest, BudgetAnalysesAtLeastOneWindowPerPoll)
{
    const std::string path = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 7500001 + kRowSpan + 2 * kRowStep);
    LiveAnalysis analysis({path}, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    // Even with no time to spend, poll() analyses one window, so the analysis still moves on. The
    // file holds three complete windows, and two are left after this call.
    EXPECT_EQ(analysis.poll(0.0).size(), 1u);
    EXPECT_EQ(analysis.poll(0.0).size(), 1u);
    EXPECT_EQ(analysis.poll().size(), 1u);
    EXPECT_TRUE(analysis.poll().empty());
}

Record calibration_settings(const std::string& method, double reference1 = 0, double reference2 = 0)
{
    return Record{{"method", method},
                  {"reference1_hz", reference1},
                  {"reference2_hz", reference2},
                  {"sdr_clock_deviation", 1.0},
                  {"deviation_absolute", 1.5},
                  {"deviation_linear", -0.25},
                  {"interval_minutes", 5.0},
                  {"measurements_per_interval", 2}};
}

TEST_F(LiveAnalysisTest, CalibrationReferencesOutsideTheBandSwitchItOff)
{
    // the band of a 2 MHz recording at 1 MHz: 200 Hz .. 1 999 800 Hz
    const struct {
        // The borders belong to the band: 200 and 1 999 800 measure, one hertz beyond does not.
        // With Known_2 a first reference of 0 is accepted although it lies below 200, while 3 000
        // 000 is refused. SDR_HW stays the method but measures nothing here.
        std::string method;
        double reference1, reference2;
        bool measures;
    } cases[] = {
        {"Known_1", 200, 0, true},          {"Known_1", 199, 0, false},
        {"Known_1_abs", 1999800, 0, true},  {"Known_1_abs", 1999801, 0, false},
        {"Known_2", 0, 999000, true},       {"Known_2", 3000000, 999000, false},
        {"Known_2", 999000, 2000000, false}, {"SDR_HW", 0, 0, false},
    };
    const std::string path = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 0);
    for (const auto& c : cases) {
        LiveAnalysis analysis({path}, "f10k", nullptr, std::nullopt, "", "",
                              calibration_settings(c.method, c.reference1, c.reference2));
        ASSERT_TRUE(analysis.prepare().first);
        EXPECT_EQ(analysis._calibration_template.has_value(), c.measures) << c.method << " " << c.reference1;
        const bool kept = c.measures || c.method == "SDR_HW";
        EXPECT_EQ(analysis.parameters["calibration_method"], kept ? c.method : "OFF");
        EXPECT_EQ(analysis.calibration.has_value(), kept);
        // The reference stays in the parameters as given, even where the method was turned OFF
        // because of it.
        EXPECT_EQ(analysis.parameters["calibration_reference1_hz"], c.reference1);
    }
}

TEST_F(LiveAnalysisTest, ManualCalibrationIsOneEntryAtTheStart)
{
    const std::string path = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:03"), 0);
    LiveAnalysis analysis({path}, "f10k", nullptr, std::nullopt, "", "", calibration_settings("Manual"));
    ASSERT_TRUE(analysis.prepare().first);
    // Preparing again must not add the manual entry a second time.
    ASSERT_TRUE(analysis.prepare().first);
    ASSERT_EQ(analysis.calibration_results.size(), 1u);
    EXPECT_EQ(analysis.calibration_results[0],
              (Record{{"command", "calibration"},
                      {"index", 0},
                      {"date", import_generator::to_record_date(utc("2024-03-15 12:00:03"))},
                      {"deviation_absolute", 1.5},
                      {"deviation_linear", -0.25}}));
    EXPECT_EQ(analysis.parameters["calibration_manual_deviation_absolute"], 1.5);
    EXPECT_FALSE(analysis._calibration_template.has_value());
}

// The clock is measured on the newest complete window once the recording
// holds one, then once per interval of recorded frames.
TEST_F(LiveAnalysisTest, ClockMeasuredOnTheNewestWindowWhenDue)
{
    // 4 194 304 frames, about 2.1 s at 2 MHz. The file starts one frame short of that, so the
    // first poll measures nothing.
    const std::int64_t window = 2 * (1 << 21);
    const std::string path = linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), window - 1);
    Record settings = calibration_settings("Known_1", 1100000);
    settings["interval_minutes"] = 0.1;  // 12 000 000 frames
    LiveAnalysis analysis({path}, "f10k", nullptr, std::nullopt, "", "", settings);
    ASSERT_TRUE(analysis.prepare().first);
    EXPECT_EQ(analysis._calibration_frames, window);
    EXPECT_EQ(analysis._calibration_step_frames, 12000000);
    analysis.poll();
    EXPECT_TRUE(analysis.calibration_results.empty());
    grow_to(path, 20000000);
    analysis.poll();
    ASSERT_EQ(analysis.calibration_results.size(), 1u);
    EXPECT_EQ(analysis.calibration_results[0]["command"], "calibration");
    EXPECT_EQ(analysis.calibration_results[0]["index"], 0);
    // The entry is dated by the first frame of its window, here 20 000 000 - 4 194 304 = 15 805
    // 696.
    EXPECT_EQ(row_date(analysis.calibration_results[0]), analysis._date_for_frame(20000000 - window));
    // The interval counts from the 20 000 000 frames present at the last measurement, not from its
    // window's start, so the next is due at 32 000 000.
    grow_to(path, 31999999);
    analysis.poll();
    EXPECT_EQ(analysis.calibration_results.size(), 1u);
    grow_to(path, 32000000);
    analysis.poll();
    ASSERT_EQ(analysis.calibration_results.size(), 2u);
    EXPECT_EQ(analysis.calibration_results[1]["index"], 1);
    analysis.close();
    analysis.close();
    EXPECT_FALSE(analysis._calibration_work_data.has_value());
}

}  // namespace
