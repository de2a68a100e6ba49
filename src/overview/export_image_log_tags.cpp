#include "overview/export_image_log_tags.h"

#include "base/constants.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "os/osapi_fontname.h"
#include "overview/log_tag_overlay.h"
#include "overview/scale_drawing.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace export_image_log_tags {

namespace {

constexpr int CELL_WIDTH = 7;

double number_pref(const char* key)
{
    const auto value = preferences::get_pref("gui", key);
    return value.is_number() ? value.get<double>() : 0.0;
}

} // namespace

QFont tag_font(int pixel_size)
{
    const std::string bold = "data/fonts/Roboto-Bold.ttf";
    std::error_code ec;
    QFont font;
    if (std::filesystem::is_regular_file(osapi_fontname::resolve_font_file(bold), ec)) {
        font = QFont(osapi_fontname::font_family(QString::fromStdString(bold)));
        font.setBold(true);
    } else {
        font = QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_text_font_name())));
    }
    font.setPixelSize(std::max(1, pixel_size));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QString shorten(const std::string& station)
{
    return QString::fromStdString(user_text::shortened(station, MAX_CHARACTERS));
}

QString fitted_name(const std::string& station, const QFontMetricsF& metrics, double width)
{
    for (std::size_t clusters = MAX_CHARACTERS;; --clusters) {
        QString name = QString::fromStdString(user_text::shortened(station, clusters));
        if (clusters == 0 || metrics.horizontalAdvance(name) + 2 * PADDING <= width)
            return name;
    }
}

std::array<int, 4> _rgba(const std::array<double, 4>& color)
{
    std::array<int, 4> out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<int>(std::nearbyint(color[i] * 255));
    return out;
}

std::optional<std::array<double, 2>> locate(double frequency_khz, DateTime date, const Area& area,
                                            std::span<const DateTime> date_list, DateTime date_end,
                                            const FrequencyAxis& axis)
{
    if (date_list.empty() || !(frequency_khz >= axis.khz_first && frequency_khz <= axis.khz_last))
        return std::nullopt;
    const auto channel = log_tag_overlay::slot_index(frequency_khz, axis.khz_first, axis.khz_per_channel);
    if (!channel || *channel >= axis.num_channels)
        return std::nullopt;
    date = log_tag_overlay::onto_time_axis(date, date_list.front());
    if (date < date_list.front() || date > date_end)
        return std::nullopt;
    const auto after = std::upper_bound(date_list.begin(), date_list.end(), date);
    long row = static_cast<long>(after - date_list.begin()) - 1;
    row = std::min<long>(row, area.height - 1);
    return std::array<double, 2>{static_cast<double>(*channel) * CELL_WIDTH + 3.5,
                                 static_cast<double>(area.height - row) - 0.5};
}

std::array<double, 4> _leader(double x, double y, double box_x, double box_y, double box_width, double box_height)
{
    const double near_x = box_x + box_width <= x ? box_x + box_width : box_x;
    const double near_y = box_y >= y ? box_y : box_y + box_height;
    return {x, y, near_x, near_y};
}

namespace {

// left, bottom, right, top in area coordinates (y up)
struct Box {
    double left, bottom, right, top;
};

bool overlap(const Box& a, const Box& b)
{
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

// The tag's box at height y, grown by `margin` on every side.
Box box_of(const Placement& t, double y, double margin = 0)
{
    return {t.box_x - margin, y - margin, t.box_x + t.box_width + margin, y + t.box_height + margin};
}

// The height nearest to the tag's own in [low, high] where its box meets
// none of `taken` (boxes grown by SPACING, points' squares): its own, or
// just above or below one in its way.
std::optional<double> clear_height(const Placement& t, const std::vector<Box>& taken, double low, double high)
{
    std::vector<double> heights{t.box_y};
    for (const Box& b : taken)
        if (b.left < t.box_x + t.box_width && t.box_x < b.right)
            for (const double y : {b.top, b.bottom - t.box_height})
                if (y >= low && y + t.box_height <= high)
                    heights.push_back(y);
    std::stable_sort(heights.begin(), heights.end(),
                     [&](double a, double b) { return std::abs(a - t.box_y) < std::abs(b - t.box_y); });
    for (const double y : heights) {
        const Box box = box_of(t, y);
        if (std::none_of(taken.begin(), taken.end(), [&](const Box& b) { return overlap(box, b); }))
            return y;
    }
    return std::nullopt;
}

} // namespace

std::vector<Placement> kept_in(std::vector<Placement> placements, const Area& area, const Area& room,
                               const Area& page)
{
    // a room's reach in area coordinates, y up from the area's bottom edge
    struct Reach {
        double left, right, low, high;
    };
    const auto reach = [&](const Area& r) {
        const double bottom = area.y + area.height;
        return Reach{double(r.x - area.x), double(r.x + r.width - area.x), bottom - (r.y + r.height), bottom - r.y};
    };
    const Reach inner = reach(room);
    const auto inside = [&](const Placement& t) {
        return t.box_x >= inner.left && t.box_x + t.box_width <= inner.right && t.box_y >= inner.low
               && t.box_y + t.box_height <= inner.high;
    };
    // the placement keeps its boxes apart and off the points: the boxes
    // already inside stay, the others move in where they meet none of them
    std::vector<Box> taken;
    for (const Placement& t : placements) {
        const double c = log_tag_overlay::ANCHOR_CLEARANCE;
        taken.push_back({t.x - c, t.y - c, t.x + c, t.y + c});
        if (inside(t))
            taken.push_back(box_of(t, t.box_y, log_tag_overlay::SPACING));
    }
    // into the room, else onto the page, else where the placement put it
    const auto moved_into = [&](const Placement& t, const Reach& r) -> std::optional<Placement> {
        if (t.box_width > r.right - r.left || t.box_height > r.high - r.low)
            return std::nullopt;
        Placement moved = t;
        moved.box_x = std::clamp(t.box_x, r.left, r.right - t.box_width);
        moved.box_y = std::clamp(t.box_y, r.low, r.high - t.box_height);
        const auto y = clear_height(moved, taken, r.low, r.high);
        if (!y)
            return std::nullopt;
        moved.box_y = *y;
        return moved;
    };
    for (Placement& t : placements) {
        if (inside(t))
            continue;
        if (auto moved = moved_into(t, inner))
            t = std::move(*moved);
        else if (auto on_page = moved_into(t, reach(page)))
            t = std::move(*on_page);
        taken.push_back(box_of(t, t.box_y, log_tag_overlay::SPACING));
    }
    return placements;
}

void draw(QImage& image, std::span<const LogEntry> entries, const Area& area, const Area& room,
          std::span<const DateTime> date_list, DateTime date_end, const FrequencyAxis& frequency_axis)
{
    if (entries.empty() || date_list.empty() || area.width <= 0 || area.height <= 0)
        return;
    // Qt's logical pixels are dp already, so lengths in dp are page pixels.
    const QFont font = tag_font(static_cast<int>(std::lround(preferences::get_pref_clamped(
        "gui", "log_tags_font_size", constants::log_tags_font_size_min, constants::log_tags_font_size_max))));
    const QFontMetricsF metrics(font);

    std::vector<log_tag_overlay::TagPoint> points;
    for (const LogEntry& e : entries)
        if (const auto p = locate(e.frequency_khz, e.date, area, date_list, date_end, frequency_axis))
            points.push_back({(*p)[0], (*p)[1], fitted_name(e.station, metrics, room.width)});
    const auto placements =
        kept_in(log_tag_overlay::place(std::move(points), {area.width, area.height}, font), area, room,
                {0, 0, image.width(), image.height()});
    if (placements.empty())
        return;

    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const double dim = number_pref("log_tags_dim") / 100.0;
    painter.fillRect(area.x, area.y, area.width, area.height,
                     QColor(0, 0, 0, static_cast<int>(std::nearbyint(std::clamp(dim, 0.0, 1.0) * 255))));
    log_tag_overlay::draw_tags(painter, placements, font,
                               [&](double x, double y) { return QPointF(area.x + x, area.y + area.height - y); },
                               QRectF(image.rect()));
}

} // namespace export_image_log_tags
