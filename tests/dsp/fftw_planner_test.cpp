#include "dsp/fftw_planner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

// The import's spectra moved from the in-place plan to the out-of-place one:
// at the lengths of an f10k line (rate / 50) of the common rates the two do
// the same arithmetic, so documents keep their values bit for bit.
TEST(FftwPlanner, OutOfPlaceGivesTheInPlaceValuesAtTheLineLengthsOfCommonRates)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    for (std::size_t n : {3840u, 5000u, 18240u, 20000u, 40000u, 40960u, 48000u, 60000u}) {
        auto in = fftw_planner::alloc_complex_f(n);
        auto out = fftw_planner::alloc_complex_f(n);
        auto buf = fftw_planner::alloc_complex_f(n);
        const auto inplace = fftw_planner::plan_inplace_f(n, buf.get(), FFTW_FORWARD);
        const auto outofplace = fftw_planner::plan_outofplace_f(n, in.get(), out.get(), FFTW_FORWARD);
        for (std::size_t i = 0; i < n; ++i)
            in[i][0] = value(random), in[i][1] = value(random);
        std::memcpy(buf.get(), in.get(), n * sizeof(fftwf_complex));
        fftwf_execute(inplace.get());
        fftwf_execute(outofplace.get());
        EXPECT_EQ(std::memcmp(buf.get(), out.get(), n * sizeof(fftwf_complex)), 0) << "n=" << n;
    }
}
