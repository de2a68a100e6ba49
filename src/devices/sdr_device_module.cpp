/*
 * Reads loosely typed settings and turns them into checked numbers, texts and player settings for
 * the device modules. Lookups go through entry(), which answers null for a missing key, and the
 * readers then decide what null means. The check functions return the first complaint as text,
 * while the translating functions throw ValueError, so a module can validate first and translate
 * later with the same rules. Nothing here changes the settings or keeps state.
 */
#include "devices/sdr_device_module.h"

#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "devices/sdr_recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sdr_device_module {

// Uses the aliasing constructor with an empty owner: get() returns this module, but no reference
// count exists and dropping the last handle deletes nothing.
std::shared_ptr<const Features> DeviceModule::describe(const Settings&) const
{
    // the module lives for the whole process: a non-owning handle
    return std::shared_ptr<const Features>(std::shared_ptr<const Features>{}, this);
}

std::optional<double> number(const Settings& value, std::optional<double> fallback)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        // A text that is no number falls through to the fallback, just as null, arrays and objects
        // do.
        if (auto v = helpers::to_real(value.get_ref<const std::string&>()))
            return v;
    }
    return fallback;
}

double number(const Settings& value, double fallback)
{
    // Dereferencing is valid because the fallback passed in is engaged, so each path of the other
    // overload returns a value.
    return *number(value, std::optional<double>(fallback));
}

// Returns a reference into settings, so it must not outlive them. The shared null is static so
// that the answer for a missing key stays valid after the return.
const Settings& entry(const Settings& settings, const std::string& key)
{
    static const Settings null_value;
    if (!settings.is_object())
        return null_value;
    const auto it = settings.find(key);
    return it == settings.end() ? null_value : *it;
}

bool truth(const Settings& value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty() && !(value.is_string() && value.get_ref<const std::string&>().empty());
    return true;
}

std::string strip(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Stricter than truth(): the text "false" is on for truth() because it is not empty, but off here,
// and the number 1 is off here too.
bool power_switch(const Settings& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        return helpers::lower(strip(value.get_ref<const std::string&>())) == "true";
    }
    return false;
}

std::string text(const Settings& value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string general_format(double value) { return fmt::format("{:g}", value); }

std::int64_t mhz_to_hz(double mhz)
{
    // Rounds to the nearest integer, with halves to even in the default rounding mode: 0.0000025
    // MHz is 2.5 Hz and becomes 2.
    const double hz = std::nearbyint(mhz * 1000000.0);
    // Has to come before the cast, since converting NaN or a double outside the 64-bit range to an
    // integer is undefined. From this limit on, doubles can no longer hold every whole Hz.
    if (!std::isfinite(hz) || std::fabs(hz) >= 9007199254740992.0)
        throw ValueError("The frequency " + general_format(mhz) + " MHz cannot be given to a receiver.");
    return static_cast<std::int64_t>(hz);
}

std::optional<std::string> device_id(const Settings& settings)
{
    const auto& v = entry(settings, "device_id");
    // A missing ID counts as AUTO. A number stored instead of a text is accepted through its JSON
    // form, so 123 becomes "123".
    const std::string id = strip(v.is_null() ? std::string("AUTO") : text(v));
    std::string upper = id;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (id.empty() || upper == "AUTO")
        return std::nullopt;
    // The upper-case copy serves the AUTO comparison only; the ID keeps its stored case.
    return id;
}

bool is_serial_text(std::string_view id)
{
    // The ID is appended to a comma-separated list of key=value pairs, where "," or "=" would be
    // read as part of the list. The unsigned cast lets bytes from 0x80 up pass instead of
    // appearing negative and below 0x20.
    for (const char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ',' || c == '=' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

std::optional<std::string> validate_device_id(const Settings& settings)
{
    const auto id = device_id(settings);
    if (id && !is_serial_text(*id))
        return std::string(DEVICE_ID_MESSAGE);
    return std::nullopt;
}

std::string serial_argument(const Settings& settings)
{
    const auto id = device_id(settings);
    if (!id)
        return "";
    // Repeats the rule of validate_device_id() because a translation can be asked for without a
    // check before it.
    if (!is_serial_text(*id))
        throw ValueError(DEVICE_ID_MESSAGE);
    return ",serial=" + *id;
}

std::optional<double> finite_number(const Settings& value)
{
    const auto v = number(value, std::optional<double>());
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::optional<std::string> check_center_range(const Settings& settings, double max_mhz)
{
    const auto centre = finite_number(entry(settings, "center_frequency_mhz"));
    if (!centre)
        return std::string(CENTER_NAN_MESSAGE);
    if (!(0.0 <= *centre && *centre <= max_mhz))
        return "Center Frequency must be between 0 and " + general_format(max_mhz) + " MHz.";
    return std::nullopt;
}

std::optional<std::string> check_analysis_bandwidth(const Settings& settings)
{
    const auto bandwidth = finite_number(entry(settings, "bandwidth_mhz"));
    if (!bandwidth)
        return std::string(BANDWIDTH_NAN_MESSAGE);
    // The limit is held in MHz but reported in kHz: 0.021 * 1000 prints as 21.
    if (*bandwidth < ANALYSIS_MIN_MHZ)
        return "Bandwidth must be at least " + general_format(ANALYSIS_MIN_MHZ * 1000) +
               " kHz for an analysis to have any channels in it.";
    return std::nullopt;
}

std::optional<std::string> check_recording_and_analysis(const Settings& settings, double bytes_per_second)
{
    if (auto m = sdr_recording::validate_settings(settings, bytes_per_second))
        return m;
    if (text(entry(settings, "analysis_type")).empty())
        return std::string(NO_ANALYSIS_MESSAGE);
    return std::nullopt;
}

bool has_switch(const std::vector<Option>& switches, const std::string& name)
{
    return std::any_of(switches.begin(), switches.end(), [&](const Option& o) { return o.key == name; });
}

bool reaches(const Spans& spans, double f)
{
    return std::any_of(spans.begin(), spans.end(), [&](const auto& span) { return span.first <= f && f <= span.second; });
}

std::string tuning_description(const Spans& spans)
{
    std::string out;
    for (const auto& span : spans)
        out += (out.empty() ? "" : " or ") + general_format(span.first) + "-" + general_format(span.second);
    return out;
}

// Unlike analysis_or_first(), this replaces a stored key that is not in the list. The list must
// not be empty, as its first entry is the fallback.
std::string offered_analysis(const Settings& settings, const std::vector<Option>& analyses)
{
    const std::string stored = strip(text(entry(settings, "analysis_type")));
    for (const auto& a : analyses)
        if (a.key == stored)
            return stored;
    return analyses.front().key;
}

std::string analysis_or_first(const Settings& settings, const std::vector<Option>& analyses)
{
    const std::string stored = text(entry(settings, "analysis_type"));
    // A stored key is passed on even when it is not offered. An empty list also returns the stored
    // text, which avoids calling front() on it.
    if (!stored.empty() || analyses.empty())
        return stored;
    return analyses.front().key;
}

Settings player_settings(std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz, Settings live_recording,
                         const std::string& analysis, Settings live_settings)
{
    Settings out = Settings::object();
    out["sampling_rate_hf_hz"] = sampling_rate_hz;
    out["center_frequency_hz"] = center_frequency_hz;
    out["live_recording"] = std::move(live_recording);
    out["live_analysis"] = Settings{{"type", analysis}};
    out["live_settings"] = std::move(live_settings);
    return out;
}

// Needs at least one row. For a NaN or infinite wanted value no distance compares as smaller, so
// the first row is returned.
double nearest_mhz(const std::vector<Bandwidth>& rows, double wanted)
{
    double best = rows.front().mhz;
    double best_distance = std::fabs(best - wanted);
    for (const auto& row : rows) {
        const double d = std::fabs(row.mhz - wanted);
        if (d < best_distance) {
            best = row.mhz;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace sdr_device_module
