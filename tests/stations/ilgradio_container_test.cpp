// The ILGRadio lists: filing lines on load, building a channel's records on
// its first question, and the notices of a list that is not loaded.
#include "station_home.h"
#include "station_list_writer.h"

namespace {

namespace w = station_list_writer;
using ilgradio_container::ILGRadioContainer;

// Checks how an ILGRadio list is filed by frequency on load and turned into records when a channel
// is first asked for. A test writes a list file, resets the containers and asks for the database,
// then questions a channel. Because of the two steps, some bad lines are dropped or refuse the
// whole list on load, while others fail only when their channel is read. The tests also cover the
// notices given without a login or a readable file, and the separate container for each list type.
class IlgradioContainerTest : public StationHome {
protected:
    // The file has to be written before the reset, as get_database() loads it again from disk. The
    // type picks both the file and the container, so the two cannot get out of step.
    ILGRadioContainer& reload(const std::string& text, const std::string& type = "A")
    {
        write(osapi_directories::get_ilgradio_path(type), text);
        ilgradio_container::detail::reset();
        return ilgradio_container::get_database(type);
    }
    static std::vector<std::string> stations(const ilgradio_container::Entries& entries)
    {
        std::vector<std::string> names;
        for (const auto& r : *entries)
            names.push_back(r->station);
        return names;
    }
};

// A line needs at least 398 characters, so "short" at 397 is left out and "long" at 420 is kept.
// Lines with "#" in the station, with no station or with a frequency that is no number are left
// out too, without harm to the rest of the list.
TEST_F(IlgradioContainerTest, LineLengthsSeparatorsAndFrequencies)
{
    auto& db = reload(w::ilgradio_file({
        w::ilgradio_line({.station = "short", .length = 397}),
        w::ilgradio_line({.station = "exact", .length = 398}),
        w::ilgradio_line({.station = "long", .length = 420}),
        w::ilgradio_line({.frequency = "", .station = "#"}),
        w::ilgradio_line({.station = "band # row"}),
        w::ilgradio_line({.station = ""}),
        w::ilgradio_line({.frequency = "abc", .station = "not a number"}),
        w::ilgradio_line({.frequency = "5995.0", .station = "point zero"}),
        w::ilgradio_line({.frequency = "6069.5", .station = "fraction"}),
    }));
    ASSERT_TRUE(db.load_successful());
    // Stations keep the file's order, and "5995.0" is filed with "5995". A fraction is not rounded
    // away: 6069.5 is a channel of its own and 6069 stays empty.
    EXPECT_EQ(stations(db.get_entries(5995)), (std::vector<std::string>{"exact", "long", "point zero"}));
    EXPECT_EQ(stations(db.get_entries(6069.5)), std::vector<std::string>{"fraction"});
    EXPECT_TRUE(db.get_entries(6069)->empty());
    auto channels = *db.get_frequencies();
    // Sorted because the test does not rely on the order in which the channels are given.
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<double>{5995, 6069.5}));
    EXPECT_EQ(db.get_entries(5995)->back()->frequency_exact_str, "5995");
    EXPECT_EQ(db.get_entries(6069.5)->back()->frequency_exact_str, "6069.5");
}

// Line c has 397 characters, one under the limit. If a CR were counted as part of the line it
// would reach 398 and show up as a third station.
TEST_F(IlgradioContainerTest, LfCrLfAndLoneCrEndLines)
{
    const std::string a = w::ilgradio_line({.station = "a"}), b = w::ilgradio_line({.station = "b"}),
                      c = w::ilgradio_line({.station = "c", .length = 397});
    const std::string header = w::ilgradio_header();
    // Three texts use one kind of line end throughout, and two mix them. The last has no line end
    // after b, which must still be read.
    for (const std::string& text : {w::ilgradio_file({a, b, c}, "\n"), w::ilgradio_file({a, b, c}, "\r\n"),
                                    w::ilgradio_file({a, b, c}, "\r"),
                                    header + "\r" + a + "\r\n" + b + "\r" + c + "\n", header + "\n" + a + "\r" + b}) {
        auto& db = reload(text);
        ASSERT_TRUE(db.load_successful()) << text.size();
        // the line ends are not part of a line: c stays one character short
        EXPECT_EQ(stations(db.get_entries(5995)), (std::vector<std::string>{"a", "b"})) << text.size();
    }
}

// The programme runs past midnight, so its end is a smaller number than its start: 2300 is 23 * 60
// = 1380, and 0100 is 60 - 1 = 59.
TEST_F(IlgradioContainerTest, ARecordsFields)
{
    auto& db = reload(w::ilgradio_file({w::ilgradio_line({.frequency = "9515", .station = "Radio Caf\xe9",
                                                          .times = "2300-0100", .days = "12345",
                                                          .language = "Portuguese", .target = "SAm",
                                                          .location = "Sines", .power = "250", .remarks = "irr",
                                                          .itu = "POR", .notes = "irr", .callsign = "CS1"})},
                                       "\n"));
    const auto& r = *db.get_entries(9515)->front();
    // The byte e9 in the file becomes the UTF-8 form of the letter in the record.
    EXPECT_EQ(r.station, "Radio Caf\u00e9");
    EXPECT_EQ(r.language, "Portuguese");
    EXPECT_EQ(r.location, "Sines");
    EXPECT_EQ(r.country_itu, "POR");
    EXPECT_EQ(r.callsign, "CS1");
    EXPECT_EQ(r.power_kw_day, 250);
    EXPECT_EQ(r.frequency_exact, 9515);
    EXPECT_EQ(r.time_on, "2300");
    EXPECT_EQ(r.time_off, "0100");
    EXPECT_EQ(r.time_on_minutes, 1380);
    EXPECT_EQ(r.time_off_minutes, 59);
    // call sign, target, days, remarks once (the notes are the same)
    EXPECT_EQ(r.info, "CS1, target SAm, days 12345, irr");
    EXPECT_TRUE(db.have_language());
}

// Without a dash there are no times at all. "600-0800" keeps both texts, but the start has three
// digits, so both minutes stay 0. A power that is no number gives 0, and remarks and notes both
// appear when they differ.
TEST_F(IlgradioContainerTest, TimesPowerAndInfo)
{
    struct Case {
        w::IlgEntry entry;
        std::optional<std::string> on, off;
        int on_minutes, off_minutes;
        double power;
        std::string info;
    };
    const Case cases[] = {
        {{.times = "0000-2400"}, "0000", "2400", 0, 1439, 50, "target WAf"},
        {{.times = "0600"}, std::nullopt, std::nullopt, 0, 0, 50, "target WAf"},
        {{.times = "600-0800"}, "600", "0800", 0, 0, 50, "target WAf"},
        {{.power = "n/a", .remarks = "a", .notes = "b"}, "0000", "2400", 0, 1439, 0, "target WAf, a, b"},
        {{.target = "", .power = ""}, "0000", "2400", 0, 1439, 0, ""},
    };
    for (const auto& c : cases) {
        // Fields that a case does not name keep the defaults of IlgEntry, which is where the
        // 0000-2400, the 50 and the WAf in the expected values come from.
        auto& db = reload(w::ilgradio_file({w::ilgradio_line(c.entry)}));
        ASSERT_EQ(db.get_entries(5995)->size(), 1u) << c.entry.times;
        const auto& r = *db.get_entries(5995)->front();
        EXPECT_EQ(r.time_on, c.on) << c.entry.times;
        EXPECT_EQ(r.time_off, c.off) << c.entry.times;
        EXPECT_EQ(r.time_on_minutes, c.on_minutes) << c.entry.times;
        EXPECT_EQ(r.time_off_minutes, c.off_minutes) << c.entry.times;
        EXPECT_EQ(r.power_kw_day, c.power);
        EXPECT_EQ(r.info, c.info);
    }
}

// Times with a second dash make the line unreadable here, whereas the EiBi parser splits such a
// text at the first dash. The other stations of the channel are not affected.
TEST_F(IlgradioContainerTest, AnUnreadableLineIsLeftOutOfItsChannel)
{
    const std::string bad = w::ilgradio_line({.station = "bad", .times = "06-08-10"});
    auto& db = reload(w::ilgradio_file({bad,
                                        w::ilgradio_line({.station = "good"}),
                                        w::ilgradio_line({.frequency = "7200", .times = "1-2-3"})}));
    // Capturing starts after the load, because the line is only taken apart, and the message
    // printed, when the channel is asked for.
    testing::internal::CaptureStdout();
    EXPECT_EQ(stations(db.get_entries(5995)), std::vector<std::string>{"good"});
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"unparsable ILGRadio line " + bad.substr(0, 40)});
    // a channel whose every line fails is still listed, and answers nothing
    EXPECT_EQ(db.get_frequencies()->size(), 2u);
    EXPECT_TRUE(db.get_entries(7200)->empty());
}

// The first question builds the records, and later ones share them until a reload. Callers may
// therefore keep a list, but must ask again to see new data.
TEST_F(IlgradioContainerTest, RecordsAreBuiltOnceAndKeptUntilTheNextLoad)
{
    auto& db = reload(w::ilgradio_file({w::ilgradio_line({})}));
    const auto first = db.get_entries(5995);
    const auto again = db.get_entries(5995.0);
    // Compares the list and then a record by address, so a rebuilt copy with equal contents would
    // fail.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(first->front().get(), again->front().get());
    ilgradio_container::force_reload("A");
    const auto rebuilt = db.get_entries(5995);
    // The old records are still held by first, so the new ones cannot have been given the same
    // address.
    EXPECT_NE(rebuilt->front().get(), first->front().get());
    EXPECT_EQ(first->front()->station, "Radio Mali");  // still held, still valid
}

// These texts refuse the whole list. A frequency such as "1e999" or "NaN" does so even beside a
// good line, whereas "abc" in the first test only costs its own line.
TEST_F(IlgradioContainerTest, FilesThatFailToLoad)
{
    // With a login set, a list that is merely missing would be told as a download, so the notices
    // below show that a damaged file is told instead.
    set_ilgradio_login("user", "secret");
    const std::string line = w::ilgradio_line({});
    const std::string no_signature = "it does not begin with \"FREQkhz;\"";
    const struct {
        std::string text;
        const char* why;
        std::string reason;
    } cases[] = {
        {"", "empty", "it is empty"},
        {"FREQkhz" + std::string(20, ' ') + "\r\n" + line + "\r\n", "no ';' after FREQkhz", no_signature},
        {"\xef\xbb\xbf" + w::ilgradio_file({line}), "byte-order mark", no_signature},
        {w::ilgradio_file({w::ilgradio_line({.frequency = "", .station = "#"})}), "separator rows only",
         "it holds no station line"},
        {w::ilgradio_file({w::ilgradio_line({.length = 300})}), "short lines only", "it holds no station line"},
        {w::ilgradio_file({line, w::ilgradio_line({.frequency = "1e999"})}), "infinite frequency",
         "a frequency is not finite"},
        {w::ilgradio_file({line, w::ilgradio_line({.frequency = "NaN"})}), "not-a-number frequency",
         "a frequency is not finite"},
    };
    const auto path = osapi_directories::get_ilgradio_path("A");
    // Counts the files set aside so far. Earlier ones stay in the folder, so the number in the
    // name goes up by one with each case.
    int kept = 0;
    for (const auto& c : cases) {
        auto& db = reload(c.text);
        EXPECT_FALSE(db.load_successful()) << c.why;
        EXPECT_TRUE(db.get_frequencies()->empty()) << c.why;
        const auto aside = folder() / ("ilgradio_a_corrupted" + std::to_string(++kept) + ".csv");
        // The refusal reason is set into the notice word for word, and the second notice names the
        // copy.
        EXPECT_EQ(stations(db.get_entries(5995)),
                  (std::vector<std::string>{"The ILGRadio database " + path.string() + " cannot be read: " + c.reason + ".",
                                            "The damaged file is kept as " + aside.string() + "."}))
            << c.why;
        // The file is kept byte for byte, with its byte-order mark and line ends.
        EXPECT_EQ(read(aside), c.text) << c.why;
    }
}

// No list file is written here, so the answers depend on the login alone and change as soon as it
// does, with no reload between them.
TEST_F(IlgradioContainerTest, NoticesWhileNotLoaded)
{
    auto& db = ilgradio_container::get_database();
    EXPECT_EQ(db.list_type(), "A");
    EXPECT_EQ(stations(db.get_entries(9400)), (std::vector<std::string>{"Access to ILGRadio database is not defined.",
                                                                        "Open Setup dialog for configuration."}));
    // A login with an empty second part counts as not defined, so both setup notices remain.
    set_ilgradio_login("user", "");
    EXPECT_EQ(stations(db.get_entries(9400)).size(), 2u);
    set_ilgradio_login("user", "secret");
    const auto notice = db.get_entries(9400.5);
    EXPECT_EQ(stations(notice), std::vector<std::string>{"Downloading ILGRadio database..."});
    // The notice carries the channel that was asked for, with its fraction.
    EXPECT_EQ(notice->front()->frequency_norm, 9400.5);
}

// Without an argument the type comes from the "list" setting and is A when nothing is set.
// Changing the setting leads to another container and leaves the first one in place.
TEST_F(IlgradioContainerTest, ContainersPerListType)
{
    write(osapi_directories::get_ilgradio_path("B"), w::ilgradio_file({w::ilgradio_line({.station = "on B"})}));
    // Reloading B before anyone has asked for it does not create its container; the first request
    // below does, and reads the file written above.
    ilgradio_container::force_reload("B");
    EXPECT_FALSE(ilgradio_container::detail::exists("B"));
    auto& a = ilgradio_container::get_database();
    preferences::set_pref("credentials_ilgradio", "list", "B");
    auto& b = ilgradio_container::get_database();
    EXPECT_NE(&a, &b);
    EXPECT_EQ(b.list_type(), "B");
    EXPECT_TRUE(ilgradio_container::detail::exists("A"));
    EXPECT_EQ(stations(b.get_entries(5995)), std::vector<std::string>{"on B"});
    // Naming A outright still gives the first container, although the setting now says B.
    EXPECT_EQ(&a, &ilgradio_container::get_database("A"));
}

} // namespace
