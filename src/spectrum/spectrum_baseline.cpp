#include "spectrum/spectrum_baseline.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace spectrum_baseline {

namespace {

constexpr std::size_t MEMO_SIZE = 64;

double percentile_correction_db(int ffts, std::size_t bins)
{
    const double rank = BASELINE_PERCENTILE / 100.0 * static_cast<double>(bins - 1);
    const double quantile = (rank + 1.0) / static_cast<double>(bins + 1);
    const double a = static_cast<double>(ffts);
    return 10.0 * std::log10(boost::math::gamma_p_inv(a, 0.5) / boost::math::gamma_p_inv(a, quantile));
}

}  // namespace

double median_above_percentile_db(int ffts, std::size_t bins)
{
    if (ffts < 1 || bins < 1)
        throw std::invalid_argument("ffts and bins must be at least 1");
    // Least recently used entries at the back.
    static std::mutex mutex;
    static std::list<std::pair<std::pair<int, std::size_t>, double>> memo;
    const std::lock_guard lock(mutex);
    const auto key = std::make_pair(ffts, bins);
    for (auto it = memo.begin(); it != memo.end(); ++it) {
        if (it->first == key) {
            memo.splice(memo.begin(), memo, it);
            return it->second;
        }
    }
    const double value = percentile_correction_db(ffts, bins);
    memo.emplace_front(key, value);
    if (memo.size() > MEMO_SIZE)
        memo.pop_back();
    return value;
}

std::vector<double> row_baselines_db(std::span<const float> power, std::size_t bins, int ffts)
{
    if (bins < 1 || power.empty() || power.size() % bins != 0)
        throw std::invalid_argument("row_baselines_db needs rows of at least one bin");
    const std::size_t rows = power.size() / bins;
    const double correction = median_above_percentile_db(ffts, bins);
    const double h = BASELINE_PERCENTILE / 100.0 * static_cast<double>(bins - 1);
    const auto k = static_cast<std::size_t>(std::floor(h));
    const double fraction = h - static_cast<double>(k);

    std::vector<double> baselines(rows);
    std::vector<float> sorted(bins);
    for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(power.begin() + static_cast<std::ptrdiff_t>(r * bins), bins, sorted.begin());
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
        const double low = sorted[k];
        double level = low;
        if (k + 1 < bins && fraction > 0.0) {
            const double high = *std::min_element(sorted.begin() + static_cast<std::ptrdiff_t>(k) + 1, sorted.end());
            level = low + fraction * (high - low);
        }
        baselines[r] = 10.0 * std::log10(std::max(level, static_cast<double>(SMALLEST_NORMAL32))) + correction;
    }
    return baselines;
}

}  // namespace spectrum_baseline
