/*
 * Shows the spectrum around the carrier as a waterfall strip, with a frequency scale, a carrier
 * marker and an optional triangle for a second carrier. Each spectrum line enters a stored array
 * of levels at row 0, is turned into pixel opacity and copied into the image that painting uses;
 * older lines move upwards. The stored array is wider than the visible window, so shifting the
 * view redraws the history from it. Pointer input moves the marker or the view and reports through
 * one callback. A layout must come first: it sizes the arrays and clears the history.
 */
#include "player/carrier_widget.h"

#include "base/constants.h"
#include "dsp/bspline.h"
#include "radio/demodulators.h"

#include <fmt/format.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace carrier_widget {

namespace {

// Density-independent pixels are Qt's logical pixels.
double dp(double value) { return value; }

QColor color_of(const Rgba& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3])); }

const QColor BACKGROUND = QColor::fromRgbF(0.07f, 0.07f, 0.07f, 1.0f);

}  // namespace

CarrierViewWidget::CarrierViewWidget(QWidget* parent) : QWidget(parent)
{
    scale_text_height = dp(14);
    scale_height_top = int(std::nearbyint(scale_text_height + 2));
    fft_resolution_disp = dp(fft_resolution);
    marker_width = dp(16);
    suppressed_side = dp(constants::COCHANNEL_TRIANGLE_SIDE_DP);
    // Qt then delivers move events only while a button is held, which is all that dragging the
    // marker needs.
    setMouseTracking(false);
}

// ---- model, layout and markers

void CarrierViewWidget::set_demodulator(const std::string& demodulator)
{
    _demodulator = demodulator;
    const auto& carrier = demodulators::get(demodulator).carrier;
    enable_carrier_marker_set_by_user = carrier == "user";
    enable_user_scroll_view = carrier != "pll";
    carrier_marker_visible = demodulator != "AM";
    update_marker_position();
    if (enable_carrier_marker_set_by_user)
        callback("fsam_offset", carrier_offset_hz);
}

void CarrierViewWidget::set_carrier_offset(double offset_hz)
{
    // where the loop sets the carrier the view follows it even when the
    // reading is the same: it may have been left elsewhere before
    if (offset_hz == carrier_offset_hz && enable_user_scroll_view)
        return;
    carrier_offset_hz = offset_hz;
    // The view goes first, as the marker's x depends on it. The marker is still placed afterwards,
    // because a small change leaves the view where it is.
    set_view_offset();
    update_marker_position();
}

void CarrierViewWidget::set_suppressed_carrier(std::optional<double> suppressed_hz)
{
    if (suppressed_hz == suppressed_carrier_hz)
        return;
    suppressed_carrier_hz = suppressed_hz;
    update_suppressed_marker();
}

// Pixel x of an offset: half the width, plus the offset in pixels, less the columns the view has
// been shifted. With 400 px, 1 px per Hz and a view shifted by 100, an offset of 150 Hz lands at
// 200 + 150 - 100 = 250. offset_hz_at goes the other way.
double CarrierViewWidget::x_of_offset_hz(double offset_hz) const
{
    return std::trunc(last_width) / 2 + offset_hz * fft_resolution_disp -
           dp(view_offset_index - view_offset_centerindex.value_or(view_offset_index));
}

void CarrierViewWidget::update_suppressed_marker()
{
    // Requested before the early returns, so that a triangle which disappears is also repainted.
    update();
    // Opacity 0 is the hidden state that paintEvent tests; it stays so without a carrier, before a
    // layout, or when the position falls outside the strip.
    suppressed_opacity = 0;
    if (!suppressed_carrier_hz || !view_offset_centerindex)
        return;
    const double x = x_of_offset_hz(*suppressed_carrier_hz);
    if (x < 0 || x > last_width)
        return;
    const double top = last_height;
    // The height of an equilateral triangle, side times the root of 3 over 2: a side of 12 gives
    // about 10.4. It hangs from the strip's upper edge with its tip down, as y runs upwards here.
    const double bottom = top - suppressed_side * 1.7320508075688772 / 2;
    suppressed_triangle = {x - suppressed_side / 2, top, x + suppressed_side / 2, top, x, bottom};
    suppressed_opacity = constants::COCHANNEL_TRIANGLE_COLOR[3];
}

void CarrierViewWidget::reset()
{
    // Goes before the layout check, so the second carrier is forgotten even when there is no
    // picture yet.
    set_suppressed_carrier(std::nullopt);
    if (!carrier_array_picture)
        return;
    std::fill(carrier_array_input->begin(), carrier_array_input->end(), 0.0);
    auto& picture = *carrier_array_picture;
    // Every pixel becomes white and fully transparent. load_image later writes the alpha byte
    // alone and relies on the white set here.
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = picture[i + 1] = picture[i + 2] = 255;
        picture[i + 3] = 0;
    }
}

void CarrierViewWidget::resizeEvent(QResizeEvent*) { layout_strip(width(), height()); }

void CarrierViewWidget::layout_strip(double width, double height)
{
    // An unchanged size must not reach rebuild, which would throw away the spectrum history.
    if (width == last_width && height == last_height)
        return;
    last_width = width;
    last_height = height;
    rebuild();
}

// Turns a centre into the left edge at which the text is drawn; y is the lower edge. The font size
// has to match the one in paintEvent, or the measured width no longer centres the text.
CarrierViewWidget::Text CarrierViewWidget::text_at(const QString& text, double center_x, double y) const
{
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(scale_text_height)));
    return {center_x - QFontMetricsF(font).horizontalAdvance(text) / 2, y, text};
}

// Derives everything that depends on the size, in dependency order: array widths, buffers, scale
// positions, then labels and marker. History and second carrier are lost, the carrier offset is
// kept.
void CarrierViewWidget::rebuild()
{
    const double width = last_width, height = last_height;
    fft_resolution_disp = dp(fft_resolution);
    scale_text_height = dp(14);
    marker_width = dp(16);
    suppressed_side = dp(constants::COCHANNEL_TRIANGLE_SIDE_DP);
    scale_height_top = int(std::nearbyint(scale_text_height + 2));

    input_array_width = int(stored_input_bandwidth_hz * fft_resolution);
    view_offset_centerindex = int(std::nearbyint(input_array_width / 2.0));
    // The view starts in the middle of the stored row, matching a display centre of 0 Hz;
    // set_view_offset at the end moves it to the carrier if needed.
    view_offset_index = *view_offset_centerindex;
    display_center_hz = 0;

    input_rows = int(height / dp(1));
    effective_width = int(width / dp(1));
    // Made even so that the window splits into equal halves around the view index. A width of 401
    // px gives 400 visible columns, and load_image then stretches them to the 401 of the picture.
    visible_width = effective_width - effective_width % 2;
    carrier_array_input.emplace(std::size_t(input_rows) * std::size_t(input_array_width), 0.0);
    picture_rows = int(height);
    picture_columns = int(width);
    carrier_array_picture.emplace(std::size_t(picture_rows) * std::size_t(picture_columns) * 4, 0);
    // Needs both buffers to be allocated, since it fills them.
    reset();
    image = QImage(picture_columns, picture_rows, QImage::Format_RGBA8888);
    x_original = bspline::unit_positions(std::size_t(visible_width));
    x_interpolated = bspline::unit_positions(std::size_t(picture_columns));

    offset_label_pos.clear();
    const double h = std::trunc(width / 2);
    // Places scale lines in pairs around the middle until they leave the strip; this ends only
    // with a positive step. With a half width of 200 and 60 px per step the pairs are at 60, 120
    // and 180.
    for (int i = 1;; ++i) {
        const double step = scale_step_hz * fft_resolution_disp * i;
        if (step > h)
            break;
        offset_label_pos.push_back(h + step);
        offset_label_pos.push_back(h - step);
    }
    marker_exists = true;
    marker_x = marker_frequency_idlepos[0];
    marker_color = {1, 0.5, 0, 0.4};
    // The middle makes the count odd, so after sorting it sits at index size / 2, which
    // update_offset_labels relies on. Three pairs give 7 positions with the middle at index 3.
    offset_label_pos.push_back(h);
    std::sort(offset_label_pos.begin(), offset_label_pos.end());

    scroll_labels = {text_at(QStringLiteral("[ << ]"), offset_label_pos.front(), height - scale_text_height - 1),
                     text_at(QStringLiteral("[ >> ]"), offset_label_pos.back(), height - scale_text_height - 1)};

    update_image();
    update_offset_labels();
    update_marker_position();
    // the new view starts at the carrier
    set_view_offset();
}

// ---- spectrum picture

bool CarrierViewWidget::drawable() const
{
    return carrier_array_input && visible_width >= int(bspline::MIN_POINTS) && input_rows >= scale_height_top + 2 &&
           picture_rows >= scale_height_top + 2;
}

// Moves the levels and the pixels up by one row in step, leaving row 0 to be overwritten. The
// topmost rows are never filled, which keeps the scale band clear: with 100 rows and a band of 16,
// rows 0 to 81 move to 1 to 82 and 83 to 99 stay empty. The ranges overlap, hence memmove.
void CarrierViewWidget::scroll_rows()
{
    const std::size_t n = std::size_t(input_array_width);
    const int moved = input_rows - scale_height_top - 2;
    if (moved > 0)
        std::memmove(carrier_array_input->data() + n, carrier_array_input->data(), std::size_t(moved) * n * sizeof(double));
    const std::size_t row_bytes = std::size_t(picture_columns) * 4;
    const int moved_picture = picture_rows - scale_height_top - 2;
    if (moved_picture > 0)
        std::memmove(carrier_array_picture->data() + row_bytes, carrier_array_picture->data(),
                     std::size_t(moved_picture) * row_bytes);
}

// Takes the stored bandwidth out of the middle of a spectrum, clamped to the data. With 1000
// values and a half width of 300 the middle is 501, so values 201 to 800 are used. Empty data or
// an empty range adds no row.
void CarrierViewWidget::carrier_data(int spectrum_resolution, std::span<const double> data)
{
    if (!drawable() || data.empty())
        return;
    const long long a = (long long)(stored_input_bandwidth_hz * spectrum_resolution / 2);
    const long long m = (long long)(data.size() / 2) + 1;
    const std::size_t first = std::size_t(std::clamp(m - a, 0LL, (long long)data.size()));
    const std::size_t last = std::size_t(std::clamp(m + a, 0LL, (long long)data.size()));
    if (first >= last)
        return;
    const auto line = data.subspan(first, last - first);
    const double minimum = *std::min_element(line.begin(), line.end());
    scroll_rows();
    double* row = carrier_array_input->data();
    const std::size_t n = std::size_t(input_array_width);
    const std::size_t taken = std::min(n, line.size());
    // Levels are stored relative to the line's minimum, so they start at 0. A line longer than the
    // row is cut at its end; a shorter one is padded with its last level.
    for (std::size_t i = 0; i < taken; ++i)
        row[i] = line[i] - minimum;
    std::fill(row + taken, row + n, line[taken - 1] - minimum);
    // Only the new row needs computing, as scroll_rows has already moved the finished pixels.
    load_image(false);
}

// Turns stored levels into alpha for the window around view_offset_index: row 0 alone after a new
// line, or every row when the view has moved.
void CarrierViewWidget::load_image(bool full_reload)
{
    if (!drawable())
        return;
    const int a = visible_width / 2, o = view_offset_index;
    // The window must lie wholly inside the stored row, otherwise the source pointer would reach
    // into neighbouring rows.
    if (o - a < 0 || o + a > input_array_width)
        return;
    const int rows = full_reload ? picture_rows : 1;
    const std::size_t w = std::size_t(picture_columns);
    const bool resample = visible_width != picture_columns;
    row_pixels_.resize(w);
    std::optional<bspline::CubicSpline> spline;
    for (int n = 0; n < rows; ++n) {
        const int k = std::min(int(n / dp(1)), input_rows - 1);
        const double* source = carrier_array_input->data() + std::size_t(k) * std::size_t(input_array_width) + (o - a);
        std::span<const double> values(source, std::size_t(visible_width));
        if (resample) {
            // One non-finite value would spoil the whole interpolated row, so such a row keeps the
            // pixels it had.
            if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
                continue;
            bspline::CubicSpline(x_original, values).evaluate(x_interpolated, row_pixels_);
        } else {
            std::copy(values.begin(), values.end(), row_pixels_.begin());
        }
        const double top = *std::max_element(row_pixels_.begin(), row_pixels_.end());
        // Each row is scaled to its own peak. The floor of 1 prevents a division by zero on an
        // empty row.
        const double d = std::max(1.0, top);
        std::uint8_t* pixel = carrier_array_picture->data() + std::size_t(n) * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
            const double v = row_pixels_[x] / d;
            // Only the upper visible_part of the range shows. With 0.5, for instance, a level of
            // 30 under a peak of 40 gives 0.75, halfway up the visible part, so alpha 127.
            const double alpha = std::clamp((v - (1 - visible_part)) / visible_part, 0.0, 1.0) * 255;
            // The clamp lets NaN through, and converting NaN to an integer is undefined.
            pixel[x * 4 + 3] = std::isnan(alpha) ? 0 : std::uint8_t(alpha);
        }
    }
    update_image();
}

void CarrierViewWidget::update_image()
{
    if (!carrier_array_picture || image.isNull())
        return;
    const std::size_t row_bytes = std::size_t(picture_columns) * 4;
    // Row 0 is the newest and goes to the last scan line, so the history runs upwards from the
    // bottom edge.
    for (int n = 0; n < picture_rows; ++n)
        std::memcpy(image.scanLine(picture_rows - 1 - n), carrier_array_picture->data() + std::size_t(n) * row_bytes,
                    row_bytes);
    update();
}

// The positions stay fixed while the numbers follow the display centre, so this must run after
// every shift of the view. At most seven labels are made, fewer on a narrow strip.
void CarrierViewWidget::update_offset_labels()
{
    offset_labels.clear();
    update();
    const long long centre = (long long)(offset_label_pos.size() / 2);
    for (int i = -3; i <= 3; ++i) {
        const long long index = centre + i;
        if (index < 0 || index >= (long long)offset_label_pos.size())
            continue;
        double f = display_center_hz + i * scale_step_hz;
        // Negative values count down from 1000: with the centre at 0 and a step of 100, the second
        // label to the left is -200 and reads 800.
        if (f < 0)
            f = 1000 + f;
        const QString text = QString::fromStdString(fmt::format("{:03d}", (long long)f));
        offset_labels.push_back(text_at(text, offset_label_pos[std::size_t(index)], last_height - scale_text_height - 2));
    }
}

void CarrierViewWidget::update_marker_position()
{
    if (!marker_exists)
        return;
    // The triangle depends on the same view shift, so it is placed anew along with the marker.
    update_suppressed_marker();
    marker_x = carrier_marker_visible ? x_of_offset_hz(carrier_offset_hz) - marker_width / 2
                                      : marker_frequency_idlepos[0];
    marker_color = enable_carrier_marker_set_by_user ? Rgba{0, 1, 0.3, 0.6} : Rgba{1, 0.65, 0, 0.6};
    update();
}

// Shifts the view, or leaves it unchanged if the window would run past the stored row. With 1000
// stored and 400 visible columns the index must lie between 201 and 799, which is where user
// scrolling stops.
void CarrierViewWidget::update_view_offset(double new_display_center_hz)
{
    const int n = input_array_width;
    const int i = int(new_display_center_hz * fft_resolution + n / 2.0);
    const int h = visible_width / 2;
    if (!(h < i && i < n - h))
        return;
    display_center_hz = new_display_center_hz;
    view_offset_index = i;
    update_marker_position();
    update_offset_labels();
    load_image(true);
}

void CarrierViewWidget::set_view_offset()
{
    // Carrier movements of less than 30 Hz from the display centre leave the view still, so small
    // corrections move only the marker.
    if (std::fabs(display_center_hz - carrier_offset_hz) < 30)
        return;
    // The centre snaps to whole steps, so the view jumps rather than creeping along with the
    // carrier.
    const double centre = std::nearbyint(carrier_offset_hz / display_center_offset_step_hz) * display_center_offset_step_hz;
    if (centre == display_center_hz)
        return;
    update_view_offset(centre);
    update_offset_labels();
    load_image(true);
    update_marker_position();
}

// Rounds to half a hertz: 12.3 becomes 24.6, then 25, then 12.5.
double CarrierViewWidget::round_to_target_resolution(double frequency_hz)
{
    return std::nearbyint(2 * frequency_hz) / 2;
}

double CarrierViewWidget::offset_hz_at(double x) const
{
    return round_to_target_resolution(
        ((x - last_width / 2) / dp(1) + (view_offset_index - view_offset_centerindex.value_or(view_offset_index))) /
        fft_resolution);
}

// ---- pointer

void CarrierViewWidget::on_set_carrier_clickordrag(double x)
{
    // The view is deliberately not moved here: set_view_offset would shift the scale under the
    // pointer during a drag.
    carrier_offset_hz = offset_hz_at(x);
    callback("fsam_offset", carrier_offset_hz);
    update_marker_position();
}

void CarrierViewWidget::on_scroll_view_user(double x)
{
    if (!enable_user_scroll_view)
        return;
    // Only the outer 30 px at either end scroll, one step per press; a press elsewhere in the
    // scale band does nothing.
    if (x < 30)
        update_view_offset(display_center_hz - display_center_offset_step_hz);
    else if (x >= last_width - 30)
        update_view_offset(display_center_hz + display_center_offset_step_hz);
}

void CarrierViewWidget::on_press(const std::string& button, double x, double y, bool double_tap)
{
    if (x < 0 || y < 0 || x > last_width || y > last_height || !view_offset_centerindex)
        return;
    const bool in_band = y >= last_height - scale_text_height;
    if (button == "left") {
        if (in_band) {
            on_scroll_view_user(x);
            return;
        }
        // A listener that answers true has taken the double click. Any other answer, including a
        // non-boolean one, lets it set the carrier like a single press.
        if (double_tap) {
            const Record answer = callback("center_on", offset_hz_at(x));
            if (answer.is_boolean() && answer.get<bool>())
                return;
        }
        if (enable_carrier_marker_set_by_user) {
            mouse_left_down = true;
            on_set_carrier_clickordrag(x);
        }
    } else if (button == "right" && !in_band) {
        callback("cochannel_carrier", offset_hz_at(x));
    }
}

void CarrierViewWidget::on_move(double x, double y)
{
    if (mouse_left_down && x >= 0 && y >= 0 && x <= last_width && y <= last_height)
        on_set_carrier_clickordrag(x);
}

// Ends the drag on the release of any button.
void CarrierViewWidget::on_release() { mouse_left_down = false; }

void CarrierViewWidget::on_wheel(int direction, double x, double y)
{
    if (x < 0 || y < 0 || x > last_width || y > last_height || !enable_carrier_marker_set_by_user)
        return;
    // Half a hertz per notch, then back onto the raster: 12.3 plus 0.5 is 12.8, which becomes 13.
    // With direction 0 the offset is merely rounded and reported again.
    carrier_offset_hz = round_to_target_resolution(carrier_offset_hz + 0.5 * direction);
    callback("fsam_offset", carrier_offset_hz);
    set_view_offset();
    update_marker_position();
}

void CarrierViewWidget::mousePressEvent(QMouseEvent* event)
{
    const std::string button = event->button() == Qt::LeftButton    ? "left"
                               : event->button() == Qt::RightButton ? "right"
                                                                    : "other";
    on_press(button, event->position().x(), last_height - event->position().y(), false);
}

// Qt sends the second press of a quick pair here instead of to mousePressEvent, so it must be
// passed on for fast clicks in the scale band to scroll each time.
void CarrierViewWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const std::string button = event->button() == Qt::LeftButton    ? "left"
                               : event->button() == Qt::RightButton ? "right"
                                                                    : "other";
    on_press(button, event->position().x(), last_height - event->position().y(), true);
}

void CarrierViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    on_move(event->position().x(), last_height - event->position().y());
}

void CarrierViewWidget::mouseReleaseEvent(QMouseEvent*) { on_release(); }

void CarrierViewWidget::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    on_wheel(dy > 0 ? 1 : dy < 0 ? -1 : 0, event->position().x(), last_height - event->position().y());
}

// ---- drawing: strip y upwards becomes Qt's y downwards

void CarrierViewWidget::paintEvent(QPaintEvent*)
{
    if (!carrier_array_picture)
        return;
    QPainter p(this);
    const double height = last_height;
    auto flip = [height](double y) { return height - y; };
    p.fillRect(QRectF(0, 0, visible_width, height), BACKGROUND);
    p.setPen(QPen(color_of(color_markings), 1));
    const double line_top = height - 1 - scale_height_top;
    for (double x : offset_label_pos)
        p.drawLine(QPointF(x, flip(0)), QPointF(x, flip(line_top)));
    const double marker_height = height - scale_text_height;
    p.fillRect(QRectF(marker_x, flip(marker_frequency_idlepos[1] + marker_height), marker_width, marker_height),
               color_of(marker_color));
    // Drawn over the lines and the marker, which show through wherever the spectrum is
    // transparent.
    if (drawable())
        p.drawImage(QPointF(0, 0), image);
    if (suppressed_opacity > 0) {
        const auto& t = suppressed_triangle;
        const QPolygonF triangle{QPointF(t[0], flip(t[1])), QPointF(t[2], flip(t[3])), QPointF(t[4], flip(t[5]))};
        const auto& c = constants::COCHANNEL_TRIANGLE_COLOR;
        p.setPen(Qt::NoPen);
        p.setBrush(color_of({c[0], c[1], c[2], suppressed_opacity}));
        p.drawPolygon(triangle);
    }
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(scale_text_height)));
    p.setFont(font);
    p.setPen(color_of(color_offset_labels));
    for (const auto* texts : {&offset_labels, &scroll_labels})
        for (const Text& t : *texts)
            p.drawText(QRectF(t.x, flip(t.y + scale_text_height), 200, scale_text_height),
                       Qt::AlignLeft | Qt::AlignBottom, t.text);
}

}  // namespace carrier_widget
