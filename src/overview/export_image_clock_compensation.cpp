/*
 * Draws a document's clock calibration as one PNG page: a column of points for each measured
 * quantity, one calibration point per step downwards, between time scales on the left and right.
 * start loads the document, turns away one without calibration points and has draw_page's picture
 * written beside it. draw_page fixes the page size from the number of points and from the
 * diagnostics found in the first one, paints strips, scales and separators, then places the blocks
 * from left to right. Each block takes its value range from block_range, which builds on rule_r,
 * and draw_block plots the values against it. Missing measurements travel as NaN and simply leave
 * no point.
 */
#include "overview/export_image_clock_compensation.h"

#include "base/user_text.h"

#include "overview/image_maker.h"
#include "overview/mkimage_scales_time_analysis.h"

#include <fmt/format.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace export_image_clock_compensation {

using data_container::CalibrationInfo;
using export_image::paste;

namespace {

constexpr int BLOCK_WIDTH = 151;
constexpr int SEPARATOR_WIDTH = 5;
constexpr int TIMESCALE_WIDTH = 70;
constexpr int TARGET_HEIGHT = 800;
const QColor STRIP_ABOVE(80, 80, 80);

// NaN stands for a missing key, a value that is no number, or diagnostics that are no object, so a
// series keeps one entry per calibration point.
double diagnostic(const json_value::Json& diagnostics, const char* key)
{
    const auto it = diagnostics.is_object() ? diagnostics.find(key) : diagnostics.end();
    return it != diagnostics.end() && it->is_number() ? it->get<double>() : NAN;
}

// Tests presence only: a key holding null counts here, while diagnostic gives NaN for it, so its
// block appears without that point.
bool has(const json_value::Json& diagnostics, const char* key)
{
    return diagnostics.is_object() && diagnostics.contains(key);
}

// kHz of a reference carrier: shortest decimal, no trailing zeros or point.
std::string khz_text(const std::vector<double>& reference_hz, std::size_t index)
{
    if (index >= reference_hz.size() || !std::isfinite(reference_hz[index]))
        return "?";
    std::string text = fmt::format("{}", reference_hz[index] / 1000);
    // Only a fraction may lose its zeros; stripping a whole number such as "10000" would leave
    // "1".
    if (text.find_first_of(".e") == std::string::npos)
        return text;
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

QString whole_or_one_decimal(double value)
{
    if (value == std::floor(value))
        return QString::fromStdString(fmt::format("{}", static_cast<long long>(value)));
    return QString::fromStdString(fmt::format("{:.1f}", value));
}

} // namespace

// Rounds the largest finite magnitude up to one leading digit, and never below 1, so ranges built
// on it have a width even for empty or all-NaN data. For 37, k is 2 and step 10, giving 40; for
// 230 the step is 100, giving 300; for 4.2 it gives 5.
double rule_r(std::span<const double> values)
{
    double m = 1;
    for (double v : values)
        if (std::isfinite(v))
            m = std::max(m, std::abs(v));
    const int k = std::max(1, static_cast<int>(std::ceil(std::log10(m))));
    const double step = std::pow(10.0, k - 1);
    return step * std::ceil(m / step);
}

// Three modes: "auto" follows the data with a margin, "symmetric" puts zero in the middle, and any
// other name gives a range from zero to one side. That side is chosen by the sign of scale_max if
// given, otherwise by the smallest value.
BlockRange block_range(std::span<const double> data_list, const std::string& scale_mode,
                       std::optional<double> scale_max)
{
    // Without a finite value the limits are infinite, and the stepping below needs finite ones;
    // zero for both gives -1 to 1 in "auto" mode.
    auto [v_min, v_max] = export_image::finite_range(data_list);
    if (!std::isfinite(v_min))
        v_min = v_max = 0;
    bool negative;
    double scale;
    double sub_scale = 1;
    if (scale_max) {
        if (scale_mode == "auto")
            throw std::invalid_argument("an automatic scale follows its data, not a given maximum");
        negative = *scale_max < 0;
        scale = std::abs(*scale_max);
    } else {
        negative = v_min < 0;
        scale = rule_r(data_list);
        sub_scale = scale > 10 ? std::trunc(scale / 10) : 1;
    }
    if (scale_mode == "auto") {
        // Truncation goes towards zero, so a negative start can lie above the minimum; the extra
        // step subtracted below makes up for it. For data from -12.5 to 37 the scale is 40 and the
        // step 4: start is -12, the upper value climbs to 40, and the range is -16 to 44.
        const double start = std::trunc(v_min / sub_scale) * sub_scale;
        double value_max = start;
        while (value_max < v_max)
            value_max += sub_scale;
        return {start - sub_scale, value_max + sub_scale};
    }
    if (scale_mode == "symmetric")
        return {-scale, scale};
    return negative ? BlockRange{-scale, 0} : BlockRange{0, scale};
}

// Puts the title and the minimum, middle and maximum labels in the top scale_height pixels, then
// plots value i at i * zoom_y below them plus analysis_spacer. The labels and the points use the
// same range, so they always agree.
void draw_block(QImage& image, int x, int y, int width, int scale_height, int analysis_spacer, int zoom_y,
                const scale_drawing::Font& font, const QString& title, std::span<const double> data_list,
                const std::string& scale_mode, const std::vector<bool>& corrected_values,
                std::optional<double> scale_max)
{
    const int line2 = scale_height / 2 + 4;
    const int title_width = export_image::text_width(font, title);
    scale_drawing::text(image, x + static_cast<int>(width / 2.0 - title_width / 2.0), y + 4, title, font);
    const BlockRange range = block_range(data_list, scale_mode, scale_max);
    scale_drawing::text(image, x, y + line2, whole_or_one_decimal(range.value_min), font);
    const QString text_max = whole_or_one_decimal(range.value_max);
    scale_drawing::text(image, x + width - export_image::text_width(font, text_max), y + line2, text_max, font);
    const QString text_mid = whole_or_one_decimal((range.value_max + range.value_min) / 2);
    const int text_mid_width = export_image::text_width(font, text_mid) + 2;
    scale_drawing::text(image, x + std::nearbyint(width / 2.0 - text_mid_width / 2.0), y + line2, text_mid, font);

    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    // The row comes from the index, so a skipped NaN leaves a gap and later points stay level with
    // their dates.
    for (std::size_t i = 0; i < data_list.size(); ++i) {
        const double v = data_list[i];
        if (!std::isfinite(v))
            continue;
        // Values outside the range sit on the block's edge instead of running into its neighbour.
        // With a range of -40 to 40 and a width of 151, the value 10 lands at 50 * 151 / 80,
        // truncated to 94 pixels from the left.
        const double clamped = std::clamp(v, range.value_min, range.value_max);
        const double point_x =
            x + std::trunc((clamped - range.value_min) * width / (range.value_max - range.value_min));
        const double point_y = y + scale_height + static_cast<double>(i) * zoom_y + analysis_spacer;
        const bool corrected = i < corrected_values.size() && corrected_values[i];
        painter.setBrush(corrected ? scale_drawing::RED : scale_drawing::WHITE);
        painter.drawEllipse(QPointF(point_x, point_y), 1.5, 1.5);
    }
}

QImage draw_page(const CalibrationInfo& calibration, const std::string& import_path)
{
    const auto& points = calibration.data;
    if (points.empty())
        throw std::runtime_error("the analysis has no calibration points");
    const std::size_t n = points.size();
    // The first point alone decides which optional blocks exist; a key that appears only in later
    // points gets no block.
    const auto& first = points.front().diagnostics;
    const bool have_carrier1_frequency = has(first, "measured_ref_1_hz");
    const bool have_carrier2_frequency = has(first, "measured_ref_2_hz");
    const bool have_carrier1_snr = has(first, "measured_snr_1_db");
    const bool have_carrier2_snr = has(first, "measured_snr_2_db");
    // Points share about 800 rows: 300 points get 2 rows each and a height of 600. Above 800
    // points the zoom stays 1 and the page grows with them.
    const int zoom_y = std::max(1, static_cast<int>(TARGET_HEIGHT / n));
    const int AH = static_cast<int>(n) * zoom_y;
    const int block_count = 2 + have_carrier1_frequency + have_carrier2_frequency + have_carrier1_snr +
                            have_carrier2_snr;
    const int AW = block_count * BLOCK_WIDTH + (block_count - 1) * SEPARATOR_WIDTH;
    const int image_width = AW + 2 * TIMESCALE_WIDTH;
    // Time per pixel row, taken from the first two points: 60 seconds apart at a zoom of 2 gives
    // 30. A single point has no spacing, so all its rows carry the same date.
    const double step_seconds =
        n >= 2 ? std::chrono::duration<double>(points[1].date - points[0].date).count() / zoom_y : 0.0;
    // One date per pixel row, AH in all, which the hour lines and both time scales index by row.
    // Each point restarts from its own date, so uneven spacing does not add up.
    std::vector<data_container::DateTime> date_list;
    date_list.reserve(static_cast<std::size_t>(AH));
    for (const auto& p : points)
        for (int z = 0; z < zoom_y; ++z)
            date_list.push_back(image_maker::add_seconds(p.date, z * step_seconds));

    // The 110 rows besides the data are 20 for the header, 50 for titles and scale labels, 20
    // below the data and 20 for the footer; data row 0 is therefore y 70.
    QImage image = export_image::new_page(image_width, AH + 110);
    for (std::size_t r = 1; r < date_list.size(); ++r)
        if (scale_drawing::hour_of(date_list[r]) != scale_drawing::hour_of(date_list[r - 1]))
            scale_drawing::line(image, 70, 70 + static_cast<int>(r), 70 + AW, 70 + static_cast<int>(r),
                                QColor(100, 100, 255));
    const export_image::Fonts fonts = export_image::page_fonts();
    export_image::draw_header(
        image, QString::fromStdString("SDR Sampling Rate Offset Analysis: " + user_text::in_line(import_path)), fonts);
    scale_drawing::rect(image, 70 + AW, 20, 139 + AW, 69, scale_drawing::BACKGROUND);
    scale_drawing::rect(image, 70 + AW, 70 + AH, 139 + AW, 89 + AH, scale_drawing::BACKGROUND);
    for (const auto& [location, x] : {std::pair<const char*, int>{"left", 0}, {"right", 70 + AW}})
        paste(image, mkimage_scales_time_analysis::create_scale_lr(location, 70, 1, date_list, {}), x, 70, 70, AH);
    scale_drawing::rect(image, 0, 20, 69, 69, scale_drawing::BACKGROUND);
    scale_drawing::text(image, 2, 20, QString::fromStdString(export_image::date_text(points.front().date)),
                        fonts.data);
    scale_drawing::rect(image, 0, 70 + AH, 69, 89 + AH, scale_drawing::BACKGROUND);
    scale_drawing::text(image, 2, 78 + AH, QString::fromStdString(export_image::date_text(points.back().date)),
                        fonts.data);
    export_image::draw_footer(image, AH + 90, fonts);
    // Painted across all blocks at once, so the separators must follow to cut through it. Their
    // pitch of 156 is BLOCK_WIDTH plus SEPARATOR_WIDTH, and block 0 starts at x 70, right of the
    // time scale.
    scale_drawing::rect(image, 70, 20, 69 + AW, 59, STRIP_ABOVE);
    for (int k = 1; k < block_count; ++k)
        scale_drawing::rect(image, 65 + 156 * k, 20, 69 + 156 * k, 89 + AH, scale_drawing::BACKGROUND);

    std::vector<bool> corrected_values;
    for (const auto& p : points)
        corrected_values.push_back(has(p.diagnostics, "correction"));
    auto series = [&](auto value) {
        std::vector<double> out;
        for (const auto& p : points)
            out.push_back(value(p));
        return out;
    };
    const auto& reference = calibration.reference_frequencies_hz;
    // Measured minus nominal frequency. Without a nominal value every difference is NaN, and the
    // block shows its scale of -1 to 1 but no points.
    auto reference_offset = [&](const char* key, std::size_t index) {
        const double nominal = index < reference.size() ? reference[index] : NAN;
        return series([&](const auto& p) { return diagnostic(p.diagnostics, key) - nominal; });
    };
    int position = 0;
    // Each call takes the next column, so the order of calls is the order on the page, and their
    // number must match block_count, from which the width and separators were computed.
    auto block = [&](const std::string& title, const std::vector<double>& values, const char* mode,
                     std::optional<double> scale_max = std::nullopt) {
        const int left = 70 + 156 * position++;
        // Column 75 is the middle of 151 pixels and where zero falls on a symmetric scale; drawn
        // first, it stays beneath the points.
        scale_drawing::rect(image, left + 75, 60, left + 75, 89 + AH, scale_drawing::BACKGROUND);
        draw_block(image, left, 20, BLOCK_WIDTH, 40, 10, zoom_y, fonts.data, QString::fromStdString(title), values,
                   mode, corrected_values, scale_max);
    };
    block("Offset abs. (Hz)", series([](const auto& p) { return p.deviation_absolute; }), "auto");
    block("Offset lin. (Hz/MHz)", series([](const auto& p) { return p.deviation_linear; }), "symmetric");
    const auto snr1 = series([](const auto& p) { return diagnostic(p.diagnostics, "measured_snr_1_db"); });
    const auto snr2 = series([](const auto& p) { return diagnostic(p.diagnostics, "measured_snr_2_db"); });
    // Both signal-to-noise blocks share the larger scale so that they compare directly: maxima of
    // 37 and 52 give 40 and 60, and both run from 0 to 60. The zero never reaches a block, because
    // rule_r returns at least 1 for each one present. Negative ratios are drawn at the left edge.
    double carrier_scale_max = 0;
    if (have_carrier1_snr)
        carrier_scale_max = std::max(carrier_scale_max, rule_r(snr1));
    if (have_carrier2_snr)
        carrier_scale_max = std::max(carrier_scale_max, rule_r(snr2));
    const std::string f1 = khz_text(reference, 0);
    const std::string f2 = khz_text(reference, 1);
    if (have_carrier1_frequency)
        block("Offs.(Hz): " + f1 + "kHz", reference_offset("measured_ref_1_hz", 0), "symmetric");
    if (have_carrier1_snr)
        block("SNR(dB): " + f1 + "kHz", snr1, "one_sided", carrier_scale_max);
    if (have_carrier2_frequency)
        block("Offs.(Hz): " + f2 + "kHz", reference_offset("measured_ref_2_hz", 1), "symmetric");
    if (have_carrier2_snr)
        block("SNR(dB): " + f2 + "kHz", snr2, "one_sided", carrier_scale_max);
    return image;
}

// Turns the message save_page returns into an exception, so failed writing and failed drawing
// reach the caller the same way.
void _create_image(const std::string& image_name, const CalibrationInfo& calibration, const std::string& import_path)
{
    if (auto error = export_image::save_page(draw_page(calibration, import_path), image_name))
        throw std::runtime_error(*error);
}

Answer start(const std::string& data_file_path)
{
    const export_image::Loaded loaded = export_image::load_for_export(data_file_path);
    if (loaded.refusal)
        return *loaded.refusal;
    const auto& dc = *loaded.container;
    // Answered here with a message naming the document, before draw_page would throw for the same
    // condition.
    if (dc.calibration.data.empty())
        return {false, "No clock calibration in " + user_text::isolated(data_file_path)};
    const std::string image_name = export_image::base_path(data_file_path) + "_sdr_clock_compensation_analysis.png";
    // The drawing refers to the container held by loaded, which therefore has to live until the
    // page is written.
    return export_image::write_page(image_name, [&] {
        return draw_page(dc.calibration, export_image::import_path_text(dc.import_path));
    });
}

} // namespace export_image_clock_compensation
