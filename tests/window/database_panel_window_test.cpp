// The window's Database panel: shown by its button or Ctrl+D at the player's
// channel, following the player (after the settle wait while the wheel
// tunes), its Add Log, the Setup events and the frequency match tolerance,
// offscreen on the manual clock with the fixture's document (carriers at
// 970, 1000 and 1020 kHz) on screen and an MWLIST database of the test's own.
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "panels/database_widget.h"
#include "panels/log_widget.h"
#include "player/player_controller.h"
#include "radio/demodulators.h"
#include "station_list_writer.h"
#include "station_modules.h"
#include "stations/download_failure.h"
#include "stations/update_task.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>

#include <fstream>

namespace fs = std::filesystem;
namespace w = station_list_writer;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using namespace std::chrono_literals;

namespace {

// Replaces the whole MWLIST file on disk and nothing else: a list that has already been read stays
// in memory until it is reloaded, so call this before the panel reads, or ahead of a reload.
void write_turtle(const std::vector<w::TurtleEntry>& entries)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and whoever reads next finds it complete.
    std::ofstream(osapi_directories::get_turtle_path(), std::ios::binary | std::ios::trunc) << w::turtle_file(entries);
}

// Member order matters: the document is copied into `dir`, so `dir` is declared first and, as
// members go in reverse, is removed only after the frame is gone.
struct DatabasePanelInWindow : testing::Test {
    QTemporaryDir dir;
    fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    std::vector<background_task_scheduler::TaskCallback> tasks;

    // The station modules are reset and the task queue replaced before the window starts, so no
    // state of an earlier test and no real download gets into this one.
    DatabasePanelInWindow()
    {
        reset_station_modules();
        // Stands in for the background queue: the job is dropped and its callback kept, with true
        // for "accepted". A test ends a download itself by calling the kept callback.
        update_task::set_task_queue([this](const std::string&, multiprocessing_pool::Job,
                                           background_task_scheduler::TaskCallback callback, double) {
            tasks.push_back(std::move(callback));
            return true;
        });
        // Two entries share 1000 kHz, 1020 and 970 have one each, and 1010 has none. The part of
        // `names` before the comma is what the list shows as the station.
        write_turtle({{.channel = "1000", .itu = "D", .names = "Radio Tausend,Berlin"},
                      {.channel = "1000", .itu = "F", .names = "Radio Mille,Paris"},
                      {.channel = "1020", .itu = "D", .names = "Radio Zwanzig,Bonn"},
                      {.channel = "970", .itu = "F", .names = "Radio Neuf,Lyon"}});
        start_with(f, doc);
    }
    // Closes the window while the clock, the queue and the temporary directory still exist, then
    // gives the close 0.2 s of manual time.
    ~DatabasePanelInWindow() override
    {
        f.window->close();
        f.clock.advance(0.2);
        // The queue's function holds `this`, so it must be replaced before the fixture goes, or a
        // later test would push into a destroyed vector.
        update_task::set_task_queue({});
        reset_station_modules();
    }
    ostrelaWindow::OstrelaWindow& w() { return *f.window; }
    database_widget::DatabaseWidget& panel() { return *w().database_widget; }
    coordinates::Coordinates::Date begin() { return *w().dc->date_begin; }
    // Reads the rows in list order. Notices and the download message come as rows too, which lets
    // tests compare them the same way as stations.
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (const auto& s : panel().station_list())
            names.push_back(s->station);
        return names;
    }
    // The key goes to the focused widget, as a real one would, and to the window when nothing has
    // the focus. `sendEvent` returns after delivery, so the result can be checked on the next
    // line.
    void ctrl_d()
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w();
        QKeyEvent e(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier);
        QApplication::sendEvent(target, &e);
    }
};

TEST_F(DatabasePanelInWindow, ShownByItsButtonOrCtrlDAtThePlayersChannel)
{
    w().widgets().button_database->click();
    ASSERT_NE(w().database_widget, nullptr);
    EXPECT_TRUE(panel().station_list().empty());  // the player has no position yet
    // The panel's value for having no channel.
    EXPECT_EQ(panel().frequency_khz(), -1);
    w().widgets().button_database->click();
    EXPECT_EQ(w().database_widget, nullptr);
    EXPECT_EQ(preferences::get_pref("gui", "show_database"), false);

    w().move_player_to(1000, begin() + 40s);
    ctrl_d();
    ASSERT_NE(w().database_widget, nullptr);
    EXPECT_TRUE(w().widgets().button_database->isChecked());
    EXPECT_EQ(preferences::get_pref("gui", "show_database"), true);
    // Both entries of 1000 kHz in the order they were written; the neighbours at 970 and 1020 stay
    // out.
    EXPECT_EQ(listed(), (std::vector<std::string>{"Radio Tausend", "Radio Mille"}));
    // The panel keeps its tolerance in kHz, the window in Hz, hence the factor of 1000.
    EXPECT_DOUBLE_EQ(panel().tolerance_khz() * 1000, w().database_tolerance_hz());
    EXPECT_EQ(panel().station_match(), demodulators::get(w().player->demodulator.value_or("")).station_match);
    // the panel follows the player; a click (not the wheel) at once
    w().tune_frequency(1020);
    EXPECT_EQ(listed(), std::vector<std::string>{"Radio Zwanzig"});
    // the recorder names the selected station of the channel it records
    panel().on_list_clicked(panel().list_labels()[0]);
    // Set by hand because no recording runs here. The name comes back with its blank turned into a
    // hyphen.
    w().player->recording_last_frequency_khz = 1020;
    EXPECT_EQ(w().player->get_selected_station_name(), "Radio-Zwanzig");
    ctrl_d();
    EXPECT_EQ(w().database_widget, nullptr);
    EXPECT_FALSE(w().widgets().button_database->isChecked());
}

// At the window's default size a damaged list's notices are read whole:
// the file, why, and the name it is kept under.
TEST_F(DatabasePanelInWindow, ADamagedListsNoticesAreReadWholeAtTheDefaultSize)
{
    // How the notices wrap depends on the width of the list, so the measurements below mean
    // something only at this size.
    ASSERT_EQ(w().size(), QSize(1200, 800));
    const fs::path turtle = osapi_directories::get_turtle_path();
    // Overwrites the fixture's valid list; this has to happen before the button shows the panel.
    std::ofstream(turtle, std::ios::binary | std::ios::trunc) << "not a list";
    w().move_player_to(1000, begin() + 40s);
    w().widgets().button_database->click();
    // Lets pending layout work run, so that the row widths and positions measured below are the
    // final ones.
    QApplication::processEvents();
    const std::vector<std::string> notices = {
        "The MWLIST database " + turtle.string() + " cannot be read: its first line is not the MWLIST header.",
        "The damaged file is kept as " + (turtle.parent_path() / "turtle_corrupted1.txt").string() + "."};
    ASSERT_EQ(listed(), notices);
    const QFontMetrics metrics(panel().row_font());
    // The text of a row starts at the station column, so that offset counts towards the width each
    // line takes up.
    const int indent = panel().fixed_font_width() * database_widget::STATION_COLUMN;
    // Wrapping may drop the blank at a line break, so both sides are compared without blanks.
    const auto without_blanks = [](QString t) { return t.remove(' '); };
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const auto* row = panel().list_labels()[i];
        EXPECT_EQ(without_blanks(row->lines().join("")), without_blanks(QString::fromStdString(notices[i])));
        for (const QString& line : row->lines())
            EXPECT_LE(indent + metrics.horizontalAdvance(line), row->width() - 12) << line.toStdString();
        // The row's rectangle is mapped into the viewport's coordinates; lying wholly inside means
        // it can be read without scrolling.
        EXPECT_TRUE(panel().scroll_view()->viewport()->rect().contains(
            QRect(row->mapTo(panel().scroll_view()->viewport(), QPoint(0, 0)), row->size())))
            << "in view: " << notices[i];
    }
    // Keeps the test from passing emptily: a first notice that fitted on one line would not have
    // tried the wrapping.
    EXPECT_GT(panel().list_labels()[0]->lines().size(), 1) << "wider than the list";
}

TEST_F(DatabasePanelInWindow, WheelTuningListsTheChannelOnceItHasSettled)
{
    // under SAM the panel reports each channel's carrier, which points the list at once
    w().player->set_demodulator("AM");
    w().move_player_to(1000, begin() + 40s);
    w().on_show_database_widget();
    w().tune_frequency(1010, true);
    f.clock.advance(1);
    w().tune_frequency(1020, true);
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1020);  // the player moved at once
    EXPECT_EQ(panel().frequency_khz(), 1000);                  // the list waits
    // The wait starts again at each wheel step: 3.9 s after the step to 1010 but only 2.9 s after
    // the one to 1020, the list still stands at 1000. At 3.1 s after the last step it has moved.
    f.clock.advance(2.9);
    EXPECT_EQ(panel().frequency_khz(), 1000);
    f.clock.advance(0.2);
    EXPECT_EQ(listed(), std::vector<std::string>{"Radio Zwanzig"});
    // a click during the wait: the wheel's channel never reaches the lists
    w().tune_frequency(1010, true);
    w().tune_frequency(970);
    EXPECT_EQ(listed(), std::vector<std::string>{"Radio Neuf"});
    // Longer than the settle wait, so a step to 1010 still pending would have moved the panel by
    // now.
    f.clock.advance(3.5);
    EXPECT_EQ(panel().frequency_khz(), 970);
}

TEST_F(DatabasePanelInWindow, AddLogOpensTheEditorOnTheStation)
{
    w().move_player_to(1000, begin() + 40s);
    w().on_show_database_widget();
    // Row 1 is the second entry of 1000 kHz; choosing it rather than the first shows that the
    // clicked row decides, not the channel alone.
    panel().on_list_clicked(panel().list_labels()[1], "open");
    ASSERT_NE(w()._log_widget, nullptr);
    EXPECT_EQ(w()._log_widget->ti_station->text(), "Radio Mille");
    EXPECT_FALSE(w()._log_widget->viewer_mode);  // a new log to edit, not a viewer
}

TEST_F(DatabasePanelInWindow, SetupEventsAndThePassbandReachThePanel)
{
    w().move_player_to(1000, begin() + 40s);
    w().on_show_database_widget();
    for (const char* event : {"on_mwlist_credentials_changed", "on_ilgradio_settings_changed",
                              "on_aoki_settings_changed", "on_eibi_settings_changed", "on_shortwave_source_changed"}) {
        // A copy of the label pointers. Rows built anew are other objects, so the comparison below
        // differs even where the texts are the same.
        const auto rows = panel().list_labels();
        w().setup_dialog_callback(event);
        EXPECT_NE(panel().list_labels(), rows) << event;  // built anew
    }
    preferences::set_pref("database", "frequency_match_tolerance", "4.0");
    w().setup_dialog_callback("on_frequency_match_tolerance_changed");
    // The setting is in Hz: 4.0 Hz is 0.004 kHz.
    EXPECT_DOUBLE_EQ(panel().tolerance_khz(), 0.004);
    // a view without channels hands the panel the passband, a grid none
    const std::string grid = *w().active_analysis_name;
    // Handed over while the grid is still shown; the panel tunes freely only once the spectrum
    // view is open.
    w().on_player_passband({-4500, 4500});
    w().analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    EXPECT_TRUE(panel().is_free_tuning());
    w().analysis_options_callback("open_analysis", {grid, "a"});
    EXPECT_FALSE(panel().is_free_tuning());
}

TEST_F(DatabasePanelInWindow, TheToleranceByTheSettingTheCompensationAndTheCalibration)
{
    using Mode = constants::SdrSamplingRateOffsetCompensationMode;
    // A reference, so each assignment in the loop changes the loaded document's calibration
    // itself.
    auto& method = w().dc->calibration.calibration_method;
    // A number as the setting is taken as it is, whatever the mode: 0.5 stays 0.5. Under AUTO the
    // mode decides the accuracy, for OFF and FILE together with the calibration method, and the
    // tolerance is that accuracy but at least 0.6 Hz: 0.1 becomes 0.6, while 1.0 and 2.0 stay.
    const struct {
        const char* setting;
        std::string_view mode;
        const char* method;
        double accuracy, tolerance;
    } cases[] = {
        {"1.25", Mode::OFF, "OFF", 1.25, 1.25},
        {"0.5", Mode::FILE, "Known_1", 0.5, 0.5},
        {"AUTO", Mode::MANUAL, "OFF", 1.0, 1.0},
        {"AUTO", Mode::BUILTIN, "OFF", 2.0, 2.0},
        {"AUTO", Mode::OFF, "SDR_HW", 0.1, 0.6},
        {"AUTO", Mode::OFF, "Known_1", 2.0, 2.0},
        {"AUTO", Mode::FILE, "Known_2", 0.1, 0.6},
        {"AUTO", Mode::FILE, "Manual", 0.1, 0.6},
        {"AUTO", Mode::FILE, "Passive_10k", 2.0, 2.0},
        {"AUTO", Mode::FILE, "OFF", 1.0, 1.0},
        {"AUTO", "ELSE", "OFF", 4.0, 4.0},
        {"nonsense", Mode::MANUAL, "OFF", 1.0, 1.0},  // counts as AUTO
    };
    // Every round sets the setting, the mode and the method, so no row depends on the one before
    // it.
    for (const auto& c : cases) {
        preferences::set_pref("database", "frequency_match_tolerance", c.setting);
        w().sdr_sampling_rate_offset_compensation = std::string(c.mode);
        method = c.method;
        EXPECT_DOUBLE_EQ(w().get_current_frequency_accuracy_hz(), c.accuracy) << c.setting << " " << c.mode;
        EXPECT_DOUBLE_EQ(w().database_tolerance_hz(), c.tolerance) << c.setting << " " << c.mode;
    }
    // a change of the compensation reaches a shown panel
    preferences::set_pref("database", "frequency_match_tolerance", "AUTO");
    w().on_show_database_widget();
    w().on_sdr_sampling_rate_offset_compensation_execute(std::string("apply"), std::string(Mode::MANUAL), std::nullopt);
    // MANUAL under AUTO gives 1.0 Hz, which is 0.001 kHz.
    EXPECT_DOUBLE_EQ(panel().tolerance_khz(), 0.001);
}

TEST_F(DatabasePanelInWindow, APanelHiddenDuringADownloadIsNeverCalled)
{
    // Without the file and with the list in memory dropped by the reload, the panel has nothing to
    // show and asks for a download once the credentials are set.
    std::filesystem::remove(osapi_directories::get_turtle_path());
    turtle_container::force_reload();
    preferences::set_pref("credentials_mwlist", "email", "me@example.org");
    preferences::set_pref("credentials_mwlist", "omid", "1234");
    w().move_player_to(1000, begin() + 40s);
    w().on_show_database_widget();
    EXPECT_EQ(listed(), std::vector<std::string>{"Downloading MWLIST database..."});
    // An assertion that stops the test, because `tasks[0]` is used below.
    ASSERT_EQ(tasks.size(), 1u);
    w().hide_database_widget();
    // Puts the file where a finished download would leave it; the callback that follows reports
    // success.
    write_turtle({{.channel = "1000", .names = "Arrived"}});
    tasks[0](download_failure::to_record({true, {}}));
    // Carries out deletions put off with `deleteLater`, which wait for an event loop that is not
    // running here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The new list is taken in although no panel was there to be told.
    EXPECT_TRUE(turtle_container::get_database().load_successful());
    // a panel shown again lists the new file
    w().on_show_database_widget();
    EXPECT_EQ(listed(), std::vector<std::string>{"Arrived"});
}

} // namespace

// Uses a bare frame, since the fixture would load a document. With none loaded the accuracy is
// fixed at 0.1 Hz: AUTO raises the tolerance to 0.6, but with 1.25 chosen it is the plain 0.1,
// whereas with a document both would be 1.25.
TEST(DatabasePanelWithoutAnalysis, TheAccuracyIsATenthOfAHertz)
{
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    preferences::set_pref("database", "frequency_match_tolerance", "AUTO");
    EXPECT_DOUBLE_EQ(f.window->get_current_frequency_accuracy_hz(), 0.1);
    EXPECT_DOUBLE_EQ(f.window->database_tolerance_hz(), 0.6);
    preferences::set_pref("database", "frequency_match_tolerance", "1.25");
    EXPECT_DOUBLE_EQ(f.window->database_tolerance_hz(), 0.1);  // a chosen number does not replace it
    f.window->close();
    f.clock.advance(0.2);
}
