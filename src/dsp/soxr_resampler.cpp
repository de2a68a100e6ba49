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
    throw std::invalid_argument("unknown soxr quality");
}

// Frames the filter may still hold from earlier calls, released later.
constexpr std::size_t kHeldBackFrames = 64;

}  // namespace

StreamResampler::StreamResampler(double input_rate, double output_rate, unsigned channels, Quality quality)
    : channels_(channels)
{
    if (!(input_rate > 0) || !(output_rate > 0) || channels == 0)
        throw std::invalid_argument("soxr resampler needs positive rates and at least one channel");
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe(quality), 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    handle_ = soxr_create(input_rate, output_rate, channels, &error, &io, &q, &rt);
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

StreamResampler::StreamResampler(StreamResampler&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), channels_(other.channels_), ratio_(other.ratio_)
{
}

StreamResampler& StreamResampler::operator=(StreamResampler&& other) noexcept
{
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        channels_ = other.channels_;
        ratio_ = other.ratio_;
    }
    return *this;
}

void StreamResampler::release() noexcept
{
    if (handle_)
        soxr_delete(std::exchange(handle_, nullptr));
}

std::size_t StreamResampler::max_output_frames(std::size_t in_frames) const
{
    return static_cast<std::size_t>(std::ceil(double(in_frames) * ratio_)) + kHeldBackFrames;
}

std::size_t StreamResampler::process(std::span<const float> in, std::span<float> out)
{
    std::size_t in_left = in.size() / channels_;
    const float* in_at = in.data();
    std::size_t out_left = out.size() / channels_;
    float* out_at = out.data();
    std::size_t produced = 0;
    // libsoxr may stop early when its output is full; go on while input is left
    while (in_left > 0) {
        if (out_left == 0)
            throw std::length_error("soxr resampler: output too short for the input");
        std::size_t idone = 0;
        std::size_t odone = 0;
        if (const soxr_error_t error = soxr_process(handle_, in_at, in_left, &idone, out_at, out_left, &odone))
            throw std::runtime_error(std::string("soxr resampler: ") + error);
        in_left -= idone;
        in_at += idone * channels_;
        out_left -= odone;
        out_at += odone * channels_;
        produced += odone;
        if (idone == 0 && odone == 0)
            throw std::runtime_error("soxr resampler: no progress");
    }
    return produced;
}

std::vector<float> resample_block(std::span<const float> in, double input_rate, double output_rate,
                                  unsigned channels, Quality quality)
{
    if (!(input_rate > 0) || !(output_rate > 0) || channels == 0)
        throw std::invalid_argument("soxr resampler needs positive rates and at least one channel");
    const std::size_t in_frames = in.size() / channels;
    const std::size_t capacity = static_cast<std::size_t>(std::ceil(double(in_frames) * output_rate / input_rate)) + 1;
    std::vector<float> out(capacity * channels);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe(quality), 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    std::size_t odone = 0;
    if (const soxr_error_t error = soxr_oneshot(input_rate, output_rate, channels, in.data(), in_frames, nullptr,
                                                out.data(), capacity, &odone, &io, &q, &rt))
        throw std::runtime_error(std::string("soxr resampler: ") + error);
    out.resize(odone * channels);
    return out;
}

}  // namespace soxr_resampler
