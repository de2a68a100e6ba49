// Built-in passive estimate of a recording's sampling-rate offset: where the
// medium-wave broadcast carriers of the 9 kHz raster landed in five seconds
// of the recording, and the straight line through their deviations
//   D(f) = absolute + linear * f_MHz   (Hz, Hz/MHz).
#pragma once

#include "analysis/data_container.h"

#include <cstdint>
#include <string>

namespace sdr_clock_calibration {

// Success with the pair (linear Hz/MHz, absolute Hz), or failure with a
// message box's title and text (the measurement alone leaves title empty).
struct Result {
    bool success = false;
    double linear = 0.0;    // Hz/MHz
    double absolute = 0.0;  // Hz
    std::string title;
    std::string message;
};

// Measures five seconds of the analysis's middle file (or of the first file
// found at loading when that one is gone). Reader and OS errors answer
// "Calibration Error" with their text.
Result calibrate_builtin(const data_container::DataContainer& dc);

// Measures `blocks` one-second blocks of one file from frame `offset`;
// sample_rate is the block length and the transform length (1 Hz bins).
// Throws the reader's errors.
Result calculate_offset_passive(const std::string& filepath, const std::string& file_format,
                                const json_value::Json& advanced_settings, std::int64_t offset, int blocks,
                                std::int64_t sample_rate, double center_frequency);

// About the largest clock error (ppm) the search window still sees at the highest slot.
double _measurable_offset_ppm(double highest_slot_hz);

}  // namespace sdr_clock_calibration
