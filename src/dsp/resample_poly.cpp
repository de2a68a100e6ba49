#include "dsp/resample_poly.h"

#include "dsp/fir_design.h"
#include "dsp/simd.h"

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

namespace {

using simd::v4d;

// Outputs [k_lo, k_hi), each over all taps, four at a time: output k sums
// r[i] x[k·down - half + i] in four partial sums by i mod 4 (one vector per
// output), the last taps into the first sum, as the single-output loop does,
// so every output is bit for bit that loop's; only the outputs in flight
// together are more.
__attribute__((target_clones("avx2", "default"))) void full_outputs(const double* in, const double* r,
                                                                    std::ptrdiff_t taps, std::ptrdiff_t down,
                                                                    std::ptrdiff_t half, std::size_t k_lo,
                                                                    std::size_t k_hi, double* out)
{
    const std::ptrdiff_t body = taps / 4 * 4;
    auto finish = [&](const v4d& acc, const double* x) {
        double s0 = acc[0];
        for (std::ptrdiff_t i = body; i < taps; ++i)
            s0 += r[i] * x[i];
        return (s0 + acc[1]) + (acc[2] + acc[3]);
    };
    std::size_t k = k_lo;
    for (; k + 4 <= k_hi; k += 4) {
        const double* x0 = in + std::ptrdiff_t(k) * down - half;
        const double* x1 = x0 + down;
        const double* x2 = x1 + down;
        const double* x3 = x2 + down;
        v4d a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
        for (std::ptrdiff_t i = 0; i < body; i += 4) {
            v4d rv, v0, v1, v2, v3;
            simd::load(rv, r + i);
            simd::load(v0, x0 + i);
            simd::load(v1, x1 + i);
            simd::load(v2, x2 + i);
            simd::load(v3, x3 + i);
            a0 += rv * v0;
            a1 += rv * v1;
            a2 += rv * v2;
            a3 += rv * v3;
        }
        out[k] = finish(a0, x0);
        out[k + 1] = finish(a1, x1);
        out[k + 2] = finish(a2, x2);
        out[k + 3] = finish(a3, x3);
    }
    for (; k < k_hi; ++k) {
        const double* x = in + std::ptrdiff_t(k) * down - half;
        v4d a = {0, 0, 0, 0};
        for (std::ptrdiff_t i = 0; i < body; i += 4) {
            v4d rv, v;
            simd::load(rv, r + i);
            simd::load(v, x + i);
            a += rv * v;
        }
        out[k] = finish(a, x);
    }
}

}  // namespace

void Downsampler::process(std::span<const double> in, std::span<double> out) const
{
    if (out.size() != output_length(in.size()))
        throw std::invalid_argument("out must hold ceil(n / down) samples");
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const std::ptrdiff_t taps = std::ptrdiff_t(reversed_.size());
    const std::ptrdiff_t half = taps / 2;
    const double* r = reversed_.data();
    // the outputs whose taps all lie within the input
    const std::ptrdiff_t down = down_;
    const std::ptrdiff_t lo = (half + down - 1) / down;
    const std::ptrdiff_t hi = n - taps + half >= 0 ? (n - taps + half) / down + 1 : 0;
    const std::size_t k_lo = std::size_t(std::min<std::ptrdiff_t>(lo, std::ptrdiff_t(out.size())));
    const std::size_t k_hi = std::size_t(std::clamp<std::ptrdiff_t>(hi, std::ptrdiff_t(k_lo), std::ptrdiff_t(out.size())));
    if (k_hi > k_lo)
        full_outputs(in.data(), r, taps, down, half, k_lo, k_hi, out.data());
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k == k_lo && k_hi > k_lo) {
            k = k_hi - 1;
            continue;
        }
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
