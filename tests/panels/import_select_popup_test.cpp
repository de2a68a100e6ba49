/*
 * Tests the popup that lists a folder's recordings, lets some be selected and hands their paths to
 * a callback, together with the advanced settings popup opened from it. The folder is read on a
 * background queue, so a test has to let the reading end before it presses rows or Import. Rows
 * are drawn by one view and have no widgets, which is why presses are aimed at the rectangles the
 * view reports. Imports are checked through the commands and records the fixture collects.
 */
#include "panels/import_select_popup.h"

#include "panels/dialog_import_advanced.h"
#include "panels_fixture.h"
#include "../ui/row_clicks.h"
#include "folder_readings.h"
#include "held_queue.h"
#include "readable_texts.h"

#include <QKeyEvent>
#include <QPointer>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <fstream>

using dialog_import_select::ImportSelection;
using import_select_popup::ImportSelectDialog;

namespace {

class SelectPopup : public PanelsTest {
protected:
    // Without files nothing is preselected; with files, those are selected while the rest of the
    // folder is listed too. The call returns only once the folder has been read, so tests about
    // the reading itself call show_dialog directly.
    ImportSelectDialog* open(const std::optional<std::vector<std::string>>& files = std::nullopt)
    {
        import_select_popup::show_dialog(
            [this](const std::string& command, const ImportSelection& record) {
                // Sampled inside the callback, because afterwards the popup is closed in any case
                // and the order could not be seen.
                open_when_called = import_select_popup::open_popup() && import_select_popup::open_popup()->is_open();
                received.emplace_back(command, record);
            },
            files, folder.path().string());
        QApplication::processEvents();
        auto* d = dynamic_cast<ImportSelectDialog*>(host.front()->content());
        settle(d);
        return d;
    }
    // Lets the popup's reading of its folder end.
    static void settle(const ImportSelectDialog* d)
    {
        settle_reading(import_select_popup::detail::readings(), [d] { return d->reading(); });
    }
    // Clicks (or double-clicks) recording `index`'s row where it is drawn.
    static void press(ImportSelectDialog* d, std::size_t index, bool twice = false,
                      Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // Folder rows come first and recordings last, so the recordings begin at the row count
        // minus the recording count: with ".." and 5 recordings that is 6 - 5 = 1, and index 2 is
        // row 3. shown_row then turns this into the place in the list as shown.
        const auto at = d->rows()->shown_row(d->rows()->size() - d->selection().file_list().size() + index);
        ASSERT_TRUE(at);
        // Only rows in view are drawn and have rectangles, so the row is scrolled in and events
        // run before drawn() is searched.
        d->rows()->show_row(*at);
        QApplication::processEvents();
        for (const auto& row : d->rows()->view()->drawn())
            if (row.shown == *at) {
                QWidget* viewport = d->rows()->view()->viewport();
                if (twice)
                    QTest::mouseDClick(viewport, Qt::LeftButton, keys, row.rects[1].center());
                else
                    QTest::mouseClick(viewport, Qt::LeftButton, keys, row.rects[1].center());
                return;
            }
        ADD_FAILURE() << "row " << index << " not in sight";
    }
    // The folders' rows, "[dir] name".
    static std::vector<std::string> folders(ImportSelectDialog* d)
    {
        std::vector<std::string> out;
        // A folder's row has a single cell, a recording's has more.
        for (std::size_t i = 0; i < d->rows()->size(); ++i)
            if (const auto row = d->rows()->row(i); row.size() == 1)
                out.push_back(row[0].text.toStdString());
        return out;
    }
    static bool has(const std::vector<std::string>& list, const std::string& item)
    {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    std::vector<bool> selected(ImportSelectDialog* d) const
    {
        std::vector<bool> out;
        for (const auto& e : d->selection().file_list())
            out.push_back(e.sel);
        return out;
    }

    std::vector<std::pair<std::string, ImportSelection>> received;
    // Starts true, so a callback that never ran cannot pass for one that ran after closing.
    bool open_when_called = true;
};

} // namespace

TEST_F(SelectPopup, ListsTheFolderAndShiftRangesReadTheirOwnEvent)
{
    for (int i = 0; i < 4; ++i)
        record("r" + std::to_string(i) + ".wav", 10 * i);
    // A recording by its file name only: it is still listed, as the fifth entry after the readable
    // ones, though its name sorts before theirs.
    std::ofstream(folder.path() / "junk.wav") << "no recording";
    auto* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(host.front()->title(), "Import Recordings into Ostrela");
    EXPECT_EQ(d->findChild<QLineEdit*>("ti_pathname")->text().toStdString(), folder.path().string());
    ASSERT_EQ(d->selection().file_list().size(), 5u);
    EXPECT_EQ(d->selection().file_list()[4].data_text, "Incompatible format");
    EXPECT_EQ(button("btn_import")->text(), "Import All Files");
    EXPECT_FALSE(button("btn_consecutive")->isEnabled());

    // A Shift held while the window had the keys does not make a later plain press a range.
    QKeyEvent shift_down(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(&host.window, &shift_down);
    press(d, 0);
    // A plain press adds its row to the selection and moves the anchor there, so rows 0 and 2 are
    // both on and 2 is where a range begins.
    press(d, 2);
    EXPECT_EQ(selected(d), (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(d->selection().anchor(), 2u);
    // The press's own Shift: anchor 2 to row 3, and the old plain selection stays.
    press(d, 3, false, Qt::ShiftModifier);
    EXPECT_EQ(selected(d), (std::vector<bool>{true, false, true, true, false}));
    press(d, 4); // unreadable: nothing happens
    EXPECT_FALSE(selected(d)[4]);
    EXPECT_EQ(button("btn_import")->text(), "Import Selection");
    EXPECT_TRUE(button("btn_consecutive")->isEnabled());

    button("btn_import")->click();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(open_when_called);
    EXPECT_EQ(received[0].first, "import_selection_done");
    EXPECT_EQ(received[0].second.path_list.size(), 3u);
    EXPECT_EQ(received[0].second.broadcast_band, "MW");
    EXPECT_EQ(preferences::get_pref("import", "parameters")["advanced_settings"]["ignore_wav_header_recording_length"],
              false);
}

// However many recordings a folder holds, the popup opens at once, its
// folder read off the window's thread, and has no widget of a row.
TEST_F(SelectPopup, AFolderOfAHundredThousandFilesOpensAtOnceWithNoRowWidgets)
{
    // The files are empty, since this test counts entries and widgets and needs no readable
    // recording.
    const auto files = [this](int from, int to) {
        for (int i = from; i < to; ++i)
            std::ofstream(folder.path() / ("take_" + std::to_string(i) + ".wav"));
    };
    files(0, 3);
    // Three files give the baseline: the same number of widgets must be found with 100,000, or
    // some widget is made per row.
    const auto widgets_of_three = open()->findChildren<QWidget*>().size();
    host.front()->dismiss();
    files(3, 100'000);
    // open() would wait for the reading to end, and the state during it is what the next checks
    // look at.
    import_select_popup::show_dialog([](const std::string&, const ImportSelection&) {}, std::nullopt,
                                     folder.path().string());
    QApplication::processEvents();
    auto* d = dynamic_cast<ImportSelectDialog*>(host.front()->content());
    EXPECT_TRUE(d->reading());
    EXPECT_TRUE(d->selection().file_list().empty());  // nothing of it read on the window's thread
    settle(d);
    EXPECT_EQ(d->findChildren<QWidget*>().size(), widgets_of_three);
    EXPECT_EQ(d->selection().file_list().size(), 100'000u);
    EXPECT_LT(d->rows()->view()->drawn().size(), 60u);
}

// While a folder is read the window's clock and the popup's widgets
// answer: the selection and Import buttons wait for the whole folder, the
// path leads elsewhere, and the folder left shows nothing of its reading.
TEST_F(SelectPopup, WhileAFolderIsReadTheWindowAnswersAndALeftFolderShowsNothingOfIt)
{
    record("a.wav", 0);
    std::filesystem::create_directory(folder.path() / "night");
    // Keeps the reading queue from running until release(), so the reading state lasts through the
    // checks below however fast the disk is. It must be in place before show_dialog queues the
    // reading.
    HeldQueue held(import_select_popup::detail::readings());
    import_select_popup::show_dialog([](const std::string&, const ImportSelection&) {}, std::nullopt,
                                     folder.path().string());
    QApplication::processEvents();
    auto* d = dynamic_cast<ImportSelectDialog*>(host.front()->content());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->reading());
    auto* note = d->findChild<QLabel*>("lbl_no_recordings");
    EXPECT_TRUE(note->isVisibleTo(d));
    EXPECT_EQ(note->text(), "Reading the folder...");
    for (const char* name : {"btn_import", "btn_all", "btn_none", "btn_inv", "btn_toh2"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    bool ticked = false;
    // The timer is due after 0.5 s and the host's clock is moved by just that much, so it must
    // fire while the reading is still held.
    Clock::instance().schedule_once([&](double) { ticked = true; }, 0.5);
    host.clock.advance(0.5);
    EXPECT_TRUE(ticked);

    // Leaves the first folder while its reading is still waiting. The path changes at once, and
    // after release a.wav from that reading must not appear in the empty night folder, whose one
    // row is its parent.
    d->set_path((folder.path() / "night").string());
    EXPECT_EQ(d->findChild<QLineEdit*>("ti_pathname")->text().toStdString(), (folder.path() / "night").string());
    held.release();
    settle(d);
    EXPECT_TRUE(d->selection().file_list().empty());
    EXPECT_EQ(folders(d), std::vector<std::string>{"[dir] .."});
    EXPECT_EQ(note->text().toStdString(), import_select_popup::NO_RECORDINGS_HINT);

    // once read, the rows are selected as ever
    d->set_path(folder.path().string());
    settle(d);
    EXPECT_FALSE(note->isVisibleTo(d));
    EXPECT_TRUE(button("btn_import")->isEnabled());
    press(d, 0);
    EXPECT_EQ(selected(d), std::vector<bool>{true});
}

// A recording's name too long for its row is shortened in the middle (its
// date and kind stay in view) and read whole as the row's tooltip; every
// other text of the popup reads whole.
TEST_F(SelectPopup, ALongNameIsShortenedInTheMiddleWithTheWholeNameAsTooltip)
{
    const std::string name = "perseus_1000000Hz_20240315_180000_" + std::string(120, 'x') + "_IQ.wav";
    record(name, 0);
    record("short.wav", 10);
    auto* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(readable_texts::problems(host.front()), std::vector<std::string>{});
    const QString whole = QString::fromStdString(name);
    // Row 0 is the parent folder, so row 1 is the long name, and its cell 1 holds the name. U+2026
    // is the ellipsis that stands for the part cut out.
    const QString shown = d->rows()->view()->drawn().at(1).texts.at(1);  // after ".."
    EXPECT_TRUE(shown.startsWith("perseus_") && shown.contains(QChar(0x2026)) && shown.endsWith("_IQ.wav"))
        << shown.toStdString();
    EXPECT_EQ(row_clicks::tooltip(d->rows(), whole).toStdString(), name);
}

TEST_F(SelectPopup, DoublePressImportsAloneAndCancelOrEscapeSendNothing)
{
    const auto a = record("a.wav", 0);
    record("b.wav", 20);
    auto* d = open(std::vector<std::string>{a.string()});
    EXPECT_EQ(selected(d), (std::vector<bool>{true, false}));
    press(d, 1, true); // another row selected: no import
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(selected(d), (std::vector<bool>{true, true}));

    QPointer<ImportSelectDialog> gone = d;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &escape);
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_TRUE(received.empty());
    // An object given to deleteLater goes only through a DeferredDelete event, which plain event
    // processing outside a running loop does not deliver; it is sent here by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "the content and all it holds go with the popup";

    d = open();
    // Clears any selection first: a double press imports only when its row is the sole one
    // selected, as the earlier press on b with a selected showed.
    button("btn_none")->click();
    press(d, 1, true);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].second.path_list, (std::vector<std::string>{d->selection().file_list()[1].path}));

    gone = open();
    button("btn_cancel")->click();
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_EQ(received.size(), 1u);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(SelectPopup, AdvancedSettingsReloadTheListAndStay)
{
    record("a.wav", 0);
    auto* d = open(std::vector<std::string>{(folder.path() / "a.wav").string()});
    EXPECT_EQ(d->selection().selection_count(), 1u);
    button("btn_advanced")->click();
    ASSERT_EQ(host.front(), dialog_import_advanced::open_popup());
    EXPECT_TRUE(button("button_sdrs_time_local")->isChecked());
    // Pressing the other time mode releases the first and reloads the list behind this popup
    // immediately, before Close.
    button("button_sdrs_time_utc")->click();
    EXPECT_TRUE(button("button_sdrs_time_utc")->isChecked());
    EXPECT_FALSE(button("button_sdrs_time_local")->isChecked());
    EXPECT_EQ(d->selection().selection_count(), 0u); // read again: the selection is dropped
    button("button_ignore_wav_header")->click();
    button("btn_close")->click();
    EXPECT_EQ(host.front(), import_select_popup::open_popup());
    // Cancelling the import does not take back the advanced settings: both are found in the stored
    // preferences.
    button("btn_cancel")->click();
    const auto stored = preferences::get_pref("import", "parameters")["advanced_settings"];
    EXPECT_EQ(stored["filenametime_mode"], "UTC");
    EXPECT_EQ(stored["ignore_wav_header_recording_length"], true);
    open(); // the WAV length override lasts until the popup opens again
    EXPECT_EQ(preferences::get_pref("import", "parameters")["advanced_settings"]["ignore_wav_header_recording_length"],
              false);
}

TEST_F(SelectPopup, ImportWithoutSelectionStopsAtAnotherFormatAndRootHasNoParent)
{
    record("a.wav", 0);
    record("b.wav", 10, 1'000'000, 2);
    record("c.wav", 20);
    auto* d = open();
    // With nothing selected Import tries the whole folder. Meeting b, whose format differs, it
    // sends nothing, reports the mismatch, marks b incompatible and leaves a and c selected, so
    // the next press imports those two.
    button("btn_import")->click();
    EXPECT_EQ(answer_message_box(), "Import Folder Error: Found incompatible files in folder, check selections.");
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(selected(d), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(d->selection().file_list()[1].incompatible);
    button("btn_import")->click(); // the second Import hands the selection on
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].second.path_list.size(), 2u);

    d = open();
    d->set_path("/");
    settle(d);
    EXPECT_FALSE(has(folders(d), "[dir] .."));
    // x does not exist, so the path has to be reduced by its text: "." drops out and "x/.."
    // cancels, leaving the folder without a trailing slash.
    d->set_path(folder.path().string() + "/./x/..");
    settle(d);
    EXPECT_EQ(d->path(), folder.path().string());
    EXPECT_TRUE(has(folders(d), "[dir] .."));
}

// The first start shows the installation folder, which holds no recording:
// the list says where recordings are found instead of staying blank.
TEST_F(SelectPopup, AFolderWithoutRecordingsSaysHowToReachThem)
{
    std::filesystem::create_directory(folder.path() / "night");
    auto* d = open();
    // Gives the label only while it is to be seen, so null covers both a hidden label and a
    // missing one.
    const auto hint = [d] {
        auto* label = d->findChild<QLabel*>("lbl_no_recordings");
        return label && label->isVisibleTo(d) ? label : nullptr;
    };
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text().toStdString(), import_select_popup::NO_RECORDINGS_HINT);
    EXPECT_TRUE(has(folders(d), "[dir] night"));

    // the folder's rows open it on a double press
    EXPECT_TRUE(row_clicks::double_click(d->rows(), "[dir] night"));
    EXPECT_EQ(d->path(), (folder.path() / "night").string());
    // Added after the double press has opened the folder, so the path is set again to have the
    // folder read with the recording in it.
    record("night/a.wav", 0);
    d->set_path((folder.path() / "night").string());
    settle(d);
    EXPECT_EQ(d->selection().file_list().size(), 1u);
    EXPECT_EQ(hint(), nullptr);
}

TEST_F(SelectPopup, AdvancedSettingsPopupEditsTheRecordItIsGiven)
{
    json_value::Json settings = {{"filenametime_mode", "LOCAL"}, {"ignore_wav_header_recording_length", false}};
    std::vector<std::string> commands;
    // The popup writes straight into settings, which has to outlive it; the callback only says
    // that the list needs reading again.
    dialog_import_advanced::show_dialog(settings, [&](const std::string& c) { commands.push_back(c); });
    EXPECT_EQ(host.front()->title(), "Advanced Import Settings");
    button("button_sdrs_time_local")->click();  // the pressed one stays down and still reloads
    EXPECT_TRUE(button("button_sdrs_time_local")->isChecked());
    EXPECT_EQ(settings["filenametime_mode"], "LOCAL");
    button("button_ignore_wav_header")->click();
    EXPECT_EQ(settings["ignore_wav_header_recording_length"], true);
    button("button_ignore_wav_header")->click();
    EXPECT_EQ(settings["ignore_wav_header_recording_length"], false);
    // One reload from the time mode press; the two presses on the header toggle changed the record
    // without sending a command.
    EXPECT_EQ(commands, (std::vector<std::string>{"reload"}));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &escape);
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_EQ(commands.size(), 1u);

    settings["filenametime_mode"] = "SOLAR";  // neither toggle down until one is pressed
    dialog_import_advanced::show_dialog(settings, nullptr);
    EXPECT_FALSE(button("button_sdrs_time_local")->isChecked() || button("button_sdrs_time_utc")->isChecked());
    host.front()->dismiss();  // before the record it edits goes
}
