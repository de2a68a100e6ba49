// File Monitor: live listening without a radio, following a recording that
// another program writes (a file, or the newest recording of a folder).
#pragma once

#include "devices/sdr_device_module.h"

namespace sdr_device_file_monitor {

using sdr_device_module::Settings;

const sdr_device_module::DeviceModule& module();

}  // namespace sdr_device_file_monitor
