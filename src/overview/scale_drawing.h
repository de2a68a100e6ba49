// What every scale strip draws with: an RGB image on the strip background,
// one-pixel lines and filled rectangles clipped to the image, and labels in
// the picture text font placed by their top-left corner at the ascender line.
#pragma once

#include "base/json_value.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>

#include <chrono>
#include <optional>
#include <string>

namespace scale_drawing {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

inline const QColor BACKGROUND(60, 60, 60);
inline const QColor WHITE(255, 255, 255);
inline const QColor RED(255, 0, 0);

// Device pixels to a pixel of the strips this thread draws while a
// DrawingRatio holds (1 otherwise): images of that many times the pixels,
// with that device pixel ratio, drawn on at their own pixels as they are.
int drawing_ratio();
class DrawingRatio {
public:
    explicit DrawingRatio(int ratio);
    ~DrawingRatio();
    DrawingRatio(const DrawingRatio&) = delete;
    DrawingRatio& operator=(const DrawingRatio&) = delete;

private:
    int previous_;
};

// A new RGB888 image filled with the background, at the drawing ratio; sizes
// below 0 count as 0.
QImage new_image(int width, int height);
// The size of a strip image in its own pixels (its device pixels divided by
// its ratio).
int width(const QImage& image);
int height(const QImage& image);
// Rows [first, end) of a strip image, counted in its own pixels.
QImage rows(const QImage& image, int first, int end);

// The text font (get_text_font_name) at a pixel size of at least 1
// (std::invalid_argument otherwise). Advances and the pixels of labels drawn
// at whole pixels are kept process-wide under `key`; an empty key keeps none.
struct Font {
    QFont font;
    double ascent = 0;
    std::string key;
    double advance(const QString& text) const;
    // Rows a label placed at a row reaches below it, plus one.
    int label_margin() const;
};
Font text_font(int pixel_size);

// A line between two points of one row or one column, both ends included.
void line(QImage& image, int x0, int y0, int x1, int y1, const QColor& color = WHITE);
// Rectangle between two corners, both included, filled and outlined in `color`.
void rect(QImage& image, int x0, int y0, int x1, int y1, const QColor& color);
// Text with its left end at x and its top (the ascender line) at y.
void text(QImage& image, double x, double y, const QString& label, const Font& font, const QColor& color = WHITE);

// A marker colour: a CSS colour keyword or an [r, g, b] triple of 0..255;
// std::invalid_argument for anything else.
QColor marker_color(const json_value::Json& color);

// Hours and minutes of the day of a date.
int hour_of(DateTime date);
int minute_of(DateTime date);
DateTime midnight_of(DateTime date);

} // namespace scale_drawing
