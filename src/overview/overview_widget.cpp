/*
 * Draws a zoomable overview image framed by four scales, with overlays, log tags and a live strip,
 * and turns mouse input into panning, zooming and readings. A picture supplies images for each
 * zoom pair, while an interface object converts pixels to frequencies and dates and draws the
 * scales. Positions are measured upwards from the bottom left; only the QRect layout and the
 * painting count downwards. A change normally runs zoom levels, zoom factors, reload_screen(),
 * reload_scales(), then align_content(), which clamps the image and lets everything attached to it
 * follow. A carrier view can temporarily cover the analysis, whose state waits in _covered.
 */
#include "overview/overview_widget.h"

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/preferences.h"
#include "base/time_display.h"
#include "overview/live_strip.h"
#include "overview/log_tag_overlay.h"
#include "overview/scale_drawing.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace overview_widget {

namespace {

// Qt's logical pixels already are dp.
double dp(double value) { return value; }

constexpr double LIVE_STRIP_HEIGHT_DP = 44;
constexpr int FLOATER_INSET = 3;
constexpr double FLOATER_WIDTH_DP = 220;
constexpr double FLOATER_HEIGHT_DP = 118;
constexpr double SCALE_RELOAD_DELAY_S = 0.05;
constexpr double TIME_LABEL_FONT_DP = 12;

CarrierInfoBoxFactory& info_box_factory()
{
    static CarrierInfoBoxFactory factory;
    return factory;
}

// Both edges included, as the toolkit's hit test of the design.
bool collide(const QRect& r, double x, double y)
{
    // The far edges are left + width and top + height, one pixel beyond QRect's own right() and
    // bottom(). Neighbouring areas therefore share their border line, and the order in which a
    // caller tests them decides who gets it.
    return x >= r.left() && x <= r.left() + r.width() && y >= r.top() && y <= r.top() + r.height();
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double round_even(double v) { return std::nearbyint(v); }

// Exact comparison works for zoom factors because they are normally copied out of these same
// lists, not computed.
bool contains(const std::vector<double>& levels, double value)
{
    return std::find(levels.begin(), levels.end(), value) != levels.end();
}

// Yields levels.size() when the value is missing, so callers check with contains() first.
std::ptrdiff_t index_of(const std::vector<double>& levels, double value)
{
    return std::find(levels.begin(), levels.end(), value) - levels.begin();
}

// The factories live in function-local statics, so they are constructed on first use and can be
// set before a widget exists. They are shared by all widgets of the process.
LiveStripFactory& live_strip_factory()
{
    static LiveStripFactory factory;
    return factory;
}

} // namespace

void set_live_strip_factory(LiveStripFactory factory) { live_strip_factory() = std::move(factory); }

void set_carrier_info_box_factory(CarrierInfoBoxFactory factory) { info_box_factory() = std::move(factory); }

double live_strip_height_dp() { return LIVE_STRIP_HEIGHT_DP; }

int OverviewWidget::scale_width_lr()
{
    static const int value = static_cast<int>(dp(50));
    return value;
}

int OverviewWidget::scale_height_tb()
{
    static const int value = static_cast<int>(dp(30));
    return value;
}

// The default callback answers every command with a null Json, so ask() works before setup() has
// been called.
OverviewWidget::OverviewWidget(QWidget* parent)
    : QWidget(parent), callback([](const std::string&) { return json_value::Json(); }),
      button_lock_(new QPushButton("Lock", this)), carrierview_floater_(new QWidget(this))
{
    // Without tracking, Qt reports moves only while a button is held, and the crosshair could not
    // follow a free pointer.
    setMouseTracking(true);
    // Qt no longer clears the background for this widget, so paintEvent() has to fill the whole
    // exposed rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont font = button_lock_->font();
    font.setPixelSize(static_cast<int>(dp(12)));
    button_lock_->setFont(font);
    button_lock_->setCheckable(true);
    // Checked before the toggled signal is connected, so starting out locked does not send
    // "locked" through the callback.
    button_lock_->setChecked(true);
    show_lock_button(false);
    connect(button_lock_, &QPushButton::toggled, this, [this](bool down) { on_lock_state(down); });
    carrierview_floater_->resize(static_cast<int>(dp(FLOATER_WIDTH_DP)), static_cast<int>(dp(FLOATER_HEIGHT_DP)));
    carrierview_floater_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_frame();
}

// The scheduled reload captures this, so it must not fire once the widget is gone.
OverviewWidget::~OverviewWidget() { _scale_reload_event.cancel(); }

void OverviewWidget::setup(Callback cb) { callback = std::move(cb); }

void OverviewWidget::set_pointer_callbacks(PointerCallbacks callbacks) { pointer_ = std::move(callbacks); }

// A null layer is allowed and turns log tags off. Entries handed to set_log_tags() while there was
// no layer were not stored, so a new layer has to be filled afterwards.
void OverviewWidget::set_log_tag_layer(std::unique_ptr<LogTagLayer> layer)
{
    log_tag_overlay_ = std::move(layer);
    redraw_log_tags();
}

json_value::Json OverviewWidget::ask(const std::string& command) { return callback(command); }

// ---- frame -----------------------------------------------------------------

void OverviewWidget::layout_frame()
{
    // Lays out a 3 by 3 grid: fixed 50 by 30 corners, scales along the edges, and the image in
    // what remains. At 800 by 600 the image area is 700 by 540 at (50, 30), and the lock button
    // takes the corner at (750, 570). These rectangles count downwards from the top, as Qt does.
    const int w = width(), h = height();
    const int sw = scale_width_lr(), sh = scale_height_tb();
    // Clamped at zero so that a widget smaller than its frame gets empty areas, not negative
    // sizes.
    const int mid_w = std::max(0, w - 2 * sw), mid_h = std::max(0, h - 2 * sh);
    // Everything except the bottom scale row; hover_at() treats a pointer below it as having left
    // the view.
    view_box_ = QRect(0, 0, w, std::max(0, h - sh));
    corner_left_ = QRect(0, 0, sw, sh);
    top_area_ = QRect(sw, 0, mid_w, sh);
    corner_right_ = QRect(sw + mid_w, 0, sw, sh);
    left_area_ = QRect(0, sh, sw, mid_h);
    image_area_ = QRect(sw, sh, mid_w, mid_h);
    right_area_ = QRect(sw + mid_w, sh, sw, mid_h);
    bottom_area_ = QRect(sw, sh + mid_h, mid_w, sh);
    button_lock_->setGeometry(sw + mid_w, sh + mid_h, sw, sh);
    // Derived from the floater's current size, so layout_frame() must run again after each resize
    // of the floater. A 220 by 118 floater in the 700 by 540 area lands at (527, 449).
    carrierview_floater_->move(image_area_.left() + image_area_.width() - FLOATER_INSET - carrierview_floater_->width(),
                               image_area_.top() + image_area_.height() - FLOATER_INSET -
                                   carrierview_floater_->height());
}

void OverviewWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The areas have to be current first, because both calls below read image_area_.
    layout_frame();
    image_overlay_.do_layout(image_area_.width(), image_area_.height());
    on_image_container_size({static_cast<double>(image_area_.width()), static_cast<double>(image_area_.height())});
}

QRect OverviewWidget::scale_rect(const std::string& location) const
{
    if (location == "top")
        return top_area_;
    if (location == "bottom")
        return bottom_area_;
    if (location == "left")
        return left_area_;
    // Any name other than the three above, not just "right", ends here.
    return right_area_;
}

Point OverviewWidget::view_size() const
{
    return {static_cast<double>(image_area_.width()), static_cast<double>(image_area_.height())};
}

std::optional<Point> OverviewWidget::image_pos() const
{
    if (!_active_overview_image)
        return std::nullopt;
    return image_pos_;
}

std::optional<Point> OverviewWidget::image_size() const
{
    if (!_active_overview_image)
        return std::nullopt;
    return Point{static_cast<double>(_active_overview_image->width()),
                 static_cast<double>(_active_overview_image->height())};
}

void OverviewWidget::set_image_pos(double x, double y)
{
    image_pos_ = {x, y};
    update();
}

// ---- pictures ----------------------------------------------------------------

void OverviewWidget::set_analysis_picture(std::shared_ptr<overview_picture::Picture> picture,
                                          analysis_interface::InterfaceBase* interface)
{
    // Compared with the analysis picture, not with what is on screen, so a carrier view on top
    // does not count as a change. Setting the same picture again leaves the serial alone.
    if (picture != analysis_picture())
        ++_analysis_picture_serial;
    if (_covered) {
        // shown when the carrier view is closed
        _covered->picture = std::move(picture);
        _covered->interface = interface;
        return;
    }
    // Reached only when no carrier view covers the analysis. The interface changes before the
    // picture so that both belong together by the time something is drawn.
    analysis_interface = interface;
    forget_scales();
    _show_picture(std::move(picture));
}

void OverviewWidget::set_analysis_interface(analysis_interface::InterfaceBase* interface)
{
    analysis_interface = interface;
    forget_scales();
}

// Swaps the picture on screen and tells the old and new one about it. It loads no image:
// _active_overview_image still points into the old picture, kept alive by image_owner_, until
// reload_screen() runs.
void OverviewWidget::_show_picture(std::shared_ptr<overview_picture::Picture> picture)
{
    if (picture == _picture)
        return;
    forget_scales();
    if (_picture)
        _picture->set_on_screen(false);
    _picture = std::move(picture);
    if (_picture) {
        // The picture is shared and may outlive the widget, so its repaint hook holds a QPointer
        // that becomes null when the widget is destroyed.
        _picture->set_repaint([self = QPointer<OverviewWidget>(this)] {
            if (self)
                self->update();
        });
        _picture->set_on_screen(true);
    }
}

// The order matters: the zoom is chosen from the levels, the image depends on the zoom, and
// align_content() can place the scales only after they have been drawn.
void OverviewWidget::show_analysis(int minimum_height)
{
    if (!_picture)
        return;
    _zoom_levels_x = _picture->zoom_levels_x();
    _zoom_levels_y = _picture->zoom_levels_y();
    start_at_initial_zoom(minimum_height);
    reload_screen();
    reload_scales();
    align_content();
    show_lock_button(true);
}

void OverviewWidget::start_at_initial_zoom(int minimum_height)
{
    if (const auto zoom = _picture->initial_zoom()) {
        zoom_factor_x = zoom->first;
        zoom_factor_y = zoom->second;
    } else {
        select_initial_zoom(minimum_height);
    }
}

// The result can be passed to show_view_state() later to return to the same zoom and position.
std::optional<OverviewWidget::ViewState> OverviewWidget::view_state() const
{
    if (!have_image())
        return std::nullopt;
    return ViewState{zoom_factor_x, zoom_factor_y, image_pos_};
}

void OverviewWidget::show_view_state(const std::optional<ViewState>& state, int minimum_height)
{
    if (!_picture)
        return;
    _zoom_levels_x = _picture->zoom_levels_x();
    _zoom_levels_y = _picture->zoom_levels_y();
    // A saved state is used only if both factors still occur in the picture's levels; otherwise
    // the view starts afresh, position included.
    if (state && contains(_zoom_levels_x, state->zoom_x) && contains(_zoom_levels_y, state->zoom_y)) {
        zoom_factor_x = state->zoom_x;
        zoom_factor_y = state->zoom_y;
        reload_screen(false, state->pos);
    } else {
        start_at_initial_zoom(minimum_height);
        reload_screen();
    }
    reload_scales();
}

// Picks a starting zoom in two passes sharing the index i: first both axes grow together until the
// image fills half the view in one direction, then the vertical zoom alone grows until there are
// enough lines.
void OverviewWidget::select_initial_zoom(int minimum_height)
{
    const std::size_t o = _default_zoom_index_x();
    std::size_t i = 0;
    const auto [view_w, view_h] = view_size();
    // The horizontal index starts at the default level and the vertical one at 0, so equal steps
    // keep the two axes in their common proportion. A level with no image is passed over. In a 700
    // by 540 view the search stops at a height of 270 or a width of 350.
    while (o + i < _zoom_levels_x.size() && i < _zoom_levels_y.size()) {
        zoom_factor_x = _zoom_levels_x[o + i];
        zoom_factor_y = _zoom_levels_y[i];
        const overview_picture::Image* image = _picture->image(zoom_factor_x, zoom_factor_y);
        if (image && (image->height() >= view_h / 2 || image->width() >= view_w / 2))
            break;
        ++i;
    }
    // Starts again at the level where the first pass stopped, so that level is kept if it already
    // has enough lines. With minimum_height 400 and 100 lines at zoom 1, 200 at zoom 2, it stops
    // at 2. Without an interface the test cannot succeed and the last vertical level is taken.
    while (i < _zoom_levels_y.size()) {
        zoom_factor_y = _zoom_levels_y[i];
        if (analysis_interface &&
            analysis_interface->get_num_lines(zoom_factor_y) >= minimum_height / 2.0)
            break;
        ++i;
    }
}

// Fetches the image for the current zoom factors and decides where it goes. With keep_pos the old
// position stays, provided an image was shown; with new_pos that point is used; with neither the
// image gets a default placement. Nothing is clamped here, which is left to align_content().
void OverviewWidget::reload_screen(bool keep_pos, std::optional<Point> new_pos)
{
    Point pos = new_pos.value_or(Point{0, 0});
    if (_active_overview_image) {
        if (keep_pos)
            pos = image_pos_;
        // The raw pointer is dropped before the owner, since the image belongs to the picture that
        // image_owner_ keeps alive.
        _active_overview_image = nullptr;
        image_owner_.reset();
    }
    if (!_picture)
        return;
    _active_overview_image = _picture->image(zoom_factor_x, zoom_factor_y);
    if (!_active_overview_image)
        return;
    // Holds the picture for as long as the raw image pointer is in use, even if _picture is
    // replaced in between.
    image_owner_ = _picture;
    if (!keep_pos && !new_pos) {
        const auto [W, H] = view_size();
        const double w = _active_overview_image->width(), h = _active_overview_image->height();
        if (_picture->is_carrier_view()) {
            // Centred across even when wider than the view, with the top edge at the top of the
            // view: since y is the image's bottom edge, that is H - h. A width of 1000 in a view
            // of 700 gives x = -150.
            pos = {std::trunc((W - w) / 2), H - h};
        } else {
            // An image that fits is centred; a larger one shows its left and top edges. In a 700
            // by 540 view, 300 by 240 is placed at (200, 150) and 1000 by 900 at (0, -360).
            pos = {W > w ? std::trunc((W - w) / 2) : 0, H > h ? std::trunc((H - h) / 2) : H - h};
        }
    }
    image_pos_ = pos;
    update();
}

void OverviewWidget::set_zoom_levels(std::vector<double> zoom_levels_x, std::vector<double> zoom_levels_y,
                                     bool keep_zoom)
{
    _zoom_levels_x = std::move(zoom_levels_x);
    _zoom_levels_y = std::move(zoom_levels_y);
    // With keep_zoom the factors may no longer occur in the new lists; zoom() deals with that when
    // the next step is taken.
    if (!keep_zoom) {
        zoom_factor_x = default_zoom_x();
        if (!_zoom_levels_y.empty())
            zoom_factor_y = _zoom_levels_y.front();
    }
}

void OverviewWidget::use_picture_zoom_levels(bool keep_zoom)
{
    if (_picture)
        set_zoom_levels(_picture->zoom_levels_x(), _picture->zoom_levels_y(), keep_zoom);
}

double OverviewWidget::default_zoom_x() const
{
    const std::size_t i = _default_zoom_index_x();
    return i < _zoom_levels_x.size() ? _zoom_levels_x[i] : zoom_factor_x;
}

// Finds the level that counts as normal width. If the first level is the narrow variant of the
// second, that is the second; otherwise it is the level equal to 1, or the first if there is none.
// The product is compared with a relative tolerance because it may not be exact in floating point.
std::size_t OverviewWidget::_default_zoom_index_x() const
{
    const auto& l = _zoom_levels_x;
    if (l.size() > 1 && std::abs(l[0] - l[1] * ZOOM_X_NARROW) <= 1e-9 * std::max(std::abs(l[0]), std::abs(l[1] * ZOOM_X_NARROW)))
        return 1;
    const auto it = std::find(l.begin(), l.end(), 1.0);
    return it == l.end() ? 0 : static_cast<std::size_t>(it - l.begin());
}

bool OverviewWidget::is_carrier_view() const { return _picture && _picture->is_carrier_view(); }

// The cast is unchecked and relies on is_carrier_view() being true only for a CarrierViewPicture.
// Callers use the null result as their test for being in a carrier view.
overview_picture::CarrierViewPicture* OverviewWidget::carrier_view() const
{
    return is_carrier_view() ? static_cast<overview_picture::CarrierViewPicture*>(_picture.get()) : nullptr;
}

std::shared_ptr<const analysis_interface::CarrierViewEntry> OverviewWidget::channel_image_parameters() const
{
    const auto* cv = carrier_view();
    return cv ? cv->parameters : nullptr;
}

std::optional<std::string> OverviewWidget::channel_image_iq_selection() const
{
    const auto* cv = carrier_view();
    return cv ? std::optional(cv->iq_channel_selection) : std::nullopt;
}

std::optional<std::string> OverviewWidget::current_channel_image_key() const
{
    const auto* cv = carrier_view();
    return cv ? std::optional(cv->datakey) : std::nullopt;
}

// The analysis's own picture, whether on screen or waiting beneath a carrier view.
std::shared_ptr<overview_picture::Picture> OverviewWidget::analysis_picture() const
{
    return _covered ? _covered->picture : _picture;
}

// ---- layout, zoom and pan ------------------------------------------------------

Point OverviewWidget::view_center() const
{
    const auto [w, h] = view_size();
    return {w / 2, h / 2};
}

// Clamps image_pos_ and moves all that hangs on it: scales, live strip, log tags, cochannel marker
// and, during a pan, the player marker. Code that changes image_pos_ calls this afterwards unless
// its caller does.
void OverviewWidget::align_content()
{
    if (!_active_overview_image)
        return;
    const auto [W, H] = view_size();
    const double w = _active_overview_image->width(), h = _active_overview_image->height();
    auto& [x, y] = image_pos_;
    // At least enforced_border pixels of the image stay in view on each axis. With a border of 20,
    // an image 1000 wide in a view of 700 can move from -980 to 680. If view and image are too
    // small for both limits, the later test wins.
    if (x < enforced_border - w)
        x = enforced_border - w;
    if (x > W - enforced_border)
        x = W - enforced_border;
    if (y < enforced_border - h)
        y = enforced_border - h;
    if (y > H - enforced_border)
        y = H - enforced_border;
    // One scale is enough to test, because draw_scales() clears all four when one of them is
    // missing.
    if (img_scale_top_.image) {
        // A windowed scale picture begins at its span's start, not at the image's edge, so it is
        // shifted by that much. With the image at x = -1000 and a span from column 300, the scale
        // goes to -700.
        const double offset_x = _scale_span_x ? _scale_span_x->start : 0;
        const double offset_y = _scale_span_y ? _scale_span_y->start : 0;
        img_scale_top_.pos = {x + offset_x, 0};
        img_scale_bottom_.pos = {x + offset_x, 0};
        // Rows are counted downwards from the image's top edge, so the side scales hang from
        // there, lowered by the span's start.
        const double image_top = y + h - offset_y;
        img_scale_left_.pos = {0, image_top - img_scale_left_.height()};
        img_scale_right_.pos = {0, image_top - img_scale_right_.height()};
        // While panning, the drawn part of the scales may run out. The redraw is delayed, and an
        // already pending one is left to run, so a fast drag costs one redraw per delay instead of
        // one per mouse move.
        if (!_scales_cover_view() && !_scale_reload_event.is_pending())
            _scale_reload_event = Clock::instance().schedule_once([this](double) { _reload_windowed_scales(); },
                                                                   SCALE_RELOAD_DELAY_S, this);
    }
    position_live_strip();
    redraw_log_tags();
    redraw_cochannel_marker();
    if (_picture)
        _picture->view_changed(_active_overview_image, QPointF(x, y), image_area_.size());
    // Passes the total shift since the pan began, not the last step. Without a pan reference the
    // player marker is left where it is.
    if (img_spec_pos_pre)
        image_overlay_.move_player_marker(x - img_spec_pos_pre->first, y - img_spec_pos_pre->second);
    update();
}

void OverviewWidget::on_image_container_size(Point size)
{
    const auto previous = _image_container_size;
    _image_container_size = size;
    // The first call only records the size, as there is nothing to compare with; the same holds
    // after a size with a zero side.
    if (!previous || previous->first == 0 || previous->second == 0 || !_active_overview_image)
        return;
    // Moving the image by half the change keeps the same image point in the middle of the view.
    // From 700 to 800 wide the centre goes from 350 to 400, and so the image moves by 50.
    const double dx = (size.first - previous->first) / 2, dy = (size.second - previous->second) / 2;
    if (dx == 0 && dy == 0)
        return;
    image_pos_.first += dx;
    image_pos_.second += dy;
    // The pan reference moves along, so the resize does not look like a pan to align_content() and
    // a drag in progress continues without a jump.
    if (img_spec_pos_pre) {
        img_spec_pos_pre->first += dx;
        img_spec_pos_pre->second += dy;
    }
    align_content();
    ask("resized");
}

// Steps the factors along their level lists; the arguments are numbers of levels, not scale
// factors. A step past either end leaves that axis unchanged. Only the factors change, so the
// caller has to reload image and scales.
void OverviewWidget::zoom(int x, int y)
{
    // A factor missing from the list has no index to step from. It is set to the default level,
    // and that uses up this axis's step.
    if (!contains(_zoom_levels_x, zoom_factor_x)) {
        zoom_factor_x = default_zoom_x();
        x = 0;
    }
    if (!contains(_zoom_levels_y, zoom_factor_y)) {
        if (!_zoom_levels_y.empty())
            zoom_factor_y = _zoom_levels_y.front();
        y = 0;
    }
    // Equal steps mean both axes are zoomed together, which first evens out an earlier zoom of
    // only one of them.
    if (x == y && x != 0)
        std::tie(x, y) = _steps_toward_common_zoom(x);
    if (x != 0) {
        const auto n = index_of(_zoom_levels_x, zoom_factor_x) + x;
        if (n >= 0 && n < static_cast<std::ptrdiff_t>(_zoom_levels_x.size()))
            zoom_factor_x = _zoom_levels_x[static_cast<std::size_t>(n)];
    }
    if (y != 0) {
        const auto n = index_of(_zoom_levels_y, zoom_factor_y) + y;
        if (n >= 0 && n < static_cast<std::ptrdiff_t>(_zoom_levels_y.size()))
            zoom_factor_y = _zoom_levels_y[static_cast<std::size_t>(n)];
    }
}

std::pair<int, int> OverviewWidget::_steps_toward_common_zoom(int step) const
{
    const auto index_x = index_of(_zoom_levels_x, zoom_factor_x);
    const auto index_y = index_of(_zoom_levels_y, zoom_factor_y);
    const bool can_x = index_x + step >= 0 && index_x + step < static_cast<std::ptrdiff_t>(_zoom_levels_x.size());
    const bool can_y = index_y + step >= 0 && index_y + step < static_cast<std::ptrdiff_t>(_zoom_levels_y.size());
    // Counts how many levels x is ahead of y in the direction of the step, measured from x's
    // default level. With default 1, x at 3 and y at 1, x is one ahead: zooming in moves only y,
    // zooming out only x, and after that both move together.
    const auto x_ahead = (index_x - static_cast<std::ptrdiff_t>(_default_zoom_index_x()) - index_y) * step;
    // The axis that lags moves, or both when level. If the lagging one is at the end of its list,
    // the other moves on alone.
    const bool move_x = can_x && (x_ahead <= 0 || !can_y);
    const bool move_y = can_y && (x_ahead >= 0 || !can_x);
    return {move_x ? step : 0, move_y ? step : 0};
}

// Zooms by one level while keeping the image point under the pointer in place. Over a scale only
// that scale's axis changes.
void OverviewWidget::zoom_at(Point touch_pos, const std::string& region, bool zoom_in)
{
    if (!_active_overview_image)
        return;
    const auto [local_x, local_y] = to_image_widget(touch_pos.first, touch_pos.second);
    // The pointer's distance from the image's bottom left corner in unzoomed units, taken before
    // the factors change. At local_x 300, image x 100 and zoom 1 this is 200; at zoom 2 the image
    // then goes to 300 - 400 = -100.
    const double ux = round_even((local_x - image_pos_.first) / zoom_factor_x);
    const double uy = round_even((local_y - image_pos_.second) / zoom_factor_y);
    const int step = zoom_in ? 1 : -1;
    if (region == "scale_lr")
        zoom(0, step);
    else if (region == "scale_tb")
        zoom(step, 0);
    else
        zoom(step, step);
    reload_screen();
    reload_scales();
    // Replaces the default placement made by reload_screen(). Windowed scales were drawn for that
    // placement, and align_content() schedules a redraw if they do not cover the new one.
    if (_active_overview_image)
        image_pos_ = {round_even(local_x - ux * zoom_factor_x), round_even(local_y - uy * zoom_factor_y)};
    align_content();
}

// On a tie the earlier level wins, as only a strictly smaller distance replaces it: with levels 1,
// 2 and 4, a current value of 3 gives 2. An empty list returns the value unchanged.
double OverviewWidget::nearest_zoom_level(const std::vector<double>& levels, double current)
{
    if (levels.empty() || contains(levels, current))
        return current;
    double best = levels.front();
    for (double level : levels)
        if (std::abs(level - current) < std::abs(best - current))
            best = level;
    return best;
}

// Stores the position that later pan_move() deltas are measured from. The reference has to be
// reset when the pan ends, or align_content() would go on moving the player marker relative to it.
bool OverviewWidget::pan_begin()
{
    if (!_active_overview_image)
        return false;
    img_spec_pos_pre = image_pos_;
    return true;
}

// The deltas are totals since pan_begin(), not increments. When align_content() stops the image at
// a limit, the excess is not accumulated, and dragging back follows the pointer again.
bool OverviewWidget::pan_move(const std::string& region, double delta_x, double delta_y)
{
    if (!_active_overview_image || !img_spec_pos_pre)
        return false;
    const auto [ref_x, ref_y] = *img_spec_pos_pre;
    const double moved_x = ref_x + delta_x, moved_y = ref_y + delta_y;
    bool moved = true;
    if (region == "image")
        image_pos_ = {moved_x, moved_y};
    else if (region == "scale_lr")
        image_pos_ = {ref_x, moved_y};
    else if (region == "scale_tb")
        image_pos_ = {moved_x, ref_y};
    else
        moved = false;
    // An unknown region moves nothing but still returns true, since a pan is in progress.
    if (moved)
        align_content();
    release_lock_if_marker_left_view();
    return true;
}

bool OverviewWidget::pan_page(bool forward)
{
    if (!_active_overview_image)
        return false;
    const double view_w = view_size().first, image_w = _active_overview_image->width();
    if (image_w <= view_w)
        return false;
    const double step = round_even(0.8 * view_w);
    const double x = image_pos_.first;
    // Moves by 80 percent of the view but not past the image's end. With a view of 700, an image
    // of 1000 and x = 0, a full step would reach -560, but forward stops at -300. The inner min
    // and max keep an image already beyond its end from jumping back against the paging direction.
    const double new_x = forward ? std::max(x - step, std::min(x, view_w - image_w)) : std::min(x + step, std::max(x, 0.0));
    if (new_x == x)
        return false;
    // A page is handled as a complete short pan: reference, move, marker commit, and reference
    // dropped again. The commit comes before the reset, as it does on mouse release.
    pan_begin();
    image_pos_.first = new_x;
    align_content();
    commit_player_marker();
    img_spec_pos_pre.reset();
    release_lock_if_marker_left_view();
    return true;
}

// ---- anchors and the lock ------------------------------------------------------

std::optional<OverviewAnchor> OverviewWidget::get_overview_anchor() const
{
    // Describes the point at the centre of the view in unzoomed units, which makes it independent
    // of zoom and image size. Here y counts down from the image's top: height 900 at y = -360 with
    // the centre at 270 gives 270 at zoom 1. The date is left empty for the caller to fill in.
    if (!_active_overview_image)
        return std::nullopt;
    const auto [cx, cy] = view_center();
    const auto [x, y] = image_pos_;
    return OverviewAnchor{(cx - x) / zoom_factor_x, (y + _active_overview_image->height() - cy) / zoom_factor_y, {}};
}

// Reverses get_overview_anchor() at the current zoom. The result is not clamped and scales do not
// follow yet, so align_content() has to run afterwards.
void OverviewWidget::apply_overview_anchor(const std::optional<OverviewAnchor>& anchor)
{
    if (!anchor || !_active_overview_image)
        return;
    const auto [cx, cy] = view_center();
    const double pos_x = cx - anchor->x * zoom_factor_x;
    const double top = cy + _anchor_offset_y(*anchor);
    image_pos_ = {round_even(pos_x), round_even(top - _active_overview_image->height())};
    update();
}

// A date takes precedence over the stored row, because the same date may lie on a different row
// once the analysis has grown. If the interface finds no row for it, the stored row is used.
double OverviewWidget::_anchor_offset_y(const OverviewAnchor& anchor) const
{
    if (anchor.date && analysis_interface)
        if (const auto row = analysis_interface->get_image_pos_y(*anchor.date, zoom_factor_y))
            return *row;
    return anchor.y * zoom_factor_y;
}

std::optional<DateTime> OverviewWidget::anchor_date() const
{
    const auto a = get_overview_anchor();
    if (!a || !analysis_interface)
        return std::nullopt;
    return analysis_interface->get_date(a->y * zoom_factor_y, zoom_factor_y);
}

bool OverviewWidget::is_locked() const { return button_lock_->isChecked(); }

// Qt emits toggled only on a real change, so locking twice sends "locked" just once.
void OverviewWidget::set_locked(bool locked) { button_lock_->setChecked(locked); }

void OverviewWidget::on_lock_state(bool locked)
{
    if (locked)
        ask("locked");
}

void OverviewWidget::show_lock_button(bool visible)
{
    // hidden, it still takes its corner
    button_lock_->setEnabled(visible);
    button_lock_->setVisible(visible);
}

bool OverviewWidget::marker_pos_in_view(double x, double y) const
{
    return x >= 0 && x <= image_overlay_.width() && y >= 0 && y <= image_overlay_.height();
}

// With no marker drawn there is nothing that could have left the view, so this is true and the
// lock stays on.
bool OverviewWidget::player_marker_in_view() const
{
    const auto pos = image_overlay_.player_marker_drawn_pos();
    return !pos || marker_pos_in_view(pos->first, pos->second);
}

void OverviewWidget::release_lock_if_marker_left_view()
{
    if (is_locked() && !player_marker_in_view())
        set_locked(false);
}

// Scrolls the image so that the marker at (x, y) becomes visible and returns the marker's new
// position. Without an image the point comes back unchanged.
Point OverviewWidget::scroll_marker_into_view(double x, double y, bool center_x)
{
    if (!_active_overview_image)
        return {x, y};
    const double ow = image_overlay_.width(), oh = image_overlay_.height();
    if (center_x) {
        const double pos_x = image_pos_.first;
        image_pos_.first = round_even(pos_x + ow / 2 - x);
        align_content();
        // align_content() may have clamped the image short of the wanted position, so the marker
        // is moved by the distance the image really went.
        x += image_pos_.first - pos_x;
    }
    // just inside the nearest edge, with the image following
    const auto inside = [](double& v, double& image, double far) {
        double diff = 0;
        if (v < margin)
            diff = margin - v;
        // Tested after the near edge and replaces its result, so the far edge wins in a view
        // narrower than two margins. With a margin of 10 and far at 700, a marker at 720 gets diff
        // -30 and ends at 690, the image moving by the same -30.
        if (v + diff > far - margin)
            diff = far - margin - v;
        v += diff;
        image += diff;
    };
    inside(x, image_pos_.first, ow);
    inside(y, image_pos_.second, oh);
    align_content();
    return {x, y};
}

// ---- scales ------------------------------------------------------------------------

std::shared_ptr<tiled_image::TiledImage> OverviewWidget::scale_image(
    const ScaleKey& key, const std::function<std::unique_ptr<tiled_image::TiledImage>()>& draw)
{
    // windowed scales depend on the span: never kept
    if (analysis_interface->windowed_scales())
        return draw();
    // Reached for unwindowed scales, which depend only on the key. The key does not name the
    // interface, which is why changes of interface call forget_scales(). A draw that returned null
    // is tried again next time.
    auto& kept = scale_cache_[key];
    if (!kept)
        kept = draw();
    return kept;
}

// Asks for fresh markers and draws all four scales. The markers are stored, so that redraws caused
// by scrolling can use draw_scales() directly without asking again.
void OverviewWidget::reload_scales()
{
    _scale_reload_event.cancel();
    if (!analysis_interface)
        return;
    _markers = ask("markers");
    // The text form of the markers becomes part of the cache key, so changed markers lead to a new
    // drawing.
    _marker_key = _markers.dump();
    draw_scales();
}

void OverviewWidget::draw_scales()
{
    _scale_reload_event.cancel();
    // Stored before drawing because the draw calls below take these spans, and align_content()
    // later uses the same ones to place the pictures.
    std::tie(_scale_span_x, _scale_span_y) = _scale_spans();
    // drawn at the display's pixels
    const int ratio = scale_ratio();
    const scale_drawing::DrawingRatio drawing(ratio);
    const int sh = scale_height_tb(), sw = scale_width_lr();
    // The pixel ratio is in the key too, so a move to a display with another ratio does not reuse
    // pictures drawn for the old one.
    const std::string marker_key = _marker_key + " " + std::to_string(ratio);
    for (const auto& [scale, location] : {std::pair{&img_scale_top_, "top"}, std::pair{&img_scale_bottom_, "bottom"}})
        *scale = {scale_image({location, zoom_factor_x, marker_key},
                              [&, location = location] {
                                  return analysis_interface->get_scale_top_bottom(location, sh, zoom_factor_x, _markers,
                                                                                   _scale_span_x);
                              }),
                  {0, 0}, ratio};
    const auto marks_json = ask("time_marks");
    // {"start": date text or null, "end": ...}
    analysis_interface::TimeMarks time_marks;
    if (marks_json.is_object()) {
        if (const auto it = marks_json.find("start"); it != marks_json.end() && it->is_string())
            time_marks.start = helpers::string_to_date(it->get<std::string>());
        if (const auto it = marks_json.find("end"); it != marks_json.end() && it->is_string())
            time_marks.end = helpers::string_to_date(it->get<std::string>());
    }
    analysis_interface::DisplayTime to_display;
    if (auto converter = time_display::left_scale_converter())
        to_display = [converter = std::move(*converter)](DateTime date) {
            // the local clock fields, shown as the scale shows UTC ones
            return DateTime(converter(date).local.time_since_epoch());
        };
    // the left scale follows the time display settings
    const std::string time_key = marks_json.dump() + std::to_string(ratio) +
                                 preferences::get_pref("gui", "time_display_left").dump() +
                                 preferences::get_pref("gui", "time_display_offset_source").dump() +
                                 preferences::get_pref("gui", "time_display_utc_offset_h").dump();
    const double zy = zoom_factor_y;
    img_scale_left_ = {scale_image({"left", zoom_factor_y, time_key},
                                   [&] {
                                       return analysis_interface->get_scale_left_right("left", sw, zy, time_marks,
                                                                                        to_display, _scale_span_y);
                                   }),
                       {0, 0}, ratio};
    // Gets an empty converter, so unlike the left scale its key does not need the time display
    // preferences.
    img_scale_right_ = {scale_image({"right", zoom_factor_y, marks_json.dump() + std::to_string(ratio)},
                                    [&] {
                                        return analysis_interface->get_scale_left_right("right", sw, zy, time_marks,
                                                                                         {}, _scale_span_y);
                                    }),
                        {0, 0}, ratio};
    // Scales are shown as a complete set or not at all; align_content() depends on this when it
    // tests only the top one.
    if (!img_scale_top_.image || !img_scale_bottom_.image || !img_scale_left_.image || !img_scale_right_.image)
        clear_scales();
    update_time_scale_names();
    update();
}

void OverviewWidget::_reload_windowed_scales()
{
    if (!_active_overview_image || !analysis_interface)
        return;
    draw_scales();
    // Places the new pictures. The new spans reach about a view beyond the visible part, so this
    // call normally schedules no further redraw.
    align_content();
}

// The visible part of the image as columns from its left edge and rows from its top. In a 700 by
// 540 view, a 900 high image at (-300, -360) gives columns 300 to 1000 and rows 0 to 540. The
// values may lie outside the image, and an active image is required.
std::pair<std::pair<double, double>, std::pair<double, double>> OverviewWidget::_visible_spans() const
{
    const auto [vw, vh] = view_size();
    const auto [x, y] = image_pos_;
    const double top = y + _active_overview_image->height();
    return {{-x, vw - x}, {top - vh, top}};
}

std::pair<std::optional<analysis_interface::Span>, std::optional<analysis_interface::Span>>
OverviewWidget::_scale_spans() const
{
    // Empty spans mean that the scales are drawn whole.
    if (!analysis_interface || !analysis_interface->windowed_scales())
        return {};
    const auto [vw, vh] = view_size();
    if (!_active_overview_image)
        return {analysis_interface::Span{0, std::trunc(vw)}, analysis_interface::Span{0, std::trunc(vh)}};
    const auto [xs, ys] = _visible_spans();
    const double pw = _active_overview_image->width(), ph = _active_overview_image->height();
    // The visible part plus one view on each side, cut to the image, so that short pans need no
    // redraw. With columns 1000 to 1700 visible in a view of 700 and an image 5000 wide, the span
    // is 300 to 2400.
    return {analysis_interface::Span{std::trunc(std::max(0.0, xs.first - vw)), std::trunc(std::min(pw, xs.second + vw))},
            analysis_interface::Span{std::trunc(std::max(0.0, ys.first - vh)), std::trunc(std::min(ph, ys.second + vh))}};
}

bool OverviewWidget::_scales_cover_view() const
{
    // No span means whole scales, which need no redraw. The vertical span is read without a test
    // of its own because _scale_spans() sets both or neither.
    if (!_scale_span_x || !_active_overview_image)
        return true;
    const auto [xs, ys] = _visible_spans();
    const double pw = _active_overview_image->width(), ph = _active_overview_image->height();
    // The visible part is cut to the image first; otherwise empty space beside a small image would
    // count as uncovered and scales would be redrawn again and again.
    return _scale_span_x->start <= std::max(0.0, xs.first) && std::min(pw, xs.second) <= _scale_span_x->end &&
           _scale_span_y->start <= std::max(0.0, ys.first) && std::min(ph, ys.second) <= _scale_span_y->end;
}

void OverviewWidget::clear_scales()
{
    img_scale_top_ = {};
    img_scale_bottom_ = {};
    img_scale_left_ = {};
    img_scale_right_ = {};
    update();
}

void OverviewWidget::update_time_scale_names()
{
    const bool differ = analysis_interface && time_display::left_is_local();
    label_time_left_ = differ ? "LOCAL" : "";
    label_time_right_ = differ ? "UTC" : "";
    update();
}

void OverviewWidget::redraw_scales_in_place()
{
    if (!_active_overview_image)
        return;
    // Taking the current position as the reference makes align_content() report no shift, so the
    // player marker stays in place unless the image gets clamped.
    img_spec_pos_pre = image_pos_;
    reload_scales();
    align_content();
}

// ---- conversions -----------------------------------------------------------------------

std::string OverviewWidget::touch_region(Point pos) const
{
    // Flips y back to Qt's direction, since the rectangles count from the top. The image is tested
    // first and so owns the border lines it shares with the scales; what is left of the corners
    // gives "none".
    const double x = pos.first, y = height() - pos.second;
    if (collide(image_area_, x, y))
        return "image";
    if (collide(left_area_, x, y) || collide(right_area_, x, y))
        return "scale_lr";
    if (collide(top_area_, x, y) || collide(bottom_area_, x, y))
        return "scale_tb";
    return "none";
}

bool OverviewWidget::view_collide(Point pos) const { return collide(view_box_, pos.first, height() - pos.second); }

bool OverviewWidget::carrierview_floater_collide(Point pos) const
{
    return collide(carrierview_floater_->geometry(), pos.first, height() - pos.second);
}

Point OverviewWidget::to_image_widget(double x, double y) const
{
    // the container's origin is the visible area's bottom-left corner
    return {x - image_area_.left(), y - (height() - (image_area_.top() + image_area_.height()))};
}

std::optional<double> OverviewWidget::frequency_axis_origin_x() const
{
    if (!_active_overview_image)
        return std::nullopt;
    // The image's left edge in view coordinates. The frequency conversions are relative to it and
    // return nothing while no image is shown.
    return image_pos_.first;
}

std::optional<double> OverviewWidget::conv_x_to_frequency(double x) const
{
    const auto origin = frequency_axis_origin_x();
    if (!origin || !analysis_interface)
        return std::nullopt;
    return analysis_interface->get_frequency_khz(x - *origin, zoom_factor_x);
}

std::optional<double> OverviewWidget::conv_frequency_to_x(double frequency_khz) const
{
    const auto origin = frequency_axis_origin_x();
    if (!origin || !analysis_interface)
        return std::nullopt;
    const auto x = analysis_interface->get_image_pos_x(frequency_khz, zoom_factor_x);
    if (!x)
        return std::nullopt;
    return *origin + *x;
}

std::optional<DateTime> OverviewWidget::conv_y_to_date(double y) const
{
    if (!_active_overview_image || !analysis_interface)
        return std::nullopt;
    // Row 0 is the top pixel line, hence the -1: for an image 900 high at y = 0, y = 899 is row 0
    // and y = 0 is row 899. conv_date_to_y() uses the same -1, so the two conversions agree.
    const double row = image_pos_.second + _active_overview_image->height() - y - 1;
    return analysis_interface->get_date(row, zoom_factor_y);
}

std::optional<double> OverviewWidget::conv_date_to_y(DateTime date) const
{
    if (!_active_overview_image || !analysis_interface)
        return std::nullopt;
    const auto row = analysis_interface->get_image_pos_y(date, zoom_factor_y);
    if (!row)
        return std::nullopt;
    return image_pos_.second + _active_overview_image->height() - *row - 1;
}

std::optional<double> OverviewWidget::conv_frequency_offset_to_x(double frequency_offset) const
{
    const auto origin = frequency_axis_origin_x();
    const auto* cv = carrier_view();
    if (!origin || !cv)
        return std::nullopt;
    return *origin + cv->frequency_offset_to_x(frequency_offset, zoom_factor_x);
}

std::optional<double> OverviewWidget::conv_x_to_frequency_offset(double x) const
{
    const auto origin = frequency_axis_origin_x();
    const auto* cv = carrier_view();
    if (!origin || !cv)
        return std::nullopt;
    return cv->x_to_frequency_offset(x - *origin, zoom_factor_x);
}

// ---- overlay ----------------------------------------------------------------------------

void OverviewWidget::set_crosshair(double x, double y)
{
    image_overlay_.set_crosshair(x, y);
    update();
}

void OverviewWidget::hide_crosshair()
{
    image_overlay_.hide_crosshair();
    update();
}

void OverviewWidget::set_frequency_hover(double x, double y, double frequency_khz, std::optional<DateTime> date)
{
    std::string text = helpers::format_channel_frequency(frequency_khz);
    if (date)
        text += "\n" + helpers::date_to_string_ymd(*date) + "\n" + helpers::date_to_time(*date) + " UTC";
    image_overlay_.set_hover_text(QString::fromStdString(text), x, y);
    update();
}

void OverviewWidget::hide_frequency_hover()
{
    image_overlay_.hide_hover_text();
    update();
}

void OverviewWidget::set_frequency_hover_font_size(double font_size_dp)
{
    image_overlay_.set_hover_font_size(font_size_dp);
    update();
}

void OverviewWidget::set_player_marker(double x, double y, double zoom)
{
    std::optional<overview_picture::Radii> donut;
    // The ring depends on the horizontal zoom and on the last passband, so the marker has to be
    // set again after either changes.
    if (_picture)
        donut = _picture->player_marker_donut(_player_passband_reach_hz, zoom_factor_x);
    image_overlay_.set_player_marker(x, y, zoom, donut);
    update();
}

void OverviewWidget::set_player_passband(std::pair<double, double> passband_hz)
{
    // Keeps the larger distance from zero, so (-5000, 4000) gives 5000. It takes effect at the
    // next set_player_marker().
    _player_passband_reach_hz = std::max(std::abs(passband_hz.first), std::abs(passband_hz.second));
}

void OverviewWidget::hide_player_marker()
{
    image_overlay_.hide_player_marker();
    update();
}

void OverviewWidget::set_cochannel_carrier(std::optional<std::pair<double, double>> carrier)
{
    _cochannel_carrier = carrier;
    redraw_cochannel_marker();
}

void OverviewWidget::redraw_cochannel_marker()
{
    // The position depends on image_pos_ and the zoom, so align_content() calls this on every
    // move; an empty position removes the marker.
    image_overlay_.set_cochannel_marker(_cochannel_carrier_x());
    update();
}

std::optional<double> OverviewWidget::_cochannel_carrier_x() const
{
    const auto* cv = carrier_view();
    if (!_cochannel_carrier || !_active_overview_image || !cv)
        return std::nullopt;
    const auto [norm_khz, offset_hz] = *_cochannel_carrier;
    // The other carrier's offset in Hz, converted to this view's nominal frequency. A carrier at
    // 1009 kHz with offset 5 Hz, seen in a view of 1000 kHz, is at 5 + 9 * 1000 = 9005 Hz.
    const double offset = offset_hz + (norm_khz - cv->parameters->norm_frequency_khz) * 1000;
    const double x = cv->frequency_offset_to_column_x(offset, zoom_factor_x);
    // Tested against the whole image, not the visible part, so a marker scrolled out of sight
    // keeps its position and returns with the image.
    if (x < 0 || x > _active_overview_image->width())
        return std::nullopt;
    return image_pos_.first + x;
}

void OverviewWidget::commit_player_marker() { image_overlay_.update_player_marker(); }

double OverviewWidget::player_marker_zoom() const
{
    if (!_picture || _zoom_levels_x.empty())
        return zoom_factor_x;
    return _picture->player_marker_zoom(zoom_factor_x, default_zoom_x());
}

// ---- log tags ---------------------------------------------------------------------------

void OverviewWidget::set_log_tags(const std::vector<LogTagEntry>& entries, double dim)
{
    if (!log_tag_overlay_)
        return;
    log_tag_overlay_->set_entries(entries);
    log_tag_overlay_->set_dim(dim);
    redraw_log_tags();
}

void OverviewWidget::set_log_tags_font_size(double font_size_dp)
{
    if (!log_tag_overlay_)
        return;
    log_tag_overlay_->set_font_size(font_size_dp);
    redraw_log_tags();
}

void OverviewWidget::redraw_log_tags()
{
    if (!log_tag_overlay_)
        return;
    // Tags need an image, an interface and a channel raster to be placed on; without one of them,
    // tags drawn earlier must go.
    if (!_active_overview_image || !analysis_interface || !analysis_interface->channel_raster()) {
        log_tag_overlay_->clear();
        return;
    }
    log_tag_overlay_->update([this](double f, DateTime d) { return log_tag_position(f, d); }, image_pos_,
                             *image_size());
    update();
}

// Gives a tag's place within the image, measured from its bottom left corner, without image_pos_,
// which redraw_log_tags() passes separately. Frequencies without a slot in the channel raster and
// dates without a row give nothing.
std::optional<Point> OverviewWidget::log_tag_position(double frequency_khz, DateTime date) const
{
    if (!_active_overview_image || !analysis_interface || !analysis_interface->analysis)
        return std::nullopt;
    const auto& grid = *analysis_interface->analysis;
    if (!grid.khz_first || !grid.khz_per_channel)
        return std::nullopt;
    if (!log_tag_overlay::slot_index(frequency_khz, *grid.khz_first, *grid.khz_per_channel))
        return std::nullopt;
    const auto x = analysis_interface->get_image_pos_x(frequency_khz, zoom_factor_x);
    if (!x)
        return std::nullopt;
    const auto row = analysis_interface->get_image_pos_y(date, zoom_factor_y);
    if (!row)
        return std::nullopt;
    return Point{*x, _active_overview_image->height() - *row - 1};
}

// ---- live strip and live refresh ----------------------------------------------------

void OverviewWidget::show_live_strip(bool visible, bool live)
{
    // Hiding leaves the live state alone, so the last known one is kept for set_live_state() and
    // later use.
    _live_strip_wanted = visible;
    if (visible)
        _live_strip_live = live;
    _update_live_strip();
}

void OverviewWidget::set_live_state(bool live)
{
    _live_strip_live = live;
    if (live_strip) {
        live_strip->set_live(live);
        update();
    }
}

void OverviewWidget::_update_live_strip()
{
    // The strip appears only if it is wanted and the picture permits it; without a picture the
    // wish alone decides. Keeping the wish separate lets the strip return after a carrier view
    // that has none.
    _apply_live_strip(_live_strip_wanted && (!_picture || _picture->has_live_strip()));
}

void OverviewWidget::_apply_live_strip(bool visible)
{
    if (visible) {
        // Created on first show and destroyed on hide, so elsewhere the pointer itself tells
        // whether the strip is visible. An installed factory takes precedence over the built-in
        // strip.
        if (!live_strip)
            live_strip = live_strip_factory() ? live_strip_factory()() : ::LiveStrip::on_overview();
        live_strip->set_live(_live_strip_live);
        position_live_strip();
    } else {
        live_strip.reset();
    }
    update();
}

json_value::Json OverviewWidget::live_strip_state() const
{
    // Reports what was asked for, even if the current picture suppresses the strip.
    if (!_live_strip_wanted)
        return nullptr;
    return {{"live", _live_strip_live}};
}

void OverviewWidget::position_live_strip()
{
    if (!live_strip || !_active_overview_image)
        return;
    // fixed in screen space: the time zoom does not scale it
    const double height = std::trunc(dp(live_strip_height_dp()));
    live_strip->set_view_width(image_area_.width());
    live_strip_size_ = {static_cast<double>(_active_overview_image->width()), height};
    // Sits directly below the image: y is the bottom edge, so subtracting the height puts the
    // strip's top against it. An image at y = 100 gets a strip from 56 to 100.
    live_strip_pos_ = {image_pos_.first, image_pos_.second - height};
}

std::optional<std::pair<Point, Point>> OverviewWidget::live_strip_geometry() const
{
    if (!live_strip)
        return std::nullopt;
    return std::pair{live_strip_pos_, live_strip_size_};
}

bool OverviewWidget::live_strip_contains(Point pos) const
{
    if (!live_strip)
        return false;
    // Expects the point in the image area's coordinates, as returned by to_image_widget(), not in
    // those of the whole widget.
    const auto [x, y] = pos;
    return x >= live_strip_pos_.first && x <= live_strip_pos_.first + live_strip_size_.first &&
           y >= live_strip_pos_.second && y <= live_strip_pos_.second + live_strip_size_.second;
}

// The marker's position for live playback, centred across when no x is given. For a strip from 56
// to 100 the centre is 78, and y becomes floor((78 + 100) / 2) = 89.
Point OverviewWidget::live_marker_pos(std::optional<double> x) const
{
    const double center_x = live_strip_pos_.first + live_strip_size_.first / 2;
    const double center_y = live_strip_pos_.second + live_strip_size_.second / 2;
    const double top = live_strip_pos_.second + live_strip_size_.second;
    // the middle of the upper half: the present moment has no extent
    return {x.value_or(center_x), std::floor((center_y + top) / 2)};
}

// Takes over levels and images from an analysis that has changed, keeping the view on the same
// spot, or on anchor_date if given. Returns true only if the overview on screen was refreshed.
bool OverviewWidget::refresh_after_live_update(std::optional<DateTime> anchor_date)
{
    // Beneath a carrier view nothing is redrawn; the saved zoom is just moved to levels the
    // picture still has, ready for the return.
    if (_covered) {
        if (_covered->picture)
            _covered->zoom = {nearest_zoom_level(_covered->picture->zoom_levels_x(), _covered->zoom.first),
                              nearest_zoom_level(_covered->picture->zoom_levels_y(), _covered->zoom.second)};
        return false;
    }
    if (!_picture)
        return false;
    _zoom_levels_x = _picture->zoom_levels_x();
    _zoom_levels_y = _picture->zoom_levels_y();
    // Has to be read before the zoom factors and the image change, since it is computed from both.
    auto anchor = get_overview_anchor();
    if (anchor && anchor_date)
        anchor->date = anchor_date;
    zoom_factor_x = nearest_zoom_level(_zoom_levels_x, zoom_factor_x);
    zoom_factor_y = nearest_zoom_level(_zoom_levels_y, zoom_factor_y);
    // With an anchor the default placement would be pointless, as the next call sets the position;
    // without one it is needed.
    reload_screen(anchor.has_value());
    apply_overview_anchor(anchor);
    reload_scales();
    align_content();
    return true;
}

// ---- carrier-view cover ------------------------------------------------------------------

bool OverviewWidget::enter_carrier_view(std::shared_ptr<overview_picture::CarrierViewPicture> picture,
                                        analysis_interface::InterfaceBase* interface)
{
    // Puts a carrier view over the analysis; show_carrier_view() then loads it and takes the
    // returned flag. The picture must not be null. The flag is true when another carrier, or none,
    // was on screen before.
    const auto* on_screen = carrier_view();
    const bool key_changed = !on_screen || on_screen->datakey != picture->datakey;
    // Saved only on the first entry, so moving from one carrier to another still returns to the
    // analysis. It has to happen before the interface and picture are replaced below.
    if (!_covered)
        _covered = Covered{_picture, analysis_interface, {zoom_factor_x, zoom_factor_y}, get_overview_anchor()};
    analysis_interface = interface;
    forget_scales();
    _show_picture(std::move(picture));
    _update_live_strip();
    return key_changed;
}

// The same carrier again keeps its zoom and position; a new one starts at the default zoom and
// placement.
void OverviewWidget::show_carrier_view(bool key_changed)
{
    use_picture_zoom_levels(!key_changed);
    reload_screen(!key_changed);
    reload_scales();
    align_content();
    hide_player_marker();
}

bool OverviewWidget::refresh_carrier_view()
{
    if (!is_carrier_view())
        return false;
    // An image without height gives no usable position, so the view is then placed afresh, not
    // anchored.
    const bool placed = _active_overview_image && _active_overview_image->height() > 0;
    const auto anchor = placed ? get_overview_anchor() : std::nullopt;
    reload_screen(placed);
    apply_overview_anchor(anchor);
    reload_scales();
    align_content();
    return true;
}

void OverviewWidget::leave_carrier_view()
{
    if (!_covered)
        return;
    // Moved out and cleared first, so from here on analysis_picture() refers to the picture on
    // screen again. The anchor is set aside for show_overview_after_carrier_view(), which
    // completes the return.
    Covered covered = std::move(*_covered);
    _covered.reset();
    analysis_interface = covered.interface;
    forget_scales();
    _returning_anchor = covered.anchor;
    _show_picture(covered.picture);
    if (_picture) {
        // the zoom it was left at, or the nearest a grown analysis still has
        _zoom_levels_x = _picture->zoom_levels_x();
        _zoom_levels_y = _picture->zoom_levels_y();
        zoom_factor_x = nearest_zoom_level(_zoom_levels_x, covered.zoom.first);
        zoom_factor_y = nearest_zoom_level(_zoom_levels_y, covered.zoom.second);
    }
    _update_live_strip();
}

void OverviewWidget::show_overview_after_carrier_view()
{
    // Taken out as it is read, so an anchor serves one return only. It is empty if no image was
    // shown on entry, and the overview then gets its default placement.
    const auto anchor = std::exchange(_returning_anchor, std::nullopt);
    reload_screen(anchor.has_value());
    apply_overview_anchor(anchor);
    reload_scales();
    align_content();
    hide_player_marker();
    show_carrier_info_box(false);
}

void OverviewWidget::carrier_view_left_live()
{
    if (auto* cv = carrier_view()) {
        // Withdraws the permission on the picture, not the wish, so the strip comes back with a
        // picture that has one.
        cv->set_has_live_strip(false);
        _update_live_strip();
    }
}

std::optional<std::string> OverviewWidget::carrier_view_frequency_text(double frequency_khz) const
{
    const auto* cv = carrier_view();
    return cv ? std::optional(cv->frequency_text(frequency_khz)) : std::nullopt;
}

// An existing box is always removed first, even when another one is to be shown. A factory that is
// called must return a box, since the result is used without a test.
void OverviewWidget::show_carrier_info_box(bool show_widget, const CarrierInfoBoxArguments& arguments)
{
    if (_carrier_info_box) {
        // Deleting the child also detaches it from the floater, and the pointer is cleared at once
        // because other methods use it to test for a box.
        delete _carrier_info_box;
        _carrier_info_box = nullptr;
        // the empty corner again, letting the pointer through to the view
        carrierview_floater_->resize(static_cast<int>(dp(FLOATER_WIDTH_DP)), static_cast<int>(dp(FLOATER_HEIGHT_DP)));
        carrierview_floater_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        layout_frame();
    }
    if (!show_widget || !info_box_factory())
        return;
    _carrier_info_box = info_box_factory()(arguments);
    _carrier_info_box->set_title("Carrier View");
    // anchored at the bottom right: a taller box grows upwards
    carrierview_floater_->resize(_carrier_info_box->size());
    // The floater becomes the box's parent and deletes it with itself if it is still there at the
    // end.
    _carrier_info_box->setParent(carrierview_floater_);
    _carrier_info_box->move(0, 0);
    _carrier_info_box->show();
    carrierview_floater_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Moves the floater to its corner again, now according to the box's size.
    layout_frame();
}

bool OverviewWidget::carrier_info_box_collide(Point pos) const
{
    if (!_carrier_info_box)
        return false;
    // The test covers the floater, which was given the size of the box.
    return carrierview_floater_collide(pos);
}

void OverviewWidget::set_carrier_info_text(const QString& text)
{
    if (_carrier_info_box)
        _carrier_info_box->set_info_text(text);
}

void OverviewWidget::set_carrier_info_title(const QString& title)
{
    if (_carrier_info_box)
        _carrier_info_box->set_title(title);
}

void OverviewWidget::clear()
{
    show_carrier_info_box(false);
    // Has to be tested before the picture and _covered are dropped below; only a real analysis
    // going away changes the serial.
    if (analysis_picture())
        ++_analysis_picture_serial;
    analysis_interface = nullptr;
    forget_scales();
    _show_picture(nullptr);
    _covered.reset();
    _returning_anchor.reset();
    // Up to here image_owner_ has kept the image valid. Clearing it before set_log_tags() also
    // makes redraw_log_tags() clear the tags instead of placing them.
    _active_overview_image = nullptr;
    image_owner_.reset();
    clear_scales();
    hide_player_marker();
    image_overlay_.set_cochannel_marker(std::nullopt);
    set_log_tags({});
    update_time_scale_names();
    show_lock_button(false);
}

// ---- painting and pointer ----------------------------------------------------------------

int OverviewWidget::scale_ratio() const
{
    // Subtracting 0.25 before rounding lets fractional displays go up to the next ratio only from
    // about three quarters: 1.5 becomes 1.25 and gives 1, 1.8 becomes 1.55 and gives 2. The result
    // is at least 1.
    return std::max(1, static_cast<int>(helpers::round_half_even(devicePixelRatioF() - 0.25)));
}

void OverviewWidget::paint_scale(QPainter& painter, const ScaleImage& scale, const QRect& area) const
{
    if (!scale.image)
        return;
    const double w = scale.width(), h = scale.height();
    // Turns the upward position into Qt's downward one: the area's bottom, minus the position,
    // minus the height.
    const QRectF place(area.left() + scale.pos.first, area.top() + area.height() - scale.pos.second - h, w, h);
    painter.save();
    // Scales are usually longer than their area and would otherwise run over the corners and
    // neighbours.
    painter.setClipRect(area);
    tiled_image::paint_picture(painter, scale.image->picture(), place, place.intersected(QRectF(area)));
    painter.restore();
}

void OverviewWidget::paintEvent(QPaintEvent* event)
{
    // Later drawing covers earlier: background, image, live strip, log tags, overlay, then scales
    // and time labels.
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    painter.fillRect(image_area_.intersected(event->rect()), Qt::black);
    if (_active_overview_image) {
        const double w = _active_overview_image->width(), h = _active_overview_image->height();
        // With the image area at top 30 and height 540, an image 900 high at y = -360 gets its top
        // at 30 + 540 + 360 - 900 = 30, the upper edge of the area.
        const QRectF place(image_area_.left() + image_pos_.first,
                           image_area_.top() + image_area_.height() - image_pos_.second - h, w, h);
        // Only the part that is both visible and due for repaint is requested from the image,
        // which keeps small updates cheap.
        const QRectF shown = place.intersected(QRectF(image_area_)).intersected(QRectF(event->rect()));
        if (!shown.isEmpty()) {
            painter.save();
            painter.setClipRect(image_area_);
            _active_overview_image->paint(painter, place, shown);
            painter.restore();
        }
    }
    if (live_strip && _active_overview_image) {
        const QRectF place(image_area_.left() + live_strip_pos_.first,
                           image_area_.top() + image_area_.height() - live_strip_pos_.second - live_strip_size_.second,
                           live_strip_size_.first, live_strip_size_.second);
        painter.save();
        painter.setClipRect(image_area_);
        live_strip->paint(painter, place, QRectF(image_area_));
        painter.restore();
    }
    painter.save();
    painter.setClipRect(image_area_);
    // Tags and overlay paint with the image area's top left corner as their origin; the scales
    // after restore() use widget coordinates again.
    painter.translate(image_area_.topLeft());
    if (log_tag_overlay_)
        log_tag_overlay_->paint(painter, image_area_.width(), image_area_.height());
    image_overlay_.paint(painter);
    painter.restore();
    paint_scale(painter, img_scale_top_, top_area_);
    paint_scale(painter, img_scale_bottom_, bottom_area_);
    paint_scale(painter, img_scale_left_, left_area_);
    paint_scale(painter, img_scale_right_, right_area_);
    if (!label_time_left_.isEmpty() || !label_time_right_.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(static_cast<int>(dp(TIME_LABEL_FONT_DP)));
        painter.setFont(font);
        painter.setPen(palette().windowText().color());
        painter.drawText(corner_left_, Qt::AlignCenter, label_time_left_);
        painter.drawText(corner_right_, Qt::AlignCenter, label_time_right_);
    }
}

// The point where Qt's downward y is turned upward. The pointer code passes such points on, and
// touch_region() and view_collide() flip them back for the rectangles.
Point OverviewWidget::event_pos(const QPointF& qt_pos) const { return {qt_pos.x(), height() - qt_pos.y()}; }

void OverviewWidget::hover_at(Point pos)
{
    if (!view_collide(pos)) {
        hide_crosshair();
        // Two empty values tell the listener that the pointer no longer indicates anything. Over a
        // scale, the branch below leaves its last reading in place.
        if (pointer_.hover)
            pointer_.hover(std::nullopt, std::nullopt);
        return;
    }
    if (touch_region(pos) != "image" || !_active_overview_image) {
        // over a scale: nothing under the pointer to mark
        hide_crosshair();
        return;
    }
    const auto [x, y] = to_image_widget(pos.first, pos.second);
    std::optional<double> frequency;
    std::optional<DateTime> date = conv_y_to_date(y);
    double cross_x = x;
    if (is_carrier_view()) {
        // The offset is converted back to a position, so the crosshair is drawn where the picture
        // places that offset. frequency stays empty in a carrier view, which hides the hover text
        // below.
        if (const auto offset = conv_x_to_frequency_offset(x)) {
            if (const auto cx = conv_frequency_offset_to_x(*offset))
                cross_x = *cx;
        }
    } else if ((frequency = conv_x_to_frequency(x))) {
        // on the middle of the channel under the pointer
        if (const auto cx = conv_frequency_to_x(*frequency))
            cross_x = *cx;
    }
    set_crosshair(cross_x, y);
    if (frequency)
        set_frequency_hover(cross_x, y, *frequency, date);
    else
        hide_frequency_hover();
    if (pointer_.hover)
        pointer_.hover(frequency, date);
}

void OverviewWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const Point pos = event_pos(event->position());
    press_region_ = touch_region(pos);
    dragging_ = false;
    press_pos_.reset();
    // press_pos_ is set only if a pan could begin, so it doubles as the sign that a press is being
    // tracked.
    if (press_region_ != "none" && pan_begin())
        press_pos_ = pos;
}

void OverviewWidget::mouseMoveEvent(QMouseEvent* event)
{
    const Point pos = event_pos(event->position());
    if (press_pos_ && (event->buttons() & Qt::LeftButton)) {
        const double dx = pos.first - press_pos_->first, dy = pos.second - press_pos_->second;
        // Once the drag distance is exceeded the flag stays set, so returning to the starting
        // point does not turn the drag into a click.
        if (!dragging_ && std::hypot(dx, dy) >= QApplication::startDragDistance())
            dragging_ = true;
        if (dragging_) {
            // The distances are totals since the press, as pan_move() expects.
            pan_move(press_region_, dx, dy);
            if (pointer_.view_moved)
                pointer_.view_moved();
        }
    }
    // Runs after the pan so that crosshair and readings match the image's new position.
    hover_at(pos);
}

void OverviewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !press_pos_)
        return QWidget::mouseReleaseEvent(event);
    const Point pos = event_pos(event->position());
    // The marker is committed before its pan reference goes, as in pan_page().
    commit_player_marker();
    img_spec_pos_pre.reset();
    press_pos_.reset();
    // A click needs the press and the release on the image with no drag in between.
    if (!dragging_ && press_region_ == "image" && touch_region(pos) == "image" && pointer_.click) {
        const auto [x, y] = to_image_widget(pos.first, pos.second);
        // A carrier view has no frequency axis of its own, so only the date is passed on there.
        pointer_.click(is_carrier_view() ? std::nullopt : conv_x_to_frequency(x), conv_y_to_date(y));
    }
    dragging_ = false;
}

void OverviewWidget::wheelEvent(QWheelEvent* event)
{
    const Point pos = event_pos(event->position());
    const std::string region = touch_region(pos);
    const int delta = event->angleDelta().y();
    if (region == "none" || delta == 0 || !have_image())
        return;
    // forward, away from the user, zooms in
    zoom_at(pos, region, delta > 0);
    release_lock_if_marker_left_view();
    // The image under a resting pointer has changed, so the readings are renewed without waiting
    // for a mouse move.
    hover_at(pos);
    if (pointer_.view_moved)
        pointer_.view_moved();
    event->accept();
}

void OverviewWidget::leaveEvent(QEvent* event)
{
    hide_crosshair();
    QWidget::leaveEvent(event);
}

} // namespace overview_widget
