/*
 * Checks the noise baseline of a power spectrum: the spectrum is cut into spans of bins, the 20th
 * percentile of a span is turned into dB and raised to the median by a correction, and
 * neighbouring spans are smoothed. The correction depends on the number of averaged FFTs and of
 * bins; one test holds it against known figures, and others take it from a flat spectrum and add
 * it to their expected values. Row baselines are compared with single spans and with a percentile
 * taken from a full sort.
 */
#include "spectrum/spectrum_baseline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

using namespace spectrum_baseline;

namespace {

// A constant spectrum of power 1 reads the correction alone.
double correction(int ffts, std::int64_t bins)
{
    // As many ones as one span holds, so no neighbour enters by smoothing; power 1 is 0 dB and
    // adds nothing.
    const std::vector<double> ones(static_cast<std::size_t>(bins), 1.0);
    return noise_baseline_db(ones, bins, ffts).db.at(0);
}

} // namespace

TEST(SpectrumBaseline, SpanBins)
{
    // A span covers 10 kHz, rounded up to whole bins and at least 16 of them: 10000 / 600 = 16.7
    // gives 17, and 1000 Hz bins would give 10 but are raised to 16.
    struct Case { double bin_hz; std::int64_t bins; };
    for (const Case& c : {Case{10, 1000}, Case{600, 17}, Case{625, 16}, Case{1000, 16}, Case{9.99, 1002}})
        EXPECT_EQ(span_bins(c.bin_hz), c.bins) << c.bin_hz;
}

TEST(SpectrumBaseline, MedianAbovePercentileCorrection)
{
    // With a single bin the percentile and the median are the same value, hence a correction of 0
    // for any number of FFTs.
    struct Case { int ffts; std::int64_t bins; double db; };
    // Figures to the 4 decimals they are known to.
    for (const Case& c : {Case{1, 16, 4.1226}, Case{1, 1000, 4.9078}, Case{4, 16, 1.7282}, Case{16, 1000, 0.9529},
                          Case{1, 1, 0}, Case{8, 1, 0}})
        EXPECT_NEAR(correction(c.ffts, c.bins), c.db, 5e-5) << c.ffts << " " << c.bins;
    // One FFT: exponential noise, quantiles in closed form.
    for (const std::int64_t bins : {2, 10, 37, 4096}) {
        // The percentile sits at position 0.2 (n - 1) counted from 0; the mean rank of that order
        // statistic is (position + 1) / (n + 1). For 10 bins that is 2.8 / 11. The quantile of
        // exponential noise there is -ln(1 - q), and its median is ln 2.
        const double q = (0.2 * static_cast<double>(bins - 1) + 1) / static_cast<double>(bins + 1);
        EXPECT_NEAR(correction(1, bins), 10 * std::log10(std::log(2.0) / -std::log1p(-q)), 1e-10) << bins;
    }
}

TEST(SpectrumBaseline, SpansAndTheLengthenedLastSpan)
{
    // Two spans of 1000 fit into 2500 bins; the 500 left over join the second, which then runs
    // from 1000 to 2499 with its centre at 1749.5.
    std::vector<double> power(2500, 1.0);
    std::iota(power.begin() + 1000, power.end(), 1.0);  // 1 .. 1500
    // Shuffled, so that the percentile has to be found by value and not by place; the fixed seed
    // repeats the same order in each run.
    std::shuffle(power.begin() + 1000, power.end(), std::mt19937(7));
    const Baseline b = noise_baseline_db(power, 1000, 1);
    ASSERT_EQ(b.db.size(), 2u);
    EXPECT_EQ(b.centres, (std::vector<double>{499.5, 1749.5}));
    // The lengthened span takes the correction for 1000 bins as well, although it holds 1500.
    const double c = correction(1, 1000);
    const double first = c;
    const double second = 10 * std::log10(300.8) + c;  // position 299.8 of 1 .. 1500
    // An end span has one neighbour and stands in for the missing one itself, so it counts twice.
    EXPECT_NEAR(b.db[0], (2 * first + second) / 3, 1e-12);
    EXPECT_NEAR(b.db[1], (first + 2 * second) / 3, 1e-12);
}

TEST(SpectrumBaseline, SmoothingOverThreeSpans)
{
    std::vector<double> power(3000, 1.0);
    std::fill(power.begin() + 1000, power.begin() + 2000, 10.0);
    std::fill(power.begin() + 2000, power.end(), 100.0);
    const Baseline b = noise_baseline_db(power, 1000, 4);
    const double c = correction(4, 1000);
    // Apart from the correction the spans lie at 0, 10 and 20 dB, which smoothing turns into 3.33,
    // 10 and 16.67.
    const double a = c, m = 10 + c, z = 20 + c;
    EXPECT_EQ(b.centres, (std::vector<double>{499.5, 1499.5, 2499.5}));
    ASSERT_EQ(b.db.size(), 3u);
    EXPECT_NEAR(b.db[0], (2 * a + m) / 3, 1e-12);
    EXPECT_NEAR(b.db[1], (a + m + z) / 3, 1e-12);
    EXPECT_NEAR(b.db[2], (m + 2 * z) / 3, 1e-12);
}

TEST(SpectrumBaseline, ShortSpectrumIsOneSpan)
{
    // Ten bins are fewer than the 16 asked for: the whole spectrum becomes the span, and the
    // correction is that of 10 bins.
    std::vector<double> power = {5, 1, 9, 3, 7, 2, 8, 4, 6, 10};
    const Baseline b = noise_baseline_db(power, 16, 1);
    EXPECT_EQ(b.centres, (std::vector<double>{4.5}));
    // Percentile at position 1.8 of 1 .. 10: 2.8.
    EXPECT_NEAR(b.db.at(0), 10 * std::log10(2.8) + correction(1, 10), 1e-12);
}

TEST(SpectrumBaseline, ZeroPowersAreFloored)
{
    // The logarithm of 0 would be minus infinity; powers are raised to the smallest normal 32-bit
    // float first, about 1.18e-38 or -379.2978 dB.
    const std::vector<double> zeros(64, 0.0);
    const Baseline b = noise_baseline_db(zeros, 16, 2);
    ASSERT_EQ(b.db.size(), 4u);
    for (const double db : b.db)
        EXPECT_NEAR(db, -379.2978 + correction(2, 16), 1e-4);
    EXPECT_NEAR(row_baselines_db(zeros, 16, 1).at(3), -379.2978 + correction(1, 16), 1e-4);
}

TEST(SpectrumBaseline, RowsMatchSingleSpans)
{
    std::mt19937 rng(3);
    std::exponential_distribution<double> noise(1.0);
    // Position 0.2 x 36 = 7.2 falls between two values, so the interpolation is tested too.
    const std::int64_t bins = 37;
    std::vector<double> power(static_cast<std::size_t>(bins) * 5);
    for (double& p : power)
        p = noise(rng);
    const std::vector<double> rows = row_baselines_db(power, bins, 1);
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t r = 0; r < 5; ++r) {
        const std::span<const double> row(power.data() + r * bins, static_cast<std::size_t>(bins));
        EXPECT_DOUBLE_EQ(rows[r], noise_baseline_db(row, bins, 1).db.at(0)) << r;
    }
}

TEST(SpectrumBaseline, RefusesEmptyInput)
{
    EXPECT_THROW(noise_baseline_db({}, 16, 1), std::invalid_argument);
    const std::vector<double> one = {1};
    EXPECT_THROW(noise_baseline_db(one, 0, 1), std::invalid_argument);
    EXPECT_THROW(noise_baseline_db(one, 1, 0), std::invalid_argument);
    EXPECT_THROW(row_baselines_db({}, 4, 1), std::invalid_argument);
}

// The selection must give the very order statistics of a full sort, also on
// data that defeats its sampling: rows against a straightforward percentile.
TEST(SpectrumBaseline, RowsMatchStraightforwardPercentile)
{
    std::mt19937 rng(11);
    std::exponential_distribution<double> noise(1.0);
    // Takes the row by value, since it sorts it. For 257 values h = 51.2: a fifth of the way from
    // sorted value 51 to 52. The index k + 1 is held within the row.
    const auto plain_db = [](std::vector<double> row) {
        const double h = 0.2 * static_cast<double>(row.size() - 1);
        const auto k = static_cast<std::size_t>(std::floor(h));
        std::sort(row.begin(), row.end());
        const double p = row[k] + (h - static_cast<double>(k)) * (row[std::min(k + 1, row.size() - 1)] - row[k]);
        return 10 * std::log10(std::max(p, SMALLEST_NORMAL32));
    };
    // The last case reads n through its reference, so n must be set before a row is filled.
    std::size_t n = 0;  // the row length
    using Fill = std::function<double(std::size_t, std::size_t)>;  // (index in the row, row) -> value
    struct Case { const char* name; Fill fill; };
    const Case cases[] = {
        {"noise", [&](std::size_t, std::size_t) { return noise(rng); }},
        {"noise and carriers", [&](std::size_t i, std::size_t) { return i % 37 < 9 ? 1e6 * noise(rng) : noise(rng); }},
        {"ascending", [](std::size_t i, std::size_t) { return static_cast<double>(i); }},
        {"descending", [](std::size_t i, std::size_t) { return 1e4 - static_cast<double>(i); }},
        {"few values", [&](std::size_t, std::size_t) { return std::floor(4 * noise(rng)); }},
        {"zeros and spikes", [](std::size_t i, std::size_t) { return i % 101 == 0 ? 5.0 : 0.0; }},
        // each row's floor far from the one before
        {"noise in steps",
         [&](std::size_t, std::size_t row) { return std::pow(100.0, static_cast<double>(row % 2)) * noise(rng); }},
        {"noise and infinity", [&](std::size_t i, std::size_t) {
             return i % 53 == 0 ? std::numeric_limits<double>::infinity() : noise(rng);
         }},
        // low exactly where a spaced sample looks, high elsewhere
        {"sample-sized pattern", [&](std::size_t i, std::size_t) {
             // For n = 1000 the stride is 15 and the low values sit at 7, 22, 37 and so on, about
             // one in 15; a guess drawn from those places alone would lie far below the 20th
             // percentile.
             const std::size_t stride = std::max<std::size_t>(1, n / 64);
             return i % stride == stride / 2 ? 0.5 + static_cast<double>(i) * 1e-6 : 2.0 + static_cast<double>(i % 7);
         }},
    };
    for (const std::int64_t bins : {16, 257, 300, 1000, 1002, 4096})
        for (const Case& c : cases) {
            n = static_cast<std::size_t>(bins);
            std::vector<double> power(4 * n);
            for (std::size_t i = 0; i < power.size(); ++i)
                power[i] = c.fill(i % n, i / n);
            const std::vector<double> got = row_baselines_db(power, bins, 1);
            for (std::size_t r = 0; r < 4; ++r) {
                const std::vector<double> row(power.begin() + static_cast<std::ptrdiff_t>(r * n),
                                              power.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
                EXPECT_DOUBLE_EQ(got[r], plain_db(row) + correction(1, bins)) << c.name << " " << bins << " " << r;
            }
        }
}
