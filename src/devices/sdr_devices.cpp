/*
 * Finds the receiver module for a device key and adds what the devices have in common:
 * availability, stored preferences, calibration and the search for connected receivers.
 * get_settings layers the preferences over the defaults, and the module then validates the result
 * or translates it for the player. That translation is also read back here to learn a device's
 * band, hardware key and driver string. Detection first builds a query from the settings, then
 * enumerates through SoapySDR, then filters the entries; the query is a separate value so that the
 * slow middle step can run on another thread.
 */
#include "devices/sdr_devices.h"

#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "devices/radio_live_source.h"
#include "devices/sdr_calibration.h"
#include "devices/sdr_device_airspy.h"
#include "devices/sdr_device_file_monitor.h"
#include "devices/sdr_device_perseus.h"
#include "devices/sdr_device_rsr200.h"
#include "devices/sdr_device_sdrplay.h"
#include "devices/sdr_device_winradio.h"
#include "devices/sdr_recording.h"
#include "devices/soapy_lib.h"
#include "runtime/clock.h"

#include <QPointer>

#include <sys/utsname.h>

#include <map>
#include <set>
#include <thread>

namespace sdr_devices {

namespace {

// Declared ahead because MODULES() asks for the system before the machine helpers are defined.
std::string system_name();

// The order matters: default_key takes the first available module, and models_of_hardware_key
// stops at the first match. The pointers refer to module objects that outlive their callers, so
// nobody here deletes them.
const std::vector<const DeviceModule*>& MODULES()
{
    static const std::vector<const DeviceModule*> modules = [] {
        std::vector<const DeviceModule*> m{
            &sdr_device_airspy::module(),
            &sdr_device_perseus::module(),
            &sdr_device_rsr200::module(),
            &sdr_device_sdrplay::module(),
        };
        // the WiNRADiO interface libraries exist for these systems only
        const std::string system = system_name();
        if (system == "Windows" || system == "Linux")
            m.push_back(&sdr_device_winradio::module());
        // Last, so the file monitor becomes the default only when the receivers before it are
        // unavailable.
        m.push_back(&sdr_device_file_monitor::module());
        return m;
    }();
    return modules;
}

using Machine = std::pair<std::string, std::string>;
Machine this_machine();
// Lists the device keys that a system and processor type cannot use. The list here is empty, so it
// blocks nothing. A machine added here needs a text in UNAVAILABLE_REASONS as well, because the
// lookup there uses at(), which throws for an absent key.
const std::map<Machine, std::vector<std::string>> UNAVAILABLE{{{"Darwin", "x86_64"}, {}}};
const std::map<Machine, std::string> UNAVAILABLE_REASONS{
    {{"Darwin", "x86_64"},
     "The Intel build of Ostrela for macOS does not support the {name}; it is supported by the Apple Silicon build."}};

std::string system_name() { return this_machine().first; }

// If uname fails, the empty processor type matches no entry in UNAVAILABLE, so no device is ruled
// out.
Machine this_machine()
{
    utsname u{};
    if (uname(&u) != 0)
        return {"Linux", ""};
    return {u.sysname, u.machine};
}

// A translation that only the band or the device string is wanted of.
std::optional<Settings> try_translate(const DeviceModule& module, const Settings& settings)
{
    // Unusable settings give an empty result here, since the callers only want to look something
    // up. Exceptions of other kinds still pass through.
    try {
        return module.get_player_settings(settings);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> device_keys()
{
    std::vector<std::string> keys;
    for (const auto* m : MODULES())
        keys.push_back(m->KEY);
    return keys;
}

const DeviceModule* get_module(const std::string& key)
{
    for (const auto* m : MODULES())
        if (m->KEY == key)
            return m;
    return nullptr;
}

// Settings that are not an object, such as null, are replaced by an empty object, so the module
// describes its fallback model. Null is returned for an unknown key alone.
std::shared_ptr<const Features> get_features(const std::string& key, const Settings& settings)
{
    const auto* m = get_module(key);
    if (!m)
        return nullptr;
    return m->describe(settings.is_object() ? settings : Settings::object());
}

std::string display_name(const std::string& key)
{
    const auto* m = get_module(key);
    return m ? m->DISPLAY_NAME : key;
}

std::optional<std::string> unavailable_reason(const std::string& key)
{
    const Machine machine = this_machine();
    const auto it = UNAVAILABLE.find(machine);
    if (it == UNAVAILABLE.end() || std::find(it->second.begin(), it->second.end(), key) == it->second.end())
        return std::nullopt;
    std::string message = UNAVAILABLE_REASONS.at(machine);
    // The 6 is the length of "{name}". Each reason text must contain that placeholder, or find
    // returns npos and replace throws.
    message.replace(message.find("{name}"), 6, display_name(key));
    return message;
}

bool is_available(const std::string& key) { return get_module(key) && !unavailable_reason(key); }

// If every module is unavailable the first is still returned, so the caller gets a key that
// get_module knows.
std::string default_key()
{
    for (const auto* m : MODULES())
        if (!unavailable_reason(m->KEY))
            return m->KEY;
    return MODULES().front()->KEY;
}

// An unknown key counts as recording, which also decides the wording of ready_text.
bool records(const std::string& key)
{
    const auto* m = get_module(key);
    return m ? m->RECORDS : true;
}

std::string ready_text(const std::string& key)
{
    return records(key) ? "These settings are usable. Starting listens, records and analyses at once."
                        : "These settings are usable. Starting listens to and analyses the recording as it grows.";
}

bool tuned_by_source(const std::string& key)
{
    const auto* m = get_module(key);
    return m && m->TUNED_BY_SOURCE;
}

// Modules that do without SoapySDR pass at once. An unknown key is treated like a SoapySDR device
// and depends on the live source.
std::optional<std::string> live_input_error(const std::string& key)
{
    const auto* m = get_module(key);
    if (m && !m->USES_SOAPYSDR)
        return std::nullopt;
    if (radio_live_source::is_available())
        return std::nullopt;
    return "Live input is not available on this installation.\n\n" + radio_live_source::unavailable_reason();
}

// Later layers overwrite earlier ones: calibration defaults, module defaults, the stored values of
// this device, then the recording settings, which are shared by the devices.
Settings get_settings(const std::string& key)
{
    const auto* m = get_module(key);
    if (!m)
        return Settings::object();
    const Settings stored = preferences::get_pref("sdr", "device_settings");
    const Settings selected = preferences::get_pref("sdr", "device");
    // Runs before the recording settings are read below, so that this same call already sees its
    // result.
    sdr_recording::migrate_from_device_settings(stored, selected.is_string() ? selected.get<std::string>() : "");
    Settings out = sdr_calibration::DEFAULTS();
    for (auto it = m->DEFAULTS.begin(); it != m->DEFAULTS.end(); ++it)
        out[it.key()] = it.value();
    // Recording keys stored under the device are skipped, so an old copy cannot appear in the
    // result; the shared recording settings supply them.
    if (stored.is_object() && stored.contains(key) && stored[key].is_object())
        for (auto it = stored[key].begin(); it != stored[key].end(); ++it)
            if (!sdr_recording::is_key(it.key()))
                out[it.key()] = it.value();
    const Settings recording = sdr_recording::get_settings();
    for (auto it = recording.begin(); it != recording.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

// A stored type is returned as it stands, without checking that the current model offers it. The
// model's first type serves when nothing is stored.
std::string get_analysis_type(const std::string& key)
{
    const Settings settings = get_settings(key);
    const auto features = get_features(key, settings);
    if (!features || features->ANALYSIS_TYPES.empty())
        return "";
    const auto& stored = sdr_device_module::entry(settings, "analysis_type");
    if (stored.is_string() && !stored.get<std::string>().empty())
        return stored.get<std::string>();
    return features->ANALYSIS_TYPES.front().key;
}

// The device's entry is replaced as a whole, so a key absent from the given settings is lost,
// while the entries of other devices are kept. Recording keys are split off and saved through
// sdr_recording, which mirrors how get_settings joins them.
void save_settings(const std::string& key, const Settings& settings)
{
    Settings stored = preferences::get_pref("sdr", "device_settings");
    if (!stored.is_object())
        stored = Settings::object();
    Settings own = Settings::object();
    if (settings.is_object())
        for (auto it = settings.begin(); it != settings.end(); ++it)
            if (!sdr_recording::is_key(it.key()))
                own[it.key()] = it.value();
    stored[key] = std::move(own);
    preferences::set_pref("sdr", "device_settings", std::move(stored));
    sdr_recording::save_settings(settings);
}

// Calibration comes last because it needs a translation of the settings, which makes sense once
// the module has accepted them.
std::optional<std::string> validate_settings(const std::string& key, const Settings& settings)
{
    const auto* m = get_module(key);
    if (!m)
        return "The device \"" + key + "\" is not supported by this version of Ostrela.";
    if (auto reason = unavailable_reason(key))
        return reason;
    if (auto message = m->validate_settings(settings))
        return message;
    return validate_calibration(*m, settings);
}

double bytes_per_second(const std::string& key, const Settings& settings)
{
    const auto* m = get_module(key);
    return m ? m->bytes_per_second(settings).value_or(0.0) : 0.0;
}

// Checks the calibration against the band that would really be received, taken from the translated
// centre and sampling rate in Hz. If these cannot be obtained, there is no band to compare with
// and no message is given; validate_settings has by then let the module report its own errors.
std::optional<std::string> validate_calibration(const DeviceModule& module, const Settings& settings)
{
    if (!sdr_calibration::calibrates(settings))
        return std::nullopt;
    const auto player = try_translate(module, settings);
    if (!player || !player->contains("center_frequency_hz") || !player->contains("sampling_rate_hf_hz"))
        return std::nullopt;
    const auto& cf = (*player)["center_frequency_hz"];
    const auto& sr = (*player)["sampling_rate_hf_hz"];
    if (!cf.is_number() || !sr.is_number())
        return std::nullopt;
    return sdr_calibration::validate_settings(settings, cf.get<double>(), sr.get<double>());
}

// Null stands for both an unknown device and a calibration that fails its check; the message
// itself is dropped.
Settings get_calibration_settings(const std::string& key)
{
    const auto* m = get_module(key);
    if (!m)
        return nullptr;
    const Settings settings = get_settings(key);
    if (validate_calibration(*m, settings))
        return nullptr;
    return sdr_calibration::get_analysis_settings(settings);
}

// Null settings mean the stored ones. Unlike try_translate, this lets the module's exceptions
// reach the caller.
Settings get_player_settings(const std::string& key, const Settings& settings)
{
    const auto* m = get_module(key);
    if (!m)
        return nullptr;
    return m->get_player_settings(settings.is_null() ? get_settings(key) : settings);
}

// Several drivers can share a plug-in, as the six WiNRADiO ones do. An unlisted driver gives
// nothing, and missing_module_text then leaves out the sentence about the plug-in.
std::optional<std::string> plugin_of_driver(const std::string& driver)
{
    static const std::map<std::string, std::string> plugins{
        {"airspy", "AirspyDriver"},   {"airspyhf", "AirspyHfDriver"}, {"perseus", "PerseusDriver"},
        {"rsr200", "Rsr200Driver"},   {"sdrplay", "SdrplayDriver"},   {"g31ddc", "WinradioDriver"},
        {"g33ddc", "WinradioDriver"}, {"g35ddc", "WinradioDriver"},   {"g39ddc", "WinradioDriver"},
        {"g65ddc", "WinradioDriver"}, {"g69ddc", "WinradioDriver"}};
    const auto it = plugins.find(driver);
    if (it == plugins.end())
        return std::nullopt;
    return it->second;
}

std::string missing_module_text(const std::string& receiver, const std::string& driver)
{
    std::string text = "No SoapySDR module for " + receiver + " is installed (SoapySDR driver \"" + driver +
                       "\"), so it can be neither found nor opened.";
    if (const auto plugin = plugin_of_driver(driver))
        text += " It comes with Ostrela's " + *plugin + " plug-in, which belongs in the folder " +
                (osapi_directories::get_resources_path() / "soapy_modules").string() + ".";
    return text;
}

std::string HardwareModels::titles() const
{
    std::string out;
    for (const auto& t : model_titles)
        out += (out.empty() ? "" : " or ") + t;
    return out;
}

std::string HardwareModels::name() const { return device_name + " " + titles(); }

// Works backwards by translating the defaults of each model and comparing the hardware key that
// comes out. Several models of one module may share a key, so their titles are collected;
// "WR-G35DDC" from the WiNRADiO module gives "WiNRADiO G35DDC" as the name.
std::optional<HardwareModels> models_of_hardware_key(const std::string& hardware_key)
{
    if (hardware_key.empty())
        return std::nullopt;
    for (const DeviceModule* m : MODULES()) {
        HardwareModels found{m->KEY, m->DISPLAY_NAME, {}};
        const auto features = m->describe(m->DEFAULTS);
        for (const auto& model : features ? features->MODELS : std::vector<sdr_device_module::Option>{}) {
            // Copied afresh for each model, so that the module's defaults stay untouched.
            Settings settings = m->DEFAULTS.is_object() ? m->DEFAULTS : Settings::object();
            settings[MODEL_SETTING] = model.key;
            const auto player = try_translate(*m, settings);
            // A model whose defaults cannot be translated is passed over, and the others are still
            // tried.
            if (!player)
                continue;
            const auto& live = sdr_device_module::entry(*player, "live_settings");
            const auto& key = sdr_device_module::entry(live, "hardware_key");
            if (key.is_string() && key.get<std::string>() == hardware_key)
                found.model_titles.push_back(model.title);
        }
        if (!found.model_titles.empty())
            return found;
    }
    return std::nullopt;
}

// A query whose module is null means there is nothing to search for, and the later steps test for
// that. This happens for modules that read from a source path and for settings that cannot be
// translated.
DetectionQuery detection_query(const DeviceModule& module, const Settings& settings)
{
    DetectionQuery q;
    if (module.SOURCE_PATH_SETTING)
        return q;
    Settings copy = settings.is_object() ? settings : Settings::object();
    // The chosen device is set aside, as its serial number would narrow the search to that one
    // receiver.
    copy["device_id"] = "AUTO";
    const auto player = try_translate(module, copy);
    if (!player)
        return q;
    const auto& live = sdr_device_module::entry(*player, "live_settings");
    const auto& args = sdr_device_module::entry(live, "device_args");
    // Set after the translation has succeeded, since a filled module pointer marks the query as
    // usable.
    q.module = &module;
    q.device_args = args.is_string() ? args.get<std::string>() : "";
    if (module.names_detected_model())
        q.model_key = module.describe(copy)->MODEL_KEY;
    return q;
}

// Keeps the first entry for each serial number. Entries without one are dropped, because the
// serial is what identifies a device in the result.
std::vector<DetectedDevice> filter_detected(const DetectionQuery& query, const std::vector<Settings>& entries)
{
    std::vector<DetectedDevice> out;
    if (!query.module)
        return out;
    std::set<std::string> taken;
    for (const auto& e : entries) {
        const auto& serial_value = sdr_device_module::entry(e, "serial");
        const std::string serial = serial_value.is_string() ? serial_value.get<std::string>() : "";
        if (serial.empty() || taken.count(serial))
            continue;
        // An entry is dropped if it names a different model. One whose model cannot be told is
        // kept, so that a receiver is not hidden for lack of information.
        if (query.model_key && !query.model_key->empty()) {
            const auto model = query.module->detected_model(e);
            if (model && *model != *query.model_key)
                continue;
        }
        // Noted after the model check, so an entry of the wrong model does not block a later one
        // with the same serial.
        taken.insert(serial);
        const auto& label = sdr_device_module::entry(e, "label");
        const std::string text = label.is_string() ? label.get<std::string>() : "";
        out.emplace_back(serial, text.empty() ? serial : text);
    }
    return out;
}

Detection detection_of(const DetectionQuery& query, const std::vector<Settings>& entries)
{
    Detection d{filter_detected(query, entries), std::nullopt};
    // Tests the raw entries, not the filtered ones: receivers dropped by the filter still show
    // that the driver answered, so its module cannot be missing.
    if (!query.module || !entries.empty())
        return d;
    const auto args = soapy_lib::parse_device_args(query.device_args);
    const auto driver = args.value("driver", std::string());
    if (!driver.empty() && !radio_live_source::driver_has_module(driver))
        d.missing_driver = driver;
    return d;
}

// Enumerates on the calling thread and may block for seconds; the GUI should use
// detect_devices_async.
Detection detect_devices(const std::string& key, const Settings& settings)
{
    const auto* m = get_module(key);
    if (!m)
        return {};
    const DetectionQuery q = detection_query(*m, settings);
    if (!q.module)
        return {};
    return detection_of(q, radio_live_source::enumerate_devices(q.device_args));
}

void detect_devices_async(const std::string& key, const Settings& settings, std::function<void(Detection)> done,
                          const QObject* receiver)
{
    const auto* m = get_module(key);
    DetectionQuery q;
    if (m)
        q = detection_query(*m, settings);
    Clock& clock = Clock::instance();
    if (!q.module) {
        // Even an empty result goes through the clock instead of calling done directly, so callers
        // receive it by the same route in both cases.
        clock.post([done = std::move(done)] { done({}); }, receiver);
        return;
    }
    // the enumeration may take seconds: never on the GUI thread
    std::thread([q, done = std::move(done), &clock, guard = QPointer<const QObject>(receiver),
                 watched = receiver != nullptr]() mutable {
        auto found = detection_of(q, radio_live_source::enumerate_devices(q.device_args));
        // A null guard can mean that no receiver was given or that it has since been destroyed;
        // watched tells these apart. Without it, a call without a receiver would never get its
        // result. The check belongs inside the posted function, as the receiver may vanish during
        // the enumeration.
        clock.post([done = std::move(done), found = std::move(found), guard, watched]() mutable {
            if (!watched || guard)
                done(std::move(found));
        });
    }).detach();
}

}  // namespace sdr_devices
