/*
 * Answers tablets' requests about stations, logged receptions and notes, and carries out the few
 * actions they may take. commands() ties the request names to methods. The get methods build their
 * lists from the player's channel and hand it out as "khz"; most of the acting ones want that
 * value back and pass it through _same_channel, so a tap on an outdated list is refused. state()
 * condenses what each panel depends on into one number, which changes when the panel has to be
 * fetched again. Refusals leave as PanelError with a code and a text. Notes are edited directly in
 * the window's notebook, after which _notes_changed brings the window up to date.
 */
#include "remote/remote_panels.h"

#include "base/debug.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "logbook/logbook_search.h"
#include "panels/logbook_widget.h"
#include "panels/notebook_widget.h"
#include "player/player_controller.h"
#include "radio/demodulators.h"
#include "remote/remote_text.h"
#include "stations/country_container.h"
#include "stations/database_widget.h"
#include "window/ostrelaWindow.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace remote_panels {

namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

const std::string OTHER_CHANNEL = "the player is on another channel now; see the state";
const std::string NO_NOTEBOOK = "there is no analysis to take notes in";
const std::string LOG_GONE = "the log is not there any more";

using remote_parts::arg;

// start is the checksum so far, 0 for a new one, so several values can be chained into one number;
// state() continues the logbook's revision with the passband this way.
std::uint32_t crc32_of(std::string_view text, std::uint32_t start = 0)
{
    return static_cast<std::uint32_t>(
        ::crc32(start, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Python's round(value, decimals).
double rounded(double value, int decimals) { return std::strtod(fmt::format("{:.{}f}", value, decimals).c_str(), nullptr); }

// Used only as checksum input in state(). A missing passband has its own text, so switching
// between none and some passband changes the numbers too.
std::string passband_text(const std::optional<std::pair<double, double>>& passband)
{
    if (!passband)
        return "None";
    return "(" + json_writer::format_real(passband->first) + ", " + json_writer::format_real(passband->second) + ")";
}

// Dates the panels take: milliseconds within ±10^15.
constexpr double MAX_DATE_MS = 1e15;

DateTime _from_epoch_ms(const Json& value)
{
    // The type is tested first because get<double>() throws its own error on text or null. The
    // bound keeps the later multiplication by 1000 at 10^18 at most, within the 64-bit range of
    // about 9.2 * 10^18 that llround needs.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || std::fabs(value.get<double>()) > MAX_DATE_MS)
        throw PanelError("bad_args", "a date is milliseconds since the epoch");
    // Fractions of a millisecond survive down to whole microseconds: 1500.25 becomes 1500250.
    return DateTime(microseconds(std::llround(value.get<double>() * 1000)));
}

// The log's frequency: its exact one where noted and readable, else its channel.
double log_frequency(const logbook_container::LogEntry& log)
{
    if (log.frequency_khz_exact.empty())
        return log.frequency_khz;
    char* end = nullptr;
    const double exact = std::strtod(log.frequency_khz_exact.c_str(), &end);
    // Three ways to be unreadable: nothing was parsed, something follows the number, or strtod
    // took a word such as "inf" or "nan". "6070.5x" is therefore refused as a whole, not read as
    // 6070.5, and the log falls back to its channel.
    if (end == log.frequency_khz_exact.c_str() || *end != '\0' || !std::isfinite(exact)) {
        debug::debug_print("remote logbook: exact frequency \"" + log.frequency_khz_exact + "\" of log " +
                           std::to_string(log.id.value_or(0)) + " not read");
        return log.frequency_khz;
    }
    return exact;
}

// Compares as doubles, so an id sent as 12 or as 12.0 names the same log. A log without an id
// matches nothing.
bool same_id(const logbook_container::LogEntry& log, const Json& id)
{
    return log.id && id.is_number() && static_cast<double>(*log.id) == id.get<double>();
}

} // namespace

// The window is held by reference and has to outlive this object. offer_download may be empty;
// then only logbook_download_recording is refused.
RemotePanels::RemotePanels(ostrelaWindow::OstrelaWindow& window_, OfferDownload offer_download_)
    : window(window_), offer_download(std::move(offer_download_))
{
}

remote_parts::Table<remote_parts::Method> RemotePanels::commands()
{
    return remote_parts::methods_of(*this, {
        {"database.get", &RemotePanels::database_get},
        {"database.next_source", &RemotePanels::database_next_source},
        {"logbook.get", &RemotePanels::logbook_get},
        {"logbook.set_player", &RemotePanels::logbook_set_player},
        {"logbook.download_recording", &RemotePanels::logbook_download_recording},
        {"notes.get", &RemotePanels::notes_get},
        {"notes.save", &RemotePanels::notes_save},
        {"notes.delete", &RemotePanels::notes_delete},
        {"notes.play", &RemotePanels::notes_play},
    });
}

// ---- the frame

std::optional<double> RemotePanels::channel() const
{
    if (!window.coordinates_player.is_valid())
        return std::nullopt;
    return window.coordinates_player.frequency_khz();
}

std::optional<std::pair<double, double>> RemotePanels::_passband_hz() const { return window.panel_passband_hz(); }

// Guards the commands that act on a list shown earlier. The exact comparison of doubles is meant:
// a tablet returns the "khz" it was given, so the slightest difference means another channel. A
// value that is no number is refused the same way. Callers go on with the returned channel and
// need not read it again.
double RemotePanels::_same_channel(const Json& args) const
{
    const auto khz = channel();
    const Json given = arg(args, "khz");
    if (!khz || !given.is_number() || given.get<double>() != *khz)
        throw PanelError("unavailable", OTHER_CHANNEL);
    return *khz;
}

std::uint32_t RemotePanels::_logbook_revision()
{
    // every state of the logbook has a number of its own
    return crc32_of(std::to_string(logbook_container::get_logbook_container().snapshot()->revision()));
}

// Null when there is no channel, no analysis data, or no active analysis with a name. A non-null
// result therefore implies that channel() has a value, which notes_get relies on.
std::shared_ptr<info_data::Notebook> RemotePanels::_notebook()
{
    const auto khz = channel();
    if (!khz || !window.info_data || !window.active_analysis_name || window.active_analysis_name->empty())
        return nullptr;
    return window.info_data->get_notebook(*window.active_analysis_name, *khz);
}

// Checksum over the dates and texts of the channel's notes, 0 without a notebook. An empty
// notebook still gives the checksum of an empty array. Dates count in whole milliseconds, so a
// smaller shift leaves the number as it is.
std::uint32_t RemotePanels::_notes_revision()
{
    const auto notebook = _notebook();
    if (!notebook)
        return 0;
    std::vector<std::pair<long long, std::string>> notes;
    for (const auto& note : *notebook)
        notes.emplace_back(_epoch_ms(note.date), note.text);
    // Sorting makes the number depend on the notes alone, not on the order they have in the
    // notebook.
    std::sort(notes.begin(), notes.end());
    Json printed = Json::array();
    for (auto& [ms, text] : notes)
        printed.push_back(Json::array({ms, std::move(text)}));
    return crc32_of(remote_protocol::encode(printed));
}

Json RemotePanels::state()
{
    const std::string passband = passband_text(_passband_hz());
    Json out = Json::object();
    out["tolerance_hz"] = rounded(window.database_tolerance_hz(), 3);
    // frequency_exact pairs a channel with the exact frequency found there. It is sent only while
    // its channel is still the player's, so a value left from before a retune is dropped, and only
    // for demodulators with station_match; a player without a demodulator counts as "AM".
    const auto* player = window.player.get();
    const auto khz = channel();
    if (player && player->frequency_exact && khz && player->frequency_exact->first == *khz &&
        demodulators::get(player->demodulator.value_or("AM")).station_match)
        out["exact_khz"] = rounded(player->frequency_exact->second, 4);
    // The passband is part of the database and logbook numbers because both lists are collected
    // with it: changing it can change the rows though no data did. With no passband the text goes
    // from "None0" to "None1" when the counter first rises.
    out["database"] = crc32_of(passband + std::to_string(*database_revision));
    out["logbook"] = crc32_of(passband, _logbook_revision());
    out["notes"] = _notes_revision();
    return out;
}

// ---- the Database panel

Json RemotePanels::_station(const frequency_list_dataset::FrequencyListDataset& station)
{
    const auto [line1, line2] = database_widget::station_description(station);
    Json out{{"frequency", station.frequency_exact_str},
             {"itu", station.country_itu},
             {"station", station.station},
             {"location", station.location},
             {"area", station.area},
             {"language", station.language},
             {"time_on", station.time_on_minutes},
             {"time_off", station.time_off_minutes},
             {"description", Json::array({line1, line2})}};
    // a notice (why the list has no stations) is read, never picked
    if (station.notice)
        out["notice"] = true;
    if (!station.fmlist_id.empty())
        out["fmlist_id"] = station.fmlist_id;
    // The exact values go out only with a positive precision, so a reader has to expect all three
    // keys to be absent.
    if (station.frequency_precision > 0) {
        out["exact"] = station.frequency_exact;
        out["exact_min"] = station.frequency_exact_min;
        out["exact_max"] = station.frequency_exact_max;
    }
    return out;
}

// Only the pointer is const, the counter behind it may rise. The next state() then has another
// "database" number.
void RemotePanels::_database_loaded() { ++*database_revision; }

Json RemotePanels::database_get(const Json& args)
{
    const auto khz = channel();
    const auto& sorted = country_container::get_sorted_locations();
    Json locations = Json::array();
    for (const auto& name : sorted)
        locations.push_back(name);
    locations.push_back("All");
    Json pc_locations = Json::array();
    // Stored names that are neither "All" nor a known location are dropped. If none remains, or
    // the preference is no list, the choice becomes "All".
    const Json stored = preferences::get_pref("gui", "flist_active_locations");
    if (stored.is_array())
        for (const Json& name : stored)
            if (name.is_string() && (name == "All" || std::find(sorted.begin(), sorted.end(), name.get<std::string>()) !=
                                                          sorted.end()))
                pc_locations.push_back(name);
    if (pc_locations.empty())
        pc_locations.push_back("All");
    Json out{{"locations", std::move(locations)},
             {"pc_locations", pc_locations},
             {"pc_on_air_only", remote_protocol::truthy(preferences::get_pref("database", "on_air_only"))}};
    // Without a channel the answer keeps the keys a panel reads, with empty values, but has no
    // "khz".
    if (!khz) {
        out["database"] = "";
        out["can_switch"] = false;
        out["have_language"] = false;
        out["station_space"] = 7;
        out["stations"] = Json::array();
        return out;
    }
    // A tablet's own choice of locations holds for this answer only and is not written to the
    // preferences. Without one the PC's choice applies, and an empty list counts as "All".
    const Json given = args.contains("locations") ? args["locations"] : pc_locations;
    if (!given.is_array() || !std::all_of(given.begin(), given.end(), [](const Json& n) { return n.is_string(); }))
        throw PanelError("bad_args", "locations must be a list of location names");
    std::vector<std::string> active;
    for (const Json& name : given)
        active.push_back(name.get<std::string>());
    if (active.empty())
        active = {"All"};
    const auto passband = _passband_hz();
    const bool free_tuning = passband.has_value();
    const auto [database, run_update] = database_widget::database_for(*khz, free_tuning);
    // An update may be due for the list just obtained. When its callback comes, the counter rises
    // and state() announces a change, so tablets fetch the panel again instead of waiting here for
    // the newer list.
    if (run_update)
        run_update(database_revision, [revision = std::weak_ptr<std::uint64_t>(database_revision)] {
            if (const auto held = revision.lock())
                ++*held;
        });
    // Stays empty when the channel has no database; the answer then has no stations and
    // have_language is false.
    std::vector<frequency_list_dataset::Record> stations;
    if (database)
        stations = database_widget::collect_stations(*database, *khz, active, country_container::get_dict_by_location(),
                                                     database_widget::passband_khz(*khz, passband));
    out["khz"] = *khz;
    out["database"] = database_widget::database_name(*khz, free_tuning);
    out["can_switch"] = database_widget::shortwave_choices(*khz, free_tuning).size() > 1;
    out["have_language"] = database && database->have_language();
    out["station_space"] = database_widget::station_space(stations);
    Json records = Json::array();
    for (const auto& station : stations)
        records.push_back(_station(*station));
    out["stations"] = std::move(records);
    return out;
}

Json RemotePanels::database_next_source(const Json& args)
{
    const double khz = _same_channel(args);
    const bool free_tuning = _passband_hz().has_value();
    // The switch itself happens inside this condition; false means there was nothing to switch to.
    // Only after it is the counter raised and the name read, so the answer names the new list.
    if (!database_widget::next_shortwave_source(khz, free_tuning))
        throw PanelError("unavailable", "there is no other list for this channel");
    _database_loaded();
    return Json{{"database", database_widget::database_name(khz, free_tuning)}};
}

// ---- the Logbook panel

bool RemotePanels::_in_analysis(const std::optional<DateTime>& date) const
{
    const auto* dc = window.dc.get();
    return date && dc && dc->date_begin && dc->date_end && *dc->date_begin <= *date && *date <= *dc->date_end;
}

// Shared by logbook_get and logbook_set_player, so a log can be picked only while it would also be
// listed.
std::vector<logbook_container::EntryPtr> RemotePanels::_listed_logs(double khz) const
{
    return logbook_widget::collect_log_entries(*logbook_container::get_logbook_container().snapshot(), khz, _passband_hz(),
                                               window.panel_channel_spacing_khz());
}

Json RemotePanels::logbook_get(const Json&)
{
    const auto khz = channel();
    if (!khz)
        return Json{{"entries", Json::array()}, {"station_location_length", 14}};
    const auto logs = _listed_logs(*khz);
    // Taken over all listed logs before any row is made, so that the rows share one column width.
    const int width = logbook_widget::station_location_width(logs);
    Json entries = Json::array();
    for (const auto& log : logs) {
        // the PC's columns: frequency, ITU, station and location, date, SINPO, details
        const auto cells = logbook_widget::entry_cells(*log, width);
        // The cells for ITU and for station and location are not sent as laid out; their contents
        // follow as separate texts. A log without an id is listed with null, and same_id then
        // never finds it for playing or downloading.
        entries.push_back({{"id", log->id ? Json(*log->id) : Json(nullptr)},
                           {"lead", cells[0].text},
                           {"tail", cells[3].text + "  " + cells[4].text},
                           {"details", remote_text::answer_text(cells[5].text)},
                           {"whole", remote_text::answer_lines(logbook_search::whole_lines(*log))},
                           {"date", log->date ? Json(_epoch_ms(*log->date)) : Json(nullptr)},
                           {"itu", remote_text::answer_text(log->itu_country)},
                           {"station", remote_text::answer_text(log->station)},
                           {"location", remote_text::answer_text(logbook_search::location_text(*log))},
                           {"frequency", log_frequency(*log)},
                           {"recording", !log->recording.empty()},
                           {"in_analysis", _in_analysis(log->date)}});
    }
    return Json{{"khz", *khz}, {"station_location_length", width}, {"entries", std::move(entries)}};
}

Json RemotePanels::logbook_set_player(const Json& args)
{
    const double khz = _same_channel(args);
    const Json id = arg(args, "id");
    for (const auto& log : _listed_logs(khz)) {
        if (!same_id(*log, id))
            continue;
        // Tested again although logbook_get sent "in_analysis", because the analysis on show may
        // have changed since.
        if (!_in_analysis(log->date))
            throw PanelError("unavailable", "the log is not in the analysis on show");
        window.logbook_widget_callback("set_player", log);
        return Json::object();
    }
    throw PanelError("unavailable", LOG_GONE);
}

// Looks through the whole logbook by id, so unlike the other logbook commands it needs no channel
// and no matching "khz".
Json RemotePanels::logbook_download_recording(const Json& args)
{
    const Json id = arg(args, "id");
    // a number past every id is none of them
    const auto wanted = id.is_number() && std::fabs(id.get<double>()) < 9e18 ? static_cast<long long>(id.get<double>()) : 0;
    const auto found = logbook_container::get_logbook_container().snapshot()->by_id(wanted);
    // by_id takes an integer, so the original number is compared once more: 12.5 was cut to 12 and
    // is refused here, and 1e19, turned into 0 because it does not fit 64 bits, cannot match
    // either.
    if (!found || !same_id(*found, id))
        throw PanelError("unavailable", LOG_GONE);
    const std::string& recording = found->recording;
    if (recording.empty())
        throw PanelError("unavailable", "the log has no recording");
    // One error for every way the file can be unusable, so the answer does not tell which test
    // failed.
    const PanelError missing("unavailable", "The recording " + recording + " is not in the logbook_recordings folder");
    // a plain file name whose file, links followed, lies in the folder itself
    if (!logbook_container::plain_file_name(recording))
        throw missing;
    const fs::path folder = osapi_directories::get_logbook_recordings_path();
    const fs::path path = folder / recording;
    std::error_code error;
    // canonical resolves links and fails if the file does not exist. The folder is resolved as
    // well, since it may itself be reached through a link and the two paths would then never be
    // equal. A link leading out of the folder, or into a subfolder of it, has another parent and
    // is refused. The last test of error covers resolving the folder.
    const fs::path real = fs::canonical(path, error);
    if (error || !fs::is_regular_file(real, error) || real.parent_path() != fs::canonical(folder, error) || error)
        throw missing;
    // Calling an empty std::function would throw, so this has to come before the offer.
    if (!offer_download)
        throw PanelError("unavailable", "downloads need the server");
    return Json{{"url", offer_download(path, false, nullptr)}, {"name", path.filename().string()}};
}

// ---- the Notes panel

void RemotePanels::_notes_changed()
{
    window.notebook_widget_callback("notebook_changed", channel().value_or(0), std::nullopt);
    if (window.notebook_widget && !window.notebook_widget->is_edit_mode())
        window.notebook_widget->update_list();
}

Json RemotePanels::notes_get(const Json&)
{
    const auto notebook = _notebook();
    if (!notebook)
        return Json{{"entries", Json::array()}, {"can_add", false}};
    // Pointers into the notebook, not copies; they hold because nothing alters it before the
    // answer is built.
    std::vector<const info_data::Note*> notes;
    for (const auto& note : *notebook)
        notes.push_back(&note);
    // Notes of the same date keep their notebook order, so repeated requests list them alike.
    std::stable_sort(notes.begin(), notes.end(), [](const auto* a, const auto* b) { return a->date < b->date; });
    Json entries = Json::array();
    for (const auto* note : notes)
        entries.push_back({{"date", _epoch_ms(note->date)}, {"text", note->text}});
    return Json{{"khz", *channel()}, {"entries", std::move(entries)}, {"can_add", true}};
}

namespace {

// Notes have no id, so one is named by its date in milliseconds and its text, both as the tablet
// last saw them. If either was edited meanwhile nothing matches, and the newer content is neither
// overwritten nor deleted. Of identical notes the first is taken. The iterator is good only until
// the notebook changes.
info_data::Notebook::iterator named_note(info_data::Notebook& notebook, const Json& original)
{
    if (!original.is_object())
        throw PanelError("bad_args", "original must be the note as notes.get gave it");
    const Json date = arg(original, "date");
    const Json text = arg(original, "text");
    const auto found = std::find_if(notebook.begin(), notebook.end(), [&](const info_data::Note& note) {
        return date.is_number() && text.is_string() && static_cast<double>(_epoch_ms(note.date)) == date.get<double>() &&
               note.text == text.get_ref<const std::string&>();
    });
    if (found == notebook.end())
        throw PanelError("unavailable", "the note has been changed meanwhile; see notes.get");
    return found;
}

} // namespace

Json RemotePanels::notes_save(const Json& args)
{
    _same_channel(args);
    const auto notebook = _notebook();
    if (!notebook)
        throw PanelError("unavailable", NO_NOTEBOOK);
    const Json text = arg(args, "text");
    if (!text.is_string())
        throw PanelError("bad_args", "text must be text");
    // The last check on the new values; up to here nothing has been altered, so a refused request
    // leaves the notebook as it was.
    const DateTime date = _from_epoch_ms(arg(args, "date"));
    // The presence of the key decides, not its value: with "original" a note is replaced in place,
    // and a null there is an error rather than a new note. Without the key the note is appended,
    // as notes_get sorts by date anyway.
    if (args.contains("original")) {
        const auto note = named_note(*notebook, args["original"]);
        note->date = date;
        note->text = text.get<std::string>();
    } else {
        notebook->push_back({date, text.get<std::string>()});
    }
    _notes_changed();
    return Json::object();
}

Json RemotePanels::notes_delete(const Json& args)
{
    _same_channel(args);
    const auto notebook = _notebook();
    if (!notebook)
        throw PanelError("unavailable", NO_NOTEBOOK);
    // named_note throws when it finds no match, so erase is never given the end iterator.
    notebook->erase(named_note(*notebook, arg(args, "original")));
    _notes_changed();
    return Json::object();
}

// Looks up no notebook, so the date need not belong to a saved note; a tablet can also play from a
// moment it has not stored.
Json RemotePanels::notes_play(const Json& args)
{
    const double khz = _same_channel(args);
    const DateTime date = _from_epoch_ms(arg(args, "date"));
    // the window plays from 3 s before the moment, as the PC panel's Play
    window.notebook_widget_callback("play", khz, date);
    return Json::object();
}

} // namespace remote_panels
