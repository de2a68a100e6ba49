/*
 * Turns what is typed into a logbook search into lists of items, filters and sorts log entries by
 * them, and builds the texts that show an entry. clean_up_list makes the upper-case items,
 * frequency_error refuses frequency items that search could not read, and search then filters; the
 * text matching relies on items that are already upper case. The display half composes a row from
 * columns, with one width shared by the station and location cell, and composes the uncut lines
 * from the same fields. Nothing is kept between calls.
 */
#include "logbook/logbook_search.h"

#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/user_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace logbook_search {

namespace {

bool ascii(std::string_view text)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as below 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A text upper-cased once, tested against several items. An ASCII text is
// compared byte by byte without a copy.
class UpperText {
public:
    // For a non-ASCII text the view is moved onto upper_, this object's own string, so the object
    // has to stay where it was built. For an ASCII text the view stays on the caller's bytes,
    // which must outlive it.
    explicit UpperText(std::string_view text) : text_(text), ascii_(ascii(text))
    {
        if (!ascii_) {
            upper_ = helpers::unicode_upper(text);
            text_ = upper_;
        }
    }
    // Only the text's side is upper-cased here, so an item with a lower-case letter never matches.
    // An empty item is found in any text but an empty one.
    bool contains(std::string_view item) const
    {
        if (!ascii_)
            return text_.find(item) != std::string_view::npos;
        return std::search(text_.begin(), text_.end(), item.begin(), item.end(),
                           [](char t, char i) { return upper_ascii(t) == i; }) != text_.end();
    }

private:
    std::string_view text_;
    bool ascii_;
    std::string upper_;
};

bool contains_any(std::string_view text, const std::vector<std::string>& items)
{
    const UpperText upper(text);
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) { return upper.contains(item); });
}

// Trims first because clean_up_list trims only around commas: "5900 - 6200" reaches search as one
// item, and its halves are "5900 " and " 6200". Throws when the text is no number, so
// frequency_error belongs before search.
double number(std::string_view text)
{
    const auto value = helpers::to_real(helpers::unicode_trim(text));
    if (!value)
        throw std::invalid_argument("not a frequency: " + std::string(text));
    return *value;
}

} // namespace

// Gives the tidied text and its items. With text_upper_case false, " a, b ,," gives "a,b" and the
// items "A" and "B": the items are upper-cased either way. Empty pieces between or before others
// are kept, so "a,,b" has three items.
std::pair<std::string, std::vector<std::string>> clean_up_list(std::string_view text, bool text_upper_case)
{
    std::string tidied;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        // Without a further comma the count is npos less start, which substr cuts to what is left
        // of the text.
        const std::string_view piece = helpers::unicode_trim(text.substr(start, comma - start));
        tidied += text_upper_case ? helpers::unicode_upper(piece) : std::string(piece);
        tidied += ',';
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // When the text holds nothing but commas, find_last_not_of gives npos, and npos + 1 wraps to
    // 0, so the whole text is erased.
    tidied.erase(tidied.find_last_not_of(',') + 1);
    std::vector<std::string> items;
    if (tidied.empty())
        return {tidied, items};
    for (std::size_t start = 0;;) {
        const auto comma = tidied.find(',', start);
        items.push_back(helpers::unicode_upper(std::string_view(tidied).substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return {tidied, items};
}

// Answers for the first bad item only, or none when all can be read. An item with a hyphen must
// split into exactly two numbers, so "1-2-3" is refused; search itself would read only its first
// two.
std::optional<std::string> frequency_error(const std::vector<std::string>& frequencies)
{
    for (const std::string& item : frequencies) {
        bool good = false;
        if (item.find('-') != std::string::npos) {
            std::vector<std::string_view> parts;
            for (std::size_t start = 0;;) {
                const auto hyphen = item.find('-', start);
                parts.push_back(helpers::unicode_trim(std::string_view(item).substr(start, hyphen - start)));
                if (hyphen == std::string::npos)
                    break;
                start = hyphen + 1;
            }
            good = parts.size() == 2 && helpers::is_real_value(parts[0]) && helpers::is_real_value(parts[1]);
        } else {
            good = helpers::is_real_value(item);
        }
        if (!good)
            return "Invalid frequency range " + user_text::quoted(item);
    }
    return std::nullopt;
}

// An entry must pass each kind of criterion given, and within a kind one matching item is enough.
// No criteria at all gives none, which differs from the empty list of a search that matched
// nothing.
std::optional<std::vector<EntryPtr>> search(const std::vector<EntryPtr>& log_list,
                                            const std::vector<std::string>& frequencies,
                                            const std::vector<std::string>& stations,
                                            const std::vector<std::string>& countries,
                                            const std::vector<std::string>& details)
{
    std::vector<double> singles;
    std::vector<std::pair<double, double>> ranges;
    for (const std::string& item : frequencies) {
        const auto hyphen = item.find('-');
        if (hyphen == std::string::npos) {
            singles.push_back(number(item));
            continue;
        }
        const std::string_view rest = std::string_view(item).substr(hyphen + 1);
        ranges.emplace_back(number(std::string_view(item).substr(0, hyphen)), number(rest.substr(0, rest.find('-'))));
    }
    if (singles.empty() && ranges.empty() && stations.empty() && countries.empty() && details.empty())
        return std::nullopt;

    const bool by_frequency = !singles.empty() || !ranges.empty();
    // sorted by a copy of the date: the comparisons stay in one array
    std::vector<std::pair<std::optional<log_entry::DateTime>, const EntryPtr*>> found;
    for (const EntryPtr& entry : log_list) {
        const LogEntry& log = *entry;
        if (by_frequency) {
            const double khz = log.frequency_khz;
            const bool single = std::find(singles.begin(), singles.end(), khz) != singles.end();
            // Both ends belong to the range: 5900-6200 takes 5900 and 6200. A range typed high to
            // low, such as 6200-5900, matches no frequency.
            if (!single && std::none_of(ranges.begin(), ranges.end(),
                                        [khz](const auto& r) { return r.first <= khz && khz <= r.second; }))
                continue;
        }
        // The country is compared whole and as stored, with no change of case, unlike the station
        // and details, which are searched for the item anywhere within them.
        if (!countries.empty() && std::find(countries.begin(), countries.end(), log.itu_country) == countries.end())
            continue;
        if (!stations.empty() && !contains_any(log.station, stations))
            continue;
        if (!details.empty() && !contains_any(log.details, details) && !contains_any(log.details2, details))
            continue;
        // Holds the address of the element in log_list, not a copy, so log_list must not change
        // until the result is built below.
        found.emplace_back(log.date, &entry);
    }
    // filtered first: a stable sort keeps the logbook's order of equal dates either way
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<EntryPtr> result;
    result.reserve(found.size());
    for (const auto& [date, entry] : found)
        result.push_back(*entry);
    return result;
}

// The widest station and location text in cells, but never less than `least` or 0. Each text is
// counted only if its bytes exceed the width reached so far.
int station_location_width(const std::vector<EntryPtr>& log_entries, int least)
{
    constexpr auto most = static_cast<std::size_t>(kMostStationLocationWidth);
    auto width = static_cast<std::size_t>(std::max(least, 0));
    for (const EntryPtr& entry : log_entries) {
        const std::string& text = entry->station_location_string;
        // no more cells than bytes: only a longer text is counted
        if (text.size() > width)
            width = std::max(width, user_text::cells(text, most));
    }
    return static_cast<int>(width);
}

// Always 17 characters for a four-digit year, as in "2024-Mar-05 07:09"; a missing date gives as
// many spaces, so the columns after it stay aligned.
std::string list_date(const std::optional<log_entry::DateTime>& date)
{
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!date)
        return std::string(17, ' ');
    // floor rounds towards the past, so a time before 1970 still falls on its own day and leaves a
    // time of day that is not negative. Seconds are dropped.
    const auto day = std::chrono::floor<std::chrono::days>(*date);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::minutes>(*date - day)};
    return fmt::format("{:04}-{}-{:02} {:02}:{:02}", static_cast<int>(ymd.year()),
                       months[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count());
}

// Counting up to one cell past the width is enough to tell: for a width of 20 the limit is 21.
bool station_location_cut(const LogEntry& entry, int width)
{
    const std::string& text = entry.station_location_string;
    // no more cells than bytes: only a longer text can be cut
    return text.size() > static_cast<std::size_t>(std::max(width, 0)) &&
           user_text::cells(text, static_cast<std::size_t>(std::max(width, 0)) + 1) >
               static_cast<std::size_t>(std::max(width, 0));
}

// The one limit for stored texts shown outside the fixed-width cell: station, location, details
// and country all go through it.
std::string viewed(std::string_view text) { return user_text::ends(text, kViewedEndBytes); }

// An entry without a location gives an empty view. The view must not outlive the entry.
std::string_view location_text(const LogEntry& entry) { return entry.location ? *entry.location : std::string_view(); }

std::string station_location_text(const LogEntry& entry, std::string (*each)(std::string_view))
{
    const std::string station = viewed(entry.station), location = viewed(location_text(entry));
    return user_text::joined_to_first(station, {location}, ", ", each);
}

std::string station_location_cell(const LogEntry& entry, int width)
{
    const auto cells = static_cast<std::size_t>(std::max(width, 0));
    // Each part is limited before joining, so a very long text is not joined whole. The joined
    // text needs its own fitting: at width 20, parts of 15 and 10 cells with ", " come to 27.
    return user_text::cell(user_text::joined_to_first(user_text::cell_start(entry.station, cells),
                                                      {user_text::cell_start(location_text(entry), cells)}, ", "),
                           cells);
}

std::string details_text(const LogEntry& entry, std::string (*each)(std::string_view))
{
    const std::string details = viewed(entry.details), details2 = viewed(entry.details2);
    return user_text::joined({details, details2}, " - ", each);
}

// The station and location line is there even when empty, and the details line only when it has
// text, so there are one or two lines; whole_texts relies on that.
std::vector<std::string> whole_lines(const LogEntry& entry, std::string (*each)(std::string_view))
{
    std::vector<std::string> lines{station_location_text(entry, each)};
    if (std::string details = details_text(entry, each); !details.empty())
        lines.push_back(std::move(details));
    return lines;
}

std::string whole_texts(const LogEntry& entry)
{
    const std::vector<std::string> lines = whole_lines(entry, user_text::isolated);
    return lines.size() == 1 ? lines[0] : lines[0] + "\n" + lines[1];
}

// The same text as the first two of entry_columns, so it is the beginning of entry_text's line; a
// change to either column belongs in both places.
std::string lead_text(const LogEntry& entry)
{
    return list_date(entry.date) + ' ' +
           helpers::get_formatted_frequency_string(entry.frequency_khz, entry.frequency_khz_exact) + ' ';
}

// Each column but the last carries its own trailing space, so entry_text can append them as they
// are. The details come last because they have no fixed width. An entry without a language name
// shows its lang_iso639_2 instead.
std::vector<std::string> entry_columns(const LogEntry& entry, int station_location_width)
{
    // cut at 15 characters, padded to 15 cells by what they draw
    const std::string language =
        user_text::first_characters(entry.language.empty() ? entry.lang_iso639_2 : entry.language, 15);
    return {
        list_date(entry.date) + ' ',
        helpers::get_formatted_frequency_string(entry.frequency_khz, entry.frequency_khz_exact) + ' ',
        // the country padded, never cut
        user_text::left_aligned(viewed(entry.itu_country), 3) + "  ",
        station_location_cell(entry, station_location_width) + ' ',
        user_text::left_aligned(language, 15) + ' ',
        details_text(entry),
    };
}

std::string entry_text(const LogEntry& entry, int station_location_width)
{
    std::string line;
    for (const std::string& column : entry_columns(entry, station_location_width))
        line += column;
    return line;
}

} // namespace logbook_search
