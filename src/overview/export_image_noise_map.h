// The noise map page of a grid: every line a pixel row, every channel a
// 7-pixel column whose grey is its noise level (black the lowest on the page,
// white the highest), with scales, dates, a one-column histogram of the
// average noise and a grey legend in dB. Written beside the document as
// "<document>_<grid>_noise_map.png". QImage and QPainter only.
#pragma once

#include "overview/export_image.h"

#include <span>
#include <string>

namespace export_image_noise_map {

using export_image::Answer;

// Writes the noise map of `analysis_name` (a strongest-carrier grid: that of
// its base grid). `info` none: the document's hidden channels. Never throws.
Answer start(const std::string& data_file_path, const std::string& analysis_name,
             export_image::Views* info = nullptr);

// "Noise Map <GRID>: <import path>", the path on one line (user_text::in_line).
std::string title(const std::string& analysis_name, const json_value::Json& import_path);

// Draws the page; `title_string` is the whole header text.
QImage draw_page(const export_image::AnalysisInfo10K& dc_analysis, std::span<const json_value::Json> averages,
                 const std::string& title_string, export_image::Raster mkimage_scales_tb,
                 const info_data::ViewSettings& view);

} // namespace export_image_noise_map
