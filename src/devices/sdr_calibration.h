// Clock calibration settings of a receiver: their defaults, the check of a
// configuration against the band received, and what the live analysis
// measures the clock with.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace sdr_calibration {

// Largest manual deviation either side of zero (Hz, Hz/MHz).
inline constexpr int MANUAL_DEVIATION_LIMIT = 500;
// Range of the receiver's clock as a factor.
inline constexpr double CLOCK_DEVIATION_MIN = 0.9;
inline constexpr double CLOCK_DEVIATION_MAX = 1.1;

// Checks "calibration_manual_deviation_absolute", then
// "calibration_manual_deviation_linear" of `settings` (texts or numbers; a
// missing key is unusable): each must read as a real number within the limit
// (the limit itself allowed). Answers the message for the first unusable one,
// or none.
std::optional<std::string> validate_manual_deviations(const nlohmann::ordered_json& settings);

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

// The nine calibration settings of a device configured for the first time.
const nlohmann::ordered_json& DEFAULTS();

// Whether the method is one that measures (KNOWN_*, PASSIVE*).
bool measures(const nlohmann::ordered_json& settings);
// Whether the settings put a correction into the analysis: measured methods and MANUAL.
bool calibrates(const nlohmann::ordered_json& settings);

// First unusable calibration setting in the band that centre frequency and
// sample rate really receive, or none.
std::optional<std::string> validate_settings(const nlohmann::ordered_json& settings, double center_frequency_hz,
                                             double sampling_rate_hz);

// What the live analysis measures the clock with (method, reference1_hz,
// reference2_hz, sdr_clock_deviation, deviation_absolute, deviation_linear,
// interval_minutes, measurements_per_interval), or null for methods that put
// nothing into the analysis.
nlohmann::ordered_json get_analysis_settings(const nlohmann::ordered_json& settings);

} // namespace sdr_calibration
