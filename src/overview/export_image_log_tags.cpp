#include "overview/export_image_log_tags.h"

#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "overview/scale_drawing.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace export_image_log_tags {

namespace {

constexpr int CELL_WIDTH = 7;

QColor qcolor(const std::array<double, 4>& fractions)
{
    const auto c = _rgba(fractions);
    return QColor(c[0], c[1], c[2], c[3]);
}

// The toolkit's bold text font, else the platform's text font.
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

double number_pref(const char* key)
{
    const auto value = preferences::get_pref("gui", key);
    return value.is_number() ? value.get<double>() : 0.0;
}

} // namespace

QString shorten(const std::string& station)
{
    const QString name = QString::fromStdString(station);
    if (static_cast<std::size_t>(name.size()) <= MAX_CHARACTERS)
        return name;
    QString cut = name.left(static_cast<qsizetype>(MAX_CHARACTERS - 1));
    while (!cut.isEmpty() && cut.back().isSpace())
        cut.chop(1);
    return cut + QChar(0x2026);
}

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
    const auto channel = slot_index(frequency_khz, axis.khz_first, axis.khz_per_channel);
    if (!channel || *channel >= axis.num_channels)
        return std::nullopt;
    date = onto_time_axis(date, date_list.front());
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

void draw(QImage& image, std::span<const LogEntry> entries, const Area& area, std::span<const DateTime> date_list,
          DateTime date_end, const FrequencyAxis& frequency_axis)
{
    if (entries.empty() || date_list.empty() || area.width <= 0 || area.height <= 0)
        return;
    // Qt's logical pixels are dp already, so lengths in dp are page pixels.
    const QFont font = tag_font(static_cast<int>(std::lround(number_pref("log_tags_font_size"))));
    const QFontMetricsF metrics(font);
    const double padding = PADDING;
    const double clearance = ANCHOR_CLEARANCE;

    // Left to right, and at equal x from the bottom up.
    struct Point {
        double x, y;
        const LogEntry* entry;
    };
    std::vector<Point> points;
    for (const LogEntry& e : entries)
        if (const auto p = locate(e.frequency_khz, e.date, area, date_list, date_end, frequency_axis))
            if ((*p)[0] >= 0 && (*p)[0] <= area.width && (*p)[1] >= 0 && (*p)[1] <= area.height)
                points.push_back({(*p)[0], (*p)[1], &e});
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (points.empty())
        return;
    std::vector<Placement> placements;
    for (const Point& p : points) {
        const QString name = shorten(p.entry->station);
        const double w = metrics.horizontalAdvance(name) + 2 * padding;
        const double h = metrics.ascent() + metrics.descent() + 2 * padding;
        placements.push_back({name, p.x, p.y, p.x + clearance, p.y - h / 2, w, h});
    }

    auto point = [&](double x, double y) { return QPointF(area.x + x, area.y + area.height - y); };
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const double dim = number_pref("log_tags_dim") / 100.0;
    painter.fillRect(area.x, area.y, area.width, area.height,
                     QColor(0, 0, 0, static_cast<int>(std::nearbyint(std::clamp(dim, 0.0, 1.0) * 255))));
    const QColor line_color = qcolor(LINE_COLOR);
    const QColor box_color = qcolor(BOX_COLOR);
    const QColor text_color = qcolor(TEXT_COLOR);
    const int line_width = std::max(1, static_cast<int>(std::nearbyint(LINE_WIDTH)));
    const double radius = DOT_RADIUS;
    painter.setFont(font);
    for (const Placement& t : placements) {
        const auto leader = _leader(t.x, t.y, t.box_x, t.box_y, t.box_width, t.box_height);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(line_color, line_width));
        painter.drawLine(point(leader[0], leader[1]), point(leader[2], leader[3]));
        painter.setPen(Qt::NoPen);
        painter.setBrush(line_color);
        painter.drawEllipse(point(t.x, t.y), radius, radius);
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
        painter.drawText(QPointF(left + padding, top + padding + metrics.ascent()), t.name);
    }
}

} // namespace export_image_log_tags
