// Helpers that the main window's source files share.
#pragma once

#include "base/constants.h"
#include "devices/sdr_calibration.h"

#include <cmath>
#include <filesystem>
#include <string>

namespace ostrelaWindow {

namespace fs = std::filesystem;
using Mode = constants::SdrSamplingRateOffsetCompensationMode;

inline std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// A manual term the popup, a tablet or the preferences may set.
inline bool usable_manual_value(double v)
{
    return std::isfinite(v) && std::abs(v) <= sdr_calibration::MANUAL_DEVIATION_LIMIT;
}

} // namespace ostrelaWindow
