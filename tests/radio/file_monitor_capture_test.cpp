// The input stage on a File Monitor session: a WAV recording that another
// program grows in real time (tools/live_fixture) is followed at its live
// edge, and the recording is left as it is when the session stops.
#include "radio/radioInputStage.h"

#include "devices/sdr_device_file_monitor.h"
#include "input_stage_rig.h"
#include "live_fixture.h"
#include "radio/radio_constants.h"
#include "recordings/sdr_wav_header.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using Record = json_value::Json;
namespace rc = radio_constants;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::int64_t kRate = 96000;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An SDR Console WAV growing at real time on a thread of its own.
class Writer {
public:
    // Writes two seconds before the thread exists, so a session started right after construction
    // finds a file with sound in it and needs no wait.
    explicit Writer(const fs::path& folder)
    {
        live_fixture::Options o;
        o.folder = folder;
        o.name_prefix = "console";
        o.format = synth::Format::AuxiXml;
        o.signal.sampling_rate_hz = kRate;
        o.signal.tones = {{3000, 0.3, 0, 0}};
        o.signal.noise_rms = 0.001;
        recording_.emplace(o);
        recording_->append(2 * kRate);  // two seconds before the session starts
        thread_ = std::thread([this] {
            const auto began = steady_clock::now();
            for (std::int64_t block = 1; !stop_; ++block) {
                // Each wake time is counted from the start and not from the last block, so delays
                // do not add up. After a late wake the next times have already passed, and the
                // loop appends the missed blocks at once until it is back at real time.
                std::this_thread::sleep_until(began + milliseconds(20 * block));
                std::lock_guard guard(lock_);
                // One fiftieth of a second, 1920 frames, matching the 20 ms step above; changing
                // one without the other would make the file grow faster or slower than real time.
                recording_->append(kRate / 50);
            }
        });
    }
    // The thread must be joined before the members go: destroying a joinable std::thread ends the
    // program, and the loop uses the recording and the lock until its last pass.
    ~Writer() { stop(); }
    // Can be called again, as the destructor does after a test's own call: the second time the
    // thread is no longer joinable and nothing happens. After it returns the file grows no more.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // seconds of recording written so far
    double seconds()
    {
        // The frame count is read from the test's thread while the writer's thread may be
        // appending, so both take the lock.
        std::lock_guard guard(lock_);
        return static_cast<double>(recording_->frames_written()) / kRate;
    }
    fs::path path() const { return recording_->files().front(); }
    synth::UtcTime start() const { return recording_->options().start; }

private:
    std::optional<live_fixture::GrowingRecording> recording_;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The start request of a File Monitor session on `path`, as the window sends it.
Record start_request(const fs::path& path)
{
    // Rate and centre frequency are taken from what the monitor module reports for the path, so
    // the request agrees with the recording and does not repeat its numbers.
    const Record player = sdr_device_file_monitor::module().get_player_settings(Record{{"monitor_path", path.string()}});
    Record start{{"sampling_rate_hf_hz", player["sampling_rate_hf_hz"]},
                 {"sampling_rate_if_hz", 48000},
                 {"sampling_rate_af_hz", 24000},
                 {"processing_blocks_per_second", 20},
                 {"advanced_settings", nullptr},
                 {"center_frequency_hz", player["center_frequency_hz"]},
                 {"playback_frequency_hz", player["center_frequency_hz"]},
                 {"file_list", Record::array()},
                 {"file_index_start", 0},
                 {"frame_number_start", 0},
                 {"live_settings", player["live_settings"]},
                 {"live_recording", player["live_recording"]}};
    // The 1 is the request id; the reports of the session carry it back in their second place,
    // where the tests expect it.
    return Record::array({"start", 1, start});
}

TEST(FileMonitorCapture, PlaysTheLiveEdgeOfAGrowingWavAndLeavesItAlone)
{
    // Locals are destroyed in reverse order, so the stage and the writer end before the folders
    // they use. HOME points at an empty folder to keep the user's own files out of the test.
    TempDir home, dir;
    ScopedEnv home_env("HOME", home.path().string());
    Writer writer(dir.path());
    StageRig rig;
    // The folder is given here, not the file, so the session has to find the recording by itself;
    // the reports below show which one it took.
    rig.stage.process_request_start(start_request(dir.path()));
    ASSERT_TRUE(rig.stage.capture_active);

    std::vector<Record> files, statuses;
    // Start-up may send other reports as well, so only errors are ruled out and the two kinds of
    // interest are picked out.
    for (const auto& r : rig.info_out()) {
        EXPECT_NE(r.at(0), rc::PLAYBACK_ERROR) << r.dump();
        EXPECT_NE(r.at(0), rc::SDR_ERROR) << r.dump();
        if (r.at(0) == rc::RECORDING_FILE)
            files.push_back(r);
        if (r.at(0) == rc::PLAYBACK_STATUS)
            statuses.push_back(r);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], Record::array({rc::RECORDING_FILE, 1, writer.path().string(), true}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().at(2), "Monitoring " + writer.path().string());

    // one second of the stage loop: blocks come at the pace of the recording
    std::vector<DataBlock> blocks;
    // Overwritten with every block, so after the loop it tells how far the last block was behind
    // the writer. The negative start value would fail the lower bound if no block came.
    double lag = -1;
    const auto began = steady_clock::now();
    while (steady_clock::now() < began + milliseconds(1500)) {
        // The rig's clock is set by hand and has to move with real time, because the file grows in
        // real time too.
        rig.wall = 1000.0 + duration<double>(steady_clock::now() - began).count();
        rig.stage.player();
        rig.stage.pump_capture();
        for (auto& b : rig.blocks()) {
            // A block's date less the recording's start is its place in the file in seconds. Set
            // against the seconds written, it gives the lag: 3.0 s written and a block at 2.2 s
            // make 0.8.
            const double played = duration<double>(b.date - writer.start()).count();
            lag = writer.seconds() - played;
            blocks.push_back(std::move(b));
        }
        rig.credit.reset(1);  // the credit of request 1, as the processing stage gives it back
        std::this_thread::sleep_for(milliseconds(5));
    }
    // At 20 blocks per second, 1.5 seconds would give about 30; the low bound leaves room for a
    // slow machine.
    ASSERT_GT(blocks.size(), 10u);
    for (std::size_t i = 1; i < blocks.size(); ++i)
        EXPECT_GT(blocks[i].date, blocks[i - 1].date);
    // the first block starts 0.75 s behind the end the session found
    EXPECT_GE(duration<double>(blocks.front().date - writer.start()).count(), 1.0);
    // and playback stays near the live edge: the cushion plus what the stage holds
    EXPECT_GT(lag, 0.3);
    EXPECT_LT(lag, 1.5);

    // The writer has to stop before the file is read, or its own appends would show up as a change
    // made by closing the session.
    writer.stop();
    const std::string before = contents(writer.path());
    rig.stage.close_capture();
    EXPECT_FALSE(rig.stage.capture_active);
    EXPECT_FALSE(rig.stage.iq_writer);
    EXPECT_EQ(contents(writer.path()), before);
    // Exactly one entry in the folder means that the session left no file of its own beside the
    // recording.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileMonitorCapture, ARecordingSwitchIsRefusedAndATakenAwayFileEndsTheSession)
{
    TempDir home, dir;
    ScopedEnv home_env("HOME", home.path().string());
    fs::path path;
    {
        // Only the finished file is wanted here. The inner scope ends the writer, so that nothing
        // has the file open for appending when it is removed below.
        Writer writer(dir.path());
        writer.stop();
        path = writer.path();
    }
    StageRig rig;
    rig.stage.process_request_start(start_request(path));
    ASSERT_TRUE(rig.stage.capture_active);
    // Takes the start-up reports out of the queue, so that the next read holds the answer to the
    // switch request alone.
    rig.info_out();
    rig.stage.process_request_recording(Record::array({"recording", Record::object()}));
    const auto switched = rig.info_out();
    // The refusal comes as an ordinary switch answer with an empty file name and the reason as
    // text, not as an error.
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0], Record::array({rc::RECORDING_SWITCHED, 1, "",
                                          "A monitored recording is written by the recording program, and cannot be "
                                          "switched."}));

    fs::remove(path);
    // The loss need not be noticed on the first pump, so the loop goes on until the session ends,
    // with two seconds as the limit for a session that never does.
    const auto deadline = steady_clock::now() + seconds(2);
    while (rig.stage.capture_active && steady_clock::now() < deadline) {
        rig.stage.pump_capture();
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_FALSE(rig.stage.capture_active);
    const auto ended = rig.info_out();
    ASSERT_FALSE(ended.empty());
    // Only the last report is compared, since others may come before it. It names the file without
    // its folder.
    EXPECT_EQ(ended.back(), Record::array({rc::SDR_ERROR, 1, path.filename().string() +
                                                                 " is no longer there. The monitored recording has "
                                                                 "ended."}));
}

}  // namespace
