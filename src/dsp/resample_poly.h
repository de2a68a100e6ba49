// Integer down-sampling with scipy.signal.resample_poly(x, 1, down)
// semantics: zero-phase FIR of 20 x down + 1 taps, Kaiser window beta 5.0,
// cutoff at 1/down of Nyquist, unit gain at 0 Hz; output k is the filter
// centred on input k x down, samples beyond the ends counting as zero.
#pragma once

#include <span>
#include <vector>

namespace resample_poly {

class Downsampler {
public:
    // down >= 1; throws std::invalid_argument otherwise.
    explicit Downsampler(int down);

    // ceil(n / down) output samples for n input samples.
    std::size_t output_length(std::size_t n) const { return (n + std::size_t(down_) - 1) / std::size_t(down_); }
    // out.size() == output_length(in.size()); out must not overlap in. Does not allocate.
    void process(std::span<const double> in, std::span<double> out) const;

    int down() const { return down_; }
    const std::vector<double>& taps() const { return taps_; }

private:
    int down_;
    std::vector<double> taps_;
    std::vector<double> reversed_;  // taps last first, for a forward inner loop
};

}  // namespace resample_poly
