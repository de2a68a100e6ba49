// Colour helpers of the helpers module: the user's colour scheme for
// overview pictures turned into a background colour and the tables that
// map a cell's value to colours.
#pragma once

#include "base/json_value.h"

#include <array>
#include <string_view>
#include <vector>

namespace helpers {

using SchemeColor = std::array<double, 3>;  // 0.0 .. 1.0
using OutputColor = std::array<int, 3>;     // 0 .. 255
using ColorEntry = std::array<OutputColor, 3>;  // centre, beside, outer
using ColorTable = std::vector<ColorEntry>;     // 512 entries, values 0..511

OutputColor get_analysis_background_color(const json_value::Json& analysis_color_scheme);
// col1 laid over col2 at ratio (1: col1, 0: col2).
OutputColor mix_scale_colors(const SchemeColor& col1, const SchemeColor& col2, double ratio);
// Brightness of centre, beside and outer tones of a value 0..511.
std::array<double, 3> analysis_brightness_tones(double value);
// Signal 1, highlight 1, signal 2, highlight 2, background.
std::array<SchemeColor, 5> analysis_channel_colors(const json_value::Json& analysis_color_scheme,
                                                   bool is_dual_channel_analysis,
                                                   std::string_view iq_channel_selection);
// [hidden table, channel 1 table, channel 2 table].
std::array<ColorTable, 3> get_analysis_pixel_colors(double highlight_threshold,
                                                    const json_value::Json& analysis_color_scheme,
                                                    bool is_dual_channel_analysis,
                                                    std::string_view iq_channel_selection);

} // namespace helpers
