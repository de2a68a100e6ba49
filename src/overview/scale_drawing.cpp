#include "overview/scale_drawing.h"

#include "os/osapi_fontname.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace scale_drawing {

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
    return f;
}

double Font::advance(const QString& label) const { return QFontMetricsF(font).horizontalAdvance(label); }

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
    const uchar rgb[3] = {static_cast<uchar>(color.red()), static_cast<uchar>(color.green()),
                          static_cast<uchar>(color.blue())};
    for (int y = y0; y <= y1; ++y) {
        uchar* p = image.scanLine(y) + x0 * 3;
        for (int x = x0; x <= x1; ++x, p += 3)
            std::copy_n(rgb, 3, p);
    }
}

void text(QImage& image, double x, double y, const QString& label, const Font& font, const QColor& color)
{
    if (image.isNull())
        return;
    QPainter painter(&image);
    painter.setFont(font.font);
    painter.setPen(color);
    painter.drawText(QPointF(x, y + font.ascent), label);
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
