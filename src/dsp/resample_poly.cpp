#include "dsp/resample_poly.h"

#include "dsp/fir_design.h"

#include <algorithm>
#include <stdexcept>

namespace resample_poly {

Downsampler::Downsampler(int down) : down_(down)
{
    if (down < 1)
        throw std::invalid_argument("down must be at least 1");
    if (down > 1)
        taps_ = fir_design::firwin_kaiser(std::size_t(20 * down + 1), 1.0 / down, 5.0);
    else
        taps_ = {1.0};
    reversed_.assign(taps_.rbegin(), taps_.rend());
}

void Downsampler::process(std::span<const double> in, std::span<double> out) const
{
    if (out.size() != output_length(in.size()))
        throw std::invalid_argument("out must hold ceil(n / down) samples");
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const std::ptrdiff_t taps = std::ptrdiff_t(reversed_.size());
    const std::ptrdiff_t half = taps / 2;
    const double* r = reversed_.data();
    for (std::size_t k = 0; k < out.size(); ++k) {
        // y[k] = sum_j h[j] x[centre + half - j] = sum_i r[i] x[centre - half + i]
        const std::ptrdiff_t first = std::ptrdiff_t(k) * down_ - half;
        const std::ptrdiff_t i_begin = std::max<std::ptrdiff_t>(0, -first);
        const std::ptrdiff_t i_end = std::min<std::ptrdiff_t>(taps, n - first);
        const double* x = in.data() + first;
        // four partial sums, so the loop vectorises without reassociating
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        std::ptrdiff_t i = i_begin;
        for (; i + 4 <= i_end; i += 4) {
            s0 += r[i] * x[i];
            s1 += r[i + 1] * x[i + 1];
            s2 += r[i + 2] * x[i + 2];
            s3 += r[i + 3] * x[i + 3];
        }
        for (; i < i_end; ++i)
            s0 += r[i] * x[i];
        out[k] = (s0 + s1) + (s2 + s3);
    }
}

}  // namespace resample_poly
