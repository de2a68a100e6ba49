/*
 * Keeps named receiver configurations in a JSON file and describes them for a list on screen. What
 * is read passes through shape, which checks each element and rebuilds it with make_preset, so a
 * loaded preset has a non-blank name, a device key and an object of settings. Saving and deleting
 * load the stored list, change that copy and write it back. Lookups fold case through
 * compared_name, so names that differ in case alone count as the same. Summaries and suggested
 * names ask the device module for the received span and do with less when it gives none.
 */
#include "devices/sdr_presets.h"

#include "base/helpers_bands.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/store_file.h"
#include "devices/sdr_calibration.h"
#include "devices/sdr_device_module.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_recording.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <set>

namespace sdr_presets {

namespace fs = std::filesystem;

namespace {

// Length of the white space (Python's str.isspace) that starts `text`, in
// bytes; 0 when it starts with anything else.
std::size_t space_at(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned b0 = byte(0);
    // The separators 0x1C to 0x1F count as white space in Python but not in C's isspace, hence the
    // explicit ranges.
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D) || (b0 >= 0x1C && b0 <= 0x1F))
        return 1;
    // U+0085 and U+00A0, two bytes each in UTF-8.
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2;
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80)  // U+1680
        return 3;
    if (b0 == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF))
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F)  // U+205F
        return 3;
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80)  // U+3000
        return 3;
    return 0;
}

// An element of the file as a preset, or none.
std::optional<Preset> _from_json(const json_value::Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto member = [&](const char* key) -> const json_value::Json* {
        const auto it = element.find(key);
        return it == element.end() ? nullptr : &*it;
    };
    const auto* name = member(NAME_KEY);
    const auto* device = member(DEVICE_KEY);
    const auto* settings = member(SETTINGS_KEY);
    // A name of nothing but white space is refused like a missing one, since no lookup or list
    // could show it usefully.
    if (!name || !name->is_string() || trimmed(name->get_ref<const std::string&>()).empty())
        return std::nullopt;
    if (!device || !device->is_string() || device->get_ref<const std::string&>().empty())
        return std::nullopt;
    if (!settings || !settings->is_object())
        return std::nullopt;
    // Going through make_preset strips recording keys from files that carry them. The device key
    // is not checked against the known modules; is_supported answers that, so presets of other
    // devices stay in the list.
    return make_preset(trimmed(name->get_ref<const std::string&>()), device->get<std::string>(), *settings);
}

// The presets of a parsed file; none when it is no list.
std::optional<Presets> shape(const json_value::Json& document)
{
    // No list and an empty list are different answers: the first marks the file as damaged, the
    // second is a valid file without presets.
    if (!document.is_array())
        return std::nullopt;
    Presets out;
    // Elements that are no preset are skipped one by one, so a single bad entry does not cost the
    // others. Duplicate names are let through.
    for (const auto& element : document)
        if (auto preset = _from_json(element))
            out.push_back(std::move(*preset));
    return out;
}

// Built at the first call and shared afterwards. Reading and writing are tied together here: shape
// decides what counts as a readable file, format_presets makes the text that is saved.
const store_file::ReadAnew<Presets>& store()
{
    static const store_file::ReadAnew<Presets> presets(osapi_directories::get_live_presets_path,
                                                       json_writer::MAX_TEXT_BYTES, shape, format_presets);
    return presets;
}

}  // namespace

// The front is cut by whatever length space_at reports. The back has no such direct answer,
// because UTF-8 is decoded forwards, so suffixes of one to three bytes are tried in turn.
std::string trimmed(std::string_view text)
{
    while (const std::size_t n = space_at(text))
        text.remove_prefix(n);
    for (bool found = true; found && !text.empty();) {
        found = false;
        // The length must match exactly: in "a b" the two-byte suffix " b" starts with a space of
        // length 1, not 2, and stays. For a trailing U+00A0 (C2 A0) the lone A0 gives 0, then both
        // bytes give 2 and are removed.
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n)
            if (space_at(text.substr(text.size() - n)) == n) {
                text.remove_suffix(n);
                found = true;
                break;
            }
    }
    return std::string(text);
}

// Keys that neither side knows are kept; the filter drops just those of sdr_recording::KEYS.
// Anything that is not an object becomes an empty object.
Settings preset_settings(const Settings& configuration)
{
    Settings out = Settings::object();
    if (configuration.is_object())
        for (auto it = configuration.begin(); it != configuration.end(); ++it)
            if (!sdr_recording::is_key(it.key()))
                out[it.key()] = it.value();
    return out;
}

// Takes the name as it comes. Callers trim it first, as _from_json and save_preset do.
Preset make_preset(const std::string& name, const std::string& device_key, const Settings& configuration)
{
    Preset p = Preset::object();
    p[NAME_KEY] = name;
    p[DEVICE_KEY] = device_key;
    p[SETTINGS_KEY] = preset_settings(configuration);
    return p;
}

// Malformed JSON, which loads reports by throwing, and a document that is no list both end as an
// empty list.
Presets parse_presets(std::string_view text)
{
    try {
        return shape(json_writer::loads(text)).value_or(Presets{});
    } catch (const std::exception&) {
        return {};
    }
}

std::string format_presets(const Presets& presets)
{
    return json_writer::dumps_indented(json_value::Json(presets), 1);
}

Presets get_presets() { return store().read().value_or(Presets{}); }

void save_presets(const Presets& presets) { store().save(presets); }

std::optional<store_file::KeptAside> keep_damaged_file() { return store().keep_damaged(); }

namespace {

std::size_t names_compared = 0;

// A preset's name as names are compared: without regard to case.
std::string compared_name(const Preset& preset)
{
    ++names_compared;
    // Needs a string under the name key, which _from_json and make_preset both provide.
    return helpers::unicode_lower(preset[NAME_KEY].get_ref<const std::string&>());
}

// A template so that save_preset and delete_preset get an iterator they can write through, and the
// const lookups a const one. The wanted name is trimmed and folded once, before the scan; the
// first match wins.
template <class List>
auto find_in(List& list, std::string_view name)
{
    const std::string wanted = helpers::unicode_lower(trimmed(name));
    return std::find_if(list.begin(), list.end(), [&](const Preset& p) { return compared_name(p) == wanted; });
}

}  // namespace

std::optional<Preset> find_preset(std::string_view name, const Presets& presets)
{
    if (const auto it = find_in(presets, name); it != presets.end())
        return *it;
    return std::nullopt;
}

// Without a list the file is read for this one call, so a caller with many lookups should load the
// list once and pass it.
std::optional<Preset> find_preset(std::string_view name, const std::optional<Presets>& presets)
{
    return presets ? find_preset(name, *presets) : find_preset(name, get_presets());
}

// A match is overwritten in its place, so the preset keeps its position while taking the new
// spelling: saving "FM" replaces "fm". The name must not be blank, because _from_json drops such
// an entry at the next read. Returns the list as written.
Presets save_preset(const std::string& name, const std::string& device_key, const Settings& configuration)
{
    const std::string clean = trimmed(name);
    Preset preset = make_preset(clean, device_key, configuration);
    Presets list = get_presets();
    if (auto it = find_in(list, clean); it != list.end())
        *it = std::move(preset);
    else
        list.push_back(std::move(preset));
    save_presets(list);
    return list;
}

Presets delete_preset(std::string_view name)
{
    Presets list = get_presets();
    // Without a match nothing is written. Of several presets with the same name, the first goes.
    if (auto it = find_in(list, name); it != list.end()) {
        list.erase(it);
        save_presets(list);
    }
    return list;
}

bool is_supported(const Preset& preset)
{
    return sdr_devices::get_module(preset.value(DEVICE_KEY, std::string())) != nullptr;
}

// ---- summaries and names ---------------------------------------------------------------------

namespace {

// The received range in kHz. The low edge can be negative when the centre lies below half the
// sampling rate.
struct Span {
    double low_khz = 0;
    double high_khz = 0;
    int channels = 1;
};

template <typename Pairs>
std::string _title(const Pairs& pairs, const std::string& value, const std::string& fallback = MISSING)
{
    for (const auto& [key, title] : pairs)
        if (key == value)
            return title;
    return fallback;
}

// Asks the module for the settings a player would get and derives the range from them. None means
// the range cannot be told: unknown device, missing keys (at throws) or values of the wrong type.
std::optional<Span> _received_span(const std::string& device_key, const Settings& configuration)
{
    const auto* module = sdr_devices::get_module(device_key);
    if (!module)
        return std::nullopt;
    try {
        const Settings player = module->get_player_settings(configuration);
        const auto& centre = player.at("center_frequency_hz");
        const auto& rate = player.at("sampling_rate_hf_hz");
        if (!centre.is_number() || !rate.is_number())
            return std::nullopt;
        int channels = 1;
        const auto& live = player.at("live_settings");
        if (live.is_object() && live.contains("channels")) {
            if (!live["channels"].is_array())
                return std::nullopt;
            channels = static_cast<int>(live["channels"].size());
        }
        // Hz to kHz, with half the rate on either side: a centre of 7,100,000 Hz at a rate of
        // 192,000 Hz gives 7100 and 96, so 7004 to 7196 kHz.
        const double c = centre.get<double>() / 1000.0, half = rate.get<double>() / 2000.0;
        return Span{c - half, c + half, channels};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Rounds to whole kHz and prints MHz with at most six significant digits: 7004 gives "7.004",
// 100000 gives "100", 1234567 gives "1234.57".
std::string _mhz_text(double khz)
{
    return fmt::format("{:.6g}", std::nearbyint(khz / 1000.0 * 1000.0) / 1000.0);
}

std::string _range_text(const std::string& device_key, const Settings& settings)
{
    // The low edge is held at zero: a centre of 50 kHz with a rate of 192 kHz spans -46 to 146 and
    // reads "0 - 0.146".
    if (const auto span = _received_span(device_key, settings))
        return _mhz_text(std::max(0.0, span->low_khz)) + " - " + _mhz_text(span->high_khz);
    const Settings& centre = sdr_device_module::entry(settings, "center_frequency_mhz");
    if (centre.is_null())
        return MISSING;
    // Without a span the stored centre is shown by itself. Booleans are kept out of the number
    // branch and appear as text.
    if (const auto v = sdr_device_module::number(centre, std::optional<double>()); v && !centre.is_boolean())
        return fmt::format("{:.6g}", *v);
    const std::string text = trimmed(sdr_device_module::text(centre));
    return text.empty() ? MISSING : text;
}

// Keeps the order of the features, which _analysis_text relies on for its default. The settings
// matter because the features can depend on them.
std::vector<std::pair<std::string, std::string>> analysis_types(const std::string& device_key,
                                                                const Settings& settings)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (const auto features = sdr_devices::get_features(device_key, settings))
        for (const auto& o : features->ANALYSIS_TYPES)
            out.emplace_back(o.key, o.title);
    return out;
}

std::string _analysis_text(const std::string& device_key, const Settings& settings)
{
    const auto types = analysis_types(device_key, settings);
    if (types.empty())
        return MISSING;
    const Settings& chosen = sdr_device_module::entry(settings, "analysis_type");
    std::string selected = chosen.is_null() ? "" : sdr_device_module::text(chosen);
    // No choice, or an empty one, stands for the first type offered. A key that is not offered
    // shows as MISSING.
    if (selected.empty())
        selected = types.front().first;
    return _title(types, selected);
}

// A named calibration preset takes precedence over the method. A missing method is shown as the
// default one, and a value that is no string is compared by its JSON text.
std::string _calibration_text(const Settings& settings)
{
    const Settings& preset_name = sdr_device_module::entry(settings, "calibration_preset_name");
    if (!preset_name.is_null()) {
        const std::string name = trimmed(sdr_device_module::text(preset_name));
        if (!name.empty())
            return name;
    }
    const Settings& method = sdr_device_module::entry(settings, "calibration_method");
    const std::string value =
        method.is_null() ? sdr_calibration::DEFAULTS()["calibration_method"].get<std::string>()
                         : (method.is_string() ? method.get<std::string>() : method.dump());
    return _title(sdr_calibration::METHODS, value);
}

std::string _data_bits(const sdr_device_module::Features* features, const Settings& configuration)
{
    // With fewer than two widths there is nothing to tell apart, so the name gets no bits.
    if (!features || features->DATA_WIDTHS.size() < 2)
        return "";
    const auto& widths = features->DATA_WIDTHS;
    const Settings& stored = sdr_device_module::entry(configuration, "data_width");
    const std::string wanted = trimmed(stored.is_null() ? "" : sdr_device_module::text(stored));
    // An absent or unknown width counts as the first one listed.
    std::string width = widths.front();
    for (const auto& w : widths)
        if (w == wanted)
            width = w;
    std::size_t digits = 0;
    // Keeps the leading digits: a width written "16bit" would give "16".
    while (digits < width.size() && std::isdigit(static_cast<unsigned char>(width[digits])))
        ++digits;
    return width.substr(0, digits);
}

// The model's name for a device that comes in models, else the device's.
std::string receiver_name(const std::string& device_key, const sdr_device_module::Features* features)
{
    const auto* module = sdr_devices::get_module(device_key);
    // Features that are the module itself carry no model of their own, so the device's name is
    // used. Otherwise the model's title comes first, then its bare key.
    if (features && module && features != module && features->MODEL_KEY) {
        for (const auto& m : module->MODELS)
            if (m.key == *features->MODEL_KEY && !m.title.empty())
                return m.title;
        if (!features->MODEL_KEY->empty())
            return *features->MODEL_KEY;
    }
    return sdr_devices::display_name(device_key);
}

}  // namespace

// The four texts stand in the order of SUMMARY_TITLES; change both together.
std::array<std::string, 4> summary(const Preset& preset)
{
    const std::string device = preset.value(DEVICE_KEY, std::string());
    const Settings settings = preset.value(SETTINGS_KEY, Settings::object());
    return {sdr_devices::display_name(device), _range_text(device, settings), _analysis_text(device, settings),
            _calibration_text(settings)};
}

std::string _name_base(const std::string& device_key, const Settings& configuration)
{
    const auto features = sdr_devices::get_features(device_key, configuration);
    std::string receiver = receiver_name(device_key, features.get());
    std::string band;
    if (const auto span = _received_span(device_key, configuration)) {
        band = helpers::detect_broadcast_band(span->low_khz, span->high_khz);
        // The suffix is for exactly two channels. Without a span, both it and the band are left
        // out.
        if (span->channels == 2)
            receiver += "-dv";
    }
    if (const std::string bits = _data_bits(features.get(), configuration); !bits.empty())
        receiver += "-" + bits;
    // Trimming removes the blank left by an empty band. A model titled "HF+ Discovery" with two
    // channels, 16 bits and no band becomes "HF+ Discovery-dv-16".
    return trimmed(band + " " + receiver);
}

std::string suggest_name(const std::string& device_key, const Settings& configuration,
                         const std::optional<Presets>& presets)
{
    return presets ? suggest_name(device_key, configuration, *presets)
                   : suggest_name(device_key, configuration, get_presets());
}

std::string suggest_name(const std::string& device_key, const Settings& configuration, const Presets& presets)
{
    const std::string base = _name_base(device_key, configuration);
    // Names are folded into a set once, so trying many numbers does not scan the list again each
    // time.
    std::set<std::string> taken;
    for (const Preset& p : presets)
        taken.insert(compared_name(p));
    std::string candidate = base;
    // Numbers start at 2: with "X" and "x #2" taken, base "X" leads to "X #3". The loop ends
    // because the set is finite.
    for (int n = 2; taken.count(helpers::unicode_lower(candidate)); ++n)
        candidate = base + " #" + std::to_string(n);
    return candidate;
}

std::string name_for_saving(const std::string& preset_name, const std::string& device_key,
                            const Settings& configuration, const std::optional<Presets>& presets)
{
    return presets ? name_for_saving(preset_name, device_key, configuration, *presets)
                   : name_for_saving(preset_name, device_key, configuration, get_presets());
}

// Compares the name bases of the stored preset and of the current configuration, not the full
// settings. Tuning within the same band keeps the name; another model, band, width or channel
// count that alters the base leads to a suggestion. So does a name that is no longer in the list.
std::string name_for_saving(const std::string& preset_name, const std::string& device_key,
                            const Settings& configuration, const Presets& list)
{
    const std::string name = trimmed(preset_name);
    if (!name.empty())
        if (const auto found = find_in(list, name); found != list.end())
            if (_name_base((*found)[DEVICE_KEY].get<std::string>(), (*found)[SETTINGS_KEY]) ==
                _name_base(device_key, configuration))
                return name;
    return suggest_name(device_key, configuration, list);
}

namespace detail {
std::size_t names_read() { return names_compared; }
}  // namespace detail

}  // namespace sdr_presets
