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
}

void Downsampler::process(std::span<const double> in, std::span<double> out) const
{
    if (out.size() != output_length(in.size()))
        throw std::invalid_argument("out must hold ceil(n / down) samples");
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const std::ptrdiff_t half = std::ptrdiff_t(taps_.size() / 2);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::ptrdiff_t centre = std::ptrdiff_t(k) * down_;
        // y[k] = sum_j h[j] x[centre + half - j] over the samples that exist
        const std::ptrdiff_t j_first = std::max<std::ptrdiff_t>(0, centre + half - (n - 1));
        const std::ptrdiff_t j_last = std::min<std::ptrdiff_t>(std::ptrdiff_t(taps_.size()) - 1, centre + half);
        double sum = 0.0;
        for (std::ptrdiff_t j = j_first; j <= j_last; ++j)
            sum += taps_[std::size_t(j)] * in[std::size_t(centre + half - j)];
        out[k] = sum;
    }
}

}  // namespace resample_poly
