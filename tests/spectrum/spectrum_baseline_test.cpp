#include "spectrum/spectrum_baseline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using spectrum_baseline::median_above_percentile_db;
using spectrum_baseline::row_baselines_db;

TEST(SpectrumBaseline, PercentileCorrectionByFftsAndBins)
{
    struct Case {
        int ffts;
        std::size_t bins;
        double db;
    };
    // Reference values to four decimals.
    const Case cases[] = {{1, 16, 4.1226}, {1, 1000, 4.9078}, {4, 16, 1.7282}, {16, 1000, 0.9529}, {1, 1, 0.0}, {7, 1, 0.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(median_above_percentile_db(c.ffts, c.bins), c.db, 5e-5) << c.ffts << " ffts, " << c.bins << " bins";
}

TEST(SpectrumBaseline, EachRowIsOneSpanAtItsInterpolatedPercentile)
{
    // Row 0: 0..9 shuffled, 20th percentile at position 1.8 -> 1.8.
    // Row 1: all 1 -> 0 dB plus the correction.
    std::vector<float> power = {9, 3, 0, 7, 1, 5, 2, 8, 6, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const auto baselines = row_baselines_db(power, 10, 1);
    ASSERT_EQ(baselines.size(), 2u);
    const double correction = median_above_percentile_db(1, 10);
    EXPECT_NEAR(baselines[0], 10.0 * std::log10(1.8) + correction, 1e-6);
    EXPECT_NEAR(baselines[1], correction, 1e-12);
}

TEST(SpectrumBaseline, ZeroPowerIsFlooredNotMinusInfinity)
{
    const std::vector<float> power(8, 0.0f);
    const auto baselines = row_baselines_db(power, 8, 1);
    EXPECT_NEAR(baselines[0], 10.0 * std::log10(double(spectrum_baseline::SMALLEST_NORMAL32)) + median_above_percentile_db(1, 8),
                1e-9);
}

TEST(SpectrumBaseline, RefusesRowsWithoutBins)
{
    EXPECT_THROW(row_baselines_db({}, 4, 1), std::invalid_argument);
    const std::vector<float> power(5, 1.0f);
    EXPECT_THROW(row_baselines_db(power, 2, 1), std::invalid_argument);
}

}  // namespace
