#include "overview/scale_drawing.h"

#include "os/osapi_fontname.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace scale_drawing {

namespace {

// A label as QPainter leaves it on the background: the runs of pixels its
// glyphs reach, row by row (placed from the label's top-left corner), and
// their colours there.
struct Stamp {
    struct Run {
        int dx, dy, length;
        std::size_t at;  // first byte in rgb
    };
    std::vector<Run> runs;
    std::vector<std::uint8_t> rgb;
};

constexpr std::size_t MAX_STAMP_BYTES = 16 << 20;
constexpr std::size_t MAX_ADVANCES = 1 << 16;

// Shared by every thread that draws scales.
struct TextCache {
    std::mutex mutex;
    std::unordered_map<std::string, double> advances;
    // null: a label that QPainter draws each time
    std::unordered_map<std::string, std::shared_ptr<const Stamp>> stamps;
    std::size_t stamp_bytes = 0;
};

TextCache& text_cache()
{
    static TextCache cache;
    return cache;
}

void paint_text(QImage& image, double x, double y, const QString& label, const Font& font, const QColor& color)
{
    QPainter painter(&image);
    painter.setFont(font.font);
    painter.setPen(color);
    painter.drawText(QPointF(x, y + font.ascent), label);
}

// Draws the label twice on a scratch image, white on black (every pixel a
// glyph reaches turns lighter) and in `color` on the background. Whole-pixel
// moves leave QPainter's glyph pixels unchanged, so the stamp holds wherever
// it lands at a whole pixel. Null when the glyphs reach the scratch's edge.
std::shared_ptr<const Stamp> make_stamp(const QString& label, const Font& font, const QColor& color)
{
    const QFontMetricsF metrics(font.font);
    const QRectF box = metrics.boundingRect(label);
    const int pad = 2 + font.font.pixelSize();
    const int ox = pad + static_cast<int>(std::ceil(std::max(0.0, -box.left())));
    const int width = ox + static_cast<int>(std::ceil(std::max(box.right(), metrics.horizontalAdvance(label)))) + pad;
    const int height = static_cast<int>(std::ceil(font.ascent + std::max(box.bottom(), metrics.descent()))) + 2 * pad;
    QImage scratch(width, 2 * height, QImage::Format_RGB888);
    scratch.fill(Qt::black);
    {
        QPainter painter(&scratch);
        painter.fillRect(0, height, width, height, BACKGROUND);
        painter.setFont(font.font);
        painter.setPen(WHITE);
        painter.drawText(QPointF(ox, pad + font.ascent), label);
        painter.setPen(color);
        painter.drawText(QPointF(ox, height + pad + font.ascent), label);
    }
    const uchar bg[3] = {static_cast<uchar>(BACKGROUND.red()), static_cast<uchar>(BACKGROUND.green()),
                         static_cast<uchar>(BACKGROUND.blue())};
    const auto reached = [&](int x, int y) {
        const uchar* on_black = scratch.constScanLine(y) + x * 3;
        const uchar* on_background = scratch.constScanLine(height + y) + x * 3;
        return (on_black[0] | on_black[1] | on_black[2]) != 0 || !std::equal(bg, bg + 3, on_background);
    };
    auto stamp = std::make_shared<Stamp>();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!reached(x, y))
                continue;
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                return nullptr;
            const int start = x;
            while (reached(x, y))
                ++x;
            stamp->runs.push_back({start - ox, y - pad, x - start, stamp->rgb.size()});
            const uchar* colours = scratch.constScanLine(height + y) + start * 3;
            stamp->rgb.insert(stamp->rgb.end(), colours, colours + (x - start) * 3);
        }
    return stamp;
}

std::shared_ptr<const Stamp> stamp_of(const QString& label, const Font& font, const QColor& color)
{
    const std::string key = font.key + '\x1f' + std::to_string(color.rgba()) + '\x1f' + label.toStdString();
    TextCache& cache = text_cache();
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto it = cache.stamps.find(key); it != cache.stamps.end())
            return it->second;
    }
    auto stamp = make_stamp(label, font, color);
    const std::lock_guard lock(cache.mutex);
    const std::size_t bytes = key.size() + (stamp ? stamp->rgb.size() + stamp->runs.size() * sizeof(Stamp::Run) : 0);
    if (cache.stamp_bytes + bytes > MAX_STAMP_BYTES) {
        cache.stamps.clear();
        cache.stamp_bytes = 0;
    }
    if (cache.stamps.emplace(key, stamp).second)
        cache.stamp_bytes += bytes;
    return stamp;
}

// The stamp at the whole pixel (x, y) where every pixel it reaches inside the
// image is background; false (nothing drawn) where one is not.
bool put_stamp(QImage& image, int x, int y, const Stamp& stamp)
{
    const uchar bg0 = static_cast<uchar>(BACKGROUND.red()), bg1 = static_cast<uchar>(BACKGROUND.green()),
                bg2 = static_cast<uchar>(BACKGROUND.blue());
    struct Part {
        int row, x0, x1;
        std::size_t at;
    };
    // the runs clipped to the image
    const auto part = [&](const Stamp::Run& run) -> std::optional<Part> {
        const int row = y + run.dy, x0 = std::max(x + run.dx, 0), x1 = std::min(x + run.dx + run.length, image.width());
        if (row < 0 || row >= image.height() || x0 >= x1)
            return std::nullopt;
        return Part{row, x0, x1, run.at + static_cast<std::size_t>(x0 - x - run.dx) * 3};
    };
    for (const Stamp::Run& run : stamp.runs)
        if (const auto p = part(run)) {
            const uchar* d = image.constScanLine(p->row) + p->x0 * 3;
            unsigned differ = 0;
            for (int i = 0; i < p->x1 - p->x0; ++i, d += 3)
                differ |= static_cast<unsigned>(d[0] ^ bg0) | static_cast<unsigned>(d[1] ^ bg1) |
                          static_cast<unsigned>(d[2] ^ bg2);
            if (differ)
                return false;
        }
    for (const Stamp::Run& run : stamp.runs)
        if (const auto p = part(run))
            std::memcpy(image.scanLine(p->row) + p->x0 * 3, &stamp.rgb[p->at],
                        static_cast<std::size_t>(p->x1 - p->x0) * 3);
    return true;
}

} // namespace

QImage new_image(int width, int height)
{
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB888);
    image.fill(BACKGROUND);
    return image;
}

Font text_font(int pixel_size)
{
    if (pixel_size < 1)
        throw std::invalid_argument("a label font needs a size of at least 1 pixel, not " + std::to_string(pixel_size));
    Font f;
    f.font = QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_text_font_name())));
    f.font.setPixelSize(pixel_size);
    f.font.setHintingPreference(QFont::PreferNoHinting);
    f.ascent = QFontMetricsF(f.font).ascent();
    f.key = (f.font.toString() + QLatin1Char(',') + QString::number(f.font.hintingPreference())).toStdString();
    return f;
}

double Font::advance(const QString& label) const
{
    if (key.empty())
        return QFontMetricsF(font).horizontalAdvance(label);
    const std::string k = key + '\x1f' + label.toStdString();
    TextCache& cache = text_cache();
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto it = cache.advances.find(k); it != cache.advances.end())
            return it->second;
    }
    const double advance = QFontMetricsF(font).horizontalAdvance(label);
    const std::lock_guard lock(cache.mutex);
    if (cache.advances.size() >= MAX_ADVANCES)
        cache.advances.clear();
    cache.advances.emplace(k, advance);
    return advance;
}

int Font::label_margin() const
{
    const QRectF box = QFontMetricsF(font).tightBoundingRect(QStringLiteral("0123456789:"));
    return static_cast<int>(std::ceil(ascent + std::max(0.0, box.bottom()))) + 1;
}

void line(QImage& image, int x0, int y0, int x1, int y1, const QColor& color)
{
    rect(image, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), color);
}

void rect(QImage& image, int x0, int y0, int x1, int y1, const QColor& color)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width() - 1);
    y1 = std::min(y1, image.height() - 1);
    if (x0 > x1 || y0 > y1)
        return;
    const uchar rgb[3] = {static_cast<uchar>(color.red()), static_cast<uchar>(color.green()),
                          static_cast<uchar>(color.blue())};
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = y0; y <= y1; ++y) {
        uchar* p = bits + y * stride + x0 * 3;
        for (int x = x0; x <= x1; ++x, p += 3)
            std::copy_n(rgb, 3, p);
    }
}

void text(QImage& image, double x, double y, const QString& label, const Font& font, const QColor& color)
{
    if (image.isNull())
        return;
    // labels at whole pixels on the background: the pixels QPainter drew before
    constexpr double far = 1 << 30;
    if (image.format() == QImage::Format_RGB888 && !font.key.empty() && x == std::floor(x) &&
        y == std::floor(y) && std::abs(x) < far && std::abs(y) < far)
        if (const auto stamp = stamp_of(label, font, color);
            stamp && put_stamp(image, static_cast<int>(x), static_cast<int>(y), *stamp))
            return;
    paint_text(image, x, y, label, font, color);
}

QColor marker_color(const nlohmann::ordered_json& color)
{
    if (color.is_string()) {
        const QColor c = QColor::fromString(QString::fromStdString(color.get<std::string>()));
        if (c.isValid())
            return c;
    } else if (color.is_array() && color.size() == 3 && color[0].is_number() && color[1].is_number() &&
               color[2].is_number()) {
        auto part = [&](int i) { return std::clamp(color[i].get<int>(), 0, 255); };
        return QColor(part(0), part(1), part(2));
    }
    throw std::invalid_argument("not a colour: " + color.dump());
}

DateTime midnight_of(DateTime date) { return std::chrono::floor<std::chrono::days>(date); }
int hour_of(DateTime date)
{
    return static_cast<int>(std::chrono::floor<std::chrono::hours>(date - midnight_of(date)).count());
}
int minute_of(DateTime date)
{
    return static_cast<int>(std::chrono::floor<std::chrono::minutes>(date - midnight_of(date)).count() % 60);
}

} // namespace scale_drawing
