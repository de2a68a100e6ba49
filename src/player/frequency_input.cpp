/*
 * Shows a frequency in kHz as a centred row of digit boxes and lets the wheel change the digit
 * under the pointer. The value is kept as a double, but stepping, limiting and splitting into
 * digits work on whole units of the last decimal place. Setters store their value, call _build()
 * to remake the boxes if the digit count changed, then _show() to fill them; _show() writes
 * through the indices that _build() left in digits. tune() and the wheel meet in _change(), which
 * also reports to on_change.
 */
#include "player/frequency_input.h"

#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace frequency_input {

namespace {

QColor color_of(const Rgba& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3])); }

// Exponents are held to 0..18, since 10^18 is the largest power of ten a signed 64-bit integer can
// hold.
Units power_of_ten(int exponent)
{
    Units p = 1;
    for (int i = 0; i < std::clamp(exponent, 0, 18); ++i)
        p *= 10;
    return p;
}

// Rounded down also for negative quotients.
Units floor_div(Units a, Units b)
{
    const Units q = a / b;
    // Integer division truncates toward zero: -5 / 10 gives 0 with a remainder, and the differing
    // signs lower it to -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Box fixed_box(const QString& text, double full_width)
{
    Box box;
    box.text = text;
    box.full_width = full_width;
    return box;
}

QFont row_font(double pixels)
{
    QFont font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_label_font_name())));
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    return font;
}

}  // namespace

int decimals_for_resolution(const std::string& resolution)
{
    if (resolution == "1.0")
        return 3;
    if (resolution == "0.1")
        return 4;
    if (resolution == "0.001")
        return 6;
    return DEFAULT_DECIMALS;
}

// "scrolldown" raises a digit and "scrollup" lowers it; other names give none, which makes
// on_touch_down() decline the event.
std::optional<int> step_for_button(const std::string& button)
{
    if (button == "scrollup")
        return -1;
    if (button == "scrolldown")
        return 1;
    return std::nullopt;
}

Units to_units(double frequency_khz, int decimals)
{
    // With 3 decimals, 1008.25 kHz becomes 1008250 units. The clamp below keeps the conversion to
    // an integer in range; NaN would pass through it, so callers test for finite values first.
    const double units = std::nearbyint(frequency_khz * double(power_of_ten(decimals)));
    constexpr double limit = 9.0e18;
    return Units(std::clamp(units, -limit, limit));
}

double to_khz(Units units, int decimals)
{
    const Units per_khz = power_of_ten(decimals);
    // Whole kHz are divided as integers, so large values are not rounded before the division.
    if (units % per_khz == 0)
        return double(units / per_khz);
    return double(units) / double(per_khz);
}

int integer_digits(double maximum_khz)
{
    double whole = std::trunc(std::abs(maximum_khz));
    int digits = 1;
    // The cap ends the loop for infinity, which division never shrinks; finite doubles have at
    // most 309 integer digits.
    while (whole >= 10 && digits < 400) {
        whole = std::trunc(whole / 10);
        ++digits;
    }
    return digits;
}

std::optional<Units> stepped(Units units, Units place_units, int step, Units minimum_units, Units maximum_units)
{
    // The places below the stepped one become zero: 1008250 with place 1000 goes to 1009000 for
    // step 1 and to 1007000 for step -1. A result outside the limits is refused, not clamped.
    const Units result = (floor_div(units, place_units) + step) * place_units;
    if (result < minimum_units || result > maximum_units)
        return std::nullopt;
    return result;
}

FrequencyInput::FrequencyInput(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, and the hover colour would
    // not follow the pointer.
    setMouseTracking(true);
    _build();
    _show();
}

std::optional<Units> FrequencyInput::units() const
{
    return _frequency_khz ? std::optional(to_units(*_frequency_khz, decimals)) : std::nullopt;
}

double FrequencyInput::font_pixels() const { return gui::dp(FONT_SIZE_DP) * scale; }

double FrequencyInput::_text_width(const QString& text, double font_size) const
{
    return QFontMetricsF(row_font(font_size)).horizontalAdvance(text);
}

void FrequencyInput::set_decimals(int new_decimals)
{
    if (new_decimals == decimals)
        return;
    // The stored kHz value is left alone; units() rounds it anew to the new number of places.
    decimals = new_decimals;
    _build();
    _show();
}

void FrequencyInput::set_range(std::optional<double> minimum_khz, std::optional<double> maximum_khz, bool can_edit)
{
    // Editing is enabled here only together with two finite limits, because tune() and
    // on_touch_down() dereference both once editable is true.
    if (!minimum_khz || !maximum_khz || !std::isfinite(*minimum_khz) || !std::isfinite(*maximum_khz)) {
        _minimum_khz.reset();
        _maximum_khz.reset();
        _range_digits = MIN_INTEGER_DIGITS;
        editable = false;
    } else {
        _minimum_khz = minimum_khz;
        _maximum_khz = maximum_khz;
        _range_digits = integer_digits(*maximum_khz);
        editable = can_edit;
    }
    if (!editable)
        _hover(std::nullopt);
    _build();
    _show();
}

void FrequencyInput::set_frequency(std::optional<double> frequency_khz)
{
    // A non-finite value leaves the old frequency in place, whereas none is accepted and blanks
    // the digits.
    if (frequency_khz && !std::isfinite(*frequency_khz))
        return;
    _frequency_khz = frequency_khz;
    _build();
    _show();
}

bool FrequencyInput::tune(double frequency_khz)
{
    if (!editable || !std::isfinite(frequency_khz))
        return false;
    // Unlike a wheel step, a value outside the range is moved to the nearest limit. Comparing in
    // units makes the limits round the same way as the value.
    Units units = std::max(to_units(frequency_khz, decimals), to_units(*_minimum_khz, decimals));
    units = std::min(units, to_units(*_maximum_khz, decimals));
    _change(units, false);
    return true;
}

void FrequencyInput::_change(Units new_units, bool by_wheel)
{
    const double frequency_khz = to_khz(new_units, decimals);
    // The display is updated before the callback runs, and both get the frequency as rounded to
    // the shown places.
    set_frequency(frequency_khz);
    if (on_change)
        on_change(frequency_khz, by_wheel);
}

// With 3 decimals, 9999.9996 rounds to 10000000 units, whose whole part 10000 needs five digits.
int FrequencyInput::_wanted_integer_digits() const
{
    // the whole kHz of the units shown, so a frequency rounded up to the
    // next power of ten still has a digit for it
    const auto u = units();
    const int shown = u ? int(std::to_string(*u / power_of_ten(decimals)).size()) : 0;
    return std::max({_range_digits, shown, 1});
}

void FrequencyInput::_build()
{
    const int count = _wanted_integer_digits();
    // The boxes depend only on these two counts, so an unchanged shape keeps its boxes and the
    // hover mark.
    if (_shape == std::pair(count, decimals))
        return;
    _shape = std::pair(count, decimals);
    // The hover mark is an index into boxes, so it has to go before they are cleared.
    _hover(std::nullopt);
    boxes.clear();
    digits.clear();
    const double font_size = gui::dp(FONT_SIZE_DP);
    double digit_width = 0;
    // Each digit box takes the width of the widest digit, so the row does not shift as the value
    // changes.
    for (char c = '0'; c <= '9'; ++c)
        digit_width = std::max(digit_width, _text_width(QString(QChar(c)), font_size));
    digit_width += gui::dp(2);
    boxes.push_back({});  // the left spacer
    for (int index = 0; index < count + decimals; ++index) {
        if (index == count)
            boxes.push_back(fixed_box(QStringLiteral("."), _text_width(QStringLiteral("."), font_size) + gui::dp(2)));
        Box digit;
        digit.full_width = digit_width;
        // With 5 integer digits and 3 decimals, the first box is worth 10^7 units (10000 kHz) and
        // the last one 1.
        digit.place_units = power_of_ten(count + decimals - 1 - index);
        digits.push_back(boxes.size());
        boxes.push_back(digit);
    }
    boxes.push_back(fixed_box(QStringLiteral(" kHz"), _text_width(QStringLiteral(" kHz"), font_size) + gui::dp(2)));
    boxes.push_back({});  // the right spacer
    _fit();
}

void FrequencyInput::_fit()
{
    double needed = 0;
    for (const Box& b : boxes)
        needed += b.full_width;
    const double row = width();
    // The row shrinks to fit but never grows: 300 pixels needed in a width of 240 give 0.8.
    // font_pixels() uses the same factor for the text.
    scale = row <= 0 || needed <= row ? 1.0 : row / needed;
    double used = 0;
    for (Box& b : boxes) {
        b.width = b.full_width * scale;
        used += b.width;
    }
    // the two spacers share what is left, so the group stays centred
    double x = std::max(0.0, row - used) / 2;
    for (Box& b : boxes) {
        b.x = x;
        x += b.width;
    }
    update();
}

void FrequencyInput::_show()
{
    const auto u = units();
    std::string text;
    if (u) {
        text = std::to_string(*u);
        // Zeros on the left give one character per digit box: 1008250 in eight boxes reads
        // 01008250.
        if (text.size() < digits.size())
            text.insert(0, digits.size() - text.size(), '0');
    }
    bool leading = true;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        Box& digit = boxes[digits[index]];
        if (text.empty()) {
            digit.text.clear();
            continue;
        }
        const char c = index < text.size() ? text[index] : ' ';
        digit.text = QString(QChar(c));
        // The last integer digit never counts as leading, so 0.5 kHz keeps the zero before its
        // point in the normal colour.
        leading = leading && c == '0' && index + 1 + std::size_t(decimals) < digits.size();
        digit.text_color = leading ? LEADING_ZERO_COLOR : DIGIT_COLOR;
    }
    update();
}

std::optional<std::size_t> FrequencyInput::digit_at(QPointF pos) const
{
    if (pos.y() < 0 || pos.y() > height())
        return std::nullopt;
    // Only digit boxes are searched, so the point, the unit and the spacers give none. On a shared
    // edge the left digit wins.
    for (std::size_t index : digits) {
        const Box& b = boxes[index];
        if (pos.x() >= b.x && pos.x() <= b.x + b.width)
            return index;
    }
    return std::nullopt;
}

void FrequencyInput::_hover(std::optional<std::size_t> digit)
{
    if (digit == _hovered)
        return;
    if (_hovered && *_hovered < boxes.size())
        boxes[*_hovered].background = NO_HOVER;
    _hovered = digit;
    if (digit)
        boxes[*digit].background = HOVER;
    update();
}

bool FrequencyInput::on_touch_down(const std::string& button, QPointF pos)
{
    const auto step = step_for_button(button);
    if (!step || !editable || !rect().contains(pos.toPoint()))
        return false;
    const auto digit = digit_at(pos);
    const auto u = units();
    // From here on the wheel event counts as handled even if nothing changes, as between digits,
    // without a frequency or at a limit.
    if (!digit || !u)
        return true;
    if (const auto next = stepped(*u, *boxes[*digit].place_units, *step, to_units(*_minimum_khz, decimals),
                                  to_units(*_maximum_khz, decimals)))
        _change(*next, true);
    return true;
}

void FrequencyInput::resizeEvent(QResizeEvent*) { _fit(); }

void FrequencyInput::mouseMoveEvent(QMouseEvent* event)
{
    if (editable)
        _hover(digit_at(event->position()));
    QWidget::mouseMoveEvent(event);
}

void FrequencyInput::leaveEvent(QEvent*) { _hover(std::nullopt); }

void FrequencyInput::mousePressEvent(QMouseEvent* event)
{
    // a click changes nothing: it goes on to the panel
    event->ignore();
}

void FrequencyInput::wheelEvent(QWheelEvent* event)
{
    if (!on_touch_down(gui::touch_wheel_button(event->angleDelta()), event->position()))
        event->ignore();
}

void FrequencyInput::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), color_of(BACKGROUND));
    p.setFont(row_font(font_pixels()));
    for (const Box& b : boxes) {
        const QRectF area(b.x, 0, b.width, height());
        // Only digit boxes have a place value, so the hover colour is painted for them alone.
        if (b.place_units)
            p.fillRect(area, color_of(b.background));
        if (b.text.isEmpty())
            continue;
        p.setPen(color_of(b.text_color));
        p.drawText(area, Qt::AlignCenter, b.text);
    }
}

QString FrequencyInput::text() const
{
    QString text;
    // A blank digit reads as a space, which keeps the text's length when no frequency is set.
    for (const Box& b : boxes)
        text += b.place_units && b.text.isEmpty() ? QStringLiteral(" ") : b.text;
    return text;
}

}  // namespace frequency_input
