/*
 * Checks how spectrogram rows become an image. master_rgba() colours grey values by channel and
 * marks the peaks, with the signal strength in the alpha byte; narrow() reduces columns, and
 * finish() enlarges the rows, draws hour lines and returns opaque RGB. The tests read single
 * bytes, four per pixel in a master and three in a finished image. The last ones cover rendering a
 * part of the rows, which has to match the same rows of the whole image.
 */
#include "carrierview/cv_compose.h"

#include "base/constants.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace cv_compose;
using Json = json_value::Json;

// Minutes count from midnight on 5 January 2024 and may exceed a day, which the long series below
// uses.
DateTime at_minute(int minute)
{
    return DateTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 5)) + std::chrono::minutes(minute);
}

// A channel of `rows` rows `width` wide filled with `grey`, SNR 1, peak at 0.
Channel flat(std::size_t rows, std::size_t width, std::uint8_t grey, float snr = 1.0f, std::int32_t peak = 0)
{
    return Channel::of(std::vector<std::uint8_t>(rows * width, grey), width, std::vector<float>(rows, snr),
                       std::vector<std::int32_t>(rows, peak));
}

// Each colour pair holds the normal colour and the marker colour. The first pair is white in both,
// so its marker cannot be seen; the second is blue with a green marker. No contrast table is set,
// so grey values reach the alpha byte unmapped.
Style plain_style(bool enable_snr = true, int marker_width = 0)
{
    Style s;
    s.colors = {{Rgb{255, 255, 255}, Rgb{255, 255, 255}}, {Rgb{0, 0, 255}, Rgb{0, 255, 0}}};
    s.enable_snr = enable_snr;
    s.marker_width = marker_width;
    return s;
}

TEST(CarrierViewCompose, ColoursAreTruncatedToBytes)
{
    // The fractions show truncation apart from rounding: 0.25 x 255 = 63.75 gives 63, and 0.7 x
    // 255 = 178.5 gives 178.
    const struct {
        double fraction;
        int byte;
    } cases[] = {{1.0, 255}, {0.55, 140}, {0.4, 102}, {0.25, 63}, {0.7, 178}, {0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(_rgb(Json::array({c.fraction, 0, 0}))[0], c.byte) << c.fraction;
}

TEST(CarrierViewCompose, ContrastTables)
{
    // Contrast 0 yields no table at all, which leaves the grey values as they are.
    EXPECT_FALSE(_contrast_lut(0, 30));
    // The values fit a line through the threshold's share of 255, clipped to 0 and 255. At
    // contrast 100 the slope is 129.5 and threshold 30 puts the pivot at 76.5: grey 77 becomes
    // 76.5 + 0.5 x 129.5 = 141.25, stored as 141, while 78 would be 270.75 and is cut to 255.
    const struct {
        double contrast, threshold;
        int grey, value;
    } cases[] = {
        {100, 30, 0, 0},    {100, 30, 75, 0},    {100, 30, 76, 12},   {100, 30, 77, 141}, {100, 30, 78, 255},
        {100, 30, 255, 255}, {50, 30, 50, 0},    {50, 30, 51, 1},     {50, 30, 76, 75},   {50, 30, 77, 78},
        {50, 30, 136, 252}, {50, 30, 137, 255},  {100, 100, 253, 0},  {100, 100, 254, 126},  // 125.5 to even
        {100, 100, 255, 255}, {100, 0, 0, 0},    {100, 0, 1, 130},  // 129.5 to even
        {100, 0, 2, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ((*_contrast_lut(c.contrast, c.threshold))[static_cast<std::size_t>(c.grey)], c.value)
            << c.contrast << "/" << c.threshold << " at " << c.grey;
}

TEST(CarrierViewCompose, StyleColoursBySelectionAndContrastClamped)
{
    // A copy, because the test changes entries further down.
    Json scheme = constants::carrier_view_color_scheme;
    const Rgb orange{255, 140, 63}, blue{102, 102, 255}, red{255, 0, 0};
    EXPECT_EQ(make_style(scheme, 2, "ab", true, 3).colors.size(), 2u);
    EXPECT_EQ(make_style(scheme, 2, "ab", true, 3).colors[1].first, red);
    EXPECT_EQ(make_style(scheme, 2, "a", true, 3).colors[0].first, blue);
    EXPECT_EQ(make_style(scheme, 2, "b", true, 3).colors[0].first, red);
    // With one channel the selection has no effect on the colour. The blue and red of the two
    // channels need two channels, a selection of a, b or ab, and the dual-colour setting switched
    // on.
    EXPECT_EQ(make_style(scheme, 1, "b", true, 3).colors[0].first, orange);
    EXPECT_EQ(make_style(scheme, 2, "combined", true, 3).colors[0].first, orange);
    scheme["cv_use_dual_channel_colors"] = false;
    EXPECT_EQ(make_style(scheme, 2, "a", true, 3).colors[0].first, orange);
    EXPECT_FALSE(make_style(scheme, 1, "a", true, 3).contrast_lut);

    // Out-of-range values from a file are taken at the nearest end.
    scheme["contrast"] = 250;
    scheme["threshold"] = -20;
    EXPECT_EQ(make_style(scheme, 1, "a", true, 3).contrast_lut, _contrast_lut(100, 0));
}

TEST(CarrierViewCompose, WeightingContrastAndMarker)
{
    // SNR weighting truncates: 100 x 0.29 -> 29, 90 x 0.7 -> 63, 255 x 0.5 -> 127.
    const struct {
        std::uint8_t grey;
        float snr;
        std::uint8_t alpha;
    } weights[] = {{100, 0.29f, 29}, {90, 0.7f, 63}, {255, 0.5f, 127}, {255, 0.0f, 0}};
    // The product has to be formed in float before it is truncated. 0.29f is slightly less than
    // 0.29, so in double 100 x 0.29f is 28.9999992 and would give 28; in float it rounds to 29
    // first.
    for (const auto& w : weights) {
        const Channel c = flat(1, 1, w.grey, w.snr);
        EXPECT_EQ(master_rgba(std::span(&c, 1), plain_style()).pixels[3], w.alpha) << int(w.grey) << " " << w.snr;
        EXPECT_EQ(master_rgba(std::span(&c, 1), plain_style(false)).pixels[3], w.grey);
    }
    // Marker widths: 0 marks the peak alone, 4 marks two either side, cut at the edge.
    Style style = plain_style(true, 4);
    // Red is 10 outside the marker and 200 inside it, so one byte per pixel tells which colour was
    // used. The marker changes the colour but leaves the alpha at 50.
    style.colors[0] = {Rgb{10, 10, 10}, Rgb{200, 0, 0}};
    const Channel c = flat(1, 6, 50, 1.0f, 0);
    const Image m = master_rgba(std::span(&c, 1), style);
    for (std::size_t x = 0; x < 6; ++x) {
        EXPECT_EQ(m.pixels[4 * x], x <= 2 ? 200 : 10) << x;
        EXPECT_EQ(m.pixels[4 * x + 3], 50);
    }
    style.marker_width = 0;
    const Channel mid = flat(1, 6, 50, 1.0f, 3);
    const Image m0 = master_rgba(std::span(&mid, 1), style);
    for (std::size_t x = 0; x < 6; ++x)
        EXPECT_EQ(m0.pixels[4 * x], x == 3 ? 200 : 10) << x;
}

TEST(CarrierViewCompose, TwoChannelsTakeTheStrongerAndTheSecondOnATie)
{
    // The three columns are one where B is stronger, one where A is, and a tie. The peak at -100
    // lies far outside the row, so no marker disturbs the colours.
    const std::vector<Channel> both = {
        Channel::of({10, 80, 50}, 3, {1.0f}, {-100}), Channel::of({20, 40, 50}, 3, {1.0f}, {-100})};
    const Image m = master_rgba(both, plain_style());
    EXPECT_EQ(m.pixels[0 * 4 + 2], 255);  // B's blue where B is stronger
    EXPECT_EQ(m.pixels[0 * 4 + 3], 20);
    EXPECT_EQ(m.pixels[1 * 4 + 0], 255);  // A's white
    EXPECT_EQ(m.pixels[1 * 4 + 3], 80);
    EXPECT_EQ(m.pixels[2 * 4 + 0], 0);  // tie: B
    // A style for two channels given one: one layer in the first colours.
    const Image one = master_rgba(std::span(both.data(), 1), plain_style());
    EXPECT_EQ(one.pixels[4 + 3], 80);
}

TEST(CarrierViewCompose, NarrowTakesTheBrightestColumnLeftmostOnATie)
{
    Image master{10, 1, 4, std::vector<std::uint8_t>(40, 0)};
    for (std::size_t x = 0; x < 10; ++x)
        master.pixels[4 * x] = static_cast<std::uint8_t>(x);  // red tells the column
    master.pixels[4 * 2 + 3] = 90;
    master.pixels[4 * 3 + 3] = 90;
    master.pixels[4 * 9 + 3] = 5;
    Image storage;
    // Ten columns in groups of four give three output columns, the last group holding just columns
    // 8 and 9. The brightest is the one with the highest alpha, and its whole pixel is copied, not
    // averaged.
    const Image& n = narrow(master, 4, storage);
    ASSERT_EQ(n.width, 3u);
    EXPECT_EQ(n.pixels[0], 2);   // columns 0..3: the left of the two brightest
    EXPECT_EQ(n.pixels[4], 4);   // columns 4..7 all transparent: the first
    EXPECT_EQ(n.pixels[8], 9);   // the last pixel of columns 8 and 9
    // With a factor of 1 the master itself is returned and nothing is copied.
    EXPECT_EQ(&narrow(master, 1, storage), &master);
}

TEST(CarrierViewCompose, OpaqueRowAtZoomThreeKernelProfile)
{
    // One opaque white row among transparent ones.
    const std::size_t rows = 9, r = 4;
    std::vector<std::uint8_t> grey(rows, 0);
    grey[r] = 255;
    const Channel c = Channel::of(grey, 1, std::vector<float>(rows, 1.0f), std::vector<std::int32_t>(rows, -5));
    const Image m = master_rgba(std::span(&c, 1), plain_style());
    const std::vector<DateTime> dates(rows, at_minute(0));
    const Image out = finish(m, dates_of(dates), 3);
    const int expected[] = {85, 198, 255, 198, 85};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(out.pixels[(3 * r - 1 + static_cast<std::size_t>(i)) * 3], expected[i], 1) << i;
    EXPECT_EQ(out.pixels[(3 * r - 3) * 3], 0);
}

TEST(CarrierViewCompose, HourLinesFromTheThirdRowOnAndOnlyOnHourChanges)
{
    const Channel c = flat(12, 2, 0);
    const Image m = master_rgba(std::span(&c, 1), plain_style());
    std::vector<DateTime> dates;
    for (int i = 0; i < 12; ++i)
        dates.push_back(at_minute(i == 0 ? 59 : 60 + i * 2));  // hour change between rows 0 and 1
    dates[10] = at_minute(120);                                  // and between rows 9 and 10
    dates[11] = dates[10] + std::chrono::hours(24);              // a day later, same hour
    const Image whole = finish(m, dates_of(dates), 1);
    // The hour changes at row 1 too, but the first two rows get no line. Row 11 is a day later at
    // the same hour of the day and gets none either, which leaves row 10.
    for (std::size_t line = 0; line < 12; ++line)
        EXPECT_EQ(whole.pixels[line * 2 * 3 + 2], line == 10 ? 255 : 0) << line;
    const Image part = finish(m, dates_of(dates), 3, std::nullopt, 4, 12);
    EXPECT_EQ(part.pixels[18 * 2 * 3 + 2], 255);
    EXPECT_EQ(part.pixels[18 * 2 * 3 + 0], 100);
    EXPECT_EQ(part.pixels[19 * 2 * 3 + 2], 0);
}

TEST(CarrierViewCompose, PartsWithContextEqualTheWhole)
{
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::size_t rows = 240, width = 17;
    std::vector<std::uint8_t> grey(rows * width);
    for (auto& g : grey)
        g = static_cast<std::uint8_t>(random() % 256);
    std::vector<float> snr(rows);
    std::vector<std::int32_t> peaks(rows);
    std::vector<DateTime> dates;
    for (std::size_t i = 0; i < rows; ++i) {
        snr[i] = static_cast<float>(random() % 1001) / 1000.0f;
        peaks[i] = static_cast<std::int32_t>(random() % width);
        dates.push_back(at_minute(static_cast<int>(i) * 7));
    }
    const Channel c = Channel::of(grey, width, snr, peaks);
    const Style style = make_style(constants::carrier_view_color_scheme, 1, "a", true, 3);
    for (int zoom : {1, 2, 3}) {
        for (std::size_t out_width : {width, width * 3 + 1}) {
            const Image whole = finish(master_rgba(std::span(&c, 1), style), dates_of(dates), zoom, out_width);
            const struct {
                std::size_t start, stop;
            } parts[] = {{100, 199}, {0, 50}, {230, 240}};
            for (const auto& p : parts) {
                // Enlarging mixes neighbouring rows, so the master needs extra rows around the
                // part, cut off at both ends of the data. The comparison comes before the
                // subtraction because the unsigned result would wrap around for a start near 0.
                const std::size_t ms = p.start >= RESIZE_CONTEXT_ROWS ? p.start - RESIZE_CONTEXT_ROWS : 0;
                const std::size_t me = std::min(rows, p.stop + RESIZE_CONTEXT_ROWS);
                const Image master = master_rgba(std::span(&c, 1), style, ms, me);
                // The last argument says which row the master begins with. Start, stop and dates
                // still count from the first row of the whole, and the context rows do not appear
                // in the output.
                const Image part = finish(master, dates_of(dates), zoom, out_width, p.start, p.stop, ms);
                const std::size_t line_bytes = out_width * 3;
                ASSERT_EQ(part.pixels.size(), (p.stop - p.start) * static_cast<std::size_t>(zoom) * line_bytes);
                EXPECT_TRUE(std::equal(part.pixels.begin(), part.pixels.end(),
                                       whole.pixels.begin() + static_cast<std::ptrdiff_t>(p.start * zoom * line_bytes)))
                    << "zoom " << zoom << " width " << out_width << " rows " << p.start;
            }
        }
    }
}

TEST(CarrierViewCompose, FinishRefusesRowsOutsideTheMaster)
{
    const Channel c = flat(4, 2, 9);
    const Image m = master_rgba(std::span(&c, 1), plain_style());
    const std::vector<DateTime> dates(10, at_minute(0));
    // The master holds four rows beginning at row 2, so it covers rows 2 to 5, and the requested
    // part starts at row 1. A zoom of 0 is refused in the same way.
    EXPECT_THROW(finish(m, dates_of(dates), 1, std::nullopt, 1, 6, 2), std::invalid_argument);
    EXPECT_THROW(finish(m, dates_of(dates), 0), std::invalid_argument);
}

}  // namespace
