// Overview pages of an analysis as PNG files beside its document: per grid
// (and per I/Q channel) the picture with frequency and time scales, header,
// averages histogram, colour legend in the footer and, on request, the names
// of logged stations. Also the pieces the noise map and clock-calibration
// pages share with it: fonts, header and footer strips, loading the document
// and writing a page through a temporary file. QImage and QPainter only; a
// QGuiApplication must exist (fonts), on any platform, offscreen included.
#pragma once

#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "overview/export_image_log_tags.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/scale_drawing.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace export_image {

using data_container::AnalysisInfo10K;
using data_container::DataContainer;
using export_image_log_tags::LogEntry;
using mkimage_scales_channel_raster::Raster;

// (true, path of the page written) or (false, message for the user).
using Answer = std::pair<bool, std::string>;

// What the companion data stores per grid name; a grid asked for without an
// entry gets an empty one.
using Views = std::map<std::string, std::shared_ptr<info_data::StoredView>>;

inline constexpr int CARRIER_LEGEND_WIDTH = 380;
inline constexpr int ROW_LIMIT = 600;

// The page fonts: head 14 px, data 12 px.
struct Fonts {
    scale_drawing::Font head;
    scale_drawing::Font data;
};
Fonts page_fonts();
// Advance width rounded up.
int text_width(const scale_drawing::Font& font, const QString& text);

// "%Y-%m-%d" of a date; the import path as header text; upper case.
std::string date_text(data_container::DateTime date);
std::string import_path_text(const json_value::Json& import_path);
std::string upper(std::string text);
// The region (0, 0)..(width, height) of `source` pasted at (x, y); what the
// source does not cover comes out black.
void paste(QImage& page, QImage source, int x, int y, int width, int height);

// Rows merged to one so that at most ROW_LIMIT remain.
std::size_t zoom_out_for(std::size_t rows);
// Mean of each complete group of zoom_out values, in order.
std::vector<double> grouped_means(const std::vector<double>& series, std::size_t zoom_out);
// The key's value of every averages record; NaN where it is missing or no number.
std::vector<double> average_series(std::span<const json_value::Json> averages, const std::string& key);
// Smallest and largest finite value; (inf, -inf) when there is none.
std::pair<double, double> finite_range(std::span<const double> values);

// Python's str of a number: whole values without a decimal point.
std::string number_text(double value);

// A black RGB page; std::runtime_error when one of that size cannot be made.
QImage new_page(int width, int height);
// Writes the page as PNG through a temporary file renamed over `path`;
// none, or the message "Could not write <path>: <reason>".
std::optional<std::string> save_page(const QImage& image, const std::string& path);
// Draws a page and writes it: (true, path), or (false, "Could not write
// <path>: <reason>") for whatever failed, drawing included.
Answer write_page(const std::string& path, const std::function<QImage()>& draw);
// The header strip with `text` at (2, 1) as it stands (a user's text set in
// by user_text: in_line, shortened), and the footer strip from row y to the
// bottom with "Ostrela <version>" right-aligned (draw_footer_text).
void draw_header(QImage& image, const QString& text, const Fonts& fonts);
// Pixels kept between two texts of one strip; the title stands at least
// INFO_GAP right of the info's width.
inline constexpr int TEXT_GAP = 8;
inline constexpr int INFO_GAP = 20;
// The overview page's header: the info (the name in upper case, ": ", the
// folder) at x 2, the title (title_string, " - " and the date, or the date
// alone) centred over the grid but at least INFO_GAP right of the info, the
// location ("QTH: " and the name) right-aligned 2 from the page's edge.
// Where the title would come nearer the location than TEXT_GAP, every text
// gives way with "…" (user_text::shortened, the longest cut that fits; a
// lead such as "QTH: " or a tail such as the date kept where it can be),
// each leaving the others room for their shortest forms: the location is
// served first, then the title (moved left as far as it must), then the
// info (its folder cut first). Only a page too
// narrow for the info's "…", the title's "…" and date and "QTH: …" cuts
// the date, then "QTH: "; one too narrow for three "…" shows no text.
// Texts that keep apart stand where they always stood. Each text is drawn
// on one line, whole or cut (the user's part user_text::in_line, as its cuts
// show it), and measured so (text_width).
struct Header {
    QString info, title, qth;
    double title_x = 0;
    int qth_x = 0;
};
Header header_layout(const Fonts& fonts, const std::string& analysis_name, const std::string& folder,
                     const std::string& title_string, const std::string& date, const std::string& qth_string,
                     int analysis_width, int image_width);
// A header of no centred title (the carrier view's page): the info at x 2
// and the location right-aligned as above, TEXT_GAP apart; where they would
// come nearer, both give way by the same rule, the location first served.
Header header_layout(const Fonts& fonts, const std::string& info, const std::string& qth_string, int image_width);
// The header strip with the header's texts at their places.
void draw_header(QImage& image, const Header& header, const Fonts& fonts);
void draw_footer(QImage& image, int y, const Fonts& fonts);
// The footer's two steps, for a page whose legends lie in the strip: the
// strip, then the text, kept TEXT_GAP right of column `clear_of` (where the
// legends end; 0: none, the text kept 2 from the page's start): where it
// does not fit there, the program's name alone, else nothing.
void draw_footer_strip(QImage& image, int y);
void draw_footer_text(QImage& image, int y, const Fonts& fonts, int clear_of);

// The loaded document, or the answer that refuses it: "Could not load <path>"
// or the folder's write-access message.
struct Loaded {
    std::shared_ptr<DataContainer> container;
    std::optional<Answer> refusal;
};
Loaded load_for_export(const std::string& data_file_path);
// The document's path without the extension of its file name.
std::string base_path(const std::string& data_file_path);
// The colour scheme exported pages use (gui/export_color_scheme_selection).
json_value::Json export_color_scheme();

// What the overview export is asked for besides the document.
struct Request {
    std::string title_string;
    std::string qth_string;
    std::string analysis;  // empty: every grid of the document
    std::optional<std::string> iq_channel_selection;
    std::optional<std::vector<LogEntry>> log_entries;
    bool individual_channels = true;
    Views* info = nullptr;  // none: the document's contrast and hidden channels
};

// Writes the overview pages of the document; the answer names the last page
// written for the last grid. Never throws.
Answer start(const std::string& data_file_path, const Request& request);

// Draws one page (throws std::runtime_error for a grid it cannot draw).
QImage draw_page(const DataContainer& data_container, const AnalysisInfo10K& dc_analysis,
                 const std::string& analysis_name, const std::string& title_string, const std::string& qth_string,
                 Raster mkimage_scales_tb, std::optional<std::string> iq_channel_selection = "a",
                 const std::optional<std::vector<LogEntry>>& log_entries = std::nullopt,
                 const info_data::ViewSettings* view = nullptr);
// Draws the page and writes it to image_path.
void _create_image(const DataContainer& data_container, const AnalysisInfo10K& dc_analysis,
                   const std::string& analysis_name, const std::string& image_path, const std::string& title_string,
                   const std::string& qth_string, Raster mkimage_scales_tb,
                   std::optional<std::string> iq_channel_selection = "a",
                   const std::optional<std::vector<LogEntry>>& log_entries = std::nullopt,
                   const info_data::ViewSettings* view = nullptr);

// Colour-table level of a level value: clipped to 0..511 and truncated; NaN 0.
int _color_index(double value);

// Legend of an ordinary grid: label and minimum, a 200-pixel bar of levels
// 0..509 of `color_table` (512 levels x 3 tones x RGB) with ticks every 6 dB,
// maximum and highlight threshold. Answers the column where it ends.
int draw_legend(QImage& image, int xpos, int hist_line_y, const QString& channel_text, double contrast_min,
                 double contrast_max, double contrast_hil, const scale_drawing::Font& font_data,
                 const std::uint8_t* color_table);
// Legend of a strongest-carrier grid: the sentence, then per channel its
// label and its signal and highlight colours (`color_table` of five slots).
// Answers the column where it ends.
int draw_carrier_legend(QImage& image, int xpos, int hist_line_y, double contrast_min,
                         const scale_drawing::Font& font_data, const std::uint8_t* color_table,
                         const std::vector<std::pair<QString, int>>& channels);

} // namespace export_image
