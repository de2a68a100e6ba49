// File Monitor: live listening without a radio, following a recording that
// another program writes (a file, or the newest recording of a folder).
#pragma once

#include "devices/sdr_device_module.h"

#include <filesystem>

namespace sdr_device_file_monitor {

using sdr_device_module::Settings;

inline constexpr const char* SOURCE_KEY = "file_monitor";

const sdr_device_module::DeviceModule& module();

// The recording a configured path resolves to: the file itself, or the
// newest readable recording of a folder. Throws ValueError when there is none.
std::filesystem::path resolve(const Settings& settings);

}  // namespace sdr_device_file_monitor
