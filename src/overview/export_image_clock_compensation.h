// The clock-calibration page of an analysis: one block per measured quantity
// (absolute and linear clock offset, and per reference carrier its frequency
// offset and SNR where the calibration measured them), time running down with
// one dot per calibration point, red where the point was corrected on
// loading. Written as "<document>_sdr_clock_compensation_analysis.png".
#pragma once

#include "overview/export_image.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace export_image_clock_compensation {

using export_image::Answer;

// Writes the page beside the document. Never throws.
Answer start(const std::string& data_file_path);

// Draws the page (std::runtime_error without calibration points).
QImage draw_page(const data_container::CalibrationInfo& calibration, const std::string& import_path);
void _create_image(const std::string& image_name, const data_container::CalibrationInfo& calibration,
                   const std::string& import_path);

// The rounded scale of a series (non-finite values left out): the largest
// magnitude, at least 1, rounded up on its leading decimal digit.
double rule_r(std::span<const double> values);

// The value range a block shows and its labels; `scale_mode` "auto",
// "symmetric", or anything else for one side. "auto" with a scale_max throws
// std::invalid_argument.
struct BlockRange {
    double value_min;
    double value_max;
};
BlockRange block_range(std::span<const double> data_list, const std::string& scale_mode,
                       std::optional<double> scale_max = std::nullopt);

// One block: title, value labels and the dots (non-finite values get none).
void draw_block(QImage& image, int x, int y, int width, int scale_height, int analysis_spacer, int zoom_y,
                const scale_drawing::Font& font, const QString& title, std::span<const double> data_list,
                const std::string& scale_mode, const std::vector<bool>& corrected_values,
                std::optional<double> scale_max = std::nullopt);

} // namespace export_image_clock_compensation
