/*
 * Turns a receiver's loosely typed calibration settings into a yes or no on the method group, the
 * first message that makes them unusable for the band received, and the normalised object the live
 * analysis works from. Numeric settings go through the lenient readers in detail, so a number and
 * its text form count alike and a missing key reads as no value. Validation and normalisation are
 * separate: validate_settings reports a bad value, whereas get_analysis_settings puts a fallback
 * in its place without a word, so a caller that wants bad input reported has to validate as well.
 */
#include "devices/sdr_calibration.h"

#include "base/helpers_numbers.h"
#include "base/import_constants.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sdr_calibration {

namespace {

using J = json_value::Json;
using CM = import_constants::CalibrationMethod;

// Taken off both ends of the received band; a reference carrier nearer to an edge than this is
// refused.
constexpr double _REFERENCE_MARGIN_HZ = 200;
constexpr int _PASSIVE_MINIMUM_SLOTS = import_constants::PASSIVE_MINIMUM_SLOTS;

// A missing or non-text method reads as OFF. An unknown text is passed on as it stands and then
// matches no group, so it neither measures nor calibrates.
std::string method_of(const J& s)
{
    if (!s.is_object() || !s.contains("calibration_method") || !s["calibration_method"].is_string())
        return CM::OFF;
    return s["calibration_method"].get<std::string>();
}

// The reference points into s or at one shared null, so it is good only as long as s is.
const J& value_of(const J& s, const char* key)
{
    static const J absent;
    return s.is_object() && s.contains(key) ? s[key] : absent;
}

std::optional<double> real(const J& s, const char* key) { return detail::_real(value_of(s, key)); }
std::optional<long long> whole_hz(const J& s, const char* key) { return detail::_integer(value_of(s, key)); }

template <std::size_t N>
bool in_group(const char* const (&group)[N], const std::string& method)
{
    return std::any_of(std::begin(group), std::end(group), [&](const char* m) { return method == m; });
}

}  // namespace

namespace detail {

std::optional<double> _real(const J& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return helpers::to_real(value.get<std::string>());
    return std::nullopt;
}

std::optional<long long> _integer(const J& value)
{
    const auto v = _real(value);
    // The magnitude bound sits just under 2^63 (about 9.22e18), because casting a double beyond
    // the range of long long is undefined. 1766400.0 passes, 1766400.5 does not.
    if (!v || !std::isfinite(*v) || *v != std::trunc(*v) || std::fabs(*v) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(*v);
}

std::pair<const char*, double> _unit(double frequency_hz)
{
    if (std::fabs(frequency_hz) >= 1000000)
        return {"MHz", 1000000.0};
    return {"kHz", 1000.0};
}

std::string _frequency_text(double frequency_hz, std::pair<const char*, double> unit)
{
    // Six significant digits remain, so 1766412 Hz reads "1.76641 MHz": good for messages, not for
    // further calculation.
    return fmt::format("{:g} {}", frequency_hz / unit.second, unit.first);
}

}  // namespace detail

std::optional<std::string> validate_manual_deviations(const json_value::Json& settings)
{
    const struct {
        const char* key;
        const char* name;
    } deviations[] = {{"calibration_manual_deviation_absolute", "Deviation Abs"},
                      {"calibration_manual_deviation_linear", "Deviation Lin"}};
    for (const auto& d : deviations) {
        const std::optional<double> value = real(settings, d.key);
        if (!value)
            return std::string(d.name) + " must be a real value.";
        // NaN compares false and so is refused as well.
        if (!(*value > -MANUAL_DEVIATION_LIMIT && *value <= MANUAL_DEVIATION_LIMIT))
            return std::string(d.name) + " must be between -" + std::to_string(MANUAL_DEVIATION_LIMIT) + " and " +
                   std::to_string(MANUAL_DEVIATION_LIMIT) + ".";
    }
    return std::nullopt;
}

const json_value::Json& DEFAULTS()
{
    // Built once, on the first call. Interval and measurement count come from the CARRIER_10K
    // import parameters, so a change there carries through to here and to the fallbacks of
    // get_analysis_settings, which reads both as numbers.
    static const J d = [] {
        const auto& f10k = import_constants::DefaultParameters().at(import_constants::ImportMethod::CARRIER_10K);
        return J{
            {"calibration_method", CM::OFF},
            {"calibration_reference1_hz", 460000},
            {"calibration_reference2_hz", 1766400},
            {"calibration_sdr_clock_deviation", 1.0},
            {"calibration_manual_deviation_absolute", 0.0},
            {"calibration_manual_deviation_linear", 0.0},
            {"calibration_preset_name", nullptr},
            {"calibration_interval_minutes", f10k.at("calibration_interval_minutes")},
            {"calibration_measurements_per_interval", f10k.at("calibration_measurements_per_interval")},
        };
    }();
    return d;
}

bool measures(const json_value::Json& settings) { return in_group(MEASURED_METHODS, method_of(settings)); }

// SDR_HW answers false here, although get_analysis_settings still returns an object for it.
bool calibrates(const json_value::Json& settings)
{
    return measures(settings) || method_of(settings) == CM::MANUAL;
}

std::pair<double, double> reference_range_hz(double center_frequency_hz, double sampling_rate_hz)
{
    // At a centre of 1250000 Hz and a rate of 2500000 Hz the range is 200 to 2499800 Hz, which
    // holds both default references. Below a rate of 400 Hz the lower end passes the upper one and
    // no reference fits.
    const double half = sampling_rate_hz / 2.0;
    return {center_frequency_hz - half + _REFERENCE_MARGIN_HZ, center_frequency_hz + half - _REFERENCE_MARGIN_HZ};
}

int passive_slots(const std::string& method, double center_frequency_hz, double sampling_rate_hz)
{
    return static_cast<int>(import_constants::raster_slots(method, center_frequency_hz, sampling_rate_hz).size());
}

// Each family of methods has its own path: MANUAL looks at the deviations only, methods that
// measure nothing pass unchecked, passive ones depend on the raster alone, and just the KNOWN ones
// reach the reference checks.
std::optional<std::string> validate_settings(const json_value::Json& settings, double center_frequency_hz,
                                             double sampling_rate_hz)
{
    const std::string m = method_of(settings);
    if (m == CM::MANUAL)
        return validate_manual_deviations(settings);
    if (!measures(settings))
        return std::nullopt;
    if (in_group(PASSIVE_METHODS, m)) {
        const int count = passive_slots(m, center_frequency_hz, sampling_rate_hz);
        if (count < _PASSIVE_MINIMUM_SLOTS)
            return "Passive calibration needs at least " + std::to_string(_PASSIVE_MINIMUM_SLOTS) +
                   " medium wave channels of the " + std::to_string(import_constants::raster_of(m).spacing / 1000) +
                   " kHz raster in the received band; this one holds " + std::to_string(count) +
                   ". Widen the bandwidth, move the centre frequency further into medium wave, or choose another "
                   "calibration method.";
        return std::nullopt;
    }
    const auto range = reference_range_hz(center_frequency_hz, sampling_rate_hz);
    const double lowest = range.first, highest = range.second;
    const auto r1 = whole_hz(settings, "calibration_reference1_hz");
    const auto r2 = whole_hz(settings, "calibration_reference2_hz");
    // One unit serves the whole message, chosen from the largest of the upper band edge and both
    // references, so its figures compare directly: beside an edge of 2499800 Hz, 460000 Hz reads
    // 0.46 MHz and not 460 kHz. An unreadable reference counts as 0 here.
    const auto unit = detail::_unit(std::max({highest, std::fabs(static_cast<double>(r1.value_or(0))),
                                              std::fabs(static_cast<double>(r2.value_or(0)))}));
    const std::string band = "the band this session receives (" + detail::_frequency_text(lowest, unit) + " to " +
                             detail::_frequency_text(highest, unit) + ")";
    auto check = [&](const std::optional<long long>& ref, const char* n) -> std::optional<std::string> {
        // Zero and negative values are refused before the band is looked at, since its lower end
        // can be negative: centre 100000 Hz at a rate of 2500000 Hz starts at -1149800 Hz.
        if (!ref || *ref <= 0)
            return std::string("Calibration reference #") + n + " must be a whole number of Hz.";
        if (!(lowest <= *ref && *ref <= highest))
            return std::string("Calibration reference #") + n + " (" +
                   detail::_frequency_text(static_cast<double>(*ref), unit) + ") is outside " + band +
                   ". Move the centre frequency or widen the bandwidth on the Frequency page.";
        return std::nullopt;
    };
    // KNOWN_2 may leave its first reference at exactly 0, which skips the check. An unreadable one
    // is none rather than 0 and is still refused.
    if (!(m == CM::KNOWN_2 && r1 && *r1 == 0))
        if (auto msg = check(r1, "1"))
            return msg;
    if (m == CM::KNOWN_2)
        return check(r2, "2");
    if (m == CM::KNOWN_1) {
        const auto factor = real(settings, "calibration_sdr_clock_deviation");
        if (!factor)
            return std::string("SDR Clock Deviation must be a real value.");
        // Written as a negated range test so that NaN, which reads as a real, fails it too.
        if (!(CLOCK_DEVIATION_MIN <= *factor && *factor <= CLOCK_DEVIATION_MAX))
            return fmt::format("SDR Clock Deviation must be between {:g} and {:g}.", CLOCK_DEVIATION_MIN,
                               CLOCK_DEVIATION_MAX);
    }
    return std::nullopt;
}

json_value::Json get_analysis_settings(const json_value::Json& settings)
{
    if (!calibrates(settings) && method_of(settings) != CM::SDR_HW)
        return nullptr;
    // Zero counts as not set, like an unreadable or non-finite value: an interval of 0 becomes the
    // default. For the deviations the fallback is itself 0.0, so nothing changes.
    auto nonzero_or = [&](const char* key, double fallback) {
        const auto v = real(settings, key);
        return v && std::isfinite(*v) && *v != 0 ? *v : fallback;
    };
    const double interval_default = DEFAULTS()["calibration_interval_minutes"].get<double>();
    const double count_default = DEFAULTS()["calibration_measurements_per_interval"].get<double>();
    const auto factor = real(settings, "calibration_sdr_clock_deviation");
    // A reference that is not a whole number goes out as 0, which the analysis cannot tell from an
    // entered 0.
    return J{
        {"method", method_of(settings)},
        {"reference1_hz", whole_hz(settings, "calibration_reference1_hz").value_or(0)},
        {"reference2_hz", whole_hz(settings, "calibration_reference2_hz").value_or(0)},
        {"sdr_clock_deviation", factor && std::isfinite(*factor) ? *factor : 1.0},
        {"deviation_absolute", nonzero_or("calibration_manual_deviation_absolute", 0.0)},
        {"deviation_linear", nonzero_or("calibration_manual_deviation_linear", 0.0)},
        {"interval_minutes", nonzero_or("calibration_interval_minutes", interval_default)},
        {"measurements_per_interval", static_cast<long long>(nonzero_or("calibration_measurements_per_interval",
                                                                        count_default))},
    };
}

}  // namespace sdr_calibration
