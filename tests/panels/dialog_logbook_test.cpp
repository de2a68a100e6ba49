// Find in Logbook offscreen: the fields tidied, checked and stored, the
// result lines sorted with one marked, countries added, presets saved and
// recalled in a new dialog, and a found log double-tapped handed on.
#include "panels/dialog_logbook.h"

#include "stations/country_container.h"

#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/user_text.h"
#include "panels_fixture.h"
#include "readable_texts.h"
#include "ui/dialog_string_input.h"
#include "ui/query_dialog.h"

#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <fstream>

namespace {

using dialog_logbook::DialogLogbook;
using logbook_container::EntryPtr;
using logbook_container::LogbookContainer;
using logbook_container::LogEntry;

// Every test gets a logbook of its own in the base's folder. Searching and sorting are answered
// later, through the clock, so a test must settle before it looks at the list.
class FindInLogbookTest : public PanelsTest {
protected:
    void SetUp() override
    {
        // The base goes first because the lines after it use its window and its folder.
        PanelsTest::SetUp();
        query_dialog::set_parent(&host.window);
        logbook.emplace(folder.path() / "logbook.json");
    }
    void TearDown() override
    {
        // The logbook goes last: a dialog made by open() works on *logbook by reference, so the
        // logbook must still be there while the base takes its window down.
        PanelsTest::TearDown();
        logbook.reset();
    }

    // Builds a log without storing it, for tests that set more fields first. The date is given as
    // text down to the minute; location, language and details keep their defaults.
    static LogEntry entry(double khz, const std::string& date, const std::string& station, const std::string& itu = "D")
    {
        LogEntry e;
        e.frequency_khz = khz;
        e.date = helpers::string_to_date_m(date);
        e.station = station;
        e.itu_country = itu;
        return e;
    }
    // Returns the logbook's own pointer, so a test can later check that the very same log comes
    // back and not an equal one.
    EntryPtr add(double khz, const std::string& date, const std::string& station, const std::string& itu = "D")
    {
        return logbook->add_log_entry(entry(khz, date, station, itu));
    }
    // The dialog in a popup of the host, as show_dialog opens it.
    DialogLogbook* open()
    {
        auto* content = new DialogLogbook(
            [this](const std::string& command) {
                // The command dismisses whatever popup is in front, so it must come while the
                // dialog itself is on top, with no Select Country or name input over it.
                if (command == "close")
                    host.front()->dismiss();
            },
            *logbook, [this](const EntryPtr& log) { played.push_back(log); });
        gui::modal_popup("Find in Logbook", content, QSize(1000, 720))->open(host.host);
        // Lets the events of showing and laying out run, so that the widgets have their places
        // before a test clicks them.
        QApplication::processEvents();
        return content;
    }
    // The logbook's reader done and its answers taken: the dialog's list as it then stands.
    void settle()
    {
        // The order matters: first the reader finishes, then the clock runs what is due without
        // moving time on. The other way round, the clock would run before there was an answer to
        // take.
        logbook->wait_idle();
        host.clock.advance(0);
    }
    // The stations listed once the search or sort asked for has answered.
    std::vector<std::string> listed(const DialogLogbook* d)
    {
        // Settling here lets a test call this straight after clicking a header or Find. It also
        // means that a list still waiting for its answer must be read from log_entry_list()
        // instead.
        settle();
        std::vector<std::string> out;
        for (const auto& log : d->log_entry_list())
            out.push_back(log->station);
        return out;
    }
    // Find with these fields, its answer taken.
    void find(DialogLogbook* d, const QString& frequencies, const QString& stations = {},
              const QString& countries = {}, const QString& details = {})
    {
        d->ti_frequency()->setText(frequencies);
        d->ti_station()->setText(stations);
        d->ti_country()->setText(countries);
        d->ti_details()->setText(details);
        // Goes through the button and not on_find(), so the button's connection is tested as well.
        // When a field is refused there is no answer to take and settle() changes nothing.
        QTest::mouseClick(d->findChild<QPushButton*>("btn_find"), Qt::LeftButton);
        settle();
    }
    // Reads the preference anew at each call. A test comparing before and after must keep its own
    // copy, as the preset test does with its record.
    preferences::Value stored() const { return preferences::get_pref("log", "logbook_search_parameters"); }

    std::optional<LogbookContainer> logbook;
    std::vector<EntryPtr> played;
};

TEST_F(FindInLogbookTest, AFirstOpeningHasEmptyFieldsDisabledPresetsAndTheFocusOnFrequencies)
{
    auto* d = open();
    for (const QLineEdit* field : {d->ti_frequency(), d->ti_station(), d->ti_country(), d->ti_details()})
        EXPECT_TRUE(field->text().isEmpty());
    // The labels count from 1 and the buttons from 0, so "Preset 1" is at index 0.
    for (int n = 1; n <= 4; ++n) {
        const QPushButton* b = d->preset_buttons()[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(b->text(), QString("Preset %1").arg(n));
        EXPECT_FALSE(b->isEnabled());
    }
    // This is the width before anything was found; a find works it out anew from the length of the
    // station column.
    EXPECT_EQ(d->findChild<QPushButton*>("sortbutton_station")->width(), 100);
    EXPECT_TRUE(d->label_list().empty());
    // Gives a focus set through the clock 0.06 s to arrive before it is looked at.
    host.clock.advance(0.06);
    EXPECT_TRUE(d->ti_frequency()->hasFocus());
    // nothing stored by opening
    EXPECT_EQ(stored(), preferences::Value::object());
    QTest::keyClick(host.front(), Qt::Key_Escape);
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(FindInLogbookTest, AFindTidiesChecksStoresAndListsNewestFirstSortedOldestFirst)
{
    // The logs go in out of date order, with the one of January 2nd last, so a list in the order
    // of adding would not pass for a sorted one.
    add(6070, "2024-01-01 10:00", "Radio Alpha");
    add(6070, "2024-01-03 10:00", "Voice of X");
    add(999, "2024-01-02 10:00", "STRASSE Eins");
    auto* d = open();

    // The text is split at the commas, each part trimmed and empty parts dropped, so " radio ,
    // voice of ,," becomes "radio,voice of". The blank inside "voice of" stays. Case is ignored,
    // so "radio" finds "Radio Alpha".
    find(d, "", " radio , voice of ,,");
    EXPECT_EQ(d->ti_station()->text(), "radio,voice of");
    EXPECT_EQ(listed(d), (std::vector<std::string>{"Radio Alpha", "Voice of X"}));
    EXPECT_EQ(stored()["stations"], "radio,voice of");
    EXPECT_EQ(d->label_list().size(), 2u);
    // The 29 characters are the date column of 17, one blank and the frequency column of 11, in
    // which 6070 has two blanks before it and five after it.
    EXPECT_EQ(d->label_list()[0].text(d->station_location_length()).toStdString().substr(0, 29),
              "2024-Jan-01 10:00   6070     ");
    // The longest station found has 11 characters, yet the width comes from 20, so short stations
    // do not shrink the column to their own length. With characters 10 pixels wide it is 10 * 21.5
    // / 2 = 107.5, cut to 107 by the cast.
    EXPECT_EQ(d->findChild<QPushButton*>("sortbutton_station")->width(),
              static_cast<int>(d->fixed_font_width() * (20 + 1.5) / 2));
    // a second find gives the same list
    QTest::keyClick(d->ti_station(), Qt::Key_Return);
    EXPECT_EQ(listed(d), (std::vector<std::string>{"Radio Alpha", "Voice of X"}));

    // Upper and lower case are compared so that "ß" equals "SS". The country " d " is trimmed and
    // put in capitals, both for the search and in the field.
    find(d, "", "straße", " d ");
    EXPECT_EQ(listed(d), std::vector<std::string>{"STRASSE Eins"});
    EXPECT_EQ(d->ti_country()->text(), "D");

    // a bad frequency: told, nothing searched or stored, only that field tidied
    find(d, "6070, abc,", " x ");
    // The message shows the refused part in capitals, while the field keeps "abc" as typed and
    // loses only the blanks and the trailing comma.
    EXPECT_EQ(answer_message_box(), "Invalid Input: Invalid frequency range \"ABC\"");
    EXPECT_EQ(d->ti_frequency()->text(), "6070,abc");
    EXPECT_EQ(d->ti_station()->text(), " x ");
    // The list of the find before is still there: a refused input does not empty it.
    EXPECT_EQ(listed(d), std::vector<std::string>{"STRASSE Eins"});
    EXPECT_EQ(stored()["stations"], "straße");

    // Each of the four fields is empty once tidied. Without a filter nothing is searched; the list
    // is emptied and a message takes its place.
    find(d, " , ", ",,", "", " ");
    EXPECT_TRUE(d->label_list().empty());
    EXPECT_EQ(d->list_message(), "Set at least one filter to search");
}

TEST_F(FindInLogbookTest, HeadersSortStablyAndTheMarkedLogStaysMarkedInView)
{
    // S0 to S59 lie one minute apart, from 10:00 to 10:59, the minutes padded to two digits. Even
    // numbers get the country A and odd ones B, 30 logs each.
    for (int i = 0; i < 60; ++i)
        add(6000 + i, "2024-01-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
            "S" + std::to_string(i), i % 2 ? "B" : "A");
    auto* d = open();
    const auto header = [d](const char* id) { return d->findChild<QPushButton*>(id); };
    // an empty result: a header changes nothing
    QTest::mouseClick(header("sortbutton_itu"), Qt::LeftButton);
    EXPECT_EQ(d->sort_item(), "date");

    // The range takes in all 60 logs, whose frequencies run from 6000 to 6059.
    find(d, "6000-6100");
    EXPECT_EQ(listed(d).front(), "S0");  // oldest first
    // The list is already sorted by date, so the header of that column turns the direction round
    // instead of choosing a new column.
    QTest::mouseClick(header("sortbutton_date"), Qt::LeftButton);
    EXPECT_EQ(d->sort_dir(), "reverse");
    EXPECT_EQ(listed(d).front(), "S59");
    // a tap in the padding marks nothing; one on the last line marks it
    auto* list = d->list_space();
    // The point (3, 3) lies in the list widget but outside every line.
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(d->selected_instance());
    const QRect last = list->line_rect(59);
    d->scroll_view()->verticalScrollBar()->setValue(d->scroll_view()->verticalScrollBar()->maximum());
    QTest::mouseClick(list, Qt::LeftButton, {}, last.center());
    ASSERT_EQ(d->selected_instance(), 59u);
    EXPECT_EQ(d->label_list()[59].bg_color(), dialog_logbook::ClickableLogbookDialogLabel::color_hil);
    // The pointer is kept because a sort moves the log to another line; the index 59 will then
    // name a different one.
    const EntryPtr marked = d->log_entry_list()[59];  // S0
    // ITU ascending, within one symbol newest first as the list stood
    QTest::mouseClick(header("sortbutton_itu"), Qt::LeftButton);
    // Choosing another column starts ascending again, although the date was sorted in reverse.
    EXPECT_EQ(d->sort_dir(), "normal");
    // The 30 logs of A come first, from S58 down by twos to S0 at index 29, and those of B follow
    // from S59 at index 30. A sort that was not stable could mix them within a country.
    EXPECT_EQ(listed(d)[0], "S58");
    EXPECT_EQ(listed(d)[29], "S0");
    EXPECT_EQ(listed(d)[30], "S59");
    ASSERT_EQ(d->selected_instance(), 29u);
    EXPECT_EQ(d->log_entry_list()[29], marked);
    const int top = d->scroll_view()->verticalScrollBar()->value();
    // Lines are measured from the top of the list, and the scroll bar's value is the list's
    // position at the top of the view, so the two can be compared directly.
    const QRect line = list->line_rect(29);
    EXPECT_GE(line.top(), top);
    EXPECT_LE(line.bottom(), top + d->scroll_view()->viewport()->height());
    // a new find clears the mark
    QTest::mouseClick(d->findChild<QPushButton*>("btn_find"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(d->selected_instance());
}

// The logbook is searched on its reader: the window's clock runs while it
// does, and of two searches only the later one is shown.
TEST_F(FindInLogbookTest, TheSearchRunsOffTheWindowsThreadAndTheLaterOneIsShown)
{
    add(6070, "2024-01-01 10:00", "Radio Alpha");
    add(7200, "2024-01-01 11:00", "Radio Beta");
    auto* d = open();
    int ticks = 0;
    // An interval of 0.5 s fires twice while the clock advances by 1 s, which shows that the
    // waiting search does not stop the clock.
    host.clock.schedule_interval([&](double) { ++ticks; }, 0.5);
    {
        // Keeps the reader from answering until the block ends, so both searches are asked for
        // before either has a result.
        const auto held = logbook->hold();
        d->ti_frequency()->setText("6070");
        d->on_find();
        host.clock.advance(1);
        EXPECT_EQ(ticks, 2);
        // No answer can have come yet, so the list is read directly; listed() would wait for the
        // reader, which is held here.
        EXPECT_TRUE(d->log_entry_list().empty());
        d->ti_frequency()->setText("7200");
        d->on_find();
    }
    // The answer for 7200 stands and the one for 6070 leaves no trace, though it was asked for
    // first.
    EXPECT_EQ(listed(d), std::vector<std::string>{"Radio Beta"});
}

TEST_F(FindInLogbookTest, ADoubleTapHandsTheFoundLogOn)
{
    auto log = add(6070, "2024-01-01 10:00", "Radio Alpha");
    auto* d = open();
    find(d, "6070");
    QTest::mouseDClick(d->list_space(), Qt::LeftButton, {}, d->list_space()->line_rect(0).center());
    ASSERT_EQ(played.size(), 1u);
    // Compares pointers: the log handed on is the one in the logbook, not a copy.
    EXPECT_EQ(played[0], log);
    // The double tap marks the line as well as handing its log on.
    EXPECT_EQ(d->selected_instance(), 0u);
}

TEST_F(FindInLogbookTest, CountriesPickedAreAddedOnce)
{
    auto* d = open();
    // The pick is a name and a symbol; the symbol alone goes into the field.
    d->on_add_country("select", {"Germany", "D"});
    EXPECT_EQ(d->ti_country()->text(), "D");
    // The field is tidied before the pick is compared with it. As raw text, " d ," would not match
    // "D" and Germany would be added a second time.
    d->ti_country()->setText(" d ,");
    d->on_add_country("select", {"Germany", "D"});
    EXPECT_EQ(d->ti_country()->text(), "D");
    d->on_add_country("select", {"France", "F"});
    // Another command than "select" adds nothing, even when it comes with a country.
    d->on_add_country("close", {"Japan", "J"});
    EXPECT_EQ(d->ti_country()->text(), "D,F");

    // "..." opens Select Country, whose pick lands in the field
    std::ofstream(folder.path() / "itu.csv") << "D,Germany,1,West Europe\nJ,Japan,3,East Asia\n";
    // Replaces the country table by the two rows just written. The stream was a temporary, closed
    // at the end of its statement, so the file is complete when it is read.
    country_container::detail::use_table_file(folder.path() / "itu.csv");
    QTest::mouseClick(d->findChild<QPushButton*>("btn_add_country"), Qt::LeftButton);
    ASSERT_EQ(host.front()->title(), "Select Country");
    for (auto* b : host.front()->content()->findChildren<QPushButton*>())
        if (b->text() == "Japan (J)")
            QTest::mouseClick(b, Qt::LeftButton);
    // Gives the popup's closing 0.2 s on the clock; after that the logbook dialog is in front
    // again.
    host.clock.advance(0.2);
    EXPECT_EQ(host.front()->content(), d);
    EXPECT_EQ(d->ti_country()->text(), "D,F,J");
    // The table file is set outside the fixture, so it must be cleared here or later tests would
    // see this one's two countries.
    country_container::detail::use_table_file({});
}

TEST_F(FindInLogbookTest, APresetSavedComesBackWholeInANewDialog)
{
    add(6070, "2024-01-01 10:00", "Radio Alpha", "D");
    add(7200, "2024-01-01 10:00", "Voice", "F");
    auto* d = open();
    find(d, "6000-7000", "radio", "d", "");
    QTest::mouseClick(d->findChild<QPushButton*>("btn_save_preset"), Qt::LeftButton);
    ASSERT_TRUE(d->save_preset_mode());
    // While saving, the empty presets can be pressed too, since any of the four may take the new
    // one.
    for (QPushButton* b : d->preset_buttons())
        EXPECT_TRUE(b->isEnabled() && b->isChecked());
    // Index 1 is "Preset 2", whose fields are stored under names ending in 2.
    QTest::mouseClick(d->preset_buttons()[1], Qt::LeftButton);
    auto* input = host.in_front<QLineEdit>();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(host.front()->title(), "Set Preset Name");
    EXPECT_EQ(input->text(), "Preset 2");
    host.clock.advance(0.06);
    // The suggested name is selected as a whole, so the typing that follows replaces it and need
    // not delete it first.
    EXPECT_EQ(input->selectedText(), "Preset 2");
    QTest::keyClicks(input, " Europe ");
    QTest::keyClick(input, Qt::Key_Return);
    host.clock.advance(0.2);
    // Once a name is given the mode ends, and presets without a name are disabled again.
    EXPECT_FALSE(d->save_preset_mode());
    EXPECT_EQ(d->preset_buttons()[1]->text(), " Europe ");
    EXPECT_TRUE(d->preset_buttons()[1]->isEnabled());
    EXPECT_FALSE(d->preset_buttons()[0]->isEnabled());
    const auto record = stored();
    // The names are a list of four, with empty text for an unused preset. The blanks round the
    // typed name are kept, unlike those in the search fields.
    EXPECT_EQ(record["presets"], preferences::Value({"", " Europe ", "", ""}));
    EXPECT_EQ(record["frequencies2"], "6000-7000");
    EXPECT_EQ(record["stations2"], "radio");
    // The country was typed as "d"; the preset holds it as the find had tidied it.
    EXPECT_EQ(record["countries2"], "D");
    EXPECT_EQ(record["details2"], "");

    // aborting the name leaves the presets and ends the mode
    QTest::mouseClick(d->findChild<QPushButton*>("btn_save_preset"), Qt::LeftButton);
    QTest::mouseClick(d->preset_buttons()[0], Qt::LeftButton);
    QTest::keyClick(host.front(), Qt::Key_Escape);
    host.clock.advance(0.2);
    EXPECT_FALSE(d->save_preset_mode());
    EXPECT_EQ(stored()["presets"], record["presets"]);

    // closed, opened anew with other fields: the preset fills every field and finds
    QTest::mouseClick(d->findChild<QPushButton*>("btn_close"), Qt::LeftButton);
    ASSERT_EQ(host.front(), nullptr);
    // Deletes now what was marked for deletion on closing, so the new dialog starts without the
    // old one. Until it is assigned again below, d must not be used.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The current fields are made to differ from the preset. The "x" in the details matters most:
    // the preset's empty details must overwrite it, or Radio Alpha would not be found.
    preferences::Value other = stored();
    other["frequencies"] = "7200";
    other["details"] = "x";
    preferences::set_pref("log", "logbook_search_parameters", other);
    d = open();
    EXPECT_EQ(d->ti_frequency()->text(), "7200");
    EXPECT_EQ(d->preset_buttons()[1]->text(), " Europe ");
    QTest::mouseClick(d->preset_buttons()[1], Qt::LeftButton);
    EXPECT_EQ(d->ti_frequency()->text(), "6000-7000");
    EXPECT_EQ(d->ti_station()->text(), "radio");
    EXPECT_EQ(d->ti_country()->text(), "D");
    EXPECT_EQ(d->ti_details()->text(), "");
    EXPECT_EQ(listed(d), std::vector<std::string>{"Radio Alpha"});
    // The pressed preset shows as checked for a moment only; 0.11 s later the clock has released
    // it.
    EXPECT_TRUE(d->preset_buttons()[1]->isChecked());
    host.clock.advance(0.11);
    EXPECT_FALSE(d->preset_buttons()[1]->isChecked());
}

TEST_F(FindInLogbookTest, ShowDialogOpensThePopupAndCloseDismissesIt)
{
    // Only the stations have the right type here: the countries are a number and the presets a
    // text instead of a list.
    preferences::set_pref("log", "logbook_search_parameters",
                          preferences::Value{{"stations", "bbc"}, {"countries", 5}, {"presets", "x"}});
    dialog_logbook::show_dialog();
    ASSERT_NE(dialog_logbook::current_popup(), nullptr);
    EXPECT_EQ(host.front()->title(), "Find in Logbook");
    EXPECT_EQ(host.front()->popup_size(), QSize(1000, 720));
    EXPECT_FALSE(host.front()->auto_dismiss());
    // a stored value of another type counts as missing
    auto* d = static_cast<DialogLogbook*>(host.front()->content());
    EXPECT_EQ(d->ti_station()->text(), "bbc");
    EXPECT_EQ(d->ti_country()->text(), "");
    // The unusable presets are replaced by four empty names, so the code for the four buttons can
    // rely on there being four.
    EXPECT_EQ(d->search_parameters()["presets"], preferences::Value({"", "", "", ""}));
    // An unknown command leaves the popup open.
    dialog_logbook::callback_func("other");
    EXPECT_NE(host.front(), nullptr);
    dialog_logbook::callback_func("close");
    EXPECT_EQ(host.front(), nullptr);
}

// A found log with a station of 10 000 characters keeps the Station,
// Location and Language headers in the dialog and over their columns; the
// line's whole texts are its tooltip. A long preset name is shortened
// within its button and a paste beyond a field's limit is told.
TEST_F(FindInLogbookTest, ALongStationKeepsEveryHeaderAndColumnInView)
{
    const std::string station = "Radio " + std::string(10'000, 'L');
    add(6070, "2024-01-01 10:00", station);
    add(6070, "2024-01-02 10:00", "Radio Short");
    const std::string preset(500, 'P');
    // The preset's four fields carry the suffix 1, and the details and stations are empty on
    // purpose: the frequency alone makes it a usable preset.
    preferences::set_pref("log", "logbook_search_parameters",
                          {{"presets", {preset, "", "", ""}}, {"frequencies1", "6070"}, {"stations1", ""},
                           {"countries1", ""}, {"details1", ""}});
    auto* d = open();
    // The whole name stays available from the button although its label is shortened to fit.
    EXPECT_EQ(d->preset_buttons()[0]->full_text().toStdString(), preset);
    EXPECT_EQ(d->preset_buttons()[0]->toolTip().toStdString(), preset);
    find(d, "6070");
    ASSERT_EQ(d->label_list().size(), 2u);
    // The find changed the width of the station column; the headers take their new places when
    // these events run.
    QApplication::processEvents();
    EXPECT_EQ(readable_texts::problems(host.front()), std::vector<std::string>{});
    const int L = logbook_search::kMostStationLocationWidth;
    // The station has 10 006 characters, so the column stops at its upper limit instead of growing
    // with the text.
    EXPECT_EQ(d->station_location_length(), L);
    const QWidget* list = d->list_space();
    const int list_left = list->mapTo(d, QPoint(0, 0)).x();
    for (const char* id : {"sortbutton_date", "sortbutton_frequency", "sortbutton_itu", "sortbutton_station",
                           "sortbutton_location", "sortbutton_language"}) {
        const QPushButton* b = d->findChild<QPushButton*>(id);
        EXPECT_LE(b->mapTo(d, QPoint(b->width(), 0)).x(), d->width()) << id;
    }
    const QPushButton* language = d->findChild<QPushButton*>("sortbutton_language");
    // The columns before the languages, in characters: date 17, blank, frequency 11, blank, ITU 3,
    // two blanks, station and location L, blank. Changing the layout of a line means changing this
    // sum.
    const int language_column = 17 + 1 + 11 + 1 + 3 + 2 + L + 1;
    // The header may be off by up to two characters, as its place also depends on the layout of
    // the buttons.
    EXPECT_NEAR(language->mapTo(d, QPoint(0, 0)).x() - list_left, language_column * d->fixed_font_width(),
                2 * d->fixed_font_width())
        << "the Language header over the languages";
    ASSERT_EQ(listed(d), (std::vector<std::string>{station, "Radio Short"}));
    EXPECT_EQ(d->list_space()->tooltip_at(d->list_space()->line_rect(0).center()),
              gui::hover_text(QString::fromStdString(station)));
    // A line that is shown whole has no tooltip.
    EXPECT_EQ(d->list_space()->tooltip_at(d->list_space()->line_rect(1).center()), "");
    EXPECT_EQ(d->list_space()->tooltip_at(QPoint(1, 1)), "") << "the padding beside the lines";

    // 40 000 characters are more than the 32 767 the field holds, so the paste is cut and the user
    // told.
    QApplication::clipboard()->setText(QString(40'000, u'x'));
    d->ti_details()->setFocus();
    QTest::keySequence(d->ti_details(), QKeySequence::Paste);
    EXPECT_EQ(answer_message_box(),
              "Invalid Input: Details holds at most 32767 characters: the end of the text put in was left out.");
}

// A found log whose every text holds megabytes is listed, drawn again and
// again, hovered and sorted from the ends of its texts alone.
TEST_F(FindInLogbookTest, AHugeLogIsListedAndDrawnFromTheEndsOfItsTextsAlone)
{
    // Gives a letter, a blank, 4 MiB of the letter and " end". Each field gets a letter of its
    // own, so the checks below can tell by the ends which text they see.
    const auto huge = [](char letter) { return std::string(1, letter) + " " + std::string(4 << 20, letter) + " end"; };
    LogEntry e = entry(6070, "2024-01-01 10:00", huge('s'), huge('c'));
    e.location = huge('l');
    e.details = huge('d');
    e.details2 = huge('p');
    e.language = huge('g');
    logbook->add_log_entry(std::move(e));
    add(6070, "2024-01-02 10:00", "Radio Short");
    auto* d = open();
    // Both counters are running totals, so only the difference between two readings says what the
    // steps between them cost.
    const auto looked_at = [] { return user_text::detail::bytes_read() + user_text::detail::bytes_segmented(); };
    const std::size_t before = looked_at();
    find(d, "6070");
    ASSERT_EQ(d->label_list().size(), 2u);
    // repaint() draws at once, while update() would merge the three into a single drawing.
    for (int i = 0; i < 3; ++i)
        d->list_space()->repaint();
    const QString tip = d->list_space()->tooltip_at(d->list_space()->line_rect(0).center());
    d->on_sort("station");
    settle();
    d->list_space()->repaint();
    // The bound of 2 MiB is half of a single one of the six texts, so not even one of them can
    // have been read through once, for all the drawing, hovering and sorting.
    EXPECT_LT(looked_at() - before, 2u << 20);
    // The tooltip joins the texts from the station to details2, each shortened, hence its first
    // and last characters.
    EXPECT_TRUE(tip.startsWith("s ssss")) << tip.left(40).toStdString();
    EXPECT_TRUE(tip.endsWith("p end")) << tip.right(40).toStdString();
    const QString& line = d->label_list()[1].text(d->station_location_length());
    EXPECT_LT(line.size(), 128 * 1024);
    // The ITU column is 3 characters wide, but a longer country is not cut to that, which is why
    // more than three of its characters follow the frequency.
    EXPECT_TRUE(line.startsWith("2024-Jan-01 10:00   6070      c cccc")) << line.left(60).toStdString();
}

// A line in a script whose fallback font has taller lines (Tibetan) stands
// on the same baseline as a plain one and keeps the row's height: its date
// is drawn on the very pixels of the plain line's date.
TEST_F(FindInLogbookTest, ATibetanLineKeepsTheRowsBaselineAndHeight)
{
    const std::string tibetan = "\u0f56\u0f7c\u0f51\u0f0b\u0f40\u0fb1\u0f72\u0f0b\u0f62\u0f92\u0fb1\u0f44";
    add(6070, "2024-01-01 10:00", "Radio Short");
    // Date and frequency equal the first log's, so the two dates must give the same pixels.
    add(6070, "2024-01-01 10:00", tibetan);
    auto* d = open();
    find(d, "6070");
    ASSERT_EQ(d->label_list().size(), 2u);
    QApplication::processEvents();
    auto* list = d->list_space();
    const QImage image = list->grab().toImage();
    // The image counts device pixels and line_rect() the widget's own units; with a ratio of 2, a
    // line at 30 starts at pixel 60.
    const double ratio = image.devicePixelRatio();
    const auto pixels = [ratio](double length) { return static_cast<int>(length * ratio); };
    // where a row's date is drawn: its pixels unlike the row's background
    const auto date_ink = [&](std::size_t row) {
        const QRect rect = list->line_rect(row);
        // The background is taken near the right end of the same row, away from the date, because
        // a row may have a colour of its own.
        const QRgb background = image.pixel(pixels(rect.right() - 10), pixels(rect.top()));
        std::vector<QPoint> ink;
        const int width = 17 * d->fixed_font_width();
        // Looks 6 units above and below the row, so a date drawn too high or too low is seen and
        // not cut off. The check of y below keeps the first and last rows inside the image.
        for (int y = pixels(rect.top() - 6); y < pixels(rect.bottom() + 6); ++y)
            for (int x = pixels(rect.left()); x < pixels(rect.left() + width); ++x)
                if (y >= 0 && y < image.height() && image.pixel(x, y) != background)
                    ink.push_back(QPoint(x, y - pixels(rect.top())));
        // The points are counted from the top of their own row, which makes the two rows
        // comparable.
        return ink;
    };
    const auto first = date_ink(0), second = date_ink(1);
    // Two empty lists would be equal too, so there must be some ink for the comparison to mean
    // anything.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second) << "both dates on one baseline";
    EXPECT_EQ(list->line_rect(1).height(), list->line_rect(0).height());
}

} // namespace

namespace {

// Lines of an Arabic and a Tibetan station, whose fallback fonts draw them
// wider or narrower than the cells they count: the columns after the
// station stand where a plain line's do, drawn on its very pixels.
TEST_F(FindInLogbookTest, ColumnsAfterAnArabicOrTibetanStationStayInPlace)
{
    const std::vector<std::string> stations{
        "Radio Short", "\u0625\u0630\u0627\u0639\u0629 \u0627\u0644\u0642\u0631\u0622\u0646 \u0627\u0644\u0643\u0631\u064a\u0645",
        "\u0f56\u0f7c\u0f51\u0f0b\u0f40\u0fb1\u0f72\u0f0b\u0f62\u0f92\u0fb1\u0f44\u0f0b\u0f66\u0f92\u0fb2\u0f0b"};
    for (const std::string& station : stations) {
        // The logs differ in their station alone, so everything drawn after that column has to be
        // the same.
        LogEntry e = entry(6070, "2024-01-01 10:00", station);
        e.language = "German";
        e.details = "ID at the hour";
        logbook->add_log_entry(e);
    }
    auto* d = open();
    find(d, "6070");
    ASSERT_EQ(d->label_list().size(), 3u);
    QApplication::processEvents();
    auto* list = d->list_space();
    const QImage image = list->grab().toImage();
    const double ratio = image.devicePixelRatio();
    const int L = d->station_location_length();
    // The same sum of columns as in the header test above: all that stands before the language.
    const int language_column = 17 + 1 + 11 + 1 + 3 + 2 + L + 1;
    // a line from its language column to its end
    const auto after_station = [&](std::size_t row) {
        const QRect rect = list->line_rect(row);
        // The start is counted in cells of the fixed font, not in the drawn width of the station,
        // which is the rule under test.
        const int left = rect.left() + language_column * d->fixed_font_width();
        return image.copy(QRectF(left * ratio, rect.top() * ratio, (rect.right() - 10 - left) * ratio,
                                 rect.height() * ratio)
                              .toRect());
    };
    // With equal dates the order of the lines is not relied on, so the plain one is looked up by
    // its station. The value 3 means not found and stops the test.
    std::size_t plain = 3;
    for (std::size_t row = 0; row < 3; ++row)
        if (d->label_list()[row].log_entry().station == stations[0])
            plain = row;
    ASSERT_LT(plain, 3u);
    const QImage expected = after_station(plain);
    // An image of one colour, to prove that the part compared holds some text; three blank parts
    // would match as well.
    QImage blank = expected;
    blank.fill(expected.pixel(0, 0));
    EXPECT_FALSE(expected == blank) << "the language and details are drawn";
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_TRUE(after_station(row) == expected) << d->label_list()[row].log_entry().station;
}

} // namespace
