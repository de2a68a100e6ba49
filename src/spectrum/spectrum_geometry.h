// Geometry of the Spectrum view; so far the label grid its scales use.
#pragma once

namespace spectrum_geometry {

// The smallest of 1, 2, 5 x 10^n not below value (> 0); candidates rounded to
// 10 decimals and accepted within 1e-9 relative.
double grid_at_least(double value);

} // namespace spectrum_geometry
