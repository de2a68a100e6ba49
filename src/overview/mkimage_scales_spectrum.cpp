/*
 * Draws the frequency and time strips for one window of a view, given the value at its first pixel
 * and the amount per pixel. Both strips take a step wide enough for labels and place ticks at
 * multiples of it, counted from 0 Hz or from midnight and not from the window's edge. Neighbouring
 * windows at the same scale therefore put their ticks at the same values. Markers and the red bar
 * for the marked period are drawn first, so that lines and labels lie over them.
 */
#include "overview/mkimage_scales_spectrum.h"

#include "spectrum/spectrum_geometry.h"

#include <fmt/format.h>

#include <cmath>

namespace mkimage_scales_spectrum {

namespace sd = scale_drawing;

// Above 30 MHz the label is in MHz; exactly 30 MHz is still in kHz.
std::string frequency_label(double frequency_hz, double step_hz)
{
    const bool mhz = frequency_hz > 30000000;
    const double divisor = mhz ? 1e6 : 1e3;
    // A step of 500 Hz is 0.5 kHz, whose negated logarithm 0.3 rounds up to one decimal; 20 kHz in
    // MHz is 0.02 and needs two. The 1e-9 keeps a rounding error on an exact power of ten from
    // adding a decimal.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step_hz / divisor) - 1e-9)));
    return fmt::format("{:.{}f} {}", frequency_hz / divisor, decimals, mhz ? "MHz" : "kHz");
}

std::string time_label(DateTime date) { return fmt::format("{}:{:02d}", sd::hour_of(date), sd::minute_of(date)); }

QImage create_scale_tb(const std::string& location, int height, double width, double start_hz, double hz_per_px,
                       const json_value::Json& markers)
{
    QImage image = sd::new_image(std::max(1, static_cast<int>(width)), height);
    const int text_size = static_cast<int>(height * 12.0 / 30);
    const sd::Font font = sd::text_font(text_size);
    const bool top = location == "top";
    const int textoffset = top ? 0 : height - text_size;
    int full_marker_height = (height + 1) / 2;
    if (full_marker_height % 2)
        ++full_marker_height;

    if (markers.is_object())
        for (const auto& [key, colours] : markers.items()) {
            // Truncation goes towards zero, so a marker less than a pixel left of the window still
            // lands on column 0.
            const int x = static_cast<int>(std::trunc((std::stod(key) * 1000 - start_hz) / hz_per_px));
            if (x < 0 || x >= width || !colours.is_array() || colours.empty())
                continue;
            const int half = std::max(MIN_MARKER_WIDTH / 2, 1);
            const int part_height = full_marker_height / static_cast<int>(colours.size());
            for (std::size_t i = 0; i < colours.size(); ++i) {
                const int k = static_cast<int>(i);
                const int y0 = top ? height - (k + 1) * part_height : k * part_height;
                const int y1 = top ? height - k * part_height - 1 : (k + 1) * part_height - 1;
                // With more colours than pixels in the stack, part_height is 0 and y1 falls below
                // y0, so nothing is drawn.
                if (y1 >= y0)
                    sd::rect(image, x - half, y0, x + half, y1, sd::marker_color(colours[i]));
            }
        }

    const double step = spectrum_geometry::grid_at_least(hz_per_px * LABEL_SPACING);
    // The leading digit of the step decides its division: 2000 Hz is split into four parts of 500,
    // while 1000 and 5000 Hz are split into five of 200 and 1000. Rounding removes the
    // floating-point error before the comparison with 2.
    const double mantissa = std::nearbyint(step / std::pow(10.0, std::floor(std::log10(step))));
    const double minor = mantissa == 2 ? step / 4 : step / 5;
    // The multiple at or before the window's start, so the first tick can lie left of column 0.
    const double first = std::floor(start_hz / minor) * minor;
    const double end_hz = start_hz + width * hz_per_px;
    for (long long count = 0;; ++count) {
        // Multiplied out from the count each time, so rounding errors do not add up along a wide
        // strip.
        const double f = first + static_cast<double>(count) * minor;
        if (f > end_hz)
            break;
        const int x = static_cast<int>(std::nearbyint((f - start_hz) / hz_per_px));
        // f / step is seldom an exact whole number in floating point, hence the tolerance.
        const bool major = std::abs(f / step - std::nearbyint(f / step)) < 1e-6;
        if (major) {
            sd::line(image, x, 0, x, height - 1);
            sd::text(image, x + 2, textoffset, QString::fromStdString(frequency_label(f, step)), font);
        } else if (top) {
            sd::line(image, x, height - 5, x, height - 1);
        } else {
            sd::line(image, x, 0, x, 4);
        }
    }
    return image;
}

QImage create_scale_lr(const std::string& location, int width, double height, DateTime start, double seconds_per_px,
                       const mkimage_scales_time_analysis::TimeMarks& time_marks,
                       const mkimage_scales_time_analysis::DisplayTime& to_display_time)
{
    QImage image = sd::new_image(width, std::max(1, static_cast<int>(height)));
    const sd::Font font = sd::text_font(static_cast<int>(width * 12.0 / 50));
    auto seconds = [](DateTime a, DateTime b) { return std::chrono::duration<double>(b - a).count(); };
    if (time_marks.start && time_marks.end) {
        // The marks are measured against start as given, whereas the ticks below use the converted
        // time. Mixing the two would shift the bar by the display offset.
        const double top = seconds(start, *time_marks.start) / seconds_per_px;
        const double bottom = seconds(start, *time_marks.end) / seconds_per_px;
        const int left = location == "left" ? 0 : width - 4;
        const int right = location == "left" ? 3 : width;
        if (bottom >= 0 && top <= height)
            sd::rect(image, left, std::max(0, static_cast<int>(top)),
                     right, std::min(static_cast<int>(height), static_cast<int>(bottom)), sd::RED);
    }
    double step = 14400;
    // Takes the shortest step that gives a label its 30 pixels: at 10 s a pixel, 60 s is only 6
    // pixels but 300 s is 30. Beyond the list it stays at four hours.
    for (const double s : {60.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0, 14400.0})
        if (s / seconds_per_px >= TIME_LABEL_SPACING) {
            step = s;
            break;
        }
    const DateTime shown = to_display_time ? to_display_time(start) : start;
    const DateTime midnight = sd::midnight_of(shown);
    const double elapsed = seconds(midnight, shown);
    const auto at = [&](double s) {
        return midnight + std::chrono::microseconds(static_cast<long long>(std::nearbyint(s * 1e6)));
    };
    const DateTime end = shown + std::chrono::microseconds(static_cast<long long>(height * seconds_per_px * 1e6));
    // Rounding up gives the first tick at or after the start. From 10:07 with 300 s steps, 36420 /
    // 300 = 121.4 becomes 122, which is 10:10. k keeps counting from the same midnight when the
    // window runs into the next day.
    for (double k = std::ceil(elapsed / step);; ++k) {
        const DateTime tick = at(k * step);
        if (tick > end)
            break;
        const int y = static_cast<int>(std::nearbyint(seconds(shown, tick) / seconds_per_px));
        sd::line(image, 0, y, width, y);
        const QString label = QString::fromStdString(time_label(tick));
        // On the right the label starts 8 pixels in; elsewhere it ends 8 pixels before the strip's
        // right edge.
        const double x = location == "right" ? 8 : width - std::ceil(font.advance(label)) - 8;
        sd::text(image, x, y, label, font);
    }
    return image;
}

} // namespace mkimage_scales_spectrum
