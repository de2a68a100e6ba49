// The MWLIST station database: the file's columns, whole-load failures and
// the notices that stand in for a list that is not loaded.
#include "station_home.h"
#include "station_list_writer.h"

#include <cmath>

namespace {

namespace w = station_list_writer;
using turtle_container::TurtleContainer;

// Fixture for the tests that write a list file and read it back through the shared database. The
// database loads when it is first asked for, so a test writes its file first; to have another file
// read it calls detail::reset() or force_reload().
class TurtleContainerTest : public StationHome {
protected:
    void write_turtle(const std::vector<w::TurtleEntry>& entries, const std::string& eol = "\n")
    {
        write(osapi_directories::get_turtle_path(), w::turtle_file(entries, eol));
    }
    // The names shown at a channel. While no list is loaded, the database answers with entries
    // whose station is the text of a notice, so the tests read notices through this method as
    // well.
    std::vector<std::string> stations_at(double channel)
    {
        std::vector<std::string> names;
        const auto entries = turtle_container::get_database().get_entries(channel);
        for (const auto& r : *entries)
            names.push_back(r->station);
        return names;
    }
};

TEST_F(TurtleContainerTest, ReadsEveryColumnOfAnEntry)
{
    // The names column is split at its commas into station, location and area; blanks around a
    // part are dropped and a fourth part is ignored. The file is Latin-1, so the byte 0xE9 comes
    // back as the UTF-8 form of U+00E9. The "x" after the escape is no hexadecimal digit and
    // therefore ends it.
    write_turtle({{.channel = "1602", .itu = "E", .names = "Radio \xe9xito, Villa ,Zona,extra", .exact = "1602.003",
                   .power_day = "5", .power_night = "0.5", .times = "0600-2200", .remarks = "relay of RNE",
                   .id = "12345"}},
                 "\r\n");
    auto& db = turtle_container::get_database();
    ASSERT_TRUE(db.load_successful());
    EXPECT_FALSE(db.have_language());
    const auto entries = db.get_entries(1602);
    ASSERT_EQ(entries->size(), 1u);
    const auto& r = *entries->front();
    EXPECT_EQ(r.frequency_norm, 1602);
    EXPECT_EQ(r.country_itu, "E");
    EXPECT_EQ(r.station, "Radio \u00e9xito");
    EXPECT_EQ(r.location, "Villa");
    EXPECT_EQ(r.area, "Zona");
    EXPECT_EQ(r.frequency_exact_str, "1602.003");
    EXPECT_DOUBLE_EQ(r.frequency_exact, 1602.003);
    EXPECT_EQ(r.frequency_precision, 3);
    // The limits lie half a unit of the last decimal to each side: three decimals give 0.0005, so
    // 1602.003 covers 1602.0025 to 1602.0035.
    EXPECT_NEAR(r.frequency_exact_min, 1602.0025, 1e-9);
    EXPECT_NEAR(r.frequency_exact_max, 1602.0035, 1e-9);
    EXPECT_EQ(r.power_kw_day, 5);
    EXPECT_EQ(r.power_kw_night, 0.5);
    EXPECT_EQ(r.time_on, "0600");
    EXPECT_EQ(r.time_off, "2200");
    EXPECT_EQ(r.time_on_minutes, 360);
    // The end is stored as the last minute on air: 22 * 60 = 1320, less one. The start of 0600 is
    // taken as it is, 6 * 60 = 360.
    EXPECT_EQ(r.time_off_minutes, 1319);
    EXPECT_EQ(r.info, "relay of RNE");
    EXPECT_FALSE(r.star);
    EXPECT_EQ(r.fmlist_id, "12345");
    EXPECT_EQ(r.callsign, "");
    EXPECT_EQ(r.language, "");
}

TEST_F(TurtleContainerTest, ExactFrequencyPieces)
{
    struct Case {
        const char* exact;
        const char* str;
        double value, min, max;
        int precision;
    };
    // Limits are set when the text has decimals: 1601.5 has one, so they lie 0.05 to each side. A
    // whole number such as 1602 gets precision 0 and both limits 0, and an empty column leaves the
    // value 0 too.
    const Case cases[] = {
        {"1602.003", "1602.003", 1602.003, 1602.0025, 1602.0035, 3},
        {"1602", "1602", 1602, 0, 0, 0},
        {"", "1602", 0, 0, 0, 0},  // the channel as text
        {"1601.5", "1601.5", 1601.5, 1601.45, 1601.55, 1},
    };
    for (const auto& c : cases) {
        write_turtle({{.exact = c.exact}});
        // The container from the previous case would answer with its old entries; dropping it
        // makes the next get_database() read the file just written.
        turtle_container::detail::reset();
        const auto entries = turtle_container::get_database().get_entries(1602);
        ASSERT_EQ(entries->size(), 1u) << c.exact;
        const auto& r = *entries->front();
        EXPECT_EQ(r.frequency_exact_str, c.str) << c.exact;
        EXPECT_DOUBLE_EQ(r.frequency_exact, c.value) << c.exact;
        EXPECT_NEAR(r.frequency_exact_min, c.min, 1e-9) << c.exact;
        EXPECT_NEAR(r.frequency_exact_max, c.max, 1e-9) << c.exact;
        EXPECT_EQ(r.frequency_precision, c.precision) << c.exact;
    }
}

TEST_F(TurtleContainerTest, RemarksWithRangeAndStar)
{
    // The first entry's limits come from the brackets, widened by half a unit of the exact
    // frequency's last decimal: 603.99 has two, so 603.98 becomes 603.975 and 604.00 becomes
    // 604.005. Brackets without a hyphen are kept as text and set no limits. A side left empty, as
    // in the third entry, gives 0.
    write_turtle({{.channel = "604", .exact = "603.99", .remarks = "[603.98-604.00] relay *"},
                  {.channel = "605", .exact = "605", .remarks = "[abc] text **  "},
                  {.channel = "606", .remarks = "[-606.01] only upper"}});
    auto& db = turtle_container::get_database();
    ASSERT_TRUE(db.load_successful());
    const auto& a = *db.get_entries(604)->front();
    EXPECT_EQ(a.frequency_range_str, "[603.98-604.00]");
    EXPECT_NEAR(a.frequency_exact_min, 603.975, 1e-9);
    EXPECT_NEAR(a.frequency_exact_max, 604.005, 1e-9);
    // The bracketed part, the closing stars and the blanks around them are cut from the remark;
    // the star survives as a flag.
    EXPECT_EQ(a.info, "relay");
    EXPECT_TRUE(a.star);
    const auto& b = *db.get_entries(605)->front();
    EXPECT_EQ(b.frequency_range_str, "[abc]");
    EXPECT_EQ(b.frequency_exact_min, 0);
    EXPECT_EQ(b.frequency_exact_max, 0);
    EXPECT_EQ(b.info, "text");
    EXPECT_TRUE(b.star);
    const auto& c = *db.get_entries(606)->front();
    EXPECT_EQ(c.frequency_exact_min, 0);
    EXPECT_NEAR(c.frequency_exact_max, 606.01, 1e-9);  // no exact frequency: no tolerance
    EXPECT_EQ(c.info, "only upper");
}

TEST_F(TurtleContainerTest, TimesAndPowers)
{
    struct Case {
        const char* times;
        std::optional<std::string> on, off;
        int on_minutes, off_minutes;
    };
    // Minutes are computed when both halves are four digits; otherwise both stay 0, even if one
    // half is good, as in "2200-23:0". The end loses one minute: 2400 gives 1439, and 0000 gives
    // -1. An empty half after the hyphen is an empty text, while an empty column gives no value at
    // all.
    const Case cases[] = {
        {"0600-2200", "0600", "2200", 360, 1319},
        {"2200-0000", "2200", "0000", 1320, -1},
        {"0000-2400", "0000", "2400", 0, 1439},
        {"6-22", "6", "22", 0, 0},
        {"2200-23:0", "2200", "23:0", 0, 0},
        {"2200-", "2200", "", 0, 0},
        {"", std::nullopt, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        write_turtle({{.power_night = "10", .times = c.times}});
        turtle_container::detail::reset();
        const auto& r = *turtle_container::get_database().get_entries(1602)->front();
        EXPECT_EQ(r.time_on, c.on) << c.times;
        EXPECT_EQ(r.time_off, c.off) << c.times;
        EXPECT_EQ(r.time_on_minutes, c.on_minutes) << c.times;
        EXPECT_EQ(r.time_off_minutes, c.off_minutes) << c.times;
        EXPECT_EQ(r.power_kw_day, 0);
        EXPECT_EQ(r.power_kw_night, 10);
    }
}

TEST_F(TurtleContainerTest, ChannelListInExactFrequencyOrder)
{
    write_turtle({{.exact = "1602.003", .id = "a"}, {.exact = "", .id = "b"}, {.exact = "1601.995", .id = "c"},
                  {.exact = "", .id = "d"}, {.channel = "1611", .id = "e"}});
    auto& db = turtle_container::get_database();
    std::vector<std::string> ids;
    const auto entries = db.get_entries(1602);
    for (const auto& r : *entries)
        ids.push_back(r->fmlist_id);
    // Entries without an exact frequency count as 0 and come first, and equal ones keep the order
    // of the file: b before d, then c with 1601.995 and a with 1602.003.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "c", "a"}));
    // This copies the list, so sorting it leaves the database's own untouched. The order in which
    // channels are handed out is not part of the test.
    auto channels = *db.get_frequencies();
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<double>{1602, 1611}));
    EXPECT_TRUE(db.get_entries(1620)->empty());
    // the stored list itself, every time
    EXPECT_EQ(db.get_entries(1602).get(), db.get_entries(1602.0).get());
}

// The test writer keeps every text to its column, so names longer than the
// column read back cut, and the columns after them as written.
TEST_F(TurtleContainerTest, TheWritersLongNamesStayInTheirColumn)
{
    const std::string names = w::latin1_of_utf8("Radio Z\u00fcrich International,Z\u00fcrich Uetliberg,Kanton Z\u00fcrich");
    // Guards the test itself: if the column were wide enough for these names, nothing would be cut
    // and the checks below would prove nothing.
    ASSERT_GT(names.size(), w::kTurtleNamesWidth);
    write_turtle({{.channel = "1602", .names = names, .exact = "1602.01", .id = "7"}});
    auto& db = turtle_container::get_database();
    ASSERT_TRUE(db.load_successful());
    const auto entries = db.get_entries(1602);
    ASSERT_EQ(entries->size(), 1u);
    const auto& r = *entries->front();
    EXPECT_EQ(r.station, "Radio Z\u00fcrich International");
    // The width counts Latin-1 bytes, in which U+00FC takes one. The station's 26 bytes, a comma
    // and these 13 fill the column; the rest of the location and the whole area are lost.
    EXPECT_EQ(r.location, "Z\u00fcrich Uetlib");
    EXPECT_EQ(r.area, "");
    EXPECT_EQ(r.frequency_exact_str, "1602.01");
    EXPECT_EQ(r.fmlist_id, "7");

    // Characters up to U+00FF become one byte. Anything above becomes a single "?" however many
    // UTF-8 bytes it took, and each malformed byte gives one "?" of its own.
    const struct {
        std::string utf8, latin1;
    } texts[] = {
        {"plain", "plain"},
        {"Z\u00fcrich \u00a0\u00ff", "Z\xfcrich \xa0\xff"},
        {"\u0100 \u20ac \U0001F4FB", "? ? ?"},
        {"bad \xc3 \xff end", "bad ? ? end"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(w::latin1_of_utf8(t.utf8), t.latin1) << t.utf8;
}

TEST_F(TurtleContainerTest, OneBadLineFailsTheWholeLoad)
{
    // Each entry breaks one column and leaves the others at the writer's defaults. "16O2" has the
    // letter O in it, and "inf" is refused although common number parsers accept it.
    const std::vector<w::TurtleEntry> bad[] = {
        {{.channel = "16O2"}},
        {{.channel = ""}},
        {{.exact = "1602.x"}},
        {{.power_day = "5kW"}},
        {{.times = "06-22-23"}},  // three halves within the nine columns
        {{.remarks = "[1602.01 unclosed"}},
        {{.remarks = "[1601.9x-1602] range"}},
        {{.exact = "inf"}},
    };
    set_mwlist_account("me@example.org", "1234");
    const auto path = osapi_directories::get_turtle_path();
    for (const auto& entries : bad) {
        auto list = entries;
        list.insert(list.begin(), w::TurtleEntry{.channel = "531"});
        write_turtle(list);
        // Each case expects its damaged file under this same name, so the copy kept by the case
        // before has to go.
        std::filesystem::remove(folder() / "turtle_corrupted1.txt");
        turtle_container::detail::reset();
        auto& db = turtle_container::get_database();
        EXPECT_FALSE(db.load_successful()) << w::turtle_line(entries[0]);
        EXPECT_EQ(db.line_count(), 0u);
        EXPECT_TRUE(db.get_frequencies()->empty());
        // the damaged file is told with the line that broke it and kept aside
        const auto notices = stations_at(531);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_TRUE(notices[0].starts_with("The MWLIST database " + path.string() + " cannot be read: line 3: "))
            << notices[0];
        EXPECT_EQ(notices[1], "The damaged file is kept as " + (folder() / "turtle_corrupted1.txt").string() + ".");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(TurtleContainerTest, HeaderAndEmptyFiles)
{
    set_mwlist_account("me@example.org", "1234");
    std::string blanked = w::turtle_header();
    // The length of the header stays the same, so this case shows that its bytes are compared as
    // well.
    blanked[3] = ' ';  // one 0x95 byte blanked
    const struct {
        std::string text;
        bool loads;
    } cases[] = {
        {w::turtle_header() + "\n", true},
        {w::turtle_header(), true},
        {w::turtle_header() + "\n\n   \n", true},
        {blanked + "\n", false},
        {w::turtle_header().substr(0, 54) + "\n", false},
        {"", false},
        {"<html>not a list</html>", false},
    };
    for (const auto& c : cases) {
        write(osapi_directories::get_turtle_path(), c.text);
        // A container of its own, loaded directly, so the shared database and its notices play no
        // part.
        TurtleContainer db;
        EXPECT_EQ(db.load_file(osapi_directories::get_turtle_path()), c.loads) << c.text;
        EXPECT_EQ(db.load_successful(), c.loads) << c.text;
        EXPECT_EQ(db.refusal(), c.loads      ? ""
                                : c.text.empty() ? "it is empty"
                                                 : "its first line is not the MWLIST header")
            << c.text;
        if (c.loads) {
            // Once a list is loaded, a channel without stations gives an empty list and no notice,
            // even if the list has no entries.
            EXPECT_TRUE(db.get_entries(999)->empty());
        }
    }
}

TEST_F(TurtleContainerTest, NoticesWhileNotLoaded)
{
    // without an account: where a copy of the list serves instead
    const std::vector<std::string> no_access = {
        "Access to MWLIST database is not defined.", "Open Setup dialog for configuration.",
        "Or copy turtle.txt into " + osapi_directories::get_turtle_path().parent_path().string() +
            " to use the list without access."};
    const struct {
        const char* email;
        const char* omid;
        bool file;
        std::vector<std::string> notices;
    } cases[] = {
        {"", "1234", false, no_access},
        {"me@example.org", "", true, no_access},
        {"me@example.org", "1234", true, {"Failed to load MWLIST database (file content error)."}},
        {"me@example.org", "1234", false, {"Downloading MWLIST database..."}},
    };
    for (const auto& c : cases) {
        set_mwlist_account(c.email, c.omid);
        std::filesystem::remove(osapi_directories::get_turtle_path());
        // a file put there after the load is not read until the next one
        turtle_container::detail::reset();
        // This loads while the file is missing. Only then may the broken file be written: the
        // notice depends on whether a file is there now, and a file present at this point would be
        // read and judged by its content.
        turtle_container::get_database();
        if (c.file)
            write(osapi_directories::get_turtle_path(), "broken");
        const auto entries = turtle_container::get_database().get_entries(1485);
        EXPECT_EQ(stations_at(1485), c.notices);
        for (const auto& r : *entries) {
            // A notice is made for whichever channel was asked for, so it carries that channel's
            // frequency.
            EXPECT_EQ(r->frequency_norm, 1485);
            EXPECT_EQ(r->frequency_exact_str, "");
        }
        // made anew on every call
        EXPECT_NE(entries.get(), turtle_container::get_database().get_entries(1485).get());
    }
    // the download found no network: where a copy of the list serves
    download_failure::remember("turtle", false, download_failure::NoConnection("no network"));
    turtle_container::get_database().get_entries(1485);
    EXPECT_EQ(stations_at(1485), (std::vector<std::string>{"Downloading MWLIST database...",
                                                           "No internet connection: copy turtle.txt into " +
                                                               osapi_directories::get_turtle_path().parent_path().string() +
                                                               " to use the list without one."}));
}

TEST_F(TurtleContainerTest, ReloadReadsTheFileAgainAndKeepsHandedOutLists)
{
    testing::internal::CaptureStdout();
    write_turtle({{.id = "old"}});
    // The expected output at the end has three lines, so a read at this point would show there as
    // a fourth.
    turtle_container::force_reload();  // no container yet: reads nothing
    EXPECT_FALSE(turtle_container::detail::exists());
    auto& db = turtle_container::get_database();
    const auto before = db.get_entries(1602);
    write_turtle({{.id = "new"}});
    turtle_container::force_reload();
    // Reloading fills the same container again, so a reference taken earlier stays valid. Lists
    // already handed out are not changed: before still shows the old entry.
    EXPECT_EQ(&db, &turtle_container::get_database());
    EXPECT_EQ(before->front()->fmlist_id, "old");
    EXPECT_EQ(db.get_entries(1602)->front()->fmlist_id, "new");
    // a failed reload keeps nothing of the earlier load
    write(osapi_directories::get_turtle_path(), "broken");
    turtle_container::force_reload();
    EXPECT_FALSE(db.load_successful());
    EXPECT_TRUE(db.get_frequencies()->empty());
    const auto out = lines_of(testing::internal::GetCapturedStdout());
    const std::string path = osapi_directories::get_turtle_path().string();
    EXPECT_EQ(out, (std::vector<std::string>{"Loaded frequency list from " + path, "Loaded frequency list from " + path,
                                             "Failed to load frequency list from " + path}));
}

} // namespace
