/*
 * Checks that the recorder page of the Setup dialog keeps its widgets and the stored preferences
 * in step. Each test opens the page in a dialog built without the main window, where a callback
 * answers for the analysis folder. Clicks and the path input's handler then change the page, and
 * the tests read back both the widgets and the store. The store is dropped around each test and
 * HOME points to a temporary directory, so every test starts from the defaults.
 */
#include "window/dialog_setup_recorder.h"

#include "base/preferences.h"
#include "ui/gui_popup.h"
#include "window/dialog_setup.h"
#include "temp_dir.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;
using dialog_setup_recorder::detail::DialogSetupRecorder;

class RecorderPage : public testing::Test {
protected:
    void SetUp() override
    {
        preferences::detail::drop_store();
        // The callback reads `analysis_dir` when it is asked, not when it is created, so a test
        // can change the folder up to the moment it opens the page. Other commands get null.
        dialog = PanelDialog::create<dialog_setup::detail::SetupDialog>(
            [this](const std::string& command, const std::optional<Value>&) -> Value {
                return command == "csv_path" ? Value(analysis_dir) : Value(nullptr);
            },
            [] {});
    }
    // The page goes before the dialog it was made for; deleting a null page, when a test opened
    // none, does nothing. HOME is still the temporary one here, as members outlive TearDown.
    void TearDown() override
    {
        delete page;
        delete dialog;
        preferences::detail::drop_store();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Call it once per test, since TearDown deletes only the page opened last. The result is null
    // if the page is of another type.
    DialogSetupRecorder* open()
    {
        page = dynamic_cast<DialogSetupRecorder*>(dialog_setup_recorder::instantiate(dialog));
        return page;
    }

    // Declared before `home`, which takes its path and must be undone before the directory is
    // removed.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
    PanelDialog* dialog = nullptr;
    DialogSetupRecorder* page = nullptr;
    std::string analysis_dir = "/data/analyses";
};

}  // namespace

TEST_F(RecorderPage, DefaultsShowWavAndTheAnalysisFolderReadOnly)
{
    auto* p = open();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->ids.btn_recformat_wav->isChecked());
    EXPECT_FALSE(p->ids.btn_recformat_flac->isChecked());
    EXPECT_TRUE(p->ids.button_recfolder_csv->isChecked());
    EXPECT_FALSE(p->ids.button_recfolder_user->isChecked());
    EXPECT_EQ(p->ids.lbl_recpath->text(), "Current Path:");
    EXPECT_TRUE(p->ids.ti_recording_path->isReadOnly());
    EXPECT_FALSE(p->ids.ti_recording_path->isEnabled());
    EXPECT_EQ(p->ids.ti_recording_path->text(), "/data/analyses");
}

// The second click is the edge case: a checkable button on its own would be released by it,
// leaving no format chosen.
TEST_F(RecorderPage, FormatButtonsKeepExactlyOnePressed)
{
    auto* p = open();
    QTest::mouseClick(p->ids.btn_recformat_mp3, Qt::LeftButton);
    EXPECT_EQ(preferences::get_pref("recorder", "file_format"), "MP3");
    EXPECT_TRUE(p->ids.btn_recformat_mp3->isChecked());
    EXPECT_FALSE(p->ids.btn_recformat_wav->isChecked());
    QTest::mouseClick(p->ids.btn_recformat_mp3, Qt::LeftButton);  // pressed again: stays
    EXPECT_EQ(preferences::get_pref("recorder", "file_format"), "MP3");
    EXPECT_TRUE(p->ids.btn_recformat_mp3->isChecked());
}

TEST_F(RecorderPage, UserPathIsTypedCleanedAndKeptAcrossSelections)
{
    auto* p = open();
    QTest::mouseClick(p->ids.button_recfolder_user, Qt::LeftButton);
    EXPECT_EQ(preferences::get_pref("recorder", "path_selection"), "User Path");
    EXPECT_EQ(p->ids.lbl_recpath->text(), "User Path:");
    EXPECT_TRUE(p->ids.ti_recording_path->isEnabled());
    EXPECT_FALSE(p->ids.ti_recording_path->isReadOnly());
    EXPECT_EQ(p->ids.ti_recording_path->text(), "");

    p->ids.ti_recording_path->setText("  /home/me/rec  ");
    // Called directly in place of a real focus change; it trims the blanks at both ends and writes
    // the result to the store and back to the input.
    p->on_recording_path(false);  // the input loses the focus
    EXPECT_EQ(preferences::get_pref("recorder", "user_path"), "/home/me/rec");
    EXPECT_EQ(p->ids.ti_recording_path->text(), "/home/me/rec");

    QTest::mouseClick(p->ids.button_recfolder_csv, Qt::LeftButton);
    EXPECT_EQ(p->ids.ti_recording_path->text(), "/data/analyses");
    // Had this stored the path shown, the user path would now be the analysis folder and the last
    // check would fail.
    p->on_recording_path(false);  // not the user path: nothing stored
    QTest::mouseClick(p->ids.button_recfolder_user, Qt::LeftButton);
    EXPECT_EQ(p->ids.ti_recording_path->text(), "/home/me/rec");
}

TEST_F(RecorderPage, NoAnalysisLoadedShowsAnEmptyPath)
{
    // Must come before `open()`, as the page asks for the folder while it is being set up.
    analysis_dir.clear();
    auto* p = open();
    EXPECT_EQ(p->ids.ti_recording_path->text(), "");
}
