// MW 10 kHz channel analysis: one line's signal and noise per channel of the
// 10 kHz raster, the averages of the 9 and 10 kHz channels and the band noise.
#pragma once

#include "analysis/import_helpers.h"

#include <utility>

namespace import_f10k {

using Record = json_value::Json;

// Measures one analysis job. Every setting comes from the job itself (the
// work data only carries the readers, the window and the FFT). Always
// answers (true, result); read and geometry errors throw.
std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data);

namespace detail {
// The single-raster medium-wave measurement shared with the 9 kHz method:
// main_10k true measures the 10 kHz raster with the 9 kHz centre bins as the
// other raster, false the reverse.
std::pair<bool, Record> analyse_single_raster(const Record& job, import_helpers::WorkData& work_data, bool main_10k);
}  // namespace detail

}  // namespace import_f10k
