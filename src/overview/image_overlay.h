// The marks drawn over the overview picture: the crosshair and the hover
// readout that follow the pointer, the player marker (a ring, or a donut
// around the passband) and the co-channel triangle. It only draws, in its own
// y-up pixels over the visible area; the overview widget paints it last.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QString>

#include <optional>
#include <utility>

class QPainter;

namespace image_overlay {

using Point = std::pair<double, double>;  // (x, y), y upwards
using Radii = std::pair<double, double>;  // (inner, outer)

class ImageOverlay {
public:
    // The readout at the stored font size (preference gui/hover_font_size).
    ImageOverlay();

    // Size and density of the overlay; the first call is the first layout.
    void do_layout(double width, double height);
    double width() const { return width_; }
    double height() const { return height_; }
    bool laid_out() const { return laid_out_; }

    void set_crosshair(double x, double y);
    // Hides the readout too.
    void hide_crosshair();
    std::optional<Point> crosshair_pos() const { return crosshair_pos_; }

    void set_hover_font_size(double font_size_dp);
    // Ignored before the first layout.
    void set_hover_text(const QString& text, double x, double y);
    void hide_hover_text();
    std::optional<QString> hover_text() const { return hover_text_; }
    // The readout's box in overlay pixels (x, y of its bottom left), or none.
    std::optional<std::pair<Point, Point>> hover_box() const;
    double hover_font_size() const { return hover_font_size_; }
    double hover_padding() const { return hover_padding_; }
    int hover_gap() const { return hover_gap_; }

    // donut: (inner, outer) radii; none draws the ring of zoom's size.
    void set_player_marker(double x, double y, double zoom, std::optional<Radii> donut = std::nullopt);
    // Drawn displaced from the committed position, during a drag.
    void move_player_marker(double dx, double dy);
    // The dragged position becomes the committed one.
    void update_player_marker();
    std::optional<Point> player_marker_drawn_pos() const;
    void hide_player_marker();
    std::optional<Point> player_marker_pos() const { return player_marker_pos_; }
    bool player_marker_hidden() const { return player_marker_hidden_; }
    // Ring radius and line width as drawn, pixels.
    double ring_radius() const;
    double ring_line_width() const;
    std::optional<Radii> donut() const { return player_marker_donut_; }

    // None hides the triangle; shown only for 0 <= x <= width.
    void set_cochannel_marker(std::optional<double> x);
    bool cochannel_shown() const;
    std::optional<double> cochannel_x() const { return cochannel_x_; }

    int image_scaling() const { return image_scaling_; }
    double crosshair_width() const { return 3.0 * image_scaling_; }

    // Paints every shown mark; painter in Qt's y-down pixels of the overlay.
    void paint(QPainter& painter) const;

private:
    void apply_hover_font_size(double font_size_dp);
    void draw_player_marker(double x, double y);
    void set_donut(double inner, double outer);

    double width_ = 0;
    double height_ = 0;
    bool laid_out_ = false;
    int image_scaling_ = 1;
    double player_marker_radius_ = 5;
    std::optional<Point> crosshair_pos_;
    std::optional<Point> player_marker_pos_;
    double player_marker_zoom_ = 1;
    std::optional<Radii> player_marker_donut_;
    std::optional<Point> player_marker_pos_temp_;
    std::optional<Point> player_marker_drawn_;
    bool player_marker_hidden_ = true;
    std::optional<double> cochannel_x_;
    std::optional<QString> hover_text_;
    std::optional<Point> hover_pos_;
    double hover_font_size_ = 13;
    double hover_padding_ = 13.0 / 3;
    int hover_gap_ = 14;
    QImage hover_texture_;
    std::optional<QString> hover_texture_text_;
    Radii donut_drawn_{0, 0};
    QPainterPath donut_path_;
    // readout box: bottom-left and size
    Point box_pos_{0, 0};
    Point box_size_{0, 0};
};

} // namespace image_overlay
