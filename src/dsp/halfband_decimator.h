// Streaming decimation of complex samples by a power of two: a cascade of
// half-band FIR filters (Kaiser window), each halving the rate, computed in
// double precision (Decimator) or in single precision (DecimatorF: twice the
// samples per vector, within about 1e-7 of the double one for inputs of
// magnitude up to 1, and limited by float rounding to about 140 dB).
// Output sample k is centred on input sample 2^stages × k, so the cascade
// shifts nothing in time (it holds samples back instead).
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace halfband_decimator {

// One half-band filter, 4m − 1 taps, symmetric; every second tap is zero but
// the centre one (0.5). `passband`: the edge of the band kept, as a fraction
// of the input rate, in (0, 0.25); `attenuation_db` in (0, 250]: stopband
// rejection from 0.5 − passband on, and passband ripple of the same size.
// Throws std::invalid_argument outside those ranges, or when the filter would
// be longer than 65535 taps.
std::vector<double> halfband_taps(double passband, double attenuation_db);

// T: the precision the filters work and answer in, double or float.
template <class T>
class BasicDecimator {
public:
    using Sample = std::complex<T>;

    // `input_rate` Hz (> 0); `band_hz` the band |f| ≤ band_hz kept free of
    // aliases, below half the output rate; `stages` halvings (≥ 0).
    // Throws std::invalid_argument outside those ranges.
    BasicDecimator(double input_rate, double band_hz, int stages, double attenuation_db);
    BasicDecimator(const BasicDecimator&) = delete;
    BasicDecimator& operator=(const BasicDecimator&) = delete;
    BasicDecimator(BasicDecimator&&) = default;
    BasicDecimator& operator=(BasicDecimator&&) = default;

    int stages() const { return int(stages_.size()); }
    double output_rate() const { return output_rate_; }
    // Taps of each stage's filter, first stage first.
    std::vector<std::size_t> tap_counts() const;
    // Output samples one call may give for `in_samples` input samples.
    std::size_t max_output(std::size_t in_samples) const;

    // Takes all of `in` and writes the samples that are ready to `out`;
    // answers how many. Throws std::length_error when `out` is shorter than
    // max_output(in.size()).
    std::size_t process(std::span<const std::complex<float>> in, std::span<Sample> out);
    // Back to the state after construction.
    void reset();

private:
    // One halving: the even and odd input samples not yet used, the odd ones
    // behind the 2m − 1 kept as history.
    struct Stage {
        std::vector<T> taps;  // the odd taps of one side, nearest the centre first
        std::vector<Sample> even, odd;
        std::size_t even_len = 0, odd_len = 0;
        bool odd_next = false;
        void push(const std::complex<float>* x, std::size_t n);
        // Makes what is ready, into the next stage when there is one, else
        // to `out`; answers how many.
        std::size_t run(Stage* next, Sample* out);
        void clear();
    };

    std::size_t process_chunk(std::span<const std::complex<float>> in, Sample* out);

    double output_rate_ = 0;
    std::vector<Stage> stages_;
};

using Decimator = BasicDecimator<double>;
using DecimatorF = BasicDecimator<float>;

}  // namespace halfband_decimator
