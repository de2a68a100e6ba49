// The player panel's bandpass display: the smoothed IF spectrum of the audio
// being heard over a two-zone background with grid and kHz scale, the
// passband as a light rectangle and up to four notches as red ones, edited
// with the pointer. The passband follows the demodulator's rules, is kept per
// frequency and demodulator in the channel's player parameters and reaches
// the radio on every change.
//
// Model coordinates are the widget's own, origin at the bottom left, y
// upwards, in pixels (a pixel is a dp here); painting and the pointer events
// convert at the border. Frequencies are offsets in Hz from the middle of the
// display, the frequency the player plays around.
#pragma once

#include "player/player_controller.h"
#include "radio/spectrum_display.h"

#include "base/json_value.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bandpass_widget {

using Record = json_value::Json;
using Entry = player_controller::PlayerParameters::Entry;
using Rgba = std::array<double, 4>;
using Point = std::pair<double, double>;

// The widget's parent, the player panel.
class BandpassParent {
public:
    virtual ~BandpassParent() = default;
    // Every passband change, Hz.
    virtual void on_bandpass(double center, double bandwidth) = 0;
    // A double click at offset_hz; true when the player retuned there.
    virtual bool on_bandpass_center_on(double offset_hz) = 0;
};

// A pointer event as the handlers take it: the position in the coordinates
// of the widget's parent, which here are the widget's own (y upwards); the
// button "left", "right", "middle" or a wheel notch ("scrollup", ...).
struct Touch {
    double x = 0, y = 0;
    std::string button;
    bool is_double_tap = false;
    bool is_mouse_scrolling = false;
};

// A rectangle of the model: bottom-left corner and size, pixels.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// One shape of the background: a filled rectangle or a line from (x, y) to
// (x + width, y + height).
struct Shape {
    enum Kind { RECTANGLE, LINE } kind;
    Rgba color;
    Rect rect;
};

// A scale label: its text in a rectangle of the rendered text's size.
struct Label {
    QString text;
    Rect rect;
};

class BandpassWidget : public QWidget, public player_controller::PlayerBandpass {
    Q_OBJECT
public:
    static constexpr std::size_t MAX_BANDSTOPS = 4;
    static constexpr double NEW_BANDSTOP_WIDTH_HZ = 200;
    static constexpr double TOLERANCE_PX = 5;

    explicit BandpassWidget(QWidget* parent = nullptr);

    // ---- model
    void set_parent_callback(BandpassParent* parent) { callback = parent; }
    void set_callback(std::function<void(double center_hz, double bandwidth_hz)> callback) override;
    void set_callback_bandstop(
        std::function<void(const std::vector<std::pair<double, double>>& bandstops)> callback) override;
    void set_callback_status_bar(std::function<void(const std::string& text)> callback) override;
    void set_demodulator(const std::string& demodulator, std::optional<int> tone_offset_hz = std::nullopt);
    void set_tone_offset(std::optional<int> tone_offset_hz);
    // The channel's map: keeps it and writes every change into it; null
    // changes nothing.
    void set_player_parameters(std::shared_ptr<Entry> player_parameters_frequency) override;
    void on_bandwidth(double bw);
    double get_bandpass_center_hz() const override { return _bandpass_center; }
    double get_bandpass_width_hz() const override { return _bandpass_bandwidth; }
    // The one way to set the passband: limited, placed, reported, stored.
    void _set_bandpass(double center, double bandwidth);
    // (centre on the 10 Hz raster, width on the 20 Hz raster), the lower edge
    // above the BFO of a tone demodulator.
    std::pair<double, double> _passband_limited(double center, double bandwidth) const;
    std::string _get_parameter_string(const std::string& parameter) const;
    void _update_view();
    void _on_changed_bandstops();
    // The notches, each [frequency Hz, width Hz]: the channel's "bandstops"
    // list once parameters are applied, a list of the widget's own before.
    Record& _bandstop_list();
    std::size_t bandstop_count() { return _bandstop_list().size(); }
    std::pair<double, double> bandstop(std::size_t i);

    // ---- pointer
    std::string get_mouse_location(Point pos) const;
    void on_touch_down(const Touch& touch);
    void on_touch_move(const Touch& touch);
    void on_touch_up(const Touch& touch);
    // Pointer positions over the widget, and the pointer leaving it.
    void on_mouse_pos(Point pos);
    void on_mouse_pos_outside();
    // The new notch's index, none when the list is full.
    std::optional<std::size_t> _on_new_bandstop(double frequency);
    void _update_status_bar_notch(std::pair<double, double> filter_geometry);
    void _update_status_bar_bandpass();
    // "arrow", "hand", "crosshair" or "size_we", also set as the widget's cursor.
    void set_pointer_shape(const std::string& shape);

    // ---- drawing
    void _draw_background();
    void draw_frequency_scale();
    // 1, 2 or 4; none redraws at the zoom in force.
    void on_zoom(std::optional<int> zoom = std::nullopt);
    // The layout hook: the size changed.
    void do_layout();
    // Spectra that became audible, oldest first.
    void fftdata(const std::vector<spectrum_display::BlockSpectrum>& frames);
    void _draw_spectrum();
    // Everything the widget shows, in Qt's coordinates.
    void paint(QPainter& painter) const;

    // ---- fields (Hz unless named otherwise; px are pixels)
    double _display_border = 15;  // px
    int _zoom_factor = 1;
    const double _hz_per_pixel = 46.875;
    double _hz_per_pixel_dem = 46.875;
    double _displayed_db_max = 96;
    std::optional<double> _touch_initial_x, _touch_initial_y;
    double _bandpass_bandwidth = 7000;
    std::optional<double> _bandpass_bandwidth_org;
    double _bandpass_bandwidth_min = 1000;
    double _bandstop_raster = 40;
    double _bandpass_raster = 200;
    const double _bandstop_bandwidth_min = 40;
    const double _bandstop_bandwidth_max = 5000;
    double _bandpass_center = 0;
    std::optional<double> _bandpass_center_org;
    std::function<void(double, double)> _radio_callback_bandpass;
    std::function<void(const std::vector<std::pair<double, double>>&)> _callback_bandstop;
    std::function<void(const std::string&)> _callback_status_bar;
    std::string _mouse_location = "outside";
    Rect _bandpass_rect;  // placed by _update_view
    std::array<Rect, MAX_BANDSTOPS> _bandstop_rect_list;
    // The trace's points x0, y0, x1, y1, ...; none before the first layout.
    std::optional<std::vector<double>> _fft_spectrum_line_points;
    spectrum_display::SpectrumAverage _spectrum_average;
    std::vector<Shape> _instructions_background;
    std::vector<Label> bandpass_scale;
    std::shared_ptr<Entry> _player_parameters_frequency;
    int _bandstop_y = 0;  // px, where the notch zone begins
    std::optional<double> _bandstop_frequency_org, _bandstop_rect_xpos_org;
    const Point _rbs_idlepos{-100, 0};
    const Point _rbs_idlesize{0, 0};
    bool _show_hints = false;
    double hints_opacity = 0;
    std::string _demodulator = "AM";
    std::optional<int> _tone_offset_hz;
    double _max_offset_hz = 0;
    BandpassParent* callback = nullptr;
    std::string pointer_shape = "arrow";
    // The size of the last layout, px; 0 while the widget has none.
    double layout_width = 0, layout_height = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Touch touch_at(const QPointF& position, std::string button) const;
    bool in_parent(const Touch& touch) const;
    double offset_hz_at(double x) const;
    // The widest offset a notch keeps when parameters are applied: half the
    // width on the demodulator's scale.
    double bandstop_limit_hz() const;
    void show_status(const std::string& text);
    void paint_background(QPainter& painter) const;
    Record own_bandstops_ = Record::array();
    QFont scale_font_, hint_font_;
    mutable QImage background_cache_;
    mutable bool background_dirty_ = true;
};

}  // namespace bandpass_widget
