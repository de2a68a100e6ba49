// Discrete linear convolution with numpy.convolve(a, v, mode='same')
// semantics: the centre max(len a, len v) values of the full convolution,
// starting (min(len a, len v) - 1) / 2 values into it.
#pragma once

#include <algorithm>
#include <complex>
#include <map>
#include <memory>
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

// "same" convolution of blocks with fixed complex taps through FFTs: the
// result of convolve_same(block, taps) for blocks at least as long as the
// taps, at a fraction of the cost for long filters. FFT plans and buffers are
// made on the first block of each length and kept. One thread at a time.
class SameConvolver {
public:
    // taps: at least one. Throws std::invalid_argument otherwise.
    explicit SameConvolver(std::span<const std::complex<double>> taps);
    ~SameConvolver();
    SameConvolver(SameConvolver&&) noexcept;
    SameConvolver& operator=(SameConvolver&&) noexcept;
    SameConvolver(const SameConvolver&) = delete;
    SameConvolver& operator=(const SameConvolver&) = delete;

    // in.size() == out.size() >= number of taps; out may be in.
    void process(std::span<const std::complex<double>> in, std::span<std::complex<double>> out);

    // The same result in the convolver's own storage, without the copy out:
    // valid, and free to change, until the next call or the convolver's end.
    std::span<std::complex<double>> filter(std::span<const std::complex<double>> in);

    std::size_t taps() const { return taps_.size(); }

private:
    struct Plan;
    Plan& plan_for(std::size_t n);

    std::vector<std::complex<double>> taps_;
    std::map<std::size_t, std::unique_ptr<Plan>> plans_;  // by block length
};

}  // namespace convolve
