// The live listening dialog offscreen: the Overview page's values, device
// detection, the recording paths it refuses, and the way into and out of a
// session.
#include "file_size_limit.h"
#include "live_dialog_fixture.h"
#include "../ui/row_clicks.h"
#include "readable_texts.h"

#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_device.h"
#include "livedialog/dialog_live_input.h"
#include "livedialog/dialog_live_overview.h"
#include "livedialog/dialog_live_qth.h"
#include "livedialog/dialog_live_recording.h"
#include "recordings/radio_iq_ram.h"

#include <fmt/format.h>

#include <QLineEdit>

namespace {

namespace dls = dialog_live_settings;

// The text of the message box in front, or empty.
std::string message_text(const HostWindow& w)
{
    if (!w.front())
        return "";
    // A message box holds several labels, such as captions; the longest one is taken to be the
    // message.
    std::string longest;
    for (auto* label : w.front()->content()->findChildren<QLabel*>())
        if (label->text().size() > int(longest.size()))
            longest = label->text().toStdString();
    return longest;
}

// One stored setting and the text expected for it. The row is both the caption and the object name
// by which the fixture's value() finds the label.
struct OverviewCase {
    const char* device;
    json_value::Json overrides;
    const char* row;
    const char* shown;
};

// The Overview repeats what is stored without judging it: 99.5 MHz is shown here although a start
// with it is refused in a later test.
TEST_F(LiveDialogTest, OverviewShowsTheValuesAsStored)
{
    // Text that is no number, such as "lots", still gets its unit. The Data Limit row follows
    // recording_enabled: off, it shows the buffer's limit; on, the recording's, here "Unlimited".
    const OverviewCase cases[] = {
        {"PERSEUS", {{"center_frequency_mhz", 7.0}}, "Center / Bandwidth", "7 MHz / 2 MHz"},
        {"PERSEUS", {{"center_frequency_mhz", 99.5}}, "Center / Bandwidth", "99.5 MHz / 2 MHz"},
        {"PERSEUS", {{"center_frequency_mhz", "12,5"}}, "Center / Bandwidth", "12,5 MHz / 2 MHz"},
        {"PERSEUS", {{"center_frequency_mhz", ""}}, "Center / Bandwidth", "- not set - / 2 MHz"},
        {"RSR200B", {{"center_frequency_mhz", 7.0}, {"bandwidth_mhz", 2}}, "Center / Bandwidth", "7 MHz / 2.0 MHz"},
        {"PERSEUS", {{"attenuation", 10}}, "Attenuation", "10 dB"},
        {"PERSEUS", {{"preamp", true}}, "ADC Preamplifier", "On"},
        {"PERSEUS", {{"buffer_limit_gb", "lots"}}, "Data Limit", "lots GB"},
        {"PERSEUS", {{"recording_enabled", true}, {"recording_limit_mode", "unlimited"}}, "Data Limit", "Unlimited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overrides.dump());
        store(c.device, c.overrides);
        open();
        EXPECT_EQ(value(c.row), c.shown);
        EXPECT_EQ(dialog()->findChild<QPushButton*>("session")->text(), "Start Live Listening Session");
        // The dialog has to be gone before the next round, so that open() builds a new one from
        // the settings stored next.
        dls::LiveSettingsDialog::dismiss_dialog(dls::LiveSettingsDialog::kind());
        QApplication::processEvents();
    }
}

// Every page of the dialog, in the smallest main window, reads whole: no text
// cut, none too faint to read.
TEST_F(LiveDialogTest, EveryPageReadsWholeInTheSmallestWindow)
{
    // Set before the dialog opens, so that it is laid out for this size from the start.
    w.window.resize(1130, 690);
    store("PERSEUS", {{"center_frequency_mhz", 7.0}});
    open();
    ASSERT_NE(dialog(), nullptr);
    std::vector<std::string> titles;
    // The titles come from the dialog's own buttons, so a page added later is checked without
    // changing this test.
    for (auto* b : dialog()->button_list())
        titles.push_back(b->text().toStdString());
    for (const auto& title : titles) {
        show_page(title);
        EXPECT_EQ(readable_texts::problems(w.front()), std::vector<std::string>{}) << title;
        // Text can be whole and still lie outside the window, so the popup's frame is checked as
        // well after each change of page.
        const QRect shown = w.front()->geometry();
        EXPECT_TRUE(w.window.rect().contains(shown)) << title;
    }
}

// A long RX QTH name, with blanks or without, stays on one line within the
// Overview's room, shortened with "…" and whole in its tooltip.
TEST_F(LiveDialogTest, ALongRxQthNameIsShortenedWholeInItsTooltip)
{
    w.window.resize(1280, 720);
    store("PERSEUS", {{"center_frequency_mhz", 7.0}});
    // "Word000 " has eight characters, so the loop stops after 25 words at exactly 200, the length
    // of the name without blanks. One could wrap at its blanks, the other has no place to break.
    std::string spaced;
    for (int i = 0; spaced.size() < 200; ++i)
        spaced += fmt::format("Word{:03} ", i);
    for (const std::string& name : {std::string(200, 'Q'), spaced}) {
        // Renames the fixture's single location before the dialog opens, as the row is filled from
        // it.
        qth_container::get_qth_container().qth_list.front().name = name;
        open();
        auto* shown = dialog()->findChild<QLabel*>("RX QTH");
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(readable_texts::problems(w.front()), std::vector<std::string>{}) << name;
        EXPECT_FALSE(shown->wordWrap());
        EXPECT_EQ(shown->toolTip().toStdString(), name);
        // Maps the label's right edge into the popup's coordinates; a label wider than its room
        // would end beyond the popup's width.
        EXPECT_LE(shown->mapTo(w.front(), shown->rect().topRight()).x(), w.front()->width());
        dls::LiveSettingsDialog::dismiss_dialog(dls::LiveSettingsDialog::kind());
        QApplication::processEvents();
    }
}

// Calls the text function directly, without opening a dialog.
TEST_F(LiveDialogTest, AnalysisOptionsSayHowALineIsSampled)
{
    // The interval is given in milliseconds and shown in seconds, 2500 as "2.5 s" and 1000 as "1
    // s" without a decimal. The samples per minute are passed on unscaled.
    const std::pair<int, const char*> cases[] = {{2500, "2.5 s per line, 120 samples/min"},
                                                 {1000, "1 s per line, 120 samples/min"}};
    for (const auto& [interval, shown] : cases) {
        preferences::set_pref("import", "parameters",
                              {{"f10k", {{"time_interval_ms", interval}, {"measurements_per_minute", 120}}}});
        EXPECT_EQ(dialog_live_overview::analysis_options_text("f10k"), shown);
    }
    // An analysis type without stored parameters gets the placeholder instead of a line with
    // invented numbers.
    EXPECT_EQ(dialog_live_overview::analysis_options_text("nothing"), "- not set -");
}

// The same check feeds the status line on opening and the refusal on starting.
TEST_F(LiveDialogTest, StatusLineAndStartFollowTheChecks)
{
    // 99.5 lies above the 40 MHz a Perseus takes.
    store("PERSEUS", {{"center_frequency_mhz", 99.5}});
    open();
    EXPECT_EQ(value("status"), "Center Frequency must be between 0 and 40 MHz.");
    dialog()->findChild<QPushButton*>("session")->click();
    // The clock of the tests stands still by itself, so this step lets the deferred part of the
    // start run and the message appear.
    tick(0.2);
    EXPECT_EQ(popup_title(), "SDR Settings");
    EXPECT_TRUE(calls.empty());
    // stored all the same
    EXPECT_EQ(preferences::get_pref("sdr", "device_settings")["PERSEUS"]["center_frequency_mhz"], 99.5);
}

// The counterpart with a usable frequency: the start hook gets the device's key, and no popup
// remains, neither the dialog nor a message.
TEST_F(LiveDialogTest, AStartStoresChecksHandsOverAndCloses)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open();
    EXPECT_EQ(value("status"), "These settings are usable. Starting listens, records and analyses at once.");
    dialog()->findChild<QPushButton*>("session")->click();
    tick(0.2);
    EXPECT_EQ(calls, std::vector<std::string>{"start PERSEUS"});
    EXPECT_TRUE(w.host->popups().empty());
}

// Settings that cannot be written (files of this process cannot grow, as on
// a full disk) are told with the writer's line; they hold for this run, and
// the session starts with them.
TEST_F(LiveDialogTest, SettingsThatCannotBeSavedAreToldAndTheSessionStarts)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open();
    {
        // The limit lasts as long as this block. Both the click and the deferred steps must run
        // inside it, or the write would succeed; it is lifted before the results are checked.
        FileSizeLimit full(1);
        dialog()->findChild<QPushButton*>("session")->click();
        tick(0.2);
    }
    EXPECT_EQ(calls, std::vector<std::string>{"start PERSEUS"});
    EXPECT_EQ(popup_title(), "SDR Settings");
    // The path lies below the fixture's own HOME. "File too large" is the system's text for the
    // error a write gets at a file size limit.
    EXPECT_EQ(message_text(w), "The receiver settings could not be saved:\ncannot write " +
                                   (home.path() / ".ostrela" / "preferences.json").string() + ": File too large");
    EXPECT_EQ(preferences::get_pref("sdr", "device_settings")["PERSEUS"]["center_frequency_mhz"], 1.0);
}

TEST_F(LiveDialogTest, WithoutAReceivingLocationNoSessionStarts)
{
    // The fixture's constructor adds a location, so it has to be removed before the dialog opens.
    qth_container::get_qth_container().qth_list.clear();
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    open();
    EXPECT_EQ(value("status"), "No RX QTH is set. A session cannot be started without one.");
    EXPECT_EQ(value("RX QTH"), dialog_live_overview::MISSING);
    // Calls the start directly instead of clicking the session button.
    dialog()->on_start();
    tick(0.2);
    EXPECT_EQ(popup_title(), "QTH not set");
    EXPECT_EQ(message_text(w), "Please define the RX QTH for this session.");
    EXPECT_TRUE(calls.empty());
    // The refusal also leads to where the location is entered: the QTH page is current, its button
    // is checked and it is remembered as the last page.
    EXPECT_EQ(dls::LiveSettingsDialog::kind().last_client, dls::QTH_PANEL);
    EXPECT_NE(qobject_cast<dialog_live_qth::PanelLiveQth*>(dialog()->current_panel()), nullptr);
    EXPECT_TRUE(page_button(dls::QTH_PANEL)->isChecked());
}

TEST_F(LiveDialogTest, DetectDevicesListsTheConnectedReceiversBesideTheGuiThread)
{
    ScopedEnv devices{"OSTRELA_TEST_SOAPY_DEVICES", "serial=11&label=Test One;serial=22&label=Receiver 22"};
    store("PERSEUS", {{"device_id", "11"}});
    open();
    show_page("SDR Device");
    auto* page = dialog()->findChild<dialog_live_device::PanelLiveDevice*>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->ti_device_id->text(), "11");
    page->detect_button->click();
    // The detection runs on a thread of its own, which the manual clock cannot hurry. Each round
    // sleeps 10 ms of real time and then runs the waiting events, so the test gives up after about
    // 5 seconds. The title is compared by its beginning because the number found follows it.
    for (int i = 0; i < 500 && popup_title().rfind("Detect Devices", 0) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tick();
    }
    EXPECT_EQ(popup_title(), "Detect Devices: 2 x Perseus found");
    std::vector<std::string> rows;
    for (const QString& text : row_clicks::texts(w.front()->content()->findChild<row_list::RowList*>()))
        rows.push_back(text.toStdString());
    // "Test One" gets its serial number added, while "Receiver 22" already contains its own and
    // stays as it is. The automatic choice comes first.
    EXPECT_EQ(rows, (std::vector<std::string>{"AUTO = first Perseus found", "Test One (11)", "Receiver 22"}));
    w.front()->dismiss();

    // a blank Device ID is stored and shown as AUTO
    page->ti_device_id->setText("   ");
    // Leaving the page is what stores the field, so the setting is read after this change.
    show_page("Overview");
    EXPECT_EQ(dialog()->get_setting("device_id"), "AUTO");
    show_page("SDR Device");
    // The page is looked up again rather than through the old pointer, since it was left in
    // between.
    EXPECT_EQ(dialog()->findChild<dialog_live_device::PanelLiveDevice*>()->ti_device_id->text(), "AUTO");
}

// Among the test modules none registers the HF+ driver: Detect Devices says
// so and which plug-in brings it, not "no Airspy HF+ Discovery found".
TEST_F(LiveDialogTest, DetectDevicesSaysWhenNoModuleForTheReceiverIsInstalled)
{
    // The model decides which plug-in is needed, so it is stored along with the device.
    store("AIRSPY", {{"model", "HF+ Discovery"}});
    open();
    show_page("SDR Device");
    auto* page = dialog()->findChild<dialog_live_device::PanelLiveDevice*>();
    ASSERT_TRUE(page);
    page->detect_button->click();
    // Waits for the bare title, which differs from the one with a count, again for about 5 seconds
    // at most.
    for (int i = 0; i < 500 && popup_title() != "Detect Devices"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tick();
    }
    ASSERT_EQ(popup_title(), "Detect Devices");
    const std::string text = message_text(w);
    EXPECT_EQ(text.rfind("No SoapySDR module for the Airspy HF+ Discovery is installed", 0), 0u) << text;
    EXPECT_NE(text.find("AirspyHfDriver plug-in"), std::string::npos) << text;
    // After the message the button must work again, so that the user can retry.
    EXPECT_TRUE(page->detect_button->isEnabled());
}

// A count of zero is worded "no", not "0 x".
TEST_F(LiveDialogTest, DetectDevicesTitleWhenNoneIsFound)
{
    EXPECT_EQ(dialog_live_device::detected_title("SDRplay RSPdx", 0), "Detect Devices: no SDRplay RSPdx found");
    EXPECT_EQ(dialog_live_device::detected_title("SDRplay RSPdx", 2), "Detect Devices: 2 x SDRplay RSPdx found");
}

// A pair of folders typed into the Recording page and the message they must cause.
struct PathCase {
    const char* name;
    std::string buffer;  // below home
    std::string normal;
    const char* message;
};

// The folders are typed here, not stored, so it is the page's own check on leaving that has to
// stop the start.
TEST_F(LiveDialogTest, TheRecordingPageRefusesFoldersThatAreNotApart)
{
    // Nesting is refused both ways round with one message; two equal paths have a message of their
    // own.
    const PathCase cases[] = {
        {"buffer inside normal storage", "recordings/buffer", "recordings", dialog_live_recording::NESTED_PATH_MESSAGE},
        {"normal storage inside buffer", "buffer", "buffer/keep", dialog_live_recording::NESTED_PATH_MESSAGE},
        {"one folder", "recordings", "recordings", dialog_live_recording::SAME_PATH_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store("PERSEUS", {{"center_frequency_mhz", 1.0}});
        open();
        show_page("Recording");
        auto* page = dialog()->findChild<dialog_live_recording::PanelLiveRecording*>();
        ASSERT_TRUE(page);
        // The first input is the analysis buffer, the second normal storage.
        page->folder_inputs.at(0).second->setText(QString::fromStdString((home.path() / c.buffer).string()));
        page->folder_inputs.at(1).second->setText(QString::fromStdString((home.path() / c.normal).string()));
        dialog()->on_start();
        tick(0.2);
        EXPECT_EQ(popup_title(), "Recording Paths");
        EXPECT_EQ(message_text(w), c.message);
        // The refusal comes before the hand-over, so the start hook must not have been called.
        EXPECT_TRUE(calls.empty());
        // the paths are put back and the page stays
        EXPECT_EQ(page->folder_inputs.at(0).second->text().toStdString(), buffer().string());
        // The same pointer shows that the page was neither left nor rebuilt: the old path was put
        // back into the existing field.
        EXPECT_EQ(dialog()->findChild<dialog_live_recording::PanelLiveRecording*>(), page);
        // The message lies over the dialog, so it is dismissed first, then the dialog, before the
        // next case stores its own settings.
        w.front()->dismiss();
        dls::LiveSettingsDialog::dismiss_dialog(dls::LiveSettingsDialog::kind());
        QApplication::processEvents();
    }
}

// These folders come from the preferences without a visit to the Recording page, so the checks at
// the start have to find them.
TEST_F(LiveDialogTest, StoredFoldersThatAreNotApartStopAStart)
{
    // The first case leaves recording off, and a buffer inside the recording folder is refused all
    // the same. The other two turn it on. The last counts as the home folder because the fixture
    // points HOME at its temporary folder.
    const std::pair<json_value::Json, std::string> cases[] = {
        {{{"buffer_folder", (home.path() / "recordings" / "buffer").string()}}, "is inside the recording folder"},
        {{{"recording_enabled", true}, {"recording_folder", (home.path() / "buffer" / "keep").string()}},
         "is inside the analysis buffer folder"},
        {{{"recording_enabled", true}, {"recording_folder", home.path().string()}}, "is your home folder"},
    };
    for (const auto& [overrides, reason] : cases) {
        SCOPED_TRACE(overrides.dump());
        // Both nested folders exist beforehand, so a missing folder cannot be the reason for the
        // refusal.
        std::filesystem::create_directories(home.path() / "recordings" / "buffer");
        std::filesystem::create_directories(home.path() / "buffer" / "keep");
        store("PERSEUS", overrides);
        open();
        dialog()->on_start();
        tick(0.2);
        EXPECT_EQ(popup_title(), "SDR Settings");
        EXPECT_NE(message_text(w).find(reason), std::string::npos) << message_text(w);
        EXPECT_TRUE(calls.empty());
        w.front()->dismiss();
        dls::LiveSettingsDialog::dismiss_dialog(dls::LiveSettingsDialog::kind());
        QApplication::processEvents();
    }
}

// The limit depends on the machine running the test, so the expected text is worked out from its
// real memory size.
TEST_F(LiveDialogTest, ARamBufferOverThreeQuartersOfTheMemoryIsRefused)
{
    const auto memory = radio_iq_ram::physical_memory_bytes();
    ASSERT_TRUE(memory);
    // 100000 GB is far beyond the memory of a test machine, so the refusal does not depend on
    // where this runs.
    store("PERSEUS", {{"buffer_in_ram", true}, {"ram_buffer_limit_gb", 100000.0}});
    open();
    dialog()->on_start();
    tick(0.2);
    EXPECT_EQ(popup_title(), "SDR Settings") << testing::PrintToString(calls) << value("status");
    const std::string text = message_text(w);
    // A GB is 10^9 bytes here. With 16 * 10^9 bytes the message names "16.0 GB of memory" and
    // allows at most "12.0 GB".
    EXPECT_NE(text.find("is more than 75% of the " + fmt::format("{:.1f}", double(*memory) / 1e9) + " GB of memory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Please enter at most " + fmt::format("{:.1f}", double(*memory) * 0.75 / 1e9) + " GB."),
              std::string::npos)
        << text;
}

// Takes a running session through its whole course: restricted pages, the switch to normal
// storage, the halt and the late notice of its end.
TEST_F(LiveDialogTest, DuringASessionOnlyOverviewAndInputAreOfferedUntilItIsHalted)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    // Opens the dialog as if a session were already running; no receiver is started.
    open(true);
    std::vector<std::string> enabled;
    for (auto* b : dialog()->button_list())
        if (b->isEnabled())
            enabled.push_back(b->text().toStdString());
    EXPECT_EQ(enabled, (std::vector<std::string>{"Overview", "Input"}));
    EXPECT_EQ(value("status"), "A live listening session is running. Halt it to change any of these settings.");
    auto* halt = dialog()->findChild<QPushButton*>("session");
    EXPECT_EQ(halt->text(), "Halt Live Listening Session");
    ASSERT_TRUE(dialog()->findChild<QPushButton*>("switch"));

    // the switch: the question, then normal storage checked and the page rebuilt
    dialog()->findChild<QPushButton*>("switch")->click();
    tick(0.2);
    EXPECT_EQ(popup_title(), dls::SWITCH_TITLE);
    // Gives the answer directly instead of pressing a button of the question; true means the
    // buffered data is kept.
    dialog()->switch_recording(true);
    tick();
    EXPECT_EQ(calls, std::vector<std::string>{"switch keep"});
    EXPECT_EQ(value("This Session"), "Switched to Normal Storage");
    // Once switched, there is nothing left to switch to, so the button is gone.
    EXPECT_FALSE(dialog()->findChild<QPushButton*>("switch"));

    // The question is still in front, as its own buttons were not used.
    w.front()->dismiss();
    dialog()->findChild<QPushButton*>("session")->click();
    // The hook is called within the click, and the pages are open again at once, before the clock
    // moves on.
    EXPECT_EQ(calls.back(), "stop");
    for (auto* b : dialog()->button_list())
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    tick();
    // The button is looked up again after the tick rather than through halt, as the page may have
    // been rebuilt.
    EXPECT_EQ(dialog()->findChild<QPushButton*>("session")->text(), "Start Live Listening Session");
    dls::session_ended();  // the window's own notice changes nothing more
    // Still "switch keep" and "stop": the notice must not cause a second stop.
    EXPECT_EQ(calls.size(), 2u);
}

// Changes are gathered for a short while, so that dragging a slider does not send a command for
// each step.
TEST_F(LiveDialogTest, InputChangesDuringASessionReachTheWindowOnceWithinAFractionOfASecond)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}, {"attenuation", 0}});
    open(true);
    show_page("Input");
    auto* page = dialog()->findChild<dialog_live_input::PanelLiveInput*>();
    ASSERT_TRUE(page);
    const auto& rows = page->rows();
    ASSERT_EQ(rows.size(), 4u);  // three switches, one attenuator: all live on a Perseus
    // None of the rows is locked, so all of them can be changed while the receiver runs.
    for (const auto& row : rows)
        EXPECT_FALSE(row.locked) << row.key;
    // The attenuator is the last row. Two quick changes must end in one call, with the later
    // value.
    rows.back().slider->set_real_value(10);
    rows.back().slider->set_real_value(20);
    // Nothing may be sent after 0.1 s and one call must have come after 0.2 s, so the delay lies
    // between the two.
    tick(0.1);
    EXPECT_TRUE(calls.empty());
    tick(0.1);
    EXPECT_EQ(calls, std::vector<std::string>{"adjust"});
    // The hook carries no values; what counts is the last one, 20, which is already stored when
    // the call has come.
    EXPECT_EQ(preferences::get_pref("sdr", "device_settings")["PERSEUS"]["attenuation"], 20);
}

}  // namespace

namespace {

// A refused switch leaves the session as it was: no hook call, the flag unset and the button still
// offered for another try.
TEST_F(LiveDialogTest, ASwitchToUnusableNormalStorageChangesNothing)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}, {"recording_folder", ""}});
    open(true);
    // False asks to discard the buffered data, so going ahead without a usable destination would
    // lose it.
    dialog()->switch_recording(false);
    tick(0.2);
    EXPECT_EQ(popup_title(), dialog_live_settings::SWITCH_TITLE);
    EXPECT_EQ(message_text(w), "Recording needs a destination path. The analysis reads what is written there.");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(dialog()->recording_switched);
    EXPECT_TRUE(dialog()->findChild<QPushButton*>("switch"));
}

// Leaving the page can raise a question, and the answer decides whether the page is left or keeps
// its place. One part accepts, the other cancels.
TEST_F(LiveDialogTest, LeavingTheRecordingPageCreatesMissingFoldersAndAsksAboutAFullBuffer)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}});
    const auto fresh = home.path() / "new" / "buffer";
    const auto full = home.path() / "full";
    // A folder inside is enough for the buffer to count as not empty.
    std::filesystem::create_directories(full / "old session");
    open();
    show_page("Recording");
    auto* page = dialog()->findChild<dialog_live_recording::PanelLiveRecording*>();
    auto* buffer_input = page->folder_inputs.at(0).second;

    buffer_input->setText(QString::fromStdString(fresh.string()));
    show_page("Overview");
    EXPECT_EQ(popup_title(), "Folder Does Not Exist");
    EXPECT_EQ(message_text(w), "This folder does not exist:\n" + fresh.string() +
                                   "\n\nCreate it now? Cancel puts the path back to what it was.");
    // The question has no object names to go by here, so its buttons are told apart by their text.
    for (auto* b : w.front()->content()->findChildren<QPushButton*>())
        if (b->text() == "Create Folder")
            b->click();
    // The folder is created and the page left in deferred steps, so nothing is checked before they
    // have run.
    tick(0.2);
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_EQ(dialog()->get_setting("buffer_folder"), fresh.string());  // left, written back

    show_page("Recording");
    // The first page was left, so its pointer must not be used any more.
    page = dialog()->findChild<dialog_live_recording::PanelLiveRecording*>();
    page->folder_inputs.at(0).second->setText(QString::fromStdString(full.string()));
    show_page("Overview");
    EXPECT_EQ(popup_title(), "Analysis Buffer Not Empty");
    for (auto* b : w.front()->content()->findChildren<QPushButton*>())
        if (b->text() == "Cancel")
            b->click();
    tick(0.2);
    // It goes back to the folder accepted in the first part, not to the fixture's buffer: the path
    // last stored counts.
    EXPECT_EQ(page->folder_inputs.at(0).second->text().toStdString(), fresh.string());  // put back
    // Cancelling also calls off the change of page, so the Recording page is still the same
    // object.
    EXPECT_EQ(dialog()->findChild<dialog_live_recording::PanelLiveRecording*>(), page);
}

}  // namespace
