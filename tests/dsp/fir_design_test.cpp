/*
 * Tests the window-method filter design in two ways. Whole tap sets are compared with stored
 * reference designs, and the frequency response is measured directly at points where its value is
 * known. The last test fixes which cutoffs and lengths are refused.
 */
#include "dsp/fir_design.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

// Sums the taps against a rotating phasor, which gives the magnitude of the frequency response at
// f. At f = 0 this is the plain sum of the taps; at fs / 2 their signs alternate.
double gain_at(const std::vector<double>& h, double f, double fs)
{
    std::complex<double> s = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
        s += h[n] * std::exp(std::complex<double>(0, -2 * std::numbers::pi * f * double(n) / fs));
    return std::abs(s);
}

struct FirCase {
    const char* key;
    std::size_t numtaps;
    std::vector<double> cutoff;
    const char* window;
    bool pass_zero;
    double fs;
};

}  // namespace

TEST(Firwin, MatchesScipy)
{
    // With fs = 2.0 the cutoffs are fractions of the Nyquist frequency. For two cutoffs, pass_zero
    // chooses between band-stop (true) and band-pass (false). Each key must exist under firwin/ in
    // the stored table.
    const FirCase cases[] = {
        {"lp599", 599, {1500.0}, "hamming", true, 48000.0},
        {"lp599_wide", 599, {23999.0}, "hamming", true, 48000.0},
        {"hp599", 599, {25.0}, "hamming", false, 48000.0},
        {"lp20_even", 20, {0.3}, "hamming", true, 2.0},
        {"bp21", 21, {0.2, 0.5}, "hamming", false, 2.0},
        {"bs21", 21, {0.2, 0.5}, "hamming", true, 2.0},
        {"lp31_hann", 31, {0.25}, "hann", true, 2.0},
        {"hp31_blackman", 31, {1000.0}, "blackman", false, 8000.0},
        {"lp15_boxcar", 15, {0.4}, "boxcar", true, 2.0},
        {"multiband41", 41, {0.1, 0.3, 0.5, 0.7}, "hamming", true, 2.0},
    };
    for (const auto& c : cases) {
        const auto h = fir_design::firwin(c.numtaps, c.cutoff, c.window, c.pass_zero, true, c.fs);
        // sums of up to 599 terms in another order: well below 1e-12
        EXPECT_LT(golden::max_rel_error(h, golden::get(std::string("firwin/") + c.key)), 1e-12) << c.key;
    }
}

TEST(Firwin, LowPassHasUnitGainAtZeroAndHalfAtCutoff)
{
    const auto h = fir_design::firwin(599, 1500.0, "hamming", true, true, 48000.0);
    EXPECT_NEAR(gain_at(h, 0.0, 48000.0), 1.0, 1e-12);
    // the window method puts the -6 dB point at the cutoff
    EXPECT_NEAR(20 * std::log10(gain_at(h, 1500.0, 48000.0)), -6.02, 0.05);
    EXPECT_LT(gain_at(h, 2000.0, 48000.0), 3e-3);  // Hamming stop band: about 53 dB down
}

TEST(Firwin, HighPassHasUnitGainAtNyquist)
{
    const auto h = fir_design::firwin(599, 250.0, "hamming", false, true, 48000.0);
    // A high-pass is scaled to unit gain at half the rate, here 24000 Hz, as the low-pass above is
    // at zero.
    EXPECT_NEAR(gain_at(h, 24000.0, 48000.0), 1.0, 1e-12);
    EXPECT_LT(gain_at(h, 0.0, 48000.0), 3e-3);  // Hamming stop band: about 53 dB down
}

TEST(Firwin, RefusesBrokenRanges)
{
    // Cutoffs must lie strictly between 0 and fs / 2: 24000 is refused at 48000, while 23999 is
    // designed in the table above.
    EXPECT_THROW(fir_design::firwin(599, 24000.0, "hamming", true, true, 48000.0), std::invalid_argument);
    EXPECT_THROW(fir_design::firwin(599, 0.0, "hamming", true, true, 48000.0), std::invalid_argument);
    // Symmetric taps of even length cancel at the Nyquist frequency, so they cannot pass it; 20
    // taps remain valid for a low-pass.
    EXPECT_THROW(fir_design::firwin(20, 0.3, "hamming", false), std::invalid_argument);  // even high-pass
    const std::vector<double> down{0.5, 0.2};
    EXPECT_THROW(fir_design::firwin(21, down), std::invalid_argument);
    EXPECT_THROW(fir_design::firwin(0, 0.3), std::invalid_argument);
}
