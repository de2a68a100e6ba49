/*
 * Answers the remote "live." commands: it lists what a session can be started with, checks a
 * choice, starts and stops live listening, and reads and stores the options of the analyses.
 * check() and start() share one path: _configuration() turns the arguments into a receiver key,
 * its settings and a QTH entry, and _error() says why these cannot be used, if so. start() then
 * saves them to the preferences before it switches listening on. Malformed arguments and refusals
 * mostly leave as a LiveError, while an unusable choice in check() is an ordinary answer.
 * options() replies later, because the presets file is read by a worker that gets copies of the
 * settings.
 */
#include "remote/remote_live.h"

#include "remote/remote_carrier.h"
#include "remote/remote_ui.h"

#include "analysis/analysis_option_forms.h"
#include "analysis/analysis_options.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "devices/calibration_presets.h"
#include "devices/file_monitor.h"
#include "devices/sdr_calibration.h"
#include "devices/sdr_device_file_monitor.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_presets.h"
#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_calibration.h"
#include "livedialog/dialog_live_common.h"
#include "livedialog/dialog_live_presets.h"
#include "remote/remote_analysis.h"
#include "remote/remote_text.h"
#include "stations/qth_container.h"
#include "ui/query_dialog.h"
#include "window/ostrelaWindow.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>

namespace remote_live {

using remote_parts::arg;

namespace {

const sdr_device_module::DeviceModule& monitor() { return sdr_device_file_monitor::module(); }

// The setting is dereferenced unchecked, so the File Monitor's module must name one.
const std::string& monitor_path_key() { return *monitor().SOURCE_PATH_SETTING; }

template <std::size_t N>
bool among(const char* const (&keys)[N], const std::string& key)
{
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

template <std::size_t N>
std::string joined(const char* const (&keys)[N])
{
    std::string text;
    for (const char* key : keys)
        text += (text.empty() ? "" : ", ") + std::string(key);
    return text;
}

bool is_monitor_analysis(const Json& analysis)
{
    return analysis.is_string() && std::any_of(monitor().ANALYSIS_TYPES.begin(), monitor().ANALYSIS_TYPES.end(),
                                               [&](const auto& type) { return type.key == analysis; });
}

bool is_method(const Json& method)
{
    return method.is_string() && std::any_of(std::begin(sdr_calibration::METHODS), std::end(sdr_calibration::METHODS),
                                             [&](const auto& m) { return method == m.first; });
}

// Anything but a non-empty text falls back to the first analysis type, so that list must not be
// empty. A stored text is returned without a check that it is a known analysis.
std::string stored_analysis(const Json& settings)
{
    const Json& stored = sdr_device_module::entry(settings, "analysis_type");
    if (stored.is_string() && !stored.get<std::string>().empty())
        return stored.get<std::string>();
    return monitor().ANALYSIS_TYPES.front().key;
}

// Same keys with equal values, whatever their order.
bool same_settings(const Json& a, const Json& b)
{
    // The round trip through text puts both into plain nlohmann::json, whose objects keep their
    // keys sorted, so the order of insertion drops out. Numbers compare by value: 1 equals 1.0.
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

Json summary_list(const sdr_presets::Preset& preset)
{
    const auto values = sdr_presets::summary(preset);
    return Json(std::vector<std::string>(values.begin(), values.end()));
}

// A stored key that is no text, or that no module answers to, gives way to the default receiver,
// and the settings are then read for the key that was settled on.
std::pair<std::string, Json> current_configuration()
{
    const Json stored = preferences::get_pref("sdr", "device");
    std::string key = stored.is_string() ? stored.get<std::string>() : std::string();
    if (!sdr_devices::get_module(key))
        key = sdr_devices::default_key();
    return {key, sdr_devices::get_settings(key)};
}

// Each receiver's stored settings, which a preset is laid over.
using DeviceSettings = std::map<std::string, Json>;

// Lays the preset over the stored settings of its own receiver, key by key: {a: 1, b: 2} under a
// preset of {b: 3} gives {a: 1, b: 3}. What the preset does not name keeps its stored value. A
// receiver missing from `stored` starts from an empty object.
std::pair<std::string, Json> with_preset(const sdr_presets::Preset& preset, const DeviceSettings& stored)
{
    const std::string key = preset.value(sdr_presets::DEVICE_KEY, std::string());
    const auto found = stored.find(key);
    Json settings = found == stored.end() ? Json::object() : found->second;
    const Json laid = sdr_presets::preset_settings(preset.value(sdr_presets::SETTINGS_KEY, Json::object()));
    for (const auto& [name, value] : laid.items())
        settings[name] = value;
    return {key, settings};
}

// The first supported preset that would change nothing wins, so of two equal presets the earlier
// one is named. Each is laid over the stored settings before comparing, because a preset may hold
// only some of the keys.
std::string matching_preset(const sdr_presets::Presets& presets, const std::string& key, const Json& settings,
                            const DeviceSettings& stored)
{
    for (const auto& preset : presets) {
        if (!sdr_presets::is_supported(preset))
            continue;
        const auto [preset_key, preset_settings] = with_preset(preset, stored);
        if (preset_key == key && same_settings(preset_settings, settings))
            return preset.value(sdr_presets::NAME_KEY, std::string());
    }
    return CURRENT;
}

// The choices' members that come of the presets file: the first presets
// offered, how many there are and the one the current settings match.
void add_presets(Json& result, const std::string& key, const Json& settings, const DeviceSettings& stored)
{
    // This runs in the worker of options(), so it works on the copies passed in and leaves the
    // window alone. An exception here, such as a name that is no text, is caught there and becomes
    // a failed reply.
    const auto presets = sdr_presets::get_presets();
    Json listed = Json::array();
    for (const auto& preset : presets) {
        // a preset is picked by its name, given back as it is
        const std::string& name = preset[sdr_presets::NAME_KEY].get_ref<const std::string&>();
        // The limit counts the presets taken so far; one skipped for its name uses up no place.
        if (listed.size() == remote_text::MOST_LISTED)
            break;
        // A name that does not fit is left out rather than altered, since find_preset() could not
        // find the preset by a changed name.
        if (remote_text::fits_answer(name))
            listed.push_back({{"name", name},
                              {"summary", summary_list(preset)},
                              {"supported", sdr_presets::is_supported(preset)}});
    }
    result["presets"] = std::move(listed);
    // The count is of the whole file, so it can exceed the length of the list. The match below
    // also looks at the whole file and may name a preset that is not listed.
    result["presets_count"] = presets.size();
    result["preset"] = matching_preset(presets, key, settings, stored);
}

} // namespace

std::optional<std::string> _dialog_open() { return remote_ui::live_dialog_refusal(); }

// ---- File Monitor

std::optional<std::vector<std::string>> _fitting_analyses(const Json& path)
{
    file_monitor::Monitored monitored;
    try {
        monitored = file_monitor::resolve(path, false);
    } catch (const file_monitor::MonitorError&) {
        // None means that the path could not be resolved. An empty list, by contrast, means that
        // it was resolved but no analysis fits its newest recording.
        return std::nullopt;
    }
    std::vector<std::string> fitting;
    for (const auto& type : monitor().ANALYSIS_TYPES)
        if (!file_monitor::analysis_error(type.key, *monitored.newest()))
            fitting.push_back(type.key);
    return fitting;
}

// Keeps the stored analysis when it fits, and also when the path cannot be resolved or nothing
// fits, since there is then nothing better to offer. Otherwise the first fitting one in the
// module's order is taken.
std::string _fitting_analysis(const Json& settings)
{
    const std::string stored = stored_analysis(settings);
    const Json& path = sdr_device_module::entry(settings, monitor_path_key());
    const auto fitting = _fitting_analyses(path.is_null() ? Json("") : path);
    if (!fitting || fitting->empty() || std::find(fitting->begin(), fitting->end(), stored) != fitting->end())
        return stored;
    return fitting->front();
}

// Brings a value from the page into the form the settings hold: true becomes 1.0, the integer 5
// becomes 5.0 and null becomes an empty text. Texts go through the dialog's own reading, and
// arrays or objects are first turned into text.
Json _entered(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();  // decoded JSON numbers are finite
    if (value.is_null())
        return "";
    // the page's own reading: a text that is no finite number (also "nan"
    // and "inf") stays text, so the settings' check refuses it in its words
    return dialog_live_common::typed_value(value.is_string() ? value.get<std::string>()
                                                             : remote_protocol::text_form(value));
}

// Changes `settings` in place. The keys and the method are checked before the first write, so a
// LiveError from here leaves the settings as they were.
void _apply_calibration(Json& settings, const Json& calibration)
{
    // One unknown key refuses the whole object, and so does a value that is no object; the flag
    // also keeps the loop from running over the latter.
    bool keys_known = calibration.is_object();
    for (auto it = calibration.begin(); keys_known && it != calibration.end(); ++it)
        keys_known = among(CALIBRATION_KEYS, it.key());
    if (!keys_known)
        throw LiveError("bad_args", "calibration must be an object of " + joined(CALIBRATION_KEYS));
    // Without a method in the arguments the stored one is used, and it has to pass the same check.
    const Json method = calibration.contains("calibration_method")
                            ? calibration["calibration_method"]
                            : sdr_device_module::entry(settings, "calibration_method");
    if (!is_method(method))
        throw LiveError("bad_args", "calibration_method must be one of the methods of live.monitor_options");
    settings["calibration_method"] = method;
    // A field that was not sent keeps its stored value; one sent as null is overwritten with an
    // empty text.
    for (const char* key : CALIBRATION_FIELDS)
        if (calibration.contains(key))
            settings[key] = _entered(calibration[key]);
    // Leaving the name out keeps the stored preset name, whereas null or blanks clear it to null
    // below.
    if (!calibration.contains("calibration_preset_name"))
        return;
    const Json& given = calibration["calibration_preset_name"];
    const std::string name =
        given.is_null() ? std::string()
                        : sdr_presets::trimmed(given.is_string() ? given.get<std::string>() : remote_protocol::text_form(given));
    settings["calibration_preset_name"] = name.empty() ? Json(nullptr) : Json(name);
    if (name.empty())
        return;
    // This comes last so that the named preset wins over the values entered above; a key of
    // _PRESET_KEYS that it lacks is set to null. When no data is found for the name, the name and
    // the entered values stay.
    if (const auto preset = calibration_presets::get_data(name))
        for (const char* key : _PRESET_KEYS)
            settings[key] = preset->contains(key) ? (*preset)[key] : Json(nullptr);
}

std::pair<std::string, Json> _monitor_configuration(const Json& path, const Json& analysis, const Json& calibration)
{
    Json settings = sdr_devices::get_settings(monitor().KEY);
    // The path must be in the settings before the analysis is chosen, because _fitting_analysis()
    // reads it from there.
    settings[monitor_path_key()] = file_monitor::clean_path(path);
    if (analysis.is_null())
        settings["analysis_type"] = _fitting_analysis(settings);
    else if (is_monitor_analysis(analysis))
        settings["analysis_type"] = analysis;
    else
        throw LiveError("bad_args", "analysis must be one of the analyses of live.monitor_options");
    if (!calibration.is_null())
        _apply_calibration(settings, calibration);
    return {monitor().KEY, settings};
}

Json _monitor_summary(const Json& settings)
{
    const auto summary = monitor().source_summary(settings);
    Json rows = Json::array();
    // Without rows from the source there is no table, not even a lone "Analysis" row.
    if (summary.rows.empty())
        return rows;
    for (const auto& [title, value] : summary.rows)
        rows.push_back({title, value});
    const Json& analysis = sdr_device_module::entry(settings, "analysis_type");
    std::string text = analysis.is_string() ? analysis.get<std::string>() : std::string();
    // The title replaces the key for display; a key that matches no type is shown as it is.
    for (const auto& type : monitor().ANALYSIS_TYPES)
        if (type.key == text)
            text = type.title;
    rows.push_back({"Analysis", text});
    return rows;
}

// ---- the part

RemoteLive::RemoteLive(ostrelaWindow::OstrelaWindow& window)
    : window(window), as_client([](std::function<void()> function) { return function; })
{
}

remote_parts::Table<remote_parts::Method> RemoteLive::commands()
{
    return remote_parts::methods_of(*this, {
        {"live.check", &RemoteLive::check},
        {"live.start", &RemoteLive::start},
        {"live.stop", &RemoteLive::stop},
        {"live.monitor_options", &RemoteLive::monitor_options},
        {"live.analysis_options", &RemoteLive::analysis_options},
        {"live.analysis_options_save", &RemoteLive::save_analysis_options},
    });
}

// Kept apart from commands() because its answer is given through `reply` after the method has
// returned.
remote_parts::Table<remote_parts::ReplyingMethod> RemoteLive::deferred_commands()
{
    return {{"live.options", [this](const Json& args, const remote_parts::Reply& reply) { return options(args, reply); }}};
}

Json RemoteLive::state()
{
    Json live = {{"active", window.live_enabled}};
    if (window.live_enabled && window.live_device_text && !window.live_device_text->empty())
        live["device"] = *window.live_device_text;
    return live;
}

// ---- choices, check, start and stop

std::optional<Json> RemoteLive::options(const Json&, const remote_parts::Reply& reply)
{
    // what the window holds is taken here; the presets file is read after
    // every write given before, off the window's thread
    const auto [key, settings] = current_configuration();
    // The presets can belong to different receivers, so the worker needs the settings of each one
    // to lay them over.
    DeviceSettings stored;
    for (const std::string& device : sdr_devices::device_keys())
        stored.emplace(device, sdr_devices::get_settings(device));
    Json result;
    result["columns"] = Json(std::vector<std::string>(sdr_presets::SUMMARY_TITLES.begin(), sdr_presets::SUMMARY_TITLES.end()));
    // The current settings are dressed up as a preset so that their summary has the same columns
    // as the listed presets.
    result["current"] = {{"summary", summary_list(sdr_presets::make_preset(CURRENT, key, settings))}};
    Json modes = Json::array();
    for (const auto& mode : sdr_recording::MODES)
        modes.push_back({{"key", mode.value}, {"title", mode.label}});
    result["modes"] = std::move(modes);
    result["mode"] = sdr_recording::mode(settings);
    Json qths = Json::array();
    const auto& locations = qth_container::get_qth_container().get_qth_list();
    for (const auto& entry : locations) {
        if (qths.size() == remote_text::MOST_LISTED)
            break;
        // a location is picked by its uuid, given back as it is
        if (entry.uuid && !remote_text::fits_answer(*entry.uuid))
            continue;
        // An entry without a uuid is still listed, with null, but _configuration() refuses null as
        // a qth.
        qths.push_back({{"uuid", entry.uuid ? Json(*entry.uuid) : Json(nullptr)},
                        {"name", remote_text::answer_text(entry.name)},
                        {"locator", remote_text::answer_text(entry.locator)}});
    }
    result["qths"] = std::move(qths);
    result["qths_count"] = locations.size();
    if (const auto* live_qth = qth_container::get_live_qth_entry(); live_qth && live_qth->uuid)
        result["qth"] = *live_qth->uuid;
    using Answer = std::pair<Json, std::exception_ptr>;
    // The worker owns its data: `result` and `stored` are moved in, `key` and `settings` copied.
    // The second function hands the outcome to `reply`.
    dialog_live_presets::store_work().run<Answer>(
        [result = std::move(result), key = key, settings = settings, stored = std::move(stored)]() mutable {
            try {
                add_presets(result, key, settings, stored);
                return Answer(std::move(result), nullptr);
            } catch (...) {
                // The exception travels as a value, so the second function can report it through
                // reply.fail().
                return Answer(nullptr, std::current_exception());
            }
        },
        [reply](Answer answer) {
            if (answer.second)
                reply.fail(answer.second);
            else
                reply(answer.first);
        },
        &window);
    // No answer yet; the reply captured above gives it.
    return std::nullopt;
}

// Malformed arguments throw here, but an unknown QTH does not: `entry` is then left empty for
// _error() to report. With "monitor" the File Monitor is configured from the path, and "preset"
// and "mode" are not looked at.
RemoteLive::Configuration RemoteLive::_configuration(const Json& args)
{
    const Json name = args.contains("preset") ? args["preset"] : Json(CURRENT);
    const Json mode = arg(args, "mode");
    const Json qth = arg(args, "qth");
    if (!qth.is_string())
        throw LiveError("bad_args", "qth must be the uuid of a QTH");
    Configuration configuration;
    configuration.entry = qth_container::get_qth_container().get_entry(qth.get<std::string>());
    if (args.contains("monitor")) {
        const Json& path = args["monitor"];
        if (!path.is_string() || sdr_presets::trimmed(path.get<std::string>()).empty())
            throw LiveError("bad_args", "monitor must be the path of a recording or a folder");
        std::tie(configuration.key, configuration.settings) =
            _monitor_configuration(path, arg(args, "analysis"), arg(args, "calibration"));
        return configuration;
    }
    if (!name.is_string())
        throw LiveError("bad_args", "preset must be a preset name, or \"\" for the current settings");
    const bool known_mode = mode.is_string() && std::any_of(std::begin(sdr_recording::MODES), std::end(sdr_recording::MODES),
                                                            [&](const auto& m) { return mode == m.value; });
    if (!known_mode) {
        std::string keys;
        for (const auto& m : sdr_recording::MODES)
            keys += (keys.empty() ? "" : ", ") + std::string(m.value);
        throw LiveError("bad_args", "mode must be one of " + keys);
    }
    const std::string preset_name = name.get<std::string>();
    if (preset_name == CURRENT) {
        std::tie(configuration.key, configuration.settings) = current_configuration();
    } else {
        const auto preset = sdr_presets::find_preset(preset_name);
        if (!preset)
            throw LiveError("unavailable", "There is no preset " + user_text::quoted(preset_name) + " any more.");
        if (!sdr_presets::is_supported(*preset))
            throw LiveError("unavailable",
                            "The preset \"" + preset_name + "\" is for a device this version does not support.");
        const std::string device = preset->value(sdr_presets::DEVICE_KEY, std::string());
        // with_preset() looks up a single receiver, so a map of just the preset's own one is
        // enough.
        std::tie(configuration.key, configuration.settings) =
            with_preset(*preset, {{device, sdr_devices::get_settings(device)}});
    }
    // Set after either branch, so the requested mode replaces the one in the preset or in the
    // current settings.
    sdr_recording::set_mode(configuration.settings, mode.get<std::string>());
    return configuration;
}

// None means that a session can be started. The settings are judged first, then the QTH, then the
// receiver's input, and the first fault found is the one reported.
std::optional<std::string> RemoteLive::_error(const Configuration& configuration)
{
    if (auto error = sdr_devices::validate_settings(configuration.key, configuration.settings))
        return error;
    if (!configuration.entry)
        return std::string("No RX QTH is set. A session cannot be started without one.");
    return sdr_devices::live_input_error(configuration.key);
}

Json RemoteLive::check(const Json& args)
{
    const Configuration configuration = _configuration(args);
    const auto error = _error(configuration);
    // A configuration that cannot be used is a normal answer with its reason as the message; bad
    // arguments have already thrown.
    Json result = {{"usable", !error}, {"message", error ? *error : sdr_devices::ready_text(configuration.key)}};
    if (args.contains("monitor")) {
        result["summary"] = _monitor_summary(configuration.settings);
        // "fitting" is missing when the path cannot be resolved, and an empty array when it can
        // but no analysis fits.
        if (auto fitting = _fitting_analyses(sdr_device_module::entry(configuration.settings, monitor_path_key())))
            result["fitting"] = *fitting;
    }
    return result;
}

// Each refusal comes before the first save, so a refused start leaves the stored receiver,
// settings and QTH untouched.
Json RemoteLive::start(const Json& args)
{
    if (window.live_enabled)
        throw LiveError("unavailable", "A live listening session is already running.");
    if (const auto open = _dialog_open())
        throw LiveError("unavailable", *open);
    const Configuration configuration = _configuration(args);
    if (const auto error = _error(configuration))
        throw LiveError("unavailable", *error);
    const remote_carrier::GenerationAbort abort(window, args, "Starting live listening");
    if (auto refused = abort.refusal("started"))
        return *refused;
    // apply_live_enabled() is given no configuration, so the choice has to be in the preferences
    // before it is called.
    sdr_devices::save_settings(configuration.key, configuration.settings);
    preferences::set_pref("sdr", "device", configuration.key);
    // _error() has made sure that there is an entry, and it was looked up by its uuid, so both
    // dereferences hold.
    preferences::set_pref("sdr", "qth_uuid", *configuration.entry->uuid);
    preferences::save_pref();
    // While a generation is still stopping, the start is left to _deferred_start() and the client
    // is told "started" at once. Otherwise the answer is what apply_live_enabled() returns.
    if (abort.running) {
        abort.then(as_client([this] { _deferred_start(); }));
        return {{"started", true}};
    }
    return {{"started", window.apply_live_enabled(true)}};
}

// The answer has already been sent by now, so a refusal is shown in a dialog at the window instead
// of thrown. The running session and the open dialog are checked again, but not the configuration.
void RemoteLive::_deferred_start()
{
    // what may have changed while the generation was stopping
    std::optional<std::string> refusal;
    if (window.live_enabled)
        refusal = "A live listening session is already running.";
    else
        refusal = _dialog_open();
    if (refusal) {
        query_dialog::dialog_ok("Live Listening", *refusal);
        return;
    }
    window.apply_live_enabled(true);
}

Json RemoteLive::stop(const Json&)
{
    // Stopping when nothing runs succeeds with an empty object, so a repeated stop is no error,
    // even with a dialog open.
    if (!window.live_enabled)
        return Json::object();
    if (const auto open = _dialog_open())
        throw LiveError("unavailable", *open);
    window.on_live_settings_stop();
    return Json::object();
}

// ---- File Monitor options

Json RemoteLive::monitor_options(const Json&)
{
    // These are the File Monitor's own stored settings, whichever receiver is the current one.
    const Json settings = sdr_devices::get_settings(monitor().KEY);
    Json result;
    Json analyses = Json::array();
    for (const auto& type : monitor().ANALYSIS_TYPES)
        analyses.push_back({{"key", type.key}, {"title", type.title}, {"options", analysis_options::has_options(type.key)}});
    result["analyses"] = std::move(analyses);
    result["analysis"] = stored_analysis(settings);
    Json calibration = Json::object();
    for (const char* key : CALIBRATION_KEYS)
        calibration[key] = sdr_device_module::entry(settings, key);
    result["calibration"] = std::move(calibration);
    Json methods = Json::array();
    const auto& notes = dialog_live_calibration::METHOD_NOTES();
    for (const auto& [key, title] : sdr_calibration::METHODS) {
        const std::string method = key;
        // One flag per entry of CALIBRATION_FIELDS, matched by position, so a field added there
        // needs its flag here or the loop below reads past the end. For "Manual" the last two
        // flags are true, which lists the fourth and fifth fields.
        const bool reads[] = {among(sdr_calibration::REFERENCE1_METHODS, method), method == "Known_2",
                              method == "Known_1", method == "Manual", method == "Manual"};
        Json fields = Json::array();
        for (std::size_t i = 0; i < std::size(CALIBRATION_FIELDS); ++i)
            if (reads[i])
                fields.push_back(CALIBRATION_FIELDS[i]);
        const auto note = notes.find(method);
        methods.push_back({{"key", method}, {"title", title}, {"fields", std::move(fields)},
                           {"note", note == notes.end() ? std::string() : note->second}});
    }
    result["methods"] = std::move(methods);
    Json presets = Json::array();
    for (const auto& preset : calibration_presets::get_presets()) {
        Json entry = {{"name", preset.value("name", Json())}};
        // Each key is present, as null where the preset lacks it, which is also what
        // _apply_calibration() would store.
        for (const char* key : _PRESET_KEYS)
            entry[key] = preset.contains(key) ? preset[key] : Json(nullptr);
        presets.push_back(std::move(entry));
    }
    result["presets"] = std::move(presets);
    result["limits"] = {{"clock_deviation", {sdr_calibration::CLOCK_DEVIATION_MIN, sdr_calibration::CLOCK_DEVIATION_MAX}},
                        {"manual_deviation", sdr_calibration::MANUAL_DEVIATION_LIMIT}};
    return result;
}

// ---- analysis options

std::string RemoteLive::_options_analysis(const Json& args)
{
    // Both tests are needed: analysis_options() dereferences the form of the returned analysis
    // without checking it again.
    const Json analysis = arg(args, "analysis");
    if (!analysis.is_string() || !analysis_options::has_options(analysis.get<std::string>()) ||
        !analysis_option_forms::form(analysis.get<std::string>()))
        throw LiveError("bad_args", "analysis must be one of the analyses that have options");
    return analysis.get<std::string>();
}

Json RemoteLive::analysis_options(const Json& args)
{
    const std::string analysis = _options_analysis(args);
    const Json parameters = preferences::get_pref("import", "parameters");
    if (!parameters.is_object() || !parameters.contains(analysis))
        throw LiveError("unavailable", "There are no options stored for this analysis.");
    const Json values = analysis_option_forms::initial_values(analysis, parameters[analysis]);
    Json items = Json::array();
    using analysis_option_forms::Kind;
    for (const auto& item : *analysis_option_forms::form(analysis)) {
        const char* kind = item.kind == Kind::choice ? "choice" : item.kind == Kind::contrast ? "contrast" : "list";
        Json entry = {{"kind", kind}, {"label", item.label}};
        // A contrast entry covers several parameters: values[i] belongs to keys[i], with an empty
        // text where none is stored. The other kinds have one key and one value, null when absent.
        if (item.kind == Kind::contrast) {
            entry["keys"] = Json(std::vector<std::string>(item.keys.begin(), item.keys.end()));
            Json texts = Json::array();
            for (const auto& key : item.keys)
                texts.push_back(values.value(key, Json("")));
            entry["values"] = std::move(texts);
        } else {
            entry["key"] = item.key;
            entry["value"] = values.value(item.key, Json());
            if (item.kind == Kind::choice) {
                Json choices = Json::array();
                for (const auto& [value, title] : *item.choices)
                    choices.push_back({{"value", value}, {"title", title}});
                entry["choices"] = std::move(choices);
            }
        }
        items.push_back(std::move(entry));
    }
    return {{"title", analysis_option_forms::title(analysis)}, {"items", std::move(items)}};
}

Json RemoteLive::save_analysis_options(const Json& args)
{
    const std::string analysis = _options_analysis(args);
    const Json values = arg(args, "values");
    if (!values.is_object())
        throw LiveError("bad_args", "values must be an object of the entries by parameter");
    // Options cannot be changed during a session; the arguments are checked first, so malformed
    // ones are reported as such even then.
    if (window.live_enabled)
        throw LiveError("unavailable", "A live listening session is running.");
    // Entries that cannot be read are an ordinary answer with a title and message to show, and
    // nothing is stored. `parameters` is dereferenced only once `error` is known to be empty.
    const auto [parameters, error] = analysis_option_forms::read(analysis, values);
    if (error)
        return {{"saved", false}, {"title", analysis_option_forms::ERROR_TITLE}, {"message", *error}};
    if (!analysis_options::store_options(analysis, *parameters))
        throw LiveError("unavailable", "There are no options stored for this analysis.");
    return {{"saved", true}};
}

} // namespace remote_live
