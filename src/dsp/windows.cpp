/*
 * Computes window functions as vectors of samples: the cosine windows as a short series evaluated
 * from -pi to pi, the Kaiser window as a ratio of Bessel functions. get_window picks one by name
 * and hands on the inverse of its fftbins flag as sym. Nothing is kept between calls, and lengths
 * 0 and 1 are answered before any division by the length less one.
 */
#include "dsp/windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace windows {

namespace {

// scipy's general_cosine: sum of a[k] * cos(k * fac), fac over [-pi, pi].
std::vector<double> general_cosine(std::size_t M, std::initializer_list<double> a, bool sym)
{
    if (M == 0)
        return {};
    if (M == 1)
        return {1.0};
    // The periodic form is one sample longer here and loses its last one below: hann with M = 4 is
    // computed at -pi, -pi/2, 0, pi/2 and pi, and the first four give 0, 0.5, 1, 0.5.
    const std::size_t n = sym ? M : M + 1;
    std::vector<double> w(n, 0.0);
    const double pi = std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        // numpy.linspace(-pi, pi, n)
        const double fac = (i + 1 == n) ? pi : -pi + (2.0 * pi / double(n - 1)) * double(i);
        // the first term's cosine is cos(0) = 1: its product is a[0] itself
        double v = 0.0;
        std::size_t k = 0;
        for (double ak : a) {
            v += k == 0 ? ak : ak * std::cos(double(k) * fac);
            ++k;
        }
        w[i] = v;
    }
    if (!sym)
        w.pop_back();
    return w;
}

}  // namespace

// The flag has no effect, because a window of ones is the same in both forms.
std::vector<double> boxcar(std::size_t M, bool)
{
    return std::vector<double>(M, 1.0);
}

std::vector<double> hamming(std::size_t M, bool sym)
{
    return general_cosine(M, {0.54, 1.0 - 0.54}, sym);
}

std::vector<double> hann(std::size_t M, bool sym)
{
    return general_cosine(M, {0.5, 0.5}, sym);
}

std::vector<double> blackman(std::size_t M, bool sym)
{
    return general_cosine(M, {0.42, 0.50, 0.08}, sym);
}

std::vector<float> blackman_float(std::size_t M)
{
    if (M <= 1)
        return std::vector<float>(M, 1.0f);
    std::vector<float> w(M);
    const double step = 2.0 * std::numbers::pi / double(M - 1);
    // 0.42 - 0.5 cos x + 0.08 cos 2x with cos 2x = 2 cos^2 x - 1, x = i * step
    for (std::size_t i = 0, j = M - 1; i <= j; ++i, --j) {
        const double c = std::cos(step * double(i));
        // The constants are 0.42 - 0.08 and 2 * 0.08. For odd M both indices meet on the middle
        // sample.
        w[i] = w[j] = float(0.34 - 0.5 * c + 0.16 * c * c);
    }
    return w;
}

std::vector<double> blackmanharris(std::size_t M, bool sym)
{
    return general_cosine(M, {0.35875, 0.48829, 0.14128, 0.01168}, sym);
}

std::vector<double> kaiser(std::size_t M, double beta, bool sym)
{
    if (M == 0)
        return {};
    if (M == 1)
        return {1.0};
    const std::size_t n = sym ? M : M + 1;
    const double alpha = double(n - 1) / 2.0;
    const double denominator = std::cyl_bessel_i(0.0, beta);
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = (double(i) - alpha) / alpha;
        // r runs from -1 to 1, and the clamp keeps rounding at the ends from putting a negative
        // number under the root.
        w[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / denominator;
    }
    if (!sym)
        w.pop_back();
    return w;
}

std::vector<double> get_window(std::string_view name, std::size_t Nx, bool fftbins)
{
    const bool sym = !fftbins;
    if (name == "boxcar" || name == "rectangular" || name == "box" || name == "ones")
        return boxcar(Nx, sym);
    if (name == "hamming" || name == "hamm" || name == "ham")
        return hamming(Nx, sym);
    if (name == "hann" || name == "han")
        return hann(Nx, sym);
    if (name == "blackman" || name == "black" || name == "blk")
        return blackman(Nx, sym);
    if (name == "blackmanharris" || name == "blackharr" || name == "bkh")
        return blackmanharris(Nx, sym);
    throw std::invalid_argument("unknown window type: " + std::string(name));
}

}  // namespace windows
