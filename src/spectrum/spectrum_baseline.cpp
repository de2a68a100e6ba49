#include "spectrum/spectrum_baseline.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <array>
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

// Order statistics k and k + 1 of values (k + 1 < size), NaN counting as
// unordered: nth_element and the smallest value after it.
std::pair<double, double> order_pair_by_nth_element(std::span<const double> values, std::size_t k,
                                                    std::vector<double>& scratch)
{
    scratch.assign(values.begin(), values.end());
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
    return {scratch[k], *std::min_element(scratch.begin() + static_cast<std::ptrdiff_t>(k) + 1, scratch.end())};
}

// A guess of values that bracket a span's order statistics: the pair of
// the span before, widened by a factor either side. Neighbouring spans of
// noise have close percentiles; a guess that misses costs one pass.
struct Guess {
    double low = 0;
    double high = 0;
    bool valid = false;
};

constexpr double GUESS_FACTOR = 1.3;

// Sample-pivot selection (Floyd-Rivest): two pivots, guessed or from a
// spaced sample, bracket ranks k and k + 1; one branch-free pass keeps the
// values between them (two comparisons a value), and the few kept are
// narrowed again. The same order statistics as nth_element; falls back to
// it when a sampled bracket misses or a value is not finite.
std::pair<double, double> order_pair(std::span<const double> values, const std::size_t rank,
                                     std::vector<double>& scratch, Guess& guess)
{
    constexpr std::size_t SAMPLE = 64;
    constexpr std::size_t MARGIN = 8;  // sample ranks either side: 2.5 standard deviations at the 20th percentile
    constexpr std::size_t SMALL = 4 * SAMPLE;
    if (values.size() <= SMALL)
        return order_pair_by_nth_element(values, rank, scratch);
    // NaN (unordered) goes to nth_element as before, and so does infinity:
    // v - v is NaN for both. Eight lanes, so that the vectoriser takes it.
    std::array<double, 8> lanes{};
    std::size_t first = 0;
    for (; first + 8 <= values.size(); first += 8)
        for (std::size_t j = 0; j < 8; ++j)
            lanes[j] += values[first + j] - values[first + j];
    for (; first < values.size(); ++first)
        lanes[0] += values[first] - values[first];
    for (const double lane : lanes)
        if (lane != 0)
            return order_pair_by_nth_element(values, rank, scratch);
    std::size_t k = rank;
    scratch.resize(values.size());
    const double* from = values.data();
    std::size_t n = values.size();
    std::array<double, SAMPLE> sample;
    bool guessed = guess.valid;  // only ever the first pass, over values
    while (n > SMALL) {
        double low = guess.low;
        double high = guess.high;
        if (!guessed) {
            const std::size_t stride = n / SAMPLE;
            for (std::size_t i = 0; i < SAMPLE; ++i)
                sample[i] = from[i * stride + stride / 2];
            const std::size_t low_rank = std::max(k * SAMPLE / n, MARGIN) - MARGIN;
            const std::size_t high_rank = std::min((k + 1) * SAMPLE / n + 1 + MARGIN, SAMPLE - 1);
            std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(high_rank), sample.end());
            high = sample[high_rank];
            std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(low_rank),
                             sample.begin() + static_cast<std::ptrdiff_t>(high_rank));
            low = sample[low_rank];
        }
        std::size_t not_below = 0;
        std::size_t kept = 0;
        double* to = scratch.data();
        for (std::size_t i = 0; i < n; ++i) {
            const double v = from[i];
            const std::size_t at_least_low = v >= low;
            not_below += at_least_low;
            to[kept] = v;
            kept += at_least_low & (v <= high);
        }
        const std::size_t below = n - not_below;
        if (below > k || k + 1 >= below + kept) {
            if (guessed) {
                guessed = false;
                continue;
            }
            guess.valid = false;
            return order_pair_by_nth_element(values, rank, scratch);
        }
        guessed = false;
        k -= below;
        const bool narrowed = kept * 2 <= n;  // not so for many equal values
        n = kept;
        from = to;
        if (!narrowed)
            break;
    }
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k),
                     scratch.begin() + static_cast<std::ptrdiff_t>(n));
    const double low = scratch[k];
    const double high = *std::min_element(scratch.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                          scratch.begin() + static_cast<std::ptrdiff_t>(n));
    guess = {low / GUESS_FACTOR, high * GUESS_FACTOR, low > 0};
    return {low, high};
}

// The percentile of values, linear between order statistics.
double percentile(std::span<const double> values, std::vector<double>& scratch, Guess& guess)
{
    if (values.size() == 1)
        return values[0];
    const double h = BASELINE_PERCENTILE / 100 * static_cast<double>(values.size() - 1);
    const auto k = static_cast<std::size_t>(std::floor(h));
    const auto [low, high] = order_pair(values, k, scratch, guess);
    if (h == static_cast<double>(k))
        return low;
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
    Guess guess;
    std::vector<double> levels(static_cast<std::size_t>(count));
    Baseline baseline;
    baseline.centres.resize(static_cast<std::size_t>(count));
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t start = j * bins;
        const std::int64_t stop = j + 1 == count ? n : start + bins;
        const std::span<const double> span = power.subspan(static_cast<std::size_t>(start),
                                                            static_cast<std::size_t>(stop - start));
        levels[static_cast<std::size_t>(j)] = to_db(percentile(span, scratch, guess)) + correction;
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
    std::vector<double> scratch;
    Guess guess;
    std::vector<double> baselines(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::span<const double> row = power.subspan(r * static_cast<std::size_t>(bins), static_cast<std::size_t>(bins));
        baselines[r] = to_db(percentile(row, scratch, guess)) + correction;
    }
    return baselines;
}

} // namespace spectrum_baseline
