// Clock calibration settings of a receiver: the checks of manually entered
// clock deviations.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace sdr_calibration {

// Largest manual deviation either side of zero (Hz, Hz/MHz).
inline constexpr int MANUAL_DEVIATION_LIMIT = 500;

// Checks "calibration_manual_deviation_absolute", then
// "calibration_manual_deviation_linear" of `settings` (texts or numbers; a
// missing key is unusable): each must read as a real number within the limit
// (the limit itself allowed). Answers the message for the first unusable one,
// or none.
std::optional<std::string> validate_manual_deviations(const nlohmann::ordered_json& settings);

} // namespace sdr_calibration
