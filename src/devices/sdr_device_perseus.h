// Microtelecom Perseus: fixed FPGA rates, a four-step attenuator and three
// switches, tuning 0 to 40 MHz.
#pragma once

#include "devices/sdr_device_module.h"

namespace sdr_device_perseus {

using sdr_device_module::Settings;

inline constexpr int IQ_BITS = 24;
inline constexpr int BYTES_PER_FRAME = 6;
inline constexpr int START_TIMEOUT_SECONDS = 30;

const sdr_device_module::DeviceModule& module();

// The offered rate nearest a bandwidth; the lower one on a tie.
double nearest_bandwidth_mhz(double bandwidth_mhz);
double bytes_per_second(const Settings& settings);

}  // namespace sdr_device_perseus
