#include "dsp/halfband_decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using halfband_decimator::Decimator;
using halfband_decimator::DecimatorF;

namespace {

using Complex = std::complex<double>;

// libsoxr's very high quality recipe: 28 bits, about 170 dB; the filters are
// designed 10 dB beyond it
constexpr double kTargetDb = 170.0;
constexpr double kDesignDb = 28 * 6.0206 + 10;
// passband ripple of the same recipe (10^(−170/20) ≈ 3e-9), with room for the
// rounding of the float input tone
constexpr double kFlatness = 1e-8;

struct Case {
    double rate, band;
    int stages;
};

// the player's rates: 2 MS/s to the AM and FM IF, 192 kS/s to the AM IF, and
// a last stage whose output is close to twice the band
const Case kCases[] = {{2e6, 24000, 4}, {2e6, 120000, 2}, {192000, 24000, 1}, {2e6, 24000, 5}};

std::vector<std::complex<float>> tone(double f, double rate, std::size_t n)
{
    std::vector<std::complex<float>> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::complex<float>(std::polar(1.0, 2 * std::numbers::pi * f / rate * double(i)));
    return x;
}

std::vector<Complex> run(Decimator& d, const std::vector<std::complex<float>>& x)
{
    std::vector<Complex> y(d.max_output(x.size()));
    y.resize(d.process(x, y));
    return y;
}

// The output's component at `f` (Hz at the output rate), relative to a unit
// input: past the filters' start, where it is H(f_in) for a tone at f_in.
// The projection averages away the float rounding of the input tone.
Complex response(const Case& c, double f_in)
{
    Decimator d(c.rate, c.band, c.stages, kDesignDb);
    const auto y = run(d, tone(f_in, c.rate, std::size_t(1) << (12 + c.stages)));
    Complex sum = 0;
    const std::size_t skip = 256;
    for (std::size_t k = skip; k + 64 < y.size(); ++k)
        sum += y[k] * std::polar(1.0, -2 * std::numbers::pi * f_in / d.output_rate() * double(k));
    return sum / double(y.size() - 64 - skip);
}

}  // namespace

TEST(HalfbandDecimator, PassbandIsFlatAndAliasBandsAreRejected)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, band " << c.band << ", " << c.stages << " stages");
        const Decimator d(c.rate, c.band, c.stages, kDesignDb);
        ASSERT_EQ(d.stages(), c.stages);
        const double out_rate = d.output_rate();
        EXPECT_DOUBLE_EQ(out_rate, c.rate / double(1 << c.stages));
        // tones just inside the edges and off simple fractions of the rate: the
        // float rounding of a tone that repeats after a few samples has lines
        // that fall on the band kept, and pass as they should
        for (double at : {-0.9993, -0.61, 0.0137, 0.37, 0.9993}) {
            // the passband: gain 1 and no phase, the output being centred on its input sample
            const Complex h = response(c, at * c.band);
            EXPECT_LT(std::abs(h - 1.0), kFlatness) << at * c.band << " Hz";
            // every band that folds onto the band kept
            for (int k = 1; k < (1 << c.stages); ++k) {
                double f = k * out_rate + at * c.band;
                if (f > c.rate / 2)
                    f -= c.rate;
                const double db = 20 * std::log10(std::abs(response(c, f)));
                EXPECT_LT(db, -kTargetDb) << f << " Hz";
            }
        }
    }
}

TEST(HalfbandDecimator, CutsOfTheStreamDoNotChangeTheOutput)
{
    std::mt19937 gen(5);
    std::normal_distribution<float> noise;
    std::vector<std::complex<float>> x(200000);
    for (auto& v : x)
        v = {noise(gen), noise(gen)};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stages);
        Decimator whole(c.rate, c.band, c.stages, kDesignDb);
        const auto a = run(whole, x);
        // held back at most what the filters reach ahead, and never more than the input gives
        std::size_t reach = 0;
        const auto taps = whole.tap_counts();
        for (std::size_t s = 0; s < taps.size(); ++s)
            reach += (taps[s] / 2) << s;
        const std::size_t factor = std::size_t(1) << c.stages;
        EXPECT_LE(a.size(), (x.size() + factor - 1) / factor);
        EXPECT_GE(a.size(), (x.size() - reach) / factor);

        Decimator pieces(c.rate, c.band, c.stages, kDesignDb);
        std::uniform_int_distribution<std::size_t> cut(0, 9000);
        std::vector<Complex> b;
        // a few tiny pieces, empty ones among them, then larger ones
        for (std::size_t at = 0, call = 0; at < x.size(); ++call) {
            const std::size_t n = std::min(x.size() - at, call < 40 ? call % 4 : cut(gen));
            std::vector<Complex> y(pieces.max_output(n));
            y.resize(pieces.process(std::span(x).subspan(at, n), y));
            b.insert(b.end(), y.begin(), y.end());
            at += n;
        }
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ(a[k], b[k]) << k;

        // after a reset the stream starts anew
        whole.reset();
        EXPECT_EQ(run(whole, x), a);
    }
}

// The single-precision cascade the input stage runs: within a millionth
// (−120 dB) of the double one for I/Q of full scale, at the player's rates
// and with the streams cut into pieces; its cuts change nothing either.
TEST(HalfbandDecimator, SinglePrecisionStaysWithinAMillionthOfDouble)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> full_scale(-1.0f, 1.0f);
    std::vector<std::complex<float>> x(300000);
    for (auto& v : x)
        v = {full_scale(gen), full_scale(gen)};
    // the input stage's cases too: 2.4 MS/s to the AM and FM IF, 250 kS/s to the AM IF
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.insert(cases.end(), {{2.4e6, 24000, 4}, {2.4e6, 120000, 2}, {250000, 24000, 1}});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.stages << " stages");
        Decimator reference(c.rate, c.band, c.stages, kDesignDb);
        const auto want = run(reference, x);
        DecimatorF whole(c.rate, c.band, c.stages, kDesignDb), pieces(c.rate, c.band, c.stages, kDesignDb);
        std::vector<std::complex<float>> a(whole.max_output(x.size()));
        a.resize(whole.process(x, a));
        std::vector<std::complex<float>> b;
        std::uniform_int_distribution<std::size_t> cut(0, 7000);
        for (std::size_t at = 0, call = 0; at < x.size(); ++call) {
            const std::size_t n = std::min(x.size() - at, call < 40 ? call % 5 : cut(gen));
            std::vector<std::complex<float>> y(pieces.max_output(n));
            y.resize(pieces.process(std::span(x).subspan(at, n), y));
            b.insert(b.end(), y.begin(), y.end());
            at += n;
        }
        ASSERT_EQ(a.size(), want.size());
        ASSERT_EQ(b.size(), a.size());
        double worst = 0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k], b[k]) << k;
            worst = std::max(worst, std::abs(Complex(a[k]) - want[k]));
        }
        EXPECT_LT(worst, 1e-6);
        std::cout << c.rate << " Hz, " << c.stages << " stages: largest difference " << worst << "\n";
    }
}

TEST(HalfbandDecimator, NoStagesOnlyWidensTheSamples)
{
    Decimator d(48000, 24000, 0, kDesignDb);
    const std::vector<std::complex<float>> x{{1.5f, -2.0f}, {0.25f, 3.0f}};
    EXPECT_EQ(run(d, x), (std::vector<Complex>{{1.5, -2.0}, {0.25, 3.0}}));
}

TEST(HalfbandDecimator, TapsAreHalfBand)
{
    const auto h = halfband_decimator::halfband_taps(0.012, kDesignDb);
    ASSERT_EQ(h.size() % 4, 3u);
    const std::size_t centre = h.size() / 2;
    EXPECT_EQ(h[centre], 0.5);
    for (std::size_t i = 1; i <= centre; ++i) {
        EXPECT_EQ(h[centre + i], h[centre - i]) << i;
        if (i % 2 == 0)
            EXPECT_EQ(h[centre + i], 0.0) << i;
        else
            EXPECT_NE(h[centre + i], 0.0) << i;
    }
    // a narrower transition takes more taps
    EXPECT_GT(halfband_decimator::halfband_taps(0.2, kDesignDb).size(), h.size());
}

TEST(HalfbandDecimator, RefusesBadParametersAndShortOutput)
{
    EXPECT_THROW(halfband_decimator::halfband_taps(0.25, 100), std::invalid_argument);
    EXPECT_THROW(halfband_decimator::halfband_taps(0.0, 100), std::invalid_argument);
    EXPECT_THROW(halfband_decimator::halfband_taps(0.1, 0), std::invalid_argument);
    EXPECT_THROW(halfband_decimator::halfband_taps(0.1, 251), std::invalid_argument);
    EXPECT_THROW(halfband_decimator::halfband_taps(0.249999, 180), std::invalid_argument);
    EXPECT_THROW(Decimator(0, 1000, 1, 100), std::invalid_argument);
    EXPECT_THROW(Decimator(2e6, 1000, -1, 100), std::invalid_argument);
    // the band must stay below half the output rate: 62500 / 2
    EXPECT_THROW(Decimator(2e6, 31250, 5, 100), std::invalid_argument);
    Decimator d(2e6, 24000, 4, 100);
    std::vector<std::complex<float>> in(10000);
    std::vector<Complex> out(10);
    EXPECT_THROW(d.process(in, out), std::length_error);
}
