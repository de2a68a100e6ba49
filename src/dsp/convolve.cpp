/*
 * Computes centred convolutions in two ways. convolve_same sums directly: it takes the longer
 * input as the signal, views the samples as plain reals and runs same_real or same_complex.
 * SameConvolver keeps fixed taps and works through FFTs: process() calls filter(), which gets the
 * plans and the taps' spectrum for the block length from plan_for, multiplies the spectra and
 * transforms back in the plan's own buffer. Both start (shorter length - 1) / 2 values into the
 * full result.
 */
#include "dsp/convolve.h"
#include "dsp/fftw_planner.h"

#include <fftw3.h>

#include <algorithm>
#include <stdexcept>

namespace convolve {

namespace {

// Gives the real type behind a sample type and how many reals one sample takes; convolve_same
// picks its kernel and pointer casts by it.
template <typename T>
struct Scalar {
    using type = T;
    static constexpr std::size_t width = 1;
};
template <typename T>
struct Scalar<std::complex<T>> {
    using type = T;
    static constexpr std::size_t width = 2;
};

// out[i] = sum_k x[i + off - k] * h[k] over the valid k, written as one
// axpy per tap so the inner loop runs over independent outputs and
// vectorises without reassociating a sum.
template <typename R>
void same_real(const R* __restrict x, std::size_t n, const R* __restrict h, std::size_t m,
               R* __restrict out, std::size_t n_out, std::size_t off)
{
    std::fill(out, out + n_out, R(0));
    for (std::size_t k = 0; k < m; ++k) {
        // full index j = i + off; x index j - k in [0, n)
        const std::size_t i_lo = k > off ? k - off : 0;
        // The unsigned n + k - off cannot wrap, since off < m <= n. For n = 5, m = 3, off = 1, tap
        // 0 adds x[1..4] to out[0..3] and tap 2 adds x[0..3] to out[1..4].
        const std::size_t i_hi = std::min(n_out, n + k - off);  // exclusive
        if (i_lo >= i_hi)
            continue;
        const R hk = h[k];
        const R* xs = x + (i_lo + off - k);
        R* o = out + i_lo;
        const std::size_t len = i_hi - i_lo;
        for (std::size_t i = 0; i < len; ++i)
            o[i] += hk * xs[i];
    }
}

template <typename R>
void same_complex(const R* __restrict x, std::size_t n, const R* __restrict h, std::size_t m,
                  R* __restrict out, std::size_t n_out, std::size_t off)
{
    std::fill(out, out + 2 * n_out, R(0));
    for (std::size_t k = 0; k < m; ++k) {
        // The bounds count complex samples, as in same_real; the factor 2 comes in only where they
        // turn into offsets into the reals.
        const std::size_t i_lo = k > off ? k - off : 0;
        const std::size_t i_hi = std::min(n_out, n + k - off);
        if (i_lo >= i_hi)
            continue;
        const R hr = h[2 * k];
        const R hi = h[2 * k + 1];
        const R* xs = x + 2 * (i_lo + off - k);
        R* o = out + 2 * i_lo;
        const std::size_t len = i_hi - i_lo;
        // plain arithmetic: std::complex's product would call the
        // NaN-checking library routine per sample
        for (std::size_t i = 0; i < len; ++i) {
            const R xr = xs[2 * i];
            const R xi = xs[2 * i + 1];
            o[2 * i] += hr * xr - hi * xi;
            o[2 * i + 1] += hr * xi + hi * xr;
        }
    }
}

}  // namespace

template <typename T>
void convolve_same(std::span<const T> a, std::span<const T> v, std::span<T> out)
{
    if (a.empty())
        throw std::invalid_argument("convolve: a cannot be empty");
    if (v.empty())
        throw std::invalid_argument("convolve: v cannot be empty");
    // the longer one is the signal, as numpy does
    std::span<const T> x = a.size() >= v.size() ? a : v;
    // Both choices use the same test, so inputs of equal length still give one signal and one
    // filter. Swapping the roles leaves the sum unchanged.
    std::span<const T> h = a.size() >= v.size() ? v : a;
    if (out.size() != x.size())
        throw std::invalid_argument("convolve: out must be as long as the longer input");
    // 3 taps give 1 and 4 taps also give 1, so an even length leaves the extra value to be dropped
    // at the end.
    const std::size_t off = (h.size() - 1) / 2;
    using R = typename Scalar<T>::type;
    // The standard lets an array of std::complex be read as pairs of real and imaginary part.
    const R* xp = reinterpret_cast<const R*>(x.data());
    const R* hp = reinterpret_cast<const R*>(h.data());
    R* op = reinterpret_cast<R*>(out.data());
    if constexpr (Scalar<T>::width == 1)
        same_real(xp, x.size(), hp, h.size(), op, out.size(), off);
    else
        same_complex(xp, x.size(), hp, h.size(), op, out.size(), off);
}

// The template's body is visible only here, so other sources can link only against the types
// instantiated below.
template void convolve_same<float>(std::span<const float>, std::span<const float>, std::span<float>);
template void convolve_same<double>(std::span<const double>, std::span<const double>, std::span<double>);
template void convolve_same<std::complex<float>>(std::span<const std::complex<float>>,
                                                 std::span<const std::complex<float>>,
                                                 std::span<std::complex<float>>);
template void convolve_same<std::complex<double>>(std::span<const std::complex<double>>,
                                                  std::span<const std::complex<double>>,
                                                  std::span<std::complex<double>>);

// ---------------------------------------------------------------- FFT

namespace {

// FFT length >= n with no prime factor above 7, which FFTW handles fast.
std::size_t good_size(std::size_t n)
{
    // n must be at least 1, as 0 would divide by 2 without end. The search stops at the next power
    // of two at the latest; n = 11 gives 12.
    for (std::size_t m = n;; ++m) {
        std::size_t r = m;
        for (std::size_t p : {2u, 3u, 5u, 7u})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

}  // namespace

// All that one block length needs. Both transforms are planned on buf, so it must stay in place as
// long as they do; members are destroyed in reverse order, which ends the plans before the
// buffers.
struct SameConvolver::Plan {
    std::size_t fft_size = 0;
    fftw_planner::Buffer buf;
    fftw_planner::Buffer taps_spectrum;
    fftw_planner::Plan forward;
    fftw_planner::Plan inverse;
};

SameConvolver::SameConvolver(std::span<const std::complex<double>> taps) : taps_(taps.begin(), taps.end())
{
    if (taps_.empty())
        throw std::invalid_argument("SameConvolver needs at least one tap");
}

// Defaulted here and not in the header because destroying the map's unique_ptrs needs the complete
// Plan.
SameConvolver::~SameConvolver() = default;
SameConvolver::SameConvolver(SameConvolver&&) noexcept = default;
SameConvolver& SameConvolver::operator=(SameConvolver&&) noexcept = default;

SameConvolver::Plan& SameConvolver::plan_for(std::size_t n)
{
    // Inserts an empty slot for a new length. It is filled only once the plan is complete, so
    // after an exception the next call finds it null and builds again.
    auto& slot = plans_[n];
    if (slot)
        return *slot;
    auto p = std::make_unique<Plan>();
    // The full convolution has n + taps - 1 values; a shorter FFT would wrap its tail onto the
    // start. A block of 1000 with 25 taps needs 1024, which is already a good size.
    p->fft_size = good_size(n + taps_.size() - 1);
    const std::size_t N = p->fft_size;
    p->buf = fftw_planner::alloc_complex(N);
    p->taps_spectrum = fftw_planner::alloc_complex(N);
    p->forward = fftw_planner::plan_inplace(N, p->buf.get(), FFTW_FORWARD);
    p->inverse = fftw_planner::plan_inplace(N, p->buf.get(), FFTW_BACKWARD);
    // spectrum of the zero-padded taps, with the inverse transform's 1/N folded in
    auto* b = reinterpret_cast<std::complex<double>*>(p->buf.get());
    std::fill(b, b + N, std::complex<double>(0.0));
    std::copy(taps_.begin(), taps_.end(), b);
    fftw_execute(p->forward.get());
    auto* ts = reinterpret_cast<std::complex<double>*>(p->taps_spectrum.get());
    const double scale = 1.0 / double(N);
    for (std::size_t i = 0; i < N; ++i)
        ts[i] = b[i] * scale;
    slot = std::move(p);
    return *slot;
}

std::span<std::complex<double>> SameConvolver::filter(std::span<const std::complex<double>> in)
{
    // For a shorter block convolve_same would take the taps as the signal and return as many
    // values as there are taps, which this path does not do.
    if (in.size() < taps_.size())
        throw std::invalid_argument("SameConvolver: block shorter than the taps");
    Plan& p = plan_for(in.size());
    const std::size_t N = p.fft_size;
    auto* b = reinterpret_cast<double*>(p.buf.get());
    const auto* ts = reinterpret_cast<const double*>(p.taps_spectrum.get());
    std::copy(in.begin(), in.end(), reinterpret_cast<std::complex<double>*>(b));
    // The buffer still holds the previous result, so the padding has to be cleared for every
    // block.
    std::fill(b + 2 * in.size(), b + 2 * N, 0.0);
    fftw_execute(p.forward.get());
    for (std::size_t i = 0; i < N; ++i) {
        const double xr = b[2 * i], xi = b[2 * i + 1];
        const double hr = ts[2 * i], hi = ts[2 * i + 1];
        // A product of spectra is a convolution in time. The taps' spectrum already carries 1/N,
        // so the unnormalised inverse needs no further scaling.
        b[2 * i] = xr * hr - xi * hi;
        b[2 * i + 1] = xr * hi + xi * hr;
    }
    fftw_execute(p.inverse.get());
    const std::size_t off = (taps_.size() - 1) / 2;
    // Drops the first off values of the full convolution; the span fits, as N is at least
    // in.size() + taps - 1.
    return {reinterpret_cast<std::complex<double>*>(b) + off, in.size()};
}

void SameConvolver::process(std::span<const std::complex<double>> in, std::span<std::complex<double>> out)
{
    if (in.size() != out.size())
        throw std::invalid_argument("SameConvolver: in and out must have the same length");
    const auto filtered = filter(in);
    // The input was copied into the buffer before this write, which is why out may be the same
    // memory as in.
    std::copy(filtered.begin(), filtered.end(), out.begin());
}

}  // namespace convolve
