// The Database panel's look-up without the panel: which list answers at a
// frequency and what the database button steps through, and the
// collection, description and on-air test of a channel's stations.
#include "station_home.h"
#include "station_list_writer.h"

#include "base/constants.h"
#include "stations/database_widget.h"

#include <functional>
#include <map>
#include <set>

namespace {

namespace w = station_list_writer;
namespace dw = database_widget;
using frequency_list_dataset::FrequencyListDataset;
using frequency_list_dataset::Record;

// A database of the test's own records, which notes the channels asked for.
struct FakeDatabase : frequency_list_dataset::StationDatabase {
    // Keyed by channel in kHz. The tests use whole numbers, so looking up a double by equality
    // finds its channel.
    std::map<double, std::vector<Record>> channels;
    bool loaded = true;
    std::set<double> asked;

    frequency_list_dataset::Entries get_entries(double frequency_norm) override
    {
        // Noted before the loaded check, so a look-up that only gets a notice counts as asked too.
        asked.insert(frequency_norm);
        if (!loaded)
            return frequency_list_dataset::pseudo_records(frequency_norm, {"not loaded"});
        // find rather than operator[], which would add an empty channel that get_frequencies would
        // then list.
        const auto it = channels.find(frequency_norm);
        return std::make_shared<const std::vector<Record>>(it == channels.end() ? std::vector<Record>{} : it->second);
    }
    frequency_list_dataset::Frequencies get_frequencies() const override
    {
        std::vector<double> keys;
        if (loaded)
            for (const auto& [k, v] : channels)
                keys.push_back(k);
        return std::make_shared<const std::vector<double>>(keys);
    }
    bool have_language() const override { return true; }
    bool load_successful() const override { return loaded; }

    // An exact frequency of 0 stands for none. The returned record points to the same dataset as
    // the stored one, so tests can compare results by identity instead of by field.
    Record add(double channel, const std::string& station, double exact = 0, int precision = 0,
               const std::string& itu = "")
    {
        auto r = std::make_shared<FrequencyListDataset>();
        r->frequency_norm = channel;
        r->frequency_exact = exact;
        r->frequency_precision = precision;
        r->station = station;
        r->country_itu = itu;
        channels[channel].push_back(r);
        return r;
    }
};

std::vector<std::string> names(const std::vector<Record>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->station);
    return out;
}

class StationSources : public StationHome {
protected:
    static void stored(const char* key, std::string_view source)
    {
        preferences::set_pref("database", key, std::string(source));
    }
    // The content is no station list: the button test needs the file only to be there, not to be
    // readable.
    static void have_fmscan_am() { write(osapi_directories::get_fmlist_path("AM"), "FMSCAN"); }
};

using constants::ShortwaveSource;
using Choices = std::vector<std::string>;

TEST_F(StationSources, WhichListAnswersWhere)
{
    const std::string fmscan(ShortwaveSource::FMSCAN), mwlist(ShortwaveSource::MWLIST);
    stored("shortwave_source", ShortwaveSource::EIBI);
    stored("lw_source", ShortwaveSource::AOKI);
    // The flag "free" selects the use without channels. At 529 kHz it decides between the fixed
    // FMSCAN list and the one stored under lw_source. A preference of nullopt means that no stored
    // choice applies. The rows sit on both sides of the band edges: 529/530, 1799/1800,
    // 29999/30000 and 108000/108001.
    const struct {
        double khz;
        bool free;
        std::string name;
        std::optional<std::string> preference;
    } cases[] = {
        {-1, false, "", std::nullopt},
        {529, false, "FMSCAN AM", std::nullopt},
        {529, true, "AOKI", "lw_source"},
        {530, false, "MWLIST", std::nullopt},
        {1000, true, "MWLIST", "mw_source"},
        {1750, false, "MWLIST", "shortwave_source"},
        {1799, false, "MWLIST", "shortwave_source"},
        {1800, false, "EiBi", "shortwave_source"},
        {1800, true, "EiBi", "shortwave_source"},
        {29999, false, "EiBi", "shortwave_source"},
        {30000, false, "FMSCAN FM", std::nullopt},
        {108000, true, "FMSCAN FM", std::nullopt},
        {108001, false, "FMSCAN AM", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dw::database_name(c.khz, c.free), c.name) << c.khz << " " << c.free;
        EXPECT_EQ(dw::source_preference(c.khz, c.free), c.preference) << c.khz << " " << c.free;
    }
    // the stored choice answers even where the MWLIST does
    EXPECT_EQ(dw::shortwave_source(1750), std::string(ShortwaveSource::EIBI));
    EXPECT_EQ(dw::selected_source(1750), mwlist);
    // Without a choice the list is empty, even at 1799 kHz, where source_preference still names
    // shortwave_source.
    EXPECT_TRUE(dw::shortwave_choices(530).empty());
    EXPECT_TRUE(dw::shortwave_choices(1799).empty());
    EXPECT_TRUE(dw::shortwave_choices(30000).empty());
    // the containers and their updates
    EXPECT_EQ(dw::database_for(-1).first, &fmlist_container::get_database("AM"));
    // The second member is the update function. It is null for this database, so a caller has to
    // test it before calling.
    EXPECT_FALSE(dw::database_for(-1).second);
    EXPECT_EQ(dw::database_for(50000).first, &fmlist_container::get_database("FM"));
    EXPECT_EQ(dw::database_for(1000).first, &turtle_container::get_database());
    EXPECT_TRUE(dw::database_for(1000).second);
    EXPECT_EQ(dw::database_for(6000).first, &eibi_container::get_database());
    stored("mw_source", ShortwaveSource::AOKI);
    const auto [aoki, update] = dw::database_for(1000, true);
    EXPECT_EQ(aoki, &aoki_container::get_database());
    ASSERT_TRUE(update);
    EXPECT_EQ(update, &aoki_update::run);
    EXPECT_EQ(dw::database_name(1000, true), "AOKI");
    stored("shortwave_source", ShortwaveSource::ILGRADIO);
    EXPECT_EQ(dw::database_for(6000).first, &ilgradio_container::get_database());
    stored("shortwave_source", "nonsense");
    // An unknown stored name falls back to the band's own list instead of failing.
    EXPECT_EQ(dw::selected_source(6000), fmscan);
}

TEST_F(StationSources, WhatTheButtonStepsThrough)
{
    const std::string fmscan(ShortwaveSource::FMSCAN), ilg(ShortwaveSource::ILGRADIO), aoki(ShortwaveSource::AOKI),
        eibi(ShortwaveSource::EIBI), mwlist(ShortwaveSource::MWLIST);
    // ILGRadio stored but neither downloaded nor configured, only the FMSCAN file
    have_fmscan_am();
    stored("shortwave_source", ShortwaveSource::ILGRADIO);
    // FMSCAN counts through its file, ILGRadio only because it is the stored choice. Once the
    // button steps away from it, it disappears from the choices.
    EXPECT_EQ(dw::shortwave_choices(6000), (Choices{fmscan, ilg}));
    EXPECT_TRUE(dw::next_shortwave_source(6000));
    EXPECT_EQ(dw::shortwave_source(6000), fmscan);
    EXPECT_EQ(dw::shortwave_choices(6000), Choices{fmscan});
    // With a single choice there is nowhere to step: the result is false and the stored choice
    // stays.
    EXPECT_FALSE(dw::next_shortwave_source(6000));
    EXPECT_EQ(dw::shortwave_source(6000), fmscan);
    // the lists that fetch their data count as there before it came
    preferences::set_pref("aoki", "url", "https://example.org/xta26.zip");
    // One character is enough here: availability does not depend on the file holding a valid list.
    write(osapi_directories::get_eibi_path(), "x");
    set_ilgradio_login("user", "secret");
    EXPECT_EQ(dw::shortwave_choices(6000), (Choices{aoki, eibi, fmscan, ilg}));
    EXPECT_TRUE(dw::next_shortwave_source(6000));
    EXPECT_EQ(dw::shortwave_source(6000), ilg);
    EXPECT_TRUE(dw::next_shortwave_source(6000));  // the last wraps round to the first
    EXPECT_EQ(dw::shortwave_source(6000), aoki);
    // a choice the table does not allow: the band's own list answers, the button starts over
    stored("shortwave_source", ShortwaveSource::MWLIST);
    EXPECT_EQ(dw::selected_source(6000), fmscan);
    EXPECT_EQ(dw::shortwave_choices(6000), (Choices{aoki, eibi, fmscan, ilg}));
    // MWLIST is not among the four choices, so there is no position to step on from and the first
    // one, AOKI, is taken.
    EXPECT_TRUE(dw::next_shortwave_source(6000));
    EXPECT_EQ(dw::shortwave_source(6000), aoki);
    // without channels the MW and LW choices hold all five lists
    EXPECT_EQ(dw::shortwave_choices(529, true), (Choices{mwlist, aoki, eibi, fmscan, ilg}));
    EXPECT_TRUE(dw::next_shortwave_source(529, true));
    EXPECT_EQ(dw::shortwave_source(529, true), ilg);  // after FMSCAN, the default
    EXPECT_FALSE(dw::is_shortwave_source_available("nonsense"));
}

// A list file put in its place while the program runs (a copy made by
// hand) is read at the next look-up: where there was none, over an older
// one (another size, or the same size and another time) and where a
// damaged one was moved aside. An unchanged file is not read again: the
// channel's list stays the one handed out.
TEST_F(StationSources, AListFileThatChangedIsReadAtTheNextLookUp)
{
    using namespace std::chrono_literals;
    // Goes through database_for and get_entries anew each time, since a changed file can only show
    // up in a full look-up.
    const auto listed = [](double khz) {
        const auto [database, update] = dw::database_for(khz);
        return names(*database->get_entries(khz));
    };
    const auto aoki = [](std::vector<const char*> stations) {
        std::vector<std::string> lines;
        for (const char* station : stations)
            lines.push_back(w::aoki_line({.frequency = "6000", .station = station}));
        return w::aoki_file(lines);
    };
    // The channel must match the 999 kHz of the MWLIST case below, as 6000 does for AOKI, or the
    // look-up would find no station.
    const auto turtle = [](std::vector<const char*> stations) {
        std::vector<w::TurtleEntry> entries;
        for (const char* station : stations)
            entries.push_back({.channel = "999", .names = station});
        return w::turtle_file(entries);
    };
    const struct {
        const char* what;
        double khz;
        std::filesystem::path file;
        std::function<std::string(std::vector<const char*>)> list;
        const char* not_set_up;  // the first notice without a file
    } cases[] = {
        {"MWLIST", 999, osapi_directories::get_turtle_path(), turtle, "Access to MWLIST database is not defined."},
        {"AOKI", 6000, osapi_directories::get_aoki_path(), aoki, "Address of the AOKI schedule is not defined."},
    };
    // Only the 6000 kHz case depends on this. At 999 kHz the MWLIST answers whatever is stored
    // here.
    stored("shortwave_source", ShortwaveSource::AOKI);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listed(c.khz).front(), c.not_set_up);
        write(c.file, c.list({"First"}));
        EXPECT_EQ(listed(c.khz), Choices{"First"});
        const auto [database, update] = dw::database_for(c.khz);
        const auto handed_out = database->get_entries(c.khz);
        // handed_out keeps the first list alive, so a list built anew could not get the same
        // address by chance.
        EXPECT_EQ(dw::database_for(c.khz).first->get_entries(c.khz).get(), handed_out.get());

        const auto written = std::filesystem::last_write_time(c.file);
        write(c.file, c.list({"Other"}));  // the same size
        // "First" and "Other" have the same length, so only the time tells the two files apart. It
        // is set by hand because two quick writes can get the same time stamp on a coarse file
        // system clock.
        std::filesystem::last_write_time(c.file, written + 1s);
        EXPECT_EQ(listed(c.khz), Choices{"Other"});
        write(c.file, c.list({"First", "Other"}));
        EXPECT_EQ(listed(c.khz), (Choices{"First", "Other"}));

        write(c.file, "damaged");
        const auto notices = listed(c.khz);
        // Must stop the test here, as back() on an empty vector is undefined.
        ASSERT_FALSE(notices.empty());
        // rfind with position 0 tests for a prefix, which leaves the name of the kept file open.
        EXPECT_EQ(notices.back().rfind("The damaged file is kept as ", 0), 0u) << notices.back();
        // The damaged file has left its place, so the next write creates a file rather than
        // replacing one.
        EXPECT_FALSE(std::filesystem::exists(c.file));
        write(c.file, c.list({"Other"}));
        EXPECT_EQ(listed(c.khz), Choices{"Other"});
    }
}

TEST(StationCollection, ARangeAsksOnlyTheChannelsItReaches)
{
    FakeDatabase db;
    // Its exact frequency is just inside the range, but its channel lies 1.5 kHz below the low end
    // and is not asked. Channel 5995, half a kHz below, still is.
    db.add(5994, "far below", 5995.5, 1);
    db.add(5995, "low end", 5995.5, 1);
    db.add(6000, "centre");
    db.add(6000, "same frequency later channel", 6004.4, 1);
    db.add(6005, "filed above", 6004.4, 1);
    // Counts at its channel, 6005 kHz, which is above the high end of 6004.5, so it is left out.
    db.add(6005, "no exact frequency");
    db.add(6005, "high end", 6004.5, 1);
    db.add(6006, "beyond", 6004.5, 1);
    db.add(6010, "never asked", 6004.5, 1);
    // The offsets are in Hz, the result in kHz: 6000 - 4500/1000 = 5995.5 and 6000 + 4500/1000 =
    // 6004.5.
    const auto range = dw::passband_khz(6000, dw::Range{-4500, 4500});
    ASSERT_EQ(range, (dw::Range{5995.5, 6004.5}));
    // Both ends of the range belong to it. The result rises by frequency, not by channel, and the
    // two stations at 6004.4 keep the order of their channels, 6000 before 6005.
    EXPECT_EQ(names(dw::stations_between(db, range->first, range->second)),
              (std::vector<std::string>{"low end", "centre", "same frequency later channel", "filed above",
                                        "high end"}));
    EXPECT_EQ(db.asked, (std::set<double>{5995, 6000, 6005}));
    EXPECT_EQ(dw::passband_khz(6000, std::nullopt), std::nullopt);
    // a database that is not loaded answers the notices of the middle channel
    db.loaded = false;
    // A middle halfway between two channels goes to the even one: 1000.5 gives 1000 and 1001.5
    // gives 1002.
    const std::pair<dw::Range, double> middles[] = {{{1000, 1001}, 1000}, {{1001, 1002}, 1002}, {{5995.5, 6004.5}, 6000}};
    for (const auto& [r, channel] : middles) {
        const auto notices = dw::stations_between(db, r.first, r.second);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0]->frequency_norm, channel);
    }
}

TEST(StationCollection, LocationsAndOrder)
{
    FakeDatabase db;
    const auto german = db.add(6000, "German", 0, 0, "D");
    // A station without a country cannot be placed anywhere, so no selection hides it, not even an
    // empty one.
    const auto unknown = db.add(6000, "No country");
    const auto exact = db.add(6000, "Exact Chinese", 6000.01, 2, "CHN");
    const auto french = db.add(6000, "French", 0, 0, "F");
    const country_container::LocationDict locations = {{"Europe", {"D", "F"}}, {"East Asia", {"CHN"}}};
    const auto collect = [&](const std::vector<std::string>& active) {
        return dw::collect_stations(db, 6000, active, locations);
    };
    // "All" lets the Chinese station in although only Europe is named beside it. The station with
    // the exact frequency moves to the front, and the others keep the order in which they were
    // added.
    EXPECT_EQ(collect({"All", "Europe"}), (std::vector<Record>{exact, german, unknown, french}));
    EXPECT_EQ(collect({"East Asia"}), (std::vector<Record>{exact, unknown}));
    // A location that is not in the dictionary adds nothing and does not throw.
    EXPECT_EQ(collect({"Europe", "Atlantis"}), (std::vector<Record>{german, unknown, french}));
    EXPECT_EQ(collect({}), std::vector<Record>{unknown});
    // The match is case-sensitive: "all" is just another unknown location.
    EXPECT_EQ(collect({"all"}), std::vector<Record>{unknown});
    // with a range the channel itself is not used
    EXPECT_EQ(dw::collect_stations(db, -1, {"All"}, locations, dw::Range{5999, 6001}),
              (std::vector<Record>{exact, german, unknown, french}));
}

TEST(StationDescription, ColumnWidthLinesAndTimeOnAir)
{
    FakeDatabase db;
    EXPECT_EQ(dw::station_space({}), 7);
    // The width is the longest name plus one blank, but at least 7: five characters would need 6,
    // twelve need 13.
    EXPECT_EQ(dw::station_space({db.add(1, "Five5")}), 7);
    EXPECT_EQ(dw::station_space({db.add(1, "Five5"), db.add(1, "Twelve chars")}), 13);
    EXPECT_EQ(dw::station_space({db.add(1, "Ünïcödé tëxt")}), 13);  // characters, not bytes
    // The cap keeps one overlong name from pushing the location column out of reach.
    EXPECT_EQ(dw::station_space({db.add(1, std::string(10'000, 'N'))}), dw::kMostStationCharacters + 1);

    struct Case {
        double day, night;
        std::optional<std::string> on, off;
        std::string range, info, first;
    };
    // Day and night power are labelled only when both are set. A night power alone is not shown,
    // and times need both an on and an off. Powers print in short form, so 250.5 keeps its
    // fraction and 1e20 turns to an exponent.
    for (const Case& c : {
             Case{250, 100, "0600", "0800", "", "x", "  D=250kW N=100kW  0600-0800"},
             Case{250.5, 0.25, std::nullopt, std::nullopt, "", "", "  D=250.5kW N=0.25kW "},
             Case{100, 0, "0000", "2400", "", "", "  100kW  0000-2400"},
             Case{0.5, 0, std::nullopt, std::nullopt, "", "", "  0.5kW "},
             Case{0, 50, std::nullopt, std::nullopt, "", "", "  "},
             Case{0, 0, "0600", std::nullopt, "", "", "  "},
             Case{0, 0, "0600", "0700", "[1601.9-1602.1]", "", "  0600-0700 [1601.9-1602.1]"},
             Case{10, 0, std::nullopt, std::nullopt, "[1-2]", "", "  10kW  [1-2]"},
             Case{1e20, 0, std::nullopt, std::nullopt, "", "", "  1e+20kW "},
         }) {
        FrequencyListDataset s;
        s.power_kw_day = c.day;
        s.power_kw_night = c.night;
        s.time_on = c.on;
        s.time_off = c.off;
        s.frequency_range_str = c.range;
        s.info = c.info;
        const auto [first, second] = dw::station_description(s);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, "  " + c.info);
    }

    // Minutes since midnight, with both ends on air. An on time after the off time crosses
    // midnight: 1320 to 120 is 2200 to 0200. Equal times mean the whole day, and an off of -1
    // lasts until 1439.
    const struct {
        int on, off;
        std::vector<int> on_air, off_air;
    } schedules[] = {
        {360, 1080, {360, 720, 1080}, {359, 1081}},
        {1320, 120, {1320, 0, 120, 1439}, {121, 1319}},
        {600, 600, {0, 600, 1439}, {}},
        {0, 0, {0, 1439}, {}},
        {1320, -1, {1320, 1439}, {0, 1319}},
    };
    for (const auto& c : schedules) {
        FrequencyListDataset s;
        s.time_on_minutes = c.on;
        s.time_off_minutes = c.off;
        for (const int t : c.on_air)
            EXPECT_TRUE(dw::is_on_air(s, t)) << c.on << "-" << c.off << " at " << t;
        for (const int t : c.off_air)
            EXPECT_FALSE(dw::is_on_air(s, t)) << c.on << "-" << c.off << " at " << t;
    }
    FrequencyListDataset no_exact;
    no_exact.frequency_norm = 6005;
    // The exact frequency wins when there is one; with 0 the channel stands in.
    EXPECT_EQ(dw::station_khz(no_exact), 6005);
    no_exact.frequency_exact = 6004.4;
    EXPECT_EQ(dw::station_khz(no_exact), 6004.4);
}

TEST(StationRow, ColumnsAndTheLanguageAtTheRightEdge)
{
    FrequencyListDataset s;
    s.frequency_exact_str = "6000";
    s.country_itu = "D";
    s.station = "Radio";
    const std::string head = dw::station_head(s, 7);
    EXPECT_EQ(head, "  6000      D    Radio   ");
    EXPECT_EQ(head.find('D'), 12u);       // the 13th character
    EXPECT_EQ(head.find("Radio"), 17u);   // the 18th
    EXPECT_EQ(head.size(), 19u + 7 - 1);  // the location from character 19 + station_space
    s.frequency_exact_str = "6000.123456";  // 11 characters: two further right, nothing cut
    // The frequency column holds 9 characters, so 11 push everything after it two to the right,
    // from 12 to 14.
    EXPECT_EQ(dw::station_head(s, 7).find('D'), 14u);
    s.frequency_exact_str = "6000";
    // a name without a blank left in its column ends in "…" before that blank
    EXPECT_FALSE(dw::station_cut(s, 6));
    s.station = "Radioo";
    EXPECT_TRUE(dw::station_cut(s, 6));
    EXPECT_EQ(dw::station_head(s, 6), "  6000      D    Radi\u2026  ");
    s.station = "Ünïcödé";
    // Seven characters and a blank fit into 8. Counted as 11 bytes the name would be cut.
    EXPECT_EQ(dw::station_head(s, 8), "  6000      D    Ünïcödé  ");
    // head was made from this name, "6000" and width 7, so both fields have to be restored before
    // row compares with it.
    s.station = "Radio";

    // "columns" counts the room after the head. The head is plain ASCII, so its size in bytes is
    // also its width in characters. The location and language set here stay in s after the call.
    const auto row = [&](const std::string& location, const std::string& language, int columns,
                         bool have_language = true) {
        s.location = location;
        s.language = language;
        return dw::station_text(s, 7, have_language, static_cast<int>(head.size()) + columns);
    };
    const std::string forty(40, 'L'), language = "Chinese";
    // 22 characters of location, a blank and 7 of language fill the 30 columns.
    EXPECT_EQ(row(forty, language, 30), head + std::string(22, 'L') + " " + language);
    EXPECT_EQ(row(std::string(22, 'L'), language, 30), head + std::string(22, 'L') + " " + language);
    EXPECT_EQ(row(std::string(23, 'L'), language, 30), head + std::string(22, 'L') + " " + language);
    // The language takes 7 of 16 columns and its blank one, leaving 8 for "Berlin  ". Its trailing
    // blanks are dropped and the gap is filled up again, so the language still ends at the edge.
    EXPECT_EQ(row("Berlin  Tegel", language, 16), head + "Berlin   " + language);  // blanks at the cut go
    EXPECT_EQ(row("Short", language, 30), head + "Short" + std::string(18, ' ') + language);
    EXPECT_EQ(row(forty, language, 8), head + forty);  // no room for the language
    // Nine columns are the least that show the language: one for the location, one blank and seven
    // letters. With 8 the location is shown uncut instead.
    EXPECT_EQ(row(forty, language, 9), head + "L " + language);
    // With no language to make room for, the location is not cut, though 40 characters exceed the
    // 30 columns.
    EXPECT_EQ(row(forty, language, 30, false), head + forty);
    EXPECT_EQ(row("Site", "", 30), head + "Site");
    EXPECT_EQ(row("Ünïcödé", language, 12), head + "Ünïc " + language);  // characters, not bytes
    s.area = "Bavaria";
    // The blank before the bracket is there even when the location is empty.
    EXPECT_EQ(row("", "", 30), head + " (Bavaria)");
    EXPECT_EQ(row("Munich", "", 30), head + "Munich (Bavaria)");
    // the widest row needs this many characters to show whole
    s.area.clear();
    s.location = forty;
    s.language = language;
    // The width is 25 for the head, 40 for the location, a blank and 7 for the language: 73, with
    // nothing cut.
    EXPECT_EQ(dw::station_text(s, 7, true, dw::station_text_width(s, 7, true)), head + forty + " " + language);
    s.location.clear();
    // An empty location still takes one column, so the width is 25 + 1 + 1 + 7 = 34. One less and
    // the language would be dropped.
    EXPECT_EQ(dw::station_text(s, 7, true, dw::station_text_width(s, 7, true)), head + "  " + language);
}

} // namespace
