// A log's JSON object: what is read, what is refused and what is written.
#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "logbook/log_entry.h"

#include <gtest/gtest.h>

namespace {

using log_entry::LogEntry;
using json = json_value::Json;

// The smallest object that reads as a log; the tests change one copy at a time. Its frequency is
// an integer, yet it is written back as 1500.0.
json minimal()
{
    return json::parse(R"({"date": "2024-03-01 07:05", "frequency_khz": 1500, "station": "S", "country": "D",
                           "language": "German", "qth": "Home"})");
}

TEST(LogEntry, TheSixRequiredMembersAreALogAndWriteBackWithTheDefaults)
{
    LogEntry entry;
    // The pair holds success and the name of the member that failed, empty when the reading
    // succeeds.
    ASSERT_EQ(entry.read_from_json(minimal()), std::make_pair(true, std::string()));
    EXPECT_EQ(helpers::date_to_string(*entry.date), "2024-03-01 07:05:00.000000");
    EXPECT_EQ(entry.last_modified_date, entry.date);
    EXPECT_EQ(entry.sinpo, "-----");
    EXPECT_EQ(entry.location, std::optional<std::string>(""));
    EXPECT_FALSE(entry.phasing);
    EXPECT_TRUE(entry.upload.empty() && entry.resources.empty());
    // The whole text is compared, so member order and spacing count as well. The empty location is
    // written, while the default sinpo and the empty phasing, upload and resources are left out.
    EXPECT_EQ(json_writer::dumps(entry.create_json_entry()),
              R"({"date": "2024-03-01 07:05", "frequency_khz": 1500.0, "station": "S", "country": "D", )"
              R"("language": "German", "qth": "Home", "last_modified_date": "2024-03-01 07:05", "location": ""})");
}

TEST(LogEntry, AFrequencyGivenAsTextReadsAsANumber)
{
    json j = minimal();
    j["frequency_khz"] = "1500";
    LogEntry entry;
    ASSERT_TRUE(entry.read_from_json(j).first);
    EXPECT_EQ(entry.frequency_khz, 1500.0);
    EXPECT_EQ(entry.create_json_entry()["frequency_khz"], json(1500.0));
}

TEST(LogEntry, AMemberThatCannotBeReadIsNamed)
{
    struct Case {
        const char* member;
        json value;  // null: removed
        const char* named;
    };
    const Case cases[] = {
        {"qth", nullptr, "qth"},
        {"station", nullptr, "station"},
        {"last_modified_date", "yesterday", "last_modified_date"},
        {"frequency_khz", json::value_t::null, "frequency_khz"},
        {"frequency_khz", "abc", "frequency_khz"},
        {"frequency_khz", "nan", "frequency_khz"},  // could not be written back
        {"frequency_khz", 1e308, "frequency_khz"},  // beyond every receiver
        {"frequency_khz", "-1e10", "frequency_khz"},
        {"date", "2024-03-01T07:05", "date"},
        {"date", "2024-03-01 07:05:00", "date"},
        {"date", "2024-02-30 07:05", "date"},
        {"station", 5, "station"},  // texts are texts
        {"upload", "MWLIST", "upload"},
        {"phasing", json::array(), "phasing"},
        {"resources", json::array({"x"}), "resources"},
    };
    for (const Case& c : cases) {
        json j = minimal();
        // A null value removes the member, except for the frequency, where null itself is the case
        // to test: {"qth", nullptr} erases qth, but frequency_khz stays in the object holding
        // null.
        if (c.value.is_null() && std::string(c.member) != "frequency_khz")
            j.erase(c.member);
        else
            j[c.member] = c.value;
        LogEntry entry;
        EXPECT_EQ(entry.read_from_json(j), std::make_pair(false, std::string(c.named))) << c.member << " " << c.value;
    }
    LogEntry entry;
    // An array has no members at all, so the error names date.
    EXPECT_EQ(entry.read_from_json(json::array()), std::make_pair(false, std::string("date")));
}

TEST(LogEntry, DatesOfOneOrTwoDigitFieldsReadAsTheSameMoment)
{
    EXPECT_EQ(log_entry::_string_to_date("2024-03-01 07:05"), log_entry::_string_to_date("2024-3-1 7:5"));
    // Hour 24 is refused and not carried over to 00:00 of the next day.
    EXPECT_THROW(log_entry::_string_to_date("2024-03-01 24:00"), helpers::DateParseError);
}

TEST(LogEntry, OptionalMembersAreWrittenOnlyWhenTheyHoldSomething)
{
    LogEntry entry;
    ASSERT_TRUE(entry.read_from_json(minimal()).first);
    // Only a location without a value is left out; an empty string would be written, as the
    // defaults test shows.
    entry.location.reset();
    EXPECT_FALSE(entry.create_json_entry().contains("location"));
    entry.sinpo = "45434";
    entry.station = "Radio B\u00e4r \U0001F4FB";
    entry.upload = {"MWLIST"};
    entry.phasing = json{{"balance", "A"}, {"phase", 12.5}};
    entry.resources = {{"https://example.org/a"}};
    entry.details = "line\nbreak \"q\" /";
    entry.frequency_khz_exact = "1500.4";
    const std::string text = json_writer::dumps(entry.create_json_entry());
    // Text beyond ASCII is written as escapes. U+00E4 takes one; U+1F4FB lies above U+FFFF and
    // takes a surrogate pair: less 0x10000 it is 0xF4FB, whose upper bits 0x3D give d83d and lower
    // ten bits 0xFB give dcfb.
    EXPECT_NE(text.find(R"("station": "Radio B\u00e4r \ud83d\udcfb")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("details": "line\nbreak \"q\" /")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sinpo": "45434")"), std::string::npos);
    LogEntry again;
    ASSERT_TRUE(again.read_from_json(json_writer::loads(text)).first);
    EXPECT_EQ(again.station, entry.station);
    EXPECT_EQ(again.upload, entry.upload);
    EXPECT_EQ(again.phasing, entry.phasing);
    EXPECT_EQ(again.resources, entry.resources);
    EXPECT_EQ(again.details, entry.details);
    EXPECT_EQ(again.location, std::optional<std::string>(""));  // a missing location reads as a new log's
    // Reading turned the missing location into an empty string, which would be written as an extra
    // member. It has to be reset before the two texts can match.
    again.location.reset();
    EXPECT_EQ(json_writer::dumps(again.create_json_entry()), text);
}

TEST(LogEntry, UnknownMembersAndInMemoryFieldsAreIgnored)
{
    json j = minimal();
    // id and fmlist_id are fields of the entry but not of the file: values found there are not
    // taken over, and like the unknown member they are gone after writing back.
    j["id"] = 7;
    j["fmlist_id"] = "x";
    j["whatever"] = 1;
    LogEntry entry;
    ASSERT_TRUE(entry.read_from_json(j).first);
    EXPECT_FALSE(entry.id);
    EXPECT_FALSE(entry.fmlist_id);
    const json out = entry.create_json_entry();
    EXPECT_FALSE(out.contains("id") || out.contains("fmlist_id") || out.contains("whatever"));
}

TEST(LogEntry, PrepareJoinsStationAndLocationAndStampsWhenAsked)
{
    LogEntry entry;
    entry.station = "S";
    entry.location = "L";
    // Without an argument prepare() only joins the texts and leaves the modification date unset;
    // prepare(true) also sets it to now. An empty location adds no comma, so "S" stays "S".
    entry.prepare();
    EXPECT_EQ(entry.station_location_string, "S, L");
    EXPECT_FALSE(entry.last_modified_date);
    entry.location = "";
    entry.prepare(true);
    EXPECT_EQ(entry.station_location_string, "S");
    ASSERT_TRUE(entry.last_modified_date);
    EXPECT_LT(std::chrono::system_clock::now() - *entry.last_modified_date, std::chrono::minutes(1));
    LogEntry undated;
    // An entry without a date cannot be written: create_json_entry() throws, so callers must set
    // the date first.
    EXPECT_THROW(undated.create_json_entry(), std::invalid_argument);
}

} // namespace
