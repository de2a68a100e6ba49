/*
 * Checks the cubic spline against stored reference values, against a cubic it must reproduce, and
 * on inputs it must refuse. Evaluating a whole vector and a single position are also compared, so
 * a change to one path alone shows up.
 */
#include "dsp/bspline.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(Bspline, MatchesScipyNotAKnotInterpolation)
{
    for (const char* key : {"uniform4", "uniform7", "strip", "uneven"}) {
        const std::string k = std::string("bspline/") + key;
        const auto& x = golden::get(k + "/x");
        const auto& at = golden::get(k + "/at");
        const bspline::CubicSpline spline(x, golden::get(k + "/y"));
        std::vector<double> out(at.size());
        spline.evaluate(at, out);
        EXPECT_LT(golden::max_rel_error(out, golden::get(k + "/value")), 1e-12) << key;
        EXPECT_NEAR(spline(at[at.size() / 2]), out[at.size() / 2], 1e-12) << key;
    }
}

TEST(Bspline, PassesThroughItsPointsAndKeepsACubicExact)
{
    const std::vector<double> x = bspline::unit_positions(6);
    std::vector<double> y;
    for (double v : x)
        y.push_back(2 * v * v * v - v + 3);
    const bspline::CubicSpline spline(x, y);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(spline(x[i]), y[i], 1e-12);
    // 0.37 lies between two points, so this tests the interpolation itself. Not-a-knot ends
    // reproduce a cubic; natural ends would not.
    EXPECT_NEAR(spline(0.37), 2 * 0.37 * 0.37 * 0.37 - 0.37 + 3, 1e-12);
}

TEST(Bspline, RefusesTooFewOrUnorderedPoints)
{
    // Three points are one too few, and the four fail because 1 repeats: positions must rise
    // strictly.
    const std::vector<double> three{0, 1, 2}, four{0, 1, 1, 2};
    EXPECT_THROW(bspline::CubicSpline(three, three), std::invalid_argument);
    EXPECT_THROW(bspline::CubicSpline(four, four), std::invalid_argument);
    EXPECT_EQ(bspline::unit_positions(5), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(bspline::unit_positions(1), std::vector<double>{0});
}
