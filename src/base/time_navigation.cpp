/*
 * Moves a date by an arrow-key step or to just before a half hour. The public overloads pass on to
 * one set of templates, which drop the fraction of a second and then count on the clock fields of
 * the type given. A UTC date thus jumps to UTC half hours and a zoned one to those of its local
 * clock, which differ under an offset such as 5:45.
 */
#include "base/helpers_dates.h"
#include "base/time_navigation.h"

#include <algorithm>

namespace time_navigation {
namespace {

using namespace std::chrono;
using half_hours = duration<long long, std::ratio<1800>>;

bool held(const Modifiers& modifiers, const char* name)
{
    return std::find(modifiers.begin(), modifiers.end(), name) != modifiers.end();
}

// Time points whose clock fields are those of the date (UTC or local).
template <class T>
T whole_seconds(T t)
{
    // Floor goes to the earlier second before 1970 too, where a cast would round towards zero.
    return T{floor<seconds>(t.time_since_epoch())};
}

template <class T>
T step_back(T t, const Modifiers& m)
{
    return whole_seconds(t) - seconds{step_seconds(m)};
}

template <class T>
T step_fwd(T t, const Modifiers& m)
{
    return whole_seconds(t) + seconds{step_seconds(m)};
}

// Hours start at multiples of 3600 s of the clock fields, so the last
// half-hour boundary at or before t is t floored to 1800 s.
template <class T>
T previous(T t)
{
    // One second less than the margin keeps the jump strictly earlier: 10:29:46 goes to 10:29:45,
    // and from there 10:29:59 floors to 10:00:00, giving 09:59:45.
    const auto shifted = whole_seconds(t) + seconds{MARGIN_SECONDS - 1};
    return T{floor<half_hours>(shifted.time_since_epoch())} - seconds{MARGIN_SECONDS};
}

template <class T>
T next(T t)
{
    // The full margin keeps the jump strictly later: 10:29:45 becomes 10:30:00 and gives 10:59:45.
    const auto shifted = whole_seconds(t) + seconds{MARGIN_SECONDS};
    return T{floor<half_hours>(shifted.time_since_epoch()) + minutes{30}} - seconds{MARGIN_SECONDS};
}

} // namespace

int step_seconds(const Modifiers& modifiers)
{
    const bool shift = held(modifiers, "shift");
    const bool ctrl = held(modifiers, "ctrl");
    // Tested first, as either single test below would match too and give a shorter step.
    if (shift && ctrl)
        return _STEP_SECONDS_CTRL_SHIFT;
    if (ctrl)
        return _STEP_SECONDS_CTRL;
    if (shift)
        return _STEP_SECONDS_SHIFT;
    return _STEP_SECONDS_DEFAULT;
}

helpers::DateTime step_backward(helpers::DateTime d, const Modifiers& m) { return step_back(d, m); }
helpers::DateTime step_forward(helpers::DateTime d, const Modifiers& m) { return step_fwd(d, m); }
helpers::DateTime previous_half_hour(helpers::DateTime d) { return previous(d); }
helpers::DateTime next_half_hour(helpers::DateTime d) { return next(d); }

helpers::LocalDateTime step_backward(helpers::LocalDateTime d, const Modifiers& m) { return step_back(d, m); }
helpers::LocalDateTime step_forward(helpers::LocalDateTime d, const Modifiers& m) { return step_fwd(d, m); }
helpers::LocalDateTime previous_half_hour(helpers::LocalDateTime d) { return previous(d); }
helpers::LocalDateTime next_half_hour(helpers::LocalDateTime d) { return next(d); }

helpers::ZonedDateTime step_backward(const helpers::ZonedDateTime& d, const Modifiers& m)
{
    // The offset is carried over unchanged, even where the step crosses a clock change.
    return {step_back(d.local, m), d.utc_offset};
}
helpers::ZonedDateTime step_forward(const helpers::ZonedDateTime& d, const Modifiers& m)
{
    return {step_fwd(d.local, m), d.utc_offset};
}
helpers::ZonedDateTime previous_half_hour(const helpers::ZonedDateTime& d) { return {previous(d.local), d.utc_offset}; }
helpers::ZonedDateTime next_half_hour(const helpers::ZonedDateTime& d) { return {next(d.local), d.utc_offset}; }

} // namespace time_navigation
