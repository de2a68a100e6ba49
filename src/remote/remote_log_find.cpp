// RemoteLog's Find in Logs: the PC's tidying, check and search of the four
// fields, its list lines, and the last search and presets in the PC's own
// preference.
#include "remote/remote_log.h"

#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/preferences.h"
#include "logbook/logbook_search.h"
#include "remote/remote_text.h"

#include <cmath>

namespace remote_log {

namespace rp = remote_protocol;
using logbook_search::SEARCH_KEYS;
using remote_parts::arg;

namespace {

constexpr int PRESETS = 4;

// Whatever the preference holds, callers get an object: any other kind is replaced by an empty
// one, so they can read and set keys without a check of their own.
Json stored_parameters()
{
    const Json stored = preferences::get_pref("log", "logbook_search_parameters");
    return stored.is_object() ? stored : Json::object();
}

std::string stored_text(const Json& record, const std::string& key)
{
    const Json& value = arg(record, key.c_str());
    return value.is_null() ? std::string() : rp::text_form(value);
}

// The four titles, "" for a preset never saved.
Json preset_titles(const Json& record)
{
    const Json& titles = arg(record, "presets");
    // An absent, empty or non-array value starts from an empty list, which is then padded: one
    // stored title becomes that title followed by three "". save_preset relies on the padding when
    // it sets titles[n - 1].
    Json list = titles.is_array() && !titles.empty() ? titles : Json::array();
    while (list.size() < PRESETS)
        list.push_back("");
    return list;
}

} // namespace

// Returns the tidied texts, the lists that belong to them and the whole stored record. The
// frequencies are checked before set_pref, so refused fields do not replace the last search.
std::tuple<Json, Json, Json> RemoteLog::_search_fields(const Json& args)
{
    Json texts = Json::object();
    Json items = Json::object();
    for (const std::string& key : SEARCH_KEYS) {
        const Json& value = arg(args, key.c_str());
        // Null counts as an empty field; a number or a list is refused rather than turned into
        // text.
        if (!value.is_null() && !value.is_string())
            throw LogError("bad_args", key + " must be text");
        auto [tidied, list] = logbook_search::clean_up_list(value.is_string() ? value.get<std::string>() : "",
                                                            key == "countries");
        texts[key] = tidied;
        items[key] = list;
    }
    if (const auto error = logbook_search::frequency_error(items["frequencies"].get<std::vector<std::string>>()))
        throw LogError("bad_args", *error);
    // The stored record is the base because it also holds the presets, which a fresh object would
    // wipe out.
    Json record = stored_parameters();
    for (const std::string& key : SEARCH_KEYS)
        record[key] = texts[key];
    preferences::set_pref("log", "logbook_search_parameters", record);
    return {texts, items, record};
}

Json RemoteLog::search_parameters(const Json&)
{
    const Json record = stored_parameters();
    Json result = Json::object();
    for (const std::string& key : SEARCH_KEYS)
        result[key] = stored_text(record, key);
    Json presets = Json::array();
    const Json titles = preset_titles(record);
    // Preset fields lie flat in the same record as the last search, under the key with the
    // preset's number added: preset 2 has its frequencies in "frequencies2" and its title in
    // titles[1].
    for (std::size_t n = 1; n <= titles.size(); ++n) {
        Json fields = Json::object();
        for (const std::string& key : SEARCH_KEYS)
            fields[key] = stored_text(record, key + std::to_string(n));
        presets.push_back({{"title", titles[n - 1]}, {"fields", std::move(fields)}});
    }
    result["presets"] = std::move(presets);
    return result;
}

std::optional<Json> RemoteLog::find(const Json& args, const remote_parts::Reply& reply)
{
    const auto searched = _search_fields(args);
    const Json& texts = std::get<0>(searched);
    // Copies a list out, so that the read callback owns its data and does not depend on searched,
    // which ends with this call.
    const auto list = [&searched](const char* key) { return std::get<1>(searched)[key].get<std::vector<std::string>>(); };
    // the logbook is walked and the answer written on the logbook's reader
    _container().read([texts, frequencies = list("frequencies"), stations = list("stations"),
                       countries = list("countries"), details = list("details"),
                       reply](const logbook_container::SnapshotPtr& logbook) -> std::function<void()> {
        const auto found = logbook_search::search(logbook->entries(), frequencies, stations, countries, details);
        // _found runs here, while the capture is set up, so the returned function has just the
        // reply left to send. The lambda does not capture this, so _found has to stay static.
        return [reply, result = _found(texts, found)] { reply(result); };
    });
    return std::nullopt;
}

Json RemoteLog::_found(const Json& texts, const std::optional<std::vector<logbook_container::EntryPtr>>& found)
{
    Json result = {{"fields", texts}};
    // Without a result the answer holds the fields alone; a search that ran but found nothing
    // still carries an empty "entries" list.
    if (!found)
        return result;
    const int width = logbook_search::station_location_width(*found);
    result["station_location_length"] = width;
    Json entries = Json::array();
    for (const auto& log : *found) {
        // The exact text wins if it parses to a finite number; when it is empty, unreadable or
        // infinite, the plain frequency_khz is sent instead.
        const auto exact = log->frequency_khz_exact.empty() ? std::nullopt : helpers::to_real(log->frequency_khz_exact);
        const std::string& language = !log->language.empty() ? log->language : log->lang_iso639_2;
        entries.push_back({{"id", log->id ? Json(*log->id) : Json()},
                           {"lead", logbook_search::lead_text(*log)},
                           {"date", log->date ? Json(_epoch_ms(*log->date)) : Json()},
                           {"frequency", exact && std::isfinite(*exact) ? *exact : log->frequency_khz},
                           {"itu", remote_text::answer_text(log->itu_country)},
                           {"station", remote_text::answer_text(log->station)},
                           {"location", remote_text::answer_text(logbook_search::location_text(*log))},
                           {"language", remote_text::answer_text(language)},
                           {"details", remote_text::answer_text(logbook_search::details_text(*log))},
                           {"whole", remote_text::answer_lines(logbook_search::whole_lines(*log))}});
    }
    result["entries"] = std::move(entries);
    return result;
}

Json RemoteLog::save_preset(const Json& args)
{
    const Json& index = arg(args, "index");
    const Json& title = arg(args, "title");
    // Anything but a number becomes 0 and so fails the range check. The range is tested before the
    // cast, since casting a double too large for int is undefined; 3.0 passes, 2.5 is refused
    // because the cast gives 2.
    const double number = index.is_number() ? index.get<double>() : 0;
    const bool usable_index = number >= 1 && number <= PRESETS && number == static_cast<int>(number);
    const std::string trimmed = title.is_string() ? std::string(helpers::unicode_trim(title.get<std::string>())) : "";
    if (!usable_index || trimmed.empty())
        throw LogError("bad_args", "index 1-4 and a title");
    const int n = static_cast<int>(number);
    // Saving a preset also makes these fields the last search. The record returned already holds
    // them, so the second set_pref below adds the preset without losing that change.
    auto [texts, items, record] = _search_fields(args);
    for (const std::string& key : SEARCH_KEYS)
        record[key + std::to_string(n)] = texts[key];
    Json titles = preset_titles(record);
    titles[static_cast<std::size_t>(n - 1)] = trimmed;
    record["presets"] = titles;
    preferences::set_pref("log", "logbook_search_parameters", record);
    return search_parameters({});
}

} // namespace remote_log
