// Noise baseline of a power spectrum: per span of BASELINE_SPAN_HZ, a low
// percentile of the bins raised to where the median of noise lies, smoothed
// over neighbouring spans. Depends on nothing but numerics, so the carrier
// view's workers can use it too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace spectrum_baseline {

inline constexpr double BASELINE_SPAN_HZ = 10000;
inline constexpr double BASELINE_PERCENTILE = 20;
inline constexpr std::int64_t BASELINE_MIN_BINS = 16;
inline constexpr int BASELINE_SMOOTHING = 3;
// 2^-126: powers are raised to at least this before their logarithm.
inline constexpr double SMALLEST_NORMAL32 = 1.1754943508222875e-38;

// Bins in a span for bins bin_hz apart (> 0).
std::int64_t span_bins(double bin_hz);

struct Baseline {
    std::vector<double> db;       // baseline at each span's centre
    std::vector<double> centres;  // span centres in bins
};

// power: one line's averaged power spectrum (>= 1 value); bins: span length
// (>= 1); ffts: FFTs averaged (>= 1). Throws std::invalid_argument otherwise.
Baseline noise_baseline_db(std::span<const double> power, std::int64_t bins, int ffts);

// One baseline per row of a rows x bins matrix (row-major, bins >= 1), each
// row one span.
std::vector<double> row_baselines_db(std::span<const double> power, std::int64_t bins, int ffts);

} // namespace spectrum_baseline
