// The diversity map popup: the carriers of a diversity map on a diagram of
// phase against balance, with buttons that apply a carrier's NULL or MAX
// setting, picks on the diagram and a slider that blends two picks.
//
// Diagram coordinates are pixels from the diagram area's lower-left corner,
// y upwards. The popup's position (set_pos, the stored window_pos) is
// measured from its parent's lower-left corner, y upwards, too.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include "base/json_value.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QSlider;
class QVBoxLayout;

namespace clickable_button {
class ClickableButton;
}
namespace drag_label {
class DragLabel;
}

namespace diversity_map_widget {

using Value = json_value::Json;
using clickable_button::ClickableButton;

// One canvas instruction of the diagram.
struct Instruction {
    enum class Kind { Color, Rectangle, Line, Circle, Text };
    Kind kind = Kind::Color;
    QColor color;                 // Color
    std::vector<QPointF> points;  // Line: the polyline; Rectangle, Text: lower-left corner; Circle: centre
    QSizeF size;                  // Rectangle, Text
    double radius = 0;            // Circle
    double width = 1;             // Line, Circle
    QString text;                 // Text
};
using Instructions = std::vector<Instruction>;

// A picked setting: slots 0 and 1 of carrier_selection, and the setting in force.
struct Selection {
    double phase = 0;
    Value balance;
    // the carrier button that made it; none for a press on the diagram
    QPointer<ClickableButton> button;
};

class DiversityMapWidget : public QFrame {
    Q_OBJECT
public:
    // Commands: "diversity" with {norm_frequency_khz, phase, balance
    // [, carrier_offset_hz]}, "close" with null.
    using Callback = std::function<void(const std::string& command, const Value& value)>;
    DiversityMapWidget(QWidget* parent_widget, Callback callback);

    // A new map: `measurements` maps frequency keys (lower neighbour, tuned
    // channel, upper neighbour) to carrier records.
    void update_measurements(double norm_frequency_khz, const Value& measurements, int max_carriers,
                             std::string_view optimization);
    // Marks the setting in force; sends nothing.
    void update_diversity_setting(double phase, const Value& balance);
    bool is_dragging() const;
    // Moves the popup to (x, y), at least 15 pixels from the parent's right
    // edge and 30 from its top, never below 0.
    void set_pos(double x, double y);
    // The popup's position as set_pos takes it.
    QPointF pos_up() const;
    // Stores the position under diversity_map/window_pos, then sends "close".
    void on_close();

    // ---- the diagram
    void draw_diversity_diagram_background();
    // The point of a setting; balance "A", "B" or a ratio, phase in degrees.
    QPointF get_marker_pos(const Value& balance, double phase, bool ph_inverse) const;
    void draw_measurements();
    void draw_diversity_diagram_markers();
    // A press at `pos` in the diagram area's coordinates with a mouse button
    // ("left", "right", ...).
    bool on_touch_down_diagram(QPointF pos, const std::string& mouse_button);
    // The blend at v in 0..1 between selections 0 and 1.
    void on_slider_div(double v);
    // Sizes from the diagram area, then the three drawings.
    void do_layout();

    // ---- the carrier buttons
    void add_buttons(const Value& measurement, int button_box_index, const std::string& action);
    void on_press_fb(ClickableButton* button, const Value& entry, const std::string& action);

    // ---- state
    QWidget* parent_widget;
    Callback callback;
    long long diversity_balance_max;
    long long diversity_balance_max_limit;
    long long diversity_balance_max_display;
    double border;
    double label_height;
    double marker_size;
    double marker_width;
    double circle_border_width;
    std::array<QColor, 3> channel_colors;
    std::array<QColor, 3> marker_colors;
    bool first_layout = true;
    double norm_frequency_khz = 0;
    int max_carriers = 0;
    Value measurements = Value::object();
    std::array<std::optional<Selection>, 3> carrier_selection;
    double diagram_width = 0;
    double diagram_height = 0;
    double diagram_center_x = 0;
    double diagram_center_y = 0;
    // the lower layer, and the overlay with who drew each instruction
    Instructions diagram_background;
    enum class Owner { Measurements, Markers };
    std::vector<std::pair<Owner, Instruction>> diagram_overlay;
    Instructions diagram_measurement_instructions() const { return overlay_of(Owner::Measurements); }
    Instructions diagram_instruction_marker() const { return overlay_of(Owner::Markers); }

    std::array<QWidget*, 4> freq_button_boxes{};
    std::array<std::vector<ClickableButton*>, 4> freq_button_lists;

    drag_label::DragLabel* title_label;
    QLabel* freq_button_label_ln;
    QLabel* freq_button_label_c;
    QLabel* freq_button_label_optimization;
    QLabel* freq_button_label_rn;
    QWidget* diversity_diagram;
    QWidget* diversity_diagram_overlay;
    QSlider* slider_div;
    QWidget* button_close;

    // The slider's value as a fraction; and set as one.
    double slider_value() const;
    void set_slider_value(double v);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Instructions overlay_of(Owner owner) const;
    void remove_overlay(Owner owner);
    // Sends "diversity" with {norm_frequency_khz, phase, balance}.
    void send_setting(double phase, const Value& balance);
};

// The button text of a carrier: "1008.2500 (17)".
QString carrier_button_text(const Value& entry);

}  // namespace diversity_map_widget
