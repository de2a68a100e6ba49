// Log tags over the overview: the station names of logged receptions beside
// their channel-and-time points, stacked without overlaps in one
// left-to-right pass over a dimmed picture. The image export reuses the
// placement and the drawing.
#pragma once

#include "overview/export_image_log_tags.h"
#include "overview/overview_widget.h"

#include <QFont>
#include <QSizeF>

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
// khz_per_channel rounded; none when negative, more than 1e-6 off a whole
// number, not finite, or for a step <= 0. The upper end of the axis is the
// caller's.
std::optional<long> slot_index(double frequency_khz, double khz_first, double khz_per_channel);
// A log kept to the minute and taken in the analysis's first minute, before
// date_begin, goes on date_begin; any other date stays.
DateTime onto_time_axis(DateTime date, DateTime date_begin);

// Placement lengths in pixels (Qt's logical pixels are dp).
inline constexpr double SPACING = 4;           // gap kept between tags
inline constexpr double LEADER = 16;           // a tag's own place: that far left of and above/below its point
inline constexpr double ANCHOR_CLEARANCE = 4;  // half side of the square around a point no tag covers
inline constexpr int MAX_STACK = 4;            // a stack takes more tags only below this count
inline constexpr double MAX_REACH = 12;        // a tag moves at most this many times (its height + SPACING)
inline constexpr double CELL = 128;            // side of a cell of the placement's spatial index

// A log's point (y up) and the name its tag shows.
struct TagPoint {
    double x = 0;
    double y = 0;
    QString name;
};
// Width and height in pixels of a name as its tag writes it.
using NameSize = std::function<QSizeF(const QString& name)>;
// One left-to-right pass (bottom up at equal x, else entry order) over the
// points inside image_size (edges included). A tag's own place is left of its
// point, LEADER off on both axes, above or below: the side turns from stack to
// stack, the first stack above. A tag whose own place is free starts a stack
// there; else it goes onto the stack in progress (lined up on its right edge,
// away from the points) while that holds fewer than MAX_STACK; else its own
// place moves out until clear and starts a stack; else the stack carries on.
// Boxes keep SPACING from each other and stay off every point's square; a
// tag that would move past MAX_REACH is left out. Boxes may reach past the
// image. Lengths in pixels, y up.
std::vector<Placement> place(std::vector<TagPoint> points, overview_widget::Point image_size,
                             const NameSize& name_size);
// The same with the names measured in `font` (advance by ascent + descent).
std::vector<Placement> place(std::vector<TagPoint> points, overview_widget::Point image_size, const QFont& font);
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
