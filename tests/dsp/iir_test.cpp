/*
 * Checks Butterworth designs and the second-order-section filter against stored reference arrays
 * and against properties known from theory. One table of designs drives both the coefficient test
 * and the filtering test, and a row's key picks its arrays under butter/, sosfilt_zi/, sosfilt/
 * and sosfilt_zf/, so a new row needs an entry under each prefix. The other tests build their own
 * filters and look at band edges, steady state, splitting into chunks, float samples and refused
 * arguments.
 */
#include "dsp/iir_design.h"
#include "dsp/sosfilt.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

// The edges in wn are in the units of fs. With fs = 2.0 the Nyquist frequency is 1, so 0.3 means
// 0.3 of Nyquist; with fs = 24000.0 they are in Hz. Low-pass and high-pass take one edge, band
// types two in ascending order.
struct ButterCase {
    const char* key;
    int order;
    std::vector<double> wn;
    iir_design::BType btype;
    double fs;
};

const std::vector<ButterCase>& butter_cases()
{
    using B = iir_design::BType;
    // A function-local static is built once, so the reference returned stays valid for the whole
    // run. bp4_top ends 1 Hz below the Nyquist frequency of 12000 Hz, and lp5, lp1 and hp3 have
    // odd orders, which leave one real pole without a partner.
    static const std::vector<ButterCase> cases = {
        {"bp4_am", 4, {100.0, 1500.0}, B::bandpass, 24000.0},
        {"bp4_narrow", 4, {3000.0, 3100.0}, B::bandpass, 24000.0},
        {"bp4_cw", 4, {450.0, 950.0}, B::bandpass, 24000.0},
        {"bp4_fm", 4, {100.0, 15000.0}, B::bandpass, 48000.0},
        {"bp4_top", 4, {100.0, 11999.0}, B::bandpass, 24000.0},
        {"bp3", 3, {0.1, 0.4}, B::bandpass, 2.0},
        {"lp5", 5, {0.3}, B::lowpass, 2.0},
        {"lp1", 1, {0.5}, B::lowpass, 2.0},
        {"hp3", 3, {200.0}, B::highpass, 8000.0},
        {"bs2", 2, {0.2, 0.3}, B::bandstop, 2.0},
    };
    return cases;
}

std::vector<double> flat(const iir_design::Sos& sos)
{
    std::vector<double> v;
    for (const auto& s : sos)
        v.insert(v.end(), s.begin(), s.end());
    return v;
}

std::vector<double> flat(const sosfilt::State& st)
{
    std::vector<double> v;
    for (const auto& s : st)
        v.insert(v.end(), s.begin(), s.end());
    return v;
}

double gain_at(const iir_design::Sos& sos, double f, double fs)
{
    // This is z to the power -1, so s[0..2] multiply rising delays in the numerator and s[3..5] in
    // the denominator. The cascade's response is the product over its sections.
    const auto z = std::exp(std::complex<double>(0, -2 * std::numbers::pi * f / fs));
    std::complex<double> h = 1.0;
    for (const auto& s : sos)
        h *= (s[0] + s[1] * z + s[2] * z * z) / (s[3] + s[4] * z + s[5] * z * z);
    return std::abs(h);
}

}  // namespace

TEST(Butter, SectionsMatchScipyIncludingOrder)
{
    for (const auto& c : butter_cases()) {
        const auto sos = iir_design::butter_sos(c.order, c.wn, c.btype, c.fs);
        // pole/zero arithmetic of a few dozen operations: 1e-10 relative
        EXPECT_LT(golden::max_rel_error(flat(sos), golden::get(std::string("butter/") + c.key)), 1e-10)
            << c.key;
    }
}

TEST(Butter, BandPassResponseAtEdgesAndCentre)
{
    const std::vector<double> band{100.0, 1500.0};
    const auto sos = iir_design::butter_sos(4, band, iir_design::BType::bandpass, 24000.0);
    ASSERT_EQ(sos.size(), 4u);
    // a Butterworth band edge is -3 dB; the geometric centre passes with unit gain
    EXPECT_NEAR(20 * std::log10(gain_at(sos, 100.0, 24000.0)), -3.01, 0.01);
    EXPECT_NEAR(20 * std::log10(gain_at(sos, 1500.0, 24000.0)), -3.01, 0.01);
    // The centre is about 387.3 Hz. The bilinear transform bends the frequency axis and puts the
    // exact unit gain near 389.5 Hz; the pass band is flat enough there for 1e-3.
    EXPECT_NEAR(gain_at(sos, std::sqrt(100.0 * 1500.0), 24000.0), 1.0, 1e-3);
}

TEST(Butter, RefusesBrokenRanges)
{
    using B = iir_design::BType;
    // 12000 Hz is exactly half the rate, and an edge must lie strictly below it. A single edge is
    // legal for a low-pass, so in the last call only the order of 0 is at fault.
    const std::vector<double> over{100.0, 12000.0}, reversed{1500.0, 100.0}, one{100.0};
    EXPECT_THROW(iir_design::butter_sos(4, over, B::bandpass, 24000.0), std::invalid_argument);
    EXPECT_THROW(iir_design::butter_sos(4, reversed, B::bandpass, 24000.0), std::invalid_argument);
    EXPECT_THROW(iir_design::butter_sos(4, one, B::bandpass, 24000.0), std::invalid_argument);
    EXPECT_THROW(iir_design::butter_sos(0, one, B::lowpass, 24000.0), std::invalid_argument);
}

TEST(Sosfilt, ZiAndFilteringWithInitialStateMatchScipy)
{
    const auto& x = golden::get("sosfilt/x");
    for (const auto& c : butter_cases()) {
        const auto sos = iir_design::butter_sos(c.order, c.wn, c.btype, c.fs);
        auto zi = sosfilt::sosfilt_zi(sos);
        EXPECT_LT(golden::max_rel_error(flat(zi), golden::get(std::string("sosfilt_zi/") + c.key)), 1e-9)
            << c.key;
        // zi is the state after an endless input of 1. The filter is linear, so scaling by x[0]
        // starts it as if x[0] had been applied forever.
        for (auto& s : zi)
            for (auto& v : s)
                v *= x[0];
        sosfilt::SosFilter f(sos, zi);
        std::vector<double> y(x.size());
        f.process(x, y);
        // recursion over 300 samples through poles near the unit circle
        EXPECT_LT(golden::max_rel_error(y, golden::get(std::string("sosfilt/") + c.key)), 1e-8) << c.key;
        EXPECT_LT(golden::max_rel_error(flat(f.state()), golden::get(std::string("sosfilt_zf/") + c.key)),
                  1e-8)
            << c.key;
    }
}

TEST(Sosfilt, StepStartsInSteadyStateWithZi)
{
    const std::vector<double> wn{0.2};
    const auto lp = iir_design::butter_sos(4, wn, iir_design::BType::lowpass, 2.0);
    // The step has height 1, so zi goes in unscaled. From a zero state the output would climb
    // towards 1 instead of starting there.
    sosfilt::SosFilter f(lp, sosfilt::sosfilt_zi(lp));
    std::vector<double> ones(50, 1.0), y(50);
    f.process(ones, y);
    for (double v : y)
        EXPECT_NEAR(v, 1.0, 1e-12);  // a low-pass has unit gain at 0 Hz
}

TEST(Sosfilt, ChunkedEqualsWholeAndResetRestarts)
{
    const auto& x = golden::get("sosfilt/x");
    const std::vector<double> band{450.0, 950.0};
    const auto sos = iir_design::butter_sos(4, band, iir_design::BType::bandpass, 24000.0);
    sosfilt::SosFilter whole(sos, sosfilt::sosfilt_zi(sos));
    std::vector<double> y1(x.size()), y2(x.size());
    whole.process(x, y1);

    sosfilt::SosFilter chunked(sos, sosfilt::sosfilt_zi(sos));
    // The pieces start with a single sample, then 36 and 163, then the rest. The differences are
    // unsigned, so the input must hold at least 200 samples.
    const std::size_t bounds[] = {0, 1, 37, 200, x.size()};
    for (std::size_t b = 0; b + 1 < std::size(bounds); ++b) {
        const std::size_t n = bounds[b + 1] - bounds[b];
        chunked.process(std::span(x).subspan(bounds[b], n), std::span(y2).subspan(bounds[b], n));
    }
    EXPECT_EQ(y1, y2);  // same operations in the same order: bit-exact

    // y1 began from zi, so reset() has to bring back the state given to the constructor, not
    // zeros.
    chunked.reset();
    std::vector<double> y3(x.size());
    chunked.process(x, y3);
    EXPECT_EQ(y1, y3);
}

TEST(Sosfilt, FloatPathFollowsDoublePath)
{
    const auto& x = golden::get("sosfilt/x");
    const std::vector<double> wn{0.3};
    const auto sos = iir_design::butter_sos(5, wn, iir_design::BType::lowpass, 2.0);
    std::vector<float> xf(x.begin(), x.end()), yf(x.size());
    // The double input is widened from the rounded floats, not taken from x. Both runs then see
    // equal numbers, and only the output rounding can differ.
    std::vector<double> xd(xf.begin(), xf.end()), yd(x.size());
    sosfilt::SosFilter(sos).process(xf, yf);
    sosfilt::SosFilter(sos).process(xd, yd);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(yf[i], float(yd[i]));  // double state, one rounding at the output
}

TEST(Sosfilt, RefusesBadSectionsAndState)
{
    EXPECT_THROW(sosfilt::SosFilter(iir_design::Sos{}), std::invalid_argument);
    // The leading denominator coefficient is 2, where a section must have 1. The next check has a
    // valid section but a state for two sections.
    EXPECT_THROW(sosfilt::SosFilter(iir_design::Sos{{1, 0, 0, 2, 0, 0}}), std::invalid_argument);
    EXPECT_THROW(sosfilt::SosFilter(iir_design::Sos{{1, 0, 0, 1, 0, 0}}, sosfilt::State(2)),
                 std::invalid_argument);
}
