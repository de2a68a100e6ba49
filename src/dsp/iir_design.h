// Butterworth design in second-order sections, with scipy.signal.butter
// (output='sos') and zpk2sos semantics.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

namespace iir_design {

// One section: b0 b1 b2 a0 a1 a2, a0 == 1.
using Section = std::array<double, 6>;
using Sos = std::vector<Section>;

enum class BType { lowpass, highpass, bandpass, bandstop };

struct Zpk {
    std::vector<std::complex<double>> z;
    std::vector<std::complex<double>> p;
    double k = 1.0;
};

// Digital Butterworth of order N (band filters get 2N poles). Wn: one edge
// (low/high-pass) or two increasing edges (band), in the units of fs, each in
// (0, fs/2). Throws std::invalid_argument naming the broken range.
Zpk butter_zpk(int N, std::span<const double> Wn, BType btype, double fs);
Sos butter_sos(int N, std::span<const double> Wn, BType btype, double fs);

// Numerator and denominator coefficients, highest power first, a[0] == 1.
struct Ba {
    std::vector<double> b;
    std::vector<double> a;
};

// The same design as transfer-function coefficients (butter(output='ba')).
Ba butter_ba(int N, std::span<const double> Wn, BType btype, double fs);

// Coefficients of the polynomials with these zeros and poles (zpk2tf).
Ba zpk2tf(const Zpk& zpk);

// Sections from zeros, poles and gain of a digital filter, pairing poles with
// their nearest zeros, the poles nearest the unit circle last ("nearest").
Sos zpk2sos(const Zpk& zpk);

}  // namespace iir_design
