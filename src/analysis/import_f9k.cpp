/*
 * Forwards the job to the shared single-raster measurement, with false selecting the 9 kHz raster.
 */
#include "analysis/import_f9k.h"

#include "analysis/import_f10k.h"

namespace import_f9k {

std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data)
{
    return import_f10k::detail::analyse_single_raster(job, work_data, false);
}

}  // namespace import_f9k
