// The AOKI schedule: the header, filing the station lines, fields placed by
// the time and coordinate anchors, the info line, the notices of a schedule
// that is not loaded, and the records kept per channel.
#include "station_home.h"
#include "station_list_writer.h"

#include "stations/aoki_container.h"

namespace {

namespace w = station_list_writer;
using aoki_container::_AOKIContainer;

// Gives each test a schedule file of its own and a container that starts without earlier lists.
class AokiContainerTest : public StationHome {
protected:
    // The file is written before the reset, so that the container made by get_database() finds the
    // new text. Use the reference returned by the latest call, as the reset forgets the container
    // before it.
    _AOKIContainer& reload(const std::string& text)
    {
        write(osapi_directories::get_aoki_path(), text);
        aoki_container::detail::reset();
        return aoki_container::get_database();
    }
    // Names in the order of the list, so comparisons also check that the schedule's line order is
    // kept.
    static std::vector<std::string> stations(const aoki_container::Entries& entries)
    {
        std::vector<std::string> names;
        for (const auto& r : *entries)
            names.push_back(r->station);
        return names;
    }
};

TEST(AokiHeader, BeginsWithFreAndHoldsStationAndLocation)
{
    const struct {
        const char* line;
        bool header;
    } cases[] = {
        {"FREQ STATION    TIME  Location", true},
        {"FRE STATION Location", true},
        {"FREQUENCY  STATION      whatever   Location  ITU", true},
        {"FREQ STATION LOCATION", false},
        {"FREQ STATION", false},
        {" FREQ STATION Location", false},
        {"fre STATION Location", false},
    };
    // The match is case-sensitive and starts at the first character: "FRE" is enough, but a
    // leading blank, "fre" or "LOCATION" is refused, and so is a line without the location column.
    for (const auto& c : cases)
        EXPECT_EQ(aoki_container::is_header_line(c.line), c.header) << c.line;
}

TEST(AokiFields, AnchorsPlaceTheFieldsOfALineThatLostACharacter)
{
    // t is the shift found at the times and c the shift found at the coordinates. A byte lost in
    // the station moves both, one lost in the site only c, so c adds up the two losses: one in
    // each gives -1 and -2.
    const w::AokiEntry nominal{.flag = "*", .station = "Radio Singapore Intl", .location = "Kranji",
                               .remarks = "via SNG"};
    const struct {
        const char* what;
        std::size_t lost_in_station, lost_in_location;
        long t, c;
    } cases[] = {
        {"nominal", 0, 0, 0, 0},
        {"a byte lost in the station", 1, 0, -1, -1},
        {"a byte lost in the site", 0, 1, 0, -1},
        {"one lost in each", 1, 1, -1, -2},
    };
    for (const auto& c : cases) {
        w::AokiEntry e = nominal;
        e.lost_in_station = c.lost_in_station;
        e.lost_in_location = c.lost_in_location;
        // The fields must read the same in every case, whichever bytes are missing; only the
        // anchors differ.
        const std::string line = w::aoki_line(e);
        EXPECT_EQ(aoki_container::_anchors(line), std::pair(c.t, c.c)) << c.what;
        const auto f = aoki_container::_split_line(line);
        EXPECT_EQ(f.frequency, "6000") << c.what;
        EXPECT_EQ(f.flag, "*") << c.what;
        EXPECT_EQ(f.station, "Radio Singapore Intl") << c.what;
        EXPECT_EQ(f.times, "0600-0800") << c.what;
        EXPECT_EQ(f.days, "1234567") << c.what;
        EXPECT_EQ(f.language, "English") << c.what;
        EXPECT_EQ(f.power, "250") << c.what;
        EXPECT_EQ(f.azimuth, "315") << c.what;
        EXPECT_EQ(f.location, "Kranji") << c.what;
        EXPECT_EQ(f.itu, "SNG") << c.what;
        EXPECT_EQ(f.remarks, "via SNG") << c.what;
    }
    // where the cuts lie: the station ends at the time anchor, the site at the coordinates
    const std::string station_short = w::aoki_line({.station = std::string(31, 'S'), .lost_in_station = 1});
    EXPECT_EQ(aoki_container::_split_line(station_short).station, std::string(31, 'S'));  // 6 to 37
    const std::string site_short = w::aoki_line({.location = std::string(23, 'L'), .lost_in_location = 1});
    EXPECT_EQ(aoki_container::_split_line(site_short).location, std::string(23, 'L'));  // 85 to 108
    EXPECT_EQ(aoki_container::_split_line(site_short).itu, "SNG");
    // without anchors every field keeps its nominal place
    std::string no_anchor = w::aoki_line({.times = "06:00", .coordinates = "none"});
    EXPECT_EQ(aoki_container::_anchors(no_anchor), std::pair(0L, 0L));
    EXPECT_EQ(aoki_container::_split_line(no_anchor).itu, "SNG");
}

TEST(AokiFields, ClampingSlices)
{
    using aoki_container::Column;
    // A slice that starts behind the text, ends before its start or is shifted in front of the
    // text is empty, and one that runs too far is cut at the end. {1, 3} shifted by -5 would be -4
    // to -2. Without an end the slice takes the rest of the line, and blanks around the value are
    // removed.
    EXPECT_EQ(aoki_container::_field("abc", {5, 9}), "");
    EXPECT_EQ(aoki_container::_field("abcdef", {4, 2}), "");
    EXPECT_EQ(aoki_container::_field("abcdef", {2, 40}), "cdef");
    EXPECT_EQ(aoki_container::_field("abcdef", {1, 3}, -5), "");
    EXPECT_EQ(aoki_container::_field("ab  cd ", {2, std::nullopt}), "cd");
    // a short line gives empty fields, never a failure
    const auto f = aoki_container::_split_line("6000  Radio");
    EXPECT_EQ(f.station, "Radio");
    EXPECT_EQ(f.itu, "");
}

TEST_F(AokiContainerTest, TheRecordOfALineAndItsInfo)
{
    // Three parts in the times cannot be read as a span, so this line gets no record while the
    // four before it keep theirs.
    const std::string broken = w::aoki_line({.frequency = "9580", .station = "Broken", .times = "06-07-08"});
    auto& db = reload(w::aoki_file({
        w::aoki_line({.frequency = "9580", .flag = "x", .station = "Radio Caf\xe9", .days = "1234567",
                      .power = "250", .azimuth = "ND", .location = "Lhasa", .itu = "TIB"}),
        w::aoki_line({.frequency = "9580", .flag = "*", .station = "Second", .times = "2300-0100", .days = "135",
                      .power = "", .azimuth = "315", .itu = "MMR", .remarks = "DRM"}),
        w::aoki_line({.frequency = "9580", .station = "Third", .times = "0000-2400", .power = "ten", .itu = "URU"}),
        w::aoki_line({.frequency = "9580", .station = "Fourth", .times = "0600", .itu = "TKS"}),
        broken,
    }));
    ASSERT_TRUE(db.load_successful());
    EXPECT_EQ(db.title(), "AOKI A26 schedule, edition of 2026-04-01");
    // The capture starts after the load, so the message has to come from get_entries(): lines are
    // turned into records when their channel is asked for. It quotes the first 40 characters of
    // the line.
    testing::internal::CaptureStdout();
    const auto entries = db.get_entries(9580);
    const auto out = testing::internal::GetCapturedStdout();
    // The byte e9 of the schedule comes out as a UTF-8 letter.
    ASSERT_EQ(stations(entries), (std::vector<std::string>{"Radio Caf\u00e9", "Second", "Third", "Fourth"}));
    EXPECT_EQ(out, "unparsable AOKI line " + broken.substr(0, 40) + "\n");
    const auto& first = *(*entries)[0];
    EXPECT_EQ(first.frequency_norm, 9580);
    EXPECT_EQ(first.frequency_exact, 9580);
    EXPECT_EQ(first.frequency_exact_str, "9580");
    // Country codes of the schedule are translated: TIB and TKS become CHN, MMR becomes MYA and
    // URU becomes URG.
    EXPECT_EQ(first.country_itu, "CHN");
    EXPECT_EQ(first.language, "English");
    EXPECT_EQ(first.location, "Lhasa");
    EXPECT_EQ(first.power_kw_day, 250);
    EXPECT_EQ(first.time_on, "0600");
    EXPECT_EQ(first.time_off, "0800");
    EXPECT_EQ(first.time_on_minutes, 360);
    // The end is stored as the last minute on the air: 0800 is 480, so 479. In the same way 0100
    // becomes 59 and 2400 becomes 1439.
    EXPECT_EQ(first.time_off_minutes, 479);
    // The flag "x" gives "off the air" and the azimuth "ND" gives "non-directional". Days are left
    // out here because 1234567 means every day.
    EXPECT_EQ(first.info, "off the air, non-directional");
    const auto& second = *(*entries)[1];
    EXPECT_EQ(second.country_itu, "MYA");
    EXPECT_EQ(second.power_kw_day, 0);
    EXPECT_EQ(second.time_off_minutes, 59);
    // The parts keep a fixed order: flag, azimuth, days, remarks.
    EXPECT_EQ(second.info, "jammed by CNR1, azimuth 315, days 135, DRM");
    const auto& third = *(*entries)[2];
    EXPECT_EQ(third.country_itu, "URG");
    EXPECT_EQ(third.power_kw_day, 0);  // "ten" is no number
    EXPECT_EQ(third.time_on_minutes, 0);
    EXPECT_EQ(third.time_off_minutes, 1439);
    const auto& fourth = *(*entries)[3];
    EXPECT_EQ(fourth.country_itu, "CHN");
    // A single time without a dash is no error: the record is kept with time_on unset and its
    // minutes at 0.
    EXPECT_FALSE(fourth.time_on);
    EXPECT_EQ(fourth.time_off_minutes, 0);
}

TEST_F(AokiContainerTest, WhichLinesAreFiledAndUnderWhichChannel)
{
    // A line is filed only with a finite number as its frequency and a station name, so "inf" is
    // refused although it can be parsed as a number.
    auto& db = reload(w::aoki_file({
        w::aoki_line({.frequency = "6070", .station = "whole"}),
        w::aoki_line({.frequency = "", .station = "no frequency"}),
        w::aoki_line({.frequency = "abc", .station = "not a number"}),
        w::aoki_line({.frequency = "inf", .station = "infinite"}),
        w::aoki_line({.frequency = "6070", .station = ""}),
        "",
        w::aoki_line({.frequency = "6070.0", .station = "point zero"}),
        w::aoki_line({.frequency = "999.5", .station = "fraction"}),
    }));
    ASSERT_TRUE(db.load_successful());
    auto channels = *db.get_frequencies();
    // Sorted because the test does not rely on the order in which the channels are returned.
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<double>{999.5, 6070}));
    // "6070.0" has the same value as "6070" and joins its list, and its text is normalised to
    // "6070". 999.5 is a channel of its own, so asking for 999 finds nothing.
    EXPECT_EQ(stations(db.get_entries(6070)), (std::vector<std::string>{"whole", "point zero"}));
    EXPECT_EQ(db.get_entries(6070)->back()->frequency_exact_str, "6070");
    EXPECT_EQ(db.get_entries(999.5)->front()->frequency_exact_str, "999.5");
    EXPECT_TRUE(db.get_entries(999)->empty());
    // one list per channel, the same on every ask, until the next load
    const auto kept = db.get_entries(6070);
    EXPECT_EQ(db.get_entries(6070), kept);
    EXPECT_EQ((*db.get_entries(6070))[0], (*kept)[0]);
    // The reload makes the next ask build a new list, while the handle taken before still holds
    // the old records. A caller may therefore keep its list across a reload.
    aoki_container::force_reload();
    const auto anew = db.get_entries(6070);
    EXPECT_NE(anew, kept);
    EXPECT_EQ(stations(kept), (std::vector<std::string>{"whole", "point zero"}));
}

TEST_F(AokiContainerTest, NoticesWhileNotLoaded)
{
    const std::string path = osapi_directories::get_aoki_path().string();
    // Asks for the database on every call, since the resets between the steps make an earlier
    // reference useless.
    const auto notices = [&]() { return stations(aoki_container::get_database().get_entries(6000)); };
    // no address, no file
    testing::internal::CaptureStdout();
    EXPECT_EQ(notices(), (std::vector<std::string>{"Address of the AOKI schedule is not defined.",
                                                   "Open Setup dialog for configuration."}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load frequency list from " + path + "\n");
    // A notice takes the frequency that was asked for, so it fits into the list of any channel.
    EXPECT_EQ(aoki_container::get_database().get_entries(6000)->front()->frequency_norm, 6000);
    // notices are made anew every time
    EXPECT_NE(aoki_container::get_database().get_entries(6000), aoki_container::get_database().get_entries(6000));
    // With an address set, a missing file is reported as a download instead of a missing setting.
    preferences::set_pref("aoki", "url", "https://example.org/xta26.zip");
    EXPECT_EQ(notices(), std::vector<std::string>{"Downloading AOKI schedule..."});
    // A valid schedule from which the last two cases are derived: one changes "Location" (8
    // characters) in the header to capitals, the other removes the title, which moves the header
    // up to the first line.
    const std::string good = w::aoki_file({w::aoki_line({})});
    const std::string no_header = "its second line is not the column header";
    const struct {
        std::string what, text, reason;
    } broken[] = {
        {"empty", "", "it is empty"},
        {"title only", "AOKI A26\n", no_header},
        {"no station line", w::aoki_file({w::aoki_line({.station = ""})}), "it holds no station line"},
        {"header in capitals", good.substr(0, good.find("Location")) + "LOCATION" + good.substr(good.find("Location") + 8),
         no_header},
        {"header on the first line", good.substr(good.find('\n') + 1), no_header},
    };
    // Counts the copies set aside. Each damaged file gets the next number, so copies from earlier
    // rounds are not overwritten.
    int kept = 0;
    for (const auto& b : broken) {
        auto& db = reload(b.text);
        EXPECT_FALSE(db.load_successful()) << b.what;
        EXPECT_TRUE(db.get_frequencies()->empty()) << b.what;
        EXPECT_EQ(db.title(), "") << b.what;
        // told with its name and why, whatever the address, and kept aside
        const auto aside = folder() / ("aoki_schedule_corrupted" + std::to_string(++kept) + ".txt");
        // The address is still set from above, yet the damage is reported and not a download.
        EXPECT_EQ(notices(), (std::vector<std::string>{"The AOKI schedule " + path + " cannot be read: " + b.reason + ".",
                                                       "The damaged file is kept as " + aside.string() + "."}))
            << b.what;
        // The copy must hold the text unchanged, even when it is empty.
        EXPECT_EQ(read(aside), b.text) << b.what;
    }
    // a reload before the first question reads nothing
    aoki_container::detail::reset();
    // Without a container there is nothing to reload, and force_reload() must not create one; the
    // file is read at the first get_database().
    aoki_container::force_reload();
    EXPECT_FALSE(aoki_container::detail::exists());
}

} // namespace
