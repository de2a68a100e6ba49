#include "spectrum/spectrum_geometry.h"

#include <cmath>
#include <stdexcept>

namespace spectrum_geometry {

double grid_at_least(double value)
{
    if (!(value > 0))
        throw std::domain_error("a label grid needs a spacing above 0");
    for (int n = static_cast<int>(std::floor(std::log10(value))) - 1;; ++n)
        for (const double m : {1.0, 2.0, 5.0}) {
            const double candidate = std::round(m * std::pow(10.0, n) * 1e10) / 1e10;
            if (candidate >= value * (1 - 1e-9))
                return candidate;
        }
}

} // namespace spectrum_geometry
