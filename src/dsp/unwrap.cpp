#include "dsp/unwrap.h"

#include <cmath>
#include <numbers>

namespace unwrap {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2 * pi;

// fmod(y, 2 pi); within +-4 pi one subtraction or addition, which is exact
// there, so the same value without the library call
double mod_two_pi(double y)
{
    if (!(std::abs(y) < 2 * two_pi))
        return std::fmod(y, two_pi);
    if (y >= two_pi)
        return y - two_pi;
    return y <= -two_pi ? y + two_pi : y;
}

}  // namespace

void unwrap(std::span<double> p)
{
    double correction = 0.0;
    double previous = p.empty() ? 0.0 : p[0];
    for (std::size_t i = 1; i < p.size(); ++i) {
        const double raw = p[i];
        const double dd = raw - previous;
        previous = raw;
        if (std::abs(dd) >= pi) {
            // numpy: mod(dd + pi, 2 pi) - pi, with -pi kept at pi for a rising step
            double ddmod = mod_two_pi(dd + pi);
            if (ddmod < 0)
                ddmod += two_pi;
            ddmod -= pi;
            if (ddmod == -pi && dd > 0)
                ddmod = pi;
            correction += ddmod - dd;
        }
        p[i] = raw + correction;
    }
}

}  // namespace unwrap
