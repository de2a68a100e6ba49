#include "overview/export_image_noise_map.h"

#include "base/user_text.h"

#include "overview/analysis_interface.h"
#include "overview/mkimage_scales_time_analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace export_image_noise_map {

using export_image::AnalysisInfo10K;
using DateTime = data_container::DateTime;
using export_image::paste;


QImage draw_page(const AnalysisInfo10K& dc_analysis, std::span<const json_value::Json> averages,
                 const std::string& title_string, export_image::Raster mkimage_scales_tb,
                 const info_data::ViewSettings& view)
{
    const auto& grid_rows = *dc_analysis.data;
    if (grid_rows.empty() || !dc_analysis.num_channels || *dc_analysis.num_channels <= 0)
        throw std::runtime_error("the grid has no rows");
    const std::size_t C = static_cast<std::size_t>(*dc_analysis.num_channels);

    // Lines, merged zoom_out to a row by their louder noise.
    const std::size_t zoom_out = export_image::zoom_out_for(grid_rows.size());
    const std::size_t H = grid_rows.size() / zoom_out;
    std::vector<double> noise(H * C, NAN);
    std::vector<DateTime> dates(H);
    for (std::size_t g = 0; g < H; ++g) {
        dates[g] = grid_rows[g * zoom_out].date;
        double* out = noise.data() + g * C;
        for (std::size_t r = g * zoom_out; r < (g + 1) * zoom_out; ++r) {
            const auto& n = grid_rows[r].noise;
            for (std::size_t c = 0; c < std::min(C, n.size()); ++c)
                out[c] = std::fmax(out[c], n[c]);
        }
    }
    const auto [noise_min, noise_max] = export_image::finite_range(noise);
    if (!std::isfinite(noise_min))
        throw std::runtime_error("the grid holds no finite noise level");
    const double noise_range = std::max(noise_max - noise_min, 1e-9);

    std::vector<std::uint8_t> visible(C, 1);
    if (dc_analysis.frequency_list_khz)
        for (std::size_t i = 0; i < std::min(C, dc_analysis.frequency_list_khz->size()); ++i)
            visible[i] = !view.is_hidden((*dc_analysis.frequency_list_khz)[i]);
    const bool histogram =
        !averages.empty() && averages.front().is_object() && averages.front().contains("noise_average_dbm");
    const int W = static_cast<int>(C) * 7;
    const int Hpx = static_cast<int>(H);
    const int A = histogram ? 12 : 0;
    QImage image = export_image::new_page(W + 140 + A, Hpx + 100);

    for (std::size_t r = 0; r < H; ++r) {
        std::uint8_t* line = image.scanLine(50 + static_cast<int>(r));
        for (std::size_t c = 0; c < C; ++c) {
            if (!visible[c])
                continue;
            const double v = noise[r * C + c];
            const std::uint8_t g =
                std::isfinite(v) ? static_cast<std::uint8_t>(std::clamp((v - noise_min) * 255 / noise_range, 0.0, 255.0))
                                 : 0;
            std::fill_n(line + (70 + 7 * static_cast<int>(c)) * 3, 21, g);
        }
    }
    const export_image::Fonts fonts = export_image::page_fonts();
    export_image::draw_header(image, QString::fromStdString(title_string), fonts);
    scale_drawing::rect(image, 70 + W, 20, image.width() - 1, 49, scale_drawing::BACKGROUND);
    scale_drawing::rect(image, 70 + W, 50 + Hpx, image.width() - 1, 79 + Hpx, scale_drawing::BACKGROUND);
    const json_value::Json no_markers = json_value::Json::object();
    for (const auto& [location, y] : {std::pair<const char*, int>{"top", 20}, {"bottom", 50 + Hpx}})
        paste(image,
              mkimage_scales_channel_raster::create_scale_tb(mkimage_scales_tb, location, 30, 1, static_cast<int>(C),
                                                             dc_analysis.khz_first.value_or(0),
                                                             dc_analysis.khz_last.value_or(0),
                                                             dc_analysis.khz_per_channel.value_or(1), no_markers),
              70, y, W + 70, 30);
    for (const auto& [location, x] : {std::pair<const char*, int>{"left", 0}, {"right", 70 + W}})
        paste(image, mkimage_scales_time_analysis::create_scale_lr(location, {70, 50}, 1, dates, {}), x, 50, 70, Hpx);
    scale_drawing::rect(image, 0, 20, 69, 49, scale_drawing::BACKGROUND);
    scale_drawing::text(image, 2, 20, QString::fromStdString(export_image::date_text(grid_rows.front().date)), fonts.data);
    scale_drawing::rect(image, 0, 50 + Hpx, 69, 79 + Hpx, scale_drawing::BACKGROUND);
    scale_drawing::text(image, 2, 68 + Hpx, QString::fromStdString(export_image::date_text(grid_rows.back().date)), fonts.data);

    if (histogram) {
        scale_drawing::text(image, W + 140 + (11 - fonts.data.advance("Q")) / 2, 21, "Q", fonts.data);
        const std::vector<double> merged =
            export_image::grouped_means(export_image::average_series(averages, "noise_average_dbm"), zoom_out);
        auto [lo, hi] = export_image::finite_range(merged);
        hi = std::max(lo + 1, hi);
        for (std::size_t i = 0; i < std::min(merged.size(), H); ++i) {
            double f = (merged[i] - lo) / (hi - lo);
            f = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
            const int q = static_cast<int>(255 * f);
            scale_drawing::line(image, W + 141, 50 + static_cast<int>(i), W + 150, 50 + static_cast<int>(i),
                                QColor(q, q, q));
        }
    }
    export_image::draw_footer(image, 80 + Hpx, fonts);
    auto label = [](double v) { return QString::fromStdString(fmt::format("{:.1f} dB", v)); };
    scale_drawing::text(image, 72, 85 + Hpx, label(noise_min), fonts.data);
    scale_drawing::text(image, 432, 85 + Hpx, label(noise_max), fonts.data);
    scale_drawing::rect(image, 152, 89 + Hpx, 407, 95 + Hpx, Qt::black);
    const long n = static_cast<long>(noise_min + 136);
    double nextdb = static_cast<double>(n - (((n % 6) + 6) % 6));
    for (int k = 0; k < 256; ++k) {
        scale_drawing::line(image, 152 + k, 89 + Hpx, 152 + k, 95 + Hpx, QColor(k, k, k));
        if (noise_min + 130 + (noise_max - noise_min) / 256 * k >= nextdb) {
            scale_drawing::line(image, 152 + k, 87 + Hpx, 152 + k, 95 + Hpx, scale_drawing::WHITE);
            nextdb += 6;
        }
    }
    return image;
}

std::string title(const std::string& analysis_name, const json_value::Json& import_path)
{
    return "Noise Map " + export_image::upper(analysis_name) + ": "
           + user_text::in_line(export_image::import_path_text(import_path));
}

Answer start(const std::string& data_file_path, const std::string& analysis_name, export_image::Views* info)
{
    const export_image::Loaded loaded = export_image::load_for_export(data_file_path);
    if (loaded.refusal)
        return *loaded.refusal;
    const auto& dc = *loaded.container;
    if (std::find(dc.analysis_list.begin(), dc.analysis_list.end(), analysis_name) == dc.analysis_list.end())
        return {false, "Unexpected error"};
    const std::string name = constants::base_analysis(analysis_name);
    const std::string image_path = export_image::base_path(data_file_path) + "_" + name + "_noise_map.png";
    const auto* interface = analysis_interface::interface_class(name);
    const AnalysisInfo10K* grid = dc.grid(name);
    if (!interface || !interface->scale_module || !grid)
        return {false, "Unsupported analysis \"" + name + "\""};
    if (grid->data->empty())
        return {false, "No analysis grid in " + user_text::isolated(data_file_path)};
    const std::string page_title = title(name, dc.import_path);
    return export_image::write_page(image_path, [&] {
        std::shared_ptr<info_data::StoredView> stored;
        if (info) {
            auto& entry = (*info)[name];
            if (!entry)
                entry = std::make_shared<info_data::StoredView>();
            stored = entry;
        }
        const info_data::ViewSettings view = info_data::ViewSettings::of(*grid, stored);
        return draw_page(*grid, dc.averages, page_title, *interface->scale_module, view);
    });
}

} // namespace export_image_noise_map
