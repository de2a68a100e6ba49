// Linear filtering with transfer-function coefficients, with
// scipy.signal.lfilter_zi and filtfilt (padtype 'odd') semantics.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace lfilter {

// Steady-state state (direct form II transposed) for a unit step input.
// b, a: at least one value, a[0] != 0. Throws std::invalid_argument.
std::vector<double> lfilter_zi(std::span<const double> b, std::span<const double> a);

// Zero-phase forward-backward filter: the signal extended at both ends by an
// odd reflection of 3 x max(len a, len b) samples, each pass started from the
// steady state for its first sample, the extension dropped at the end. The
// work buffer grows to the longest block seen; equal lengths do not allocate.
class FiltFilt {
public:
    // Normalised by a[0]. Throws std::invalid_argument for empty or a[0] == 0.
    FiltFilt(std::vector<double> b, std::vector<double> a);

    // in and out of equal length, longer than the padding; out may be in.
    // Throws std::invalid_argument for a shorter signal.
    void process(std::span<const double> in, std::span<double> out);

    std::size_t padlen() const { return padlen_; }

private:
    void start(double x0);
    void run(const double* src, double* dst, std::ptrdiff_t step, std::size_t count);

    std::vector<double> b_, a_, zi_, state_, work_;
    std::size_t padlen_ = 0;
};

}  // namespace lfilter
