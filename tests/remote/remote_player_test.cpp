// The remote player over the real main window and its player panel, offscreen
// on the manual clock: the player record read back from the panel, and each
// command carried out by the panel's own handlers or refused unchanged.
#include "remote/remote_player.h"

#include "remote/remote_host.h"
#include "remote/remote_parts_factory.h"
#include "remote/remote_session.h"
#include "remote/remote_text.h"
#include "remote/remote_window.h"
#include "session_fakes.h"

#include "free_port.h"
#include "held_rename.h"
#include "temp_dir.h"
#include "ws_client.h"
#include "ui/progress_popup.h"

#include "base/beta_features.h"
#include "base/helpers_dates.h"
#include "base/constants.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "logbook/logbook_container.h"
#include "overview/analysis_interface.h"
#include "player/bandpass_widget.h"
#include "player/carrier_widget.h"
#include "player/player_controller.h"
#include "player/player_widget.h"
#include "player/rds_widget.h"
#include "radio/spectrum_display.h"
#include "radio/audio_agc.h"
#include "ui/gui_widgets.h"
#include "window/builder_main_widget.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using remote_player::Json;
using remote_player::PlayerError;
using remote_player::RemotePlayer;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;

namespace {

// The fixture's document on screen: a 10 kHz grid, carriers at 970, 1000
// and 1020 kHz, 80 s of a one-channel recording.
struct Remote : testing::Test {
    // Declared first so that it is destroyed last: the window has the copied document from this
    // folder open.
    QTemporaryDir dir;
    Frame f;
    std::unique_ptr<RemotePlayer> rp;
    void SetUp() override
    {
        start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
        f.radio.set_remote_audio(false, true);
        rp = std::make_unique<RemotePlayer>(*f.window);
    }
    void TearDown() override
    {
        // The remote player was built on the window and its panel, so it goes before the window
        // closes.
        rp.reset();
        f.window->close();
        // Closing goes on in steps on the manual clock, so the clock has to move for them to run.
        f.clock.advance(0.2);
    }
    player_widget::PlayerWidget& panel() { return rp->widget(); }
    player_controller::PlayerController& player() { return *f.window->player; }
    double first_khz() { return *f.window->analysis_interface_regular->analysis->khz_first; }
    helpers::DateTime begin() { return *f.window->dc->date_begin; }
    long long ms(helpers::DateTime date) { return remote_player::_epoch_ms(date); }
    // The command's answer, waited for when it comes later; its failure thrown.
    Json run(const std::string& command, const Json& args = Json::object())
    {
        for (auto& [name, method] : rp->commands())
            if (name == command)
                return method(args);
        for (auto& [name, method] : rp->deferred_commands())
            if (name == command) {
                const auto later = start_deferred(command, args);
                EXPECT_TRUE(f.run_until([&] { return later->result || later->failure; })) << command;
                if (later->failure)
                    std::rethrow_exception(later->failure);
                // If neither a result nor a failure came in time, the expectation above has
                // already failed the test, and null keeps the caller going.
                return later->result.value_or(nullptr);
            }
        ADD_FAILURE() << "no command " << command;
        return nullptr;
    }
    // A command whose answer may come later, started: its answer once it came.
    struct Later {
        std::optional<Json> result;
        std::exception_ptr failure;
        // Set when the command returned its answer directly. It stays false when the answer came
        // through the reply, which is how tests tell the two ways apart.
        bool at_once = false;
    };
    // The result is shared with the two callbacks, because the reply may be called long after this
    // function and even its caller have returned.
    std::shared_ptr<Later> start_deferred(const std::string& command, const Json& args)
    {
        auto later = std::make_shared<Later>();
        const remote_parts::Reply reply{[later](const Json& result) { later->result = result; },
                                        [later](const std::exception_ptr& e) { later->failure = e; }};
        for (auto& [name, method] : rp->deferred_commands())
            if (name == command)
                if (auto result = method(args, reply)) {
                    later->result = std::move(result);
                    later->at_once = true;
                }
        return later;
    }
    // The error of a refused command, "" when it was carried out.
    std::string refusal(const std::string& command, const Json& args)
    {
        try {
            run(command, args);
        } catch (const PlayerError& e) {
            return e.code + ": " + e.message;
        }
        return "";
    }
    void play_at(double khz, helpers::DateTime date)
    {
        run("overview.play_at", {{"khz", khz}, {"time", ms(date)}});
        // Waits for the panel's date as well as for playback, since tests go on to dereference it.
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(f.run_until([&] { return player().is_playing() && panel()._date.has_value(); }));
    }
    // A take of a moment's audio from the tablet, stopped: the stop's answer.
    Json stopped_take()
    {
        play_at(1000, begin() + std::chrono::seconds(20));
        const auto started = rp->state()["time_text"];
        EXPECT_TRUE(f.run_until([&] { return rp->state()["time_text"] != started; }));
        EXPECT_EQ(run("player.set_recorder", {{"on", true}}), nullptr);
        int rounds = 0;
        // The condition counts its own calls and holds at the twenty-first, which lets the player
        // run on for that many rounds and gives the file some audio.
        EXPECT_TRUE(f.run_until([&] { return ++rounds > 20; }));
        return run("player.set_recorder", {{"on", false}});
    }
};

TEST(RemotePlayerText, PlainAndTheWireForms)
{
    // A tag is a name in small letters, optionally with "=" and a value, in closed brackets. It
    // goes even without its partner, as in "[size=24dp]12". Capitals, digits or underscores in the
    // name, or a missing bracket, leave the text as it was.
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"[b]1000[/b] kHz", "1000 kHz"},
        {"[color=ff8000]PLL lock[/color]", "PLL lock"},
        {"[size=24dp]12", "12"},
        {"[B]x[/B]", "[B]x[/B]"},
        {"[b1]x", "[b1]x"},
        {"[a_b]x", "[a_b]x"},
        {"a [ b", "a [ b"},
        {"[color=x", "[color=x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_player::plain(c.text), c.plain) << c.text;
    // A whole frequency goes out as an integer, 1440 and not 1440.0, and dump() is compared
    // because the two are equal as Json numbers.
    EXPECT_EQ(remote_player::_khz(1440.0).dump(), "1440");
    EXPECT_EQ(remote_player::_khz(1440.5).dump(), "1440.5");
    // A balance is either one of the letters, passed through, or a number rounded to three
    // decimals.
    EXPECT_EQ(remote_player::_balance("A"), "A");
    EXPECT_EQ(remote_player::_balance(0.12351).dump(), "0.124");
    EXPECT_EQ(remote_player::_balance(2.0005).dump(), "2.001");  // a little above the tie
    EXPECT_EQ(remote_player::_balance(0.125).dump(), "0.125");
    using us = std::chrono::microseconds;
    // The dates are built from microseconds since the epoch: 2500 is 2.5 ms and gives 2, 3500
    // gives 4, and -1500 gives -2. Past the half, 1501 simply rounds up to 2.
    EXPECT_EQ(remote_player::_epoch_ms(helpers::DateTime(us(2500))), 2);   // a half goes to the even one
    EXPECT_EQ(remote_player::_epoch_ms(helpers::DateTime(us(3500))), 4);
    EXPECT_EQ(remote_player::_epoch_ms(helpers::DateTime(us(-1500))), -2);
    EXPECT_EQ(remote_player::_epoch_ms(helpers::DateTime(us(1501))), 2);
}

TEST(RemotePlayerText, TheSaveProposalPutsTheTabletsStationBetweenTheUnderscores)
{
    // The station belongs to a frequency, here the one recorded on. Its outer blanks go and the
    // inner one becomes a hyphen, so that it fits into a file name.
    const auto station = player_controller::selected_station_name(std::pair{999.0, std::string(" R Nord ")}, 999);
    const auto proposal = player_controller::propose_recording_name("/rec/0999kHz__20240101_120000.wav", station);
    EXPECT_EQ(proposal.name, "0999kHz_R-Nord_20240101_120000");
    // The selection is a start and an end past the last character: "0999kHz_" takes 8 characters
    // and "R-Nord" 6, so 8 to 14 marks just the station for overwriting.
    EXPECT_EQ(proposal.selection, (std::pair<std::size_t, std::size_t>{8, 14}));
}

TEST_F(Remote, TheRecordReadsThePanelBeforeAnythingPlays)
{
    const Json s = rp->state();
    EXPECT_EQ(s["playing"], false);
    EXPECT_EQ(s["zoom"], 1);
    EXPECT_TRUE(s["loop"].is_null());
    EXPECT_EQ(s["time_text"], "");
    EXPECT_EQ(s["bandwidths"].size(), 4u);
    EXPECT_EQ(s["demodulators"], Json(f.radio.get_demodulator_list()));
    EXPECT_EQ(s["binaural_modes"].size(), panel()._binaural_buttons.size());
    // The document has one channel, so diversity is off and its setting and map are left out of
    // the record, not sent as null.
    EXPECT_EQ(s["diversity"]["enabled"], false);
    EXPECT_FALSE(s["diversity"].contains("setting"));
    EXPECT_FALSE(s["diversity"].contains("map"));
    EXPECT_TRUE(s["diversity"]["busy"].is_null());
    EXPECT_EQ(s["volume"]["min"], 0);
    EXPECT_EQ(s["volume"]["max"], 1);
    // One step is a thirtieth of the way from silent to full.
    EXPECT_DOUBLE_EQ(s["volume"]["step"].get<double>(), 1.0 / 30);
    EXPECT_EQ(s["highpass"]["min"], 20);
    EXPECT_EQ(s["highpass"]["max"], 400);
    EXPECT_EQ(s["bandpass"]["max_bandstops"], 4);
    EXPECT_EQ(s["agc"]["group"], "AM");
    EXPECT_EQ(s["agc"]["gain_text"].get<std::string>().substr(0, 14), "Current gain: ");
    EXPECT_EQ(s["noise_blanker"]["fills"],
              Json::parse(R"([{"key":"interpolate","title":"Interpolate"},{"key":"zero","title":"Zero"}])"));
    // The position is in the record exactly when the player has a valid one, so a page has to
    // expect it to be missing.
    EXPECT_EQ(s.contains("position"), f.window->coordinates_player.is_valid());
    EXPECT_FALSE(s.contains("live_khz"));
    EXPECT_FALSE(s.contains("rds"));
}

TEST_F(Remote, ATapPlaysTheChannelItLandsOnAndTheRecordFollows)
{
    const double first = first_khz();
    // The tap's offset of 65 kHz on a 10 kHz grid is halfway between two channels, and a half goes
    // to the even index.
    play_at(first + 65, begin() + std::chrono::seconds(30));  // index 6.5 goes to 6
    const Json s = rp->state();
    EXPECT_EQ(s["playing"], true);
    EXPECT_EQ(s["position"]["khz"], first + 60);
    EXPECT_EQ(s["position"]["offset_hz"], 0);
    EXPECT_EQ(s["frequency_text"], panel().frequency_text());
    EXPECT_EQ(s["time_text"].get<std::string>().size(), 8u) << s["time_text"];
    EXPECT_EQ(s["time_text"].get<std::string>()[2], ':');
    // the points the grid puts on its channels
    const struct {
        double offset_khz;
        std::optional<double> channel;
    } points[] = {{5, 0}, {15, 20}, {-5, 0}, {-6, std::nullopt}};
    for (const auto& p : points) {
        const std::string refused =
            refusal("overview.play_at", {{"khz", first + p.offset_khz}, {"time", ms(begin() + std::chrono::seconds(20))}});
        if (p.channel) {
            EXPECT_EQ(refused, "");
            // The newest entry of the frequency history shows which channel was really taken,
            // independently of the record.
            EXPECT_EQ(f.window->frequency_hist.entries().back(), first + *p.channel);
        } else {
            EXPECT_EQ(refused, "bad_args: outside the analysis");
        }
    }
}

TEST_F(Remote, RefusedCommandsNameTheirFaultAndChangeNothing)
{
    // In AM the carrier is found by the program, which the refusals of the carrier commands in the
    // table rely on.
    run("player.set_demodulator", {{"name", "AM"}});
    const double first = first_khz();
    // In most rows the arguments are judged before the player's situation: shift_time refuses
    // 86401 seconds as a bad argument, and 60 only because nothing plays. An index must be an
    // integer, so 1.0 is refused. Parameter keys belong to their own group: sensitivity is not an
    // AGC value, nor attack_ms one of the noise blanker. The smallest 64-bit integer is there
    // because its magnitude does not fit the type, so the limit must not be tested by negating it.
    const struct {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"player.set_zoom", {{"zoom", 3}}, "bad_args: zoom 1, 2 or 4"},
        {"player.press_demodulator", {{"index", -1}}, "bad_args: index of a demodulator button"},
        {"player.press_demodulator", {{"index", 1.0}}, "bad_args: index of a demodulator button"},
        {"player.press_demodulator", {{"index", 99}}, "bad_args: index of a demodulator button"},
        {"player.set_bandwidth", {{"index", 4}}, "bad_args: index of a bandwidth button"},
        {"player.set_demodulator", {{"name", "XAM"}}, "bad_args: no demodulator XAM"},
        {"player.set_demodulator", {{"name", 3}}, "bad_args: no demodulator 3"},
        {"player.skip", {{"seconds", 15}}, "bad_args: seconds one of [-30, -10, -5, 5, 10, 30]"},
        {"player.loop", {{"seconds", true}}, "bad_args: seconds one of [-30, -10, -5, 5, 10, 30]"},
        {"player.shift_time", {{"seconds", 86401}}, "bad_args: seconds"},
        {"player.shift_time", {{"seconds", 2.5}}, "bad_args: seconds"},
        {"player.shift_time", {{"seconds", Json::parse("-9223372036854775808")}}, "bad_args: seconds"},
        {"player.shift_time", {{"seconds", 60}}, "unavailable: nothing is playing"},
        {"player.set_volume", {{"value", "1"}}, "bad_args: value"},
        {"player.set_balance", {{"value", "A"}}, "bad_args: value"},
        {"player.set_balance", {{"value", 0.5}}, "unavailable: switched off"},
        {"player.set_bandpass", {{"center", 0}}, "bad_args: center and bandwidth in Hz"},
        {"player.set_bandstops", {{"bandstops", Json::parse("[[1,1],[2,2],[3,3],[4,4],[5,5]]")}},
         "bad_args: up to 4 [frequency, width] pairs"},
        {"player.set_bandstops", {{"bandstops", Json::parse("[[1,2,3]]")}}, "bad_args: up to 4 [frequency, width] pairs"},
        {"player.set_bandstops", {{"bandstops", Json::parse(R"([[1,"w"]])")}},
         "bad_args: up to 4 [frequency, width] pairs"},
        {"player.set_carrier_offset", {{"hz", "5"}}, "bad_args: hz"},
        {"player.set_carrier_offset", {{"hz", 5}}, "unavailable: the carrier is found, not set, in AM"},
        {"player.nudge_carrier", {{"up", true}}, "unavailable: the carrier is found, not set, in AM"},
        {"player.scroll_carrier", {{"direction", 2}}, "bad_args: direction -1 or 1"},
        {"player.set_agc", {{"enabled", 1}, {"values", {{"attack_ms", "x"}}}}, "bad_args: enabled must be true or false"},
        {"player.set_agc", {{"values", {{"attack_ms", true}}}}, "bad_args: values must map parameter keys to numbers"},
        {"player.set_agc", {{"values", {{"sensitivity", 0.5}}}}, "bad_args: values must map parameter keys to numbers"},
        {"player.set_agc", {{"values", nullptr}}, "bad_args: values must map parameter keys to numbers"},
        {"player.set_noise_blanker", {{"values", {{"fill", 1}}}}, "bad_args: values must map parameter keys to numbers"},
        {"player.set_noise_blanker", {{"values", {{"attack_ms", 1}}}},
         "bad_args: values must map parameter keys to numbers"},
        {"player.set_noise_blanker", {{"fill", "Zero"}}, "bad_args: fill must be one of interpolate, zero"},
        {"player.diversity_ab", Json::object(), "unavailable: no diversity: the recording has one channel"},
        {"player.diversity_measure", {{"kind", "nope"}}, "unavailable: no diversity: the recording has one channel"},
        {"player.set_diversity", {{"khz", "x"}}, "unavailable: no diversity: the recording has one channel"},
        {"player.set_binaural", {{"mode", "XX"}}, "bad_args: no binaural mode XX"},
        {"player.set_binaural", Json::object(), "bad_args: no binaural mode None"},
        {"player.set_recorder", {{"on", true}, {"station", {{"khz", "1000"}, {"name", "R"}}}},
         "bad_args: station: {khz, name}"},
        {"player.set_recorder", {{"save_recording", {{"recording", "x.wav"}, {"save", 1}}}},
         "bad_args: save_recording: {recording, save}"},
        {"player.set_recorder", {{"save_recording", {{"recording", "x.wav"}, {"save", true}}}},
         "unavailable: This recording is no longer waiting to be saved."},
        {"overview.play_at", {{"khz", "1000"}, {"time", 0}}, "bad_args: khz and time"},
        {"overview.menu", {{"khz", first - 6}, {"time", 0}}, "bad_args: outside the analysis"},
        {"overview.menu_action", {{"action", "carrier_view"}, {"khz", first}, {"time", 0}},
         "bad_args: action one of ('play_pause', 'mark_time', 'toggle_bookmark', 'show_hide')"},
        {"overview.menu_action", {{"action", "dismiss"}}, "bad_args: action one of ('play_pause', 'mark_time', "
                                                          "'toggle_bookmark', 'show_hide')"},
        {"player.step", {{"step", "up"}}, "bad_args: step one of ('left', 'right', 'back', 'next')"},
        {"player.return_to_live", Json::object(), "unavailable: no live capture"},
        {"overview.listen_live", {{"khz", true}}, "unavailable: no live capture"},
    };
    for (const auto& c : cases) {
        // The whole record is compared around the refusal, so a command that applies part of its
        // arguments before finding the bad one would fail here.
        const Json before = rp->state();
        EXPECT_EQ(refusal(c.command, c.args), c.error) << c.command << " " << c.args;
        EXPECT_EQ(rp->state(), before) << c.command << " " << c.args;
    }
}

TEST_F(Remote, ZoomSkipsAndLoopsGoThroughThePanelsButtons)
{
    // The panel's buttons are checked besides the record: the command has to go the way of a
    // click, with the other zoom button released.
    run("player.set_zoom", {{"zoom", 4}});
    EXPECT_TRUE(panel().w.btn_zoom_4->isChecked());
    EXPECT_FALSE(panel().w.btn_zoom_1->isChecked());
    EXPECT_EQ(rp->state()["zoom"], 4);
    EXPECT_EQ(rp->state()["bandpass"]["zoom"], 4);

    run("player.skip", {{"seconds", 10}});  // nothing plays: nothing happens, no refusal
    EXPECT_TRUE(rp->state()["loop"].is_null());

    play_at(1000, begin() + std::chrono::seconds(40));
    const auto date = *panel()._date;
    run("player.skip", {{"seconds", -10}});
    // The skip shows in the panel's date at once, without waiting for the clock, and moves it by
    // exactly the ten seconds asked for.
    EXPECT_EQ(*panel()._date, date - std::chrono::seconds(10));
    run("player.loop", {{"seconds", 10}});
    EXPECT_EQ(rp->state()["loop"], 10);
    // At most one loop runs at a time. A different length replaces the running one, and the same
    // length again ends it, so the command works as a toggle.
    run("player.loop", {{"seconds", -5}});  // another button's loop takes the place
    EXPECT_EQ(rp->state()["loop"], -5);
    EXPECT_FALSE(panel().w.timeskip_p2->is_state_down());
    run("player.loop", {{"seconds", -5}});  // the running one ends
    EXPECT_TRUE(rp->state()["loop"].is_null());
    run("player.loop", {{"seconds", 30}});
    const auto before_shift = *panel()._date;
    // Moving in time ends the loop, whose stretch lies around the old position.
    run("player.shift_time", {{"seconds", -60}});
    EXPECT_TRUE(rp->state()["loop"].is_null());
    EXPECT_EQ(*panel()._date, before_shift - std::chrono::seconds(60));
    // A whole day either way is the limit and still allowed; 86401 is refused in the table of bad
    // arguments. A jump beyond the recording is not refused.
    EXPECT_EQ(refusal("player.shift_time", {{"seconds", 86400}}), "");
    EXPECT_EQ(refusal("player.shift_time", {{"seconds", -86400}}), "");
}

TEST_F(Remote, SlidersAreKeptWithinTheirBoundsAndRunTheirHandlers)
{
    // A value outside the slider's range is moved to its nearest end, not refused. The preference
    // holds the clamped value too, which shows that the panel's own handler ran.
    run("player.set_volume", {{"value", 5}});
    EXPECT_EQ(rp->state()["volume"]["value"], 1);
    EXPECT_EQ(preferences::get_pref("player", "volume"), 1);
    run("player.set_highpass", {{"value", 10}});
    EXPECT_EQ(rp->state()["highpass"]["value"], 20);
    EXPECT_EQ(rp->state()["highpass"]["text"], "20 Hz");
    run("player.set_highpass", {{"value", 250}});
    EXPECT_EQ(preferences::get_pref("player", "highpass"), 250);
    run("player.set_blanker", {{"value", false}});  // false counts as 0
    EXPECT_EQ(rp->state()["noise_blanker"]["parameters"]["sensitivity"]["value"], 0);
    // Muting brings the shown value down to 0 along with the flag, so a page does not have to work
    // it out from the flag.
    run("player.toggle_mute", {});
    EXPECT_EQ(rp->state()["volume"]["muted"], true);
    EXPECT_EQ(rp->state()["volume"]["value"], 0);
}

TEST_F(Remote, NotchesAreRasteredAndStoredWithTheChannel)
{
    play_at(1000, begin() + std::chrono::seconds(30));
    auto& display = rp->bandpass();
    const double edge = display._max_offset_hz;
    // Frequencies go to a 10 Hz raster, a half to the even step: 1234 gives 1230, 25 gives 20 and
    // 35 gives 40. Widths are kept between 40 and 5000. A notch beyond the display's edge is put
    // on the edge, then on the raster. An empty list removes all notches.
    const struct {
        Json given;
        Json stored;
    } cases[] = {
        {Json::parse("[[1234,10]]"), Json::parse("[[1230,40]]")},
        {Json::parse("[[25,100]]"), Json::parse("[[20,100]]")},
        {Json::parse("[[35,9000]]"), Json::parse("[[40,5000]]")},
        {Json::array({Json::array({edge + 1000, 100})}), Json::array({Json::array({std::nearbyint(edge / 10) * 10, 100})})},
        {Json::array(), Json::array()},
    };
    for (const auto& c : cases) {
        run("player.set_bandstops", {{"bandstops", c.given}});
        EXPECT_EQ(rp->state()["bandpass"]["bandstops"], c.stored) << c.given;
        // The display's own list is compared as well, so the record cannot report notches the
        // display does not have.
        EXPECT_EQ(display._bandstop_list(), c.stored);
    }
    const std::string status = f.status_info();
    // There are two notches, so focus 5 points at none: the notches are set, and the status line
    // is left as it was.
    run("player.set_bandstops", {{"bandstops", Json::parse("[[100,200],[300,400]]")}, {"focus", 5}});
    EXPECT_EQ(f.status_info(), status);
    run("player.set_bandstops", {{"bandstops", Json::parse("[[100,200],[300,400]]")}, {"focus", 1}});
    // The focus counts from 0, so 1 is the notch at 300 Hz. Its width of 400 is shown as 200 to
    // either side.
    EXPECT_EQ(f.status_info(), "Notch: 300 Hz +/- 200 Hz");

    // The centre lies at twice the edge. It is pulled back to the edge, where the passband ends up
    // at its smallest width.
    run("player.set_bandpass", {{"center", edge * 2}, {"bandwidth", 100}});
    const Json passband = rp->state()["bandpass"];
    EXPECT_EQ(passband["bandwidth"], passband["bandwidth_min"]);
    // Putting a value on a 10 Hz raster moves it by at most 5 Hz, hence the margin above the edge.
    EXPECT_LE(passband["center"].get<double>(), edge + 5);  // put on its 10 Hz raster
    EXPECT_EQ(f.status_info().substr(0, 10), "Bandpass: ");
    run("player.set_bandpass", {{"center", 0}, {"bandwidth", 1e12}});  // no wider than the display
    // The full display is twice the edge wide, and the 20 Hz leave room for the raster.
    EXPECT_LE(rp->state()["bandpass"]["bandwidth"].get<double>(), 2 * edge + 20);
}

TEST_F(Remote, TheCarrierIsSetNudgedAndScrolledWhereTheUserSetsIt)
{
    play_at(1000, begin() + std::chrono::seconds(30));
    // In USB the user sets the carrier, unlike in AM or SAM, so the commands for it are open.
    run("player.set_demodulator", {{"name", "USB"}});
    ASSERT_NE(panel().carrier_widget, nullptr);
    run("player.set_carrier_offset", {{"hz", 1e300}});  // no further than the strip's spectrum
    EXPECT_EQ(panel().carrier_widget->carrier_offset_hz, 600.5);
    // Offsets are kept on a raster of 0.5 Hz: 20.2 becomes 20.0.
    run("player.set_carrier_offset", {{"hz", 20.2}});
    EXPECT_EQ(panel().carrier_widget->carrier_offset_hz, 20.0);
    EXPECT_EQ(panel().get_carrier_offset_hz(), 20.0);
    // One nudge is one step of 0.5 Hz. Without "up" it goes down, so the two calls below lead from
    // 20.5 to 19.5.
    run("player.nudge_carrier", {{"up", true}});
    EXPECT_EQ(panel().carrier_widget->carrier_offset_hz, 20.5);
    run("player.nudge_carrier", Json::object());
    run("player.nudge_carrier", Json::object());
    EXPECT_EQ(panel().carrier_widget->carrier_offset_hz, 19.5);
    const double centre = panel().carrier_widget->display_center_hz;
    run("player.scroll_carrier", {{"direction", 1}});
    // One scroll moves the view by 50 Hz and leaves the carrier alone. The direction may come as
    // -1.0, where a button's index must be an integer.
    EXPECT_EQ(panel().carrier_widget->display_center_hz, centre + 50);
    run("player.scroll_carrier", {{"direction", -1.0}});
    EXPECT_EQ(rp->state()["carrier"]["display_center_hz"], centre);
    // The AGC and noise blanker settings follow the demodulator's group: USB uses the set shared
    // by LSB, USB, DSB, FSK and CW.
    EXPECT_EQ(rp->state()["agc"]["group"], "SSB");
    EXPECT_EQ(rp->state()["agc"]["title"], "Settings for LSB, USB, DSB, FSK, CW");
    EXPECT_EQ(rp->state()["noise_blanker"]["title"], "Settings for LSB, USB, DSB, FSK, CW");

    run("player.set_demodulator", {{"name", "SAM"}});
    EXPECT_EQ(refusal("player.scroll_carrier", {{"direction", 1}}), "unavailable: the view follows the carrier in SAM");
    // A bad direction is named as such even in SAM: here the arguments are checked before the
    // mode.
    EXPECT_EQ(refusal("player.scroll_carrier", {{"direction", 2}}), "bad_args: direction -1 or 1");

    // Whether the strip has a picture by now depends on the audio it has had, so the comparison is
    // made just when there is one.
    if (const auto picture = rp->carrier_picture()) {
        const auto& strip = *panel().carrier_widget;
        ASSERT_EQ(picture->width, strip.picture_columns);
        ASSERT_EQ(picture->height, strip.picture_rows);
        ASSERT_EQ(picture->alpha.size(), std::size_t(picture->width * picture->height));
        // the top row is the picture's last
        const auto& rgba = *strip.carrier_array_picture;
        // The strip keeps four bytes to a pixel with its bottom row first. The tablet's first row
        // is therefore the strip's last, (rows - 1) * columns * 4 bytes in, and the alpha is the
        // fourth byte of the pixel, at + 3.
        const std::size_t last_row = std::size_t(strip.picture_rows - 1) * std::size_t(strip.picture_columns) * 4;
        EXPECT_EQ(static_cast<unsigned char>(picture->alpha[0]), rgba[last_row + 3]);
    }
}

TEST_F(Remote, AgcSettingsAreClampedStoredAndShown)
{
    // Each value is moved into its own range: 50 to 10, -100 to -20 and 150 to 120. The upper end
    // of max_gain_db is shown as "unlimited" instead of a number.
    run("player.set_agc", {{"values", {{"attack_ms", 50}, {"manual_gain_db", -100}, {"max_gain_db", 150}}}});
    Json agc = rp->state()["agc"];
    EXPECT_EQ(agc["parameters"]["attack_ms"]["value"], 10);
    EXPECT_EQ(agc["parameters"]["manual_gain_db"]["value"], -20);
    EXPECT_EQ(agc["parameters"]["max_gain_db"]["value"], 120);
    EXPECT_EQ(agc["parameters"]["max_gain_db"]["text"], "unlimited");
    // The manual gain and the automatic's parameters are never open together: while the AGC is on
    // the manual gain is disabled, and switching it off turns that round.
    EXPECT_EQ(agc["parameters"]["manual_gain_db"]["disabled"], true);
    EXPECT_EQ(agc["parameters"]["attack_ms"]["disabled"], false);
    EXPECT_EQ(preferences::get_pref("player", "agc")["AM"]["attack_ms"], 10);

    run("player.set_agc", {{"enabled", false}});
    agc = rp->state()["agc"];
    EXPECT_EQ(agc["enabled"], false);
    EXPECT_EQ(agc["parameters"]["manual_gain_db"]["disabled"], false);
    EXPECT_EQ(agc["parameters"]["decay_s"]["disabled"], true);

    // An unknown argument is ignored. The defaults come back by removing the group's entry from
    // the preferences, not by storing the default values there, as the last check shows.
    run("player.agc_default", {{"ignored", 1}});
    agc = rp->state()["agc"];
    EXPECT_EQ(agc["enabled"], true);
    EXPECT_EQ(agc["parameters"]["attack_ms"]["text"], "3 ms");
    EXPECT_EQ(agc["parameters"]["decay_s"]["text"], "2.00 s");
    EXPECT_EQ(agc["parameters"]["slope_db"]["text"], "0.0 dB/10dB");
    EXPECT_FALSE(preferences::get_pref("player", "agc").contains("AM"));
}

TEST_F(Remote, TheNoiseBlankerIsThePanelsAndItsDefaultsComeBackWhole)
{
    // One command may carry the switch, the fill and the values together. The width of 100 ms is
    // clamped to 20, and it is stored although the blanker is off.
    run("player.set_noise_blanker", {{"enabled", false}, {"fill", "zero"}, {"values", {{"max_width_ms", 100}}}});
    Json nb = rp->state()["noise_blanker"];
    EXPECT_EQ(nb["enabled"], false);
    EXPECT_EQ(nb["report_text"], "off");
    EXPECT_EQ(nb["fill"], "zero");
    EXPECT_EQ(nb["parameters"]["max_width_ms"]["value"], 20);
    // With the blanker off every parameter is disabled, and so is the short slider beside the
    // volume, whose command is refused until it is on again.
    for (const auto& [key, parameter] : nb["parameters"].items())
        EXPECT_EQ(parameter["disabled"], true) << key;
    EXPECT_EQ(rp->state()["blanker"]["text"], "OFF");
    EXPECT_EQ(rp->state()["blanker"]["disabled"], true);
    EXPECT_EQ(refusal("player.set_blanker", {{"value", 0.3}}), "unavailable: switched off");

    // A fill of null means no change, so the "zero" set before stays.
    run("player.set_noise_blanker", {{"enabled", true}, {"fill", nullptr}});
    nb = rp->state()["noise_blanker"];
    EXPECT_EQ(nb["report_text"], "-");
    EXPECT_EQ(nb["fill"], "zero");
    run("player.noise_blanker_default", Json::object());
    nb = rp->state()["noise_blanker"];
    EXPECT_EQ(nb["fill"], "interpolate");
    EXPECT_EQ(nb["parameters"]["sensitivity"]["text"], "50 % (20 dB)");
    EXPECT_EQ(nb["parameters"]["guard_ms"]["text"], "0.10 ms");
    // The width goes from the clamped 20 back to 3.0 in the panel's own settings for the AM group,
    // so the default restores values and fill alike.
    EXPECT_EQ(panel()._noise_blanker_settings.at("AM")["max_width_ms"], 3.0);
}

TEST_F(Remote, DiversityCommandsGoToThePanelAndTheMapRecordIsSorted)
{
    play_at(1000, begin() + std::chrono::seconds(30));
    // The document has one channel and the panel would refuse these commands, so diversity is
    // switched on by hand.
    panel().enable_diversity(true);
    run("player.set_diversity", {{"khz", 1000}, {"phase", 45}, {"balance", 0.5}});
    const auto balance_of = [&] { return panel().get_diversity_settings().second; };
    const Json start = balance_of();
    // The A/B button goes round in three steps, so after three presses the balance is the number
    // it started from.
    for (int i = 0; i < 3; ++i)
        run("player.diversity_ab", {});
    EXPECT_EQ(balance_of(), start);
    run("player.diversity_invert", {});
    // Inverting turns the phase by 180 degrees and keeps it within -180 to 180: 45 becomes -135,
    // not 225.
    EXPECT_EQ(rp->state()["diversity"]["setting"]["phase"], -135.0);

    // Both ends of the phase range are allowed and 180.5 is not. A balance is a number or the
    // capital A or B, so "a" and the text "1" are refused. A carrier offset of null counts as left
    // out. Booleans are not accepted as numbers, though Json would convert them.
    const struct {
        Json args;
        const char* error;
    } cases[] = {
        {{{"khz", 1000}, {"phase", 180}, {"balance", 0}}, ""},
        {{{"khz", 1000}, {"phase", -180}, {"balance", "B"}, {"carrier_offset_hz", nullptr}}, ""},
        {{{"khz", 1000}, {"phase", 180.5}, {"balance", 1}}, "bad_args: phase in degrees, -180..180"},
        {{{"khz", 1000}, {"phase", true}, {"balance", 1}}, "bad_args: phase in degrees, -180..180"},
        {{{"khz", true}, {"phase", 0}, {"balance", 1}}, "bad_args: khz: the channel of the map"},
        {{{"khz", 1000}, {"phase", 0}, {"balance", "a"}}, "bad_args: balance a number, A or B"},
        {{{"khz", 1000}, {"phase", 0}, {"balance", "1"}}, "bad_args: balance a number, A or B"},
        {{{"khz", 1000}, {"phase", 0}, {"balance", 1}, {"carrier_offset_hz", "5"}}, "bad_args: carrier_offset_hz in Hz"},
        {{{"kind", "max"}}, "bad_args: kind one of ('AUTO', 'NC', 'MAP')"},
        {{{"kind", "MAP"}, {"ticket", 7}}, "bad_args: ticket: a text"},
    };
    for (const auto& c : cases) {
        // The rows with a kind belong to the measuring command, the others to the setting one.
        const char* command = c.args.contains("kind") ? "player.diversity_measure" : "player.set_diversity";
        EXPECT_EQ(refusal(command, c.args), c.error) << c.args;
        // A refused measurement must not leave its ticket behind, or a later map would be taken
        // for its result.
        EXPECT_FALSE(player().diversity_map_ticket.has_value());
    }
    run("player.diversity_measure", {{"kind", "AUTO"}, {"restore", true}});
    EXPECT_EQ(f.status_info(), "No measurement available.");

    EXPECT_FALSE(rp->state()["diversity"].contains("map"));
    // The record of a finished map is put into the window by hand, since the document has no
    // second channel to measure. Its channels are text keys in no useful order, one of them not a
    // frequency.
    f.window->diversity_map_last = Json::parse(R"({"rev": 3, "norm_frequency_khz": 1440.0, "max_carriers": 2.0,
        "ticket": "", "measurements": {
          "1440.0": [{"carrier_frequency_khz": 1440.0001234567, "snr_db": 12.345, "phase": 10.005, "balance": 3.7,
                      "optimized_phase": -20.0, "optimized_balance": "A"}],
          "nan": [{"carrier_frequency_khz": 1, "snr_db": 1, "phase": 1, "balance": 1}],
          "999": [{"carrier_frequency_khz": 999, "snr_db": 3, "phase": 0, "balance": "B"}]}})");
    const Json map = rp->state()["diversity"]["map"];
    EXPECT_EQ(map["khz"], 1440);
    EXPECT_EQ(map["ticket"], "");
    EXPECT_EQ(map["max_carriers"], 2);
    EXPECT_EQ(map["optimization"], "max");
    EXPECT_EQ(map["balance_range"], std::min<long long>(4, preferences::get_pref_int("player", "diversity_balance_max", 2, 25)));
    // The "nan" key is dropped. The rest is sorted by number, so 999 comes before 1440; sorted as
    // text, "1440.0" would come first.
    ASSERT_EQ(map["channels"].size(), 2u);
    EXPECT_EQ(map["channels"][0]["khz"], 999);
    EXPECT_EQ(map["channels"][1]["khz"], 1440);
    // Frequencies are rounded to six decimals, the signal-to-noise ratio and the phase to two:
    // 12.345 gives 12.35 and 10.005 gives 10.01. The letter of a balance passes unchanged.
    EXPECT_EQ(map["channels"][1]["carriers"][0],
              Json::parse(R"({"khz":1440.000123,"snr_db":12.35,"phase":10.01,"balance":3.7,
                              "optimized_phase":-20.0,"optimized_balance":"A"})"));
    // This carrier came without optimized values, and its measured balance takes their place.
    EXPECT_EQ(map["channels"][0]["carriers"][0]["optimized_balance"], "B");
}

TEST_F(Remote, TheContextMenuOffersThePcsEntriesAndItsActionsAct)
{
    const double khz = first_khz() + 60;
    const long long time = ms(begin() + std::chrono::seconds(20));
    const Json point = {{"khz", khz}, {"time", time}};
    Json menu = run("overview.menu", point);
    EXPECT_EQ(menu["title"], remote_player::_khz(khz).dump() + " kHz");
    Json actions = Json::array();
    for (const Json& item : menu["items"])
        actions.push_back(item["action"]);
    // The order matters as well as the entries: the texts below are read by their places in this
    // list.
    EXPECT_EQ(actions, Json::parse(R"(["play_pause","carrier_view","mark_time","toggle_bookmark","show_hide"])"));
    EXPECT_EQ(menu["items"][2]["text"], "Mark start time");
    EXPECT_EQ(menu["items"][4]["text"], "Hide channel");

    Json args = point;
    args["action"] = "mark_time";
    run("overview.menu_action", args);
    // The state names the mark that comes next, so after the start is marked it is "end", and the
    // menu then offers "Mark end time".
    EXPECT_EQ(f.window->_time_marks["state"], "end");
    // The action is carried out as if from the overview's menu, but must not leave the overview
    // owned by anything afterwards.
    EXPECT_EQ(f.window->overview_owner, nullptr);
    args["action"] = "show_hide";
    run("overview.menu_action", args);
    EXPECT_TRUE(f.window->analysis_interface_regular->is_hidden_slot(khz));
    // The menu is built anew on each request, so its texts tell what the same entry would do now.
    menu = run("overview.menu", point);
    EXPECT_EQ(menu["items"][2]["text"], "Mark end time");
    EXPECT_EQ(menu["items"][4]["text"], "Show channel");
    args["action"] = "play_pause";
    run("overview.menu_action", args);
    EXPECT_TRUE(f.run_until([&] { return player().is_playing(); }));
    EXPECT_EQ(f.window->overview_owner, nullptr);

    // The last channel of the 10 kHz grid, counted from the first.
    const double last = first_khz() + 10.0 * (*f.window->analysis_interface_regular->analysis->num_channels - 1);
    play_at(last, begin() + std::chrono::seconds(20));
    // A step off the end of the analysis is not an error: the answer says that nothing moved.
    EXPECT_EQ(run("player.step", {{"step", "right"}}), Json({{"moved", false}}));
    EXPECT_EQ(run("player.step", {{"step", "left"}}), Json({{"moved", true}}));
    EXPECT_EQ(f.window->coordinates_player.frequency_khz(), last - 10);

    const Json tags = run("overview.log_tags");
    EXPECT_EQ(tags["dim"], 0.2);
    EXPECT_EQ(tags["font_size"], 12);
}

// A log tag whose station holds megabytes is answered with the station's
// start, taken from its start alone.
TEST_F(Remote, ALogTagOfAHugeStationIsAnsweredWithItsStart)
{
    // The logbook is shared by the whole process, so the entry has to be taken out again before
    // the test ends.
    auto& book = logbook_container::get_logbook_container();
    log_entry::LogEntry e;
    e.frequency_khz = 1000;
    e.date = begin();
    e.station = "Radio " + std::string(4 << 20, 'x');
    const auto stored = book.add_log_entry(std::move(e));
    const auto looked_at = [] { return user_text::detail::bytes_read() + user_text::detail::bytes_segmented(); };
    // The counters run on through the process; only the growth during the command counts. Its
    // bound of 1 MiB is a quarter of the station's text.
    const std::size_t before = looked_at();
    const Json tags = run("overview.log_tags");
    EXPECT_LT(looked_at() - before, 1u << 20);
    // Removed before the first ASSERT, which would leave the test early and the huge entry behind
    // for the tests after it.
    book.delete_log_entry(*stored->id);
    ASSERT_EQ(tags["entries"].size(), 1u);
    const std::string station = tags["entries"][0][2];
    EXPECT_LE(station.size(), remote_text::MOST_TEXT_BYTES);
    // The cut is marked by an ellipsis, and the mark counts towards the limit checked above.
    EXPECT_TRUE(station.starts_with("Radio xxx") && station.ends_with("x\u2026")) << station.substr(0, 40);
}

TEST_F(Remote, AStoppedRecordingAsksTheTabletForItsName)
{
    play_at(1000, begin() + std::chrono::seconds(20));
    // the output stage knows its rate once audio is heard
    const auto started = rp->state()["time_text"];
    ASSERT_TRUE(f.run_until([&] { return rp->state()["time_text"] != started; }));
    EXPECT_EQ(run("player.set_recorder", {{"on", true}}), nullptr);
    ASSERT_TRUE(player().recorder_on);
    EXPECT_EQ(rp->state()["recorder"]["on"], true);
    int rounds = 0;
    ASSERT_TRUE(f.run_until([&] { return ++rounds > 20; }));  // a little audio reaches the file
    ASSERT_EQ(f.front_title(), "") << f.front_text();
    ASSERT_TRUE(player().recorder_on);
    const Json asked = run("player.set_recorder", {{"on", false}, {"station", {{"khz", 1000}, {"name", "R Nord"}}}});
    // The stop has been answered, so the recorder no longer counts as run from the tablet.
    EXPECT_FALSE(player().recorder_remote);
    ASSERT_TRUE(asked.contains("ask")) << asked << player().recorder_stopping() << player().unsaved_recording().value_or("-");
    const Json& q = asked["ask"];
    const fs::path recording = *player().recording_filepath;
    const std::string stem = recording.stem().string();  // "1000kHz__<date>"
    EXPECT_EQ(q["key"], "save_recording");
    EXPECT_EQ(q["title"], "Save recording");
    EXPECT_EQ(q["text"], "");
    // "1000kHz" and the two underscores are 9 characters, so substr(9) is the date, and the
    // station goes between the underscores. Its place is 8 to 14, as in the text test above.
    EXPECT_EQ(q["input"]["text"], "1000kHz_R-Nord_" + stem.substr(9));
    EXPECT_EQ(q["input"]["selection"], Json::array({8, 14}));
    EXPECT_EQ(q["choices"][1]["input"], true);
    // The value names the recording it is about, and the page sends it back as it came. An answer
    // to an old question can so be told from one to the current question.
    const Json save = q["choices"][1]["value"];
    EXPECT_EQ(save, Json({{"recording", recording.filename().string()}, {"save", true}}));
    EXPECT_EQ(f.front(), nullptr);  // nothing asked on the PC

    const fs::path folder = recording.parent_path();
    const struct {
        Json name;
        const char* text;
        // A name, the reason it is asked about again, and what the field then holds. Null stands
        // for a name left out altogether.
        const char* field;
    } again[] = {
        {"   ", "Enter a name for the recording.", "   "},
        {nullptr, "Enter a name for the recording.", ""},
        {"../../x", "A recording name must not contain folders.", "../../x"},
        {"a\\b", "A recording name must not contain folders.", "a\\b"},
        {"..", "A recording name must not contain folders.", ".."},
    };
    for (const auto& a : again) {
        Json args = {{"save_recording", save}};
        if (!a.name.is_null())
            args["name"] = a.name;
        const Json answer = run("player.set_recorder", args);
        EXPECT_EQ(answer["ask"]["text"], a.text) << a.name;
        EXPECT_EQ(answer["ask"]["input"]["text"], a.field);
        // The selection marks the proposed station, which is of no use once the user has typed a
        // name.
        EXPECT_FALSE(answer["ask"]["input"].contains("selection"));
    }
    // The name "../../x" would have landed two folders up. The take itself must still be there,
    // since none of the bad names ended the question.
    EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "x.wav"));
    EXPECT_TRUE(fs::exists(recording));

    // A file already under the chosen name is not overwritten: the question comes back with the
    // name left in the field for changing.
    std::ofstream(folder / "taken.wav") << "x";
    Json answer = run("player.set_recorder", {{"save_recording", save}, {"name", "taken"}});
    EXPECT_NE(answer["ask"]["text"].get<std::string>().find("already exists"), std::string::npos);
    EXPECT_EQ(answer["ask"]["input"]["text"], "taken");
    answer = run("player.set_recorder", {{"save_recording", save}, {"name", "kept"}});
    EXPECT_EQ(answer, Json({{"saved", true}}));
    EXPECT_TRUE(fs::exists(folder / "kept.wav"));
    // The take has been saved, so its question is used up, and sending the same answer twice
    // cannot save or rename anything more.
    EXPECT_EQ(refusal("player.set_recorder", {{"save_recording", save}, {"name", "again"}}),
              "unavailable: This recording is no longer waiting to be saved.");
}

// A tablet's stop while playback is paused: no block comes for the output
// stage to end the file on, so the stop is confirmed once forced, five
// rounds of the clock later. The command returns at once, unanswered, and
// is answered with the save question on the clock: the window's thread
// never waits for the stage.
TEST_F(Remote, AStopFromATabletWhilePlaybackIsPausedIsAnsweredOnTheClock)
{
    play_at(1000, begin() + std::chrono::seconds(20));
    const auto started = rp->state()["time_text"];
    ASSERT_TRUE(f.run_until([&] { return rp->state()["time_text"] != started; }));
    EXPECT_EQ(run("player.set_recorder", {{"on", true}}), nullptr);
    // Playback is paused only once the take has its first file, so that there is something for the
    // stop to end.
    ASSERT_TRUE(f.run_until([&] { return player().recording_parts.size() == 1; }));
    run("player.play_pause");
    ASSERT_TRUE(f.run_until([&] { return !player().is_playing(); }));
    const auto later = start_deferred("player.set_recorder", {{"on", false}});
    // The three checks pin the state in between: the command has returned, nothing has been
    // answered either way, and the recorder is still stopping.
    EXPECT_FALSE(later->at_once);
    EXPECT_FALSE(later->result || later->failure);
    EXPECT_TRUE(player().recorder_stopping());
    // Only running the clock brings the answer, which is what shows that the command itself did
    // not wait.
    ASSERT_TRUE(f.run_until([&] { return later->result || later->failure; }));
    ASSERT_TRUE(later->result) << "failed";
    EXPECT_TRUE(later->result->contains("ask")) << *later->result;
    EXPECT_FALSE(player().recorder_stopping());
}

// AM, then FM a moment into a take from the tablet: the change of the audio
// rate makes the take a second file, which is the take's too. The tablet
// is asked once, under the first file's name; Discard leaves no file of the
// take, Save names both, the later one with a suffix.
TEST_F(Remote, ATakeAcrossAChangeOfTheAudioRateIsAnsweredWhole)
{
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Discard");
        // The round before ends in FM, so each round has to go back to AM for the rate to change
        // again.
        run("player.set_demodulator", {{"name", "AM"}});
        play_at(1000, begin() + std::chrono::seconds(20 + (save ? 20 : 0)));
        const auto started = rp->state()["time_text"];
        ASSERT_TRUE(f.run_until([&] { return rp->state()["time_text"] != started; }));
        EXPECT_EQ(run("player.set_recorder", {{"on", true}}), nullptr);
        ASSERT_TRUE(f.run_until([&] { return player().recording_parts.size() == 1; }));
        run("player.set_demodulator", {{"name", "FM"}});
        ASSERT_TRUE(f.run_until([&] { return player().recording_parts.size() == 2; }));
        // Copied before the stop, as these are the recorder's own names, which are checked for
        // leftovers after the answer.
        const auto files = player().unsaved_recording_files();
        ASSERT_EQ(files.size(), 2u);
        const Json asked = run("player.set_recorder", {{"on", false}});
        ASSERT_TRUE(asked.contains("ask")) << asked;
        const Json& choices = asked["ask"]["choices"];
        EXPECT_EQ(choices[0]["value"]["recording"], files[0].filename().string());
        // the later file is asked about with the take, never on its own
        Json other = choices[0]["value"];
        // The later file's name in an otherwise valid answer: it must not be possible to keep or
        // discard half a take.
        other["recording"] = files[1].filename().string();
        EXPECT_EQ(refusal("player.set_recorder", {{"save_recording", other}}),
                  "unavailable: This recording is no longer waiting to be saved.");
        const fs::path folder = files[0].parent_path();
        if (!save) {
            EXPECT_EQ(run("player.set_recorder", {{"save_recording", choices[0]["value"]}}), Json({{"saved", false}}));
            for (const auto& file : files)
                EXPECT_FALSE(fs::exists(file)) << file;
            continue;
        }
        EXPECT_EQ(run("player.set_recorder", {{"save_recording", choices[1]["value"]}, {"name", "both"}}),
                  Json({{"saved", true}}));
        // The first file has the AM rate of 24000, the second the FM rate of 48000. Each keeps its
        // own rate under the new names, and neither may be empty.
        for (const auto& [name, rate] : {std::pair{"both.wav", 24000}, std::pair{"both_2.wav", 48000}}) {
            // Zeroed because libsndfile wants the format field to be 0 when a file is opened for
            // reading.
            SF_INFO info{};
            SNDFILE* file = sf_open((folder / name).c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << name;
            EXPECT_EQ(info.samplerate, rate);
            EXPECT_GT(info.frames, 0);
            sf_close(file);
        }
        for (const auto& file : files)
            EXPECT_FALSE(fs::exists(file)) << file;
    }
}

// A take from the tablet whose recordings folder (the User Path, a link)
// is re-pointed mid-take, as `ln -sfn B link.new && mv -T link.new link`
// does, with and without a change of the audio rate after that: the take
// stays in the folder it started in, and its question's answer takes it
// whole there, saved under the name asked (nothing left under the
// recorder's) or discarded, with nothing where the link leads now.
TEST_F(Remote, ATakeWhoseRecordingsLinkIsRePointedMidTakeIsAnsweredWhole)
{
    // With links in the temporary path resolved, the one link in play is the one the test makes.
    const fs::path root = fs::canonical(dir.path().toStdString());
    for (const bool rate_change : {false, true})
        for (const bool save : {false, true}) {
            SCOPED_TRACE(std::string(save ? "Save" : "Discard") + (rate_change ? ", rate changed" : ""));
            // Two digits, one for each flag, such as "10" for a rate change with Discard. Each
            // round so gets folders of its own, and files of one cannot be counted in another.
            const std::string tag = std::to_string(rate_change) + std::to_string(save);
            const fs::path a = root / ("A" + tag), b = root / ("B" + tag), link = root / ("link" + tag);
            fs::create_directory(a);
            fs::create_directory(b);
            // The target is a bare name, which a link resolves against the folder it lies in.
            fs::create_directory_symlink(a.filename(), link);
            preferences::set_pref("recorder", "path_selection", std::string(constants::RecordPathSelection::USER));
            preferences::set_pref("recorder", "user_path", link.string());
            run("player.set_demodulator", {{"name", "AM"}});
            // The four rounds start at 20, 30, 40 and 50 s: 10 * (2 * rate_change + save) gives
            // each its own place in the 80 s document.
            play_at(1000, begin() + std::chrono::seconds(20 + 10 * (2 * rate_change + save)));
            const auto started = rp->state()["time_text"];
            ASSERT_TRUE(f.run_until([&] { return rp->state()["time_text"] != started; }));
            EXPECT_EQ(run("player.set_recorder", {{"on", true}}), nullptr);
            ASSERT_TRUE(f.run_until([&] { return player().recording_parts.size() == 1; }));
            int rounds = 0;
            ASSERT_TRUE(f.run_until([&] { return ++rounds > 20; }));  // a little audio reaches the file
            // The new link is made beside the old one and renamed over it. The rename replaces the
            // link itself, not the folder behind it, and there is no moment without a link.
            fs::create_directory_symlink(b.filename(), root / "link.new");
            fs::rename(root / "link.new", link);
            if (rate_change) {
                run("player.set_demodulator", {{"name", "FM"}});
                // This second file is opened after the link has moved. It has to follow the first
                // into the old folder, not the path as it resolves now.
                ASSERT_TRUE(f.run_until([&] { return player().recording_parts.size() == 2; }));
            }
            const Json asked = run("player.set_recorder", {{"on", false}});
            ASSERT_TRUE(asked.contains("ask")) << asked;
            const Json& choices = asked["ask"]["choices"];
            EXPECT_EQ(run("player.set_recorder", save ? Json{{"save_recording", choices[1]["value"]}, {"name", "sym_save"}}
                                                      : Json{{"save_recording", choices[0]["value"]}}),
                      Json({{"saved", save}}));
            std::vector<std::string> kept;
            if (save)
                kept = rate_change ? std::vector<std::string>{"sym_save.wav", "sym_save_2.wav"}
                                   : std::vector<std::string>{"sym_save.wav"};
            // Exact contents, not just the presence of the saved files: a part left under the
            // recorder's name would show up here, and after Discard the folder has to be empty.
            EXPECT_EQ(names_in_folder(a), kept);
            EXPECT_TRUE(fs::is_empty(b));
            for (const auto& name : kept) {
                SF_INFO info{};
                SNDFILE* file = sf_open((a / name).c_str(), SFM_READ, &info);
                ASSERT_NE(file, nullptr) << name;
                EXPECT_GT(info.frames, 0);
                sf_close(file);
            }
        }
}

// A tablet's Save is answered when the take's files are saved, off the
// window's thread: here held inside its rename, the window runs on and
// shows its progress line, which the page shows as the program's work.
TEST_F(Remote, ATabletsSaveIsAnsweredWhenItsFilesAreSaved)
{
    // The take is stopped before the rename is held, so that the hold can only catch the save.
    const Json asked = stopped_take();
    ASSERT_TRUE(asked.contains("ask")) << asked;
    const fs::path folder = player().recording_filepath->parent_path();
    HeldRename rename;
    const auto later =
        start_deferred("player.set_recorder", {{"save_recording", asked["ask"]["choices"][1]["value"]}, {"name", "later"}});
    // The save has reached its rename and stands there. The window's thread is free, or the test
    // could not go on to the next line.
    ASSERT_TRUE(rename.entered());
    EXPECT_FALSE(later->at_once);
    EXPECT_FALSE(later->result);
    // The progress line does not come up at once, so the clock is moved on while the rename is
    // still held.
    f.clock.advance(0.3);
    f.clock.advance(0.3);
    EXPECT_EQ(progress_popup::current_text().toStdString(), "Saving recording... 0%");
    // Showing progress must not be mistaken for the end of the save: the tablet has no answer yet.
    EXPECT_FALSE(later->result);
    rename.release();
    ASSERT_TRUE(f.run_until([&] { return later->result || later->failure; }));
    EXPECT_EQ(later->result, Json({{"saved", true}}));
    EXPECT_TRUE(fs::exists(folder / "later.wav"));
    // The line is taken down together with the answer, or the page would go on showing the program
    // as busy.
    EXPECT_EQ(progress_popup::current_text().toStdString(), "");
}

// The window asked to close while a take is saved stays until the save
// has ended, so the program never leaves a take half saved of itself.
TEST_F(Remote, TheWindowClosesOnceATakesSaveHasEnded)
{
    const Json asked = stopped_take();
    ASSERT_TRUE(asked.contains("ask")) << asked;
    const fs::path folder = player().recording_filepath->parent_path();
    HeldRename rename;
    const auto later = start_deferred("player.set_recorder",
                                      {{"save_recording", asked["ask"]["choices"][1]["value"]}, {"name", "closing"}});
    ASSERT_TRUE(rename.entered());
    // Makes sure the window was on show before the close, since the later check that it still is
    // would otherwise mean little.
    ASSERT_TRUE(f.window->isVisible());
    f.window->close();
    // Ten times 0.1 s is a full second, enough for five of the close's steps to find the save
    // still running.
    for (int step = 0; step < 10; ++step)  // the close's steps are 0.2 s apart
        f.clock.advance(0.1);
    EXPECT_TRUE(f.window->isVisible());
    rename.release();
    ASSERT_TRUE(f.run_until([&] { return !f.window->isVisible(); }));
    // The answer was given although the window was closing: the save counts as done, not as cut
    // short.
    EXPECT_EQ(later->result, Json({{"saved", true}}));
    EXPECT_TRUE(fs::exists(folder / "closing.wav"));
}

// The Web Interface on loopback over the window, as the program runs it.
struct OverLoopback : Remote {
    remote_host::WindowControl control;
    void SetUp() override
    {
        Remote::SetUp();
        // Starts without devices paired by an earlier test; TearDown does the same for the next
        // one.
        remote_devices::detail::drop_store();
        beta_features::load_as(false);
        remote_host::set_parts_factory(remote_parts_factory::factory());
        remote_host::detail::set_server_options(
            [](remote_server::ServerOptions& options) { options.host = "127.0.0.1"; });
        preferences::set_pref("remote", "enabled", true);
        preferences::set_pref("remote", "https_port", free_port());
        preferences::set_pref("remote", "http_port", free_port());
        f.app.set_web_interface(&control);
    }
    void TearDown() override
    {
        // The window closes first, while the parts it may still use are in place. After that the
        // server is stopped, and last its factory and options are cleared.
        Remote::TearDown();
        remote_host::stop("exit");
        remote_host::set_parts_factory({});
        remote_host::detail::set_server_options({});
        remote_devices::detail::drop_store();
    }
    // The Web Interface started and a paired tablet past its welcome.
    std::unique_ptr<test_net::WsClient> tablet()
    {
        EXPECT_EQ(control.start(*f.window), std::nullopt);
        // The pairing request is handed to the server directly, without a connection. std::get
        // throws if the result is something other than a plain answer, which ends the test at the
        // cause.
        const auto paired = remote_host::detail::server()->process_request(remote_http::Request{
            "GET", "/pair", "HTTP/1.1", {{"Authorization", "Bearer " + remote_host::token()}}});
        auto client = std::make_unique<test_net::WsClient>(remote_host::detail::server()->https_port,
                                                           remote_host::tls_files().ca_cert_path);
        client->hello(Json::parse(std::get<remote_http::Answer>(paired).body)["credential"]);
        EXPECT_EQ(client->read().json()["kind"], "welcome");
        return client;
    }
};

// A page's Save held inside its rename while the window is asked to close:
// the page hears "saved" before the close stops the Web Interface and its
// connection ends.
TEST_F(OverLoopback, APageHearsItsSaveAnsweredBeforeTheCloseEndsItsConnection)
{
    const Json asked = stopped_take();
    ASSERT_TRUE(asked.contains("ask")) << asked;
    const fs::path folder = player().recording_filepath->parent_path();
    const auto page = tablet();
    HeldRename rename;
    // The 9 is the id of the command; the answer carries it back, which ties the two together
    // below.
    page->send(remote_protocol::make_cmd(
        9, "player.set_recorder", {{"save_recording", asked["ask"]["choices"][1]["value"]}, {"name", "closing"}}));
    // The command arrives over the socket and is taken up by the window's side, so the clock has
    // to run before the save can reach its rename.
    ASSERT_TRUE(f.run_until([&] { return player().recorder_saving(); }));
    ASSERT_TRUE(rename.entered());
    f.window->close();
    for (int step = 0; step < 10; ++step)  // the close's steps (0.2 s apart) run before the save ends
        f.clock.advance(0.1);
    rename.release();
    ASSERT_TRUE(f.run_until([&] { return !f.window->isVisible(); }));
    // Collects all that comes before the end of the connection, since the order of the messages is
    // what is being tested.
    std::vector<test_net::Received> before;
    EXPECT_EQ(page->read_until_closed(&before).close_code, remote_protocol::CLOSE_GOING_AWAY);
    ASSERT_FALSE(before.empty());
    // The shutdown notice is the last message, so an ack found anywhere in the list came before
    // it.
    EXPECT_EQ(before.back().json(), remote_protocol::make_shutdown("exit"));
    const auto answer = std::find_if(before.begin(), before.end(), [](const test_net::Received& r) {
        // Binary messages are passed over first, as they hold no Json to read.
        return !r.binary && r.json().value("kind", "") == "ack";
    });
    ASSERT_NE(answer, before.end()) << "no answer before the close";
    EXPECT_EQ(answer->json(), remote_protocol::make_ack(9, {{"saved", true}}));
    EXPECT_TRUE(fs::exists(folder / "closing.wav"));
}

// While the tablet's question is open the take is deleted and a file of
// the user's saved at its name: Discard from the tablet leaves it and says so.
TEST_F(Remote, DiscardFromATabletLeavesAFileTheUserPutAtTheTakesName)
{
    const Json asked = stopped_take();
    ASSERT_TRUE(asked.contains("ask")) << asked;
    const fs::path recording = *player().recording_filepath;
    // The path now holds another file under the same name, so a check by name alone would delete
    // what the user put there.
    fs::remove(recording);
    std::ofstream(recording) << "the user's";
    // The first choice is Discard. It fails with a message naming the file, so the page learns
    // that something is still there.
    EXPECT_EQ(refusal("player.set_recorder", {{"save_recording", asked["ask"]["choices"][0]["value"]}}),
              "unavailable: Could not delete file \"" + recording.string() + "\".");
    std::ifstream in(recording);
    // The contents are compared too: the file must be neither emptied nor replaced.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's");
}

TEST_F(Remote, TheProgramsSessionRunsThePlayerCommandsAndReadsItsRecord)
{
    remote_window::MainWindow main_window(*f.window);
    // The session is built by the same factory the Web Interface is given, so its commands are
    // those a tablet gets.
    const auto session = remote_session::RemoteSession::create(main_window, remote_parts_factory::factory());
    const auto names = session->command_names();
    // Every command of the player must be known to the session under the same name; a part left
    // out of the factory would show here.
    for (const auto& [name, method] : rp->commands())
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(session->read_state()["player"]["bandpass"], rp->bandpass_state());

    session_fakes::RecordingClient tablet;
    // One refusal and one success, to show the two forms a player command's end takes on the wire:
    // an error with code and message, and an ack whose result is null.
    const struct {
        Json message;
        Json answer;
    } cases[] = {
        {{{"id", 1}, {"name", "player.skip"}, {"args", {{"seconds", 15}}}},
         {{"kind", "error"}, {"id", 1}, {"code", "bad_args"}, {"message", "seconds one of [-30, -10, -5, 5, 10, 30]"}}},
        {{{"id", 2}, {"name", "player.set_bandstops"}, {"args", {{"bandstops", Json::parse("[[1234,10]]")}}}},
         {{"kind", "ack"}, {"id", 2}, {"result", nullptr}}},
    };
    for (const auto& c : cases) {
        session->_run(tablet.client, c.message);
        const auto sent = tablet.take();
        ASSERT_FALSE(sent.empty());
        // The answer is the last message sent; others may have gone out before it.
        Json answer = sent.back();
        EXPECT_EQ(answer, c.answer) << answer;
    }
    // The notch set through the session has gone through the same raster and least width as one
    // set directly.
    EXPECT_EQ(session->read_state()["player"]["bandpass"]["bandstops"], Json::parse("[[1230,40]]"));
}

TEST_F(Remote, FmOnTheFmBandShowsRdsAndRefusesTheCarrierCommands)
{
    // A value for the AM group, stored beforehand so that the end of the test can tell whether
    // restoring the FM defaults touched it.
    run("player.set_agc", {{"values", {{"attack_ms", 5}}}});
    // FM on the broadcast band is what brings up RDS in the place of the carrier view, so both
    // have to be set before the record is read.
    panel().set_broadcast_band("FM");
    run("player.set_demodulator", {{"name", "FM"}});
    const Json s = rp->state();
    EXPECT_FALSE(s.contains("carrier"));
    ASSERT_TRUE(s.contains("rds"));
    EXPECT_EQ(s["rds"]["percent"], panel().fm_widget->decoding_success->percent());
    EXPECT_EQ(s["bandpass"]["fm"], true);
    EXPECT_EQ(s["bandpass"]["passband"], "whole");
    EXPECT_FALSE(rp->carrier_picture());
    // The arguments are wrong for each of the commands, yet the answer is about the missing view:
    // in FM that check comes before the arguments.
    for (const char* command : {"player.set_carrier_offset", "player.nudge_carrier", "player.scroll_carrier"})
        EXPECT_EQ(refusal(command, {{"hz", "x"}, {"direction", 7}}), "unavailable: no carrier view: FM shows RDS");
    EXPECT_EQ(refusal("player.set_binaural", {{"mode", "I/Q"}}), "unavailable: no binaural modes in FM");
    // A mode that does not exist is named as a bad argument even in FM, while "I/Q" exists and is
    // refused for FM.
    EXPECT_EQ(refusal("player.set_binaural", {{"mode", "Q/I"}}), "bad_args: no binaural mode Q/I");
    EXPECT_EQ(refusal("player.set_nce", {{"left", true}}), "unavailable: no neighbour eliminator in FM");

    EXPECT_EQ(s["agc"]["group"], "WFM");
    EXPECT_EQ(s["agc"]["title"], "Settings for wideband FM (broadcast)");
    // The AGC is switched on here so that the default has something to undo: for wideband FM the
    // default is off, while for AM it is on.
    run("player.set_agc", {{"enabled", true}, {"values", {{"manual_gain_db", 30}}}});
    run("player.agc_default", Json::object());
    const Json agc = rp->state()["agc"];
    EXPECT_EQ(agc["enabled"], false);
    const struct {
        const char* key;
        const char* text;
    } texts[] = {{"manual_gain_db", "-7 dB"}, {"decay_s", "5.00 s"}, {"max_gain_db", "15 dB"},
                 {"attack_ms", "3 ms"},      {"hang_ms", "0 ms"},     {"slope_db", "0.0 dB/10dB"}};
    for (const auto& t : texts)
        EXPECT_EQ(agc["parameters"][t.key]["text"], t.text) << t.key;
    EXPECT_EQ(preferences::get_pref("player", "agc")["AM"]["attack_ms"], 5);  // the other groups keep theirs
}

TEST_F(Remote, TheSpectrumIsTheDisplaysAverageAboveItsFloor)
{
    auto& average = rp->bandpass()._spectrum_average;
    // Before the first average there is nothing to send, and the answer is empty rather than a row
    // of zeros.
    EXPECT_FALSE(rp->spectrum());
    const std::vector<float> first{-90, -80, -60};
    average.add(first, 2);
    const auto spectrum = rp->spectrum();
    ASSERT_TRUE(spectrum);
    // The floor is the lowest value, -90, and the values are counted up from it: -90, -80 and -60
    // become 0, 10 and 30. The page gets the real level back by adding the floor.
    EXPECT_EQ(spectrum->floor_db, -90);
    EXPECT_EQ(spectrum->values, (std::vector<double>{0, 10, 30}));
    EXPECT_EQ(spectrum->zoom, 2);
    EXPECT_EQ(rp->displayed_db_max(), 96);
}

TEST(RemotePlayerWithoutAnalysis, PointCommandsNeedAnAnalysis)
{
    // A window started without a document, unlike the fixture's, so that there is no analysis for
    // a point to lie in.
    Frame f;
    f.start_up();
    RemotePlayer rp(*f.window);
    const auto run = [&](const std::string& command, const Json& args) {
        for (auto& [name, method] : rp.commands())
            if (name == command)
                return method(args);
        return Json("missing");
    };
    // Counts both kinds of command together. Adding or removing a command has to change this
    // number as well.
    EXPECT_EQ(rp.commands().size() + rp.deferred_commands().size(), 38u);
    EXPECT_EQ(run("overview.log_tags", Json::object()), Json::parse(R"({"entries":[],"dim":0,"font_size":12})"));
    // The overview commands look for the analysis first, so even the khz "x" is answered with "no
    // analysis". The step command checks its word first and looks for the analysis after that.
    const struct {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"overview.play_at", {{"khz", 1000}, {"time", 0}}, "unavailable: no analysis"},
        {"overview.menu", {{"khz", "x"}}, "unavailable: no analysis"},
        {"player.step", {{"step", "x"}}, "bad_args: step one of ('left', 'right', 'back', 'next')"},
        {"player.step", {{"step", "left"}}, "unavailable: no analysis"},
        {"player.go_to_start", Json::object(), "unavailable: no analysis"},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            run(c.command, c.args);
        } catch (const PlayerError& e) {
            error = e.code + ": " + e.message;
        }
        EXPECT_EQ(error, c.error) << c.command;
    }
    f.window->close();
    f.clock.advance(0.2);
}

} // namespace
