// The controller against a radio whose queues exist but whose stages do not
// run: what it sends, what it does with each report, the panel's commands,
// live control and the recorder's stop hand-shake.
#include "player_fakes.h"
#include "temp_dir.h"
#include "base/preferences.h"
#include "base/constants.h"

#include "os/osapi_hibernation_inhibit.h"
#include "player/dialog_agc.h"
#include "radio/radio_constants.h"
#include "radio/radio_rig.h"
#include "runtime/record_codec.h"
#include "held_rename.h"
#include "test_deadline.h"
#include "ui/host_window.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <cmath>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace {

namespace pc = player_controller;
namespace rc = radio_constants;
using player_fakes::Log;
using pc::Date;
using pc::Record;
using namespace std::chrono_literals;

using player_fakes::at;
using player_fakes::contains;

class Controller : public testing::Test {
protected:
    Controller()
    {
        osapi_hibernation_inhibit::detail::set_execution_state_hook([this](bool take) { awake = take; });
        player = std::make_unique<pc::PlayerController>(window, rig.radio);
    }
    ~Controller() override
    {
        player.reset();
        osapi_hibernation_inhibit::disable("player");
        osapi_hibernation_inhibit::detail::set_execution_state_hook({});
    }

    void report(const std::string& type, Record payload, std::int64_t id = 0)
    {
        player->poll_radio_callback(type, id, payload);
    }
    // A one-channel recording of 10 minutes from 03:00:00, 48 kS/s around 1 MHz.
    void load_recording(int files = 1)
    {
        window.container = std::make_unique<data_container::DataContainer>();
        auto& dc = *window.container;
        dc.sampling_rate_hz = 48000;
        dc.center_frequency_hz = 1000000;
        for (int i = 0; i < files; ++i) {
            dc.append_file("r" + std::to_string(i) + ".wav", at(3, 10 * i, 0), 48000 * 600, "Perseus");
            dc.file_list.back().path = "/rec/r" + std::to_string(i) + ".wav";
        }
        dc.append_file(std::nullopt, at(3, 10 * files, 0), 0);
    }
    // The settings of each start request sent.
    std::vector<Record> starts()
    {
        std::vector<Record> s;
        for (const auto& m : rig.mainloop())
            if (m.at(0) == "start")
                s.push_back(m.at(2));
        return s;
    }
    std::vector<std::string> halts()
    {
        std::vector<std::string> h;
        for (const auto& m : rig.mainloop())
            h.push_back(m.dump());
        return h;
    }

    HostWindow host;  // its manual clock drives the controller's timers
    player_fakes::Window window;
    radio_rig::Rig rig;
    bool awake = false;
    std::unique_ptr<pc::PlayerController> player;
};

// The radio computes carrier spectra only while the panel's strip or a
// tablet shows them; a change while playing reaches the processing stage at
// once, and every start carries the current state.
TEST_F(Controller, TheCarrierDisplayIsOnWhileThePanelsStripOrATabletShowsIt)
{
    const auto displays = [&] {
        std::vector<bool> sent;
        for (const auto& m : rig.process_data())
            if (m.at(0) == "config" && m.at(1).contains("carrier_display"))
                sent.push_back(m.at(1)["carrier_display"].get<bool>());
        return sent;
    };
    EXPECT_TRUE(rig.radio.carrier_display());
    player->poll_radio_data(0);
    EXPECT_TRUE(rig.radio.carrier_display());
    window.panel.carrier_shown = false;  // minimised, or the RDS strip in its place
    player->poll_radio_data(0);
    EXPECT_FALSE(rig.radio.carrier_display());
    EXPECT_TRUE(displays().empty());  // nothing plays: the next start takes it
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    player->set_tablet_carrier_view(true);
    player->poll_radio_data(0);
    player->poll_radio_data(0);  // unchanged: sent once
    EXPECT_TRUE(rig.radio.carrier_display());
    EXPECT_EQ(displays(), std::vector<bool>{true});
    player->set_tablet_carrier_view(false);
    player->poll_radio_data(0);
    EXPECT_EQ(displays(), std::vector<bool>{false});
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
}

TEST_F(Controller, InfoMessagesGoWhereTheDispatchTableSays)
{
    player->playback_error_hook = [this](const std::string& title, const std::string& text) {
        window.log.push_back("hook " + title + ": " + text);
        return text == "tablet";
    };
    const struct {
        const char* type;
        Record payload;
        Log expected;
    } cases[] = {
        {rc::CARRIER_ANALYSIS, {0.25, {1, 2}, 3.5}, {"panel.radio_carrier_data [0.25,[1,2],3.5]"}},
        {rc::NOISE_BLANKER, {1.5, 2, 3, 4}, {"panel.on_noise_blanker_report [1.5,2,3]"}},
        {rc::GPS_LOCK, {true}, {"window.on_live_gps_lock true"}},
        {rc::PLAYBACK_STATUS, {"Playback reached end of recording."},
         {"window.set_info_text Playback reached end of recording. true"}},
        {rc::RECORDING_FILE, {"/r/a.wav", true}, {"window.on_live_recording_file /r/a.wav true"}},
        {rc::RECORDING_SWITCHED, {"", "disk full"}, {"window.on_live_recording_switched  disk full"}},
        {rc::BLACKOUT, {{{"lost", 2}}}, {"log.record {\"lost\":2} none"}},
        {rc::PLAYBACK_STALL, {{{"s", 1}}}, {"log.record_stall {\"s\":1} none"}},
        {rc::SDR_OVERFLOW, {{{"o", 1}}}, {"log.record_overflow {\"o\":1} none"}},
        {rc::RDS_DATA, {{{"pi", "D3C2"}}}, {"panel.on_rds {\"pi\":\"D3C2\"}"}},
        {rc::PROCESS_CRASH, {"Crash in process radioInputStage"},
         {"window.emergency_shutdown Crash in process radioInputStage"}},
        {rc::PLAYBACK_ERROR, {"tablet"}, {"hook Error: tablet"}},
        {rc::AUX_OUTPUT_ERROR, {"no device"}, {"hook Error: no device", "window.dialog_ok Error: no device"}},
        {rc::SDR_ERROR, {"lost"}, {"hook Error: lost", "window.dialog_ok Error: lost", "window.on_live_error"}},
        {rc::PLAYBACK_ASYNC_HALT, Record::array(), {}},
        {rc::PLAYBACK_INFO, {false, record_codec::encode_time(at(3, 0, 1))}, {}},
    };
    for (const auto& c : cases) {
        report(c.type, c.payload);
        EXPECT_EQ(window.take(), c.expected) << c.type;
    }
    EXPECT_FALSE(window.coordinates.date());

    // a box for the PC goes to the PC even while a tablet's command runs
    message_routing::addressed_to tablet([](const std::string&, const std::string&) { return true; });
    report(rc::IQ_SERVER_ERROR, {"port taken"});
    EXPECT_EQ(window.take(), (Log{"hook Error: port taken", "window.dialog_ok Error: port taken"}));

    report(rc::RECORDING_COMPLETE, Record::array());
    EXPECT_TRUE(player->recording_complete_flag);
    report(rc::AGC_GAIN, {-12.5});
    EXPECT_EQ(dialog_agc::current_gain_db, -12.5);
}

TEST_F(Controller, TheSameErrorWhileItsBoxIsOpenOpensNoSecondOne)
{
    const std::string no_answer = "Could not open default sound device\nThe sound system does not answer.";
    report(rc::PLAYBACK_ERROR, {no_answer});
    report(rc::PLAYBACK_ERROR, {no_answer});  // the second start of a double click
    report(rc::AUX_OUTPUT_ERROR, {"no device"});
    EXPECT_EQ(window.take(), (Log{"window.dialog_ok Error: " + no_answer, "window.dialog_ok Error: no device"}));
    ASSERT_EQ(window.open_boxes.size(), 2u);
    window.open_boxes[0]();  // closed: the next try is told again
    report(rc::PLAYBACK_ERROR, {no_answer});
    report(rc::AUX_OUTPUT_ERROR, {"no device"});
    EXPECT_EQ(window.take(), Log{"window.dialog_ok Error: " + no_answer});
}

TEST_F(Controller, PlaybackDatesMoveThePositionAndTheDisplaysOncePerSecond)
{
    window.coordinates.set(999.0, at(2, 0, 0));
    window.database = true;
    for (int i = 0; i < 20; ++i)
        report(rc::PLAYBACK_INFO, {true, record_codec::encode_time(at(3, 0, 5 + i * 0.05))});
    EXPECT_EQ(window.coordinates.date(), at(3, 0, 5));
    EXPECT_EQ(window.take(), (Log{"window.update_player_marker true", "panel.radio_date_data 03:00:05 false",
                                  "database.on_time_changed 03:00:05"}));
    report(rc::PLAYBACK_INFO, {true, record_codec::encode_time(at(3, 0, 6.2))});
    EXPECT_EQ(window.coordinates.date(), at(3, 0, 6));
    EXPECT_EQ(window.take().size(), 3u);
    report(rc::BLACKOUT, {{{"lost", 1}}});
    EXPECT_EQ(window.take(), Log{"log.record {\"lost\":1} 03:00:06"});
}

TEST_F(Controller, CarrierLockReportsSetTheExactFrequencyOnlyWhenLockedOrManual)
{
    window.database = true;
    const struct {
        double offset;
        Record lock;
        bool manual;
        bool valid_position;
        std::optional<std::pair<double, double>> exact;
    } cases[] = {
        {250, 1, false, true, std::pair{6070.0, 6070.25}},
        {-250, true, false, true, std::pair{6070.0, 6069.75}},
        {40, 0, false, true, std::pair{6070.0, 6069.75}},  // unlocked: the last one stays
        {40, 0, true, true, std::pair{6070.0, 6070.04}},   // manual tuning counts
        {90, 1, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        window.coordinates.reset();
        if (c.valid_position)
            window.coordinates.set(6070.0, at(3, 0, 0));
        else
            player->frequency_exact.reset();
        report(rc::PLL_INFO, {c.offset, c.lock, c.manual});
        EXPECT_EQ(player->coordinates_player_frequency_offset_hz, c.offset);
        EXPECT_EQ(player->frequency_exact, c.exact) << c.offset;
        const auto log = window.take();
        EXPECT_EQ(log.front(), fmt::format("panel.set_frequency none {} {}", c.offset, c.lock != 0 && c.lock != false));
        EXPECT_EQ(log.size(), c.exact && c.valid_position && (c.lock != 0 || c.manual) ? 2u : 1u) << c.offset;
    }
}

TEST_F(Controller, SpectraAreReleasedWhenAudibleAndOnlyForTheCurrentRequest)
{
    const auto spectrum = spectrum_display::to_record({1, {-50.0f, -40.0f}});
    const double now = ostrelaRadio::ostrelaRadio::steady_seconds();
    rig.radio.request_id = 5;
    report(rc::FFT_DATA, {spectrum, now - 1}, 5);
    host.clock.advance(1.0 / 60);
    EXPECT_EQ(window.panel.released, std::vector<std::size_t>{1});
    report(rc::FFT_DATA, {spectrum, now - 1}, 5);
    rig.radio.request_id = 6;  // retuned: what is held belongs to flushed audio
    report(rc::FFT_DATA, {spectrum, now - 1}, 6);
    report(rc::FFT_DATA, {spectrum, now + 60}, 6);  // held until its audio is heard
    host.clock.advance(1.0 / 60);
    EXPECT_EQ(window.panel.released, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(player->spectrum_schedule.size(), 1u);
}

// No tick looks for due spectra: the release is armed for the head's moment,
// and a spectrum due later comes out then without any other report.
TEST_F(Controller, AHeldSpectrumIsReleasedAtItsMomentWithoutFurtherReports)
{
    const auto spectrum = spectrum_display::to_record({1, {-50.0f, -40.0f}});
    rig.radio.request_id = 5;
    // far enough ahead that a stalled test thread does not reach it early
    const double audible_at = ostrelaRadio::ostrelaRadio::steady_seconds() + 0.3;
    report(rc::FFT_DATA, {spectrum, audible_at}, 5);
    host.clock.advance(0.01);
    EXPECT_TRUE(window.panel.released.empty());
    // the audible moment passes on the steady clock the schedule reads
    while (ostrelaRadio::ostrelaRadio::steady_seconds() <= audible_at)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host.clock.advance(0.3);
    EXPECT_EQ(window.panel.released, std::vector<std::size_t>{1});
    EXPECT_EQ(player->spectrum_schedule.size(), 0u);
    player->stop_polling();
    report(rc::FFT_DATA, {spectrum, ostrelaRadio::ostrelaRadio::steady_seconds() - 1}, 5);
    host.clock.advance(1);
    EXPECT_EQ(window.panel.released.size(), 1u);  // nothing is released once polling stopped
}

TEST_F(Controller, StartupSendsTheStoredSettingsAndTheKeepAwakeFollowsPlayback)
{
    preferences::set_pref("player", "prefetch_cushion_seconds", 20);
    const struct {
        double balance;
        double left, right;
    } balances[] = {{0, 1, 1}, {0.5, 0.857142857142857, 1}, {-0.5, 1, 0.857142857142857}, {1, 0, 1},
                    {-1, 1, 0},  {0.8, 0.6, 1},             {3, 0, 1}};
    for (const auto& b : balances) {
        preferences::set_pref("player", "balance", b.balance);
        player->set_balance();
        const auto sent = rig.sound_out().at(0);
        EXPECT_EQ(sent[0], "balance");
        EXPECT_NEAR(sent[1].get<double>(), b.left, 1e-12) << b.balance;
        EXPECT_NEAR(sent[2].get<double>(), b.right, 1e-12) << b.balance;
    }
    player->set_prefetch_cushion();
    EXPECT_EQ(rig.radio.prefetch_cushion_seconds, 12);
    player->set_sound_device();
    player->set_aux_output();
    player->set_iq_server();
    player->set_agc();
    EXPECT_EQ(radio_rig::tags(rig.sound_out()), (std::vector<std::string>{"sound-device", "aux-audio", "agc"}));
    EXPECT_EQ(rig.carrier_analyzer().back().dump(), R"(["server-config","OFF",8765])");
    EXPECT_EQ(rig.radio.aux_wfm_signal, "MPX");
    // a stored port that is no whole number within 1024..65535 reads as the default
    for (const auto& [stored, sent] : std::vector<std::pair<preferences::Value, int>>{
             {"9000", 8765}, {2.5, 8765}, {std::nan(""), 8765}, {1023, 8765}, {65536, 8765}, {9000, 9000}}) {
        preferences::set_pref("interface", "server_port", stored);
        player->set_iq_server();
        EXPECT_EQ(rig.carrier_analyzer().back().at(2), sent) << stored.dump();
    }

    host.clock.advance(0.05);
    EXPECT_FALSE(awake);
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    host.clock.advance(0.05);
    EXPECT_TRUE(awake);
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
    rig.radio.set_live_capture({{"source", "x"}}, nullptr);  // a live session counts while paused
    host.clock.advance(0.05);
    EXPECT_TRUE(awake);
    player->stop_polling();
    EXPECT_FALSE(awake);
}

TEST_F(Controller, TheHaltsPassTheirFlags)
{
    const auto playing = [&] { rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING; };
    const struct {
        std::function<void()> call;
        const char* sent;
    } cases[] = {
        {[&] { player->halt(); }, R"(["halt",true,false,false])"},
        {[&] { player->player_widget_callback("halt_for_change"); }, R"(["halt",false,false,false])"},
        {[&] { player->halt(true, true); }, R"(["halt",true,true,false])"},
        {[&] { player->halt_keeping_capture(); }, R"(["halt",true,false,true])"},
    };
    for (const auto& c : cases) {
        playing();
        c.call();
        EXPECT_EQ(halts().at(0), c.sent);
    }
}

TEST_F(Controller, ARestartChecksBeforeItChangesAnything)
{
    int started = 0;
    player->playback_started_hook = [&] { ++started; };
    EXPECT_FALSE(player->restart_player());  // no position
    EXPECT_EQ(window.take(), Log{"window.clear_info_text"});
    load_recording(2);
    player->playback_is_live = true;
    EXPECT_FALSE(player->restart_player(999.0, at(2, 59, 59)));  // before the recording
    EXPECT_FALSE(player->restart_player(999.0, at(3, 20, 0)));   // at its end
    window.container->file_list[1].frames = 48000 * 300;         // a last file shorter than its span
    EXPECT_FALSE(player->restart_player(999.0, at(3, 17, 0)));
    window.container->file_list[1].frames = 48000 * 600;
    EXPECT_EQ(window.take(), (Log{"window.clear_info_text", "window.clear_info_text", "window.clear_info_text"}));
    EXPECT_TRUE(player->playback_is_live);
    EXPECT_TRUE(halts().empty());

    player->live_pause_date = at(3, 1, 0);
    window.offset_hz = 7.5;
    player->demodulator = "SAM";
    EXPECT_TRUE(player->restart_player(999.0, at(3, 12, 30), true, false));
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(player->playback_is_live);
    EXPECT_FALSE(player->live_pause_date);
    EXPECT_EQ(window.coordinates.date(), at(3, 12, 30));
    const auto sent = rig.mainloop();
    ASSERT_EQ(sent.size(), 1u);
    const auto& settings = sent[0][2];
    EXPECT_EQ(settings["file_index_start"], 1);
    EXPECT_EQ(settings["frame_number_start"], 150 * 48000);
    EXPECT_EQ(settings["playback_frequency_hz"], 999007.5);
    EXPECT_EQ(settings["demodulator"], "SAM");
    EXPECT_EQ(window.contexts.back().dump(),
              R"({"source":"recording","file_path":"/rec/r1.wav","file":"2 of 3","format":"Perseus",)"
              R"("sampling_rate_hz":48000.0,"demodulator":"SAM","frequency_khz":999.0})");
    const auto log = window.take();
    EXPECT_TRUE(contains(log, "window.set_live_state false"));
    EXPECT_TRUE(contains(log, "panel.radio_date_data 03:12:30 true"));
    EXPECT_TRUE(contains(log, "panel.set_player_parameters"));  // a new channel's settings

    // the loop's own restart calls no hook; the user's do, once each
    player->player_widget_callback("loop_date", record_codec::encode_time(at(3, 12, 0)));
    EXPECT_EQ(started, 0);
    player->player_widget_callback("change_date", record_codec::encode_time(at(3, 12, 0)));
    player->player_widget_callback("loop_start_date", record_codec::encode_time(at(3, 12, 0)));
    EXPECT_EQ(started, 2);
}

TEST_F(Controller, PanelCommands)
{
    load_recording();
    window.database = true;
    const struct {
        const char* command;
        Record value;
        Log expected;
    } cases[] = {
        {"property-demodulator", "USB", {"settings.set_demodulator USB", "database.set_demodulator USB"}},
        {"property-passband", {-3000, 3000},
         {"window.on_player_passband [-3000,3000]", "window.set_player_passband [-3000,3000]",
          "window.update_player_marker false"}},
        {"property-phasing", {999.0, 45.0, "B"}, {}},  // one IQ channel: ignored
        {"diversity-applied", {10.0, 0.5, true}, {"window.on_diversity_applied 10 0.5 true"}},
        {"property-fsam-offset", {999.0, 12.5}, {"database.on_frequency_exact 999 999.0125"}},
        {"cochannel-carrier", {999.0, 3.5}, {"window.set_cochannel_carrier [999.0,3.5]"}},
        {"tune_frequency", 1503.0, {"window.tune_frequency 1503 false"}},
        {"tune_frequency_by_wheel", 1503.0, {"window.tune_frequency 1503 true"}},
        {"status_bar", "NCE left", {"window.set_info_text NCE left false"}},
        {"status_bar", nullptr, {"window.clear_info_text"}},
        {"manual_tuning", nullptr, {"window.analysis_options_callback manual_tuning"}},
        {"Play_Pause", nullptr, {}},  // letter case counts
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(player->player_widget_callback(c.command, c.value).is_null());
        EXPECT_EQ(window.take(), c.expected) << c.command;
    }
    EXPECT_EQ(player->demodulator, "USB");
    EXPECT_EQ(player->frequency_exact, (std::pair{999.0, 999.0125}));
    EXPECT_EQ(player->coordinates_player_frequency_offset_hz, 12.5);
    EXPECT_EQ(window.fsam[999.0], 12.5);
    player->player_widget_callback("property-fsam-offset", {999.0, 0.0000004});
    EXPECT_EQ(window.fsam[999.0], 0.0);

    window.container->num_iq_channels = 2;
    player->player_widget_callback("property-phasing", {999.0, 45.0, "B"});
    EXPECT_EQ(window.phasings.at(999.0), (std::pair{45.0, Record("B")}));
    EXPECT_EQ(window.take().back(), "window.set_info_text_diversity 45 \"B\"");

    window.container.reset();
    player->player_widget_callback("manual_tuning");
    EXPECT_TRUE(window.take().empty());
    EXPECT_EQ(player->player_widget_callback("recorder", false), false);
}

TEST_F(Controller, WiringAndForwarding)
{
    player->start_player_widget();  // the radio is not running
    EXPECT_TRUE(window.take().empty());
    player->set_analysis_info("MW", "analysis_10k", true, false, std::pair{500.0, 1700.0}, true);
    EXPECT_EQ(window.take(), (Log{"panel.set_broadcast_band MW", "panel.set_analysis_name analysis_10k",
                                  "panel.enable_diversity true false", "panel.set_frequency_range true"}));
    player->set_demodulator("SAM");
    EXPECT_EQ(player->demodulator, "SAM");
    EXPECT_EQ(window.take(), Log{"panel.set_property demodulator \"SAM\" null"});
    player->set_date(at(3, 0, 7), true);
    player->set_phasing(-90, "A");
    player->cancel_loop();
    player->eliminate_cochannel(-12.5);
    EXPECT_EQ(window.take(), (Log{"panel.radio_date_data 03:00:07 true", "panel.set_property phasing -90.0 \"A\"",
                                  "panel.cancel_loop", "panel.eliminate_cochannel -12.5"}));
    EXPECT_TRUE(player->toggle_cochannel_eliminator());
    EXPECT_FALSE(player->toggle_cochannel_eliminator());
    EXPECT_EQ(player->get_diversity_settings(), (std::pair{12.5, Record("B")}));
    EXPECT_EQ(player->get_carrier_offset_hz(), -3.5);
}

TEST_F(Controller, AChannelsSettingsGoToThePanelWhenThePlayerMovesThere)
{
    player->send_player_parameters(999.0, at(3, 0, 0));
    EXPECT_EQ(window.take(), (Log{"panel.set_frequency 999 none false", "panel.set_player_parameters",
                                  "bandpass.set_player_parameters", "panel.set_cochannel_settings {\"depth_db\":30}",
                                  "panel.set_fsam_offset 0", "panel.on_diversity_balance_max_changed"}));
    window.coordinates.set(999.0, at(3, 0, 0));
    player->send_player_parameters(999, at(3, 0, 1));  // the channel it is on
    EXPECT_TRUE(window.take().empty());
    player->save_player_parameters();
    EXPECT_EQ(pc::load_player_parameters().player_parameters.to_json().dump(), R"({"999.0":{"bandwidth":7000}})");

    // the antenna phasing of a two-channel recording
    load_recording();
    window.container->iq_channel_selection = "ab";
    const struct {
        std::optional<std::pair<double, Record>> stored;
        std::string view;
        std::map<std::string, double> snr;
        std::optional<std::string> sent;  // phase and balance
    } cases[] = {
        {std::nullopt, "ab", {{"a", 10}, {"b", 10}}, "0.0 \"A\""},
        {std::nullopt, "ab", {{"a", 10}, {"b", 12}}, "0.0 \"B\""},
        {std::nullopt, "ab", {{"a", 10}}, std::nullopt},
        {std::nullopt, "combined", {{"a", 10}, {"b", 12}}, std::nullopt},
        {std::nullopt, "b", {}, "0.0 \"B\""},
        {std::pair{45.0, Record(0.5)}, "combined", {}, "45.0 0.5"},
    };
    for (const auto& c : cases) {
        window.phasings.clear();
        if (c.stored)
            window.phasings[1503.0] = *c.stored;
        window.selection = c.view;
        window.snr = c.snr;
        player->send_player_parameters_diversity(1503.0, at(3, 0, 0));
        const auto log = window.take();
        if (c.sent) {
            ASSERT_EQ(log.size(), 2u) << c.view;
            EXPECT_EQ(log[0], "panel.set_property phasing " + *c.sent);
        } else {
            EXPECT_TRUE(log.empty()) << c.view;
        }
    }
    window.container->iq_channel_selection = "a";  // one channel: never
    player->send_player_parameters_diversity(1503.0, at(3, 0, 0));
    EXPECT_TRUE(window.take().empty());

    // the Notes panel follows the channel's notes when asked to
    player->show_notebook_auto(1503.0, at(3, 0, 0));
    EXPECT_TRUE(window.take().empty());
    preferences::set_pref("gui", "show_notebook_auto", true);
    window.info_data = true;
    window.notes = std::make_shared<info_data::Notebook>();
    player->show_notebook_auto(1503.0, at(3, 0, 0));
    window.notes->push_back({at(3, 0, 0), "heard ID"});
    player->show_notebook_auto(1503.0, at(3, 0, 0));
    EXPECT_EQ(window.take(), (Log{"window.hide_notebook_widget", "window.show_notebook_widget"}));
}

TEST_F(Controller, PauseAndPlayOfLiveListening)
{
    preferences::set_pref("sdr", "device", "PERSEUS");
    rig.radio.set_live_capture({{"device_args", "driver=x"}}, nullptr);
    load_recording();
    EXPECT_TRUE(player->tune_live(1503.0));
    EXPECT_TRUE(player->playback_is_live);
    auto sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["playback_frequency_hz"], 1503000.0);
    EXPECT_TRUE(sent[0]["file_list"].empty());
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;

    // paused before the first block: still live, Play goes back to the live edge
    player->pause_playback();
    EXPECT_TRUE(player->playback_is_live);
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
    rig.mainloop();
    player->continue_playback();
    EXPECT_EQ(starts().at(0)["playback_frequency_hz"], 1503000.0);

    // paused at a moment: the position takes it, Play continues behind the live edge
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    const Date paused = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 125s;
    window.coordinates.set(std::nullopt, paused);
    window.container->file_list.front().date = paused - 60s;
    window.container->file_list.back().date = paused + 600s;
    player->pause_playback();
    EXPECT_FALSE(player->playback_is_live);
    EXPECT_EQ(player->live_pause_date, paused);
    EXPECT_EQ(window.coordinates.frequency_khz(), 1503.0);
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
    rig.mainloop();
    window.take();
    player->continue_playback();
    sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["frame_number_start"], 60 * 48000);
    // the wall clock may pass a second boundary since `paused` was taken
    const auto continuing = window.take();
    EXPECT_TRUE(contains(continuing, "window.set_info_text Continuing 2:05 min behind the live edge. true") ||
                contains(continuing, "window.set_info_text Continuing 2:06 min behind the live edge. true"));

    // without a capture Play falls through to the position, and a forgotten pause is gone
    player->live_pause_date = paused;
    player->forget_live_pause();
    player->stop_live_capture();
    EXPECT_FALSE(player->tune_live());
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
    player->continue_playback();
    EXPECT_EQ(starts().at(0)["frame_number_start"], 60 * 48000);
    player->end_live_playback();
    EXPECT_EQ(player->player_frequency_khz(), 1503.0);
}

TEST_F(Controller, LiveTuningFrequencies)
{
    const struct {
        std::optional<double> position_khz;
        double expected_hz;
    } cases[] = {{std::nullopt, 1000000}, {1050.0, 1050000}, {1100.0, 1000000}, {1000.0 - 96.0, 1000000}};
    for (const auto& c : cases) {
        window.coordinates.reset();
        if (c.position_khz)
            window.coordinates.set(*c.position_khz, at(3, 0, 0));
        EXPECT_EQ(player->sdr_playback_frequency_hz(1000000, 192000), c.expected_hz);
    }

    EXPECT_FALSE(player->retune_live_correction());
    EXPECT_FALSE(player->retune_playback(999.0));  // nothing plays
    preferences::set_pref("sdr", "device", "PERSEUS");
    rig.radio.set_live_capture({{"device_args", "driver=x"}}, {{"folder", "/switched"}});
    window.coordinates.reset();
    ASSERT_TRUE(player->tune_live());
    const auto settings = player->current_live_player_settings();
    ASSERT_TRUE(settings);
    const auto start = starts().at(0);
    EXPECT_EQ(start["playback_frequency_hz"], settings->at("center_frequency_hz"));
    EXPECT_EQ(start["live_recording"], (Record{{"folder", "/switched"}}));  // the running destination

    // live retunes go into the running stream; an unchanged correction sends nothing
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    ASSERT_TRUE(player->retune_playback(1100.0));
    EXPECT_EQ(halts(), std::vector<std::string>{R"(["tune",1100000.0,true])"});
    EXPECT_TRUE(player->retune_live_correction());
    EXPECT_TRUE(halts().empty());
    window.offset_hz = 3;
    EXPECT_TRUE(player->retune_live_correction());
    EXPECT_EQ(halts(), std::vector<std::string>{R"(["tune",1100003.0,false])"});
}

TEST_F(Controller, ARecordingRetunesWithoutARestart)
{
    load_recording();
    ASSERT_TRUE(player->restart_player(999.0, at(3, 5, 0)));
    rig.mainloop();
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    window.take();
    ASSERT_TRUE(player->retune_playback(1503.0));
    EXPECT_EQ(halts(), std::vector<std::string>{R"(["tune",1503000.0,true])"});
    EXPECT_EQ(window.coordinates.frequency_khz(), 1503.0);
    EXPECT_EQ(window.coordinates.date(), at(3, 5, 0));
    EXPECT_EQ(window.take().at(0), "panel.set_frequency 1503 none false");  // the new channel's settings first
}

class Recorder : public Controller {
protected:
    Recorder()
    {
        window.coordinates.set(531.0, at(3, 4, 5));
        rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
        host.window.activateWindow();
        QApplication::setActiveWindow(&host.window);
    }
    // The recorder switched on, its file made where `made` says (at the name
    // asked when none) and reported as the output stage does.
    std::filesystem::path start(std::optional<std::string> made = std::nullopt)
    {
        EXPECT_TRUE(player->recorder(true));
        const auto path = made ? player->recording_filepath->parent_path() / *made : *player->recording_filepath;
        started(path);
        rig.sound_out();
        return path;
    }
    // A file of the take made and reported as the output stage does.
    void started(const std::filesystem::path& path)
    {
        std::ofstream(path) << "audio of " << path.filename().string();
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        rig.report(Record::array({rc::RECORDING_STARTED, 0, path.string(), static_cast<std::uint64_t>(status.st_dev),
                                  static_cast<std::uint64_t>(status.st_ino)}));
    }
    // A file of the take (its first by default) closed as the output stage
    // closes it: what it wrote reported (the frames of a WAV's samples, or
    // two bytes each).
    void written(std::optional<std::filesystem::path> file = std::nullopt, std::optional<std::size_t> frames = std::nullopt)
    {
        const auto path = file.value_or(*player->recording_filepath);
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const std::string head = bytes.substr(0, 64);
        rig.report(Record::array({rc::RECORDING_WRITTEN, 0, path.string(), bytes.size(),
                                  Record::binary(std::vector<std::uint8_t>(head.begin(), head.end())),
                                  frames.value_or(bytes.size() / 2)}));
    }
    void complete(std::optional<std::filesystem::path> last = std::nullopt)
    {
        written(last);
        rig.report(Record::array({rc::RECORDING_COMPLETE, 0}));
    }
    // The "Save recording" dialog in front answered Save under `name`.
    void save_as(const char* name)
    {
        auto* field = host.in_front<QLineEdit>("ti_string");
        ASSERT_TRUE(field);
        field->setText(name);
        QTest::mouseClick(host.in_front<QPushButton>("btn_commit"), Qt::LeftButton);
    }
    // The clock run until the take's save, on its thread, has ended.
    void save_ends()
    {
        while (player->recorder_saving() && !test_deadline::passed()) {
            host.clock.advance(0.05);
            std::this_thread::yield();
        }
        EXPECT_FALSE(player->recorder_saving());
    }
    // A take whose audio rate changed, stopped: its first file and its second.
    std::pair<std::filesystem::path, std::filesystem::path> two_file_take()
    {
        const auto first = start();
        written();
        const auto second = first.parent_path() / "0531kHz__20240102_030405_2.wav";
        started(second);
        player->recorder(false);
        complete(second);
        host.clock.advance(0.1);
        return {first, second};
    }
    // The take's files in the recordings' folder.
    std::vector<std::string> takes_left()
    {
        std::vector<std::string> names;
        for (const auto& name : names_in_folder(window.home.path()))
            if (name.starts_with("0531kHz") || name.starts_with("kept"))
                names.push_back(name);
        return names;
    }
};

// A change of the audio rate mid-take ends its file and starts the next:
// the take is asked about once, under its first file's name, and the
// answer takes both, the later one saved with a suffix.
TEST_F(Recorder, ATakeInTwoFilesIsAskedAboutOnceAndAnsweredForBoth)
{
    const struct {
        const char* button;
        std::vector<std::string> left;
    } cases[] = {
        {"btn_abort", {}},  // Discard
        {"btn_commit", {"kept.wav", "kept_2.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const auto [first, second] = two_file_take();
        EXPECT_EQ(player->unsaved_recording(), first);
        EXPECT_EQ(player->unsaved_recording_files(), (std::vector{first, second}));
        auto* field = host.in_front<QLineEdit>("ti_string");
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), "0531kHz__20240102_030405");
        field->setText("kept");
        QTest::mouseClick(host.in_front<QPushButton>(c.button), Qt::LeftButton);
        save_ends();
        EXPECT_EQ(takes_left(), c.left);
        EXPECT_FALSE(player->unsaved_recording());
        EXPECT_EQ(host.in_front<QLineEdit>("ti_string"), nullptr);  // no second question
        for (const auto& file : std::filesystem::directory_iterator(window.home.path()))
            if (file.path().filename().string().starts_with("kept"))
                std::filesystem::remove(file.path());
    }
}

// A station as long as a file name and a change of the audio rate: the
// proposal leaves room for the later file's suffix, and Save as proposed
// keeps the whole take under it.
TEST_F(Recorder, ATakeInTwoFilesWithALongStationIsSavedWholeUnderItsProposal)
{
    window.database = true;
    window.station = std::pair{531.0, std::string(250, 's')};
    two_file_take();
    auto* field = host.in_front<QLineEdit>("ti_string");
    ASSERT_TRUE(field);
    const std::string proposal = field->text().toStdString();
    EXPECT_TRUE(proposal.starts_with("0531kHz_sss")) << proposal;
    QTest::mouseClick(host.in_front<QPushButton>("btn_commit"), Qt::LeftButton);
    save_ends();
    EXPECT_EQ(host.in_front<QLineEdit>("ti_string"), nullptr);
    EXPECT_EQ(takes_left(), (std::vector{proposal + ".wav", proposal + "_2.wav"}));
    EXPECT_FALSE(player->unsaved_recording());
}

// The take's files are moved on a thread of their own, here held inside
// its rename: the window answers meanwhile, shows the progress once the
// save takes long and starts no other take; the files are named when the
// save ends.
TEST_F(Recorder, ASaveRunsOffTheWindowsThread)
{
    const auto first = start();
    player->recorder(false);
    complete();
    host.clock.advance(0.1);
    HeldRename rename;
    save_as("kept");
    ASSERT_TRUE(rename.entered());
    EXPECT_TRUE(player->recorder_saving());
    EXPECT_EQ(host.in_front<QLineEdit>("ti_string"), nullptr);  // answered
    EXPECT_FALSE(player->unsaved_recording());
    EXPECT_EQ(player->unsaved_recording_files(), std::vector{first});  // a switch of the live folder leaves them
    window.take();
    host.clock.advance(0.3);
    EXPECT_TRUE(window.take().empty());  // nothing shown for a save that ends soon
    host.clock.advance(0.3);
    EXPECT_EQ(window.take(), std::vector<std::string>{"progress Saving recording... 0%"});
    EXPECT_FALSE(player->recorder(true));
    EXPECT_TRUE(contains(window.take(),
                         "window.dialog_ok Error: Can not start recording: The last recording is still being saved."));
    rename.release();
    save_ends();
    EXPECT_EQ(takes_left(), std::vector<std::string>{"kept.wav"});
    EXPECT_TRUE(contains(window.take(), "progress dismissed"));
    EXPECT_EQ(std::get<2>(player->get_last_recording()), "kept.wav");
    EXPECT_TRUE(player->recorder(true));  // the next take, once it is saved
}

// A take saved as FLAC tells the window how far its conversion got: held
// at its file's commit, the progress line shows all of it converted.
TEST_F(Recorder, AConvertedSaveShowsHowFarItGot)
{
    preferences::set_pref("recorder", "file_format", "FLAC");
    const auto first = start();
    {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(first.c_str(), SFM_WRITE, &info);  // the take's own file, written over
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        const std::vector<short> samples(40000, 1000);  // ten blocks of the converter
        ASSERT_EQ(sf_writef_short(file, samples.data(), 40000), 40000);
        sf_close(file);
    }
    player->recorder(false);
    written(first, 40000);
    rig.report(Record::array({rc::RECORDING_COMPLETE, 0}));
    host.clock.advance(0.1);
    HeldRename rename;
    save_as("kept");
    ASSERT_TRUE(rename.entered());
    window.take();
    host.clock.advance(0.3);
    host.clock.advance(0.3);
    EXPECT_EQ(window.take(), std::vector<std::string>{"progress Saving recording... 100%"});
    rename.release();
    save_ends();
    EXPECT_EQ(takes_left(), std::vector<std::string>{"kept.flac"});
}

// A later file of a take whose write fails: what both files hold is
// offered, and Discard leaves neither.
TEST_F(Recorder, AFailureInATakesLaterFileOffersBothFiles)
{
    const auto first = start();
    written();
    const auto second = first.parent_path() / "0531kHz__20240102_030405_2.wav";
    started(second);
    written(second);
    rig.report(Record::array({rc::RECORDING_COMPLETE, 0,
                              "Could not write to file " + second.string() + ": No space left on device"}));
    host.clock.advance(0.1);
    EXPECT_FALSE(player->recorder_on);
    ASSERT_TRUE(host.in_front<QLineEdit>("ti_string"));
    EXPECT_EQ(player->unsaved_recording_files(), (std::vector{first, second}));
    player->on_save_recording(std::nullopt);  // Discard
    save_ends();
    EXPECT_TRUE(takes_left().empty());
}

// A take whose folder was removed, found so as it ends: the recorder says
// the take is gone, and no name is asked for what is not there.
TEST_F(Recorder, ATakeFoundGoneAtItsStopIsToldAndNotOffered)
{
    const auto first = start();
    player->recorder(false);
    written();
    std::filesystem::remove(first);
    const std::string gone = "The folder of \"" + first.string() + "\" was removed while it was recorded: the take is gone with it.";
    rig.report(Record::array({rc::RECORDING_COMPLETE, 0, gone}));
    host.clock.advance(0.1);
    EXPECT_EQ(host.in_front<QLineEdit>("ti_string"), nullptr);
    EXPECT_FALSE(player->unsaved_recording());
    EXPECT_TRUE(player->unsaved_recording_files().empty());
}

TEST_F(Recorder, StopWaitsOnTheClockThenOffersTheName)
{
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
    EXPECT_FALSE(player->recorder(true));  // nothing plays
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    window.database = true;
    window.station = std::pair{531.0, " Voice of X: News..."};
    const auto path = start();
    EXPECT_EQ(path, window.home.path() / "0531kHz__20240102_030405.wav");

    EXPECT_FALSE(player->recorder(false));  // answers at once
    EXPECT_TRUE(player->recorder_stopping());
    EXPECT_FALSE(player->recorder(true));   // not while the stop completes
    std::optional<pc::RecorderProblem> early;
    player->save_recording("early", [&](const std::optional<pc::RecorderProblem>& problem) { early = problem; });
    ASSERT_TRUE(early);  // told at once
    EXPECT_EQ(early->text, "The recording is still being written.");
    EXPECT_EQ(rig.sound_out().at(0).dump(), R"(["recording-stop",false])");
    host.clock.advance(0.25);
    complete();
    host.clock.advance(0.15);
    EXPECT_FALSE(player->recorder_stopping());
    EXPECT_TRUE(rig.sound_out().empty());  // no forced stop
    auto* field = host.in_front<QLineEdit>("ti_string");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "0531kHz_Voice-of-X--News_20240102_030405");
    EXPECT_EQ(field->selectedText(), "Voice-of-X--News");
    EXPECT_EQ(player->unsaved_recording(), path);

    QTest::mouseClick(host.in_front<QPushButton>("btn_commit"), Qt::LeftButton);
    save_ends();
    const auto saved = window.home.path() / "0531kHz_Voice-of-X--News_20240102_030405.wav";
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(player->unsaved_recording());
    EXPECT_EQ(player->get_last_recording(),
              std::tuple(531.0, std::optional(at(3, 4, 5)), saved.filename().string()));
}

TEST_F(Recorder, ATakenNameAsksAgainAndKeepsTheRecording)
{
    const auto path = start();
    player->recorder(false);
    complete();
    host.clock.advance(0.1);
    std::ofstream(window.home.path() / "taken.wav") << "x";
    player->on_save_recording("taken");
    save_ends();
    EXPECT_TRUE(contains(window.take(), "window.dialog_ok Recording already exists: The recording " +
                                            (window.home.path() / "taken.wav").string() +
                                            " already exists.\nTry again with a different name."));
    EXPECT_TRUE(player->recording_unsaved);
    player->follow_recording_folder(window.home.path() / "." / "", window.home.path() / "moved");
    EXPECT_EQ(player->recording_save_folder, window.home.path() / "moved");
    player->on_save_recording(std::nullopt);  // Discard
    save_ends();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(player->recording_unsaved);
}

// A take whose name was taken (a take kept under its proposal) is written
// by the output stage under the next free name: that file is proposed and
// is the only one Discard removes.
TEST_F(Recorder, ATakeWrittenUnderTheNextFreeNameIsTheOneNamedAndDiscarded)
{
    const auto kept = window.home.path() / "0531kHz__20240102_030405.wav";
    std::ofstream(kept) << "the first take";
    const auto path = start("0531kHz__20240102_030405_2.wav");
    player->recorder(false);
    complete();
    host.clock.advance(0.1);
    EXPECT_EQ(player->unsaved_recording(), path);
    auto* field = host.in_front<QLineEdit>("ti_string");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "0531kHz__20240102_030405_2");
    player->on_save_recording(std::nullopt);  // Discard
    save_ends();
    EXPECT_FALSE(std::filesystem::exists(path));
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the first take");
}

// While the question is open the user deletes the take and saves a file of
// their own at its name: Discard leaves it and says so.
// A take whose folder is moved once it is written: its question's answer
// acts on its file where the folder is now, and names it there; a file the
// user put in its place is left, and said to be.
TEST_F(Recorder, ATakeWhoseFolderMovedIsAnsweredWhereItIsNow)
{
    const auto takes = window.home.path() / "takes";
    const auto moved = window.home.path() / "moved";
    preferences::set_pref("recorder", "path_selection", std::string(constants::RecordPathSelection::USER));
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "Save" : "Discard of the user's file");
        std::filesystem::create_directory(takes);
        preferences::set_pref("recorder", "user_path", takes.string());
        const auto path = start();
        player->recorder(false);
        complete();
        host.clock.advance(0.1);
        window.take();
        std::filesystem::rename(takes, moved);
        const auto now = moved / path.filename();
        if (!save) {
            std::filesystem::remove(now);
            std::ofstream(now) << "the user's";
        }
        player->on_save_recording(save ? std::optional<std::string>("kept") : std::nullopt);
        save_ends();
        if (save) {
            EXPECT_EQ(names_in_folder(moved), std::vector<std::string>{"kept.wav"});
        } else {
            EXPECT_TRUE(contains(window.take(), "window.dialog_ok Error: Could not delete file \"" + now.string() + "\"."));
            EXPECT_EQ(names_in_folder(moved), std::vector<std::string>{path.filename().string()});
        }
        std::filesystem::remove_all(moved);
    }
}

TEST_F(Recorder, DiscardLeavesAFileTheUserPutAtTheTakesName)
{
    const auto path = start();
    player->recorder(false);
    complete();
    host.clock.advance(0.1);
    window.take();
    std::filesystem::remove(path);
    std::ofstream(path) << "the user's";
    player->on_save_recording(std::nullopt);  // Discard
    save_ends();
    EXPECT_TRUE(contains(window.take(), "window.dialog_ok Error: Could not delete file \"" + path.string() + "\"."));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's");
}

// A take a tablet started that fails is told on the PC and in the status
// line every device shows; the tablet's next switch of the recorder is told
// why and asked for the name of what was written, nothing switched.
TEST_F(Recorder, AFailedTakeOfATabletIsToldThereAndOnThePcAndOffered)
{
    const auto remote = std::make_shared<Record>(Record{{"station", nullptr}});
    player->recorder_remote = remote;
    const auto path = start();
    player->recorder_remote.reset();
    window.take();
    const std::string reason = "Could not write to file " + path.string() + ": No space left on device";
    written();
    rig.report(Record::array({rc::RECORDING_COMPLETE, 0, reason}));
    host.clock.advance(0.1);
    const auto log = window.take();
    const std::string told = reason + "\nThe recorder is off; playback goes on.";
    EXPECT_TRUE(contains(log, "window.dialog_ok Error: Recording stopped: " + told));
    EXPECT_TRUE(contains(log, "window.set_info_text Recording stopped: " + reason + " true")) << testing::PrintToString(log);
    const auto asked = std::make_shared<Record>(Record::object());
    player->offer_failed_take(asked);
    EXPECT_EQ((*asked)["error"], told);
    EXPECT_EQ((*asked)["name"].dump(), R"(["0531kHz__20240102_030405",[8,8]])");
    EXPECT_FALSE(player->recorder_on);
    player->on_save_recording("kept");
    save_ends();
    EXPECT_TRUE(std::filesystem::exists(window.home.path() / "kept.wav"));
    const auto after = std::make_shared<Record>(Record::object());
    player->offer_failed_take(after);  // answered: nothing waits
    EXPECT_TRUE(after->empty());
}

TEST_F(Recorder, AnUnconfirmedStopIsForcedThenGivenUp)
{
    start();
    player->recorder(false);
    rig.sound_out();
    host.clock.advance(0.45);  // five rounds
    EXPECT_EQ(rig.sound_out().at(0).dump(), R"(["recording-stop",true])");
    host.clock.advance(1.9);
    EXPECT_TRUE(player->recorder_stopping());
    host.clock.advance(0.1);  // twenty rounds more
    EXPECT_FALSE(player->recorder_stopping());
    EXPECT_TRUE(contains(window.take(), "window.dialog_ok Internal Error: Recording did not complete."));
    EXPECT_TRUE(player->recording_unsaved);
}

TEST_F(Recorder, AWriteFailureSwitchesTheRecorderOffAndOffersWhatWasWritten)
{
    const auto path = start();
    window.take();
    const std::string reason = "Could not write to file " + path.string() + ": No space left on device.";
    written();
    rig.report(Record::array({rc::RECORDING_COMPLETE, 0, reason}));
    host.clock.advance(0.1);
    EXPECT_FALSE(player->recorder_on);
    const auto log = window.take();
    EXPECT_TRUE(contains(log, "panel.set_property recorder false null"));
    EXPECT_TRUE(contains(log, "window.dialog_ok Error: Recording stopped: " + reason +
                                  "\nThe recorder is off; playback goes on."));
    // what was written is offered for naming
    auto* field = host.in_front<QLineEdit>("ti_string");
    ASSERT_TRUE(field);
    EXPECT_EQ(player->unsaved_recording(), path);
    // the switch turned off by hand later: nothing to stop, no "Internal Error"
    EXPECT_FALSE(player->recorder(false));
    host.clock.advance(3);
    EXPECT_TRUE(rig.sound_out().empty());
    EXPECT_FALSE(contains(window.take(), "window.dialog_ok Internal Error: Recording did not complete."));
}

TEST_F(Recorder, ARecordingThatCouldNotBeOpenedLeavesNothingToName)
{
    EXPECT_TRUE(player->recorder(true));
    rig.sound_out();
    const auto path = *player->recording_filepath;
    rig.report(Record::array({rc::RECORDING_COMPLETE, 0, "Could not open file " + path.string() + " for writing."}));
    host.clock.advance(0.1);
    EXPECT_FALSE(player->recorder_on);
    EXPECT_FALSE(player->unsaved_recording());
    EXPECT_EQ(host.in_front<QLineEdit>("ti_string"), nullptr);
    EXPECT_TRUE(player->recorder(true));  // it can be switched on again
}

TEST_F(Recorder, ACrashDuringTheStopEndsTheWait)
{
    window.on_emergency = [&](const std::string&) { player->shutdown(); };
    start();
    player->recorder(false);
    rig.report(Record::array({rc::PROCESS_CRASH, -1, "Crash in process radioOutputStage"}));
    host.clock.advance(3);
    EXPECT_FALSE(player->recorder_stopping());
    const auto log = window.take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "window.emergency_shutdown Crash in process radioOutputStage"), 1);
    EXPECT_FALSE(contains(log, "window.dialog_ok Internal Error: Recording did not complete."));
    for (const auto& m : rig.sound_out())
        EXPECT_NE(m.dump(), R"(["recording-stop",true])");  // not forced after the shut-down
}

TEST_F(Recorder, ATabletGetsTheProposalInItsRecord)
{
    const auto remote = std::make_shared<Record>(Record{{"station", {531.0, "Radio Nacional"}}});
    player->recorder_remote = remote;
    start();
    player->recorder(false);
    player->recorder_remote.reset();
    complete();
    host.clock.advance(0.1);
    EXPECT_EQ((*remote)["name"].dump(), R"(["0531kHz_Radio-Nacional_20240102_030405",[8,22]])");
    EXPECT_EQ(host.front(), nullptr);  // no dialog on the PC
}

}  // namespace
