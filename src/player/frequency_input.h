// The player panel's frequency line: the frequency in kHz as a painted row of
// digit boxes with the decimals of the shown-frequency resolution. Where the
// view lets the player tune anywhere in the band the row is editable: the
// digit under the pointer is lit, and each wheel notch over it steps that
// digit with every digit to its right set to zero. All arithmetic is in
// integer units of the last digit shown, so steps never drift.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace frequency_input {

using Units = std::int64_t;  // kHz x 10^decimals
using Rgba = std::array<double, 4>;

inline constexpr int DEFAULT_DECIMALS = 4;
inline constexpr int MIN_INTEGER_DIGITS = 4;
inline constexpr double FONT_SIZE_DP = 24;
inline constexpr Rgba BACKGROUND{60 / 255.0, 60 / 255.0, 60 / 255.0, 1};
inline constexpr Rgba HOVER{90 / 255.0, 90 / 255.0, 90 / 255.0, 1};
inline constexpr Rgba NO_HOVER{0, 0, 0, 0};
inline constexpr Rgba DIGIT_COLOR{1, 1, 1, 1};
inline constexpr Rgba LEADING_ZERO_COLOR{0.45, 0.45, 0.45, 1};

// Decimals of a kHz for the resolution preference: 3 for "1.0", 4 for "0.1",
// 6 for "0.001", DEFAULT_DECIMALS for any other text.
int decimals_for_resolution(const std::string& resolution);
// The step of a wheel notch: -1 for "scrollup", +1 for "scrolldown", none else.
std::optional<int> step_for_button(const std::string& button);
// frequency_khz x 10^decimals, halves to even (saturated at the int64 range).
Units to_units(double frequency_khz, int decimals = DEFAULT_DECIMALS);
// Whole kHz come back as whole numbers, the others as the real quotient.
double to_khz(Units units, int decimals = DEFAULT_DECIMALS);
// Decimal digits of the whole part of maximum_khz, at least 1.
int integer_digits(double maximum_khz);
// The digit worth place_units stepped by step with every digit to its right
// zero; none when the result leaves minimum..maximum (never clamped).
std::optional<Units> stepped(Units units, Units place_units, int step, Units minimum_units, Units maximum_units);

// One box of the row: a digit, the point, the unit or a spacer.
struct Box {
    QString text;
    double full_width = 0;  // px at full size; 0 for a spacer
    double x = 0, width = 0;  // px in the row
    Rgba text_color = DIGIT_COLOR;
    // digits only: what one step of this digit is worth, and its background
    std::optional<Units> place_units;
    Rgba background = NO_HOVER;
};

class FrequencyInput : public QWidget {
    Q_OBJECT
public:
    explicit FrequencyInput(QWidget* parent = nullptr);

    // Told every frequency the row sets by itself: (kHz, by_wheel).
    std::function<void(double frequency_khz, bool by_wheel)> on_change;

    void set_decimals(int decimals);
    // Either end none: no band, read-only whatever `editable` says.
    void set_range(std::optional<double> minimum_khz, std::optional<double> maximum_khz, bool editable);
    // Shows the frequency (none: empty digits); reports nothing. A value that
    // is not finite is ignored.
    void set_frequency(std::optional<double> frequency_khz);
    // Sets the frequency to the last digit and into the band and reports it
    // with by_wheel false; false, changing nothing, while read-only or for a
    // value that is not finite.
    bool tune(double frequency_khz);
    // The index into `boxes` of the digit at pos (row coordinates), none off a digit.
    std::optional<std::size_t> digit_at(QPointF pos) const;
    // A wheel notch over the row; true when consumed.
    bool on_touch_down(const std::string& button, QPointF pos);

    bool editable = false;
    int decimals = DEFAULT_DECIMALS;
    std::optional<double> _minimum_khz, _maximum_khz, _frequency_khz;
    int _range_digits = MIN_INTEGER_DIGITS;
    std::optional<std::pair<int, int>> _shape;  // (digits before the point, decimals) last built
    // Left to right: spacer, digits, ".", decimals, " kHz", spacer.
    std::vector<Box> boxes;
    std::vector<std::size_t> digits;  // indices into boxes, most significant first
    std::optional<std::size_t> _hovered;
    double scale = 1;  // of the fixed boxes and their font

    std::optional<Units> units() const;
    // The row as shown, an empty digit as a blank: "0531.000 kHz".
    QString text() const;
    double font_pixels() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int _wanted_integer_digits() const;
    void _build();
    void _fit();
    void _show();
    void _hover(std::optional<std::size_t> digit);
    void _change(Units units, bool by_wheel);
    double _text_width(const QString& text, double font_size) const;
};

}  // namespace frequency_input
