// Radio helpers of the helpers module: bands, neighbour channels,
// resampling rates and the S-meter. Above the preferences: the neighbour
// channels follow the player's settings.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace helpers {

// Largest upsampling factor the resampler search accepts.
inline constexpr long long max_upsample = 22;

struct EffectiveRates {
    long long sample_rate_in;   // Hz
    long long sample_rate_out;  // Hz
    double adoption;            // effective input rate / base rate
};
// Input and output rates for a rational resampler with a small up factor.
// Rates must be positive (std::invalid_argument otherwise); never picks 0 Hz.
EffectiveRates get_effective_sample_rates(long long sample_rate_in, long long sample_rate_out, bool test_mode = false);
// The rate a recording's rate in whole hertz stands for: 333333, 555555 and
// 1666667 Hz are 10^6/3, 5·10^6/9 and 5·10^6/3 Hz (as get_effective_sample_rates
// takes them); any other rate is itself.
double true_sample_rate(double sample_rate_hz);

// "MW", "SW", "FM", "OIRT", "NOAA" or "" for the span in kHz.
std::string detect_broadcast_band(double frequency_start_khz, double frequency_end_khz);

// Lower and upper neighbour channels (kHz) of a frequency on an analysis'
// raster; reads the player's neighbour channel preferences. A frequency
// beyond ±1e9 kHz counts as that bound, NaN as 0.
std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double norm_frequency_khz);
// The same with the preference texts given ("9 kHz" or "10 kHz").
std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double norm_frequency_khz,
                                                      std::string_view neighbour_channel_9k,
                                                      std::string_view neighbour_channel_10k);

// S-meter text and SINPO signal digit of a level in dBm.
std::pair<std::string, int> s_meter_from_dbm(double dbm);

} // namespace helpers
