// The Database panel offscreen with the manual clock, over station lists
// and schedules written into the test's program folder: the rows and their
// columns on screen, locations, time of day, carrier marks and their
// scrolling, sorting, the database button and Add Log.
#include "panels/database_widget.h"
#include "panels_fixture.h"
#include "station_list_writer.h"
#include "station_modules.h"

#include "base/constants.h"
#include "base/osapi_directories.h"
#include "stations/list_file.h"
#include "stations/update_task.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <map>
#include <fstream>

namespace {

namespace w = station_list_writer;
using database_widget::ClickableDatabaseLabel;
using database_widget::DatabaseWidget;
using constants::ShortwaveSource;
using namespace std::chrono_literals;

struct QueuedTask {
    std::string title;
    background_task_scheduler::TaskCallback callback;
};

class DatabasePanel : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        reset_station_modules();
        list_file::set_sleep([](double) {});
        update_task::set_task_queue([this](const std::string& title, multiprocessing_pool::Job,
                                           background_task_scheduler::TaskCallback callback, double) {
            tasks.push_back({title, std::move(callback)});
            return true;
        });
        std::ofstream(folder.path() / "itu.csv") << "D,Germany,1,Europe\nF,France,1,Europe\nCHN,China,3,Asia\n"
                                                    "USA,United States,2,America\n";
        country_container::detail::use_table_file(folder.path() / "itu.csv");
        host.window.resize(1400, 900);
    }
    void TearDown() override
    {
        delete panel;
        PanelsTest::TearDown();
        country_container::detail::use_table_file({});
        update_task::set_task_queue({});
        list_file::set_sleep({});
        reset_station_modules();
    }
    DatabaseWidget& make(int width = 1200, int height = 250)
    {
        panel = new DatabaseWidget([this](const std::string& c, const log_entry::LogEntry& e) { sent.emplace_back(c, e); },
                                   &host.window);
        panel->setGeometry(0, 0, width, gui::dp(height));
        panel->show();
        QApplication::processEvents();
        return *panel;
    }
    static void write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static void aoki(const std::vector<w::AokiEntry>& entries)
    {
        std::vector<std::string> lines;
        for (const auto& e : entries)
            lines.push_back(w::aoki_line(e));
        write(osapi_directories::get_aoki_path(), w::aoki_file(lines));
        preferences::set_pref("database", "shortwave_source", std::string(ShortwaveSource::AOKI));
    }
    // MWLIST entries "Station 00", "Station 01", ... on channel 999 at the
    // exact frequencies given ("" for none), some with remarks.
    static void turtle(const std::vector<std::string>& exact, const std::map<std::size_t, std::string>& remarks = {})
    {
        std::vector<w::TurtleEntry> entries;
        for (std::size_t i = 0; i < exact.size(); ++i)
            entries.push_back({.channel = "999", .names = fmt::format("Station {:02}", i), .exact = exact[i],
                               .remarks = remarks.count(i) ? remarks.at(i) : ""});
        write(osapi_directories::get_turtle_path(), w::turtle_file(entries));
    }
    std::vector<std::string> listed() const
    {
        std::vector<std::string> names;
        for (const auto& s : panel->station_list())
            names.push_back(s->station);
        return names;
    }
    QPushButton* control(const char* id) const { return panel->findChild<QPushButton*>(id); }
    QPushButton* location(const char* name) const
    {
        for (auto* b : panel->location_buttons())
            if (b->text() == name)
                return b;
        return nullptr;
    }
    std::string description(const char* id) const { return panel->findChild<QLabel*>(id)->text().toStdString(); }
    static void tap(QWidget* target, QEvent::Type type = QEvent::MouseButtonPress)
    {
        const QPoint inside(target->width() / 2, target->height() / 2);
        QMouseEvent e(type, inside, target->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    std::vector<QColor> arrows() const
    {
        std::vector<QColor> colors;
        for (auto* label : panel->list_labels())
            colors.push_back(label->arrow_color());
        return colors;
    }

    DatabaseWidget* panel = nullptr;
    std::vector<std::pair<std::string, log_entry::LogEntry>> sent;
    std::vector<QueuedTask> tasks;
};

// Whether a cell of the fixed-width row holds ink (white text).
bool inked(const QImage& row, int cell, int cell_width)
{
    for (int x = cell * cell_width; x < (cell + 1) * cell_width && x < row.width(); ++x)
        for (int y = 0; y < row.height(); ++y)
            if (qRed(row.pixel(x, y)) > 150)
                return true;
    return false;
}

TEST_F(DatabasePanel, RowsOnScreenPlaceTheirColumnsByCharacter)
{
    aoki({{.frequency = "6000", .station = "Radio", .language = "English", .location = "Berlin", .itu = "D"}});
    auto& p = make();
    p.on_frequency_changed(6000);
    ASSERT_EQ(p.list_labels().size(), 1u);
    // a cell is the "X" advance rounded up, and every character takes one
    QFont plain(p.row_font().family());
    plain.setPixelSize(gui::dp(13));
    const int cell = static_cast<int>(std::ceil(QFontMetricsF(plain).horizontalAdvance(QLatin1Char('X'))));
    EXPECT_EQ(p.fixed_font_width(), cell);
    EXPECT_EQ(QFontMetrics(p.row_font()).horizontalAdvance("0123456789"), 10 * cell);
    const QString text = p.list_labels()[0]->text();
    EXPECT_EQ(text.left(19), "  6000      D    Ra");
    // the panel's pixels under the row, its background included
    auto* label = p.list_labels()[0];
    const QImage row = p.grab(QRect(label->mapTo(&p, QPoint(0, 0)), label->size())).toImage();
    ASSERT_GE(row.width(), 30 * cell);
    // "  6000      D    Radio   Berlin": the ITU code in the 13th cell, the
    // station from the 18th, the location after the 7 of the station column
    const std::vector<int> blank = {0, 1, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 22, 23, 24};
    const std::vector<int> ink = {2, 3, 4, 5, 12, 17, 18, 19, 20, 21, 25};
    for (const int c : blank)
        EXPECT_FALSE(inked(row, c, cell)) << "cell " << c;
    for (const int c : ink)
        EXPECT_TRUE(inked(row, c, cell)) << "cell " << c;
    // the language ends at the last character that fits the list
    const int characters = (p.findChild<QWidget*>("list_space")->width() - gui::dp(12)) / cell;
    EXPECT_EQ(text.size(), characters);
    EXPECT_TRUE(text.endsWith(" English"));
    p.resize(900, p.height());
    QApplication::processEvents();
    const int narrower = (p.findChild<QWidget*>("list_space")->width() - gui::dp(12)) / cell;
    EXPECT_LT(narrower, characters);
    EXPECT_EQ(p.list_labels()[0]->text().size(), narrower);
}

TEST_F(DatabasePanel, ALocationGivesWayToTheLanguage)
{
    write(osapi_directories::get_fmlist_path("AM"),
          w::fmlist_file({w::am_line({.frequency = "6000", .itu = "CHN", .language = "Chinese", .station = "Radio",
                                      .location = std::string(40, 'L')})}));
    preferences::set_pref("database", "shortwave_source", std::string(ShortwaveSource::FMSCAN));
    auto& p = make();
    p.on_frequency_changed(6000);
    // 30 characters for the location column: the list as wide as the head and 30 cells
    const std::string head = "  6000      CHN  Radio   ";
    auto* list_space = p.findChild<QWidget*>("list_space");
    const int wanted = static_cast<int>(head.size() + 30) * p.fixed_font_width() + gui::dp(12);
    p.resize(p.width() + wanted - list_space->width(), p.height());
    QApplication::processEvents();
    ASSERT_EQ(list_space->width(), wanted);
    // a 40-character location cut to 22, a blank, the 7-letter language
    EXPECT_EQ(p.list_labels()[0]->text().toStdString(), head + std::string(22, 'L') + " Chinese");
}

// A station of 10 000 characters in a list is shortened within the station
// column, whole as its row's tooltip: every row keeps its location and
// language in view, and the header its width.
TEST_F(DatabasePanel, ALongStationNameIsShortenedWithinItsColumn)
{
    const std::string name = "Radio " + std::string(10'000, 'N');
    write(osapi_directories::get_fmlist_path("AM"),
          w::fmlist_file({w::am_line({.frequency = "6000", .itu = "D", .language = "English", .station = name,
                                      .location = "Berlin"}),
                          w::am_line({.frequency = "6000", .itu = "AUT", .language = "German", .station = "Short",
                                      .location = "Wien"})}));
    preferences::set_pref("database", "shortwave_source", std::string(ShortwaveSource::FMSCAN));
    auto& p = make();
    p.on_frequency_changed(6000);
    ASSERT_EQ(p.list_labels().size(), 2u);
    EXPECT_EQ(p.station_space(), database_widget::kMostStationCharacters + 1);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string text = p.list_labels()[i]->text().toStdString();
        EXPECT_NE(text.find(i == 0 ? "Berlin" : "Wien"), std::string::npos) << text.substr(0, 80);
        EXPECT_NE(text.find(i == 0 ? "English" : "German"), std::string::npos);
    }
    EXPECT_EQ(p.list_labels()[0]->text().toStdString().substr(17, 39 + 3), "Radio " + std::string(33, 'N') + "\u2026");
    EXPECT_EQ(p.list_labels()[0]->toolTip(), gui::hover_text(QString::fromStdString(name)));
    EXPECT_EQ(p.list_labels()[1]->toolTip(), "");
    EXPECT_EQ(control("sortbutton_station")->width(),
              static_cast<int>(p.fixed_font_width() * (database_widget::kMostStationCharacters + 1 + 1.5)));
}

TEST_F(DatabasePanel, RowColoursMarksAndTaps)
{
    aoki({{.station = "First"}, {.station = "Second"}});
    auto& p = make();
    p.on_frequency_changed(6000);
    auto* row = p.list_labels()[0];
    EXPECT_EQ(row->bg_color(), ClickableDatabaseLabel::color_def);
    EXPECT_EQ(row->bg_color(), p.palette().color(QPalette::Window));  // no background of its own
    EXPECT_EQ(row->text_color(), ClickableDatabaseLabel::text_color_normal);
    EXPECT_EQ(row->arrow_color().alpha(), 0);
    row->set_marker(true, true);
    EXPECT_EQ(row->arrow_color(), ClickableDatabaseLabel::arrow_color_match);
    row->set_marker(false, true);
    EXPECT_EQ(row->arrow_color(), ClickableDatabaseLabel::arrow_color_range);
    tap(row);
    EXPECT_EQ(p.selected_index(), 0u);
    EXPECT_EQ(row->bg_color(), ClickableDatabaseLabel::color_sel);
    row->set_enabled(false);
    EXPECT_EQ(row->bg_color(), ClickableDatabaseLabel::color_sel);
    EXPECT_EQ(row->text_color(), ClickableDatabaseLabel::text_color_disabled);
    EXPECT_TRUE(control("btn_add_log")->isEnabled());
    EXPECT_EQ(description("description1"), "  250kW  0600-0800");
    EXPECT_EQ(description("description2"), "  azimuth 315");
    EXPECT_TRUE(sent.empty());
    // the list's rows are as tall as the view while they are few
    EXPECT_EQ(p.findChild<QWidget*>("list_space")->height(), p.scroll_view()->viewport()->height());
}

TEST_F(DatabasePanel, ADoubleTapLogsTheStationWithTheChannel)
{
    auto& p = make();
    // MWLIST entries carry an area: "station, location, area"
    write(osapi_directories::get_turtle_path(),
          w::turtle_file({{.channel = "999", .itu = "D", .names = "Radio Area,,Bavaria"},
                          {.channel = "999", .itu = "D", .names = "Radio Town,Munich,Bavaria"}}));
    p.on_frequency_changed(999);
    ASSERT_EQ(p.list_labels().size(), 2u);
    EXPECT_TRUE(p.list_labels()[0]->text().endsWith("Radio Area   (Bavaria)"));
    tap(p.list_labels()[0]);
    tap(p.list_labels()[0], QEvent::MouseButtonDblClick);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "add_log");
    const auto& entry = sent[0].second;
    EXPECT_EQ(entry.station, "Radio Area");
    EXPECT_EQ(entry.location, "");  // the area alone is not logged
    EXPECT_EQ(entry.frequency_khz, 999);
    EXPECT_EQ(entry.itu_country, "D");
    p.on_list_clicked(p.list_labels()[1]);
    p.on_add_log();
    EXPECT_EQ(sent.back().second.location, "Munich (Bavaria)");
    // the AOKI schedule's language names its ISO 639-2 code
    aoki({{.station = "Voice", .language = "English"}});
    p.on_frequency_changed(6000);
    p.on_list_clicked(p.list_labels()[0], "open");
    EXPECT_EQ(sent.back().second.language, "English");
    EXPECT_EQ(sent.back().second.lang_iso639_2, "eng");
    EXPECT_EQ(sent.back().second.frequency_khz, 6000);
}

TEST_F(DatabasePanel, LocationButtons)
{
    aoki({{.station = "German", .itu = "D"}, {.station = "Chinese", .itu = "CHN"}, {.station = "Nowhere", .itu = ""}});
    auto& p = make();
    ASSERT_EQ(p.location_buttons().back()->text(), "All");
    EXPECT_TRUE(location("All")->isChecked());
    p.on_frequency_changed(6000);
    EXPECT_EQ(listed(), (std::vector<std::string>{"German", "Chinese", "Nowhere"}));
    // "All" down with no backup yet stays down
    location("All")->click();
    EXPECT_TRUE(location("All")->isChecked());
    location("Europe")->click();
    location("Asia")->click();
    EXPECT_FALSE(location("All")->isChecked());
    EXPECT_EQ(listed(), (std::vector<std::string>{"German", "Chinese", "Nowhere"}));
    location("Asia")->click();
    EXPECT_EQ(listed(), (std::vector<std::string>{"German", "Nowhere"}));
    EXPECT_EQ(preferences::get_pref("gui", "flist_active_locations"), (json_value::Json{"Europe"}));
    location("Asia")->click();
    location("All")->click();  // every location up, "All" down
    EXPECT_TRUE(location("All")->isChecked());
    EXPECT_FALSE(location("Europe")->isChecked() || location("Asia")->isChecked());
    EXPECT_EQ(p.active_locations(), std::vector<std::string>{"All"});
    location("All")->click();  // the choice before comes back
    EXPECT_FALSE(location("All")->isChecked());
    EXPECT_TRUE(location("Europe")->isChecked() && location("Asia")->isChecked());
    location("Europe")->click();
    location("Asia")->click();  // the last one up sets "All" down
    EXPECT_TRUE(location("All")->isChecked());

    // a panel made later starts with the stored choice; names of no location get no button
    const struct {
        json_value::Json stored;
        bool all;
        bool europe;
    } stored[] = {{json_value::Json::array(), true, false},
                  {{"Atlantis"}, false, false},
                  {{"Europe", "Atlantis"}, false, true}};
    for (const auto& c : stored) {
        delete panel;
        preferences::set_pref("gui", "flist_active_locations", c.stored);
        make();
        EXPECT_EQ(location("All")->isChecked(), c.all) << c.stored.dump();
        EXPECT_EQ(location("Europe")->isChecked(), c.europe) << c.stored.dump();
        EXPECT_EQ(location("Atlantis"), nullptr);
    }
    panel->on_frequency_changed(6000);
    EXPECT_EQ(panel->active_locations(), std::vector<std::string>{"Europe"});
}

// The location buttons share the column (21 of them in a 250 dp panel: 8
// each at 100 %): where one column gives each less than a legible label
// needs, they stand in two; each label stands inside its own button, and a
// tall panel keeps the standard size.
TEST_F(DatabasePanel, LocationLabelsStandInsideTheirButtonsOfAnyHeight)
{
    const int standard = QFontInfo(QApplication::font()).pixelSize();
    make();
    const int count = static_cast<int>(panel->location_buttons().size());
    ASSERT_GE(count, 2);
    const auto* column = panel->findChild<QWidget*>("location_button_space");
    const int header = panel->height() - column->height();
    const int legible = gui::dp(DatabaseWidget::kLegibleLocationButtonDp);
    for (const int each : {8, legible - 1, legible, 60}) {
        SCOPED_TRACE(each);
        delete panel;
        auto& p = make(1200, header + count * each);
        const auto& buttons = p.location_buttons();
        column = p.findChild<QWidget*>("location_button_space");
        const int columns = each < legible ? 2 : 1;
        EXPECT_EQ(column->width(), gui::dp(120) * columns);
        const int rows = (count + columns - 1) / columns;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            QPushButton* b = buttons[i];
            EXPECT_NEAR(b->height(), count * each / rows, 1);
            const QFontMetrics metrics(b->font());
            EXPECT_LE(metrics.height(), b->height() - 2) << b->text().toStdString();
            EXPECT_LE(QFontInfo(b->font()).pixelSize(), standard);
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(b->geometry().intersects(buttons[j]->geometry()));
        }
        // down the first column, then the second
        EXPECT_EQ(buttons[static_cast<std::size_t>(rows) - 1]->x(), 0);
        if (columns == 2) {
            EXPECT_GT(buttons.back()->x(), 0);
        }
        if (buttons.front()->height() > 2 * standard) {
            EXPECT_EQ(QFontInfo(buttons.front()->font()).pixelSize(), standard);
        }
    }
}

TEST_F(DatabasePanel, TimeOfDayAndTheOnAirButton)
{
    aoki({{.station = "Morning", .times = "0600-0800"}, {.station = "Midnight", .times = "2300-0100"},
          {.station = "Always", .times = "0000-2400"}});
    auto& p = make();
    p.on_frequency_changed(6000);
    control("btn_active")->click();  // On Air before the time is known lists everything
    EXPECT_EQ(preferences::get_pref("database", "on_air_only"), true);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Morning", "Midnight", "Always"}));
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1));
    p.on_time_changed(day + 7h + 30min + 10s);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Morning", "Always"}));
    const auto before = p.list_labels();
    p.on_time_changed(day + 7h + 30min + 59s);  // the same minute: nothing
    EXPECT_EQ(p.list_labels(), before);
    EXPECT_EQ(p.current_time(), day + 7h + 30min);
    p.on_time_changed(day + 23h + 30min);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Midnight", "Always"}));
    control("btn_active")->click();  // everything again, the rows off the air grey
    EXPECT_EQ(listed(), (std::vector<std::string>{"Morning", "Midnight", "Always"}));
    EXPECT_EQ(p.list_labels()[0]->text_color(), ClickableDatabaseLabel::text_color_disabled);
    EXPECT_EQ(p.list_labels()[1]->text_color(), ClickableDatabaseLabel::text_color_normal);
    // a row selected before a rebuild stays selected
    p.on_list_clicked(p.list_labels()[2]);
    control("btn_active")->click();
    ASSERT_EQ(p.selected_index(), 1u);
    EXPECT_EQ(listed()[1], "Always");
}

class CarrierMarks : public DatabasePanel {
protected:
    void SetUp() override
    {
        DatabasePanel::SetUp();
        // sorted by frequency: 01 02 08 03 04 05 06 07 09 ... 17, then 00 without an exact frequency
        turtle({"", "998.990", "998.995", "999.0002", "999.010", "999.020", "999.030", "999.060", "998.9998",
                "999.100", "999.110", "999.120", "999.130", "999.140", "999.150", "999.160", "999.170", "999.180"},
               {{7, "[998.9-999.1]"}});
        make(1200, 150);
        panel->set_tolerance_hz(0.5);
        panel->on_frequency_changed(999);
    }
};

TEST_F(CarrierMarks, DirectAndRangeMarksScrollToTheMiddleOfTheDirectOnes)
{
    auto& p = *panel;
    ASSERT_EQ(p.list_labels().size(), 18u);
    EXPECT_EQ(listed().back(), "Station 00");  // stations of known frequency first
    QScrollBar* bar = p.scroll_view()->verticalScrollBar();
    gui::scroll_into_view(p.scroll_view(), p.list_labels().back(), 0);
    ASSERT_GT(bar->value(), 0);
    p.on_frequency_exact(999, 999.0);
    const auto a = arrows();
    EXPECT_EQ(listed()[2], "Station 08");
    EXPECT_EQ(listed()[3], "Station 03");
    for (std::size_t i = 0; i < a.size(); ++i) {
        const QColor expected = i == 2 || i == 3 ? ClickableDatabaseLabel::arrow_color_match
                                : i == 7          ? ClickableDatabaseLabel::arrow_color_range
                                                  : ClickableDatabaseLabel::arrow_color_hidden;
        EXPECT_EQ(a[i], expected) << "row " << i;
    }
    // scrolled up to row (2 + 3) / 2 = 2, with half the view's height above it
    EXPECT_EQ(bar->value(), std::max(0, p.list_labels()[2]->y() - p.scroll_view()->height() / 2));
    EXPECT_EQ(p.frequency_exact_khz(), 999.0);
    // with no direct match the nearest station is scrolled to
    p.set_tolerance_hz(0);
    gui::scroll_into_view(p.scroll_view(), p.list_labels().back(), 0);
    p.on_frequency_exact(999, 999.128);
    EXPECT_EQ(listed()[11], "Station 12");
    EXPECT_EQ(bar->value(), std::max(0, p.list_labels()[11]->y() - p.scroll_view()->height() / 2));
}

TEST_F(CarrierMarks, DirectMatchesOnRowsThreeAndEightScrollToRowFive)
{
    auto& p = *panel;
    p.on_sort("station");  // Station 00, 01, ...: the matches on rows 3 and 8
    EXPECT_TRUE(p.auto_scroll());  // nothing was selected
    gui::scroll_into_view(p.scroll_view(), p.list_labels().back(), 0);
    p.on_frequency_exact(999, 999.0);
    EXPECT_EQ(arrows()[3], ClickableDatabaseLabel::arrow_color_match);
    EXPECT_EQ(arrows()[8], ClickableDatabaseLabel::arrow_color_match);
    EXPECT_EQ(p.scroll_view()->verticalScrollBar()->value(),
              std::max(0, p.list_labels()[5]->y() - p.scroll_view()->height() / 2));
}

TEST_F(CarrierMarks, AReportWithinTheStoredTenthOfAHertzChangesNothing)
{
    auto& p = *panel;
    p.on_frequency_exact(999, 999.00004);
    EXPECT_EQ(p.frequency_exact_khz(), 999.0);
    p.list_labels()[2]->set_marker(false, false);
    p.on_frequency_exact(999, 999.00009);  // the same number of 0.1 Hz steps: nothing
    EXPECT_EQ(p.list_labels()[2]->arrow_color().alpha(), 0);
    EXPECT_EQ(p.frequency_exact_khz(), 999.0);
    // the same on shortwave: the stored carrier is kept to the 0.1 Hz step
    aoki({{.frequency = "6000"}});
    p.on_frequency_changed(6000);
    p.on_frequency_exact(6000, 6000.00004);
    p.on_frequency_exact(6000, 6000.00009);
    EXPECT_EQ(p.frequency_exact_khz(), 6000.0);
    // a fresh channel rounds: 6000.00006 is kept as 6000.0001, and the same report again marks again
    p.on_frequency_changed(999);
    p.on_frequency_exact(999, 999.00006);
    EXPECT_EQ(p.frequency_exact_khz(), 999.0001);
    p.list_labels()[2]->set_marker(false, false);
    p.on_frequency_exact(999, 999.00006);
    EXPECT_EQ(p.list_labels()[2]->arrow_color(), ClickableDatabaseLabel::arrow_color_match);
}

TEST_F(CarrierMarks, OnlyADemodulatorOnTheStationsCarrierMarks)
{
    auto& p = *panel;
    p.on_frequency_exact(999, 999.0);
    p.set_demodulator("AM");
    EXPECT_FALSE(p.station_match());
    for (const auto& c : arrows())
        EXPECT_EQ(c.alpha(), 0);
    p.on_frequency_exact(999, 999.0100);  // stored, not shown
    EXPECT_EQ(arrows()[4].alpha(), 0);
    p.set_demodulator("SAM");
    EXPECT_EQ(listed()[4], "Station 04");
    EXPECT_EQ(arrows()[4], ClickableDatabaseLabel::arrow_color_match);  // 999.010 at once
    p.set_demodulator("no such demodulator");  // counts as AM
    EXPECT_FALSE(p.station_match());
}

TEST_F(CarrierMarks, NothingIsMarkedOnAnEmptyListAndANewerListBringsTheMarksBack)
{
    auto& p = *panel;
    p.on_frequency_exact(999, 999.0);
    // a newer MWLIST file: the rows are made anew and marked for the stored carrier
    turtle({"999.000", "999.500"});
    turtle_container::force_reload();
    p.on_new_database_loaded();
    EXPECT_EQ(arrows()[0], ClickableDatabaseLabel::arrow_color_match);
    EXPECT_EQ(arrows()[1].alpha(), 0);
    // equal distances and no direct match: the earlier row is scrolled to (no move in a short list)
    p.set_tolerance_hz(0);
    p.on_frequency_exact(999, 999.25);
    EXPECT_EQ(arrows()[0].alpha(), 0);
    // an empty list ignores reports, even for another channel
    p.on_frequency_changed(1200);
    ASSERT_TRUE(p.station_list().empty());
    p.on_frequency_exact(999, 999.0);
    EXPECT_EQ(p.frequency_khz(), 1200);
    EXPECT_FALSE(p.frequency_exact_khz());
}

TEST_F(DatabasePanel, Sorting)
{
    aoki({{.station = "b station", .itu = "F"}, {.station = "A station", .itu = "D"},
          {.station = "C station", .itu = "D"}, {.station = "a station", .itu = "CHN"}});
    auto& p = make();
    control("sortbutton_station")->click();  // an empty list: nothing
    EXPECT_EQ(p.sort_item(), "frequency");
    p.on_frequency_changed(6000);
    const std::vector<std::string> file = {"b station", "A station", "C station", "a station"};
    EXPECT_EQ(listed(), file);
    p.on_list_clicked(p.list_labels()[1]);
    control("sortbutton_station")->click();
    EXPECT_EQ(listed(), (std::vector<std::string>{"A station", "C station", "a station", "b station"}));
    EXPECT_EQ(p.selected_index(), 0u);  // the same station, in its new row
    EXPECT_EQ(p.list_labels()[0]->bg_color(), ClickableDatabaseLabel::color_sel);
    EXPECT_FALSE(p.auto_scroll());
    control("sortbutton_station")->click();
    EXPECT_EQ(listed(), (std::vector<std::string>{"b station", "a station", "C station", "A station"}));
    control("sortbutton_itu")->click();  // ascending; equal codes keep the file's order
    EXPECT_EQ(listed(), (std::vector<std::string>{"a station", "A station", "C station", "b station"}));
    control("sortbutton_itu")->click();
    EXPECT_EQ(listed(), (std::vector<std::string>{"b station", "A station", "C station", "a station"}));
    control("sortbutton_frequency")->click();  // the list's own order
    EXPECT_EQ(listed(), file);
    control("sortbutton_frequency")->click();  // reversed
    EXPECT_EQ(listed(), (std::vector<std::string>{"a station", "C station", "A station", "b station"}));
    // the sort buttons fit the station column
    EXPECT_EQ(control("sortbutton_station")->width(), static_cast<int>(p.fixed_font_width() * (10 + 1.5)));
    // another channel sorts by frequency again
    p.on_frequency_changed(6005);
    EXPECT_EQ(p.sort_item(), "frequency");
    EXPECT_EQ(p.sort_dir(), "normal");
}

// A notice is a row that is read, never chosen: a tap or a double tap on
// it selects nothing and opens no log, Add Log stays off, also after a sort.
TEST_F(DatabasePanel, NoticesAreRowsThatAreNeverSelected)
{
    const auto never_selected = [&](DatabaseWidget& p) {
        for (auto* row : p.list_labels()) {
            tap(row);
            tap(row, QEvent::MouseButtonDblClick);
            EXPECT_EQ(row->bg_color(), ClickableDatabaseLabel::color_def) << row->text().toStdString();
        }
        p.on_add_log();
        EXPECT_FALSE(p.selected_index());
        EXPECT_FALSE(p.get_selected_station());
        EXPECT_FALSE(control("btn_add_log")->isEnabled());
        EXPECT_EQ(description("description1"), "");
        EXPECT_TRUE(sent.empty());
    };
    auto& p = make();
    preferences::set_pref("database", "shortwave_source", std::string(ShortwaveSource::EIBI));
    p.on_frequency_changed(6000);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Address of the EiBi schedule is not defined.",
                                                  "Open Setup dialog for configuration."}));
    never_selected(p);
    control("sortbutton_station")->click();
    never_selected(p);
    // a damaged list's notices
    write(osapi_directories::get_turtle_path(), "not a list");
    p.on_frequency_changed(999);
    ASSERT_EQ(p.list_labels().size(), 2u);
    never_selected(p);
}

// A damaged MWLIST database as the panel shows it in a fresh home (no
// account): the file's name and why, where it is kept now, never "not
// defined".
TEST_F(DatabasePanel, ADamagedListNamesItsFileAndWhereItIsKept)
{
    const auto path = osapi_directories::get_turtle_path();
    write(path, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    auto& p = make();
    p.on_frequency_changed(999);
    const auto aside = path.parent_path() / "turtle_corrupted1.txt";
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "The MWLIST database " + path.string() + " cannot be read: its first line is not the MWLIST header.",
                            "The damaged file is kept as " + aside.string() + "."}));
    EXPECT_EQ(std::filesystem::file_size(aside), 16u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A notice is read whole however narrow the list: in lines from the station
// column on, each within the row, the row as high as its lines; the station
// column keeps the width of the stations.
TEST_F(DatabasePanel, NoticesAreBrokenIntoLinesOfTheListsWidth)
{
    write(osapi_directories::get_turtle_path(), "not a list");
    auto& p = make(500);
    p.on_frequency_changed(999);
    QApplication::processEvents();
    const auto without_blanks = [](QString t) { return t.remove(' ').toStdString(); };
    const QFontMetrics metrics(p.row_font());
    const int indent = p.fixed_font_width() * database_widget::STATION_COLUMN;
    ASSERT_EQ(p.list_labels().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const ClickableDatabaseLabel* row = p.list_labels()[i];
        SCOPED_TRACE(row->text().toStdString());
        EXPECT_GT(row->lines().size(), 1);
        EXPECT_EQ(without_blanks(row->lines().join("")), without_blanks(QString::fromStdString(listed()[i])));
        EXPECT_EQ(row->height(), row->lines().size() * p.label_height());
        for (const QString& line : row->lines())
            EXPECT_LE(indent + metrics.horizontalAdvance(line), row->width() - 12) << line.toStdString();
    }
    EXPECT_EQ(p.station_space(), 7);
}

TEST_F(DatabasePanel, TheDatabaseButtonStepsThroughTheShortwaveLists)
{
    turtle({"999.000"});
    aoki({{.station = "From AOKI"}});
    write(osapi_directories::get_fmlist_path("AM"), w::fmlist_file({w::am_line({.frequency = "6000"})}));
    auto& p = make();
    p.on_frequency_changed(999);
    EXPECT_EQ(control("btn_database")->text(), "MWLIST");
    EXPECT_FALSE(control("btn_database")->isEnabled());
    p.on_frequency_changed(6000);
    EXPECT_EQ(control("btn_database")->text(), "AOKI");
    ASSERT_TRUE(control("btn_database")->isEnabled());
    p.on_list_clicked(p.list_labels()[0]);
    control("btn_database")->click();
    EXPECT_EQ(control("btn_database")->text(), "FMSCAN AM");
    EXPECT_EQ(listed(), std::vector<std::string>{"Radio AM"});
    EXPECT_EQ(description("description1"), "");
    EXPECT_TRUE(p.auto_scroll());
    EXPECT_FALSE(p.is_aoki_shortwave());
    control("btn_database")->click();
    EXPECT_TRUE(p.is_aoki_shortwave());
    // nothing to step to: nothing changes
    std::filesystem::remove(osapi_directories::get_fmlist_path("AM"));
    std::filesystem::remove(osapi_directories::get_aoki_path());
    preferences::set_pref("database", "shortwave_source", std::string(ShortwaveSource::FMSCAN));
    p.update_list();
    const auto rows = p.list_labels();
    const bool auto_scroll = p.auto_scroll();
    EXPECT_FALSE(control("btn_database")->isEnabled());
    p.on_database_button();
    EXPECT_EQ(p.list_labels(), rows);
    EXPECT_EQ(p.auto_scroll(), auto_scroll);
}

TEST_F(DatabasePanel, WithoutAFrequencyTheListStaysEmptyAndNothingIsStored)
{
    aoki({{}});
    auto& p = make();
    p.set_passband_hz(database_widget::Range{-4500, 4500});  // before any channel: only stored
    EXPECT_TRUE(p.is_free_tuning());
    p.update_list();
    EXPECT_TRUE(p.station_list().empty());
    EXPECT_FALSE(control("btn_add_log")->isEnabled());
    EXPECT_EQ(control("btn_database")->text(), "");
    EXPECT_FALSE(control("btn_database")->isEnabled());
    EXPECT_EQ(preferences::get_pref("gui", "flist_active_locations"), (json_value::Json{"All"}));
    EXPECT_TRUE(tasks.empty());
}

TEST_F(DatabasePanel, ThePassbandRebuildsOnlyForOtherStations)
{
    aoki({{.frequency = "6000", .station = "Six"}, {.frequency = "6005", .station = "Six-o-five"}});
    auto& p = make();
    p.on_frequency_changed(6000);
    EXPECT_EQ(listed(), std::vector<std::string>{"Six"});
    p.set_passband_hz(database_widget::Range{-4500, 4500});  // the view lost its channels
    EXPECT_EQ(listed(), std::vector<std::string>{"Six"});
    const auto rows = p.list_labels();
    p.set_passband_hz(database_widget::Range{-4000, 4000});  // the same stations: no rebuild
    EXPECT_EQ(p.list_labels(), rows);
    p.set_passband_hz(database_widget::Range{-4500, 5000});
    EXPECT_EQ(listed(), (std::vector<std::string>{"Six", "Six-o-five"}));
    p.set_passband_hz(std::nullopt);
    EXPECT_EQ(listed(), std::vector<std::string>{"Six"});
}

TEST_F(DatabasePanel, ANewerScheduleRebuildsTheListOfAPanelThatIsStillThere)
{
    preferences::set_pref("aoki", "url", "https://example.org/xta26.zip");
    preferences::set_pref("database", "shortwave_source", std::string(ShortwaveSource::AOKI));
    auto& p = make();
    p.on_frequency_changed(6000);
    EXPECT_EQ(listed(), std::vector<std::string>{"Downloading AOKI schedule..."});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "aoki_update");
    aoki({{.station = "Arrived"}});
    tasks[0].callback(download_failure::to_record({true, {}}));
    EXPECT_EQ(listed(), std::vector<std::string>{"Arrived"});
    // a released panel is not called
    std::filesystem::remove(osapi_directories::get_aoki_path());
    aoki_container::force_reload();
    p.on_frequency_changed(6005);
    ASSERT_EQ(tasks.size(), 2u);
    p.release();
    aoki({{.frequency = "6005", .station = "Too late"}});
    tasks[1].callback(download_failure::to_record({true, {}}));
    EXPECT_EQ(listed(), std::vector<std::string>{"Downloading AOKI schedule..."});
}

} // namespace
