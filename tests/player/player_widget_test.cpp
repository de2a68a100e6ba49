// The player panel on its own (offscreen, manual clock), wired to the real
// player controller with the fake window, over a radio whose queues exist but
// whose stages do not run.
#include "analysis/diversity.h"
#include "base/helpers_dates.h"
#include "player_fakes.h"
#include "readable_texts.h"

#include "base/osapi_directories.h"
#include "player/dialog_cochannel.h"
#include "player/dialog_neighbour_eliminator.h"
#include "player/dialog_noise_blanker.h"
#include "player/diversity_map_widget.h"
#include "player/player_widget.h"
#include "radio/demodulators.h"
#include "radio/radio_rig.h"
#include "runtime/record_codec.h"
#include "ui/gui_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <fstream>

namespace {

namespace pc = player_controller;
using pc::Date;
using pc::Record;
using player_widget::PlayerWidget;

// The whole-second counterpart of the fake's helper, on the same day, for the times that the panel
// tests compare.
Date at(int h, int m, int s)
{
    return std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + std::chrono::hours(h) + std::chrono::minutes(m) +
           std::chrono::seconds(s);
}

// Dates travel in reports in encoded form. Decoding them and keeping the time of day allows a
// comparison with plain text such as "11:59:50".
std::string hms(const Record& encoded) { return player_fakes::text_of(record_codec::decode_time(encoded)); }

// The messages of a queue whose tag is `tag`, in order.
std::vector<Record> tagged(const std::vector<Record>& messages, const std::string& tag)
{
    std::vector<Record> out;
    // Each message has to be an array with its tag in front, since at(0) throws on an empty one.
    for (const auto& m : messages)
        if (m.at(0) == tag)
            out.push_back(m);
    return out;
}

// The real panel and the real controller meet in the fake window. Members are destroyed from the
// last to the first, so the controller goes before the panel, the rig and the window it refers to,
// and the clock, built first, outlives them.
class Panel : public testing::Test {
protected:
    Panel()
    {
        // Must come before the controller asks for its panel, since the window would otherwise
        // hand out the logging one.
        window.real_panel = &panel;
        player = std::make_unique<pc::PlayerController>(window, rig.radio);
    }

    // The controller wires and starts the panel; every report is logged on
    // its way to the controller.
    void wire()
    {
        // Set before the controller starts the panel, because the rig runs no stages that would
        // mark the radio as running.
        rig.radio.radio_running = true;
        player->init_player_widget();
        // The controller installs its callback during init_player_widget, so the wrapper can go
        // around it just after that. Reports sent while starting are therefore not in the log. The
        // copy keeps the controller's function alive once the panel's own is replaced.
        auto inner = panel._callback_func;
        panel._callback_func = [this, inner](const std::string& command, const Record& value) {
            // A null value leaves the bare command, as in "manual_tuning". Other values follow
            // after one space as compact JSON, as in "recorder true". The tests cut reports apart
            // at that space.
            reports.push_back(command + (value.is_null() ? "" : " " + value.dump()));
            // Answers in the controller's place, so a test can have a recorder start accepted
            // although nothing plays. The controller does not hear of the command.
            if (answer_recorder && command == "recorder")
                return Record(*answer_recorder);
            // The report is already logged when it is held back here, so a test still sees which
            // measurement was asked for.
            if (command.starts_with("command-diversity") && hold_measurements)
                return Record();  // a measurement still running: the button stays busy
            return inner(command, value);
        };
    }
    // Empties the log, so the next comparison starts from nothing. Tests call it to discard what
    // their preparation reported.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(reports);
        return taken;
    }
    // The commands reported since the last take, without the passband and
    // carrier offset reports that come with a switch.
    std::vector<std::string> commands()
    {
        std::vector<std::string> c;
        for (const auto& r : take()) {
            // With no space in the report find gives npos, and substr then returns the whole text,
            // so commands without a value pass unharmed.
            const std::string command = r.substr(0, r.find(' '));
            if (command != "property-passband" && command != "property-fsam-offset")
                c.push_back(command);
        }
        return c;
    }
    // Finds a button by the first demodulator in its list, not by its present text: "LSB" still
    // finds the sideband button while it reads "USB". A name that heads no list gives null.
    QPushButton* demodulator_button(const std::string& first)
    {
        for (auto* b : panel._demodulator_buttons)
            if (panel.demodulators_of.at(b).front() == first)
                return b;
        return nullptr;
    }
    void click(QPushButton* b, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(b, button); }
    std::vector<QString> texts(const std::vector<QPushButton*>& buttons)
    {
        std::vector<QString> t;
        for (auto* b : buttons)
            t.push_back(b->text());
        return t;
    }
    std::vector<bool> checked(const std::vector<QPushButton*>& buttons)
    {
        std::vector<bool> c;
        for (auto* b : buttons)
            c.push_back(b->isChecked());
        return c;
    }
    // A copy of the pointers as they are now. Ask again after a change of band or demodulator,
    // since the set of buttons follows both.
    std::vector<QPushButton*> bandwidth_buttons() { return {panel.bandwidth_buttons->begin(), panel.bandwidth_buttons->end()}; }
    double pref_number(const char* key) { return preferences::get_pref("player", key).get<double>(); }

    // Stands first so that the manual time is in force before the panel is built. Time then moves
    // only when a test advances it.
    ManualClock clock;
    player_fakes::Window window;
    radio_rig::Rig rig;
    PlayerWidget panel;
    // A pointer, because the controller is created in the constructor's body, after the window has
    // been given the real panel.
    std::unique_ptr<pc::PlayerController> player;
    std::vector<std::string> reports;
    // Unset means the controller decides about the recorder; a value replaces its answer.
    std::optional<bool> answer_recorder;
    bool hold_measurements = false;
};

// The column fits every row from the 615 px of the lowest window up: the
// bandpass display alone gives way, down to 60 px; above 695 px the rows keep
// their heights and the rest stays free below them.
TEST_F(Panel, TheBandpassDisplayAloneGivesWayInALowColumn)
{
    // From 695 down to 615 px the column loses 80 px, and so does the display, from 140 to 60. At
    // 660 px it has lost 35 and stands at 105.
    const struct {
        int column;
        int bandpass;
    } cases[] = {{800, 140}, {695, 140}, {660, 105}, {615, 60}};
    panel.show();
    for (const auto& c : cases) {
        panel.resize(panel.width(), c.column);
        // A resize takes effect through events, so they are processed before the heights are read.
        QApplication::processEvents();
        EXPECT_EQ(panel.w.bandpass_widget->height(), c.bandpass) << c.column;
        const QWidget* volume_row = panel.w.slider_volume->parentWidget();
        EXPECT_EQ(volume_row->height(), 34) << c.column;
        // Maps the lower edge of the volume row into the panel's coordinates: a row of the right
        // height could still hang out below the column.
        EXPECT_LE(volume_row->mapTo(&panel, QPoint(0, volume_row->height())).y(), c.column) << c.column;
        EXPECT_EQ(panel.w.btn_playpause->parentWidget()->height(), 30) << c.column;
    }
}

// Playing SAM with the loop locked, at the column's size in the smallest
// window: every label and button reads whole and stands out.
TEST_F(Panel, EveryTextOfThePlayingColumnIsWholeAndReadable)
{
    wire();
    panel.start_widget(std::nullopt);
    // The frequency goes first and the offset in a second call, since a new channel starts again
    // at offset 0.
    panel.set_frequency(999);
    panel.set_frequency(std::nullopt, 0.4, true);
    panel.radio_date_data(at(18, 4, 9));
    panel.resize(panel.width(), 615);
    panel.show();
    // Compares the list of problems with an empty one instead of counting, so a failure prints
    // which texts are cut off or too faint.
    EXPECT_EQ(readable_texts::problems(&panel), std::vector<std::string>{});
}

TEST_F(Panel, SetUpReportsNothingAndStartShowsX1OffAndSam)
{
    std::vector<std::string> during_setup;
    // Calls setup_player directly with a callback of its own, without wire() and the controller.
    // What is reported can then come only from the panel, and the null answer stands for a
    // listener that does nothing.
    panel.setup_player([&](const std::string& c, const Record&) { during_setup.push_back(c); return Record(); },
                       rig.radio);
    EXPECT_TRUE(during_setup.empty());
    EXPECT_TRUE(rig.sound_out().empty());  // no volume handler ran
    EXPECT_EQ(panel._demodulator, "AM");
    EXPECT_EQ(panel._demodulator_buttons.size(), 6u);
    EXPECT_EQ(panel.width(), 350);

    panel.start_widget(std::nullopt);
    // the bandpass display reports the demodulator's passband back
    EXPECT_EQ(during_setup, (std::vector<std::string>{"property-demodulator", "property-passband"}));
    EXPECT_EQ(checked({panel.w.btn_zoom_1, panel.w.btn_zoom_2, panel.w.btn_zoom_4}),
              (std::vector<bool>{true, false, false}));
    EXPECT_EQ(checked(panel._binaural_buttons), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(panel._binaural_buttons.front()->text(), "OFF");
    EXPECT_EQ(texts(panel._demodulator_buttons),
              (std::vector<QString>{"AM", "SAM", "FSAM", "LSB", "FSK", "FM"}));
    EXPECT_EQ(checked(panel._demodulator_buttons), (std::vector<bool>{false, true, false, false, false, false}));
    // The numbers in brackets are half widths in kHz: a passband 7000 Hz wide reaches 3500 Hz to
    // either side and belongs to "[3.5]".
    EXPECT_EQ(texts(bandwidth_buttons()), (std::vector<QString>{"[2.0]", "[3.5]", "[4.5]", "[6.0]"}));
    // SAM's passband (0, 7000) is the one of [3.5]
    EXPECT_EQ(checked(bandwidth_buttons()), (std::vector<bool>{false, true, false, false}));
    EXPECT_NE(panel.carrier_widget, nullptr);
    EXPECT_EQ(rig.radio.player_settings["demodulator"], "SAM");
}

TEST_F(Panel, TheControllerWiresAndStartsItWithTheStoredSettings)
{
    // The preferences are stored before wire(), because the controller reads them while it starts
    // the panel.
    preferences::set_pref("player", "volume", 0.6);
    preferences::set_pref("player", "highpass", 250);
    preferences::set_pref("player", "demodulator", "USB");
    wire();
    EXPECT_EQ(player->demodulator, "USB");
    EXPECT_EQ(demodulator_button("LSB")->text(), "USB");
    EXPECT_EQ(panel.w.label_highpass_value->text(), "250 Hz");
    EXPECT_EQ(rig.radio.output_highpass_am, 250);
    const auto volumes = tagged(rig.sound_out(), "volume");
    // Fatal, because back() on an empty list would be undefined.
    ASSERT_FALSE(volumes.empty());
    // The gain is not the slider value. Both gains expected in these tests fit v / (1 + 7(1 - v)):
    // 0.6 gives 0.6 / 3.8, about 0.158, and 0.4 gives 0.4 / 5.2, about 0.077.
    EXPECT_NEAR(volumes.back().at(1).get<double>(), 0.6 / 3.8, 1e-12);
    EXPECT_NEAR(panel.w.slider_volume->value(), 0.6, 1e-12);
}

// One row of the table: a demodulator and a resolution, a tuning in kHz plus an offset in Hz with
// the loop's state, and then the three things the panel should show for them.
struct FrequencyCase {
    const char* demodulator;
    const char* resolution;
    double norm_khz;
    double offset_hz;
    bool locked;
    const char* text;
    const char* lock_mark;
    int digit_decimals;
};

TEST_F(Panel, FrequencyTextFollowsTheDemodulatorAndTheResolution)
{
    wire();
    // A resolution of 0.1 Hz needs four decimals of a kilohertz and 0.001 Hz needs six. In SAM 999
    // kHz and 3.2 Hz read 999.0032, or 999.003 at 1.0 Hz. AM and FM leave the offset out, and FM
    // counts in MHz. The lock mark belongs to a locked SAM: FSAM shows none even when locked.
    const FrequencyCase cases[] = {
        {"AM", "1.0", 999, 3.2, true, "999 kHz", "", 3},
        {"AM", "0.001", 9420.5, 0, false, "9420.5 kHz", "", 6},
        {"FM", "0.1", 97500, 0, false, "97.500 MHz", "", 4},
        {"SAM", "0.1", 999, 3.2, true, "999.0032 kHz", "PLL lock", 4},
        {"SAM", "1.0", 999, 3.2, false, "999.003 kHz", "", 3},
        {"USB", "0.001", 999, 40, false, "999.040000 kHz", "", 6},
        {"FSAM", "1.0", 1008, 12.7, true, "1008.013 kHz", "", 3},
        {"CW", "5", 6070, 800, false, "6070.800 kHz", "", 4},  // a hand-edited resolution
    };
    for (const auto& c : cases) {
        preferences::set_pref("player", "frequency_resolution", c.resolution);
        // Storing the preference does not reach the panel by itself; this call makes it use the
        // new resolution.
        panel.on_frequency_resolution_changed();
        panel.set_property("demodulator", c.demodulator);
        // The step to the next channel and back clears the offset left by the previous row, which
        // would otherwise still count if two rows share a frequency.
        panel.set_frequency(c.norm_khz + 1);  // a new channel first: offset 0
        panel.set_frequency(c.norm_khz);
        panel.set_frequency(std::nullopt, c.offset_hz, c.locked);
        EXPECT_EQ(panel.frequency_text(), c.text) << c.demodulator << " " << c.resolution;
        EXPECT_EQ(panel.w.label_lock_mark->markup().toStdString(), c.lock_mark) << c.demodulator;
        EXPECT_EQ(panel.w.frequency_input->decimals, c.digit_decimals) << c.resolution;
    }
}

TEST_F(Panel, AStoredOffsetSentUnderAmIsNotReportedAsTheChannels)
{
    wire();
    panel.set_property("demodulator", "AM");
    panel.set_frequency(999);
    // Written straight into the window's map, past the panel, so a later change of the 15 could
    // only come from a report.
    window.fsam[999] = 15;
    take();
    panel.set_fsam_offset(15);
    // AM has no carrier offset to speak of, so the panel answers 0. The stored 15 has to survive:
    // had the panel reported its 0, the controller would have overwritten the channel's value.
    EXPECT_EQ(panel.get_carrier_offset_hz(), 0);
    EXPECT_EQ(window.fsam[999], 15);
    EXPECT_TRUE(take().empty());
    panel.set_property("demodulator", "FSAM");
    take();
    panel.set_fsam_offset(12.5);
    // Under FSAM the same call is a real change. It is reported together with its channel, and the
    // controller then stores it.
    EXPECT_EQ(take(), (std::vector<std::string>{"property-fsam-offset [999.0,12.5]"}));
    EXPECT_EQ(window.fsam[999], 12.5);
}

TEST_F(Panel, SidebandButtonStepsLsbUsbDsbAndStoresTheChoice)
{
    wire();
    // Starting from AM makes the first click choose LSB. With a sideband already playing, the
    // click would step on to the next one.
    panel.set_property("demodulator", "AM");
    QPushButton* sideband = demodulator_button("LSB");
    std::vector<QString> seen;
    for (int i = 0; i < 3; ++i) {
        // One button holds three demodulators, and a click on it while it is pressed steps through
        // them. It must stay pressed all the time, although a click on a pressed button would
        // normally release it.
        click(sideband);
        seen.push_back(sideband->text());
        EXPECT_TRUE(sideband->isChecked());
        EXPECT_FALSE(demodulator_button("AM")->isChecked());
    }
    EXPECT_EQ(seen, (std::vector<QString>{"LSB", "USB", "DSB"}));
    EXPECT_EQ(player->demodulator, "DSB");
    // The choice is first held in memory, so it is written out before the file is read back.
    preferences::save_pref();
    std::ifstream file(osapi_directories::get_preferences_path());
    EXPECT_EQ(nlohmann::json::parse(file)["player"]["demodulator"], "DSB");
}

TEST_F(Panel, ADemodulatorChangeHaltsAndResumesOnlyWhilePlaying)
{
    wire();
    take();
    // With nothing playing there is nothing to interrupt, so the change is reported without the
    // halt and resume around it.
    panel._set_demodulator("USB");  // nothing plays
    EXPECT_EQ(commands(), (std::vector<std::string>{"property-demodulator"}));
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    // The demodulator is the one already set, so playback is not interrupted even while playing,
    // but the command still goes out.
    panel._set_demodulator("USB");  // re-announced
    EXPECT_EQ(commands(), (std::vector<std::string>{"property-demodulator"}));
    panel._set_demodulator("SAM");
    EXPECT_EQ(commands(), (std::vector<std::string>{"halt_for_change", "property-demodulator", "resume_after_change"}));
    rig.radio.player_state = ostrelaRadio::PlayerState::IDLE;
    // The state is idle again, but an object in pending_start marks a start that has been asked
    // for and not yet carried out.
    rig.radio.pending_start = Record::object();
    // Gives the offset report a channel to name.
    panel.set_frequency(999);
    take();
    panel._set_demodulator("FSAM");  // a start still parked counts as playing
    ASSERT_GE(reports.size(), 3u);
    // The list is read in place first, because take() further down empties it.
    EXPECT_EQ(reports.front(), "halt_for_change");
    EXPECT_EQ(reports.back(), "resume_after_change");
    // Third in the list, so the offset goes out after the new demodulator and before playback
    // resumes.
    EXPECT_EQ(take().at(2), "property-fsam-offset [999.0,0.0]");  // SAM's offset goes on under FSAM
}

TEST_F(Panel, BandwidthButtonsFollowTheDemodulatorAndTheBand)
{
    wire();
    struct Case {
        const char* band;
        const char* demodulator;
        std::vector<QString> texts;
        bool rds;
    };
    // The demodulator FM alone does not decide: on NOAA it is narrow, with the carrier strip,
    // while on the FM band it is wide, with the RDS strip. CW on the FM band brings the carrier
    // strip back, so band and demodulator both count.
    const Case cases[] = {
        {"NOAA", "FM", {"[3.0]", "[6.0]", "[12.5]", "[25]"}, false},
        {"FM", "FM", {"[50]", "[100]", "[150]", "[200]"}, true},
        {"FM", "CW", {"[0.2]", "[0.3]", "[0.5]", "[1.0]"}, false},
        {"MW", "FSK", {"[0.5]", "[1.0]", "[1.5]", "[2.4]"}, false},
    };
    for (const auto& c : cases) {
        panel.set_broadcast_band(c.band);
        panel.set_property("demodulator", c.demodulator);
        EXPECT_EQ(texts(bandwidth_buttons()), c.texts) << c.band << " " << c.demodulator;
        EXPECT_EQ(panel.fm_widget != nullptr, c.rds) << c.band;
        // The two strips exclude each other, so in every row exactly one of the two pointers is
        // set.
        EXPECT_EQ(panel.carrier_widget != nullptr, !c.rds) << c.band;
    }
}

// The carrier display counts as shown while the strip is on screen, or for
// a tablet, which draws the strip's picture; never in wideband FM, where the
// RDS strip stands in its place, and not while the window is minimised.
TEST_F(Panel, TheCarrierDisplayIsShownOnScreenOrOnATabletButNeverInWidebandFm)
{
    wire();
    panel.set_broadcast_band("MW");
    panel.set_property("demodulator", "AM");
    EXPECT_FALSE(panel.carrier_display_shown(false));  // not on screen yet
    EXPECT_TRUE(panel.carrier_display_shown(true));
    panel.show();
    // Showing the window takes effect through events, so they are processed before the strip is
    // asked whether it is on screen.
    QApplication::processEvents();
    EXPECT_TRUE(panel.carrier_display_shown(false));
    panel.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(panel.carrier_display_shown(false));
    EXPECT_TRUE(panel.carrier_display_shown(true));
    panel.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(panel.carrier_display_shown(false));
    panel.set_broadcast_band("FM");
    panel.set_property("demodulator", "FM");
    ASSERT_TRUE(panel.fm_widget);
    EXPECT_FALSE(panel.carrier_display_shown(false));
    // Even a tablet gets false, since there is no carrier strip whose picture it could draw.
    EXPECT_FALSE(panel.carrier_display_shown(true));
}

TEST_F(Panel, TheBandSuggestsTheDemodulatorOnlyWhenItChanges)
{
    wire();
    panel.set_broadcast_band("FM");
    EXPECT_EQ(panel._demodulator, "FM");
    panel.set_property("demodulator", "SAM");
    take();
    // The same band again is no change, so the SAM chosen by hand stays and nothing is reported.
    // Without this, each repeated announcement would undo the user's choice.
    panel.set_broadcast_band("FM");
    EXPECT_EQ(panel._demodulator, "SAM");
    EXPECT_TRUE(take().empty());
    // Leaving the FM band keeps SAM, because it is already a demodulator that suits MW.
    panel.set_broadcast_band("MW");
    EXPECT_EQ(panel._demodulator, "SAM");
    // Goes through another FM band and back, where the panel has to end on SAM and not stay in FM.
    panel.set_broadcast_band("OIRT");
    panel.set_broadcast_band("MW");
    EXPECT_EQ(panel._demodulator, "SAM");
    // SAM shares its settings group with AM, so the group's name differs from the demodulator's.
    EXPECT_EQ(panel.agc_group(), "AM");
}

TEST_F(Panel, ToneOffsetsAreClampedForTheRadio)
{
    wire();
    // Both stored values lie outside the range: 5000 is brought down to 3000 and 100 up to 300.
    // The stored preferences are not what the radio receives.
    preferences::set_pref("player", "fsk_offset_hz", 5000);
    preferences::set_pref("player", "cw_offset_hz", 100);
    panel.set_property("demodulator", "FSK");
    EXPECT_EQ(rig.radio.tone_offset_hz, 3000);
    panel.set_property("demodulator", "CW");
    EXPECT_EQ(rig.radio.tone_offset_hz, 300);
    EXPECT_EQ(panel.w.bandpass_widget->_tone_offset_hz, 300);
    // Without a tone the radio gets 0 while the display holds no value at all, so a marker at 0 Hz
    // is not mistaken for a tone.
    panel.set_property("demodulator", "AM");
    EXPECT_EQ(rig.radio.tone_offset_hz, 0);
    EXPECT_EQ(panel.w.bandpass_widget->_tone_offset_hz, std::nullopt);
}

TEST_F(Panel, MuteKeepsTheStoredVolumeAndTheSliderEndsIt)
{
    preferences::set_pref("player", "volume", 0.6);
    wire();
    rig.sound_out();
    // Takes the newest volume message from the queue. It needs at least one, so call it just after
    // something has sent a volume.
    auto last_gain = [this] { return tagged(rig.sound_out(), "volume").back().at(1).get<double>(); };
    // Muting moves the slider to 0 without storing that 0. The preference keeps 0.6, and the
    // second call brings slider and gain back from it.
    panel.on_mute();
    EXPECT_EQ(last_gain(), 0);
    EXPECT_EQ(panel.w.slider_volume->value(), 0);
    EXPECT_EQ(pref_number("volume"), 0.6);
    panel.on_mute();
    EXPECT_NEAR(last_gain(), 0.6 / 3.8, 1e-12);
    EXPECT_NEAR(panel.w.slider_volume->value(), 0.6, 1e-12);

    // Takes the way through the controller this time, which must end in the same mute of the
    // panel.
    player->toggle_mute();
    EXPECT_EQ(last_gain(), 0);
    // Moving the slider ends the mute and stores the new value, so 0.4 replaces the 0.6 from
    // before.
    panel.w.slider_volume->set_value(0.4);
    EXPECT_FALSE(panel._muted);
    EXPECT_NEAR(pref_number("volume"), 0.4, 1e-12);
    EXPECT_NEAR(last_gain(), 0.4 / 5.2, 1e-12);

    panel.set_property("volume", 0.8);  // while muted the slider stays at 0
    panel.on_mute();
    rig.sound_out();
    // A volume set from outside while muted must not become audible: slider and gain both stay at
    // 0.
    panel.set_property("volume", 0.8);
    EXPECT_EQ(panel.w.slider_volume->value(), 0);
    EXPECT_EQ(last_gain(), 0);
}

TEST_F(Panel, HighpassSliderStoresAndShowsItsEnds)
{
    wire();
    // Both numbers lie at the ends of the slider's range. Each has to reach the label, the stored
    // preference and the radio, and all three come from the one slider movement.
    for (int v : {20, 400}) {
        panel.w.slider_output_highpass->setValue(v);
        EXPECT_EQ(panel.w.label_highpass_value->text().toStdString(), fmt::format("{} Hz", v));
        EXPECT_EQ(pref_number("highpass"), v);
        EXPECT_EQ(rig.radio.output_highpass_am, v);
    }
}

TEST_F(Panel, RightClickOnMinusTenLoopsBackUntilALeftClickEndsIt)
{
    wire();
    // The loop is counted from the date last reported, so one has to arrive before the click.
    panel.radio_date_data(at(12, 0, 0));
    take();
    click(panel.w.timeskip_n2, Qt::RightButton);
    EXPECT_TRUE(panel.w.timeskip_n2->is_state_down());
    ASSERT_EQ(reports.size(), 1u);
    // The command is the first 15 characters, and the encoded date starts at 16, after the space.
    // A loop of -10 s set at 12:00:00 starts at 11:59:50 and ends at noon.
    EXPECT_EQ(reports[0].substr(0, 15), "loop_start_date");
    EXPECT_EQ(hms(Record::parse(reports[0].substr(16))), "11:59:50");
    take();
    // Runs twice to show that the loop goes on after its first jump back.
    for (int round = 0; round < 2; ++round) {
        // One second before the end nothing is reported. The jump comes with the first date that
        // reaches the end.
        panel.radio_date_data(at(11, 59, 59));
        EXPECT_TRUE(take().empty());
        panel.radio_date_data(at(12, 0, 0));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].substr(0, 9), "loop_date");
        EXPECT_EQ(hms(Record::parse(reports[0].substr(10))), "11:59:50");
        // The clock must not flash the end of the loop: while the jump is under way it does not
        // change to second 00.
        EXPECT_NE(panel.w.label_time_second->text(), gui::markup_to_html("[size=24dp]00"));
        take();
        // Plays the radio's part, whose first date after the jump lies at the start of the loop
        // again.
        panel.radio_date_data(at(11, 59, 50));
    }
    click(panel.w.timeskip_p1);
    EXPECT_FALSE(panel._loop_enabled);
    EXPECT_FALSE(panel.w.timeskip_n2->is_state_down());
    ASSERT_EQ(reports.size(), 1u);
    // The left click ends the loop and still does its own skip: 11:59:50 plus 5 s is 11:59:55. The
    // date starts at character 12, behind the command and its space.
    EXPECT_EQ(hms(Record::parse(reports[0].substr(12))), "11:59:55");
    take();
    // Noon was the end of the loop. Passing it now without a report shows that the loop is really
    // gone.
    panel.radio_date_data(at(12, 0, 0));
    EXPECT_TRUE(take().empty());
}

// The clock shows dates to the calendar's end (beyond 2262 they once went
// through nanoseconds).
TEST_F(Panel, ClockShowsTheHoursMinutesAndSecondsOfTheDate)
{
    wire();
    const auto digits = [](const char* d) { return gui::markup_to_html(QString("[size=24dp]") + d); };
    const struct {
        const char* date;
        const char* hour;
        const char* minute;
        const char* second;
    } cases[] = {{"2024-01-02 07:08:09.999999", "07", "08", "09"}, {"9999-12-31 23:58:07.000000", "23", "58", "07"}};
    // The fraction .999999 must be cut and not rounded, or second 09 would read 10. The other date
    // lies near the end of year 9999.
    for (const auto& c : cases) {
        panel.radio_date_data(helpers::string_to_date(c.date));
        EXPECT_EQ(panel.w.label_time_hour->text(), digits(c.hour)) << c.date;
        EXPECT_EQ(panel.w.label_time_minute->text(), digits(c.minute)) << c.date;
        EXPECT_EQ(panel.w.label_time_second->text(), digits(c.second)) << c.date;
    }
}

TEST_F(Panel, SkipsAndWheelNeedADate)
{
    wire();
    take();
    // No date has come yet, so there is nothing to count from. Left click, right click and wheel
    // all stay without a report.
    click(panel.w.timeskip_p2);
    click(panel.w.timeskip_p2, Qt::RightButton);
    panel._on_time_scroll(60, 1);
    EXPECT_TRUE(take().empty());
    panel.radio_date_data(at(12, 59, 30));
    EXPECT_EQ(panel.w.label_time_hour->text(), gui::markup_to_html("[size=24dp]12"));
    take();
    // One notch on the minutes is 60 s and must carry: 12:59:30 becomes 13:00:30, so the hour
    // changes too.
    panel._on_time_scroll(60, 1);
    EXPECT_EQ(hms(Record::parse(take().at(0).substr(12))), "13:00:30");
    // A loop forward ends in the future, so nothing is to be done until playback gets there.
    click(panel.w.timeskip_p3, Qt::RightButton);  // a +30 s loop jumps nothing yet
    EXPECT_TRUE(take().empty());
    panel.radio_date_data(at(13, 1, 1));
    // The jump goes back 30 s from the date that arrived, 13:01:01 to 13:00:31, so a date that
    // overshoots the end by a second keeps that second.
    EXPECT_EQ(hms(Record::parse(take().at(0).substr(10))), "13:00:31");
}

TEST_F(Panel, RecorderLabelCountsTheMonotonicTimeSinceTheSwitch)
{
    window.coordinates.set(531.0, at(3, 4, 5));
    wire();
    // The controller refuses to record while nothing plays, so the state is set before the switch
    // is moved.
    rig.radio.player_state = ostrelaRadio::PlayerState::PLAYING;
    panel.w.switch_recorder->setChecked(true);
    EXPECT_TRUE(panel.w.switch_recorder->isChecked());
    EXPECT_TRUE(player->recorder_on);
    player->stop_polling();  // a day of the radio poll is not needed here
    // The steps add up: 5 s, 75 s as 1:15, then 3725 s as 62:05, since minutes are not folded into
    // hours. The last step brings the total to 86405 s, a day and 5 s, and the count has started
    // again at 0:05.
    const struct {
        double after_s;
        const char* text;
    } steps[] = {{5, "0:05"}, {70, "1:15"}, {3650, "62:05"}, {86400 - 3725 + 5, "0:05"}};
    for (const auto& s : steps) {
        clock.advance(s.after_s);
        // The label is refreshed when a date arrives. The date is the same in each round, so the
        // growing count can only come from the clock.
        panel.radio_date_data(at(3, 4, 6));
        EXPECT_EQ(panel.w.label_recorder->text(), s.text);
    }
}

TEST_F(Panel, ARefusedRecorderStartPutsTheSwitchBack)
{
    wire();  // nothing plays: the controller refuses
    take();
    panel.w.switch_recorder->setChecked(true);
    EXPECT_FALSE(panel.w.switch_recorder->isChecked());
    // The panel sets its switch back after the refusal, and that movement is reported like any
    // other, hence the second line.
    EXPECT_EQ(take(), (std::vector<std::string>{"recorder true", "recorder false"}));
    // No start time may remain from the refused attempt, or the next date would start the label
    // counting.
    EXPECT_FALSE(panel._recorder_start_date);
    panel.radio_date_data(at(3, 4, 6));
    EXPECT_TRUE(panel.w.label_recorder->text().isEmpty());
}

TEST_F(Panel, NoiseBlankerLabelShowsTheRateAndGoesStale)
{
    wire();
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "-");
    // The first number is the rate. The third decides the colour here: with 3.0 the label turns
    // orange, with the 0.0 of the next report it is white.
    panel.on_noise_blanker_report(Record::array({3.27, 1.0, 3.0}));
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "3.3/s");
    EXPECT_TRUE(panel.w.label_noise_blanker->styleSheet().contains("rgba(255, 165, 51"));
    clock.advance(1);
    panel.on_noise_blanker_report(Record::array({250.4, 1.0, 0.0}));
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "250/s");
    EXPECT_TRUE(panel.w.label_noise_blanker->styleSheet().contains("rgba(255, 255, 255"));
    // The age counts from the second report: after 2.4 s its text still stands, and at 2.6 s it
    // has given way to "-".
    clock.advance(2.4);
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "250/s");
    clock.advance(0.2);
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "-");

    panel.w.slider_noise_blanker->set_value(0.7);
    // The setting is stored under the group of the demodulator and not for the panel as a whole,
    // so other groups keep theirs.
    EXPECT_EQ(preferences::get_pref("player", "noise_blanker"), (Record{{"AM", {{"sensitivity", 0.7}}}}));
    panel.set_broadcast_band("FM");  // FM plays wide: the group is off by default
    EXPECT_EQ(panel.agc_group(), "WFM");
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "OFF");
    EXPECT_FALSE(panel.w.slider_noise_blanker->isEnabled());
    // A report that arrives late must not replace "OFF" with a rate.
    panel.on_noise_blanker_report(Record::array({3.0, 1.0, 0.0}));
    EXPECT_EQ(panel.w.label_noise_blanker->text(), "OFF");
}

TEST_F(Panel, AnotherGroupShowsItsOwnBlankerSettingWithoutStoringIt)
{
    preferences::set_pref("player", "noise_blanker", Record{{"SSB", {{"sensitivity", 0.25}}}});
    wire();
    // AM has no stored entry, so its slider shows the default of 0.5.
    EXPECT_DOUBLE_EQ(panel.w.slider_noise_blanker->value(), 0.5);
    panel.set_property("demodulator", "USB");
    EXPECT_DOUBLE_EQ(panel.w.slider_noise_blanker->value(), 0.25);
    // Changing the group moves the slider from code. If that counted as a user's movement, the
    // shown value would be stored again.
    EXPECT_EQ(preferences::get_pref("player", "noise_blanker"), (Record{{"SSB", {{"sensitivity", 0.25}}}}));
    panel.w.slider_noise_blanker->set_value(0.5);  // back at the default: nothing stored for the group
    // The group's entry is removed when its value equals the default, and as it was the last one
    // the preference is empty.
    EXPECT_TRUE(preferences::get_pref("player", "noise_blanker").empty());
}

TEST_F(Panel, AChannelsParametersSetTheButtonsWithoutTheirReactions)
{
    wire();
    panel.set_frequency(999);
    // The panel is not shown in this test, so the strip gets its size of 350 by 85 here and not
    // from a layout.
    panel.carrier_widget->layout_strip(350, 85);
    panel.radio_carrier_data(4, std::vector<double>(6000, 1.0), 3.5);
    EXPECT_EQ(take().back(), "cochannel-carrier [999.0,3.5]");
    // The same carrier again is no news, so the second report stays silent.
    panel.radio_carrier_data(4, std::vector<double>(6000, 1.0), 3.5);
    EXPECT_TRUE(take().empty());
    // The entry leaves out nce_right, to show that a setting the channel lacks is filled in.
    auto entry = std::make_shared<pc::PlayerParameters::Entry>(Record{{"cochannel", true}, {"nce_left", true}});
    panel.set_player_parameters(entry);
    EXPECT_TRUE(panel.w.btn_cochannel->isChecked());
    EXPECT_TRUE(panel.w.btn_nce_l->isChecked());
    EXPECT_FALSE(panel.carrier_widget->suppressed_carrier_hz);
    // no status text, the forgotten carrier reported once
    EXPECT_EQ(take(), (std::vector<std::string>{"cochannel-carrier"}));
    // The default is written into the shared entry itself, so the channel's record is complete
    // afterwards.
    EXPECT_EQ((*entry)["nce_right"], false);
    // The left eliminator alone is on, so the radio's list holds one item although no button was
    // clicked.
    EXPECT_EQ(rig.radio.eliminator_list.size(), 1u);
}

TEST_F(Panel, CarrierLevelsAsTheAnalyzersArrayDrawTheLineOfAList)
{
    wire();
    panel.set_frequency(999);
    panel.carrier_widget->layout_strip(350, 85);
    std::vector<double> levels(6000);
    // A sawtooth from -80 up to -32 in steps of 0.5, repeated after 97 values. A shifted or
    // wrongly read row would differ from it, which a flat line would not reveal.
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = -80.0 + double(i % 97) * 0.5;
    // Copies the first row of the strip's input, as wide as the strip, so that later rows cannot
    // change what was kept.
    const auto newest_row = [&] {
        const auto& input = *panel.carrier_widget->carrier_array_input;
        const auto n = std::size_t(panel.carrier_widget->input_array_width);
        return std::vector<double>(input.data(), input.data() + n);
    };
    panel.radio_carrier_data(4, Record(levels), Record());
    const auto from_list = newest_row();
    // A flat row in between replaces the first one. Without it the comparison below would also
    // hold if the encoded levels had drawn nothing.
    panel.radio_carrier_data(4, record_codec::encode_array<double>(std::vector<double>(6000, -50.0)), Record());
    ASSERT_NE(newest_row(), from_list);
    panel.radio_carrier_data(4, record_codec::encode_array<double>(levels), Record());
    EXPECT_EQ(newest_row(), from_list);
    // an array of another element type draws nothing
    panel.radio_carrier_data(4, record_codec::encode_array<float>(std::vector<float>(6000, -20.0f)), Record());
    // The row before is still the newest: the floats were dropped and not read as doubles.
    EXPECT_EQ(newest_row(), from_list);
}

TEST(PlayerWidgetStatic, EventRateThresholdsApplyBeforeRounding)
{
    // The unit and the number of decimals are chosen from the raw rate. 9.96 lies below 10 and
    // keeps its decimal, so it reads "10.0/s" and not "10/s". 999.7 lies below 1000 and reads
    // "1000/s", while 1520 reads "1.5k/s".
    const std::pair<double, const char*> cases[] = {
        {0.04, "0/s"}, {3.27, "3.3/s"}, {9.96, "10.0/s"}, {250.4, "250/s"}, {999.7, "1000/s"}, {1520, "1.5k/s"}};
    for (const auto& [events, text] : cases)
        EXPECT_EQ(PlayerWidget::format_event_rate(events), text) << events;
}

TEST_F(Panel, NeighbourEliminatorsNameTheNeighboursAndStoreWithTheChannel)
{
    wire();
    // The neighbours' distance comes from the analysis: with 9 kHz, the channels beside 999 kHz
    // are 990 and 1008 kHz.
    panel.set_analysis_name("analysis_9k");
    panel.set_frequency(999);
    auto entry = std::make_shared<pc::PlayerParameters::Entry>(pc::PlayerParameters::Entry::object());
    panel.set_player_parameters(entry);
    // An empty entry is filled with all three switches as soon as it is set.
    EXPECT_EQ(*entry, (Record{{"nce_left", false}, {"nce_right", false}, {"cochannel", false}}));
    take();
    click(panel.w.btn_nce_l);
    EXPECT_EQ(take(), (std::vector<std::string>{"status_bar \"Neighbour ch. elimination: 990 kHz\""}));
    // The offset goes to the radio in Hz and with a sign: the left neighbour, 9 kHz below, stands
    // at -9000.
    EXPECT_EQ(rig.radio.eliminator_list, (Record::array({Record::array({-9000, 10000, 1.0})})));
    click(panel.w.btn_nce_r);
    EXPECT_EQ(take(), (std::vector<std::string>{"status_bar \"Neighbour ch. elimination: 990 and 1008 kHz\""}));
    EXPECT_EQ((*entry)["nce_right"], true);
    click(panel.w.btn_nce_l);
    click(panel.w.btn_nce_r);
    // With both sides off the last report is a bare "status_bar", which clears the text.
    EXPECT_EQ(take().back(), "status_bar");
    EXPECT_EQ(*entry, (Record{{"nce_left", false}, {"nce_right", false}, {"cochannel", false}}));

    click(panel.w.btn_nce_r);
    // The offset is rounded to tenths, so 10.04 kHz is kept as 10.0 and reaches the radio as 10000
    // Hz.
    panel._apply_nce_settings({{"right", {{"offset_khz", 10.04}, {"depth_db", 20}}}});
    EXPECT_EQ((*entry)["nce_settings"], (Record{{"right", {{"offset_khz", 10.0}, {"depth_db", 20.0}}}}));
    EXPECT_EQ(rig.radio.eliminator_list.at(0).at(0), 10000);
    // The new settings replace the old ones as a whole. The offset is not named and returns to its
    // default, and 40 is the default depth, so nothing is left to store and the key goes from the
    // entry.
    panel._apply_nce_settings({{"right", {{"depth_db", 40}}}});  // all defaults again
    EXPECT_FALSE(entry->contains("nce_settings"));
    EXPECT_EQ(rig.radio.eliminator_list.at(0).at(0), 9000);
    click(panel.w.btn_nce_r);
    take();

    // With this analysis the button does not stay pressed and nothing is reported.
    panel.set_analysis_name("analysis_1k");
    click(panel.w.btn_nce_l);
    EXPECT_FALSE(panel.w.btn_nce_l->isChecked());
    EXPECT_TRUE(take().empty());
}

// A shown window whose popup host is the default one while it lives.
struct PopupWindow {
    // The host is a child of the window, which deletes it. Dialogs opened by the panel look for
    // the default host, so it has to be set before the first click that opens one.
    PopupWindow()
    {
        window.resize(1200, 800);
        gui::PopupHost::set_default_host(new gui::PopupHost(&window));
        window.show();
    }
    // The order matters: the dialogs close while their host still exists, then the default host is
    // taken back so that nothing points at a deleted one. The window itself goes after this body.
    ~PopupWindow()
    {
        dialog_noise_blanker::close();
        dialog_neighbour_eliminator::close();
        gui::PopupHost::set_default_host(nullptr);
        // Widgets marked for later deletion normally wait for the event loop. None runs between
        // tests, so they are deleted here and not carried into the next test.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget window;
};

TEST_F(Panel, NoiseBlankerButtonOpensTheGroupsDialogWhoseChangesThePanelAppliesAndReports)
{
    wire();
    // Local to the test, so it closes its dialogs before the panel they belong to is destroyed.
    PopupWindow popups;
    panel.set_property("demodulator", "USB");
    click(panel.w.btn_noise_blanker);
    ASSERT_NE(dialog_noise_blanker::popup(), nullptr);
    // The popup gives its content as a general type, so the cast relies on the fatal check above
    // and on this kind of dialog being the one open.
    auto* dialog = static_cast<dialog_noise_blanker::DialogNoiseBlanker*>(dialog_noise_blanker::popup()->content());
    EXPECT_EQ(dialog->group, "SSB");

    // A change in the dialog takes the same way as one on the panel: it is stored for the group
    // and the panel's slider follows. The next lines test the opposite direction.
    dialog->on_parameter("sensitivity", 0.25);
    EXPECT_EQ(preferences::get_pref("player", "noise_blanker"), (Record{{"SSB", {{"sensitivity", 0.25}}}}));
    EXPECT_DOUBLE_EQ(panel.w.slider_noise_blanker->value(), 0.25);
    panel.w.slider_noise_blanker->set_value(0.75);  // the panel's slider moves the dialog's
    EXPECT_DOUBLE_EQ(dialog->settings().at("sensitivity").get<double>(), 0.75);
    panel.set_property("demodulator", "AM");
    // The dialog stays open when the demodulator changes and moves on to the new group.
    EXPECT_EQ(dialog->group, "AM");

    panel.on_noise_blanker_report(Record::array({12.34, 0.56, 0.0}));
    // The dialog shows the first two numbers of the report, 12.34 as 12.3 events and 0.56 as 0.6
    // %, and it goes stale after the same time as the panel's label.
    EXPECT_EQ(dialog->label_report->text(), "12.3 events/s, 0.6 % blanked");
    clock.advance(2.6);
    EXPECT_EQ(dialog->label_report->text(), "-");
}

TEST_F(Panel, RightClicksOnTheEliminatorsOpenTheirSidesDialogWhoseChangesStayWithTheChannel)
{
    wire();
    PopupWindow popups;
    panel.set_analysis_name("analysis_9k");
    panel.set_property("demodulator", "AM");
    panel.set_frequency(999);
    auto entry = std::make_shared<pc::PlayerParameters::Entry>(pc::PlayerParameters::Entry::object());
    panel.set_player_parameters(entry);
    click(panel.w.btn_nce_r, Qt::RightButton);
    // A right click opens the settings and must not switch the eliminator on as well.
    EXPECT_FALSE(panel.w.btn_nce_r->isChecked());
    ASSERT_TRUE(dialog_neighbour_eliminator::is_open("right"));
    auto* dialog = static_cast<dialog_neighbour_eliminator::DialogNeighbourEliminator*>(
        dialog_neighbour_eliminator::popup()->content());
    EXPECT_DOUBLE_EQ(dialog->frequency_khz, 999);

    dialog->on_value("depth_db", 20);
    // Just the value that differs from the default is stored, under its side, and the entry is the
    // channel's own.
    EXPECT_EQ((*entry)["nce_settings"], (Record{{"right", {{"depth_db", 20.0}}}}));
    click(panel.w.btn_nce_l, Qt::RightButton);
    EXPECT_TRUE(dialog_neighbour_eliminator::is_open("left"));

    auto other = std::make_shared<pc::PlayerParameters::Entry>(pc::PlayerParameters::Entry::object());
    panel.set_player_parameters(other);  // another channel: the dialog shows its settings
    // Fetched again, because the dialog for the other side was opened since the pointer was taken.
    dialog = static_cast<dialog_neighbour_eliminator::DialogNeighbourEliminator*>(
        dialog_neighbour_eliminator::popup()->content());
    // The new channel's entry has no settings of its own, and sanitizing null gives the defaults
    // for such a case.
    EXPECT_EQ(dialog->settings, neighbour_eliminator::sanitize(nullptr));

    panel.set_property("demodulator", "FM");  // no neighbour eliminator: the dialog closes
    EXPECT_FALSE(dialog_neighbour_eliminator::is_open());
    // The click must do nothing under FM, and not open a dialog that the panel would then have to
    // close.
    click(panel.w.btn_nce_l, Qt::RightButton);
    EXPECT_FALSE(dialog_neighbour_eliminator::is_open());
}

TEST_F(Panel, RightClickOnCoChannelOpensTheChannelsSettingsWhichFollowTheChannel)
{
    wire();
    PopupWindow popups;
    panel.set_property("demodulator", "AM");
    panel.set_frequency(999);
    take();
    click(panel.w.btn_cochannel, Qt::RightButton);
    EXPECT_FALSE(panel.w.btn_cochannel->isChecked());
    auto* dialog = dialog_cochannel::content();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->frequency_khz, 999);
    EXPECT_EQ(dialog->settings, cochannel_eliminator::DEFAULTS());
    // Opening the dialog fills its sliders from code, which must not count as a change by the
    // user.
    EXPECT_TRUE(take().empty());
    dialog->on_value("restore_db", 0.0);
    // The report carries the channel and the complete settings, with search_hz at its default of
    // 12, and not just the value that moved.
    EXPECT_EQ(take(), (std::vector<std::string>{R"(cochannel-settings [999.0,{"restore_db":0.0,"search_hz":12.0}])"}));
    // Comes from the controller, so it is shown but not reported back; otherwise the two would
    // answer each other.
    panel.set_cochannel_settings({{"search_hz", 30}});  // another channel plays: the dialog shows its settings
    EXPECT_EQ(dialog->settings["search_hz"], 30.0);
    EXPECT_TRUE(take().empty());
    // Closed by hand first, so the null pointer at the end shows that the click under FM opened
    // nothing.
    dialog_cochannel::_close();
    panel.set_property("demodulator", "FM");
    take();
    click(panel.w.btn_cochannel, Qt::RightButton);
    EXPECT_EQ(dialog_cochannel::content(), nullptr);
    EXPECT_EQ(take(), (std::vector<std::string>{"status_bar \"The co-channel eliminator has no settings in FM\""}));
}

TEST_F(Panel, CoChannelSwitchesChoosesACarrierAndTogglesByKey)
{
    wire();
    panel.set_property("demodulator", "AM");
    panel.set_frequency(999);
    take();
    // Choosing a carrier is refused while the eliminator is off.
    EXPECT_FALSE(panel.on_cochannel_carrier(2.5));
    EXPECT_TRUE(player->toggle_cochannel_eliminator());
    EXPECT_EQ(take(), (std::vector<std::string>{"status_bar \"Co-channel elimination on (audio 0.5 s late)\""}));
    EXPECT_EQ(panel.on_carrier_view_callback("cochannel_carrier", 2.5), true);
    EXPECT_EQ(take(), (std::vector<std::string>{"status_bar \"Co-channel elimination: the carrier at +2.5 Hz, chosen "
                                                "by hand (switch it off and on for the strongest)\""}));
    EXPECT_EQ(panel._cochannel_carrier_hz, 2.5);
    EXPECT_FALSE(player->toggle_cochannel_eliminator());
    // Switching off forgets the carrier chosen by hand, so the next start looks for the strongest
    // one again.
    EXPECT_EQ(panel._cochannel_carrier_hz, std::nullopt);
    take();
    // The eliminator is off at this point. The call switches it on and then chooses the carrier,
    // which gives two reports in that order.
    player->eliminate_cochannel(-12);
    const auto r = take();
    ASSERT_EQ(r.size(), 2u);
    // Compares the beginning of the text alone; the carrier itself is checked by its number in the
    // next line.
    EXPECT_EQ(r[1].substr(0, 50), "status_bar \"Co-channel elimination: the carrier at");
    EXPECT_EQ(panel._cochannel_carrier_hz, -12);
    EXPECT_EQ(panel.on_carrier_view_callback("unknown", 1), Record());

    take();
    // 12 is more than the setting allows and is brought down to 10. The value not named takes its
    // default.
    panel._apply_cochannel_settings({{"restore_db", 12}});
    EXPECT_EQ(take(), (std::vector<std::string>{R"(cochannel-settings [999.0,{"restore_db":10.0,"search_hz":12.0}])"}));
}

TEST_F(Panel, RdsReportsReachOnlyTheRdsDisplay)
{
    wire();
    // No RDS strip exists yet, so this report has to be dropped without touching the null pointer.
    panel.on_rds({{"pi", "D3C3"}, {"program_service_name", "NDR 2"}, {"radiotext", "x"}, {"error_rate", 0}});
    panel.set_broadcast_band("FM");
    ASSERT_NE(panel.fm_widget, nullptr);
    panel.on_rds({{"pi", "D3C3"}, {"program_service_name", "NDR 2"}, {"radiotext", "x"}, {"error_rate", 100}});
    // The display shows success, the report errors: an error rate of 100 gives 0 percent, and 0
    // gives 100.
    EXPECT_EQ(panel.fm_widget->decoding_success->percent(), 0);
    panel.on_rds({{"pi", "D3C3"}, {"program_service_name", "NDR 2"}, {"radiotext", "x"}, {"error_rate", 0}});
    EXPECT_EQ(panel.fm_widget->decoding_success->percent(), 100);
    EXPECT_EQ(panel.fm_widget->lbl_program_info->markup(), "[b][size=28dp]D3C3   NDR 2[/size][/b]");
    EXPECT_EQ(panel.fm_widget->lbl_radio_text->text(), "x");
    panel.set_property("demodulator", "AM");  // the carrier strip comes back new
    EXPECT_EQ(panel.fm_widget, nullptr);
    ASSERT_NE(panel.carrier_widget, nullptr);
    EXPECT_EQ(panel.carrier_widget->display_center_hz, 0);
}

TEST_F(Panel, BinauralModeIsKeptWhileRecordingAndGreyedUnderFm)
{
    wire();
    click(panel._binaural_buttons[1]);
    EXPECT_EQ(panel._binaural_mode, "CSB");
    EXPECT_EQ(rig.radio.binaural_mode, "CSB");
    // The controller would refuse to record while nothing plays, so its answer is replaced.
    answer_recorder = true;
    panel.w.switch_recorder->setChecked(true);
    // The click has already pressed the new button, so the panel must put the old one back as well
    // as keep its mode.
    click(panel._binaural_buttons[3]);
    EXPECT_EQ(panel._binaural_mode, "CSB");
    EXPECT_EQ(checked(panel._binaural_buttons), (std::vector<bool>{false, true, false, false, false}));
    panel.set_property("demodulator", "FM");
    EXPECT_FALSE(panel._binaural_buttons[0]->isEnabled());
    EXPECT_FALSE(panel.w.btn_nce_l->isEnabled());
}

TEST_F(Panel, DiversityBalanceAndPhaseControls)
{
    wire();
    // Fixes the reach at 10, so that -10 further down is the end of the slider.
    preferences::set_pref("player", "diversity_balance_max", 10);
    panel.on_diversity_balance_max_changed();
    // The second flag concerns the map alone: its button is grey while the measurements stay
    // available.
    panel.enable_diversity(true, false);
    EXPECT_FALSE(panel.w.btn_diversity_map->isEnabled());
    EXPECT_TRUE(panel.w.btn_diversity_auto->isEnabled());
    panel.set_frequency(999);
    take();
    // The slider has 0 in the middle where the balance has 1.0, so 0.5 on the slider is a balance
    // of 1.5.
    panel.w.slider_diversity_balance->set_value(0.5);
    EXPECT_EQ(panel._diversity_balance, 1.5);
    EXPECT_EQ(take(), (std::vector<std::string>{"diversity-applied [0.0,1.5,true]", "property-phasing [999.0,0.0,1.5]"}));
    // At its end the slider no longer weighs the channels but chooses one. Balance "A" reaches the
    // radio as gains of 1 and 0.
    panel.w.slider_diversity_balance->set_value(-10);
    EXPECT_EQ(panel._diversity_balance, "A");
    const auto phasing = tagged(rig.mainloop(), "phasing").back();
    EXPECT_EQ(phasing, (Record::array({"phasing", 0.0, 1.0, 0.0})));
    panel.set_property("phasing", 30, 2.3);
    take();
    // Three calls go round once: first "B", then "A", then back to the balance of 2.3 that was set
    // before.
    panel.on_diversity_ab();
    EXPECT_EQ(panel._diversity_balance, "B");
    panel.on_diversity_ab();
    EXPECT_EQ(panel._diversity_balance, "A");
    panel.on_diversity_ab();
    EXPECT_EQ(panel._diversity_balance, 2.3);
    panel.on_diversity_invert();
    // Inverting turns the phase by 180 degrees and keeps it within the slider's range: 30 becomes
    // -150 and not 210.
    EXPECT_EQ(panel._diversity_phase, -150);
    EXPECT_EQ(panel.w.slider_diversity_phase->value(), -150);
    take();
    panel.on_diversity_reset();
    // The last value of the report is false after a reset, where the slider movement above gave
    // true.
    EXPECT_EQ(take(), (std::vector<std::string>{"diversity-applied [0.0,1.0,false]", "property-phasing [999.0,0.0,1.0]"}));
    EXPECT_EQ(panel.w.slider_diversity_balance->value(), 0);

    // Given before the measurement buttons are tried, so that a measurement has a date to refer
    // to.
    panel.radio_date_data(at(3, 0, 0));
    take();
    hold_measurements = true;
    panel.on_diversity_null();
    EXPECT_TRUE(panel.w.btn_diversity_auto->is_state_down());
    EXPECT_FALSE(panel.w.btn_diversity_noise_cancelling->isEnabled());
    // One measurement runs at a time. These two calls come while the first is held, so the list
    // below holds the first command alone.
    panel.on_diversity_minimum_qrm();
    panel.on_diversity_auto(true);
    EXPECT_EQ(commands(), (std::vector<std::string>{"command-diversity-null"}));
    // Releasing a button that is not the busy one changes nothing, so a late release cannot end
    // another measurement. "ALL" releases whichever is busy.
    panel.diversity_release_button("NC");
    EXPECT_EQ(panel._diversity_busy, "AUTO");
    panel.diversity_release_button("ALL");
    EXPECT_FALSE(panel._diversity_busy);
    EXPECT_FALSE(panel.w.btn_diversity_auto->is_state_down());

    // Moves the balance away from its neutral value first, so that the return to 1.0 shows the
    // effect of switching diversity off.
    panel.w.slider_diversity_balance->set_value(3);
    panel.enable_diversity(false);
    EXPECT_EQ(panel._diversity_balance, 1.0);
    EXPECT_FALSE(panel.w.slider_diversity_balance->isEnabled());
}

// The panel's balance slider, the map popup and the measurements read one
// reach: the stored value where it lies in 2..25, else the default.
TEST_F(Panel, EveryBalanceControlReadsOneReach)
{
    // The limits 2 and 25 count as valid. 1 and 26 lie just outside, and "5" and 2.5 are not whole
    // numbers, so they give the default of 10 and are not clamped or converted.
    const struct {
        preferences::Value stored;
        int reach;
    } cases[] = {{0, 10}, {1, 10}, {2, 2}, {7, 7}, {25, 25}, {26, 10}, {"5", 10}, {2.5, 10}};
    QWidget parent;
    for (const auto& c : cases) {
        preferences::set_pref("player", "diversity_balance_max", c.stored);
        EXPECT_EQ(diversity::balance_reach(), c.reach) << c.stored;
        // The panel keeps the reach it has until it is told of the change.
        panel.on_diversity_balance_max_changed();
        EXPECT_EQ(panel.w.slider_diversity_balance->maximum_value(), c.reach) << c.stored;
        EXPECT_EQ(panel.w.slider_diversity_balance->minimum_value(), -c.reach) << c.stored;
        // Built anew for each value, because the map takes the reach when it is created.
        const diversity_map_widget::DiversityMapWidget map(&parent, [](const std::string&, const Record&) {});
        EXPECT_EQ(map.diversity_balance_max, c.reach) << c.stored;
    }
}

TEST_F(Panel, DoubleTapOnTheDigitsAsksForManualTuningOnly)
{
    wire();
    take();
    QTest::mouseDClick(panel.w.frequency_input, Qt::LeftButton);
    // A double click begins with an ordinary click, so the single entry also shows that the first
    // press reports nothing.
    EXPECT_EQ(take(), (std::vector<std::string>{"manual_tuning"}));
}

TEST_F(Panel, DoubleClicksTuneOnlyWhereTheDigitsAreEditable)
{
    wire();
    panel.set_property("demodulator", "SAM");
    panel.set_frequency(6070);
    // An offset of 20 Hz is in force, to show below that tuning counts from the channel and not
    // from the carrier.
    panel.set_frequency(std::nullopt, 20.0);
    take();
    // No editable range has been set yet, so the request is refused.
    EXPECT_FALSE(panel.on_bandpass_center_on(1234.6));
    panel.set_frequency_range(std::pair(5900.0, 6200.0), true);
    EXPECT_TRUE(panel.on_bandpass_center_on(1234.6));
    // 6070 kHz plus 1234.6 Hz is 6071.2346, rounded to whole hertz as 6071.235. Adding the 20 Hz
    // offset would have given 6071.255.
    EXPECT_EQ(take(), (std::vector<std::string>{"tune_frequency 6071.235"}));
    const auto log = window.take();
    // Follows the request through the controller to the window, where false says that it did not
    // come from the wheel.
    EXPECT_NE(std::find(log.begin(), log.end(), "window.tune_frequency 6071.235 false"), log.end());
    // The carrier display uses the same tuning: 500 Hz above 6070 is 6070.5.
    EXPECT_EQ(panel.on_carrier_view_callback("center_on", 500.0), true);
    EXPECT_EQ(take(), (std::vector<std::string>{"tune_frequency 6070.5"}));
}

TEST_F(Panel, AWheelNotchOnTheDigitsReportsWholeKilohertzAsAWholeNumber)
{
    wire();
    preferences::set_pref("player", "frequency_resolution", "0.1");
    panel.on_frequency_resolution_changed();
    panel.set_property("demodulator", "AM");
    panel.set_frequency_range(std::pair(0.0, 30000.0), true);
    panel.set_frequency(1234.5678);
    take();
    auto& row = *panel.w.frequency_input;
    for (std::size_t i : row.digits) {
        // At a resolution of 0.1 Hz one unit is a ten-thousandth of a kilohertz, so the digit for
        // 1 kHz stands for 10000 units.
        if (row.boxes[i].place_units == 10000) {  // the 1 kHz digit
            // Aims at the middle of the digit's box. In this call "scrolldown" raises the
            // frequency.
            EXPECT_TRUE(row.on_touch_down("scrolldown", {row.boxes[i].x + row.boxes[i].width / 2, 1}));
        }
    }
    // The step drops the digits below the one turned: 1234.5678 becomes 1235 and not 1235.5678. It
    // is sent as a whole number, so the text has no ".0".
    EXPECT_EQ(take(), (std::vector<std::string>{"tune_frequency_by_wheel 1235"}));
}

TEST_F(Panel, PassbandIsReportedOnlyWhenItChanges)
{
    wire();
    panel.set_property("demodulator", "AM");
    panel.set_frequency(999);
    take();
    // The argument is the position of the button from 0, so 3 is "[6.0]", which reaches 6000 Hz to
    // either side under AM.
    panel.on_bandwidth(3);
    EXPECT_EQ(take(), (std::vector<std::string>{"property-passband [-6000.0,6000.0]"}));
    EXPECT_EQ(checked(bandwidth_buttons()), (std::vector<bool>{false, false, false, true}));
    panel.on_bandwidth(3);  // the display repeats it, the panel does not
    EXPECT_TRUE(take().empty());
    panel.on_bandwidth(1);
    EXPECT_EQ(take(), (std::vector<std::string>{"property-passband [-3500.0,3500.0]"}));
    EXPECT_EQ(checked(bandwidth_buttons()), (std::vector<bool>{false, true, false, false}));
    panel.on_bandpass(0, 4321);  // a width no button gives
    // The display can be dragged to any width. If none of the four fits, no button may stay
    // pressed.
    EXPECT_EQ(checked(bandwidth_buttons()), (std::vector<bool>(4, false)));
    take();
    panel.set_frequency(1008);
    // Another channel with the same passband is no change of the passband, so nothing is reported.
    EXPECT_TRUE(take().empty());
}

TEST_F(Panel, TheRadioPlaysThePassbandOfTheDemodulatorAndOfTheBandwidthButtons)
{
    wire();
    // Reads centre and width from the radio each time it is called, so the checks see what is
    // played and not what the panel shows.
    const auto passband = [&] { return std::pair(rig.radio.bandpass_center, rig.radio.bandpass_bandwidth); };
    player->apply_player_parameters(999);  // a channel keeps a passband per demodulator
    panel.set_property("demodulator", "USB");
    // A centre of 1750 and a width of 3480 run from 10 to 3490 Hz, just clear of the carrier. AM
    // lies around the carrier instead, so its centre is 0.
    EXPECT_EQ(passband(), std::pair(1750.0, 3480.0));
    panel.set_property("demodulator", "AM");
    EXPECT_EQ(passband(), std::pair(0.0, 7000.0));
    panel.on_bandwidth(3);
    // Takes the expected value from the same function and list as the buttons, so the check holds
    // if the widths are changed.
    EXPECT_EQ(passband(), demodulators::button_passband("AM", (*panel.bandwidth_buttons_bw)[3]));
}

// The panel is never shown here: its bandpass display has no width yet and
// limits nothing of what the channel keeps.
TEST_F(Panel, AHiddenPanelLeavesTheStoredPassbandAndNotchesAsTheyWere)
{
    wire();
    panel.set_property("demodulator", "AM");
    *player->player_parameters.entry(999) =
        Record::parse(R"({"center": 9000, "bandwidth": 5000, "bandstops": [[9500, 200], [-20000, 400]]})");
    // The centre of 9000 and the notches at 9500 and -20000 are far out on purpose: a display that
    // limited them to its own range would move or drop them.
    player->apply_player_parameters(999);
    EXPECT_EQ(rig.radio.bandpass_center, 9000);
    EXPECT_EQ(rig.radio.bandstop_list, (std::vector<std::pair<double, double>>{{9500, 200}, {-20000, 400}}));
    // The second half of the check: what the radio received could be right while the stored
    // channel had been changed.
    player->save_player_parameters();
    std::ifstream file(osapi_directories::get_player_parameters_path());
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // Looks for the text itself and not for parsed values, so the key "999.0", the order of the
    // fields and the whole numbers count too.
    EXPECT_NE(text.find(R"("999.0": {"center": 9000, "bandwidth": 5000, "bandstops": [[9500, 200], [-20000, 400]])"),
              std::string::npos)
        << text;
}

TEST_F(Panel, ZoomButtonsKeepOnePressedAndTellTheRadio)
{
    wire();
    // Takes away the messages sent at the start, so that the zoom messages counted below come from
    // the clicks.
    rig.process_data();
    click(panel.w.btn_zoom_2);
    // The second click hits a button that is already down. It must stay pressed, and its message
    // is sent again, which makes two in the queue.
    click(panel.w.btn_zoom_2);
    EXPECT_EQ(checked({panel.w.btn_zoom_1, panel.w.btn_zoom_2, panel.w.btn_zoom_4}),
              (std::vector<bool>{false, true, false}));
    EXPECT_EQ(tagged(rig.process_data(), "fftzoom").size(), 2u);
    EXPECT_EQ(panel.w.bandpass_widget->_zoom_factor, 2);
}

}  // namespace
