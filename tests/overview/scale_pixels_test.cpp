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
                double step, const nlohmann::ordered_json& markers = nlohmann::ordered_json::object())
{
    return mkimage_scales_channel_raster::create_scale_tb(raster, location, height, zoom, n, first, last, step,
                                                          markers);
}

// Markers on labelled channels (the label is drawn over them), beside them and
// off the walk.
const nlohmann::ordered_json MARKERS = {{"1000", {"red", "dodgerblue"}},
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
         "5970x30:5149217574de4831"},
        {"f10k top zoom 2", [] { return channels(Raster::f10k, "top", 30, 2, 1980, 100, 19890, 10, MARKERS); }, "27860x30:902cb386ad2b3165"},
        {"f10k bottom zoom 3", [] { return channels(Raster::f10k, "bottom", 30, 3, 1980, 100, 19890, 10); }, "41790x30:4ed7c120f68ef7d4"},
        {"f10k center", [] { return channels(Raster::f10k, "center", 30, 1, 118, 530, 1700, 10, MARKERS); }, "896x30:4f2f3a9bf81a1469"},
        {"f9k bottom", [] { return channels(Raster::f9k, "bottom", 30, 1, 120, 531, 1602, 9); }, "910x30:72c1366e25600245"},
        {"f5k top height 60", [] { return channels(Raster::f5k, "top", 60, 1.5, 800, 3900, 7895, 5, MARKERS); },
         "8100x60:424bfc54c148f8ad"},
        {"f1k top", [] { return channels(Raster::f1k, "top", 30, 1, 900, 4600, 5499, 1, MARKERS); }, "6370x30:0c694a59c1020d88"},
        {"ffm bottom height 90", [] { return channels(Raster::ffm, "bottom", 90, 3, 411, 87500, 108000, 50); }, "8841x90:f895f735d30bfb04"},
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
