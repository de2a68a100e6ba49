/*
 * Fits a cubic spline by solving once for its second derivatives at the points, and evaluates it
 * from those and the point values. The constructor sets up a tridiagonal system for the inner
 * points, with the end conditions folded in, and solves it into m_. Both evaluators only choose an
 * interval, one by binary search and the other by walking along, and leave the formula to piece().
 */
#include "dsp/bspline.h"

#include <algorithm>
#include <stdexcept>

namespace bspline {

CubicSpline::CubicSpline(std::span<const double> x, std::span<const double> y)
    : x_(x.begin(), x.end()), y_(y.begin(), y.end()), m_(x.size(), 0.0)
{
    const std::size_t n = x_.size();
    if (n != y_.size() || n < MIN_POINTS)
        throw std::invalid_argument("cubic spline: needs as many y as x and at least 4 points");
    std::vector<double> h(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = x_[i + 1] - x_[i];
        // Written as a negation so that a NaN is refused along with equal or falling x.
        if (!(h[i] > 0))
            throw std::invalid_argument("cubic spline: x must be strictly increasing");
    }
    // Unknowns m[1..n-2]; m[0] and m[n-1] follow from the not-a-knot
    // conditions and are folded into the first and last row.
    const std::size_t k = n - 2;
    std::vector<double> sub(k, 0.0), diag(k, 0.0), sup(k, 0.0), rhs(k, 0.0);
    for (std::size_t r = 0; r < k; ++r) {
        const std::size_t i = r + 1;
        sub[r] = h[i - 1];
        diag[r] = 2 * (h[i - 1] + h[i]);
        sup[r] = h[i];
        // Six times the change of slope at point i; points on a straight line give 0 throughout
        // and so no curvature.
        rhs[r] = 6 * ((y_[i + 1] - y_[i]) / h[i] - (y_[i] - y_[i - 1]) / h[i - 1]);
    }
    // m0 = m1 (1 + h0/h1) - m2 h0/h1
    const double a = h[0] / h[1];
    // With unit spacing a = 1, so the first row's diagonal goes from 4 to 6 and its upper entry
    // from 1 to 0.
    diag[0] += sub[0] * (1 + a);
    sup[0] -= sub[0] * a;
    sub[0] = 0;
    // m[n-1] = m[n-2] (1 + hl/hp) - m[n-3] hl/hp
    const double b = h[n - 2] / h[n - 3];
    diag[k - 1] += sup[k - 1] * (1 + b);
    sub[k - 1] -= sup[k - 1] * b;
    sup[k - 1] = 0;
    // Thomas algorithm
    for (std::size_t r = 1; r < k; ++r) {
        const double w = sub[r] / diag[r - 1];
        diag[r] -= w * sup[r - 1];
        rhs[r] -= w * rhs[r - 1];
    }
    // Back substitution runs from the last row up, as each row needs the value after it; row r
    // holds point r + 1.
    m_[k] = rhs[k - 1] / diag[k - 1];
    for (std::size_t r = k - 1; r-- > 0;)
        m_[r + 1] = (rhs[r] - sup[r] * m_[r + 2]) / diag[r];
    m_[0] = m_[1] * (1 + a) - m_[2] * a;
    m_[n - 1] = m_[n - 2] * (1 + b) - m_[n - 3] * b;
}

double CubicSpline::piece(std::size_t i, double at) const
{
    const double h = x_[i + 1] - x_[i];
    const double l = x_[i + 1] - at, r = at - x_[i];
    // At x_[i], r is 0 and l is h, so the m_ terms cancel and y_[i] is left.
    return (m_[i] * l * l * l + m_[i + 1] * r * r * r) / (6 * h) + (y_[i] / h - m_[i] * h / 6) * l +
           (y_[i + 1] / h - m_[i + 1] * h / 6) * r;
}

double CubicSpline::operator()(double at) const
{
    // Leaving both end points out of the search keeps the interval within 0 to n - 2: for x = 0,
    // 1, 2, 3, at = 5 gives interval 2 and at = -1 gives 0.
    const auto it = std::upper_bound(x_.begin() + 1, x_.end() - 1, at);
    return piece(std::size_t(it - x_.begin()) - 1, at);
}

void CubicSpline::evaluate(std::span<const double> at, std::span<double> out) const
{
    std::size_t i = 0;
    const std::size_t last = x_.size() - 2;
    for (std::size_t j = 0; j < at.size(); ++j) {
        const double v = at[j];
        // A step backwards restarts the walk from the first interval; ascending input passes over
        // the intervals just once.
        if (i > 0 && v < x_[i])
            i = 0;
        while (i < last && v >= x_[i + 1])
            ++i;
        out[j] = piece(i, v);
    }
}

std::vector<double> unit_positions(std::size_t n)
{
    std::vector<double> p(n, 0.0);
    if (n < 2)
        return p;
    const double step = 1.0 / double(n - 1);  // as numpy: index times step, the last exactly 1
    for (std::size_t i = 0; i + 1 < n; ++i)
        p[i] = double(i) * step;
    p[n - 1] = 1.0;
    return p;
}

}  // namespace bspline
