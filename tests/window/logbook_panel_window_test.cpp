// The window's Logbook panel: shown by its button or Ctrl+L, following the
// player, and its commands (view a log, play it, add one, Find in Logs), and
// the More menu's logbook rows (Logbook Viewer, Import Logbook, Synchronize
// Logbooks), offscreen on the manual clock with the fixture's document
// (carriers at 970, 1000 and 1020 kHz, 80 s) on screen.
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "panels/dialog_logbook.h"
#include "panels/dialog_qth_manager.h"
#include "panels/log_widget.h"
#include "panels/logbook_widget.h"
#include "player/player_controller.h"
#include "stations/qth_container.h"
#include "ui/dialog_file_browser.h"
#include "folder_readings.h"
#include "window_frame_fixture.h"
#include "stored_log.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <set>

namespace fs = std::filesystem;
using logbook_widget::LogTableEntry;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using namespace std::chrono_literals;

namespace {

struct LogbookPanelInWindow : testing::Test {
    QTemporaryDir dir;
    fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    logbook_container::LogbookContainer& book = logbook_container::get_logbook_container();

    LogbookPanelInWindow()
    {
        // the process's one logbook, in this test's home and empty
        book.load_log_list(osapi_directories::get_logbook_path());
        start_with(f, doc);
    }
    ~LogbookPanelInWindow() override
    {
        book.wait_idle();
        f.window->close();
        f.clock.advance(0.2);
    }
    ostrelaWindow::OstrelaWindow& w() { return *f.window; }
    logbook_widget::LogbookWidget& panel() { return *w().logbook_widget; }
    coordinates::Coordinates::Date begin() { return *w().dc->date_begin; }
    logbook_container::EntryPtr log(double khz, coordinates::Coordinates::Date date, const std::string& station)
    {
        return stored_log::added(book, khz, date, station);
    }
    // The logbook's writer and reader done, their answers taken.
    void settled()
    {
        book.wait_idle();
        f.clock.advance(0);
    }
    logbook_container::EntryPtr changed(const logbook_container::EntryPtr& stored,
                                        const std::function<void(log_entry::LogEntry&)>& change)
    {
        return stored_log::changed(book, stored, change);
    }
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (const auto& e : panel().log_entries())
            names.push_back(e->station);
        return names;
    }
    void ctrl_l()
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w();
        QKeyEvent e(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier);
        QApplication::sendEvent(target, &e);
    }
    QPushButton* control(const char* id) { return panel().findChild<QPushButton*>(id); }
    // The open editor's RX QTH, a location of this test's home.
    void choose_rx_qth()
    {
        auto& qths = qth_container::get_qth_container();
        if (qths.logbook_path != osapi_directories::get_qth_list_path().string()) {
            // the process's store, moved into this test's home
            qths.logbook_path = osapi_directories::get_qth_list_path().string();
            qths.qth_list.clear();
        }
        if (!qths.get_entry(std::nullopt, "Home"))
            qths.add_qth_entry_from("Home");
        w()._log_widget->qth_manager_callback(*qths.get_entry(std::nullopt, "Home"));
    }
};

TEST_F(LogbookPanelInWindow, ShownByItsButtonOrCtrlLAtThePlayersChannelAndFollowsThePlayer)
{
    const auto inside = std::chrono::floor<std::chrono::minutes>(begin() + 60s);
    log(1000, inside, "Here");
    log(1000, begin() - 24h, "Yesterday");
    log(970, inside, "There");
    w().widgets().button_logbook->click();
    ASSERT_NE(w().logbook_widget, nullptr);
    EXPECT_TRUE(panel().log_entries().empty());  // the player has no position yet
    w().widgets().button_logbook->click();
    EXPECT_EQ(w().logbook_widget, nullptr);

    w().move_player_to(1000, begin() + 40s);
    ctrl_l();
    ASSERT_NE(w().logbook_widget, nullptr);
    EXPECT_TRUE(w().widgets().button_logbook->isChecked());
    EXPECT_EQ(listed(), (std::vector<std::string>{"Here", "Yesterday"}));
    // only the log inside the analysis on screen is yellow
    EXPECT_EQ(panel().list_labels()[0]->text_color(), LogTableEntry::text_color_highlight);
    EXPECT_EQ(panel().list_labels()[1]->text_color(), LogTableEntry::text_color_normal);

    w().tune_frequency(970);
    EXPECT_EQ(listed(), std::vector<std::string>{"There"});
    ctrl_l();
    EXPECT_EQ(w().logbook_widget, nullptr);
}

TEST_F(LogbookPanelInWindow, SetPlayerPlaysTheLogAndAddAsksForAFrequency)
{
    const auto there = log(970, std::chrono::floor<std::chrono::minutes>(begin() + 60s), "There");
    w().move_player_to(970, begin() + 10s);
    w().on_show_logbook_widget();
    ASSERT_EQ(panel().list_labels().size(), 1u);
    panel().on_list_clicked(panel().list_labels()[0]);
    control("btn_set_player")->click();
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 970);
    EXPECT_EQ(w().coordinates_player.date(), there->date);
    w().player->halt();

    control("btn_add_log")->click();
    EXPECT_EQ(f.front_title(), "Set frequency (in kHz) for new log entry:");
}

TEST_F(LogbookPanelInWindow, ALogOpensInTheViewerAndASavedLogIsListedAtOnce)
{
    log(1000, begin() + 60s, "Stored");
    w().move_player_to(1000, begin() + 40s);
    w().on_show_logbook_widget();
    panel().on_list_clicked(panel().list_labels()[0], "open");
    ASSERT_NE(w()._log_widget, nullptr);
    EXPECT_EQ(w()._log_widget->ti_station->text(), "Stored");
    EXPECT_TRUE(w()._log_widget->viewer_mode);

    log_entry::LogEntry entry;
    entry.frequency_khz = 1000;
    entry.date = begin() + 20s;
    w().show_log_widget(entry, false, true);
    w()._log_widget->ti_station->setText("New");
    choose_rx_qth();
    w()._log_widget->btn_save->click();
    settled();
    EXPECT_EQ(w()._log_widget, nullptr);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Stored", "New"}));
    EXPECT_FALSE(panel().selected_index());
}

} // namespace

TEST_F(LogbookPanelInWindow, WithoutChannelsThePanelListsThePassbandOnceItHasSettled)
{
    using Passband = ostrelaWindow::OstrelaWindow::PassbandHz;
    log(1000, begin() + 60s, "On");
    log(1007, begin() + 70s, "Near");  // outside the 1000 kHz channel's 995 ... 1005
    const std::string grid = *w().active_analysis_name;
    w().move_player_to(1000, begin() + 40s);
    w().on_show_logbook_widget();
    // the player's first passband settled at once, but a view with channels lists the channel
    EXPECT_TRUE(w()._panel_passband_hz);
    w().on_player_passband({-8000, 8000});
    f.clock.advance(3.1);
    EXPECT_EQ(w()._panel_passband_hz, Passband(-8000, 8000));
    EXPECT_EQ(w().panel_passband_hz(), std::nullopt);
    EXPECT_EQ(listed(), std::vector<std::string>{"On"});

    w().analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    ASSERT_EQ(w().active_analysis_name, "analysis_spectrum");
    EXPECT_EQ(w().panel_passband_hz(), Passband(-8000, 8000));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Near", "On"}));

    // later ones after 3 s without a further move
    w().on_player_passband({-2000, 2000});
    f.clock.advance(2.0);
    w().on_player_passband({-1000, 1000});
    f.clock.advance(2.9);
    EXPECT_EQ(w().panel_passband_hz(), Passband(-8000, 8000));
    f.clock.advance(0.2);
    EXPECT_EQ(w().panel_passband_hz(), Passband(-1000, 1000));
    EXPECT_EQ(listed(), std::vector<std::string>{"On"});

    // back to the grid: the channel again at once; a panel shown later starts with the settled passband
    w().analysis_options_callback("open_analysis", {grid, "a"});
    EXPECT_EQ(w().panel_passband_hz(), std::nullopt);
    w().on_show_logbook_widget();
    w().on_player_passband({-7500, 7500});
    f.clock.advance(3.1);
    w().analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    w().on_show_logbook_widget();
    EXPECT_EQ(w().panel_passband_hz(), Passband(-7500, 7500));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Near", "On"}));
}

TEST_F(LogbookPanelInWindow, AChannelOfTheGridListsEveryLogItsPassbandHolds)
{
    // the 10 kHz grid's channel 1000 covers 995 ... 1005 kHz
    log(999, begin() + 60s, "Typed at 999");
    log(1005, begin() + 50s, "Edge");
    log(1006, begin() + 40s, "Next channel's");
    changed(log(1000, begin() - 1h, "Filed on 1000"), [](auto& e) { e.frequency_khz_exact = "1007.2"; });
    log(994.9, begin() + 30s, "Below");
    ASSERT_EQ(w().panel_channel_spacing_khz(), 10.0);
    w().move_player_to(1000, begin() + 40s);
    w().on_show_logbook_widget();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Typed at 999", "Edge", "Filed on 1000"}));
    w().tune_frequency(1010);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Edge", "Next channel's", "Filed on 1000"}));  // noted at 1007.2
    // a view without a grid lists its passband instead
    w().analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    EXPECT_EQ(w().panel_channel_spacing_khz(), std::nullopt);
}

TEST_F(LogbookPanelInWindow, FindInLogsOpensTheSearchAndAFoundLogPlaysOnlyWhereTheAnalysisHoldsIt)
{
    const auto inside = std::chrono::floor<std::chrono::minutes>(begin() + 60s);
    log(1000, inside, "Here");
    log(1000, begin() - 24h, "Yesterday");
    w().move_player_to(1000, begin() + 10s);
    w().on_show_logbook_widget();
    control("btn_find")->click();
    gui::Popup* popup = dialog_logbook::current_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), "Find in Logbook");
    auto* find = static_cast<dialog_logbook::DialogLogbook*>(popup->content());
    find->ti_frequency()->setText("1000");
    find->on_find();
    settled();
    ASSERT_EQ(find->log_entry_list().size(), 2u);
    EXPECT_EQ(find->log_entry_list()[0]->station, "Yesterday");

    // a day before the recording: nothing to play, the player stays
    find->on_list_double_clicked(0);
    f.clock.advance(status_bar::StatusBar::kRefreshSeconds + 0.01);
    EXPECT_EQ(w().findChild<QLabel*>("label_status_info")->text(), "No recording file found");
    EXPECT_EQ(w().coordinates_player.date(), begin() + 10s);
    find->on_list_double_clicked(1);
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    EXPECT_EQ(w().coordinates_player.date(), inside);
    w().player->halt();
    EXPECT_EQ(dialog_logbook::current_popup(), popup) << "the search stays open";
    find->on_close();
    EXPECT_EQ(dialog_logbook::current_popup(), nullptr);

    // More: "Logbook Viewer" opens it again with the last search's filters
    w().analysis_options_callback("show_logbook", nullptr);
    ASSERT_NE(dialog_logbook::current_popup(), nullptr);
    find = static_cast<dialog_logbook::DialogLogbook*>(dialog_logbook::current_popup()->content());
    EXPECT_EQ(find->ti_frequency()->text(), "1000");
    EXPECT_TRUE(find->log_entry_list().empty());
    find->on_close();
}

namespace {

// A user's texts as the stores hold them: a line break and a tab (with
// markers no program text holds), 5000 marks on a letter, a right-to-left
// override, 200 characters.
std::vector<std::string> mixed_texts()
{
    std::string marks = "e";
    for (int i = 0; i < 5000; ++i)
        marks += "\u0301";
    return {"Qx\nQy", "Tx\tTy", marks + "x", "\u202eOverride QTH\nQz", std::string(200, 'W')};
}

// What is wrong with a text a view shows: a user's control character as it
// is, more than four marks on a letter, an override outside an isolate of
// its own or one whose isolate holds the program's ", " after it (its
// direction would reach the program's words or the next field).
std::vector<std::string> problems_of(const QString& shown)
{
    std::vector<std::string> found;
    const std::string text = shown.toStdString();
    for (const char* raw : {"Qx\nQy", "Tx\tTy", "QTH\nQz"})
        if (text.find(raw) != std::string::npos)
            found.push_back("a control as it is");
    int marks = 0;
    std::vector<bool> overridden{false};  // per isolate open here, the outermost the view's
    for (const QChar c : shown) {
        marks = c.category() == QChar::Mark_NonSpacing ? marks + 1 : 0;
        if (marks == 5)
            found.push_back("more than four marks");
        if (c.unicode() == 0x2066 || c.unicode() == 0x2067 || c.unicode() == 0x2068)
            overridden.push_back(false);
        else if (c.unicode() == 0x2069 && overridden.size() > 1)
            overridden.pop_back();
        else if (c.unicode() == 0x202e && overridden.size() == 1)
            found.push_back("an override outside an isolate");
        else if (c.unicode() == 0x202e)
            overridden.back() = true;
        else if (c == u',' && overridden.back())
            found.push_back("an override reaches the words after it");
    }
    return found;
}

// The texts the visible labels, buttons and titles in `root` show.
std::vector<QString> shown_texts(QWidget* root)
{
    std::vector<QString> texts;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !qobject_cast<gui::ElidedLabel*>(label))
            texts.push_back(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts.push_back(button->text());
        if (auto* popup = qobject_cast<gui::Popup*>(widget))
            texts.push_back(popup->title());
    }
    return texts;
}

} // namespace

// Every view that shows a stored text (the Logbook panel, Find in Logbook
// with its presets and results, the QTH Manager, the log editor's RX QTH)
// with the user's texts in every field: each on one line, its marks capped
// and its direction within an isolate of its own; the Logbook panel's rows
// as tall as a plain log's.
TEST_F(LogbookPanelInWindow, EveryViewShowsTheUsersTextsOnOneLineAndInTheirOwnDirection)
{
    const std::vector<std::string> mixed = mixed_texts();
    auto& qths = qth_container::get_qth_container();
    qths.logbook_path = osapi_directories::get_qth_list_path().string();
    qths.qth_list.clear();
    for (const std::string& text : mixed)
        qths.add_qth_entry_from(text);
    for (auto& entry : qths.qth_list)
        entry.mwlist_id = mixed[3];
    const auto inside = std::chrono::floor<std::chrono::minutes>(begin() + 60s);
    log(1000, inside, "plain log");
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        changed(log(1000, inside + std::chrono::minutes(i + 1), mixed[i]), [&](log_entry::LogEntry& e) {
            e.location = e.language = e.details = e.details2 = e.itu_country = mixed[(i + 1) % mixed.size()];
            e.frequency_khz_exact = "1000." + mixed[(i + 2) % mixed.size()];
            e.qth = qths.qth_list[i].name;
        });
    }
    json_value::Json presets = json_value::Json::array();
    for (std::size_t i = 0; i < 4; ++i)
        presets.push_back({{"title", mixed[i]}, {"fields", {{"frequencies", "1000"}}}});
    preferences::set_pref("log", "logbook_search_parameters",
                          {{"frequencies", "1000"}, {"stations", ""}, {"countries", ""}, {"details", ""}, {"presets", presets}});
    const auto check = [&](QWidget* root, const char* view) {
        std::set<std::string> all;
        for (const QString& text : shown_texts(root))
            for (const std::string& problem : problems_of(text))
                all.insert(problem + ": " + text.left(40).toStdString());
        EXPECT_TRUE(all.empty()) << view << ": " << testing::PrintToString(all);
    };

    w().move_player_to(1000, begin() + 40s);
    w().on_show_logbook_widget();
    ASSERT_EQ(panel().list_labels().size(), mixed.size() + 1);
    check(&panel(), "the Logbook panel");
    for (auto* row : panel().list_labels())
        for (const auto& cell : row->cells())
            for (const std::string& problem : problems_of(QString::fromStdString(cell.text)))
                ADD_FAILURE() << "a Logbook row: " << problem << ": " << cell.text.substr(0, 40);
    std::set<int> heights;
    for (auto* row : panel().list_labels())
        heights.insert(row->height());
    EXPECT_EQ(heights.size(), 1u) << "a row as tall as a plain log's";

    control("btn_find")->click();
    auto* find = static_cast<dialog_logbook::DialogLogbook*>(dialog_logbook::current_popup()->content());
    find->on_find();
    settled();
    ASSERT_EQ(find->log_entry_list().size(), mixed.size() + 1);
    check(dialog_logbook::current_popup(), "Find in Logbook");
    for (const auto& line : find->label_list())
        for (const std::string& problem : problems_of(line.text(logbook_search::station_location_width(find->log_entry_list()))))
            ADD_FAILURE() << "a result line: " << problem;
    find->on_close();

    dialog_qth_manager::show_dialog({}, w().popup_host());
    ASSERT_EQ(f.front_title(), "QTH Manager");
    check(f.front(), "the QTH Manager");
    f.front()->dismiss();

    panel().on_list_clicked(panel().list_labels()[4], "open");
    ASSERT_NE(w()._log_widget, nullptr);
    check(w()._log_widget, "the log editor");
}

TEST_F(LogbookPanelInWindow, TheMoreMenusLogbookRowsChooseAFileWhoseMergeThePanelShows)
{
    const fs::path folder = fs::path(dir.path().toStdString()) / "club";
    fs::create_directories(folder);
    const std::string other_log = R"({"date": "2024-03-15 18:07", "frequency_khz": 1000.0, "station": "Theirs", )"
                                  R"("country": "D", "language": "", "qth": ""})";
    std::ofstream(folder / "CLUB.JSON") << "[" << other_log << "]";
    std::ofstream(folder / "notes.txt") << "x";
    preferences::set_pref("log", "logfile_import_path", folder.string());
    log(1000, begin() + 60s, "Mine");
    w().move_player_to(1000, begin() + 10s);
    w().on_show_logbook_widget();
    ASSERT_EQ(listed(), std::vector<std::string>{"Mine"});

    // without a file nothing happens and the folder stays
    w().on_import_logbook("import", std::nullopt);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(preferences::get_pref("log", "logfile_import_path"), folder.string());

    for (const auto& [command, title, load] : std::vector<std::tuple<std::string, QString, QString>>{
             {"logbook_import", "Import logs from another logbook and add it to this logbook", "Import Logs"},
             {"logbook_sync", "Synchronize local and external logbook", "Synchronize Logbooks"}}) {
        w().analysis_options_callback(command, nullptr);
        ASSERT_NE(dialog_file_browser::current_popup(), nullptr) << command;
        EXPECT_EQ(f.front_title(), title.toStdString());
        auto* browser = static_cast<dialog_file_browser::FileBrowser*>(f.front()->content());
        settle_reading(dialog_file_browser::detail::readings(), [browser] { return browser->reading(); });
        EXPECT_EQ(fs::path(browser->path()), folder);
        ASSERT_EQ(browser->file_list().size(), 1u) << "the .json files in any letter case";
        EXPECT_EQ(browser->file_list()[0].name, "CLUB.JSON");
        bool labelled = false;
        for (auto* b : f.front()->content()->findChildren<QPushButton*>())
            labelled = labelled || b->text() == load;
        EXPECT_TRUE(labelled) << load.toStdString();
        if (command == "logbook_import") {
            f.front()->dismiss();
            continue;
        }
        // the file chosen merges both ways; the panel lists the log it brought
        browser->on_file_label_clicked(0, true);
        settled();
        EXPECT_EQ(f.front_title(), "Log Import Complete");
        EXPECT_EQ(f.front_text(), "Added 1 logs.");
        EXPECT_EQ(listed(), (std::vector<std::string>{"Theirs", "Mine"}));  // newest first
        EXPECT_EQ(json_writer::load_file(folder / "CLUB.JSON").size(), 2u);
        EXPECT_TRUE(fs::exists(folder / "CLUB_pre_merge.JSON"));
    }
    EXPECT_EQ(preferences::get_pref("log", "logfile_import_path"), folder.string());

    // a logbook whose station name is not UTF-8: both refuse it with its name and the reason
    f.answer_front();  // the report of the synchronisation above
    ASSERT_EQ(f.front(), nullptr);
    const fs::path latin1 = folder / "latin1" / "latin1.json";
    fs::create_directories(latin1.parent_path());
    std::ofstream(latin1) << "[" << R"({"date": "2024-03-15 18:07", "frequency_khz": 1000.0, "station": "Caf)"
                          << "\xe9\xff" << R"(", "country": "D", "language": "", "qth": ""})" << "]";
    preferences::set_pref("log", "logfile_import_path", latin1.parent_path().string());
    const auto before = listed();
    for (const char* command : {"logbook_import", "logbook_sync"}) {
        w().analysis_options_callback(command, nullptr);
        auto* browser = static_cast<dialog_file_browser::FileBrowser*>(f.front()->content());
        settle_reading(dialog_file_browser::detail::readings(), [browser] { return browser->reading(); });
        ASSERT_EQ(browser->file_list().size(), 1u);
        ASSERT_EQ(browser->file_list()[0].name, "latin1.json");
        browser->on_file_label_clicked(0, true);
        settled();
        EXPECT_EQ(f.front_title(), "Import failed") << command;
        EXPECT_TRUE(f.front_text().starts_with("Failed to read " + latin1.string() +
                                               "\nText that is not UTF-8 in a string (at byte "))
            << f.front_text();
        f.answer_front();
        EXPECT_EQ(listed(), before);
    }
}

TEST_F(LogbookPanelInWindow, WheelTuningPointsThePanelOnceTheFrequencyHasStayedAndAClickAtOnce)
{
    const auto inside = std::chrono::floor<std::chrono::minutes>(begin() + 60s);
    log(990, inside, "Ninety");
    log(1000, inside, "Thousand");
    log(1010, inside, "Ten");
    log(970, inside, "Seventy");
    w().move_player_to(970, begin() + 40s);
    w().player->halt();
    w().on_show_logbook_widget();
    ASSERT_EQ(listed(), std::vector<std::string>{"Seventy"});
    // one notch a second: the panel stays where it was until 3 s after the last
    for (const double khz : {990.0, 1000.0, 1010.0}) {
        w().tune_frequency(khz, true);
        EXPECT_EQ(w().coordinates_player.frequency_khz(), khz);
        f.clock.advance(1);
        EXPECT_EQ(listed(), std::vector<std::string>{"Seventy"}) << khz;
    }
    f.clock.advance(1.9);
    EXPECT_EQ(listed(), std::vector<std::string>{"Seventy"});
    f.clock.advance(0.2);
    EXPECT_EQ(listed(), std::vector<std::string>{"Ten"});
    const auto rows = panel().list_labels();
    f.clock.advance(10);
    EXPECT_EQ(panel().list_labels(), rows) << "pointed once";
    // a click-tune follows at once
    w().tune_frequency(990);
    EXPECT_EQ(listed(), std::vector<std::string>{"Ninety"});
}
