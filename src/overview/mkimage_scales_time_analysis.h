// The time strip beside an analysis grid picture: white tick lines with hour
// and minute labels at round times, and a red bar over the marked range.
#pragma once

#include "overview/scale_drawing.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace mkimage_scales_time_analysis {

using DateTime = scale_drawing::DateTime;
using DisplayTime = std::function<DateTime(DateTime)>;

// The main window's marked range; the bar needs both ends.
struct TimeMarks {
    std::optional<DateTime> start;
    std::optional<DateTime> end;
};

// A strip width, and the width its label size is taken from (12 px text at 50).
struct StripWidth {
    StripWidth(int width) : width(width), text_width(width) {}
    StripWidth(int width, int text_width) : width(width), text_width(text_width) {}
    int width;
    int text_width;
};

// location "left" or "right"; one entry of date_list per zoom_factor_y rows.
QImage create_scale_lr(const std::string& location, StripWidth width, int zoom_factor_y,
                       std::span<const DateTime> date_list, const TimeMarks& time_marks,
                       const DisplayTime& to_display_time = {}, bool with_label_margin = false);

// Rows a label at a row reaches below it, plus one.
int label_margin(const scale_drawing::Font& font);

} // namespace mkimage_scales_time_analysis
