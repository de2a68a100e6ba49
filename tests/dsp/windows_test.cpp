#include "dsp/windows.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(Windows, MatchScipyForEveryNameLengthAndSymmetry)
{
    for (const char* name : {"boxcar", "hamming", "hann", "blackman", "blackmanharris"})
        for (std::size_t m : {1, 2, 5, 8, 33})
            for (bool sym : {true, false}) {
                const std::string key = std::string("window/") + name + "/" + std::to_string(m) +
                                        (sym ? "/sym" : "/periodic");
                const auto w = windows::get_window(name, m, !sym);
                // a cosine sum of up to four terms: a few ulps
                EXPECT_LT(golden::max_rel_error(w, golden::get(key)), 1e-14) << key;
            }
}

TEST(Windows, EmptyAndUnknown)
{
    EXPECT_TRUE(windows::hamming(0).empty());
    EXPECT_THROW(windows::get_window("kaiserish", 8), std::invalid_argument);
}

TEST(Windows, BlackmanFloatIsBlackmanRoundedToFloat)
{
    for (std::size_t m : {0, 1, 2, 3, 8, 33, 1000, 192000, 960001}) {
        const auto f = windows::blackman_float(m);
        const auto d = windows::blackman(m);
        ASSERT_EQ(f.size(), d.size()) << m;
        std::size_t off = 0;
        for (std::size_t i = 0; i < m; ++i) {
            // the window is below 1: an ulp of float there is at most 2^-24
            EXPECT_LE(std::abs(double(f[i]) - d[i]), 0x1p-24) << m << " " << i;
            off += f[i] != float(d[i]);
            EXPECT_EQ(f[i], f[m - 1 - i]) << m << " " << i;
        }
        // the ends are zero but for rounding: -1.4e-17 in the double window
        EXPECT_LE(off, 2 + m / 1000) << m;
    }
}
