#include "analysis/import_calibration.h"

#include "analysis/import_constants.h"

#include <cmath>

namespace import_calibration {

Raster raster_of(std::string_view method)
{
    return method == import_constants::CalibrationMethod::PASSIVE_10K ? RASTER_10K_HZ : RASTER_9K_HZ;
}

std::vector<std::int64_t> raster_slots(std::string_view method, std::int64_t center_frequency_hz,
                                       std::int64_t sampling_rate_hz)
{
    const double half = static_cast<double>(sampling_rate_hz) / 2.0;
    const auto start_hz = static_cast<std::int64_t>(std::trunc(static_cast<double>(center_frequency_hz) - half));
    const auto mod1000 = [](std::int64_t x) { return ((x % 1000) + 1000) % 1000; };
    std::int64_t first_full_khz = start_hz - mod1000(start_hz) + 1000;
    while (first_full_khz < 0)
        first_full_khz += 1000;
    const std::int64_t lowest_hz = first_full_khz + RASTER_EDGE_GUARD_HZ;
    const auto last_hz = static_cast<std::int64_t>(std::trunc(static_cast<double>(center_frequency_hz) + half));
    const std::int64_t highest_hz = last_hz - mod1000(last_hz) - RASTER_EDGE_GUARD_HZ;
    const Raster raster = raster_of(method);
    std::vector<std::int64_t> slots;
    for (std::int64_t slot = raster.first; slot <= raster.last; slot += raster.spacing)
        if (lowest_hz <= slot && slot <= highest_hz)
            slots.push_back(slot);
    return slots;
}

}  // namespace import_calibration
