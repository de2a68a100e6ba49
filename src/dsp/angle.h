// numpy.angle of complex samples: atan2(imag, real) per sample, written so
// that the loop vectorises (no calls, no branches) at the accuracy of libm.
#pragma once

#include <complex>
#include <span>

namespace angle {

// out[i] = atan2(in[i].imag(), in[i].real()) in [-pi, pi]; equal lengths
// (throws std::invalid_argument otherwise). Agrees with std::atan2 within a
// few units in the last place; atan2(0, 0) is 0, signed zeros as std::atan2
// for a positive real part.
void angle(std::span<const std::complex<double>> in, std::span<double> out);

}  // namespace angle
