// The EiBi schedule: the header, filing the station lines, the records with
// their codes written out through the code tables, the info line's pieces,
// and the notices of a schedule that is not loaded.
#include "station_home.h"
#include "station_list_writer.h"

#include "stations/eibi_container.h"

namespace {

namespace w = station_list_writer;
using eibi_container::_EiBiContainer;

// Checks how an EiBi schedule on disk becomes channel records, info lines and notices. A test
// writes the schedule and its code tables where the container reads them, resets the container,
// asks for the database again and compares records or printed messages. Notices come back as
// records too, so the stations() helper reads both. The container behind get_database() is shared,
// so the files have to be in place before reload() resets it. The EibiFields tests call the field
// parsers directly and need no files.
class EibiContainerTest : public StationHome {
protected:
    // Both files are on disk before the reset, because the next get_database() loads them and
    // prints its messages while doing so. Passing nullopt removes the code tables, so tables
    // written by an earlier call in the same test cannot show up in this one; remove() does
    // nothing if the file is not there.
    _EiBiContainer& reload(const std::string& schedule, const std::optional<std::string>& codes = w::eibi_readme())
    {
        write(osapi_directories::get_eibi_path(), schedule);
        if (codes)
            write(osapi_directories::get_eibi_codes_path(), *codes);
        else
            std::filesystem::remove(osapi_directories::get_eibi_codes_path());
        eibi_container::detail::reset();
        return eibi_container::get_database();
    }
    // Keeps the order of the list, which the tests compare as well: stations in file order, with
    // notices ahead of them.
    static std::vector<std::string> stations(const eibi_container::Entries& entries)
    {
        std::vector<std::string> names;
        for (const auto& r : *entries)
            names.push_back(r->station);
        return names;
    }
};

// The first line must open with the kHz column spelled just so, while the other column names and
// the widths may differ. In the last case the header is good, but the three lines under it drop
// out for a frequency that is no number, a blank station and a count of ten fields, and a schedule
// with no station left counts as not loaded.
TEST_F(EibiContainerTest, TheHeaderMustBeTheFirstLine)
{
    const std::string line = w::eibi_line({});
    const struct {
        std::string what, text;
        bool loads;
    } cases[] = {
        {"header first", w::eibi_file({line}), true},
        {"other names and widths", "kHz:1;Time(UTC):2;Whatever;Station:9\n" + line + "\n", true},
        {"header second", "title\n" + w::eibi_file({line}), false},
        {"station line first", line + "\n" + w::eibi_file({line}), false},
        {"KHz", "KHz:75;Time(UTC):93;Station:201\n" + line + "\n", false},
        {"empty", "", false},
        {"no usable station line",
         w::eibi_file({w::eibi_line({.frequency = "abc"}), w::eibi_line({.station = "  "}),
                       "6070;0000-2400;;CAN;CFRX;E;NAm;;;"}),
         false},
    };
    const std::string path = osapi_directories::get_eibi_path().string();
    for (const auto& c : cases) {
        // Capturing starts before reload(), since the load message is printed while get_database()
        // runs inside it.
        testing::internal::CaptureStdout();
        auto& db = reload(c.text);
        const auto out = lines_of(testing::internal::GetCapturedStdout());
        EXPECT_EQ(db.load_successful(), c.loads) << c.what;
        // Ends the test if nothing was printed, because out[0] on an empty vector is undefined.
        ASSERT_FALSE(out.empty()) << c.what;
        // Only the first printed line is compared, as a message about the code tables can follow
        // it.
        EXPECT_EQ(out[0], (c.loads ? "Loaded frequency list from " : "Failed to load frequency list from ") + path)
            << c.what;
        // A refused schedule leaves no channel behind, even where the text holds a well-formed
        // station line, as in the "header second" case.
        EXPECT_EQ(db.get_frequencies()->empty(), !c.loads) << c.what;
    }
}

// Three of the six lines are filed. The spaces and the ".0" of " 6070.0 " do not count, so that
// line joins "first" on channel 6070, while 6070.5 is a channel of its own and is not rounded.
TEST_F(EibiContainerTest, WhichLinesAreFiledAndUnderWhichChannel)
{
    auto& db = reload(w::eibi_file({
        w::eibi_line({.frequency = "6070", .station = "first"}),
        w::eibi_line({.frequency = "abc", .station = "not a number"}),
        "6070;0000-2400;;CAN;ten fields;E;NAm;;;",
        w::eibi_line({.frequency = "6070", .station = " "}),
        w::eibi_line({.frequency = " 6070.0 ", .station = " second "}),
        w::eibi_line({.frequency = "6070.5", .station = "fraction"}),
    }));
    ASSERT_TRUE(db.load_successful());
    // Copies the channels so that they can be sorted; the test does not depend on the order in
    // which they are given.
    auto channels = *db.get_frequencies();
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<double>{6070, 6070.5}));
    const auto entries = db.get_entries(6070);
    EXPECT_EQ(stations(entries), (std::vector<std::string>{"first", "second"}));
    for (const auto& r : *entries)
        EXPECT_EQ(r->frequency_exact_str, "6070");
    EXPECT_EQ(db.get_entries(6070.5)->front()->frequency_exact_str, "6070.5");
    // A channel without stations gives an empty list, not a null pointer, so callers can
    // dereference the answer of a loaded schedule.
    EXPECT_TRUE(db.get_entries(6075)->empty());
    // Compares the pointers, not the contents: asking again hands out the same list.
    EXPECT_EQ(db.get_entries(6070), entries);
    eibi_container::force_reload();
    // The old list is still held in entries, so the new one cannot get the same address by chance.
    // The next check shows that a caller may go on using a list across a reload.
    EXPECT_NE(db.get_entries(6070), entries);
    EXPECT_EQ(stations(entries), (std::vector<std::string>{"first", "second"}));
}

// Four lines on one channel cover the ways a country and a site code combine. The site table is
// searched by both together: "wb" gives a name under D and none under CLA.
TEST_F(EibiContainerTest, ARecordWithItsCodesWrittenOut)
{
    auto& db = reload(w::eibi_file({
        w::eibi_line({.frequency = "9580", .times = "2200-0000", .days = "Mo-Fr", .country = "CAN",
                      .station = "Caf\xe9 Radio", .language = "E", .target = "NAm", .site = "", .persistence = "8",
                      .start = "2903", .stop = "3006"}),
        w::eibi_line({.frequency = "9580", .country = "CHN", .station = "Relay", .language = "E,F",
                      .target = "NAf", .site = "/RUS-s"}),
        w::eibi_line({.frequency = "9580", .country = "CLA", .station = "Clandestine", .site = "-wb"}),
        w::eibi_line({.frequency = "9580", .country = "D", .station = "Home site", .site = "wb"}),
    }));
    const auto entries = db.get_entries(9580);
    // The checks below index the list up to 3, so a wrong size must end the test here.
    ASSERT_EQ(entries->size(), 4u);
    const auto& first = *(*entries)[0];
    // The schedule holds the single byte e9, and the record holds the same letter as UTF-8.
    EXPECT_EQ(first.station, "Caf\u00e9 Radio");
    EXPECT_EQ(first.language, "English");
    EXPECT_EQ(first.country_itu, "CAN");
    EXPECT_EQ(first.location, "");  // CAN has no default site
    // 2200 is 22 * 60 = 1320 minutes after midnight.
    EXPECT_EQ(first.time_on_minutes, 1320);
    // The end is stored as the last minute on the air, one before the written time, so 0000
    // becomes 0 - 1 = -1 and is not wrapped to 1439.
    EXPECT_EQ(first.time_off_minutes, -1);
    // Fixes the order of the pieces: persistence, days, language, target, period. Persistence 8
    // gives "not on the air".
    EXPECT_EQ(first.info, "not on the air, days Mo-Fr, English, target North America, from 29 Mar to 30 Jun");
    const auto& relay = *(*entries)[1];
    // The site "/RUS-s" names another country, which replaces the CHN of the country column both
    // in the record and in the site lookup.
    EXPECT_EQ(relay.country_itu, "RUS");
    EXPECT_EQ(relay.location, "Samara/Novokuybyshevsk");
    EXPECT_EQ(relay.language, "English/French");
    EXPECT_EQ(relay.info, "English/French, target North Africa");
    const auto& clandestine = *(*entries)[2];
    // CLA is not passed on as a country, so the field stays empty.
    EXPECT_EQ(clandestine.country_itu, "");
    EXPECT_EQ(clandestine.location, "");  // looked up as ("CLA", "wb")
    EXPECT_EQ((*entries)[3]->location, "Wertachtal");
    EXPECT_TRUE(db.have_language());
}

// Goes through three states of the code tables in turn: absent, unreadable, and good again. The
// stations stay available throughout while the schedule file is there; only the names behind the
// codes are missing.
TEST_F(EibiContainerTest, WithoutCodeTablesTheCodesShow)
{
    const std::string codes_path = osapi_directories::get_eibi_codes_path().string();
    const std::string schedule =
        w::eibi_file({w::eibi_line({.country = "D", .language = "E,F", .target = "NAm", .site = "wb"})});
    testing::internal::CaptureStdout();
    auto& db = reload(schedule, std::nullopt);
    // The message about the code tables is the last one printed, after the one about the schedule.
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()).back(), "No EiBi code tables in " + codes_path);
    const auto& r = *db.get_entries(6070)->front();
    // Without tables the codes themselves are shown, with the comma of "E,F" turned into a slash.
    // A site code is not shown that way: the location stays empty.
    EXPECT_EQ(r.language, "E/F");
    EXPECT_EQ(r.location, "");
    EXPECT_EQ(r.info, "E/F, target NAm");
    // a README without its site table: nothing is read, so it is told
    // first on a channel with stations and kept aside
    testing::internal::CaptureStdout();
    auto& partial = reload(schedule, "I) Language codes.\n   E  English\n");
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()).back(),
              "Failed to read the EiBi code tables from " + codes_path);
    const auto entries = partial.get_entries(6070);
    const auto aside = folder() / "eibi_codes_corrupted1.txt";
    EXPECT_EQ(stations(entries), (std::vector<std::string>{
                                     "The EiBi code tables " + codes_path + " cannot be read: it holds no EiBi code tables.",
                                     "The damaged file is kept as " + aside.string() + ".", "CFRX Toronto"}));
    // A notice carries the channel that was asked for, as a station record does.
    EXPECT_EQ(entries->front()->frequency_norm, 6070);
    // The language table in that README does name E, but none of it is used once the site table is
    // found missing.
    EXPECT_EQ(entries->back()->language, "E/F");
    EXPECT_EQ(entries.get(), partial.get_entries(6070).get());  // built once, as any channel
    // A channel without stations stays empty; the notice about the tables does not fill it.
    EXPECT_TRUE(partial.get_entries(6075)->empty());
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_FALSE(std::filesystem::exists(codes_path));
    // a schedule that is not there is told with them
    std::filesystem::rename(aside, codes_path);
    // With an address set, a missing schedule is told as a download under way instead of as
    // missing configuration.
    preferences::set_pref("eibi", "url", "https://example.org/sked-a26.csv");
    std::filesystem::remove(osapi_directories::get_eibi_path());
    eibi_container::force_reload();
    // The notice about the schedule comes first, then the two about the tables. The reference
    // taken before force_reload() still works here.
    EXPECT_EQ(stations(partial.get_entries(6070)),
              (std::vector<std::string>{"Downloading EiBi schedule...",
                                        "The EiBi code tables " + codes_path + " cannot be read: it holds no EiBi code tables.",
                                        "The damaged file is kept as " + aside.string() + "."}));
    testing::internal::CaptureStdout();
    // The default argument writes a complete README, so the tables load again and the earlier
    // failure leaves nothing behind.
    reload(schedule);
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()).back(), "Loaded EiBi code tables from " + codes_path);
}

// Goes from no address to an address to a damaged file. Notices follow the settings at the time of
// the question, so setting the address needs no reload.
TEST_F(EibiContainerTest, NoticesWhileNotLoaded)
{
    // Asks for the database anew at each call, so it can be used on both sides of the reload()
    // below.
    const auto notices = [] { return stations(eibi_container::get_database().get_entries(6070)); };
    EXPECT_EQ(notices(), (std::vector<std::string>{"Address of the EiBi schedule is not defined.",
                                                   "Open Setup dialog for configuration."}));
    EXPECT_EQ(eibi_container::get_database().get_entries(6070)->back()->frequency_norm, 6070);
    preferences::set_pref("eibi", "url", "https://example.org/sked-a26.csv");
    EXPECT_EQ(notices(), std::vector<std::string>{"Downloading EiBi schedule..."});
    // The address is still set, yet the damaged file is told instead of a download.
    reload("not a schedule\n");
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "The EiBi schedule " + osapi_directories::get_eibi_path().string()
                                 + " cannot be read: its first line is not the column header.",
                             "The damaged file is kept as " + (folder() / "eibi_schedule_corrupted1.csv").string() + "."}));
}

// A site that begins with a slash names its own country, and the part after the dash is the site
// code. Without the slash the given country stays, and leading dashes are dropped: "--wo" gives
// "wo".
TEST(EibiFields, SitesAndPersistence)
{
    using eibi_container::_split_site;
    using Pair = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(_split_site("G", "/RUS-s"), Pair("RUS", "s"));
    EXPECT_EQ(_split_site("CHN", "/ RUS - s "), Pair("RUS", "s"));
    EXPECT_EQ(_split_site("G", "/RUS"), Pair("RUS", ""));
    EXPECT_EQ(_split_site("G", "-wo"), Pair("G", "wo"));
    EXPECT_EQ(_split_site("G", "--wo"), Pair("G", "wo"));
    EXPECT_EQ(_split_site("G", "wo"), Pair("G", "wo"));
    EXPECT_EQ(_split_site("G", ""), Pair("G", ""));

    using eibi_container::_split_persistence;
    EXPECT_EQ(_split_persistence(" 8 "), std::pair(false, std::optional<long long>(8)));
    // A leading 9 sets the flag and the digits after it are the value, so "98" splits into true
    // and 8.
    EXPECT_EQ(_split_persistence("98"), std::pair(true, std::optional<long long>(8)));
    EXPECT_EQ(_split_persistence("90"), std::pair(true, std::optional<long long>(0)));
    EXPECT_EQ(_split_persistence(""), std::pair(false, std::optional<long long>()));
    EXPECT_EQ(_split_persistence("x1"), std::pair(false, std::optional<long long>()));
    // The digits after the leading 9 are still too many for a long long, so the flag is set and
    // the value stays empty.
    EXPECT_EQ(_split_persistence("99999999999999999999999"), std::pair(true, std::optional<long long>()));
}

// The texts on both sides of the first dash are kept as written, but minutes are worked out only
// from four digits: "0000-24" keeps "24" and leaves both minutes at 0. 2400 gives 24 * 60 - 1 =
// 1439.
TEST(EibiFields, TimesDaysAndDates)
{
    const struct {
        const char* times;
        std::optional<std::string> on, off;
        int on_minutes, off_minutes;
    } times[] = {
        {"0000-2400", "0000", "2400", 0, 1439},
        {" 2200-0000 ", "2200", "0000", 1320, -1},
        {"0000-24", "0000", "24", 0, 0},
        {"2400", std::nullopt, std::nullopt, 0, 0},
        {"1-2-3", "1", "2-3", 0, 0},
    };
    for (const auto& c : times) {
        // A fresh record for each case, so values left by the case before cannot pass for a
        // result.
        frequency_list_dataset::FrequencyListDataset td;
        eibi_container::_parse_times(td, c.times);
        EXPECT_EQ(td.time_on, c.on) << c.times;
        EXPECT_EQ(td.time_off, c.off) << c.times;
        EXPECT_EQ(td.time_on_minutes, c.on_minutes) << c.times;
        EXPECT_EQ(td.time_off_minutes, c.off_minutes) << c.times;
    }
    // Digits 1 to 7 stand for Monday to Sunday. Other texts are shown as they are, and the special
    // words depend on case: "irr" is known, "IRR" is not.
    const std::pair<const char*, const char*> days[] = {
        {"135", "days Mo,We,Fr"}, {"0", "days 0"},   {"irr", "irregular"}, {"1234567", "days Mo,Tu,We,Th,Fr,Sa,Su"},
        {"Mo-Fr", "days Mo-Fr"},  {" ", ""},         {"Ram", "Ramadan schedule"}, {"IRR", "days IRR"},
    };
    for (const auto& [field, info] : days)
        EXPECT_EQ(eibi_container::_days_info(field), info) << field;
    // Dates are day then month, so 0104 is 1 Apr. The day is not compared with the length of the
    // month, hence 31 Feb, while 3213 gives nothing. The bracket holds month then year: [1224] is
    // Dec 2024, and a month of 13 or a wrong length is dropped.
    const struct {
        const char *start, *stop, *period, *logged;
    } dates[] = {
        {"0104", "", "from 1 Apr", ""},
        {"", "3006", "until 30 Jun", ""},
        {"3102", "", "from 31 Feb", ""},
        {"3213", "", "", ""},
        {"2903", "3006", "from 29 Mar to 30 Jun", ""},
        {"", "3006[1224]", "until 30 Jun", "last logged Dec 2024"},
        {"", "[0725]", "", "last logged Jul 2025"},
        {"", "[1325]", "", ""},
        {"", "[07]", "", ""},
        {"", "[07x5]", "", ""},
        {"010", "", "", ""},
    };
    for (const auto& c : dates) {
        EXPECT_EQ(eibi_container::_period_info(c.start, c.stop), c.period) << c.start << "/" << c.stop;
        // Both functions read the same stop field: one takes the date before the bracket, the
        // other what is inside it.
        EXPECT_EQ(eibi_container::_logged_info(c.stop), c.logged) << c.stop;
    }
}

// Language and target are blanked so that only the pieces under test remain. 98 gives both the
// "not on the air" of code 8 and the utility note, 90 the utility note alone, and 1 adds nothing.
TEST_F(EibiContainerTest, PersistenceAndLoggedPiecesOfTheInfoLine)
{
    auto& db = reload(w::eibi_file({
        w::eibi_line({.language = "", .target = "", .persistence = "98"}),
        w::eibi_line({.language = "", .target = "", .persistence = "90"}),
        w::eibi_line({.language = "", .target = "", .persistence = "1"}),
        w::eibi_line({.language = "", .target = "", .stop = "3006[1224]"}),
    }));
    const auto entries = db.get_entries(6070);
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0]->info, "not on the air, utility station");
    EXPECT_EQ((*entries)[1]->info, "utility station");
    EXPECT_EQ((*entries)[2]->info, "");
    EXPECT_EQ((*entries)[3]->info, "until 30 Jun, last logged Dec 2024");
}

} // namespace
