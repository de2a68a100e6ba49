#include "spectrum/spectrum_baseline.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace spectrum_baseline {

namespace {

constexpr std::size_t MEMO_SIZE = 64;

// dB the median of noise lies above the percentile of a span of `bins`
// values, each the mean power of `ffts` FFTs (gamma of shape ffts).
double compute_median_above_percentile_db(int ffts, std::int64_t bins)
{
    const double rank = BASELINE_PERCENTILE / 100 * static_cast<double>(bins - 1);
    const double quantile = (rank + 1) / static_cast<double>(bins + 1);
    const double median = boost::math::gamma_p_inv(static_cast<double>(ffts), 0.5);
    const double at_quantile = boost::math::gamma_p_inv(static_cast<double>(ffts), quantile);
    return 10 * std::log10(median / at_quantile);
}

double median_above_percentile_db(int ffts, std::int64_t bins)
{
    using Key = std::pair<int, std::int64_t>;
    static std::mutex mutex;
    static std::list<std::pair<Key, double>> recent;  // most recent first
    static std::map<Key, std::list<std::pair<Key, double>>::iterator> index;
    const std::lock_guard lock(mutex);
    const Key key{ffts, bins};
    if (const auto found = index.find(key); found != index.end()) {
        recent.splice(recent.begin(), recent, found->second);
        return found->second->second;
    }
    const double value = compute_median_above_percentile_db(ffts, bins);
    recent.emplace_front(key, value);
    index[key] = recent.begin();
    if (recent.size() > MEMO_SIZE) {
        index.erase(recent.back().first);
        recent.pop_back();
    }
    return value;
}

// The percentile of values (reordered), linear between order statistics.
double percentile(std::span<double> values)
{
    const double h = BASELINE_PERCENTILE / 100 * static_cast<double>(values.size() - 1);
    const auto k = static_cast<std::size_t>(std::floor(h));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    const double low = values[k];
    if (k + 1 >= values.size() || h == static_cast<double>(k))
        return low;
    const double high = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(k) + 1, values.end());
    return low + (h - static_cast<double>(k)) * (high - low);
}

double to_db(double power)
{
    return 10 * std::log10(std::max(power, SMALLEST_NORMAL32));
}

void check(std::size_t values, std::int64_t bins, int ffts)
{
    if (values == 0 || bins < 1 || ffts < 1)
        throw std::invalid_argument("a noise baseline needs at least one value, one bin a span and one FFT");
}

} // namespace

std::int64_t span_bins(double bin_hz)
{
    return std::max(BASELINE_MIN_BINS, static_cast<std::int64_t>(std::ceil(BASELINE_SPAN_HZ / bin_hz)));
}

Baseline noise_baseline_db(std::span<const double> power, std::int64_t bins, int ffts)
{
    check(power.size(), bins, ffts);
    const auto n = static_cast<std::int64_t>(power.size());
    bins = std::min(bins, n);
    const std::int64_t count = n / bins;
    const double correction = median_above_percentile_db(ffts, bins);

    std::vector<double> scratch;
    std::vector<double> levels(static_cast<std::size_t>(count));
    Baseline baseline;
    baseline.centres.resize(static_cast<std::size_t>(count));
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t start = j * bins;
        const std::int64_t stop = j + 1 == count ? n : start + bins;
        scratch.assign(power.begin() + start, power.begin() + stop);
        levels[static_cast<std::size_t>(j)] = to_db(percentile(scratch)) + correction;
        baseline.centres[static_cast<std::size_t>(j)] = static_cast<double>(start + stop - 1) / 2;
    }

    if (levels.size() == 1) {
        baseline.db = std::move(levels);
        return baseline;
    }
    baseline.db.resize(levels.size());
    for (std::size_t j = 0; j < levels.size(); ++j) {
        const double before = levels[j == 0 ? 0 : j - 1];
        const double after = levels[std::min(j + 1, levels.size() - 1)];
        baseline.db[j] = (before + levels[j] + after) / BASELINE_SMOOTHING;
    }
    return baseline;
}

std::vector<double> row_baselines_db(std::span<const double> power, std::int64_t bins, int ffts)
{
    check(power.size(), bins, ffts);
    if (power.size() % static_cast<std::size_t>(bins) != 0)
        throw std::invalid_argument("a matrix of rows needs a whole number of rows");
    const double correction = median_above_percentile_db(ffts, bins);
    const std::size_t rows = power.size() / static_cast<std::size_t>(bins);
    std::vector<double> scratch(power.begin(), power.end());
    std::vector<double> baselines(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::span<double> row(scratch.data() + r * static_cast<std::size_t>(bins), static_cast<std::size_t>(bins));
        baselines[r] = to_db(percentile(row)) + correction;
    }
    return baselines;
}

} // namespace spectrum_baseline
