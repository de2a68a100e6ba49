// Scales drawn on two threads at once, as the PC's window and the Web
// Interface's tile thread draw them: the same pixels as drawn alone. A
// ThreadSanitizer build of this test (scripts/tsan) shows the drawing shares
// nothing unguarded, font registration included.
#include "os/osapi_fontname.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/mkimage_scales_time_analysis.h"

#include "overview_fixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

using mkimage_scales_channel_raster::Raster;

std::vector<QImage> draw_scales(const std::vector<overview_fixture::DateTime>& dates)
{
    const json_value::Json markers = {{"540", {"red"}}, {"1000", {"dodgerblue"}}};
    const mkimage_scales_time_analysis::TimeMarks marks{dates[3], dates[9]};
    return {
        mkimage_scales_channel_raster::create_scale_tb(Raster::f10k, "top", 30, 1, 300, 530, 3520, 10, markers),
        mkimage_scales_channel_raster::create_scale_tb(Raster::f9k, "bottom", 90, 9.0 / 7, 120, 531, 1602, 9, {}),
        mkimage_scales_time_analysis::create_scale_lr("left", 100, 2, dates, marks, {}, true),
        mkimage_scales_time_analysis::create_scale_lr("right", 50, 1, dates, {}, {}, true),
    };
}

TEST(ScaleThreads, TwoThreadsDrawWhatOneDraws)
{
    std::vector<overview_fixture::DateTime> dates;
    for (int i = 0; i < 400; ++i)
        dates.push_back(overview_fixture::at("09:50:00") + std::chrono::seconds(37 * i));
    const auto alone = draw_scales(dates);
    for (int round = 0; round < 3; ++round) {
        std::latch start(2);
        std::vector<QImage> drawn[2];
        QString families[2];
        auto work = [&](int k) {
            start.arrive_and_wait();
            // a name new to both threads registers while the other one's does
            families[k] = osapi_fontname::font_family(QString("Ostrela thread test %1 %2").arg(round).arg(k));
            drawn[k] = draw_scales(dates);
        };
        std::thread first(work, 0), second(work, 1);
        first.join();
        second.join();
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(families[k], QString("Ostrela thread test %1 %2").arg(round).arg(k));
            ASSERT_EQ(drawn[k].size(), alone.size());
            for (std::size_t i = 0; i < alone.size(); ++i)
                EXPECT_EQ(drawn[k][i], alone[i]) << "round " << round << ", thread " << k << ", scale " << i;
        }
    }
}

} // namespace
