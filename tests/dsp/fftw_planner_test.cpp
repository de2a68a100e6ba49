#include "dsp/fftw_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

namespace {

bool wisdom_answers(std::size_t n)
{
    auto in = fftw_planner::alloc_complex_f(n);
    auto out = fftw_planner::alloc_complex_f(n);
    std::lock_guard lock(fftw_planner::mutex());
    fftwf_plan p = fftwf_plan_dft_1d(static_cast<int>(n), in.get(), out.get(), FFTW_FORWARD,
                                     FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
    if (p)
        fftwf_destroy_plan(p);
    return p != nullptr;
}

} // namespace

// The import's spectra come from out-of-place plans, measured ones where the
// program keeps them: at the line lengths of the common rates they give the
// estimated in-place plan's values to a float's precision.
TEST(FftwPlanner, KeptPlansGiveTheEstimatedValuesAtTheLineLengthsOfCommonRates)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    for (std::size_t n : {3840u, 5000u, 18240u, 20000u, 40000u, 40960u, 48000u, 60000u}) {
        ASSERT_TRUE(fftw_planner::has_wisdom_f(n)) << n;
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
        double peak = 0, worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            peak = std::max(peak, std::hypot(double(buf[i][0]), double(buf[i][1])));
            worst = std::max(worst, std::hypot(double(buf[i][0]) - out[i][0], double(buf[i][1]) - out[i][1]));
        }
        EXPECT_LT(worst, 1e-5 * peak) << "n=" << n;
        // FFTW takes the kept plans wherever it has the codelets they name
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_TRUE(wisdom_answers(n)) << "n=" << n;
        }
    }
    EXPECT_FALSE(fftw_planner::has_wisdom_f(40001));
}
