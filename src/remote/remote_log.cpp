/*
 * Serves the commands of a tablet's log editor by filling a LogEntry and turning it into the JSON
 * record the page shows. Opening picks one of three sources (the station passed in, a typed
 * frequency or a stored log), and all three end in _editor, so the record has one shape. Live
 * values such as date, SNR and phasing are asked of the main window through _callback at each
 * command. Refusals leave as LogError with a code and a message. The window must outlive the
 * RemoteLog, which holds it by reference.
 */
#include "remote/remote_log.h"

#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/preferences.h"
#include "logbook/log_input.h"
#include "logbook/logbook_search.h"
#include "panels/dialog_log_resources.h"
#include "panels/logbook_widget.h"
#include "player/player_controller.h"
#include "remote/remote_file_choice.h"
#include "remote/remote_text.h"
#include "stations/country_container.h"
#include "stations/language_container.h"
#include "stations/qth_container.h"
#include "ui/selection_grid.h"
#include "window/ostrelaWindow.h"

#include <algorithm>
#include <filesystem>
#include <variant>

namespace remote_log {

namespace fs = std::filesystem;
namespace rp = remote_protocol;
using remote_parts::arg;

namespace {

// Entries of the pickers' recent lists.
constexpr std::size_t RECENT_SIZE = 8;

// A null or a number becomes an empty text, so a callback without a value leaves its field blank
// instead of making get throw.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Cleans a stored preference before use. A value that is no array gives an empty list and items
// that are not text are dropped; used() relies on this when it converts the result to a vector of
// strings, which would throw on any other item.
Json strings_of(const Json& stored)
{
    Json list = Json::array();
    if (stored.is_array())
        for (const Json& item : stored)
            if (item.is_string())
                list.push_back(item);
    return list;
}

// A date text of the window's callback, written to the minute.
std::string minute_text(const Json& answer)
{
    // The answer must be text: unlike text_or_empty, get throws here on null.
    return helpers::date_to_string_m(helpers::string_to_date(answer.get<std::string>()));
}

// The channel as the PC's editor titles it: whole numbers without a point
// for a new log, a stored log's with one.
Json channel_value(double khz, bool floating)
{
    // The cast there and back finds whole numbers: 6070.0 returns equal and goes out as the
    // integer 6070, while 6070.5 becomes 6070, differs and stays floating. With floating set,
    // 6070.0 stays floating too.
    if (!floating && khz == static_cast<double>(static_cast<long long>(khz)))
        return static_cast<long long>(khz);
    return khz;
}

} // namespace

logbook_container::LogbookContainer& _container() { return logbook_container::get_logbook_container(); }

logbook_container::EntryPtr _entry_by_id(const Json& entry_id)
{
    if (entry_id.is_number() && !entry_id.is_boolean()) {
        // Read as a double so that 12 and 12.0 name the same log. The bound below comes before the
        // cast because converting a double outside the range of long long is undefined; 9e18 lies
        // just under that limit of about 9.22e18.
        const double wanted = entry_id.get<double>();
        // a number past every id is none of them
        const auto id = std::fabs(wanted) < 9e18 ? static_cast<long long>(wanted) : 0;
        // 12.5 was cut to 12 and fails the comparison, so a fraction never opens a neighbouring
        // log. Zero marks a number out of range, which means id 0 is not looked up either.
        if (id != 0 && static_cast<double>(id) == wanted)
            if (auto entry = _container().snapshot()->by_id(id))
                return entry;
    }
    // Reached by an id of the wrong type, a fraction and an unknown id alike, so callers get a
    // valid entry or this exception, never a null pointer.
    throw LogError("unavailable", "the log is not in the logbook any more");
}

std::string too_long_text(std::size_t bytes)
{
    // The limit is written out in bytes, 128 * 1024 = 131072.
    return "This log's texts are too long for the tablet's log editor (" + std::to_string(bytes) +
           " bytes, at most " + std::to_string(MOST_EDITED_BYTES) + "): open it in the log editor on the PC.";
}

namespace {

// The bytes of the texts a viewed log's editor carries.
std::size_t edited_bytes(const LogEntry& entry)
{
    std::size_t bytes = 0;
    // size() counts bytes, not characters, which is the unit of the limit. A text newly sent by
    // _editor for a viewed log has to be added here too, or the check in open() counts too little.
    for (const std::string* text : {&entry.station, &entry.language, &entry.lang_iso639_2, &entry.itu_country,
                                    &entry.details, &entry.details2, &entry.frequency_khz_exact, &entry.snr,
                                    &entry.recording, &entry.qth})
        bytes += text->size();
    bytes += logbook_search::location_text(entry).size();
    for (const auto& resource : entry.resources)
        bytes += resource.name.size();
    for (const auto& service : entry.upload)
        bytes += service.size();
    return bytes;
}

} // namespace

Json _digests_json(const log_merge::Digests& digests)
{
    // Starts as an object so that no digests give {} and not null, which _base_of would read as no
    // base at all.
    Json out = Json::object();
    for (const auto& [field, digest] : digests)
        out[field] = digest;
    return out;
}

std::optional<log_merge::Digests> _base_of(const Json& base)
{
    // No base and an empty base are different results: null gives none, while {} passes the test
    // below and gives an empty set of digests.
    if (base.is_null())
        return std::nullopt;
    // The object test is needed beside all_of, which would also accept an array of texts.
    const bool texts = base.is_object() && std::all_of(base.begin(), base.end(), [](const Json& v) { return v.is_string(); });
    if (!texts)
        throw LogError("bad_args", "base must be the log's base as log.open gave it");
    log_merge::Digests digests;
    for (const auto& [field, digest] : base.items())
        digests.emplace(field, digest.get<std::string>());
    return digests;
}

std::string _mode(const Json& args)
{
    // The type is tested before get, so a missing or non-text mode ends in the LogError below and
    // not in a JSON type error.
    const Json& mode = arg(args, "mode");
    if (mode.is_string() && std::find(MODES.begin(), MODES.end(), mode.get<std::string>()) != MODES.end())
        return mode.get<std::string>();
    throw LogError("bad_args", "mode must be database, manual or view");
}

RemoteLog::RemoteLog(ostrelaWindow::OstrelaWindow& window_)
    : window(window_), post([](log_uploader_mwlist::PostData form, std::function<void(bool)> done) {
          log_uploader_mwlist::post_in_background(std::move(form), std::move(done));
      })
{
}

remote_parts::Table<remote_parts::Method> RemoteLog::commands()
{
    // These commands answer with their return value. One that may have to wait belongs in
    // deferred_commands, whose methods also take a Reply.
    return remote_parts::methods_of(*this, {
        {"log.open", &RemoteLog::open},
        {"log.player", &RemoteLog::player},
        {"log.last_recording", &RemoteLog::last_recording},
        {"log.lists", &RemoteLog::lists},
        {"log.used", &RemoteLog::used},
        {"log.check_resource", &RemoteLog::check_resource},
        {"logbook.search_parameters", &RemoteLog::search_parameters},
        {"logbook.save_preset", &RemoteLog::save_preset},
    });
}

remote_parts::Table<remote_parts::ReplyingMethod> RemoteLog::deferred_commands()
{
    // The lambdas capture this, so the table must not be called once the RemoteLog is gone.
    return {{"log.save", [this](const Json& args, const remote_parts::Reply& reply) { return save(args, reply); }},
            {"log.delete", [this](const Json& args, const remote_parts::Reply& reply) { return delete_(args, reply); }},
            {"logbook.find", [this](const Json& args, const remote_parts::Reply& reply) { return find(args, reply); }}};
}

Json RemoteLog::_callback(const std::string& command, const Json& value)
{
    return window.log_widget_callback(command, value);
}

std::optional<double> RemoteLog::_channel() const
{
    // Callers have to handle the empty result: open() and player() turn it into their
    // "unavailable" refusals.
    if (!window.coordinates_player.is_valid())
        return std::nullopt;
    return window.coordinates_player.frequency_khz();
}

bool RemoteLog::_mwlist_allowed(const LogEntry& entry, bool viewer) { return log_input::mwlist_allowed(entry, viewer); }

// ---- log.open

Json RemoteLog::open(const Json& args)
{
    // _mode lets only the three modes through, so whatever passes the view and manual branches
    // below is database.
    const std::string mode = _mode(args);
    if (mode == "view") {
        const auto entry = _entry_by_id(arg(args, "id"));
        // told at once, never sent: the answer would not fit the page's bounds
        if (const std::size_t bytes = edited_bytes(*entry); bytes > MOST_EDITED_BYTES)
            throw LogError("unavailable", too_long_text(bytes));
        return _editor(*entry, mode, channel_value(entry->frequency_khz, true));
    }
    // Handled before the channel is read, so a typed frequency can be logged while the player has
    // no valid position.
    if (mode == "manual") {
        const auto [entry, frequency] = _manual_entry(arg(args, "frequency"));
        return _editor(entry, mode, frequency);
    }
    const auto channel = _channel();
    const Json& station = arg(args, "station");
    if (!channel)
        throw LogError("unavailable", "the player is on no channel");
    // Rows marked as a notice are no stations and are refused. contains is asked first because
    // operator[] on a const Json is undefined for an absent key.
    if (!station.is_object() || (station.contains("notice") && station["notice"] == true))
        throw LogError("bad_args", "station must be a station of database.get");
    LogEntry entry;
    entry.frequency_khz = *channel;
    // Null becomes an empty text and other values go through text_form, so a station's field need
    // not be a string.
    const auto text = [&](const char* key) {
        const Json& value = arg(station, key);
        return value.is_null() ? std::string() : rp::text_form(value);
    };
    entry.station = text("station");
    std::string location = text("location");
    const std::string area = text("area");
    // Location "Nauen" with area "Brandenburg" becomes "Nauen (Brandenburg)". An area without a
    // location is dropped.
    if (!area.empty() && !location.empty())
        location += " (" + area + ")";
    entry.location = location;
    entry.itu_country = text("itu");
    entry.language = text("language");
    // Derived from the language name, so it must follow the line that sets it.
    entry.lang_iso639_2 = language_container::get_alpha_3b_from_fullname(entry.language);
    if (const Json& id = arg(station, "fmlist_id"); !id.is_null())
        entry.fmlist_id = rp::text_form(id);
    entry.frequency_khz_exact = text_or_empty(_callback("get_frequency_khz_exact"));
    // The date is required: _editor throws on an entry without one.
    entry.date = helpers::string_to_date(_callback("get_current_date").get<std::string>());
    const Json phasing = _callback("get_phasing");
    // Phasing stays unset unless the window gives an object, and _editor then leaves the key out.
    if (phasing.is_object())
        entry.phasing = phasing;
    entry.snr = text_or_empty(_callback("get_snr"));
    // The channel is passed beside the entry because the entry holds a plain double, which cannot
    // say whether to write a whole number.
    return _editor(entry, mode, channel_value(*channel, false));
}

std::pair<LogEntry, Json> RemoteLog::_manual_entry(const Json& frequency)
{
    // Only text is parsed. A JSON number is refused like an unreadable text, with its own value in
    // the message.
    const auto channel = frequency.is_string() ? log_input::manual_frequency(frequency.get<std::string>())
                                               : std::nullopt;
    if (!channel)
        throw LogError("bad_args", rp::text_form(frequency) + " is not a valid number.");
    LogEntry entry;
    entry.frequency_khz = std::visit([](auto khz) { return static_cast<double>(khz); }, *channel);
    entry.date = helpers::string_to_date(_callback("get_current_date").get<std::string>());
    // The variant is visited a second time to keep its type: the entry above took a double, while
    // the wire value stays whole or fractional as it was parsed.
    return {entry, std::visit([](auto khz) { return Json(khz); }, *channel)};
}

Json RemoteLog::_editor(const LogEntry& entry, const std::string& mode, const Json& frequency)
{
    const bool viewer = mode == "view";
    const bool allow = _mwlist_allowed(entry, viewer);
    // The date is dereferenced below without another test, so this check must stay ahead of it.
    if (!entry.date)
        throw std::runtime_error("the log has no date");
    Json editor = Json::object();
    editor["mode"] = mode;
    editor["viewer"] = viewer;
    editor["title"] = std::string(viewer ? " View Log for " : " New Log for ") + rp::text_form(frequency) + " kHz";
    editor["frequency_khz"] = frequency;
    editor["fields"] = {{"station", entry.station},
                        {"location", entry.location.value_or("")},
                        {"date", helpers::date_to_string_m(*entry.date)},
                        {"language", entry.language},
                        {"lang_iso639_2", entry.lang_iso639_2},
                        {"itu_country", entry.itu_country},
                        {"details", entry.details},
                        {"details2", entry.details2},
                        {"frequency_khz_exact", entry.frequency_khz_exact},
                        {"snr", entry.snr}};
    // the PC's editor shows a stored SINPO of five characters, else none
    Json sinpo = Json::array();
    // A stored "45444" gives "4","5","4","4","4". A stored "4544" has four characters and gives
    // five dashes, as does every new log; the size test also keeps substr within the text.
    for (std::size_t i = 0; i < 5; ++i)
        sinpo.push_back(viewer && entry.sinpo.size() == 5 ? entry.sinpo.substr(i, 1) : std::string("-"));
    editor["sinpo"] = sinpo;
    editor["recording"] = entry.recording.empty() ? std::string(log_input::NO_RECORDING_TEXT) : entry.recording;
    editor["phasing_text"] = log_input::phasing_text(entry.phasing);
    Json resources = Json::array();
    for (const auto& resource : entry.resources)
        resources.push_back(resource.name);
    editor["resources"] = resources;
    // Both switches stay off when MWLIST is not allowed, and the preference is then not even read.
    Json mwlist = {{"allowed", allow}, {"on", false}, {"offset_allowed", false}};
    if (allow) {
        // The preference's name depends on the frequency, so the switch can start differently from
        // one log to another.
        mwlist["on"] = preferences::get_pref_bool("log", log_input::mwlist_switch_preference(entry.frequency_khz));
        mwlist["offset_allowed"] = window.get_calibration_method_digits() == 4;
    }
    editor["mwlist"] = mwlist;
    if (entry.phasing)
        editor["phasing"] = *entry.phasing;
    // An empty id and "0" both count as no id. The key is then absent, not blank, as with phasing
    // above.
    if (entry.fmlist_id && !entry.fmlist_id->empty() && *entry.fmlist_id != "0")
        editor["fmlist_id"] = *entry.fmlist_id;
    if (viewer) {
        if (entry.id)
            editor["id"] = *entry.id;
        // what the save patches: the fields as this editor finds them
        editor["base"] = _digests_json(log_merge::digests(entry));
        editor["rx_qth_name"] = entry.qth;
        // Each service is followed by a space, so uploads A and B read "Log published to A B "
        // with a space at the end.
        std::string published = entry.upload.empty() ? "Log was not published" : "Log published to ";
        for (const auto& service : entry.upload)
            published += service + " ";
        editor["upload_text"] = published;
        return editor;
    }
    const Json name = _callback("log_rx_qth_name");
    // Both keys are left out unless the window names a location, the container knows that name and
    // the entry has a uuid, which is how lists() identifies locations. A viewed log has returned
    // above with its own stored name.
    if (name.is_string())
        if (const auto* qth = qth_container::get_qth_container().get_entry(std::nullopt, name.get<std::string>());
            qth && qth->uuid) {
            editor["rx_qth_name"] = qth->name;
            editor["rx_qth"] = *qth->uuid;
        }
    return editor;
}

// ---- the editor's buttons and pickers

Json RemoteLog::player(const Json& args)
{
    const Json& khz = arg(args, "khz");
    const auto channel = _channel();
    // Guards against a player tuned elsewhere since the editor opened: with the page on 6070 and
    // the player on 6075, the readings would belong to another channel. The comparison is exact,
    // and an integer 6070 from the page equals 6070.0.
    if (!channel || !khz.is_number() || khz.get<double>() != *channel)
        throw LogError("unavailable", "the player is on another frequency");
    Json readout = Json::object();
    readout["date"] = minute_text(_callback("get_current_date"));
    readout["exact"] = text_or_empty(_callback("get_frequency_khz_exact", true));
    readout["snr"] = text_or_empty(_callback("get_snr"));
    const Json phasing = _callback("get_phasing");
    if (phasing.is_object())
        readout["phasing"] = phasing;
    // Written even without phasing, whereas the phasing key itself is then missing.
    readout["phasing_text"] =
        log_input::phasing_text(phasing.is_object() ? std::optional<Json>(phasing) : std::nullopt);
    return readout;
}

Json RemoteLog::last_recording(const Json&)
{
    // An empty object means there is no recording to offer. It is not an error, and the same
    // answer follows below when the name is empty.
    if (!window.player)
        return Json::object();
    const auto [khz, date, name] = window.player->get_last_recording();
    if (name.empty())
        return Json::object();
    Json recording = Json::object();
    // Only the file's name is sent, without its folder: "/rec/a.wav" becomes "a.wav".
    recording["filename"] = fs::path(name).filename().string();
    recording["frequency_khz"] = khz;
    recording["date"] = date ? helpers::date_to_string_m(*date) : std::string();
    return recording;
}

Json RemoteLog::lists(const Json&)
{
    Json lists = Json::object();
    Json countries = Json::array();
    for (const auto& country : country_container::get_list())
        countries.push_back({{"designation", country.designation},
                             {"symbol", country.symbol},
                             {"location", country.location},
                             {"search", country.search_text}});
    lists["countries"] = std::move(countries);
    Json languages = Json::array();
    for (const auto& language : language_container::get_list())
        languages.push_back(
            {{"name", language.name}, {"alpha3b", language.alpha3b}, {"search", language.search_text.toStdString()}});
    lists["languages"] = std::move(languages);
    lists["lru_countries"] = strings_of(preferences::get_pref("log", "lru_countries"));
    lists["lru_languages"] = strings_of(preferences::get_pref("log", "lru_languages"));
    Json qths = Json::array();
    const auto& locations = qth_container::get_qth_container().get_qth_list();
    for (const auto& qth : locations) {
        // Counts the locations accepted so far, so those skipped below do not use up the limit.
        if (qths.size() == remote_text::MOST_LISTED)
            break;
        // a location is picked by its uuid, given back as it is
        if (!remote_text::fits_answer(qth.uuid.value_or("")))
            continue;
        qths.push_back({{"uuid", qth.uuid.value_or("")},
                        {"name", remote_text::answer_text(qth.name)},
                        {"mwlist_id", remote_text::answer_text(qth.mwlist_id)}});
    }
    lists["qths"] = std::move(qths);
    // Counts every stored location, including those skipped or past the limit, so it can exceed
    // the length of qths.
    lists["qths_count"] = locations.size();
    return lists;
}

Json RemoteLog::used(const Json& args)
{
    // Country and language are independent: a key that is missing, empty or not text is passed
    // over and its recent list stays as it was.
    for (const auto& [key, preference] : {std::pair{"country", "lru_countries"}, std::pair{"language", "lru_languages"}}) {
        const Json& picked = arg(args, key);
        if (!picked.is_string() || picked.get<std::string>().empty())
            continue;
        auto recent = strings_of(preferences::get_pref("log", preference)).get<std::vector<std::string>>();
        selection_grid::update_recent(recent, picked.get<std::string>(), RECENT_SIZE);
        // Shortens a list that is still over eight. The test is needed because resize would pad a
        // shorter list with empty texts.
        if (recent.size() > RECENT_SIZE)
            recent.resize(RECENT_SIZE);
        preferences::set_pref("log", preference, Json(recent));
    }
    return Json::object();
}

Json RemoteLog::check_resource(const Json& args)
{
    const Json& name = arg(args, "name");
    if (!name.is_string())
        throw LogError("bad_args", "name must be text");
    const std::string trimmed(helpers::unicode_trim(name.get<std::string>()));
    // The placeholder text counts as nothing entered.
    if (trimmed.empty() || trimmed == dialog_log_resources::PLACEHOLDER)
        throw LogError("bad_args", "Enter a valid URL or file path");
    // An address skips the file checks. A path must pass both before its folder is remembered, so
    // a refused one leaves the preference unchanged; "/docs/a.pdf" stores "/docs".
    if (!dialog_log_resources::is_address(trimmed)) {
        if (const auto error = dialog_log_resources::resource_error(trimmed))
            throw LogError("bad_args", error->second);
        if (const auto refusal = remote_file_choice::unoffered(remote_file_choice::Purpose::resource, trimmed))
            throw LogError(refusal->code, refusal->message);
        preferences::set_pref("log", "resources_path", fs::path(trimmed).parent_path().string());
    }
    // The page gets the trimmed name back, which can differ from what it sent.
    return {{"name", trimmed}};
}

void RemoteLog::_saved()
{
    // The panel may not exist, in which case only the log tags are refreshed.
    if (window.logbook_widget)
        window.logbook_widget->update_list();
    window.update_log_tags();
}

} // namespace remote_log
