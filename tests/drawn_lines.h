// How many lines of text a widget draws: the height its ink (what differs
// from its background) takes, in lines of its font.
#pragma once

#include <QFontMetrics>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <map>

namespace drawn_lines {

// The rows from the first to the last one with ink, in device-independent
// pixels; the background is the colour most of the widget shows.
inline int ink_height(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })->first;
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : static_cast<int>((bottom - top + 1) / image.devicePixelRatio());
}

// Whether the widget's ink fits in one line of its font.
inline bool one_line(QWidget* widget) { return ink_height(widget) <= QFontMetrics(widget->font()).height(); }

} // namespace drawn_lines
