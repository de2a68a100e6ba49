// MW 9+10 kHz channel analysis: both medium-wave grids of one line from the
// same spectra, with the averages of the channels on one raster only and the
// band noise of the 10 kHz grid, for every analysed IQ channel.
#pragma once

#include "analysis/import_helpers.h"

#include <span>
#include <utility>
#include <vector>

namespace import_fmw {

using Record = json_value::Json;

// Measures one analysis job ("fmw", and the grids of "fmwc"). Settings come
// from the job. Always answers (true, result); read errors and bins outside
// the spectrum throw.
std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data);

namespace detail {

// The per-line sums of one job, fed one spectrum at a time.
class Line : public import_helpers::LineBase {
public:
    // Reads both rasters of the job for a line of num_measurements spectra
    // per channel; throws std::runtime_error when a bin the measurement
    // needs lies outside a spectrum of fft_frames bins.
    Line(const Record& job, std::size_t num_measurements);
    // Adds one measurement's spectrum of analysed channel c (0 or 1); the
    // off-channel includes change X in place.
    void add(int c, std::span<float> X);
    // The result map of the line, without perf.
    Record result(const Record& job) const;

    struct Grid {
        long long spacing_khz, first_khz, first_slot, channels, cells;
    };

private:
    long long K_, h_, w_;
    Grid g9_, g10_;
    std::vector<std::pair<long long, long long>> includes_;  // (src, dst)
    std::vector<float> cell_max_;
    struct Sums {
        std::vector<float> signal9, noise9, signal10, noise10;
        float band = 0.0f;
    };
    std::vector<Sums> sums_;

    // Adds signal and noise of one grid; answers the smallest kHz cell maximum.
    float add_grid(const Grid& g, std::span<const float> X, std::vector<float>& signal, std::vector<float>& noise);
};

}  // namespace detail

}  // namespace import_fmw
