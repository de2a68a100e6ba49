#include "dsp/soxr_resampler.h"
#include "dsp/halfband_decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>
#include <random>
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

TEST(SoxrResampler, Float64InputGivesWhatFloat32Gives)
{
    const auto in = tone(1000.0, 192000.0, 20000);
    const std::vector<double> wide(in.begin(), in.end());
    StreamResampler narrow_r(192000, 48000, 2, Quality::VHQ);
    StreamResampler wide_r(192000, 48000, 2, Quality::VHQ, soxr_resampler::Input::Float64);
    std::vector<float> a(2 * narrow_r.max_output_frames(20000)), b(a.size());
    a.resize(2 * narrow_r.process(in, a));
    b.resize(2 * wide_r.process(wide, b));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 2u * 4000);
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR(a[k], b[k], 1e-7) << k;
    EXPECT_THROW(narrow_r.process(wide, b), std::logic_error);
    EXPECT_THROW(wide_r.process(in, a), std::logic_error);
}

namespace {

using soxr_resampler::IqResampler;
using Iq = std::complex<float>;

// tones of (Hz, amplitude) summed, from sample `first` on
std::vector<Iq> tones(std::initializer_list<std::pair<double, double>> parts, double rate, std::size_t first,
                      std::size_t n)
{
    std::vector<Iq> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::complex<double> v = 0;
        for (const auto& [f, a] : parts)
            v += std::polar(a, 2 * std::numbers::pi * f * double(first + i) / rate);
        x[i] = Iq(v);
    }
    return x;
}

}  // namespace

TEST(IqResampler, HalvesWhileTheRateStaysTwiceTheOutput)
{
    struct Case {
        double in, out;
        int stages;
    };
    const Case cases[] = {{2e6, 48000, 4}, {2e6, 240000, 2}, {192000, 48000, 1}, {1e6, 48000, 3},
                          {48000, 48000, 0}, {96000, 240000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(IqResampler(c.in, c.out, Quality::VHQ).halfband_stages(), c.stages) << c.in << " to " << c.out;
}

// The half-band stages in front change nothing libsoxr alone would give in
// the output band: the same samples at the same instants, out-of-band tones
// gone as well, and the same pace of output.
TEST(IqResampler, FollowsSoxrAloneInTheBand)
{
    const double rate = 2e6;
    const std::size_t block = 150000;
    IqResampler iq(rate, 48000, Quality::VHQ);
    StreamResampler alone(rate, 48000, 2, Quality::VHQ);
    std::vector<Iq> a, b;
    for (std::size_t k = 0; k < 6; ++k) {
        // three tones in the band, two strong ones outside it (one in an alias band of the halvings)
        const auto x = tones({{-21000, 0.3}, {1500.5, 0.2}, {17333, 0.1}, {300000, 0.3}, {-61000, 0.2}}, rate,
                             k * block, block);
        std::vector<Iq> ya(iq.max_output(block)), yb(alone.max_output_frames(block));
        ya.resize(iq.process(x, ya));
        yb.resize(alone.process(std::span(reinterpret_cast<const float*>(x.data()), 2 * block),
                                std::span(reinterpret_cast<float*>(yb.data()), 2 * yb.size())));
        a.insert(a.end(), ya.begin(), ya.end());
        b.insert(b.end(), yb.begin(), yb.end());
        // both hold back less than 2000 samples (about 30 ms, in bursts of their own)
        const double ideal = double((k + 1) * block) * 48000 / rate;
        for (const auto* y : {&a, &b}) {
            EXPECT_LE(double(y->size()), ideal) << k;
            EXPECT_GT(double(y->size()), ideal - 2000) << k;
        }
    }
    // past the start, where the two filters ring differently on the step
    const std::size_t skip = 400;
    double worst = 0;
    for (std::size_t n = skip; n < std::min(a.size(), b.size()); ++n)
        worst = std::max(worst, double(std::abs(a[n] - b[n])));
    // float output: its rounding is about -140 dB of the 0.6 peak
    EXPECT_LT(20 * std::log10(worst / 0.6), -130.0);
}

// The half-band stages run in single precision: the output stays within a
// millionth (−120 dB) of the same cascade in double precision followed by the
// same recipe, at the input stage's rates, for I/Q near full scale.
TEST(IqResampler, SinglePrecisionHalvingsStayWithinAMillionthOfDoubleOnes)
{
    struct Case {
        double in, out;
    };
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (const Case& c : {Case{250000, 48000}, Case{2e6, 48000}, Case{2.4e6, 48000}, Case{2e6, 240000},
                          Case{2.4e6, 240000}}) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
        IqResampler iq(c.in, c.out, Quality::VHQ);
        const int stages = iq.halfband_stages();
        halfband_decimator::Decimator halvings(c.in, c.out / 2, stages, 28 * 20 * std::log10(2.0) + 10);
        StreamResampler rest(halvings.output_rate(), c.out, 2, Quality::VHQ, soxr_resampler::Input::Float64);
        const auto block = std::size_t(c.in / 20);
        std::vector<Iq> a, b;
        for (std::size_t k = 0; k < 8; ++k) {
            auto x = tones({{0.03 * c.out, 0.3}, {-0.21 * c.out, 0.1}, {0.7 * c.in / 2, 0.05}}, c.in, k * block,
                           block);
            for (auto& v : x)
                v += Iq(noise(gen), noise(gen));
            std::vector<Iq> ya(iq.max_output(block));
            ya.resize(iq.process(x, ya));
            std::vector<std::complex<double>> half(halvings.max_output(block));
            half.resize(halvings.process(x, half));
            std::vector<Iq> yb(rest.max_output_frames(half.size()));
            yb.resize(rest.process(std::span(reinterpret_cast<const double*>(half.data()), 2 * half.size()),
                                   std::span(reinterpret_cast<float*>(yb.data()), 2 * yb.size())));
            a.insert(a.end(), ya.begin(), ya.end());
            b.insert(b.end(), yb.begin(), yb.end());
        }
        // libsoxr holds back a little more or less of float input than of
        // double input; the samples given are those of the same instants
        ASSERT_NEAR(double(a.size()), double(b.size()), 64);
        ASSERT_GT(a.size(), 7 * block * c.out / c.in);
        double worst = 0;
        for (std::size_t n = 0; n < std::min(a.size(), b.size()); ++n)
            worst = std::max(worst, double(std::abs(a[n] - b[n])));
        EXPECT_LT(worst, 1e-6);
        std::cout << c.in << " to " << c.out << ": largest difference " << worst << "\n";
    }
}

TEST(IqResampler, RefusesBadRatesAndShortOutput)
{
    EXPECT_THROW(IqResampler(0, 48000, Quality::VHQ), std::invalid_argument);
    EXPECT_THROW(IqResampler(2e6, 0, Quality::VHQ), std::invalid_argument);
    IqResampler r(2e6, 48000, Quality::VHQ);
    std::vector<Iq> in(150000), out(100);
    EXPECT_THROW(r.process(in, out), std::length_error);
}
