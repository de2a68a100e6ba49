// The processing stage's guard against samples that are not finite, in front
// of its cleaners and loops.
#include "stage_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace stage_rig;

// The stage carries state from block to block, and a NaN that entered a recursive loop would stay
// there. Hence one damaged block is followed by clean ones, whose audio must be finite as well.
TEST(ProcessingStageInput, NonFiniteSamplesBecomeZerosAndTheAudioGoesOn)
{
    for (const char* demodulator : {"AM", "SAM"}) {
        StageRig rig;
        rig.config(settings(demodulator));
        const Signal clean = tone(0, 48000, 0.5);
        // Scatters NaN in the real part (samples 5, 1002, ...) and infinity in the imaginary part
        // (7, 1016, ...), so each part is tested on its own.
        const Signal damaged = [&](std::int64_t n) {
            return n % 997 == 5 ? Complex(std::numeric_limits<double>::quiet_NaN(), 0)
                   : n % 1009 == 7 ? Complex(0, std::numeric_limits<double>::infinity())
                                   : clean(n);
        };
        rig.play(damaged);
        EXPECT_GT(rig.stage.non_finite_samples, 0) << demodulator;
        EXPECT_TRUE(rig.stage.non_finite_reported);
        for (int k = 0; k < 6; ++k)
            rig.play(clean);
        const auto audio = rig.audio();
        ASSERT_EQ(audio.size(), 7u);
        for (const auto& block : audio)
            for (float v : block.data_l)
                ASSERT_TRUE(std::isfinite(v)) << demodulator;
        // Finite output alone would also be met by silence, so the last block must carry energy.
        double energy = 0;
        for (float v : audio.back().data_l)
            energy += double(v) * v;
        EXPECT_GT(energy, 0.0) << demodulator;  // not silenced
    }
}

TEST(ProcessingStageInput, EveryValueThatIsNotFiniteAndNoOtherIsReplaced)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        std::size_t length, at;
        Complex bad;
    };
    // Short and odd lengths with the bad sample first, last or in between; one bad part is enough
    // to replace the whole sample.
    const Case cases[] = {{1, 0, {nan, 0}},   {2, 1, {0, -inf}},   {7, 6, {inf, 1}},
                          {8, 0, {-nan, 2}},  {33, 17, {1, nan}},  {1000, 999, {-inf, inf}}};
    for (const Case& c : cases) {
        StageRig rig;
        std::vector<Complex> x(c.length);
        // Extreme but finite neighbours. A check by squared magnitude would overflow on the
        // largest double and wrongly replace it.
        for (std::size_t i = 0; i < c.length; ++i)
            x[i] = i % 4 == 0 ? Complex(big, -big) : i % 4 == 1 ? Complex(tiny, -0.0) : Complex(double(i), -0.5);
        auto want = x;
        x[c.at] = c.bad;
        want[c.at] = Complex();
        rig.stage.replace_non_finite(x);
        // Samples are counted, not parts: the case with infinity in both parts still gives 1.
        EXPECT_EQ(rig.stage.non_finite_samples, 1) << c.length << " " << c.at;
        for (std::size_t i = 0; i < c.length; ++i) {
            // Compared as bits because -0.0 == 0.0 holds, so a lost sign would go unnoticed.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i].real()), std::bit_cast<std::uint64_t>(want[i].real())) << i;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i].imag()), std::bit_cast<std::uint64_t>(want[i].imag())) << i;
        }
    }
    // all finite, the largest and smallest included: nothing counted
    StageRig rig;
    std::vector<Complex> fine{{big, -big}, {tiny, -tiny}, {-0.0, 0.0}};
    rig.stage.replace_non_finite(fine);
    EXPECT_EQ(rig.stage.non_finite_samples, 0);
    EXPECT_FALSE(rig.stage.non_finite_reported);
}

}  // namespace
