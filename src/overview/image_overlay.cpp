/*
 * Keeps the state of each mark and turns it into strokes, fills and images when asked to paint.
 * The setters store positions and prepare the costly parts, the rendered readout text and the
 * donut's path, which paint() then uses without changing anything. do_layout() has to come first:
 * before it paint() draws nothing and set_hover_text() drops its input, while the crosshair and
 * player marker positions are kept and applied by the layout. Stored positions are y-up and are
 * flipped against the height only while painting.
 */
#include "overview/image_overlay.h"

#include "base/constants.h"
#include "base/preferences.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace image_overlay {

namespace {

// Qt's logical pixels already are dp.
double dp(double value) { return value; }

// Overlay y-up to the painter's y-down.
double flip(double height, double y) { return height - y; }

QColor rgba(const constants::Rgba& c)
{
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                            static_cast<float>(c[3]));
}

} // namespace

ImageOverlay::ImageOverlay() : hover_gap_(static_cast<int>(dp(14)))
{
    apply_hover_font_size(static_cast<double>(
        preferences::get_pref_int("gui", "hover_font_size", 1, 1000)));
}

void ImageOverlay::do_layout(double width, double height)
{
    width_ = width;
    height_ = height;
    laid_out_ = true;
    // With dp(1) equal to 1 this is 0.75, rounded to 1. A density of 1.7 would also stay at 1
    // (from 1.45), and the lower bound keeps line widths from becoming zero.
    image_scaling_ = std::max(1, static_cast<int>(std::nearbyint(dp(1) - 0.25)));
    player_marker_radius_ = 5.0 * image_scaling_;
    // The radii {0, 0} and the empty path belong together: set_donut() returns early on equal
    // radii, so clearing the path alone would leave the donut missing after a layout.
    donut_drawn_ = {0, 0};
    donut_path_ = QPainterPath();
    // marks are drawn again from the stored state
    if (crosshair_pos_)
        set_crosshair(crosshair_pos_->first, crosshair_pos_->second);
    // The hidden flag has to be tested here because set_player_marker() clears it; without the
    // test a new layout would bring a hidden marker back.
    if (!player_marker_hidden_ && player_marker_pos_)
        set_player_marker(player_marker_pos_->first, player_marker_pos_->second, player_marker_zoom_,
                          player_marker_donut_);
    if (hover_text_ && hover_pos_)
        set_hover_text(*hover_text_, hover_pos_->first, hover_pos_->second);
}

void ImageOverlay::set_crosshair(double x, double y) { crosshair_pos_ = Point{x, y}; }

void ImageOverlay::hide_crosshair()
{
    crosshair_pos_.reset();
    hide_hover_text();
}

// The rendered text is cached by its string alone, so a new size must drop the cache or the old
// rendering would stay. Padding is a third of the size: 13 gives about 4.33, while 2 is raised to
// 1.
void ImageOverlay::apply_hover_font_size(double font_size_dp)
{
    hover_font_size_ = dp(font_size_dp);
    hover_padding_ = std::max(1.0, hover_font_size_ / 3);
    hover_texture_ = QImage();
    hover_texture_text_.reset();
}

void ImageOverlay::set_hover_font_size(double font_size_dp)
{
    apply_hover_font_size(font_size_dp);
    if (hover_text_ && hover_pos_)
        set_hover_text(*hover_text_, hover_pos_->first, hover_pos_->second);
}

// Renders the text if it changed, then finds the box's place. Hiding the readout keeps the
// rendering, so the same text can come back without being drawn again.
void ImageOverlay::set_hover_text(const QString& text, double x, double y)
{
    if (!laid_out_)
        return;
    if (!hover_texture_text_ || text != *hover_texture_text_) {
        // rendered once per text: a pointer over one channel only moves it
        QFont font;
        font.setBold(true);
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(hover_font_size_))));
        const QFontMetrics metrics(font);
        // The oversized rectangle leaves room for the text's own lines, so they are measured
        // without being wrapped.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text);
        // At least one pixel each way: an empty text would otherwise give a null image, which
        // QPainter cannot paint on.
        hover_texture_ = QImage(std::max(1, bounds.width()), std::max(1, bounds.height()),
                                QImage::Format_ARGB32_Premultiplied);
        // A new QImage starts with undefined pixels, so it has to be cleared before the text goes
        // on.
        hover_texture_.fill(Qt::transparent);
        QPainter p(&hover_texture_);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, hover_texture_.width(), hover_texture_.height()), Qt::AlignLeft | Qt::AlignTop, text);
        hover_texture_text_ = text;
    }
    // The text may be a reference to hover_text_ itself, as do_layout() and set_hover_font_size()
    // pass it, so hover_text_ must not be reset before this point.
    hover_text_ = text;
    hover_pos_ = Point{x, y};
    const double box_w = hover_texture_.width() + 2 * hover_padding_;
    const double box_h = hover_texture_.height() + 2 * hover_padding_;
    // Right of the pointer, or left of it where that would cross the edge: with width 800, x 780,
    // gap 14 and a box of 100, 794 + 100 is too far, so the box starts at 666.
    double box_x = x + hover_gap_;
    if (box_x + box_w > width_)
        box_x = x - hover_gap_ - box_w;
    // The outer max wins when the box is wider than the overlay, which keeps its left edge in
    // view.
    box_x = std::max(0.0, std::min(box_x, width_ - box_w));
    // In y-up pixels this is below the pointer. At y 20 with a box 24 high and a gap of 14 it
    // would start at -18, so the box goes above, at 34.
    double box_y = y - hover_gap_ - box_h;
    if (box_y < 0)
        box_y = y + hover_gap_;
    box_y = std::max(0.0, std::min(box_y, height_ - box_h));
    box_pos_ = {box_x, box_y};
    box_size_ = {box_w, box_h};
}

void ImageOverlay::hide_hover_text()
{
    hover_text_.reset();
    hover_pos_.reset();
}

std::optional<std::pair<Point, Point>> ImageOverlay::hover_box() const
{
    if (!hover_text_ || !laid_out_)
        return std::nullopt;
    return std::pair{box_pos_, box_size_};
}

void ImageOverlay::set_player_marker(double x, double y, double zoom, std::optional<Radii> donut)
{
    player_marker_pos_ = Point{x, y};
    player_marker_zoom_ = zoom;
    player_marker_donut_ = donut;
    player_marker_hidden_ = false;
    draw_player_marker(x, y);
}

void ImageOverlay::draw_player_marker(double x, double y)
{
    if (player_marker_donut_)
        set_donut(player_marker_donut_->first, player_marker_donut_->second);
    else
        set_donut(0, 0);
    player_marker_drawn_ = Point{x, y};
}

// The path is built around the origin and moved to the marker while painting, so a drag with
// unchanged radii reuses it.
void ImageOverlay::set_donut(double inner, double outer)
{
    if (Radii{inner, outer} == donut_drawn_)
        return;
    // one ring-shaped area, so the translucent colour covers every pixel once
    donut_path_ = QPainterPath();
    // Points within the inner ellipse lie in both ellipses and count as outside under this rule,
    // which leaves the hole.
    donut_path_.setFillRule(Qt::OddEvenFill);
    donut_path_.addEllipse(QPointF(0, 0), outer, outer);
    donut_path_.addEllipse(QPointF(0, 0), inner, inner);
    donut_drawn_ = {inner, outer};
}

double ImageOverlay::ring_radius() const { return player_marker_radius_ * player_marker_zoom_; }

double ImageOverlay::ring_line_width() const { return 1.3 * player_marker_zoom_ * image_scaling_; }

// The displacement counts from the committed position, not from the last call: 10 and then 15
// draws the marker at +15, not +25.
void ImageOverlay::move_player_marker(double dx, double dy)
{
    if (player_marker_hidden_ || !player_marker_pos_)
        return;
    player_marker_pos_temp_ = Point{player_marker_pos_->first + dx, player_marker_pos_->second + dy};
    draw_player_marker(player_marker_pos_temp_->first, player_marker_pos_temp_->second);
}

// Later displacements count from the position committed here, so the next drag starts again from
// zero.
void ImageOverlay::update_player_marker()
{
    if (player_marker_hidden_ || !player_marker_pos_temp_)
        return;
    player_marker_pos_ = player_marker_pos_temp_;
}

std::optional<Point> ImageOverlay::player_marker_drawn_pos() const
{
    if (player_marker_hidden_)
        return std::nullopt;
    return player_marker_drawn_;
}

void ImageOverlay::hide_player_marker()
{
    if (laid_out_)
        set_donut(0, 0);
    player_marker_hidden_ = true;
}

void ImageOverlay::set_cochannel_marker(std::optional<double> x) { cochannel_x_ = x; }

// Tested against the current width at each call, so a marker beyond the edge appears once a layout
// makes the overlay wide enough.
bool ImageOverlay::cochannel_shown() const { return laid_out_ && cochannel_x_ && *cochannel_x_ >= 0 && *cochannel_x_ <= width_; }

// The drawing order is the stacking order, with the readout last so that no other mark covers it.
void ImageOverlay::paint(QPainter& painter) const
{
    if (!laid_out_)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (crosshair_pos_) {
        const auto [x, y] = *crosshair_pos_;
        QPen pen(QColor::fromRgbF(0, 1, 1, 0.25f), crosshair_width());
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, flip(height_, y)), QPointF(width_, flip(height_, y)));
        painter.drawLine(QPointF(x, 0), QPointF(x, height_));
    }
    if (!player_marker_hidden_ && player_marker_drawn_) {
        const QPointF centre(player_marker_drawn_->first, flip(height_, player_marker_drawn_->second));
        if (player_marker_donut_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(rgba(constants::SPECTRUM_PLAYER_MARKER_COLOR));
            painter.drawPath(donut_path_.translated(centre));
        } else {
            painter.setPen(QPen(QColor::fromRgbF(1, 0.4f, 0, 1), ring_line_width()));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, ring_radius(), ring_radius());
        }
    }
    if (cochannel_shown()) {
        const double x = *cochannel_x_;
        const double side = dp(constants::COCHANNEL_TRIANGLE_SIDE_DP);
        // The height of an equilateral triangle, side * sqrt(3) / 2: a side of 10 gives 8.66. The
        // points are already y-down, so the base lies on the top edge and the tip points down.
        const double depth = side * 1.7320508075688772 / 2;
        const QPointF points[] = {{x - side / 2, 0}, {x + side / 2, 0}, {x, depth}};
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgba(constants::COCHANNEL_TRIANGLE_COLOR));
        painter.drawPolygon(points, 3);
    }
    if (hover_text_) {
        // The stored corner is the bottom left, but QRectF needs the top: with height 300, a box
        // at 34 and 24 high has its top at 242.
        const QRectF box(box_pos_.first, flip(height_, box_pos_.second + box_size_.second), box_size_.first,
                         box_size_.second);
        painter.fillRect(box, QColor::fromRgbF(0, 0, 0, 0.65f));
        painter.drawImage(QPointF(box.left() + hover_padding_, box.top() + hover_padding_), hover_texture_);
    }
    painter.restore();
}

} // namespace image_overlay
