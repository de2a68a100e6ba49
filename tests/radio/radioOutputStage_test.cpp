#include "radio/radioOutputStage.h"

#include "base/temporary_files.h"
#include "base/user_text.h"
#include "dsp/iir_design.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"
#include "radio/spectrum_display.h"
#include "runtime/record_codec.h"
#include "fuse_image.h"
#include "radio/sound_process.h"
#include "sound_workers.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using radioOutputStage::RadioOutputStage;
using Record = json_value::Json;
namespace rc = radio_constants;
namespace rm = radio_messages;

namespace {

// A device stream that never calls back: blocks stay on the sound queue
// until the test plays them with sound_callback.
struct QuietStream : sound_output_device::OutputStream {
    void start() override {}
    void stop() override {}
    void abort() override {}
    void close() override {}
    bool active() const override { return true; }
    double latency() const override { return 0.0; }
};

Record identity_bandpass()
{
    Record sections = Record::array(), state = Record::array();
    for (int i = 0; i < 4; ++i) {
        sections.push_back({1, 0, 0, 1, 0, 0});
        state.push_back({0, 0});
    }
    return Record::array({sections, state});
}

Record config(int rate, int block)
{
    return rm::to_record(rm::ConfigUpdate{rm::TAG_CONFIG,
                                          {{"sampling_rate_af_hz", rate},
                                           {"samples_per_block_af", block},
                                           {"output_bandpass", identity_bandpass()},
                                           {"demodulator", "AM"}}});
}

const rm::Date kBase = rm::Date(std::chrono::seconds(1700000000));

Record block(std::int64_t id, int k, int n, float value, bool restart = false)
{
    rm::AudioBlock b;
    b.request_id = id;
    b.block_count = k;
    b.date = kBase + std::chrono::milliseconds(50 * k);
    b.restart_flag = restart;
    b.data_l.assign(n, value);
    return rm::to_record(b);
}

struct Rig {
    process_context::Queue in = process_context::get_context().make_queue();
    process_context::Queue out = process_context::get_context().make_queue();
    process_context::Queue info = process_context::get_context().make_queue();
    process_context::Queue remote = process_context::get_context().make_queue();
    process_context::Queue aux = process_context::get_context().make_queue();
    radio_shm::PipelineCredit credit = radio_shm::PipelineCredit::create(3);
    std::unique_ptr<RadioOutputStage> stage;
    std::mutex lock;
    std::vector<std::string> lines;

    Rig()
    {
        stage = std::make_unique<RadioOutputStage>(in, out, info, radio_shm::PipelineCredit::attach(credit.descriptor()),
                                                   remote, aux);
        stage->log = [this](std::string_view line) {
            std::lock_guard g(lock);
            lines.emplace_back(line);
        };
        stage->remote_audio_pc_muted = true;  // no sound device here: the timer
    }
    ~Rig()
    {
        stage.reset();
        credit.close();
        credit.unlink();
    }
    static std::vector<Record> drain(process_context::Queue& q, double wait = 0.3)
    {
        std::vector<Record> got;
        while (auto r = q.get(wait))
            got.push_back(std::move(*r));
        return got;
    }
    static std::vector<Record> of_type(const std::vector<Record>& all, const char* type)
    {
        std::vector<Record> got;
        for (const auto& r : all)
            if (r.at(0) == type)
                got.push_back(r);
        return got;
    }
    // the stage on a stream that plays only when told
    void quiet_stream(int rate, int n)
    {
        // a new rate reopens the output on the timer, never on the sound
        // system, whose answer may take long on a busy machine
        stage->remote_audio_pc_muted = true;
        stage->process_config(config(rate, n));
        stage->output_stream = std::make_unique<QuietStream>();
        stage->remote_audio_pc_muted = false;  // the PC plays
    }
    // n blocks of a new playback, each sent once the pipeline credit allows it
    void feed(std::int64_t id, int n)
    {
        for (int k = 0; k < n; ++k) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!credit.try_reserve(id) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            in.put(block(id, k, 2400, 0.1f, k == 0));
        }
    }
    std::vector<float> play(int frames)
    {
        std::vector<float> buffer(2 * frames, -1.0f);
        stage->sound_callback(buffer.data(), frames, nullptr, nullptr);
        return buffer;
    }
};

}  // namespace

TEST(RadioOutputStage, EveryBlockGivesOneCreditAndOnePositionReportOnTheTimer)
{
    Rig rig;
    const std::int64_t id = 7;
    rig.credit.reset(id);
    rig.in.put(Record::array({"remote-audio", false, true}));
    rig.in.put(Record::array({"volume", 1.0}));
    rig.in.put(config(48000, 2400));
    std::thread loop([&] { rig.stage->run(); });
    const int n = 30;
    rig.feed(id, n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.credit.in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rig.credit.in_flight(), 0);
    rig.in.put(Record::array({"end"}));
    loop.join();

    const auto infos = Rig::of_type(Rig::drain(rig.info), rc::PLAYBACK_INFO);
    ASSERT_EQ(infos.size(), std::size_t(n));
    for (int k = 0; k < n; ++k) {
        // heard 0.011 s (the AGC's lookahead) before the block's own date
        const auto expected = kBase + std::chrono::milliseconds(50 * k) - std::chrono::microseconds(11000);
        EXPECT_EQ(infos[k].at(3).get<std::int64_t>(), record_codec::encode_time(expected)) << k;
        EXPECT_EQ(infos[k].at(1), id);
        EXPECT_EQ(infos[k].at(2), true);
    }
    std::lock_guard g(rig.lock);
    EXPECT_EQ(rig.lines.back(), "RadioOutputStage quitting");
}

TEST(RadioOutputStage, MonoBlockPlaysOnBothChannelsWithVolumeAndBalance)
{
    Rig rig;
    rig.stage->process_request_agc(Record::array({"agc", {{"AM", {{"enabled", false}, {"manual_gain_db", 0}}}}}));
    rig.quiet_stream(48000, 2400);
    rig.stage->process_request_volume(Record::array({"volume", 0.5}));
    rig.stage->process_request_balance(Record::array({"balance", 1.0, 0.5}));
    rig.stage->process_request_data(block(1, 0, 2400, 0.5f, true));
    rig.stage->process_request_data(block(1, 1, 2400, 0.5f));
    const auto first = rig.play(2400);
    EXPECT_EQ(first[0], 0.0f);  // the fade-in, after the lookahead's silence
    const auto second = rig.play(2400);
    for (int i = 0; i < 2400; ++i) {
        ASSERT_FLOAT_EQ(second[2 * i], 0.25f) << i;
        ASSERT_FLOAT_EQ(second[2 * i + 1], 0.125f) << i;
    }
    // an empty queue plays silence and counts a silent callback
    const auto third = rig.play(2400);
    EXPECT_EQ(third, std::vector<float>(4800, 0.0f));
    EXPECT_EQ(rig.stage->silent_callbacks.load(), 1);
    EXPECT_EQ(rig.stage->blocks_played.load(), 2);
}

// The band-pass runs its sections side by side (four of them with their
// state in registers); every sample, and the state carried to the next
// block, must be what one whole pass per section gives, bit for bit, for
// blocks shorter and longer than the sections and on both channels.
TEST(RadioOutputStage, OutputFilterEqualsOnePassPerSectionBitForBit)
{
    auto one_pass_per_section = [](const RadioOutputStage::Sos& sos, RadioOutputStage::FilterState& zi,
                                   std::vector<float>& data) {
        for (std::size_t s = 0; s < sos.size(); ++s) {
            const auto& c = sos[s];
            double z1 = zi[s][0], z2 = zi[s][1];
            for (float& v : data) {
                const double x = v;
                const double y = c[0] * x + z1;
                z1 = c[1] * x - c[4] * y + z2;
                z2 = c[2] * x - c[5] * y;
                v = static_cast<float>(y);
            }
            zi[s] = {z1, z2};
        }
    };
    const std::vector<std::size_t> lengths = {1, 2, 3, 4, 5, 7, 2400, 3, 1, 1000};
    for (const int order : {4, 1, 3, 5}) {  // the output band-pass has four sections
        SCOPED_TRACE(order);
        Rig rig;
        const double edges[2] = {300, 3400};
        rig.stage->output_filter = iir_design::butter_sos(order, edges, iir_design::BType::bandpass, 24000);
        ASSERT_EQ(rig.stage->output_filter->size(), std::size_t(order));
        RadioOutputStage::FilterState zl(std::size_t(order), {0.01, -0.02}), zr(std::size_t(order), {0, 0});
        rig.stage->output_filter_zi_l = zl;
        rig.stage->output_filter_zi_r = zr;
        std::size_t t = 0;
        for (const std::size_t n : lengths) {
            SCOPED_TRACE(n);
            std::vector<float> left(n), right(n);
            for (std::size_t i = 0; i < n; ++i, ++t) {
                left[i] = static_cast<float>(0.5 * std::sin(0.3 * double(t)) + 0.2 * std::sin(2.9 * double(t)));
                right[i] = static_cast<float>(0.7 * std::cos(0.11 * double(t) * double(t % 13)));
            }
            auto want_l = left, want_r = right;
            one_pass_per_section(*rig.stage->output_filter, zl, want_l);
            one_pass_per_section(*rig.stage->output_filter, zr, want_r);
            rig.stage->apply_output_filter(left, right, false);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(left[i]), std::bit_cast<std::uint32_t>(want_l[i])) << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(right[i]), std::bit_cast<std::uint32_t>(want_r[i])) << i;
            }
            for (std::size_t s = 0; s < zl.size(); ++s) {
                ASSERT_EQ(rig.stage->output_filter_zi_l[s], zl[s]) << "section " << s;
                ASSERT_EQ(rig.stage->output_filter_zi_r[s], zr[s]) << "section " << s;
            }
        }
    }
}

TEST(RadioOutputStage, LimiterAndAuxiliaryCopyBeforeVolume)
{
    Rig rig;
    rig.stage->process_request_agc(Record::array({"agc", {{"AM", {{"enabled", false}, {"manual_gain_db", 0}}}}}));
    rig.quiet_stream(48000, 2400);
    rig.stage->start_event_forwarder();
    rig.stage->process_request_aux_audio(Record::array({"aux-audio", true}));
    rig.stage->process_request_data(block(3, 0, 2400, 1.3f, true));
    rig.stage->process_request_data(block(3, 1, 2400, 1.3f));
    const auto aux = Rig::drain(rig.aux);
    ASSERT_EQ(aux.size(), 2u);
    const auto copy = rm::from_record<rm::AuxAudioBlock>(aux[1]);
    EXPECT_FALSE(copy.restart_flag);
    EXPECT_EQ(copy.sample_rate, 48000);
    for (float v : copy.data)
        ASSERT_FLOAT_EQ(v, 0.99f);  // volume 0 does not reach the copy
    const auto played = rig.play(2400);
    EXPECT_EQ(played[3000], 0.0f);
}

TEST(RadioOutputStage, BlocksBeforeSoundOrFilterGiveTheirCreditAtOnce)
{
    Rig rig;
    rig.credit.reset(4);
    ASSERT_TRUE(rig.credit.try_reserve(4));
    ASSERT_TRUE(rig.credit.try_reserve(4));
    rig.stage->start_event_forwarder();
    rig.stage->process_request_data(block(4, 0, 2400, 0.1f));  // sound still off
    rig.stage->process_config(rm::to_record(rm::ConfigUpdate{rm::TAG_CONFIG, {{"sampling_rate_af_hz", 48000}}}));
    rig.stage->process_request_data(block(4, 1, 2400, 0.1f, true));  // no filter yet
    rig.stage->stop_event_forwarder();
    EXPECT_EQ(rig.credit.in_flight(), 0);
    EXPECT_EQ(rig.stage->blocks_received.load(), 2);
    EXPECT_EQ(rig.stage->blocks_queued.load(), 0);
}

TEST(RadioOutputStage, FlushGivesBackEveryQueuedCreditUnderItsOwnId)
{
    Rig rig;
    rig.quiet_stream(48000, 2400);
    rig.stage->process_request_data(block(1, 0, 2400, 0.1f, true));
    rig.stage->process_request_data(block(1, 1, 2400, 0.1f));
    rig.stage->process_request_data(block(2, 0, 2400, 0.1f, true));  // flushes the two of id 1
    rig.stage->process_request_data(block(2, 1, 2400, 0.1f));
    rig.stage->flush_sound_queue();
    std::lock_guard g(rig.lock);
    EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                         "output stage: dropped 2 queued blocks of the previous stream"),
              2);
}

TEST(RadioOutputStage, RecorderWritesFadedWavAndReportsCompletion)
{
    TempDir dir;
    const auto path = (dir.path() / "rec.wav").string();
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->start_event_forwarder();
    rig.stage->recorder_flush_period = {};  // only the end's flush
    rig.stage->process_request_recording_start(Record::array({"recording-start", path}));
    for (int k = 0; k < 10; ++k) {
        rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
        // every block on the drive as it is written; the header, flushed
        // by none, still libsndfile's of an unclosed file, which it reads
        // to the file's end
        SF_INFO growing{};
        SNDFILE* g = sf_open(path.c_str(), SFM_READ, &growing);
        ASSERT_NE(g, nullptr) << k;
        sf_close(g);
        EXPECT_EQ(growing.frames, 1200 * (k + 1));
        EXPECT_EQ(std::filesystem::file_size(path), 44u + 2400u * (k + 1));
    }
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", false}));
    rig.stage->process_request_data(block(5, 10, 1200, 0.3f));
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", false}));  // nothing open: ignored
    rig.stage->stop_event_forwarder();
    EXPECT_EQ(Rig::of_type(Rig::drain(rig.info), rc::RECORDING_COMPLETE).size(), 1u);

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 13200);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 24000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<short> samples(info.frames);
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(samples.front(), 0);
    EXPECT_EQ(samples.back(), 0);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 20000);  // levelled to about 0.8
}

TEST(RadioOutputStage, RecordingWithALengthOpensAtTheNextBlockAndEndsAtExactlyThatFrame)
{
    // frames asked for -> blocks of 1200 the file takes; the cut block is faded out
    struct Case {
        std::int64_t frames;
        int blocks_sent;
    };
    for (const Case c : {Case{3000, 5}, Case{2400, 5}, Case{700, 2}}) {
        TempDir dir;
        const auto path = (dir.path() / "rec.wav").string();
        Rig rig;
        rig.stage->start_event_forwarder();
        // asked before the stage knows the audio rate: the file takes the first block's
        rig.stage->process_request_recording_start(Record::array({"recording-start", path, c.frames}));
        EXPECT_FALSE(std::filesystem::exists(path));
        rig.quiet_stream(24000, 1200);
        for (int k = 0; k < c.blocks_sent; ++k)
            rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
        rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));  // closed already
        rig.stage->stop_event_forwarder();
        EXPECT_EQ(Rig::of_type(Rig::drain(rig.info), rc::RECORDING_COMPLETE).size(), 1u) << c.frames;

        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.samplerate, 24000);
        std::vector<short> samples(info.frames);
        sf_readf_short(f, samples.data(), info.frames);
        sf_close(f);
        EXPECT_EQ(samples.back(), 0) << c.frames;  // faded out over the cut block
        EXPECT_NE(samples[samples.size() / 2], 0) << c.frames;
    }
}

TEST(RadioOutputStage, RecordingWithALengthStoppedBeforeItsFirstBlockLeavesNoFile)
{
    TempDir dir;
    const auto path = (dir.path() / "rec.wav").string();
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->start_event_forwarder();
    rig.stage->process_request_recording_start(Record::array({"recording-start", path, 2400}));
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", false}));
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    rig.stage->stop_event_forwarder();
    EXPECT_EQ(Rig::of_type(Rig::drain(rig.info), rc::RECORDING_COMPLETE).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A recording that cannot be opened or written ends with the reason and
// leaves playback alone: no playback error, which would halt it.
TEST(RadioOutputStage, UnwritableRecordingPathEndsTheRecordingWithTheReason)
{
    TempDir dir;
    const auto path = (dir.path() / "missing" / "rec.wav").string();
    Rig rig;
    rig.stage->start_event_forwarder();
    rig.stage->process_request_recording_start(Record::array({"recording-start", path}));
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    rig.stage->stop_event_forwarder();
    const auto all = Rig::drain(rig.info);
    EXPECT_TRUE(Rig::of_type(all, rc::PLAYBACK_ERROR).empty());
    const auto complete = Rig::of_type(all, rc::RECORDING_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].at(2), "Could not open file \"" + path + "\" for writing: No such file or directory.");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RadioOutputStage, AWriteFailureEndsTheRecordingInAValidFile)
{
    TempDir dir;
    const auto path = (dir.path() / "rec.wav").string();
    // a file size limit stands in for a full disk: writes past it fail (EFBIG)
    struct Limit {
        rlimit saved{};
        void (*handler)(int) = nullptr;
        Limit()
        {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            const rlimit low{20000, saved.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &low);
        }
        ~Limit()
        {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, handler);
        }
    };
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->start_event_forwarder();
    {
        const Limit limit;
        rig.stage->process_request_recording_start(Record::array({"recording-start", path}));
        for (int k = 0; k < 12; ++k)  // 2400 bytes a block: the ninth does not fit
            rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
    }
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", false}));  // nothing open
    rig.stage->process_request_data(block(5, 12, 1200, 0.3f));
    rig.stage->stop_event_forwarder();
    const auto all = Rig::drain(rig.info);
    EXPECT_TRUE(Rig::of_type(all, rc::PLAYBACK_ERROR).empty());
    const auto complete = Rig::of_type(all, rc::RECORDING_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].at(2).get<std::string>().rfind("Could not write to file \"" + path + "\": ", 0), 0u)
        << complete[0].dump();

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_GE(info.frames, 7 * 1200);
    EXPECT_LE(std::filesystem::file_size(path), 20000u);
}

namespace {

// The takes' files as they are reported when each is closed.
std::vector<Record> written_reports(const std::vector<Record>& all)
{
    return Rig::of_type(all, rc::RECORDING_WRITTEN);
}

std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Takes on the drives the program writes to, FUSE FAT's among them: each
// written whole through its one open file and reported with what it wrote
// (its size and first bytes); a drive that fills up ends a take with the
// file system's reason, what it wrote by then kept playable.
TEST(RadioOutputStage, TakesOnFuseDrivesAreWrittenWholeAndAFullDriveIsTold)
{
    for (const FuseKind kind : {FuseKind::fat, FuseKind::exfat}) {
        SCOPED_TRACE(FuseImage::name(kind));
        TempDir dir;
        FuseImage image(kind, dir.path(), 8u << 20);
        if (!image.why_not().empty())
            GTEST_SKIP() << image.why_not();
        const auto path = image.root() / "rec.wav";
        Rig rig;
        rig.quiet_stream(24000, 1200);
        rig.stage->start_event_forwarder();
        const auto take = [&](int blocks) {
            rig.stage->process_request_recording_start(Record::array({"recording-start", path.string()}));
            for (int k = 0; k < blocks; ++k)
                rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
            rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
        };
        take(10);
        take(10);
        {
            // the drive filled to some 20 kB of room
            std::ofstream filler(image.root() / "filler", std::ios::binary);
            const std::string chunk(1 << 16, 'x');
            while (filler.write(chunk.data(), chunk.size()))
                ;
        }
        std::filesystem::resize_file(image.root() / "filler", std::filesystem::file_size(image.root() / "filler") - 20000);
        take(40);
        rig.stage->stop_event_forwarder();
        const auto all = Rig::drain(rig.info);
        const auto complete = Rig::of_type(all, rc::RECORDING_COMPLETE);
        ASSERT_EQ(complete.size(), 3u);
        EXPECT_EQ(complete[0].size(), 2u) << complete[0].dump();  // no failure
        EXPECT_EQ(complete[1].size(), 2u) << complete[1].dump();
        ASSERT_EQ(complete[2].size(), 3u);
        const auto third = image.root() / "rec_3.wav";
        // with the file system's own reason (fusefat's is EPERM)
        const std::string told = complete[2].at(2), lead = "Could not write to file \"" + third.string() + "\": ";
        EXPECT_TRUE(told.starts_with(lead) && told.size() > lead.size() + 5) << told;
        const auto reports = written_reports(all);
        ASSERT_EQ(reports.size(), 3u);
        const std::filesystem::path files[] = {path, image.root() / "rec_2.wav", third};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(files[i]);
            const std::string bytes = file_bytes(files[i]);
            EXPECT_EQ(reports[i].at(2), files[i].string());
            const auto& head = reports[i].at(4).get_binary();
            EXPECT_EQ(std::string(head.begin(), head.end()), bytes.substr(0, 64));
            SF_INFO info{};
            SNDFILE* f = sf_open(files[i].c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            sf_close(f);
            if (i < 2) {
                // whole: every sample as written (a fade in from silence, then the level)
                EXPECT_EQ(reports[i].at(3), bytes.size());
                EXPECT_EQ(info.frames, 12000);
                EXPECT_EQ(bytes.size(), 44u + 24000u);
                EXPECT_EQ(bytes.find("RIFF", 1), std::string::npos) << "no header among the samples";
                EXPECT_EQ(bytes, file_bytes(files[0])) << "two takes of the same blocks";
            } else {
                // what fitted: a file that plays (a full FAT drive leaves its length as it likes)
                EXPECT_GT(info.frames, 1200);
            }
        }
    }
}

// A take ends on the drive: its file and the folder that names it are
// flushed before it is reported written.
TEST(RadioOutputStage, ATakeEndsFlushedWithTheFolderThatNamesIt)
{
    TempDir dir;
    const auto path = dir.path() / "rec.wav";
    static std::vector<std::filesystem::path> synced;
    synced.clear();
    const auto saved = temporary_files::file_system_calls;
    temporary_files::file_system_calls.sync = [](int fd) {
        synced.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)));
        return ::fsync(fd);
    };
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->recorder_flush_period = {};  // only the end's flush
    rig.stage->process_request_recording_start(Record::array({"recording-start", path.string()}));
    for (int k = 0; k < 3; ++k)
        rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
    EXPECT_TRUE(synced.empty());  // not on every block
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    temporary_files::file_system_calls = saved;
    EXPECT_EQ(synced, (std::vector<std::filesystem::path>{path, dir.path()}));
}

namespace {

// The take's file as each of its flushes finds it: what a power cut right
// after that flush leaves on the drive. The first `failing` flushes of a
// file fail (EIO), as a drive that lost its writes answers; while `held`,
// a flush waits before it begins. Unless `read`, the file is not read, only
// its flushes counted (a read through the take's own descriptor on fusefat
// fails its later writes).
struct FlushedTakes {
    static inline std::mutex lock;
    static inline std::condition_variable flushed;
    static inline std::vector<std::string> files;
    static inline int failing = 0;
    static inline bool held = false;
    static inline bool reading = true;

    explicit FlushedTakes(int fail_first, bool read = true) : saved_(temporary_files::file_system_calls)
    {
        files.clear();
        failing = fail_first;
        held = false;
        reading = read;
        temporary_files::file_system_calls.sync = [](int fd) {
            struct stat status {};
            if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
                return ::fsync(fd);
            std::unique_lock hold(lock);
            flushed.wait(hold, [] { return !held; });
            std::string bytes(reading ? static_cast<std::size_t>(status.st_size) : 0, '\0');
            bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, bytes.data(), bytes.size(), 0))));
            files.push_back(std::move(bytes));
            flushed.notify_all();
            if (failing > 0) {
                --failing;
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
    }
    ~FlushedTakes() { temporary_files::file_system_calls = saved_; }

    // A take of `path` on the rig's quiet stream, flushed every millisecond.
    static void start(Rig& rig, const std::filesystem::path& path)
    {
        rig.quiet_stream(24000, 1200);
        rig.stage->recorder_flush_period = std::chrono::milliseconds(1);
        rig.stage->process_request_recording_start(Record::array({"recording-start", path.string()}));
    }

    // The file as a flush found it once a whole flush had begun and ended
    // after now (the one that may have begun already and the one after it
    // flushed): what the next samples put after their header counts.
    static std::string next()
    {
        std::unique_lock hold(lock);
        const std::size_t seen = files.size();
        EXPECT_TRUE(flushed.wait_for(hold, std::chrono::seconds(60), [&] { return files.size() >= seen + 3; }));
        return files.empty() ? std::string() : files.back();
    }
    static void hold_flushes(bool hold_them)
    {
        const std::lock_guard hold(lock);
        held = hold_them;
        flushed.notify_all();
    }

private:
    temporary_files::FileSystemCalls saved_;
};

// The frames a WAV's header counts (its data chunk's size), and the frames
// of 16-bit mono it holds.
std::pair<std::uint32_t, std::size_t> counted_and_held(const std::string& wav)
{
    std::uint32_t data = 0;
    const std::size_t at = wav.find("data");
    if (at == std::string::npos || wav.size() < at + 8)
        return {0, 0};
    std::memcpy(&data, wav.data() + at + 4, sizeof data);
    return {data / 2, (wav.size() - at - 8) / 2};
}

}  // namespace

// A take is flushed while it is written, with no request of its writer's:
// what each flush put on the drive is a WAV whose header counts what an
// earlier flush made durable, put right before the next samples, and never
// a sample more; the first flush's counts what it flushed.
TEST(RadioOutputStage, ATakeIsFlushedWhileItIsWrittenAndEachFlushLeavesAWavOfItsBlocks)
{
    TempDir dir;
    const auto path = dir.path() / "rec.wav";
    const auto kept = dir.path() / "kept.wav";
    const FlushedTakes flushes(0);
    Rig rig;
    FlushedTakes::start(rig, path);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
        const std::string flushed = FlushedTakes::next();
        const std::uint32_t counted = 1200 * std::max(k, 1);
        EXPECT_EQ(counted_and_held(flushed), (std::pair<std::uint32_t, std::size_t>(counted, 1200 * (k + 1))));
        std::ofstream(kept, std::ios::binary) << flushed;
        SF_INFO info{};
        SNDFILE* file = sf_open(kept.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<short> samples(static_cast<std::size_t>(info.frames) + 1);
        EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames + 1), counted);
        sf_close(file);
        EXPECT_EQ(info.frames, counted);
        EXPECT_EQ(info.samplerate, 24000);
        EXPECT_GT(samples[static_cast<std::size_t>(info.frames) - 1], 5000) << "the last block's level";
    }
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
}

// A take's first flush, however late its writer gets on after waking the
// flusher (held there, as a loaded machine may), leaves a WAV whose header
// counts what that flush holds: in a take's first file and in the one a
// change of the audio rate opens.
TEST(RadioOutputStage, EachFilesFirstFlushLeavesAHeaderCountingWhatItHolds)
{
    static std::vector<std::string> first;
    first.clear();
    const auto saved = take_file::first_flush_woken;
    take_file::first_flush_woken = [] {
        std::unique_lock hold(FlushedTakes::lock);
        const std::size_t seen = FlushedTakes::files.size();
        FlushedTakes::flushed.wait(hold, [&] { return FlushedTakes::files.size() > seen; });
        first.push_back(FlushedTakes::files[seen]);
    };
    TempDir dir;
    const FlushedTakes flushes(0);
    Rig rig;
    FlushedTakes::start(rig, dir.path() / "rec.wav");
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    rig.quiet_stream(48000, 2400);
    rig.stage->process_request_data(block(5, 1, 2400, 0.3f));
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    take_file::first_flush_woken = saved;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(counted_and_held(first[0]), (std::pair<std::uint32_t, std::size_t>(1200, 1200)));
    EXPECT_EQ(counted_and_held(first[1]), (std::pair<std::uint32_t, std::size_t>(2400, 2400)));
}

// The header a flush keeps is the one written before its fsync: blocks
// written while the fsync runs are not counted until a later flush.
TEST(RadioOutputStage, AFlushKeepsTheHeaderItsFsyncCovered)
{
    // each flush of the take's file held once its fsync has ended, until let go
    static std::mutex lock;
    static std::condition_variable changed;
    static int entered = 0, let_go = 0;
    entered = let_go = 0;
    const auto saved = temporary_files::file_system_calls;
    temporary_files::file_system_calls.sync = [](int fd) {
        struct stat status {};
        const int synced = ::fsync(fd);
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            std::unique_lock hold(lock);
            const int mine = ++entered;
            changed.notify_all();
            changed.wait(hold, [&] { return let_go >= mine; });
        }
        return synced;
    };
    const auto step = [](int flushes_entered, int flushes_let_go) {
        std::unique_lock hold(lock);
        let_go = flushes_let_go;
        changed.notify_all();
        changed.wait(hold, [&] { return entered >= flushes_entered; });
    };
    TempDir dir;
    const auto path = dir.path() / "rec.wav";
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->recorder_flush_period = std::chrono::milliseconds(1);
    rig.stage->process_request_recording_start(Record::array({"recording-start", path.string()}));
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    step(1, 0);  // the first flush's fsync has ended
    rig.stage->process_request_data(block(5, 1, 1200, 0.3f));
    step(2, 1);  // the first flush has kept its header, the next one's fsync ended
    // the header the first flush kept goes before the next samples
    rig.stage->process_request_data(block(5, 2, 1200, 0.3f));
    EXPECT_EQ(counted_and_held(file_bytes(path)), (std::pair<std::uint32_t, std::size_t>(1200, 3600)));
    step(0, 1000000);
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    temporary_files::file_system_calls = saved;
}

// A take on a FUSE drive whose daemon dies while it is written (a crash of
// it, a pulled drive) keeps what its last flush made durable: a WAV whose
// header counts those blocks, not the ones written after that flush, which
// went with the daemon. fusefat, which answers no fsync, puts the file's
// length on its drive at FUSE's flush.
TEST(RadioOutputStage, ATakeOnAFuseDriveWhoseDaemonDiesKeepsWhatWasFlushed)
{
    for (const FuseKind kind : {FuseKind::exfat, FuseKind::fat}) {
        SCOPED_TRACE(FuseImage::name(kind));
        TempDir dir;
        FuseImage image(kind, dir.path(), 8u << 20);
        if (!image.why_not().empty())
            GTEST_SKIP() << image.why_not();
        const auto path = image.root() / "rec.wav";
        // a read through the take's own descriptor on fusefat fails its later writes
        const FlushedTakes flushes(0, kind == FuseKind::exfat);
        Rig rig;
        FlushedTakes::start(rig, path);
        for (int k = 0; k < 30; ++k)
            rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
        FlushedTakes::next();
        FlushedTakes::hold_flushes(true);
        for (int k = 30; k < 60; ++k)
            rig.stage->process_request_data(block(5, k, 1200, 0.3f));
        ASSERT_TRUE(image.kill_daemon()) << image.why_not();
        FlushedTakes::hold_flushes(false);
        rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
        ASSERT_TRUE(image.mount_again()) << image.why_not();
        const auto [counted, held] = counted_and_held(file_bytes(path));
        EXPECT_LE(counted, held);
        EXPECT_GE(counted, 30u * 1200u) << "the flushed blocks";
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<short> samples(static_cast<std::size_t>(info.frames) + 1);
        EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames + 1), info.frames);
        sf_close(file);
        EXPECT_EQ(info.frames, counted);
        EXPECT_GT(samples[static_cast<std::size_t>(info.frames) - 1], 5000) << "the last block's level";
    }
}

// A flush that failed while the take was written fails the take at its
// end, though the system tells a lost write only once.
TEST(RadioOutputStage, AFlushThatFailedWhileTheTakeWasWrittenIsToldAtItsEnd)
{
    TempDir dir;
    const auto path = dir.path() / "rec.wav";
    const FlushedTakes flushes(1);
    Rig rig;
    rig.stage->start_event_forwarder();
    FlushedTakes::start(rig, path);
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    FlushedTakes::next();
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    rig.stage->stop_event_forwarder();
    const auto complete = Rig::of_type(Rig::drain(rig.info), rc::RECORDING_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    ASSERT_GE(complete[0].size(), 3u);
    EXPECT_EQ(complete[0].at(2).get<std::string>(), "Could not write to file " + user_text::quoted(path.string()) + ": " + std::strerror(EIO));
}

TEST(RadioOutputStage, RateChangeEndsTheFileAndTheNextBlockStartsAnother)
{
    TempDir dir;
    const auto path = (dir.path() / "rec.wav").string();
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->process_request_recording_start(Record::array({"recording-start", path}));
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    rig.quiet_stream(48000, 2400);
    rig.stage->process_request_data(block(5, 1, 2400, 0.3f));
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    for (const auto& [name, rate] : {std::pair{"rec.wav", 24000}, std::pair{"rec_2.wav", 48000}}) {
        SF_INFO info{};
        SNDFILE* f = sf_open((dir.path() / name).string().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(info.samplerate, rate);
        sf_close(f);
    }
}

// The recorder never opens a name that exists: a file there (the user's, a
// take kept under its proposal) stays as it is, and the take is written
// under the next free name, which is reported with its file's identity;
// the file of a rate change takes the next free name after it.
TEST(RadioOutputStage, ATakeNeverOpensANameThatExists)
{
    TempDir dir;
    const auto path = (dir.path() / "rec.wav").string();
    std::ofstream(path) << "the user's";
    std::ofstream(dir.path() / "rec_2.wav") << "a kept take";
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->start_event_forwarder();
    rig.stage->process_request_recording_start(Record::array({"recording-start", path}));
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    rig.quiet_stream(48000, 2400);
    rig.stage->process_request_data(block(5, 1, 2400, 0.3f));
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    rig.stage->stop_event_forwarder();
    const auto started = Rig::of_type(Rig::drain(rig.info), rc::RECORDING_STARTED);
    ASSERT_EQ(started.size(), 2u);
    for (const auto& [report, name] : {std::pair{started[0], "rec_3.wav"}, std::pair{started[1], "rec_4.wav"}}) {
        const auto made = dir.path() / name;
        EXPECT_EQ(report.at(2), made.string());
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_EQ(report.at(3), static_cast<std::uint64_t>(status.st_dev));
        EXPECT_EQ(report.at(4), static_cast<std::uint64_t>(status.st_ino));
        SF_INFO info{};
        SNDFILE* f = sf_open(made.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        sf_close(f);
    }
    std::ifstream users(path), kept(dir.path() / "rec_2.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(users), {}), "the user's");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a kept take");
}

TEST(RadioOutputStage, UnknownRequestIsLoggedAndChangesNothing)
{
    Rig rig;
    EXPECT_TRUE(rig.stage->dispatch(Record::array({"fft"})));
    EXPECT_FALSE(rig.stage->dispatch(Record::array({"end"})));
    std::lock_guard g(rig.lock);
    EXPECT_EQ(rig.lines, std::vector<std::string>{"RadioOutputStage ignoring unknown request (fft)"});
}

TEST(RadioOutputStage, BlackoutOpensOnAnEmptyCallbackAndIsReportedWithItsVerdict)
{
    Rig rig;
    rig.quiet_stream(48000, 2400);
    rig.stage->start_event_forwarder();
    rig.play(2400);  // before the first block: nothing reported
    rig.stage->process_request_data(block(6, 0, 2400, 0.1f, true));
    rig.play(2400);
    rig.play(2400);  // opens a blackout
    rig.play(2400);
    rig.stage->process_request_data(block(6, 1, 2400, 0.1f));
    rig.play(2400);  // resumes
    rig.stage->stop_event_forwarder();
    const auto reports = Rig::of_type(Rig::drain(rig.info), rc::BLACKOUT);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].at(2).at("kind"), "interrupted");
    EXPECT_EQ(reports[0].at(2).at("verdict"), "nothing in flight: the input stage sent no block");
    EXPECT_EQ(reports[0].at(2).at("played"), 1);
    EXPECT_EQ(reports[1].at(2).at("kind"), "resumed");
    EXPECT_EQ(reports[1].at(2).at("silent_callbacks"), 2);
}

TEST(BlackoutReports, VerdictsAndAges)
{
    using radioOutputStage::blackout_verdict;
    EXPECT_EQ(blackout_verdict(0, 10, 10, 3), "nothing in flight: the input stage sent no block");
    EXPECT_EQ(blackout_verdict(3, 10, 10, 3), "3 block(s) in flight but none arrived: held upstream of this stage");
    EXPECT_EQ(blackout_verdict(1, 10, 10, 3), "1 block(s) in flight, none ready in time");
    EXPECT_EQ(blackout_verdict(0, 11, 10, 3), "blocks arrived here and were dropped (sound disabled or no filter yet)");
    EXPECT_EQ(blackout_verdict(-1, 10, 10, 3), "nothing in flight: the input stage sent no block");
    EXPECT_EQ(radioOutputStage::age(10.0, 0.0), "never");
    EXPECT_EQ(radioOutputStage::age(10.0, 9.9754), "25 ms ago");
}

TEST(RemoteAudio, SixteenBitLittleEndianHalvesToEven)
{
    const std::vector<float> frames{0.5f, -0.5f, 0.0f, 1.0f};
    EXPECT_EQ(radioOutputStage::pcm16_bytes(frames),
              (std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0xC0, 0x00, 0x00, 0xFF, 0x7F}));
    const std::vector<float> edges{0.99f, -0.99f, 2.0f, -2.0f};
    const auto b = radioOutputStage::pcm16_bytes(edges);
    auto at = [&](int i) { return std::int16_t(b[2 * i] | (b[2 * i + 1] << 8)); };
    EXPECT_EQ(at(0), 32439);
    EXPECT_EQ(at(1), -32439);
    EXPECT_EQ(at(2), 32767);
    EXPECT_EQ(at(3), -32768);
}

TEST(PositionHeard, DatesAndDelays)
{
    const auto date = rm::Date(std::chrono::hours(12) + std::chrono::microseconds(500000));
    EXPECT_EQ(radioOutputStage::date_heard_now(date, 0.25), rm::Date(std::chrono::hours(12) + std::chrono::microseconds(250000)));
    Rig rig;
    rig.stage->output_latency = 0.1;
    sound_output_device::TimeInfo zero{0.0, 5.0}, second{6.0, 5.0}, quarter{5.25, 5.0};
    EXPECT_EQ(rig.stage->audible_delay(&zero), 0.1);
    EXPECT_EQ(rig.stage->audible_delay(&second), 0.1);
    EXPECT_EQ(rig.stage->audible_delay(&quarter), 0.25);
    EXPECT_EQ(rig.stage->audible_delay(nullptr), 0.1);
}

TEST(RadioOutputStageDevice, FailedOpeningIsReportedOncePerPlaybackAndAlwaysHalts)
{
    Rig rig;
    rig.stage->remote_audio_pc_muted = false;
    rig.stage->start_event_forwarder();
    rig.stage->process_request_sound_device(Record::array({"sound-device", "No such device", "", false}));
    rig.stage->process_config(config(48000, 2400));  // opens nothing: no block is played yet
    rig.stage->process_request_data(block(2, 0, 2400, 0.1f, true));  // opens: there is no sound device here
    rig.stage->process_request_data(block(2, 1, 2400, 0.1f));       // the same playback: halt only
    rig.stage->process_request_data(block(3, 0, 2400, 0.1f, true));  // a new playback: reported again
    rig.stage->stop_event_forwarder();
    const auto errors = Rig::of_type(Rig::drain(rig.info), rc::PLAYBACK_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].at(1), 2);
    EXPECT_EQ(errors[1].at(1), 3);
    EXPECT_EQ(errors[0].at(2).get<std::string>().rfind("Could not open sound device No such device ()\n", 0), 0u);
    const auto halts = Rig::drain(rig.out);
    EXPECT_EQ(halts.size(), 3u);
    // the playback file is let go; a live receiver runs on
    for (const auto& h : halts)
        EXPECT_EQ(h, Record::array({"halt", true, false, true}));
    EXPECT_FALSE(rig.stage->output_stream);
}

TEST(RadioOutputStageDevice, ASoundSystemThatDoesNotAnswerIsToldSlowThenTheReasonAndTheNextPlayAsksAfresh)
{
    sound_process::use_process(sound_workers::HOLDS, {0.1, 0.3});
    Rig rig;
    rig.stage->remote_audio_pc_muted = false;
    rig.stage->start_event_forwarder();
    rig.stage->process_request_sound_device(Record::array({"sound-device", "", "", false}));
    rig.stage->process_config(config(48000, 2400));
    rig.stage->process_request_data(block(2, 0, 2400, 0.1f, true));
    rig.stage->process_request_data(block(2, 1, 2400, 0.1f));        // the same playback waits no more
    rig.stage->process_request_data(block(3, 0, 2400, 0.1f, true));  // a new playback: a new process
    rig.stage->stop_event_forwarder();
    const auto info = Rig::drain(rig.info);
    const auto errors = Rig::of_type(info, rc::PLAYBACK_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors)
        EXPECT_EQ(e.at(2).get<std::string>(), "Could not open default sound device\n" + sound_process::no_answer_text(0.3));
    const auto status = Rig::of_type(info, rc::PLAYBACK_STATUS);
    ASSERT_EQ(status.size(), 2u);  // once per process
    for (const auto& s : status)
        EXPECT_EQ(s.at(2), sound_process::slow_text(0.1));
    EXPECT_EQ(Rig::drain(rig.out), std::vector<Record>(3, Record::array({"halt", true, false, true})));
    EXPECT_FALSE(rig.stage->output_stream);
    EXPECT_EQ(sound_process::this_process().started(), 2);
    sound_process::use_process();
}

TEST(RadioOutputStageDevice, AStartQueuedWhileTheSoundSystemWasWaitedForInVainTakesThatAnswer)
{
    sound_process::use_process(sound_workers::HOLDS, {0.1, 0.3});
    Rig rig;
    rig.in.put(Record::array({"remote-audio", false, false}));
    rig.in.put(Record::array({"sound-device", "", "", false}));
    rig.in.put(config(48000, 2400));
    rig.in.put(block(2, 0, 2400, 0.1f, true));
    rig.in.put(block(3, 0, 2400, 0.1f, true));  // a double click: the second start waits behind the first
    rig.in.put(Record::array({"end"}));
    rig.stage->run();
    const auto errors = Rig::of_type(Rig::drain(rig.info), rc::PLAYBACK_ERROR);
    ASSERT_EQ(errors.size(), 2u);  // one per start, the same text: the player shows one box
    for (const auto& e : errors)
        EXPECT_EQ(e.at(2).get<std::string>(), "Could not open default sound device\n" + sound_process::no_answer_text(0.3));
    EXPECT_EQ(sound_process::this_process().started(), 1);  // waited for once
    rig.stage->process_request_data(block(4, 0, 2400, 0.1f, true));  // the user's next try asks afresh
    EXPECT_EQ(sound_process::this_process().started(), 2);
    sound_process::use_process();
}

TEST(RadioOutputStageDevice, AfterASoundServerThatNeverAnsweredTheNextPlayPlaysWithoutARestart)
{
    namespace sw = sound_workers;
    if (!sw::PrivateAlsaDefault::possible())
        GTEST_SKIP() << "no HOME of the test's own";
    const sw::SilentPulseServer silent(sw::gate_path().parent_path() / "silent-pulse");
    ASSERT_TRUE(silent.listening());
    sound_process::use_process(sound_process::WORKER_KIND, {0.5, 1.0});
    Rig rig;
    const auto play = [&](std::int64_t id) {
        rig.credit.reset(id);
        rig.feed(id, 3);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rig.credit.in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rig.credit.in_flight(), 0);  // played, or given back when it could not be
    };
    rig.in.put(Record::array({"remote-audio", false, false}));
    rig.in.put(Record::array({"sound-device", "", "", false}));
    rig.in.put(config(48000, 2400));
    std::thread loop([&] { rig.stage->run(); });
    {
        const sw::PrivateAlsaDefault through_silent_server(silent.pcm());
        play(2);
    }
    const auto failed = Rig::drain(rig.info);
    const auto errors = Rig::of_type(failed, rc::PLAYBACK_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at(2), "Could not open default sound device\n" + sound_process::no_answer_text(1.0));
    {
        const sw::PrivateAlsaDefault working("{ type null }");  // the default plays again
        play(3);
    }
    rig.in.put(Record::array({"end"}));
    loop.join();
    const auto played = Rig::drain(rig.info);
    EXPECT_TRUE(Rig::of_type(played, rc::PLAYBACK_ERROR).empty());
    EXPECT_EQ(Rig::of_type(played, rc::PLAYBACK_INFO).size(), 3u);
    EXPECT_EQ(sound_process::this_process().started(), 2);
    sound_process::use_process();
}

TEST(RadioOutputStageDevice, LostStreamIsReopenedByTheWatchdog)
{
    struct DeadStream : QuietStream {
        bool active() const override { return false; }
    };
    Rig rig;
    rig.stage->process_config(config(48000, 2400));
    rig.stage->output_stream = std::make_unique<DeadStream>();
    rig.stage->start_event_forwarder();
    rig.stage->check_output_stream();  // on the timer again: the PC is muted
    rig.stage->stop_event_forwarder();
    EXPECT_TRUE(rig.stage->output_stream && rig.stage->output_stream->is_timer());
    EXPECT_FALSE(rig.stage->reopen.pending());
    const auto status = Rig::of_type(Rig::drain(rig.info), rc::PLAYBACK_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].at(2), "Sound device changed, sound output reopened.");
    std::lock_guard g(rig.lock);
    EXPECT_NE(std::find(rig.lines.begin(), rig.lines.end(),
                        "output stage: the sound device ended the stream, reopening it"),
              rig.lines.end());
}

TEST(RadioOutputStage, GainIsReportedOnTheFirstAndEveryFifthBlock)
{
    Rig rig;
    rig.quiet_stream(48000, 2400);
    rig.stage->start_event_forwarder();
    for (int k = 0; k < 11; ++k)
        rig.stage->process_request_data(block(8, k, 2400, 0.1f, k == 0));
    rig.stage->stop_event_forwarder();
    const auto gains = Rig::of_type(Rig::drain(rig.info), rc::AGC_GAIN);
    ASSERT_EQ(gains.size(), 3u);  // blocks 1, 6 and 11
    EXPECT_TRUE(gains[0].at(2).is_number());
    EXPECT_EQ(rig.stage->agc_latency.load(), 0.011);
}

TEST(RadioOutputStage, UnpacedTimerWaitsForEveryBlockWithoutBlackouts)
{
    Rig rig;
    const std::int64_t id = 9;
    rig.credit.reset(id);
    rig.in.put(Record::array({"timer-unpaced", true}));
    rig.in.put(Record::array({"remote-audio", false, true}));
    rig.in.put(config(48000, 2400));
    std::thread loop([&] { rig.stage->run(); });
    const int n = 40;
    rig.feed(id, n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.stage->blocks_played.load() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    rig.in.put(Record::array({"end"}));
    loop.join();  // the waiting callback is let go when the stream stops
    EXPECT_EQ(rig.stage->blocks_played.load(), n);
    EXPECT_EQ(rig.credit.in_flight(), 0);
    const auto info = Rig::drain(rig.info);
    EXPECT_EQ(Rig::of_type(info, rc::PLAYBACK_INFO).size(), std::size_t(n));
    EXPECT_TRUE(Rig::of_type(info, rc::BLACKOUT).empty());
}

TEST(RadioOutputStage, SpectraGoWhenHeardAndAreDroppedBehindABackloggedInfoQueue)
{
    Rig rig;
    rig.quiet_stream(48000, 2400);
    rig.stage->start_event_forwarder();
    const spectrum_display::BlockSpectrum spectrum{2, {-40.0f, -3.5f, -41.0f}};
    auto with_spectrum = [&](int k, bool restart) {
        rm::AudioBlock b = rm::from_record<rm::AudioBlock>(block(10, k, 2400, 0.1f, restart));
        b.spectrum = spectrum;
        return rm::to_record(b);
    };
    rig.stage->process_request_data(with_spectrum(0, true));
    const double before = radioOutputStage::clock_seconds();
    rig.play(2400);
    rig.stage->stop_event_forwarder();
    auto info = Rig::drain(rig.info);
    auto spectra = Rig::of_type(info, rc::FFT_DATA);
    ASSERT_EQ(spectra.size(), 1u);
    const auto heard = spectrum_display::from_record(spectra[0].at(2));
    EXPECT_EQ(heard.zoom, spectrum.zoom);
    EXPECT_EQ(heard.values, spectrum.values);
    // heard after the AGC's lookahead (the quiet stream has no latency of its own)
    EXPECT_NEAR(spectra[0].at(3).get<double>() - before, 0.011, 0.005);

    for (int i = 0; i < 250; ++i)
        rig.info.put(Record::array({"backlog", i}));
    const auto dropped = radio_queue::drop_count("queue_info_out");
    rig.stage->start_event_forwarder();
    rig.stage->process_request_data(with_spectrum(1, false));
    rig.play(2400);
    rig.stage->stop_event_forwarder();
    info = Rig::drain(rig.info);
    EXPECT_TRUE(Rig::of_type(info, rc::FFT_DATA).empty());
    EXPECT_EQ(Rig::of_type(info, rc::PLAYBACK_INFO).size(), 1u);  // the position still goes
    EXPECT_EQ(radio_queue::drop_count("queue_info_out"), dropped + 1);
}

TEST(RemoteAudio, TheTabletGetsTheBlockAsPlayedWhileThePcIsSilent)
{
    Rig rig;
    rig.stage->process_request_agc(Record::array({"agc", {{"AM", {{"enabled", false}, {"manual_gain_db", 0}}}}}));
    rig.quiet_stream(48000, 2400);
    rig.stage->remote_audio_enabled = true;
    rig.stage->remote_audio_pc_muted = true;
    rig.stage->process_request_volume(Record::array({"volume", 1.0}));
    rig.stage->start_event_forwarder();
    rig.stage->process_request_data(block(11, 0, 2400, 0.5f, true));
    rig.stage->process_request_data(block(11, 1, 2400, 0.5f));
    rig.play(2400);
    const auto silent = rig.play(2400);
    rig.stage->stop_event_forwarder();
    EXPECT_EQ(silent, std::vector<float>(4800, 0.0f));
    const auto copies = Rig::drain(rig.remote);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1].at(0), 11);
    EXPECT_EQ(copies[1].at(1), 48000);
    const auto& bytes = copies[1].at(2).get_binary();
    ASSERT_EQ(bytes.size(), 2400u * 4);
    const auto sample = std::int16_t(bytes[0] | (bytes[1] << 8));
    EXPECT_EQ(sample, 16384);  // 0.5 x 32767, the half to even
}

// A take of 3 s on a FUSE drive, flushed every millisecond, its header put
// before the samples after each flush, from its first 64 KiB on where the
// drive does not keep rewrites in a file's last cluster (fusefat), and
// never right after another one (the end's follows a flushed one here):
// it holds every sample as the same take on a kernel file system does
// (fusefat drops the samples after a rewrite in a file of a few hundred
// bytes, and puts the second of two rewrites in a row among the samples).
TEST(RadioOutputStage, ALongerTakeOnFuseDrivesHoldsEverySampleAsWritten)
{
    const auto take = [](const std::filesystem::path& path) {
        const FlushedTakes flushes(0, false);
        Rig rig;
        FlushedTakes::start(rig, path);
        // a first block of 400 bytes, a header due before the second, and
        // before the last
        for (int k = 0; k < 60; ++k) {
            if (k == 1 || k == 59)
                FlushedTakes::next();
            rig.stage->process_request_data(block(5, k, k == 0 ? 200 : 1200, 0.3f, k == 0));
        }
        rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
        return file_bytes(path);
    };
    TempDir local;
    const std::string expected = take(local.path() / "rec.wav");
    ASSERT_EQ(expected.size(), 44u + 400u + 59u * 2400u);
    for (const FuseKind kind : {FuseKind::fat, FuseKind::exfat}) {
        TempDir dir;
        FuseImage image(kind, dir.path(), 8u << 20);
        if (!image.why_not().empty())
            GTEST_SKIP() << image.why_not();
        EXPECT_TRUE(take(image.root() / "rec.wav") == expected) << FuseImage::name(kind);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(image.root()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"rec.wav"}) << "nothing left of the drive's trial";
    }
}

// A program killed 0.4 s into a take (8 blocks of 24 kHz mono, within the
// first 64 KiB) leaves a WAV whose header reads: every reader finds its
// format and its data, counting no more samples than the file holds, on a
// kernel file system and on an exFAT drive through FUSE, which keeps
// rewrites as written (only a drive that misplaces them waits past 64 KiB).
TEST(RadioOutputStage, AProgramKilledEarlyInATakeLeavesAWavWhoseHeaderReads)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const bool fuse : {false, true}) {
        SCOPED_TRACE(fuse ? "exFAT through FUSE" : "kernel file system");
        TempDir dir;
        std::optional<FuseImage> image;
        if (fuse) {
            image.emplace(FuseKind::exfat, dir.path(), 8u << 20);
            if (!image->why_not().empty())
                GTEST_SKIP() << image->why_not();
        }
        const auto path = (fuse ? image->root() : dir.path()) / "rec.wav";
        EXPECT_EXIT(
            {
                const FlushedTakes flushes(0);
                Rig rig;
                FlushedTakes::start(rig, path);
                for (int k = 0; k < 8; ++k) {
                    rig.stage->process_request_data(block(5, k, 1200, 0.3f, k == 0));
                    if (k == 0)
                        FlushedTakes::next();
                }
                std::raise(SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        const std::string wav = file_bytes(path);
        ASSERT_EQ(wav.size(), 44u + 8u * 2400u);
        std::uint32_t riff = 0;
        std::memcpy(&riff, wav.data() + 4, sizeof riff);
        EXPECT_GE(riff, 36u) << "the chunks inside the RIFF hold fmt and data";
        EXPECT_LE(riff + 8u, wav.size());
        const auto [counted, held] = counted_and_held(wav);
        EXPECT_GE(counted, 1200u);
        EXPECT_LE(counted, held);
    }
}

namespace {

// A take's reports of its files: each made (RECORDING_STARTED) and written
// (RECORDING_WRITTEN, with the frames the stage wrote to it), once complete.
struct TakeReports {
    std::vector<std::string> started, written;
    std::vector<std::int64_t> frames;
    std::vector<std::string> status;
    std::size_t complete = 0;
    explicit TakeReports(const std::vector<Record>& all)
    {
        for (const auto& r : Rig::of_type(all, rc::RECORDING_STARTED))
            started.push_back(r.at(2));
        for (const auto& r : Rig::of_type(all, rc::RECORDING_WRITTEN)) {
            written.push_back(r.at(2));
            frames.push_back(r.at(5));
        }
        for (const auto& r : Rig::of_type(all, rc::PLAYBACK_STATUS))
            status.push_back(r.at(2));
        complete = Rig::of_type(all, rc::RECORDING_COMPLETE).size();
    }
};

std::vector<short> samples_of(const std::filesystem::path& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_readf_short(f, samples.data(), info.frames)));
    sf_close(f);
    rate = info.samplerate;
    return samples;
}

}  // namespace

// A take in several files: one after a change of the audio rate (faded in
// at the new rate) and one where the file reached the most a WAV header
// counts (here made small), where the take goes on with no seam. Each file
// is reported made and written with the frames it holds, the status line
// says where it goes on and, at the end, where it ended; the take completes
// once, and its files hold every sample.
TEST(RadioOutputStage, ATakeInSeveralFilesIsReportedFileByFileAndEndsOnce)
{
    const auto record = [](const std::filesystem::path& path, std::uint64_t part_bytes) {
        Rig rig;
        rig.quiet_stream(24000, 1200);
        rig.stage->recorder_part_bytes = part_bytes;
        rig.stage->start_event_forwarder();
        rig.stage->process_request_recording_start(Record::array({"recording-start", path.string()}));
        for (int k = 0; k < 5; ++k)
            rig.stage->process_request_data(block(5, k, 1200, 0.1f * (k + 1), k == 0));
        rig.quiet_stream(48000, 2400);
        rig.stage->process_request_data(block(5, 5, 2400, 0.3f));
        rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
        rig.stage->stop_event_forwarder();
        return TakeReports(Rig::drain(rig.info));
    };
    TempDir whole_dir, parts_dir;
    const TakeReports whole = record(whole_dir.path() / "rec.wav", take_file::kWavBytesMost);
    ASSERT_EQ(whole.written.size(), 2u);
    EXPECT_EQ(whole.frames, (std::vector<std::int64_t>{6000, 2400}));
    int rate = 0;
    const std::vector<short> at_24k = samples_of(whole_dir.path() / "rec.wav", rate);
    ASSERT_EQ(at_24k.size(), 6000u);

    // 2500 frames to a file (an odd byte more is no frame)
    const TakeReports parts = record(parts_dir.path() / "rec.wav", 44 + 5000 + 1);
    const auto in = [&](const char* name) { return (parts_dir.path() / name).string(); };
    const std::vector<std::string> files{in("rec.wav"), in("rec_2.wav"), in("rec_3.wav")};
    EXPECT_EQ(parts.started, (std::vector<std::string>{files[0], files[1], files[2], in("rec_4.wav")}));
    EXPECT_EQ(parts.written, parts.started);
    EXPECT_EQ(parts.frames, (std::vector<std::int64_t>{2500, 2500, 1000, 2400}));
    EXPECT_EQ(parts.complete, 1u);
    EXPECT_EQ(parts.status, (std::vector<std::string>{"Recording continues in " + user_text::quoted(files[1]),
                                                      "Recording continues in " + user_text::quoted(files[2]),
                                                      "Recording continues in " + user_text::quoted(in("rec_4.wav")),
                                                      "Recording ended in " + user_text::quoted(in("rec_4.wav"))}));
    std::vector<short> joined;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const std::vector<short> samples = samples_of(file, rate);
        EXPECT_EQ(rate, 24000);
        EXPECT_LE(std::filesystem::file_size(file), 44u + 5000u);
        joined.insert(joined.end(), samples.begin(), samples.end());
    }
    EXPECT_TRUE(joined == at_24k) << "the same samples, with no fade where a file ends";
    const std::vector<short> at_48k = samples_of(in("rec_4.wav"), rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(at_48k.size(), 2400u);
    EXPECT_EQ(at_48k.front(), 0) << "faded in at the new rate";
    EXPECT_TRUE(at_48k == samples_of(whole_dir.path() / "rec_2.wav", rate));
    EXPECT_TRUE(whole.status.back().starts_with("Recording ended in "));
}

// A take's files are all made in the folder it started in: its
// recordings folder a link re-pointed mid-take, the file a change of the
// audio rate opens is made beside the first, and nothing where the link
// leads now. Each file is reported with where it is, and once the folder
// is moved the status line names the folder where it is now.
TEST(RadioOutputStage, ATakeStaysInTheFolderItStartedInAndNamesWhereItIs)
{
    TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    for (const char* name : {"A", "B"})
        std::filesystem::create_directory(root / name);
    std::filesystem::create_directory_symlink("A", root / "link");
    Rig rig;
    rig.quiet_stream(24000, 1200);
    rig.stage->start_event_forwarder();
    rig.stage->process_request_recording_start(Record::array({"recording-start", (root / "link" / "rec.wav").string()}));
    rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
    // as `ln -sfn B link.new && mv -T link.new link`
    std::filesystem::create_directory_symlink("B", root / "link.new");
    std::filesystem::rename(root / "link.new", root / "link");
    rig.quiet_stream(48000, 2400);
    rig.stage->process_request_data(block(5, 1, 2400, 0.3f));
    std::filesystem::rename(root / "A", root / "moved");
    rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
    rig.stage->stop_event_forwarder();
    const auto all = Rig::drain(rig.info);
    const auto started = Rig::of_type(all, rc::RECORDING_STARTED);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].at(5), (root / "A" / "rec.wav").string());
    EXPECT_EQ(started[1].at(5), (root / "A" / "rec_2.wav").string());
    EXPECT_EQ(TakeReports(all).status.back(),
              "Recording ended in " + user_text::quoted((root / "moved" / "rec_2.wav").string()));
    int rate = 0;
    EXPECT_EQ(samples_of(root / "moved" / "rec.wav", rate).size(), 1200u);
    EXPECT_EQ(samples_of(root / "moved" / "rec_2.wav", rate).size(), 2400u);
    EXPECT_TRUE(std::filesystem::is_empty(root / "B"));
}

// A take whose folder is removed while it is written: found by its next
// flush, the recording ends saying the take is gone with its folder; and a
// take whose file alone went is told so at its end.
TEST(RadioOutputStage, ATakeWhoseFolderOrFileWentIsToldGone)
{
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        TempDir dir;
        const auto takes = dir.path() / "takes";
        std::filesystem::create_directory(takes);
        const auto path = takes / "rec.wav";
        const FlushedTakes flushes(0);
        Rig rig;
        rig.stage->start_event_forwarder();
        FlushedTakes::start(rig, path);
        if (!folder)
            rig.stage->recorder_flush_period = {};  // only at its end
        rig.stage->process_request_data(block(5, 0, 1200, 0.3f, true));
        std::filesystem::remove_all(folder ? takes : path);
        if (folder)
            FlushedTakes::next();
        rig.stage->process_request_data(block(5, 1, 1200, 0.3f));
        rig.stage->process_request_recording_stop(Record::array({"recording-stop", true}));
        rig.stage->stop_event_forwarder();
        const auto all = Rig::drain(rig.info);
        const TakeReports reports(all);
        // the block after the flush that found it is not written
        EXPECT_EQ(reports.frames, std::vector<std::int64_t>{folder ? 1200 : 2400});
        const auto complete = Rig::of_type(all, rc::RECORDING_COMPLETE);
        ASSERT_EQ(complete.size(), 1u);
        ASSERT_EQ(complete[0].size(), 3u) << complete[0].dump();
        EXPECT_EQ(complete[0].at(2), folder ? "The folder of " + user_text::quoted(path.string()) +
                                                  " was removed while it was recorded: the take is gone with it."
                                            : "The file " + user_text::quoted(path.string()) +
                                                  " was removed while it was recorded: the take is gone.");
    }
}
