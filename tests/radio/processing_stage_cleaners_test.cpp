// The processing stage's guard against samples that are not finite, in front
// of its cleaners and loops.
#include "stage_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace stage_rig;

TEST(ProcessingStageInput, NonFiniteSamplesBecomeZerosAndTheAudioGoesOn)
{
    for (const char* demodulator : {"AM", "SAM"}) {
        StageRig rig;
        rig.config(settings(demodulator));
        const Signal clean = tone(0, 48000, 0.5);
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
        double energy = 0;
        for (float v : audio.back().data_l)
            energy += double(v) * v;
        EXPECT_GT(energy, 0.0) << demodulator;  // not silenced
    }
}

}  // namespace
