#include "radio/spectrum_display.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using spectrum_display::BlockSpectrum;
using spectrum_display::SpectrumSchedule;

BlockSpectrum tagged(float tag) { return {1, {tag}}; }

std::vector<float> tags(const std::vector<BlockSpectrum>& spectra)
{
    std::vector<float> t;
    for (const auto& s : spectra)
        t.push_back(s.values.at(0));
    return t;
}

TEST(SpectrumSchedule, HeldUntilAudibleButNeverLongerThanTheHoldLimit)
{
    SpectrumSchedule s;
    s.push(7, tagged(1), 100.2, 100.0);
    s.push(7, tagged(2), 103.0, 100.0);  // 3 s ahead: capped at 101.5
    EXPECT_TRUE(s.pop_due(100.19, 7).empty());
    EXPECT_EQ(tags(s.pop_due(100.2, 7)), std::vector<float>{1});
    EXPECT_TRUE(s.pop_due(101.49, 7).empty());
    EXPECT_EQ(tags(s.pop_due(101.5, 7)), std::vector<float>{2});
    EXPECT_EQ(s.size(), 0u);
}

TEST(SpectrumSchedule, InPushOrderOtherRequestsDiscardedAtTheHead)
{
    SpectrumSchedule s;
    s.push(1, tagged(1), 10.0, 9.0);  // a flushed request
    s.push(2, tagged(2), 10.5, 9.0);
    s.push(2, tagged(3), 10.1, 9.0);  // due, but behind one still ahead
    EXPECT_TRUE(s.pop_due(10.2, 2).empty());
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(tags(s.pop_due(10.5, 2)), (std::vector<float>{2, 3}));
}

TEST(SpectrumSchedule, AFullScheduleDropsItsOldest)
{
    SpectrumSchedule s(1.5, 3);
    for (int i = 1; i <= 5; ++i)
        s.push(4, tagged(float(i)), 0.0, 0.0);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(tags(s.pop_due(0.0, 4)), (std::vector<float>{3, 4, 5}));
}

}  // namespace
