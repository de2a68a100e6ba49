/*
 * Halves the rate of a complex stream stage by stage, with filters designed here to meet a given
 * ripple. The constructor designs one filter per stage and sizes its buffers. process() cuts the
 * input into chunks; each enters the first stage, which parts it into even and odd samples. A
 * stage filters what is ready and writes it straight into the next stage's two buffers, the last
 * stage into the caller's output. Samples that cannot be used yet wait in their stage for a later
 * call, so calls must follow stream order, with reset() between unrelated streams.
 */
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
using simd::v8f;

// The vector of a precision: two complex doubles or four complex floats,
// and its halves, which the split stores one by one.
template <class T>
struct Lanes;
template <>
struct Lanes<double> {
    using V = v4d;
    using Half = v2d;
    // the even-numbered outputs of a vector, then the odd ones
    [[gnu::always_inline]] static Half evens(const V& a) { return __builtin_shufflevector(a, a, 0, 1); }
    [[gnu::always_inline]] static Half odds(const V& a) { return __builtin_shufflevector(a, a, 2, 3); }
};
template <>
struct Lanes<float> {
    using V = v8f;
    using Half = v4f;
    // The vector holds samples 0 to 3 as value pairs 01 23 45 67, so samples 0 and 2 are values 0,
    // 1, 4 and 5.
    [[gnu::always_inline]] static Half evens(const V& a) { return __builtin_shufflevector(a, a, 0, 1, 4, 5); }
    [[gnu::always_inline]] static Half odds(const V& a) { return __builtin_shufflevector(a, a, 2, 3, 6, 7); }
};

// Output k of one stage, complex samples as interleaved values:
// y[k] = 0.5·even[k] + Σ_j taps[j−1]·(odd[k + m + j − 1] + odd[k + m − j]).
// Every output is summed in the same order, whichever loop makes it, so the
// result does not depend on how the stream was cut. Split: output 2i goes to
// out[i], output 2i + 1 to out_odd[i] (the next stage's two phases);
// otherwise all go to out.
template <class T, bool Split>
[[gnu::always_inline]] inline void halfband_body(const T* __restrict even, const T* __restrict odd,
                                                 const T* __restrict taps, std::size_t m, std::size_t count,
                                                 T* __restrict out, T* __restrict out_odd)
{
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr std::size_t W = sizeof(V) / sizeof(T);  // values per vector, W / 2 outputs
    // Eight outputs for double, sixteen for float. P is even, and so is the number of outputs in a
    // vector, so each vector starts on an even output, which the split stores rely on.
    constexpr std::size_t P = 2 * W;                   // outputs per pass, four vectors
    std::size_t k = 0;
    for (; k + P <= count; k += P) {
        const T* e = even + 2 * k;
        // The first odd sample after the centre; the one before it is at c − 2. Over all j the sum
        // reaches from odd[k] to odd[k + 2m − 1], so count outputs read count + 2m − 1 odd
        // samples, which the caller must have in place.
        const T* c = odd + 2 * (k + m);
        V a0, a1, a2, a3;
        load(a0, e);
        load(a1, e + W);
        load(a2, e + 2 * W);
        load(a3, e + 3 * W);
        a0 *= T(0.5);
        a1 *= T(0.5);
        a2 *= T(0.5);
        a3 *= T(0.5);
        // The filter is symmetric, so the two samples at distance 2j − 1 from the centre are added
        // first and share one multiplication.
        for (std::size_t j = 1; j <= m; ++j) {
            const T* p = c + 2 * (j - 1);
            const T* q = c - 2 * j;
            const T h = taps[j - 1];
            V p0, p1, p2, p3, q0, q1, q2, q3;
            load(p0, p);
            load(p1, p + W);
            load(p2, p + 2 * W);
            load(p3, p + 3 * W);
            load(q0, q);
            load(q1, q + W);
            load(q2, q + 2 * W);
            load(q3, q + 3 * W);
            a0 += h * (p0 + q0);
            a1 += h * (p1 + q1);
            a2 += h * (p2 + q2);
            a3 += h * (p3 + q3);
        }
        if constexpr (Split) {
            // the evens of a vector are W / 2 values of out, its odds as many of out_odd
            store(out + k, L::evens(a0));
            store(out_odd + k, L::odds(a0));
            store(out + k + W / 2, L::evens(a1));
            store(out_odd + k + W / 2, L::odds(a1));
            store(out + k + W, L::evens(a2));
            store(out_odd + k + W, L::odds(a2));
            store(out + k + 3 * W / 2, L::evens(a3));
            store(out_odd + k + 3 * W / 2, L::odds(a3));
        } else {
            T* o = out + 2 * k;
            store(o, a0);
            store(o + W, a1);
            store(o + 2 * W, a2);
            store(o + 3 * W, a3);
        }
    }
    // Up to P − 1 outputs are left. The centre comes first and then j rising, as in the vector
    // loop, so an output is rounded alike on either path.
    for (; k < count; ++k) {
        const T* c = odd + 2 * (k + m);
        T re = even[2 * k] * T(0.5), im = even[2 * k + 1] * T(0.5);
        for (std::size_t j = 1; j <= m; ++j) {
            const T* p = c + 2 * (j - 1);
            const T* q = c - 2 * j;
            re += taps[j - 1] * (p[0] + q[0]);
            im += taps[j - 1] * (p[1] + q[1]);
        }
        T* o = out + 2 * k;
        if constexpr (Split)
            o = (k % 2 == 0 ? out : out_odd) + (k / 2) * 2;
        o[0] = re;
        o[1] = im;
    }
}

// A clone is built for each target and the fitting one is picked at run time. halfband_body is
// forced inline so that its loops are compiled with the instructions of each clone.
__attribute__((target_clones("avx2", "default"))) void halfband_kernel(const double* even, const double* odd,
                                                                       const double* taps, std::size_t m,
                                                                       std::size_t count, double* out)
{
    halfband_body<double, false>(even, odd, taps, m, count, out, nullptr);
}

__attribute__((target_clones("avx2", "default"))) void halfband_kernel(const float* even, const float* odd,
                                                                       const float* taps, std::size_t m,
                                                                       std::size_t count, float* out)
{
    halfband_body<float, false>(even, odd, taps, m, count, out, nullptr);
}

__attribute__((target_clones("avx2", "default"))) void halfband_kernel_split(const double* even, const double* odd,
                                                                             const double* taps, std::size_t m,
                                                                             std::size_t count, double* out_even,
                                                                             double* out_odd)
{
    halfband_body<double, true>(even, odd, taps, m, count, out_even, out_odd);
}

__attribute__((target_clones("avx2", "default"))) void halfband_kernel_split(const float* even, const float* odd,
                                                                             const float* taps, std::size_t m,
                                                                             std::size_t count, float* out_even,
                                                                             float* out_odd)
{
    halfband_body<float, true>(even, odd, taps, m, count, out_even, out_odd);
}

// even[p] = x[2p], odd[p] = x[2p + 1], widened to double; complex samples as
// interleaved floats and doubles.
__attribute__((target_clones("avx2", "default"))) void split_pairs(const float* x, std::size_t pairs,
                                                                   double* even, double* odd)
{
    for (std::size_t p = 0; p < pairs; ++p) {
        v4f f;
        load(f, x + 4 * p);
        const v4d w = __builtin_convertvector(f, v4d);
        store(even + 2 * p, Lanes<double>::evens(w));
        store(odd + 2 * p, Lanes<double>::odds(w));
    }
}

// The same in single precision, two pairs a vector.
__attribute__((target_clones("avx2", "default"))) void split_pairs(const float* x, std::size_t pairs,
                                                                   float* even, float* odd)
{
    std::size_t p = 0;
    for (; p + 2 <= pairs; p += 2) {
        v8f f;
        load(f, x + 4 * p);
        store(even + 2 * p, Lanes<float>::evens(f));
        store(odd + 2 * p, Lanes<float>::odds(f));
    }
    for (; p < pairs; ++p) {
        even[2 * p] = x[4 * p];
        even[2 * p + 1] = x[4 * p + 1];
        odd[2 * p] = x[4 * p + 2];
        odd[2 * p + 1] = x[4 * p + 3];
    }
}

}  // namespace detail

namespace {

// Input samples of each call pushed through all stages together, so that the
// stages' buffers stay in the first-level caches.
constexpr std::size_t kChunk = 4096;

// Longest filter designed.
constexpr double kMaxTaps = 65535;

// Kaiser's empirical window shape for an attenuation of a dB: 60 gives 0.1102 · 51.3 ≈ 5.65. At 21
// dB and below it is 0, which makes the window rectangular.
double kaiser_beta(double a)
{
    if (a > 50)
        return 0.1102 * (a - 8.7);
    if (a > 21)
        return 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
    return 0.0;
}

// Most samples one stage can give for `in` new ones. It sizes the buffers and also sets
// max_output(), so a change here affects both. With in = 4096 and m = 10 it is 2048 + 20 = 2068.
std::size_t stage_output_bound(std::size_t in, std::size_t m)
{
    // what the call brings, plus what earlier calls left waiting for the odd side
    return (in + 1) / 2 + 2 * m;
}

// 4m − 1 taps of the windowed sinc 0.5·sinc(n/2).
std::vector<double> halfband_with(std::size_t m, double beta)
{
    // With m = 2 there are 7 taps around index 3: indices 2 and 4 get 1/π, 0 and 6 get −1/(3π),
    // each times the window, and 1 and 5 stay zero.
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
    // The length 4m − 1 puts the centre at 2m − 1. Symmetry makes the response real, a sum of
    // cosines, and even distances are skipped because their taps are zero.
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
    // For a passband of 0.2 and 60 dB the transition is 0.1 and the estimate about 37.3 taps;
    // first is then ceil(38.3 / 4) = 10, so the search starts at 39 taps.
    const double estimate = (attenuation_db - 7.95) / (2.285 * 2 * std::numbers::pi * transition) + 1;
    if (estimate > kMaxTaps)
        throw std::invalid_argument("half-band transition too narrow for a filter of at most 65535 taps");
    // The attenuation as an amplitude: 60 dB is 0.001. Testing the passband covers the stopband,
    // because a centre tap of 0.5 with taps only at odd distances gives H(0.5 − f) = 1 − H(f): the
    // error at f equals the gain at 0.5 − f.
    const double ripple = std::pow(10.0, -attenuation_db / 20);
    // Smallest m with 4m − 1 ≥ estimate. The floor of 1 matters at very low attenuation, where the
    // estimate can turn negative; m is then 1.
    const auto first = std::size_t(std::ceil((std::max(estimate, 1.0) + 1) / 4));
    // at most 2.6 times the estimate was ever needed, from 20 to 250 dB
    for (std::size_t m = first; m <= 4 * first; ++m) {
        const auto taps = halfband_with(m, kaiser_beta(attenuation_db));
        if (passband_error(taps, passband) <= ripple)
            return taps;
    }
    throw std::invalid_argument("half-band filter not found for this passband and attenuation");
}

template <class T>
BasicDecimator<T>::BasicDecimator(double input_rate, double band_hz, int stages, double attenuation_db)
{
    if (!(input_rate > 0) || stages < 0)
        throw std::invalid_argument("decimator needs a positive input rate and no negative stage count");
    output_rate_ = std::ldexp(input_rate, -stages);
    // The last stage takes its input at twice the output rate, so this limit keeps its passband
    // fraction below the 0.25 halfband_taps accepts. Earlier stages have smaller fractions.
    if (stages > 0 && !(band_hz > 0 && band_hz < output_rate_ / 2))
        throw std::invalid_argument("decimator band must lie in (0, output rate / 2)");
    std::size_t in = kChunk;
    double rate = input_rate;
    for (int s = 0; s < stages; ++s) {
        // The band is a larger fraction of each lower rate: 100 kHz of a 1 MHz input is 0.1 in the
        // first stage and 0.2 in the second, which leaves later filters a narrower transition.
        const auto full = halfband_taps(band_hz / rate, attenuation_db);
        const std::size_t m = (full.size() + 1) / 4;
        Stage stage;
        // Keeps the nonzero taps of one side, from the centre outwards, in the order halfband_body
        // reads them.
        for (std::size_t j = 1; j <= m; ++j)
            stage.taps.push_back(T(full[2 * m - 1 + 2 * j - 1]));
        const std::size_t half = stage_output_bound(in, m);
        stage.even.resize(half);
        // push() and run() index into these buffers and do not resize them, so they must hold a
        // full chunk's share plus the history.
        stage.odd.resize(half + 2 * m);
        stage.clear();
        stages_.push_back(std::move(stage));
        in = half;
        rate /= 2;
    }
}

template <class T>
std::vector<std::size_t> BasicDecimator<T>::tap_counts() const
{
    std::vector<std::size_t> counts;
    for (const auto& s : stages_)
        counts.push_back(4 * s.taps.size() - 1);
    return counts;
}

template <class T>
std::size_t BasicDecimator<T>::max_output(std::size_t in_samples) const
{
    std::size_t n = in_samples;
    for (const auto& s : stages_)
        n = stage_output_bound(n, s.taps.size());
    return n;
}

template <class T>
void BasicDecimator<T>::Stage::clear()
{
    // the odd samples before the stream began count as zero
    const std::size_t m = taps.size();
    // With m zeros in front, x[1] lands at odd[m] and output 0 is centred on x[0]. Older samples
    // beyond need no clearing, since reading stops at odd_len.
    std::fill(odd.begin(), odd.begin() + std::ptrdiff_t(m), Sample{});
    odd_len = m;
    even_len = 0;
    odd_next = false;
}

template <class T>
void BasicDecimator<T>::Stage::push(const std::complex<float>* x, std::size_t n)
{
    std::size_t i = 0;
    // The previous block ended on an even sample, so its partner comes first now. After a block of
    // 5 samples, x[4] waits in even and the next block's x[0] goes to odd.
    if (n > 0 && odd_next) {
        odd[odd_len++] = Sample(x[0]);
        i = 1;
        odd_next = false;
    }
    const std::size_t pairs = (n - i) / 2;
    detail::split_pairs(reinterpret_cast<const float*>(x + i), pairs,
                          reinterpret_cast<T*>(even.data() + even_len), reinterpret_cast<T*>(odd.data() + odd_len));
    even_len += pairs;
    odd_len += pairs;
    i += 2 * pairs;
    if (i < n) {
        even[even_len++] = Sample(x[i]);
        odd_next = true;
    }
}

template <class T>
std::size_t BasicDecimator<T>::Stage::run(Stage* next, Sample* out)
{
    const std::size_t m = taps.size();
    // Must come before the subtraction below, which would wrap around in unsigned arithmetic.
    if (odd_len + 1 < 2 * m)
        return 0;
    // Output k needs even[k] and odd[k] to odd[k + 2m − 1]. With m = 2, five odd samples allow 5 +
    // 1 − 4 = 2 outputs, if as many even ones are there.
    const std::size_t count = std::min(even_len, odd_len + 1 - 2 * m);
    if (count == 0)
        return 0;
    const auto* e = reinterpret_cast<const T*>(even.data());
    const auto* o = reinterpret_cast<const T*>(odd.data());
    if (!next) {
        detail::halfband_kernel(e, o, taps.data(), m, count, reinterpret_cast<T*>(out));
    } else {
        // straight into the next stage's two phases
        std::size_t k = 0;
        // The parity rule of push(): an odd sample still owed is made alone, so that the split
        // kernel starts on an even one.
        if (next->odd_next) {
            detail::halfband_kernel(e, o, taps.data(), m, 1,
                                    reinterpret_cast<T*>(next->odd.data() + next->odd_len++));
            next->odd_next = false;
            k = 1;
        }
        const std::size_t pairs = (count - k) / 2;
        detail::halfband_kernel_split(e + 2 * k, o + 2 * k, taps.data(), m, 2 * pairs,
                                      reinterpret_cast<T*>(next->even.data() + next->even_len),
                                      reinterpret_cast<T*>(next->odd.data() + next->odd_len));
        next->even_len += pairs;
        next->odd_len += pairs;
        k += 2 * pairs;
        if (k < count) {
            detail::halfband_kernel(e + 2 * k, o + 2 * k, taps.data(), m, 1,
                                    reinterpret_cast<T*>(next->even.data() + next->even_len++));
            next->odd_next = true;
        }
    }
    // The rest moves to the front; the target lies before the source, so a forward copy handles
    // the overlap. At least 2m − 1 odd samples remain, the history the next output needs.
    std::copy(even.begin() + std::ptrdiff_t(count), even.begin() + std::ptrdiff_t(even_len), even.begin());
    std::copy(odd.begin() + std::ptrdiff_t(count), odd.begin() + std::ptrdiff_t(odd_len), odd.begin());
    even_len -= count;
    odd_len -= count;
    return count;
}

template <class T>
std::size_t BasicDecimator<T>::process_chunk(std::span<const std::complex<float>> in, Sample* out)
{
    if (stages_.empty()) {
        std::transform(in.begin(), in.end(), out, [](std::complex<float> v) { return Sample(v); });
        return in.size();
    }
    stages_[0].push(in.data(), in.size());
    const std::size_t last = stages_.size() - 1;
    // Rising order lets each stage use what the one before has just made, and makes room in its
    // buffers before the next chunk.
    for (std::size_t s = 0; s < last; ++s)
        stages_[s].run(&stages_[s + 1], nullptr);
    return stages_[last].run(nullptr, out);
}

template <class T>
std::size_t BasicDecimator<T>::process(std::span<const std::complex<float>> in, std::span<Sample> out)
{
    // Tested before any sample is taken in, so a throw leaves the stages as they were.
    if (out.size() < max_output(in.size()))
        throw std::length_error("decimator: output too short for the input");
    std::size_t produced = 0;
    for (std::size_t at = 0; at < in.size(); at += kChunk)
        produced += process_chunk(in.subspan(at, std::min(kChunk, in.size() - at)), out.data() + produced);
    return produced;
}

template <class T>
void BasicDecimator<T>::reset()
{
    for (auto& s : stages_)
        s.clear();
}

// The member definitions are in this source file, so a further precision would have to be
// instantiated here as well.
template class BasicDecimator<double>;
template class BasicDecimator<float>;

}  // namespace halfband_decimator
