#include "dsp/unwrap.h"

#include <cmath>
#include <numbers>

namespace unwrap {

void unwrap(std::span<double> p)
{
    constexpr double pi = std::numbers::pi;
    double correction = 0.0;
    double previous = p.empty() ? 0.0 : p[0];
    for (std::size_t i = 1; i < p.size(); ++i) {
        const double raw = p[i];
        const double dd = raw - previous;
        previous = raw;
        if (std::abs(dd) >= pi) {
            // numpy: mod(dd + pi, 2 pi) - pi, with -pi kept at pi for a rising step
            double ddmod = std::fmod(dd + pi, 2 * pi);
            if (ddmod < 0)
                ddmod += 2 * pi;
            ddmod -= pi;
            if (ddmod == -pi && dd > 0)
                ddmod = pi;
            correction += ddmod - dd;
        }
        p[i] = raw + correction;
    }
}

}  // namespace unwrap
