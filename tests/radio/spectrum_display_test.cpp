#include "radio/spectrum_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using spectrum_display::BlockSpectrum;
using spectrum_display::SpectrumAverage;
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

TEST(SpectrumAverage, ARiseAtOnceADecayOverFourteenBlocksAndAFloorThatFollows)
{
    SpectrumAverage a;
    a.add(std::vector<float>{0, 10});
    EXPECT_EQ(*a.average, (std::vector<double>{0, 10}));
    EXPECT_EQ(a.floor, 0);
    std::vector<double> seen;
    for (int i = 0; i < 3; ++i) {
        a.add(std::vector<float>{-28, 30});
        seen.push_back(a.average->at(0));
        EXPECT_EQ(a.average->at(1), 30);  // a rise shows at once
    }
    EXPECT_NEAR(seen[0], -2.0, 1e-9);
    EXPECT_NEAR(seen[1], -3.857, 1e-3);
    EXPECT_NEAR(seen[2], -5.582, 1e-3);

    // a bin without a value yet takes the first finite one at once: here the
    // minimum of the average goes from -100 to -110 and the floor follows
    SpectrumAverage f;
    f.add(std::vector<float>{-100, NAN});
    EXPECT_EQ(f.floor, -100);
    std::vector<double> floors;
    for (int i = 0; i < 2; ++i) {
        f.add(std::vector<float>{-100, -110});
        floors.push_back(*f.floor);
    }
    EXPECT_NEAR(floors[0], -100.714, 1e-3);
    EXPECT_NEAR(floors[1], -101.378, 1e-3);
    // values that are not finite keep the bin and never reach the floor
    f.add(std::vector<float>{NAN, -INFINITY});
    EXPECT_EQ(f.average->at(0), -100);
    EXPECT_TRUE(std::isfinite(*f.floor));
}

TEST(SpectrumAverage, AnotherLengthOrZoomStartsAfresh)
{
    SpectrumAverage a;
    a.add(std::vector<float>{-50, -60}, 1);
    a.add(std::vector<float>{-90, -90}, 1);
    a.add(std::vector<float>{-70, -80, -75}, 1);
    EXPECT_EQ(*a.average, (std::vector<double>{-70, -80, -75}));
    EXPECT_EQ(a.floor, -80);
    a.add(std::vector<float>{-10, -20, -30}, 4);
    EXPECT_EQ(*a.average, (std::vector<double>{-10, -20, -30}));
    EXPECT_EQ(a.zoom, 4);
    EXPECT_EQ(a.floor, -30);
    // rate 1 shows each spectrum as it is
    SpectrumAverage plain(1);
    plain.add(std::vector<float>{0, -5});
    plain.add(std::vector<float>{-40, -45});
    EXPECT_EQ(*plain.average, (std::vector<double>{-40, -45}));
    EXPECT_EQ(plain.floor, -45);
}

}  // namespace
