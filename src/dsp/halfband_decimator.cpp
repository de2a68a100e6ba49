#include "dsp/halfband_decimator.h"

#include "dsp/simd.h"
#include "dsp/windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace halfband_decimator {

namespace detail {

using simd::load;
using simd::store;
using simd::v2d;
using simd::v4d;
using simd::v4f;

// Output k of one stage, complex samples as interleaved doubles:
// y[k] = 0.5·even[k] + Σ_j taps[j−1]·(odd[k + m + j − 1] + odd[k + m − j]).
// Every output is summed in the same order, whichever loop makes it, so the
// result does not depend on how the stream was cut. Split: output 2i goes to
// out[i], output 2i + 1 to out_odd[i] (the next stage's two phases);
// otherwise all go to out.
template <bool Split>
[[gnu::always_inline]] inline void halfband_body(const double* __restrict even, const double* __restrict odd,
                                                 const double* __restrict taps, std::size_t m, std::size_t count,
                                                 double* __restrict out, double* __restrict out_odd)
{
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const double* e = even + 2 * k;
        const double* c = odd + 2 * (k + m);
        v4d a0, a1, a2, a3;
        load(a0, e);
        load(a1, e + 4);
        load(a2, e + 8);
        load(a3, e + 12);
        a0 *= 0.5;
        a1 *= 0.5;
        a2 *= 0.5;
        a3 *= 0.5;
        for (std::size_t j = 1; j <= m; ++j) {
            const double* p = c + 2 * (j - 1);
            const double* q = c - 2 * j;
            const double h = taps[j - 1];
            v4d p0, p1, p2, p3, q0, q1, q2, q3;
            load(p0, p);
            load(p1, p + 4);
            load(p2, p + 8);
            load(p3, p + 12);
            load(q0, q);
            load(q1, q + 4);
            load(q2, q + 8);
            load(q3, q + 12);
            a0 += h * (p0 + q0);
            a1 += h * (p1 + q1);
            a2 += h * (p2 + q2);
            a3 += h * (p3 + q3);
        }
        if constexpr (Split) {
            const v2d e0 = __builtin_shufflevector(a0, a0, 0, 1), o0 = __builtin_shufflevector(a0, a0, 2, 3);
            const v2d e1 = __builtin_shufflevector(a1, a1, 0, 1), o1 = __builtin_shufflevector(a1, a1, 2, 3);
            const v2d e2 = __builtin_shufflevector(a2, a2, 0, 1), o2 = __builtin_shufflevector(a2, a2, 2, 3);
            const v2d e3 = __builtin_shufflevector(a3, a3, 0, 1), o3 = __builtin_shufflevector(a3, a3, 2, 3);
            store(out + k, e0);
            store(out_odd + k, o0);
            store(out + k + 2, e1);
            store(out_odd + k + 2, o1);
            store(out + k + 4, e2);
            store(out_odd + k + 4, o2);
            store(out + k + 6, e3);
            store(out_odd + k + 6, o3);
        } else {
            double* o = out + 2 * k;
            store(o, a0);
            store(o + 4, a1);
            store(o + 8, a2);
            store(o + 12, a3);
        }
    }
    for (; k < count; ++k) {
        const double* c = odd + 2 * (k + m);
        double re = even[2 * k] * 0.5, im = even[2 * k + 1] * 0.5;
        for (std::size_t j = 1; j <= m; ++j) {
            const double* p = c + 2 * (j - 1);
            const double* q = c - 2 * j;
            re += taps[j - 1] * (p[0] + q[0]);
            im += taps[j - 1] * (p[1] + q[1]);
        }
        double* o = out + 2 * k;
        if constexpr (Split)
            o = (k % 2 == 0 ? out : out_odd) + (k / 2) * 2;
        o[0] = re;
        o[1] = im;
    }
}

__attribute__((target_clones("avx2", "default"))) void halfband_kernel(const double* even, const double* odd,
                                                                       const double* taps, std::size_t m,
                                                                       std::size_t count, double* out)
{
    halfband_body<false>(even, odd, taps, m, count, out, nullptr);
}

__attribute__((target_clones("avx2", "default"))) void halfband_kernel_split(const double* even, const double* odd,
                                                                             const double* taps, std::size_t m,
                                                                             std::size_t count, double* out_even,
                                                                             double* out_odd)
{
    halfband_body<true>(even, odd, taps, m, count, out_even, out_odd);
}

// even[p] = x[2p], odd[p] = x[2p + 1], widened to double; complex samples as
// interleaved floats and doubles.
__attribute__((target_clones("avx2", "default"))) void split_widened(const float* x, std::size_t pairs,
                                                                     double* even, double* odd)
{
    for (std::size_t p = 0; p < pairs; ++p) {
        v4f f;
        load(f, x + 4 * p);
        const v4d w = __builtin_convertvector(f, v4d);
        const v2d lo = __builtin_shufflevector(w, w, 0, 1);
        const v2d hi = __builtin_shufflevector(w, w, 2, 3);
        store(even + 2 * p, lo);
        store(odd + 2 * p, hi);
    }
}

}  // namespace detail

namespace {

// Input samples of each call pushed through all stages together, so that the
// stages' buffers stay in the first-level caches.
constexpr std::size_t kChunk = 4096;

// Longest filter designed.
constexpr double kMaxTaps = 65535;

double kaiser_beta(double a)
{
    if (a > 50)
        return 0.1102 * (a - 8.7);
    if (a > 21)
        return 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
    return 0.0;
}

std::size_t stage_output_bound(std::size_t in, std::size_t m)
{
    // what the call brings, plus what earlier calls left waiting for the odd side
    return (in + 1) / 2 + 2 * m;
}

// 4m − 1 taps of the windowed sinc 0.5·sinc(n/2).
std::vector<double> halfband_with(std::size_t m, double beta)
{
    const std::size_t length = 4 * m - 1;
    const auto window = windows::kaiser(length, beta);
    std::vector<double> taps(length, 0.0);
    const std::size_t centre = 2 * m - 1;
    taps[centre] = 0.5;
    for (std::size_t j = 1; j <= m; ++j) {
        // at odd n = 2j − 1: ±1 / (π n)
        const double sign = (j % 2 == 1) ? 1.0 : -1.0;
        const double h = sign / (std::numbers::pi * double(2 * j - 1));
        taps[centre + 2 * j - 1] = h * window[centre + 2 * j - 1];
        taps[centre - 2 * j + 1] = h * window[centre - 2 * j + 1];
    }
    return taps;
}

// Largest |H(f) − 1| over the passband, on a fine grid ending at its edge.
double passband_error(const std::vector<double>& taps, double passband)
{
    const std::size_t centre = taps.size() / 2;
    constexpr int kPoints = 512;
    double worst = 0;
    for (int i = 0; i <= kPoints; ++i) {
        const double f = passband * i / kPoints;
        double h = taps[centre];
        for (std::size_t n = 1; n <= centre; n += 2)
            h += 2 * taps[centre + n] * std::cos(2 * std::numbers::pi * f * double(n));
        worst = std::max(worst, std::abs(h - 1));
    }
    return worst;
}

}  // namespace

std::vector<double> halfband_taps(double passband, double attenuation_db)
{
    if (!(passband > 0 && passband < 0.25))
        throw std::invalid_argument("half-band passband must lie in (0, 0.25) of the input rate");
    // beyond 250 dB the ripple is below what double precision resolves
    if (!(attenuation_db > 0 && attenuation_db <= 250))
        throw std::invalid_argument("half-band attenuation must lie in (0, 250] dB");
    // Kaiser's estimate of the length is a little short at high attenuation:
    // grow the filter until its passband (which mirrors the stopband) holds
    const double transition = 0.5 - 2 * passband;
    const double estimate = (attenuation_db - 7.95) / (2.285 * 2 * std::numbers::pi * transition) + 1;
    if (estimate > kMaxTaps)
        throw std::invalid_argument("half-band transition too narrow for a filter of at most 65535 taps");
    const double ripple = std::pow(10.0, -attenuation_db / 20);
    const auto first = std::size_t(std::ceil((std::max(estimate, 1.0) + 1) / 4));
    // at most 2.6 times the estimate was ever needed, from 20 to 250 dB
    for (std::size_t m = first; m <= 4 * first; ++m) {
        const auto taps = halfband_with(m, kaiser_beta(attenuation_db));
        if (passband_error(taps, passband) <= ripple)
            return taps;
    }
    throw std::invalid_argument("half-band filter not found for this passband and attenuation");
}

Decimator::Decimator(double input_rate, double band_hz, int stages, double attenuation_db)
{
    if (!(input_rate > 0) || stages < 0)
        throw std::invalid_argument("decimator needs a positive input rate and no negative stage count");
    output_rate_ = std::ldexp(input_rate, -stages);
    if (stages > 0 && !(band_hz > 0 && band_hz < output_rate_ / 2))
        throw std::invalid_argument("decimator band must lie in (0, output rate / 2)");
    std::size_t in = kChunk;
    double rate = input_rate;
    for (int s = 0; s < stages; ++s) {
        const auto full = halfband_taps(band_hz / rate, attenuation_db);
        const std::size_t m = (full.size() + 1) / 4;
        Stage stage;
        for (std::size_t j = 1; j <= m; ++j)
            stage.taps.push_back(full[2 * m - 1 + 2 * j - 1]);
        const std::size_t half = stage_output_bound(in, m);
        stage.even.resize(half);
        stage.odd.resize(half + 2 * m);
        stage.clear();
        stages_.push_back(std::move(stage));
        in = half;
        rate /= 2;
    }
}

std::vector<std::size_t> Decimator::tap_counts() const
{
    std::vector<std::size_t> counts;
    for (const auto& s : stages_)
        counts.push_back(4 * s.taps.size() - 1);
    return counts;
}

std::size_t Decimator::max_output(std::size_t in_samples) const
{
    std::size_t n = in_samples;
    for (const auto& s : stages_)
        n = stage_output_bound(n, s.taps.size());
    return n;
}

void Decimator::Stage::clear()
{
    // the odd samples before the stream began count as zero
    const std::size_t m = taps.size();
    std::fill(odd.begin(), odd.begin() + std::ptrdiff_t(m), std::complex<double>{});
    odd_len = m;
    even_len = 0;
    odd_next = false;
}

void Decimator::Stage::push(const std::complex<float>* x, std::size_t n)
{
    std::size_t i = 0;
    if (n > 0 && odd_next) {
        odd[odd_len++] = std::complex<double>(x[0]);
        i = 1;
        odd_next = false;
    }
    const std::size_t pairs = (n - i) / 2;
    detail::split_widened(reinterpret_cast<const float*>(x + i), pairs,
                          reinterpret_cast<double*>(even.data() + even_len),
                          reinterpret_cast<double*>(odd.data() + odd_len));
    even_len += pairs;
    odd_len += pairs;
    i += 2 * pairs;
    if (i < n) {
        even[even_len++] = std::complex<double>(x[i]);
        odd_next = true;
    }
}

std::size_t Decimator::Stage::run(Stage* next, std::complex<double>* out)
{
    const std::size_t m = taps.size();
    if (odd_len + 1 < 2 * m)
        return 0;
    const std::size_t count = std::min(even_len, odd_len + 1 - 2 * m);
    if (count == 0)
        return 0;
    const auto* e = reinterpret_cast<const double*>(even.data());
    const auto* o = reinterpret_cast<const double*>(odd.data());
    if (!next) {
        detail::halfband_kernel(e, o, taps.data(), m, count, reinterpret_cast<double*>(out));
    } else {
        // straight into the next stage's two phases
        std::size_t k = 0;
        if (next->odd_next) {
            detail::halfband_kernel(e, o, taps.data(), m, 1,
                                    reinterpret_cast<double*>(next->odd.data() + next->odd_len++));
            next->odd_next = false;
            k = 1;
        }
        const std::size_t pairs = (count - k) / 2;
        detail::halfband_kernel_split(e + 2 * k, o + 2 * k, taps.data(), m, 2 * pairs,
                                      reinterpret_cast<double*>(next->even.data() + next->even_len),
                                      reinterpret_cast<double*>(next->odd.data() + next->odd_len));
        next->even_len += pairs;
        next->odd_len += pairs;
        k += 2 * pairs;
        if (k < count) {
            detail::halfband_kernel(e + 2 * k, o + 2 * k, taps.data(), m, 1,
                                    reinterpret_cast<double*>(next->even.data() + next->even_len++));
            next->odd_next = true;
        }
    }
    std::copy(even.begin() + std::ptrdiff_t(count), even.begin() + std::ptrdiff_t(even_len), even.begin());
    std::copy(odd.begin() + std::ptrdiff_t(count), odd.begin() + std::ptrdiff_t(odd_len), odd.begin());
    even_len -= count;
    odd_len -= count;
    return count;
}

std::size_t Decimator::process_chunk(std::span<const std::complex<float>> in, std::complex<double>* out)
{
    if (stages_.empty()) {
        std::transform(in.begin(), in.end(), out, [](std::complex<float> v) { return std::complex<double>(v); });
        return in.size();
    }
    stages_[0].push(in.data(), in.size());
    const std::size_t last = stages_.size() - 1;
    for (std::size_t s = 0; s < last; ++s)
        stages_[s].run(&stages_[s + 1], nullptr);
    return stages_[last].run(nullptr, out);
}

std::size_t Decimator::process(std::span<const std::complex<float>> in, std::span<std::complex<double>> out)
{
    if (out.size() < max_output(in.size()))
        throw std::length_error("decimator: output too short for the input");
    std::size_t produced = 0;
    for (std::size_t at = 0; at < in.size(); at += kChunk)
        produced += process_chunk(in.subspan(at, std::min(kChunk, in.size() - at)), out.data() + produced);
    return produced;
}

void Decimator::reset()
{
    for (auto& s : stages_)
        s.clear();
}

}  // namespace halfband_decimator
