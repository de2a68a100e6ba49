// FIR design by the window method, with scipy.signal.firwin semantics.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace fir_design {

// Linear-phase FIR of `numtaps` taps. `cutoff`: band edges in the units of
// `fs` (Hz when fs is a rate; default fs 2 makes 1 the Nyquist frequency),
// strictly increasing, each in (0, fs/2). pass_zero: the first band starts at
// 0 Hz. scale: gain exactly 1 at the centre of the first pass band (0 Hz,
// fs/2 or its middle). Throws std::invalid_argument naming the broken rule.
std::vector<double> firwin(std::size_t numtaps, std::span<const double> cutoff,
                           std::string_view window = "hamming", bool pass_zero = true,
                           bool scale = true, double fs = 2.0);

inline std::vector<double> firwin(std::size_t numtaps, double cutoff,
                                  std::string_view window = "hamming", bool pass_zero = true,
                                  bool scale = true, double fs = 2.0)
{
    return firwin(numtaps, std::span<const double>(&cutoff, 1), window, pass_zero, scale, fs);
}

// The same with a Kaiser window of shape beta (firwin's window=('kaiser', beta)).
std::vector<double> firwin_kaiser(std::size_t numtaps, double cutoff, double beta, bool pass_zero = true,
                                  bool scale = true, double fs = 2.0);

// numpy.sinc: sin(pi x) / (pi x), 1 at 0.
double sinc(double x);

}  // namespace fir_design
