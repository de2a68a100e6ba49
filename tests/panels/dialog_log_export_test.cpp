// The Export Logs dialog and its filter popups over a logbook of the test's
// own: what a format shows, date presets, the refusals in their boxes, the
// file written and the settings remembered.
#include "panels/dialog_log_export.h"

#include "base/helpers_dates.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "child_run.h"
#include "panels_fixture.h"
#include "../ui/row_clicks.h"
#include "stations/qth_container.h"
#include "ui/dialog_generic_multiselect.h"
#include "ui/progress_popup.h"

#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <fstream>

namespace dle = dialog_log_export;
namespace le = log_export;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Gives the dialog a small world with known answers: two logs, two stations, a fixed day and an
// empty output folder. The Home log is of 5 March on 1593 kHz, the Club log of 15 March on 1000
// kHz; the tests choose dates and frequencies around these.
class ExportDialog : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        // The station store is dropped here and again in TearDown, so stations read in one test
        // are not carried into the next.
        qth_container::detail::drop_store();
        fs::create_directories(home_dir.path() / ".ostrela");
        // Only Home has a user name for exports. Club lacks one on purpose, which is what the test
        // of unresolved QTHs needs.
        std::ofstream(home_dir.path() / ".ostrela" / "qth.json")
            << R"([{"uuid": "1", "name": "Home", "username_export": "HO"}, {"uuid": "2", "name": "Club"}])";
        // a file manager of the test's own
        fs::create_directories(folder.path() / "bin");
        std::ofstream(folder.path() / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
        // A file made by a stream has no execute permission, and without it the script could not
        // be run as xdg-open.
        fs::permissions(folder.path() / "bin" / "xdg-open", fs::perms::owner_all);
        // With the day fixed, the end of "Full" and "Next" is 2024-03-20 whenever the tests run.
        dle::detail::set_today("2024-03-20");
        // the program's logbook, in this test's home
        const fs::path path = osapi_directories::get_logbook_path();
        // The logbook goes through its own text form and is loaded back from disk, so the export
        // works on entries that were read, not on the objects made here.
        std::ofstream(path) << logbook_container::logbook_text(logbook_container::Snapshot(
            {log(1593, "2024-03-05 09:30", "WABC New York", "Home"), log(1000, "2024-03-15 12:00", "Club Radio", "Club")}));
        logbook_container::get_logbook_container().load_log_list(path);
    }
    void TearDown() override
    {
        dle::detail::set_today(std::nullopt);
        qth_container::detail::drop_store();
        PanelsTest::TearDown();
    }
    // Makes an entry whose modification date equals its log date. The fields are filled in before
    // prepare() is called on it.
    static logbook_container::EntryPtr log(double khz, const char* date, const char* station, const char* qth)
    {
        auto e = std::make_shared<log_entry::LogEntry>();
        e->frequency_khz = khz;
        e->date = helpers::string_to_date_m(date);
        e->last_modified_date = e->date;
        e->station = station;
        e->qth = qth;
        e->prepare();
        return e;
    }

    // Opens the dialog with a callback that keeps "command: text" in `reported`. The result is
    // null if something other than the export dialog is in front.
    dle::_LogExportDialog* open()
    {
        dle::show_dialog([this](const std::string& command, const std::string& text) {
            reported.push_back(command + ": " + text);
        });
        return dialog();
    }
    // The cast yields null for a message box or a filter popup, and export_logs() relies on this
    // to tell a box from the dialog itself.
    dle::_LogExportDialog* dialog() const
    {
        return host.front() ? qobject_cast<dle::_LogExportDialog*>(host.front()->content()) : nullptr;
    }
    dialog_generic_multiselect::DialogGenericSelector* filter_list() const
    {
        return host.front() ? qobject_cast<dialog_generic_multiselect::DialogGenericSelector*>(host.front()->content())
                            : nullptr;
    }
    // Returns the first pressed button of a group, or null when none is down. It does not check
    // that the others are up.
    QPushButton* down(const std::vector<std::pair<std::string, QPushButton*>>& group) const
    {
        for (const auto& [name, b] : group)
            if (b->isChecked())
                return b;
        return nullptr;
    }
    void choose_format(const char* key)
    {
        // The button is found by its object name, made from the format's key. The dialog must be
        // in front and the key must exist, as neither pointer is checked.
        dialog()->findChild<QPushButton*>(QString("tb_format_") + key)->click();
    }
    // "Export Logs" pressed: the boxes it showed ("title: text"), each answered.
    Names export_logs()
    {
        dialog()->findChild<QPushButton*>("btn_export")->click();
        // collected and written on the logbook's reader
        logbook_container::get_logbook_container().wait_idle();
        // Waiting for the reader is not enough: the outcome reaches the window through its clock,
        // and advancing by zero runs what is due without letting time pass.
        host.clock.advance(0);
        Names boxes;
        // Ends when the dialog is in front again, after a refusal, or when nothing is, after a
        // successful export. Several boxes in a row are gathered in the order shown.
        while (host.front() && !dialog())
            boxes.push_back(answer_message_box());
        return boxes;
    }

    // Set while the fixture is constructed, before SetUp has made the folder; only the path's text
    // is needed here. The test's folder comes first, so its xdg-open is found before one of the
    // system's.
    ScopedEnv path{"PATH", (folder.path() / "bin").string() + ":/usr/bin:/bin"};
    // Kept apart from the fixture's other folders, so that counting its entries counts exported
    // files alone.
    TempDir out;
    Names reported;  // what the opener heard
};

TEST_F(ExportDialog, NothingStoredShowsTheFirstFormatsDefaults)
{
    dle::_LogExportDialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(host.front()->title(), "Export Logs");
    EXPECT_EQ(d->current_format_key, "ODS");
    EXPECT_TRUE(d->format_button_list[0]->isChecked());
    EXPECT_EQ(down(d->date_buttons)->text(), "Full");
    // These two presets are worked out from the last export of the format, and nothing is stored
    // yet.
    EXPECT_FALSE(d->date_buttons[1].second->isEnabled());
    EXPECT_FALSE(d->date_buttons[2].second->isEnabled());
    EXPECT_EQ(d->ti_date_begin->text(), "2000-01-01");
    EXPECT_EQ(d->ti_date_end->text(), "2024-03-20");
    // Under "Full" the dates are shown but locked.
    EXPECT_FALSE(d->ti_date_begin->isEnabled());
    EXPECT_EQ(d->ti_frequency_min->text(), "0");
    EXPECT_EQ(d->ti_frequency_max->text(), "999999");
    EXPECT_EQ(d->ti_output_folder->text().toStdString(), le::default_output_folder().string());
    EXPECT_EQ(d->btn_qth_filter->text(), "Any QTH");
    EXPECT_TRUE(d->btn_location_filter->isEnabled());
    EXPECT_TRUE(d->userid_buttons[2].second->isEnabled());
    EXPECT_EQ(d->ti_user_id->text(), "your_user_id_here");

    // a club format: fixed locations, a user ID it cannot go without
    choose_format("MWCD");
    EXPECT_EQ(d->ti_frequency_min->text(), "531");
    // Finding the text at position 0 makes this a test of how the label begins; the excepted
    // locations are left open.
    EXPECT_EQ(d->btn_location_filter->text().toStdString().rfind("All except ", 0), 0u);
    EXPECT_FALSE(d->btn_location_filter->isEnabled());
    EXPECT_FALSE(d->userid_buttons[2].second->isEnabled());
    // click() does nothing on a disabled button, so it is enabled by hand to let the press reach
    // the dialog. Omitting the ID must then lock the field and release the first choice.
    d->userid_buttons[2].second->setEnabled(true);
    d->userid_buttons[2].second->click();
    EXPECT_FALSE(d->ti_user_id->isEnabled());
    EXPECT_TRUE(d->userid_buttons[2].second->isChecked());
    EXPECT_FALSE(d->userid_buttons[0].second->isChecked());

    // "User" unlocks the dates and keeps their texts
    d->findChild<QPushButton*>("tb_date_user")->click();
    EXPECT_TRUE(d->ti_date_begin->isEnabled());
    EXPECT_EQ(d->ti_date_begin->text(), "2000-01-01");
    d->findChild<QPushButton*>("tb_date_user")->click();  // pressed again: stays down
    EXPECT_TRUE(d->findChild<QPushButton*>("tb_date_user")->isChecked());
}

// The logs are collected and the file written on the logbook's reader: the
// window's clock runs behind the progress popup, and a second press starts
// nothing.
TEST_F(ExportDialog, TheExportRunsOffTheWindowsThreadBehindTheProgressPopup)
{
    dle::_LogExportDialog* d = open();
    d->findChild<QPushButton*>("tb_date_user")->click();
    d->ti_date_begin->setText("2024-03-01");
    d->ti_date_end->setText("2024-03-31");
    d->ti_user_id->setText("AB");
    d->ti_output_folder->setText(QString::fromStdString(out.path().string()));
    int ticks = 0;
    // Counts the window's clock while the export is stuck. One second at half-second intervals
    // makes the two ticks expected below.
    host.clock.schedule_interval([&](double) { ++ticks; }, 0.5);
    auto& logbook = logbook_container::get_logbook_container();
    {
        // Holding the logbook keeps the export from getting anywhere, which makes the state in
        // between steady enough to check: the popup is up, no file is written and nothing is
        // reported.
        const auto held = logbook.hold();
        d->findChild<QPushButton*>("btn_export")->click();
        host.clock.advance(1);
        EXPECT_EQ(ticks, 2);
        EXPECT_EQ(progress_popup::current_text(), "Exporting logs...");
        // Calls the handler directly for the second press. Its lack of effect shows at the end,
        // where there is one report and one file.
        d->on_ok();
        EXPECT_TRUE(fs::is_empty(out.path()));
        EXPECT_TRUE(reported.empty());
    }
    // Must come after the block: the hold has ended there, and waiting inside it would be waiting
    // for work that the hold keeps back.
    logbook.wait_idle();
    host.clock.advance(0);
    EXPECT_EQ(progress_popup::current_text(), "");
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST_F(ExportDialog, AnExportWritesTheFileRemembersItAndTheNextOpeningOffersNext)
{
    dle::_LogExportDialog* d = open();
    choose_format("MWCD");
    d->findChild<QPushButton*>("tb_date_user")->click();
    // The range takes in the Home log of 5 March and leaves out the Club log of 15 March.
    d->ti_date_begin->setText("2024-03-01");
    d->ti_date_end->setText("2024-03-10");
    // The blanks around the ID and the folder must be trimmed. The slash cannot stand in a file
    // name, so "A/B" becomes "A_B" there, while the settings keep it as typed.
    d->ti_user_id->setText(" A/B ");
    d->ti_output_folder->setText(QString::fromStdString("  " + out.path().string() + " "));
    EXPECT_EQ(export_logs(), Names{});
    EXPECT_EQ(dialog(), nullptr);  // closed
    const fs::path written = out.path() / "logs_2024-03-01_2024-03-10_MWC_DxLoggings_A_B.ods";
    EXPECT_TRUE(fs::exists(written));
    EXPECT_EQ(reported, Names{"logbook_export_result: Logs exported to " + written.string()});
    // Settings are stored under the format's key, and "format_key" beside them names the format to
    // show at the next opening.
    const auto settings = preferences::get_pref("log", "export_settings");
    EXPECT_EQ(settings["format_key"], "MWCD");
    EXPECT_EQ(settings["MWCD"]["user_id"], "A/B");
    EXPECT_EQ(settings["MWCD"]["output_folder"], out.path().string());

    d = open();
    EXPECT_EQ(d->current_format_key, "MWCD");
    EXPECT_EQ(down(d->date_buttons)->text(), "Next");
    EXPECT_TRUE(d->date_buttons[1].second->isEnabled());
    // "Next" starts on the day after the last export ended, so 10 March gives 11 March, and it
    // runs to the fixed day.
    EXPECT_EQ(d->ti_date_begin->text(), "2024-03-11");
    EXPECT_EQ(d->ti_date_end->text(), "2024-03-20");
    EXPECT_EQ(d->ti_user_id->text(), "A/B");
    EXPECT_EQ(d->ti_output_folder->text().toStdString(), out.path().string());
    d->findChild<QPushButton*>("tb_date_last")->click();
    // "Last" brings back the stored range, here its first day, 1 March.
    EXPECT_EQ(d->ti_date_begin->text(), "2024-03-01");

    // Cancel after choosing another format stores nothing
    choose_format("SWB");
    dialog()->findChild<QPushButton*>("btn_cancel")->click();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(open()->current_format_key, "MWCD");

    // a remembered folder that is gone shows the default one
    fs::remove_all(out.path());
    // The dialog opened for the check above is still in front. It is closed so that the next
    // opening reads the folder setting anew.
    dialog()->ostrela_close_request();
    EXPECT_EQ(open()->ti_output_folder->text().toStdString(), le::default_output_folder().string());
}

// A user ID typed for one format is kept for another that has none stored;
// one stored for a format wins over it, and the placeholder is no user ID.
TEST_F(ExportDialog, ATypedUserIdStaysForAFormatWithoutOneOfItsOwn)
{
    auto settings = le::Json::object();
    // Only SWB has a stored ID; the other formats used here take over what stands in the field.
    settings["SWB"] = {{"user_id", "SW9"}};
    preferences::set_pref("log", "export_settings", settings);
    dle::_LogExportDialog* d = open();
    EXPECT_EQ(d->ti_user_id->text(), "your_user_id_here");
    // The blanks are trimmed when the text is carried to the next format.
    d->ti_user_id->setText(" DX1 ");
    choose_format("MWCD");
    EXPECT_EQ(d->ti_user_id->text(), "DX1");
    choose_format("TEXT");
    EXPECT_EQ(d->ti_user_id->text(), "DX1");
    choose_format("SWB");
    EXPECT_EQ(d->ti_user_id->text(), "SW9");
    choose_format("MWCD");
    // What is carried is the text in the field, wherever it came from. SWB's stored "SW9" moves
    // on, and the "DX1" shown under MWCD earlier is not brought back.
    EXPECT_EQ(d->ti_user_id->text(), "SW9");
    choose_format("MWCD");  // the same format again
    EXPECT_EQ(d->ti_user_id->text(), "SW9");
    choose_format("SWB");
    // Typed text gives way even when the same format is pressed again, because SWB's stored ID is
    // read once more.
    d->ti_user_id->setText("DX2");
    choose_format("SWB");  // its own stored one
    EXPECT_EQ(d->ti_user_id->text(), "SW9");

    d->ti_user_id->setText("your_user_id_here");
    choose_format("TEXT");
    EXPECT_EQ(d->ti_user_id->text(), "your_user_id_here");
    // omitted, the typed text is not carried
    d->ti_user_id->setText("DX1");
    d->userid_buttons[2].second->click();
    choose_format("CSV");
    EXPECT_EQ(d->ti_user_id->text(), "your_user_id_here");
}

// After an export "Next" is preselected (the days since): when it finds
// nothing the box says so beside its own text.
TEST_F(ExportDialog, NextFindingNoLogsSaysWhatItTakes)
{
    auto settings = le::Json::object();
    settings["format_key"] = "CSV";
    // The last range ended on 19 March, so "Next" covers 20 March alone, and both logs are older.
    settings["CSV"] = {{"date_begin", "2024-03-01"}, {"date_end", "2024-03-19"}};
    preferences::set_pref("log", "export_settings", settings);
    dle::_LogExportDialog* d = open();
    EXPECT_EQ(down(d->date_buttons)->text(), "Next");
    d->ti_output_folder->setText(QString::fromStdString(out.path().string()));
    // Leaving out the user ID rules out a refusal for a missing one, so the box shown is about the
    // logs.
    d->userid_buttons[2].second->click();
    EXPECT_EQ(export_logs(), Names{"No logs found: Did not find any logs that match the search criteria.\n"
                                   "\"Next\" takes only the days since the last export of this format; "
                                   "\"Full\" takes every log."});
    d->findChild<QPushButton*>("tb_date_full")->click();
    EXPECT_EQ(export_logs(), Names{});
    // With the user ID omitted, the file name ends after the dates.
    EXPECT_TRUE(fs::exists(out.path() / "logs_2000-01-01_2024-03-20.csv"));
}

TEST_F(ExportDialog, RefusalsAreBoxesAndThePopupStaysOpen)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing; the output
        // folder is passed in instead.
        void (*change)(dle::_LogExportDialog*, const fs::path&);
        const char* box;
    };
    // "inf" and "nan" are here because common number parsers accept them, though neither can bound
    // a range. The "no logs" case starts at 5000 kHz, above both entries of the logbook.
    const Case cases[] = {
        {"inf", [](dle::_LogExportDialog* d, const fs::path&) { d->ti_frequency_max->setText("inf"); },
         "Illegal Input: Enter a valid end frequency in kHz (e.g. 1370 or 1549.31)."},
        {"nan", [](dle::_LogExportDialog* d, const fs::path&) { d->ti_frequency_min->setText("nan"); },
         "Illegal Input: Enter a valid start frequency in kHz (e.g. 1370 or 1549.31)."},
        {"no folder",
         [](dle::_LogExportDialog* d, const fs::path& out) {
             d->ti_output_folder->setText(QString::fromStdString((out / "missing").string()));
         },
         "Illegal Input: Folder does not exist. Enter a existing output folder path."},
        {"empty folder", [](dle::_LogExportDialog* d, const fs::path&) { d->ti_output_folder->setText(" "); },
         "Illegal Input: Folder does not exist. Enter a existing output folder path."},
        {"no logs", [](dle::_LogExportDialog* d, const fs::path&) { d->ti_frequency_min->setText("5000"); },
         "No logs found: Did not find any logs that match the search criteria."},
        {"no user id",
         [](dle::_LogExportDialog* d, const fs::path&) {
             // Undoes the loop's choice to omit the ID. Without this press the placeholder would
             // not matter and the export would go through.
             d->userid_buttons[0].second->click();
             d->ti_user_id->setText("your_user_id_here");
         },
         "Illegal Input: Set a User ID (Who/OM)"},
    };
    for (const auto& c : cases) {
        // A new dialog for the case, first made ready for a good export, so that the one change
        // applied next is what causes the refusal.
        dle::_LogExportDialog* d = open();
        d->ti_output_folder->setText(QString::fromStdString(out.path().string()));
        d->userid_buttons[2].second->click();
        c.change(d, out.path());
        const QString typed = d->ti_frequency_min->text();
        EXPECT_EQ(export_logs(), Names{c.box}) << c.what;
        // Compares the pointer too: the dialog must be the same one with its typed text, not a new
        // one opened after the box.
        ASSERT_EQ(dialog(), d) << c.what;
        EXPECT_EQ(d->ti_frequency_min->text(), typed);
        d->on_abort();
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
    // A refused export must not be remembered, or the next opening would offer "Next" from a range
    // that was not exported.
    EXPECT_FALSE(preferences::get_pref("log", "export_settings").contains("format_key"));
    EXPECT_EQ(reported, Names{});
}

// A read-only folder and a full disk, each a file system of the test's own
// mounted where the export goes (in a child of its own mount namespace): the
// box names the file that could not be written and the system's reason, the
// popup stays open and nothing is left in the folder.
TEST_F(ExportDialog, AReadOnlyFolderOrAFullDiskNamesTheFileAndTheReason)
{
    // The test plays two parts. Without the variable it is the parent, which mounts and starts a
    // child; with it, it is that child, which exports into the mounted folder and returns before
    // starting children of its own.
    if (const char* into = std::getenv("OSTRELA_TEST_EXPORT_INTO")) {
        const fs::path folder(into);
        // Counted rather than expected to be zero, as the full disk already holds the file that
        // filled it.
        const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        dle::_LogExportDialog* d = open();
        d->ti_output_folder->setText(QString::fromStdString(folder.string()));
        d->userid_buttons[2].second->click();
        const Names boxes = export_logs();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string file = (folder / le::file_name("ODS", "2000-01-01", "2024-03-20", "", "omit")).string();
        EXPECT_EQ(boxes[0], "Export Error: Failed to save exported logs\nCould not write " + file + ".ods:\n"
                                + std::getenv("OSTRELA_TEST_EXPORT_REASON"));
        EXPECT_EQ(dialog(), d);
        // An unchanged count shows that no partly written file stayed behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
        EXPECT_EQ(reported, Names{});
        return;
    }
    const struct {
        const char* options;
        const char* fill;
        const char* reason;
    } cases[] = {
        {"ro", "", "Read-only file system"},
        {"size=64k", "head -c 1048576 /dev/zero > \"$0/fill\" 2>/dev/null;", "No space left on device"},
    };
    for (const auto& c : cases) {
        // The mount options double as the folder's name, which gives the two cases separate mount
        // points.
        const fs::path folder = out.path() / c.options;
        fs::create_directories(folder);
        const auto launcher = tmpfs_launcher(folder.string(), c.options, c.fill);
        if (!launcher)
            GTEST_SKIP() << "a file system of its own cannot be mounted here (needs root)";
        const ChildResult child = run_test_in_child(
            current_test_name(),
            {QString::fromStdString("OSTRELA_TEST_EXPORT_INTO=" + folder.string()),
             QString("OSTRELA_TEST_EXPORT_REASON=") + c.reason},
            {}, *launcher);
        // The child's checks reach the parent only as an exit code, so its output is added to
        // explain a failure.
        EXPECT_EQ(child.exit_code, 0) << c.options << "\n" << child.out;
    }
}

TEST_F(ExportDialog, UnresolvedQthsAreANoticeAndTheFileIsStillWritten)
{
    dle::_LogExportDialog* d = open();
    choose_format("TEXT");
    // The second choice takes the name from the log's QTH. Home gives "HO"; Club has none, which
    // brings the notice and the empty "()" in the file.
    d->userid_buttons[1].second->click();
    // The typed ID still goes into the file name, as the "_XY" below shows.
    d->ti_user_id->setText("XY");
    d->ti_output_folder->setText(QString::fromStdString(out.path().string()));
    EXPECT_EQ(export_logs(),
              Names{"Unresolved QTH Information: The following QTH entries did not have an associated user name:\nClub"});
    EXPECT_EQ(dialog(), nullptr);
    std::ifstream in(out.path() / "logs_2000-01-01_2024-03-20_XY.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Club Radio"), std::string::npos);
    EXPECT_NE(text.find("(HO)"), std::string::npos);
    EXPECT_NE(text.find("()"), std::string::npos);
}

TEST_F(ExportDialog, FilterPopupsReportTheirChoiceAndAnotherFormatDropsIt)
{
    dle::_LogExportDialog* d = open();
    d->btn_qth_filter->click();
    auto* list = filter_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(host.front()->title(), "Select QTHs");
    ASSERT_EQ(list->rows()->size(), 2u);
    EXPECT_TRUE(list->rows()->row(0).at(0).checked && list->rows()->row(1).at(0).checked);  // no filter: all down
    // The rows start checked, so one click removes Club and leaves Home as the filter.
    EXPECT_TRUE(row_clicks::click(list->rows(), "Club"));  // Club up
    // Typed to show what coming back from a filter popup costs: the fields are filled again and 77
    // is replaced by 0.
    d->ti_frequency_min->setText("77");
    list->on_close();
    // The popup's choice is checked only after the clock has moved on, when the export dialog is
    // in front again.
    host.clock.advance(0.2);
    ASSERT_EQ(dialog(), d);
    EXPECT_EQ(d->qth_filter, Names{"Home"});
    EXPECT_EQ(d->btn_qth_filter->text(), "Home");
    EXPECT_EQ(d->ti_frequency_min->text(), "0");  // the fields refilled

    // everything down is no filter
    d->btn_qth_filter->click();
    list = filter_list();
    list->on_select_all();
    list->on_close();
    host.clock.advance(0.2);
    EXPECT_EQ(d->qth_filter, Names{});
    EXPECT_EQ(d->btn_qth_filter->text(), "Any QTH");

    d->btn_location_filter->click();
    EXPECT_EQ(host.front()->title(), "Select Locations");
    list = filter_list();
    // Presses the rows other than Europe, which were checked when the list opened, so that Europe
    // alone stays down.
    for (std::size_t i = 0; i < list->rows()->size(); ++i)
        if (list->rows()->row(i).at(0).text != "Europe")
            list->rows()->view()->press(i, 0);
    list->on_close();
    host.clock.advance(0.2);
    EXPECT_EQ(d->location_filter, Names{"Europe"});
    EXPECT_EQ(d->btn_location_filter->text(), "Europe");
    choose_format("ODS");  // the same format again keeps it
    EXPECT_EQ(d->location_filter, Names{"Europe"});
    choose_format("CSV");
    // Another format drops the choice, since formats may come with locations of their own, as MWCD
    // does.
    EXPECT_EQ(d->location_filter, Names{});
}

} // namespace
