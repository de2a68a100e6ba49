/*
 * Converts sample rates with libsoxr, either as a stream that keeps filter state between calls or
 * as one whole block. The streaming overloads check the sample types chosen at construction, then
 * share one byte-based loop that feeds libsoxr until the input is used up. For complex samples,
 * half-band stages first halve the rate as far as allowed, and a two-channel stream resampler does
 * the remaining ratio. Callers size their output from the maximum-output methods before each call.
 */
#include "dsp/soxr_resampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace soxr_resampler {

namespace {

unsigned long recipe(Quality q)
{
    switch (q) {
    case Quality::QQ: return SOXR_QQ;
    case Quality::LQ: return SOXR_LQ;
    case Quality::MQ: return SOXR_MQ;
    case Quality::HQ: return SOXR_HQ;
    case Quality::VHQ: return SOXR_VHQ;
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    throw std::invalid_argument("unknown soxr quality");
}

// Frames the filter may still hold from earlier calls, released later.
constexpr std::size_t kHeldBackFrames = 64;

double positive_rate(double rate)
{
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0))
        throw std::invalid_argument("soxr resampler needs positive rates and at least one channel");
    return rate;
}

// The half-band stages stop while the rate is at least this many times the
// output rate: below it the last stage's filter costs more than libsoxr saves.
constexpr double kMinDecimatedRatio = 2.0;

// Stopband rejection of the half-band filters: the recipe's precision, with
// 10 dB to spare so that they add nothing measurable to libsoxr's own error.
double halfband_attenuation_db(Quality q)
{
    // LQ and MQ share the 16-bit figure. HQ gives 20 bits x 6.02 dB + 10, about 130.4 dB.
    const double bits = q == Quality::VHQ ? 28 : q == Quality::HQ ? 20 : q == Quality::QQ ? 8 : 16;
    return bits * 20 * std::log10(2.0) + 10;
}

// Halvings before libsoxr.
int stages_before_soxr(double input_rate, double output_rate)
{
    int stages = 0;
    // The constructor's arguments are evaluated in no fixed order, so this may run before
    // positive_rate has thrown. An output rate of 0 would keep the loop below running forever.
    if (!(input_rate > 0 && output_rate > 0))
        return 0;
    // Tests the rate after the halving, so the result never drops below twice the output rate.
    // From 2400000 to 48000 the limit is 96000: 1200000, 600000, 300000 and 150000 pass, 75000
    // does not, giving 4 stages.
    while (input_rate / 2 >= kMinDecimatedRatio * output_rate) {
        input_rate /= 2;
        ++stages;
    }
    return stages;
}

}  // namespace

StreamResampler::StreamResampler(double input_rate, double output_rate, unsigned channels, Quality quality,
                                 Input input, Output output)
    : channels_(channels), input_(input), output_(output)
{
    if (!(input_rate > 0) || !(output_rate > 0) || channels == 0)
        throw std::invalid_argument("soxr resampler needs positive rates and at least one channel");
    const soxr_io_spec_t io =
        soxr_io_spec(input == Input::Float64 ? SOXR_FLOAT64_I : SOXR_FLOAT32_I,
                     output == Output::Float64 ? SOXR_FLOAT64_I : SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe(quality), 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    handle_ = soxr_create(input_rate, output_rate, channels, &error, &io, &q, &rt);
    // The destructor does not run when a constructor throws, so a handle that was created has to
    // be freed here.
    if (error || !handle_) {
        release();
        throw std::invalid_argument(std::string("soxr resampler: ") + (error ? error : "not created"));
    }
    ratio_ = output_rate / input_rate;
}

StreamResampler::~StreamResampler()
{
    release();
}

// The source is left with a null handle, which its destructor skips, so each handle is deleted
// once.
StreamResampler::StreamResampler(StreamResampler&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), channels_(other.channels_), ratio_(other.ratio_),
      input_(other.input_), output_(other.output_)
{
}

StreamResampler& StreamResampler::operator=(StreamResampler&& other) noexcept
{
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        channels_ = other.channels_;
        ratio_ = other.ratio_;
        input_ = other.input_;
        output_ = other.output_;
    }
    return *this;
}

void StreamResampler::release() noexcept
{
    // The member is cleared as the handle is passed on, so a repeated release does nothing.
    if (handle_)
        soxr_delete(std::exchange(handle_, nullptr));
}

std::size_t StreamResampler::max_output_frames(std::size_t in_frames) const
{
    // With a ratio of 0.5, 1000 input frames give 500 + 64 = 564.
    return static_cast<std::size_t>(std::ceil(double(in_frames) * ratio_)) + kHeldBackFrames;
}

std::size_t StreamResampler::process(std::span<const float> in, std::span<float> out)
{
    if (input_ != Input::Float32 || output_ != Output::Float32)
        throw std::logic_error("soxr resampler: float32 frames to a resampler of another sample type");
    // libsoxr counts frames, not single values; the division drops an incomplete frame at the end
    // of either span.
    return process_frames(in.data(), in.size() / channels_, sizeof(float), out.data(), out.size() / channels_,
                          sizeof(float));
}

std::size_t StreamResampler::process(std::span<const double> in, std::span<float> out)
{
    if (input_ != Input::Float64 || output_ != Output::Float32)
        throw std::logic_error("soxr resampler: float64 to float32 frames to a resampler of another sample type");
    return process_frames(in.data(), in.size() / channels_, sizeof(double), out.data(), out.size() / channels_,
                          sizeof(float));
}

std::size_t StreamResampler::process(std::span<const double> in, std::span<double> out)
{
    if (input_ != Input::Float64 || output_ != Output::Float64)
        throw std::logic_error("soxr resampler: float64 frames to a resampler of another sample type");
    return process_frames(in.data(), in.size() / channels_, sizeof(double), out.data(), out.size() / channels_,
                          sizeof(double));
}

std::size_t StreamResampler::process_frames(const void* in, std::size_t in_frames, std::size_t sample_bytes,
                                            void* out, std::size_t out_frames, std::size_t out_sample_bytes)
{
    std::size_t in_left = in_frames;
    const auto* in_at = static_cast<const char*>(in);
    std::size_t out_left = out_frames;
    auto* out_at = static_cast<char*>(out);
    std::size_t produced = 0;
    // libsoxr may stop early when its output is full; go on while input is left
    while (in_left > 0) {
        // Checked only while input is left: output that fills up exactly as the last input is
        // taken is no error.
        if (out_left == 0)
            throw std::length_error("soxr resampler: output too short for the input");
        std::size_t idone = 0;
        std::size_t odone = 0;
        if (const soxr_error_t error = soxr_process(handle_, in_at, in_left, &idone, out_at, out_left, &odone))
            throw std::runtime_error(std::string("soxr resampler: ") + error);
        in_left -= idone;
        // Frame counts become byte offsets: 10 stereo float frames advance the pointer by 10 x 2 x
        // 4 = 80 bytes.
        in_at += idone * channels_ * sample_bytes;
        out_left -= odone;
        out_at += odone * channels_ * out_sample_bytes;
        produced += odone;
        // Without this, a call that neither takes nor gives frames would repeat forever.
        if (idone == 0 && odone == 0)
            throw std::runtime_error("soxr resampler: no progress");
    }
    return produced;
}

IqResampler::IqResampler(double input_rate, double output_rate, Quality quality)
    : decimator_(positive_rate(input_rate), positive_rate(output_rate) / 2, stages_before_soxr(input_rate, output_rate),
                 halfband_attenuation_db(quality)),
      resampler_(decimator_.output_rate(), output_rate, 2, quality, Input::Float32)
{
}

std::size_t IqResampler::max_output(std::size_t in_samples) const
{
    // Chains the two bounds: the most the decimator can give is the most the resampler can be fed.
    return resampler_.max_output_frames(decimator_.max_output(in_samples));
}

std::size_t IqResampler::process(std::span<const std::complex<float>> in, std::span<std::complex<float>> out)
{
    // Checked before the decimator runs, so a refused call leaves the state of both stages
    // untouched.
    if (out.size() < max_output(in.size()))
        throw std::length_error("soxr resampler: output too short for the input");
    const std::size_t room = decimator_.max_output(in.size());
    // The buffer only grows, so it may be longer than this block's result; only the first n
    // samples are passed on.
    if (decimated_.size() < room)
        decimated_.resize(room);
    const std::size_t n = decimator_.process(in, decimated_);
    // The standard lays out std::complex<float> as two adjacent floats, real then imaginary, so n
    // samples are 2n floats or n two-channel frames. The frames returned are therefore complex
    // samples.
    return resampler_.process(std::span<const float>(reinterpret_cast<const float*>(decimated_.data()), 2 * n),
                              std::span<float>(reinterpret_cast<float*>(out.data()), 2 * out.size()));
}

std::vector<float> resample_block(std::span<const float> in, double input_rate, double output_rate,
                                  unsigned channels, Quality quality)
{
    // Has to come before the division by channels below.
    if (!(input_rate > 0) || !(output_rate > 0) || channels == 0)
        throw std::invalid_argument("soxr resampler needs positive rates and at least one channel");
    const std::size_t in_frames = in.size() / channels;
    // From 48000 to 44100, 1000 frames give 918.75, rounded up to 919, plus one spare: 920.
    const std::size_t capacity = static_cast<std::size_t>(std::ceil(double(in_frames) * output_rate / input_rate)) + 1;
    std::vector<float> out(capacity * channels);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe(quality), 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    std::size_t odone = 0;
    if (const soxr_error_t error = soxr_oneshot(input_rate, output_rate, channels, in.data(), in_frames, nullptr,
                                                out.data(), capacity, &odone, &io, &q, &rt))
        throw std::runtime_error(std::string("soxr resampler: ") + error);
    // Cuts the spare capacity down to the frames libsoxr reported.
    out.resize(odone * channels);
    return out;
}

}  // namespace soxr_resampler
