#include "dsp/float16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using float16::from_bits;
using float16::to_bits;

TEST(Float16, RoundsToNearestEvenAndKeepsTheSpecialValues)
{
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.5f, 0xc100},
        {65504.0f, 0x7bff},                   // largest finite
        {65519.0f, 0x7bff},                   // below the halfway point to infinity
        {65520.0f, 0x7c00},                   // halfway: to even, which is infinity
        {std::ldexp(1.0f, -14), 0x0400},      // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},      // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},      // halfway to it: to even, zero
        {std::ldexp(3.0f, -25), 0x0002},      // 1.5 units: to even, 2
        {std::ldexp(1.0f, -26), 0x0000},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},          // a tie below: stays even
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},      // a tie above an odd: up
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
        {std::numeric_limits<float>::quiet_NaN(), 0x7e00},
        {1e30f, 0x7c00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_bits(c.value), c.bits) << c.value;
        if (!std::isnan(c.value)) {
            EXPECT_EQ(to_bits(from_bits(c.bits)), c.bits) << c.value;
        }
    }
    EXPECT_TRUE(std::isnan(from_bits(0x7e00)));
}

TEST(Float16, EveryValueSurvivesTheRoundTrip)
{
    for (std::uint32_t b = 0; b <= 0xffff; ++b) {
        const auto bits = static_cast<std::uint16_t>(b);
        const float value = from_bits(bits);
        if (std::isnan(value))
            EXPECT_TRUE(std::isnan(from_bits(to_bits(value)))) << b;
        else
            ASSERT_EQ(to_bits(value), bits) << b;
    }
}
