// The window's log tags: which logs belong in the analysis on screen, the
// setting behind CTRL+T and the Setup switch, and the dim handed on.
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_search.h"
#include "panels/log_widget.h"
#include "overview/analysis_interface.h"
#include "stations/qth_container.h"
#include "window_frame_fixture.h"
#include "stored_log.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace fs = std::filesystem;
using overview_widget::LogTagEntry;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using namespace std::chrono_literals;

namespace {

// What the overview widget hands its tag layer.
struct SpyLayer : overview_widget::LogTagLayer {
    // The window takes ownership of the layer through a unique_ptr, so the layer writes its
    // results into variables of the test, where they can be read after each step.
    std::vector<LogTagEntry>* entries;
    double* dim;
    SpyLayer(std::vector<LogTagEntry>* e, double* d) : entries(e), dim(d) {}
    void clear() override {}
    // Replaces the whole list, so the test sees the latest set handed on. As clear() does nothing
    // here, tags that disappear have to arrive as an empty set through this call.
    void set_entries(const std::vector<LogTagEntry>& e) override { *entries = e; }
    void set_dim(double d) override { *dim = d; }
    void set_font_size(double) override {}
    void update(const Locate&, overview_widget::Point, overview_widget::Point) override {}
    void paint(QPainter&, double, double) const override {}
};

// Members are built in the order they are declared: the document's copy needs the folder, and the
// constructor body then needs both the frame and the logbook.
struct LogTags : testing::Test {
    QTemporaryDir dir;
    fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    std::vector<LogTagEntry> drawn;
    // A dim outside 0 to 1, so a test comparing it with 0.2 or 0.45 passes once a value has really
    // been handed on.
    double dim = -1;
    logbook_container::LogbookContainer& book = logbook_container::get_logbook_container();

    LogTags()
    {
        // the process's one logbook, in this test's home and empty
        book.load_log_list(osapi_directories::get_logbook_path());
        start_with(f, doc);
        // Installed after start_with, since the overview belongs to the window started there.
        // Whatever the window handed on during its start is not in `drawn`.
        f.window->overview()->set_log_tag_layer(std::make_unique<SpyLayer>(&drawn, &dim));
    }
    ~LogTags() override
    {
        // The logbook outlives the test, so its pending work ends before the window and the
        // fixture's members go.
        book.wait_idle();
        f.window->close();
        f.clock.advance(0.2);
    }
    ostrelaWindow::OstrelaWindow& w() { return *f.window; }
    const std::vector<analysis_interface::DateTime>& rows()
    {
        // The cast is to a reference: another type of analysis interface throws std::bad_cast
        // instead of yielding a null pointer. The dates returned belong to the window's interface
        // and are not a copy.
        return dynamic_cast<const analysis_interface::AnalysisInterface10kLowRes&>(*w().analysis_interface_regular)
            .date_list;
    }
    void log(double khz, analysis_interface::DateTime date, const std::string& station)
    {
        stored_log::added(book, khz, date, station);
    }
    // as the toolkit delivers it: to the widget with the focus
    void ctrl_t()
    {
        // Without a focused widget the key goes to the window itself. sendEvent delivers
        // synchronously, so the event may live on the stack and the key has been handled when this
        // returns.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w();
        QKeyEvent e(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
        QApplication::sendEvent(target, &e);
    }
};

TEST_F(LogTags, OnlyLogsInsideTheAnalysisTimeRangeWithAStationAreTags)
{
    const auto begin = rows().front();
    const auto end = rows().back();
    // Logs are placed by the minute here. If the first row were at 18:00:20, a log at 18:00:00
    // would still belong to the analysis and one at 17:59:00 would not. The assertion after this
    // makes sure the two moments differ, or the case would prove nothing.
    const auto minute = std::chrono::floor<std::chrono::minutes>(begin);
    ASSERT_LT(minute, begin) << "the fixture's analysis begins on a whole minute";
    log(1000, minute, "First minute");
    log(1000, minute - 1min, "Before");
    log(970, end, "Last row");
    // The upper bound is inclusive and exact: the log at the last row's time is a tag, and one
    // second later is too late.
    log(970, end + 1s, "After");
    log(1020, end, "");
    log(5000, end, "Off the axis");  // left to the widget
    std::vector<std::string> names;
    for (const auto& tag : w().log_tags_in_analysis())
        names.push_back(tag.station);
    // Sorted because the test makes no claim about the order of the tags.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"First minute", "Last row", "Off the axis"}));
    for (const auto& tag : w().log_tags_in_analysis()) {
        if (tag.station == "First minute") {
            // The log is dated before the first row, so its tag is moved up to that row's time.
            EXPECT_EQ(tag.date, begin);
        }
    }
    // Six logs were added and the one without a station drops out. The time range plays no part in
    // this list, so "Before" and "After" count.
    EXPECT_EQ(w().logged_stations().size(), 5u);

    preferences::set_pref("gui", "show_log_tags", false);
    // The setting is applied in collect_log_tags(); log_tags_in_analysis() ignores it and still
    // finds the three.
    EXPECT_TRUE(w().collect_log_tags().empty());
    EXPECT_EQ(w().log_tags_in_analysis().size(), 3u);
}

// A tag shows a station's start: one of megabytes is taken as a view takes
// it, never copied whole into the tags.
TEST_F(LogTags, AHugeStationsTagHoldsWhatAViewTakesOfIt)
{
    const std::string huge = "Radio " + std::string(4 << 20, 'x');
    log(1000, rows().front(), huge);
    const auto tags = w().log_tags_in_analysis();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].station, logbook_search::viewed(huge));
    // The comparison above would also hold if viewed() returned the text whole, so this bound of
    // 65,536 bytes against more than 4 MiB shows that it was really shortened.
    EXPECT_LT(tags[0].station.size(), 64u * 1024);
}

TEST_F(LogTags, CtrlTTurnsTheSettingOverAndSaysSo)
{
    // Starts from a known state, so the first key press must turn the setting on and the second
    // off.
    preferences::set_pref("gui", "show_log_tags", false);
    log(1000, rows()[rows().size() / 2], "Station");
    ctrl_t();
    EXPECT_EQ(preferences::get_pref("gui", "show_log_tags"), true);
    EXPECT_EQ(f.status_info(), "Logs shown in analysis");
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].station, "Station");
    // This test sets no dim of its own, so 0.2 is what the window hands on without a change from
    // Setup.
    EXPECT_DOUBLE_EQ(dim, 0.2);
    ctrl_t();
    EXPECT_EQ(preferences::get_pref("gui", "show_log_tags"), false);
    EXPECT_EQ(f.status_info(), "Logs hidden");
    EXPECT_TRUE(drawn.empty());
}

TEST_F(LogTags, TheSetupSwitchAndDimReachTheOverview)
{
    log(1000, rows()[rows().size() / 2], "Station");
    w().setup_dialog_callback("show_log_tags", true);
    EXPECT_EQ(drawn.size(), 1u);
    // The setting is a percentage and the layer takes a fraction: 45 is stored as it is and
    // arrives as 0.45.
    w().setup_dialog_callback("log_tags_dim", 45);
    EXPECT_DOUBLE_EQ(dim, 0.45);
    EXPECT_EQ(preferences::get_pref("gui", "log_tags_dim"), 45);
    w().setup_dialog_callback("show_log_tags", false);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(preferences::get_pref("gui", "show_log_tags"), false);
}

TEST_F(LogTags, ALogSavedInTheEditorIsATagAtOnce)
{
    // Switched on while the logbook is empty, so the tag found at the end can come from nothing
    // but the save.
    w().apply_log_tags(true);
    EXPECT_TRUE(drawn.empty());
    log_entry::LogEntry entry;
    entry.frequency_khz = 1000;
    entry.date = rows()[rows().size() / 2];
    w().show_log_widget(entry, false, true);
    ASSERT_NE(w()._log_widget, nullptr);
    w()._log_widget->ti_station->setText("Saved");
    auto& qths = qth_container::get_qth_container();
    qths.logbook_path = osapi_directories::get_qth_list_path().string();  // the process's store, in this test's home
    qths.qth_list.clear();
    qths.add_qth_entry_from("Home");
    w()._log_widget->qth_manager_callback(*qths.get_entry(std::nullopt, "Home"));
    w()._log_widget->btn_save->click();
    // Two steps are needed: the logbook's background work has to end, then the clock is advanced
    // by zero so that the window takes the answer without time passing.
    book.wait_idle();
    f.clock.advance(0);
    EXPECT_EQ(w()._log_widget, nullptr);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].station, "Saved");
    EXPECT_EQ(json_writer::load_file(book.logbook_path())[0]["station"], "Saved");
}

TEST_F(LogTags, OverTheSpectrumViewThereAreNoTags)
{
    log(1000, rows()[rows().size() / 2], "Station");
    w().apply_log_tags(true);
    // Establishes that a tag was there, so the empty list at the end is a change and not the
    // initial state.
    EXPECT_EQ(drawn.size(), 1u);
    w().analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    ASSERT_EQ(w().active_analysis_name, "analysis_spectrum");
    EXPECT_TRUE(w().log_tags_in_analysis().empty());
    w().update_log_tags();
    EXPECT_TRUE(drawn.empty());
}

TEST_F(LogTags, ThePageWithLogsShowsTheLoggedStations)
{
    const auto page = [&] {
        w().analysis_options_callback("save_image_logs", nullptr);
        EXPECT_EQ(f.front_title(), "Image Generation Complete");
        const std::string text = f.front_text();
        const std::string prefix = "Image has been created:\n";
        // The path stands between the 24 characters of the prefix and one closing character. For a
        // text of 60 characters, 60 - 24 - 1 leaves a path of 35. The image is read into memory
        // here, so the next page cannot alter it even under the same file name.
        const QImage image(QString::fromStdString(text.substr(prefix.size(), text.size() - prefix.size() - 1)));
        f.answer_front();
        return image;
    };
    const QImage without = page();
    ASSERT_FALSE(without.isNull());
    log(1000, rows()[rows().size() / 2], "Station");
    const QImage with = page();
    // The logs change the picture's content but not its dimensions.
    EXPECT_EQ(with.size(), without.size());
    EXPECT_NE(with, without);
}

} // namespace
