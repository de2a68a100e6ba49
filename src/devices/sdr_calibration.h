// Clock calibration settings of a receiver: their defaults, the check of a
// configuration against the band received, and what the live analysis
// measures the clock with.
#pragma once

#include "base/json_value.h"

#include <optional>
#include <string>
#include <utility>

namespace sdr_calibration {

// Bound of both manual deviations (Hz, Hz/MHz): above -500, at most +500.
inline constexpr int MANUAL_DEVIATION_LIMIT = 500;
// Range of the receiver's clock as a factor.
inline constexpr double CLOCK_DEVIATION_MIN = 0.9;
inline constexpr double CLOCK_DEVIATION_MAX = 1.1;

// Checks "calibration_manual_deviation_absolute", then
// "calibration_manual_deviation_linear" of `settings` (texts or numbers; a
// missing key is unusable): each must read as a real number above
// -MANUAL_DEVIATION_LIMIT and at most +MANUAL_DEVIATION_LIMIT. Answers the
// message for the first unusable one, or none.
std::optional<std::string> validate_manual_deviations(const json_value::Json& settings);

// The clock calibration methods with their titles, in the order offered.
inline constexpr std::pair<const char*, const char*> METHODS[] = {
    {"OFF", "OFF"},
    {"Known_1", "One reference carrier"},
    {"Known_1_abs", "One ref. carrier (ABS)"},
    {"Known_2", "Two reference carriers"},
    {"Passive", "Passive"},
    {"Passive_10k", "Passive-10k"},
    {"SDR_HW", "By SDR hardware"},
    {"Manual", "Manual"},
};

// Method groups: a measurement is made; calibration_reference1_hz is read;
// the carriers are found on the medium-wave raster.
inline constexpr const char* MEASURED_METHODS[] = {"Known_1", "Known_1_abs", "Known_2", "Passive", "Passive_10k"};
inline constexpr const char* REFERENCE1_METHODS[] = {"Known_1", "Known_1_abs", "Known_2"};
inline constexpr const char* PASSIVE_METHODS[] = {"Passive", "Passive_10k"};

// The nine calibration settings of a device configured for the first time.
const json_value::Json& DEFAULTS();

// Whether the method is one that measures (KNOWN_*, PASSIVE*).
bool measures(const json_value::Json& settings);
// Whether the settings put a correction into the analysis: measured methods and MANUAL.
bool calibrates(const json_value::Json& settings);

// The band a reference carrier has to lie in, both ends included: {lowest, highest}, Hz.
std::pair<double, double> reference_range_hz(double center_frequency_hz, double sampling_rate_hz);

// Slots of the method's medium-wave raster that a recording of this band
// holds: the count the passive measurement itself will use.
int passive_slots(const std::string& method, double center_frequency_hz, double sampling_rate_hz);

// First unusable calibration setting in the band that centre frequency and
// sample rate really receive, or none.
std::optional<std::string> validate_settings(const json_value::Json& settings, double center_frequency_hz,
                                             double sampling_rate_hz);

// What the live analysis measures the clock with (method, reference1_hz,
// reference2_hz, sdr_clock_deviation, deviation_absolute, deviation_linear,
// interval_minutes, measurements_per_interval), or null for methods that put
// nothing into the analysis.
json_value::Json get_analysis_settings(const json_value::Json& settings);

namespace detail {
// A number, or a text that reads whole as a decimal real (blanks around it
// allowed, inf and nan included); anything else is none.
std::optional<double> _real(const json_value::Json& value);
// _real that is finite and whole.
std::optional<long long> _integer(const json_value::Json& value);
// ("MHz", 1e6) from 1 MHz in magnitude up, else ("kHz", 1e3).
std::pair<const char*, double> _unit(double frequency_hz);
// "%g" of the frequency in that unit, a blank and the unit: "1.7664 MHz".
std::string _frequency_text(double frequency_hz, std::pair<const char*, double> unit);
} // namespace detail

} // namespace sdr_calibration
