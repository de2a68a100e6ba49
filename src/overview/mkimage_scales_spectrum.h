// The four scale strips of the Spectrum view, drawn for a window of the view
// only (where it starts, how much a pixel is, how long the window is), since
// the view can be far wider and taller than anything drawn at once.
#pragma once

#include "overview/mkimage_scales_time_analysis.h"
#include "overview/scale_drawing.h"

#include "base/json_value.h"

#include <string>

namespace mkimage_scales_spectrum {

using DateTime = scale_drawing::DateTime;

inline constexpr int LABEL_SPACING = 110;
inline constexpr int TIME_LABEL_SPACING = 30;
inline constexpr int MIN_MARKER_WIDTH = 3;

// Frequency strip max(1, trunc(width)) x height; markers {"<kHz>": [colour, ...]} or null.
QImage create_scale_tb(const std::string& location, int height, double width, double start_hz, double hz_per_px,
                       const json_value::Json& markers);
// Time strip width x max(1, trunc(height)), `start` at its first row.
QImage create_scale_lr(const std::string& location, int width, double height, DateTime start, double seconds_per_px,
                       const mkimage_scales_time_analysis::TimeMarks& time_marks,
                       const mkimage_scales_time_analysis::DisplayTime& to_display_time = {});

// "7200 kHz", "7200.0 kHz", "31.01 MHz": decimals as the step needs.
std::string frequency_label(double frequency_hz, double step_hz);
// "0:05", "23:45".
std::string time_label(DateTime date);

} // namespace mkimage_scales_spectrum
