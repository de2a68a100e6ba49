// Where keyboard time steps move the player position: arrow-key steps and
// half-hour jumps that land 15 s before the boundary. Results drop the
// microseconds and keep the date's zone.
#pragma once

#include "base/helpers_dates.h"

#include <string>
#include <vector>

namespace time_navigation {

inline constexpr int _STEP_SECONDS_DEFAULT = 5;
inline constexpr int _STEP_SECONDS_SHIFT = 30;
inline constexpr int _STEP_SECONDS_CTRL = 60;
inline constexpr int _STEP_SECONDS_CTRL_SHIFT = 300;
inline constexpr int MARGIN_SECONDS = 15;

// Names of the held modifier keys; only "shift" and "ctrl" count.
using Modifiers = std::vector<std::string>;

int step_seconds(const Modifiers& modifiers);

helpers::DateTime step_backward(helpers::DateTime date, const Modifiers& modifiers);
helpers::DateTime step_forward(helpers::DateTime date, const Modifiers& modifiers);
helpers::DateTime previous_half_hour(helpers::DateTime date);
helpers::DateTime next_half_hour(helpers::DateTime date);

helpers::LocalDateTime step_backward(helpers::LocalDateTime date, const Modifiers& modifiers);
helpers::LocalDateTime step_forward(helpers::LocalDateTime date, const Modifiers& modifiers);
helpers::LocalDateTime previous_half_hour(helpers::LocalDateTime date);
helpers::LocalDateTime next_half_hour(helpers::LocalDateTime date);

helpers::ZonedDateTime step_backward(const helpers::ZonedDateTime& date, const Modifiers& modifiers);
helpers::ZonedDateTime step_forward(const helpers::ZonedDateTime& date, const Modifiers& modifiers);
helpers::ZonedDateTime previous_half_hour(const helpers::ZonedDateTime& date);
helpers::ZonedDateTime next_half_hour(const helpers::ZonedDateTime& date);

} // namespace time_navigation
