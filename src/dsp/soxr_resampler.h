// libsoxr streaming resampler of interleaved frames (float32 or float64 in,
// float32 or float64 out). The quality recipe is always given by the caller; one thread,
// so the cost stays on the caller's core.
#pragma once

#include "dsp/halfband_decimator.h"

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

struct soxr;

namespace soxr_resampler {

// libsoxr's quality recipes.
enum class Quality { QQ, LQ, MQ, HQ, VHQ };
// Sample type of the input frames.
enum class Input { Float32, Float64 };
// Sample type of the output frames.
enum class Output { Float32, Float64 };

class StreamResampler {
public:
    // Throws std::invalid_argument for rates or a channel count libsoxr refuses.
    StreamResampler(double input_rate, double output_rate, unsigned channels, Quality quality,
                    Input input = Input::Float32, Output output = Output::Float32);
    ~StreamResampler();
    StreamResampler(StreamResampler&& other) noexcept;
    StreamResampler& operator=(StreamResampler&& other) noexcept;
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    unsigned channels() const { return channels_; }
    // Output frames per input frame.
    double ratio() const { return ratio_; }
    // Output frames one call may give for `in_frames` input frames, with room
    // for what the filter held back from earlier calls.
    std::size_t max_output_frames(std::size_t in_frames) const;

    // Takes all of `in` (whole frames) and writes the output frames that are
    // ready to `out`, at most out.size() / channels(); answers how many.
    // Throws std::length_error when `out` is too short to take all of `in`
    // (what was written stays valid; the rest of the input is lost), and
    // std::logic_error for input or output of the other sample type.
    std::size_t process(std::span<const float> in, std::span<float> out);
    std::size_t process(std::span<const double> in, std::span<float> out);
    std::size_t process(std::span<const double> in, std::span<double> out);

private:
    void release() noexcept;
    std::size_t process_frames(const void* in, std::size_t in_frames, std::size_t sample_bytes, void* out,
                               std::size_t out_frames, std::size_t out_sample_bytes);
    soxr* handle_ = nullptr;
    unsigned channels_ = 0;
    double ratio_ = 0;
    Input input_ = Input::Float32;
    Output output_ = Output::Float32;
};

// Complex (I/Q) samples from one rate to another: half-band decimation in
// single precision while the rate stays at least twice the output rate
// (filters as clean as the recipe in the band of the output rate, as far as
// float rounding goes: within 1e-6 of the double-precision cascade), then
// this libsoxr recipe for the rest, from the reduced rate. The output is
// aligned in time as libsoxr's alone: each output sample is the input at its
// instant.
class IqResampler {
public:
    // Throws std::invalid_argument as the stream resampler does.
    IqResampler(double input_rate, double output_rate, Quality quality);

    // Halvings before libsoxr.
    int halfband_stages() const { return decimator_.stages(); }
    // Output samples one call may give for `in_samples` input samples.
    std::size_t max_output(std::size_t in_samples) const;
    // Takes all of `in` and writes the samples that are ready to `out`;
    // answers how many. Throws std::length_error when `out` is shorter than
    // max_output(in.size()).
    std::size_t process(std::span<const std::complex<float>> in, std::span<std::complex<float>> out);

private:
    halfband_decimator::DecimatorF decimator_;
    StreamResampler resampler_;
    std::vector<std::complex<float>> decimated_;
};

// One whole block in one call, the filter flushed at the end: about
// ratio × input frames out. Throws std::invalid_argument as the stream
// resampler does, std::runtime_error when libsoxr fails.
std::vector<float> resample_block(std::span<const float> in, double input_rate, double output_rate,
                                  unsigned channels, Quality quality);

}  // namespace soxr_resampler
