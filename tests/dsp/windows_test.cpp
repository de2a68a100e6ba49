#include "dsp/windows.h"
#include "golden.h"

#include <gtest/gtest.h>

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
