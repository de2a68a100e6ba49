/*
 * Chooses the station list for a frequency and prepares its stations for display. The band and the
 * free tuning flag lead to a preference key, the key to a stored source, and database_for to that
 * source's container with its update function, after rereading a changed file. collect_stations
 * then takes records from the container, for one channel or a kHz range, and filters them by
 * country. The remaining functions turn a record into row text, and their widths must agree:
 * station_space sets the name column that station_head, station_text and station_text_width build
 * on.
 */
#include "stations/database_widget.h"

#include "base/helpers_text.h"
#include "base/constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "stations/aoki_container.h"
#include "stations/aoki_update.h"
#include "stations/eibi_container.h"
#include "stations/eibi_update.h"
#include "stations/fmlist_container.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_update.h"
#include "stations/turtle_container.h"
#include "stations/turtle_update.h"

#include <algorithm>
#include <cmath>

namespace database_widget {

namespace fld = frequency_list_dataset;
using constants::ShortwaveSource;

// The order here is the order in which the choices are listed and stepped through.
const std::array<SourceName, 4> SHORTWAVE_SOURCE_NAMES = {{
    {ShortwaveSource::AOKI, "AOKI"},
    {ShortwaveSource::EIBI, "EiBi"},
    {ShortwaveSource::FMSCAN, "FMSCAN AM"},
    {ShortwaveSource::ILGRADIO, "ILGRadio"},
}};

const std::array<SourceName, 5> ALL_SOURCE_NAMES = {{
    {ShortwaveSource::MWLIST, "MWLIST"},
    {ShortwaveSource::AOKI, "AOKI"},
    {ShortwaveSource::EIBI, "EiBi"},
    {ShortwaveSource::FMSCAN, "FMSCAN AM"},
    {ShortwaveSource::ILGRADIO, "ILGRadio"},
}};

namespace {

std::string stored(const std::string& key) { return fld::text_pref("database", key.c_str()); }

bool in_names(std::span<const SourceName> names, const std::string& source)
{
    return std::any_of(names.begin(), names.end(), [&](const SourceName& n) { return n.source == source; });
}

} // namespace

bool is_mwlist_band(double frequency_khz) { return 530 <= frequency_khz && frequency_khz <= 1799; }

bool is_fm_band(double frequency_khz) { return 30000 <= frequency_khz && frequency_khz <= 108000; }

// The key of the preference that holds the source for this frequency, or none where the user has
// no choice. Without free tuning only the shortwave range has one. Its bounds are exclusive, so
// 30000 kHz already belongs to the FM band, and a negative frequency has no key.
std::optional<std::string> source_preference(double frequency_khz, bool free_tuning)
{
    if (frequency_khz < 0)
        return std::nullopt;
    if (free_tuning && is_mwlist_band(frequency_khz))
        return "mw_source";
    if (free_tuning && frequency_khz < 530)
        return "lw_source";
    if (frequency_khz > ShortwaveSource::LOWER_LIMIT_KHZ && frequency_khz < 30000)
        return "shortwave_source";
    return std::nullopt;
}

std::span<const SourceName> source_names(const std::string& preference)
{
    if (preference == "shortwave_source")
        return SHORTWAVE_SOURCE_NAMES;
    // The medium wave and long wave preferences may also name MWLIST, which the shortwave list
    // lacks.
    return ALL_SOURCE_NAMES;
}

std::optional<std::string> shortwave_source(double frequency_khz, bool free_tuning)
{
    const auto preference = source_preference(frequency_khz, free_tuning);
    if (!preference)
        return std::nullopt;
    return stored(*preference);
}

std::string selected_source(double frequency_khz, bool free_tuning)
{
    // Medium wave without free tuning is tied to MWLIST, whatever is stored.
    if (is_mwlist_band(frequency_khz) && !free_tuning)
        return std::string(ShortwaveSource::MWLIST);
    if (const auto preference = source_preference(frequency_khz, free_tuning)) {
        const std::string value = stored(*preference);
        // A stored value counts only if the preference offers it. "MWLIST" stored for shortwave,
        // or an unknown name, falls through to the default below.
        if (in_names(source_names(*preference), value))
            return value;
    }
    return std::string(is_mwlist_band(frequency_khz) ? ShortwaveSource::MWLIST : ShortwaveSource::FMSCAN);
}

// A list counts as available when its file is there or the settings needed to download it are
// filled in. FMSCAN has no such settings here and needs its file; an unknown name is not
// available.
bool is_shortwave_source_available(const std::string& source)
{
    if (source == ShortwaveSource::MWLIST)
        return true;
    if (source == ShortwaveSource::FMSCAN)
        return fld::is_regular_file(osapi_directories::get_fmlist_path("AM"));
    if (source == ShortwaveSource::ILGRADIO)
        return fld::is_regular_file(
                   osapi_directories::get_ilgradio_path(fld::text_pref("credentials_ilgradio", "list")))
               || (!fld::text_pref("credentials_ilgradio", "user").empty()
                   && !fld::text_pref("credentials_ilgradio", "password").empty());
    if (source == ShortwaveSource::AOKI)
        return fld::is_regular_file(osapi_directories::get_aoki_path()) || !fld::text_pref("aoki", "url").empty();
    if (source == ShortwaveSource::EIBI)
        return fld::is_regular_file(osapi_directories::get_eibi_path()) || !fld::text_pref("eibi", "url").empty();
    return false;
}

std::vector<std::string> shortwave_choices(double frequency_khz, bool free_tuning)
{
    if (is_mwlist_band(frequency_khz) && !free_tuning)
        return {};
    const auto preference = source_preference(frequency_khz, free_tuning);
    if (!preference)
        return {};
    const std::string selection = stored(*preference);
    std::vector<std::string> choices;
    for (const auto& [source, name] : source_names(*preference)) {
        const std::string list(source);
        // The stored selection stays among the choices even while it is not available, so
        // next_shortwave_source can find its place and step on from it.
        if (list == selection || is_shortwave_source_available(list))
            choices.push_back(list);
    }
    return choices;
}

bool next_shortwave_source(double frequency_khz, bool free_tuning)
{
    const auto choices = shortwave_choices(frequency_khz, free_tuning);
    // With a single choice there is nothing to step to, and the preference stays untouched.
    if (choices.size() < 2)
        return false;
    const auto current = shortwave_source(frequency_khz, free_tuning);
    const auto at = std::find(choices.begin(), choices.end(), current.value_or(""));
    // A selection that is not among the choices gets -1, so the step below lands on the first one.
    // Otherwise it wraps: with three choices, position 2 leads to (2 + 1) % 3 = 0.
    const long position = at == choices.end() ? -1 : static_cast<long>(at - choices.begin());
    const auto next = choices[static_cast<std::size_t>((position + 1) % static_cast<long>(choices.size()))];
    // The dereference relies on the test above: shortwave_choices returns an empty list whenever
    // there is no preference.
    preferences::set_pref("database", *source_preference(frequency_khz, free_tuning), next);
    return true;
}

std::string database_name(double frequency_khz, bool free_tuning)
{
    if (frequency_khz < 0)
        return {};
    // Must come before selected_source, which knows no FM list and would answer FMSCAN AM here.
    if (is_fm_band(frequency_khz))
        return "FMSCAN FM";
    const std::string source = selected_source(frequency_khz, free_tuning);
    for (const auto& [list, name] : ALL_SOURCE_NAMES)
        if (list == source)
            return std::string(name);
    return {};
}

namespace {

// A list file changed since it was read (a copy put there by hand while the
// program runs) is read again before the list answers.
template <class Reload>
void read_if_changed(const std::filesystem::path& file, Reload reload)
{
    if (fld::changed_since_load(file))
        reload();
}

} // namespace

// The container to ask and the function that updates its list; the function is null for the FMSCAN
// lists, which have no update here. The pointer refers to the container's shared object, so the
// caller must not delete it. The check for a changed file comes before get_database, so a
// container made earlier answers from the new file.
std::pair<StationDatabase*, RunUpdate> database_for(double frequency_khz, bool free_tuning)
{
    if (is_fm_band(frequency_khz)) {
        read_if_changed(osapi_directories::get_fmlist_path("FM"), [] { fmlist_container::force_reload("FM"); });
        return {&fmlist_container::get_database("FM"), nullptr};
    }
    const std::string source = selected_source(frequency_khz, free_tuning);
    if (source == ShortwaveSource::MWLIST) {
        read_if_changed(osapi_directories::get_turtle_path(), [] { turtle_container::force_reload(); });
        return {&turtle_container::get_database(), &turtle_update::run};
    }
    if (source == ShortwaveSource::ILGRADIO) {
        read_if_changed(osapi_directories::get_ilgradio_path(fld::text_pref("credentials_ilgradio", "list")),
                        [] { ilgradio_container::force_reload(); });
        return {&ilgradio_container::get_database(), &ilgradio_update::run};
    }
    if (source == ShortwaveSource::AOKI) {
        read_if_changed(osapi_directories::get_aoki_path(), [] { aoki_container::force_reload(); });
        return {&aoki_container::get_database(), &aoki_update::run};
    }
    if (source == ShortwaveSource::EIBI) {
        read_if_changed(osapi_directories::get_eibi_path(), [] { eibi_container::force_reload(); });
        return {&eibi_container::get_database(), &eibi_update::run};
    }
    // What is left is FMSCAN AM, the default of selected_source for frequencies outside the medium
    // wave band.
    read_if_changed(osapi_directories::get_fmlist_path("AM"), [] { fmlist_container::force_reload("AM"); });
    return {&fmlist_container::get_database("AM"), nullptr};
}

// ---- a channel's stations ----

double station_khz(const FrequencyListDataset& station)
{
    // An exact frequency of 0 means none is given, and the channel's frequency stands in.
    return station.frequency_exact != 0 ? station.frequency_exact : station.frequency_norm;
}

std::optional<Range> passband_khz(double frequency_khz, const std::optional<Range>& passband_hz)
{
    if (!passband_hz)
        return std::nullopt;
    // The passband is an offset in Hz from the tuned frequency: 7100 kHz with -5000 and 5000 gives
    // 7095 to 7105 kHz.
    return Range{frequency_khz + passband_hz->first / 1000, frequency_khz + passband_hz->second / 1000};
}

std::vector<Record> stations_between(StationDatabase& database, double lowest_khz, double highest_khz)
{
    if (!database.load_successful()) {
        // the database's one-channel answer, its notices, as they come
        const auto notices = database.get_entries(std::nearbyint((lowest_khz + highest_khz) / 2));
        return {notices->begin(), notices->end()};
    }
    std::vector<double> channels;
    const auto frequencies = database.get_frequencies();
    for (const double channel : *frequencies)
        if (lowest_khz - _CHANNEL_REACH_KHZ <= channel && channel <= highest_khz + _CHANNEL_REACH_KHZ)
            channels.push_back(channel);
    std::sort(channels.begin(), channels.end());
    std::vector<Record> kept;
    for (const double channel : channels) {
        const auto entries = database.get_entries(channel);
        for (const Record& station : *entries) {
            const double khz = station_khz(*station);
            if (lowest_khz <= khz && khz <= highest_khz)
                kept.push_back(station);
        }
    }
    // The stable sort keeps stations of equal frequency in the order of their channels, which were
    // sorted above, and of their entries.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Record& a, const Record& b) { return station_khz(*a) < station_khz(*b); });
    return kept;
}

// With a kHz range the stations come from all channels in reach, without one from the single
// channel of frequency_khz. The result is a new vector, so filtering and reordering leave the
// container's own entries as they are.
std::vector<Record> collect_stations(StationDatabase& database, double frequency_khz,
                                     const std::vector<std::string>& active_list,
                                     const country_container::LocationDict& itu_list,
                                     const std::optional<Range>& khz_range)
{
    std::vector<Record> stations;
    if (khz_range) {
        stations = stations_between(database, khz_range->first, khz_range->second);
    } else {
        const auto entries = database.get_entries(frequency_khz);
        stations.assign(entries->begin(), entries->end());
    }
    if (std::find(active_list.begin(), active_list.end(), "All") == active_list.end()) {
        std::vector<std::string> enabled;
        for (const auto& name : active_list)
            if (const auto it = itu_list.find(name); it != itu_list.end())
                enabled.insert(enabled.end(), it->second.begin(), it->second.end());
        std::erase_if(stations, [&enabled](const Record& s) {
            // Stations without a country pass every selection. With an empty active_list they are
            // the only ones left.
            return !s->country_itu.empty()
                   && std::find(enabled.begin(), enabled.end(), s->country_itu) == enabled.end();
        });
    }
    // Stations with a positive precision move to the front. Both groups keep their inner order, so
    // the sorting by frequency survives within each.
    std::stable_partition(stations.begin(), stations.end(),
                          [](const Record& s) { return s->frequency_precision > 0; });
    return stations;
}

// The fixed left part of a row: frequency in 9 characters, country in 3, name in station_space -
// 1. With a station_space of 7 and parts that fit, this is 2 + 9 + 1 + 3 + 2 + 6 + 2 = 25
// characters.
std::string station_head(const FrequencyListDataset& station, int station_space)
{
    std::string head = "  ";
    helpers::pad_right(head, station.frequency_exact_str, 9);
    head += ' ';
    helpers::pad_right(head, station.country_itu, 3);
    head += "  ";
    // the column keeps a blank after the name, a shortened one too
    helpers::fit_cell(head, station.station, static_cast<std::size_t>(std::max(station_space - 1, 0)));
    head += "  ";
    return head;
}

// Tells whether station_head shortens the name. With a station_space of 7, six characters fit and
// a name of eight is cut. Comparing byte sizes is enough, since the first part is as long as the
// name only when nothing was left out.
bool station_cut(const FrequencyListDataset& station, int station_space)
{
    // a blank after the name at least: the column is the longest name plus 1;
    // a notice is a message, read whole
    return !station.notice && station_space >= 2 &&
           helpers::utf8_first(station.station, static_cast<std::size_t>(station_space - 1)).size() < station.station.size();
}

std::string station_location(const FrequencyListDataset& station)
{
    return station.area.empty() ? station.location : station.location + " (" + station.area + ")";
}

// Sets the language flush right in a row of the given number of characters and shortens the
// location to make room. With 60 characters, a head of 25 and "English", 35 columns remain and
// room is 35 - 7 - 1 = 27; the location is padded to 28 and the language fills the last 7.
std::string station_text(const FrequencyListDataset& station, int station_space, bool have_language, int characters)
{
    const std::string head = station_head(station, station_space);
    std::string location = station_location(station);
    const std::string_view language = have_language ? std::string_view(station.language) : std::string_view();
    if (language.empty())
        return head + location;
    const long columns = static_cast<long>(characters) - static_cast<long>(helpers::utf8_length(head));
    const long language_length = static_cast<long>(helpers::utf8_length(language));
    // The language needs a blank and at least one character of location beside it. In a narrower
    // row it is left out and the location stays uncut.
    if (columns < language_length + 2)
        return head + location;
    const auto room = static_cast<std::size_t>(columns - language_length - 1);
    if (helpers::utf8_length(location) > room) {
        location = std::string(helpers::utf8_first(location, room));
        while (!location.empty() && location.back() == ' ')
            location.pop_back();
    }
    std::string row = head;
    helpers::pad_right(row, location, room + 1);
    return row + std::string(language);
}

// The smallest number of characters at which station_text shows location and language uncut: a
// head of 25, a location of 10 and "English" need 25 + 10 + 1 + 7 = 43. An empty location counts
// as one character, to match the minimum that station_text asks for.
int station_text_width(const FrequencyListDataset& station, int station_space, bool have_language)
{
    const std::size_t head = helpers::utf8_length(station_head(station, station_space));
    const std::size_t location = helpers::utf8_length(station_location(station));
    if (!have_language || station.language.empty())
        return static_cast<int>(head + location);
    // something of the location and a blank before the language
    return static_cast<int>(head + std::max<std::size_t>(location, 1) + 1 + helpers::utf8_length(station.language));
}

// Width of the name column for these stations, including the blank after the name: a longest name
// of 12 gives 13. Names count up to kMostStationCharacters, so one long name cannot widen the
// column without limit, while notices count in full. No stations or short names give 7.
int station_space(const std::vector<Record>& stations)
{
    constexpr auto most = static_cast<std::size_t>(kMostStationCharacters);
    std::size_t longest = 0;
    for (const Record& s : stations)
        longest = std::max(longest, s->notice ? helpers::utf8_length(s->station) : std::min(most, helpers::utf8_length(s->station)));
    return std::max(static_cast<int>(longest) + 1, 7);
}

// Two indented lines: power, times and frequency range first, the info text second. A part that is
// not known is left out. Night power appears only beside a day power, and times only when both
// ends are known.
std::pair<std::string, std::string> station_description(const FrequencyListDataset& station)
{
    std::string text;
    // whole kilowatts without a fraction ("250kW"), others shortest ("0.5kW")
    if (station.power_kw_day > 0 && station.power_kw_night > 0)
        text += "D=" + fld::plain_decimal(station.power_kw_day) + "kW N=" + fld::plain_decimal(station.power_kw_night)
                + "kW ";
    else if (station.power_kw_day > 0)
        text += fld::plain_decimal(station.power_kw_day) + "kW ";
    if (station.time_on && station.time_off) {
        if (!text.empty())
            text += ' ';
        text += *station.time_on + "-" + *station.time_off;
    }
    if (!station.frequency_range_str.empty()) {
        if (!text.empty())
            text += ' ';
        text += station.frequency_range_str;
    }
    return {"  " + text, "  " + station.info};
}

// Compares minutes of the day with both ends included; the days of the broadcast are not looked
// at.
bool is_on_air(const FrequencyListDataset& station, int time_minutes)
{
    if (station.time_off_minutes > station.time_on_minutes)
        return station.time_on_minutes <= time_minutes && time_minutes <= station.time_off_minutes;
    // The broadcast runs past midnight: from 2300 (1380) to 0100 (60), minutes 1410 and 30 are on
    // air and 720 is not. Equal times also end up here and count as on air all day.
    return time_minutes >= station.time_on_minutes || time_minutes <= station.time_off_minutes;
}

} // namespace database_widget
