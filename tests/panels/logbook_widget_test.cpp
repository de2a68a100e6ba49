// The Logbook panel and its lines, offscreen with the manual clock, over a
// logbook of the test's own.
#include "base/helpers_dates.h"
#include "base/user_text.h"
#include "logbook/logbook_search.h"
#include "panels/logbook_widget.h"
#include "one_line_texts.h"
#include "panels_fixture.h"
#include "ui/gui_widgets.h"
#include "readable_texts.h"

#include <fmt/format.h>

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace logbook_widget;
using namespace std::chrono_literals;

namespace {

DateTime at(const char* text) { return helpers::string_to_date_m(text); }

// The line as one text: each cell from its column on.
std::string entry_line(const LogEntry& entry, int station_location_length)
{
    // The text is built from the cells' columns, not from their order alone: each cell is preceded
    // by as many blanks as its column lies beyond what is already written. A cell whose text
    // overruns the next column is not cut here. It pushes the later ones to the right, so a wrong
    // column or width shows in the compared line.
    std::string line;
    std::size_t used = 0;  // cells
    for (const LineCell& cell : entry_cells(entry, station_location_length)) {
        const auto column = static_cast<std::size_t>(cell.column);
        // The min keeps the unsigned subtraction from wrapping when the text before already
        // reaches past this column; no blank is added then.
        line.append(column - std::min(used, column), ' ');
        line += cell.text;
        // Counted in cells, not bytes, so a multibyte station does not shift what follows. With 6
        // cells used and the next cell at column 13, 7 blanks are added and counting goes on from
        // 13.
        used = std::max(used, column) + user_text::cells(cell.text);
    }
    return line;
}

// Makes a log with the fields the tests need most; the other fields stay at their defaults and a
// test sets them on the returned entry. prepare() is called last, after the four fields are filled
// in.
std::shared_ptr<LogEntry> log(double khz, const char* date, const std::string& station = "Station",
                              const std::string& location = "")
{
    auto e = std::make_shared<LogEntry>();
    e->frequency_khz = khz;
    e->date = at(date);
    e->station = station;
    e->location = location;
    e->prepare();
    return e;
}

// Checks the fixed layout of a line for a station column of 14: ITU at cell 13, station at 18,
// date at 34, SINPO at 53 and details at 60. The table then goes through the ways the details are
// joined and left out.
TEST(LogbookLines, ColumnsAndDetails)
{
    auto e = log(1593, "2024-03-01 07:05", "Radio X", "Here");
    e->itu_country = "D";
    e->sinpo = "45444";
    e->details = "ID at 1800";
    e->language = "English";
    e->signal = "S7";
    e->snr = "12";
    EXPECT_EQ(entry_line(*e, 14),
              "  1593       D    Radio X, Here   2024-Mar-01 07:05  45444  ID at 1800, English, S7, 12dB");

    // tail is what the line must end with, from the SINPO column on or from within the blanks
    // before it. Seven leading blanks are the five cells of an unrated SINPO and the gap of two
    // before the details.
    struct Case {
        std::string details, details2, language, lang_iso, signal, snr, sinpo, tail;
    };
    // The rules behind the rows: a SINPO of dashes alone is drawn blank while 5-5-5 is drawn as it
    // stands, private details stand alone when there are no public ones, the ISO code serves when
    // no language is given, and empty parts leave no stray separator.
    for (const Case& c : {
             Case{"", "x", "", "", "", "", "-----", "       x"},
             Case{"", "", "", "", "", "", "-----", "       "},
             Case{"pub", "priv", "", "", "", "", "-----", "       pub - priv"},
             Case{"", "", "", "", "", "12", "-----", "       12dB"},
             Case{"", "", "", "ger", "S9", "", "-----", "       ger, S9"},
             Case{"a", "", "", "", "S9", "", "5-5-5", "  5-5-5  a, S9"},
         }) {
        e->details = c.details;
        e->details2 = c.details2;
        e->language = c.language;
        e->lang_iso639_2 = c.lang_iso;
        e->signal = c.signal;
        e->snr = c.snr;
        e->sinpo = c.sinpo;
        const std::string line = entry_line(*e, 14);
        // Compares the end of the line, so the case need not repeat the columns before it. The
        // line is longer than each tail, as the date alone ends at cell 51, and the subtraction
        // cannot wrap.
        EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail) << c.tail;
        EXPECT_EQ(line.substr(34, 17), "2024-Mar-01 07:05");  // 20 + L
    }
    // an exact frequency takes the frequency column
    e->frequency_khz_exact = "1593.0012";
    EXPECT_EQ(entry_line(*e, 14).substr(0, 11), "  1593.0012");
}

// The width is that of station and location joined by a comma and a blank: 20 + 2 + 8 gives 30. An
// empty list and short texts both fall back to 14, so the header never gets narrower than that.
TEST(LogbookLines, StationColumnIsTheLongestTextButAtLeast14)
{
    EXPECT_EQ(station_location_width({}), 14);
    EXPECT_EQ(station_location_width({log(1, "2024-01-01 00:00", "Short")}), 14);
    const auto wide = log(1, "2024-01-01 00:00", std::string(20, 'S'), std::string(8, 'L'));  // "S…, L…": 30
    EXPECT_EQ(station_location_width({log(1, "2024-01-01 00:00"), wide}), 30);
    EXPECT_EQ(station_location_width({log(1, "2024-01-01 00:00", "Äöü Ñandú Ørsted Ÿ")}), 18);  // characters, not bytes
}

// The width is capped, or one endless station would push the date out of view. The offsets here
// are bytes: 39 letters and the 3-byte ellipsis are 42 bytes but 40 cells, so the date at cell 60
// starts at byte 62.
TEST(LogbookLines, AStationLongerThanItsColumnIsShortenedThereAndTheDateKeepsItsPlace)
{
    const auto wide = log(1, "2024-01-01 00:00", std::string(10'000, 'S'), "Here");
    EXPECT_EQ(station_location_width({log(1, "2024-01-01 00:00"), wide}), logbook_search::kMostStationLocationWidth);
    const std::string line = entry_line(*wide, logbook_search::kMostStationLocationWidth);
    EXPECT_EQ(line.substr(18, 42), std::string(39, 'S') + "\u2026");
    EXPECT_EQ(line.substr(62, 17), "2024-Jan-01 00:00");  // 22 + L (the ellipsis takes 3 bytes)
}

// A line break, a tab, stacked marks or an override in the station, the
// location and the details: the line, the PC's and the paired page's, stays
// one line, its date where a plain log's is.
TEST(LogbookLines, AUsersTextKeepsTheLineOneLineAndTheDateInItsColumn)
{
    const std::string plain = entry_line(*log(1, "2024-01-01 00:00", "Plain"), 14);
    // The date's place is measured in cells on a plain log and compared with that of each awkward
    // text, since the bytes before the date differ from text to text.
    const std::size_t date_at = user_text::cells(plain.substr(0, plain.find("2024-Jan-01")));
    for (const auto& [what, text] : one_line_texts::cases()) {
        SCOPED_TRACE(what);
        const auto e = log(1, "2024-01-01 00:00", text, text);
        // The same text goes into station, location and both details, so each of the four must be
        // made fit for one line; a single one left raw would fail the checks below.
        e->details = text;
        e->details2 = text;
        const std::string line = entry_line(*e, 14);
        EXPECT_FALSE(one_line_texts::breaks_line(line)) << line.substr(0, 100);
        EXPECT_LE(one_line_texts::longest_mark_run(line), user_text::kMostMarks);
        // Must stop the case here: with npos the substr below would take the whole line and report
        // a misleading column.
        ASSERT_NE(line.find("2024-Jan-01"), std::string::npos);
        EXPECT_EQ(user_text::cells(line.substr(0, line.find("2024-Jan-01"))), date_at);
    }
}

// Shows a real panel over a logbook on disk in the fixture's folder and records the commands it
// sends. Tests fill the logbook with add(), call on_frequency_changed() to have the list built,
// and then look at rows, buttons and sent.
class LogbookPanel : public PanelsTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as the window used right below belongs to it.
        PanelsTest::SetUp();
        host.window.resize(1400, 900);
        // The callback keeps each command with its entry, in order, so a test can check both what
        // was sent and that nothing else was. Tests clear sent between steps to count from zero.
        panel = new LogbookWidget([this](const std::string& c, const EntryPtr& e) { sent.emplace_back(c, e); },
                                  book, &host.window);
        panel->setGeometry(0, 0, 1200, gui::dp(250));
        panel->show();
        // Lets the show and layout events run, so that the geometry the tests read is the final
        // one.
        QApplication::processEvents();
    }
    // The logbook is handed the object, not the shared pointer. Tests therefore compare entries by
    // their fields, or with pointers taken from log_entries(), and not with the pointer they
    // passed in here.
    void add(const std::shared_ptr<LogEntry>& e) { book.add_log_entry(*e); }
    std::vector<std::string> stations() const
    {
        std::vector<std::string> names;
        for (const auto& e : panel->log_entries())
            names.push_back(e->station);
        return names;
    }
    // Finds a button by its object name. An unknown name gives null, which the callers use
    // unchecked, so renaming a button in the panel means changing the names in these tests too.
    QPushButton* control(const char* id) const { return panel->findChild<QPushButton*>(id); }
    // as the toolkit delivers a press: to the widget under it, then up to its parents
    static void press(QWidget* target, QEvent::Type type = QEvent::MouseButtonPress)
    {
        // The middle of the target, given both in its own and in global coordinates. sendEvent
        // delivers at once, so the effect can be checked on the next line without running the
        // event loop.
        const QPoint inside(target->width() / 2, target->height() / 2);
        QMouseEvent e(type, inside, target->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    // Like the toolkit, sends an ordinary press before the double click. The first press already
    // selects the row, so whatever the double click does finds its log selected.
    static void double_tap(QWidget* target)
    {
        press(target);
        press(target, QEvent::MouseButtonDblClick);
    }

    // Each test gets an empty logbook of its own. folder belongs to the base class and exists by
    // the time this member is built.
    LogbookContainer book{folder.path() / "logbook.json"};
    LogbookWidget* panel = nullptr;
    std::vector<std::pair<std::string, EntryPtr>> sent;
};

// Follows the list from no channel to a channel, a new span on the same channel, and another
// channel and back. Row pointers tell whether the list was rebuilt; colours and the Set Player
// button tell which span is in force.
TEST_F(LogbookPanel, ListsTheChannelNewestFirstAndRebuildsOnlyForAnotherChannel)
{
    const auto old = log(1000, "2024-03-01 20:00", "Old");
    const auto recent = log(1000, "2024-03-01 22:30", "Recent");
    add(old);
    add(log(990, "2024-03-01 22:00", "Elsewhere"));
    add(recent);
    EXPECT_TRUE(panel->log_entries().empty());  // never told a channel
    panel->on_frequency_changed(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(panel->list_labels().empty());

    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    EXPECT_EQ(stations(), (std::vector<std::string>{"Recent", "Old"}));
    ASSERT_EQ(panel->list_labels().size(), 2u);
    // Width 14 because both station texts are shorter than the least width.
    EXPECT_EQ(panel->list_labels()[0]->cells(), entry_cells(*recent, 14));
    // no analysis known: nothing yellow
    for (auto* row : panel->list_labels())
        EXPECT_EQ(row->text_color(), LogTableEntry::text_color_normal);

    // the same channel with a span: no rebuild, but the span holds for Set Player at once
    const auto rows = panel->list_labels();
    // Only the span changes. Equal row pointers prove that no row was made anew, and the colours
    // stay as they were at the last rebuild. Set Player reads the new span at once: 22:30 lies on
    // its end and enables it, 20:00 lies before it and does not.
    panel->on_frequency_changed(1000, at("2024-03-01 22:00"), at("2024-03-01 22:30"));
    EXPECT_EQ(panel->list_labels(), rows);
    EXPECT_EQ(rows[0]->text_color(), LogTableEntry::text_color_normal);
    panel->on_list_clicked(rows[0]);
    EXPECT_TRUE(control("btn_set_player")->isEnabled());
    panel->on_list_clicked(rows[1]);
    EXPECT_FALSE(control("btn_set_player")->isEnabled());

    // a rebuild colours the span, both ends included
    panel->on_frequency_changed(990, at("2024-03-01 22:00"), at("2024-03-01 22:30"));
    // Going by way of 990 forces the rebuild that the same channel would not cause. The span now
    // runs from the older log's time to the newer one's, so both rows lie exactly on its ends and
    // both must be coloured.
    panel->on_frequency_changed(1000, at("2024-03-01 20:00"), at("2024-03-01 22:30"));
    for (auto* row : panel->list_labels())
        EXPECT_EQ(row->text_color(), LogTableEntry::text_color_highlight);
    EXPECT_FALSE(panel->selected_index());

    panel->on_frequency_changed(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(panel->list_labels().empty());
}

// Walks through the buttons without a selection, with a log that has no recording, and with one
// that has. Find and Add Log work without a selection and send no entry; the other buttons send
// the selected one.
TEST_F(LogbookPanel, ButtonsSendTheirCommandsForTheSelectedLog)
{
    const auto with_rec = log(1000, "2024-03-01 22:30", "Rec");
    with_rec->recording = "take.wav";
    const auto plain = log(1000, "2024-03-01 22:00", "Plain");
    add(with_rec);
    add(plain);
    panel->on_frequency_changed(1000, at("2024-03-01 22:00"), at("2024-03-01 23:00"));
    for (const char* id : {"btn_view_edit_log", "btn_set_player", "btn_recording_play", "btn_recording_show"})
        EXPECT_FALSE(control(id)->isEnabled()) << id;
    control("btn_find")->click();
    control("btn_add_log")->click();
    control("btn_set_player")->click();  // disabled: nothing
    // Called directly, as a click on a disabled button never reaches the slot; this shows that the
    // slot itself also does nothing without a selection.
    panel->on_set_player();              // no selection: nothing
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, EntryPtr>{"show_logbook_dialog", nullptr}));
    EXPECT_EQ(sent[1], (std::pair<std::string, EntryPtr>{"on_add_log", nullptr}));
    sent.clear();

    EXPECT_EQ(panel->list_labels()[0]->rec(), "[rec]");
    EXPECT_EQ(panel->list_labels()[1]->rec(), "");
    // Row 1 is the plain log, the older of the two. It lies on the start of the span, so Set
    // Player is enabled, while the missing recording keeps Play and Show disabled.
    press(panel->list_labels()[1]);
    EXPECT_EQ(panel->selected_index(), 1u);
    EXPECT_EQ(panel->list_labels()[1]->bg_color(), LogTableEntry::color_hil);
    EXPECT_TRUE(control("btn_view_edit_log")->isEnabled());
    EXPECT_TRUE(control("btn_set_player")->isEnabled());
    EXPECT_FALSE(control("btn_recording_play")->isEnabled());
    EXPECT_FALSE(control("btn_recording_show")->isEnabled());
    control("btn_view_edit_log")->click();
    control("btn_set_player")->click();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, EntryPtr>{"show_log_widget", panel->log_entries()[1]}));
    EXPECT_EQ(sent[1], (std::pair<std::string, EntryPtr>{"set_player", panel->log_entries()[1]}));
    EXPECT_EQ(sent[1].second->station, plain->station);
    sent.clear();

    // a double tap where a row without recording has none opens the log
    double_tap(panel->list_labels()[1]->recording());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::pair<std::string, EntryPtr>{"show_log_widget", panel->log_entries()[1]}));
    sent.clear();
    press(panel->list_labels()[0]);
    // The row selected before must give up its highlight, or two rows would look selected.
    EXPECT_EQ(panel->list_labels()[1]->bg_color(), LogTableEntry::color_def);
    EXPECT_TRUE(control("btn_recording_play")->isEnabled());
    EXPECT_TRUE(control("btn_recording_show")->isEnabled());
    EXPECT_TRUE(sent.empty());
}

TEST_F(LogbookPanel, ADoubleTapOnRecPlaysTheRecordingFromTheLogbookFolder)
{
    // the desktop's opener is a script of the test's own
    const fs::path bin = folder.path() / "bin";
    fs::create_directories(bin);
    const fs::path opened = folder.path() / "opened.txt";
    {
        // The inner block closes the script before it is run; a file still open for writing cannot
        // be executed.
        std::ofstream script(bin / "xdg-open");
        // Writes its argument to a .part file and renames it only when complete. The test waits
        // for the final name to appear and so never reads a half-written path.
        script << "#!/bin/sh\necho \"$1\" > '" << (opened.string() + ".part") << "' && mv '" << opened.string() + ".part"
               << "' '" << opened.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The test's folder comes first so that its xdg-open is the one found; the system folders stay
    // because the script needs mv.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const auto with_rec = log(1000, "2024-03-01 22:30", "Rec");
    with_rec->recording = "take.wav";
    add(with_rec);
    const auto sneaky = log(1000, "2024-03-01 22:00", "Sneaky");
    sneaky->recording = "../outside.wav";
    add(sneaky);
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);

    double_tap(panel->list_labels()[0]->recording());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(panel->selected_index(), 0u);
    // The opener runs as a process of its own, so its result is polled for: at most 500 waits of
    // 10 ms, 5 seconds in all, and less as soon as the file is there.
    for (int i = 0; i < 500 && !fs::exists(opened); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(opened);
    std::string line;
    std::getline(in, line);
    // The recording is looked for below the fixture's home folder, not beside this test's
    // logbook.json, which lies in another folder.
    EXPECT_EQ(line, (home_dir.path() / ".ostrela" / "logbook_recordings" / "take.wav").string());

    // a name reaching out of the folder is not handed on
    fs::remove(opened);
    double_tap(panel->list_labels()[1]->recording());
    control("btn_recording_show")->click();
    // There is no event to wait for when nothing should happen, so the opener gets a moment in
    // which it could have run.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(opened));
}

// Each log is known by its location letter, so an order reads as a short word. Clicking a new
// column starts in its normal direction, clicking the same one again turns it round.
TEST_F(LogbookPanel, HeaderSortsStablyAndKeepsTheSelection)
{
    add(log(1000, "2024-03-01 22:00", "b", "x"));
    add(log(1000, "2024-03-01 21:00", "B", "y"));
    add(log(1000, "2024-03-01 23:00", "a", "y"));
    add(log(1000, "2024-03-01 22:00", "b", "z"));  // same date as the first, stored after it
    control("sortbutton_station")->click();  // empty list: nothing
    EXPECT_EQ(panel->sort_item(), "date");
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    const auto locations = [&] {
        std::string s;
        for (const auto& e : panel->log_entries())
            s += *e->location;
        return s;
    };
    EXPECT_EQ(locations(), "yxzy");  // newest first, equal dates in stored order
    struct Step {
        const char* button;
        std::string order, dir;
    };
    // Reversing the dates mirrors the list, equal dates included: yxzy becomes yzxy. Reversing the
    // stations keeps equal ones in place, x before z both ways. Station a comes before B and b, so
    // capitals do not sort ahead of all small letters. No log has an ITU country, so sorting by it
    // leaves them newest first.
    for (const Step& s : {Step{"sortbutton_date", "yzxy", "reverse"}, Step{"sortbutton_date", "yxzy", "normal"},
                          Step{"sortbutton_station", "yyxz", "normal"}, Step{"sortbutton_station", "xzyy", "reverse"},
                          Step{"sortbutton_station", "yyxz", "normal"}, Step{"sortbutton_location", "xyyz", "normal"},
                          Step{"sortbutton_location", "zyyx", "reverse"}, Step{"sortbutton_itu", "yxzy", "normal"}}) {
        control(s.button)->click();
        EXPECT_EQ(locations(), s.order) << s.button;
        EXPECT_EQ(panel->sort_dir(), s.dir) << s.button;
    }
    // a re-sort selects the same log again, its buttons set as for a tap
    const EntryPtr chosen = panel->log_entries()[3];
    panel->on_list_clicked(panel->list_labels()[3]);
    control("sortbutton_date")->click();
    ASSERT_TRUE(panel->selected_index());
    EXPECT_EQ(panel->log_entries()[*panel->selected_index()], chosen);
    EXPECT_TRUE(control("btn_view_edit_log")->isEnabled());
    // another channel sorts by date again, and nothing is selected
    panel->on_frequency_changed(990, std::nullopt, std::nullopt);
    EXPECT_EQ(panel->sort_item(), "date");
    EXPECT_EQ(panel->sort_dir(), "normal");
}

TEST_F(LogbookPanel, FrequencySortsByTheExactFrequencyAndHeadersFollowTheColumn)
{
    auto a = log(1000, "2024-03-01 22:00", "A");
    a->frequency_khz_exact = "1000.02";
    auto b = log(1000, "2024-03-01 23:00", "B");
    b->frequency_khz_exact = "999.99";
    add(a);
    add(b);
    add(log(1000, "2024-03-01 21:00", "C"));
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    const int w = panel->fixed_font_width();
    // Station and location share the width of their common column and 3 more cells, half each: 14
    // + 3 gives 17 halves, and 30 + 3 gives 33 once the longer station is listed.
    EXPECT_EQ(control("sortbutton_station")->width(), w * 17 / 2);
    panel->on_sort("frequency");
    EXPECT_EQ(stations(), (std::vector<std::string>{"B", "C", "A"}));
    add(log(1000, "2024-03-01 20:00", std::string(30, 'W')));
    // The channel is unchanged, so the new log is brought in by an explicit update; the events
    // after it let the headers take their new width.
    panel->update_list();
    QApplication::processEvents();
    EXPECT_EQ(control("sortbutton_location")->width(), w * 33 / 2);
}

// Wide or as narrow as beside the Notes of the smallest window, the panel's
// texts read whole, a header that has to give way shortened with its whole
// text as tooltip.
TEST_F(LogbookPanel, EveryTextReadsWholeOrShortenedWithItsTooltip)
{
    add(log(1000, "2024-03-01 22:00", "A station with a long name"));
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    for (const int width : {1200, 420}) {
        panel->setGeometry(0, 0, width, gui::dp(250));
        QApplication::processEvents();
        EXPECT_EQ(readable_texts::problems(panel), std::vector<std::string>{}) << width;
        // The tooltip goes with the shortening: a header showing its whole word has none, a
        // shortened one must have one. The date header, checked after the narrow width, never
        // gives way.
        const auto* frequency = panel->findChild<gui::ElidedButton*>("sortbutton_frequency");
        EXPECT_EQ(frequency->text() == "Frequency", frequency->toolTip().isEmpty()) << width;
    }
    EXPECT_EQ(panel->findChild<gui::ElidedButton*>("sortbutton_date")->toolTip(), "");
}

// One log with a station of 10 000 characters: its station is shortened
// within the column, whole as its row's tooltip, and every log of the
// channel shows its location and date under their headers.
TEST_F(LogbookPanel, ALongStationKeepsEveryColumnAndHeaderInView)
{
    add(log(1000, "2024-03-01 22:00", std::string(10'000, 'S'), "Far away"));
    add(log(1000, "2024-03-01 21:00", "Short", "Here"));
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    for (const int width : {1200, 900}) {
        panel->setGeometry(0, 0, width, gui::dp(250));
        QApplication::processEvents();
        EXPECT_EQ(readable_texts::problems(panel), std::vector<std::string>{}) << width;
        const QWidget* list = panel->scroll_view();
        // The list's right edge in the panel's coordinates, the same ones the headers' edges are
        // mapped to.
        const int right = list->mapTo(panel, QPoint(list->width(), 0)).x();
        for (const char* id : {"sortbutton_frequency", "sortbutton_itu", "sortbutton_station", "sortbutton_location",
                               "sortbutton_date"}) {
            const QPushButton* b = control(id);
            EXPECT_LE(b->mapTo(panel, QPoint(b->width(), 0)).x(), right) << id << " at " << width;
        }
        const int w = panel->fixed_font_width();
        const int date_column =
            control("sortbutton_date")->mapTo(panel, QPoint(0, 0)).x() - list->mapTo(panel, QPoint(0, 0)).x();
        const int L = logbook_search::kMostStationLocationWidth;
        // A tolerance of one character: header and rows are laid out separately, but the header
        // must still stand over the dates it names.
        EXPECT_NEAR(date_column, (20 + L) * w, w) << "the Date header over the dates";
        for (LogTableEntry* row : panel->list_labels()) {
            const LineCell& date = row->cells().at(3);
            EXPECT_TRUE(date.text.starts_with("2024-Mar-01"));
            EXPECT_EQ(date.column, 20 + L);
            // The date takes 17 characters, as in 2024-Mar-01 22:00, and has to end before the
            // recording label at the row's right end.
            EXPECT_LE((date.column + 17) * w, row->width() - row->recording()->width()) << "the date drawn whole";
        }
    }
    const auto& rows = panel->list_labels();
    ASSERT_EQ(rows.size(), 2u);
    // Only the shortened row needs its text as a tooltip; the short one shows everything already.
    EXPECT_EQ(rows[0]->toolTip(), gui::hover_text(QString::fromStdString(std::string(10'000, 'S') + ", Far away")));
    EXPECT_EQ(rows[1]->toolTip(), "");
}

// A log whose every text holds megabytes is listed and drawn from the ends
// of its texts alone: its columns show their starts, its tooltip the start
// of the station and the end of the private details.
TEST_F(LogbookPanel, AHugeLogIsListedAndDrawnFromTheEndsOfItsTextsAlone)
{
    // Over 4 MiB for each text, with a start and an end that can be told apart from the long
    // middle, so the checks can see which part was shown.
    const auto huge = [](char letter) { return std::string(1, letter) + " " + std::string(4 << 20, letter) + " end"; };
    const auto e = log(1000, "2024-03-01 22:00", huge('s'), huge('l'));
    e->details = huge('d');
    e->details2 = huge('p');
    e->language = huge('g');
    e->signal = huge('n');
    e->snr = huge('r');
    e->itu_country = huge('c');
    add(e);
    const auto looked_at = [] { return user_text::detail::bytes_read() + user_text::detail::bytes_segmented(); };
    // Taken after the log is made and added, so that only listing and painting count. The limit of
    // 1 MiB is less than a quarter of a single text; reading even one of the eight in full would
    // exceed it.
    const std::size_t before = looked_at();
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    ASSERT_EQ(panel->list_labels().size(), 1u);
    LogTableEntry* row = panel->list_labels()[0];
    // repaint() draws at once, and three times over, so a cost paid at every painting would show
    // too.
    for (int i = 0; i < 3; ++i)
        row->repaint();
    EXPECT_LT(looked_at() - before, 1u << 20);
    std::size_t bytes = 0;
    for (const LineCell& cell : row->cells())
        bytes += cell.text.size();
    EXPECT_LT(bytes, 256u * 1024);
    // Cell 5 holds the details, after the station at 2, the date at 3 and the SINPO at 4.
    EXPECT_TRUE(row->cells()[5].text.starts_with("d dddd")) << row->cells()[5].text.substr(0, 40);
    EXPECT_TRUE(row->toolTip().startsWith("s ssss")) << row->toolTip().left(40).toStdString();
    EXPECT_TRUE(row->toolTip().endsWith("p end")) << row->toolTip().right(40).toStdString();
}

// Stations of many marks on one letter, of emoji and with a right-to-left
// override: each is fitted to the cells it draws, and its date and details
// are drawn in their columns as those of a plain station are.
TEST_F(LogbookPanel, MarksEmojiAndOverridesKeepTheColumnsAfterThem)
{
    // One letter under 5000 combining accents: about 10 000 bytes that take up a single cell on
    // screen.
    std::string marks = "a";
    for (int i = 0; i < 5000; ++i)
        marks += "\u0301";
    const std::string tricky[] = {marks, "\U0001F4FB\U0001F3B6 Radio \U0001F30D", "\u202e\u05e9\u05dc\u05d5\u05dd"};
    const auto plain = log(1000, "2024-03-15 20:00", "Plain");
    plain->details = "ID";
    plain->prepare();
    add(plain);
    for (const std::string& station : tricky) {
        const auto e = log(1000, "2024-03-15 20:00", station);
        e->details = "ID";
        e->prepare();
        add(e);
    }
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    const auto& rows = panel->list_labels();
    ASSERT_EQ(rows.size(), 4u);
    const int w = panel->fixed_font_width();
    const int L = station_location_width(panel->log_entries());
    EXPECT_EQ(L, 14) << "no station takes more cells than the least width";
    // the date, SINPO and details as the plain row draws them
    const auto after_station = [&](LogTableEntry* row) {
        return row->grab(QRect((20 + L) * w, 0, row->width() - row->recording()->width() - (20 + L) * w, row->height()))
            .toImage();
    };
    const LogTableEntry* plain_row = nullptr;
    // The plain row is searched for by its text, as all four logs have the same date and the sort
    // by date does not set them apart.
    for (LogTableEntry* row : rows)
        if (row->cells().at(2).text.starts_with("Plain"))
            plain_row = row;
    ASSERT_NE(plain_row, nullptr);
    const QImage expected = after_station(const_cast<LogTableEntry*>(plain_row));
    for (LogTableEntry* row : rows) {
        const std::string& station = row->cells().at(2).text;
        // The station's text is filled up to exactly the column's width, neither more nor less,
        // which is what keeps the date in place for texts of every kind.
        EXPECT_EQ(user_text::cells(station), static_cast<std::size_t>(L)) << station.substr(0, 40);
        EXPECT_LE(station.size(), 40u) << "marks beyond the few kept are dropped";
        EXPECT_EQ(row->cells().at(3), (LineCell{20 + L, "2024-Mar-15 20:00"}));
        EXPECT_TRUE(after_station(row) == expected) << station.substr(0, 40);
    }
}

// A station in a script whose fallback font has taller lines (Tibetan)
// stands on the fixed font's baseline: its Latin start is drawn on the very
// pixels of a plain station's, and the row keeps the plain row's height.
TEST_F(LogbookPanel, ATibetanStationKeepsTheRowsBaselineAndHeight)
{
    add(log(1000, "2024-03-15 20:00", "Radio"));
    add(log(1000, "2024-03-15 20:00", "Radio \u0f56\u0f7c\u0f51\u0f0b\u0f40\u0fb1\u0f72\u0f0b\u0f62\u0f92\u0fb1\u0f44"));
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    const auto& rows = panel->list_labels();
    ASSERT_EQ(rows.size(), 2u);
    const int w = panel->fixed_font_width();
    // The first five characters of the station column, the word Radio that both stations start
    // with.
    const auto radio = [&](LogTableEntry* row) {
        return row->grab(QRect(row->cells().at(2).column * w, 0, 5 * w, row->height())).toImage();
    };
    const QImage plain = radio(rows[0]);
    QImage blank = plain;
    blank.fill(plain.pixel(0, 0));
    // Two empty pictures would be equal as well; comparing with one filled with the background
    // pixel makes sure there is something to compare.
    EXPECT_FALSE(plain == blank) << "the station is drawn";
    EXPECT_TRUE(radio(rows[1]) == plain) << "both stations on one baseline";
    EXPECT_EQ(rows[1]->height(), rows[0]->height());
}

TEST_F(LogbookPanel, TheBlankHeaderSpeaksAtThe17thCountedPressOnly)
{
    // Were these 20 calls counted, the message would come here or too early below.
    for (int i = 0; i < 20; ++i)
        panel->on_sort("42");  // an empty list counts nothing
    EXPECT_EQ(host.front(), nullptr);
    add(log(1000, "2024-03-01 22:00"));
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    for (int press = 1; press <= 18; ++press) {
        control("sortbutton_blank")->click();
        // Asked after every press, so a box on any other press would be noticed, and the one
        // expected is answered before the next click.
        const std::string message = answer_message_box();
        EXPECT_EQ(message, press == 17 ? ": Please do not press this button again." : "") << press;
    }
    EXPECT_EQ(panel->sort_item(), "date");
}

TEST_F(LogbookPanel, APassbandRebuildsOnlyForOtherLogs)
{
    const auto on_channel = log(1000, "2024-03-01 22:00", "On");
    const auto off = log(1001, "2024-03-01 23:00", "Off");
    // Filed on 1001 but heard at 1000.9; a passband goes by the exact frequency.
    off->frequency_khz_exact = "1000.9";
    add(on_channel);
    add(off);
    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    EXPECT_EQ(stations(), std::vector<std::string>{"On"});
    // The edges are offsets in Hz from the channel: -500 to 500 holds 999.5 to 1000.5 kHz. Moving
    // them to -400 and 600 holds no other log, so the list stands; 900 reaches 1000.9 with its
    // very edge, and the rebuild drops the selection.
    panel->set_passband_hz(PassbandHz{-500, 500});
    panel->on_list_clicked(panel->list_labels()[0]);
    panel->set_passband_hz(PassbandHz{-400, 600});  // the same logs: selection kept
    EXPECT_EQ(panel->selected_index(), 0u);
    panel->set_passband_hz(PassbandHz{-400, 900});  // reaches 1000.9 kHz
    EXPECT_EQ(stations(), (std::vector<std::string>{"Off", "On"}));
    EXPECT_FALSE(panel->selected_index());
}

TEST_F(LogbookPanel, AChannelListsTheLogsItsPassbandHoldsGivenTheSpacing)
{
    add(log(999, "2024-03-01 22:00", "999"));
    add(log(1000, "2024-03-01 21:00", "1000"));
    add(log(1003.5, "2024-03-01 20:00", "1003.5"));
    add(log(1005, "2024-03-01 19:00", "1005"));
    auto off = log(1000, "2024-03-01 23:00", "filed on 1000 at 1007");
    off->frequency_khz_exact = "1007";
    add(off);
    auto near = log(1012, "2024-03-01 18:00", "filed on 1012 at 1002");
    near->frequency_khz_exact = "1002";
    add(near);
    add(log(990, "2024-03-01 22:00", "990"));
    struct Case {
        double khz;
        std::optional<double> spacing;
        std::vector<std::string> listed;
    };
    // With a spacing, a channel reaches half of it to either side, ends included: 1000 with 10
    // holds 995 to 1005, 999 with 9 holds 994.5 to 1003.5. The exact frequency decides, so the log
    // filed on 1012 at 1002 is missing at 1008 and 1010. A log filed on the very channel is listed
    // wherever its exact frequency lies, as 1007 is at 1000.
    const Case cases[] = {
        {1000, std::nullopt, {"filed on 1000 at 1007", "1000"}},
        {1000, 10, {"filed on 1000 at 1007", "999", "1000", "1003.5", "1005", "filed on 1012 at 1002"}},
        {999, 9, {"999", "1000", "1003.5", "filed on 1012 at 1002"}},
        {1008, 9, {"filed on 1000 at 1007", "1003.5", "1005"}},
        {1010, 10, {"filed on 1000 at 1007", "1005"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const auto& e : collect_log_entries(*book.snapshot(), c.khz, std::nullopt, c.spacing))
            names.push_back(e->station);
        EXPECT_EQ(names, c.listed) << c.khz;
    }
    // a passband still wins: the logs whose frequency it holds
    EXPECT_EQ(collect_log_entries(*book.snapshot(), 1000, PassbandHz{-1000, 1000}, 10).size(), 2u);

    panel->on_frequency_changed(1000, std::nullopt, std::nullopt);
    EXPECT_EQ(stations().size(), 2u);
    // The new spacing rebuilds the list at once, without another change of channel.
    panel->set_channel_spacing_khz(10);
    EXPECT_EQ(stations().size(), 6u);
}

TEST_F(LogbookPanel, TheFirstLogInsideTheAnalysisBecomesTheSecondRowOfTheView)
{
    // One log an hour from March 1 on, so Sn lies n hours after midnight of that day and, newest
    // first, stands in row 59 - n.
    for (int i = 0; i < 60; ++i)
        add(log(1000, fmt::format("2024-03-0{} {:02}:00", 1 + i / 24, i % 24).c_str(), fmt::format("S{}", i)));
    // newest first: S59 on top; the span holds S20 .. S10, whose first row is S20, row 39
    panel->on_frequency_changed(1000, at("2024-03-01 10:00"), at("2024-03-01 20:00"));
    EXPECT_EQ(panel->scroll_view()->verticalScrollBar()->value(), 0);  // until the rows are laid out
    // Scrolling is put off to a timer, as rows have no position before they are laid out;
    // advancing the manual clock by nothing lets the timer that is due run.
    host.clock.advance(0);
    const int h = gui::dp(15);
    const int top = panel->scroll_view()->verticalScrollBar()->value();
    // One row height between the top of the view and row 39 means that one later log stays visible
    // above the span.
    EXPECT_EQ(panel->list_labels()[39]->geometry().y() - top, h);
    // a re-sort brings the selected log into view, a third of the view above its bottom
    const EntryPtr chosen = panel->log_entries()[20];
    panel->on_list_clicked(panel->list_labels()[20]);
    panel->on_sort("date");
    // Row 20 is S39. Sorting by date a second time turns the list round, and S39 then stands in
    // row 39.
    ASSERT_EQ(panel->log_entries()[39], chosen);
    host.clock.advance(0);
    const int view = panel->scroll_view()->viewport()->height();
    const QRect row = panel->list_labels()[39]->geometry();
    // QRect::bottom() is the last pixel inside the row, hence the 1 added to get the edge below
    // it.
    EXPECT_EQ(view - (row.bottom() + 1 - panel->scroll_view()->verticalScrollBar()->value()), view / 3);
    // inside the visible part: the list stays at its top
    panel->on_frequency_changed(990, std::nullopt, std::nullopt);
    // The span is the single hour of S58, which stands in row 1 now that the change of channel has
    // put the sort back to newest first.
    panel->on_frequency_changed(1000, at("2024-03-03 10:00"), at("2024-03-03 10:00"));
    host.clock.advance(0);
    EXPECT_EQ(panel->scroll_view()->verticalScrollBar()->value(), 0);
}

} // namespace
