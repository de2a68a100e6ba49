// The controller driving the real radio processes on the timer-paced stream,
// playing a synthetic recording; with the player panel itself where what it
// does to playback matters.
#include "child_run.h"
#include "debug_output.h"
#include "player_fakes.h"
#include "raw_queue_writer.h"

#include "base/constants.h"
#include "base/import_constants.h"
#include "base/preferences.h"
#include "player/player_widget.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/queue_frame.h"
#include "runtime/record_codec.h"
#include "synth.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QTest>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <complex>
#include <limits>
#include <thread>

namespace {

namespace pc = player_controller;
namespace rc = radio_constants;
using pc::Date;
using pc::Record;
using namespace std::chrono_literals;

struct Heard {
    std::int64_t request_id;
    Date date;
};

class Playback : public testing::Test {
protected:
    // With real_panel the player panel itself stands in the window.
    explicit Playback(bool real_panel = false)
    {
        if (real_panel) {
            panel = std::make_unique<player_widget::PlayerWidget>();
            window.real_panel = panel.get();
        }
        synth::Recording r;
        r.format = synth::Format::AuxiXml;
        r.signal.sampling_rate_hz = 192000;
        r.signal.frames = 192000 * 12;
        r.signal.tones = {{-1000, 0.5}, {-2000, 0.125}, {0, 0.125}};
        const auto path = synth::write_recording(window.home.path(), r);
        const sdr_wav_header::SdrWavHeader header(path);
        start = *header.datetimeutc;
        auto dc = std::make_unique<data_container::DataContainer>();
        dc->sampling_rate_hz = double(*header.sampling_rate_hz);
        dc->center_frequency_hz = double(*header.center_frequency_hz);
        dc->append_file(path.filename().string(), start, *header.frames, *header.format);
        dc->file_list.back().path = path.string();
        dc->append_file(std::nullopt, start + 12s, 0);
        window.container = std::move(dc);

        player = std::make_unique<pc::PlayerController>(window, radio);
        player->startup();
        radio.set_remote_audio(false, true);  // the PC stays silent: the timer paces
        radio.set_poll_callback([this](const std::string& type, std::int64_t id, const Record& payload) {
            if (type == rc::PLAYBACK_INFO && payload.at(0).get<bool>() && !payload.at(1).is_null())
                heard.push_back({id, record_codec::decode_time(payload.at(1))});
            player->poll_radio_callback(type, id, payload);
        });
    }
    ~Playback() override
    {
        player->stop_polling();
        EXPECT_EQ(player->shutdown(), std::pair(true, std::string()));
    }

    // Runs the controller's clock until done() holds; false once the test's
    // own time is up.
    template <typename F>
    bool run_until(F done)
    {
        while (!test_deadline::passed()) {
            clock.advance(0.05);
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The first date heard of the current request.
    std::optional<Heard> first_heard()
    {
        for (const auto& h : heard)
            if (h.request_id == radio.request_id)
                return h;
        return std::nullopt;
    }
    std::chrono::microseconds one_block() const { return 1000000us / radio.processing_blocks_per_second; }
    // How often the report "after them" was shown.
    long shown_after_them() const
    {
        return std::count(window.log.begin(), window.log.end(), "window.set_info_text after them true");
    }
    // How many records the controller's readers dropped, as the debug lines in `out` tell.
    static std::size_t dropped_in(const std::string& out)
    {
        const std::string told = "Player: a record of the wrong shape is dropped (";
        std::size_t n = 0;
        for (auto at = out.find(told); at != std::string::npos; at = out.find(told, at + 1))
            ++n;
        return n;
    }

    // the stages find the test receiver "ostrelatest"
    ScopedEnv soapy_modules{"SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_MODULES};
    ScopedEnv soapy_root{"SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT};
    ManualClock clock;
    player_fakes::Window window;
    std::unique_ptr<player_widget::PlayerWidget> panel;
    ostrelaRadio::ostrelaRadio radio;
    std::unique_ptr<pc::PlayerController> player;
    Date start;
    std::vector<Heard> heard;
};

TEST_F(Playback, RestartPlaysFromTheMomentAndPauseContinuesThere)
{
    const Date moment = start + 5s;
    ASSERT_TRUE(player->restart_player(999.0, moment));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << testing::PrintToString(window.log);
    EXPECT_LE(std::chrono::abs(first_heard()->date - moment), one_block());

    // the input stage keeps its read head for a restart just behind it, so
    // playback goes on where it stopped rather than at the whole second
    ASSERT_TRUE(run_until([&] { return heard.back().date >= moment + 1500ms; }));
    player->pause_playback();
    ASSERT_TRUE(run_until([&] { return !player->is_playing(); }));
    const Date last_heard = heard.back().date;
    EXPECT_EQ(window.coordinates.date(), std::chrono::floor<std::chrono::seconds>(last_heard));
    heard.clear();
    player->continue_playback();
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    EXPECT_GT(first_heard()->date, last_heard);
    EXPECT_LE(first_heard()->date - last_heard, 600ms);  // the blocks the halt flushed
}

TEST_F(Playback, ARetuneKeepsPlayingWithoutARestart)
{
    // started: a listed demodulator, the panel wired, its passband going to the radio
    EXPECT_EQ(player->demodulator, radio.get_demodulator_list().front());
    EXPECT_EQ(window.log.at(0), "panel.setup_player");
    EXPECT_EQ(window.log.at(1), "panel.start_widget none");
    window.panel.bandpass.on_passband(100, 5000);
    EXPECT_EQ(radio.bandpass_bandwidth, 5000);

    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const auto request = radio.request_id;
    ASSERT_TRUE(player->retune_playback(1001.0));
    const Date retuned_at = heard.back().date;
    ASSERT_TRUE(run_until([&] { return heard.back().date >= retuned_at + 1s; }));
    EXPECT_EQ(radio.request_id, request);
    EXPECT_TRUE(player->is_playing());
    EXPECT_EQ(radio.player_settings["playback_frequency_hz"], 1001000.0);
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_LE(heard[i].date - heard[i - 1].date, 2 * one_block());  // no jump, no gap
}

// A document that holds no advanced settings plays a recording dated by its
// name as the import read it: with the import's default settings.
TEST_F(Playback, ANameDatedRecordingPlaysFromADocumentWithoutAdvancedSettings)
{
    synth::Recording r;
    r.format = synth::Format::SdrPlusPlus;
    r.signal.sampling_rate_hz = 192000;
    r.signal.frames = 192000 * 4;
    r.signal.tones = {{-1000, 0.5}};
    const auto path = synth::write_recording(window.home.path() / "named", r);
    const sdr_wav_header::SdrWavHeader header(path, import_constants::import_advanced_settings());
    ASSERT_TRUE(header.datetimeutc);
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->sampling_rate_hz = double(*header.sampling_rate_hz);
    dc->center_frequency_hz = double(*header.center_frequency_hz);
    dc->append_file(path.filename().string(), *header.datetimeutc, *header.frames, *header.format);
    dc->file_list.back().path = path.string();
    dc->append_file(std::nullopt, *header.datetimeutc + 4s, 0);
    ASSERT_TRUE(dc->advanced_settings.is_null());
    window.container = std::move(dc);
    const Date moment = *header.datetimeutc + 1s;
    ASSERT_TRUE(player->restart_player(999.0, moment));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << testing::PrintToString(window.log);
    EXPECT_LE(std::chrono::abs(first_heard()->date - moment), one_block());
}

TEST_F(Playback, LiveListeningFromATestReceiver)
{
    // a monitored source keeps the settings its session started with
    preferences::set_pref("sdr", "device", "FILE_MONITOR");
    window.live_settings = {{"live_settings", {{"device_args", "driver=ostrelatest,paced=1"}, {"channels", {0}}}},
                            {"sampling_rate_hf_hz", 192000.0},
                            {"center_frequency_hz", 1000000.0},
                            {"live_recording", nullptr}};
    EXPECT_FALSE(player->tune_live(999.0));  // no receiver yet

    // the window switches the receiver on
    player->prepare_live(player->sdr_playback_frequency_hz(1000000, 192000) / 1000);
    player->start_live(window.live_settings);
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << testing::PrintToString(window.log);
    EXPECT_TRUE(player->playback_is_live);
    EXPECT_EQ(player->live_playback_frequency_khz, 1000.0);
    EXPECT_LE(std::chrono::abs(first_heard()->date - std::chrono::system_clock::now()), 5s);

    const auto request = radio.request_id;
    ASSERT_TRUE(player->retune_playback(1010.0));
    ASSERT_TRUE(run_until([&] { return heard.size() > 10; }));
    EXPECT_EQ(radio.request_id, request);
    EXPECT_EQ(radio.player_settings["playback_frequency_hz"], 1010000.0);

    // a pause turns the moment into a position; with no analysis holding it, Play goes to the live edge
    player->pause_playback();
    EXPECT_FALSE(player->playback_is_live);
    ASSERT_TRUE(player->live_pause_date);
    ASSERT_TRUE(run_until([&] { return !player->is_playing(); }));
    EXPECT_TRUE(player->is_live_capture_active());
    heard.clear();
    player->continue_playback();
    EXPECT_TRUE(player->playback_is_live);
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    EXPECT_EQ(radio.player_settings["playback_frequency_hz"], 1010000.0);

    player->stop_live_capture();
    player->halt(true, true);
    player->end_live_playback();
    EXPECT_FALSE(player->is_live_capture_active());
}

// Frames that none of the queues' writers sent, from another process of the
// user on each of the radio's queues while it plays, are never heard: one too
// deep to read, and thirteen well-formed records of no reader's shape, a map
// and an array. Pause and Play keep working, twice after each kind.
TEST_F(Playback, FramesOfAnotherProcessOnTheRadiosQueuesLeavePauseAndPlayWorking)
{
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const auto thirteen = [](const Record& record) {
        std::vector<std::uint8_t> frames;
        for (int i = 0; i < 13; ++i)
            queue_frame::append(record, frames);
        return frames;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"arrays 100 000 deep", frame_of(nested_msgpack(100000, false))},
        {"a map", thirteen({{"id", 1}, {"seq", 0}})},
        {"an array", thirteen(Record::array({"x"}))},
    };
    for (const auto& c : cases) {
        // The queues the stages and the controller read while playing; the
        // input stage reads its requests only once the count says one came,
        // the queue of the Web Interface's audio has no reader here.
        const process_context::Queue* streaming[] = {&radio.queue_process_data_in, &radio.queue_sound_out_in,
                                                     &radio.queue_carrier_analyzer_in, &radio.queue_info_out};
        std::vector<std::unique_ptr<RawWriter>> writers;
        std::vector<std::unique_ptr<Sending>> sending;
        const auto send_to = [&](const process_context::Queue& q) {
            for (int i = 0; i < 5; ++i) {
                writers.push_back(std::make_unique<RawWriter>(q.name()));
                sending.push_back(std::make_unique<Sending>(*writers.back(), c.bytes));
            }
        };
        for (const process_context::Queue* q : streaming)
            send_to(*q);
        const auto all_refused = [&] {
            return std::all_of(writers.begin(), writers.end(), [](const auto& w) { return w->closed_by_reader(); });
        };
        ASSERT_TRUE(run_until(all_refused)) << c.what;
        send_to(radio.queue_mainloop_in);
        for (int round = 0; round < 2; ++round) {
            player->pause_playback();
            ASSERT_TRUE(run_until([&] { return !player->is_playing(); })) << c.what << round;
            heard.clear();
            player->continue_playback();
            ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << c.what << round;
        }
        EXPECT_TRUE(all_refused()) << c.what;
    }
    for (const std::string& line : window.log)
        EXPECT_EQ(line.find("Failed to"), std::string::npos) << line;
}

// From a writer holding a queue's token, while a station plays: records
// longer than any the radio sends are refused by their length unread, and a
// frame that never comes whole on the input stage's queue holds nothing up;
// playback goes on, Pause and Play keep working.
TEST_F(Playback, LongRecordsAndHalfFramesOfAnOwnWriterHoldNoStage)
{
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    // a record of a 10 MB string to each stage, and one announced at 2 GiB of which 64 kB come
    const std::vector<std::uint8_t> long_one = queue_frame::encode(Record::array({"data", std::string(10u << 20, 'x')}));
    std::vector<std::uint8_t> announced = queue_frame::encode(Record::array({"config", std::string(1u << 20, 'x')}));
    announced[0] = 0xff, announced[1] = 0xff, announced[2] = 0xff, announced[3] = 0x7f;  // 2^31 - 1
    announced.resize(queue_frame::header + (64u << 10));
    // a frame within the bound that never comes whole
    std::vector<std::uint8_t> half = queue_frame::encode(Record::array({"config", std::string(1u << 20, 'x')}));
    half.resize(half.size() / 2);
    std::vector<std::unique_ptr<RawWriter>> writers;
    std::vector<std::unique_ptr<Sending>> sending;
    std::vector<std::vector<std::uint8_t>> bytes;
    const auto send = [&](const process_context::Queue& q, const std::vector<std::uint8_t>& frame) {
        writers.push_back(std::make_unique<RawWriter>(q.name()));
        bytes.push_back(as_own_writer(q, frame));
        sending.push_back(std::make_unique<Sending>(*writers.back(), bytes.back()));
    };
    bytes.reserve(16);
    for (const process_context::Queue* q : {&radio.queue_mainloop_in, &radio.queue_process_data_in,
                                            &radio.queue_sound_out_in, &radio.queue_carrier_analyzer_in}) {
        send(*q, long_one);
        send(*q, announced);
    }
    send(radio.queue_mainloop_in, half);
    const auto refused = [&] {
        for (std::size_t i = 0; i + 1 < writers.size(); ++i)
            if (!writers[i]->closed_by_reader())
                return false;
        return true;
    };
    ASSERT_TRUE(run_until(refused));
    heard.clear();
    ASSERT_TRUE(run_until([&] { return heard.size() > 10; }));
    for (int round = 0; round < 2; ++round) {
        player->pause_playback();
        ASSERT_TRUE(run_until([&] { return !player->is_playing(); })) << round;
        heard.clear();
        player->continue_playback();
        ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << round;
    }
    EXPECT_FALSE(writers.back()->closed_by_reader());  // the half frame's writer is still waited for
    for (const std::string& line : window.log)
        EXPECT_EQ(line.find("Failed to"), std::string::npos) << line;
}

// An "end" from a writer holding a stage's token ends that stage, which no
// one asked to end: the player tells it as a stage that failed.
TEST_F(Playback, AStageEndedUnaskedIsToldAsAFailure)
{
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const RawWriter forged(radio.queue_sound_out_in.name());
    ASSERT_TRUE(forged.send(as_own_writer(radio.queue_sound_out_in,
                                          queue_frame::encode(Record::array({radio_messages::TAG_END})))));
    const std::string told = "window.emergency_shutdown Crash in process radioOutputStage\nended without being asked to\n";
    ASSERT_TRUE(run_until([&] { return player_fakes::contains(window.log, told); })) << testing::PrintToString(window.log);
}

// A logout ends the whole process group with SIGTERM: a stage ended by the
// signal that the program itself was sent went with it, no crash is told.
TEST_F(Playback, AStageEndedByTheProgramsOwnTerminationIsNoCrash)
{
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    radio.termination_requested_by = [](int signal) { return signal == SIGTERM; };
    ::kill(radio.proc_mainloop.pid(), SIGTERM);
    ASSERT_TRUE(run_until([&] { return radio.proc_mainloop.exit_code().has_value(); }));
    radio.poll_player(0);
    for (const std::string& line : window.log)
        EXPECT_EQ(line.find("Crash in process"), std::string::npos) << line;
}

// Records of the queues' own writers in a shape their readers do not take,
// on the controller's report queue and each stage's request queue, are
// dropped with a debug line: playback goes on, Pause and Play keep working.
TEST_F(Playback, RecordsOfTheWrongShapeAreDroppedByTheirReaders)
{
    DebugOutput debug_output;
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const Record wrong[] = {Record{{"id", 1}, {"seq", 0}}, Record::array({"x"}), Record::array({rc::PLAYBACK_INFO}),
                            Record::array({rc::PLAYBACK_STATUS, radio.request_id, 5})};
    testing::internal::CaptureStdout();
    for (const Record& r : wrong)
        radio.queue_info_out.put(r);
    // one writer's records arrive in their order
    radio.queue_info_out.put(Record::array({rc::PLAYBACK_STATUS, radio.request_id, "after them"}));
    const auto shown = [&] {
        return std::find(window.log.begin(), window.log.end(), "window.set_info_text after them true") !=
               window.log.end();
    };
    const bool taken = run_until(shown);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(taken);
    EXPECT_EQ(dropped_in(out), std::size(wrong)) << out;
    // known requests without their fields, to each stage, before the halt and the start
    for (process_context::Queue* q : {&radio.queue_mainloop_in, &radio.queue_process_data_in,
                                      &radio.queue_sound_out_in, &radio.queue_carrier_analyzer_in})
        q->put(Record::array({"config", 5}));
    radio.queue_mainloop_in.put(Record::array({"tune"}));
    heard.clear();
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    player->pause_playback();
    ASSERT_TRUE(run_until([&] { return !player->is_playing(); }));
    heard.clear();
    player->continue_playback();
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    for (const std::string& line : window.log)
        EXPECT_EQ(line.find("Failed to"), std::string::npos) << line;
}

// Records of the queues' own writers with values out of their range (a ring
// slot past the ring, a data block without samples or with another count, a
// spectrum of another zoom, a number that is not finite) are dropped by the
// stage or the controller that reads them, playing and idle: no stage ends,
// playback starts again.
TEST_F(Playback, RecordsOfWrongValuesAreDroppedPlayingAndIdle)
{
    DebugOutput debug_output;
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const double nan = std::nan("");
    const auto data = [&](Record slot, Record length, Record samples) {
        radio_messages::DataBlock b;
        b.request_id = radio.request_id;
        Record r = radio_messages::to_record(b);
        r[4] = std::move(slot);
        r[5] = std::move(length);
        r[9] = std::move(samples);
        return r;
    };
    const Record three_samples = record_codec::encode_array<std::complex<float>>(std::vector<std::complex<float>>{{1, 0}, {0, 1}, {1, 1}});
    const Record config_wrong[] = {
        Record::array({"config", {{"sampling_rate_if_hz", 0}}}),
        Record::array({"config", {{"sampling_rate_af_hz", -48000}}}),
        Record::array({"config", {{"processing_blocks_per_second", 0}}}),
        Record::array({"config", {{"bandpass", record_codec::encode_array<std::complex<double>>(std::vector<std::complex<double>>{})}}}),
        Record::array({"config", {{"output_bandpass", Record::array({Record::array({Record::array({1, 2})}),
                                                                     Record::array()})}}}),
        Record::array({"config", {{"carrier_view_fft_resolution_hz", -4}}}),
        Record::array({"config", {{"playback_frequency_hz", nan}}}),
    };
    const struct {
        process_context::Queue* queue;
        std::vector<Record> records;
    } per_queue[] = {
        {&radio.queue_process_data_in,
         {data(999, 2000, nullptr), data(std::int64_t{1} << 31 | 7, 2000, nullptr), data(-1, 2000, nullptr),
          data(-1, 2000, three_samples), data(0, 100, nullptr), data(0, 0, nullptr),
          data(0, std::int64_t{1} << 30, nullptr),
          Record::array({"fftzoom", 3}), Record::array({"fftdatasize", -5})}},
        {&radio.queue_sound_out_in, {Record::array({"volume", nan}), Record::array({"balance", 1.0})}},
        {&radio.queue_carrier_analyzer_in, {}},
        {&radio.queue_mainloop_in, {Record::array({"tune", nan, true}), Record::array({"phasing", 0.5, nan, 1.0})}},
    };
    // reports of the current request that the controller drops, each told
    const auto spectrum = [](Record zoom, Record values) { return Record::array({std::move(zoom), std::move(values)}); };
    const Record good_values = record_codec::encode_array<float>(std::vector<float>{-10, -20});
    const auto reports = [&] {
        return std::vector<Record>{
            radio_messages::info_message(rc::FFT_DATA, radio.request_id, spectrum(3, good_values), 0.0),
            radio_messages::info_message(rc::FFT_DATA, radio.request_id, spectrum(1, "values"), 0.0),
            radio_messages::info_message(rc::FFT_DATA, radio.request_id, Record::array({1}), 0.0),
            radio_messages::info_message(rc::FFT_DATA, radio.request_id, spectrum(1, good_values), nan),
            radio_messages::info_message(rc::FFT_DATA, radio.request_id, spectrum(1, good_values)),
        };
    };
    const auto send_all = [&] {
        for (const auto& q : per_queue) {
            for (const Record& r : config_wrong)
                q.queue->put(r);
            for (const Record& r : q.records)
                q.queue->put(r);
        }
        for (const Record& r : reports())
            radio.queue_info_out.put(r);
        // one writer's records arrive in their order
        radio.queue_info_out.put(Record::array({rc::PLAYBACK_STATUS, radio.request_id, "after them"}));
    };
    for (const bool playing : {true, false}) {
        if (!playing) {
            player->pause_playback();
            ASSERT_TRUE(run_until([&] { return !player->is_playing(); }));
        }
        const auto before = shown_after_them();
        testing::internal::CaptureStdout();
        send_all();
        const bool taken = run_until([&] { return shown_after_them() > before; });
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(taken) << playing;
        EXPECT_EQ(dropped_in(out), reports().size()) << playing << out;
    }
    heard.clear();
    player->continue_playback();
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    // every stage ran on through both rounds
    for (int round = 0; round < 2; ++round) {
        player->pause_playback();
        ASSERT_TRUE(run_until([&] { return !player->is_playing(); })) << round;
        heard.clear();
        player->continue_playback();
        ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << round;
    }
    for (const std::string& line : window.log) {
        EXPECT_EQ(line.find("Failed to"), std::string::npos) << line;
        EXPECT_EQ(line.find("emergency_shutdown"), std::string::npos) << line;
    }
}

// Reports of every kind with values their readers cannot take, from a
// writer that holds the report queue (as the stages do), are each dropped
// with a debug line, playing and idle: nothing ends, the report after them
// is shown and playback starts again. Of the kinds a poll keeps only the
// newest of, the stages' own may take a wrong one's place.
TEST_F(Playback, ReportsOfWrongValuesOfEveryKindAreDroppedPlayingAndIdle)
{
    DebugOutput debug_output;
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const double nan = std::nan("");
    const auto reports = [&] {
        const auto id = radio.request_id;
        return std::pair{
            std::vector<Record>{
                Record::array({5, id, "a kind that is no text"}),
                Record::array({rc::PLAYBACK_STATUS, "x", "a request id that is no number"}),
                Record::array({rc::PLAYBACK_STATUS, id, 5}),
                Record::array({rc::PLAYBACK_ERROR, id}),  // nothing ends for it
                Record::array({rc::PROCESS_CRASH, -1, nullptr}),
                Record::array({rc::RECORDING_FILE, id, "/r/a.wav"}),
                Record::array({rc::RECORDING_SWITCHED, id, "", 5}),
                Record::array({rc::GPS_LOCK, id}),
                Record::array({rc::RDS_DATA, id}),
                Record::array({rc::BLACKOUT, id}),
            },
            std::vector<Record>{
                Record::array({rc::CARRIER_ANALYSIS, id, nan, Record::array(), nullptr}),
                Record::array({rc::CARRIER_ANALYSIS, id, 4, Record::array(), "none"}),
                Record::array({rc::PLL_INFO, id, 12.5}),
                Record::array({rc::NOISE_BLANKER, id, 1, 2}),
                Record::array({rc::AGC_GAIN, id, std::numeric_limits<double>::infinity()}),
            }};
    };
    for (const bool playing : {true, false}) {
        if (!playing) {
            player->pause_playback();
            ASSERT_TRUE(run_until([&] { return !player->is_playing(); }));
        }
        const auto [each, newest] = reports();
        const auto before = shown_after_them();
        testing::internal::CaptureStdout();
        for (const auto* records : {&each, &newest})
            for (const Record& r : *records)
                radio.queue_info_out.put(r);
        radio.queue_info_out.put(Record::array({rc::PLAYBACK_STATUS, radio.request_id, "after them"}));
        const bool taken = run_until([&] { return shown_after_them() > before; });
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(taken) << playing;
        EXPECT_GE(dropped_in(out), each.size()) << playing << out;
        EXPECT_LE(dropped_in(out), each.size() + newest.size()) << playing << out;
    }
    heard.clear();
    player->continue_playback();
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    for (const std::string& line : window.log) {
        EXPECT_EQ(line.find("Failed to"), std::string::npos) << line;
        EXPECT_EQ(line.find("emergency_shutdown"), std::string::npos) << line;
        EXPECT_EQ(line.find("window.on_live_recording"), std::string::npos) << line;
    }
}

class PanelPlayback : public Playback {
protected:
    PanelPlayback() : Playback(true)
    {
        auto inner = panel->_callback_func;
        panel->_callback_func = [this, inner](const std::string& command, const Record& value) {
            commands.push_back(command);
            return inner(command, value);
        };
    }
    std::size_t count(const std::string& command) const
    {
        return std::size_t(std::count(commands.begin(), commands.end(), command));
    }
    std::vector<std::string> commands;
};

TEST_F(PanelPlayback, ADemodulatorSwitchHaltsAndResumesPlaybackOnce)
{
    EXPECT_EQ(panel->_demodulator, "SAM");
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    const auto request = radio.request_id;
    commands.clear();
    for (auto* b : panel->_demodulator_buttons)
        if (b->text() == "LSB")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(panel->_demodulator, "LSB");
    EXPECT_EQ(count("halt_for_change"), 1u);
    EXPECT_EQ(count("resume_after_change"), 1u);
    EXPECT_EQ(radio.player_settings["demodulator"], "LSB");
    ASSERT_TRUE(run_until([&] { return radio.request_id != request && first_heard().has_value(); }));
    EXPECT_EQ(player->demodulator, "LSB");
    commands.clear();
    panel->set_property("demodulator", "LSB");  // the same again: no break in the audio
    EXPECT_EQ(count("halt_for_change"), 0u);
}

// The bandpass display shows the spectrum of what is heard: the carrier on
// 999 kHz in the middle and its 1 kHz sidebands 21.33 bins either side.
TEST_F(PanelPlayback, TheBandpassTraceFollowsTheToneOfAnAmRecording)
{
    auto& bandpass = *panel->w.bandpass_widget;
    bandpass.resize(350, 140);
    bandpass.do_layout();
    panel->set_property("demodulator", "AM");
    ASSERT_TRUE(player->restart_player(999.0, start + 2s));
    const auto& average = bandpass._spectrum_average.average;
    ASSERT_TRUE(run_until([&] { return first_heard() && average && heard.size() > 20; }))
        << testing::PrintToString(window.log);
    ASSERT_EQ(average->size(), 350u);
    ASSERT_EQ(bandpass._fft_spectrum_line_points->size(), 700u);
    const auto peak_above = [&](std::size_t from) {
        return std::size_t(std::max_element(average->begin() + long(from), average->end()) - average->begin());
    };
    EXPECT_EQ(peak_above(0), 175u);  // the carrier
    EXPECT_NEAR(double(peak_above(175 + 5)), 175 + 1000 / 46.875, 1.0);
    // the trace stands where the average puts it: the sideband above the baseline
    const auto& p = *bandpass._fft_spectrum_line_points;
    EXPECT_EQ(p[2 * 196], 175 + 21);
    EXPECT_GT(p[2 * 196 + 1], 15 + 40 * 110.0 / 96);
}

// The recorder's folder on a full disk (a tmpfs of the test's own, filled,
// in a child of its own mount namespace): the recorder says why and is off,
// its switch too, and playback goes on.
TEST_F(PanelPlayback, ARecorderOnAFullDiskSwitchesOffWhilePlaybackGoesOn)
{
    const char* full = std::getenv("OSTRELA_TEST_FULL_FOLDER");
    if (!full) {
        TempDir folder;
        const auto launcher = tmpfs_launcher(folder.path().string(), "size=64k");
        if (!launcher)
            GTEST_SKIP() << "a file system of its own cannot be mounted here (needs root)";
        const auto child = run_test_in_child(current_test_name(),
                                             {QString::fromStdString("OSTRELA_TEST_FULL_FOLDER=" + folder.path().string())},
                                             {}, *launcher);
        EXPECT_EQ(child.exit_code, 0) << child.out;
        return;
    }
    make_read_only_or_full(full, false);
    preferences::set_pref("recorder", "path_selection", std::string(constants::RecordPathSelection::USER));
    preferences::set_pref("recorder", "user_path", std::string(full));
    ASSERT_TRUE(player->restart_player(999.0, start + 1s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); })) << testing::PrintToString(window.log);
    const auto path = std::filesystem::path(full) / pc::recording_file_name(999.0, *window.coordinates.date());
    panel->w.switch_recorder->setChecked(true);
    ASSERT_TRUE(panel->w.switch_recorder->isChecked());
    ASSERT_EQ(player->recording_filepath, path);
    ASSERT_TRUE(run_until([&] { return !player->recorder_on; })) << testing::PrintToString(window.log);
    const std::string said = "window.dialog_ok Error: Recording stopped: Could not open file \"" + path.string() +
                             "\" for writing: No space left on device.\nThe recorder is off; playback goes on.";
    EXPECT_TRUE(player_fakes::contains(window.log, said)) << testing::PrintToString(window.log);
    EXPECT_FALSE(panel->w.switch_recorder->isChecked());
    EXPECT_EQ(panel->w.switch_recorder->text(), "OFF");
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing is left of it
    heard.clear();
    ASSERT_TRUE(run_until([&] { return heard.size() > 10; }));
    EXPECT_TRUE(player->is_playing());
    player->set_date(heard.back().date);
    EXPECT_TRUE(panel->w.label_recorder->text().isEmpty());
    EXPECT_FALSE(player->unsaved_recording());
    // switched on again once the disk has room
    std::filesystem::remove(std::filesystem::path(full) / "fill");
    panel->w.switch_recorder->setChecked(true);
    EXPECT_TRUE(player->recorder_on);
}

TEST_F(PanelPlayback, TheRecorderSwitchRecordsTheTuneAndCountsItsTime)
{
    ASSERT_TRUE(player->restart_player(999.0, start + 1s));
    ASSERT_TRUE(run_until([&] { return first_heard().has_value(); }));
    panel->w.switch_recorder->setChecked(true);
    ASSERT_TRUE(panel->w.switch_recorder->isChecked());
    const double switched_at = Clock::instance().now();
    ASSERT_TRUE(run_until([&] { return Clock::instance().now() - switched_at >= 5; }));
    player->set_date(heard.back().date);
    EXPECT_EQ(panel->w.label_recorder->text(), "0:05");

    const auto path = *player->recording_filepath;
    player->recorder_remote = std::make_shared<Record>(Record::object());
    panel->w.switch_recorder->setChecked(false);
    ASSERT_TRUE(run_until([&] { return !player->recorder_stopping(); }));
    EXPECT_TRUE(player->recorder_remote->contains("name")) << player->recorder_remote->dump();
    player->recorder_remote.reset();

    // the synthetic carrier on 999 kHz with sidebands 1 kHz either side
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << path;
    std::vector<float> audio(std::size_t(info.frames * info.channels));
    sf_readf_float(file, audio.data(), info.frames);
    sf_close(file);
    ASSERT_GT(info.frames, info.samplerate / 2);
    const std::size_t skip = audio.size() / 4;  // the AGC settling
    double energy = 0;
    int crossings = 0;
    for (std::size_t i = skip; i + info.channels < audio.size(); i += std::size_t(info.channels)) {
        energy += audio[i] * audio[i];
        crossings += (audio[i] < 0) != (audio[i + std::size_t(info.channels)] < 0);
    }
    const double seconds = double(audio.size() - skip) / info.channels / info.samplerate;
    EXPECT_GT(std::sqrt(energy / (seconds * info.samplerate)), 0.01);
    EXPECT_NEAR(crossings / seconds / 2, 1000, 50);  // a 1 kHz tone crosses zero twice a period
    std::filesystem::remove(path);
}

}  // namespace
