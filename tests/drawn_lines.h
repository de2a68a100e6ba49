// How many lines of text a widget draws: the height its ink (what differs
// from its background) takes, in lines of its font; and how wide its ink is.
#pragma once

#include <QFontMetrics>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <map>

namespace drawn_lines {

// The smallest rectangle holding all of the widget's ink, in device-independent
// pixels (empty without ink); the background is the colour most of the
// widget shows.
inline QRect ink_rect(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return {};
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })->first;
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                ink |= QRect(x, y, 1, 1);
    const qreal ratio = image.devicePixelRatio();
    return QRect(static_cast<int>(ink.x() / ratio), static_cast<int>(ink.y() / ratio),
                 static_cast<int>(ink.width() / ratio), static_cast<int>(ink.height() / ratio));
}

// The rows from the first to the last one with ink.
inline int ink_height(QWidget* widget) { return ink_rect(widget).height(); }

// Whether the widget's ink fits in one line of its font.
inline bool one_line(QWidget* widget) { return ink_height(widget) <= QFontMetrics(widget->font()).height(); }

} // namespace drawn_lines
