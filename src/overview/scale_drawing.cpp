/*
 * Draws the parts of scale strips into RGB888 images: backgrounds, filled rectangles, lines and
 * labels, with helpers for marker colours and times of day. Rectangles and lines take strip pixels
 * and turn them into device pixels by the image's ratio, which new_image takes from a per-thread
 * value that DrawingRatio sets and restores. A label goes through text, which copies in a stamp of
 * its pixels where it can and lets QPainter draw it where it can't. Stamps and text advances sit
 * in one process-wide cache behind a mutex, found by font key and label, and for stamps also by
 * colour.
 */
#include "overview/scale_drawing.h"

#include "base/keyed_hash.h"
#include "os/osapi_fontname.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace scale_drawing {

namespace {

// A label as QPainter leaves it on the background: per row, the pixels from
// the first to the last its glyphs reach (placed from the label's top-left
// corner), in their colours there. The pixels between are background.
struct Stamp {
    struct Row {
        // dx and dy go negative when a glyph reaches left of or above the corner. length counts
        // pixels, so the row takes length * 3 bytes of rgb.
        int dx, dy, length;
        std::size_t at;  // first byte in rgb
    };
    std::vector<Row> rows;
    std::vector<std::uint8_t> rgb;
};

// Covers pixels, row tables and keys together. An entry that would pass it empties the whole stamp
// map first, so no order of use is tracked.
constexpr std::size_t MAX_STAMP_BYTES = 16 << 20;
constexpr std::size_t MAX_ADVANCES = 1 << 16;

// Shared by every thread that draws scales.
struct TextCache {
    // Held for lookups and inserts, not while Qt measures or draws, so a slow label doesn't hold
    // up the other threads.
    std::mutex mutex;
    keyed_hash::map<std::string, double> advances;
    // null: a label that QPainter draws each time
    keyed_hash::map<std::string, std::shared_ptr<const Stamp>> stamps;
    // What stamp_of counted for the entries now in stamps; it has to go back to 0 whenever the map
    // is cleared.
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
    // drawText takes the baseline, so the ascent is added to the top: y 20 with ascent 11.5 puts
    // the baseline at 31.5.
    painter.drawText(QPointF(x, y + font.ascent), label);
}

// Draws the label twice on a scratch image, white on black (every pixel a
// glyph reaches turns lighter) and in `color` on the background. Whole-pixel
// moves leave QPainter's glyph pixels unchanged, so the stamp holds wherever
// it lands at a whole pixel. Null when the glyphs reach the scratch's edge.
std::shared_ptr<const Stamp> make_stamp(const QString& label, const Font& font, const QColor& color)
{
    // room for glyphs reaching half an em beyond the label's advance and lines
    const int pad = 2 + font.font.pixelSize() / 2;
    const int ox = pad;
    // With a 12-pixel font pad is 8, so an advance of 30.4 gives 31 + 16 = 47 columns.
    const int width = static_cast<int>(std::ceil(font.advance(label))) + 2 * pad;
    const int height = static_cast<int>(std::ceil(font.ascent + QFontMetricsF(font.font).descent())) + 2 * pad;
    // Two halves of equal size, the black one above the background one, so a pixel in one is
    // `height` rows from its twin.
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
    const uchar bg0 = static_cast<uchar>(BACKGROUND.red()), bg1 = static_cast<uchar>(BACKGROUND.green()),
                bg2 = static_cast<uchar>(BACKGROUND.blue());
    const uchar* const pixels = scratch.constBits();
    const qsizetype stride = scratch.bytesPerLine();
    auto stamp = std::make_shared<Stamp>();
    for (int y = 0; y < height; ++y) {
        const uchar* on_black = pixels + y * stride;
        const uchar* on_background = pixels + (height + y) * stride;
        int first = -1, last = -1;
        // Both halves are tested: the black one also finds glyph pixels whose colour equals the
        // background, the other one those that show up only there.
        for (int x = 0; x < width; ++x, on_black += 3, on_background += 3)
            if ((on_black[0] | on_black[1] | on_black[2]) != 0 || on_background[0] != bg0 ||
                on_background[1] != bg1 || on_background[2] != bg2) {
                first = first < 0 ? x : first;
                last = x;
            }
        // Blank rows are left out, so put_stamp needs no background under them. A label without
        // visible pixels gives a stamp with no rows, which isn't null.
        if (first < 0)
            continue;
        // Ink on the outermost pixels may have been cut off beyond them, so such a label is left
        // to QPainter.
        if (first == 0 || y == 0 || last == width - 1 || y == height - 1)
            return nullptr;
        // The size of rgb is read before the row's bytes go in, so it is their offset. With pad 8,
        // pixels 9 to 13 give dx 1, length 5 and 15 bytes.
        stamp->rows.push_back({first - ox, y - pad, last - first + 1, stamp->rgb.size()});
        const uchar* colours = pixels + (height + y) * stride + first * 3;
        stamp->rgb.insert(stamp->rgb.end(), colours, colours + (last - first + 1) * 3);
    }
    return stamp;
}

// Looks the label up, and makes the stamp with the lock released. Two threads may then make the
// same one; the first insert stays and the other thread just uses its own.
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
    // A null stamp is kept too, at the cost of its key, so a label that doesn't fit isn't tried
    // again at each drawing.
    const std::size_t bytes = key.size() + (stamp ? stamp->rgb.size() + stamp->rows.size() * sizeof(Stamp::Row) : 0);
    if (cache.stamp_bytes + bytes > MAX_STAMP_BYTES) {
        // Stamps that other threads are still copying from live on through their shared_ptr.
        cache.stamps.clear();
        cache.stamp_bytes = 0;
    }
    // Counted only when the entry really went in, or a stamp made twice would be counted twice.
    if (cache.stamps.emplace(key, stamp).second)
        cache.stamp_bytes += bytes;
    return stamp;
}

// The stamp at the whole pixel (x, y) where all of it inside the image lies
// on background; false (nothing drawn) elsewhere.
bool put_stamp(QImage& image, int x, int y, const Stamp& stamp)
{
    const uchar bg0 = static_cast<uchar>(BACKGROUND.red()), bg1 = static_cast<uchar>(BACKGROUND.green()),
                bg2 = static_cast<uchar>(BACKGROUND.blue());
    const int width = image.width(), height = image.height();
    const qsizetype stride = image.bytesPerLine();
    // Read through constBits, which doesn't detach a shared image, so a refused stamp costs no
    // copy.
    const uchar* const pixels = image.constBits();
    struct Part {
        std::size_t pos, at, bytes;  // in the image, in the stamp, how many
    };
    // All rows are checked before the first is written, so a false return leaves the image
    // untouched for QPainter.
    std::vector<Part> parts;
    parts.reserve(stamp.rows.size());
    for (const Stamp::Row& row : stamp.rows) {
        // Clips the row to the image. With x -2, dx 1 and length 5 the row covers -1 to 3, so x0
        // is 0, x1 is 4 and copying starts one pixel (3 bytes) into the stamp's row.
        const int line = y + row.dy, x0 = std::max(x + row.dx, 0), x1 = std::min(x + row.dx + row.length, width);
        if (line < 0 || line >= height || x0 >= x1)
            continue;
        const Part p{static_cast<std::size_t>(line * stride + x0 * 3),
                     row.at + static_cast<std::size_t>(x0 - x - row.dx) * 3, static_cast<std::size_t>(x1 - x0) * 3};
        // Gathers every differing bit of the row and tests once at its end. The stamp's colours
        // are blended with the background, so over anything else they would be wrong.
        unsigned differ = 0;
        for (std::size_t i = 0; i < p.bytes; i += 3)
            differ |= static_cast<unsigned>(pixels[p.pos + i] ^ bg0) | static_cast<unsigned>(pixels[p.pos + i + 1] ^ bg1) |
                      static_cast<unsigned>(pixels[p.pos + i + 2] ^ bg2);
        if (differ)
            return false;
        parts.push_back(p);
    }
    // bits() may move a shared image to new memory; the parts hold offsets and not pointers, so
    // they still fit.
    uchar* const bits = image.bits();
    for (const Part& p : parts)
        std::memcpy(bits + p.pos, &stamp.rgb[p.at], p.bytes);
    return true;
}

} // namespace

namespace {

// One per thread, so strips drawn at the same time at different ratios don't disturb each other.
thread_local int current_ratio = 1;

int ratio_of(const QImage& image) { return std::max(1, static_cast<int>(std::lround(image.devicePixelRatio()))); }

} // namespace

int drawing_ratio() { return current_ratio; }

// Remembers the former ratio, so holders can be nested; they have to end in reverse order on the
// thread that made them.
DrawingRatio::DrawingRatio(int ratio) : previous_(current_ratio) { current_ratio = std::max(1, ratio); }

DrawingRatio::~DrawingRatio() { current_ratio = previous_; }

int width(const QImage& image) { return image.width() / ratio_of(image); }
int height(const QImage& image) { return image.height() / ratio_of(image); }

QImage rows(const QImage& image, int first, int end)
{
    const int r = ratio_of(image);
    // Rows 2 to 5 (end excluded) at ratio 2 are 6 device rows from row 4.
    QImage part = image.copy(0, first * r, image.width(), (end - first) * r);
    part.setDevicePixelRatio(r);
    return part;
}

QImage new_image(int width, int height)
{
    const int r = current_ratio;
    QImage image(std::max(width, 0) * r, std::max(height, 0) * r, QImage::Format_RGB888);
    // A size of 0 or a failed allocation ends here; rect and text draw nothing on a null image.
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(r);
    // the first line pixel by pixel, the others copied from it
    const uchar rgb[3] = {static_cast<uchar>(BACKGROUND.red()), static_cast<uchar>(BACKGROUND.green()),
                          static_cast<uchar>(BACKGROUND.blue())};
    uchar* const first = image.bits();
    for (int x = 0; x < image.width(); ++x)
        std::copy_n(rgb, 3, first + x * 3);
    // scanLine steps over the padding that QImage may add to a line, so only the pixel bytes are
    // copied.
    for (int y = 1; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), first, static_cast<std::size_t>(image.width()) * 3);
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
    // The hinting preference is added to the font's description, so fonts that differ only in it
    // don't share cached labels.
    f.key = (f.font.toString() + QLatin1Char(',') + QString::number(f.font.hintingPreference())).toStdString();
    return f;
}

// Measures with the lock released. If another thread stores the same label meanwhile, emplace
// keeps that entry and both return the same width.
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
    // The box is measured from the baseline, downwards positive. With ascent 11.2 and bottom 0.1
    // the result is 12 + 1 = 13; glyphs ending above the baseline count as 0.
    const QRectF box = QFontMetricsF(font).tightBoundingRect(QStringLiteral("0123456789:"));
    return static_cast<int>(std::ceil(ascent + std::max(0.0, box.bottom()))) + 1;
}

void line(QImage& image, int x0, int y0, int x1, int y1, const QColor& color)
{
    // rect draws nothing when its corners are swapped, so the ends are sorted first.
    rect(image, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), color);
}

void rect(QImage& image, int x0, int y0, int x1, int y1, const QColor& color)
{
    // corners in the strip's pixels, both included: their device pixels
    const int r = ratio_of(image);
    // At ratio 2, columns 3 to 4 become device columns 6 to 9: the last strip pixel is covered
    // whole.
    x0 *= r;
    y0 *= r;
    x1 = x1 * r + r - 1;
    y1 = y1 * r + r - 1;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width() - 1);
    y1 = std::min(y1, image.height() - 1);
    // Also catches a null image, whose width of 0 makes x1 at most -1.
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
    // A stamp holds one-to-one RGB888 pixels, hence the format, ratio and whole-pixel tests; a
    // font without a key isn't cached. The bound of 2^30 keeps the casts to int and the sums with
    // row offsets in range.
    if (image.format() == QImage::Format_RGB888 && image.devicePixelRatio() == 1 && !font.key.empty() &&
        x == std::floor(x) &&
        y == std::floor(y) && std::abs(x) < far && std::abs(y) < far)
        if (const auto stamp = stamp_of(label, font, color);
            stamp && put_stamp(image, static_cast<int>(x), static_cast<int>(y), *stamp))
            return;
    // Reached for fractional places, scaled images, null stamps and labels that overlap something
    // already drawn.
    paint_text(image, x, y, label, font, color);
}

QColor marker_color(const json_value::Json& color)
{
    if (color.is_string()) {
        // A string that QColor can't read falls through to the throw at the end, as does an array
        // of another size or with a non-number.
        const QColor c = QColor::fromString(QString::fromStdString(color.get<std::string>()));
        if (c.isValid())
            return c;
    } else if (color.is_array() && color.size() == 3 && color[0].is_number() && color[1].is_number() &&
               color[2].is_number()) {
        // Numbers outside 0..255 are pulled to the nearer end, so 300 gives 255.
        auto part = [&](int i) { return std::clamp(color[i].get<int>(), 0, 255); };
        return QColor(part(0), part(1), part(2));
    }
    throw std::invalid_argument("not a colour: " + color.dump());
}

// Floors instead of truncating, so a time before 1970 also gets the start of its own day and
// hour_of stays in 0..23.
DateTime midnight_of(DateTime date) { return std::chrono::floor<std::chrono::days>(date); }
int hour_of(DateTime date)
{
    return static_cast<int>(std::chrono::floor<std::chrono::hours>(date - midnight_of(date)).count());
}
int minute_of(DateTime date)
{
    // 13:47:30 is 827 whole minutes after midnight, and 827 % 60 is 47.
    return static_cast<int>(std::chrono::floor<std::chrono::minutes>(date - midnight_of(date)).count() % 60);
}

} // namespace scale_drawing
