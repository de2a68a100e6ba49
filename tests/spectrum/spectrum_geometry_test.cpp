/*
 * Checks the arithmetic that ties the pixels of a spectrogram to frequencies, dates and stretches
 * of recording files. A view picks a base resolution from bandwidth and duration and offers
 * further levels on a 1-2-5 grid; a zoom factor selects a level, and screen positions are
 * converted through the base resolution, the zoom and the screen scaling. From a level follow the
 * FFT length, the number of FFTs a line and their start times, which a Recording turns into a file
 * and a frame range. Many tests share one worked example whose figures can be followed by hand.
 */
#include "spectrum/spectrum_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace spectrum_geometry;

namespace {

const DateTime T0 = DateTime(std::chrono::seconds(1'700'000'000));

// The worked example: 2.4 MHz wide at 1.3 MHz, an hour long.
ViewGeometry example(double scaling = 1) { return ViewGeometry(1.3e6, 2.4e6, T0, 3600, scaling); }

// Commas within bare braces would split the arguments of a test macro; the parentheses of this
// call keep the list together.
std::vector<double> v(std::initializer_list<double> values) { return values; }

} // namespace

TEST(SpectrumGeometry, WorkedExampleBase)
{
    const ViewGeometry g = example();
    EXPECT_EQ(g.f_low(), 100'000);
    EXPECT_EQ(g.f_high(), 2'500'000);
    EXPECT_EQ(g.r0(), 1000);
    EXPECT_EQ(g.s0(), 5);
    EXPECT_EQ(g.f0(), 100'000);
    const Level base = g.base();
    // 2.4 MHz at 1000 Hz is 2400 steps, and one more column because pixels are centred on both
    // ends. The hour at 5 s gives 720 lines. Tiles are 512 pixels by 64 lines, with a part tile
    // counted whole: 2401 / 512 gives 5, 720 / 64 gives 12.
    EXPECT_EQ(base.columns, 2401);
    EXPECT_EQ(base.lines, 720);
    EXPECT_EQ(base.tiles_x(), 5);
    EXPECT_EQ(base.tiles_y(), 12);
    // Lists run from coarse to fine. In frequency the base is the coarsest level; in time there
    // are coarser ones, here 20 and 10 s.
    EXPECT_EQ(g.resolutions_hz(), v({1000, 500, 200, 100, 50, 20, 10}));
    EXPECT_EQ(g.resolutions_s(), v({20, 10, 5, 2, 1, 0.5, 0.2, 0.1}));
    // A level's own zoom is base resolution / resolution x scaling: 1000 / 10 = 100 across, 5 / 20
    // = 0.25 down.
    EXPECT_EQ(g.zoom_levels_x(), v({1, 2, 5, 10, 20, 50, 100}));
    EXPECT_EQ(g.zoom_levels_y(), v({0.25, 0.5, 1, 2.5, 5, 10, 25, 50}));
    // Scaling doubles the zoom factors and leaves the base level as it was.
    const ViewGeometry twice = example(2);
    EXPECT_EQ(twice.zoom_levels_x(), v({2, 4, 10, 20, 40, 100, 200}));
    EXPECT_EQ(twice.zoom_levels_y(), v({0.5, 1, 2, 5, 10, 20, 50, 100}));
    EXPECT_EQ(twice.base(), base);
}

TEST(SpectrumGeometry, WorkedExampleLevels)
{
    const ViewGeometry g = example();
    struct Row { double hz; std::int64_t columns, tiles_x, frames; int ffts_5s, ffts_01s; };
    // A line of 0.1 s has 240000 samples, room for 5 FFTs of 48000, 2 of 120000 or 1 of 240000;
    // shorter FFTs stop at 8. At 5 s the two longest FFTs are held to 4 and 2, although the line
    // has room for 100 and 50.
    for (const Row& r : {Row{1000, 2401, 5, 2400, 8, 8}, Row{500, 4801, 10, 4800, 8, 8}, Row{200, 12001, 24, 12000, 8, 8},
                         Row{100, 24001, 47, 24000, 8, 8}, Row{50, 48001, 94, 48000, 8, 5},
                         Row{20, 120001, 235, 120000, 4, 2}, Row{10, 240001, 469, 240000, 2, 1}}) {
        const Level l = g.level_of(r.hz, 5);
        EXPECT_EQ(l.columns, r.columns) << r.hz;
        EXPECT_EQ(l.tiles_x(), r.tiles_x) << r.hz;
        EXPECT_EQ(fft_frames(2.4e6, r.hz), r.frames) << r.hz;
        EXPECT_EQ(ffts_per_line(5, r.frames, 2.4e6), r.ffts_5s) << r.hz;
        EXPECT_EQ(ffts_per_line(0.1, r.frames, 2.4e6), r.ffts_01s) << r.hz;
    }
    struct Time { double s; std::int64_t lines, tiles_y; };
    for (const Time& t : {Time{20, 180, 3}, Time{10, 360, 6}, Time{5, 720, 12}, Time{2, 1800, 29}, Time{1, 3600, 57},
                          Time{0.5, 7200, 113}, Time{0.2, 18000, 282}, Time{0.1, 36000, 563}}) {
        const Level l = g.level_of(1000, t.s);
        EXPECT_EQ(l.lines, t.lines) << t.s;
        EXPECT_EQ(l.tiles_y(), t.tiles_y) << t.s;
    }
}

TEST(SpectrumGeometry, LevelAtZoomFactors)
{
    const ViewGeometry g = example();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Halfway between the zooms 2 and 5 lies 3.5: exactly there the coarser 500 Hz level stays,
    // and 3.6 moves on to 200 Hz. Factors beyond either end take the level at that end, and NaN
    // takes the coarsest.
    struct Case { double zx, zy; LevelKey key; };
    for (const Case& c : {Case{3.5, 1, {500, 5}}, Case{3.6, 1, {200, 5}}, Case{0, 0, {1000, 20}},
                          Case{1000, 1000, {10, 0.1}}, Case{-3, nan, {1000, 20}}, Case{inf, inf, {10, 0.1}},
                          Case{nan, -inf, {1000, 20}}})
        EXPECT_EQ(g.level(c.zx, c.zy).key(), c.key) << c.zx << " " << c.zy;
}

TEST(SpectrumGeometry, GrowingKeepsTheBase)
{
    // A view that starts empty has one line and the finest time base, 0.1 s. Growing keeps that
    // base, so lines already placed keep their index, where a view built for 3600 s would take 5
    // s; growth adds only coarser levels.
    ViewGeometry g(1.3e6, 2.4e6, T0, 0);
    EXPECT_EQ(g.s0(), 0.1);
    EXPECT_EQ(g.resolutions_s(), v({0.1}));
    EXPECT_EQ(g.base().lines, 1);
    g.grow(3600);
    // A length below the present one changes nothing.
    g.grow(100);
    EXPECT_EQ(g.s0(), 0.1);
    EXPECT_EQ(g.base().lines, 36000);
    EXPECT_EQ(g.base().tiles_y(), 563);
    EXPECT_EQ(g.resolutions_s(), v({20, 10, 5, 2, 1, 0.5, 0.2, 0.1}));
    EXPECT_DOUBLE_EQ(g.zoom_levels_y().front(), 0.005);
    EXPECT_DOUBLE_EQ(g.zoom_levels_y().back(), 1);
    EXPECT_EQ(ViewGeometry(1.3e6, 2.4e6, T0, -5).duration_s(), 0);
    EXPECT_THROW(ViewGeometry(1.3e6, 0, T0, 10), std::invalid_argument);
}

TEST(SpectrumGeometry, BaseTimeResolutionByLength)
{
    // The time base is the first grid step that gives at most 1000 lines, but no coarser than 10
    // s: 101 s needs 0.2, and a week still has 10. The coarsest level is the largest step that
    // leaves at least 100 lines: 9999 s allows 50, 10001 s allows 100.
    struct Case { double duration; double s0; std::int64_t lines; std::size_t levels; double coarsest; };
    for (const Case& c : {Case{10, 0.1, 100, 1, 0.1}, Case{60, 0.1, 600, 3, 0.5}, Case{100, 0.1, 1000, 4, 1},
                          Case{101, 0.2, 505, 4, 1}, Case{9999, 10, 1000, 9, 50}, Case{10001, 10, 1001, 10, 100},
                          Case{86400, 10, 8640, 12, 500}, Case{604800, 10, 60480, 15, 5000}}) {
        const ViewGeometry g(1.3e6, 2.4e6, T0, c.duration);
        EXPECT_EQ(g.s0(), c.s0) << c.duration;
        EXPECT_EQ(g.base().lines, c.lines) << c.duration;
        EXPECT_EQ(g.resolutions_s().size(), c.levels) << c.duration;
        EXPECT_EQ(g.resolutions_s().front(), c.coarsest) << c.duration;
    }
    // 0.1 + 0.2 is a little more than 0.3 in binary; rounding the line count up without a
    // tolerance would give 4.
    EXPECT_EQ(ViewGeometry(1e6, 2.4e6, T0, 0.1 + 0.2).level_of(1000, 0.1).lines, 3);
}

TEST(SpectrumGeometry, BaseFrequencyResolutionAndOrigin)
{
    // The base is the grid step nearest to band / 2000 by ratio. The border between 10 and 20 is
    // 10 x sqrt(2) = 14.142 Hz, that is a band of 28284 Hz.
    struct Case { double band; double r0; };
    for (const Case& c : {Case{15e3, 10}, Case{28284, 10}, Case{28285, 20}, Case{48e3, 20}, Case{192e3, 100},
                          Case{1e6, 500}, Case{2e6, 1000}, Case{3e6, 2000}, Case{10e6, 5000}})
        EXPECT_EQ(base_hz_per_pixel(c.band), c.r0) << c.band;
    EXPECT_EQ(ViewGeometry(15e3, 15e3, T0, 1).resolutions_hz(), v({10}));
    EXPECT_EQ(ViewGeometry(1e6, 2.4e6, T0, 1).f0(), -200'000);
    // The band starts at 34567, and f0 goes down to a rounder 30000. From there to the upper end
    // 2434567 are 2404.567 steps: 2404 whole ones and the first column make 2405.
    const ViewGeometry odd(1'234'567, 2.4e6, T0, 1);
    EXPECT_EQ(odd.f0(), 30'000);
    EXPECT_EQ(odd.base().columns, 2405);
    EXPECT_EQ(ViewGeometry(7e6, 2.4e6, T0, 1).f0(), 5'800'000);
}

TEST(SpectrumGeometry, GridsAndSteps)
{
    // Both limits belong to the range, and a range without a 1-2-5 value gives an empty list.
    EXPECT_EQ(grid_values(10, 1000), v({10, 20, 50, 100, 200, 500, 1000}));
    EXPECT_EQ(grid_values(0.1, 36), v({0.1, 0.2, 0.5, 1, 2, 5, 10, 20}));
    EXPECT_TRUE(grid_values(0.25, 0.25).empty());
    EXPECT_TRUE(grid_values(10, 5).empty());
    struct Case { double value, expected; };
    // A value above a grid step by rounding error alone still counts as that step: 2.0000000001
    // gives 2, while 2.00001 gives 5.
    for (const Case& c : {Case{3.6, 5}, Case{0.101, 0.2}, Case{0.1, 0.1}, Case{2.0000000001, 2}, Case{2.00001, 5},
                          Case{1234, 2000}})
        EXPECT_EQ(grid_at_least(c.value), c.expected) << c.value;
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(grid_at_least(inf), 1e15);
    EXPECT_THROW(grid_at_least(0), std::domain_error);
    EXPECT_THROW(grid_at_least(std::nan("")), std::domain_error);
    // Tuning steps know only 1 and 5 times a power of ten and start at 10, so 11 gives 50 and 1200
    // gives 5000. Unlike grid_at_least(), zero and NaN are accepted and give the smallest step.
    for (const Case& c : {Case{0, 10}, Case{10, 10}, Case{10.00000001, 10}, Case{11, 50}, Case{51, 100}, Case{1200, 5000},
                          Case{6000, 10000}, Case{std::nan(""), 10}, Case{-inf, 10}, Case{inf, 1e15}})
        EXPECT_EQ(tuning_step_at_least(c.value), c.expected) << c.value;
}

TEST(SpectrumGeometry, FftLengths)
{
    struct Case { double rate, hz; std::int64_t frames; };
    // The length is rate / resolution raised to an even number with small prime factors, at least
    // 2: 2401 becomes 2420 = 4 x 5 x 121, and 230000, which contains 23, becomes 230400.
    for (const Case& c : {Case{2.4e6, 1000, 2400}, Case{2.4e6, 10, 240000}, Case{192e3, 100, 1920},
                          Case{2.048e6, 1000, 2048}, Case{2.401e6, 1000, 2420}, Case{1000, 1000, 2}, Case{1, 10, 2},
                          Case{2.3e6, 10, 230400}})
        EXPECT_EQ(fft_frames(c.rate, c.hz), c.frames) << c.rate << " " << c.hz;
    // One FFT is the least, even if it is longer than the line: 0.1 s at 2.3 MHz has 230000
    // samples for an FFT of 230400.
    struct Per { double s; std::int64_t frames; double rate; int ffts; };
    for (const Per& p : {Per{5, 2400, 2.4e6, 8}, Per{0.1, 240000, 2.4e6, 1}, Per{5, 240000, 2.4e6, 2},
                         Per{0.1, 230400, 2.3e6, 1}, Per{0.1, 1'000'000, 10e6, 1}})
        EXPECT_EQ(ffts_per_line(p.s, p.frames, p.rate), p.ffts) << p.s << " " << p.frames;
}

TEST(SpectrumGeometry, PixelsAndFrequencies)
{
    const ViewGeometry g = example();
    // The band includes its lower end and excludes its upper one.
    EXPECT_TRUE(g.in_band(g.f_low()));
    EXPECT_FALSE(g.in_band(g.f_high()));
    const double z100 = 10;  // 100 Hz a pixel at scaling 1
    // x_to_hz() gives the centre of the pixel hit, so 0 and 0.999 read the same. Pixel 0 is
    // centred on f0, which puts its left edge 50 Hz lower in the continuous scale.
    EXPECT_EQ(g.x_to_hz(0, z100), g.f0());
    EXPECT_EQ(g.x_to_hz(0.999, z100), g.f0());
    EXPECT_EQ(g.x_to_hz(-0.5, z100), g.f0() - 100);
    EXPECT_EQ(g.x_to_continuous_hz(0, z100), g.f0() - 50);
    EXPECT_EQ(g.x_to_continuous_hz(0.5, z100), g.f0());
    const ViewGeometry twice = example(2);
    // 250 Hz is 2.5 pixels and goes to the even pixel 2, whose middle on the doubled screen is (2
    // + 0.5) x 2 = 5; 3.5 goes to 4 and gives 9.
    EXPECT_EQ(twice.hz_to_x(twice.f0() + 250, 20), 5);
    EXPECT_EQ(twice.hz_to_x(twice.f0() + 350, 20), 9);
    const Level level = g.level_of(100, 5);
    for (const std::int64_t u : {-7, -1, 0, 1, 2, 513, 24000}) {
        // The way to a frequency and back must also hold for pixels left of the view.
        EXPECT_EQ(g.pixel_of_hz(level, g.pixel_hz(level, static_cast<double>(u))), u);
        EXPECT_DOUBLE_EQ(twice.x_to_continuous_hz((static_cast<double>(u) + 0.5) * 2, 20),
                         twice.pixel_hz(level, static_cast<double>(u)));
    }
}

TEST(SpectrumGeometry, TuningSteps)
{
    const ViewGeometry g = example();
    const double z3 = 1000.0 / 3;  // 3 Hz a screen pixel
    // The step must cover the given number of screen pixels and be no less than the given minimum:
    // 20 x 3 Hz = 60 gives 100, while 2 x 3 Hz = 6 gives 10.
    EXPECT_EQ(g.tuning_step_hz(z3, 10, 20), 100);
    EXPECT_EQ(g.tuning_step_hz(z3, 10, 2), 10);
    for (const double zoom : {40.0, 50.0, 100.0})  // 20 screen pixels span <= 500 Hz
        EXPECT_EQ(g.tuning_step_hz(zoom, 500, 20), 500) << zoom;
}

TEST(SpectrumGeometry, ClickTuning)
{
    // 100 Hz a pixel at scaling 1; band 100 kHz .. 2.5 MHz, f0 100 kHz.
    const ViewGeometry g = example();
    const double z = 10;
    // Half a pixel is added because pixel 0 is centred on f0.
    const auto x_of = [&](double hz) { return (hz - g.f0()) / 100 + 0.5; };
    EXPECT_EQ(g.x_to_tuned_hz(x_of(1'001'450), z, 100), 1'001'400);  // 14.5 steps -> 14
    EXPECT_EQ(g.x_to_tuned_hz(x_of(1'001'550), z, 100), 1'001'600);  // 15.5 steps -> 16
    EXPECT_EQ(g.x_to_tuned_hz(x_of(1'234'567), z, 500), 1'234'500);
    EXPECT_EQ(g.x_to_tuned_hz(-0.5, z, 100), std::nullopt);

    // f_low 30 Hz above a multiple of 100: 1'000'030 wide band at 1'500'030.
    const ViewGeometry edge(1'500'030, 1'000'000, T0, 10);
    // A band of 1 MHz has r0 = 500, so the zoom is 50 and a pixel 500 / 50 = 10 Hz.
    const double ze = edge.r0() / 10.0;  // 10 Hz a pixel
    const auto xe = [&](double hz) { return (hz - edge.f0()) / 10 + 0.5; };
    // The nearest multiple, 1'000'000, lies below the band, so the next one up is taken.
    EXPECT_EQ(edge.x_to_tuned_hz(xe(1'000'040), ze, 100), 1'000'100);
    EXPECT_EQ(edge.x_to_tuned_hz(xe(1'000'020), ze, 100), std::nullopt);  // pixel centred below the band
    // f_high 70 Hz above a multiple: a point rounding to 2'000'100 tunes one step lower.
    const ViewGeometry top(1'500'070, 1'000'000, T0, 10);
    // xe() counts from edge.f0(), which fits this view only while both have the same f0.
    EXPECT_EQ(top.x_to_tuned_hz(xe(2'000'060), ze, 100), 2'000'000);

    // A band between two multiples of the step: the pixel's centre.
    const ViewGeometry narrow(1'000'250, 400, T0, 10);
    // The band runs from 1'000'050 to 1'000'450 and holds no multiple of 1000.
    const double zn = narrow.r0() / 10.0;
    EXPECT_EQ(narrow.x_to_tuned_hz((1'000'100 - narrow.f0()) / 10 + 0.5, zn, 1000), 1'000'100);
}

TEST(SpectrumGeometry, PlayerMarkerRadii)
{
    // A pixel is 100 Hz here: 3000 Hz is 30 pixels, and 1.2 times that is 36. The inner radius is
    // kept between 10 and 120 pixels, both multiplied by the scaling.
    struct Case { double scaling, reach_hz, inner; };
    for (const Case& c : {Case{1, 3000, 36}, Case{1, 200, 10}, Case{1, 20000, 120}, Case{2, 3000, 72},
                          Case{2, 200, 20}, Case{2, 20000, 240}}) {
        const ViewGeometry g = example(c.scaling);
        const auto [inner, outer] = g.player_marker_radii(c.reach_hz, 10 * c.scaling);
        EXPECT_DOUBLE_EQ(inner, c.inner) << c.scaling << " " << c.reach_hz;
        EXPECT_DOUBLE_EQ(outer, 1.8 * c.inner);
    }
}

TEST(SpectrumGeometry, TimesAndSize)
{
    const ViewGeometry g = example(2);
    EXPECT_EQ(g.y_to_date(0, 3), T0);
    EXPECT_EQ(g.date_to_y(T0, 3), 0);
    // Zoom 10 at scaling 2 means 1 s a line and 2 screen pixels a line, so y = 15 is 7.5 s.
    const double z1s = 2 * 5;  // 1 s a line at scaling 2
    EXPECT_EQ(g.y_to_date(2 * 7 + 1, z1s), T0 + std::chrono::milliseconds(7500));
    for (const double y : {0.3, 17.0, 1234.567})
        EXPECT_NEAR(g.date_to_y(g.y_to_date(y, z1s), z1s), y, 1e-6 * z1s / 2);
    EXPECT_EQ(g.line_start_s(g.base(), 0), 0);
    EXPECT_EQ(g.width(2), 2401 * 2);
    EXPECT_EQ(g.height(2), 720 * 2);
    // An empty view keeps the height of one line, 2 pixels at this scaling, however small the
    // zoom.
    EXPECT_EQ(ViewGeometry(1e6, 2.4e6, T0, 0, 2).height(0.01), 2);
}

TEST(SpectrumGeometry, MeasurementStarts)
{
    const ViewGeometry g = example();
    const std::vector<double> line0 = g.measurement_starts(g.level_of(1000, 5), 0);
    const std::vector<double> line1 = g.measurement_starts(g.level_of(1000, 5), 1);
    ASSERT_EQ(line0.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // Eight FFTs are centred in eight equal parts of 0.625 s; half an FFT, 1200 samples or
        // 0.0005 s, is taken off to get from centre to start.
        EXPECT_NEAR(line0[i], 0.3125 + 0.625 * static_cast<double>(i) - 0.0005, 1e-12);
        EXPECT_NEAR(line1[i], line0[i] + 5, 1e-12);
    }
    // FFTs of 48000 samples last 0.02 s, so five fill the line end to end, from 0.3 s on.
    const std::vector<double> tiled = g.measurement_starts(g.level_of(50, 0.1), 3);
    ASSERT_EQ(tiled.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(tiled[i], 0.3 + 0.02 * static_cast<double>(i), 1e-12);
    // The FFT lasts 0.10017 s, longer than the line. Centred at 0.05 s, it starts shortly before
    // the recording, which is why measurement() has to accept such starts.
    const ViewGeometry long_fft(1e6, 2.3e6, T0, 10);
    const std::vector<double> one = long_fft.measurement_starts(long_fft.level_of(10, 0.1), 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], 0.05 - 230400 / 2.3e6 / 2, 1e-12);
    EXPECT_LT(one[0], 0);
}

TEST(SpectrumGeometry, ReadWindows)
{
    // Entries hold name, start in seconds, frames and whether the file can be read. Nothing covers
    // 120 to 130 s, and C is not readable.
    const Recording r({{"A", 0, 60000, true}, {"B", 60, 60000, true}, {"C", 130, 30000, false}}, 1000);
    // A window across the edge of a file is moved to lie within it: 59.5 s reads from frame 59000,
    // -0.5 s from 0. A window that ends where the recording begins gives nothing. Halves of a
    // frame go to the even one: 10.5 to 10, 11.5 to 12.
    struct Case { double start; std::optional<ReadWindow> window; };
    for (const Case& c : {Case{10, ReadWindow{"A", 10000, 1000}}, Case{59.5, ReadWindow{"A", 59000, 1000}},
                          Case{60, ReadWindow{"B", 0, 1000}}, Case{125, std::nullopt}, Case{130.5, std::nullopt},
                          Case{-0.5, ReadWindow{"A", 0, 1000}}, Case{-1, std::nullopt},
                          Case{0.0105, ReadWindow{"A", 10, 1000}}, Case{0.0115, ReadWindow{"A", 12, 1000}}}) {
        const std::optional<Measurement> m = r.measurement(c.start, 1000);
        if (c.window)
            EXPECT_EQ(m, Measurement{*c.window}) << c.start;
        else
            EXPECT_EQ(m, std::nullopt) << c.start;
    }
    EXPECT_EQ(r.start_s(), 0);
    EXPECT_EQ(r.end_s(), 160);
    // The empty file D at 170 s does not move the end, whereas the unreadable C counts up to 160.
    const Recording with_empty({{"A", 0, 60000, true}, {"B", 60, 60000, true}, {"C", 130, 30000, false}, {"D", 170, 0, true}},
                               1000);
    EXPECT_EQ(with_empty.end_s(), 160);
    EXPECT_EQ(Recording({}, 1000).start_s(), 0);
    EXPECT_EQ(Recording({}, 1000).end_s(), 0);
    EXPECT_EQ(Recording({}, 1000).measurement(0, 10), std::nullopt);

    // A file of 800 frames cannot hold a window of 1000; with exactly 1000 there is one place for
    // it, frame 0.
    const Recording short_file({{"S", 0, 800, true}}, 1000);
    const Recording exact({{"E", 0, 1000, true}}, 1000);
    for (const double start : {-0.2, 0.0, 0.1, 0.5}) {
        EXPECT_EQ(short_file.measurement(start, 1000), std::nullopt) << start;
        EXPECT_EQ(exact.measurement(start, 1000), (Measurement{{"E", 0, 1000}})) << start;
    }
}

TEST(SpectrumGeometry, RecordingOfFileEntries)
{
    using recording_files::FileEntry;
    // Dates become seconds after T0. The entry without a name stays as an unreadable stretch and
    // sets the end at 10 s; the one without frames is left out.
    const std::vector<FileEntry> entries = {{"a.raw", T0 + std::chrono::seconds(2), 4000, true},
                                            {std::nullopt, T0 + std::chrono::seconds(6), 4000, false},
                                            {"c.raw", T0 + std::chrono::milliseconds(10500), 0, true}};
    const Recording r = Recording::of_files(entries, T0, 1000);
    ASSERT_EQ(r.files().size(), 2u);
    EXPECT_EQ(r.start_s(), 2);
    EXPECT_EQ(r.end_s(), 10);
    EXPECT_EQ(r.measurement(3, 1000), (Measurement{{"a.raw", 1000, 1000}}));
    EXPECT_EQ(r.measurement(7, 1000), std::nullopt);
}
