// The FMSCAN AM and FM lists: the frame around the station lines, both
// line formats and the notices of a list that is not loaded.
#include "station_home.h"
#include "station_list_writer.h"

namespace {

namespace w = station_list_writer;
using fmlist_container::FMListContainer;

// Checks how the FMSCAN AM and FM list files become channel records, and what a container answers
// when its file is missing or refused. A test writes a list for one type, resets the containers
// and asks for that type again, which loads the file. Station lines are read after a rule line of
// equal signs and the line that follows it. AM and FM have separate containers and line formats.
// Notices are records like stations, so a list that is not loaded still answers with entries.
class FmlistContainerTest : public StationHome {
protected:
    std::filesystem::path path(const char* type) const { return osapi_directories::get_fmlist_path(type); }
    // The file is written before the reset, because get_database() loads it when it makes the
    // container anew.
    FMListContainer& reload(const char* type, const std::string& text)
    {
        write(path(type), text);
        fmlist_container::detail::reset();
        return fmlist_container::get_database(type);
    }
    static std::vector<std::string> stations(const fmlist_container::Entries& entries)
    {
        std::vector<std::string> names;
        for (const auto& r : *entries)
            names.push_back(r->station);
        return names;
    }
};

// The file uses CR LF line ends, and the second line writes its frequency as 98500.0 to show that
// both lines land on one channel.
TEST_F(FmlistContainerTest, ReadsAnFmStation)
{
    auto& db = reload("FM", w::fmlist_file({w::fm_line({.station = "Radio \xc4ra", .ps = "", .pi = ""}),
                                            w::fm_line({.frequency = "98500.0", .station = "Second"})},
                                           "\r\n"));
    ASSERT_TRUE(db.load_successful());
    EXPECT_TRUE(db.have_language());
    const auto entries = db.get_entries(98500);
    ASSERT_EQ(entries->size(), 2u);
    const auto& r = *entries->front();
    EXPECT_EQ(r.station, "Radio \u00c4ra");
    EXPECT_EQ(r.country_itu, "D");
    EXPECT_EQ(r.language, "G");
    EXPECT_EQ(r.location, "Berlin");
    EXPECT_EQ(r.power_kw_day, 10);
    // The two labels stay in the info line even when the station has neither value.
    EXPECT_EQ(r.info, "PS:, PI:");
    EXPECT_EQ(r.fmlist_id, "42");
    // An FM line gives no times, so the texts are absent while the minutes cover the whole day, 0
    // to 1439.
    EXPECT_EQ(r.time_on, std::nullopt);
    EXPECT_EQ(r.time_on_minutes, 0);
    EXPECT_EQ(r.time_off_minutes, 1439);
    EXPECT_EQ(r.frequency_exact_str, "98500");
    EXPECT_EQ(r.frequency_exact, 98500);
    const auto& s = *entries->back();
    EXPECT_EQ(s.frequency_exact_str, "98500");  // ".0" gives the same channel and text
    EXPECT_EQ(s.rds_ps, "RADIO");
    EXPECT_EQ(s.rds_pi, "D3C3");
    EXPECT_EQ(s.info, "PS:RADIO, PI:D3C3");
}

// The offset is in thousandths of the channel's unit and moves only the exact frequency, never the
// channel in these cases. Up to 500 it is added, so 500 gives 1485.5; above that it counts down
// from 1000, so 999 is -1 and gives 1484.999, and 501 is -499 and gives 1484.501. A negative
// offset is added as it stands.
TEST_F(FmlistContainerTest, ReadsAnAmStationWithOffsetAndTimes)
{
    struct Case {
        const char* frequency;
        const char* offset;
        const char* times;
        double channel;
        const char* exact_str;
        double exact;
        std::optional<std::string> on, off;
        int on_minutes, off_minutes;
    };
    // An offset of "0" and an empty one give the same number but different texts, "1485.000" and
    // "1485". Either "-" or "*" parts the times. 0600 is 360 and 1800 is 1080 - 1 = 1079, while
    // times with a colon keep their text and leave the minutes at 0.
    const Case cases[] = {
        {"1485", "999", "0000-2400", 1485, "1484.999", 1484.999, "0000", "2400", 0, 1439},
        {"1485", "", "2200-0000", 1485, "1485", 1485, "2200", "0000", 1320, -1},
        {"1485", "0", "0600*1800", 1485, "1485.000", 1485, "0600", "1800", 360, 1079},
        {"1485", "500", "0600-1800", 1485, "1485.500", 1485.5, "0600", "1800", 360, 1079},
        {"1485", "501", "22:00-23:00", 1485, "1484.501", 1484.501, "22:00", "23:00", 0, 0},
        {"1485", "-3", "", 1485, "1484.997", 1484.997, std::nullopt, std::nullopt, 0, 0},
        {"1602.5", "", "0000-2400", 1602.5, "1602.5", 1602.5, "0000", "2400", 0, 1439},
        {"1602.0", "", "0000-2400", 1602, "1602", 1602, "0000", "2400", 0, 1439},
    };
    for (const auto& c : cases) {
        auto& db = reload("AM", w::fmlist_file({w::am_line({.frequency = c.frequency, .times = c.times,
                                                            .offset = c.offset})}));
        ASSERT_TRUE(db.load_successful()) << c.frequency << " " << c.offset;
        const auto entries = db.get_entries(c.channel);
        // Must hold before front() is used below, which needs at least one entry.
        ASSERT_EQ(entries->size(), 1u) << c.frequency;
        const auto& r = *entries->front();
        EXPECT_EQ(r.frequency_norm, c.channel);
        EXPECT_EQ(r.frequency_exact_str, c.exact_str) << c.offset;
        // The exact frequency is computed from the channel and the offset, so it may differ from
        // the literal in its last bits; the channel above is compared exactly.
        EXPECT_DOUBLE_EQ(r.frequency_exact, c.exact) << c.offset;
        EXPECT_EQ(r.time_on, c.on) << c.times;
        EXPECT_EQ(r.time_off, c.off) << c.times;
        EXPECT_EQ(r.time_on_minutes, c.on_minutes) << c.times;
        EXPECT_EQ(r.time_off_minutes, c.off_minutes) << c.times;
        EXPECT_EQ(r.fmlist_id, "7");
        EXPECT_EQ(r.language, "S");
        EXPECT_EQ(r.power_kw_day, 5);
    }
    // 1602.5 is a channel of its own
    auto& db = reload("AM", w::fmlist_file({w::am_line({.frequency = "1602.5"})}));
    EXPECT_TRUE(db.get_entries(1602)->empty());
    EXPECT_EQ(db.get_entries(1602.5)->size(), 1u);
}

// Entries of an AM channel are ordered by exact frequency, so "below" at 1484.999 comes before
// "plain" at 1485 although it stands later in the file. Equal frequencies keep the file's order.
// An empty time is reported but does not cost the station its place.
TEST_F(FmlistContainerTest, AmChannelOrderAndInvalidTime)
{
    testing::internal::CaptureStdout();
    auto& db = reload("AM", w::fmlist_file({w::am_line({.station = "plain"}),
                                            w::am_line({.station = "below", .offset = "999"}),
                                            w::am_line({.station = "same", .times = ""})}));
    const auto out = testing::internal::GetCapturedStdout();
    // Searches the output instead of comparing all of it, since the load message is printed as
    // well.
    EXPECT_NE(out.find("invalid time \n"), std::string::npos) << out;
    EXPECT_EQ(stations(db.get_entries(1485)), (std::vector<std::string>{"below", "plain", "same"}));
}

TEST_F(FmlistContainerTest, TheRuleLineWithinTheFirst20Lines)
{
    const std::string station = w::fm_line({});
    // Lines are counted from 1, so line - 1 filler lines come before the rule. The "columns" line
    // takes the place after the rule that is never read as a station, which leaves exactly one
    // station.
    const auto file_with_rule_at = [&](int line, const std::string& rule) {
        std::string text;
        for (int i = 1; i < line; ++i)
            text += "header text " + std::to_string(i) + "\n";
        return text + rule + "\ncolumns\n" + station + "\n";
    };
    const struct {
        int line;
        std::string rule;
        bool loads;
    } cases[] = {
        {1, std::string(79, '='), true},
        {20, std::string(80, '='), true},
        {21, std::string(80, '='), false},
        {3, std::string(78, '='), false},
        {3, " " + std::string(80, '='), false},
        {3, std::string(79, '=') + "trailing text", true},
    };
    for (const auto& c : cases) {
        auto& db = reload("FM", file_with_rule_at(c.line, c.rule));
        EXPECT_EQ(db.load_successful(), c.loads) << c.line << " " << c.rule;
        // A refused list answers with its two notices, so an answer that is not empty does not
        // mean that the list was loaded.
        EXPECT_EQ(db.get_entries(98500)->size(), c.loads ? 1u : 2u);
    }
}

// Each case states what was loaded, how many stations were read, the messages printed on the way
// and the reason for a refusal. An FM line has 18 fields; one more or one less skips that line
// with a message. A number that cannot be read refuses the whole list instead, and the reason
// counts lines from 1, with the rule line and blank lines included.
TEST_F(FmlistContainerTest, FramesAndFieldCounts)
{
    const std::string fm = w::fm_line({});
    const std::string rule = w::fmlist_rule();
    const struct {
        std::string text;
        bool loads;
        std::size_t stations;
        std::vector<std::string> debug;
        std::string refusal = {};
    } cases[] = {
        // the line after the rule line is never a station
        {rule + "\n" + fm + "\n" + fm + "\n", true, 1, {}},
        {rule + "\n" + fm + "\n", true, 0, {}},
        {rule + "\nno separator\n", false, 0, {}, "it holds no station line"},
        {rule + "\n", false, 0, {}, "it holds no station line"},
        {"", false, 0, {}, "it is empty"},
        // a footer and blank lines at the end; a line without ";" in between
        {rule + "\nh;h\n" + fm + "\nno separator\n\n" + fm + "\nfooter\n\n", true, 2, {"unexpected length 1"}},
        {rule + "\nh;h\n" + fm + ";extra\n" + fm + "\n", true, 1, {"unexpected length 19"}},
        {rule + "\nh;h\n" + fm.substr(0, fm.rfind(';')) + "\n" + fm + "\n", true, 1, {"unexpected length 17"}},
        // the AM list's lines in the FM list's file
        {rule + "\nh;h\n" + w::am_line({}) + "\n" + w::am_line({}) + "\n", true, 0,
         {"unexpected length 20", "unexpected length 20"}},
        // one bad number fails the whole list
        {rule + "\nh;h\n" + fm + "\n" + w::fm_line({.power = ""}) + "\n", false, 0, {}, "line 4: not a decimal number"},
        {rule + "\nh;h\n\n" + w::fm_line({.frequency = "98.5MHz"}) + "\n", false, 0, {}, "line 4: not a decimal number"},
        {rule + "\r\nh;h\r\n" + w::fm_line({.frequency = "nan"}) + "\r\n", false, 0, {}, "line 3: not a decimal number"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        auto& db = reload("FM", c.text);
        auto out = lines_of(testing::internal::GetCapturedStdout());
        // Drops the closing message, so that what is left can be compared with the expected
        // complaints about single lines.
        out.pop_back();  // the "Loaded"/"Failed" line
        EXPECT_EQ(db.load_successful(), c.loads) << c.text;
        // A list can load and still hold no station: a line with a semicolon after the rule is
        // enough for the frame, even if it is the column line or has the wrong number of fields.
        EXPECT_EQ(db.line_count(), c.stations) << c.text;
        EXPECT_EQ(db.refusal(), c.refusal) << c.text;
        EXPECT_EQ(out, c.debug) << c.text;
        // The stations of the loaded cases share one channel, so there is one frequency if any
        // station was read and none otherwise.
        if (c.loads)
            EXPECT_EQ(db.get_frequencies()->size(), c.stations ? 1u : 0u);
        else
            EXPECT_TRUE(db.get_frequencies()->empty());
    }
    // the FM list's lines in the AM list's file
    auto& am = reload("AM", w::fmlist_file({fm, fm}));
    EXPECT_TRUE(am.load_successful());
    EXPECT_TRUE(am.get_entries(98500)->empty());
}

// Notices are worked out when they are asked for, from the state of the file at that moment, so
// the same container gives three different answers here without a reload.
TEST_F(FmlistContainerTest, NoticesAndContainers)
{
    auto& am = fmlist_container::get_database("AM");
    // Compares addresses: a second request for a type gives the same container, and a name such as
    // "anything" ends up at the FM one.
    EXPECT_EQ(&am, &fmlist_container::get_database("AM"));
    auto& fm = fmlist_container::get_database("FM");
    EXPECT_EQ(&fm, &fmlist_container::get_database("anything"));
    EXPECT_EQ(fm.list_type(), "FM");
    const auto notices = am.get_entries(1485.5);
    EXPECT_EQ(stations(notices), (std::vector<std::string>{"Failed to load FMSCAN AM database (file not found).",
                                                           "Open Setup dialog for instructions."}));
    EXPECT_EQ(notices->front()->frequency_norm, 1485.5);
    // a file copied in place changes the notice before any reload
    write(path("AM"), "not a list");
    EXPECT_EQ(stations(am.get_entries(1485)).front(), "Failed to load FMSCAN AM database (file content error).");
    // a folder named like the file is no file
    std::filesystem::remove(path("AM"));
    std::filesystem::create_directory(path("AM"));
    EXPECT_EQ(stations(am.get_entries(1485)).front(), "Failed to load FMSCAN AM database (file not found).");
}

// A reload replaces the lists inside the container but not the container, so references to it stay
// good.
TEST_F(FmlistContainerTest, ReloadMakesNewListsInTheSameContainer)
{
    // A reload of a container that nobody has asked for does not create it.
    fmlist_container::force_reload("FM");
    EXPECT_FALSE(fmlist_container::detail::exists("FM"));
    write(path("FM"), w::fmlist_file({w::fm_line({})}));
    auto& db = fmlist_container::get_database("FM");
    // Held across the reload below, to show that a list already handed out keeps its station after
    // the file is gone.
    const auto before = db.get_entries(98500);
    EXPECT_EQ(before.get(), db.get_entries(98500).get());
    std::filesystem::remove(path("FM"));
    fmlist_container::force_reload("FM");
    EXPECT_EQ(&db, &fmlist_container::get_database("FM"));
    EXPECT_EQ(before->size(), 1u);
    // The same reference now answers with notices, since the reload found no file.
    EXPECT_EQ(stations(db.get_entries(98500)).front(), "Failed to load FMSCAN FM database (file not found).");
    // Work on the FM list has not brought the AM container into being.
    EXPECT_FALSE(fmlist_container::detail::exists("AM"));
}

} // namespace
