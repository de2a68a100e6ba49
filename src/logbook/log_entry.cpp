/*
 * Turns the JSON object of one log into a LogEntry and back. Reading goes member by member through
 * small converters that throw on a wrong type or value; read_from_json catches this and names the
 * member it was working on. Writing leaves out optional members that hold nothing, and reading
 * accepts their absence. Dates take a quick path for the fixed layout and fall back to the general
 * parser for others.
 */
#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "logbook/log_entry.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace log_entry {

namespace {

using json = json_value::Json;

// Digits text[pos, pos + n) as a number, or -1.
int fixed_digits(std::string_view text, std::size_t pos, std::size_t n)
{
    // There is no length check here: the caller has to make sure that pos + n lies within the
    // text, as read_fixed does with its size test.
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// YYYY-MM-DD HH:MM at fixed places, or none.
std::optional<DateTime> read_fixed(std::string_view s)
{
    // Only the full 16 characters match, such as "2024-03-01 07:05". "2024-3-1 7:05" yields none
    // and is left to the general parser.
    if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':')
        return std::nullopt;
    const int year = fixed_digits(s, 0, 4), month = fixed_digits(s, 5, 2), day = fixed_digits(s, 8, 2);
    const int hour = fixed_digits(s, 11, 2), minute = fixed_digits(s, 14, 2);
    // A -1 from fixed_digits has to be caught before month and day are cast to unsigned.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    // Rejects days the calendar does not have, such as 2023-02-29, while 2024-02-29 passes.
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

// The reference points into the JSON value and lasts only as long as that does.
const std::string& text_of(const json& value)
{
    if (!value.is_string())
        throw std::invalid_argument("not a text");
    return value.get_ref<const std::string&>();
}

double frequency_of(const json& value)
{
    // Accepts a number or its decimal text. Text that does not parse leaves khz empty, and NaN
    // fails both comparisons in is_channel, so both end in the same exception.
    std::optional<double> khz;
    if (value.is_number())
        khz = value.get<double>();
    else if (value.is_string())
        khz = helpers::to_real(value.get_ref<const std::string&>());
    // a channel that is no finite number could not be written back
    if (!khz || !is_channel(*khz))
        throw std::invalid_argument("not a frequency");
    return *khz;
}

std::vector<std::string> texts_of(const json& value)
{
    if (!value.is_array())
        throw std::invalid_argument("not a list");
    std::vector<std::string> out;
    for (const json& item : value)
        out.push_back(text_of(item));
    return out;
}

std::vector<Resource> resources_of(const json& value)
{
    if (!value.is_array())
        throw std::invalid_argument("not a list");
    std::vector<Resource> out;
    for (const json& item : value) {
        if (!item.is_object() || !item.contains("name"))
            throw std::invalid_argument("not a resource");
        // Only the name is taken over; other members of the object are dropped.
        out.push_back({text_of(item["name"])});
    }
    return out;
}

json phasing_of(const json& value)
{
    if (!value.is_object() || !value.contains("balance") || !value.contains("phase") || !value["phase"].is_number()
        || !(value["balance"].is_string() || value["balance"].is_number()))
        throw std::invalid_argument("not a phasing");
    // Built anew from the two known members, so extra ones are not carried along. The balance may
    // be text or a number, and what the text says is not checked here.
    return json{{"balance", value["balance"]}, {"phase", value["phase"]}};
}

} // namespace

DateTime _string_to_date(std::string_view date_string)
{
    // A text the quick path turns down, be it short fields or hour 24, is judged by the general
    // parser, which returns a date or throws.
    if (const auto fixed = read_fixed(date_string))
        return *fixed;
    return helpers::string_to_date_m(date_string);
}

void LogEntry::prepare(bool set_last_modified_date)
{
    // Station "A" with location "B" gives "A, B"; an unset or empty location gives "A" alone. Has
    // to be called again after either changes, since nothing here renews the text by itself.
    station_location_string = location && !location->empty() ? station + ", " + *location : station;
    if (set_last_modified_date)
        last_modified_date = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::pair<bool, std::string> LogEntry::read_from_json(const json& json_entry)
{
    // Holds the name of the member being read and is set before each read, so the catch below can
    // report it. An optional member that is absent leaves its field untouched, so an entry used
    // before keeps old values there; read into a fresh one.
    std::string member = "date";
    try {
        if (!json_entry.is_object())
            return {false, member};
        const auto required = [&](const char* name) -> const json& {
            member = name;
            // at() throws when the member is missing, which turns absence into the same failure as
            // a wrong type.
            return json_entry.at(name);
        };
        date = _string_to_date(text_of(required("date")));
        frequency_khz = frequency_of(required("frequency_khz"));
        station = text_of(required("station"));
        itu_country = text_of(required("country"));
        language = text_of(required("language"));
        qth = text_of(required("qth"));
        member = "last_modified_date";
        // An object without a modification date takes the date of the log, which therefore has to
        // be read first.
        last_modified_date = json_entry.contains(member) ? _string_to_date(text_of(json_entry[member])) : *date;
        const auto optional_text = [&](const char* name, std::string& field) {
            member = name;
            if (json_entry.contains(member))
                field = text_of(json_entry[member]);
        };
        optional_text("frequency_khz_exact", frequency_khz_exact);
        optional_text("sinpo", sinpo);
        optional_text("signal", signal);
        optional_text("snr", snr);
        optional_text("details", details);
        optional_text("details2", details2);
        optional_text("lang_iso639_2", lang_iso639_2);
        optional_text("recording", recording);
        member = "phasing";
        if (json_entry.contains(member))
            phasing = phasing_of(json_entry[member]);
        member = "location";
        if (json_entry.contains(member)) {
            const json& value = json_entry[member];
            // An explicit null unsets the location, whereas a missing member leaves the field's
            // empty text.
            location = value.is_null() ? std::nullopt : std::optional<std::string>(text_of(value));
        }
        member = "upload";
        if (json_entry.contains(member))
            upload = texts_of(json_entry[member]);
        member = "resources";
        if (json_entry.contains(member))
            resources = resources_of(json_entry[member]);
    } catch (const std::exception&) {
        return {false, member};
    }
    return {true, ""};
}

json LogEntry::create_json_entry() const
{
    // Checked before anything is built, because both dates are dereferenced below.
    if (!date || !last_modified_date)
        throw std::invalid_argument("a log to be written needs its date and its last modification date");
    json out;
    out["date"] = helpers::date_to_string_m(*date);
    out["frequency_khz"] = frequency_khz;
    out["station"] = station;
    out["country"] = itu_country;
    out["language"] = language;
    out["qth"] = qth;
    out["last_modified_date"] = helpers::date_to_string_m(*last_modified_date);
    // An omitted member reads back as the empty text the field starts with, so nothing is lost by
    // leaving it out.
    const auto unless_empty = [&](const char* name, const std::string& field) {
        if (!field.empty())
            out[name] = field;
    };
    unless_empty("frequency_khz_exact", frequency_khz_exact);
    unless_empty("signal", signal);
    unless_empty("snr", snr);
    // "Not given" is the dashes, not an empty text, so the test differs from unless_empty.
    if (sinpo != no_sinpo)
        out["sinpo"] = sinpo;
    unless_empty("details", details);
    unless_empty("details2", details2);
    unless_empty("lang_iso639_2", lang_iso639_2);
    unless_empty("recording", recording);
    if (phasing)
        out["phasing"] = *phasing;
    // Tests for set, not for empty: an empty location is written as "", and only an unset one is
    // left out.
    if (location)
        out["location"] = *location;
    if (!upload.empty())
        out["upload"] = upload;
    if (!resources.empty()) {
        json list = json::array();
        for (const Resource& r : resources)
            list.push_back(json{{"name", r.name}});
        out["resources"] = std::move(list);
    }
    return out;
}

} // namespace log_entry
