// Log tags over the overview: the station names of logged receptions beside
// their channel-and-time points, stacked without overlaps in one
// left-to-right pass over a dimmed picture. The image export reuses the
// placement and the drawing.
#pragma once

#include "overview/export_image_log_tags.h"
#include "overview/overview_widget.h"

#include <QFont>

#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QPointF;
class QRectF;

namespace log_tag_overlay {

using DateTime = overview_widget::DateTime;
using export_image_log_tags::Placement;

// Index of the channel a log is on: (frequency_khz - khz_first) /
// khz_per_channel rounded; none when negative or more than 1e-6 off a whole
// number. The upper end of the axis is the caller's.
std::optional<long> slot_index(double frequency_khz, double khz_first, double khz_per_channel);
// A log kept to the minute and taken in the analysis's first minute, before
// date_begin, goes on date_begin; any other date stays.
DateTime onto_time_axis(DateTime date, DateTime date_begin);

// A log's point (y up) and the name its tag shows.
struct TagPoint {
    double x = 0;
    double y = 0;
    QString name;
};
// Boxes right of their points and vertically centred on them, taken left to
// right (bottom up at equal x); a box that would overlap boxes placed before
// is moved up just clear of them. Lengths in pixels, y up.
std::vector<Placement> place(std::vector<TagPoint> points, const QFont& font);
// Draws dots, leader lines, boxes and names of the tags that reach into
// `visible` (painter coordinates); `point` turns (x, y up) into the
// painter's coordinates.
void draw_tags(QPainter& painter, const std::vector<Placement>& placements, const QFont& font,
               const std::function<QPointF(double x, double y)>& point, const QRectF& visible);

class LogTagOverlay : public overview_widget::LogTagLayer {
public:
    // Font size from gui/log_tags_font_size.
    LogTagOverlay();

    void clear() override;
    void set_entries(const std::vector<overview_widget::LogTagEntry>& entries) override;
    void set_dim(double dim) override;
    void set_font_size(double font_size_dp) override;
    void update(const Locate& locate, overview_widget::Point image_pos, overview_widget::Point image_size) override;
    void paint(QPainter& painter, double width, double height) const override;

    // The tags laid out, in picture coordinates (y up).
    const std::vector<Placement>& placements() const { return placements_; }
    double dim() const { return dim_; }

private:
    std::vector<overview_widget::LogTagEntry> entries_;
    double dim_ = 0;
    int font_pixels_ = 0;
    std::optional<overview_widget::Point> layout_size_;
    overview_widget::Point image_pos_{0, 0};
    std::vector<Placement> placements_;
};

} // namespace log_tag_overlay
