// The export's formats and form rules, its rows, the selection of the logs,
// the file name and the remembered settings.
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "log_fixture.h"
#include "logbook/log_export.h"
#include "stations/country_container.h"
#include "stations/qth_container.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace le = log_export;
using Json = json_value::Json;
using Names = std::vector<std::string>;
using log_entry::LogEntry;

namespace {

// Builds a log with its date read to the minute. prepare() runs after the fields are set, and a
// test that gives the log another station runs it again; tests that only add details, a SINPO or a
// QTH do not.
LogEntry log_at(double khz, const char* date, const char* station, const char* location = "")
{
    LogEntry e;
    e.frequency_khz = khz;
    e.date = helpers::string_to_date_m(date);
    e.station = station;
    e.location = location;
    e.prepare();
    return e;
}

// std::get throws when the cell holds a number, so each use also checks that the column is written
// as text.
std::string text(const le::Cell& cell) { return std::get<std::string>(cell); }

using log_fixture::Home;

TEST(LogExportForm, EachFormatWithoutStoredSettingsShowsItsDefaults)
{
    struct Case {
        const char* key;
        const char* title;
        const char* min;
        const char* max;
        bool user_id_optional;
        bool location_fixed;
        const char* suffix;
    };
    const Case cases[] = {{"ODS", "Generic (ODF)", "0", "999999", true, false, ""},
                          {"CSV", "Generic (CSV)", "0", "999999", true, false, ""},
                          {"MWCD", "MWC DX Loggings", "531", "1710", false, true, "MWC_DxLoggings"},
                          {"MWCE", "MWC Eurolog", "531", "1710", false, true, "MWC_EuroLog"},
                          {"TEXT", "Plain Text", "0", "999999", true, false, ""},
                          {"RKWH", "Radio-Kurier", "0", "30000", false, false, "RadioKurier"},
                          {"SWB", "Shortwave Bulletin", "1800", "30000", false, false, "SWB"}};
    const auto& table = le::formats();
    ASSERT_EQ(table.size(), std::size(cases));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.key);
        EXPECT_EQ(table[i].first, c.key);
        EXPECT_EQ(table[i].second.title, c.title);
        EXPECT_EQ(table[i].second.filename_suffix, c.suffix);
        const le::Form shown = le::form(Json::object(), c.key);
        EXPECT_EQ(shown.frequency_khz_min, c.min);
        EXPECT_EQ(shown.frequency_khz_max, c.max);
        EXPECT_EQ(shown.user_id_source, "default");
        EXPECT_EQ(shown.user_id_optional, c.user_id_optional);
        EXPECT_EQ(shown.location_fixed, c.location_fixed);
        EXPECT_FALSE(shown.have_previous_date);
        EXPECT_EQ(shown.qth_text, "Any QTH");
        EXPECT_EQ(le::user_id_text(Json::object(), c.key, "default"), "your_user_id_here");
        EXPECT_EQ(le::user_id_text(Json::object(), c.key, "qth"), "your_user_id_here");
        EXPECT_EQ(le::user_id_text(Json::object(), c.key, "omit"), "");
    }
    // the MWC formats split the world at Europe, Europe's parts going with it
    // (Central Asia, where Russia lies too, stays); filled once, the same
    // table after
    EXPECT_EQ(le::find_format("MWCD")->location_filter,
              (Names{"Africa", "North America", "Oceania", "East Asia", "Central Asia"}));
    EXPECT_EQ(le::find_format("MWCE")->location_filter, Names{"Europe"});
    EXPECT_EQ(&le::formats(), &table);
    EXPECT_EQ(le::form(Json::object(), "MWCD").location_text, "All except Europe");
    EXPECT_THROW(le::form(Json::object(), "XLS"), std::out_of_range);
    // every head is a new list
    Names head = le::head_mwcd();
    head.clear();
    EXPECT_EQ(le::head_mwcd().size(), 7u);
}

TEST(LogExportForm, StoredSettingsAreShownCutAndCheckedAndGivenFiltersWin)
{
    // The MWCE part holds usable values. The ODS part holds a number given as text, one far too
    // large for an integer, a user ID that is not text, an unknown source, a list with a 3 among
    // its names, and 30 February as the end. One bad entry drops the whole list, so the valid Home
    // is not kept, and the valid begin date alone does not make a previous range.
    const Json settings = Json::parse(R"({"format_key": "MWCE",
        "MWCE": {"frequency_khz_min": 1549.9, "frequency_khz_max": 1710.0, "user_id": "AB", "user_id_source": "qth",
                 "qth_filter": ["Home"], "location_filter": ["Europe"], "date_begin": "2024-01-01",
                 "date_end": "2024-03-10"},
        "ODS": {"frequency_khz_min": "100", "frequency_khz_max": 1e300, "user_id": 5, "user_id_source": "nobody",
                "qth_filter": ["Home", 3], "date_begin": "2024-01-01", "date_end": "2024-02-30"}})");
    const le::Form mwce = le::form(settings, "MWCE");
    EXPECT_EQ(mwce.frequency_khz_min, "1549");
    EXPECT_EQ(mwce.frequency_khz_max, "1710");
    EXPECT_EQ(mwce.qth_filter, Names{"Home"});
    EXPECT_EQ(mwce.qth_text, "Home");
    EXPECT_EQ(mwce.user_id_source, "qth");
    EXPECT_TRUE(mwce.have_previous_date);
    // A stored ID is returned for omit too, unlike the empty text that omit gives when nothing is
    // stored.
    for (const char* source : {"default", "qth", "omit"})
        EXPECT_EQ(le::user_id_text(settings, "MWCE", source), "AB");
    // filters given take the place of the stored ones, an empty list too
    const le::Form given = le::form(settings, "MWCE", Names{}, Names{"Africa"});
    EXPECT_EQ(given.qth_text, "Any QTH");
    EXPECT_EQ(given.location_filter, Names{"Africa"});
    // values of the wrong kind, not finite or no date count as not stored
    const le::Form ods = le::form(settings, "ODS");
    EXPECT_EQ(ods.frequency_khz_min, "0");
    EXPECT_EQ(ods.frequency_khz_max, "999999");
    EXPECT_EQ(ods.user_id_source, "default");
    EXPECT_TRUE(ods.qth_filter.empty());
    EXPECT_FALSE(ods.have_previous_date);
    EXPECT_EQ(le::user_id_text(settings, "ODS", "default"), "your_user_id_here");
    EXPECT_EQ(le::form(Json::array(), "ODS").frequency_khz_max, "999999");
}

TEST(LogExportForm, DateRanges)
{
    const Json settings = Json::parse(R"({"SWB": {"date_begin": "2024-02-01", "date_end": "2024-03-10"},
                                          "RKWH": {"date_begin": "2024-03-01", "date_end": "2024-04-02"}})");
    using Range = std::pair<std::string, std::string>;
    // Full runs from 2000-01-01 to today, Last repeats the stored range, and Next begins the day
    // after the stored end: 10 March gives 11 March. On 11 March itself that is a range of a
    // single day.
    EXPECT_EQ(le::date_range(settings, "SWB", "Full", "2024-03-20"), Range("2000-01-01", "2024-03-20"));
    EXPECT_EQ(le::date_range(settings, "SWB", "Last", "2024-03-20"), Range("2024-02-01", "2024-03-10"));
    EXPECT_EQ(le::date_range(settings, "SWB", "Next", "2024-03-20"), Range("2024-03-11", "2024-03-20"));
    EXPECT_EQ(le::date_range(settings, "SWB", "Next", "2024-03-11"), Range("2024-03-11", "2024-03-11"));
    // a stored end today or later: today to today
    EXPECT_EQ(le::date_range(settings, "RKWH", "Next", "2024-03-20"), Range("2024-03-20", "2024-03-20"));
    EXPECT_EQ(le::date_range(settings, "SWB", "User", "2024-03-20"), std::nullopt);
    // Next needs stored dates and throws without them, while Full does not. Without a given today
    // the end depends on the clock, so just its form is checked.
    EXPECT_THROW(le::date_range(settings, "ODS", "Next"), std::out_of_range);
    EXPECT_TRUE(helpers::is_date_string_ymd(le::date_range(settings, "ODS", "Full")->second));
}

TEST(LogExportForm, ValidateRefusesTheFirstFieldThatCannotBeUsed)
{
    struct Case {
        const char* begin;
        const char* end;
        const char* min;
        const char* max;
        const char* user_id;
        const char* source;
        const char* message;  // none: accepted
    };
    // Dates come before frequencies and the start before the end: the first three cases have bad
    // values in later fields as well and get the message of the first bad one. nan and the
    // infinities are refused although they can be parsed as floating-point numbers. The
    // placeholder and an ID of blanks count as no ID; with omit an empty ID passes.
    const Case cases[] = {
        {"2024-02-30", "x", "x", "x", "", "default", "Enter a valid start date (YYYY-MM-DD)."},
        {"2024-01-01", "2024-13-01", "x", "x", "", "default", "Enter a valid end date (YYYY-MM-DD)."},
        {"2024-01-01", "2024-03-31", "abc", "x", "", "default",
         "Enter a valid start frequency in kHz (e.g. 1370 or 1549.31)."},
        {"2024-01-01", "2024-03-31", "nan", "1710", "AB", "default",
         "Enter a valid start frequency in kHz (e.g. 1370 or 1549.31)."},
        {"2024-01-01", "2024-03-31", "531", "inf", "AB", "default",
         "Enter a valid end frequency in kHz (e.g. 1370 or 1549.31)."},
        {"2024-01-01", "2024-03-31", "531", "-Infinity", "AB", "default",
         "Enter a valid end frequency in kHz (e.g. 1370 or 1549.31)."},
        {"2024-01-01", "2024-03-31", "531", "1710", "your_user_id_here", "default", "Set a User ID (Who/OM)"},
        {"2024-01-01", "2024-03-31", "531", "1710", "   ", "qth", "Set a User ID (Who/OM)"},
        {"2024-01-01", "2024-03-31", "531", "1710", "", "omit", nullptr},
        // a range the other way round passes
        {"2024-03-31", "2024-01-01", "1710", "531", "AB", "default", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begin + std::string(" ") + c.min + " " + c.max + " " + c.user_id);
        if (!c.message) {
            EXPECT_NO_THROW(le::validate(c.begin, c.end, c.min, c.max, c.user_id, c.source));
            continue;
        }
        try {
            le::validate(c.begin, c.end, c.min, c.max, c.user_id, c.source);
            ADD_FAILURE() << "accepted";
        } catch (const le::ExportError& e) {
            EXPECT_EQ(e.title, "Illegal Input");
            EXPECT_EQ(e.message, c.message);
        }
    }
    // Accepted input is returned trimmed: the blanks around 1370 and AB go, and 2024-1-1 passes
    // without its leading zeros. The minimum stays above the maximum here, as validate does not
    // swap them.
    const le::Validated v = le::validate("2024-1-1", "2024-03-31", "1549.31", " 1370 ", "  AB ", "default");
    EXPECT_EQ(v.frequency_khz_min, 1549.31);
    EXPECT_EQ(v.frequency_khz_max, 1370);
    EXPECT_EQ(v.user_id, "AB");
}

TEST(LogExportForm, FilterTexts)
{
    const Names& locations = country_container::get_sorted_locations();
    ASSERT_GT(locations.size(), 5u);
    EXPECT_EQ(le::qth_filter_text({}), "Any QTH");
    EXPECT_EQ(le::qth_filter_text({"Home", "Club"}), "Home, Club");
    EXPECT_EQ(le::location_filter_text({}), "Any Location");
    EXPECT_EQ(le::location_filter_text(locations), "All except ");
    // Three names left out are told as exceptions; with four left out, as below, the text lists
    // the chosen ones instead.
    Names but_three(locations.begin() + 3, locations.end());
    EXPECT_EQ(le::location_filter_text(but_three), "All except " + locations[0] + ", " + locations[1] + ", " + locations[2]);
    // four left out, none of them a part of another
    const Names but_four(locations.begin(), locations.end() - 4);
    std::string joined;
    for (const auto& name : but_four)
        joined += (joined.empty() ? "" : ", ") + name;
    EXPECT_EQ(le::location_filter_text(but_four), joined);
    EXPECT_EQ(le::location_filter_text({locations[1], locations[0]}), locations[1] + ", " + locations[0]);

    // a missing part of a missing location is named by the wider one
    const auto without = [&](const Names& left_out) {
        Names filter;
        for (const auto& location : locations)
            if (!std::count(left_out.begin(), left_out.end(), location))
                filter.push_back(location);
        return filter;
    };
    const Names parts = {"East Europe", "South Europe", "West Europe"};
    EXPECT_EQ(le::location_filter_text(without({"East Europe", "South Europe", "West Europe", "Europe"})),
              "All except Europe");
    // Folding comes before counting: four are left out, but West Europe goes into Europe, which
    // leaves three and so the exception form. With East Asia as well there are four, and the
    // chosen names are listed.
    EXPECT_EQ(le::location_filter_text(without({"West Europe", "Europe", "Africa", "Oceania"})),
              "All except Europe, Africa, Oceania");
    EXPECT_EQ(le::location_filter_text(without({"West Europe", "Europe", "Africa", "Oceania", "East Asia"})),
              "East Europe, South Europe, North America, Central Asia");
    EXPECT_EQ(le::location_filter_text(without({"Europe"})), "All except Europe");
    // parts without their whole are named
    EXPECT_EQ(le::location_filter_text(without(parts)), "All except East Europe, South Europe, West Europe");
}

// MWC DX Loggings and MWC Eurolog of logs from Germany (West Europe and
// Europe), Italy (South Europe and Europe), Russia (East Europe and Central
// Asia), Japan, the USA and of no country.
TEST(LogExportCollect, TheMwcFormatsSplitTheLogsAtEurope)
{
    Home home("[]");
    const auto with_country = [](LogEntry e, const char* country) {
        e.itu_country = country;
        return e;
    };
    std::vector<logbook_container::EntryPtr> list;
    for (const auto& [khz, country] : std::initializer_list<std::pair<double, const char*>>{
             {603, "D"}, {612, "I"}, {711, "RUS"}, {1010, "J"}, {1350, "USA"}, {1600, ""}})
        list.push_back(std::make_shared<LogEntry>(with_country(log_at(khz, "2024-03-05 09:30", country), country)));
    const auto stations = [&](const char* format_key) {
        const le::Form shown = le::form(Json::object(), format_key);
        Names names;
        for (const auto& row : le::collect(format_key, "2024-03-01", "2024-03-31", 531, 1710, {}, shown.location_filter,
                                           "default", "AB", list)
                                   .rows)
            names.push_back(std::visit([](const auto& cell) { return fmt::format("{}", cell); }, row[0]));
        return names;
    };
    // A log passes if one of its regions is in the filter, or if it has no country. So 1600 is in
    // both lists and the six logs make seven entries. 711, from Russia, comes in by Central Asia;
    // the filter of MWCE names Europe, not East Europe, so it does not take the log.
    EXPECT_EQ(stations("MWCE"), (Names{"603", "612", "1600"}));
    EXPECT_EQ(stations("MWCD"), (Names{"711", "1010", "1350", "1600"}));
    // a filter an earlier export stored does not take the place of the fixed one
    const Json settings = Json::parse(R"({"MWCD": {"location_filter": ["West Europe", "East Asia"]}})");
    EXPECT_EQ(le::form(settings, "MWCD").location_filter, le::find_format("MWCD")->location_filter);
    EXPECT_EQ(le::form(settings, "MWCD").location_text, "All except Europe");
}

// ---- rows

TEST(LogExportRows, MwcdCutsTheCallsignFromTheStation)
{
    // Each station with the callsign column and what is left for the text. A lower-case letter in
    // the first word stops the cut, and so does a word as long as ABCDEFGH; AFN and R. are not
    // taken as callsigns either. RADIO 1 is taken as a whole, where CBC Radio One is cut after
    // CBC. The Ö of KÖLN counts as a capital although it is two bytes long, and both blanks after
    // WLW are dropped.
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"WABC New York", {"WABC", "New York"}},  {"CBC Radio One", {"CBC", "Radio One"}},
        {"BBC", {"BBC", ""}},                     {"RADIO 1", {"RADIO 1", ""}},
        {"AFN Bavaria", {"", "AFN Bavaria"}},     {"R. Rebelde", {"", "R. Rebelde"}},
        {"ABCDEFGH", {"", "ABCDEFGH"}},           {"2XYZ Test", {"2XYZ", "Test"}},
        {"Wabc Test", {"", "Wabc Test"}},         {"WLW  Cincinnati", {"WLW", "Cincinnati"}},
        {"KÖLN Eins", {"KÖLN", "Eins"}},          {"KÖln Eins", {"", "KÖln Eins"}},
    };
    for (const auto& [station, cut] : cases) {
        SCOPED_TRACE(station);
        const le::Row row = le::collect_mwcd(log_at(1593, "2024-03-05 09:30", station), "AB", "default");
        EXPECT_EQ(text(row[1]), cut.first);
        EXPECT_EQ(text(row[2]), cut.second);
    }
    LogEntry e = log_at(1593, "2024-03-05 09:30", "WLW Cincinnati", "Ohio");
    e.details = "fair";
    // The rest of the station and the location are joined by a comma, the details by a semicolon.
    // When the callsign is the whole station, as with WLW below, no comma is left in front of
    // Ohio.
    EXPECT_EQ(text(le::collect_mwcd(e, "", "default")[2]), "Cincinnati, Ohio; fair");
    e.station = "WLW";
    e.prepare();
    EXPECT_EQ(text(le::collect_mwcd(e, "", "default")[2]), "Ohio; fair");
}

TEST(LogExportRows, SioFromFiveCharactersWithoutADash)
{
    const std::pair<const char*, const char*> cases[] = {{"35433", "353"}, {"45444", "454"}, {"3-433", ""},
                                                         {"-----", ""},    {"", ""},         {"3543", ""},
                                                         {"354331", ""}};
    for (const auto& [sinpo, expected] : cases) {
        LogEntry e = log_at(1593, "2024-03-05 09:30", "X");
        e.sinpo = sinpo;
        EXPECT_EQ(text(le::collect_mwcd(e, "", "default")[3]), expected) << sinpo;
        EXPECT_EQ(text(le::collect_mwce(e, "", "default")[2]), expected) << sinpo;
        EXPECT_EQ(text(le::collect_rkwh(e, "", "default")[7]), sinpo);
    }
}

TEST(LogExportRows, DatesAndFrequenciesOfEachFormat)
{
    const LogEntry whole = log_at(1593, "2024-03-05 09:30", "Radio X", "Here");
    // The variant compares the type along with the value, so 1593LL says that a whole frequency is
    // written as an integer, not as 1593.0. The date is day before month, 05/03 for 5 March, and
    // the time has no colon.
    EXPECT_EQ(le::collect_mwcd(whole, "AB", "default"),
              (le::Row{1593LL, std::string(), std::string("Radio X, Here"), std::string(), std::string("0930"),
                       std::string("05/03"), std::string("AB")}));
    const le::Row rkwh = le::collect_rkwh(whole, "AB", "default");
    EXPECT_EQ(rkwh[0], le::Cell(1593LL));
    EXPECT_EQ(text(rkwh[1]), "");
    EXPECT_EQ(text(rkwh[2]), "0930");
    EXPECT_EQ(text(rkwh[3]), "0503");
    EXPECT_EQ(text(rkwh[8]), "AB");
    EXPECT_EQ(le::collect_swb(whole, "AB", "default"),
              (le::Row{1593LL, std::string("Mar 05"), std::string("0930"), std::string("Radio X, Here (AB)")}));
    // In the text export the frequency is a text as well. With no details the last cell starts
    // with the blank before (AB), which store_txt trims when it writes the table.
    EXPECT_EQ(le::collect_txt(whole, "AB", "default"),
              (le::Row{std::string("Mar 05 09:30"), std::string("1593"), std::string("Radio X, Here"),
                       std::string(" (AB)")}));
    const LogEntry eurolog = log_at(1440.0, "2024-03-05 07:09", "Radio X");
    EXPECT_EQ(le::collect_mwce(eurolog, "AB", "omit")[0], le::Cell(1440LL));
    EXPECT_EQ(text(le::collect_mwce(eurolog, "AB", "omit")[3]), "0709");
    EXPECT_EQ(text(le::collect_mwce(eurolog, "AB", "omit")[4]), "05/03");
    // The user ID of MWCE is not optional in the table of formats, and it is written even for
    // omit; the text export leaves it out.
    EXPECT_EQ(text(le::collect_mwce(eurolog, "AB", "omit")[5]), "AB");
    EXPECT_EQ(text(le::collect_all(eurolog, "", "default")[0]), "2024-03-05 07:09");
    EXPECT_EQ(text(le::collect_all(eurolog, "", "default")[1]), "1440");

    // A fraction stays a double in the cell. An empty ID still leaves its brackets, so the last
    // cell of SWB reads X ().
    const LogEntry half = log_at(1593.5, "2024-12-31 23:59", "X");
    EXPECT_EQ(le::collect_swb(half, "", "default")[0], le::Cell(1593.5));
    EXPECT_EQ(text(le::collect_swb(half, "", "default")[1]), "Dec 31");
    EXPECT_EQ(text(le::collect_swb(half, "", "default")[3]), "X ()");
    EXPECT_EQ(text(le::collect_txt(half, "", "default")[1]), "1593.5");
    EXPECT_EQ(text(le::collect_all(log_at(1549.31, "2024-03-05 07:09", "X"), "", "default")[1]), "1549.31");
}

// The text export's "station, location, language" cell: each of the user's
// texts isolated on its own, so an override in the station reverses
// neither the location nor the language; ordinary texts as they are.
TEST(LogExportRows, TheTextExportIsolatesEachFieldItJoins)
{
    LogEntry e = log_at(1593, "2024-03-05 09:30", "ABC \u202edef ghi", "ABC \u202edef ghi");
    e.language = "English";
    e.prepare(false);
    EXPECT_EQ(text(le::collect_txt(e, "", "omit")[2]),
              "\u2068ABC \u202edef ghi\u2069, \u2068ABC \u202edef ghi\u2069, English");
    LogEntry plain = log_at(1593, "2024-03-05 09:30", "Radio X", "Here");
    plain.language = "English";
    plain.prepare(false);
    EXPECT_EQ(text(le::collect_txt(plain, "", "omit")[2]), "Radio X, Here, English");
    // a log that names no station still leads with it, as its station and
    // location text does
    const struct {
        const char* station;
        const char* location;
        const char* language;
        const char* cell;
    } cases[] = {
        {"", "Here", "English", ", Here, English"},
        {"", "Here", "", ", Here"},
        {"", "", "English", ", English"},
        {"Radio X", "", "English", "Radio X, English"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        LogEntry entry = log_at(1593, "2024-03-05 09:30", c.station, c.location);
        entry.language = c.language;
        entry.prepare(false);
        EXPECT_EQ(text(le::collect_txt(entry, "", "omit")[2]), c.cell) << c.cell;
    }
}

TEST(LogExportRows, LanguagesDetailsAndUserIds)
{
    LogEntry e = log_at(6070, "2024-03-05 09:30", "Radio X");
    e.details = "nice   ";
    // The text export trims the blanks after the details before it adds the ID, while RKWH keeps
    // them. omit drops the ID with its brackets; an empty ID leaves the brackets empty.
    EXPECT_EQ(text(le::collect_txt(e, "AB", "default")[3]), "nice (AB)");
    EXPECT_EQ(text(le::collect_txt(e, "AB", "omit")[3]), "nice");
    EXPECT_EQ(text(le::collect_txt(e, "", "qth")[3]), "nice ()");
    EXPECT_EQ(text(le::collect_rkwh(e, "", "default")[6]), "Radio X, nice   ");

    // The two language columns prefer opposite sources. _language_name takes the log's language
    // text and looks up the code only when there is none, so Deutsch with ger stays Deutsch; the
    // generic export takes the code first and gives ger. An unknown code such as zzz has no name
    // but still goes into the generic column. German as text, or the code ger, gets the RKWH sign;
    // german in small letters without a code does not.
    const struct {
        const char* language;
        const char* code;
        const char* rkwh_d;
        const char* name;  // _language_name
        const char* generic;
    } cases[] = {{"German", "", ">", "German", "German"},
                 {"Deutsch", "ger", ">", "Deutsch", "ger"},
                 {"german", "", "", "german", "german"},
                 {"", "eng", "", "English", "eng"},
                 {"English", "eng", "", "English", "eng"},
                 {"", "", "", "", ""},
                 {"", "zzz", "", "", "zzz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + "/" + c.code);
        e.language = c.language;
        e.lang_iso639_2 = c.code;
        EXPECT_EQ(text(le::collect_rkwh(e, "", "default")[5]), c.rkwh_d);
        EXPECT_EQ(le::_language_name(e), c.name);
        EXPECT_EQ(text(le::collect_all(e, "", "default")[5]), c.generic);
        const std::string language_part = *c.name ? std::string(", ") + c.name : "";
        EXPECT_EQ(text(le::collect_swb(e, "AB", "default")[3]), "Radio X" + language_part + ", nice (AB)");
    }

    // Eurolog: station, country, language, details
    LogEntry mwce = log_at(1593, "2024-03-05 09:30", "Radio X, Relay", "Here");
    mwce.itu_country = "D";
    mwce.lang_iso639_2 = "ger";
    mwce.details = "fine";
    EXPECT_EQ(text(le::collect_mwce(mwce, "", "default")[1]), "Radio X, Relay, Here, D, German, fine");
}

TEST(LogExportRows, GenericRowReplacesCommasOfTheFreeTextsAndListsResources)
{
    // The commas in the station, the location and both details become semicolons, but the QTH
    // keeps its own: Home, garden.
    LogEntry e = log_at(1593, "2024-03-05 09:30", "Radio X, Relay", "A, B");
    e.itu_country = "D";
    e.details = "a,b";
    e.details2 = "c,d";
    e.frequency_khz_exact = "1593.0012";
    e.sinpo = "35443";
    e.snr = "21";
    e.qth = "Home, garden";
    const le::Row row = le::collect_all(e, "AB", "default");
    // Thirteen cells, one fewer than the 14 titles, for a log without resources; the user ID AB
    // appears in none of them. Each resource adds a cell at the end, so two make 15, one beyond
    // the head.
    EXPECT_EQ(row, (le::Row{std::string("2024-03-05 09:30"), std::string("1593"), std::string("D"),
                            std::string("Radio X; Relay"), std::string("A; B"), std::string(), std::string("a;b"),
                            std::string("c;d"), std::string("1593.0012"), std::string("35443"), std::string("21"),
                            std::string(), std::string("Home, garden")}));
    EXPECT_EQ(le::head_all().size(), 14u);
    e.resources = {{"https://example.org"}, {"/tmp/a.wav"}};
    EXPECT_EQ(le::collect_all(e, "", "default").size(), 15u);

    // With the balance A, which is not a number, the phase is left out. Numbers are written as the
    // JSON holds them: 120.0 keeps its fraction, 45 gets none.
    const std::pair<const char*, const char*> phasings[] = {{R"({"balance": "A", "phase": 10})", "bal=A"},
                                                            {R"({"balance": 0.5, "phase": 120.0})", "bal=0.5; pha=120.0"},
                                                            {R"({"balance": -2, "phase": 45})", "bal=-2; pha=45"}};
    for (const auto& [phasing, cell] : phasings) {
        e.phasing = Json::parse(phasing);
        EXPECT_EQ(text(le::collect_all(e, "", "default")[11]), cell);
    }
}

// ---- collecting, naming, remembering

TEST(LogExportCollect, FiltersByFrequencyDateQthAndLocation)
{
    Home home(R"([{"uuid": "1", "name": "Home", "username_export": "HO"}, {"uuid": "2", "name": "Club"}])");
    const auto logbook = [](std::initializer_list<LogEntry> entries) {
        std::vector<logbook_container::EntryPtr> list;
        for (const auto& e : entries)
            list.push_back(std::make_shared<LogEntry>(e));
        return list;
    };
    const auto stations = [](const le::Collected& collected) {
        Names names;
        for (const auto& row : collected.rows)
            names.push_back(text(row[3]));
        return names;
    };
    auto with = [](LogEntry e, const char* qth, const char* country) {
        e.qth = qth;
        e.itu_country = country;
        return e;
    };
    // The logs lie on and just past the limits. 531 and 1710 are in, 1711 is out; the end date
    // counts as a whole day, so 31 March 23:59 is in and 1 April 00:00 is out.
    const auto list = logbook({with(log_at(531, "2024-01-01 00:00", "Low edge"), "Home", "D"),
                               with(log_at(999, "2024-03-31 23:59", "Last minute"), "Club", "MRC"),
                               with(log_at(999, "2024-04-01 00:00", "Day after"), "Home", "D"),
                               with(log_at(1000, "2024-02-01 12:00", "No country"), "", ""),
                               with(log_at(1710, "2024-02-01 12:00", "High edge"), "Club", "USA"),
                               with(log_at(1711, "2024-02-01 12:00", "Above"), "Home", "D")});
    const auto run = [&](const Names& qths, const Names& locations, const char* source = "default") {
        return le::collect("CSV", "2024-01-01", "2024-03-31", 531, 1710, qths, locations, source, "AB", list);
    };
    EXPECT_EQ(stations(run({}, {})), (Names{"Low edge", "Last minute", "No country", "High edge"}));
    EXPECT_EQ(stations(run({"Club"}, {})), (Names{"Last minute", "High edge"}));
    EXPECT_EQ(stations(run({}, {"Europe"})), (Names{"Low edge", "No country"}));
    // A reversed range, which validate lets through, selects nothing and does not throw.
    EXPECT_TRUE(le::collect("CSV", "2024-03-31", "2024-01-01", 0, 1e6, {}, {}, "default", "", list).rows.empty());

    // user IDs from the QTHs: the unresolved QTH named once, every log exported
    const le::Collected by_qth = le::collect("RKWH", "2024-01-01", "2024-03-31", 0, 1e6, {}, {}, "qth", "AB", list);
    Names user_ids;
    for (const auto& row : by_qth.rows)
        user_ids.push_back(text(row[8]));
    EXPECT_EQ(user_ids, (Names{"HO", "", "", "", "HO"}));
    EXPECT_EQ(by_qth.unresolved_qths, Names{"Club"});
    EXPECT_TRUE(run({}, {}).unresolved_qths.empty());

    EXPECT_EQ(le::logbook_qths(logbook_container::Snapshot(list)), (Names{"Home", "Club"}));
}

// An export by QTH user ID reads the locations once, however many QTHs its
// logs name: each log's user ID, the unresolved QTHs named once each.
TEST(LogExportCollect, UserIdsByQthReadTheLocationsOnce)
{
    constexpr int n = 2000;
    Json locations = Json::array();
    // Odd QTHs have an ID, even ones an empty one. The logs run over twice as many QTHs, so the
    // upper half of them names no stored location.
    for (int i = 0; i < n; ++i)
        locations.push_back({{"uuid", std::to_string(i)}, {"name", fmt::format("QTH {}", i)},
                             {"username_export", i % 2 ? fmt::format("ID{}", i) : ""}});
    Home home(locations.dump());
    std::vector<logbook_container::EntryPtr> list;
    for (int i = 0; i < 2 * n; ++i) {
        LogEntry e = log_at(531 + i, "2024-01-01 00:00", "Station");
        e.qth = fmt::format("QTH {}", i);
        list.push_back(std::make_shared<LogEntry>(e));
    }
    // Only the difference is checked, since the counter may already hold earlier reads. One pass
    // over the locations reads 2000 names at most; a new search for each of the 4000 logs would
    // read far more.
    const std::size_t before = qth_container::detail::names_read();
    const le::Collected collected = le::collect("RKWH", "2024-01-01", "2024-01-01", 0, 1e6, {}, {}, "qth", "AB", list);
    EXPECT_LE(qth_container::detail::names_read() - before, static_cast<std::size_t>(n));
    ASSERT_EQ(collected.rows.size(), static_cast<std::size_t>(2 * n));
    EXPECT_EQ(text(collected.rows[1][8]), "ID1");
    EXPECT_EQ(text(collected.rows[2][8]), "");
    EXPECT_EQ(text(collected.rows[n + 1][8]), "");
    // Unresolved are the 2000 QTHs without a location and the 1000 even ones without an ID, 3000
    // in the order of the logs: QTH 0 first, QTH 3999 last.
    ASSERT_EQ(collected.unresolved_qths.size(), static_cast<std::size_t>(n + n / 2));
    EXPECT_EQ(collected.unresolved_qths[0], "QTH 0");
    EXPECT_EQ(collected.unresolved_qths.back(), fmt::format("QTH {}", 2 * n - 1));
}

TEST(LogExportCollect, FileNames)
{
    EXPECT_EQ(le::file_name("MWCD", "2024-01-01", "2024-03-31", "AB", "default"),
              "logs_2024-01-01_2024-03-31_MWC_DxLoggings_AB");
    // A path separator in the ID becomes an underscore, so the ID stays part of a single file
    // name. In the next case the backslash and the tab are replaced, and the two dots stay as
    // plain characters of the name.
    EXPECT_EQ(le::file_name("MWCD", "2024-01-01", "2024-03-31", "A/B", "default"),
              "logs_2024-01-01_2024-03-31_MWC_DxLoggings_A_B");
    EXPECT_EQ(le::file_name("MWCE", "2024-01-01", "2024-01-31", "..\\x\ty", "qth"),
              "logs_2024-01-01_2024-01-31_MWC_EuroLog_.._x_y");
    // An empty suffix or ID takes its underscore along, so these names do not end in one. omit
    // leaves the ID out even when one is given.
    EXPECT_EQ(le::file_name("CSV", "2024-01-01", "2024-01-31", "AB", "omit"), "logs_2024-01-01_2024-01-31");
    EXPECT_EQ(le::file_name("TEXT", "2024-01-01", "2024-01-31", "", "default"), "logs_2024-01-01_2024-01-31");
    EXPECT_EQ(le::file_name("TEXT", "2024-01-01", "2024-01-31", "AB", "default"), "logs_2024-01-01_2024-01-31_AB");
}

TEST(LogExportCollect, RememberKeepsTheFormatsSettingsAndItsFolder)
{
    Home home;
    Json settings = Json::object();
    // The second call replaces the dates, bounds, ID and filters of the first but passes no
    // folder, and the folder from the first call is kept.
    le::remember(settings, "SWB", "2024-01-01", "2024-03-31", 1800, 30000, "AB", "default", {"Home"}, {},
                 std::string("/data/exports"));
    le::remember(settings, "SWB", "2024-04-01", "2024-04-30", 1800.5, 30000, "CD", "qth", {}, {"Europe"});
    EXPECT_EQ(settings["format_key"], "SWB");
    EXPECT_EQ(settings["SWB"]["date_begin"], "2024-04-01");
    EXPECT_EQ(settings["SWB"]["frequency_khz_min"], 1800.5);
    EXPECT_EQ(settings["SWB"]["user_id_source"], "qth");
    EXPECT_EQ(settings["SWB"]["location_filter"], Json::array({"Europe"}));
    EXPECT_EQ(settings["SWB"]["output_folder"], "/data/exports");
    EXPECT_EQ(preferences::get_pref("log", "export_settings"), settings);
    const le::Form shown = le::form(settings, "SWB");
    EXPECT_EQ(shown.frequency_khz_min, "1800");
    EXPECT_TRUE(shown.have_previous_date);
}

TEST(LogExportCollect, DefaultOutputFolderIsMadeInTheProgramFolder)
{
    Home home;
    const auto folder = le::default_output_folder();
    EXPECT_EQ(folder, home.dir.path() / ".ostrela" / "log_export");
    // The folder exists as soon as it is asked for, and asking again with the folder in place
    // gives the same path.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(le::default_output_folder(), folder);
}

} // namespace
