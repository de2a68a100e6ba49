/*
 * Designs linear-phase FIR filters by the window method. firwin and firwin_kaiser differ only in
 * the window and in how many cutoffs they take; both pass through firwin_with, which turns the
 * cutoffs into pairs of passband edges, sums the ideal response of each band, applies the window
 * and, if asked, scales the gain to 1 at one frequency.
 */
#include "dsp/fir_design.h"

#include "dsp/windows.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace fir_design {

double sinc(double x)
{
    const double y = std::numbers::pi * (x == 0.0 ? 1.0e-20 : x);
    return std::sin(y) / y;
}

namespace {

// firwin with the window given by a function of the tap count
template <typename MakeWindow>
std::vector<double> firwin_with(std::size_t numtaps, std::span<const double> cutoff, MakeWindow make_window,
                                bool pass_zero, bool scale, double fs)
{
    if (numtaps == 0)
        throw std::invalid_argument("numtaps must be at least 1");
    if (!(fs > 0.0))
        throw std::invalid_argument("fs must be > 0");
    if (cutoff.empty())
        throw std::invalid_argument("At least one cutoff frequency must be given.");
    const double nyquist = 0.5 * fs;
    std::vector<double> edges;
    edges.reserve(cutoff.size() + 2);
    if (pass_zero)
        edges.push_back(0.0);
    for (std::size_t i = 0; i < cutoff.size(); ++i) {
        const double c = cutoff[i] / nyquist;
        // The negated test also refuses a NaN.
        if (!(c > 0.0 && c < 1.0))
            throw std::invalid_argument(
                "Invalid cutoff frequency: frequencies must be greater than 0 and less than fs/2.");
        if (i > 0 && !(cutoff[i] > cutoff[i - 1]))
            throw std::invalid_argument(
                "Invalid cutoff frequencies: the frequencies must be strictly increasing.");
        edges.push_back(c);
    }
    // Pass and stop alternate at each cutoff, so the count's parity decides the state at Nyquist.
    // Two cutoffs with pass_zero give the edges 0, c1, c2, 1; the number of edges is thus even, as
    // the loop over pairs requires.
    const bool pass_nyquist = ((cutoff.size() & 1u) != 0) != pass_zero;
    if (pass_nyquist && numtaps % 2 == 0)
        throw std::invalid_argument("A filter with an even number of coefficients must have zero "
                                    "response at the Nyquist frequency.");
    if (pass_nyquist)
        edges.push_back(1.0);

    // The centre of symmetry: 2 for 5 taps, 1.5 for 4, where no tap falls on the centre.
    const double alpha = 0.5 * double(numtaps - 1);
    std::vector<double> h(numtaps, 0.0);
    for (std::size_t b = 0; b + 1 < edges.size(); b += 2) {
        const double left = edges[b];
        const double right = edges[b + 1];
        for (std::size_t n = 0; n < numtaps; ++n) {
            const double m = double(n) - alpha;
            // A band is the lowpass up to its right edge minus the lowpass up to its left one.
            h[n] += right * sinc(right * m);
            h[n] -= left * sinc(left * m);
        }
    }
    // Made only after the checks above, so the window function never sees a tap count of 0.
    const std::vector<double> win = make_window(numtaps);
    for (std::size_t n = 0; n < numtaps; ++n)
        h[n] *= win[n];

    if (scale) {
        const double left = edges[0];
        const double right = edges[1];
        // The frequency where the gain becomes 1: zero, Nyquist, or the middle of the first band,
        // 0.3 for edges 0.2 and 0.4. The exact comparisons work because cutoffs lie strictly
        // between 0 and 1.
        const double f = left == 0.0 ? 0.0 : right == 1.0 ? 1.0 : 0.5 * (left + right);
        double s = 0.0;
        for (std::size_t n = 0; n < numtaps; ++n)
            s += h[n] * std::cos(std::numbers::pi * (double(n) - alpha) * f);
        for (double& v : h)
            v /= s;
    }
    return h;
}

}  // namespace

std::vector<double> firwin(std::size_t numtaps, std::span<const double> cutoff,
                           std::string_view window, bool pass_zero, bool scale, double fs)
{
    return firwin_with(
        numtaps, cutoff, [&](std::size_t n) { return windows::get_window(window, n, false); }, pass_zero,
        scale, fs);
}

std::vector<double> firwin_kaiser(std::size_t numtaps, double cutoff, double beta, bool pass_zero, bool scale,
                                  double fs)
{
    return firwin_with(
        numtaps, std::span<const double>(&cutoff, 1),
        [&](std::size_t n) { return windows::kaiser(n, beta, true); }, pass_zero, scale, fs);
}

}  // namespace fir_design
