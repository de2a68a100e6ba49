// The analysis view of the main window: one canvas that paints the picture on
// screen (a grid, a carrier view over it, or the Spectrum view) through its
// tiled image, the four scales around it, the log-tag layer and the overlay,
// with the Lock button and the carrier info box as its only children. The
// window hands it pictures with their interfaces and asks it to draw; the
// widget asks back through one callback and reports pointer actions through
// PointerCallbacks. All geometry is kept y-up from the bottom-left corner of
// the area concerned and converted at paint and event boundaries. GUI thread.
#pragma once

#include "overview/analysis_interface.h"
#include "overview/image_overlay.h"
#include "overview/overview_picture.h"
#include "runtime/clock.h"

#include "base/json_value.h"

#include <QPushButton>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QPainter;

namespace overview_widget {

using DateTime = analysis_interface::DateTime;
using Point = std::pair<double, double>;  // (x, y), y upwards

// The picture point in the middle of the view, unzoomed, from the top-left corner.
struct OverviewAnchor {
    double x = 0;
    double y = 0;
    std::optional<DateTime> date;
};

// A logged reception over the analysis.
struct LogTagEntry {
    double frequency_khz = 0;
    DateTime date;
    std::string station;
    bool operator==(const LogTagEntry&) const = default;
};

// The layer that draws log tags over the picture (made by the log-tag code).
class LogTagLayer {
public:
    // (x, y) from the picture's bottom-left corner, or none.
    using Locate = std::function<std::optional<Point>(double frequency_khz, DateTime date)>;
    virtual ~LogTagLayer() = default;
    virtual void clear() = 0;
    virtual void set_entries(const std::vector<LogTagEntry>& entries) = 0;
    virtual void set_dim(double dim) = 0;
    virtual void set_font_size(double font_size_dp) = 0;
    // Lays the tags out anew when needed, then moves them to image_pos.
    virtual void update(const Locate& locate, Point image_pos, Point image_size) = 0;
    // Painter in Qt pixels of the visible area; `height` flips y.
    virtual void paint(QPainter& painter, double width, double height) const = 0;
};

// The carrier view's info box (made by the carrier-view code).
class CarrierInfoBox : public QWidget {
public:
    using QWidget::QWidget;
    virtual void set_info_text(const QString& text) = 0;
    virtual void set_title(const QString& title) = 0;
};

struct CarrierInfoBoxArguments {
    std::optional<std::string> iq_channel_selection;
    std::optional<std::vector<std::string>> iq_channel_selections;
    std::function<void(const std::string& command, bool state)> callback;
    std::optional<bool> xray_state;
    std::optional<bool> auto_nc_state;
};
using CarrierInfoBoxFactory = std::function<CarrierInfoBox*(const CarrierInfoBoxArguments&)>;
// Registered once by the carrier-view code.
void set_carrier_info_box_factory(CarrierInfoBoxFactory factory);

// The strip under a live analysis (made by the live-session code); the
// widget sizes and places it and paints it with the picture.
class LiveStrip {
public:
    virtual ~LiveStrip() = default;
    virtual void set_live(bool is_live) = 0;
    // Width of the view it is seen through, from the view's left edge.
    virtual void set_view_width(double width) = 0;
    // `place`: where it lies, painter pixels; `view`: the visible area.
    virtual void paint(QPainter& painter, const QRectF& place, const QRectF& view) const = 0;
};
using LiveStripFactory = std::function<std::unique_ptr<LiveStrip>()>;
// What makes the strip; none (the default) makes ::LiveStrip's.
void set_live_strip_factory(LiveStripFactory factory);

// What the pointer does over the view, for the window.
struct PointerCallbacks {
    // Pointer over the picture: the channel and moment under it, or none.
    std::function<void(std::optional<double> frequency_khz, std::optional<DateTime> date)> hover;
    // A left click on the picture without a drag.
    std::function<void(std::optional<double> frequency_khz, std::optional<DateTime> date)> click;
    // After a wheel step or a drag moved the view.
    std::function<void()> view_moved;
};

// The window's answerer: "markers" and "time_marks" are answered, "resized"
// and "locked" are notices (answered with null).
using Callback = std::function<json_value::Json(const std::string& command)>;

// Height of the live strip, dp.
double live_strip_height_dp();

class OverviewWidget : public QWidget {
    Q_OBJECT
public:
    static int scale_width_lr();   // 50 dp, whole pixels
    static int scale_height_tb();  // 30 dp, whole pixels
    static constexpr int enforced_border = 100;
    static constexpr int margin = 4;
    static constexpr double ZOOM_X_NARROW = 3.0 / 7;

    explicit OverviewWidget(QWidget* parent = nullptr);
    ~OverviewWidget() override;

    void setup(Callback callback);
    void set_pointer_callbacks(PointerCallbacks callbacks);
    void set_log_tag_layer(std::unique_ptr<LogTagLayer> layer);

    // Pictures and their interfaces (the widget does not own the interface).
    void set_analysis_picture(std::shared_ptr<overview_picture::Picture> picture,
                              analysis_interface::InterfaceBase* interface);
    void set_analysis_interface(analysis_interface::InterfaceBase* interface);
    void show_analysis(int minimum_height);
    void select_initial_zoom(int minimum_height);
    // The picture's own first zoom, else the one select_initial_zoom picks.
    void start_at_initial_zoom(int minimum_height);
    // The zoom and the image's place, to come back to a view as it was left.
    struct ViewState {
        double zoom_x = 1, zoom_y = 1;
        Point pos{0, 0};
    };
    std::optional<ViewState> view_state() const;
    // The picture just handed over shown at a state taken of its view where
    // the picture has that zoom, else at its initial zoom (as a load shows it).
    void show_view_state(const std::optional<ViewState>& state, int minimum_height);
    void reload_screen(bool keep_pos = false, std::optional<Point> new_pos = std::nullopt);
    void set_zoom_levels(std::vector<double> zoom_levels_x, std::vector<double> zoom_levels_y, bool keep_zoom = false);
    void use_picture_zoom_levels(bool keep_zoom = false);
    double default_zoom_x() const;
    std::size_t _default_zoom_index_x() const;

    bool is_carrier_view() const;
    bool have_image() const { return _active_overview_image != nullptr; }
    overview_picture::CarrierViewPicture* carrier_view() const;
    std::shared_ptr<const analysis_interface::CarrierViewEntry> channel_image_parameters() const;
    std::optional<std::string> channel_image_iq_selection() const;
    std::optional<std::string> current_channel_image_key() const;
    std::shared_ptr<overview_picture::Picture> analysis_picture() const;
    // Names the analysis picture: changes whenever another picture object is
    // handed over or the overview is cleared, so holders need not keep it.
    std::uint64_t analysis_picture_serial() const { return _analysis_picture_serial; }
    analysis_interface::InterfaceBase* interface() const { return analysis_interface; }

    // Layout, zoom and pan.
    Point view_center() const;
    void align_content();
    void on_image_container_size(Point size);
    void zoom(int x, int y);
    std::pair<int, int> _steps_toward_common_zoom(int step) const;
    void zoom_at(Point touch_pos, const std::string& region, bool zoom_in);
    static double nearest_zoom_level(const std::vector<double>& levels, double current);
    bool pan_begin();
    bool pan_move(const std::string& region, double delta_x, double delta_y);
    bool pan_page(bool forward);
    bool is_panning() const { return have_image() && img_spec_pos_pre.has_value(); }

    // Anchors and the lock.
    std::optional<OverviewAnchor> get_overview_anchor() const;
    void apply_overview_anchor(const std::optional<OverviewAnchor>& anchor);
    double _anchor_offset_y(const OverviewAnchor& anchor) const;
    std::optional<DateTime> anchor_date() const;
    bool is_locked() const;
    void set_locked(bool locked);
    void show_lock_button(bool visible);
    bool marker_pos_in_view(double x, double y) const;
    bool player_marker_in_view() const;
    void release_lock_if_marker_left_view();
    Point scroll_marker_into_view(double x, double y, bool center_x);
    QPushButton* button_lock() const { return button_lock_; }

    // Scales; the markers are asked of the owner anew.
    void reload_scales();
    void clear_scales();
    void update_time_scale_names();
    void redraw_scales_in_place();
    bool _scales_cover_view() const;
    std::pair<std::optional<analysis_interface::Span>, std::optional<analysis_interface::Span>> _scale_spans() const;
    QString label_time_left() const { return label_time_left_; }
    QString label_time_right() const { return label_time_right_; }
    bool has_scales() const { return img_scale_top_.image != nullptr; }
    // Device pixels the scales are drawn with to a pixel of the view: the
    // whole number nearest the display's scaling (1 up to 1.75).
    int scale_ratio() const;
    // What windowed scales were drawn for (none: drawn whole).
    std::optional<analysis_interface::Span> scale_span_x() const { return _scale_span_x; }
    std::optional<analysis_interface::Span> scale_span_y() const { return _scale_span_y; }

    // Conversions; positions in the widget's own y-up coordinates
    // ("window" coordinates) or the image container's.
    std::string touch_region(Point pos) const;
    bool view_collide(Point pos) const;
    bool carrierview_floater_collide(Point pos) const;
    Point to_image_widget(double x, double y) const;
    std::optional<double> frequency_axis_origin_x() const;
    std::optional<double> conv_x_to_frequency(double x) const;
    std::optional<double> conv_frequency_to_x(double frequency_khz) const;
    std::optional<DateTime> conv_y_to_date(double y) const;
    std::optional<double> conv_date_to_y(DateTime date) const;
    std::optional<double> conv_frequency_offset_to_x(double frequency_offset) const;
    std::optional<double> conv_x_to_frequency_offset(double x) const;

    // Overlay.
    void set_crosshair(double x, double y);
    void hide_crosshair();
    // The readout: the channel, and the moment when given.
    void set_frequency_hover(double x, double y, double frequency_khz, std::optional<DateTime> date = std::nullopt);
    void hide_frequency_hover();
    void set_frequency_hover_font_size(double font_size_dp);
    void set_player_marker(double x, double y, double zoom);
    void set_player_passband(std::pair<double, double> passband_hz);
    void hide_player_marker();
    void set_cochannel_carrier(std::optional<std::pair<double, double>> carrier);
    void redraw_cochannel_marker();
    std::optional<double> _cochannel_carrier_x() const;
    void commit_player_marker();
    double player_marker_zoom() const;
    const image_overlay::ImageOverlay& image_overlay() const { return image_overlay_; }

    // Log tags.
    void set_log_tags(const std::vector<LogTagEntry>& entries, double dim = 0);
    void set_log_tags_font_size(double font_size_dp);
    void redraw_log_tags();
    std::optional<Point> log_tag_position(double frequency_khz, DateTime date) const;

    // Live strip and live refresh.
    void show_live_strip(bool visible, bool live = false);
    void set_live_state(bool live);
    void _update_live_strip();
    void _apply_live_strip(bool visible);
    bool have_live_strip() const { return live_strip != nullptr; }
    // None while no strip is wanted, else {"live": bool}.
    json_value::Json live_strip_state() const;
    void position_live_strip();
    // Container coordinates.
    bool live_strip_contains(Point pos) const;
    Point live_marker_pos(std::optional<double> x) const;
    // (x, y, width, height) of the strip in container coordinates.
    std::optional<std::pair<Point, Point>> live_strip_geometry() const;
    bool refresh_after_live_update(std::optional<DateTime> anchor_date = std::nullopt);

    // Carrier-view cover.
    bool enter_carrier_view(std::shared_ptr<overview_picture::CarrierViewPicture> picture,
                            analysis_interface::InterfaceBase* interface);
    void show_carrier_view(bool key_changed);
    bool refresh_carrier_view();
    void leave_carrier_view();
    void show_overview_after_carrier_view();
    void carrier_view_left_live();
    std::optional<std::string> carrier_view_frequency_text(double frequency_khz) const;
    void show_carrier_info_box(bool show_widget, const CarrierInfoBoxArguments& arguments = {});
    bool carrier_info_box_collide(Point pos) const;
    void set_carrier_info_text(const QString& text);
    void set_carrier_info_title(const QString& title);
    QWidget* carrierview_floater() const { return carrierview_floater_; }
    void clear();

    // The image on screen: position y-up in container coordinates, size.
    std::optional<Point> image_pos() const;
    std::optional<Point> image_size() const;
    void set_image_pos(double x, double y);
    // Visible area size.
    Point view_size() const;
    // Widget rectangles of the frame's areas (Qt coordinates).
    QRect image_container_rect() const { return image_area_; }
    QRect scale_rect(const std::string& location) const;

    double zoom_factor_x = 1;
    double zoom_factor_y = 1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Covered {
        std::shared_ptr<overview_picture::Picture> picture;
        analysis_interface::InterfaceBase* interface;
        std::pair<double, double> zoom;
        std::optional<OverviewAnchor> anchor;
    };
    // A scale strip drawn at `ratio` device pixels to a pixel of the view,
    // so that it is sharp at the display's scaling.
    struct ScaleImage {
        std::shared_ptr<tiled_image::TiledImage> image;
        Point pos{0, 0};
        int ratio = 1;
        double width() const { return double(image->width()) / ratio; }
        double height() const { return double(image->height()) / ratio; }
    };
    // Whole scales already drawn for this picture and interface, by what
    // they show: a zoom back to a level reuses them.
    struct ScaleKey {
        std::string location;
        double zoom;
        std::string annotations;
        bool operator<(const ScaleKey& o) const
        {
            return std::tie(location, zoom, annotations) < std::tie(o.location, o.zoom, o.annotations);
        }
    };
    std::shared_ptr<tiled_image::TiledImage> scale_image(const ScaleKey& key,
                                                         const std::function<std::unique_ptr<tiled_image::TiledImage>()>& draw);
    void forget_scales() { scale_cache_.clear(); }

    void _show_picture(std::shared_ptr<overview_picture::Picture> picture);
    void on_lock_state(bool locked);
    void _reload_windowed_scales();
    // Draws the four scales with the markers the last reload asked for.
    void draw_scales();
    std::pair<std::pair<double, double>, std::pair<double, double>> _visible_spans() const;
    void layout_frame();
    Point event_pos(const QPointF& qt_pos) const;
    void hover_at(Point pos);
    json_value::Json ask(const std::string& command);
    void paint_scale(QPainter& painter, const ScaleImage& scale, const QRect& area) const;

    Callback callback;
    PointerCallbacks pointer_;
    analysis_interface::InterfaceBase* analysis_interface = nullptr;
    std::vector<double> _zoom_levels_x;
    std::vector<double> _zoom_levels_y;
    std::shared_ptr<overview_picture::Picture> _picture;
    overview_picture::Image* _active_overview_image = nullptr;
    // the picture the image on screen belongs to, kept until the image goes
    std::shared_ptr<overview_picture::Picture> image_owner_;
    Point image_pos_{0, 0};
    std::optional<Covered> _covered;
    std::uint64_t _analysis_picture_serial = 0;
    std::optional<OverviewAnchor> _returning_anchor;
    double _player_passband_reach_hz = 0;
    std::optional<std::pair<double, double>> _cochannel_carrier;
    CarrierInfoBox* _carrier_info_box = nullptr;
    ScaleImage img_scale_top_, img_scale_bottom_, img_scale_left_, img_scale_right_;
    std::optional<analysis_interface::Span> _scale_span_x, _scale_span_y;
    // the markers of the last reload and their text, which windowed scales
    // drawn anew for a moved view keep (millions of bookmarks cost seconds to ask)
    json_value::Json _markers;
    std::string _marker_key;
    ClockEvent _scale_reload_event;
    std::map<ScaleKey, std::shared_ptr<tiled_image::TiledImage>> scale_cache_;
    std::optional<Point> img_spec_pos_pre;
    std::optional<Point> _image_container_size;
    image_overlay::ImageOverlay image_overlay_;
    std::unique_ptr<LogTagLayer> log_tag_overlay_;
    std::unique_ptr<LiveStrip> live_strip;
    Point live_strip_pos_{0, 0};
    Point live_strip_size_{0, 0};
    bool _live_strip_wanted = false;
    bool _live_strip_live = false;
    QString label_time_left_, label_time_right_;
    QPushButton* button_lock_;
    QWidget* carrierview_floater_;
    QRect view_box_, image_area_, top_area_, bottom_area_, left_area_, right_area_, corner_left_, corner_right_;
    // pointer state of a press
    std::optional<Point> press_pos_;
    std::string press_region_;
    bool dragging_ = false;
};

} // namespace overview_widget
