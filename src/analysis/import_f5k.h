// SW 5 kHz and 1 kHz channel analysis: one line's signal and noise level per
// channel of the short-wave raster and the band's noise average, for every
// analysed IQ channel. Both methods run the same steps with their jobs' settings.
#pragma once

#include "analysis/import_helpers.h"

#include <span>
#include <utility>
#include <vector>

namespace import_f5k {

using Record = json_value::Json;

// Measures one analysis job ("f5k" or "f1k"). Settings come from the job.
// Always answers (true, result); read errors and bins outside the spectrum throw.
std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data);

namespace detail {

// The per-line sums of one job, fed one spectrum at a time.
class Line : public import_helpers::LineBase {
public:
    // Reads the raster settings of the job for a line of num_measurements
    // spectra per channel; throws std::runtime_error when a bin the
    // measurement needs lies outside a spectrum of fft_frames bins.
    Line(const Record& job, std::size_t num_measurements);
    // Adds one measurement's spectrum of analysed channel c (0 or 1).
    void add(int c, std::span<const float> X);
    // The result map of the line, without perf.
    Record result(const Record& job) const;

private:
    long long K_, kpc_, h_, w_, F_, N_, rows_, first_slot_;
    std::vector<float> row_max_;
    struct Sums {
        std::vector<float> signal, noise;
        float band = 0.0f;
    };
    std::vector<Sums> sums_;
};

}  // namespace detail

}  // namespace import_f5k
