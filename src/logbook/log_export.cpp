/*
 * Selects logs for an export format, turns them into rows and passes these to the format's writer.
 * The table of formats ties each key to its frequency range, row builder, writer, head and
 * location filter. An export goes from form and date_range, which offer stored or default input,
 * through validate to selection, which gathers all tables and limits, then to collect and store;
 * remember keeps the input for the next time. Stored settings may hold anything, so each is read
 * through a helper that yields none for a wrong type. The format table is static and completed at
 * the first call of formats.
 */
#include "logbook/log_export.h"

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "stations/country_container.h"
#include "stations/language_container.h"
#include "stations/qth_container.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

namespace log_export {

namespace {

using namespace std::chrono;

// Stored frequencies beyond this are no frequencies (and would not fit a
// whole number).
constexpr double kLargestStoredKhz = 1e12;

FormatTable make_table()
{
    FormatTable table;
    const auto add = [&](const char* key, const char* title, long long minimum, long long maximum,
                         RowBuilder collect_function, Writer store_function, HeadMaker head_function,
                         const char* suffix) {
        // each writer leaves out or changes what its files cannot hold
        const UnheldCounter counter = store_function == store_odf ? ods_unheld
                                      : store_function == store_txt ? txt_unheld
                                                                    : nullptr;
        table.emplace_back(key, Format{title, minimum, maximum, collect_function, store_function, head_function, {}, {},
                                       suffix, counter});
    };
    add("ODS", "Generic (ODF)", 0, 999999, collect_all, store_odf, head_all, "");
    add("CSV", "Generic (CSV)", 0, 999999, collect_all, store_csv, head_all, "");
    add("MWCD", "MWC DX Loggings", 531, 1710, collect_mwcd, store_odf, head_mwcd, "MWC_DxLoggings");
    add("MWCE", "MWC Eurolog", 531, 1710, collect_mwce, store_odf, head_mwce, "MWC_EuroLog");
    add("TEXT", "Plain Text", 0, 999999, collect_txt, store_txt, head_txt, "");
    add("RKWH", "Radio-Kurier", 0, 30000, collect_rkwh, store_odf, head_rkwh, "RadioKurier");
    add("SWB", "Shortwave Bulletin", 1800, 30000, collect_swb, store_odf, head_swb, "SWB");
    // Only the fixed European filter is set here. The one of MWCD depends on the country data and
    // is filled in by formats.
    for (auto& [key, format] : table)
        if (key == "MWCE")
            format.location_filter = {"Europe"};
    return table;
}

// Mutable access for formats, which completes the table; other code goes through the const
// reference that formats returns.
FormatTable& table()
{
    static FormatTable formats_table = make_table();
    return formats_table;
}

bool in(std::string_view key, const auto& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The stored settings of a format: an object, else an empty one.
const Json& stored(const Json& settings, const std::string& format_key)
{
    // Static, so the reference returned for a missing entry stays valid. Otherwise the result
    // points into settings, which must outlive it.
    static const Json empty = Json::object();
    if (!settings.is_object())
        return empty;
    const auto it = settings.find(format_key);
    return it != settings.end() && it->is_object() ? *it : empty;
}

std::optional<std::string> stored_text(const Json& entry, const char* key)
{
    // A missing key and a wrong type both give none, so callers need only one fallback.
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> stored_date(const Json& entry, const char* key)
{
    auto text = stored_text(entry, key);
    // Only a text in the form of a date counts; the parser in date_range is thus not handed a
    // damaged one.
    if (!text || !helpers::is_date_string_ymd(*text))
        return std::nullopt;
    return text;
}

std::optional<double> stored_khz(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    // The limit also protects the cast to long long in form, which would be undefined for NaN or a
    // value too large.
    if (!std::isfinite(value) || std::abs(value) > kLargestStoredKhz)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> stored_names(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& name : *it) {
        // One entry that is no text voids the whole list, because a list with a gap would silently
        // select other logs. An empty list is a valid result and differs from none: it means no
        // restriction.
        if (!name.is_string())
            return std::nullopt;
        names.push_back(name.get<std::string>());
    }
    return names;
}

std::optional<std::string> stored_source(const Json& entry)
{
    auto source = stored_text(entry, "user_id_source");
    // Only the three known sources pass; anything else is none, and form then uses the default.
    if (source && *source != USER_ID_DEFAULT && *source != USER_ID_QTH && *source != USER_ID_OMIT)
        return std::nullopt;
    return source;
}

std::string today_utc() { return helpers::date_to_string_ymd(floor<microseconds>(system_clock::now())); }

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// A real of the form as Python's float() reads it, refused when not finite.
std::optional<double> finite_real(const std::string& text)
{
    const auto value = helpers::to_real(text);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Whether the location is a part of the wider one by its name: "West
// Europe" of "Europe".
bool part_of(std::string_view location, std::string_view wider)
{
    // "West Europe" has 11 characters and "Europe" 6: 11 > 7, the ending matches and the character
    // at 11 - 6 - 1 = 4 is a space. "Europe" is no part of itself, as 6 is not above 7.
    return location.size() > wider.size() + 1 && location.ends_with(wider)
           && location[location.size() - wider.size() - 1] == ' ';
}

// Replaces path separators and control characters one for one, so "A/B" becomes "A_B" and a user
// ID cannot add a folder to the path. The cast to unsigned char keeps the bytes of UTF-8 letters
// from counting as negative and so as control characters.
std::string file_name_component(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return out;
}

} // namespace

const FormatTable& formats()
{
    // The filter is set at the first call, not in make_table, because it needs the country data by
    // then. The flag is a plain bool, so the first call has to be finished before another thread
    // makes one.
    static bool mwcd_locations_set = false;
    if (!mwcd_locations_set) {
        // every location but Europe and its parts (the European countries
        // list both, "West Europe|Europe")
        std::vector<std::string> locations;
        for (const auto& location : country_container::get_sorted_locations())
            if (location != "Europe" && !part_of(location, "Europe"))
                locations.push_back(location);
        for (auto& [key, format] : table())
            if (key == "MWCD")
                format.location_filter = std::move(locations);
        mwcd_locations_set = true;
    }
    return table();
}

const Format* find_format(std::string_view format_key)
{
    // The pointer leads into the static table, which neither grows nor shrinks after it is made,
    // so it can be kept, as Selection does.
    for (const auto& [key, format] : formats())
        if (key == format_key)
            return &format;
    return nullptr;
}

Form form(const Json& settings, const std::string& format_key, const std::optional<std::vector<std::string>>& qth_filter,
          const std::optional<std::vector<std::string>>& location_filter)
{
    const Format* row = find_format(format_key);
    if (!row)
        throw std::out_of_range("no export format " + format_key);
    const Json& entry = stored(settings, format_key);
    Form shown;
    // Cuts the fraction off towards zero: a stored 1549.31 is shown as 1549.
    const auto whole = [](double khz) { return fmt::format("{}", static_cast<long long>(std::trunc(khz))); };
    shown.frequency_khz_min = whole(stored_khz(entry, "frequency_khz_min").value_or(double(row->frequency_khz_min)));
    shown.frequency_khz_max = whole(stored_khz(entry, "frequency_khz_max").value_or(double(row->frequency_khz_max)));
    // The caller's filter comes first, then the stored one, then the format's own. A stored empty
    // list is used as it is and means any QTH.
    shown.qth_filter = qth_filter ? *qth_filter : stored_names(entry, "qth_filter").value_or(row->qth_filter);
    shown.qth_text = qth_filter_text(shown.qth_filter);
    // a fixed filter is the format's own, whatever an earlier export stored
    shown.location_filter = location_filter ? *location_filter
                            : in(format_key, FIXED_LOCATIONS)
                                ? row->location_filter
                                : stored_names(entry, "location_filter").value_or(row->location_filter);
    shown.location_text = location_filter_text(shown.location_filter);
    shown.location_fixed = in(format_key, FIXED_LOCATIONS);
    shown.user_id_source = stored_source(entry).value_or(USER_ID_DEFAULT);
    shown.user_id_optional = in(format_key, USER_ID_OPTIONAL);
    // Both dates are needed, because date_range throws for "Last" and "Next" when either is
    // missing.
    shown.have_previous_date = stored_date(entry, "date_begin") && stored_date(entry, "date_end");
    return shown;
}

std::string user_id_text(const Json& settings, const std::string& format_key, const std::string& user_id_source)
{
    // A stored ID is returned whatever the source, even an empty one; the source only decides what
    // stands in when none is stored.
    if (auto user_id = stored_text(stored(settings, format_key), "user_id"))
        return *user_id;
    return user_id_source == USER_ID_OMIT ? "" : NO_USER_ID;
}

// None for an unknown selection; std::out_of_range when "Last" or "Next" is asked for without both
// stored dates. The argument today replaces the current UTC date when given.
std::optional<std::pair<std::string, std::string>> date_range(const Json& settings, const std::string& format_key,
                                                              const std::string& selection,
                                                              const std::optional<std::string>& today)
{
    const std::string now = today.value_or(today_utc());
    if (selection == "Full")
        return std::pair{std::string(FULL_DATE_BEGIN), now};
    if (selection != "Last" && selection != "Next")
        return std::nullopt;
    const Json& entry = stored(settings, format_key);
    const auto begin = stored_date(entry, "date_begin");
    const auto end = stored_date(entry, "date_end");
    if (!begin || !end)
        throw std::out_of_range("no stored date range of " + format_key);
    if (selection == "Last")
        return std::pair{*begin, *end};
    const auto next = helpers::string_to_date_ymd(*end) + days(1);
    const auto last = helpers::string_to_date_ymd(now);
    // Starts on the day after the last export: with a stored end of 2024-03-10 and today
    // 2024-03-20 the range is 2024-03-11 to 2024-03-20. If the stored end is today, the next day
    // would lie after the end of the range, so the minimum makes it today to today.
    return std::pair{helpers::date_to_string_ymd(std::min(next, last)), now};
}

Validated validate(const std::string& date_begin, const std::string& date_end, const std::string& frequency_min_text,
                   const std::string& frequency_max_text, const std::string& user_id,
                   const std::string& user_id_source)
{
    // Throws each time, so only the first problem found is reported and the values dereferenced at
    // the end are known to be set.
    const auto refuse = [](const char* message) { throw ExportError("Illegal Input", message); };
    if (!helpers::is_date_string_ymd(date_begin))
        refuse("Enter a valid start date (YYYY-MM-DD).");
    if (!helpers::is_date_string_ymd(date_end))
        refuse("Enter a valid end date (YYYY-MM-DD).");
    const auto minimum = finite_real(frequency_min_text);
    if (!minimum)
        refuse("Enter a valid start frequency in kHz (e.g. 1370 or 1549.31).");
    const auto maximum = finite_real(frequency_max_text);
    if (!maximum)
        refuse("Enter a valid end frequency in kHz (e.g. 1370 or 1549.31).");
    const std::string trimmed(helpers::unicode_trim(user_id));
    // The placeholder that user_id_text shows counts as no entry. Only the omit source goes
    // without an ID; the QTH source needs one here too.
    if ((trimmed.empty() || trimmed == NO_USER_ID) && user_id_source != USER_ID_OMIT)
        refuse("Set a User ID (Who/OM)");
    return {*minimum, *maximum, trimmed};
}

std::string qth_filter_text(const std::vector<std::string>& qth_filter)
{
    return qth_filter.empty() ? "Any QTH" : joined(qth_filter);
}

std::string location_filter_text(const std::vector<std::string>& location_filter)
{
    if (location_filter.empty())
        return "Any Location";
    // An exclusion reads shorter when few locations are missing, so the missing ones are gathered
    // first and then reduced to those not covered by a missing whole.
    const auto& locations = country_container::get_sorted_locations();
    std::vector<std::string> missing;
    for (const auto& location : locations)
        if (!in(location, location_filter))
            missing.push_back(location);
    // a part missing with its whole is named by the whole ("All except
    // Europe" without Europe's parts either)
    std::vector<std::string> named;
    for (const auto& location : missing)
        if (std::none_of(missing.begin(), missing.end(), [&](const std::string& whole) { return part_of(location, whole); }))
            named.push_back(location);
    const auto covered = static_cast<long long>(missing.size() - named.size());
    // Counts the names an exclusion would list. With 20 locations, 15 of them in the filter and
    // Europe and its 4 parts missing, covered is 4 and 20 - 15 - 4 = 1, which gives "All except
    // Europe". With more than 3 left, the filter's own names are listed. The sizes are signed so
    // that a filter longer than the list gives a negative number, not a huge one.
    if (static_cast<long long>(locations.size()) - static_cast<long long>(location_filter.size()) - covered <= 3)
        return "All except " + joined(named);
    return joined(location_filter);
}

const std::vector<std::string>& logbook_qths(const logbook_container::Snapshot& logbook) { return logbook.qths(); }

std::string unresolved_warning(const std::vector<std::string>& unresolved_qths)
{
    return "The following QTH entries did not have an associated user name:" + user_text::listed(unresolved_qths);
}

fs::path default_output_folder()
{
    const fs::path folder = osapi_directories::get_program_directory() / "log_export";
    // Creates the last level only, so the program directory has to exist; a failure comes out as a
    // filesystem exception.
    if (!fs::is_directory(folder))
        fs::create_directory(folder);
    return folder;
}

// Looks everything up in the containers beforehand, so that collect can work from this object and
// the log list. Throws std::out_of_range for an unknown format, and the date texts must already
// have passed validate.
Selection selection(const std::string& format_key, const std::string& date_begin_str, const std::string& date_end_str,
                    double frequency_khz_min, double frequency_khz_max, const std::vector<std::string>& qth_filter,
                    const std::vector<std::string>& location_filter, const std::string& user_id_source,
                    const std::string& user_id)
{
    Selection selection;
    selection.format = find_format(format_key);
    if (!selection.format)
        throw std::out_of_range("no export format " + format_key);
    const auto utc = [](const std::string& text) {
        return sys_days(floor<days>(helpers::string_to_date_ymd(text).time_since_epoch()));
    };
    selection.begin = utc(date_begin_str);
    // The end day counts in full: 2024-03-10 reaches to 23:59:59, so a log of 23:59 is still
    // inside.
    selection.end = utc(date_end_str) + hours(23) + minutes(59) + seconds(59);
    selection.frequency_khz_min = frequency_khz_min;
    selection.frequency_khz_max = frequency_khz_max;
    selection.qths = {qth_filter.begin(), qth_filter.end()};
    // Kept apart from countries, because that set stays empty when no name in the filter is known.
    // An empty set alone would then look like no filter at all.
    selection.by_location = !location_filter.empty();
    if (selection.by_location) {
        const auto& by_location = country_container::get_dict_by_location();
        for (const auto& location : location_filter)
            if (const auto it = by_location.find(location); it != by_location.end())
                selection.countries.insert(it->second.begin(), it->second.end());
    }
    selection.user_id_source = user_id_source;
    selection.user_id = user_id;
    if (user_id_source == USER_ID_QTH)
        selection.qth_user_ids = qth_container::user_ids_by_name();
    // the rows name languages from a table read at its first use: read here, not on another thread
    language_container::get_list();
    return selection;
}

Collected collect(const Selection& selection, const std::vector<logbook_container::EntryPtr>& log_list)
{
    // Plain pointers borrowed from log_list, which has to stay alive during the call. Sorting them
    // leaves the caller's list in its order.
    std::vector<const LogEntry*> logs;
    logs.reserve(log_list.size());
    for (const auto& log : log_list)
        logs.push_back(log.get());
    // the logbook keeps this order; a list changed by hand is sorted as it would be
    const auto by_channel = [](const LogEntry* a, const LogEntry* b) { return a->frequency_khz < b->frequency_khz; };
    if (!std::is_sorted(logs.begin(), logs.end(), by_channel))
        std::stable_sort(logs.begin(), logs.end(), by_channel);

    Collected collected;
    const bool by_qth = selection.user_id_source == USER_ID_QTH;
    std::set<std::string> unresolved;
    for (const LogEntry* log : logs) {
        // Both limits belong to the range: with 531 to 1710, logs on 531 and on 1710 are taken.
        if (log->frequency_khz < selection.frequency_khz_min || log->frequency_khz > selection.frequency_khz_max)
            continue;
        // A log without a date cannot be placed in the range and is left out.
        if (!log->date || *log->date < selection.begin || *log->date > selection.end)
            continue;
        if (!selection.qths.empty() && !selection.qths.count(log->qth))
            continue;
        // A log without a country passes any location filter; only a country known to lie
        // elsewhere drops it.
        if (selection.by_location && !log->itu_country.empty() && !selection.countries.count(log->itu_country))
            continue;
        std::string log_user_id = selection.user_id;
        if (by_qth) {
            const auto it = selection.qth_user_ids.find(log->qth);
            log_user_id = it == selection.qth_user_ids.end() ? std::string() : it->second;
            // The row is still collected, with an empty ID. The set lets each QTH name be reported
            // once, in the order of first appearance; logs without a QTH are not reported.
            if (log_user_id.empty() && !log->qth.empty() && unresolved.insert(log->qth).second)
                collected.unresolved_qths.push_back(log->qth);
        }
        collected.rows.push_back(selection.format->collect(*log, log_user_id, selection.user_id_source));
        // The counter compares the log with the row just built, so it has to run after the
        // push_back. A log counts once, however many of its characters are affected.
        if (const std::size_t unheld = selection.format->unheld ? selection.format->unheld(*log, collected.rows.back()) : 0) {
            collected.unheld.characters += unheld;
            ++collected.unheld.logs;
        }
    }
    return collected;
}

// Does both steps in one call for callers with no need to keep the Selection; the container
// lookups then happen on the calling thread.
Collected collect(const std::string& format_key, const std::string& date_begin_str, const std::string& date_end_str,
                  double frequency_khz_min, double frequency_khz_max, const std::vector<std::string>& qth_filter,
                  const std::vector<std::string>& location_filter, const std::string& user_id_source,
                  const std::string& user_id, const std::vector<logbook_container::EntryPtr>& log_list)
{
    return collect(selection(format_key, date_begin_str, date_end_str, frequency_khz_min, frequency_khz_max,
                             qth_filter, location_filter, user_id_source, user_id),
                   log_list);
}

// Gives for example "logs_2024-01-01_2024-03-31_SWB_A" with the user ID "A", and no extension. An
// unknown format or one without a suffix just leaves that piece out.
std::string file_name(const std::string& format_key, const std::string& date_begin, const std::string& date_end,
                      const std::string& user_id, const std::string& user_id_source)
{
    std::string name = "logs_" + date_begin + "_" + date_end;
    if (const Format* format = find_format(format_key); format && !format->filename_suffix.empty())
        name += "_" + format->filename_suffix;
    if (!user_id.empty() && user_id_source != USER_ID_OMIT)
        name += "_" + file_name_component(user_id);
    return name;
}

// The caller gets the path the writer returns. The head is made anew for each export and is not
// kept in the table.
fs::path store(const std::string& format_key, const std::vector<Row>& rows, const fs::path& dest_path)
{
    const Format* format = find_format(format_key);
    if (!format)
        throw std::out_of_range("no export format " + format_key);
    return format->store(rows, dest_path, format->head());
}

std::optional<std::string> unheld_warning(const std::string& format_key, const Unheld& unheld)
{
    const Format* format = find_format(format_key);
    if (!format || unheld.characters == 0)
        return std::nullopt;
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        // Three characters in a single log read "3 characters of 1 log"; each number picks its own
        // word form.
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // The wording follows the writer, like the counter in make_table, so a further writer that
    // changes characters needs its own text here.
    const std::string what = format->store == store_txt
        ? " writes them as their signs"
        : " leaves out control characters but tab and line breaks and writes a lone carriage return as a line break";
    return format->title + " could not hold " + counted(unheld.characters, "character", "characters") + " of "
           + counted(unheld.logs, "log", "logs") + " as they are: it" + what + ". Generic (CSV) keeps every character.";
}

// Changes the caller's settings in place and hands the whole object to the preferences. Only this
// format's entry is touched, so the input kept for other formats survives. The keys have to match
// those that form, user_id_text and date_range read.
void remember(Json& settings, const std::string& format_key, const std::string& date_begin,
              const std::string& date_end, double frequency_khz_min, double frequency_khz_max,
              const std::string& user_id, const std::string& user_id_source,
              const std::vector<std::string>& qth_filter, const std::vector<std::string>& location_filter,
              const std::optional<std::string>& output_folder)
{
    // Damaged settings, or a damaged entry below, are replaced by an empty object, since assigning
    // by key to a text or number would throw.
    if (!settings.is_object())
        settings = Json::object();
    settings["format_key"] = format_key;
    Json& entry = settings[format_key];
    if (!entry.is_object())
        entry = Json::object();
    entry["date_begin"] = date_begin;
    entry["date_end"] = date_end;
    entry["frequency_khz_min"] = frequency_khz_min;
    entry["frequency_khz_max"] = frequency_khz_max;
    entry["user_id"] = user_id;
    entry["user_id_source"] = user_id_source;
    entry["qth_filter"] = qth_filter;
    entry["location_filter"] = location_filter;
    // Without a folder the one stored earlier stays.
    if (output_folder)
        entry["output_folder"] = *output_folder;
    preferences::set_pref("log", "export_settings", settings);
}

} // namespace log_export
