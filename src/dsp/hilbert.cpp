/*
 * Turns a real block into its analytic signal through the FFT: transform, remove the negative
 * frequencies, transform back. The real part of the result is the input up to rounding, the
 * imaginary part its Hilbert transform.
 */
#include "dsp/hilbert.h"

#include <stdexcept>

namespace hilbert {

// Antisymmetric about the zero at index 10: entry 20 − i is minus entry i.
const std::array<double, 21> REMEZ_HILBERT_21 = {
    -8.35889141412254e-05,
    0.07280728376943497,
    7.11334936045025e-05,
    0.0679343477428666,
    -7.215132981333605e-06,
    0.11011161294780986,
    2.678093021942693e-05,
    0.20151635397893686,
    -8.963561821936821e-06,
    0.6329715015148307,
    0.0,
    -0.6329715015148307,
    8.963561821936821e-06,
    -0.20151635397893686,
    -2.678093021942693e-05,
    -0.11011161294780986,
    7.215132981333605e-06,
    -0.0679343477428666,
    -7.11334936045025e-05,
    -0.07280728376943497,
    8.35889141412254e-05,
};

void Hilbert::process(std::span<const double> in, std::span<std::complex<double>> out)
{
    const std::size_t n = in.size();
    if (n == 0 || out.size() != n)
        throw std::invalid_argument("hilbert: in and out must be equally long and not empty");
    fft_.make(n);
    auto* buf = fft_.data();
    for (std::size_t i = 0; i < n; ++i)
        buf[i] = in[i];
    fft_.forward();
    // bins 1 .. ceil(n/2)-1 doubled, the rest above zeroed; the 1/n of the
    // inverse transform folded in
    const double scale = 1.0 / double(n);
    // For n = 8, bins 1 to 3 are doubled, 4 is the Nyquist bin and 5 to 7 are cleared; n = 7 has
    // no Nyquist bin and clears 4 to 6.
    const std::size_t positive_end = (n + 1) / 2;
    buf[0] *= scale;
    for (std::size_t k = 1; k < positive_end; ++k)
        buf[k] *= 2.0 * scale;
    if (n % 2 == 0)
        buf[n / 2] *= scale;
    for (std::size_t k = n / 2 + 1; k < n; ++k)
        buf[k] = 0.0;
    fft_.backward();
    std::copy(buf, buf + n, out.begin());
}

}  // namespace hilbert
