/*
 * Radio arithmetic that keeps no state: sampling rates fitted to a rational resampler, frequency
 * spans matched to bands, neighbouring channels on a grid, and dBm levels turned into S-meter
 * readings. true_sample_rate() and get_effective_sample_rates() share kUpscales, so both treat the
 * same rounded rates as fractions. The shorter get_neighbouring_frequencies() fetches the channel
 * spacing from the preferences and passes it to the longer one.
 */
#include "base/helpers_bands.h"

#include "base/constants.h"
#include "base/debug.h"
#include "base/helpers_numbers.h"
#include "base/preferences.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace helpers {

namespace {

// Whole-hertz rates that stand for a third or a ninth of a whole rate: the
// rate, the whole rate, and the factor.
struct Upscale {
    long long rate, effective, factor;
    const char* message;
};
// effective / factor must lie within a hertz of rate: 1000000 / 3 is 333333.33, 5000000 / 9 is
// 555555.56 and 5000000 / 3 is 1666666.67.
constexpr Upscale kUpscales[] = {
    {333333, 1000000, 3, "Sampling rate upscale * 3: "},
    {555555, 5000000, 9, "Sampling rate upscale * 9: "},
    {1666667, 5000000, 3, "Sampling rate upscale * 3: "},
};

}  // namespace

double true_sample_rate(double sample_rate_hz)
{
    // Comparing doubles for equality works here because whole numbers of this size are held
    // exactly.
    for (const auto& u : kUpscales)
        if (sample_rate_hz == double(u.rate))
            return double(u.effective) / double(u.factor);
    return sample_rate_hz;
}

EffectiveRates get_effective_sample_rates(long long sample_rate_in, long long sample_rate_out, bool test_mode)
{
    if (sample_rate_in <= 0 || sample_rate_out <= 0)
        throw std::invalid_argument(
            fmt::format("sampling rates must be positive: {} Hz to {} Hz", sample_rate_in, sample_rate_out));
    long long base = sample_rate_in;
    long long out = sample_rate_out;
    for (const auto& u : kUpscales)
        if (sample_rate_in == u.rate) {
            base = u.effective;
            // Scaling both sides keeps the true ratio: 333333 to 48000 becomes 1000000 to 144000,
            // which reduces to 18 up and 125 down. The rounded rate shares only the divisor 3 with
            // 48000 and would need 16000 up.
            out = sample_rate_out * u.factor;
            debug::debug_print(fmt::format("{}{}Hz -> {} up", u.message, u.rate, u.effective));
            break;
        }

    long long effective = 0;
    long long up = 0;
    bool skip_first = test_mode;
    // The search moves outwards from base, the higher rate first at each distance, until the
    // reduced upsampling factor is within max_upsample. A candidate equal to out has a factor of
    // 1.
    for (long long offset = 0; effective == 0; ++offset) {
        for (long long candidate : {base + offset, base - offset}) {
            // A rate of 0 Hz (or below) is no candidate.
            if (candidate <= 0)
                continue;
            long long u = out / std::gcd(candidate, out);
            if (u > max_upsample)
                continue;
            if (skip_first) {
                skip_first = false;
                continue;
            }
            effective = candidate;
            up = u;
            break;
        }
    }
    const long long down = effective / std::gcd(effective, out);
    debug::debug_print(fmt::format("Effective resampling factors: {} up {} down", up, down));
    // Measured against base, not sample_rate_in, so the step from 333333 to 1000000 does not show
    // up as a deviation.
    const long long difference = effective - base;
    const char* sign = difference > 0 ? "+" : "";
    const double adoption = static_cast<double>(effective) / static_cast<double>(base);
    const double ppm = (adoption - 1) * 1000000;
    debug::debug_print(fmt::format("Sampling rate adoption: {}{}Hz = {}{}ppm", sign, difference, sign,
                                   static_cast<long long>(round_half_even(ppm))));
    return {effective, out, adoption};
}

// A span need only overlap a band, and the first match wins: 1000 to 80000 is "MW" although it
// reaches FM, and 70000 to 76000 is "FM" before "OIRT". One between the bands, such as 40000 to
// 50000, gives an empty string.
std::string detect_broadcast_band(double start, double end)
{
    if (end > 530 && start < 1720)
        return "MW";
    if (end >= 1720 && start < 30000)
        return "SW";
    if (end >= 76000 && start <= 108000)
        return "FM";
    if (end >= 65000 && start <= 74000)
        return "OIRT";
    if (end >= 162400 && start <= 162550)
        return "NOAA";
    return "";
}

std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double f,
                                                      std::string_view neighbour_channel_9k,
                                                      std::string_view neighbour_channel_10k)
{
    const std::string name = constants::base_analysis(analysis_name);
    long long grid = 10;
    bool nine_khz_rule = false;
    if (name == "analysis_5k")
        grid = 5;
    else if (name == "analysis_10k")
        nine_khz_rule = neighbour_channel_10k == "9 kHz";
    else if (name == "analysis_9k")
        nine_khz_rule = neighbour_channel_9k == "9 kHz";

    // beyond any receiver's reach a frequency counts as that limit, so every
    // step below stays exact and within long long
    constexpr double limit_khz = 1e9;
    f = std::isnan(f) ? 0.0 : std::clamp(f, -limit_khz, limit_khz);
    if (nine_khz_rule) {
        // the first of 531 + 9 k (k >= 0) above f
        const long long steps = f < 531 ? 0 : static_cast<long long>(std::floor((f - 531) / 9)) + 1;
        const long long upper = 531 + 9 * steps;
        long long lower = upper - 9;
        // A frequency on the grid is not its own neighbour: 540 gives upper 549 and lower 540,
        // which drops to 531, while 545 keeps 540 and 549.
        if (lower == f)
            lower -= 9;
        return {lower, upper};
    }
    const long long base = static_cast<long long>(std::trunc(f / static_cast<double>(grid))) * grid;
    long long lower = base;
    // On the grid of 10, 105 gives 100 and 110, but 100 itself gives 90 and 110.
    if (lower == f)
        lower -= grid;
    return {lower, base + grid};
}

std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double norm_frequency_khz)
{
    // A preference that is not a string becomes empty text, which does not match "9 kHz" and so
    // leaves the ordinary grid in force.
    auto text = [](const preferences::Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
    return get_neighbouring_frequencies(analysis_name, norm_frequency_khz,
                                        text(preferences::get_pref("player", "neighbour_channel_9k")),
                                        text(preferences::get_pref("player", "neighbour_channel_10k")));
}

std::pair<std::string, int> s_meter_from_dbm(double dbm)
{
    if (dbm == 0)
        return {"", 0};
    struct Row {
        double threshold;
        const char* text;
        int digit;
    };
    static constexpr Row rows[] = {
        {-99999999, "n/a", 1}, {-121, "S1", 1},    {-115, "S2", 1},    {-109, "S3", 2},    {-103, "S4", 2},
        {-97, "S5", 3},        {-91, "S6", 3},     {-85, "S7", 3},     {-79, "S8", 4},     {-73, "S9", 4},
        {-63, "S9+10", 5},     {-53, "S9+20", 5},  {-43, "S9+30", 5},  {-33, "S9+40", 5},  {-23, "S9+50", 5},
    };
    std::pair<std::string, int> reading{"", 0};
    // Thresholds must rise from row to row, as the last one not above dbm wins: -80 passes -85 and
    // stops at -79, giving "S7" and 3.
    for (const auto& row : rows) {
        if (dbm < row.threshold)
            break;
        reading = {row.text, row.digit};
    }
    return reading;
}

} // namespace helpers
