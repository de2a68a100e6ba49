// The heads and rows of the export formats.
#include "logbook/log_export.h"

#include "base/user_text.h"

#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "stations/language_container.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace log_export {

namespace {

using namespace std::chrono;

// The larger whole numbers are written as reals: a double holds every whole
// number up to here exactly.
constexpr double kLargestWhole = 9007199254740992.0;

// The calendar and clock parts of one date as plain integers, so posix_time can take digits from
// them and index its month names. Month and day count from 1, as the chrono calendar counts them.
struct Fields {
    int year, month, day, hour, minute;
};

Fields fields_of(const log_entry::DateTime& date)
{
    // Rounds down rather than toward zero, so a date before the epoch still lands on its own day
    // and the rest is never negative: one minute before the epoch gives the day before and 23:59.
    const auto day = floor<days>(date);
    const year_month_day ymd{day};
    // Seconds are cut, not rounded: 12:34:59 becomes 12:34.
    const hh_mm_ss time{floor<minutes>(date - day)};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(time.hours().count()),
            int(time.minutes().count())};
}

// A date written with the strftime patterns %H, %M, %d, %m and %b of the
// POSIX locale, whatever the locale of the process; "" without a date.
std::string posix_time(const std::optional<log_entry::DateTime>& date, std::string_view pattern)
{
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!date)
        return "";
    const Fields f = fields_of(*date);
    std::string out;
    // Writes the last two digits with a leading zero, so 7 gives "07" and the columns keep their
    // width.
    const auto two = [&](int value) {
        out += char('0' + value / 10 % 10);
        out += char('0' + value % 10);
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A percent sign that ends the pattern is copied like any other character; without that
        // test the ++i below would read past the end.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
        case 'H': two(f.hour); break;
        case 'M': two(f.minute); break;
        case 'd': two(f.day); break;
        case 'm': two(f.month); break;
        case 'b': out += months[static_cast<std::size_t>(f.month - 1)]; break;
        // An unknown letter keeps its percent sign, so "%Y" comes out as "%Y".
        default: out += '%', out += pattern[i];
        }
    }
    return out;
}

// The code points of a UTF-8 text; a byte that is no part of UTF-8 is -1.
template <class Visit>
void each_code_point(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // No step in the loop head: U8_NEXT itself moves i on by at least one byte, also over broken
    // UTF-8, which is what ends the loop.
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        visit(c);
    }
}

// Python's str.isupper(): a cased letter and no lower-case one.
bool upper_case(std::string_view text)
{
    bool cased = false, lower = false;
    each_code_point(text, [&](UChar32 c) {
        // Bytes that are no UTF-8 count as neither case, so they don't spoil an otherwise
        // upper-case text.
        if (c < 0)
            return;
        if (u_islower(c))
            lower = true;
        else if (u_isupper(c) || u_istitle(c))
            cased = true;
    });
    // Digits and blanks are neutral: "BBC 4" passes, while "1234" and the empty text fail for want
    // of a cased letter.
    return cased && !lower;
}

// The test for negative values lets right_trimmed stop at a broken byte instead of cutting it off.
bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// The text without white space at its end (Python's rstrip()).
std::string right_trimmed(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    while (end > 0) {
        // U8_PREV moves this copy back to the start of the last character; end follows only when
        // that character is white, so the cut never splits a multi-byte character.
        int32_t before = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, before, c);
        if (!white(c))
            break;
        end = before;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

// A row of the cells, each moved in (a braced list would copy them).
template <class... Cells>
Row row_of(std::size_t more, Cells&&... cells)
{
    Row row;
    // Also makes room for the cells the caller appends afterwards, as collect_all does with its
    // resources.
    row.reserve(sizeof...(cells) + more);
    (row.emplace_back(std::forward<Cells>(cells)), ...);
    return row;
}

// Works byte by byte, which is sound for UTF-8 because a comma byte never occurs inside a longer
// character. "Paris, FM" becomes "Paris; FM".
std::string commas_replaced(std::string text)
{
    for (char& c : text)
        if (c == ',')
            c = ';';
    return text;
}

// A number of the logbook file as Python's str() writes it.
std::string number_text(const Json& value)
{
    if (value.is_number_float())
        return json_writer::format_real(value.get<double>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.dump();
    // Taken out as a plain string, since dump() would put quotes around it.
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

// Builds "bal=12; pha=30" from a balance of 12 and a phase of 30. A missing key leaves its value
// blank, as in "bal=; pha=30"; anything but an object gives an empty cell.
std::string phasing_cell(const std::optional<Json>& phasing)
{
    if (!phasing || !phasing->is_object())
        return "";
    const auto balance = phasing->find("balance");
    const auto phase = phasing->find("phase");
    const std::string balance_text = balance == phasing->end() ? "" : number_text(*balance);
    std::string cell = "bal=" + balance_text;
    // A balance of "A" or "B" stands alone: the phase is left out even when the entry has one.
    if (balance_text != "A" && balance_text != "B")
        cell += "; pha=" + (phase == phasing->end() ? std::string() : number_text(*phase));
    return cell;
}

} // namespace

std::string cell_text(const Cell& cell)
{
    if (const auto* text = std::get_if<std::string>(&cell))
        return *text;
    if (const auto* whole = std::get_if<long long>(&cell))
        return std::to_string(*whole);
    return json_writer::format_real(std::get<double>(cell));
}

// Gives a whole number where nothing is lost, so 6070.0 is written as 6070 while 6070.5 stays a
// real. The finite and size tests must come before the cast, which is undefined for values a long
// long can't hold.
Cell _frequency(const LogEntry& log_entry)
{
    const double v = log_entry.frequency_khz;
    if (std::isfinite(v) && v - std::trunc(v) == 0 && std::abs(v) <= kLargestWhole)
        return static_cast<long long>(v);
    return v;
}

std::string _frequency_text(const LogEntry& log_entry) { return cell_text(_frequency(log_entry)); }

// The entry's own language text wins; its code is looked up only when that text is empty, and a
// code without an entry gives "".
std::string _language_name(const LogEntry& log_entry)
{
    if (!log_entry.language.empty())
        return log_entry.language;
    if (log_entry.lang_iso639_2.empty())
        return "";
    const auto* language = language_container::get_entry(log_entry.lang_iso639_2);
    return language ? language->name : "";
}

// Shortens a five-character report to three: "45433" becomes "453". A dash anywhere, or any other
// number of characters, gives an empty text.
std::string sio(const std::string& sinpo)
{
    if (sinpo.find('-') != std::string::npos)
        return "";
    // the characters' places in the text: S, I and O are the 1st, 2nd and 5th
    std::vector<std::size_t> starts;
    // Only bytes that begin a UTF-8 character are noted, so the count below is of characters, not
    // bytes.
    for (std::size_t i = 0; i < sinpo.size(); ++i)
        if ((static_cast<unsigned char>(sinpo[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() != 5)
        return "";
    // The end of the text serves as a sixth start, so the fifth character finds its length the
    // same way as the others.
    starts.push_back(sinpo.size());
    const auto character = [&](std::size_t k) { return sinpo.substr(starts[k], starts[k + 1] - starts[k]); };
    return character(0) + character(1) + character(4);
}

// Splits a station into callsign and rest. "WWCR" is all callsign; "KBS World" gives "KBS" and
// "World"; "BBC World" stays whole in the second part, because B is not among the accepted first
// letters.
std::pair<std::string, std::string> callsign_cut(const std::string& station)
{
    if (helpers::utf8_length(station) <= 7 && upper_case(station))
        return {station, ""};
    const auto blank = station.find(' ');
    if (blank != std::string::npos) {
        const std::string first = station.substr(0, blank);
        const std::size_t length = helpers::utf8_length(first);
        // The length test has to come first: a station that begins with a blank gives an empty
        // first word, which has no first[0].
        if (length >= 3 && length <= 7 && upper_case(first) && std::string_view("KWCVXHJ234").find(first[0]) != std::string_view::npos)
            return {first, station.substr(blank + 1)};
    }
    return {"", station};
}

Head head_all()
{
    return {"Date",  "Frequency", "Country",   "Station",  "Location", "Language", "Details",
            "Details2", "Exact Frequency", "SINPO", "SNR (dB)", "Phasing", "QTH", "Resources"};
}

// The cells follow the order of head_all. Each resource gets a cell of its own after the 13 fixed
// ones, so a row with three resources has 16 cells, more than there are heads. Here the language
// code is preferred to the name, the reverse of _language_name.
Row collect_all(const LogEntry& log_entry, const std::string&, const std::string&)
{
    Row row = row_of(log_entry.resources.size(),
                     log_entry.date ? helpers::date_to_string_m(*log_entry.date) : std::string(),
                     _frequency_text(log_entry), log_entry.itu_country, commas_replaced(log_entry.station),
                     commas_replaced(log_entry.location.value_or("")),
                     log_entry.lang_iso639_2.empty() ? log_entry.language : log_entry.lang_iso639_2,
                     commas_replaced(log_entry.details), commas_replaced(log_entry.details2),
                     log_entry.frequency_khz_exact, log_entry.sinpo, log_entry.snr, phasing_cell(log_entry.phasing),
                     log_entry.qth);
    for (const auto& resource : log_entry.resources)
        row.emplace_back(resource.name);
    return row;
}

Head head_mwce()
{
    return {"Frequency (kHz)", "Station, location, details heard etc", "SIO", "UTC", "Date", "Your Initials"};
}

// Joins the station text, country, language and details with commas, skipping those that are empty
// so no stray separators appear. Without a date both the time and date cells are empty.
Row collect_mwce(const LogEntry& log_entry, const std::string& user_id, const std::string&)
{
    std::string information = log_entry.station_location_string;
    if (!log_entry.itu_country.empty())
        information += ", " + log_entry.itu_country;
    if (const std::string language = _language_name(log_entry); !language.empty())
        information += ", " + language;
    if (!log_entry.details.empty())
        information += ", " + log_entry.details;
    return row_of(0, _frequency(log_entry), std::move(information), sio(log_entry.sinpo),
                  posix_time(log_entry.date, "%H%M"), posix_time(log_entry.date, "%d/%m"), user_id);
}

Head head_mwcd()
{
    return {"Frequency (kHz)", "Callsign", "Station, location, details heard etc", "SIO", "UTC", "Date", "Who"};
}

Row collect_mwcd(const LogEntry& log_entry, const std::string& user_id, const std::string&)
{
    auto [callsign, information] = callsign_cut(log_entry.station);
    const std::string location = log_entry.location.value_or("");
    // The separator depends on what is there already: when the whole station became the callsign,
    // the location starts the text without a leading comma.
    if (!location.empty())
        information += (information.empty() ? "" : ", ") + location;
    if (!log_entry.details.empty())
        information += (information.empty() ? "" : "; ") + log_entry.details;
    // Trimmed because callsign_cut splits at the first blank only: "KBS  World" with two blanks
    // leaves one in front of "World".
    return row_of(0, _frequency(log_entry), std::string(helpers::unicode_trim(callsign)),
                  std::string(helpers::unicode_trim(information)), sio(log_entry.sinpo),
                  posix_time(log_entry.date, "%H%M"), posix_time(log_entry.date, "%d/%m"), user_id);
}

// The cell of collect_txt's row (the third) that joins the station, location
// and language.
constexpr std::size_t kTextStationCell = 2;

Head head_txt() { return {"Date", "QRG", "Station/Location/Language", "Details"}; }

// The station text must stay the third cell, as kTextStationCell tells txt_unheld. The user's id
// goes after the details unless its source is USER_ID_OMIT.
Row collect_txt(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source)
{
    // each of the user's texts kept to itself in the cell the program's words join
    std::string station = user_text::joined_to_first(
        log_entry.station, {log_entry.location.value_or(""), _language_name(log_entry)}, ", ", user_text::file_cell);
    // Trimmed before the id is added, or line breaks at the end of the details would end up in the
    // middle of the cell.
    std::string details = right_trimmed(log_entry.details);
    if (user_id_source != USER_ID_OMIT)
        details += " (" + user_id + ")";
    return row_of(0, posix_time(log_entry.date, "%b %d %H:%M"), _frequency_text(log_entry), std::move(station),
                  std::move(details));
}

std::size_t txt_unheld(const LogEntry& log_entry, const Row& row)
{
    // Counted from the entry's own fields, since the finished cell also holds what the joining
    // added; the loop below therefore skips that cell.
    std::size_t count = user_text::signs_in(log_entry.station) + user_text::signs_in(log_entry.location.value_or(""))
                        + user_text::signs_in(_language_name(log_entry));
    // the others as store_txt takes them, the last one trimmed
    for (std::size_t i = 0; i < row.size(); ++i)
        if (i != kTextStationCell) {
            // Kept in a local because the views taken from it on the next line need it alive.
            const std::string text = cell_text(row[i]);
            count += user_text::signs_in(i + 1 == row.size() ? helpers::unicode_trim(text) : std::string_view(text));
        }
    return count;
}

Head head_rkwh() { return {"QRG", "d", "UTC", "h", "ITU", "D", "Sender/Programm", "SINPO", "OM"}; }

// Nine cells in the order of head_rkwh; the empty second one holds its column's place. The date is
// day and month without a separator, so 3 May gives "0305".
Row collect_rkwh(const LogEntry& log_entry, const std::string& user_id, const std::string&)
{
    std::string programme = log_entry.station_location_string;
    if (!log_entry.details.empty())
        programme += ", " + log_entry.details;
    // Either the name or the code is enough, as an entry may carry just one of them.
    const bool german = log_entry.language == "German" || log_entry.lang_iso639_2 == "ger";
    return row_of(0, _frequency(log_entry), std::string(), posix_time(log_entry.date, "%H%M"),
                  posix_time(log_entry.date, "%d%m"), log_entry.itu_country, std::string(german ? ">" : ""),
                  std::move(programme), log_entry.sinpo, user_id);
}

Head head_swb() { return {"QRG", "Date", "Time (UTC)", "Station, Location, Language, Details (OM)"}; }

// Puts everything but frequency, date and time into one text. Unlike collect_txt it adds the
// user's id whatever its source.
Row collect_swb(const LogEntry& log_entry, const std::string& user_id, const std::string&)
{
    std::string text = log_entry.station_location_string;
    if (const std::string language = _language_name(log_entry); !language.empty())
        text += ", " + language;
    if (!log_entry.details.empty())
        text += ", " + right_trimmed(log_entry.details);
    text += " (" + user_id + ")";
    return row_of(0, _frequency(log_entry), posix_time(log_entry.date, "%b %d"), posix_time(log_entry.date, "%H%M"),
                  std::move(text));
}

} // namespace log_export
