#include "dsp/soxr_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

using soxr_resampler::Quality;
using soxr_resampler::StreamResampler;

namespace {

// complex tone at f Hz, I and Q interleaved
std::vector<float> tone(double f, double rate, std::size_t frames)
{
    std::vector<float> v(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double ph = 2 * std::numbers::pi * f * double(n) / rate;
        v[2 * n] = float(0.5 * std::cos(ph));
        v[2 * n + 1] = float(0.5 * std::sin(ph));
    }
    return v;
}

std::vector<float> stream(StreamResampler& r, const std::vector<float>& in, std::size_t piece_frames)
{
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += 2 * piece_frames) {
        const std::size_t n = std::min(2 * piece_frames, in.size() - at);
        std::vector<float> chunk(2 * r.max_output_frames(n / 2));
        const std::size_t got = r.process({in.data() + at, n}, chunk);
        out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(2 * got));
    }
    return out;
}

}  // namespace

TEST(SoxrResampler, ChunkingDoesNotChangeTheOutput)
{
    const auto in = tone(1000.0, 192000.0, 40000);
    StreamResampler whole(192000, 48000, 2, Quality::VHQ);
    StreamResampler pieces(192000, 48000, 2, Quality::VHQ);
    const auto a = stream(whole, in, in.size() / 2);
    const auto b = stream(pieces, in, 1234);
    ASSERT_GT(a.size(), 2u * 9000);
    const std::size_t n = std::min(a.size(), b.size());
    ASSERT_GT(n, 2u * 9000);
    for (std::size_t k = 0; k < n; ++k)
        ASSERT_NEAR(a[k], b[k], 1e-6) << k;
}

TEST(SoxrResampler, ToneKeepsItsFrequencyAndLevel)
{
    const double f = 3000.0;
    StreamResampler r(192000, 48000, 2, Quality::VHQ);
    EXPECT_DOUBLE_EQ(r.ratio(), 0.25);
    const auto out = stream(r, tone(f, 192000.0, 96000), 14400);
    // well past the filter's delay: a unit-step phasor of the tone at 48 kHz
    const std::size_t n0 = 12000;
    ASSERT_GT(out.size() / 2, n0 + 1000);
    const std::complex<double> step = std::exp(std::complex<double>(0, 2 * std::numbers::pi * f / 48000.0));
    for (std::size_t n = n0; n < n0 + 1000; ++n) {
        const std::complex<double> x(out[2 * n], out[2 * n + 1]);
        const std::complex<double> y(out[2 * n + 2], out[2 * n + 3]);
        ASSERT_NEAR(std::abs(x), 0.5, 1e-4);
        ASSERT_NEAR(std::abs(y - x * step), 0.0, 1e-4);
    }
}

TEST(SoxrResampler, RefusesBadRatesAndShortOutput)
{
    EXPECT_THROW(StreamResampler(0, 48000, 2, Quality::VHQ), std::invalid_argument);
    EXPECT_THROW(StreamResampler(48000, 48000, 0, Quality::HQ), std::invalid_argument);
    StreamResampler r(48000, 48000, 1, Quality::HQ);
    std::vector<float> in(48000, 0.25f);
    std::vector<float> out(10);
    EXPECT_THROW(r.process(in, out), std::length_error);
}

TEST(SoxrResampler, WholeBlockCoversTheInputAndMatchesTheStream)
{
    const auto in = tone(1000.0, 192000.0, 40000);
    const auto block = soxr_resampler::resample_block(in, 192000, 48000, 2, Quality::VHQ);
    EXPECT_EQ(block.size(), 2u * 10000);  // the flush gives the filter's tail: a quarter of every frame
    StreamResampler r(192000, 48000, 2, Quality::VHQ);
    const auto streamed = stream(r, in, in.size() / 2);
    ASSERT_LE(streamed.size(), block.size());
    for (std::size_t k = 0; k < streamed.size(); ++k)
        ASSERT_NEAR(block[k], streamed[k], 1e-6) << k;
    EXPECT_THROW(soxr_resampler::resample_block(in, 0, 48000, 2, Quality::VHQ), std::invalid_argument);
}
