// MW 9 kHz channel analysis: the 10 kHz method with the rasters exchanged.
#pragma once

#include "analysis/import_helpers.h"

#include <utility>

namespace import_f9k {

using Record = json_value::Json;

// Measures one analysis job on the 9 kHz raster; see import_f10k::do_analysis.
std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data);

}  // namespace import_f9k
