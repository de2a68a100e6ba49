/*
 * Draws frequency and time scales into images and checks sizes, label texts and single pixels
 * against positions worked out from zoom, start and step. The pixel checks rest on the same small
 * helpers, which compare colours without alpha: white for ticks, grey for background, red for a
 * marker or a marked time span. Horizontal strips are read by column, with the picture below a
 * "top" strip and above a "bottom" one, and vertical strips by row. The tests share no state, so
 * each can run alone.
 */
#include "overview/mkimage_scales_carrierview.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/mkimage_scales_spectrum.h"
#include "overview/mkimage_scales_time_analysis.h"
#include "spectrum/spectrum_geometry.h"

#include "overview_fixture.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

using mkimage_scales_channel_raster::Raster;
using overview_fixture::at;

// QImage::pixel returns alpha in the top byte, 0xFF for an opaque image; masking it lets results
// be compared with plain 24-bit constants.
QRgb px(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
constexpr QRgb WHITE = 0xFFFFFF, GREY = 0x3C3C3C, RED = 0xFF0000;

// Both ends are included: rows 25 to 28 are four pixels. A range with y0 above y1 holds no pixel
// and gives true.
bool column_is(const QImage& image, int x, QRgb colour, int y0, int y1)
{
    for (int y = y0; y <= y1; ++y)
        if (px(image, x, y) != colour)
            return false;
    return true;
}

TEST(ChannelScales, TenKilohertzStrip)
{
    // 530 to 1700 kHz in steps of 10 is (1700 - 530) / 10 + 1 = 118 channels. At zoom 1 a channel
    // is 7 pixels wide, so they take 826 of the 896 columns, and the strip runs ten cells beyond
    // the last one.
    const QImage s = mkimage_scales_channel_raster::create_scale_tb(Raster::f10k, "top", 30, 1, 118, 530, 1700, 10, {});
    ASSERT_EQ(s.size(), QSize(896, 30));
    EXPECT_EQ(px(s, 1, 15), GREY);
    // The tick stands in the middle column of the channel's cell, offset 3 of 0 to 6: 600 kHz is
    // channel 7, so column 7 * 7 + 3 = 52. Full hundreds have a tick over the whole height.
    for (int khz = 600; khz <= 1700; khz += 100)
        EXPECT_TRUE(column_is(s, (khz - 530) / 10 * 7 + 3, WHITE, 0, 29)) << khz;
    // medium tick at 550 kHz: rows 21..29; short at 560 kHz: rows 25..28; 530 kHz short
    EXPECT_TRUE(column_is(s, 2 * 7 + 3, WHITE, 21, 29));
    EXPECT_EQ(px(s, 2 * 7 + 3, 20), GREY);
    // A short tick stops one row before the picture edge, so row 29 stays grey. That tells it from
    // a medium tick, which reaches the edge.
    EXPECT_TRUE(column_is(s, 3 * 7 + 3, WHITE, 25, 28));
    EXPECT_EQ(px(s, 3 * 7 + 3, 29), GREY);
    EXPECT_TRUE(column_is(s, 3, WHITE, 25, 28));
}

TEST(ChannelScales, MarkersStackFromThePictureEdge)
{
    // Keys are channel frequencies in kHz, values the marker colours in stacking order. The empty
    // list at 590 kHz must be accepted too.
    const json_value::Json markers = {{"560", {"red", "dodgerblue"}}, {"580", {"red"}}, {"590", json_value::Json::array()}};
    const QImage top = mkimage_scales_channel_raster::create_scale_tb(Raster::f10k, "top", 30, 1, 10, 530, 620, 10, markers);
    // 560 kHz is channel 3, its middle column 24; x - 3 and x + 3 are the first and last columns
    // of its cell, away from the tick.
    const int x = 3 * 7 + 3;
    // With two colours the first takes rows 22 to 29, next to the picture, and the second begins
    // above it and reaches up to row 14; row 13 is background again.
    EXPECT_EQ(px(top, x - 3, 22), RED);
    EXPECT_EQ(px(top, x - 3, 29), RED);
    EXPECT_EQ(px(top, x + 3, 14), QColor("dodgerblue").rgb() & 0xFFFFFF);
    EXPECT_EQ(px(top, x - 3, 13), GREY);
    // Column 35 is the left edge of the 580 kHz cell. A single colour reaches up to row 14 as
    // well, where a pair shows its second colour.
    EXPECT_EQ(px(top, 5 * 7, 14), RED);
    // A bottom strip has the picture above it, so the stack starts at row 0 and the second colour
    // follows at row 8.
    const QImage bottom = mkimage_scales_channel_raster::create_scale_tb(Raster::f10k, "bottom", 30, 1, 10, 530, 620, 10, markers);
    EXPECT_EQ(px(bottom, x - 3, 0), RED);
    EXPECT_EQ(px(bottom, x - 3, 8), QColor("dodgerblue").rgb() & 0xFFFFFF);
}

TEST(ChannelScales, ZoomAndNineKilohertzRaster)
{
    // Zoom 2 makes cells 14 pixels wide: (100 + 10) * 14 = 1540. The middle of an even width is
    // two columns, offsets 6 and 7.
    const QImage z2 = mkimage_scales_channel_raster::create_scale_tb(Raster::f10k, "top", 30, 2, 100, 530, 1520, 10, {});
    EXPECT_EQ(z2.width(), 1540);
    EXPECT_TRUE(column_is(z2, 7 * 14 + 6, WHITE, 0, 29));  // 600 kHz, two columns wide
    EXPECT_TRUE(column_is(z2, 7 * 14 + 7, WHITE, 0, 29));
    const QImage nine = mkimage_scales_channel_raster::create_scale_tb(Raster::f9k, "bottom", 30, 1, 120, 531, 1602, 9, {});
    // Few 9 kHz channels fall on full hundreds, so the long ticks stand at frequencies such as 603
    // and 702 kHz. 603 is channel 8, column 8 * 7 + 3 = 59.
    for (int khz : {531, 603, 702, 1008, 1602})
        EXPECT_TRUE(column_is(nine, (khz - 531) / 9 * 7 + 3, WHITE, 0, 29)) << khz;
    for (int khz : {558, 657, 1458})
        EXPECT_TRUE(column_is(nine, (khz - 531) / 9 * 7 + 3, WHITE, 0, 8)) << khz;
    // Row 6 lies within the nine rows of a medium tick, so grey here shows that 567 kHz has none.
    EXPECT_EQ(px(nine, (567 - 531) / 9 * 7 + 3, 6), GREY);
}

// A part of a strip is exactly that part of the whole strip: the labels a
// part leaves out or cuts are those the whole one does.
TEST(ChannelScales, PartsAreCutsOfTheWholeStrip)
{
    using mkimage_scales_channel_raster::Strip;
    const json_value::Json markers = {{"560", {"red", "dodgerblue"}}, {"1440", {"red"}}, {"5905", {"red"}}};
    struct Case {
        Raster raster;
        double zoom;
        int channels;
        double first, last, step;
    };
    // Frequencies are in kHz. The zooms cover cells narrower than at zoom 1 (3/7 gives 3 pixels)
    // and wider ones, where labels and ticks fall differently.
    const Case cases[] = {{Raster::f10k, 1, 118, 530, 1700, 10},     {Raster::f10k, 3.0 / 7, 118, 530, 1700, 10},
                          {Raster::f9k, 2, 131, 531, 1701, 9},       {Raster::f5k, 1, 400, 5900, 7899, 5},
                          {Raster::f1k, 3, 2001, 5500, 7500, 1},     {Raster::ffm, 1, 206, 87500, 108000, 100}};
    for (const auto& c : cases) {
        for (const char* location : {"top", "bottom"}) {
            const Strip strip{location, 30, c.zoom, c.channels, c.first, c.last, c.step, &markers};
            const QImage whole = mkimage_scales_channel_raster::draw(c.raster, strip);
            const int w = whole.width();
            ASSERT_EQ(w, mkimage_scales_channel_raster::strip_width(strip));
            // Ranges are half open, first included and end not. They take in the whole strip, a
            // single column, cuts at arbitrary places and ranges reaching past either end.
            for (const auto& [first, end] : {std::pair{0, w}, std::pair{1, 2}, std::pair{95, 401}, std::pair{w / 3, w / 2},
                                             std::pair{w - 77, w}, std::pair{w - 10, w + 500}, std::pair{-20, 30}}) {
                const QImage part = mkimage_scales_channel_raster::draw_part(c.raster, strip, first, end);
                // Columns outside the strip are dropped, not filled: asking for -20 to 30 gives
                // the 30 columns 0 to 29. The expected cut has to be clamped the same way.
                const int from = std::max(first, 0), to = std::min(end, w);
                EXPECT_EQ(part, whole.copy(from, 0, to - from, 30))
                    << static_cast<int>(c.raster) << " " << c.zoom << " " << location << " " << first << "-" << end;
            }
        }
    }
}

TEST(TimeScale, GapsAndMarksAndShortStrips)
{
    std::vector<overview_fixture::DateTime> dates;
    for (int i = 0; i < 120; ++i)
        dates.push_back(at("10:00:00") + std::chrono::minutes(i));
    // One row per minute at zoom 1 puts the marks at rows 10 and 12, so row 11 lies between them.
    // The red is a narrow bar at the outer edge: column 1 has it, column 5 does not.
    mkimage_scales_time_analysis::TimeMarks marks{dates[10], dates[12]};
    const QImage left = mkimage_scales_time_analysis::create_scale_lr("left", 50, 1, dates, marks);
    ASSERT_EQ(left.size(), QSize(50, 120));
    // 120 rows over two hours: 60 rows an hour allow 2 ticks, every 30 minutes
    EXPECT_TRUE(px(left, 20, 0) == WHITE && px(left, 20, 30) == WHITE && px(left, 20, 60) == WHITE);
    EXPECT_EQ(px(left, 20, 15), GREY);
    EXPECT_EQ(px(left, 1, 11), RED);
    EXPECT_EQ(px(left, 5, 11), GREY);
    // With the last argument true this strip comes out taller than its 120 rows. The red bar is
    // now near the right edge, column 47 of 50.
    const QImage right = mkimage_scales_time_analysis::create_scale_lr("right", 50, 1, dates, marks, {}, true);
    EXPECT_GT(right.height(), 120);
    EXPECT_EQ(px(right, 47, 12), RED);

    // 29 rows still hold minute 11, yet a strip this short is drawn without the marks.
    const auto few = std::span(dates).first(29);
    const QImage plain = mkimage_scales_time_analysis::create_scale_lr("left", 50, 1, few, marks);
    EXPECT_EQ(px(plain, 1, 11), GREY);

    // a gap of forty days is one step of the tick loop, not a minute at a time
    std::vector<overview_fixture::DateTime> gap(dates.begin(), dates.begin() + 40);
    gap.push_back(dates[39] + std::chrono::days(40));
    // Zoom 4 puts date 40, the first after the gap, at row 40 * 4 = 160. It gets a tick although
    // 10:39 is no round time.
    const QImage g = mkimage_scales_time_analysis::create_scale_lr("left", 50, 4, gap, {});
    EXPECT_EQ(px(g, 20, 160), WHITE);
}

TEST(SpectrumScales, WindowedFrequencyStrip)
{
    // The strip starts at 594130 Hz with 10 Hz per pixel. Column 187 is therefore 594130 + 1870 =
    // 596000 Hz, column 387 is 598000 Hz, and column 37 is 594500 Hz with a short tick.
    const QImage s = mkimage_scales_spectrum::create_scale_tb("top", 30, 400, 594130, 10, nullptr);
    ASSERT_EQ(s.size(), QSize(400, 30));
    EXPECT_TRUE(column_is(s, 187, WHITE, 0, 29));
    EXPECT_TRUE(column_is(s, 387, WHITE, 0, 29));
    EXPECT_TRUE(column_is(s, 37, WHITE, 25, 29));
    EXPECT_EQ(px(s, 37, 24), GREY);
    // The second argument is the label step in Hz, which decides the decimals: 2000 needs none in
    // kHz, 500 one and 50 two. 30 MHz itself is still written in kHz; 31.01 MHz is not.
    EXPECT_EQ(mkimage_scales_spectrum::frequency_label(596000, 2000), "596 kHz");
    EXPECT_EQ(mkimage_scales_spectrum::frequency_label(7.2e6, 500), "7200.0 kHz");
    EXPECT_EQ(mkimage_scales_spectrum::frequency_label(7.2e6, 50), "7200.00 kHz");
    EXPECT_EQ(mkimage_scales_spectrum::frequency_label(30e6, 10000), "30000 kHz");
    EXPECT_EQ(mkimage_scales_spectrum::frequency_label(31.01e6, 10000), "31.01 MHz");
    // A width below one pixel still gives a strip one column wide. Marker keys are in kHz here, so
    // "594.13" is the start frequency, column 0.
    const QImage thin = mkimage_scales_spectrum::create_scale_tb("bottom", 30, 0.4, 594130, 10, {{"594.13", {"red"}}});
    EXPECT_EQ(thin.width(), 1);
    EXPECT_EQ(px(thin, 0, 0), RED);
}

TEST(SpectrumScales, TimeStripStepsAndMarks)
{
    const auto start = at("23:58:00");
    mkimage_scales_time_analysis::TimeMarks marks{start - std::chrono::minutes(5), start + std::chrono::seconds(10)};
    // At 2 seconds a row, row 30 is 23:59:00. The marked span begins before the strip, so it is
    // cut at row 0 and ends at row 10 / 2 = 5: row 3 is red, row 6 is not.
    const QImage s = mkimage_scales_spectrum::create_scale_lr("left", 50, 200, start, 2, marks);
    ASSERT_EQ(s.size(), QSize(50, 200));
    EXPECT_EQ(px(s, 20, 0), WHITE);
    EXPECT_EQ(px(s, 20, 30), WHITE);
    EXPECT_EQ(px(s, 1, 3), RED);
    EXPECT_EQ(px(s, 1, 6), GREY);
    EXPECT_EQ(mkimage_scales_spectrum::time_label(at("00:05:00")), "0:05");
    // Grid steps round up, not to the nearest: 1100 gives 2000, though 1000 is closer.
    EXPECT_EQ(spectrum_geometry::grid_at_least(1100), 2000);
    EXPECT_EQ(spectrum_geometry::grid_at_least(0.011), 0.02);
}

TEST(CarrierViewScales, OffsetsAndTimes)
{
    // 2000 pixels on each side of the centre at 0.5 Hz each cover 1000 Hz either way. Offset 0 is
    // column 2000, drawn three columns wide, and +10 Hz is 20 columns further.
    const QImage s = mkimage_scales_carrierview::create_scale_tb("top", 30, 1, 2000, 0.5, 1000.5);
    ASSERT_EQ(s.size(), QSize(4000, 30));
    EXPECT_TRUE(column_is(s, 1999, WHITE, 0, 29) && column_is(s, 2000, WHITE, 0, 29) && column_is(s, 2001, WHITE, 0, 29));
    EXPECT_TRUE(column_is(s, 2020, WHITE, 21, 29));  // +10 Hz: long tick
    EXPECT_TRUE(column_is(s, 2010, WHITE, 25, 28));  // +5 Hz: short tick
    // The label is the last three digits of the frequency in Hz, with the centre given in kHz:
    // 1000500 - 600 = 999900 gives "900", and 1000500 + 500 = 1001000 gives "000".
    EXPECT_EQ(mkimage_scales_carrierview::hz_digits(1000.5, 0), "500");
    EXPECT_EQ(mkimage_scales_carrierview::hz_digits(1000.5, -600), "900");
    EXPECT_EQ(mkimage_scales_carrierview::hz_digits(1000.5, 500), "000");

    std::vector<overview_fixture::DateTime> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back(at("07:00:00") + std::chrono::minutes(i));
    // 60 seconds a row and zoom 2 make 120 rows 240 pixels high. Pixel 30 is row 15, 07:15; pixel
    // 2 is 07:01, which has no tick.
    const QImage t = mkimage_scales_carrierview::create_scale_lr("left", 50, 2, 60, rows);
    EXPECT_EQ(t.height(), 240);
    EXPECT_EQ(px(t, 40, 0), WHITE);
    EXPECT_EQ(px(t, 40, 30), WHITE);  // 15-minute ticks
    EXPECT_EQ(px(t, 40, 2), GREY);
}

} // namespace
