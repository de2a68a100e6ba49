// libsoxr streaming resampler of interleaved float32 frames. The quality
// recipe is always given by the caller; one thread, so the cost stays on the
// caller's core.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct soxr;

namespace soxr_resampler {

// libsoxr's quality recipes.
enum class Quality { QQ, LQ, MQ, HQ, VHQ };

class StreamResampler {
public:
    // Throws std::invalid_argument for rates or a channel count libsoxr refuses.
    StreamResampler(double input_rate, double output_rate, unsigned channels, Quality quality);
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
    // (what was written stays valid; the rest of the input is lost).
    std::size_t process(std::span<const float> in, std::span<float> out);

private:
    void release() noexcept;
    soxr* handle_ = nullptr;
    unsigned channels_ = 0;
    double ratio_ = 0;
};

// One whole block in one call, the filter flushed at the end: about
// ratio × input frames out. Throws std::invalid_argument as the stream
// resampler does, std::runtime_error when libsoxr fails.
std::vector<float> resample_block(std::span<const float> in, double input_rate, double output_rate,
                                  unsigned channels, Quality quality);

}  // namespace soxr_resampler
