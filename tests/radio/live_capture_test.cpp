// The input stage's live capture: kept by its settings, played at the live
// edge, recorded through the writer thread, its reports, the recording switch
// and the retention hand-shake.
#include "radio/radioInputStage.h"

#include "radio/radio_constants.h"
#include "radio_rig.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_wav_header.h"
#include "input_stage_rig.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

using Record = json_value::Json;
using radioInputStage::Sample;
namespace rc = radio_constants;
namespace rls = radio_live_source;
namespace fs = std::filesystem;

namespace {

// Serves as both the receiver's centre and the playback frequency in the start settings, so
// playback begins exactly at the centre.
constexpr std::int64_t kCenter = 1000000;
// Together with the 20 processing blocks per second of live_start this gives 96000 / 20 = 4800
// frames a block, a quarter of which is the 1200 frames the tests count in.
constexpr double kRate = 96000;

// What a fake source was asked, shared with the test after the stage owns it.
struct Script {
    // Also answered by sample_rate_hz, whatever rate was asked for, so a test can make the
    // achieved rate differ from the requested one.
    std::int64_t rate = 96000;  // answered by open
    std::size_t channels = 1;
    // One entry is used up by each read_block call, front first. An empty script reads as a
    // receiver that has nothing ready, not as an error.
    std::deque<std::string> reads;  // "B" a block, "P" partial frames, "E" a failure, "X" the end
    std::size_t partial_frames = 100;
    Record status = Record::object();
    int opens = 0, closes = 0, starts = 0;
    // Written by the stage through set_block_size and used as the length of each "B" block.
    std::size_t block_frames = 0;
    std::vector<std::string> refuse;
    // Frames handed out so far in whole and partial blocks, counted per channel. A test compares
    // it with the frames found in the file, and fill derives the sample values from it.
    std::int64_t frames_out = 0;
};

// Plays back a Script instead of talking to a receiver. It holds only a reference, so the Script
// must outlive the source, and counts such as opens and closes run on over successive sources that
// share one Script.
class FakeSource : public rls::Source {
public:
    // The channel count is fixed here, so a later change of the script's channels reaches only a
    // source made afterwards. The channels are numbered from 0.
    explicit FakeSource(Script& s) : s_(s), channels_(s.channels) { std::iota(channels_.begin(), channels_.end(), 0); }
    std::int64_t open(double, double) override
    {
        ++s_.opens;
        return s_.rate;
    }
    void set_block_size(std::size_t frames) override { s_.block_frames = frames; }
    void start() override { ++s_.starts; }
    // Takes one step of the script. The entry is removed before it acts, so a scripted failure is
    // thrown once and the next call goes on with the next entry.
    std::optional<rls::Block> read_block(long) override
    {
        if (s_.reads.empty())
            return std::nullopt;
        // A copy, because pop_front destroys the string that front refers to.
        const std::string item = s_.reads.front();
        s_.reads.pop_front();
        if (item == "E")
            throw rls::LiveSourceError("the stream failed");
        if (item == "X")
            throw rls::LiveSourceEnded("the recording went away");
        // Partial frames are announced by returning nothing and setting a flag. The samples are
        // made only when take_partial is called, so a caller that skips that call never gets them.
        if (item == "P") {
            partial_ = true;
            return std::nullopt;
        }
        fill(s_.block_frames);
        // The block points into buffers_, which the next fill overwrites, so it must be used
        // before another read. Each block carries the same fixed time.
        return rls::Block{&buffers_, rls::DateTime(std::chrono::seconds(1700000000))};
    }
    std::optional<rls::PartialBlock> take_partial() override
    {
        if (!partial_)
            return std::nullopt;
        // Cleared before the frames are handed over, so each "P" yields its frames once and a
        // second call returns nothing.
        partial_ = false;
        fill(s_.partial_frames);
        rls::PartialBlock p;
        for (const auto& b : buffers_)
            p.channels.emplace_back(b);
        return p;
    }
    double latency_seconds() const override { return 0; }
    std::int64_t flush() override { return 0; }
    rls::Settings get_status() override { return s_.status; }
    // Applies nothing and returns the scripted refusals, one text for each setting the receiver is
    // to have turned down.
    std::vector<std::string> adjust(const rls::Settings&) override { return s_.refuse; }
    void stop() override {}
    void close() override { ++s_.closes; }
    const std::vector<std::size_t>& channels() const override { return channels_; }
    std::int64_t sample_rate_hz() const override { return s_.rate; }
    double center_frequency_hz() const override { return kCenter; }

private:
    // Makes the buffers anew for each channel. The count moves on only after the loops, so the
    // samples of one block are all equal: the second block of 1200 frames has the real part (1200
    // % 1000) / 4096 = 0.049. The modulo keeps the real part below 0.25.
    void fill(std::size_t frames)
    {
        buffers_.assign(channels_.size(), std::vector<Sample>(frames));
        for (auto& b : buffers_)
            for (auto& v : b)
                v = Sample(static_cast<float>(s_.frames_out % 1000) / 4096.0f, 0.25f);
        s_.frames_out += static_cast<std::int64_t>(frames);
    }
    Script& s_;
    std::vector<std::size_t> channels_;
    std::vector<std::vector<Sample>> buffers_;
    bool partial_ = false;
};

// Settings of a start request for live listening: no files, and a receiver described by
// live_settings. Tests vary the recording part or take keys out. The stage compares requests by
// content, so two calls with equal arguments describe the same capture.
Record live_start(const Record& recording, double rate = kRate)
{
    Record s{{"sampling_rate_hf_hz", rate},
             {"sampling_rate_if_hz", 48000},
             {"sampling_rate_af_hz", 24000},
             {"processing_blocks_per_second", 20},
             {"advanced_settings", nullptr},
             {"center_frequency_hz", kCenter},
             {"playback_frequency_hz", kCenter},
             {"file_list", Record::array()},
             {"file_index_start", 0},
             {"frame_number_start", 0},
             {"live_settings", {{"device_args", "driver=fake"}}},
             {"live_recording", recording}};
    return s;
}

// Recording settings for 16-bit files on disk, in which extra replaces or adds single keys:
// {"iq_bits", 24} changes the sample size and leaves the rest alone.
Record disk_recording(const fs::path& folder, const Record& extra = Record::object())
{
    Record r{{"enabled", true},        {"folder", folder.string()}, {"in_ram", false},
             {"iq_bits", 16},          {"name_prefix", "sdr"},      {"file_minutes", 5.0},
             {"limit_bytes", 0},       {"use_free_space", false},   {"full_action", "delete_file"},
             {"clear_folder", false},  {"session_subfolder", false}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r[it.key()] = it.value();
    return r;
}

// Drives the stage from the test thread: a test sends requests by calling the handlers, feeds the
// script, and calls player and pump_capture itself. No stage loop runs, so nothing moves between
// two such calls except the writer's own thread.
class LiveCapture : public testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before the first start, as the stage gets its source from this factory. Each
        // call makes a new source on the same script.
        rig.stage.source_factory = [this](const Record&) { return std::make_unique<FakeSource>(script); };
    }
    // The id is the second element of the request and comes back as the second element of reports
    // such as PLAYBACK_STATUS.
    void start(const Record& settings, std::int64_t id = 1)
    {
        rig.stage.process_request_start(Record::array({"start", id, settings}));
    }
    // Empties the whole report queue and keeps one type, so reports of other types are lost. A
    // test that needs several types from the same moment must take info_out once and search that.
    std::vector<Record> info_of(const char* type)
    {
        std::vector<Record> out;
        for (auto& r : rig.info_out())
            if (r.at(0) == type)
                out.push_back(r);
        return out;
    }
    static std::int64_t frames_in(const fs::path& path)
    {
        return (static_cast<std::int64_t>(fs::file_size(path)) - 41) / 4;
    }

    // Declared before rig so that it is destroyed after it: the stage's source still refers to the
    // script while the rig is taken down.
    Script script;
    StageRig rig;
    TempDir dir;
};

}  // namespace

TEST_F(LiveCapture, TheSameSettingsKeepTheCaptureOtherSettingsReopenIt)
{
    start(live_start(disk_recording(dir.path())));
    EXPECT_TRUE(rig.stage.capture_active);
    EXPECT_TRUE(rig.stage.capture_is_new);
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.block_frames, 1200u);  // a quarter of an IF block period at 96 kHz
    ASSERT_TRUE(rig.stage.iq_writer);
    const auto first = rig.stage.iq_writer->file_path();

    // Only the id differs from the first request. The unchanged open count and file path show that
    // neither the receiver nor the writer was restarted.
    start(live_start(disk_recording(dir.path())), 2);
    EXPECT_FALSE(rig.stage.capture_is_new);
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 0);
    EXPECT_EQ(rig.stage.iq_writer->file_path(), first);

    // A change in the recording part alone is enough to close the receiver and open it again.
    start(live_start(disk_recording(dir.path(), {{"iq_bits", 24}})), 3);
    EXPECT_TRUE(rig.stage.capture_is_new);
    EXPECT_EQ(script.opens, 2);
    EXPECT_EQ(script.closes, 1);

    // Without live_settings the request asks for file playback only, which must end the running
    // capture along with its writer.
    Record files_only = live_start(Record::object());
    files_only.erase("live_settings");
    start(files_only, 4);
    EXPECT_FALSE(rig.stage.capture_active);
    EXPECT_FALSE(rig.stage.iq_writer);
    EXPECT_EQ(script.closes, 2);
}

TEST_F(LiveCapture, TheAchievedRateIsWhatTheRecordingAndGeometryUse)
{
    // The receiver answers twice the rate that live_start asks for.
    script.rate = 192000;
    start(live_start(disk_recording(dir.path())));
    const auto status = info_of(rc::PLAYBACK_STATUS);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], Record::array({rc::PLAYBACK_STATUS, 1, "SDR sample rate set to 192000 Hz."}));
    EXPECT_EQ(rig.stage.sample_rate_hf, 192000);
    // a request that keeps the capture uses the achieved rate too
    start(live_start(disk_recording(dir.path()), 96000), 2);
    EXPECT_FALSE(rig.stage.capture_is_new);
    EXPECT_EQ(rig.stage.sample_rate_hf, 192000);
    // The path is copied while the writer exists, since ending the capture drops the writer. The
    // header is read only after the close.
    const fs::path path = *rig.stage.iq_writer->file_path();
    rig.stage.close_capture();
    const sdr_wav_header::SdrWavHeader h(path);
    EXPECT_EQ(h.sampling_rate_hz, 192000);
}

TEST_F(LiveCapture, EveryFrameIsRecordedOnceAndLiveBlocksArePlayed)
{
    start(live_start(disk_recording(dir.path())));
    const auto files = info_of(rc::RECORDING_FILE);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at(3), true);  // starts a session
    script.reads = {"B", "B", "P"};
    for (int i = 0; i < 17; ++i)
        script.reads.push_back("B");
    // Bounded, so that a stage that stops reading fails the test below instead of hanging it.
    for (int pass = 0; pass < 30 && !script.reads.empty(); ++pass) {
        rig.stage.player();
        rig.stage.pump_capture();
    }
    rig.stage.player();
    EXPECT_TRUE(script.reads.empty());
    const auto blocks = rig.blocks();
    EXPECT_FALSE(blocks.empty());
    const fs::path path = *rig.stage.iq_writer->file_path();
    rig.stage.close_capture();
    // Two and seventeen whole blocks and one partial one make 19 * 1200 + 100 = 22900 frames.
    // Equality with the source's own count shows that none was lost or written twice.
    EXPECT_EQ(frames_in(path), 19 * 1200 + 100);
    EXPECT_EQ(frames_in(path), script.frames_out);
}

TEST_F(LiveCapture, HaltedOrFilePlaybackRecordsAndPlaysNothing)
{
    start(live_start(disk_recording(dir.path())));
    // The start has left the stage ready to play. Setting the state and emptying the command queue
    // by hand leaves a capture with nothing to play it.
    rig.stage.state_machine = "IDLE";
    rig.stage.command_queue.clear();
    script.reads = {"B", "B", "B"};
    rig.stage.pump_capture();
    EXPECT_TRUE(rig.blocks().empty());
    const fs::path path = *rig.stage.iq_writer->file_path();
    rig.stage.close_capture();
    EXPECT_EQ(frames_in(path), 3 * 1200);
}

// A pause or a retune halts without closing files: the receiver runs on and
// records. The halt that ends live listening closes files, and with them
// the receiver and its recording, at the live edge or halted already.
TEST_F(LiveCapture, OnlyAHaltThatClosesFilesEndsTheCaptureAndItsRecording)
{
    // capture_after is the opposite of close in each row: neither the playing state nor the
    // release flag may change the outcome.
    const struct {
        bool playing, close, release, capture_after;
    } cases[] = {
        {false, false, false, true}, {false, false, true, true}, {false, true, false, false},
        {true, false, false, true},  {true, false, true, true},  {true, true, false, false},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "playing " << c.playing << ", close " << c.close << ", release "
                                        << c.release);
        // After a row that ended the capture this opens a new one; after the others it finds the
        // capture still running and keeps it.
        start(live_start(disk_recording(dir.path())), ++id);
        ASSERT_TRUE(rig.stage.capture_active);
        // One pass of the stage loop with one fresh block. No processing stage runs here, so the
        // pass itself empties the data queue and resets the credit under the current id; otherwise
        // playback could run out of credit.
        const auto pass = [&] {
            script.reads.push_back("B");
            rig.stage.player();
            rig.stage.pump_capture();
            rig.data_out();
            rig.credit.reset(id);
        };
        if (c.playing)
            for (int i = 0; i < 40 && rig.stage.state_machine != "PLAYING"; ++i)
                pass();
        else
            rig.stage.state_machine = "IDLE";
        // Makes sure the row starts from the state it names, since the loop above gives up after
        // 40 passes.
        ASSERT_EQ(rig.stage.state_machine, c.playing ? "PLAYING" : "IDLE");
        // The count runs on over the rows, so only the difference made by this halt is meaningful.
        const int closes = script.closes;
        rig.stage.process_request_halt(Record::array({"halt", true, c.close, c.release}));
        // The halt may leave commands queued, so passes are made until the queue is empty, with a
        // bound in case it never is.
        for (int i = 0; i < 40 && !rig.stage.command_queue.empty(); ++i)
            pass();
        EXPECT_EQ(rig.stage.state_machine, "IDLE");
        EXPECT_EQ(rig.stage.capture_active, c.capture_after);
        EXPECT_EQ(rig.stage.iq_writer != nullptr, c.capture_after);
        EXPECT_EQ(script.closes, closes + (c.capture_after ? 0 : 1));
        // an ended receiver is read no more
        script.reads = {"B"};
        rig.stage.pump_capture();
        // A running capture takes the block and leaves the script empty; an ended one leaves it
        // there.
        EXPECT_EQ(script.reads.empty(), c.capture_after);
        // Removes the block an ended capture left behind, so that the next row starts with an
        // empty script.
        script.reads.clear();
    }
}

TEST_F(LiveCapture, FailedReadsKeepTheCaptureAnEndedSourceClosesIt)
{
    start(live_start(disk_recording(dir.path())));
    rig.info_out();
    // Both failures fall at the same time, because the rig's wall clock stands still unless a test
    // moves it. The second is therefore within the second in which no further report is sent.
    script.reads = {"E", "E"};
    rig.stage.pump_capture();
    rig.stage.pump_capture();
    auto status = info_of(rc::PLAYBACK_STATUS);
    ASSERT_EQ(status.size(), 1u);  // one report a second
    EXPECT_EQ(status[0].at(2), "the stream failed The samples of this read are lost.");
    EXPECT_TRUE(rig.stage.capture_active);
    // An ended source, unlike a failed read, is reported as SDR_ERROR and closes the capture.
    script.reads = {"X"};
    rig.stage.pump_capture();
    EXPECT_EQ(info_of(rc::SDR_ERROR), std::vector<Record>{Record::array({rc::SDR_ERROR, 1, "the recording went away"})});
    EXPECT_FALSE(rig.stage.capture_active);
}

TEST_F(LiveCapture, AWriterFailureEndsTheRecordingOnly)
{
    // 30-second files at 96 kHz mono 16-bit; the second file does not fit
    const std::int64_t planned = 41 + 30 * 96000 * 4;
    // One file takes 11520041 bytes and the limit is 17280061, so the first file fits whole and a
    // second would pass the limit.
    start(live_start(disk_recording(dir.path(), {{"file_minutes", 0.5},
                                                 {"limit_bytes", planned + planned / 2},
                                                 {"full_action", "stop"}})));
    rig.stage.state_machine = "IDLE";
    // until the writer's thread has met the limit: late on a loaded machine
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The failure arises on the writer's thread, and the stage drops the writer at some later
    // pass. At 1200 frames a block the first file alone takes 2400 blocks.
    while (rig.stage.iq_writer && std::chrono::steady_clock::now() < give_up) {
        script.reads.push_back("B");
        rig.stage.pump_capture();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_FALSE(rig.stage.iq_writer);
    EXPECT_TRUE(rig.stage.capture_active);
    const auto status = info_of(rc::PLAYBACK_STATUS);
    ASSERT_FALSE(status.empty());
    EXPECT_TRUE(status.back().at(2).get<std::string>().starts_with("Recording stopped: the data limit"))
        << status.back().dump();
    EXPECT_TRUE(status.back().at(2).get<std::string>().ends_with("The live I/Q is not recorded from here on."));
    // Replaces whatever the loop left in the script, so the check below is about this one block.
    script.reads = {"B"};
    rig.stage.pump_capture();  // goes on unrecorded
    EXPECT_TRUE(script.reads.empty());
}

TEST_F(LiveCapture, AWriterThatCannotOpenAbandonsTheStart)
{
    fs::create_directories(dir.path() / "full");
    // The temporary stream is closed at the end of this statement, so the 100 bytes are in the
    // file before the start. They already exceed the limit of 50.
    std::ofstream(dir.path() / "full" / "old.raw") << std::string(100, 'x');
    start(live_start(disk_recording(dir.path() / "full", {{"limit_bytes", 50}, {"full_action", "stop"}})));
    EXPECT_FALSE(rig.stage.capture_active);
    // The receiver had been opened before the writer failed, so abandoning the start has to close
    // it again.
    EXPECT_EQ(script.closes, 1);
    const auto errors = info_of(rc::PLAYBACK_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].at(2).get<std::string>().starts_with("Recording stopped:"));
    EXPECT_TRUE(rig.stage.command_queue.empty());
}

TEST_F(LiveCapture, OverflowReportsAreRateLimitedAndGpsLockChangesAreSent)
{
    start(live_start(Record::object()));
    rig.info_out();
    struct Step {
        std::int64_t overflows;
        double wall;
        bool sent;
    };
    // The rise to 3 is reported at 1000.1. The rise to 7 at 1000.5 comes too soon, is held back,
    // and goes out at 1001.2, more than a second after the last report. A count that falls to 2 is
    // no new overflow, but becomes the level that later counts are compared with.
    const Step steps[] = {{0, 1000.0, false}, {3, 1000.1, true}, {3, 1000.2, false},
                          {7, 1000.5, false}, {7, 1001.2, true},  {2, 1001.3, false}};
    for (const Step& s : steps) {
        rig.wall = s.wall;
        rig.stage.report_overflows(Record{{"overflows", s.overflows}, {"lost_frames", 10}, {"sample_rate_hz", 96000}});
        EXPECT_EQ(info_of(rc::SDR_OVERFLOW).size(), s.sent ? 1u : 0u) << s.overflows << " at " << s.wall;
    }
    EXPECT_EQ(rig.stage.overflow_reported, 2);

    // (status, what is sent: true, false, null, or nothing)
    const std::pair<Record, const char*> locks[] = {
        {Record{{"gps_locked", " TRUE "}}, "true"}, {Record{{"gps_locked", "1"}}, ""},
        {Record{{"gps_locked", "false"}}, "false"}, {Record{{"gps_locked", "0"}}, ""},
        {Record::object(), "null"},                 {Record::object(), ""},
    };
    // Each status is compared with the one before it: "1" after " TRUE " is the same lock state
    // and sends nothing. A missing key counts as a state of its own, sent once as null.
    for (const auto& [status, expected] : locks) {
        rig.stage.report_gps_lock(status);
        const auto sent = info_of(rc::GPS_LOCK);
        if (*expected == '\0') {
            EXPECT_TRUE(sent.empty()) << status.dump();
        } else {
            ASSERT_EQ(sent.size(), 1u) << status.dump();
            EXPECT_EQ(sent[0].at(2).dump(), expected);
        }
    }
}

TEST_F(LiveCapture, RecordingSwitchMovesTheWriterAndKeepsTheSession)
{
    start(live_start(disk_recording(dir.path() / "a")));
    rig.info_out();
    rig.stage.process_request_recording(Record::array({"recording", disk_recording(dir.path() / "b"), true}));
    // Taken in one go, because the order of the reports matters here and info_of would discard the
    // other types.
    const auto messages = rig.info_out();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].at(0), rc::RECORDING_FILE);
    EXPECT_EQ(messages[0].at(3), false);  // continues the session
    const auto switched = std::find_if(messages.begin(), messages.end(),
                                       [](const Record& r) { return r.at(0) == rc::RECORDING_SWITCHED; });
    ASSERT_NE(switched, messages.end());
    EXPECT_EQ(switched->at(2), (dir.path() / "b").string());
    EXPECT_EQ(switched->at(3), "");
    // the next start carries the new settings and keeps the capture
    start(live_start(disk_recording(dir.path() / "b")), 2);
    // Holds only if the recording request updated the settings that the stage compares the next
    // start with.
    EXPECT_FALSE(rig.stage.capture_is_new);

    script.refuse = {"gain ATT: out of range"};
    rig.stage.process_request_adjust(Record::array({"adjust", {{"device_args", "driver=fake"}, {"gains", 1}}}));
    EXPECT_EQ(info_of(rc::PLAYBACK_STATUS).back().at(2), "The receiver refused a setting: gain ATT: out of range");
    // The requested settings are remembered even though the receiver refused one of them.
    EXPECT_EQ(rig.stage.player_settings["live_settings"]["gains"], 1);
}

TEST_F(LiveCapture, RetentionWaitsForTheStageLoopToLetGo)
{
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = 96000;
    r.signal.frames = 1000;
    r.center_frequency_hz = kCenter;
    r.file_name = "old.raw";
    const fs::path old = synth::write_recording(dir.path(), r);
    rig.stage.use_current_file(old.string());
    rig.stage.state_machine = "PLAYING";

    // not served in time: the file stays held
    std::atomic<int> answer{-1};
    // Asked from another thread while nobody serves the request. The call has to give up by itself
    // and answer no, or the join below would never return.
    std::thread t([&] { answer = rig.stage.release_for_retention(old) ? 1 : 0; });
    t.join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(rig.stage.current_file_path);

    answer = -1;
    std::thread served([&] { answer = rig.stage.release_for_retention(old) ? 1 : 0; });
    // Plays the stage loop's part: the file is let go on this thread, and only then does the
    // waiting thread get its yes. The loop also ends if the other thread gives up first, which the
    // checks below then show.
    while (answer == -1) {
        rig.stage.serve_retention_release();
        if (!rig.stage.current_file_path)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    served.join();
    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(rig.stage.current_file_path);
    EXPECT_EQ(rig.stage.state_machine, "IDLE");
    EXPECT_EQ(info_of(rc::PLAYBACK_ASYNC_HALT).size(), 1u);

    // on the stage thread itself it lets go at once
    rig.stage.use_current_file(old.string());
    // Called on the thread that would have to serve the request, so waiting for it could not
    // succeed.
    EXPECT_TRUE(rig.stage.release_for_retention(old));
    EXPECT_FALSE(rig.stage.current_file_path);
    // A file that the stage does not hold needs no letting go, so the answer is yes.
    EXPECT_TRUE(rig.stage.release_for_retention(dir.path() / "other.raw"));
}

// ---------------------------------------------------------------- with SoapySDR

namespace {

class LiveSoapyCapture : public testing::Test {
protected:
    // The environment members below are built before SetUp runs, so the library is already asked
    // with the test modules in place.
    void SetUp() override { ASSERT_TRUE(rls::is_available()) << rls::unavailable_reason(); }
    // the test modules, for this test only
    ScopedEnv plugin_path{"SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_MODULES};
    // These members stand before rig, so the environment is kept until the rig and its receiver
    // are gone.
    ScopedEnv soapy_root{"SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT};
    ScopedEnv test_devices{"OSTRELA_TEST_SOAPY_DEVICES", std::nullopt};
    // Only the file list varies between calls, so a second start keeps the capture and merely
    // changes what is played. Half-minute files bring the rotation about soon.
    Record settings(const Record& files) const
    {
        Record s = live_start(disk_recording(dir.path(), {{"file_minutes", 0.5}}));
        s["live_settings"] = {{"device_args", "driver=ostrelatest"}, {"channels", {0}}};
        s["file_list"] = files;
        return s;
    }
    // One pass of the stage loop without its pause.
    void pass()
    {
        rig.stage.player();
        rig.stage.serve_retention_release();
        rig.stage.pump_capture();
    }

    StageRig rig;
    TempDir dir;
};

}  // namespace

TEST_F(LiveSoapyCapture, PlaysTheLiveEdgeAndFollowsTheRecordingAsItRotates)
{
    rig.stage.process_request_start(Record::array({"start", 1, settings(Record::array())}));
    ASSERT_TRUE(rig.stage.capture_active);
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_FALSE(rig.blocks().empty());  // the live edge plays
    const fs::path first = *rig.stage.iq_writer->file_path();

    // play the recording from its first file while it is written
    const sdr_wav_header::SdrWavHeader h(first);
    ASSERT_TRUE(h.format);
    // The length is given as 0 because the file is still growing; the stage has to find the real
    // length itself, which the check on frames below relies on.
    const Record entry{{"path", first.string()},
                       {"date", h.datetimeutc->time_since_epoch().count()},
                       {"frames", 0},
                       {"file_format", *h.format}};
    rig.stage.process_request_start(Record::array({"start", 2, settings(Record::array({entry}))}));
    EXPECT_FALSE(rig.stage.capture_is_new);
    ASSERT_TRUE(rig.stage.playback_from_file);
    // A 30-second file has to fill within these 20 seconds, so the test device must deliver
    // samples faster than real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig.stage.file_list.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        pass();
        rig.data_out();
        rig.credit.reset(2);
    }
    ASSERT_GE(rig.stage.file_list.size(), 2u) << "the rotated file was not adopted";
    EXPECT_EQ(*rig.stage.file_list[1].path, rig.stage.iq_writer->files()[1].string());
    // The finished first file must have its full length entered: 30 * 96000 = 2880000 frames or
    // more.
    EXPECT_GT(rig.stage.file_list[0].frames, 30 * 96000 - 1);
    for (const auto& r : rig.info_out())
        EXPECT_NE(r.at(0), rc::PLAYBACK_ERROR) << r.dump();
    rig.stage.close_capture();
}

TEST_F(LiveCapture, PlaybackOfTheRecordingWaitsAtTheLiveEdgeAndEndsWithTheCapture)
{
    start(live_start(disk_recording(dir.path())));
    // Polls for up to 400 * 5 ms = 2 seconds and returns the count reached, enough or not, for the
    // caller to judge. Frames reach the disk on the writer's thread, some time after pump_capture
    // returns.
    const auto wait_on_disk = [&](std::int64_t frames) {
        for (int i = 0; i < 400 && rig.stage.iq_writer->frames_on_disk() < frames; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rig.stage.iq_writer->frames_on_disk();
    };
    const auto record = [&](int blocks) {
        for (int i = 0; i < blocks; ++i)
            script.reads.push_back("B");
        // Must not be done during file playback, which would be stopped by it.
        if (!rig.stage.playback_from_file)
            rig.stage.state_machine = "IDLE";  // recorded, not played at the live edge
        rig.stage.pump_capture();
    };
    record(60);
    // Waits for 48000 of the 72000 frames pumped, as the last ones may not have been written out
    // yet.
    ASSERT_GE(wait_on_disk(40 * 1200), 40 * 1200);
    const fs::path path = *rig.stage.iq_writer->file_path();
    const sdr_wav_header::SdrWavHeader h(path);
    const Record entry{{"path", path.string()},
                       {"date", h.datetimeutc->time_since_epoch().count()},
                       {"frames", 0},
                       {"file_format", *h.format}};
    Record s = live_start(disk_recording(dir.path()));
    s["file_list"] = Record::array({entry});
    start(s, 2);
    ASSERT_FALSE(rig.stage.capture_is_new);
    rig.info_out();
    // Ends as soon as playback has caught up with the recording; the bound keeps a stage that
    // never waits from looping for ever.
    for (int pass = 0; pass < 40 && !rig.stage.playback_waiting_for_data; ++pass) {
        rig.stage.player();
        rig.data_out();
        rig.credit.reset(2);
    }
    EXPECT_TRUE(rig.stage.playback_waiting_for_data);
    EXPECT_TRUE(info_of(rc::PLAYBACK_STATUS).empty());  // waiting, not ended
    const std::int64_t waited_at = rig.stage.file_offset;
    EXPECT_GT(waited_at, 0);

    record(60);  // the recording grows: playback goes on from where it waited
    // By now 120 blocks have been pumped, so 120000 of 144000 frames are waited for, well beyond
    // where playback stopped.
    wait_on_disk(100 * 1200);
    for (int pass = 0; pass < 10; ++pass) {
        rig.stage.player();
        rig.data_out();
        rig.credit.reset(2);
    }
    EXPECT_GT(rig.stage.file_offset, waited_at);
    EXPECT_TRUE(info_of(rc::PLAYBACK_STATUS).empty());

    rig.stage.close_capture();  // nothing writes it any more: it ends as any recording
    // Plays out what was left on disk. With the writer gone, reaching the end of the file now
    // means the end of the recording.
    for (int pass = 0; pass < 40 && rig.stage.state_machine != "IDLE"; ++pass) {
        rig.stage.player();
        rig.data_out();
        rig.credit.reset(2);
    }
    const auto status = info_of(rc::PLAYBACK_STATUS);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().at(2), "Playback reached end of recording.");
}
