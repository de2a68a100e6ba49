// A Spectrum view geometry for the overview tests.
#pragma once

#include "spectrum/spectrum_geometry.h"

#include "overview_fixture.h"

#include <cmath>

namespace {

using overview_fixture::at;

// A plain linear geometry: band 500..1700 kHz, 10 Hz a pixel at zoom 1,
// 2 s a line at zoom 1, 1000 lines at zoom 1, the view starting at 10:00.
class LinearGeometry : public spectrum_geometry::Geometry {
public:
    double scaling() const override { return 1; }
    double height(double zoom_y) const override { return 1000 * zoom_y; }
    // Half-open: 500 kHz is in the band, 1700 kHz is not.
    bool in_band(double hz) const override { return hz >= 500e3 && hz < 1700e3; }
    double hz_per_pixel_at(double zoom_x) const override { return 10 / zoom_x; }
    double seconds_per_line_at(double zoom_y) const override { return 2 / zoom_y; }
    // The half pixel puts a frequency on the middle of its pixel: at zoom 1, 501 kHz is 100 pixels
    // up the band and gives x = 100.5. x_to_continuous_hz() takes it off again.
    double hz_to_x(double hz, double zoom_x) const override { return (hz - 500e3) / hz_per_pixel_at(zoom_x) + 0.5; }
    double x_to_continuous_hz(double x, double zoom_x) const override { return 500e3 + (x - 0.5) * hz_per_pixel_at(zoom_x); }
    std::optional<double> x_to_tuned_hz(double x, double zoom_x, double step_hz) const override
    {
        // Every x within a pixel gives the same frequency: 100.2 and 100.9 both give 501 kHz at
        // zoom 1. The band check comes before the rounding to step_hz.
        const double hz = 500e3 + std::floor(x) * hz_per_pixel_at(zoom_x);
        if (!in_band(hz))
            return std::nullopt;
        return std::nearbyint(hz / step_hz) * step_hz;
    }
    double tuning_step_hz(double zoom_x, double finest, double spacing_px) const override
    {
        const double least = std::max(finest, spacing_px * hz_per_pixel_at(zoom_x));
        // Tries 10, 50, 100, 500 and so on. With spacing_px 30 at zoom 1 at least 300 Hz is
        // needed, so 500 is returned.
        for (double step = 10;; step *= 10)
            for (double m : {1.0, 5.0})
                if (step * m >= least)
                    return step * m;
    }
    spectrum_geometry::DateTime y_to_date(double y, double zoom_y) const override
    {
        return at("10:00:00") + std::chrono::microseconds(static_cast<long long>(y * seconds_per_line_at(zoom_y) * 1e6));
    }
    double date_to_y(spectrum_geometry::DateTime date, double zoom_y) const override
    {
        return std::chrono::duration<double>(date - at("10:00:00")).count() / seconds_per_line_at(zoom_y);
    }
};

} // namespace
