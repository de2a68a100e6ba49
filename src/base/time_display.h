// What the overview's left time scale shows: UTC, or local time by the
// system's zone or a manual offset (preferences of section gui).
#pragma once

#include "base/helpers_dates.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace time_display {

inline constexpr std::string_view LEFT_UTC = "UTC";
inline constexpr std::string_view LEFT_LOCAL = "LOCAL";
inline constexpr std::string_view OFFSET_SYSTEM = "SYSTEM";
inline constexpr std::string_view OFFSET_MANUAL = "MANUAL";
// Manual offset bounds, hours added to local time to get UTC (inclusive).
inline constexpr int MANUAL_OFFSET_MIN_H = -14;
inline constexpr int MANUAL_OFFSET_MAX_H = 12;

using Converter = std::function<helpers::ZonedDateTime(helpers::DateTime)>;

bool left_is_local();
// The typed offset in hours (quarter hours, within the bounds), or none.
std::optional<double> parse_manual_offset(std::string_view text);
// The offset as written back into the panel: -2, 5.5, 5.75, 0.
std::string format_offset(double value);
// The system's offset now, hours added to local time to get UTC.
double system_offset_h();
// The system zone's offset from UTC at `date` (seconds east of UTC).
std::chrono::seconds system_utc_offset_at(helpers::DateTime date);
// Converts a UTC date to what the left scale shows; none when it shows UTC.
std::optional<Converter> left_scale_converter();

} // namespace time_display
