/*
 * Places name tags beside their points on a picture without letting them overlap, and paints them
 * over the dimmed picture. update() turns the entries into picture pixels through the caller's
 * locate function, place() sweeps the points from left to right and picks a box for each, and
 * paint() hands the result to draw_tags(). The layout is kept until the entries, the font's pixel
 * size or the image size change, or clear() is called; moving the picture only changes an offset.
 * After such a reset nothing is painted until the next update(). Layout is y-up in picture pixels,
 * and the flip to y-down happens in the mapping given to draw_tags().
 */
#include "overview/log_tag_overlay.h"

#include "base/constants.h"
#include "base/keyed_hash.h"
#include "base/preferences.h"
#include "ui/gui_widgets.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace log_tag_overlay {

namespace ex = export_image_log_tags;

namespace {

QColor qcolor(const std::array<double, 4>& fractions)
{
    const auto c = ex::_rgba(fractions);
    return QColor(c[0], c[1], c[2], c[3]);
}

int font_pixels(double font_size_dp) { return std::max(1, gui::dp(font_size_dp)); }

// left, bottom, right, top; y up
struct Rect {
    double left, bottom, right, top;
};

// Overlap with an area: touching edges do not count.
bool overlap(const Rect& a, const Rect& b)
{
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

Rect grown(const Rect& r, double margin)
{
    return {r.left - margin, r.bottom - margin, r.right + margin, r.top + margin};
}

// Rectangles filed under every CELL-sided cell they reach into, so a test
// reads only the cells of the box it checks. Nothing is ever removed.
class Grid {
public:
    // Answering false lets the walk reach every cell, so a copy of the rectangle is filed in each
    // one it touches.
    void add(const Rect& rect)
    {
        for_keys(rect, [&](Key key) {
            cells_[key].push_back(rect);
            return false;
        });
    }
    // The first rectangle overlapping `box`, cells column by column (rows
    // ascending within one), items in the order they were added.
    const Rect* first_overlapping(const Rect& box) const
    {
        // Points into a cell's vector, so the result holds only until the next add(), which may
        // move the storage.
        const Rect* found = nullptr;
        for_keys(box, [&](Key key) {
            const auto cell = cells_.find(key);
            if (cell == cells_.end())
                return false;
            for (const Rect& item : cell->second)
                if (overlap(box, item)) {
                    found = &item;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    using Key = std::pair<long, long>;
    // Calls f for every key until it answers true; floor puts -0.5 in cell -1.
    template <class F>
    static void for_keys(const Rect& r, F&& f)
    {
        const auto cell = [](double v) { return static_cast<long>(std::floor(v / CELL)); };
        // An edge exactly on a cell border also takes in the next cell. That costs one more lookup
        // but no false hit, as overlap() rejects touching edges.
        const long c1 = cell(r.right), r0 = cell(r.bottom), r1 = cell(r.top);
        for (long c = cell(r.left); c <= c1; ++c)
            for (long row = r0; row <= r1; ++row)
                if (f(Key{c, row}))
                    return;
    }
    keyed_hash::map<Key, std::vector<Rect>> cells_;
};

// What blocks a candidate box: a placed tag (grown by SPACING) first, then a
// point's square.
struct Placed {
    Grid points;
    Grid boxes;

    const Rect* blocking(const Rect& box) const
    {
        if (const Rect* tag = boxes.first_overlapping(box))
            return tag;
        return points.first_overlapping(box);
    }
};

// A tag's own place: left of its point, LEADER away on both axes.
Rect beside(double x, double y, double width, double height, bool upward)
{
    // If LEADER were 10, a 40 by 12 box for the point (100, 50) would span x 50 to 90, and y 60 to
    // 72 upward or 28 to 40 downward.
    const double bottom = upward ? y + LEADER : y - LEADER - height;
    return {x - LEADER - width, bottom, x - LEADER, bottom + height};
}

// A place on the stack: next to `previous`, away from the points, right edge
// on the stack's.
Rect onto(const Rect& previous, double right, double width, double height, bool upward)
{
    // Tags of one stack share the right edge whatever their widths. The gap of SPACING puts the
    // new box at the edge of the grown one that place() filed for the previous tag.
    const double bottom = upward ? previous.top + SPACING : previous.bottom - SPACING - height;
    return {right - width, bottom, right, bottom + height};
}

// `box` moved away from its point (at height y) past whatever is in its way;
// none once it would lie further than the reach.
std::optional<Rect> settle(Rect box, double y, bool upward, const Placed& placed)
{
    const double height = box.top - box.bottom;
    // The reach is counted in rows of this tag's own height plus SPACING, so taller tags may lie
    // further away.
    const double limit = MAX_REACH * (height + SPACING);
    for (;;) {
        // Negative while the box has not yet passed the height of its point, as can happen on a
        // stack; that counts as within reach.
        const double distance = upward ? box.bottom - y : y - box.top;
        if (distance > limit)
            return std::nullopt;
        const Rect* blocker = placed.blocking(box);
        if (!blocker)
            return box;
        // The blocker overlaps the box, so its far edge lies beyond the box's near edge and each
        // jump leads further from the point. The loop therefore ends in a free place or at the
        // limit.
        box.bottom = upward ? blocker->top + SPACING : blocker->bottom - SPACING - height;
        box.top = box.bottom + height;
    }
}

// None before the first tag is placed. The reach is measured from the new tag's own point, so a
// stack cannot carry a tag far from what it names.
std::optional<Rect> stacked(const std::optional<Rect>& previous, double right, double width, double height, double y,
                            bool upward, const Placed& placed)
{
    if (!previous)
        return std::nullopt;
    return settle(onto(*previous, right, width, height, upward), y, upward, placed);
}

} // namespace

// The whole-numbered channel a frequency falls on, with a tolerance of a millionth of a channel.
// From 531 in steps of 9, 549 gives 2, while 550 gives 2.11 and so none. There is no upper bound
// here: the caller has to check the index against its channel count.
std::optional<long> slot_index(double frequency_khz, double khz_first, double khz_per_channel)
{
    // Written as a negation so that NaN is refused along with zero and negative steps.
    if (!(khz_per_channel > 0))
        return std::nullopt;
    const double offset = (frequency_khz - khz_first) / khz_per_channel;
    const double index = std::nearbyint(offset);
    if (!std::isfinite(offset) || index < 0 || std::abs(index - offset) > 1e-6)
        return std::nullopt;
    return static_cast<long>(index);
}

// Moves a date from the begin's own minute, but before the begin, onto the begin. With a begin of
// 12:00:40, 12:00:00 becomes 12:00:40, while 11:59:59 stays as it is and remains before the axis.
DateTime onto_time_axis(DateTime date, DateTime date_begin)
{
    const DateTime minute = std::chrono::floor<std::chrono::minutes>(date_begin);
    return date < date_begin && date >= minute ? date_begin : date;
}

// The result is in order of x, not in the order given, and may be shorter than the input: points
// outside the picture and tags without room are left out.
std::vector<Placement> place(std::vector<TagPoint> points, overview_widget::Point image_size,
                             const NameSize& name_size)
{
    const double image_width = image_size.first, image_height = image_size.second;
    // The negated test also drops NaN coordinates, which would break the ordering the sort below
    // relies on.
    std::erase_if(points, [&](const TagPoint& p) {
        return !(p.x >= 0 && p.x <= image_width && p.y >= 0 && p.y <= image_height);
    });
    // Points at the same place keep their given order, so the same input leads to the same layout.
    std::stable_sort(points.begin(), points.end(),
                     [](const TagPoint& a, const TagPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // every point first: a tag covers neither its own point nor one further right
    Placed placed;
    for (const TagPoint& p : points)
        placed.points.add(
            {p.x - ANCHOR_CLEARANCE, p.y - ANCHOR_CLEARANCE, p.x + ANCHOR_CLEARANCE, p.y + ANCHOR_CLEARANCE});

    std::vector<Placement> result;
    result.reserve(points.size());
    // Starting with false sends the first tag upward, since a new stack takes the opposite side.
    bool upward = false;  // side of the stack in progress
    int in_stack = 0;
    std::optional<Rect> previous;
    double right = 0;  // the stack's right edge
    for (TagPoint& p : points) {
        const QSizeF size = name_size(p.name);
        const double width = size.width() + 2 * ex::PADDING;
        const double height = size.height() + 2 * ex::PADDING;
        const bool other = !upward;
        const Rect own = beside(p.x, p.y, width, height, other);
        // A tag whose own place is free starts a new stack there even if the current one has room,
        // so tags with space around them alternate above and below.
        const bool free = !placed.blocking(own);
        std::optional<Rect> box;
        bool tried_stack = false;
        if (!free && in_stack < MAX_STACK) {
            box = stacked(previous, right, width, height, p.y, upward, placed);
            // Remembers that the stack was searched: nothing is placed in between, so a second
            // search would fail in the same way.
            tried_stack = true;
        }
        if (box) {
            ++in_stack;
        } else {
            // A blocked place is moved away from the point on the same side, and only if that
            // fails is there no new stack.
            const auto started = free ? std::optional<Rect>(own) : settle(own, p.y, other, placed);
            if (started) {
                box = started;
                upward = other;
                in_stack = 1;
                // settle() moves a box only vertically, so this is still the first point's x less
                // LEADER, and later tags of the stack line up with it.
                right = started->right;
            } else {
                // no room for a new stack: the one in progress carries on
                if (!tried_stack)
                    box = stacked(previous, right, width, height, p.y, upward, placed);
                // The tag is dropped, but the stack's state stays untouched, so the next point can
                // still join it. A stack continued this way may grow beyond MAX_STACK.
                if (!box)
                    continue;
                ++in_stack;
            }
        }
        // Filed with its margin, so that a plain overlap test keeps later tags SPACING away.
        placed.boxes.add(grown(*box, SPACING));
        previous = box;
        result.push_back({std::move(p.name), p.x, p.y, box->left, box->bottom, box->right - box->left,
                          box->top - box->bottom});
    }
    return result;
}

std::vector<Placement> place(std::vector<TagPoint> points, overview_widget::Point image_size, const QFont& font)
{
    const QFontMetricsF metrics(font);
    // One height for all names, without the font's line gap, so tags do not vary with the letters
    // in them.
    const double height = metrics.ascent() + metrics.descent();
    return place(std::move(points), image_size,
                 [&](const QString& name) { return QSizeF(metrics.horizontalAdvance(name), height); });
}

// The mapping may shift and flip but not scale, because box widths, heights and the dot's radius
// are used directly as painter pixels.
void draw_tags(QPainter& painter, const std::vector<Placement>& placements, const QFont& font,
               const std::function<QPointF(double x, double y)>& point, const QRectF& visible)
{
    const QFontMetricsF metrics(font);
    const QColor line_color = qcolor(ex::LINE_COLOR);
    const QColor box_color = qcolor(ex::BOX_COLOR);
    const QColor text_color = qcolor(ex::TEXT_COLOR);
    const int line_width = std::max(1, static_cast<int>(std::nearbyint(ex::LINE_WIDTH)));
    painter.save();
    painter.setFont(font);
    for (const Placement& t : placements) {
        // the box and the dot (an empty rectangle would count for nothing)
        const QPointF at = point(t.x, t.y);
        const double r = ex::DOT_RADIUS;
        // The box's top in y-up terms becomes the rectangle's top left. Joining the dot's square
        // keeps a tag whose box is out of view but whose dot is not.
        const QRectF reach = QRectF(point(t.box_x, t.box_y + t.box_height), point(t.box_x + t.box_width, t.box_y))
                                 .adjusted(-r, -r, r, r)
                                 .united(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r));
        if (!reach.intersects(visible))
            continue;
        const auto leader = ex::_leader(t.x, t.y, t.box_x, t.box_y, t.box_width, t.box_height);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(line_color, line_width));
        painter.drawLine(point(leader[0], leader[1]), point(leader[2], leader[3]));
        painter.setPen(Qt::NoPen);
        painter.setBrush(line_color);
        painter.drawEllipse(at, r, r);
        // The box is made of whole pixels, so smoothing is turned off again after the leader and
        // the dot.
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Inclusive pixel bounds of the box; the border is four touching strips.
        const QPointF top_left = point(t.box_x, t.box_y + t.box_height);
        const int left = static_cast<int>(std::nearbyint(top_left.x()));
        const int top = static_cast<int>(std::nearbyint(top_left.y()));
        // Rounds the far edge itself rather than the width: a left of 10.4 and a width of 30.2
        // give pixels 10 to 40.
        const int right = static_cast<int>(std::nearbyint(top_left.x() + t.box_width)) - 1;
        const int bottom = static_cast<int>(std::nearbyint(top_left.y() + t.box_height)) - 1;
        // Both ends are inclusive, hence the + 1. Empty spans are skipped, such as the side strips
        // of a box no taller than its two horizontal borders.
        auto fill = [&](int x0, int y0, int x1, int y1, const QColor& c) {
            if (x1 >= x0 && y1 >= y0)
                painter.fillRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1, c);
        };
        fill(left, top, right, bottom, box_color);
        fill(left, top, right, top + line_width - 1, line_color);
        fill(left, bottom - line_width + 1, right, bottom, line_color);
        // The side strips leave out the rows of the top and bottom ones, so a translucent line
        // colour is not laid twice on the corners.
        fill(left, top + line_width, left + line_width - 1, bottom - line_width, line_color);
        fill(right - line_width + 1, top + line_width, right, bottom - line_width, line_color);
        painter.setPen(text_color);
        // drawText() takes the baseline, so the ascent is added. Starting from the rounded corner
        // keeps the text fixed within its box.
        painter.drawText(QPointF(left + ex::PADDING, top + ex::PADDING + metrics.ascent()), t.name);
    }
    painter.restore();
}

LogTagOverlay::LogTagOverlay()
{
    font_pixels_ = font_pixels(preferences::get_pref_clamped("gui", "log_tags_font_size",
                                                             constants::log_tags_font_size_min,
                                                             constants::log_tags_font_size_max));
}

// The entries stay, so the next update() lays them out again.
void LogTagOverlay::clear()
{
    placements_.clear();
    layout_size_.reset();
    image_pos_ = {0, 0};
}

void LogTagOverlay::set_entries(const std::vector<overview_widget::LogTagEntry>& entries)
{
    if (entries == entries_)
        return;
    entries_ = entries;
    placements_.clear();
    layout_size_.reset();
}

void LogTagOverlay::set_dim(double dim) { dim_ = std::clamp(dim, 0.0, 1.0); }

void LogTagOverlay::set_font_size(double font_size_dp)
{
    // Compared in pixels, so a change in dp that rounds to the same pixel size keeps the layout.
    const int pixels = font_pixels(font_size_dp);
    if (pixels == font_pixels_)
        return;
    font_pixels_ = pixels;
    placements_.clear();
    layout_size_.reset();
}

void LogTagOverlay::update(const Locate& locate, overview_widget::Point image_pos, overview_widget::Point image_size)
{
    // Only the size is compared: a locate that maps differently at an equal size takes effect
    // after clear(), not by itself.
    if (!layout_size_ || *layout_size_ != image_size) {
        std::vector<TagPoint> points;
        for (const auto& entry : entries_)
            if (const auto p = locate(entry.frequency_khz, entry.date))
                points.push_back({p->first, p->second, ex::shorten(entry.station)});
        placements_ = place(std::move(points), image_size, ex::tag_font(font_pixels_));
        // Stored even when no tag was placed, so an empty result is not worked out again on each
        // call.
        layout_size_ = image_size;
    }
    image_pos_ = image_pos;
}

void LogTagOverlay::paint(QPainter& painter, double width, double height) const
{
    // Without any placed tag the picture is not dimmed either.
    if (placements_.empty() || !layout_size_)
        return;
    const double x0 = image_pos_.first, y0 = image_pos_.second;
    const auto [w, h] = *layout_size_;
    // Covers the whole picture, with its top found from the y-up bottom: height 300, y0 -100 and h
    // 500 give -100. A dim of 0.5 is 127.5, which rounds to an alpha of 128.
    painter.fillRect(QRectF(x0, height - y0 - h, w, h), QColor(0, 0, 0, static_cast<int>(std::nearbyint(dim_ * 255))));
    draw_tags(painter, placements_, ex::tag_font(font_pixels_),
              [&](double x, double y) { return QPointF(x0 + x, height - (y0 + y)); }, QRectF(0, 0, width, height));
}

} // namespace log_tag_overlay
