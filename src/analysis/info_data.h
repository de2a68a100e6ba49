// Paths of the files that lie beside an analysis document: its companion
// file (.ori) and the carrier views' data folder (.cvd).
#pragma once

#include <string>

namespace info_data {

inline constexpr const char* INFO_SUFFIX = ".ori";
inline constexpr const char* CARRIER_VIEW_DATA_SUFFIX = ".cvd";

// The analysis path with its last extension (if any) replaced by ".ori".
std::string info_path_for(const std::string& analysis_path);
// The companion file path with its last extension (if any) replaced by ".cvd".
std::string carrier_view_data_dir_for(const std::string& info_file_path);
// A folder name ending in ".cvd" in any letter case (file browsers leave
// such folders out).
bool is_carrier_view_data_dir(const std::string& name);

} // namespace info_data
