// Noise baseline of power spectra: a low percentile of the bins, raised by
// the distance between that percentile and the median of noise, in dB.
// Depends on numeric primitives only, so worker processes can load it cheaply.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace spectrum_baseline {

// Floor under a power or magnitude before its logarithm: 2^-126.
inline constexpr float SMALLEST_NORMAL32 = std::numeric_limits<float>::min();
// Percentile (in percent) that gives a span's level.
inline constexpr double BASELINE_PERCENTILE = 20.0;

// Baseline in dB of each row of `power` (rows x `bins` values, row-major,
// bins >= 1), each row one span, each row the average of `ffts` FFTs (>= 1).
std::vector<double> row_baselines_db(std::span<const float> power, std::size_t bins, int ffts);

// dB by which the median of noise averaged over `ffts` FFTs lies above the
// percentile of a span of `bins` bins; memoised per process.
double median_above_percentile_db(int ffts, std::size_t bins);

}  // namespace spectrum_baseline
