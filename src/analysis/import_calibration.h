// Clock calibration: the broadcast rasters the passive methods measure
// against and the raster slots a recording's band covers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace import_calibration {

// The fewest raster slots a passive calibration accepts.
inline constexpr int PASSIVE_MINIMUM_SLOTS = 10;
// Guard band kept free of slots at each edge of a recording, Hz.
inline constexpr std::int64_t RASTER_EDGE_GUARD_HZ = 10000;

struct Raster {
    std::int64_t first;    // Hz
    std::int64_t last;     // Hz
    std::int64_t spacing;  // Hz
};
inline constexpr Raster RASTER_9K_HZ{531000, 1602000, 9000};
inline constexpr Raster RASTER_10K_HZ{530000, 1700000, 10000};

// The 10 kHz raster for "Passive_10k", the 9 kHz raster for any other method.
Raster raster_of(std::string_view method);

// Slot frequencies (Hz, ascending) of the method's raster inside the band:
// the whole kHz inside the recording less the guard at each edge.
std::vector<std::int64_t> raster_slots(std::string_view method, std::int64_t center_frequency_hz,
                                       std::int64_t sampling_rate_hz);

}  // namespace import_calibration
