// Scale strips of a carrier view: frequency offsets above and below it,
// labelled with the Hz digits of the frequency there, and its time strip.
#pragma once

#include "overview/mkimage_scales_time_analysis.h"
#include "overview/scale_drawing.h"

#include <span>
#include <string>

namespace mkimage_scales_carrierview {

using DateTime = scale_drawing::DateTime;

// (resolution up to, Hz per pixel; small, large (0: none) and main tick, Hz)
struct TickSpacing {
    double resolution;
    int small_tick, large_tick, main_tick;
};
const std::vector<TickSpacing>& TICKS_HZ();

QImage create_scale_tb(const std::string& location, int height, double zoom_factor_x, long long bandwidth_hz,
                       double resolution_hz, double center_khz);
QImage create_scale_lr(const std::string& location, int width, int zoom_factor_y, double resolution_seconds,
                       std::span<const DateTime> date_list,
                       const mkimage_scales_time_analysis::DisplayTime& to_display_time = {},
                       bool with_label_margin = false);

// (center_khz * 1000 rounded half-even + offset_hz) mod 1000 as three digits.
std::string hz_digits(double center_khz, long long offset_hz);
// First multiple of `tick` from the date's midnight strictly after the date.
DateTime _tick_after(DateTime date, std::chrono::microseconds tick);

} // namespace mkimage_scales_carrierview
