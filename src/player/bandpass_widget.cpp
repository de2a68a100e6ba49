/*
 * Shows and edits the receiver's passband and notches over a live spectrum. Hertz offsets from the
 * middle are the model; `_update_view` turns them into rectangles with y upwards, which the
 * pointer code hit-tests and `paint` flips into Qt's coordinates. A press notes the part hit and
 * its starting values, moves work from those, and a release lets hovering act again. Passband
 * edits end in `_set_bandpass`, which limits, redraws, reports and stores; notch edits change the
 * list in place, then call `_update_view` and `_on_changed_bandstops`. Layout has to come first
 * for the width-dependent limits and the trace.
 */
#include "player/bandpass_widget.h"

#include "os/osapi_fontname.h"
#include "radio/demodulators.h"
#include "ui/clickable_button.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bandpass_widget {

namespace {

// Red, green, blue and alpha, from 0 to 1. The two zones are opaque, as the widget's opaque
// painting needs; PASSBAND and NOTCH are translucent because they are laid over the finished
// trace.
constexpr Rgba PASSBAND_ZONE{0.15, 0.15, 0.15, 1};
constexpr Rgba NOTCH_ZONE{0.3, 0.1, 0.1, 1};
constexpr Rgba GRID{0.3, 0.3, 0.3, 1};
constexpr Rgba MAIN_LINES{0.8, 0.8, 0.8, 1};
constexpr Rgba TRACE{1, 1, 1, 1};
constexpr Rgba HINTS{1, 1, 0, 1};
constexpr Rgba PASSBAND{1, 1, 1, 0.16};
constexpr Rgba NOTCH{1, 0, 0, 0.6};
constexpr double SCALE_FONT_DP = 12;
constexpr double HINT_FONT_DP = 18;
// Divisor of the hints' opacity at each `fftdata` call once the pointer has left.
constexpr double HINTS_FADE = 1.2;
// Horizontal scale at zoom 1; the zoom factor divides it.
constexpr double FM_HZ_PER_DP = 571.43;
constexpr double HZ_PER_DP = 46.875;
// Step of a notch's width for one turn of the wheel, in Hz.
constexpr double FM_BANDSTOP_RASTER = 400;
constexpr double BANDSTOP_RASTER = 40;

QColor color_of(const Rgba& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3])); }

// Null, text, NaN and infinity all give none, so callers need a single test before they calculate
// with a stored value.
std::optional<double> finite_number(const Record& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

// Whole hertz are stored as integers, as the limits make them.
Record hz_value(double hz)
{
    // Below 9.0e15 a double still holds whole numbers exactly and the cast cannot overflow. NaN
    // fails the comparison with itself and stays a double.
    if (hz == std::nearbyint(hz) && std::abs(hz) < 9.0e15)
        return Record(static_cast<std::int64_t>(hz));
    return Record(hz);
}

// Halves go to the even multiple in the default rounding mode: with a raster of 10, 25 gives 20
// and 35 gives 40.
double round_to(double value, double raster) { return std::nearbyint(value / raster) * raster; }

// The remainder of a by b in [0, b), as Python's % of a positive b.
double floor_mod(double a, double b)
{
    // fmod takes the sign of `a`: -30 by 20 gives -10, which the next line lifts to 10.
    const double r = std::fmod(a, b);
    return r < 0 ? r + b : r;
}

// Hertz for the status line: whole, halves to even, no "-0".
std::string hz_text(double hz) { return fmt::format("{:.0f}", std::nearbyint(hz) + 0.0); }

// A pair of finite numbers, the width within the limits editing holds it in
// (the radio cannot design a notch of no width or wider than its band).
bool is_bandstop(const Record& item, double least_width, double greatest_width)
{
    // The tests run from left to right, so the elements are read only once the item is known to be
    // an array of two.
    if (!item.is_array() || item.size() != 2 || !finite_number(item[0]) || !finite_number(item[1]))
        return false;
    const double width = item[1].get<double>();
    return width >= least_width && width <= greatest_width;
}

// The pixel size is held at 1 or more, since Qt accepts no font of zero pixels.
QFont label_font(double pixels)
{
    QFont font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_label_font_name())));
    font.setPixelSize(std::max(1, gui::dp(pixels)));
    return font;
}

}  // namespace

BandpassWidget::BandpassWidget(QWidget* parent)
    : QWidget(parent), scale_font_(label_font(SCALE_FONT_DP)), hint_font_(label_font(HINT_FONT_DP))
{
    // Without tracking Qt reports moves only while a button is down, and the hover shapes, status
    // texts and hints would not appear.
    setMouseTracking(true);
    // every paint covers the widget with the opaque zones: nothing beneath
    // it needs drawing first
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Nothing is laid out yet: the passband is empty and the notch rectangles stand at their idle
    // place until `_update_view` fills them.
    _bandpass_rect = {0, 0, 0, 0};
    for (auto& r : _bandstop_rect_list)
        r = {_rbs_idlepos.first, _rbs_idlepos.second, _rbs_idlesize.first, _rbs_idlesize.second};
}

// ---- model

void BandpassWidget::set_callback(std::function<void(double, double)> radio_callback)
{
    // A new receiver gets the current passband at once, so it need not wait for the next edit. An
    // empty function disconnects it.
    _radio_callback_bandpass = std::move(radio_callback);
    if (_radio_callback_bandpass)
        _radio_callback_bandpass(_bandpass_center, _bandpass_bandwidth);
}

void BandpassWidget::set_callback_bandstop(std::function<void(const std::vector<std::pair<double, double>>&)> cb)
{
    // As with the passband, the list in force is reported straight away, even when it holds no
    // notch.
    _callback_bandstop = std::move(cb);
    _on_changed_bandstops();
}

void BandpassWidget::set_callback_status_bar(std::function<void(const std::string&)> cb)
{
    _callback_status_bar = std::move(cb);
}

// Scale, rasters and least width have to be in place before `on_zoom` and `set_player_parameters`,
// which work with them.
void BandpassWidget::set_demodulator(const std::string& demodulator, std::optional<int> tone_offset_hz)
{
    _demodulator = demodulator;
    _tone_offset_hz = tone_offset_hz;
    const bool fm = demodulator == "FM";
    _hz_per_pixel_dem = fm ? FM_HZ_PER_DP : HZ_PER_DP;
    _bandstop_raster = fm ? FM_BANDSTOP_RASTER : BANDSTOP_RASTER;
    const auto& row = demodulators::get(demodulator);
    _bandpass_raster = row.passband_step;
    _bandpass_bandwidth_min = row.bandwidth_min;
    // the scale and the rectangles at the new demodulator's scale
    on_zoom();
    // Reads the same entry again under the new demodulator's keys, so a demodulator with a
    // passband of its own gets it back. Without an entry this does nothing and the present
    // passband stays.
    set_player_parameters(_player_parameters_frequency);
    if (callback)
        callback->on_bandpass(_bandpass_center, _bandpass_bandwidth);
}

// The new offset can move the lowest allowed edge, so the passband in force goes through the
// limits again.
void BandpassWidget::set_tone_offset(std::optional<int> tone_offset_hz)
{
    _tone_offset_hz = tone_offset_hz;
    _set_bandpass(_bandpass_center, _bandpass_bandwidth);
}

// Rounding the centre to 10 Hz and the width to 20 Hz puts both edges on multiples of 10 Hz.
// Without a tone offset that is the whole limit.
std::pair<double, double> BandpassWidget::_passband_limited(double center, double bandwidth) const
{
    center = round_to(center, 10);
    bandwidth = round_to(bandwidth, 20);
    if (!_tone_offset_hz)
        return {center, bandwidth};
    // below the BFO the other sideband would come back
    const double floor = std::ceil((10.0 - *_tone_offset_hz) / 10) * 10;
    // Too low an edge is raised while the upper one stays, and the width remains a multiple of 20.
    // With an offset of 1500 the floor is -1490; centre -1000 and width 2000 span -2000..0, the
    // lower edge becomes -1490 + 10 = -1480, and the result is centre -740, width 1480.
    double lower = center - bandwidth / 2, upper = center + bandwidth / 2;
    if (lower >= floor)
        return {center, bandwidth};
    lower = floor + floor_mod(upper - floor, 20);
    // A passband lying wholly or nearly below the floor would be left with too little width or a
    // negative one; the upper edge is then pushed up to the least width.
    upper = std::max(upper, lower + _bandpass_bandwidth_min);
    return {std::floor((upper + lower) / 2), upper - lower};
}

// A demodulator with its own passband keeps it under a suffixed key such as "center-FM"; the
// others share the plain key and so one stored passband.
std::string BandpassWidget::_get_parameter_string(const std::string& parameter) const
{
    return demodulators::get(_demodulator).own_passband ? parameter + "-" + _demodulator : parameter;
}

// The limited values, not the requested ones, go to the view, the owner, the radio and the stored
// entry, so these agree. Callers may pass values off the raster or below the tone limit.
void BandpassWidget::_set_bandpass(double center, double bandwidth)
{
    std::tie(_bandpass_center, _bandpass_bandwidth) = _passband_limited(center, bandwidth);
    _update_view();
    if (callback)
        callback->on_bandpass(_bandpass_center, _bandpass_bandwidth);
    if (_radio_callback_bandpass)
        _radio_callback_bandpass(_bandpass_center, _bandpass_bandwidth);
    if (_player_parameters_frequency) {
        (*_player_parameters_frequency)[_get_parameter_string("center")] = hz_value(_bandpass_center);
        (*_player_parameters_frequency)[_get_parameter_string("bandwidth")] = hz_value(_bandpass_bandwidth);
    }
}

// Half the widget's width in Hz at zoom 1: the greatest distance from the middle a stored notch
// may have. It is 0 before the first layout.
double BandpassWidget::bandstop_limit_hz() const { return layout_width / 2 * _hz_per_pixel_dem; }

void BandpassWidget::set_player_parameters(std::shared_ptr<Entry> player_parameters_frequency)
{
    // A null entry leaves the previous one in use.
    if (!player_parameters_frequency)
        return;
    // The keys depend on the demodulator, which therefore has to be set before the entry is read.
    const std::string center_key = _get_parameter_string("center");
    const std::string width_key = _get_parameter_string("bandwidth");
    _player_parameters_frequency = std::move(player_parameters_frequency);
    Entry& parameters = *_player_parameters_frequency;
    // a stored value that is no finite number counts as absent
    const auto [default_center, default_width] = demodulators::get(_demodulator).default_passband;
    // Defaults are written into the entry itself, so the plain reads below find numbers.
    if (!finite_number(parameters.value(center_key, Record())))
        parameters[center_key] = hz_value(default_center);
    if (!finite_number(parameters.value(width_key, Record())))
        parameters[width_key] = hz_value(default_width);
    double center = parameters[center_key].get<double>();
    const double width = parameters[width_key].get<double>();
    // limits that need the width wait for the first layout
    const bool laid_out = layout_width > 0;
    // A reference into the entry: dropping and cutting notches below changes the stored list. A
    // missing key is created here and becomes an empty array.
    Record& stored = parameters["bandstops"];
    if (!stored.is_array())
        stored = Record::array();
    const auto sound = [this](const Record& b) {
        return is_bandstop(b, _bandstop_bandwidth_min, _bandstop_bandwidth_max);
    };
    // The list is rebuilt only when an item fails the test; the order of those kept is unchanged.
    if (!std::all_of(stored.begin(), stored.end(), sound)) {
        Record kept = Record::array();
        for (const auto& b : stored)
            if (sound(b))
                kept.push_back(b);
        stored = std::move(kept);
    }
    // There are rectangles for MAX_BANDSTOPS notches, so of a longer list the first ones are kept.
    if (stored.size() > MAX_BANDSTOPS) {
        Record first = Record::array();
        for (std::size_t i = 0; i < MAX_BANDSTOPS; ++i)
            first.push_back(stored[i]);
        stored = std::move(first);
    }
    if (laid_out) {
        const double limit = bandstop_limit_hz();
        // Running from the end, an erase shifts only items already checked. The decrement inside
        // the condition also copes with an empty list and with index 0 of an unsigned counter.
        for (std::size_t i = stored.size(); i-- > 0;)
            if (std::abs(stored[i][0].get<double>()) > limit)
                stored.erase(i);
        // `_max_offset_hz` is set by the layout, so clamping earlier could force the centre to a
        // limit that does not belong to this width.
        center = std::clamp(center, -_max_offset_hz, _max_offset_hz);
    }
    // Writes the limited passband back into the entry and tells the listeners; the notches are
    // reported separately below.
    _set_bandpass(center, width);
    _update_view();
    _on_changed_bandstops();
}

void BandpassWidget::on_bandwidth(double bw)
{
    const auto [center, width] = demodulators::button_passband(_demodulator, bw);
    _set_bandpass(center, width);
    _update_status_bar_bandpass();
}

// Gives the list itself, of the entry or of the widget while there is no entry. Whoever changes it
// has to call `_update_view` and `_on_changed_bandstops` afterwards, or the picture and the radio
// keep the old notches.
Record& BandpassWidget::_bandstop_list()
{
    if (!_player_parameters_frequency)
        return own_bandstops_;
    Record& stored = (*_player_parameters_frequency)["bandstops"];
    if (!stored.is_array())
        stored = Record::array();
    return stored;
}

// A malformed item or number reads as 0. The index must be below `bandstop_count()`, as the
// callers make sure.
std::pair<double, double> BandpassWidget::bandstop(std::size_t i)
{
    const Record& b = _bandstop_list().at(i);
    if (!b.is_array() || b.size() < 2)
        return {0, 0};
    return {finite_number(b[0]).value_or(0), finite_number(b[1]).value_or(0)};
}

void BandpassWidget::_update_view()
{
    const double w = layout_width, h = layout_height, z = _zoom_factor, r = _hz_per_pixel_dem;
    // Pixels are Hz times zoom divided by Hz per pixel, counted from the middle. At 46.875 and
    // zoom 1, centre 1500 and width 2400 start 6.4 right of the middle and are 51.2 wide.
    _bandpass_rect = {w / 2 + (_bandpass_center - _bandpass_bandwidth / 2) * z / r, 0, _bandpass_bandwidth * z / r, h};
    const std::size_t n = std::min(bandstop_count(), MAX_BANDSTOPS);
    // Rectangle i belongs to notch i of the list, which is what lets a hit such as "bs-2" be used
    // as a list index. Places without a notch go back to idle.
    for (std::size_t i = 0; i < MAX_BANDSTOPS; ++i) {
        if (i < n) {
            const auto [f, bw] = bandstop(i);
            const double centre_px = f * z / r + w / 2;
            // A narrow notch is still drawn 2 wide around its centre, so that it can be seen and
            // grabbed.
            const double width_px = std::max(bw * z / r, 2.0);
            _bandstop_rect_list[i] = {centre_px - width_px / 2, _display_border + 1, width_px,
                                      h - _display_border - 1};
        } else {
            _bandstop_rect_list[i] = {_rbs_idlepos.first, _rbs_idlepos.second, _rbs_idlesize.first,
                                      _rbs_idlesize.second};
        }
    }
    update();
}

void BandpassWidget::_on_changed_bandstops()
{
    if (!_callback_bandstop)
        return;
    // The complete list is sent after each change, not the difference, so removing the last notch
    // sends an empty one.
    std::vector<std::pair<double, double>> list;
    for (std::size_t i = 0; i < bandstop_count(); ++i)
        list.push_back(bandstop(i));
    _callback_bandstop(list);
}

// ---- pointer

std::string BandpassWidget::get_mouse_location(Point pos) const
{
    // With y upwards, the notch zone is the part at or above `_bandstop_y`. Where notches overlap,
    // the lowest index wins.
    const double t = TOLERANCE_PX, x = pos.first;
    if (pos.second >= _bandstop_y) {
        for (std::size_t i = 0; i < MAX_BANDSTOPS; ++i) {
            const Rect& r = _bandstop_rect_list[i];
            if (r.x - t < x && x < r.x + r.width + t)
                return "bs-" + std::to_string(i);
        }
        return "bsvoid";
    }
    const double x0 = _bandpass_rect.x, w = _bandpass_rect.width;
    // The edges are tested before the inside and the left before the right, so a passband narrower
    // than the tolerance is taken by its left edge. Its inside starts where the edge zones end.
    if (x0 - t < x && x < x0 + t)
        return "bp-edge_left";
    if (x0 + w - t < x && x < x0 + w + t)
        return "bp-edge_right";
    if (x0 + t <= x && x <= x0 + w - t)
        return "bp-center";
    return "outside";
}

namespace {

// The notch index of a location "bs-<i>", none elsewhere.
std::optional<std::size_t> bandstop_index(const std::string& location)
{
    // "bsvoid" lacks the dash and gives none. The rest after "bs-" is a number written by
    // `get_mouse_location`, so the conversion finds digits.
    if (location.rfind("bs-", 0) != 0)
        return std::nullopt;
    return std::size_t(std::stoul(location.substr(3)));
}

}  // namespace

bool BandpassWidget::in_parent(const Touch& touch) const
{
    return touch.x >= 0 && touch.x <= layout_width && touch.y >= 0 && touch.y <= layout_height;
}

double BandpassWidget::offset_hz_at(double x) const
{
    // The inverse of the mapping in `_update_view`: 64 right of the middle at 46.875 Hz per pixel
    // is 3000 Hz at zoom 1 and 1500 Hz at zoom 2.
    return (x - layout_width / 2) * _hz_per_pixel_dem / _zoom_factor;
}

void BandpassWidget::on_touch_down(const Touch& touch)
{
    // Clearing the start first means that a press outside, a wheel turn or a handled double tap
    // leaves no drag for `on_touch_move` to continue.
    _touch_initial_x.reset();
    _touch_initial_y.reset();
    if (!in_parent(touch))
        return;
    const Point local{touch.x, touch.y};
    _mouse_location = get_mouse_location(local);
    // Matches both "bs-<i>" and "bsvoid", but none of the passband's locations.
    const bool notch_zone = _mouse_location.find("bs") != std::string::npos;
    // The owner is offered the frequency of a double tap; if it declines, the tap goes on as an
    // ordinary press.
    if (touch.button == "left" && touch.is_double_tap && !notch_zone && callback &&
        callback->on_bandpass_center_on(offset_hz_at(local.first)))
        return;
    // a notch that is no longer there (the list changed meanwhile) is ignored
    const std::optional<std::size_t> at = bandstop_index(_mouse_location);
    const bool notch = at && *at < bandstop_count();
    // The 0 is a filler; `i` is used only where `notch` holds.
    const std::size_t i = notch ? *at : 0;

    if (touch.is_mouse_scrolling) {
        if (notch) {
            Record& b = _bandstop_list()[i];
            const double width = bandstop(i).second;
            double wider = width;
            // Scrolling up narrows the notch, down to the least width: with a raster of 40, 200
            // becomes 160. Scrolling down widens it, but stops once it is drawn 100 wide, even if
            // the greatest width is not reached.
            if (touch.button == "scrollup")
                wider = std::max(_bandstop_bandwidth_min, width - _bandstop_raster);
            else if (_bandstop_rect_list[i].width < 100)
                wider = std::min(_bandstop_bandwidth_max, width + _bandstop_raster);
            // An unchanged width is not written again, so the stored value keeps its form.
            if (wider != width)
                b[1] = hz_value(wider);
            _update_status_bar_notch(bandstop(i));
            _update_view();
            _on_changed_bandstops();
        } else if (!notch_zone) {
            const double step = touch.button == "scrollup" ? -_bandpass_raster : _bandpass_raster;
            const std::string& side = demodulators::get(_demodulator).passband;
            if (side == "upper" || side == "lower") {
                // one edge moves by half a step, the other stays where it is
                const double width = std::max(_bandpass_bandwidth_min, _bandpass_bandwidth + step / 2);
                const double moved = width - _bandpass_bandwidth;
                // Moving the centre by half the change of width holds one edge. On the upper side
                // with a step of 80, centre 1500 and width 2400 become 1520 and 2440: the lower
                // edge stays at 300, the upper goes from 2700 to 2740.
                _bandpass_center += side == "upper" ? moved / 2 : -moved / 2;
                _bandpass_bandwidth = width;
            } else {
                // Here the centre stays, so both edges move by half the step.
                _bandpass_bandwidth = std::max(_bandpass_bandwidth_min, _bandpass_bandwidth + step);
            }
            _set_bandpass(_bandpass_center, _bandpass_bandwidth);
            _update_status_bar_bandpass();
        }
        return;
    }
    if (touch.button == "left") {
        _touch_initial_x = touch.x;
        _touch_initial_y = touch.y;
        if (_mouse_location == "bsvoid") {
            // A press on free notch space makes a notch there; with the list full nothing is made
            // and the location stays "bsvoid", which no drag acts on.
            if (const auto n = _on_new_bandstop(offset_hz_at(local.first))) {
                // Looked up again so that the location names the new notch and the same press can
                // go on dragging it.
                _mouse_location = get_mouse_location(local);
                _bandstop_frequency_org = bandstop(*n).first;
                _bandstop_rect_xpos_org = _bandstop_rect_list[*n].x + _bandstop_rect_list[*n].width / 2;
                set_pointer_shape("hand");
                _update_status_bar_notch(bandstop(*n));
            }
        } else if (notch_zone) {
            if (notch) {
                _bandstop_frequency_org = bandstop(i).first;
                _bandstop_rect_xpos_org = _bandstop_rect_list[i].x + _bandstop_rect_list[i].width / 2;
                _update_status_bar_notch(bandstop(i));
            }
        } else {
            // Drags are worked out from these starting values and not from the last move, so the
            // rounding to the raster does not add up.
            _bandpass_center_org = _bandpass_center;
            _bandpass_bandwidth_org = _bandpass_bandwidth;
            _update_status_bar_bandpass();
        }
    } else if (touch.button == "right" && notch) {
        // Later notches move down by one index, so the rectangles have to be rebuilt before the
        // next hit test.
        _bandstop_list().erase(i);
        _update_view();
        _on_changed_bandstops();
    }
}

void BandpassWidget::on_touch_move(const Touch& touch)
{
    // A drag needs a start noted by a press inside. Leaving the area suspends it without ending
    // it; on return it goes on from the same start.
    if (touch.button != "left" || !in_parent(touch) || !_touch_initial_x)
        return;
    double d = touch.x - *_touch_initial_x;
    const double hz_per_px = _hz_per_pixel_dem / _zoom_factor;
    if (const auto notch = bandstop_index(_mouse_location)) {
        // The notch may have gone since the press, so its index is checked at each move.
        if (*notch >= bandstop_count() || !_bandstop_rect_xpos_org || !_bandstop_frequency_org)
            return;
        const double x_org = *_bandstop_rect_xpos_org;
        // The travel is cut so that the notch's centre stays within the widget: from 40, a travel
        // of -60 becomes -40.
        if (x_org + d <= 0)
            d = -x_org;
        if (x_org + d >= layout_width)
            d = layout_width - x_org;
        // From 1000 Hz a travel of 13 at 46.875 Hz per pixel gives 1609.375, stored as 1610.
        _bandstop_list()[*notch][0] = hz_value(round_to(*_bandstop_frequency_org + d * hz_per_px, 10));
        _update_status_bar_notch(bandstop(*notch));
        _update_view();
        _on_changed_bandstops();
        return;
    }
    if (!_bandpass_center_org || !_bandpass_bandwidth_org)
        return;
    double travel_hz = d * hz_per_px;
    const double center_org = *_bandpass_center_org, width_org = *_bandpass_bandwidth_org;
    if (_mouse_location == "bp-center") {
        _set_bandpass(std::clamp(center_org + travel_hz, -_max_offset_hz, _max_offset_hz), _bandpass_bandwidth);
        _update_status_bar_bandpass();
        set_pointer_shape("hand");
    } else if (_mouse_location == "bp-edge_left") {
        // The left edge moves and the right one stays: centre 1500 and width 2400 with a travel of
        // 600 become 1800 and 1800, so 300..2700 turns into 900..2700. The travel stops where the
        // least width is reached.
        if (width_org - travel_hz < _bandpass_bandwidth_min)
            travel_hz = width_org - _bandpass_bandwidth_min;
        _set_bandpass(center_org + travel_hz / 2, width_org - travel_hz);
        _update_status_bar_bandpass();
        set_pointer_shape("size_we");
    } else if (_mouse_location == "bp-edge_right") {
        // The mirror case: travel to the left shrinks the passband, so here a negative travel is
        // limited.
        if (width_org + travel_hz < _bandpass_bandwidth_min)
            travel_hz = _bandpass_bandwidth_min - width_org;
        _set_bandpass(center_org + travel_hz / 2, width_org + travel_hz);
        _update_status_bar_bandpass();
        set_pointer_shape("size_we");
    }
}

// "outside" also means that nothing is held, which `on_mouse_pos` needs before it reacts to
// hovering again.
void BandpassWidget::on_touch_up(const Touch&) { _mouse_location = "outside"; }

void BandpassWidget::on_mouse_pos(Point pos)
{
    _show_hints = true;
    // While a part is held, its pointer shape and status text are left to the drag.
    if (_mouse_location != "outside")
        return;
    const std::string location = get_mouse_location(pos);
    const auto notch = bandstop_index(location);
    if (location == "bp-edge_left" || location == "bp-edge_right") {
        set_pointer_shape("size_we");
        _update_status_bar_bandpass();
    } else if (location == "bp-center") {
        set_pointer_shape("hand");
        _update_status_bar_bandpass();
    } else if (location == "bsvoid") {
        set_pointer_shape("crosshair");
        show_status("");
    } else if (notch && *notch < bandstop_count()) {
        set_pointer_shape("hand");
        _update_status_bar_notch(bandstop(*notch));
    } else if (location == "outside") {
        set_pointer_shape("arrow");
    }
}

// Only the flag drops here; `fftdata` does the fading.
void BandpassWidget::on_mouse_pos_outside() { _show_hints = false; }

std::optional<std::size_t> BandpassWidget::_on_new_bandstop(double frequency)
{
    Record& list = _bandstop_list();
    if (list.size() >= MAX_BANDSTOPS)
        return std::nullopt;
    // Frequencies go on the 10 Hz raster, the same as when a notch is dragged.
    list.push_back(Record::array({hz_value(round_to(frequency, 10)), hz_value(NEW_BANDSTOP_WIDTH_HZ)}));
    const std::size_t n = list.size() - 1;
    _update_status_bar_notch(bandstop(n));
    _update_view();
    _on_changed_bandstops();
    return n;
}

void BandpassWidget::show_status(const std::string& text)
{
    if (_callback_status_bar)
        _callback_status_bar(text);
}

void BandpassWidget::_update_status_bar_notch(std::pair<double, double> filter_geometry)
{
    // The second number is half the width, the reach to either side: 1000 and 200 read "1000 Hz
    // +/- 100 Hz".
    show_status("Notch: " + hz_text(filter_geometry.first) + " Hz +/- " + hz_text(filter_geometry.second / 2) + " Hz");
}

void BandpassWidget::_update_status_bar_bandpass()
{
    show_status("Bandpass: " + hz_text(_bandpass_center - _bandpass_bandwidth / 2) + ".." +
                hz_text(_bandpass_center + _bandpass_bandwidth / 2) + " Hz");
}

void BandpassWidget::set_pointer_shape(const std::string& shape)
{
    // The name is kept as given, also when it is not one of those known below and the arrow is
    // shown.
    pointer_shape = shape;
    if (shape == "hand")
        setCursor(Qt::PointingHandCursor);
    else if (shape == "crosshair")
        setCursor(Qt::CrossCursor);
    else if (shape == "size_we")
        setCursor(Qt::SizeHorCursor);
    else
        setCursor(Qt::ArrowCursor);
}

// ---- drawing

void BandpassWidget::_draw_background()
{
    // The picture cached by `paint` holds these shapes, so it has to be made again.
    background_dirty_ = true;
    _instructions_background.clear();
    const double w = layout_width, h = layout_height, by = _bandstop_y;
    auto& bg = _instructions_background;
    bg.push_back({Shape::RECTANGLE, PASSBAND_ZONE, {0, 0, w, by}});
    bg.push_back({Shape::RECTANGLE, NOTCH_ZONE, {0, by, w, h - by}});
    // a pair of raster lines every kHz, the first pair always
    const double s = 1000 / _hz_per_pixel;
    for (double offset = s;; offset += s) {
        bg.push_back({Shape::LINE, GRID, {w / 2 - offset, 0, 0, h}});
        bg.push_back({Shape::LINE, GRID, {w / 2 + offset, 0, 0, h}});
        if (offset + s > w / 2)
            break;
    }
    // the dB range in 7 equal parts
    const int parts = int(_displayed_db_max / 12) - 1;
    // Parts are spread between the two borders, so the last line falls on the far border when the
    // dB range is a multiple of 12.
    const double step = (h - 2 * _display_border) / (_displayed_db_max / 12 - 1);
    for (int i = 1; i <= parts; ++i)
        bg.push_back({Shape::LINE, GRID, {0, _display_border + i * step, w, 0}});
    // Shapes are painted in list order; these two come last to lie over the grid.
    bg.push_back({Shape::LINE, MAIN_LINES, {0, _display_border, w, 0}});
    bg.push_back({Shape::LINE, MAIN_LINES, {w / 2, 0, 0, h}});
    // The labels, rectangles and trace depend on the size too and are brought up to date here.
    on_zoom();
}

void BandpassWidget::draw_frequency_scale()
{
    background_dirty_ = true;
    bandpass_scale.clear();
    const bool fm = _demodulator == "FM";
    const double mul = fm ? 25 : 2;
    const QFontMetricsF metrics(scale_font_);
    // The labels keep their places and their numbers change with the zoom: the first to the right
    // reads 2.0 at zoom 1 and 0.5 at zoom 4. The middle gets none.
    for (int i : {-3, -2, -1, 1, 2, 3}) {
        const double value = i * mul / _zoom_factor;
        std::string text;
        if (fm) {
            text = fmt::format("{:.2f}", value);
            // Trailing zeros go first and then a bare point: "12.50" becomes "12.5", "25.00"
            // becomes "25." and then "25".
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.')
                text.pop_back();
        } else {
            text = fmt::format("{:.1f}", value);
        }
        const QString label = QString::fromStdString(text);
        const double tw = metrics.horizontalAdvance(label), th = metrics.height();
        bandpass_scale.push_back({label, {layout_width / 2 + i * 2000 / _hz_per_pixel - tw / 2, 0, tw, th}});
    }
    update();
}

void BandpassWidget::on_zoom(std::optional<int> zoom)
{
    // Without a value the factor stays and the call just refreshes what depends on the scale.
    if (zoom)
        _zoom_factor = *zoom;
    draw_frequency_scale();
    _update_view();
    _draw_spectrum();
}

void BandpassWidget::do_layout()
{
    layout_width = std::max(0, width());
    layout_height = std::max(0, height());
    _max_offset_hz = layout_width / 2 * _hz_per_pixel;
    // Rebuilds the rectangles for the new size, and also reports and stores the passband again.
    _set_bandpass(_bandpass_center, _bandpass_bandwidth);
    // Three quarters of the way up, so notches take the top quarter. It has to be set before
    // `_draw_background`, which divides the zones by it.
    _bandstop_y = int(layout_height * 0.75);
    _draw_background();
    // Two equal points stand for an empty trace until the next spectrum. Having points at all is
    // also what lets `_draw_spectrum` work; before the first layout it returns at once.
    _fft_spectrum_line_points = std::vector<double>{layout_width / 2, _display_border, layout_width / 2,
                                                    _display_border};
    update();
}

void BandpassWidget::fftdata(const std::vector<spectrum_display::BlockSpectrum>& frames)
{
    // Fading is counted in calls, not in time: from 1 it takes 26 divisions by 1.2 to fall below
    // 0.01, and the next call sets it to 0.
    if (_show_hints)
        hints_opacity = 1;
    else if (hints_opacity > 0.01)
        hints_opacity /= HINTS_FADE;
    else
        hints_opacity = 0;
    // All frames go into the average before the trace is drawn once.
    for (const auto& frame : frames)
        _spectrum_average.add(frame.values, frame.zoom);
    _draw_spectrum();
}

void BandpassWidget::_draw_spectrum()
{
    const auto& average = _spectrum_average.average;
    if (!average || !_fft_spectrum_line_points || !_spectrum_average.zoom)
        return;
    const double fft_factor = (layout_height - 2 * _display_border) / _displayed_db_max;
    // When the average was made at another zoom than the view's, its bins are stretched or
    // squeezed to fit: view zoom 4 over an average at zoom 2 puts them 2 apart.
    const double dp_per_bin = double(_zoom_factor) / *_spectrum_average.zoom;
    const long middle = long(average->size() / 2);
    // Bins to either side of the middle, as many as fit and exist: a width of 300 with bins 2
    // apart takes 75.
    const long half = std::min(middle, long(layout_width / 2 / dp_per_bin));
    const double floor = _spectrum_average.floor.value_or(0);
    // Shifted so that a value equal to the floor lies exactly on the lower border.
    const double x0 = layout_width / 2, y0 = _display_border - floor * fft_factor;
    auto& points = *_fft_spectrum_line_points;
    // An x and a y for each of the 2 * half bins, laid out alternately.
    points.resize(std::size_t(4 * half));
    const double* a = average->data() + (middle - half);
    double* p = points.data();
    // Subtracting infinity or NaN from itself gives NaN, so the comparison with 0 holds for finite
    // values alone.
    for (long k = 0; k < 2 * half; ++k) {
        // a bin without a finite value yet lies on the baseline
        const double v = a[k] - a[k] == 0 ? a[k] : floor;
        p[2 * k] = x0 + double(k - half) * dp_per_bin;
        p[2 * k + 1] = v * fft_factor + y0;
    }
    update();
}

// ---- Qt's side: events in, painting out

void BandpassWidget::resizeEvent(QResizeEvent*) { do_layout(); }

Touch BandpassWidget::touch_at(const QPointF& position, std::string button) const
{
    Touch touch;
    touch.x = position.x();
    // Qt counts y downwards, the model upwards from the bottom edge.
    touch.y = layout_height - position.y();
    touch.button = std::move(button);
    return touch;
}

void BandpassWidget::mousePressEvent(QMouseEvent* event)
{
    on_touch_down(touch_at(event->position(), clickable_button::button_name(event->button())));
    event->accept();
}

void BandpassWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this event in place of the second press, so it is passed on as a press; otherwise a
    // quick second click would be lost.
    Touch touch = touch_at(event->position(), clickable_button::button_name(event->button()));
    touch.is_double_tap = true;
    on_touch_down(touch);
    event->accept();
}

void BandpassWidget::mouseMoveEvent(QMouseEvent* event)
{
    const Touch at = touch_at(event->position(), {});
    if (in_parent(at))
        on_mouse_pos({at.x, at.y});
    else
        on_mouse_pos_outside();
    // A move event names no button of its own, so the buttons held are asked.
    if (event->buttons() & Qt::LeftButton) {
        Touch drag = at;
        drag.button = "left";
        on_touch_move(drag);
    }
    event->accept();
}

void BandpassWidget::mouseReleaseEvent(QMouseEvent* event)
{
    on_touch_up(touch_at(event->position(), clickable_button::button_name(event->button())));
    event->accept();
}

void BandpassWidget::wheelEvent(QWheelEvent* event)
{
    // An event without an angle has no direction to turn into a button.
    if (event->angleDelta().isNull())
        return;
    Touch touch = touch_at(event->position(), gui::touch_wheel_button(event->angleDelta()));
    touch.is_mouse_scrolling = true;
    on_touch_down(touch);
    // Without the release the location would stay on the part under the wheel and block hovering.
    on_touch_up(touch);
    event->accept();
}

void BandpassWidget::leaveEvent(QEvent*)
{
    on_mouse_pos_outside();
    set_pointer_shape("arrow");
}

void BandpassWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p);
}

namespace {

// Model rectangles (y upwards) in Qt's coordinates, cut to the area.
QRectF qt_rect(const Rect& r, const QRectF& area)
{
    // The top of the model rectangle becomes Qt's y: in a height of 200, y 150 with height 50
    // starts at 0. What lies outside the area comes out empty.
    return QRectF(r.x, area.height() - r.y - r.height, r.width, r.height).normalized().intersected(area);
}

}  // namespace

void BandpassWidget::paint_background(QPainter& p) const
{
    const QRectF area(0, 0, layout_width, layout_height);
    const double h = layout_height;
    for (const Shape& s : _instructions_background) {
        if (s.kind == Shape::RECTANGLE) {
            p.fillRect(qt_rect(s.rect, area), color_of(s.color));
        } else {
            // A pen of width 0 draws one device pixel at any pixel ratio.
            p.setPen(QPen(color_of(s.color), 0));
            p.drawLine(QLineF(s.rect.x, h - s.rect.y, s.rect.x + s.rect.width, h - s.rect.y - s.rect.height));
        }
    }
    p.setFont(scale_font_);
    p.setPen(color_of(MAIN_LINES));
    for (const Label& label : bandpass_scale)
        p.drawText(qt_rect(label.rect, area), Qt::AlignCenter, label.text);
}

void BandpassWidget::paint(QPainter& p) const
{
    const double h = layout_height;
    const QRectF area(0, 0, layout_width, layout_height);
    // background, grid and scale change only with the layout, the zoom and
    // the demodulator: drawn once into a picture of their own
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(layout_width * ratio)), int(std::ceil(layout_height * ratio)));
    // The ratio is compared as well, so a move to a screen of another density gives a sharp
    // picture again.
    if (background_dirty_ || background_cache_.size() != pixels || background_cache_.devicePixelRatio() != ratio) {
        QImage cache_image(pixels, QImage::Format_ARGB32_Premultiplied);
        cache_image.setDevicePixelRatio(ratio);
        cache_image.fill(Qt::transparent);
        {
            // The inner block ends this painter before the image is converted.
            QPainter cache(&cache_image);
            paint_background(cache);
        }
        // the zones cover it: kept opaque, it is copied rather than blended
        background_cache_ = cache_image.convertToFormat(QImage::Format_RGB32);
        background_dirty_ = false;
    }
    p.drawImage(QPointF(0, 0), background_cache_);
    // Fewer than two points make no line; a spectrum with no bin in sight leaves none.
    if (_fft_spectrum_line_points && _fft_spectrum_line_points->size() >= 4) {
        const auto& v = *_fft_spectrum_line_points;
        QPolygonF line;
        line.reserve(qsizetype(v.size() / 2));
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
            line.append(QPointF(v[i], h - v[i + 1]));
        // Restored afterwards, so the smoothing does not reach the fills below.
        p.save();
        // one smooth pixel: a wider pen is stroked as a path, some fifty
        // times the cost of this paint for a jagged trace of 350 points
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color_of(TRACE), 1));
        p.drawPolyline(line);
        p.restore();
    }
    // Rounded to whole pixels, which gives the band hard edges.
    p.fillRect(qt_rect(_bandpass_rect, area).toRect(), color_of(PASSBAND));
    for (const Rect& r : _bandstop_rect_list)
        if (r.width > 0)
            p.fillRect(qt_rect(r, area).toRect(), color_of(NOTCH));
    if (hints_opacity > 0) {
        p.save();
        p.setOpacity(hints_opacity);
        p.setPen(QPen(color_of(HINTS), 0));
        // A quarter from the top in Qt's coordinates, the same border as `_bandstop_y` up to
        // rounding.
        const double border = h - h * 3 / 4;
        p.drawLine(QLineF(0, border, layout_width, border));
        p.setFont(hint_font_);
        p.drawText(QRectF(5, 5, layout_width, h), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("NOTCH"));
        p.drawText(QRectF(5, h / 4 + 5, layout_width, h), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("PBT"));
        p.restore();
    }
}

}  // namespace bandpass_widget
