#include "overview/log_tag_overlay.h"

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

bool overlaps(const Placement& a, const Placement& b)
{
    return a.box_x < b.box_x + b.box_width && b.box_x < a.box_x + a.box_width && a.box_y < b.box_y + b.box_height
           && b.box_y < a.box_y + a.box_height;
}

} // namespace

std::optional<long> slot_index(double frequency_khz, double khz_first, double khz_per_channel)
{
    const double offset = (frequency_khz - khz_first) / khz_per_channel;
    const double index = std::nearbyint(offset);
    if (!std::isfinite(offset) || index < 0 || std::abs(index - offset) > 1e-6)
        return std::nullopt;
    return static_cast<long>(index);
}

DateTime onto_time_axis(DateTime date, DateTime date_begin)
{
    const DateTime minute = std::chrono::floor<std::chrono::minutes>(date_begin);
    return date < date_begin && date >= minute ? date_begin : date;
}

std::vector<Placement> place(std::vector<TagPoint> points, const QFont& font)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const TagPoint& a, const TagPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const QFontMetricsF metrics(font);
    const double height = metrics.ascent() + metrics.descent() + 2 * ex::PADDING;
    std::vector<Placement> placed;
    placed.reserve(points.size());
    std::vector<const Placement*> across;
    for (TagPoint& p : points) {
        const double width = metrics.horizontalAdvance(p.name) + 2 * ex::PADDING;
        Placement tag{std::move(p.name), p.x, p.y, p.x + ex::ANCHOR_CLEARANCE, p.y - height / 2, width, height};
        // the boxes placed before that share its columns, bottom up: with
        // boxes of one height a single sweep upwards clears them all
        across.clear();
        for (const Placement& other : placed)
            if (other.box_x < tag.box_x + tag.box_width && tag.box_x < other.box_x + other.box_width)
                across.push_back(&other);
        std::sort(across.begin(), across.end(), [](const Placement* a, const Placement* b) { return a->box_y < b->box_y; });
        for (const Placement* other : across)
            if (overlaps(tag, *other))
                tag.box_y = other->box_y + other->box_height;
        placed.push_back(std::move(tag));
    }
    return placed;
}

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
        const QRectF reach = QRectF(point(t.box_x, t.box_y + t.box_height), point(t.box_x + t.box_width, t.box_y))
                                 .united(QRectF(point(t.x, t.y), QSizeF(0, 0)))
                                 .adjusted(-ex::DOT_RADIUS, -ex::DOT_RADIUS, ex::DOT_RADIUS, ex::DOT_RADIUS);
        if (!reach.intersects(visible))
            continue;
        const auto leader = ex::_leader(t.x, t.y, t.box_x, t.box_y, t.box_width, t.box_height);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(line_color, line_width));
        painter.drawLine(point(leader[0], leader[1]), point(leader[2], leader[3]));
        painter.setPen(Qt::NoPen);
        painter.setBrush(line_color);
        painter.drawEllipse(point(t.x, t.y), ex::DOT_RADIUS, ex::DOT_RADIUS);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Inclusive pixel bounds of the box; the border is four touching strips.
        const QPointF top_left = point(t.box_x, t.box_y + t.box_height);
        const int left = static_cast<int>(std::nearbyint(top_left.x()));
        const int top = static_cast<int>(std::nearbyint(top_left.y()));
        const int right = static_cast<int>(std::nearbyint(top_left.x() + t.box_width)) - 1;
        const int bottom = static_cast<int>(std::nearbyint(top_left.y() + t.box_height)) - 1;
        auto fill = [&](int x0, int y0, int x1, int y1, const QColor& c) {
            if (x1 >= x0 && y1 >= y0)
                painter.fillRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1, c);
        };
        fill(left, top, right, bottom, box_color);
        fill(left, top, right, top + line_width - 1, line_color);
        fill(left, bottom - line_width + 1, right, bottom, line_color);
        fill(left, top + line_width, left + line_width - 1, bottom - line_width, line_color);
        fill(right - line_width + 1, top + line_width, right, bottom - line_width, line_color);
        painter.setPen(text_color);
        painter.drawText(QPointF(left + ex::PADDING, top + ex::PADDING + metrics.ascent()), t.name);
    }
    painter.restore();
}

LogTagOverlay::LogTagOverlay()
{
    const auto size = preferences::get_pref("gui", "log_tags_font_size");
    font_pixels_ = font_pixels(size.is_number() ? size.get<double>() : 12.0);
}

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
    const int pixels = font_pixels(font_size_dp);
    if (pixels == font_pixels_)
        return;
    font_pixels_ = pixels;
    placements_.clear();
    layout_size_.reset();
}

void LogTagOverlay::update(const Locate& locate, overview_widget::Point image_pos, overview_widget::Point image_size)
{
    if (!layout_size_ || *layout_size_ != image_size) {
        std::vector<TagPoint> points;
        for (const auto& entry : entries_) {
            const auto p = locate(entry.frequency_khz, entry.date);
            if (p && p->first >= 0 && p->first <= image_size.first && p->second >= 0 && p->second <= image_size.second)
                points.push_back({p->first, p->second, ex::shorten(entry.station)});
        }
        placements_ = place(std::move(points), ex::tag_font(font_pixels_));
        layout_size_ = image_size;
    }
    image_pos_ = image_pos;
}

void LogTagOverlay::paint(QPainter& painter, double width, double height) const
{
    if (placements_.empty() || !layout_size_)
        return;
    const double x0 = image_pos_.first, y0 = image_pos_.second;
    const auto [w, h] = *layout_size_;
    painter.fillRect(QRectF(x0, height - y0 - h, w, h), QColor(0, 0, 0, static_cast<int>(std::nearbyint(dim_ * 255))));
    draw_tags(painter, placements_, ex::tag_font(font_pixels_),
              [&](double x, double y) { return QPointF(x0 + x, height - (y0 + y)); }, QRectF(0, 0, width, height));
}

} // namespace log_tag_overlay
