// The playback measurement: configuration and layout, the phases on scripted
// reads and time, the verdict's edges, the report, and a real run on a
// synthetic recording.
#include "radio/playback_diagnostics.h"

#include "analysis/data_container.h"
#include "report_lines.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace pd = playback_diagnostics;
using Record = pd::Record;

namespace {

// ---- scripted time and reads

// Time stands still but for what the reads, the work and the sleeps take.
struct ScriptedTime {
    // In seconds. Starting at 100 rather than 0 shows in the expected deadlines, such as 100.0 +
    // 0.592 + 0.075 in the paced test.
    double t = 100.0;
    std::vector<double> sleeps;  // deadlines slept to
};

// A reader whose every read costs what `read_ms` says for its position.
class ScriptedReader : public sdr_data_file::SampleReader {
public:
    // The clock and the read log are held by reference and must outlive the reader, while the cost
    // function is the reader's own copy. Readers opened from one Scripted therefore share one
    // clock and one list of positions.
    ScriptedReader(ScriptedTime& time, std::function<double(std::int64_t)> read_ms, std::vector<std::int64_t>& reads)
        : time_(time), read_ms_(std::move(read_ms)), reads_(reads)
    {
    }
    void seek(std::int64_t frame_pos) override { position_ = frame_pos; }
    // Hands back the full frame count whatever the position, with no end of file, so a phase has
    // to stop by itself from the frame count in the header. A read past the end would show in the
    // logged positions.
    sdr_data_file::Samples read(std::int64_t frame_count, std::string_view) override
    {
        // Logged before the position moves on, so the list holds the first frame of each read.
        reads_.push_back(position_);
        time_.t += read_ms_(position_) / 1000;
        // Two zero floats a frame. The returned samples point into this buffer, so they are valid
        // until the next read or the end of the reader.
        buffer_.assign(std::size_t(frame_count) * 2, 0.0f);
        position_ += frame_count;
        sdr_data_file::Samples s;
        s.data = buffer_.data();
        s.rows = frame_count;
        return s;
    }
    void close() override {}

private:
    ScriptedTime& time_;
    std::function<double(std::int64_t)> read_ms_;
    std::vector<std::int64_t>& reads_;
    std::int64_t position_ = 0;
    std::vector<float> buffer_;
};

// By default a read costs 1 ms and the work on a block 2 ms, so a block takes 3 ms unless a test
// scripts something else. The expected timings then do not depend on the speed of the machine.
struct Scripted {
    ScriptedTime time;
    std::vector<std::int64_t> reads;
    std::function<double(std::int64_t)> read_ms = [](std::int64_t) { return 1.0; };
    std::function<double(std::int64_t)> dsp_ms = [](std::int64_t) { return 2.0; };
    std::int64_t dsp_calls = 0;
    // The lambdas capture this object, so it must stay alive and in place while the services are
    // in use. Set read_ms before a phase opens its reader, because the reader is given a copy at
    // that moment.
    pd::MeasurementServices services()
    {
        pd::MeasurementServices s;
        s.now = [this] { return time.t; };
        // The deadline is logged even when it has passed, but the clock does not run backwards: at
        // 100.6 a sleep until 100.5 leaves 100.6.
        s.sleep_until = [this](double until) {
            time.sleeps.push_back(until);
            time.t = std::max(time.t, until);
        };
        s.open_reader = [this](const pd::MeasurementConfig&, const pd::RadioInputStage&) {
            return std::make_unique<ScriptedReader>(time, read_ms, reads);
        };
        // The cost is looked up by a running block number from 0, which goes on counting across
        // phases that share this object. Neither the stage nor the samples are touched.
        s.dsp_block = [this](pd::RadioInputStage&, const sdr_data_file::Samples&) {
            time.t += dsp_ms(dsp_calls++) / 1000;
        };
        return s;
    }
};

// A stage of the given block length; nothing of it runs.
struct Stage {
    // The constructor gets empty inputs and the two sizes are written afterwards, so a test picks
    // a block length directly, without a rate or a recording that would lead to it.
    explicit Stage(std::int64_t block_frames, std::int64_t prefetch_frames = 0)
        : stage({}, {}, {}, nullptr, nullptr)
    {
        stage.samples_per_block_hf = block_frames;
        stage.prefetch_data_size = prefetch_frames;
    }
    pd::RadioInputStage stage;
};

// Describes a recording that need not exist. The file size is derived from the frames so that the
// header agrees with itself: 250000 frames of one channel at 2 bytes a value take 4 bytes a frame,
// so 44 + 1000000 = 1000044 bytes.
pd::Header header(std::int64_t rate, std::int64_t frames, int bytes_per_value = 2, int channels = 1)
{
    pd::Header h;
    h.format = "RCVR";
    h.subtype = "PCM_16";
    h.sampling_rate_hz = rate;
    h.num_iq_channels = channels;
    h.bytes_per_datavalue = bytes_per_value;
    h.frames = frames;
    h.data_start_pos = 44;
    h.file_size_bytes = 44 + frames * h.bytes_per_frame();
    return h;
}

pd::DiagnosisProfile profile(int paced_seconds = 20)
{
    // A copy of the quick profile with its own playback length. The other figures stay those of
    // the real profile, and expected counts below, such as three skips or 261 capacity blocks,
    // change when that profile changes.
    pd::DiagnosisProfile p = *pd::find_profile("quick");
    p.paced_seconds = paced_seconds;
    return p;
}

data_container::FileInfo file(const std::string& path, std::int64_t frames, bool accessible = true)
{
    data_container::FileInfo f(std::filesystem::path(path).filename().string(), {}, frames, "WAV-RCVR");
    f.path = path;
    f.accessible = accessible;
    return f;
}

}  // namespace

// ------------------------------------------------------------------ configuration and layout

TEST(PlaybackDiagnosisConfig, TunesAQuarterOfTheRateAwayAndTakesRatesFromTheDemodulator)
{
    // A quarter of the rate is added to the centre and cut to whole hertz: 7000000 + 500000 =
    // 7500000, and 192000.5 / 4 = 48000.125 gives 48000. A missing centre counts as 0. The last
    // case overrides the intermediate rate alone and keeps the audio rate of its demodulator.
    struct Case {
        double rate;
        std::optional<double> centre;
        Record settings;
        std::int64_t playback_hz;
        Record if_hz, af_hz;
        std::string demodulator;
    };
    for (const auto& c : std::vector<Case>{
             {2000000, 7000000, Record::object(), 7500000, 48000, 24000, "AM"},
             {1000001, 0, Record::object(), 250000, 48000, 24000, "AM"},
             {1000000, std::nullopt, {{"demodulator", "FM"}}, 250000, 240000, 48000, "FM"},
             {192000.5, 0, {{"demodulator", "USB"}, {"sampling_rate_if_hz", 96000}}, 48000, 96000, 24000, "USB"}}) {
        data_container::DataContainer dc;
        dc.sampling_rate_hz = c.rate;
        dc.center_frequency_hz = c.centre;
        // The second entry has no name and no frames. It does not count as a file, hence the
        // file_count of 1 below.
        dc.file_list = {file("/rec/a.wav", 1000), data_container::FileInfo(std::nullopt, {}, 0)};
        // No profile is called "fast"; an unknown name falls back to "quick", as checked below.
        const auto [config, error] = pd::build_config(&dc, c.settings, 20, 4.0, "fast");
        ASSERT_TRUE(config) << error;
        EXPECT_EQ(config->playback_frequency_hz, c.playback_hz) << c.rate;
        EXPECT_EQ(config->sampling_rate_hf_hz, static_cast<std::int64_t>(c.rate));
        EXPECT_EQ(config->sampling_rate_if_hz, c.if_hz);
        EXPECT_EQ(config->sampling_rate_af_hz, c.af_hz);
        EXPECT_EQ(config->demodulator, c.demodulator);
        EXPECT_EQ(config->profile, "quick");
        EXPECT_EQ(config->file_count, 1);
        // The config must survive the way into a record and back without loss, so a field added to
        // one direction but not to the other is caught here once it holds something other than its
        // default.
        EXPECT_EQ(pd::MeasurementConfig::from_record(config->to_record()).to_record(), config->to_record());
    }
}

TEST(PlaybackDiagnosisConfig, ChoosesTheAskedFileOrTheLongestReachableAndRefusesWithItsTexts)
{
    data_container::DataContainer dc;
    // An empty file list is treated like no analysis at all. The checks run in a fixed order, list
    // first, then sampling rate, then reachable files, and the steps below remove one obstacle at
    // a time to meet each text in turn.
    EXPECT_EQ(pd::build_config(&dc, {}, 20, 4.0).second, "No analysis is loaded.");
    EXPECT_EQ(pd::build_config(nullptr, {}, 20, 4.0).second, "No analysis is loaded.");
    dc.file_list = {data_container::FileInfo(std::nullopt, {}, 0)};
    EXPECT_EQ(pd::build_config(&dc, {}, 20, 4.0).second, "The loaded analysis has no sampling rate.");
    dc.sampling_rate_hz = 48000;
    EXPECT_EQ(pd::build_config(&dc, {}, 20, 4.0).second,
              "None of this analysis's I/Q files can be reached. Connect the drive the recording is on and load the "
              "analysis again.");

    // The first two files tie at 1000 frames, and the earlier one wins as the longest. The third
    // is far shorter, so picking it can come only from asking for it.
    dc.file_list = {file("/r/a.wav", 1000), file("/r/b.wav", 1000), file("/r/c.wav", 10),
                    data_container::FileInfo(std::nullopt, {}, 0)};
    // The dual format is set on the first file while file 1 is asked for further down, so
    // is_dual_channel does not come from the chosen file.
    dc.file_list.front().file_format = "Linrad-dual";
    EXPECT_EQ(pd::_choose_file(dc, 2), 2u);
    EXPECT_EQ(pd::_choose_file(dc, -1), 0u);
    // Index 4 is one past the last of four entries. Like -1 it means no choice and leads to the
    // longest file instead of an error.
    EXPECT_EQ(pd::_choose_file(dc, 4), 0u);
    dc.file_list[2].accessible = false;
    // An asked file that cannot be reached is passed over for the longest reachable one.
    EXPECT_EQ(pd::_choose_file(dc, 2), 0u);
    const auto config = pd::build_config(&dc, {}, 20, 4.0, "thorough", 1, "analysis_9k").first;
    EXPECT_EQ(config->file_index, 1);
    // The unreachable third file still counts, the entry without a name does not.
    EXPECT_EQ(config->file_count, 3);
    EXPECT_TRUE(config->is_dual_channel);
    EXPECT_EQ(config->profile, "thorough");
}

TEST(PlaybackDiagnosisLayout, TheCappedPrefetchRingAndTheReadRegions)
{
    // The 3200000 frames asked for are cut to 1048576 a buffer. The cushion of 1.31072 s at 12 MHz
    // is 15728640 frames, or 15 such buffers, and the total of 268435456 bytes equals 16 buffers
    // at 16 bytes a frame.
    Stage s(150000, 3200000);
    const auto g = pd::_geometry_record(s.stage, header(12000000, 1000000, 4, 2));
    EXPECT_EQ(g["prefetch_frames_per_buffer"], 3200000);
    EXPECT_EQ(g["prefetch_frames_capped"], 1048576);
    EXPECT_DOUBLE_EQ(g["cushion_achieved_seconds"].get<double>(), 1.31072);
    EXPECT_EQ(g["prefetch_total_bytes"], 268435456);
    EXPECT_EQ(g["resample_mode"], "RM_STREAM");
    // A number without a known mode is shown as its digits.
    EXPECT_EQ(pd::_resample_mode_name(7), "7");

    struct Case {
        std::int64_t frames, block;
        double rate;
        std::int64_t paced, skip, capacity;
        bool crowded;
    };
    // In the first case playback starts at a fifth of the file, 12000000, and the skips follow 20
    // s x 250000 = 5000000 frames later. With 100000 frames the later regions are pulled back to
    // 80000, the last place where a block of 20000 fits. A file shorter than one block gets 0 for
    // all three.
    for (const Case c : {Case{60000000, 5000, 250000, 12000000, 17000000, 24000000, false},
                         Case{25000000, 5000, 250000, 5000000, 10000000, 17000000, true},
                         Case{100000, 20000, 250000, 20000, 80000, 80000, true},
                         Case{1000, 20000, 1000, 0, 0, 0, true}}) {
        const auto r = pd::_regions(c.frames, c.block, c.rate, *pd::find_profile("quick"));
        EXPECT_EQ(r["paced_start_frame"], c.paced) << c.frames;
        EXPECT_EQ(r["skip_start_frame"], c.skip) << c.frames;
        EXPECT_EQ(r["capacity_start_frame"], c.capacity) << c.frames;
        EXPECT_EQ(r["crowded"], c.crowded) << c.frames;
    }
    // needed exactly 0.55 of the file is not crowded
    pd::DiagnosisProfile paced_only{"", 55, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(pd::_regions(100, 1, 1, paced_only)["crowded"], false);
    paced_only.paced_seconds = 56;
    EXPECT_EQ(pd::_regions(100, 1, 1, paced_only)["crowded"], true);
}

TEST(PlaybackDiagnosisLayout, StatisticsHistogramAndWrap)
{
    const auto one = pd::_stats({7});
    EXPECT_EQ(one["median"], 7.0);
    EXPECT_EQ(one["p95"], 7.0);
    // Given out of order, so the function has to sort. The even count takes the mean of 2 and 3 as
    // the median, and p95 is the actual value 4, where interpolating would give 3.85.
    const auto four = pd::_stats({4, 1, 3, 2});
    EXPECT_EQ(four["median"], 2.5);
    EXPECT_EQ(four["mean"], 2.5);
    EXPECT_EQ(four["p95"], 4.0);
    std::vector<double> v21;
    for (int i = 1; i <= 21; ++i)
        v21.push_back(i);
    // With 21 values p95 is the 20th, not the largest; shorter lists cannot tell the two apart.
    EXPECT_EQ(pd::_stats(v21)["p95"], 20.0);

    // The values sit on both sides of band edges at a quarter, one and three times the 75 ms
    // budget. A value on an edge belongs to the band above it: 74.99 is counted in band 3 and 75
    // in band 4, so bands 0 to 3 are within budget.
    const auto h = pd::_histogram({18.74, 18.75, 74.99, 75, 224.99, 225}, 75);
    std::vector<std::int64_t> counts;
    for (const auto& band : h)
        counts.push_back(band[1].get<std::int64_t>());
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 1, 0, 1, 1, 1, 1}));
    // With a budget of 0 there is nothing to scale by, and both values land in the first band.
    EXPECT_EQ(pd::_histogram({5, 500}, 0)[0][1], 2);

    EXPECT_TRUE(pd::wrap(" \n\t ", 72).empty());
    // The first line is exactly 7 characters long, so the width itself still fits.
    EXPECT_EQ(pd::wrap("abc def ghi", 7), (std::vector<std::string>{"abc def", "ghi"}));
    // Runs of blanks and line breaks count as one gap between words. "abc def" needs 7 and is
    // split at width 6.
    EXPECT_EQ(pd::wrap("abc  def\nghi", 6), (std::vector<std::string>{"abc", "def", "ghi"}));
    const std::string long_word(80, 'x');
    // A word longer than the width gets a line of its own and is not cut, so a long path in a
    // report stays whole.
    EXPECT_EQ(pd::wrap("a " + long_word + " b", 72), (std::vector<std::string>{"a", long_word, "b"}));
}

TEST(PlaybackDiagnosisLayout, TheDriveIsTheMountWithTheLongestMountPointAboveTheFolder)
{
    // Some mount points are chosen to share their first letters with a folder that is not below
    // them. A plain prefix match would put /home/user/rec2 on the nfs mount of /home/user/rec;
    // matching by path parts leaves it on /home.
    const std::vector<pd::MountEntry> mounts = {
        {"/dev/sda1", "/", "ext4"}, {"/dev/sdb1", "/home", "xfs"}, {"srv:/rec", "/home/user/rec", "nfs"},
        {"/dev/sdc1", "/home/user/recordings2", "vfat"}};
    struct Case {
        const char* path;
        const char* filesystem;
    };
    for (const Case c : {Case{"/home/user/rec/a.wav", "nfs"}, Case{"/home/user/recordings/a.wav", "xfs"},
                         Case{"/home/user/rec2/a.wav", "xfs"}, Case{"/opt/a.wav", "ext4"}}) {
        const auto info = pd::_drive_info(c.path, mounts);
        EXPECT_EQ(info["filesystem"], c.filesystem) << c.path;
        // The drive entry is the folder of the file, not the device or the mount point.
        EXPECT_EQ(info["drive"], std::filesystem::path(c.path).parent_path().string());
    }
    const auto machine = pd::system_info();
    // The machine's figures stand apart from those of the drive, which depend on the recording's
    // path.
    EXPECT_FALSE(machine.contains("drive"));
    EXPECT_TRUE(machine.contains("ostrela"));
    EXPECT_TRUE(machine.contains("memory_total_gb"));
}

// ------------------------------------------------------------------ phases on scripted reads and time

TEST(PlaybackDiagnosisPhases, PacedPlaybackTimesEachBlockAgainstItsBudgetAndNeverCatchesUp)
{
    // 75 ms blocks of 150000 frames at 2 MHz; the first block takes 600 ms,
    // block 7 is read-bound and late, block 9 crosses a buffer boundary
    Scripted sc;
    // The start is not on a block boundary of the file, so the script finds the block number from
    // the distance to it: position 1450000 gives (1450000 - 400000) / 150000 = 7.
    const std::int64_t block = 150000, start = 400000;
    sc.read_ms = [&](std::int64_t pos) {
        const auto index = (pos - start) / block;
        return index == 0 ? 590.0 : index == 7 ? 90.0 : 1.0;
    };
    Stage s(block);
    pd::MeasurementConfig config;
    std::vector<std::string> progress;
    // With 2 ms of work added, block 0 takes 592 ms, block 7 takes 92 ms and the others 3 ms,
    // against a budget of 150000 / 2000000 = 75 ms.
    const auto r = pd::_phase_paced(config, s.stage, header(2000000, 100000000), start, profile(),
                                    [&](const std::string& t) { progress.push_back(t); }, {}, sc.services(), 1048576);
    // 20 s hold 266 whole periods of 75 ms; the remainder of 50 ms is not played.
    EXPECT_EQ(r["block_count"], 266);
    // scripted times are sums of reals: near, not equal
    EXPECT_NEAR(r["budget_ms"].get<double>(), 75.0, 1e-9);
    EXPECT_NEAR(r["first_block_ms"].get<double>(), 592.0, 1e-6);
    // Block 0 overran by far more than block 7 but is reported as first_block_ms and left out of
    // the late count. The one late block is due at 7 x 0.075 = 0.525 s.
    EXPECT_EQ(r["late_count"], 1);
    EXPECT_NEAR(r["late_worst"][0]["second"].get<double>(), 0.525, 1e-12);
    // The larger share decides the blame: 90 ms of reading against 2 ms of work.
    EXPECT_EQ(r["late_read_dominated"], 1);
    EXPECT_EQ(r["late_dsp_dominated"], 0);
    EXPECT_TRUE(r["crossing_ms"].is_object());
    // Band 3 ends at the budget. Neither the 3 ms blocks nor the late one at 92 ms belong in it.
    EXPECT_EQ(r["histogram"][3][1], 0);
    // the late first block restarts the schedule from its end: no burst
    EXPECT_NEAR(sc.time.sleeps.front(), 100.0 + 0.592 + 0.075, 1e-9);
    ASSERT_GE(progress.size(), 2u);
    // Progress is told in steps of 3 s of playback, not once a block.
    EXPECT_EQ(progress[0], "2/6  playback simulation, 3 s of 20 s...");
    EXPECT_EQ(progress[1], "2/6  playback simulation, 6 s of 20 s...");

    // four blocks fit from 400000 of 1000000 frames; one block alone is not enough
    Scripted few;
    // 400000 + 4 x 150000 is exactly 1000000, so a block that ends on the last frame is still
    // played. A buffer length of 0 means no boundaries, and the crossing figure is then null
    // instead of 0.
    const auto four = pd::_phase_paced(config, s.stage, header(2000000, 1000000), start, profile(), {}, {},
                                       few.services(), 0);
    EXPECT_EQ(few.reads, (std::vector<std::int64_t>{400000, 550000, 700000, 850000}));
    EXPECT_EQ(four["block_count"], 4);
    EXPECT_TRUE(four["crossing_ms"].is_null());
    EXPECT_EQ(four["buffer_seconds"], 0.0);
    Scripted one;
    // From 850000 one block fits. It would be the first block, which is timed apart, and nothing
    // would remain to judge.
    EXPECT_EQ(pd::_phase_paced(config, s.stage, header(2000000, 1000000), 850000, profile(), {}, {}, one.services(), 0),
              (Record{{"error", "not enough of the file could be played"}}));
}

TEST(PlaybackDiagnosisPhases, SkipsOpensCapacityAndDspOnScriptedReads)
{
    pd::MeasurementConfig config;
    Stage s(4800);
    // skips: a read after a jump takes what the script says; 5 ms is not the cushion
    {
        Scripted sc;
        std::vector<double> after_jump = {3.2, 4.9, 6.0};
        std::int64_t last = 0;
        sc.read_ms = [&](std::int64_t pos) {
            // Blocks read in sequence lie exactly 4800 frames apart, so a larger step is a jump.
            // The test on last keeps the reads at the start of the file from counting as one. When
            // the three scripted times are used up, later reads cost 0.5 ms.
            const bool jumped = pos - last > 4800 && last != 0;
            last = pos;
            if (!jumped || after_jump.empty())
                return 0.5;
            const double t = after_jump.front();
            after_jump.erase(after_jump.begin());
            return t;
        };
        const auto r = pd::_phase_skips(config, s.stage, header(250000, 50000000), 0, profile(), {}, sc.services());
        ASSERT_EQ(r["timings_ms"].size(), 3u);
        // The times match the script without the 2 ms of work, so a skip is measured by its read
        // alone.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(r["timings_ms"][i].get<double>(), (std::vector<double>{3.2, 4.9, 6.0}[i]), 1e-6);
        // 3.2 and 4.9 ms are under the limit of 5 ms, 6.0 ms is not, although it is well within
        // the budget of 4800 / 250000 = 19.2 ms.
        EXPECT_EQ(r["served_from_cushion"], 2);
        EXPECT_NEAR(r["budget_ms"].get<double>(), 19.2, 1e-9);
        Scripted cancelled;
        // A cancel that holds from the start still lets one read through. With no skip timed, the
        // phase answers with its text for a short file, not with "cancelled".
        EXPECT_EQ(pd::_phase_skips(config, s.stage, header(250000, 50000000), 0, profile(), [] { return true; },
                                   cancelled.services()),
                  (Record{{"error", "the file is too short for the reposition test"}}));
        EXPECT_EQ(cancelled.reads.size(), 1u);
    }
    // opens: three places rounded down to whole blocks
    {
        Scripted sc;
        const auto r = pd::_phase_open(config, s.stage, header(250000, 1000000), 4, profile(), {}, sc.services());
        // The places match 86, 88 and 90 percent of the file: 860000 / 4800 is 179.17, and 179 x
        // 4800 = 859200.
        EXPECT_EQ(sc.reads, (std::vector<std::int64_t>{859200, 878400, 897600}));
        EXPECT_EQ(r["attempts"].size(), 3u);
        Stage big(30000);
        Scripted two;
        pd::_phase_open(config, big.stage, header(250000, 100000), 4, profile(), {}, two.services());
        // 86000 and 88000 both round down to 60000. 90000 is a whole number of blocks, but a block
        // from there would end at 120000, past the 100000 frames, so that place is dropped.
        EXPECT_EQ(two.reads, (std::vector<std::int64_t>{60000, 60000}));
        Stage huge(20000);
        Scripted none;
        EXPECT_EQ(pd::_phase_open(config, huge.stage, header(250000, 10000), 4, profile(), {}, none.services()),
                  (Record{{"error", "the recording file is too short for an open measurement"}}));
    }
    // capacity: 261 whole blocks after an untimed first one
    {
        Scripted sc;
        const auto r = pd::_phase_capacity(config, s.stage, header(250000, 50000000), 4, 0, profile(), {}, sc.services());
        // One untimed read and 261 timed ones. 260 blocks would cover 4.992 s; the 261st takes the
        // total past 5 s, to 5.0112 s.
        EXPECT_EQ(sc.reads.size(), 262u);
        EXPECT_DOUBLE_EQ(r["seconds_of_recording"].get<double>(), 261 * 4800 / 250000.0);
        // From 4800 of 9600 frames a single block is left. The untimed first read uses it up.
        Scripted end;
        EXPECT_EQ(pd::_phase_capacity(config, s.stage, header(250000, 9600), 4, 4800, profile(), {}, end.services()),
                  (Record{{"error", "not enough of the file could be read"}}));
    }
    // DSP capacity: the pool is used round robin; a cancel before the first block
    {
        Scripted sc;
        Stage dsp(150000);
        pd::MeasurementConfig dual;
        dual.is_dual_channel = true;
        // The header has one frame, yet 40 blocks run, because this phase works on blocks in
        // memory. The pool is 96000000 bytes, which is 40 blocks of 150000 frames at 16 bytes. The
        // factor is 75 ms of signal over 2 ms of work, 37.5.
        const auto r = pd::_phase_dsp(dual, dsp.stage, header(2000000, 1), profile(), {}, sc.services());
        EXPECT_EQ(r["block_count"], 40);
        EXPECT_DOUBLE_EQ(r["pool_megabytes"].get<double>(), 91.552734375);
        EXPECT_NEAR(r["realtime_factor"].get<double>(), 37.5, 1e-6);
        EXPECT_EQ(pd::_phase_dsp(dual, dsp.stage, header(2000000, 1), profile(), [] { return true; }, sc.services()),
                  (Record{{"error", "cancelled"}}));
    }
}

TEST(PlaybackDiagnosisPhases, RawReadAsksForChunksOfTheDriveAlone)
{
    struct File : pd::RawFile {
        std::vector<std::int64_t>* asks;
        std::int64_t* at;
        void seek(std::int64_t offset) override { *at = offset; }
        // Claims to fill the whole span, so the sizes in the log are those the phase chose,
        // including the cut at the end of the file.
        std::int64_t read(std::span<std::byte> into) override
        {
            asks->push_back(std::int64_t(into.size()));
            return std::int64_t(into.size());
        }
    };
    struct Case {
        std::int64_t frames, size;
        int megabytes;
        std::int64_t start;
        std::vector<std::int64_t> asks;
    };
    const std::vector<std::int64_t> quick(24, 4194304);
    // Both starts are three quarters of the file size rounded down to a multiple of 65536: 750033
    // gives 11 x 65536 = 720896. In the small file the two asks, 262144 and 17004, add up to the
    // 279148 bytes left. The large one gives 24 chunks of 4 MB, the full 96 MB.
    for (const auto& c : std::vector<Case>{{250000, 1000044, 96, 720896, {262144, 17004}},
                                           {500000000, 2000000044, 96, 1499987968, quick}}) {
        Scripted sc;
        std::vector<std::int64_t> asks;
        std::int64_t at = -1;
        auto services = sc.services();
        services.open_raw = [&](const std::string&) {
            auto f = std::make_unique<File>();
            f->asks = &asks;
            f->at = &at;
            return f;
        };
        // The fake file takes no time, so the clock moves 1 ms on each look. Otherwise the chunks
        // would last 0 s and have no rate.
        services.now = [&] { return sc.time.t += 0.001; };
        pd::Header h = header(48000, c.frames);
        h.file_size_bytes = c.size;
        const auto r = pd::_phase_raw_read({}, h, c.megabytes, {}, services);
        EXPECT_EQ(at, c.start);
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(r["chunk_ms"]["count"], c.asks.size());
        EXPECT_EQ(pd::_phase_raw_read({}, h, c.megabytes, [] { return true; }, services),
                  (Record{{"error", "no data could be read"}}));
    }
    pd::Header tiny = header(48000, 1000);
    auto services = Scripted().services();
    EXPECT_EQ(pd::_phase_raw_read({}, tiny, 96, {}, services),
              (Record{{"error", "the recording file is too short for a throughput measurement"}}));
    // A failed open must not end the run: the exception becomes the phase's error text, with the
    // path and the system's message.
    services.open_raw = [](const std::string& p) -> std::unique_ptr<pd::RawFile> {
        throw std::system_error(ENOENT, std::generic_category(), p);
    };
    pd::MeasurementConfig gone;
    gone.file_path = "/gone.wav";
    EXPECT_EQ(pd::_phase_raw_read(gone, header(48000, 100000000), 96, {}, services)["error"],
              "/gone.wav: No such file or directory");
}

// ------------------------------------------------------------------ verdict and report

TEST(PlaybackDiagnosisVerdict, HeadlinesAndNotesAtTheirEdges)
{
    // A healthy run, far from the limits: the drive delivers 100 / 10 = 10 times what the
    // recording needs and no block is late. A case changes just the values it is about.
    const auto base = [] {
        return Record{{"required_mbytes_per_second", 10.0},
                      {"raw", {{"mbytes_per_second", 100.0}}},
                      {"capacity", {{"realtime_factor", 5.0}}},
                      {"dsp", {{"realtime_factor", 10.0}}},
                      {"paced", {{"late_fraction", 0.0}}},
                      {"geometry", {{"cushion_requested_seconds", 10.0}, {"cushion_achieved_seconds", 10.0},
                                    {"prefetch_max_bytes", 268435456}}}};
    };
    struct Case {
        const char* what;
        std::function<void(Record&)> change;
        std::string headline_start;
        std::string note_start;  // a note that must be there, or "!" + one that must not
    };
    // Cases come in pairs around a limit. The CPU verdict goes before the drive's when both fall
    // short. Raw 1.1 is enough, and a late share of exactly 0.01 is still marginal. The crossing
    // note needs more than five times the inside cost: 21 / 4 = 5.25 has it, 25 / 5 does not. A
    // dsp factor of 0 does not lead to the CPU verdict.
    const std::vector<Case> cases = {
        {"dsp 1.19, raw 0.5", [](Record& r) { r["dsp"]["realtime_factor"] = 1.19; r["raw"]["mbytes_per_second"] = 5.0; },
         "CPU bound - ", "!Even perfect prefetching"},
        {"raw 1.0999", [](Record& r) { r["raw"]["mbytes_per_second"] = 10.999; }, "I/O bound - the drive", ""},
        {"raw 1.1", [](Record& r) { r["raw"]["mbytes_per_second"] = 11.0; }, "No bottleneck", ""},
        {"read 1.25", [](Record& r) { r["dsp"]["realtime_factor"] = 0; r["capacity"]["realtime_factor"] = 1.25; },
         "I/O bound - the read path", ""},
        {"late 0.01", [](Record& r) { r["paced"]["late_fraction"] = 0.01; }, "Marginal - ", ""},
        {"late 0.0101", [](Record& r) { r["paced"]["late_fraction"] = 0.0101; }, "Intermittent stalls in the read path",
         ""},
        {"late 0.0101, dsp-dominated",
         [](Record& r) { r["paced"]["late_fraction"] = 0.0101; r["paced"]["late_dsp_dominated"] = 2; },
         "Intermittent stalls in the processing path", ""},
        {"crossing 21/4", [](Record& r) { r["paced"]["crossing_ms"] = {{"mean", 21.0}}; r["paced"]["inside_ms"] = {{"mean", 4.0}}; },
         "No bottleneck", "Reads that cross a prefetch buffer boundary cost 21 ms against 4.0 ms"},
        {"crossing 25/5", [](Record& r) { r["paced"]["crossing_ms"] = {{"mean", 25.0}}; r["paced"]["inside_ms"] = {{"mean", 5.0}}; },
         "No bottleneck", "!Reads that cross"},
        {"4.0 GB on 8 GB", [](Record& r) { r["header"] = {{"file_size_bytes", 4294967296}}; r["system"] = {{"memory_total_gb", 8.0}}; },
         "No bottleneck", "This recording file is 4.0 GB against 8 GB of memory"},
        {"5.0 GB on 8 GB", [](Record& r) { r["header"] = {{"file_size_bytes", 5368709120}}; r["system"] = {{"memory_total_gb", 8.0}}; },
         "No bottleneck", "!This recording file"},
        {"cushion 9.4 of 10", [](Record& r) { r["geometry"]["cushion_achieved_seconds"] = 9.4; }, "No bottleneck",
         "The prefetch cushion is 9.4 s, not the 10 s configured: the 256 MB memory cap"},
        {"cushion 9.6 of 10", [](Record& r) { r["geometry"]["cushion_achieved_seconds"] = 9.6; }, "No bottleneck",
         "!The prefetch cushion"},
        {"open 250 ms", [](Record& r) { r["opens"] = {{"total_ms", {{"mean", 250.0}}}}; }, "No bottleneck", "!Opening"},
        {"paced failed, crowded",
         [](Record& r) { r["paced"] = {{"error", "not enough of the file could be played"}}; r["regions"] = {{"crowded", true}}; },
         "Inconclusive - ", "!The recording file is short"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no change leaks into the next.
        Record result = base();
        c.change(result);
        const auto v = pd::_verdict(result);
        EXPECT_EQ(v["headline"].get<std::string>().rfind(c.headline_start, 0), 0u) << c.what << ": " << v["headline"];
        bool found = false;
        const std::string wanted = c.note_start.empty() || c.note_start[0] != '!' ? c.note_start : c.note_start.substr(1);
        for (const auto& n : v["notes"])
            found = found || n.get<std::string>().rfind(wanted, 0) == 0;
        // An empty wanted text matches the start of any note, so such cases are left out here and
        // check the headline alone.
        if (!c.note_start.empty()) {
            EXPECT_EQ(found, c.note_start[0] != '!') << c.what;
        }
    }
    Record failed = base();
    failed["paced"] = {{"error", "not enough of the file could be played"}};
    const auto v = pd::_verdict(failed);
    // Without a paced result the verdict stops short of the factors, and the phase's own error
    // becomes the last note.
    EXPECT_FALSE(v.contains("raw_factor"));
    EXPECT_EQ(v["notes"].back(), "not enough of the file could be played");
}

TEST(PlaybackDiagnosisReport, KeyFiguresSkipsAndTheCpuBoundHeadline)
{
    pd::MeasurementConfig config;
    config.file_path = "/rec/a.wav";
    config.file_count = 1;
    // The need is 16000000 / 1048576 = 15.26, printed as 15.3. The skip of 4.99 ms is there to
    // print as 5.0 and still be marked as served, which shows that the unrounded value is
    // compared.
    Record result = {{"started", "2024-03-15 20:00:00"},
                     {"profile_label", "Quick (about 1 minute)"},
                     {"required_mbytes_per_second", 2000000 * 8 / 1048576.0},
                     {"header",
                      {{"sampling_rate_hz", 2000000}, {"num_iq_channels", 2}, {"bytes_per_frame", 8}, {"frames", 100}}},
                     {"skips", {{"skip_seconds", 5}, {"timings_ms", {3.2, 4.99, 5.0}}, {"served_from_cushion", 2}}}};
    for (const char* phase : {"raw", "paced", "capacity", "dsp", "opens"})
        result[phase] = {{"error", "cancelled"}};
    // The verdict comes from a small record of its own, since the phases in result hold errors and
    // would not lead to the CPU bound headline.
    result["verdict"] = pd::_verdict({{"dsp", {{"realtime_factor", 1.0}}}, {"paced", Record::object()}});
    const std::string text = pd::format_report(config, result);
    const auto ls = lines(text);
    EXPECT_EQ(ls[0], "Ostrela playback diagnosis");
    EXPECT_TRUE(has_line(ls, "  recording needs          15.3 MB/s (2000000 Hz, 2 ch, 8 bytes/frame)"));
    EXPECT_TRUE(has_line(ls, "    skip 1:      3.2 ms   served from the cushion"));
    EXPECT_TRUE(has_line(ls, "    skip 2:      5.0 ms   served from the cushion"));
    EXPECT_TRUE(has_line(ls, "    skip 3:      5.0 ms"));
    EXPECT_TRUE(has_line(ls, "  2 of 3 skips landed inside the cushion"));
    EXPECT_TRUE(has_line(ls, "  not measured: cancelled"));
    // The headline starts two lines below the heading. It is wrapped, so its second half is
    // checked on the next line.
    const auto headline = std::find(ls.begin(), ls.end(), "SUMMARY") + 2;
    EXPECT_EQ(*headline, "  CPU bound - the mixer and resampler alone need more than one block");
    EXPECT_EQ(*(headline + 1), "  period per block.");
    // The line on the drive's speed needs the raw figures, which are an error here, so it must be
    // absent.
    EXPECT_EQ(std::count_if(ls.begin(), ls.end(), [](const std::string& l) { return l.find("drive delivers") != std::string::npos; }), 0);
    EXPECT_EQ(ls.back(), "playback sounded like while it was recorded.");
    EXPECT_NE(text.back(), '\n');

    Record bad = result;
    bad["raw"] = Record::object();  // present without an error: its figures must be there
    EXPECT_THROW(pd::format_report(config, bad), std::out_of_range);
}

// ------------------------------------------------------------------ a real run

namespace {

// The shared memory entries this process made (their names carry its id).
std::set<std::string> shm_entries()
{
    // The process id keeps entries of other test processes running at the same time out of the
    // comparison.
    const std::string mine = "ostrela-shm-" + std::to_string(::getpid()) + "-";
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        if (e.path().filename().string().rfind(mine, 0) == 0)
            names.insert(e.path().filename().string());
    return names;
}

// The values are given by position and follow the order of the profile's fields. The first number
// is the playback length, seen as "1 s at real time" in the progress lines.
pd::DiagnosisProfile short_profile()
{
    return {"Short (a few seconds)", 1, 1, 1, 4, 1, 1, 1, 2};
}

}  // namespace

TEST(PlaybackDiagnosisRun, ARealRunOnASyntheticRecordingReportsAndLeavesNoSharedMemory)
{
    TempDir dir;
    synth::Recording r;
    r.signal.sampling_rate_hz = 250000;
    // 40 s of signal, long enough for the regions of the short profile to find their place without
    // an error.
    r.signal.frames = 250000 * 40;
    r.signal.tones = {{10000, 0.3}};
    const auto path = synth::write_recording(dir.path(), r);
    const pd::Header h = pd::read_header(path.string(), nullptr);
    pd::MeasurementConfig config;
    config.file_path = path.string();
    config.file_frames = *h.frames;
    config.file_count = 1;
    config.file_format = *h.format;
    config.sampling_rate_hf_hz = 250000;
    config.center_frequency_hz = 1000000;
    // The centre plus a quarter of the rate, 1000000 + 62500, as build_config would choose.
    config.playback_frequency_hz = 1062500;
    config.profile = "short";

    const auto before = shm_entries();
    std::vector<std::string> progress;
    std::set<std::string> during;  // the probe's ring is mapped from the second line on
    // Runs against the system's own clock, files and shared memory. The callback looks at /dev/shm
    // at each progress line, because an entry that is removed at the end would not show in a check
    // after the run.
    const auto result = pd::measure(
        config, short_profile(),
        [&](const std::string& t) {
            progress.push_back(t);
            for (const auto& name : shm_entries())
                during.insert(name);
        },
        {}, pd::MeasurementServices::system());
    ASSERT_TRUE(result);
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Reading the recording header...", "Computing the playback block geometry...",
                            "1/6  raw sequential read from the drive...", "2/6  playback simulation, 1 s at real time...",
                            "3/6  read capacity, unpaced...", "4/6  DSP capacity on blocks in memory...",
                            "5/6  reposition cost...", "6/6  file open cost..."}));
    for (const char* phase : {"raw", "paced", "capacity", "dsp", "skips", "opens"})
        EXPECT_FALSE((*result)[phase].contains("error")) << phase << ": " << (*result)[phase];
    const auto report = pd::format_report(config, *result);
    EXPECT_EQ(report.rfind("Ostrela playback diagnosis\n", 0), 0u);
    EXPECT_EQ(shm_entries(), before);
    // The ring is in use while the lines are reported, yet its name is not listed. On Linux,
    // memory whose name has been removed stays usable until the last mapping goes, so a run that
    // dies halfway leaves nothing behind.
    EXPECT_EQ(during, before);

    // cancelled after the header: none, and nothing left either
    int checks = 0;
    // True from the first check on. A cancel here gives an empty result and not a record of
    // errors.
    EXPECT_FALSE(pd::measure(config, short_profile(), {}, [&] { return ++checks > 0; }, pd::MeasurementServices::system()));
    EXPECT_EQ(shm_entries(), before);
}

TEST(PlaybackDiagnosisRun, AHeaderWithoutARateOrValueWidthEndsTheRunNamingTheFile)
{
    TempDir dir;
    const auto unknown = dir.path() / "recording.xyz";
    // Neither the extension nor the content, 100000 equal bytes, points to a known format, so the
    // header comes back without one.
    synth::write_file(unknown, synth::Bytes(100000, 1));
    pd::MeasurementConfig config;
    config.file_path = unknown.string();
    try {
        pd::measure(config, short_profile(), {}, {}, pd::MeasurementServices::system());
        FAIL() << "measured a file of no known format";
    } catch (const std::runtime_error& e) {
        // The message must carry the path, since the run ends without a report that could name the
        // file.
        EXPECT_NE(std::string(e.what()).find(unknown.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(format None)"), std::string::npos) << e.what();
    }
}
