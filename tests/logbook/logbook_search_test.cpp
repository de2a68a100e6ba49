// The search of Find in Logbook: tidying the fields, checking frequencies,
// matching and ordering the logs, and the result line.
#include "base/helpers_text.h"
#include "base/user_text.h"
#include "logbook/logbook_search.h"
#include "logbook_fixture.h"
#include "one_line_texts.h"

#include <functional>

namespace {

using namespace logbook_test;
using namespace logbook_search;

using Items = std::vector<std::string>;

TEST(LogbookSearch, FieldsAreTidiedIntoUpperCaseItems)
{
    struct Case {
        std::string text;
        bool upper;
        std::string tidied;
        Items items;
    };
    const std::vector<Case> cases = {
        {" radio , voice of ,,", false, "radio,voice of", {"RADIO", "VOICE OF"}},
        {" radio , voice of ,,", true, "RADIO,VOICE OF", {"RADIO", "VOICE OF"}},
        {"radio,,voice", false, "radio,,voice", {"RADIO", "", "VOICE"}},
        {",x", false, ",x", {"", "X"}},
        {"6070,", false, "6070", {"6070"}},
        {"   ", false, "", {}},
        {",", false, "", {}},
        {" , ,, ", false, "", {}},
        {"", true, "", {}},
        {"straße\u00a0", false, "straße", {"STRASSE"}},
        {"d", true, "D", {"D"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_up_list(c.text, c.upper), std::make_pair(c.tidied, c.items)) << c.text;
}

TEST(LogbookSearch, FrequencyItemsAreNumbersOrTwoNumbersJoinedByAHyphen)
{
    for (const Items& good : {Items{}, Items{"6070", "1476.5", "5900-6200", " 6000 - 7000 ", "7000-6000", "1E3"}})
        EXPECT_EQ(frequency_error(good), std::nullopt);
    for (const auto& [items, bad] : std::vector<std::pair<Items, std::string>>{
             {{"6070", "ABC", "X"}, "ABC"}, {{"-5"}, "-5"}, {{"1E-3"}, "1E-3"},
             {{"5900-6200-6300"}, "5900-6200-6300"}, {{"6070", "", "7000"}, ""}, {{"6000-"}, "6000-"}})
        EXPECT_EQ(frequency_error(items), "Invalid frequency range \"" + bad + "\"");
}

class LogbookSearchTest : public LogbookTest {
protected:
    Mutable add(double khz, const std::string& date, const std::string& station, const std::string& country = "D",
                 const std::string& details = "", const std::string& details2 = "")
    {
        auto e = make(khz, date, station);
        e->itu_country = country;
        e->details = details;
        e->details2 = details2;
        e->prepare();
        logs.push_back(e);
        return e;
    }
    // the stations found, in order; "none" when search answers none
    std::string found(const std::string& frequencies, const std::string& stations_text = "",
                      const std::string& countries = "", const std::string& details = "")
    {
        const auto result = search(logs, clean_up_list(frequencies, false).second, clean_up_list(stations_text, false).second,
                                   clean_up_list(countries, true).second, clean_up_list(details, false).second);
        if (!result)
            return "none";
        std::string out;
        for (const auto& e : *result)
            out += (out.empty() ? "" : " ") + e->station;
        return out;
    }
    std::vector<EntryPtr> logs;
};

TEST_F(LogbookSearchTest, EachFieldWithItemsMustMatchOneOfThem)
{
    add(5900, "2024-01-01 10:00", "Radio Alpha", "D", "fair", "");
    add(6070, "2024-01-02 10:00", "ALPHA FM", "DNK", "", "heard the ID");
    auto exact = add(6070, "2024-01-03 10:00", "Straße Radio", "", "Öffnung");
    exact->frequency_khz_exact = "6069.9500";
    add(6200, "2024-01-04 10:00", "Voice", "d");
    add(7250, "2024-01-05 10:00", "Seven");
    add(6070.5, "2024-01-06 10:00", "Half");

    const std::vector<std::array<std::string, 5>> cases = {
        // frequencies, stations, countries, details, found (newest first)
        {"", "", " , ", "", "none"},
        {"6070", "", "", "", "Straße Radio ALPHA FM"},
        {"6070.5", "", "", "", "Half"},
        {"6069.95", "", "", "", ""},
        {"5900-6200", "", "", "", "Half Voice Straße Radio ALPHA FM Radio Alpha"},
        {" 5900 - 6200 ", "", "", "", "Half Voice Straße Radio ALPHA FM Radio Alpha"},
        {"6200-5900", "", "", "", ""},
        {"5900, 7200-7300", "", "", "", "Seven Radio Alpha"},
        {"", "alpha", "", "", "ALPHA FM Radio Alpha"},
        {"", "LPH", "", "", "ALPHA FM Radio Alpha"},
        {"", "strasse", "", "", "Straße Radio"},
        {"", "a,,b", "", "", "Half Seven Voice Straße Radio ALPHA FM Radio Alpha"},
        {"", "", "d", "", "Half Seven Radio Alpha"},
        {"", "", ",x", "", "Straße Radio"},
        {"", "", "", "id", "ALPHA FM"},
        {"", "", "", "öffnung", "Straße Radio"},
        {"6070", "radio", "", "", "Straße Radio"},
        {"6070", "radio", "DNK", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c[0], c[1], c[2], c[3]), c[4]) << c[0] << "|" << c[1] << "|" << c[2] << "|" << c[3];
}

TEST_F(LogbookSearchTest, EqualDatesKeepTheLogbookOrderAndTheListIsNotChanged)
{
    add(999, "2024-01-01 10:00", "First");
    add(999, "2024-01-02 10:00", "Later");
    add(999, "2024-01-01 10:00", "Second");
    const auto order = logs;
    EXPECT_EQ(found("999"), "Later First Second");
    EXPECT_EQ(logs, order);
}

TEST_F(LogbookSearchTest, AResultLineHasFixedColumns)
{
    auto e = add(6070, "2024-03-05 21:30", "Station X", "D", "fair signal");
    e->location = "Town Y";
    e->language = "German";
    e->prepare();
    EXPECT_EQ(entry_text(*e, 20), "2024-Mar-05 21:30   6070      D    Station X, Town Y    German          fair signal");
    e->frequency_khz_exact = "1475.99";
    e->language = "Ancient Greek (to 1453)";
    e->details2 = "private";
    EXPECT_EQ(entry_text(*e, 17), "2024-Mar-05 21:30   1475.99   D    Station X, Town Y Ancient Greek ( fair signal - private");
    e->language.clear();
    e->lang_iso639_2 = "ger";
    e->details.clear();
    e->itu_country = "DNKX";
    EXPECT_EQ(entry_text(*e, 20), "2024-Mar-05 21:30   1475.99   DNKX  Station X, Town Y    ger             private");

    // cut at 15 characters, padded to 15 cells by what they draw
    e->lang_iso639_2.clear();
    e->language = "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587";
    const std::string fifteen = e->language.substr(0, 15 * 3);
    EXPECT_EQ(entry_text(*e, 20), "2024-Mar-05 21:30   1475.99   DNKX  Station X, Town Y    " + fifteen + " private");
    e->language = "\u4e2d\u6587";
    EXPECT_EQ(entry_text(*e, 20),
              "2024-Mar-05 21:30   1475.99   DNKX  Station X, Town Y    \u4e2d\u6587" + std::string(11, ' ') + " private");

    // a log that names no station shows its location after the comma
    e->station.clear();
    e->prepare();
    EXPECT_EQ(station_location_text(*e), ", Town Y");
    EXPECT_EQ(entry_text(*e, 20),
              "2024-Mar-05 21:30   1475.99   DNKX  , Town Y             \u4e2d\u6587" + std::string(11, ' ') + " private");

    EXPECT_EQ(station_location_width({}), 20);
    auto longer = add(999, "2024-01-01 10:00", "Radio Überall Städte");
    longer->location = "Nord";
    longer->prepare();
    EXPECT_EQ(station_location_width(logs), 26);
}

// A station of megabytes: the column's width, whether it is cut and its
// cell are judged from the start of it alone; a long location likewise.
TEST_F(LogbookSearchTest, AHugeStationIsLookedAtOnlyAsFarAsItsColumn)
{
    const std::string huge = "Radio " + std::string(4 << 20, 'x');
    const auto e = add(6070, "2024-03-05 21:30", huge);
    e->location = "Town Y";
    e->prepare();
    const auto far = add(6070, "2024-03-05 21:30", "Station X");
    far->location = std::string(4 << 20, 'y');
    far->prepare();
    const std::size_t before = user_text::detail::bytes_segmented();
    EXPECT_EQ(station_location_width(logs), kMostStationLocationWidth);
    EXPECT_TRUE(station_location_cut(*e, 40));
    EXPECT_EQ(station_location_cell(*e, 12), "Radio xxxxx\u2026");
    EXPECT_EQ(station_location_cell(*far, 16), "Station X, yyyy\u2026");
    EXPECT_EQ(entry_text(*e, 12).substr(0, 50), "2024-Mar-05 21:30   6070      D    Radio xxxxx\u2026 ");
    EXPECT_LT(user_text::detail::bytes_segmented() - before, 256u * 1024);
}

// Every text of a log megabytes long: a line and the whole texts of a
// tooltip are made from the starts and ends of its texts alone, which they
// show as the whole texts begin and end.
TEST_F(LogbookSearchTest, HugeTextsAreLookedAtOnlyAtTheirEnds)
{
    const auto huge = [](char letter) { return std::string(1, letter) + " " + std::string(4 << 20, letter) + " end"; };
    const auto e = add(6070, "2024-03-05 21:30", huge('s'), huge('c'), huge('d'), huge('p'));
    e->location = huge('l');
    e->language = huge('g');
    e->prepare();
    const struct {
        const char* what;
        std::function<std::string()> view;
        std::string begins, ends;
    } cases[] = {
        {"line", [&] { return entry_text(*e, 20); }, "2024-Mar-05 21:30   6070      c cccc", "p end"},
        {"details", [&] { return details_text(*e); }, "d dddd", "p end"},
        {"station and location", [&] { return station_location_text(*e); }, "s ssss", "l end"},
        {"tooltip", [&] { return whole_texts(*e); }, "s ssss", "p end"},
    };
    for (const auto& c : cases) {
        const std::size_t before = user_text::detail::bytes_read() + user_text::detail::bytes_segmented();
        const std::string shown = c.view();
        EXPECT_LT(user_text::detail::bytes_read() + user_text::detail::bytes_segmented() - before, 512u * 1024)
            << c.what;
        EXPECT_LT(shown.size(), 128u * 1024) << c.what;
        EXPECT_TRUE(shown.starts_with(c.begins)) << c.what << ": " << shown.substr(0, 60);
        EXPECT_TRUE(shown.ends_with(c.ends)) << c.what << ": " << shown.substr(shown.size() - std::min<std::size_t>(60, shown.size()));
    }
}

// A line break, a tab, stacked marks or an override in the station, the
// language or the details: the line stays one line, each column as wide as
// a plain log's, and the details keep few marks.
TEST_F(LogbookSearchTest, AUsersTextKeepsTheLineOneLineAndItsColumns)
{
    const auto plain = add(6070, "2024-03-05 21:30", "Plain");
    plain->language = "German";
    const std::size_t plain_cells = user_text::cells(entry_text(*plain, 20));
    for (const auto& [what, text] : one_line_texts::cases()) {
        SCOPED_TRACE(what);
        const auto e = add(6070, "2024-03-05 21:30", text);
        e->language = text;
        e->prepare();
        EXPECT_EQ(user_text::cells(entry_text(*e, 20)), plain_cells) << "station and language fill their columns";
        e->details = text;
        e->details2 = text;
        const std::string line = entry_text(*e, 20);
        EXPECT_FALSE(one_line_texts::breaks_line(line)) << line.substr(0, 100);
        EXPECT_LE(one_line_texts::longest_mark_run(line), user_text::kMostMarks);
        const std::string whole = user_text::isolated(text);
        EXPECT_EQ(whole_texts(*e), whole + "\n" + whole + " - " + whole) << "the tooltip's texts whole, each isolated";
        e->itu_country = text;
        EXPECT_FALSE(one_line_texts::breaks_line(entry_text(*e, 20))) << "the country too";
    }
}

// An exact frequency stored wider than its column is cut to it: the
// columns after it stay where a plain log's are.
TEST_F(LogbookSearchTest, AnExactFrequencyWiderThanItsColumnIsCutToIt)
{
    const auto plain = add(999, "2024-03-05 21:30", "Station X", "D", "fair");
    plain->frequency_khz_exact = "999.9";
    const auto wide = add(999, "2024-03-05 21:30", "Station X", "D", "fair");
    for (const char* exact : {"999.9 \u202ekhz", "1234567.1", "999.\u4e2d\u6587\u4e2d"}) {
        wide->frequency_khz_exact = exact;
        const std::string line = entry_text(*wide, 20);
        EXPECT_EQ(user_text::cells(line), user_text::cells(entry_text(*plain, 20))) << exact;
        EXPECT_NE(line.find(" D    Station X"), std::string::npos) << line;
    }
}

// The station and its location, the details and their private part are
// each isolated on their own where the line joins them: an override in one
// reverses neither the next nor the program's words.
TEST_F(LogbookSearchTest, EachFieldIsIsolatedOnItsOwnWhereTheLineJoinsThem)
{
    const std::string reversing = "ABC \u202edef ghi";
    const auto e = add(6070, "2024-03-05 21:30", reversing);
    e->location = e->details = e->details2 = reversing;
    e->prepare();
    const std::string isolated = "\u2068" + reversing + "\u2069";
    const std::string line = entry_text(*e, 40);
    EXPECT_NE(line.find(isolated + ", " + isolated), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(isolated + " - " + isolated)) << line;
    EXPECT_EQ(whole_texts(*e), isolated + ", " + isolated + "\n" + isolated + " - " + isolated);
}

// A station and location longer than the column's most characters is
// shortened within it (characters, not bytes), so the language and the
// details keep their place; the whole texts are there for a tooltip.
TEST_F(LogbookSearchTest, ALongStationIsShortenedWithinItsColumn)
{
    auto e = add(6070, "2024-03-05 21:30", std::string(10'000, 'S'), "D", "fair signal");
    e->location = "Town Y";
    e->language = "German";
    e->prepare();
    EXPECT_EQ(station_location_width(logs), kMostStationLocationWidth);
    const std::string line = entry_text(*e, kMostStationLocationWidth);
    EXPECT_EQ(line, "2024-Mar-05 21:30   6070      D    " + std::string(39, 'S') + "\u2026 German          fair signal");
    EXPECT_TRUE(station_location_cut(*e, kMostStationLocationWidth));
    EXPECT_EQ(whole_texts(*e), std::string(10'000, 'S') + ", Town Y\nfair signal");

    std::string umlauts;
    for (int i = 0; i < 50; ++i)
        umlauts += "\u00c4";
    std::string cell;
    helpers::fit_cell(cell, umlauts, 40);
    EXPECT_EQ(helpers::utf8_length(cell), 40u);
    EXPECT_EQ(cell.substr(cell.size() - 3), "\u2026");
    cell.clear();
    helpers::fit_cell(cell, "Short", 8);
    EXPECT_EQ(cell, "Short   ");
    EXPECT_FALSE(station_location_cut(*add(999, "2024-01-01 10:00", "Short"), 20));
    EXPECT_EQ(whole_texts(*logs.back()), "Short");
}

} // namespace
