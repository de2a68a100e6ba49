#include "dsp/angle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace angle {

namespace {

// Cephes atan: a rational approximation on |t| <= 0.66 after reducing the
// argument by pi/4 or pi/2.
inline double atan_unit(double t)  // t in [0, 1]
{
    constexpr double P0 = -8.750608600031904122785e-1, P1 = -1.615753718733365076637e1,
                     P2 = -7.500855792314704667340e1, P3 = -1.228866684490136173410e2,
                     P4 = -6.485021904942025371773e1;
    constexpr double Q0 = 2.485846490142306297962e1, Q1 = 1.650270098316988542046e2,
                     Q2 = 4.328810604912902668951e2, Q3 = 4.853903996359136964868e2,
                     Q4 = 1.945506571482613964425e2;
    constexpr double MOREBITS = 6.123233995736765886130e-17;
    const bool reduce = t > 0.66;
    const double x = reduce ? (t - 1.0) / (t + 1.0) : t;
    const double z = x * x;
    const double p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
    const double q = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
    const double r = x + x * (z * p / q);
    return reduce ? (std::numbers::pi / 4 + (r + 0.5 * MOREBITS)) : r;
}

}  // namespace

void angle(std::span<const std::complex<double>> in, std::span<double> out)
{
    if (in.size() != out.size())
        throw std::invalid_argument("angle: in and out must be equally long");
    constexpr double pi = std::numbers::pi;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double x = in[i].real(), y = in[i].imag();
        const double ax = std::abs(x), ay = std::abs(y);
        const double mx = std::max(ax, ay), mn = std::min(ax, ay);
        const double t = mx > 0 ? mn / mx : 0.0;
        double a = atan_unit(t);
        a = ay > ax ? pi / 2 - a : a;       // octant
        a = x < 0 ? pi - a : a;             // left half plane
        out[i] = std::signbit(y) ? -a : a;  // lower half plane
    }
}

}  // namespace angle
