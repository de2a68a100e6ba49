// Geometry of the Spectrum view: what its interface and scales ask of the
// view's zoom levels, pixels, lines and band (x and y in widget pixels, y
// down; frequencies in Hz; dates UTC), and the label grid of its scales.
#pragma once

#include <chrono>
#include <optional>

namespace spectrum_geometry {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// Choices of the finest step in Hz a click in the view tunes in, and the
// bounds in dp of the least on-screen spacing of the tuning steps.
inline constexpr int FINEST_TUNING_STEPS_HZ[] = {10, 50, 100, 500, 1000};
inline constexpr int TUNING_STEP_SPACING_DP_MIN = 2;
inline constexpr int TUNING_STEP_SPACING_DP_MAX = 20;

// The smallest of 1, 2, 5 x 10^n not below value (> 0); candidates rounded to
// 10 decimals and accepted within 1e-9 relative.
double grid_at_least(double value);

// One recording's Spectrum view geometry, made by the Spectrum view display.
class Geometry {
public:
    virtual ~Geometry() = default;
    // Widget pixels per pixel of a level.
    virtual double scaling() const = 0;
    // The widget's height at that zoom.
    virtual double height(double zoom_y) const = 0;
    // f_low <= frequency_hz < f_high.
    virtual bool in_band(double frequency_hz) const = 0;
    virtual double hz_per_pixel_at(double zoom_x) const = 0;
    virtual double seconds_per_line_at(double zoom_y) const = 0;
    // The middle of the frequency's pixel.
    virtual double hz_to_x(double frequency_hz, double zoom_x) const = 0;
    // The frequency at x, between pixels too.
    virtual double x_to_continuous_hz(double x, double zoom_x) const = 0;
    // The step multiple a click at x tunes to; none outside the band.
    virtual std::optional<double> x_to_tuned_hz(double x, double zoom_x, double step_hz) const = 0;
    // The smallest step of 10, 50, 100, 500 Hz, 1 kHz, ... not finer than
    // finest_step_hz whose steps lie min_spacing_px screen pixels apart.
    virtual double tuning_step_hz(double zoom_x, double finest_step_hz, double min_spacing_px) const = 0;
    // Not bounded to the view.
    virtual DateTime y_to_date(double y, double zoom_y) const = 0;
    virtual double date_to_y(DateTime date, double zoom_y) const = 0;
};

} // namespace spectrum_geometry
