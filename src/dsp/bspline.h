// scipy.interpolate.make_interp_spline(x, y, k=3) with its default
// not-a-knot end conditions: the cubic spline through every point whose third
// derivative is continuous at the second and the last but one point.
#pragma once

#include <span>
#include <vector>

namespace bspline {

// At least this many points are needed for the not-a-knot cubic.
inline constexpr std::size_t MIN_POINTS = 4;

class CubicSpline {
public:
    // x strictly increasing, as many y as x, at least MIN_POINTS of them;
    // throws std::invalid_argument otherwise.
    CubicSpline(std::span<const double> x, std::span<const double> y);

    // The spline at each of `at` (ascending for speed, any order works);
    // outside [x0, xn] the end pieces are extended, as scipy does.
    void evaluate(std::span<const double> at, std::span<double> out) const;
    double operator()(double at) const;

private:
    double piece(std::size_t i, double at) const;
    std::vector<double> x_, y_, m_;  // m: second derivatives at the points
};

// Evenly spaced positions from 0 to 1, both included (numpy.linspace(0, 1, n)).
std::vector<double> unit_positions(std::size_t n);

}  // namespace bspline
