// The FM co-channel eliminator: its statistics, the frame's timing and
// bookkeeping, the independence from how the stream is cut into blocks, and
// the weak station under a strong one.
#include "radio/cochannel_eliminator_fm.h"

#include "rds_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

namespace fm = cochannel_eliminator_fm;
using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

std::vector<Complex> tone(double hz, std::size_t n, double a = 1.0, double fs = 240000)
{
    std::vector<Complex> z(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = std::polar(a, 2 * kPi * hz * double(i) / fs);
    return z;
}

// Two FM stations on one channel at the IF rate, the second `down_db` under the first.
std::vector<Complex> two_stations(double seconds, double down_db, double noise = 0.0005)
{
    rds_synth::Options o;
    o.rate = 240000;
    o.seconds = seconds;
    o.noise_rms = noise;
    o.stations[0].rds = false;
    o.stations[0].tone_hz = 1000;
    rds_synth::Station weak;
    weak.rds = false;
    weak.tone_hz = 400;
    weak.amplitude = o.stations[0].amplitude * std::pow(10.0, -down_db / 20);
    weak.offset_hz = 37;  // stations of one channel are never quite on the same frequency
    o.stations.push_back(weak);
    return rds_synth::iq(o);
}

// Feeds the stream in blocks of core + 2 overlap; gathers the output cores.
std::vector<Complex> run(fm::FmCochannelEliminator& e, const std::vector<Complex>& x, int core, int overlap,
                         bool enabled = true)
{
    std::vector<Complex> out;
    std::vector<Complex> b(std::size_t(core + 2 * overlap));
    for (std::size_t at = 0; at + std::size_t(core) <= x.size(); at += std::size_t(core)) {
        for (std::size_t i = 0; i < b.size(); ++i) {
            const std::int64_t k = std::int64_t(at) - overlap + std::int64_t(i);
            b[i] = k >= 0 && k < std::int64_t(x.size()) ? x[std::size_t(k)] : Complex(0, 0);
        }
        e.process(b, enabled, std::nullopt);
        out.insert(out.end(), b.begin() + overlap, b.end() - overlap);
    }
    return out;
}

// Level in dB of a tone in the FM discriminator's output over the steps
// [from, to), each from a sample to the next (so z[to] is read too).
double fm_tone_db(const std::vector<Complex>& z, double hz, std::size_t from, std::size_t to, double fs = 240000)
{
    Complex acc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double d = std::arg(z[i + 1] * std::conj(z[i]));
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i - from) / double(to - from));
        acc += w * d * std::polar(1.0, -2 * kPi * hz * double(i) / fs);
    }
    return 20 * std::log10(std::abs(acc) / double(to - from) + 1e-15);
}

TEST(FmCochannelStatistics, EdgeCases)
{
    EXPECT_TRUE(fm::steps(tone(0, 1)).empty());
    for (const auto& [step, expected] : {std::pair{0.1, 0.1}, {2.0, 2.0}, {4.0, 4.0 - 2 * kPi}}) {
        std::vector<Complex> z(50);
        for (std::size_t k = 0; k < z.size(); ++k)
            z[k] = std::polar(1.0, step * double(k));
        for (double s : fm::steps(z))
            ASSERT_NEAR(s, expected, 1e-9) << step;
    }
    // on FFT bins of 4096 points: 100 kHz passes, 110 kHz halves, 116 kHz is gone
    for (const auto& [bin, gain] : {std::pair{1706, 1.0}, {1877, 0.5}, {1980, 0.0}}) {
        const double hz = bin * 240000.0 / 4096;
        const auto out = fm::within_band(tone(hz, 4096), 240000);
        ASSERT_EQ(out.size(), 4096u);
        const double expected_gain = std::clamp((115000 - hz) / 10000, 0.0, 1.0);
        EXPECT_NEAR(std::abs(out[100]), expected_gain, 1e-9) << hz;
        EXPECT_NEAR(expected_gain, gain, 0.02);
    }
    // white noise of variance 1: about 220/240 of it lies within the band
    std::mt19937_64 random(3);
    std::normal_distribution<double> g(0.0, std::sqrt(0.5));
    std::vector<Complex> noise(120000);
    for (auto& v : noise)
        v = Complex(g(random), g(random));
    EXPECT_NEAR(fm::noise_power(noise), 220.0 / 240.0, 0.03);
    auto with_tone = noise;
    for (std::size_t i = 0; i < with_tone.size(); ++i)
        with_tone[i] += std::polar(10.0, 2 * kPi * 105000 * double(i) / 240000);
    EXPECT_NEAR(fm::noise_power(with_tone), 220.0 / 240.0, 0.03);  // the lower side is taken

    EXPECT_FALSE(fm::levels(std::vector<Complex>(100), 0.0));
    // two envelopes of 1 and 0.5 whose phase difference is uniform: mean 1.25, variance 0.5
    std::vector<Complex> two(10000);
    for (std::size_t i = 0; i < two.size(); ++i)
        two[i] = 1.0 + std::polar(0.5, 2 * kPi * double(i) / double(two.size()));
    const auto [a1, a2] = *fm::levels(two, 0.0);
    EXPECT_NEAR(a1, 1.0, 1e-9);
    EXPECT_NEAR(a2, 0.5, 1e-9);
    // noise at nine tenths of the power or more: the stations keep a tenth
    const auto [b1, b2] = *fm::levels(std::vector<Complex>(100, Complex(1, 0)), 5.0);
    EXPECT_NEAR(b1 * b1, 0.1, 1e-12);
    EXPECT_NEAR(b2, fm::MIN_RATIO * b1, 1e-12);

    // the split where |r| = a1 + a2 has two equal candidates
    const auto sp = fm::split(std::vector<Complex>{1.5, std::sqrt(0.75)}, 1.0, 0.5);
    EXPECT_NEAR(sp.phase[0][0], sp.phase[1][0], 1e-6);
    EXPECT_NEAR(sp.phase[0][1], std::asin(0.5), 1e-9);

    // the exact autocorrelation of an AR(1) of 0.9
    std::vector<double> ar(fm::ORDER + 1);
    for (std::size_t k = 0; k < ar.size(); ++k)
        ar[k] = std::pow(0.9, double(k)) / (1 - 0.81);
    const auto p = fm::predictor(ar);
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(p.c[0], 0.9, 1e-9);
    for (std::size_t k = 1; k < p.c.size(); ++k)
        ASSERT_NEAR(p.c[k], 0.0, 1e-9);
    EXPECT_NEAR(p.e, 1.0, 1e-9);
    EXPECT_FALSE(fm::predictor(std::vector<double>(fm::ORDER + 1, 0.0)).ok);  // steps that never change
    const auto flat = fm::plain_acf(std::vector<double>(1000, 0.7));
    for (double v : flat)
        ASSERT_NEAR(v, 0.0, 1e-12);
}

TEST(FmCochannelFrame, GeometryRatesAndSwitching)
{
    fm::FmCochannelEliminator other(48000, 600);
    EXPECT_FALSE(other.usable);
    std::vector<Complex> b(3600, Complex(0.3, 0.1));
    const auto copy = b;
    other.process(b, true, std::nullopt);
    EXPECT_EQ(b, copy);
    EXPECT_EQ(other.n, 0);

    fm::FmCochannelEliminator e(240000, 3000);
    EXPECT_EQ(e.delay, 52031);
    EXPECT_DOUBLE_EQ(e.latency_s(), 52031.0 / 240000);
    EXPECT_EQ(e.correlation_fft, 32768u);
    EXPECT_TRUE(e.matches(240000, 3000));
    EXPECT_FALSE(e.matches(240000, 1500));
    EXPECT_FALSE(e.matches(48000, 3000));
    // off: the block itself, its core kept
    std::vector<Complex> block(18000, Complex(0.2, 0));
    e.process(block, false, std::nullopt);
    EXPECT_EQ(block, std::vector<Complex>(18000, Complex(0.2, 0)));
    EXPECT_EQ(e.n, 12000);
}

TEST(FmCochannelFrame, StreamTimingFromLearningToRunning)
{
    const auto x = two_stations(0.8, 10);
    fm::FmCochannelEliminator e(240000, 3000);
    std::vector<Complex> b(18000);
    for (int k = 1; k <= 15; ++k) {
        const std::size_t at = std::size_t(k - 1) * 12000;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const std::int64_t j = std::int64_t(at) - 3000 + std::int64_t(i);
            b[i] = j >= 0 ? x[std::size_t(j)] : Complex(0, 0);
        }
        e.process(b, true, std::nullopt);
        if (k <= 4) {
            EXPECT_EQ(b, std::vector<Complex>(18000)) << k;
        }
        if (k == 5) {
            EXPECT_EQ(std::vector<Complex>(b.begin(), b.begin() + 7031), std::vector<Complex>(7031));
            EXPECT_EQ(b[7031], x[0]);
        }
        if (k == 9) {
            EXPECT_FALSE(e.learning);
        }
        if (k == 10) {
            ASSERT_TRUE(e.learning);
            EXPECT_EQ(e.learning->start, 0);
            EXPECT_EQ(e.learning->passes, 0);
        }
        if (k == 13) {
            EXPECT_EQ(e.learning->passes, 3);
        }
        if (k == 14) {
            EXPECT_FALSE(e.learning);
            EXPECT_TRUE(e.running);
            EXPECT_EQ(e.decided_to, 118976);
            EXPECT_TRUE(e.fit.empty());
        }
    }
    EXPECT_EQ(e.decided_to, 142976);
    EXPECT_EQ(e.frame_next, 132000);
    EXPECT_EQ(e.valid_from, 12000);
}

TEST(FmCochannelFrame, HowTheStreamIsCutChangesNoPhaseAndNoFit)
{
    const auto x = two_stations(1.2, 10);
    fm::FmCochannelEliminator big(240000, 3000), small(240000, 1500);
    run(big, x, 12000, 3000);
    run(small, x, 6000, 1500);
    ASSERT_TRUE(big.running && small.running);
    const std::int64_t phi_from = std::max(big.phi_start, small.phi_start);
    const std::int64_t phi_to = std::min(big.decided_to, small.decided_to);
    ASSERT_GT(phi_to - phi_from, 10000);
    for (std::int64_t i = phi_from; i < phi_to; ++i)
        ASSERT_EQ(big.phi[std::size_t(i - big.phi_start)], small.phi[std::size_t(i - small.phi_start)]) << i;
    const std::int64_t fit_from = std::max(big.fit_start, small.fit_start);
    const std::int64_t fit_to = std::min(big.frame_next, small.frame_next);
    ASSERT_GT(fit_to - fit_from, 5000);
    for (std::int64_t i = fit_from; i < fit_to; ++i)
        ASSERT_EQ(big.fit[std::size_t(i - big.fit_start)], small.fit[std::size_t(i - small.fit_start)]) << i;
}

TEST(FmCochannelFrame, TheKeptSamplesAreTheStreamsWhateverTheCores)
{
    // the kept samples are a ring that grows, also while it wraps, and gives
    // up its oldest samples without moving any; every read gives the stream
    // and zeros before what is kept
    const int overlap = 3000;
    fm::FmCochannelEliminator e(240000, overlap);
    auto sample = [](std::int64_t i) { return Complex(double(i), -0.5 * double(i)); };
    std::int64_t at = 0;
    bool grew_wrapped = false, dropped = false;
    for (int k = 0; at < 4 * e.window; ++k) {
        const std::size_t before = e.raw.size();
        const bool wrapped = before > 0 && (e.raw_start % std::int64_t(before)) + (e.n - e.raw_start) >
                                               std::int64_t(before);
        // small blocks, and once the kept samples wrap one as long as the ring
        const int core = wrapped && !grew_wrapped ? int(before) : 6000 + 37 * k;
        std::vector<Complex> b(std::size_t(core + 2 * overlap));
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = sample(at - overlap + std::int64_t(i));
        e.process(b, false, std::nullopt);
        grew_wrapped = grew_wrapped || (wrapped && e.raw.size() > before);
        dropped = dropped || e.raw_start > 0;
        at += core;
        ASSERT_EQ(e.n, at);
        const std::int64_t from = e.raw_start - 3;
        const auto got = e._raw(from, e.n);
        for (std::int64_t i = from; i < e.n; ++i)
            ASSERT_EQ(got[std::size_t(i - from)], i < e.raw_start ? Complex() : sample(i)) << k << " " << i;
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(grew_wrapped);
}

TEST(FmCochannelEliminate, WeakStationComesOutOfTheStrongOne)
{
    const auto x = two_stations(2.0, 10);
    fm::FmCochannelEliminator e(240000, 3000);
    const auto out = run(e, x, 12000, 3000);
    const auto from = std::size_t(1.2 * 240000), to = std::size_t(1.9 * 240000);
    const double weak = fm_tone_db(out, 400, from, to), strong = fm_tone_db(out, 1000, from, to);
    const double weak_in = fm_tone_db(x, 400, from, to), strong_in = fm_tone_db(x, 1000, from, to);
    EXPECT_GE(weak - strong, 30.0) << "out: 400 Hz " << weak << " dB, 1 kHz " << strong << " dB; in: " << weak_in
                                   << ", " << strong_in;
}

TEST(FmCochannelEliminate, SilenceAndAPlainCarrierNeverLearn)
{
    for (const auto& x : {std::vector<Complex>(240000), tone(0, 240000, 0.5)}) {
        fm::FmCochannelEliminator e(240000, 3000);
        const auto out = run(e, x, 12000, 3000);
        EXPECT_FALSE(e.learning);
        EXPECT_FALSE(e.running);
        EXPECT_FALSE(e.failed);
        // the delayed input goes out unchanged
        for (std::size_t i = 100000; i < 150000; ++i)
            ASSERT_EQ(out[i], x[i - 52031]);
    }
}

TEST(FmCochannelEliminate, SamplesThatAreNotFiniteSpoilHalfASecondAndNoMore)
{
    auto x = two_stations(3.0, 10);
    const std::size_t at = 300000;
    for (std::size_t i = at; i < at + 10; ++i)
        x[i] = Complex(std::nan(""), std::numeric_limits<double>::infinity());
    fm::FmCochannelEliminator e(240000, 3000);
    const auto out = run(e, x, 12000, 3000);
    EXPECT_TRUE(e.running);
    EXPECT_FALSE(e.failed);
    const std::size_t heard = at + 52031;  // where the output carries them
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i + 12000 < heard || i > heard + 24000) {
            ASSERT_TRUE(std::isfinite(out[i].real()) && std::isfinite(out[i].imag())) << i;
        }
    }
    // once they have left the half second the levels and predictors are measured over
    // the last step ends at the last sample
    const std::size_t from = heard + std::size_t(0.6 * 240000), to = out.size() - 1;
    ASSERT_GT(to, from + 120000);
    EXPECT_GE(fm_tone_db(out, 400, from, to) - fm_tone_db(out, 1000, from, to), 30.0);
}

}  // namespace
