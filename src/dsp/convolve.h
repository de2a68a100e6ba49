// Discrete linear convolution with numpy.convolve(a, v, mode='same')
// semantics: the centre max(len a, len v) values of the full convolution,
// starting (min(len a, len v) - 1) / 2 values into it.
#pragma once

#include <algorithm>
#include <complex>
#include <span>
#include <vector>

namespace convolve {

// T: float, double, std::complex<float> or std::complex<double>.
// out.size() == max(a.size(), v.size()); out must not overlap a or v. Does not
// allocate. Throws std::invalid_argument for an empty input or a wrong out size.
template <typename T>
void convolve_same(std::span<const T> a, std::span<const T> v, std::span<T> out);

template <typename T>
std::vector<T> convolve_same(std::span<const T> a, std::span<const T> v)
{
    std::vector<T> out(std::max(a.size(), v.size()));
    convolve_same<T>(a, v, out);
    return out;
}

}  // namespace convolve
