// The Database panel's station look-up, free of the GUI so that the panel
// beside the player (panels/database_widget.h) and the tablet's database
// panel share it: which station database answers at a frequency, the lists
// the database button steps through, and the collection, description and
// on-air test of a channel's stations. Frequencies are kHz; a negative one
// means that no frequency is known. GUI thread (the databases hold no lock).
#pragma once

#include "stations/country_container.h"
#include "stations/frequency_list_dataset.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace database_widget {

using frequency_list_dataset::FrequencyListDataset;
using frequency_list_dataset::Record;
using frequency_list_dataset::StationDatabase;
// (lowest, highest), kHz or Hz as named.
using Range = std::pair<double, double>;

// ---- which list answers ----

struct SourceName {
    std::string_view source;  // a ShortwaveSource value
    std::string_view name;    // as the database button shows it
};
// The lists of the shortwave choice, in the order the button steps through them.
extern const std::array<SourceName, 4> SHORTWAVE_SOURCE_NAMES;
// MWLIST, then the shortwave lists.
extern const std::array<SourceName, 5> ALL_SOURCE_NAMES;

// 530 to 1799 kHz.
bool is_mwlist_band(double frequency_khz);
// 30000 to 108000 kHz.
bool is_fm_band(double frequency_khz);
// The database preference key that holds the choice here ("mw_source",
// "lw_source", "shortwave_source"); none where there is only one list.
std::optional<std::string> source_preference(double frequency_khz, bool free_tuning = false);
std::span<const SourceName> source_names(const std::string& preference);
// The stored choice for here, unchecked; none where there is no choice.
std::optional<std::string> shortwave_source(double frequency_khz, bool free_tuning = false);
// The list that answers here outside the FM band.
std::string selected_source(double frequency_khz, bool free_tuning = false);
// Whether the list has data or fetches it as soon as it is asked.
bool is_shortwave_source_available(const std::string& source);
// What the database button steps through here, in table order.
std::vector<std::string> shortwave_choices(double frequency_khz, bool free_tuning = false);
// Stores the next choice and answers true; false (nothing stored) when there
// is nothing to step to.
bool next_shortwave_source(double frequency_khz, bool free_tuning = false);
// The name of the list that answers here ("" for no frequency).
std::string database_name(double frequency_khz, bool free_tuning = false);

// A list update's run: checks the file's age and may queue a download; the
// callback runs after a new file has been loaded, while its receiver lives.
using RunUpdate = void (*)(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);
// The database that answers here and its update's run (none for the FMSCAN
// lists). Its list file is read again first when it changed since it was
// read (a copy put there by hand); a stat of the file otherwise.
std::pair<StationDatabase*, RunUpdate> database_for(double frequency_khz, bool free_tuning = false);

// ---- a channel's stations ----

// A range search also asks the channels this far outside the range.
inline constexpr int _CHANNEL_REACH_KHZ = 1;

// The station's own frequency where known, else its channel.
double station_khz(const FrequencyListDataset& station);
// The passband (Hz off the tuned frequency) as kHz; none for none.
std::optional<Range> passband_khz(double frequency_khz, const std::optional<Range>& passband_hz);
// The stations whose frequency lies in [lowest, highest], in ascending
// frequency (a database that is not loaded: the notices of the middle channel).
std::vector<Record> stations_between(StationDatabase& database, double lowest_khz, double highest_khz);
// The channel's stations (or the range's), of the active locations (a list
// holding "All" filters nothing), those of known exact frequency first.
std::vector<Record> collect_stations(StationDatabase& database, double frequency_khz,
                                     const std::vector<std::string>& active_list,
                                     const country_container::LocationDict& itu_list,
                                     const std::optional<Range>& khz_range = std::nullopt);
// The most characters of a name the station column shows: a longer name is
// shortened within it, so one long name leaves the locations in place.
inline constexpr int kMostStationCharacters = 40;
// Characters of the station column: the longest name (kMostStationCharacters
// at most; a notice's whole text) plus 1, at least 7.
int station_space(const std::vector<Record>& stations);
// Whether a row shows the station's name shortened in a column that wide
// (never a notice's text).
bool station_cut(const FrequencyListDataset& station, int station_space);
// The two description lines under the list.
std::pair<std::string, std::string> station_description(const FrequencyListDataset& station);
// Whether the schedule has the station on the air at the minute of the day
// (a schedule across midnight and one without times included).
bool is_on_air(const FrequencyListDataset& station, int time_minutes);

// ---- a station's row ----

// Pieces 1 to 7 of a row: two blanks, the frequency text (9 wide), a blank,
// the ITU code (3 wide), two blanks, the station (station_space wide), a
// blank. A wider frequency or code is not cut; a name with no blank left
// after it in its column is shortened to end in "…" before that blank.
std::string station_head(const FrequencyListDataset& station, int station_space);
// The character at which the station begins in a row.
inline constexpr int STATION_COLUMN = 17;
// The location column's text: the site and " (area)" where there is one.
std::string station_location(const FrequencyListDataset& station);
// The row in a list `characters` wide: the head, the location and, with
// have_language, the language ending at the last character; a location too
// long for both gives way, and without room for the language it is left out.
std::string station_text(const FrequencyListDataset& station, int station_space, bool have_language, int characters);
// The fewest characters in which station_text() shows the row uncut.
int station_text_width(const FrequencyListDataset& station, int station_space, bool have_language);

} // namespace database_widget
