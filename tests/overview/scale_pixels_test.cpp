// Scale strips stay byte for byte what they were: hashes of strips drawn on a
// few geometries (rasters, zooms, locations, markers under labels, time
// strips with marks and shifted display time), and labels drawn by
// scale_drawing::text against a plain QPainter over backgrounds that are not
// uniform and on an image of twice the pixel density.
#include "overview/mkimage_scales_carrierview.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/mkimage_scales_spectrum.h"
#include "overview/mkimage_scales_time_analysis.h"
#include "overview/scale_drawing.h"

#include "overview_fixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QPainter>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using mkimage_scales_channel_raster::Raster;
using overview_fixture::at;
using overview_fixture::DateTime;
namespace sd = scale_drawing;

std::string pixel_hash(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < rgb.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3));
    return (QString::number(rgb.width()) + "x" + QString::number(rgb.height()) + ":" + hash.result().toHex().left(16))
        .toStdString();
}

std::vector<DateTime> rows(int count, std::chrono::milliseconds step)
{
    std::vector<DateTime> out;
    for (int i = 0; i < count; ++i)
        out.push_back(at("18:00:00") + step * i);
    return out;
}

struct Case {
    const char* name;
    std::function<QImage()> draw;
    const char* hash;
};

QImage channels(Raster raster, const char* location, int height, double zoom, int n, double first, double last,
                double step, const json_value::Json& markers = json_value::Json::object())
{
    return mkimage_scales_channel_raster::create_scale_tb(raster, location, height, zoom, n, first, last, step,
                                                          markers);
}

// Markers on labelled channels (the label is drawn over them), beside them and
// off the walk.
const json_value::Json MARKERS = {{"1000", {"red", "dodgerblue"}},
                                        {"1010", {"red"}},
                                        {"5000", {{0, 128, 0}}},
                                        {"5003", {"yellow"}},
                                        {"99999", {"red"}}};

const std::vector<Case>& cases()
{
    static const auto day = rows(2880, std::chrono::milliseconds(7500));
    static const mkimage_scales_time_analysis::TimeMarks marks{at("19:00:00"), at("20:30:00")};
    static const mkimage_scales_time_analysis::DisplayTime shifted = [](DateTime d) {
        return d + std::chrono::minutes(90);
    };
    static const std::vector<Case> all = {
        {"f10k top zoom 1", [] { return channels(Raster::f10k, "top", 30, 1, 1980, 100, 19890, 10, MARKERS); },
         "13930x30:12023b7e6a8e5007"},
        {"f10k bottom zoom 3/7", [] { return channels(Raster::f10k, "bottom", 30, 3.0 / 7, 1980, 100, 19890, 10); },
         "5970x30:315145147d709c1b"},
        {"f10k top zoom 2", [] { return channels(Raster::f10k, "top", 30, 2, 1980, 100, 19890, 10, MARKERS); }, "27860x30:902cb386ad2b3165"},
        {"f10k bottom zoom 3", [] { return channels(Raster::f10k, "bottom", 30, 3, 1980, 100, 19890, 10); }, "41790x30:4ed7c120f68ef7d4"},
        {"f10k center", [] { return channels(Raster::f10k, "center", 30, 1, 118, 530, 1700, 10, MARKERS); }, "896x30:72bf3361291abc5f"},
        {"f9k bottom", [] { return channels(Raster::f9k, "bottom", 30, 1, 120, 531, 1602, 9); }, "910x30:763ef1affa56b863"},
        {"f5k top height 60", [] { return channels(Raster::f5k, "top", 60, 1.5, 800, 3900, 7895, 5, MARKERS); },
         "8100x60:424bfc54c148f8ad"},
        {"f1k top", [] { return channels(Raster::f1k, "top", 30, 1, 900, 4600, 5499, 1, MARKERS); }, "6370x30:0c694a59c1020d88"},
        {"ffm bottom height 90", [] { return channels(Raster::ffm, "bottom", 90, 3, 411, 87500, 108000, 50); }, "8841x90:7afe354c4345aeb9"},
        {"time left", [] { return mkimage_scales_time_analysis::create_scale_lr("left", 50, 1, day, marks); }, "50x2880:6e36982c1500cdf8"},
        {"time right zoom 2",
         [] { return mkimage_scales_time_analysis::create_scale_lr("right", 50, 2, day, marks); }, "50x5760:6165f65d142135aa"},
        {"time left shifted with margin",
         [] { return mkimage_scales_time_analysis::create_scale_lr("left", 100, 1, day, marks, shifted, true); }, "100x2904:3f872d94c74f03d0"},
        {"carrier view top",
         [] { return mkimage_scales_carrierview::create_scale_tb("top", 30, 1, 2000, 0.5, 1000.5); }, "4000x30:e74ede659cffd3a9"},
        {"carrier view left", [] { return mkimage_scales_carrierview::create_scale_lr("left", 50, 2, 7.5, day); },
         "50x5760:3f9a2ea3e6a72551"},
        {"spectrum top",
         [] { return mkimage_scales_spectrum::create_scale_tb("top", 30, 1900.5, 594130, 13.7, MARKERS); }, "1900x30:aac06f58613e4a42"},
        {"spectrum right",
         [] { return mkimage_scales_spectrum::create_scale_lr("right", 50, 1000.5, day.front(), 2.3, marks); }, "50x1000:c12be4345d295974"},
    };
    return all;
}

TEST(ScalePixels, StripsAreUnchanged)
{
    for (const Case& c : cases()) {
        EXPECT_EQ(pixel_hash(c.draw()), c.hash) << c.name;
        // a second drawing (labels met before) gives the same bytes
        EXPECT_EQ(pixel_hash(c.draw()), c.hash) << c.name << ", drawn again";
    }
}

// The label of a line too near the picture's end to fit after it stands
// before it: nothing of it reaches past the picture, where the view's corner
// begins.
TEST(ScalePixels, ALabelNearThePicturesEndStandsBeforeItsLine)
{
    // 100..1500 kHz, 141 channels of 3 pixels: the picture ends at 423, the
    // line of 1500 kHz at 421
    const QImage strip = channels(Raster::f10k, "top", 30, 3.0 / 7, 141, 100, 1500, 10).convertToFormat(QImage::Format_RGB888);
    const int picture_end = 141 * 3, line = 421;
    ASSERT_EQ(QColor(strip.pixel(line, 29)), sd::WHITE);
    const auto drawn_in = [&](int from, int to) {
        int n = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = std::max(0, from); x < std::min(strip.width(), to); ++x)
                n += QColor(strip.pixel(x, y)) != sd::BACKGROUND && x != line;
        return n;
    };
    const int advance = static_cast<int>(std::ceil(sd::text_font(12).advance("1500 kHz")));
    EXPECT_GT(drawn_in(line - advance - 1, line), 20);
    EXPECT_EQ(drawn_in(line + 1, strip.width()), 0);
    EXPECT_LE(picture_end, strip.width());
}

// Lines and blocks drawn at a ratio cover the device pixels of the strip's
// pixels they name; rows are cut in the strip's pixels.
TEST(ScalePixels, LinesAndRowsAtARatioAreInTheStripsPixels)
{
    QImage image;
    {
        const sd::DrawingRatio ratio(2);
        EXPECT_EQ(sd::drawing_ratio(), 2);
        image = sd::new_image(10, 6);
        sd::line(image, 2, 4, 2, 1);
        sd::rect(image, 5, 0, 12, 1, sd::RED);  // clipped at the right edge
    }
    ASSERT_EQ(image.size(), QSize(20, 12));
    const auto colour = [&image](int x, int y) { return QColor(image.pixel(x, y)); };
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const QColor expected = x >= 4 && x <= 5 && y >= 2 && y <= 9 ? sd::WHITE
                                    : x >= 10 && y <= 3                  ? sd::RED
                                                                         : sd::BACKGROUND;
            ASSERT_EQ(colour(x, y), expected) << x << ", " << y;
        }
    const QImage part = sd::rows(image, 4, 6);
    EXPECT_EQ(part.size(), QSize(20, 4));
    EXPECT_EQ(part.devicePixelRatio(), 2.0);
    EXPECT_EQ(sd::height(part), 2);
    EXPECT_EQ(QColor(part.pixel(4, 1)), sd::WHITE);
    EXPECT_EQ(QColor(part.pixel(4, 2)), sd::BACKGROUND);
}

// Under a drawing ratio of 2 every strip is the same strip at twice the
// pixels: its background stays background (the labels' edges aside), and the
// labels are drawn at the finer pixels, not the coarse ones doubled.
TEST(ScalePixels, StripsDrawnAtARatioOfTwoAreTheStripsAtTwiceThePixels)
{
    const auto background = [](const uchar* p) { return p[0] == 60 && p[1] == 60 && p[2] == 60; };
    for (const Case& c : cases()) {
        const QImage one = c.draw().convertToFormat(QImage::Format_RGB888);
        QImage two;
        {
            const sd::DrawingRatio ratio(2);
            two = c.draw();
        }
        EXPECT_EQ(sd::drawing_ratio(), 1);
        ASSERT_EQ(two.size(), one.size() * 2) << c.name;
        EXPECT_EQ(two.devicePixelRatio(), 2.0) << c.name;
        EXPECT_EQ(sd::width(two), one.width()) << c.name;
        EXPECT_EQ(sd::height(two), one.height()) << c.name;
        two = two.convertToFormat(QImage::Format_RGB888);
        long plain = 0, plain_whole = 0, fine = 0;
        for (int y = 0; y < one.height(); ++y)
            for (int x = 0; x < one.width(); ++x) {
                const uchar* block[] = {two.constScanLine(2 * y) + 6 * x, two.constScanLine(2 * y) + 6 * x + 3,
                                        two.constScanLine(2 * y + 1) + 6 * x, two.constScanLine(2 * y + 1) + 6 * x + 3};
                int plain_in_block = 0;
                for (const uchar* p : block)
                    plain_in_block += background(p);
                if (background(one.constScanLine(y) + 3 * x)) {
                    ++plain;
                    plain_whole += plain_in_block == 4;
                }
                // detail finer than a pixel of the strip
                fine += std::memcmp(block[0], block[1], 3) || std::memcmp(block[0], block[2], 3) ||
                        std::memcmp(block[0], block[3], 3);
            }
        EXPECT_GT(double(plain_whole) / double(plain), 0.97) << c.name;
        EXPECT_GT(fine, 100) << c.name;
    }
}

// Labels over ticks, next to them, over marker blocks, clipped at every edge
// and at fractions of a pixel, each drawn twice: what QPainter draws.
TEST(ScalePixels, LabelsAreWhatQPainterDraws)
{
    const sd::Font font = sd::text_font(12);
    const sd::Font big = sd::text_font(36);
    QImage drawn = sd::new_image(420, 60);
    sd::rect(drawn, 40, 0, 40, 59, sd::WHITE);
    sd::rect(drawn, 150, 10, 160, 25, QColor("dodgerblue"));
    sd::rect(drawn, 300, 0, 330, 5, sd::RED);
    QImage expected = drawn.copy();
    struct Label {
        double x, y;
        const char* text;
        const sd::Font* font;
        QColor color;
    };
    const std::vector<Label> labels = {
        {42, 0, "1800 kHz", &font, sd::WHITE},   {42, 18, "1800 kHz", &font, sd::WHITE},
        {38, 30, "-10", &font, sd::WHITE},       {145, 8, "999999 kHz", &font, sd::WHITE},
        {-6, 40, "23:45", &font, sd::WHITE},     {395, 48, "88 MHz", &font, sd::WHITE},
        {300.5, 3, "0:05", &font, sd::WHITE},    {200, 20.25, "12:00", &font, sd::WHITE},
        {220, 30, "Qg", &big, sd::WHITE},        {330, -20, "WXYZ", &big, QColor(255, 200, 0)},
        {500, 10, "off the strip", &font, sd::WHITE},
    };
    for (int round = 0; round < 2; ++round)
        for (const Label& l : labels) {
            sd::text(drawn, l.x, l.y, QString::fromLatin1(l.text), *l.font, l.color);
            QPainter painter(&expected);
            painter.setFont(l.font->font);
            painter.setPen(l.color);
            painter.drawText(QPointF(l.x, l.y + l.font->ascent), QString::fromLatin1(l.text));
        }
    ASSERT_EQ(drawn.format(), expected.format());
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            ASSERT_EQ(drawn.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    // an image at twice the pixel density is drawn at its scale
    QImage dense = sd::new_image(200, 60);
    dense.setDevicePixelRatio(2);
    QImage dense_expected = dense.copy();
    for (int round = 0; round < 2; ++round) {
        sd::text(dense, 10, 5 + 20 * round, "1800 kHz", font);
        QPainter painter(&dense_expected);
        painter.setFont(font.font);
        painter.setPen(sd::WHITE);
        painter.drawText(QPointF(10, 5 + 20 * round + font.ascent), "1800 kHz");
    }
    EXPECT_EQ(dense, dense_expected);
    EXPECT_EQ(font.advance("1800 kHz"), QFontMetricsF(font.font).horizontalAdvance("1800 kHz"));
    EXPECT_EQ(font.advance("1800 kHz"), font.advance("1800 kHz"));
}

} // namespace
