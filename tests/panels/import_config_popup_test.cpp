/*
 * Drives the popup that sets up an import, from opening it with a selection of recordings to the
 * record it hands on. The popup starts from the stored import parameters and the list of
 * locations, so tests change these before opening it. Clicks and typed values alter the popup's
 * own parameters; the preferences change when the start button is pressed and the input passes its
 * checks. The popup then closes and calls the callback with a command and a record, which the
 * fixture collects. In default mode the same button just saves.
 */
#include "panels/import_config_popup.h"

#include "panels/import_dialogs.h"
#include "panels_fixture.h"
#include "../ui/row_clicks.h"
#include "drawn_lines.h"
#include "readable_texts.h"
#include "devices/calibration_presets.h"
#include "stations/qth_container.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using import_config_popup::ImportConfigDialog;
using Record = json_value::Json;

namespace {

// Opens the popup over the test host and keeps what its callback receives. Buttons and fields are
// found by object name in the popup in front, so a test has to know which popup that is at each
// step.
class ConfigPopup : public PanelsTest {
protected:
    // The base class is set up first; then the list of locations is replaced by a single one, so
    // that tests can rely on "Home" being offered.
    void SetUp() override
    {
        PanelsTest::SetUp();
        qth_container::QthEntry home;
        home.uuid = "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b";
        home.name = "Home";
        home.locator = "JO20";
        qth_container::get_qth_container().qth_list = {home};
    }
    // The list of locations is shared by the whole process, so it is emptied here; otherwise the
    // next test would start with this test's entries.
    void TearDown() override
    {
        qth_container::get_qth_container().qth_list.clear();
        PanelsTest::TearDown();
    }
    // Shows the popup and returns its content. The result is null if the popup in front holds
    // something else, and the pointer is valid while that popup lives.
    ImportConfigDialog* open(const dialog_import_select::ImportSelection& selection, bool default_mode = false)
    {
        import_config_popup::show_dialog(
            selection,
            [this](const std::string& command, const Record& data) {
                // Notes whether a popup is still in front at the moment of the call, which cannot
                // be found out afterwards.
                open_when_called = host.front() != nullptr;
                received.emplace_back(command, data);
            },
            default_mode);
        return dynamic_cast<ImportConfigDialog*>(host.front()->content());
    }
    // The folder of the selection is the fixture's folder, even for a recording that lies deeper;
    // the paths themselves are passed in full.
    dialog_import_select::ImportSelection selection_of(std::vector<std::filesystem::path> paths, std::string band,
                                                       int channels = 1)
    {
        dialog_import_select::ImportSelection s{folder.path().string(), {}, std::move(band), channels};
        for (const auto& p : paths)
            s.path_list.push_back(p.string());
        return s;
    }
    // setText() replaces the whole text and sends no key events, so checks that depend on real
    // typing need QTest::keyClicks instead. The field must exist in the popup in front.
    void type(const char* field, const QString& text)
    {
        auto* edit = host.front()->content()->findChild<QLineEdit*>(field);
        edit->setText(text);
    }

    std::vector<std::pair<std::string, Record>> received;
    // Starts as true, so a test that expects false also fails when the callback was not called at
    // all.
    bool open_when_called = true;
};

} // namespace

TEST_F(ConfigPopup, ShortWaveProposesSw5kAndOneChannelDisablesDualChannel)
{
    auto params = preferences::get_pref("import", "parameters");
    // The stored method is f10k, so the f5k found below must come from the SW band of the
    // selection and not from the last import.
    params["import_method"] = "f10k";
    preferences::set_pref("import", "parameters", params);
    const auto path = record("sw.wav", 0, 7'200'000);
    auto* d = open(selection_of({path}, "SW"));
    EXPECT_EQ(host.front()->title().toStdString(), "Configure Import of " + path.string());
    EXPECT_EQ(d->selected_analysis(), "f5k");
    EXPECT_TRUE(button("analysis_f5k")->isChecked());
    EXPECT_FALSE(button("analysis_f10k")->isChecked());
    // With one channel there is nothing to choose, so the buttons are neither enabled nor checked,
    // and the selection reads "-".
    for (auto* b : d->dual_channel_buttons())
        EXPECT_FALSE(b->isEnabled() || b->isChecked());
    EXPECT_EQ(d->iq_channel_selection(), "-");
    EXPECT_FALSE(d->name_field()->text().isEmpty());
    EXPECT_EQ(button("btn_qth")->text(), "Home");
    qth_container::QthEntry hill;
    hill.uuid = "5d0e6b1a-0c1f-4e55-8a9b-3c2d1e0f9a8b";
    hill.name = "Hill";
    // Added while the popup is open: the location picker has to show the current list, not the one
    // from when the popup was opened.
    qth_container::get_qth_container().qth_list.push_back(hill);
    button("btn_qth")->click();
    ASSERT_TRUE(row_clicks::click_in(host.front()->content(), "Hill"));
    // The picker closes with the help of the clock. After that the configuration popup must be in
    // front again, with the new location on its button.
    host.clock.advance(0.2);
    ASSERT_EQ(host.front(), import_config_popup::open_popup());
    EXPECT_EQ(button("btn_qth")->text(), "Hill");
    button("analysis_f10k")->click(); // an untouched name follows the analysis
    EXPECT_NE(d->name_field()->text().toStdString().find("10"), std::string::npos)
        << d->name_field()->text().toStdString();

    // The key goes to the host window and not to the popup, so the host has to pass it on to the
    // popup in front. Closing this way must not call the callback.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &escape);
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_TRUE(received.empty());
}

// A recording's long path in the heading is shortened with "…" within the
// popup, whole in its tooltip.
TEST_F(ConfigPopup, ALongPathInTheHeadingIsShortenedWholeInItsTooltip)
{
    host.window.resize(1280, 720);
    // Two folder names of 150 characters make a path of more than 300, too long for one line of
    // the popup, while each name alone stays within the usual limit of 255.
    const std::filesystem::path deep = std::filesystem::path(std::string(150, 'd')) / std::string(150, 'e');
    std::filesystem::create_directories(folder.path() / deep);
    const auto path = record((deep / "sw.wav").string(), 0, 7'200'000);
    open(selection_of({path}, "SW"));
    const QString title = "Configure Import of " + QString::fromStdString(path.string());
    // The popup's title keeps the full text; the label that draws it is what gets shortened.
    EXPECT_EQ(host.front()->title(), title);
    EXPECT_EQ(readable_texts::problems(host.front()), std::vector<std::string>{});
    auto* heading = host.front()->findChild<QLabel*>("popupTitle");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->toolTip(), title);
    // Converts the right edge of the label to the popup's coordinates, since the label may lie
    // inside nested widgets. The edge must not lie beyond the popup's width.
    EXPECT_LE(heading->mapTo(host.front(), heading->rect().topRight()).x(), host.front()->width());
}

TEST_F(ConfigPopup, WithoutLocationsAHintShowsHowToAddOneUntilOneIsPicked)
{
    // Looks the label up afresh on each call, because the test closes one popup and opens another;
    // a stored pointer would refer to the first.
    const auto hint = [this] { return host.front()->content()->findChild<QLabel*>("lbl_qth_hint"); };
    open(selection_of({record("mw.wav", 0, 1'000'000)}, "MW"));
    EXPECT_EQ(button("btn_qth")->text(), "Home");
    EXPECT_EQ(hint()->text(), "");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &escape);

    // Emptied after the first popup was closed, so that the second one is built without a
    // location.
    qth_container::get_qth_container().qth_list.clear();
    auto* d = open(selection_of({record("mw.wav", 0, 1'000'000)}, "MW"));
    EXPECT_EQ(button("btn_qth")->text(), "Undefined");
    EXPECT_NE(hint()->text().indexOf("\"Undefined\""), -1) << hint()->text().toStdString();
    qth_container::QthEntry hill;
    hill.uuid = "5d0e6b1a-0c1f-4e55-8a9b-3c2d1e0f9a8b";
    hill.name = "Hill";
    qth_container::get_qth_container().qth_list.push_back(hill);
    // The callback is given just the uuid, so the location has to be in the list before this call
    // for its name to be found.
    d->qth_manager_callback(*hill.uuid);
    EXPECT_EQ(button("btn_qth")->text(), "Hill");
    EXPECT_EQ(hint()->text(), "");
}

TEST_F(ConfigPopup, RefusedStartChangesNothingStoredThenStartHandsTheRecordOn)
{
    const auto a = record("a.wav", 0, 1'000'000, 2);
    const auto b = record("b.wav", 10, 1'000'000, 2);
    // Stored before opening, so that B is the channel the popup starts with and goes back to.
    preferences::set_pref("import", "iq_channel_selection", "b");
    // Both settings are copied before the popup opens, to prove later that a refused start wrote
    // neither.
    const Record before = preferences::get_pref("import", "parameters");
    const Record method_before = preferences::get_pref("import", "method");
    auto* d = open(selection_of({a, b}, "MW", 2));
    EXPECT_EQ(host.front()->title().toStdString(), "Configure Import of 2 recordings from " + folder.path().string());
    EXPECT_TRUE(button("btn_dualchannel_b")->isChecked());
    button("btn_dualchannel_a")->click();
    button("analysis_f9k")->click(); // another analysis puts the stored channels back
    EXPECT_TRUE(button("btn_dualchannel_b")->isChecked());

    // Known_1 works with one reference, so the first calibration field is open and the second
    // stays locked.
    button("cal_method_Known_1")->click();
    EXPECT_TRUE(d->calibration_fields()[0]->isEnabled());
    EXPECT_FALSE(d->calibration_fields()[1]->isEnabled());
    // The blanks around the number are accepted: the record below holds the number 455000.
    type("cal_ref1", " 455000 ");
    type("cal_clockdev", "5");
    // 5 lies outside 0.9 to 1.1, so the start is refused. The check comes before the first write,
    // since neither the parameters nor the method have changed afterwards.
    EXPECT_FALSE(d->on_import());
    EXPECT_EQ(answer_message_box(), "Illegal Input: SDR Clock Deviation must be real value (0.9--1.1).");
    EXPECT_EQ(preferences::get_pref("import", "parameters"), before);
    EXPECT_EQ(preferences::get_pref("import", "method"), method_before);

    type("cal_clockdev", "1.01");
    d->name_field()->setText("night");
    button("btn_start_import")->click();
    ASSERT_EQ(received.size(), 1u);
    // The popup must already be closed when the callback runs, so that whatever the callback opens
    // does not end up beneath it.
    EXPECT_FALSE(open_when_called);
    const Record& r = received[0].second;
    EXPECT_EQ(received[0].first, "on_import");
    EXPECT_EQ(r["command"], "f9k");
    EXPECT_EQ(r["orl_name"], "night");
    // The earlier click on channel A is lost because the analysis was changed after it; the record
    // holds the stored B.
    EXPECT_EQ(r["iq_channel_selection"], "b");
    EXPECT_EQ(r["import_file_list"], (Record{a.string(), b.string()}));
    EXPECT_EQ(r["calibration_reference1_hz"], 455000);
    EXPECT_EQ(r["qth_name"], "Home");
    const Record stored = preferences::get_pref("import", "parameters");
    EXPECT_EQ(stored["import_method"], "f9k");
    // The deviation was typed under f9k and is also stored for f10k, so changing the analysis
    // within the band keeps the calibration.
    EXPECT_EQ(stored["f10k"]["calibration_sdr_clock_deviation"], 1.01); // carried across the band
    EXPECT_EQ(preferences::get_pref("import", "path"), folder.path().string());
    EXPECT_EQ(preferences::get_pref("import", "method"), "f9k");
}

TEST_F(ConfigPopup, NamesTooLongAreRefusedWhenTyped)
{
    auto* d = open(selection_of({record("a.wav", 0)}, "MW"));
    const QString before = d->name_field()->text();
    d->name_field()->setFocus();
    // Selecting the whole text makes the first key replace the proposed name, so the length counts
    // from zero.
    d->name_field()->selectAll();
    // Typed key by key, because the limit has to act during typing. 260 characters go beyond the
    // 251 that are allowed, so the last ones must be refused.
    QTest::keyClicks(d->name_field(), QString(260, 'n'));
    EXPECT_LE(d->name_field()->text().size(), 251);
    EXPECT_NE(answer_message_box().find("too long"), std::string::npos);
    // The refusal keeps what had been typed up to the limit; it neither empties the field nor
    // brings the proposed name back.
    EXPECT_FALSE(d->name_field()->text().isEmpty());
    EXPECT_NE(d->name_field()->text(), before);
}

// A recording whose name holds a line break offers no document name (the
// import refuses it, naming the line break); nothing is refused here for
// characters the name does not hold.
TEST_F(ConfigPopup, ARecordingWithALineBreakInItsNameOffersNoName)
{
    auto* d = open(selection_of({record("night\na.wav", 0)}, "MW"));
    EXPECT_FALSE(d->name_field()->isEnabled());
    EXPECT_FALSE(d->name_field()->text().contains('\n'));
    // A disabled name field must not block the start: no message appears, and the record holds
    // null for the name instead of an empty string.
    button("btn_start_import")->click();
    EXPECT_EQ(answer_message_box(), "");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].second["orl_name"].is_null());
}

// The heading names such a recording on one line, the break as its sign.
TEST_F(ConfigPopup, TheHeadingShowsALineBreakOfTheNameAsItsSign)
{
    const auto path = record("night\na.wav", 0);
    open(selection_of({path}, "MW"));
    // The title still contains the real line break. The replacement is made for the drawn heading,
    // which must stay on one line.
    EXPECT_EQ(host.front()->title().toStdString(), "Configure Import of " + path.string());
    auto* heading = host.front()->findChild<QLabel*>("popupTitle");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(drawn_lines::one_line(heading));
}

TEST_F(ConfigPopup, DefaultConfigurationSavesWithoutHandingOn)
{
    auto params = preferences::get_pref("import", "parameters");
    params["f10k"]["calibration_method"] = "Astrology"; // unknown: shown as OFF
    preferences::set_pref("import", "parameters", params);
    // Takes the path the program uses for the default configuration instead of open(), so there is
    // no selection and no callback of the fixture.
    import_dialogs::open_default_configuration();
    auto* d = dynamic_cast<ImportConfigDialog*>(host.front()->content());
    EXPECT_EQ(host.front()->title(), "Default Import Configuration");
    // Without a recording there is nothing to name, so the field does not exist at all; code that
    // uses name_field() has to expect nullptr in this mode.
    EXPECT_EQ(d->name_field(), nullptr);
    EXPECT_EQ(button("btn_start_import")->text(), "Save Configuration");
    EXPECT_TRUE(d->calibration_method_buttons()[0]->isChecked());
    // The channel buttons are enabled here because no recording limits the number of channels.
    for (auto* b : d->dual_channel_buttons())
        EXPECT_TRUE(b->isEnabled());
    button("btn_start_import")->click();
    EXPECT_EQ(host.front(), nullptr);
    // Saving writes the method as it is shown, so the unknown value is replaced by OFF in the
    // preferences.
    EXPECT_EQ(preferences::get_pref("import", "parameters")["f10k"]["calibration_method"], "OFF");
    EXPECT_EQ(preferences::get_pref("import", "path"), ".");
}

TEST_F(ConfigPopup, StoredPresetLocksTheCalibrationUntilCleared)
{
    auto params = preferences::get_pref("import", "parameters");
    // A complete preset is stored under f10k, with its name and both references, so the popup
    // opens in the locked state.
    params["f10k"]["calibration_method"] = "Known_2";
    params["f10k"]["calibration_preset_name"] = "Kiwi";
    params["f10k"]["calibration_reference1_hz"] = 603000;
    params["f10k"]["calibration_reference2_hz"] = 1413000;
    preferences::set_pref("import", "parameters", params);
    auto* d = open(selection_of({record("a.wav", 0)}, "MW"));
    EXPECT_EQ(host.front()->content()->findChild<QLineEdit*>("ti_cal_preset")->text(), "Kiwi");
    EXPECT_TRUE(d->calibration_method_buttons()[3]->isChecked());
    // While a preset is set, its values can be seen but not changed, so the method buttons and the
    // reference fields are disabled.
    for (auto* b : d->calibration_method_buttons())
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(d->calibration_fields()[1]->text(), "1413000");
    EXPECT_FALSE(d->calibration_fields()[1]->isEnabled());

    // Clearing removes the name and the lock but leaves the calibration values, so they can be
    // used as a starting point for manual changes.
    button("btn_cal_preset_clear")->click();
    EXPECT_EQ(host.front()->content()->findChild<QLineEdit*>("ti_cal_preset")->text(), "not set");
    EXPECT_TRUE(d->calibration_fields()[1]->isEnabled());
    EXPECT_TRUE(d->calibration_method_buttons()[0]->isEnabled());
    EXPECT_EQ(d->import_parameters()["f9k"]["calibration_reference2_hz"], 1413000); // carried across the band
    // The preset's name is cleared under fmw too, not just under the analyses of this band.
    EXPECT_TRUE(d->import_parameters()["fmw"]["calibration_preset_name"].is_null());
    // Clearing changes the popup's own parameters. The preferences still name the preset, because
    // nothing has been started yet.
    EXPECT_EQ(preferences::get_pref("import", "parameters")["f10k"]["calibration_preset_name"], "Kiwi");
}

TEST_F(ConfigPopup, PresetPickedInTheManagerFillsTheCalibration)
{
    // The preset is saved before the manager opens, so that its list has a row to click.
    calibration_presets::save({calibration_presets::Preset{{"name", "Kiwi"},
                                                           {"calibration_method", "Known_2"},
                                                           {"calibration_reference1_hz", 603000},
                                                           {"calibration_reference2_hz", 1413000},
                                                           {"calibration_sdr_clock_deviation", 1}}});
    auto* d = open(selection_of({record("a.wav", 0)}, "MW"));
    button("btn_cal_preset_select")->click();
    ASSERT_EQ(host.front()->title(), "Calibration Preset Manager");
    ASSERT_TRUE(row_clicks::click_in(host.front()->content(), "Kiwi"));
    host.clock.advance(1);
    // The manager opened on top of the configuration popup, which must come back as the same
    // object; d would otherwise be a dangling pointer in the checks below.
    EXPECT_EQ(host.front()->content(), d);
    EXPECT_EQ(d->findChild<QLineEdit*>("ti_cal_preset")->text(), "Kiwi");
    // The fourth button is Known_2, the method of the preset, so the pick sets the method as well
    // as the two reference fields.
    EXPECT_TRUE(d->calibration_method_buttons()[3]->isChecked());
    EXPECT_EQ(d->calibration_fields()[1]->text(), "1413000");
    EXPECT_EQ(d->import_parameters()["f9k"]["calibration_reference1_hz"], 603000);  // carried across the band
}
