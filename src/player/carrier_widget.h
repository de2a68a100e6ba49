// The player panel's carrier strip: the fine spectrum around the carrier from
// the latest carrier analyses as a picture scrolling upwards, a scale with a
// line every 10 Hz, the carrier marker, the co-channel triangle and the two
// scroll labels. Model coordinates are the strip's own: origin at the bottom
// left, y upwards, in pixels (a pixel is a dp here).
#pragma once

#include "base/json_value.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace carrier_widget {

using Record = json_value::Json;
using Rgba = std::array<double, 4>;

class CarrierViewWidget : public QWidget {
    Q_OBJECT
public:
    // The report receiver: (command, value) -> answer.
    using Callback = std::function<Record(const std::string& command, const Record& value)>;

    explicit CarrierViewWidget(QWidget* parent = nullptr);

    void set_callback(Callback callback) { this->callback = std::move(callback); }
    void set_demodulator(const std::string& demodulator);
    void set_carrier_offset(double carrier_offset_hz);
    void set_suppressed_carrier(std::optional<double> suppressed_hz);
    double x_of_offset_hz(double offset_hz) const;
    void update_suppressed_marker();
    void reset();
    // The layout hook: rebuilds what depends on the size when it changed.
    void layout_strip(double width, double height);

    // Spectrum levels in dB, 1 / fft_resolution Hz apart, 0 Hz in the middle.
    void carrier_data(int fft_resolution, std::span<const double> carrier_data);
    void load_image(bool full_reload);
    void update_image();
    void update_offset_labels();
    void update_marker_position();
    void update_view_offset(double new_display_center_hz);
    void set_view_offset();
    double offset_hz_at(double cursor_pos_x) const;
    static double round_to_target_resolution(double frequency_hz);
    void on_set_carrier_clickordrag(double cursor_pos_x);
    void on_scroll_view_user(double cursor_pos_x);

    // Pointer handling in strip coordinates; double_tap marks the second press
    // of a double click.
    void on_press(const std::string& button, double x, double y, bool double_tap);
    void on_move(double x, double y);
    void on_release();
    // +1: a step the toolkit reports as scrolling up, -1 down, 0 sideways.
    void on_wheel(int direction, double x, double y);

    // Whether the picture can be drawn: laid out, at least 4 columns, and
    // more rows than the label band keeps still.
    bool drawable() const;

    // ---- fields
    double carrier_offset_hz = 0;
    int view_offset_index = 0;
    std::optional<int> view_offset_centerindex;
    double visible_part = 0.5;
    const int scale_step_hz = 10;
    // input window: rows x input_array_width, row 0 the newest line
    std::optional<std::vector<double>> carrier_array_input;
    int input_rows = 0;
    int input_array_width = 0;
    // picture: H x W x 4 bytes, row 0 at the bottom
    std::optional<std::vector<std::uint8_t>> carrier_array_picture;
    int picture_rows = 0, picture_columns = 0;
    double scale_text_height = 14;
    int scale_height_top = 16;
    std::vector<double> offset_label_pos;
    const int fft_resolution = 4;
    double fft_resolution_disp = 4;
    bool marker_exists = false;
    double marker_x = -100;
    Rgba marker_color{1, 0.5, 0, 0.4};
    double marker_width = 16;
    const std::array<double, 2> marker_frequency_idlepos{-100, 0};
    bool enable_carrier_marker_set_by_user = false;
    bool enable_user_scroll_view = false;
    bool carrier_marker_visible = false;
    bool mouse_left_down = false;
    const int stored_input_bandwidth_hz = 1201;
    std::string _demodulator;
    int visible_width = 0;
    const int display_center_offset_step_hz = 50;
    double display_center_hz = 0;
    const Rgba color_markings{0.3, 0.9, 1, 1};
    const Rgba color_offset_labels{1, 1, 1, 1};
    Callback callback;
    double last_width = 0, last_height = 0;
    int effective_width = 0;
    std::vector<double> x_original;
    std::vector<double> x_interpolated;
    std::optional<double> suppressed_carrier_hz;
    double suppressed_side = 30;
    double suppressed_opacity = 0;
    std::array<double, 6> suppressed_triangle{};

    struct Text {
        double x, y;  // bottom left
        QString text;
    };
    std::vector<Text> offset_labels;
    std::vector<Text> scroll_labels;
    QImage image;  // the uploaded picture, top row first

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    Text text_at(const QString& text, double center_x, double y) const;
    void scroll_rows();
    std::vector<double> row_values_;  // scratch of load_image
    std::vector<double> row_pixels_;
};

}  // namespace carrier_widget
