/*
 * Turns UTC dates into what the left time scale shows. left_scale_converter reads the preferences
 * when called and returns a function that keeps that choice, so a changed preference needs a new
 * converter. Offsets have two signs here: preferences hold hours added to local time to get UTC,
 * while converters use seconds east of UTC, so going from one to the other negates.
 */
#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/time_display.h"

#include "base/preferences.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace time_display {
namespace {

std::string pref_text(std::string_view key)
{
    const auto v = preferences::get_pref("gui", key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool valid_offset(double hours)
{
    // Four times a quarter-hour value is a whole number: 5.75 gives 23 and passes, 5.3 gives 21.2
    // and fails.
    return std::isfinite(hours) && hours >= MANUAL_OFFSET_MIN_H && hours <= MANUAL_OFFSET_MAX_H &&
           hours * 4 == std::floor(hours * 4);
}

helpers::ZonedDateTime shifted(helpers::DateTime utc, std::chrono::seconds offset)
{
    return {helpers::LocalDateTime{utc.time_since_epoch()} + offset, offset};
}

} // namespace

bool left_is_local() { return pref_text("time_display_left") == LEFT_LOCAL; }

std::optional<double> parse_manual_offset(std::string_view text)
{
    std::string t(text);
    for (auto& c : t)
        if (c == ',')
            c = '.';
    // Plain digits only: no digit-group underscores.
    if (t.find('_') != std::string::npos)
        return std::nullopt;
    const auto value = helpers::to_real(t);
    if (!value || !valid_offset(*value))
        return std::nullopt;
    return *value;
}

std::string format_offset(double value) { return fmt::format("{:g}", value); }

std::chrono::seconds system_utc_offset_at(helpers::DateTime date)
{
    const std::time_t t = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    std::tm utc{};
    gmtime_s(&utc, &t);
    // mktime reads both as local time, so they must share one daylight saving flag; gmtime_s
    // leaves it at 0, which would put a summer offset an hour out.
    utc.tm_isdst = local.tm_isdst;
    return std::chrono::seconds(static_cast<long long>(std::difftime(std::mktime(&local), std::mktime(&utc))));
#else
    tzset();
    localtime_r(&t, &local);
    return std::chrono::seconds(local.tm_gmtoff);
#endif
}

double system_offset_h()
{
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return -static_cast<double>(system_utc_offset_at(now).count()) / 3600;
}

std::optional<Converter> left_scale_converter()
{
    if (!left_is_local())
        return std::nullopt;
    if (pref_text("time_display_offset_source") == OFFSET_MANUAL) {
        const auto stored = preferences::get_pref("gui", "time_display_utc_offset_h");
        // A hand-edited value that is no valid offset: the system's zone serves.
        if (stored.is_number() && valid_offset(stored.get<double>())) {
            // A stored -2 becomes 7200 s: local time two hours ahead of UTC.
            const auto offset = std::chrono::seconds(std::llround(-stored.get<double>() * 3600));
            return Converter([offset](helpers::DateTime utc) { return shifted(utc, offset); });
        }
    }
    // The zone is asked for each date, so dates on either side of a clock change get their own
    // offsets.
    return Converter([](helpers::DateTime utc) { return shifted(utc, system_utc_offset_at(utc)); });
}

} // namespace time_display
