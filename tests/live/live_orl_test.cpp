#include "live/live_orl.h"
#include "base/atomic_file.h"

#include "analysis/data_loader.h"
#include "live_test_util.h"
#include "file_size_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using live_analysis::LiveAnalysis;
using live_orl::LiveOrl;
using live_orl::Record;

// 2.5 s rows at 2 MHz: the first row's window ends at frame 5 873 333 and
// every row adds 5 000 000 frames.
constexpr std::int64_t kFirstRowEnd = 2500001 + 833333 * 4 + 40000;
constexpr std::int64_t kRow = 5000000;

const Record kOptions = {{"time_interval_ms", 2500}};

std::string expected_text(const LiveAnalysis& analysis)
{
    std::vector<Record> results = analysis.results;
    results.insert(results.end(), analysis.calibration_results.begin(), analysis.calibration_results.end());
    return import_generator::dump_orl_json(
        import_generator::build_orl_document(analysis.parameters, analysis.file_list(), results));
}

// The rows, averages and gaps a container holds equal those of another.
void expect_same_rows(const data_container::DataContainer& a, const data_container::DataContainer& b)
{
    ASSERT_EQ(a.analysis_10k.data->size(), b.analysis_10k.data->size());
    for (std::size_t i = 0; i < a.analysis_10k.data->size(); ++i) {
        const auto& x = (*a.analysis_10k.data)[i];
        const auto& y = (*b.analysis_10k.data)[i];
        EXPECT_EQ(x.date, y.date) << i;
        EXPECT_EQ(x.new_block, y.new_block) << i;
        EXPECT_EQ(x.signal, y.signal) << i;
        EXPECT_EQ(x.noise, y.noise) << i;
    }
    EXPECT_EQ(a.averages, b.averages);
    EXPECT_EQ(a.num_gaps, b.num_gaps);
    EXPECT_EQ(a.file_list.size(), b.file_list.size());
}

class LiveOrlTest : public LiveTempDir {
protected:
    std::unique_ptr<LiveAnalysis> make_analysis(std::int64_t frames, std::optional<Record> calibration = std::nullopt)
    {
        path = linrad_file(dir / "live_20240315_120000.raw", utc("2024-03-15 12:00:00"), frames);
        auto analysis = std::make_unique<LiveAnalysis>(std::vector<std::string>{path}, "f10k", nullptr, std::nullopt,
                                                       "Home", "JO62", calibration, kOptions);
        EXPECT_TRUE(analysis->prepare().first);
        return analysis;
    }
    std::string path;
};

TEST_F(LiveOrlTest, DefaultPathLiesBesideTheFirstFile)
{
    EXPECT_EQ(live_orl::default_orl_path("/rec/live_1.raw", "f10k"), "/rec/live_1_f10k.orl");
    EXPECT_EQ(live_orl::default_orl_path("/rec/a.b.raw", "ffm"), "/rec/a.b_ffm.orl");
}

// A recording whose name is near the file system's longest gives its
// session a document name cut as the importer cuts it; the next one is
// numbered within the same length.
TEST_F(LiveOrlTest, ALongRecordingNameGivesADocumentNameThatFits)
{
    const std::string recording = (dir / (std::string(251, 'n') + ".raw")).string();
    auto [first, first_hold] = live_orl::free_orl_path(recording, "f10k");
    ASSERT_NE(first_hold, nullptr);
    EXPECT_EQ(fs::path(first).parent_path(), dir);
    EXPECT_EQ(fs::path(first).filename().string(),
              std::string(import_generator::DOCUMENT_NAME_MAX - 9, 'n') + "_f10k.orl");
    auto [second, second_hold] = live_orl::free_orl_path(recording, "f10k");
    ASSERT_NE(second_hold, nullptr);
    EXPECT_EQ(fs::path(second).filename().string(),
              std::string(import_generator::DOCUMENT_NAME_MAX - 11, 'n') + "_f10k_1.orl");
}

TEST_F(LiveOrlTest, NothingIsWrittenBeforeTheFirstRow)
{
    Record manual = {{"method", "Manual"},       {"reference1_hz", 0},      {"reference2_hz", 0},
                     {"sdr_clock_deviation", 1.0}, {"deviation_absolute", 1.0}, {"deviation_linear", 0.5},
                     {"interval_minutes", 5.0},  {"measurements_per_interval", 2}};
    auto analysis = make_analysis(100, manual);
    LiveOrl orl(*analysis);
    EXPECT_TRUE(orl.has_new_calibration());
    EXPECT_TRUE(orl.has_new_results());
    EXPECT_EQ(orl.write(), std::nullopt);
    EXPECT_FALSE(fs::exists(orl.orl_path));
    const auto answer = orl.load_data_container();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.message, "No analysis file has been written yet.");
}

// The file holds exactly what the import's encoder writes for the same
// analysis, every time; a later write encodes only its new rows.
TEST_F(LiveOrlTest, DocumentIsTheImportEncodingAndReusesRowTexts)
{
    auto analysis = make_analysis(kFirstRowEnd + 9 * kRow);
    analysis->poll();
    ASSERT_EQ(analysis->results.size(), 10u);
    LiveOrl orl(*analysis);
    ASSERT_EQ(orl.write(), orl.orl_path);
    orl.flush();
    EXPECT_EQ(read_text(orl.orl_path), expected_text(*analysis));
    EXPECT_FALSE(orl.has_new_results());
    const std::size_t first_bytes = orl.bytes_encoded;

    grow_to(path, kFirstRowEnd + 11 * kRow);
    analysis->poll();
    EXPECT_TRUE(orl.has_new_results());
    ASSERT_TRUE(orl.write());
    orl.flush();
    EXPECT_EQ(read_text(orl.orl_path), expected_text(*analysis));
    EXPECT_LT(orl.bytes_encoded, first_bytes / 2);
    EXPECT_EQ(orl.blocks_written, 12u);

    // two loads: two containers of the same analysis, as the store reads the file
    const auto one = orl.load_data_container();
    const auto two = orl.load_data_container();
    ASSERT_TRUE(one.success) << one.message;
    ASSERT_TRUE(two.success);
    EXPECT_NE(one.container, two.container);
    EXPECT_EQ(one.container->analysis_10k.data->size(), 12u);
    EXPECT_EQ(two.container->analysis_10k.data->size(), 12u);
    EXPECT_EQ(one.container->qth_name, "Home");
    expect_same_rows(*one.container, *data_loader::DataLoader().load_file(orl.orl_path).container);
    expect_same_rows(*two.container, *one.container);
}

// Each new container shares the rows of the one before and adds the new
// ones, its files as the store resolves them; the earlier containers keep
// their own rows.
TEST_F(LiveOrlTest, GrownContainerSharesTheEarlierRows)
{
    auto analysis = make_analysis(20000000);
    const std::string second = linrad_file(dir / "live_20240315_120010.raw", utc("2024-03-15 12:00:10"), 1000);
    analysis->add_file(second);
    LiveOrl orl(*analysis);
    std::vector<std::shared_ptr<const data_container::DataContainer>> containers;
    std::vector<std::size_t> rows;
    for (int step = 1; step <= 3; ++step) {
        grow_to(second, step * kRow);
        analysis->poll();
        ASSERT_TRUE(orl.write());
        orl.flush();
        EXPECT_EQ(read_text(orl.orl_path), expected_text(*analysis));
        const auto answer = orl.load_data_container();
        ASSERT_TRUE(answer.success) << answer.message;
        containers.push_back(answer.container);
        rows.push_back(analysis->results.size());
        const auto loaded = data_loader::DataLoader().load_file(orl.orl_path).container;
        expect_same_rows(*answer.container, *loaded);
        EXPECT_EQ(answer.container->date_begin, loaded->date_begin);
        EXPECT_EQ(answer.container->date_end, loaded->date_end);
        for (std::size_t f = 0; f < loaded->file_list.size(); ++f) {
            const auto& x = answer.container->file_list[f];
            const auto& y = loaded->file_list[f];
            EXPECT_TRUE(x.name == y.name && x.path == y.path && x.date == y.date && x.frames == y.frames &&
                        x.file_format == y.file_format && x.accessible == y.accessible)
                << f;
        }
    }
    EXPECT_LT(rows.front(), rows.back());

    // files moved: their entries are made again, paths as the store finds them
    fs::create_directory(dir / "kept");
    for (const std::string& from : {path, second}) {
        const std::string to = (dir / "kept" / fs::path(from).filename()).string();
        fs::rename(from, to);
        analysis->relocate_file(from, to);
    }
    orl.relocate();
    ASSERT_TRUE(orl.write());
    orl.flush();
    const auto moved = orl.load_data_container().container;
    const auto loaded = data_loader::DataLoader().load_file(orl.orl_path).container;
    ASSERT_EQ(moved->file_list.size(), loaded->file_list.size());
    for (std::size_t f = 0; f < loaded->file_list.size(); ++f)
        EXPECT_EQ(moved->file_list[f].path, loaded->file_list[f].path) << f;
    EXPECT_EQ(moved->file_list.front().path, (dir / "kept" / fs::path(path).filename()).string());
    for (std::size_t i = 0; i < containers.size(); ++i) {
        EXPECT_EQ(containers[i]->analysis_10k.data->size(), rows[i]);
        EXPECT_EQ(containers[i]->averages.size(), rows[i]);
        EXPECT_EQ(&containers[i]->analysis_10k.data->front(), &containers[0]->analysis_10k.data->front());
        EXPECT_EQ(&containers[i]->averages.front(), &containers[0]->averages.front());
    }
}

TEST_F(LiveOrlTest, ADeletedFileLeavesTheDocumentWithItsRows)
{
    auto analysis = make_analysis(20000000);
    const std::string second = linrad_file(dir / "live_20240315_120010.raw", utc("2024-03-15 12:00:10"), 20000000);
    analysis->add_file(second);
    analysis->poll();
    LiveOrl orl(*analysis);
    ASSERT_TRUE(orl.write());
    fs::remove(path);
    analysis->poll();
    EXPECT_TRUE(orl.has_new_removals());
    EXPECT_TRUE(orl.has_new_results());
    ASSERT_TRUE(orl.write());
    EXPECT_FALSE(orl.has_new_removals());
    orl.flush();
    EXPECT_EQ(read_text(orl.orl_path), expected_text(*analysis));
    EXPECT_EQ(analysis->file_list().size(), 1u);
    expect_same_rows(*orl.load_data_container().container,
                     *data_loader::DataLoader().load_file(orl.orl_path).container);

    // the last file goes too: no rows, nothing written, the old document stays
    const std::string kept = read_text(orl.orl_path);
    fs::remove(second);
    analysis->poll();
    EXPECT_TRUE(orl.has_new_removals());
    EXPECT_EQ(orl.write(), std::nullopt);
    EXPECT_FALSE(orl.has_new_removals());
    EXPECT_EQ(read_text(orl.orl_path), kept);
}

// A write that fails leaves the previous document whole; the failure is
// reported by the next write, which writes nothing, and the one after works.
TEST_F(LiveOrlTest, FailedWriteKeepsThePreviousDocument)
{
    auto analysis = make_analysis(kFirstRowEnd);
    analysis->poll();
    LiveOrl orl(*analysis);
    ASSERT_TRUE(orl.write());
    orl.flush();
    const std::string before = read_text(orl.orl_path);
    grow_to(path, kFirstRowEnd + kRow);
    analysis->poll();
    {
        const FileSizeLimit full(before.size());  // the disk fills up
        ASSERT_TRUE(orl.write());
        orl.flush();
        EXPECT_EQ(read_text(orl.orl_path), before);
        try {
            orl.write();
            ADD_FAILURE() << "no error";
        } catch (const live_orl::LiveOrlError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + orl.orl_path + ": File too large");
        }
    }
    EXPECT_EQ(read_text(orl.orl_path), before);
    // nothing of the failed write is left beside the document
    for (const auto& entry : fs::directory_iterator(fs::path(orl.orl_path).parent_path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    // what the failed write was handed is still what the views get
    EXPECT_EQ(orl.load_data_container().container->analysis_10k.data->size(), 2u);

    ASSERT_TRUE(orl.write());
    orl.flush();
    EXPECT_EQ(read_text(orl.orl_path), expected_text(*analysis));
}

TEST_F(LiveOrlTest, RelocateMovesTheDocumentAfterTheRecording)
{
    auto analysis = make_analysis(kFirstRowEnd);
    analysis->poll();
    LiveOrl orl(*analysis);
    const std::string old_path = orl.orl_path;
    EXPECT_EQ(orl.relocate(), old_path);
    ASSERT_TRUE(orl.write());

    fs::create_directory(dir / "kept");
    const std::string moved = (dir / "kept" / fs::path(path).filename()).string();
    fs::rename(path, moved);
    analysis->relocate_file(path, moved);
    const std::string new_path = orl.relocate();
    EXPECT_EQ(new_path, live_orl::default_orl_path(moved, "f10k"));
    EXPECT_TRUE(fs::exists(new_path));
    EXPECT_FALSE(fs::exists(old_path));
    EXPECT_EQ(orl.recording_path, moved);

    // before any document: nothing to move, the path follows all the same,
    // to the next free name since a document stands at the first
    const std::string kept_document = read_text(new_path);
    LiveOrl unwritten(*analysis, (dir / "other.orl").string());
    EXPECT_EQ(unwritten.relocate(), (dir / "kept" / "live_20240315_120000_f10k_1.orl").string());
    EXPECT_FALSE(fs::exists(dir / "other.orl"));
    EXPECT_EQ(read_text(new_path), kept_document);
}

// A session never writes over a document nor takes a name that is spoken
// for: each of these passes the name over, numbered as the importer numbers.
TEST_F(LiveOrlTest, ASessionTakesTheNextNameNoDocumentImportOrSessionHas)
{
    auto analysis = make_analysis(kFirstRowEnd);
    analysis->poll();
    LiveOrl first(*analysis);
    const std::string stem = (dir / "live_20240315_120000_f10k").string();
    EXPECT_EQ(first.orl_path, stem + ".orl");
    ASSERT_TRUE(first.write());
    first.flush();
    const std::string first_document = read_text(first.orl_path);

    // a document stands at the first name, a session not written yet holds the second
    LiveOrl second(*analysis);
    EXPECT_EQ(second.orl_path, stem + "_1.orl");
    // an import holds the third, something else that is no document stands at the fourth
    const atomic_file::AtomicFile import_reservation(stem + "_2.orl");
    fs::create_directory(stem + "_3.orl");
    std::optional<LiveOrl> third(std::in_place, *analysis);
    EXPECT_EQ(third->orl_path, stem + "_4.orl");
    ASSERT_TRUE(second.write());
    second.flush();
    EXPECT_EQ(read_text(first.orl_path), first_document);
    EXPECT_TRUE(fs::exists(second.orl_path));

    // a session that ends before writing lets its name go
    third.reset();
    EXPECT_EQ(LiveOrl(*analysis).orl_path, stem + "_4.orl");
}

// The analysis store opening the document while it is rewritten always
// finds a whole document: the previous one or the new one.
TEST_F(LiveOrlTest, StoreReadingWhileWritingNeverFailsToParse)
{
    auto analysis = make_analysis(kFirstRowEnd);
    analysis->poll();
    LiveOrl orl(*analysis);
    ASSERT_TRUE(orl.write());
    orl.flush();

    std::atomic<bool> done{false};
    std::atomic<int> loads{0}, failures{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto answer = data_loader::DataLoader().load_file(orl.orl_path);
            ++loads;
            if (!answer.success)
                ++failures;
        }
    });
    for (int i = 1; i <= 30; ++i) {
        grow_to(path, kFirstRowEnd + i * kRow);
        analysis->poll();
        orl.write();
        if (i % 7 == 0) {
            ASSERT_TRUE(orl.load_data_container().success);
        }
    }
    orl.flush();
    expect_same_rows(*orl.load_data_container().container,
                     *data_loader::DataLoader().load_file(orl.orl_path).container);
    done = true;
    reader.join();
    EXPECT_GT(loads.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(data_loader::DataLoader().load_file(orl.orl_path).container->analysis_10k.data->size(), 31u);
}

}  // namespace
