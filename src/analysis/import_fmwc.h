// MW Carriers analysis: both medium-wave grids of the MW 9+10 kHz analysis,
// plus, for every channel of both grids, the strongest carriers within
// carrier_window_hz of its centre, found in one long fine-resolution
// transform of the line's carrier window.
#pragma once

#include "analysis/import_helpers.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace import_fmwc {

using Record = json_value::Json;

// [offset from the channel centre in Hz, SNR in dB], one decimal each.
using Carrier = std::array<double, 2>;

// Measures one analysis job: the MW 9+10 kHz result, with `carriers` (and
// `carriers_b`) in both grid maps when the job has a carrier window. Always
// answers (true, result); read errors and memory exhaustion throw.
std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data);

// The carriers of every channel, strongest first, at most MAX_COUNT each.
// spectrum: carrier-spectrum magnitudes, which `scale` turns into levels;
// bin k lies at first_bin_hz + k * bin_hz. noise_dbm: one per centre.
std::vector<std::vector<Carrier>> find_carriers(std::span<const float> spectrum, double scale, double first_bin_hz,
                                                double bin_hz, std::span<const double> centers_hz,
                                                std::span<const double> noise_dbm, double window_hz,
                                                double min_separation_hz, double snr_floor_db);

// Centre frequencies (Hz) of the channels of "analysis_9k", or of the 10 kHz
// grid for any other name, from the job's raster.
std::vector<double> _channel_centers_hz(const Record& job, std::string_view grid);

// The carrier window of `frames` points: Blackman with every odd point
// negated (the spectrum comes out centred for the even transform length).
// Kept per thread, as long as its length is asked for.
const std::vector<float>& _window(std::size_t frames);

namespace detail {
// Windows `samples`, transforms them zero-padded to `length` (even) and
// writes (first) or adds the magnitudes into `sum` (length values).
void add_carrier_spectrum(std::span<const std::complex<float>> samples, std::size_t length, std::vector<float>& sum,
                          bool first);
}  // namespace detail

}  // namespace import_fmwc
