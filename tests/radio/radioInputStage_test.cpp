/*
 * Drives a RadioInputStage with synthetic recordings and hand-made requests, and checks the IF
 * blocks it sends with their dates and flags, and the reports that go with them. The playback
 * tests write a recording into a TempDir, wrap its list entry in a start request and let
 * play_all() step player() while handing the credits back. Other tests set the stage's members by
 * hand and call a single step, such as player_setup(), prepare_data_file() or process_datablock().
 * Each test builds its own StageRig, which holds the stage together with its queues, ring, credit
 * and clock, so no state passes from one test to another. The worker test runs the stage behind
 * the same queues, ring and credit, and sees it through those alone.
 */
#include "radio/radioInputStage.h"

#include "analysis/diversity.h"
#include "base/debug.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "recordings/sdr_wav_header.h"
#include "radio_rig.h"
#include "input_stage_rig.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <iomanip>
#include <numbers>
#include <vector>

using radioInputStage::RadioInputStage;
using radioInputStage::Sample;
using radio_messages::DataBlock;
using Record = json_value::Json;
namespace rc = radio_constants;

namespace {

// Recordings and settings share this centre, so the offset the mixer has to remove is the playback
// frequency minus this value. It is an integer because tests compare it with the integer the
// settings record carries.
constexpr std::int64_t kCenter = 1000000;

// The defaults give 20 blocks a second, so an IF block has 48000 / 20 = 2400 new samples and an AF
// block 24000 / 20 = 1200. Block dates therefore lie 50 ms apart in the tests that keep them.
Record rates(double hf, double if_rate = 48000, double af = 24000, double bps = 20)
{
    return Record{{"sampling_rate_hf_hz", hf},
                  {"sampling_rate_if_hz", if_rate},
                  {"sampling_rate_af_hz", af},
                  {"processing_blocks_per_second", bps}};
}

// Builds the settings map of a start request. The rate keys come in as a record of their own so
// that a test can pass an empty one and get settings without rates. With the default playback
// frequency the tuned frequency is the centre and the offset is zero.
Record settings(const Record& rate_keys, const Record& files, std::int64_t frame = 0, std::int64_t index = 0,
                double playback_hz = kCenter)
{
    Record s = rate_keys;
    s["advanced_settings"] = nullptr;
    s["center_frequency_hz"] = kCenter;
    s["playback_frequency_hz"] = playback_hz;
    s["file_list"] = files;
    s["file_index_start"] = index;
    s["frame_number_start"] = frame;
    return s;
}

Record start_request(std::int64_t id, const Record& s)
{
    return Record::array({"start", id, s});
}

// Two tones on either side of the centre tell a sign error in the mixer from a correct shift,
// which one tone at zero could not. The noise is small against the amplitudes 0.4 and 0.3.
synth::Recording linrad(std::int64_t rate, std::int64_t frames, int channels = 1, std::int64_t first_frame = 0)
{
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = rate;
    r.signal.num_iq_channels = channels;
    r.signal.frames = frames;
    // The last value is 0 for the first tone and channels - 1 for the second, so it is 0 for both
    // in a one-channel recording and differs between them in a two-channel one.
    r.signal.tones = {{10000.0, 0.4, 0.0, 0}, {-23000.0, 0.3, 0.7, channels - 1}};
    r.signal.noise_rms = 0.001;
    r.center_frequency_hz = kCenter;
    // Frame number at which the recording's signal starts. A second file given the length of the
    // first carries the same tones on without a jump in phase.
    r.first_frame = first_frame;
    return r;
}

// A file list entry as the header reads it.
Record entry(const std::filesystem::path& path)
{
    // The header is read back from the written file, so the date and frame count are what a reader
    // would find there. The optional fields are dereferenced unchecked: the file must have a date,
    // a frame count and a known format.
    const sdr_wav_header::SdrWavHeader h(path);
    return Record{{"path", path.string()},
                  {"date", h.datetimeutc->time_since_epoch().count()},
                  {"frames", *h.frames},
                  {"file_format", *h.format}};
}

std::int64_t micros(const radio_messages::Date& d)
{
    // The tests rely on Date counting microseconds: a 50 ms step between blocks is compared with
    // 50000.
    return d.time_since_epoch().count();
}

// One recording split into two files, the second continuing the first.
struct TwoFiles {
    // The recordings are kept beside the paths because the tests recompute the expected samples
    // from their signals.
    synth::Recording r1, r2;
    std::filesystem::path p1, p2;
    Record list() const { return Record::array({entry(p1), entry(p2)}); }
};

TwoFiles two_files(const std::filesystem::path& dir, std::int64_t frames1, std::int64_t frames2, int channels = 1)
{
    // The second recording starts at frame frames1. With 20000 frames in the first file, frame 0
    // of the second file is frame 20000 of the signal.
    TwoFiles t{linrad(192000, frames1, channels), linrad(192000, frames2, channels, frames1), {}, {}};
    // Both files go into the same directory, so they need different names to exist side by side.
    t.r1.file_name = "part1.raw";
    t.r2.file_name = "part2.raw";
    t.p1 = synth::write_recording(dir, t.r1);
    t.p2 = synth::write_recording(dir, t.r2);
    return t;
}

// Reads the next HF block and answers its date: after an emptied buffer the
// first IF block cut (or the buffer's head) is dated by that HF block.
std::int64_t next_hf_block_date(RadioInputStage& s)
{
    // Without this the buffer would still hold samples of the previous HF block, and the next date
    // would be that of the older samples.
    s.clear_downsample_buffer();
    // dataset_buffer may still hold blocks of earlier calls, so the first new block is found by
    // its index and not by taking the front.
    const std::size_t before = s.dataset_buffer.size();
    EXPECT_TRUE(s.prepare_data_file());
    // If the HF block was too short to complete an IF block, nothing was appended, and its date is
    // then found on the head of the downsample buffer.
    return s.dataset_buffer.size() > before ? micros(s.dataset_buffer[before].date) : micros(*s.downsample_head_date);
}

std::vector<std::string> types(const std::vector<Record>& info)
{
    return radio_rig::tags(info);
}

}  // namespace

// ---------------------------------------------------------------- geometry

struct GeometryCase {
    // The sizes hang together: full is spb_if + 2 * ov_if, and spb_hf is that span counted in HF
    // samples. For 2 MHz to 48 kHz, 2400 + 2 * 600 = 3600 IF samples, and 3600 * 2000000 / 48000 =
    // 150000 HF samples. The overlap of 600 becomes 25000 in the same way.
    double hf, if_rate, af;
    std::int64_t spb_af, spb_if, ov_if, ov_af, full, spb_hf, ov_hf_block, live, prefetch;
};

TEST(InputStageGeometry, BlockSizesOfThePlayerRates)
{
    // In these rows live is a fifth of spb_hf, and prefetch equals 4/15 of a second of HF samples
    // rounded up: 2000000 * 4 / 15 = 533333.3 gives 533334, and 250000 * 4 / 15 = 66666.7 gives
    // 66667. In the last row 3600 * 26 / 5 = 18720 stays a whole number, while the true ratio
    // would give 18750.
    const GeometryCase cases[] = {
        {2000000, 48000, 24000, 1200, 2400, 600, 300, 3600, 150000, 30000, 25000, 533334},
        {192000, 48000, 24000, 1200, 2400, 600, 300, 3600, 14400, 2880, 2400, 51200},
        {2000000, 240000, 48000, 2400, 12000, 3000, 600, 18000, 150000, 30000, 25000, 533334},
        // the grid of the effective pair 249600 / 48000 Hz (26 HF samples per 5 IF); the IF
        // itself comes at the true ratio and needs no carrier correction
        {250000, 48000, 24000, 1200, 2400, 600, 300, 3600, 18720, 3744, 3120, 66667},
    };
    for (const auto& c : cases) {
        StageRig rig;
        auto& s = rig.stage;
        s.player_settings = settings(rates(c.hf, c.if_rate, c.af), Record::array());
        s.player_setup();
        SCOPED_TRACE(c.hf);
        EXPECT_EQ(s.samples_per_block_af, c.spb_af);
        EXPECT_EQ(s.samples_per_block_if, c.spb_if);
        EXPECT_EQ(s.overlap_size_if, c.ov_if);
        EXPECT_EQ(s.overlap_size_af, c.ov_af);
        EXPECT_EQ(s.samples_per_block_if_full, c.full);
        EXPECT_EQ(s.samples_per_block_hf, c.spb_hf);
        EXPECT_EQ(s.overlap_size_hf_block_mode, c.ov_hf_block);
        EXPECT_EQ(s.samples_per_block_live, c.live);
        EXPECT_EQ(s.prefetch_data_size, c.prefetch);
        // No cushion is set in these settings, so this is the default in seconds.
        EXPECT_DOUBLE_EQ(s.prefetch_cushion_requested_seconds, 4.0);

        // the whole settings map goes ahead, with the geometry the next stage reads
        const auto sent = rig.data_out();
        // Exactly one message must leave per setup. The assertion has to stop the test here,
        // because the next line reads the first element.
        ASSERT_EQ(sent.size(), 1u);
        const auto config = radio_messages::from_record<radio_messages::ConfigUpdate>(sent[0]);
        EXPECT_EQ(config.settings["samples_per_block_af"], c.spb_af);
        EXPECT_EQ(config.settings["overlap_size_if"], c.ov_if);
        EXPECT_EQ(config.settings["overlap_size_af"], c.ov_af);
        EXPECT_EQ(config.settings["carrier_offset_correction"], 1.0);
        EXPECT_EQ(config.settings["center_frequency_hz"], kCenter);
    }
}

TEST(InputStageGeometry, CushionIsClampedToItsLimits)
{
    // Pairs of requested and resulting cushion in seconds: 0.5 is raised to the lower limit 1, 20
    // is cut to the upper limit 12, and 6.5 lies between and passes unchanged. The null row stands
    // for a request that does not mention the cushion and gets 4.
    const std::pair<Record, double> cases[] = {{0.5, 1.0}, {20, 12.0}, {nullptr, 4.0}, {6.5, 6.5}};
    for (const auto& [given, want] : cases) {
        StageRig rig;
        Record s = settings(rates(192000), Record::array());
        // For the null row the key is left out altogether, so the default is tested with a missing
        // key and not with a null value.
        if (!given.is_null())
            s["prefetch_cushion_seconds"] = given;
        rig.stage.player_settings = s;
        rig.stage.player_setup();
        EXPECT_DOUBLE_EQ(rig.stage.prefetch_cushion_requested_seconds, want) << given;
    }
}

TEST(InputStageGeometry, SettingsWithoutRatesKeepTheGeometryAndSendNothing)
{
    StageRig rig;
    rig.stage.player_settings = settings(rates(192000), Record::array());
    rig.stage.player_setup();
    // Takes the message of the first setup off the queue. Otherwise the check for an empty queue
    // at the end would find that one.
    rig.data_out();
    // This record has a centre but no sampling rates, so there is nothing to compute a geometry
    // from. The 14400 of the first setup must survive.
    rig.stage.player_settings = Record{{"center_frequency_hz", kCenter}};
    rig.stage.player_setup();
    EXPECT_EQ(rig.stage.samples_per_block_hf, 14400);
    EXPECT_TRUE(rig.data_out().empty());
}

TEST(InputStageGeometry, RingWarningAboveASlotOnly)
{
    // 24000 IF samples per block: 36000 with the overlaps; one more gives 36001
    for (const double if_rate : {24000.0, 24001.0}) {
        StageRig rig;
        // One block a second makes the IF rate the block size. The overlap is a quarter of it in
        // whole samples, 6000 at both rates, so 24000 + 12000 = 36000 just fits a slot and 24001 +
        // 12000 = 36001 does not.
        rig.stage.player_settings = settings(rates(192000, if_rate, 12000, 1), Record::array());
        testing::internal::CaptureStdout();
        rig.stage.player_setup();
        const std::string out = testing::internal::GetCapturedStdout();
        const bool warned = out.find("exceeds the shared ring slot, falling back to queue transport") != std::string::npos;
        // The warning is debug output, so with debug output disabled the test expects silence at
        // both rates. The size check below it holds either way.
        EXPECT_EQ(warned, debug::enable_debug_output() && rig.stage.samples_per_block_if_full > 36000) << if_rate;
        EXPECT_EQ(rig.stage.samples_per_block_if_full, if_rate == 24000.0 ? 36000 : 36001);
    }
}

// ---------------------------------------------------------------- requests

TEST(InputStageRequests, LoopHandlesRequestsInOrderAndStopsAtEnd)
{
    StageRig rig;
    // An unknown request must neither stop the loop nor produce a report. The requests behind it
    // are still handled, as the values checked below show.
    rig.in.put(Record::array({"bogus"}));
    rig.in.put(Record::array({"tune", 1000000, false}));  // before any start: nothing changes
    // The first number is the phase in units of pi: 0.5 is a quarter turn, so phase_rotation
    // becomes exp(i * pi / 2) = i. The other two are the gains of channels A and B.
    rig.in.put(Record::array({"phasing", 0.5, 0.3, 0.7}));
    rig.in.put(Record::array({"test", 42}));
    rig.in.put(Record::array({"recording", Record::object(), false}));
    rig.in.put(Record::array({"end"}));
    // Put behind "end" on purpose. If the loop drained its queue before stopping, request_id would
    // become 5 and the check for 0 would fail.
    rig.in.put(start_request(5, settings(rates(192000), Record::array())));
    process_context::flush_queues();
    rig.stage.run();  // returns after "end"

    EXPECT_TRUE(rig.stage.quit_requested);
    // Still the empty object: the tune found no settings to change and must not create a playback
    // frequency on its own.
    EXPECT_EQ(rig.stage.player_settings, Record::object());
    EXPECT_EQ(rig.stage.request_id, 0);  // the start behind "end" is never handled
    EXPECT_NEAR(rig.stage.phase_rotation.real(), 0.0, 1e-12);
    EXPECT_NEAR(rig.stage.phase_rotation.imag(), 1.0, 1e-12);
    EXPECT_EQ(rig.stage.balance_a, 0.3);
    EXPECT_EQ(rig.stage.balance_b, 0.7);
    EXPECT_EQ(rig.stage.test, 42);
    const auto info = rig.info_out();
    // Of all the requests above, the one about a recording is the sole one to answer. Its id is 0
    // because no start has set one.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], Record::array({rc::RECORDING_SWITCHED, 0, "", "There is no live recording to switch."}));
}

TEST(InputStageRequests, TunesKeepTheLaterFrequencyAndAnAnnouncedNewChannel)
{
    StageRig rig;
    rig.stage.player_settings = settings(rates(2000000), Record::array());
    rig.stage.player_setup();
    // A unit phasor away from the start position (1, 0). If a tune reset the oscillator, the two
    // checks at the end would see it.
    rig.stage.oscillator_real = 0.6;
    rig.stage.oscillator_imag = 0.8;
    rig.stage.process_request_tune(Record::array({"tune", 999000, true}));
    // The oscillator frequency is in radians per HF sample, and its sign is that of centre minus
    // playback: (1000000 - 999000) * 2 * pi / 2000000 = pi / 1000. Tuning below the centre turns
    // it forwards, tuning above turns it backwards.
    EXPECT_DOUBLE_EQ(rig.stage.oscillator_frequency, std::numbers::pi / 1000);
    rig.stage.process_request_tune(Record::array({"tune", 998000, false}));
    ASSERT_TRUE(rig.stage.retune_pending);
    // The two tunes merge into one pending retune. The frequency is that of the second, but the
    // true flag of the first stays, because the next stage has not yet heard of the new channel
    // and would miss it if the second tune overwrote it with false.
    EXPECT_EQ(*rig.stage.retune_pending, std::pair(998000.0, true));
    EXPECT_EQ(rig.stage.player_settings["playback_frequency_hz"], 998000);
    EXPECT_EQ(rig.stage.oscillator_real, 0.6);  // the phasor goes on where it stood
    EXPECT_EQ(rig.stage.oscillator_imag, 0.8);
}

TEST(InputStageRequests, NothingToPlayAndPhasingSurvivesStarts)
{
    StageRig rig;
    // Sent before the starts, because a start must leave the phase and the gains alone. A phase of
    // 1.0 is half a turn, hence the rotation of -1 checked at the end.
    rig.stage.process_request_phasing(Record::array({"phasing", 1.0, 0.2, 0.8}));
    rig.stage.process_request_start(start_request(3, settings(rates(192000), Record::array())));
    rig.stage.process_request_start(start_request(4, settings(rates(192000), Record::array())));
    const auto info = rig.info_out();
    // One error for each of the two starts, each with its own request id. The second is compared
    // in full.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[1], Record::array({rc::PLAYBACK_ERROR, 4, "Nothing to play: no recording and no SDR."}));
    EXPECT_TRUE(rig.stage.command_queue.empty());
    EXPECT_EQ(rig.stage.state_machine, "IDLE");
    // The credit takes over the id of the latest start even though that start was refused, so
    // credits are counted for request 4 from here on.
    EXPECT_EQ(rig.credit.generation(), 4);
    EXPECT_NEAR(rig.stage.phase_rotation.real(), -1.0, 1e-12);
    EXPECT_EQ(rig.stage.balance_a, 0.2);
}

TEST(InputStageRequests, RefusedStartsQueueNoCommand)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(192000, 20000));
    Record live = settings(rates(192000), Record::array());
    // a receiver no SoapySDR module offers, whatever modules the process
    // has loaded (earlier tests load the test modules) or the machine has
    live["live_settings"] = Record{{"device_args", "driver=ostrela_no_such_receiver"}};
    // without rates no block could ever be cut
    const Record no_rates = settings(Record::object(), Record::array({entry(path)}));
    const std::pair<Record, const char*> cases[] = {{live, rc::SDR_ERROR}, {no_rates, rc::PLAYBACK_ERROR}};
    // A new rig per case keeps the reports apart, so the single message belongs to the request
    // just made.
    for (const auto& [s, type] : cases) {
        StageRig rig;
        rig.stage.process_request_start(start_request(2, s));
        const auto info = rig.info_out();
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0][0], type);
        // A START left in the queue would let the next player() pass try to play something that
        // was already reported as refused.
        EXPECT_TRUE(rig.stage.command_queue.empty());
        EXPECT_EQ(rig.stage.state_machine, "IDLE");
    }
}

TEST(InputStageRequests, ResetKeepsOnlyStartsAndTheRequestEmptiesTheQueue)
{
    StageRig rig;
    // reset() drops the HALT but keeps both STARTs. It filters by command and does not merge
    // duplicates.
    rig.stage._add_command("HALT");
    rig.stage._add_command("START");
    rig.stage._add_command("START");
    rig.stage.reset();
    ASSERT_EQ(rig.stage.command_queue.size(), 2u);
    EXPECT_EQ(rig.stage.command_queue[0].command, "START");
    // Set by hand to show that the reset request brings the state back to IDLE itself, and clears
    // the STARTs that the plain reset() leaves.
    rig.stage.state_machine = "PLAYING";
    rig.stage.process_request_reset(Record::array({"reset"}));
    EXPECT_TRUE(rig.stage.command_queue.empty());
    EXPECT_EQ(rig.stage.state_machine, "IDLE");
}

// ---------------------------------------------------------------- resume

TEST(InputStageResume, RestartJustBehindTheReadHeadKeepsIt)
{
    TempDir dir;
    // The file has 1000 frames although the positions below run into the millions.
    // resume_read_position() compares numbers and file identity, so no recording of that length is
    // needed.
    auto r = linrad(2000000, 1000);
    r.file_name = "a.raw";
    const auto a = synth::write_recording(dir.path(), r);
    r.file_name = "b.raw";
    const auto b = synth::write_recording(dir.path(), r);
    const Record files = Record::array({entry(a), entry(b)});

    StageRig rig;
    auto& s = rig.stage;
    s.player_settings = settings(rates(2000000), files);
    s.player_setup();
    // At 2 MHz this window is 2.45 seconds of HF samples. The cases below are chosen around it and
    // need new numbers if it changes.
    ASSERT_EQ(s.resume_window_frames(), 4900000);
    // From here to the read position, the members are set as they would be in the middle of a
    // playback, without running one.
    s.is_dual_channel = false;
    s.file_format = "Linrad";
    s.use_current_file(a.string());
    s.file_offset = 5000000;

    struct Case {
        std::int64_t frame;
        std::int64_t index;
        double hf;
        bool resumes;
    };
    // A frame resumes if it is at most the window behind the read head at 5000000: 5000000 -
    // 100000 = 4900000 still does, and 99999 is one too far. The rows with frame 4000000 are well
    // within the window, so what refuses them is the index or the rate and not the distance.
    const Case cases[] = {
        {2000000, 0, 2000000, true},   // 3000000 behind
        {100000, 0, 2000000, true},    // exactly the window
        {99999, 0, 2000000, false},    // one frame more
        {5200000, 0, 2000000, false},  // ahead of the read head
        {4000000, 1, 2000000, false},  // another file
        {4000000, 0, 1000000, false},  // another HF rate
        {4000000, 2, 2000000, false},  // index outside the list
    };
    for (const auto& c : cases) {
        // player_setup() is not run again, so the window stays that of 2 MHz, and the row with 1
        // MHz is refused for its rate.
        s.player_settings = settings(rates(c.hf), files, c.frame, c.index);
        const auto got = s.resume_read_position(files);
        EXPECT_EQ(got.has_value(), c.resumes) << c.frame << " " << c.index << " " << c.hf;
        // The answer is the present read head and not the requested frame: playback goes on where
        // the reader already is.
        if (got) {
            EXPECT_EQ(*got, 5000000);
        }
    }
    // another spelling of the same path is the same file
    Record respelled = files;
    // The paths differ as strings but lead to the same file, so a plain string comparison would
    // wrongly reopen it.
    respelled[0]["path"] = (dir.path() / "." / "a.raw").string();
    s.player_settings = settings(rates(2000000), respelled, 4000000, 0);
    EXPECT_TRUE(s.resume_read_position(respelled));
    // Without an open file there is no read head to keep, so the same request that resumed a
    // moment ago no longer does.
    s.close_playback_file();
    EXPECT_FALSE(s.resume_read_position(respelled));
}

// ---------------------------------------------------------------- playback

namespace {

// Runs the player, giving back every credit, until it stops sending.
std::vector<DataBlock> play_all(StageRig& rig, std::vector<std::vector<Sample>>* samples = nullptr, int passes = 200)
{
    std::vector<DataBlock> all;
    // The limit on passes ends the loop for a stage that never becomes idle, so that a test fails
    // on its checks instead of hanging.
    for (int i = 0; i < passes; ++i) {
        rig.stage.player();
        auto got = rig.blocks();
        for (auto& b : got) {
            // The samples are taken before the credit goes back, since a returned credit lets the
            // stage write on in the ring. A negative slot marks a block that carries its samples
            // in the record.
            if (samples)
                samples->push_back(b.slot >= 0 ? rig.ring.read_copy<Sample>(int(b.slot), b.length)
                                               : *b.data);
            // Every block costs one credit. Without this the stage would stop after the credit's
            // depth and the loop would use up its passes.
            rig.credit.release(b.request_id);
            all.push_back(std::move(b));
        }
        // An empty pass alone does not end the loop: while the state is not IDLE, a later pass may
        // still send blocks or the closing report.
        if (got.empty() && rig.stage.state_machine == "IDLE")
            break;
    }
    return all;
}

}  // namespace

TEST(InputStagePlayback, IfBlocksInTheRingDatedOneBlockApartAndOverlapping)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(2000000, 1200000));
    const Record files = Record::array({entry(path)});
    StageRig rig;
    rig.stage.process_request_start(start_request(7, settings(rates(2000000), files)));
    std::vector<std::vector<Sample>> samples;
    const auto blocks = play_all(rig, &samples);

    ASSERT_GE(blocks.size(), 6u);
    // The list entry's date is the time of the recording's first frame, so block k is expected at
    // this time plus k times 50 ms.
    const std::int64_t t0 = files[0]["date"].get<std::int64_t>();
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(blocks[k].request_id, 7);
        // The ring slots are used in turn and start again at 0 after the last one.
        EXPECT_EQ(blocks[k].slot, std::int64_t(k % radio_shm::IF_RING_SLOTS));
        EXPECT_EQ(blocks[k].length, 3600);
        EXPECT_EQ(micros(blocks[k].date), t0 + std::int64_t(k) * 50000);
        EXPECT_EQ(blocks[k].restart_flag, k == 0);
        EXPECT_FALSE(blocks[k].halt_flag);
        // The count need not start at a fixed value, but it must grow by one from block to block
        // so that a gap would show.
        EXPECT_EQ(blocks[k].block_count, blocks[0].block_count + std::int64_t(k));
        if (k + 1 < blocks.size()) {
            // A block is 3600 samples long but advances by 2400, so its last 1200 samples are the
            // first 1200 of its successor: the two overlaps of 600. They are compared for exact
            // equality, as both blocks must hold the same IF samples and not two separately
            // filtered versions.
            for (std::size_t n = 0; n < 1200; ++n)
                ASSERT_EQ(samples[k][2400 + n], samples[k + 1][n]) << n;
        }
    }
    const auto info = rig.info_out();
    // The order matters: first the reason why playback ended, then the halt that the stage made by
    // itself.
    ASSERT_EQ(types(info), (std::vector<std::string>{rc::PLAYBACK_STATUS, rc::PLAYBACK_ASYNC_HALT}));
    EXPECT_EQ(info[0][2], "Playback reached end of recording.");
}

TEST(InputStagePlayback, OversizedBlocksTravelInTheirRecords)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(480000, 480000));
    StageRig rig;
    // 48000 IF samples per block: 72000 with the overlaps, twice a ring slot
    rig.stage.process_request_start(start_request(1, settings(rates(480000, 240000, 48000, 5),
                                                              Record::array({entry(path)}))));
    const auto blocks = play_all(rig);
    ASSERT_GE(blocks.size(), 2u);
    for (const auto& b : blocks) {
        // Slot -1 says that the ring was not used, and a reader must take the samples from the
        // data field instead. The length field is set in both ways of transport.
        EXPECT_EQ(b.slot, -1);
        EXPECT_EQ(b.length, 72000);
        ASSERT_TRUE(b.data);
        EXPECT_EQ(b.data->size(), 72000u);
    }
}

TEST(InputStagePlayback, TunedToneComesOutAtZeroHertz)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(192000, 192000));
    StageRig rig;
    rig.stage.process_request_start(
        start_request(1, settings(rates(192000), Record::array({entry(path)}), 0, 0, kCenter + 10000)));
    std::vector<std::vector<Sample>> samples;
    play_all(rig, &samples);
    ASSERT_GE(samples.size(), 10u);
    // the 10 kHz tone is DC now, and the -23 kHz one is outside the IF band
    const auto& x = samples[8];
    std::complex<double> mean = 0;
    double power = 0;
    for (const auto& v : x) {
        mean += std::complex<double>(v);
        power += std::norm(std::complex<double>(v));
    }
    mean /= double(x.size());
    // The average over the block keeps the part at zero frequency, so its magnitude is the tone's
    // amplitude of 0.4. This also pins the gain of the whole chain at one.
    EXPECT_NEAR(std::abs(mean), 0.4, 0.01);
    // Share of the block's power that lies at zero hertz. A slight mistuning would still give
    // about the right power but turn the phase during the block and lower this share.
    EXPECT_GT(std::norm(mean) / (power / double(x.size())), 0.999);
}

// Each IF sample is the tuned signal at its instant, the block's date plus its
// index at the IF rate: the resampling shifts nothing in time, at every
// number of half-band stages in front of libsoxr (4, 2, 1 and 0 here), also
// where the rate ratio does not reduce to small whole numbers (250 kS/s).
TEST(InputStagePlayback, IfSamplesAreTheSignalAtTheirDates)
{
    struct Case {
        std::int64_t hf;
        double if_rate, af;
    };
    for (const Case c : {Case{2000000, 48000, 24000}, Case{2000000, 240000, 48000}, Case{192000, 48000, 24000},
                         Case{250000, 48000, 24000}, Case{250000, 240000, 48000}}) {
        SCOPED_TRACE(testing::Message() << c.hf << " to " << c.if_rate);
        TempDir dir;
        auto rec = linrad(c.hf, c.hf / 2);
        // Without noise the expected signal can be written down from the tones alone, and the
        // remaining error is that of the arithmetic and of the 16-bit samples.
        rec.signal.noise_rms = 0.0;
        const auto path = synth::write_recording(dir.path(), rec);
        const Record files = Record::array({entry(path)});
        // The tones end up at 10000 - 7000 = 3000 Hz and -23000 - 7000 = -30000 Hz. The second is
        // outside a 48 kHz IF but inside a 240 kHz one, so the list of expected tones depends on
        // the case.
        const double tuned = 7000;
        StageRig rig;
        rig.stage.process_request_start(start_request(1, settings(rates(double(c.hf), c.if_rate, c.af), files, 0, 0,
                                                                  kCenter + tuned)));
        std::vector<std::vector<Sample>> samples;
        const auto blocks = play_all(rig, &samples);
        ASSERT_GE(blocks.size(), 6u);
        const std::int64_t t0 = files[0]["date"].get<std::int64_t>();
        // The first two blocks are left out, because the recording begins abruptly and the filters
        // need samples before it to give the steady signal.
        for (std::size_t k = 2; k < blocks.size(); ++k) {
            // The block's date gives the instant of its first sample, which belongs to the leading
            // overlap and not to the core.
            const double start = double(micros(blocks[k].date) - t0) / 1e6;
            double error = 0;
            for (std::size_t n = 0; n < samples[k].size(); ++n) {
                const double t = start + double(n) / c.if_rate;
                // Tones up to 0.45 times the IF rate count as passed: 21600 Hz at 48 kHz and
                // 108000 Hz at 240 kHz. The mixer turns a tone by the tuned frequency but leaves
                // its phase at time zero, so phase_rad goes in unchanged.
                std::complex<double> expected = 0;
                for (const auto& tone : rec.signal.tones)
                    if (std::abs(tone.frequency_hz - tuned) < 0.45 * c.if_rate)
                        expected += std::polar(tone.amplitude,
                                               2 * std::numbers::pi * (tone.frequency_hz - tuned) * t + tone.phase_rad);
                error += std::norm(std::complex<double>(samples[k][n]) - expected);
            }
            // 16-bit samples; one HF sample late would be an error of 4e-3 and more
            EXPECT_LT(std::sqrt(error / double(samples[k].size())), 2e-4) << k;
        }
    }
}

namespace {

// Frequency of a complex tone sampled at `rate`, by a least-squares line
// through its unwrapped phase.
double tone_frequency(const std::vector<std::complex<double>>& x, double rate)
{
    // Needs a non-empty stream, and at least two samples for the slope, since with one the
    // denominator is zero.
    double phase = std::arg(x[0]), previous = phase;
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double wrapped = std::arg(x[n]);
        double step = wrapped - previous;
        // Brings the step into the range from -pi to pi. Going from 3.0 to -3.0 gives -6.0, which
        // becomes 0.283 after adding one full turn. This holds as long as the tone turns by less
        // than half a turn per sample, that is, lies below half the rate.
        step -= 2 * std::numbers::pi * std::round(step / (2 * std::numbers::pi));
        phase += n > 0 ? step : 0.0;
        previous = wrapped;
        const double t = double(n) / rate;
        st += t;
        sp += phase;
        stt += t * t;
        stp += t * phase;
    }
    const double count = double(x.size());
    // The usual slope of a least-squares line, in radians per second. All samples take part, so
    // noise at the two ends weighs less than in a plain difference of first and last phase.
    const double slope = (count * stp - st * sp) / (count * stt - st * st);
    return slope / (2 * std::numbers::pi);
}

}  // namespace

// A tone 1 kHz above the tuned frequency is 1 kHz in the IF at every
// recording rate, also where the rate ratio does not reduce to small whole
// numbers; tuned far off the centre, where the mixer's float oscillator
// turns fast.
TEST(InputStagePlayback, ToneKeepsItsPitchAtEveryRate)
{
    struct Case {
        std::int64_t hf;
        double if_rate, af;
    };
    const Case cases[] = {
        {62500, 48000, 24000},     {125000, 48000, 24000},   {192000, 48000, 24000},
        {250000, 48000, 24000},    {1000000, 48000, 24000},  {1250000, 48000, 24000},
        {2000000, 48000, 24000},   {2400000, 48000, 24000},  {10000000, 48000, 24000},
        {250000, 240000, 48000},   {1250000, 240000, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hf << " to " << c.if_rate);
        TempDir dir;
        // At 62500 Hz this tunes to 25856 Hz above the centre, and the tone at 26856 Hz is still
        // below the edge at 31250 Hz. Rounding keeps the frequencies whole numbers of hertz.
        const double tuned = std::round(0.4137 * double(c.hf)), pitch = 1000;
        synth::Recording rec;
        rec.format = synth::Format::Linrad;
        rec.signal.sampling_rate_hz = c.hf;
        // Three fifths of a second at each rate, which is enough for the eight blocks the test
        // requires.
        rec.signal.frames = c.hf * 3 / 5;
        rec.signal.tones = {{tuned + pitch, 0.5, 0.3, -1}};
        rec.center_frequency_hz = kCenter;
        const auto path = synth::write_recording(dir.path(), rec);
        StageRig rig;
        rig.stage.process_request_start(start_request(
            1, settings(rates(double(c.hf), c.if_rate, c.af), Record::array({entry(path)}), 0, 0, kCenter + tuned)));
        std::vector<std::vector<Sample>> samples;
        const auto blocks = play_all(rig, &samples);
        ASSERT_GE(blocks.size(), 8u);
        // the cores of the blocks after the first two, one stream
        const auto ov = std::size_t(rig.stage.overlap_size_if);
        const auto core = std::size_t(rig.stage.samples_per_block_if);
        // Joining whole blocks would repeat the overlaps and make the phase jump at each seam. The
        // cores, samples 600 to 2999 of 3600 at 48 kHz, follow each other without a gap.
        std::vector<std::complex<double>> stream;
        for (std::size_t k = 2; k < samples.size(); ++k)
            for (std::size_t n = ov; n < ov + core; ++n)
                stream.emplace_back(samples[k][n]);
        const double measured = tone_frequency(stream, c.if_rate);
        // The limit is one part in a million, or 0.001 Hz on a tone of 1 kHz. An IF rate that was
        // only nearly right would fail here although each single block looked fine.
        EXPECT_LT(std::abs(measured / pitch - 1) * 1e6, 1.0) << "measured " << std::setprecision(12) << measured;
    }
}

TEST(InputStagePlayback, RetuneKeepsThePhaseAndFlagsOnlyTheNextBlock)
{
    StageRig rig;
    auto& s = rig.stage;
    s.player_settings = settings(rates(192000), Record::array(), 0, 0, kCenter + 1000);
    s.player_setup();
    // Set by hand, since this test does not go through a start request. The sign is negative for
    // tuning above the centre.
    s.oscillator_frequency = -1000 * 2 * std::numbers::pi / 192000;
    const radio_messages::Date date{std::chrono::seconds{1700000000}};

    // a constant input shows the oscillator itself
    std::vector<Sample> block(std::size_t(s.samples_per_block_hf));
    // process_datablock() mixes in place: afterwards the block holds the input times the
    // oscillator. It has to be filled with ones again before each call, or the oscillator would be
    // applied twice.
    for (int i = 0; i < 3; ++i) {
        std::fill(block.begin(), block.end(), Sample(1.0f, 0.0f));
        s.process_datablock({std::span<Sample>(block)}, date);
    }
    // Marks where the blocks from before the retune end. The block at this index is the first one
    // cut afterwards.
    const std::size_t before = s.dataset_buffer.size();
    ASSERT_GE(before, 1u);
    for (const auto& b : s.dataset_buffer)
        EXPECT_FALSE(b.retune);
    // The phasor left behind by the last block is the value that the next block's first sample is
    // multiplied by.
    const std::complex<double> phasor(s.oscillator_real, s.oscillator_imag);

    s.process_request_tune(Record::array({"tune", kCenter + 3000, true}));
    // About -0.098 rad per HF sample, three times the step used before the retune.
    const double step = -3000 * 2 * std::numbers::pi / 192000;
    EXPECT_DOUBLE_EQ(s.oscillator_frequency, step);
    for (int i = 0; i < 2; ++i) {
        std::fill(block.begin(), block.end(), Sample(1.0f, 0.0f));
        s.process_datablock({std::span<Sample>(block)}, date);
        if (i == 0) {
            // the first sample continues from the phasor, then turns at the new rate
            EXPECT_NEAR(std::abs(std::complex<double>(block[0]) - phasor), 0.0, 1e-5);
            // With constant input, the ratio of two neighbouring samples is the turn per sample,
            // whatever phase the block started at.
            const auto turn = std::complex<double>(block[1]) / std::complex<double>(block[0]);
            EXPECT_NEAR(std::arg(turn), step, 1e-5);
        }
    }
    // At least two new blocks are needed: the first must carry the retune, and there must be
    // another to show that it is not repeated.
    ASSERT_GT(s.dataset_buffer.size(), before + 1);
    ASSERT_TRUE(s.dataset_buffer[before].retune);
    EXPECT_EQ(*s.dataset_buffer[before].retune, std::pair(double(kCenter + 3000), true));
    for (std::size_t k = before + 1; k < s.dataset_buffer.size(); ++k)
        EXPECT_FALSE(s.dataset_buffer[k].retune);
    // Handing the retune to a block uses it up. Otherwise later blocks would announce the same
    // tune again.
    EXPECT_FALSE(s.retune_pending);
}

// ---------------------------------------------------------------- files

TEST(InputStageFiles, BlockAcrossTheBorderAndTheEnd)
{
    TempDir dir;
    const auto two = two_files(dir.path(), 20000, 30000);
    const auto& p2 = two.p2;
    Record files = two.list();
    const std::int64_t d1 = files[0]["date"].get<std::int64_t>();
    // Going by frame count, the second file would begin 20000 / 192000 s = 104167 microseconds
    // after the first. The different value of 200000 shows which of the two dates the stage uses.
    const std::int64_t d2 = d1 + 200000;  // file 2 dated by its own entry
    files[1]["date"] = d2;

    StageRig rig;
    auto& s = rig.stage;
    s.process_request_start(start_request(1, settings(rates(192000), files)));
    ASSERT_EQ(s.samples_per_block_hf, 14400);
    const auto hf_block_date = [&] { return next_hf_block_date(s); };
    EXPECT_EQ(hf_block_date(), d1);
    EXPECT_EQ(s.file_offset, 14400);
    // 5600 frames of file 1 and 8800 of file 2, dated by its first frame in file 1
    EXPECT_EQ(hf_block_date(), d1 + 75000);
    EXPECT_EQ(s.file_list_index, 1);
    EXPECT_EQ(s.file_offset, 8800);
    EXPECT_EQ(s.current_file_path, p2.string());
    // The third block lies wholly in file 2 and takes its date from there: 8800 / 192000 s = 45833
    // microseconds after that file's own start.
    EXPECT_EQ(hf_block_date(), d2 + 45833);
    EXPECT_EQ(s.file_offset, 23200);
    // After reading up to frame 23200, only 6800 of the 30000 frames are left, less than an HF
    // block. The next call therefore reports the end and does not send a shortened block.
    s.dataset_buffer.clear();
    EXPECT_FALSE(s.prepare_data_file());
    const auto info = rig.info_out();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], Record::array({rc::PLAYBACK_STATUS, 1, "Playback reached end of recording."}));
}

TEST(InputStageFiles, SplitReadJoinsTheFramesOfBothFiles)
{
    TempDir dir;
    const auto two = two_files(dir.path(), 20000, 30000, 2);
    const auto& [r1, r2, p1, p2] = two;
    StageRig rig;
    auto& s = rig.stage;
    s.process_request_start(start_request(1, settings(rates(192000), two.list())));
    ASSERT_TRUE(s.is_dual_channel);
    // Arguments after the paths: the start frame in file 1, the frames to take from it, and the
    // frames to take from the beginning of file 2. 5000 + 9400 = 14400 makes one HF block.
    const auto data = s.read_block_split(p1.string(), p2.string(), 15000, 5000, 9400);
    auto want = synth::expected(r1.signal, r1.kind, 15000, 5000);
    // The second file continues the signal, so its first frame is number 20000 when computing the
    // expected samples.
    auto tail = synth::expected(r2.signal, r2.kind, 20000, 9400);
    want.insert(want.end(), tail.begin(), tail.end());
    ASSERT_EQ(data.size(), want.size());
    EXPECT_EQ(data.columns, 4);
    for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(data.data[k], want[k]) << k;

    // channels A and B as their own arrays, kept while the size stays
    const auto channels = s.split_channels(data);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0][1], Sample(want[4], want[5]));
    EXPECT_EQ(channels[1][1], Sample(want[6], want[7]));
    // A second call with the same size writes into the same arrays. A span taken from an earlier
    // call therefore shows the samples of the latest one.
    EXPECT_EQ(s.split_channels(data)[1].data(), channels[1].data());
}

TEST(InputStageFiles, EmptyFileInTheListIsSkippedToTheNextFile)
{
    TempDir dir;
    Record files = two_files(dir.path(), 20000, 20000).list();
    // The file on disk still holds 20000 frames. The stage goes by the count in the list, so it
    // skips the file without looking inside.
    files[0]["frames"] = 0;  // the list knew nothing of this file yet
    StageRig rig;
    auto& s = rig.stage;
    s.process_request_start(start_request(1, settings(rates(192000), files)));
    EXPECT_EQ(next_hf_block_date(s), files[1]["date"].get<std::int64_t>());
    EXPECT_EQ(s.file_list_index, 1);
    EXPECT_EQ(s.file_offset, 14400);
    // Skipping is silent: neither an error nor an end of playback is reported.
    EXPECT_TRUE(rig.info_out().empty());
}

TEST(InputStageFiles, FailuresEndPlaybackWithTheirReport)
{
    TempDir dir;
    auto r = linrad(192000, 20000);
    r.file_name = "good.raw";
    const auto good = synth::write_recording(dir.path(), r);
    const auto garbage = dir.path() / "garbage.raw";
    // A file that exists but has no readable header, to tell a failed open from a missing file.
    synth::write_file(garbage, synth::Bytes(4000, 0x55));
    const auto missing = (dir.path() / "missing.raw").string();

    // Copied from the good entry so that the path is all that is wrong with it. The stage finds
    // out when it opens the file.
    Record bad_next = entry(good);
    bad_next["path"] = missing;
    Record unreadable = entry(good);
    unreadable["path"] = garbage.string();
    // An entry with a null path closes a list. It counts as the end of the recording and not as a
    // missing file.
    Record terminator = Record{{"path", nullptr}, {"date", 0}, {"frames", 0}, {"file_format", ""}};

    struct Case {
        const char* name;
        Record files;
        std::int64_t index;
        const char* type;
        std::string text;
    };
    const Case cases[] = {
        {"missing file", Record::array({bad_next}), 0, rc::PLAYBACK_ERROR, "File " + missing + " not found."},
        {"missing next file", Record::array({entry(good), bad_next}), 0, rc::PLAYBACK_ERROR,
         "File " + missing + " not found."},
        {"unreadable file", Record::array({unreadable}), 0, rc::PLAYBACK_ERROR,
         "Failed to open file " + garbage.string()},
        {"start past the list", Record::array({entry(good)}), 1, rc::PLAYBACK_STATUS,
         "Playback reached end of recording."},
        {"terminator", Record::array({entry(good), terminator}), 0, rc::PLAYBACK_STATUS,
         "Playback reached end of recording."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig;
        rig.stage.process_request_start(start_request(9, settings(rates(192000), c.files, 0, c.index)));
        play_all(rig);
        const auto info = rig.info_out();
        // Whatever the reason, the report comes first and the stage's own halt second, and nothing
        // else is sent.
        ASSERT_EQ(types(info), (std::vector<std::string>{c.type, rc::PLAYBACK_ASYNC_HALT}));
        EXPECT_EQ(info[0][2], c.text);
        EXPECT_EQ(rig.stage.state_machine, "IDLE");
        // Blocks already prepared are dropped with the failure, so the extra player() pass below
        // has nothing to send.
        EXPECT_TRUE(rig.stage.dataset_buffer.empty());
        rig.stage.player();
        EXPECT_TRUE(rig.blocks().empty());
    }
}

// ---------------------------------------------------------------- halts

// A playback of request `id` that has sent the blocks the credit allows.
class InputStageHalts : public testing::Test {
protected:
    void play(std::int64_t id)
    {
        // One second of signal is far more than the credit lets through, so the stage is still
        // playing when play() returns.
        const auto path = synth::write_recording(dir.path(), linrad(192000, 192000));
        rig.stage.process_request_start(start_request(id, settings(rates(192000), Record::array({entry(path)}))));
        rig.stage.player();
        // A failed assertion here leaves play() but not the calling test. That is why the tests
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(rig.blocks().size(), 3u);  // the credit's depth
        ASSERT_EQ(rig.stage.state_machine, "PLAYING");
    }
    // Declared before the rig and therefore destroyed after it, so the directory outlives the
    // stage that may still have a recording in it open.
    TempDir dir;
    StageRig rig;
};

TEST_F(InputStageHalts, HaltRidesOnTheNextBlockThenIsAcknowledged)
{
    auto& s = rig.stage;
    ASSERT_NO_FATAL_FAILURE(play(2));
    s.process_request_halt(Record::array({"halt", true, true, true}));
    // One credit allows one more block, and this block has to carry the halt. The stage does not
    // send the halt as a message of its own.
    rig.credit.release(2);
    s.player();
    const auto last = rig.blocks();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0].halt_flag);
    EXPECT_TRUE(last[0].disable_soundcard);
    EXPECT_EQ(s.state_machine, "IDLE");
    // The acknowledgement carries the id of the halted request.
    EXPECT_EQ(rig.info_out(), (std::vector<Record>{Record::array({rc::PLAYBACK_INFO, 2, false, nullptr})}));
    EXPECT_FALSE(s.current_file_handle);  // CLOSE_FILE wins over RELEASE_FILE; both close the reader
    // Another credit must not start playback again: the stage is idle and its buffered blocks are
    // gone or ignored.
    rig.credit.release(2);
    s.player();
    EXPECT_TRUE(rig.blocks().empty());
}

TEST_F(InputStageHalts, HaltWithoutACreditCompletesAfterTheGraceTime)
{
    auto& s = rig.stage;
    ASSERT_NO_FATAL_FAILURE(play(3));  // no credit comes back after these
    s.process_request_halt(Record::array({"halt", false, false}));
    // The halt would ride on a block, but without a credit none can be sent. This pass just notes
    // the time from which the grace period runs.
    s.player();
    ASSERT_TRUE(s.halt_pending_since);
    // The rig's clock is moved by hand: at 0.29 s the stage must still wait, and at 0.31 s in all
    // it must give up. The grace time lies between the two.
    rig.wall += 0.29;
    s.player();
    EXPECT_EQ(s.state_machine, "PLAYING");
    EXPECT_TRUE(rig.info_out().empty());
    rig.wall += 0.02;
    testing::internal::CaptureStdout();
    s.player();
    const std::string out = testing::internal::GetCapturedStdout();
    if (debug::enable_debug_output()) {
        EXPECT_NE(out.find("RadioInputStage halting a starved stream"), std::string::npos);
    }
    EXPECT_EQ(s.state_machine, "IDLE");
    EXPECT_FALSE(s.halt_pending_since);
    // The receiver of the acknowledgement sees the same message as after a halt that went out with
    // a block.
    EXPECT_EQ(rig.info_out(), (std::vector<Record>{Record::array({rc::PLAYBACK_INFO, 3, false, nullptr})}));
    EXPECT_TRUE(s.current_file_handle);  // neither close nor release was asked
}

TEST_F(InputStageHalts, HaltBeforeTheFirstBlockIsAcknowledgedAtOnce)
{
    const auto path = synth::write_recording(dir.path(), linrad(192000, 50000));
    auto& s = rig.stage;
    s._add_command("HALT");  // stale: dropped before the start
    s.process_request_start(start_request(4, settings(rates(192000), Record::array({entry(path)}))));
    s.process_request_halt(Record::array({"halt", false, false}));
    // The answer is there before any player() pass. No block of this request has been sent, so
    // there is none to wait for.
    EXPECT_EQ(rig.info_out(), (std::vector<Record>{Record::array({rc::PLAYBACK_INFO, 4, false, nullptr})}));
    ASSERT_EQ(s.command_queue.size(), 1u);
    s.player();  // the stale halt goes, nothing starts
    EXPECT_TRUE(s.command_queue.empty());
    EXPECT_TRUE(rig.blocks().empty());
}

// ---------------------------------------------------------------- stall reports

TEST(InputStageStalls, ReportsAreRateLimitedAndCountWhatWasLeftOut)
{
    StageRig rig;
    auto& s = rig.stage;
    s.request_id = 6;
    // Parts of the elapsed time already accounted for, 70 ms together. The remainder is reported
    // as other_ms: 60 - 70 would be negative and becomes 0, while 80 - 70 gives 10.
    s.stall_read_ms = 30.0;
    s.stall_dsp_ms = 40.0;
    s.report_stall(60.0);
    rig.wall += 0.01;
    s.report_stall(55.0);  // too soon: counted only
    // The third call comes 50 ms after the first report, which is long enough for a new one. The
    // call after 10 ms was not.
    rig.wall += 0.04;
    s.report_stall(80.0);
    const auto info = rig.info_with_stalls();
    ASSERT_EQ(info.size(), 2u);
    const Record& first = info[0][2];
    EXPECT_EQ(info[0][0], rc::PLAYBACK_STALL);
    // Fixes the number of fields, so adding or removing one in the stall report must be done here
    // too.
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(first["other_ms"], 0.0);  // less in total than read and dsp
    EXPECT_EQ(first["suppressed"], 0);
    EXPECT_EQ(first["from_file"], true);
    const Record& second = info[1][2];
    // Tells the reader that one stall, the one of 55 ms, took place between the two reports
    // without being sent.
    EXPECT_EQ(second["suppressed"], 1);
    EXPECT_EQ(second["other_ms"], 10.0);
}

TEST(InputStageStalls, SlowPreparationIsReported)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(192000, 50000));
    StageRig rig;
    auto& s = rig.stage;
    s.process_request_start(start_request(1, settings(rates(192000), Record::array({entry(path)}))));
    double t = 0;
    // The clock moves on by being read, so the stall does not depend on the speed of the machine.
    // Four steps between readings make the 50 ms expected below.
    s.monotonic_clock = [&t] { return t += 0.0125; };  // every look at the clock costs 12.5 ms
    EXPECT_TRUE(s.prepare_data());
    const auto info = rig.info_with_stalls();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0][0], rc::PLAYBACK_STALL);
    EXPECT_GE(info[0][2]["elapsed_ms"].get<double>(), 50.0);
    // This is the first preparation after the start, so the time includes opening the file. The
    // offset of 14400 shows that one HF block was read.
    EXPECT_EQ(info[0][2]["reopened"], true);
    EXPECT_EQ(info[0][2]["file_offset"], 14400);
}

// ---------------------------------------------------------------- two antennas

TEST(InputStageDual, PremixAndPostmixAgree)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(192000, 192000, 2));
    const Record s = settings(rates(192000), Record::array({entry(path)}), 0, 0, kCenter + 10000);
    // Indexed by the combine mode itself, so the two mode constants have to be 0 and 1.
    std::vector<std::vector<Sample>> out[2];
    for (int mode : {RadioInputStage::CM_PREMIX, RadioInputStage::CM_POSTMIX}) {
        StageRig rig(false, mode);
        // Phase 0 and equal gains make the sum a plain average of the channels. The setting is
        // made before the start and stays in force through it.
        rig.stage.process_request_phasing(Record::array({"phasing", 0.0, 0.5, 0.5}));
        rig.stage.process_request_start(start_request(1, s));
        ASSERT_TRUE(rig.stage.is_dual_channel);
        play_all(rig, &out[mode]);
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    ASSERT_GE(out[0].size(), 10u);
    double peak = 0;
    double worst = 0;
    for (std::size_t k = 0; k < out[0].size(); ++k)
        for (std::size_t n = 0; n < out[0][k].size(); ++n) {
            peak = std::max(peak, double(std::abs(out[0][k][n])));
            worst = std::max(worst, double(std::abs(out[0][k][n] - out[1][k][n])));
        }
    // Guards the ratio below: if both modes gave silence they would agree perfectly and the
    // comparison would mean nothing.
    EXPECT_GT(peak, 0.1);
    // -110 dB is a ratio of about 3.2e-6, so with a peak of 0.2 no sample may differ by more than
    // about 6.3e-7. Identical outputs give minus infinity and pass.
    EXPECT_LT(20 * std::log10(worst / peak), -110.0);
}

// ---------------------------------------------------------------- the process

TEST(InputStageProcess, PlaysIntoTheRingHaltsAndEnds)
{
    TempDir dir;
    const auto path = synth::write_recording(dir.path(), linrad(192000, 192000));
    StageRig rig;  // queues, ring and credit; its stage object stays unused
    // The descriptors let the worker attach to the ring and credit that this rig has created, so
    // that both sides share the same slots and counts.
    Record args{{"process_name", "radioInputStage"},
                {"ring", rig.ring.descriptor()},
                {"credit", rig.credit.descriptor()},
                {"combine_mode", RadioInputStage::CM_PREMIX}};
    auto worker = process_context::get_context().start_worker("radioInputStage", args, {rig.in, rig.data, rig.info});
    rig.in.put(start_request(11, settings(rates(192000), Record::array({entry(path)}))));

    std::vector<Record> got;
    // Nothing gives credits back during this loop, so the worker sends its settings and three
    // blocks and then waits. Asking for a fifth message would run into the timeout.
    while (got.size() < 4) {  // the settings, then the blocks the credit allows
        auto r = rig.data.get(10.0);
        ASSERT_TRUE(r);
        got.push_back(std::move(*r));
    }
    // The settings must come before the first block, because the next stage needs the geometry to
    // read it.
    EXPECT_EQ(got[0].at(0), radio_messages::TAG_CONFIG);
    for (std::size_t k = 1; k < 4; ++k) {
        const auto b = radio_messages::from_record<DataBlock>(got[k]);
        EXPECT_EQ(b.request_id, 11);
        EXPECT_EQ(b.slot, std::int64_t(k - 1));
        EXPECT_EQ(b.restart_flag, k == 1);
        const auto samples = rig.ring.read_copy<Sample>(int(b.slot), b.length);
        EXPECT_GT(std::abs(samples[3000]), 0.0f);  // IF samples, not an empty slot
    }

    rig.in.put(Record::array({"halt", false, true}));
    process_context::flush_queues();
    // blocks go on as credits come back, until one carries the halt
    for (int sent = 0;; ++sent) {
        ASSERT_LT(sent, 20);
        rig.credit.release(11);
        auto next = rig.data.get(10.0);
        ASSERT_TRUE(next);
        if (radio_messages::from_record<DataBlock>(*next).halt_flag)
            break;
    }
    // a stall report may come first where the machine is loaded
    auto ack = rig.info.get(10.0);
    while (ack && ack->at(0) == rc::PLAYBACK_STALL)
        ack = rig.info.get(10.0);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, Record::array({rc::PLAYBACK_INFO, 11, false, nullptr}));

    rig.in.put(Record::array({"end"}));
    process_context::flush_queues();
    ASSERT_TRUE(worker.join(10.0));
    EXPECT_EQ(worker.exit_code(), 0);
}

TEST(InputStageFiles, ShortCushionIsReportedOnceUntilAReaderHasEnough)
{
    TempDir dir;
    auto r = linrad(10000000, 1000, 2);
    r.kind = synth::SampleKind::FLOAT;  // 16 bytes a frame: the byte cap bites
    const auto path = synth::write_recording(dir.path(), r);
    StageRig rig;
    auto& s = rig.stage;
    Record request = settings(rates(10000000), Record::array({entry(path)}));
    // 12 s at 10 MHz and 16 bytes a frame would take 1.92 GB. The cap of 256 MB holds 256000000 /
    // 160000000 = 1.6 s.
    request["prefetch_cushion_seconds"] = 12;
    s.process_request_start(start_request(1, request));

    testing::internal::CaptureStdout();
    s.open_data_file(path.string());
    s.open_data_file(path.string());  // the same shortfall again: no second line
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.prefetch_cushion_reported);
    EXPECT_EQ(*s.prefetch_cushion_reported, std::pair(1.6, 12.0));
    if (debug::enable_debug_output()) {
        // The whole captured output is compared, so a second line from the second open would fail
        // the test.
        EXPECT_EQ(out, "prefetch cushion 1.6 s, not the 12 s requested: 256 MB cap at 10000000 Hz\n");
    }

    // a reader with the cushion it asked for clears the memory
    request["prefetch_cushion_seconds"] = 1;
    s.process_request_start(start_request(2, request));
    s.open_data_file(path.string());
    EXPECT_FALSE(s.prefetch_cushion_reported);
}

TEST(InputStageDual, PhasingTurnsChannelBFromTheNextBlockOnly)
{
    StageRig rig(true, RadioInputStage::CM_POSTMIX);
    auto& s = rig.stage;
    s.player_settings = settings(rates(192000), Record::array(), 0, 0, kCenter + 1000);
    s.player_setup();
    s.is_dual_channel = true;
    // Set by hand, as no start request is made here.
    s.oscillator_frequency = -1000 * 2 * std::numbers::pi / 192000;
    const radio_messages::Date date{std::chrono::seconds{1700000000}};
    std::vector<Sample> a(std::size_t(s.samples_per_block_hf)), b(a.size());

    // constant inputs show each channel's oscillator
    const auto block = [&] {
        std::fill(a.begin(), a.end(), Sample(1.0f, 0.0f));
        std::fill(b.begin(), b.end(), Sample(1.0f, 0.0f));
        // Read before the call: this is the value the block's first sample is multiplied by, and
        // the one returned for comparison.
        const std::complex<double> phasor(s.oscillator_real, s.oscillator_imag);
        s.process_datablock({std::span<Sample>(a), std::span<Sample>(b)}, date);
        return phasor;
    };
    block();
    block();
    // With no phasing set, both channels are mixed with the same oscillator.
    EXPECT_NEAR(std::abs(std::complex<double>(b[0]) - std::complex<double>(a[0])), 0.0, 1e-6);
    const std::complex<double> last_a(a.back());

    // A phase of 0.5 is a quarter turn, so channel B gains a factor of i against A. The change
    // must not touch the oscillator itself, which A still follows.
    s.process_request_phasing(Record::array({"phasing", 0.5, 0.5, 0.5}));
    const auto next = block();
    const std::complex<double> i(0.0, 1.0);
    // A goes on one step after where it stood; B is A turned by a quarter
    EXPECT_NEAR(std::abs(std::complex<double>(a[0]) - next), 0.0, 1e-5);
    // Checks the seam in A: the new block begins exactly one oscillator step after the last sample
    // of the previous one, so the request caused no jump.
    EXPECT_NEAR(std::abs(next - last_a * std::polar(1.0, s.oscillator_frequency)), 0.0, 1e-5);
    EXPECT_NEAR(std::abs(std::complex<double>(b[0]) - next * i), 0.0, 1e-5);
    // The quarter turn must still hold at the last of the 14400 samples, which shows that B turns
    // at the same speed as A. The tolerance is wider there than at the first sample.
    EXPECT_NEAR(std::abs(std::complex<double>(b.back()) - std::complex<double>(a.back()) * i), 0.0, 1e-4);
}

TEST(InputStageDual, PhasingAppliesTheDiversityCombinerWeights)
{
    // what the radio controller sends for a setting: phase / 180 and the two channel gains
    const std::pair<double, diversity::Value> settings[] = {{0, "A"}, {-45, "B"}, {90, 2}, {180, 1.0}, {-90, -2},
                                                          {33.3, 0.4}, {-170, -7.5}};
    for (const auto& [phase, balance] : settings) {
        StageRig rig;
        const auto [gain_a, gain_b] = diversity::channel_gains(balance);
        // The request takes the phase in half turns, so 90 degrees is sent as 0.5 and -45 as
        // -0.25.
        rig.stage.process_request_phasing(Record::array({"phasing", phase / 180.0, gain_a, gain_b}));
        const auto [w_a, w_b] = diversity::combiner_weights(phase, balance);
        EXPECT_EQ(rig.stage.balance_a, w_a.real()) << phase;
        // The stage keeps rotation and gain of channel B apart, and their product must be the
        // combiner's complex weight. Channel A is never turned, so its weight is compared as a
        // real number.
        EXPECT_NEAR(std::abs(rig.stage.phase_rotation * rig.stage.balance_b - w_b), 0.0, 1e-15) << phase;
    }
}
