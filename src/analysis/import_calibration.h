// Clock calibration of one calibration interval: the broadcast rasters and
// the slots a band holds, the two bin index spaces of a calibration spectrum,
// the interval's accumulated spectrum, reference-carrier search with its SNR,
// and the five measuring methods that answer the clock error line
//   measured = f + deviation_absolute + deviation_linear * f / 1e6.
#pragma once

#include "analysis/import_helpers.h"
#include "base/import_constants.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace import_calibration {

using Record = json_value::Json;

// The rasters and their slots live with the method names, where the receiver
// settings can ask them as well.
using import_constants::PASSIVE_MINIMUM_SLOTS;
using import_constants::Raster;
using import_constants::RASTER_10K_HZ;
using import_constants::RASTER_9K_HZ;
using import_constants::RASTER_EDGE_GUARD_HZ;
using import_constants::raster_of;
using import_constants::raster_slots;

// Unweighted least-squares line y = slope * x + intercept: {slope, intercept}.
std::pair<double, double> fit_line(std::span<const double> x, std::span<const double> y);

// Global bin index of a frequency (nearest, halves to even) and back.
std::int64_t frequency_to_fft_index(double frequency_hz, double fft_resolution_hz, double fft_index_offset_diff_hz);
double fft_index_to_frequency(double fft_index, double fft_resolution_hz, double fft_index_offset_diff_hz);

// Sub-bin offset of the peak at array_index, -0.5 .. +0.5 (Gaussian over three
// bins); 0.0 where it cannot interpolate. Bins outside the spectrum read as 0.
double interpolate_peak(std::span<const double> accumulated_fft_result, std::int64_t array_index);

// Time spent reading and computing, seconds: {time_load_seconds, time_calc_seconds}.
Record new_perf();
void add_seconds(Record& perf, const char* key, double seconds);

// Sum of the magnitude spectra (double precision, Blackman window, lowest
// frequency first) of the job's measurements, channel A, and the timings.
std::pair<std::vector<double>, Record> acquire_data(const Record& job, import_helpers::WorkData& work_data);

// Frequency of the carrier nearest reference_hz (a centroid narrowing by
// halves, then interpolated), Hz. Empty when a centroid window holds no
// energy at all (a silent recording): there is no carrier to find.
std::optional<double> find_reference_carrier(std::span<const double> accumulated_fft_result, double reference_hz,
                                             double fft_resolution_hz, std::int64_t fft_index_offset,
                                             double fft_index_offset_diff_hz, double width_hz);
// The carrier's bin over the strongest other local maximum within width_hz
// around it, dB.
double get_snr(std::span<const double> accumulated_fft_result, double reference_hz, double fft_resolution_hz,
               std::int64_t fft_index_offset, double fft_index_offset_diff_hz, double width_hz);

// The reason the calibration settings of a run leave the deviation undefined
// (KNOWN_1 with reference #1 at (1 - clock deviation) x centre frequency,
// KNOWN_2 with two equal references), naming the setting; empty when sound.
std::optional<std::string> undefined_deviation_message(std::string_view method, double reference1_hz,
                                                       double reference2_hz, double sdr_clock_deviation,
                                                       double center_frequency_hz);

// Runs the job's calibration method. Always (true, record); an interval that
// measures nothing (silence, too few passive carriers, a deviation that is
// not finite) answers zero deviations. Throws std::runtime_error "Unknown
// calibration method <method>" for a method that measures nothing.
std::pair<bool, Record> do_calibration(const Record& job, import_helpers::WorkData& work_data);

std::pair<bool, Record> calibration_method_known_1(const Record& job, import_helpers::WorkData& work_data);
std::pair<bool, Record> calibration_method_known_1_abs(const Record& job, import_helpers::WorkData& work_data);
std::pair<bool, Record> calibration_method_known_2(const Record& job, import_helpers::WorkData& work_data);
std::pair<bool, Record> calibration_method_passive(const Record& job, import_helpers::WorkData& work_data);

namespace detail {
// The methods on an accumulated spectrum already in hand; perf is completed
// with the calculation time and put into the record.
Record known_1(const Record& job, std::span<const double> spectrum, Record perf);
Record known_1_abs(const Record& job, std::span<const double> spectrum, Record perf);
Record known_2(const Record& job, std::span<const double> spectrum, Record perf);
Record passive(const Record& job, std::span<const double> spectrum, Record perf);
}  // namespace detail

// x rounded to `decimals` places as the decimal nearest its exact value (ties
// to even): 0.35 gives 0.3 and 0.05 gives 0.1 at one place.
double round_decimals(double x, int decimals);

}  // namespace import_calibration
