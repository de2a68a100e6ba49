/*
 * Runs a live session over small recordings whose growth and clock the tests control, and checks
 * when it publishes rows, when it stops with an error and how it follows files to another folder.
 * A test extends the file, advances `now` and polls; a poll returns a container when there is
 * something to publish and null otherwise. Documents are written by a separate writer, so tests
 * call `flush` before they depend on what is on disk. Once an error is set, the session stays
 * stopped.
 */
#include "live/live_session.h"

#include "live_test_util.h"
#include "file_size_limit.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using live_session::LiveSession;
using live_session::Record;

// Comes to 5873333 frames, about 2.94 s: the first row needs more than its own 2.5 s of recording.
constexpr std::int64_t kFirstRowEnd = 2500001 + 833333 * 4 + 40000;  // 2.5 s rows at 2 MHz
// Frames from one row to the next: 2.5 s at 2000000 frames per second.
constexpr std::int64_t kRow = 5000000;

const Record kOptions = {{"time_interval_ms", 2500}};

class LiveSessionTest : public LiveTempDir {
protected:
    // The path is passed twice to show that duplicates are dropped, and the file is not created,
    // so a test decides when it appears. The session reads `now` through `this`, which lets tests
    // pass time without sleeping but means a session must not outlive its fixture.
    std::unique_ptr<LiveSession> make_session(double write_interval_s = live_session::ORL_WRITE_INTERVAL_S,
                                              std::optional<Record> calibration = std::nullopt, bool monitored = false)
    {
        path = (dir / "live_20240315_120000.raw").string();
        return std::make_unique<LiveSession>(std::vector<std::string>{path, path}, "f10k", nullptr, "", "",
                                             calibration, kOptions, write_interval_s, monitored, [this] { return now; });
    }
    std::string path;
    double now = 1000.0;
};

TEST_F(LiveSessionTest, WaitsForTheFirstFileWithoutTimeOut)
{
    auto session = make_session();
    EXPECT_EQ(session->recording_paths, std::vector<std::string>{path});
    // Well beyond the 30 s allowed for an unreadable header: a file that does not exist yet has no
    // such limit.
    now += 100;
    EXPECT_EQ(session->poll(), nullptr);
    EXPECT_FALSE(session->error);
    EXPECT_EQ(session->status_text(), "Live analysis waiting for the recording...");
    EXPECT_EQ(session->recording(), std::nullopt);
    EXPECT_EQ(session->publish_now(), nullptr);
    // Without an analysis there is no document to move, so both calls do nothing and report none.
    session->prepare_relocation();
    EXPECT_EQ(session->relocate_analysis(), std::nullopt);

    LiveSession empty({}, "f10k");
    EXPECT_EQ(empty.recording_path, "");
    EXPECT_EQ(empty.poll(), nullptr);
    EXPECT_FALSE(empty.error);
}

TEST_F(LiveSessionTest, AnUnreadableHeaderStopsTheSessionAfterThirtySeconds)
{
    auto session = make_session();
    linrad_file(path, utc("2024-03-15 12:00:00"), 0);
    // Cuts the file to 10 bytes, as if the recorder had not finished its header.
    fs::resize_file(path, 10);
    session->poll();
    // The first poll, at 1000.0, starts the wait. At 1030.0 exactly 30 s have passed, which is
    // still allowed; 1030.01 is too late.
    now += 30.0;
    session->poll();
    EXPECT_FALSE(session->error);
    now += 0.01;
    session->poll();
    EXPECT_EQ(session->error, "The recording has no usable header yet.");
    EXPECT_EQ(session->status_text(), "Live analysis stopped: The recording has no usable header yet.");
}

TEST_F(LiveSessionTest, UnknownAnalysisTypeStopsAtOnce)
{
    // The file has a valid header, so the type is the one thing wrong, and no waiting time
    // applies.
    linrad_file(dir / "a.raw", utc("2024-03-15 12:00:00"), 0);
    LiveSession session({(dir / "a.raw").string()}, "f11k");
    EXPECT_EQ(session.poll(), nullptr);
    EXPECT_EQ(session.error, "Unknown analysis type 'f11k'");
}

// Rows every 2.5 s: the first publication at once, then at most one every 15 s.
TEST_F(LiveSessionTest, NewRowsArePublishedOncePerWriteInterval)
{
    auto session = make_session();
    linrad_file(path, utc("2024-03-15 12:00:00"), 0);
    // A readable header without frames is enough for a status but gives no row, and so no
    // publication.
    EXPECT_EQ(session->poll(), nullptr);
    EXPECT_EQ(session->status_text(), "Recording 0.0 min");
    std::vector<double> published;
    for (int i = 0; i < 30; ++i) {
        // Each round adds just enough for one more row. With 2.5 s a round and 15 s between
        // publications, at best every sixth poll publishes: 1002.5, 1017.5 and so on to 1062.5,
        // five in 30 rounds.
        grow_to(path, kFirstRowEnd + i * kRow);
        now += 2.5;
        if (auto container = session->poll()) {
            published.push_back(now);
            EXPECT_EQ(container, session->data_container);
            EXPECT_EQ(container->analysis_10k.data->size(), session->analysis->results.size());
        }
    }
    ASSERT_GE(published.size(), 4u);
    EXPECT_EQ(published.front(), 1002.5);  // the poll that found the first row
    for (std::size_t i = 1; i < published.size(); ++i)
        EXPECT_GE(published[i] - published[i - 1], 15.0);
    ASSERT_TRUE(session->recording());
    EXPECT_EQ(session->recording()->files.size(), 1u);
    EXPECT_EQ(session->recording()->file_format, "Linrad");
    EXPECT_FALSE(session->calibration_updated);
    EXPECT_FALSE(session->data_removed);
}

// A clock measurement and a removed file are published at the next poll,
// whatever the write interval, with their flag set.
TEST_F(LiveSessionTest, CalibrationAndRemovalsArePublishedAtTheNextPoll)
{
    // One measurement per 0.25 minutes, so one is due every 15 s of recording.
    Record calibration = {{"method", "Known_1"},      {"reference1_hz", 1100000}, {"reference2_hz", 0},
                          {"sdr_clock_deviation", 1.0}, {"deviation_absolute", 0.0}, {"deviation_linear", 0.0},
                          {"interval_minutes", 0.25},  {"measurements_per_interval", 1}};
    // A write interval of 1000 s is never reached here, so the later publications must come from
    // the measurement and the removal.
    auto session = make_session(1000.0, calibration);
    linrad_file(path, utc("2024-03-15 12:00:00"), kFirstRowEnd);
    ASSERT_TRUE(session->poll());
    EXPECT_TRUE(session->calibration_updated);  // the first measurement came with the first row
    // The flag stays set until the receiver clears it; cleared here, it can show the second
    // measurement.
    session->calibration_updated = false;

    grow_to(path, kFirstRowEnd + 2 * kRow);  // rows, no measurement due
    now += 5;
    EXPECT_EQ(session->poll(), nullptr);
    grow_to(path, kFirstRowEnd + 30000000);  // the next measurement is due, 15 s of recording later
    now += 5;
    ASSERT_TRUE(session->poll());
    EXPECT_TRUE(session->calibration_updated);
    EXPECT_EQ(session->analysis->calibration_results.size(), 2u);

    // The first file has 35873333 frames, 17.936667 s at 2 MHz, so the second starts right where
    // it ends.
    const std::string second = linrad_file(dir / "live_20240315_120017.raw",
                                           utc("2024-03-15 12:00:00") + std::chrono::microseconds(17936667), kRow);
    session->add_recording_file(second);
    // Lets the session take in the second file before the first goes, so that something is left to
    // publish.
    session->poll();
    fs::remove(path);
    now += 1;
    const auto container = session->poll();
    ASSERT_TRUE(container);
    EXPECT_TRUE(session->data_removed);
    EXPECT_EQ(container->file_list.front().name, fs::path(second).filename().string());
}

TEST_F(LiveSessionTest, StatusCountsMinutesAndFiles)
{
    auto session = make_session(live_session::ORL_WRITE_INTERVAL_S, std::nullopt, true);
    linrad_file(path, utc("2024-03-15 12:00:00"), 0);
    session->poll();
    EXPECT_EQ(session->status_text(), "Monitoring 0.0 min");
    // 375 s are 6.25 min. The second file starts at 12:06:15, where the first ends, and together
    // they give 12.5 min, counted without another poll.
    grow_to(path, 375 * kRate);
    session->add_recording_file(linrad_file(dir / "b.raw", utc("2024-03-15 12:06:15"), 375 * kRate));
    EXPECT_EQ(session->status_text(), "Monitoring 12.5 min, 2 files");
    session->monitored = false;
    EXPECT_EQ(session->status_text(), "Recording 12.5 min, 2 files");
}

TEST_F(LiveSessionTest, AFailedWriteStopsTheAnalysisWithItsMessage)
{
    // With an interval of 0, each poll that finds a new row writes, so the failing write comes
    // without waiting.
    auto session = make_session(0.0);
    linrad_file(path, utc("2024-03-15 12:00:00"), kFirstRowEnd);
    ASSERT_TRUE(session->poll());
    // The first document must be written before the limit is set, or this write would fail instead
    // of the next.
    session->flush();
    const std::string orl_path = session->publisher->orl_path;
    grow_to(path, kFirstRowEnd + kRow);
    now += 1;
    {
        const FileSizeLimit full(1);  // the disk fills up
        EXPECT_TRUE(session->poll());  // handed to the writer, which fails
        // Makes the write happen while the limit holds. It ends with this block, since the
        // recording itself must grow again below.
        session->flush();
    }
    grow_to(path, kFirstRowEnd + 2 * kRow);
    now += 1;
    // The writer's failure shows at the poll after it, which stops the session although a new row
    // is there.
    EXPECT_EQ(session->poll(), nullptr);
    EXPECT_EQ(session->error, "Cannot write " + orl_path + ": File too large");
    EXPECT_EQ(session->status_text(), "Live analysis stopped: Cannot write " + orl_path + ": File too large");
    EXPECT_EQ(session->poll(), nullptr);  // stopped for good
}

TEST_F(LiveSessionTest, RelocationMovesFilesAndDocument)
{
    auto session = make_session();
    linrad_file(path, utc("2024-03-15 12:00:00"), kFirstRowEnd);
    ASSERT_TRUE(session->poll());
    session->flush();
    const std::string old_document = session->publisher->orl_path;

    // Announces the move. Without it, the poll after the rename would find the file missing and
    // count it as removed.
    session->prepare_relocation();
    fs::create_directory(dir / "kept");
    const std::string moved = (dir / "kept" / fs::path(path).filename()).string();
    fs::rename(path, moved);
    session->poll();
    EXPECT_EQ(session->analysis->files_removed, 0);
    // Pairs for files that are not part of the session, such as other files moved along, are
    // ignored.
    session->relocate_files({{path, moved}, {"/not/ours.wav", "/x.wav"}});
    EXPECT_EQ(session->recording_paths, std::vector<std::string>{moved});
    EXPECT_EQ(session->recording_path, moved);
    // Called after `relocate_files`, because the document goes to the folder where the recording
    // now is.
    const auto document = session->relocate_analysis();
    ASSERT_TRUE(document);
    EXPECT_EQ(fs::path(*document).parent_path(), dir / "kept");
    EXPECT_FALSE(fs::exists(old_document));
    // republished at the next poll, naming the new folder
    const auto container = session->poll();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->import_path, (dir / "kept").string());

    // Closing twice is allowed. It drops the analysis, so the status returns to that of a session
    // still waiting.
    session->close();
    session->close();
    EXPECT_FALSE(session->analysis);
    EXPECT_EQ(session->status_text(), "Live analysis waiting for the recording...");
}

}  // namespace
