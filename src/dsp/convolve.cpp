#include "dsp/convolve.h"

#include <algorithm>
#include <stdexcept>

namespace convolve {

namespace {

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
    std::span<const T> h = a.size() >= v.size() ? v : a;
    if (out.size() != x.size())
        throw std::invalid_argument("convolve: out must be as long as the longer input");
    const std::size_t off = (h.size() - 1) / 2;
    using R = typename Scalar<T>::type;
    const R* xp = reinterpret_cast<const R*>(x.data());
    const R* hp = reinterpret_cast<const R*>(h.data());
    R* op = reinterpret_cast<R*>(out.data());
    if constexpr (Scalar<T>::width == 1)
        same_real(xp, x.size(), hp, h.size(), op, out.size(), off);
    else
        same_complex(xp, x.size(), hp, h.size(), op, out.size(), off);
}

template void convolve_same<float>(std::span<const float>, std::span<const float>, std::span<float>);
template void convolve_same<double>(std::span<const double>, std::span<const double>, std::span<double>);
template void convolve_same<std::complex<float>>(std::span<const std::complex<float>>,
                                                 std::span<const std::complex<float>>,
                                                 std::span<std::complex<float>>);
template void convolve_same<std::complex<double>>(std::span<const std::complex<double>>,
                                                  std::span<const std::complex<double>>,
                                                  std::span<std::complex<double>>);

}  // namespace convolve
