/*
 * Finds the angle of each complex sample by folding it into the first octant, taking the
 * arctangent of a ratio in [0, 1] and unfolding the result by the size and signs of the two parts.
 * angle() checks the lengths, hands the largest multiple of four samples to angle4 and takes the
 * last zero to three through the same steps with atan_unit. The two paths must change together, or
 * a sample's angle would depend on its position in the block.
 */
#include "dsp/angle.h"

#include "dsp/simd.h"

#include <algorithm>
#include <climits>
#include <cstdint>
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
    // This is tan(atan(t) - pi/4), which brings t in (0.66, 1] down to about [-0.205, 0]; t = 1
    // gives x = 0 and so exactly the pi/4 term.
    const double x = reduce ? (t - 1.0) / (t + 1.0) : t;
    const double z = x * x;
    const double p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
    const double q = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
    const double r = x + x * (z * p / q);
    // The correction is added to the small r first; added to pi/4 directly it would be rounded
    // away.
    return reduce ? (std::numbers::pi / 4 + (r + 0.5 * MOREBITS)) : r;
}

using v4d = simd::v4d;
using v4l = std::int64_t __attribute__((vector_size(32)));

// mask ? yes : no per lane; by reference, as a 32-byte vector passed by
// value changes the ABI without AVX
[[gnu::always_inline]] inline void select(v4d& out, const v4l& mask, const v4d& yes, const v4d& no)
{
    out = reinterpret_cast<v4d>((mask & reinterpret_cast<v4l>(yes)) | (~mask & reinterpret_cast<v4l>(no)));
}

// The scalar steps below on four samples at once: every lane takes the same
// operations, so each angle is the scalar one bit for bit.
__attribute__((target_clones("avx2", "default"))) void angle4(const double* xy, std::size_t n, double* out)
{
    constexpr double P0 = -8.750608600031904122785e-1, P1 = -1.615753718733365076637e1,
                     P2 = -7.500855792314704667340e1, P3 = -1.228866684490136173410e2,
                     P4 = -6.485021904942025371773e1;
    constexpr double Q0 = 2.485846490142306297962e1, Q1 = 1.650270098316988542046e2,
                     Q2 = 4.328810604912902668951e2, Q3 = 4.853903996359136964868e2,
                     Q4 = 1.945506571482613964425e2;
    constexpr double MOREBITS = 6.123233995736765886130e-17;
    constexpr double pi = std::numbers::pi;
    const v4l sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    const v4d zero = {0, 0, 0, 0};
    // Samples past the last full group of four are left unwritten, so the caller has to handle
    // them.
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        double re[4], im[4];
        for (int l = 0; l < 4; ++l) {
            re[l] = xy[2 * (i + std::size_t(l))];
            im[l] = xy[2 * (i + std::size_t(l)) + 1];
        }
        v4d x, y;
        simd::load(x, re);
        simd::load(y, im);
        // Clearing the sign bit is the absolute value, also for -0.0.
        const v4d ax = reinterpret_cast<v4d>(reinterpret_cast<v4l>(x) & ~sign);
        const v4d ay = reinterpret_cast<v4d>(reinterpret_cast<v4l>(y) & ~sign);
        v4d mx, mn, t, u, a;
        select(mx, ax < ay, ay, ax);  // std::max(ax, ay)
        select(mn, ay < ax, ay, ax);  // std::min(ax, ay)
        // Every lane divides, so a sample at the origin computes 0 / 0 = NaN here; the mask then
        // puts 0 in its place.
        select(t, mx > zero, mn / mx, zero);
        const v4l reduce = t > 0.66;
        select(u, reduce, (t - 1.0) / (t + 1.0), t);
        const v4d z = u * u;
        const v4d p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
        const v4d q = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
        const v4d r = u + u * (z * p / q);
        select(a, reduce, pi / 4 + (r + 0.5 * MOREBITS), r);
        select(a, ay > ax, pi / 2 - a, a);
        select(a, x < zero, pi - a, a);
        // Looks at the sign bit, not at y < 0, so that y = -0.0 negates too: (-1, -0.0) gives -pi.
        select(a, (reinterpret_cast<v4l>(y) & sign) != 0, -a, a);
        simd::store(out + i, a);
    }
}

}  // namespace

void angle(std::span<const std::complex<double>> in, std::span<double> out)
{
    if (in.size() != out.size())
        throw std::invalid_argument("angle: in and out must be equally long");
    constexpr double pi = std::numbers::pi;
    // With 10 samples, 8 go to angle4 and the loop below does the last 2.
    const std::size_t body = in.size() / 4 * 4;
    angle4(reinterpret_cast<const double*>(in.data()), body, out.data());
    for (std::size_t i = body; i < in.size(); ++i) {
        const double x = in[i].real(), y = in[i].imag();
        const double ax = std::abs(x), ay = std::abs(y);
        const double mx = std::max(ax, ay), mn = std::min(ax, ay);
        const double t = mx > 0 ? mn / mx : 0.0;
        double a = atan_unit(t);
        // The folds are undone in this order: octant, half plane, sign. For (-1, 2), t = 0.5 gives
        // 0.4636, the octant step 1.1071 and the left half plane 2.0344.
        a = ay > ax ? pi / 2 - a : a;       // octant
        a = x < 0 ? pi - a : a;             // left half plane
        out[i] = std::signbit(y) ? -a : a;  // lower half plane
    }
}

}  // namespace angle
