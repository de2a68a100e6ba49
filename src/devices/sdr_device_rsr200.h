// RSR200: two ADCs behind three inputs, sample width, attenuators, VHF
// preamplifier, automatic attenuation and two antenna supplies (one can
// steer a RAP2 active antenna).
#pragma once

#include "devices/sdr_device_module.h"

#include <cstdint>
#include <optional>

namespace sdr_device_rsr200 {

using sdr_device_module::Settings;

inline constexpr double RAP2_STARTUP_SECONDS = 8.0;
inline constexpr std::int64_t RAP2_FREQUENCY_UNIT_HZ = 100000;
inline constexpr double ADC_CLOCK_MIN_MHZ = 70.0;
inline constexpr double ADC_CLOCK_MAX_MHZ = 200.0;
inline constexpr std::int64_t AUTO_ATTENUATION_HOLD_MAX_CLOCKS = 16777215;
inline constexpr double AUTO_ATTENUATION_TIME_MIN_MS = 0.1;
inline constexpr double AUTO_ATTENUATION_TIME_STEP_MS = 0.1;
inline constexpr double AUTO_ATTENUATION_TIME_DEFAULT_MS = 10.0;
inline constexpr double AUTO_ATTENUATION_CORRECTION_DEFAULT = 16.0;
inline constexpr int ATTENUATION_LOWEST = -7;
inline constexpr int ATTENUATION_HIGHEST = 28;

const sdr_device_module::DeviceModule& module();

int bytes_per_frame(const Settings& settings);
double bytes_per_second(const Settings& settings);
// The ADC clock the driver runs for a bandwidth, none when no clock is legal.
std::optional<double> adc_clock_mhz(const Settings& bandwidth_mhz);
sdr_device_module::Range auto_attenuation_time_range_ms(const Settings& bandwidth_mhz);
std::int64_t auto_attenuation_hold_clocks(const Settings& settings);
double auto_attenuation_correction_db(const Settings& settings);

}  // namespace sdr_device_rsr200
