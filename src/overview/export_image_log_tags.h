// Names of logged stations drawn over the analysis area of an exported
// overview page: a dot on the log's cell, a leader line and a boxed name.
// Tags are placed as on screen (log_tag_overlay::place); tags whose point is
// not on the analysis, or that the placement finds no place for, are left
// out. QImage and QPainter only.
#pragma once

#include "analysis/data_container.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace export_image_log_tags {

using DateTime = data_container::DateTime;

// A logged reception: frequency in kHz, date of the log, station.
struct LogEntry {
    double frequency_khz = 0;
    DateTime date;
    std::string station;
};

// The analysis picture on the page: top-left pixel and size.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// khz_first, khz_last, khz_per_channel, num_channels of the grid.
struct FrequencyAxis {
    double khz_first = 0;
    double khz_last = 0;
    double khz_per_channel = 1;
    int num_channels = 0;
};

// Style lengths in dp and colours as RGBA fractions.
inline constexpr double PADDING = 3;
inline constexpr double DOT_RADIUS = 3.5;
inline constexpr double LINE_WIDTH = 1.05;
inline constexpr std::size_t MAX_CHARACTERS = 22;
inline constexpr std::array<double, 4> LINE_COLOR{1, 0.85, 0.3, 0.85};
inline constexpr std::array<double, 4> BOX_COLOR{0, 0, 0, 0.5};
inline constexpr std::array<double, 4> TEXT_COLOR{1, 0.93, 0.65, 1};

// The name as a tag shows it (user_text::shortened): on one line and
// isolated, up to MAX_CHARACTERS characters (grapheme clusters), else the
// first 21 without trailing blanks and "…" after the isolate.
QString shorten(const std::string& station);
// The name as shorten gives it, cut further (fewer clusters, "…" after them)
// until its box (the name's advance and PADDING on both sides) is no wider
// than `width`; "…" alone where nothing fits.
QString fitted_name(const std::string& station, const QFontMetricsF& metrics, double width);
// The tags' font at a size in pixels: the toolkit's bold text font, else the
// platform's text font.
QFont tag_font(int pixel_size);
// Each component times 255, half to even.
std::array<int, 4> _rgba(const std::array<double, 4>& color);

// Point of a log in area coordinates (x right, y up from the bottom-left
// corner), or none when it has no place on the analysis.
std::optional<std::array<double, 2>> locate(double frequency_khz, DateTime date, const Area& area,
                                            std::span<const DateTime> date_list, DateTime date_end,
                                            const FrequencyAxis& axis);

// One placed tag: the log's point and its box (lower-left corner, size), in
// area coordinates.
struct Placement {
    QString name;
    double x, y, box_x, box_y, box_width, box_height;
};
// Leader line from the point to the box corner facing it: (x, y, near_x, near_y).
std::array<double, 4> _leader(double x, double y, double box_x, double box_y, double box_width, double box_height);

// The placements kept inside `room` (page pixels; the area on the page as
// `area`) and apart: a box inside stays; one reaching out is moved in the
// least it must, then up or down, the least again, until it keeps SPACING
// from every box and off every point's square (ANCHOR_CLEARANCE). One that
// finds no such place in the room (larger than it, or crowded out) is
// moved onto `page` alike, over the margins; one that finds none there
// either stays where the placement put it, to be cut by the page. None is
// left out; the points stay.
std::vector<Placement> kept_in(std::vector<Placement> placements, const Area& area, const Area& room,
                               const Area& page);

// Draws the tags onto `image`, each name no wider than `room` (fitted_name)
// and each box kept in it where it can be, else on the page (kept_in: the
// room between header and footer); preferences gui/log_tags_font_size and
// gui/log_tags_dim are read at each call. Entries none of which lands on the
// analysis leave the page untouched.
void draw(QImage& image, std::span<const LogEntry> entries, const Area& area, const Area& room,
          std::span<const DateTime> date_list, DateTime date_end, const FrequencyAxis& frequency_axis);

} // namespace export_image_log_tags
