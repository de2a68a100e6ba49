// The search over the whole logbook that Find in Logbook runs, on the PC and
// for a tablet alike: four comma-separated fields (frequencies and ranges,
// stations, ITU countries, details) tidied into items, the frequencies
// checked, the matching logs newest first, and the fixed-width line of one
// found log. Plain values in and out; no state.
#pragma once

#include "base/user_text.h"
#include "logbook/logbook_container.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logbook_search {

using logbook_container::EntryPtr;
using logbook_container::LogEntry;

// The keys of the four fields in the stored search record.
inline const std::array<std::string, 4> SEARCH_KEYS = {"stations", "countries", "details", "frequencies"};

// A field's text tidied: its pieces between commas without white space at
// either end (upper case with text_upper_case), joined by commas, commas at
// the end removed. The items are the pieces of the tidied text in upper
// case, empty ones between two commas included; none when it is empty.
std::pair<std::string, std::vector<std::string>> clean_up_list(std::string_view text, bool text_upper_case);

// "Invalid frequency range " and the first item, in double quotes, that is
// neither a number nor two numbers joined by one "-"; none when all are.
std::optional<std::string> frequency_error(const std::vector<std::string>& frequencies);

// The logs that pass every field with items (one item of a field is
// enough), newest first, equal dates in log_list order; none when no field
// has an item. A frequency item is a channel (exactly) or a range low-high
// (both ends included); a station item is part of the upper-cased station,
// a details item of the upper-cased public or private details, a country
// item the whole country symbol. The frequency items must have passed
// frequency_error (std::invalid_argument otherwise).
std::optional<std::vector<EntryPtr>> search(const std::vector<EntryPtr>& log_list,
                                            const std::vector<std::string>& frequencies,
                                            const std::vector<std::string>& stations,
                                            const std::vector<std::string>& countries,
                                            const std::vector<std::string>& details);

// The most cells the station and location column of a list line takes:
// a longer text is shortened within it, so the columns after it keep their
// place however long one log's station is.
inline constexpr int kMostStationLocationWidth = 40;

// Cells of the station and location column (user_text::cells): the longest
// text, at least `least`, at most kMostStationLocationWidth.
int station_location_width(const std::vector<EntryPtr>& log_entries, int least = 20);

// One result line: date "2024-Mar-05 21:30", frequency aligned on its point,
// country (3 cells at least), station and location, language (cut to 15
// characters, padded to 15 cells by what they draw), details; each user's
// text on one line and isolated (user_text), the exact frequency's parts too.
std::string entry_text(const LogEntry& entry, int station_location_width);
// The same line's columns in order, each with the blanks after it: the date,
// the frequency, the country, the station and location, the language, the
// details (entry_text is them joined).
std::vector<std::string> entry_columns(const LogEntry& entry, int station_location_width);

// What a view of a log takes of each of its texts (a list's line, a
// tooltip of its whole texts, a tablet's answer): a longer text its first
// and its last whole characters within this many bytes each, "…" between
// (user_text::ends), so that nothing a view does grows with a long field.
inline constexpr std::size_t kViewedEndBytes = 8192;
std::string viewed(std::string_view text);
// The log's location, empty when it has none; never a copy.
std::string_view location_text(const LogEntry& entry);

// Pieces of list lines, shared with the Logbook panel.
// "%Y-%b-%d %H:%M" in the POSIX locale; 17 blanks without a date.
std::string list_date(const std::optional<log_entry::DateTime>& date);
// Whether a line at that column width shows the log's station and location
// shortened.
bool station_location_cut(const LogEntry& entry, int width);
// The station and its location as a line's column of `width` cells shows
// them (station_location_text in user_text::cell), a long one looked at
// only as far as the column reaches.
std::string station_location_cell(const LogEntry& entry, int width);
// The station and its location as a view shows them: ", " and the
// location after the station when it is set (", Here" for no station),
// each viewed and set in on its own by `each` (user_text::joined_to_first;
// on one line and isolated unless told otherwise).
std::string station_location_text(const LogEntry& entry,
                                  std::string (*each)(std::string_view) = user_text::in_line);
// The public and the private details, " - " between them when both are
// set, each viewed and set in on its own likewise.
std::string details_text(const LogEntry& entry, std::string (*each)(std::string_view) = user_text::in_line);
// The texts of a line a list shows shortened, whole: the station and
// location, then the details (public " - " private) when set, each set in
// by `each`.
std::vector<std::string> whole_lines(const LogEntry& entry, std::string (*each)(std::string_view) = user_text::in_line);
// The same on lines of their own, each text isolated on its own, for a
// tooltip.
std::string whole_texts(const LogEntry& entry);
// A result line's start: the date, a blank, the frequency, a blank.
std::string lead_text(const LogEntry& entry);

} // namespace logbook_search
