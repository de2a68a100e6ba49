// Blocks of the radio processing stage against scipy: Kaiser designs,
// down-sampling, Butterworth b/a with filtfilt, hilbert, unwrap, and the fixed
// equiripple Hilbert transformer.
#include "dsp/angle.h"
#include "dsp/fir_design.h"
#include "dsp/hilbert.h"
#include "dsp/iir_design.h"
#include "dsp/lfilter.h"
#include "dsp/resample_poly.h"
#include "dsp/unwrap.h"
#include "dsp/windows.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// Designs and closed-form windows differ from scipy only by summation order
// and libm rounding.
constexpr double kDesignTol = 1e-12;

TEST(KaiserTest, WindowsMatchScipy)
{
    // Lengths 1 and 2 are the degenerate windows, and the others cover odd and even sizes. A
    // periodic window of length m is the symmetric one of length m + 1 without its last point, so
    // the two forms need separate references.
    for (std::size_t m : {1u, 2u, 5u, 8u, 41u})
        for (bool sym : {true, false}) {
            const std::string key =
                "window/kaiser5/" + std::to_string(m) + "/" + (sym ? "sym" : "periodic");
            EXPECT_LT(golden::max_rel_error(windows::kaiser(m, 5.0, sym), golden::get(key)), kDesignTol) << key;
        }
}

TEST(KaiserTest, FirwinMatchesScipy)
{
    for (int d : {2, 5}) {
        // The filter has 20 * d + 1 taps, 41 for d = 2 and 101 for d = 5, with its cutoff at 1/d
        // of the Nyquist frequency. These are the proportions scipy's resample_poly uses by
        // default.
        const auto h = fir_design::firwin_kaiser(std::size_t(20 * d + 1), 1.0 / d, 5.0);
        EXPECT_LT(golden::max_rel_error(h, golden::get("firwin/kaiser_down" + std::to_string(d))), kDesignTol);
    }
}

TEST(DownsamplerTest, MatchesResamplePolyOverLengths)
{
    // Inputs of 1 and 7 samples are shorter than the 41 or 101 taps scipy uses for 2 and 5, so
    // every output there is a sum cut off at the ends of the signal.
    for (int d : {1, 2, 5})
        for (int n : {1, 7, 60, 301}) {
            const std::string key = "resample_poly/" + std::to_string(d) + "/" + std::to_string(n);
            const auto& x = golden::get(key + "/x");
            resample_poly::Downsampler down(d);
            std::vector<double> y(down.output_length(x.size()));
            down.process(x, y);
            EXPECT_LT(golden::max_rel_error(y, golden::get(key + "/y")), 1e-12) << key;
        }
}

// The outputs whose taps lie within the input run several at a time; each
// must still be the single-output sum (four partial sums by tap index mod 4,
// the last taps into the first), bit for bit, whatever the length.
TEST(DownsamplerTest, EveryOutputIsTheFourSumLoopBitForBit)
{
    std::vector<double> x(3601);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.37 * double(i)) + 0.25 * std::cos(1.91 * double(i) * double(i % 7));
    // The lengths straddle the filter sizes. With 41 taps and d = 2, 40 samples leave no output
    // with all its taps inside the input, and 41 leave exactly one, at k = 10. With 101 taps and d
    // = 5 the first such output appears at 101 samples and the second at 106, so 107 has two.
    for (int d : {2, 5})
        for (std::size_t n : {1u, 40u, 41u, 101u, 102u, 107u, 1000u, 3601u}) {
            const std::span<const double> in(x.data(), n);
            resample_poly::Downsampler down(d);
            std::vector<double> y(down.output_length(n));
            down.process(in, y);
            const auto& h = down.taps();
            const std::ptrdiff_t taps = std::ptrdiff_t(h.size()), half = taps / 2;
            for (std::size_t k = 0; k < y.size(); ++k) {
                double s[4] = {0, 0, 0, 0};
                // first is the input index under the start of the reversed filter and may be
                // negative. With 41 taps, d = 2 and k = 3 it is 6 - 20 = -14, so lo = 14 skips the
                // taps that would fall before the input; hi does the same at the far end.
                const std::ptrdiff_t first = std::ptrdiff_t(k) * d - half;
                const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, -first);
                const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(taps, std::ptrdiff_t(n) - first);
                std::ptrdiff_t i = lo;
                // The four sums are counted from lo, not from tap 0: with lo = 14, tap position 14
                // goes into s[0]. Reading h backwards makes this a convolution.
                for (; i + 4 <= hi; i += 4)
                    for (int l = 0; l < 4; ++l)
                        s[l] += h[std::size_t(taps - 1 - i - l)] * in[std::size_t(first + i + l)];
                for (; i < hi; ++i)
                    s[0] += h[std::size_t(taps - 1 - i)] * in[std::size_t(first + i)];
                // Floating-point addition is not associative, so the bracketing of the four sums
                // is part of what is compared. Another grouping could change the last bit.
                ASSERT_EQ(y[k], (s[0] + s[1]) + (s[2] + s[3])) << "down " << d << " n " << n << " output " << k;
            }
        }
}

TEST(DownsamplerTest, RefusesZero)
{
    EXPECT_THROW(resample_poly::Downsampler(0), std::invalid_argument);
}

// wn is a fraction of the Nyquist frequency, since the design below is called with a rate of 2.0.
// The key picks the reference arrays under butter_ba/, lfilter_zi/ and filtfilt/.
struct BaCase {
    const char* key;
    int order;
    double wn;
};

const BaCase kBaCases[] = {{"lp4_fm", 4, 0.125}, {"lp2", 2, 0.3}, {"lp4_low", 4, 0.02}};

TEST(ButterBaTest, CoefficientsAndSteadyStateMatchScipy)
{
    for (const auto& c : kBaCases) {
        const std::vector<double> wn{c.wn};
        const auto ba = iir_design::butter_ba(c.order, wn, iir_design::BType::lowpass, 2.0);
        const std::string key = c.key;
        EXPECT_LT(golden::max_rel_error(ba.b, golden::get("butter_ba/" + key + "/b")), 1e-10) << key;
        EXPECT_LT(golden::max_rel_error(ba.a, golden::get("butter_ba/" + key + "/a")), 1e-12) << key;
        // The steady state is computed from the coefficients just designed, not the stored ones,
        // so this bound also has to absorb their rounding.
        EXPECT_LT(golden::max_rel_error(lfilter::lfilter_zi(ba.b, ba.a), golden::get("lfilter_zi/" + key)), 1e-9)
            << key;
    }
}

TEST(FiltFiltTest, MatchesScipyOverLengths)
{
    for (const auto& c : kBaCases) {
        const std::string key = c.key;
        // The coefficients come from the references, so an error in butter_ba cannot show up as a
        // filtering error here.
        const auto b = golden::get("butter_ba/" + key + "/b");
        const auto a = golden::get("butter_ba/" + key + "/a");
        lfilter::FiltFilt f(b, a);
        EXPECT_EQ(f.padlen(), 3 * std::max(a.size(), b.size()));
        // Order 4 has five coefficients and so a padding of 15, which makes 16 the shortest signal
        // these filters can take.
        for (int n : {16, 40, 500}) {
            const std::string k = "filtfilt/" + key + "/" + std::to_string(n);
            const auto& x = golden::get(k + "/x");
            std::vector<double> y(x.size());
            f.process(x, y);
            // recursion through poles near the unit circle (lp4_low) amplifies rounding
            EXPECT_LT(golden::max_rel_error(y, golden::get(k + "/y")), 1e-8) << k;
        }
    }
}

// The textbook form: extend, filter, reverse, filter, reverse, cut.
std::vector<double> reference_filtfilt(std::vector<double> b, std::vector<double> a, const std::vector<double>& x)
{
    // a[0] is saved first because the second loop divides a[0] itself, after which it would be 1.
    // For a = {2.0, -1.2, 0.5, -0.1} the result is {1, -0.6, 0.25, -0.05}.
    const double a0 = a[0];
    for (double& v : b)
        v /= a0;
    for (double& v : a)
        v /= a0;
    // Here order is the number of coefficients, not the filter order. The zeros give b and a a
    // common length, so the state loop can index both.
    const std::size_t order = std::max(a.size(), b.size());
    a.resize(order, 0.0);
    b.resize(order, 0.0);
    const std::size_t p = 3 * order, n = x.size();
    std::vector<double> e;
    // The extension is odd, reflected through the end point, and does not repeat x[0]. With p = 2
    // and x = 5, 6, 7 it puts 3, 4 in front. It reads x[p], so the signal needs at least p + 1
    // samples.
    for (std::size_t k = 0; k < p; ++k)
        e.push_back(2 * x[0] - x[p - k]);
    e.insert(e.end(), x.begin(), x.end());
    for (std::size_t k = 0; k < p; ++k)
        e.push_back(2 * x[n - 1] - x[n - 2 - k]);
    const auto zi = lfilter::lfilter_zi(b, a);
    // Each pass scales the steady state by the first sample it meets. In the second pass that is
    // the last output of the first one, because the signal has been reversed in between.
    auto pass = [&](std::vector<double>& v) {
        std::vector<double> z(zi.size());
        for (std::size_t j = 0; j < z.size(); ++j)
            z[j] = zi[j] * v[0];
        for (double& s : v) {
            const double in = s;
            const double out = b[0] * in + (z.empty() ? 0.0 : z[0]);
            // Transposed direct form II: z[j] takes the old z[j + 1], so j must rise. A filter
            // with one coefficient has no state and is a plain gain; {0.5} over {2.0} gives 0.25
            // per pass and 0.0625 in all.
            for (std::size_t j = 0; j + 1 < z.size(); ++j)
                z[j] = b[j + 1] * in + z[j + 1] - a[j + 1] * out;
            if (!z.empty())
                z.back() = b[z.size()] * in - a[z.size()] * out;
            s = out;
        }
    };
    pass(e);
    std::reverse(e.begin(), e.end());
    pass(e);
    std::reverse(e.begin(), e.end());
    return {e.begin() + std::ptrdiff_t(p), e.begin() + std::ptrdiff_t(p + n)};
}

TEST(FiltFiltTest, EqualsTheReversingFormBitForBitAlsoInPlace)
{
    // orders 4 and 2 run unrolled, 3 and 0 through the general loop
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> filters = {
        {golden::get("butter_ba/lp4_fm/b"), golden::get("butter_ba/lp4_fm/a")},
        {golden::get("butter_ba/lp2/b"), golden::get("butter_ba/lp2/a")},
        {{0.1, 0.3, 0.3, 0.1}, {2.0, -1.2, 0.5, -0.1}},
        {{0.5}, {2.0}}};
    std::mt19937 gen(5);
    std::normal_distribution<double> d;
    for (std::size_t f = 0; f < filters.size(); ++f) {
        lfilter::FiltFilt ff(filters[f].first, filters[f].second);
        // The first length is the shortest accepted one: 16, 10, 13 and 4 samples for the four
        // filters in turn.
        for (std::size_t n : {ff.padlen() + 1, std::size_t(97), std::size_t(9000)}) {
            std::vector<double> x(n);
            for (double& v : x)
                v = d(gen);
            // The expected result is taken before the in-place call below overwrites x.
            const auto want = reference_filtfilt(filters[f].first, filters[f].second, x);
            std::vector<double> y(n);
            ff.process(x, y);
            EXPECT_EQ(y, want) << "filter " << f << ", " << n << " samples";
            ff.process(x, x);
            EXPECT_EQ(x, want) << "filter " << f << ", " << n << " samples in place";
        }
    }
}

TEST(FiltFiltTest, RefusesSignalNoLongerThanPadding)
{
    // Two coefficients on each side give a padding of 6, so 6 samples are one too few.
    lfilter::FiltFilt f({1.0, 1.0}, {1.0, 0.5});
    std::vector<double> x(6), y(6);
    EXPECT_THROW(f.process(x, y), std::invalid_argument);
}

TEST(HilbertTest, AnalyticSignalMatchesScipyOverLengths)
{
    // One object serves all the lengths in turn, so nothing kept from one size may leak into the
    // next. Even and odd lengths differ because only an even one has a Nyquist bin, which is not
    // doubled.
    hilbert::Hilbert h;
    for (int n : {1, 2, 7, 8, 33, 64}) {
        const std::string key = "hilbert/" + std::to_string(n);
        const auto& x = golden::get(key + "/x");
        std::vector<std::complex<double>> y(x.size());
        h.process(x, y);
        const auto want = golden::get_complex(key + "/y");
        ASSERT_EQ(y.size(), want.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            EXPECT_NEAR(std::abs(y[i] - want[i]), 0.0, 1e-12) << key << " at " << i;  // FFT rounding
    }
}

TEST(UnwrapTest, MatchesNumpy)
{
    for (const char* key : {"unwrap/x", "unwrap/steps_x"}) {
        // unwrap works in place, so p must be a copy and not a reference to the stored array.
        auto p = golden::get(key);
        unwrap::unwrap(p);
        std::string y = key;
        // Only the last letter changes: unwrap/steps_x is compared with unwrap/steps_y.
        y.replace(y.size() - 1, 1, "y");
        EXPECT_LT(golden::max_rel_error(p, golden::get(y)), 1e-14) << key;
    }
}

// numpy's rule step by step, with fmod.
void reference_unwrap(std::vector<double>& p)
{
    constexpr double pi = std::numbers::pi;
    double correction = 0.0;
    double previous = p.empty() ? 0.0 : p[0];
    for (std::size_t i = 1; i < p.size(); ++i) {
        const double raw = p[i];
        const double dd = raw - previous;
        // Steps are taken between raw samples, never corrected ones; the correction adds up
        // separately.
        previous = raw;
        if (std::abs(dd) >= pi) {
            // fmod keeps the sign of its first argument, so a negative result is moved up into 0
            // .. 2 pi. A step of 1.5 pi becomes 0.5 pi and then -0.5 pi, which adds -2 pi to the
            // correction.
            double ddmod = std::fmod(dd + pi, 2 * pi);
            if (ddmod < 0)
                ddmod += 2 * pi;
            ddmod -= pi;
            // A step of exactly +pi comes out as -pi above. Turning it back to +pi leaves the
            // correction unchanged, so a rise of half a turn stays a rise.
            if (ddmod == -pi && dd > 0)
                ddmod = pi;
            correction += ddmod - dd;
        }
        p[i] = raw + correction;
    }
}

TEST(UnwrapTest, EqualsNumpysRuleBitForBitAlsoAtItsEdges)
{
    constexpr double pi = std::numbers::pi;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> phase(-pi, pi), wide(-40.0, 40.0);
    // In the case with nan, a nan step fails the >= pi test and leaves the correction alone, so
    // the 1.0 after it survives. The step to inf then makes the correction nan, and every later
    // output with it.
    std::vector<std::vector<double>> cases = {
        {0.0, pi, 0.0, -pi, 0.0, -pi, pi, -pi, pi},   // steps of exactly pi and 2 pi
        {-pi, pi, -pi, pi, 3 * pi, -3 * pi, 5 * pi},  // and beyond the fast range
        {0.0, 1e300, -1e300, 0.0, -0.0, 0.0},
        {0.0, nan, 1.0, inf, -inf, 2.0, 3.0},
        {-0.0, -0.0, 2 * pi, -0.0}};
    for (std::size_t n : {2, 1000, 100000}) {
        std::vector<double> x(n);
        for (double& v : x)
            v = phase(gen);
        cases.push_back(x);
    }
    // Steps here can reach nearly 80, over twelve turns, so one correction may have to remove many
    // multiples of 2 pi. The phases above stay within one turn of each other.
    std::vector<double> w(5000);
    for (double& v : w)
        v = wide(gen);
    cases.push_back(w);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        auto want = cases[c], got = cases[c];
        reference_unwrap(want);
        unwrap::unwrap(got);
        // Comparing bits tells -0.0 from 0.0, which == would not. Two nans count as equal whatever
        // their payload.
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_TRUE(std::bit_cast<std::uint64_t>(got[i]) == std::bit_cast<std::uint64_t>(want[i]) ||
                        (std::isnan(got[i]) && std::isnan(want[i])))
                << "case " << c << " at " << i << ": " << got[i] << " against " << want[i];
    }
}

TEST(RemezHilbertTest, TableMatchesScipyDesign)
{
    // The table holds fixed constants, so no rounding is allowed for and the error must be exactly
    // zero.
    const std::vector<double> table(hilbert::REMEZ_HILBERT_21.begin(), hilbert::REMEZ_HILBERT_21.end());
    EXPECT_EQ(golden::max_rel_error(table, golden::get("remez/hilbert21")), 0.0);
}

TEST(RemezHilbertTest, IsAntisymmetricWithUnitGainInBand)
{
    const auto& h = hilbert::REMEZ_HILBERT_21;
    // The middle tap of an odd length is compared with its own negative, so it has to be zero.
    for (std::size_t i = 0; i < h.size(); ++i)
        EXPECT_EQ(h[i], -h[h.size() - 1 - i]);
    // |H| within 1 +- 0.095 over the band 0.03 .. 0.47 of the rate: scipy's
    // own response of this design peaks at an error of 0.0930
    for (double f = 0.03; f <= 0.47; f += 0.005) {
        // The response is summed directly at f cycles per sample. An antisymmetric filter of odd
        // length has no gain at 0 and at 0.5, which is why the band stops short of both.
        std::complex<double> sum = 0;
        for (std::size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::exp(std::complex<double>(0, -2 * std::numbers::pi * f * double(n)));
        EXPECT_NEAR(std::abs(sum), 1.0, 0.095) << f;
    }
}

}  // namespace

namespace {

TEST(AngleTest, AgreesWithAtan2AroundTheCircleAndOverMagnitudes)
{
    std::vector<std::complex<double>> z;
    // The radii 1e-300 and 1e200 would underflow or overflow if squared, so the angle must not
    // depend on the squared magnitude.
    for (int k = -2000; k <= 2000; ++k)
        for (double r : {1e-300, 1e-3, 1.0, 7.5, 1e200})
            z.push_back(std::polar(r, std::numbers::pi * k / 2000.0));
    // Adds the origin, the four axis points and the four diagonals, where a quadrant choice or a
    // division by zero would show. With the 20005 points above this makes 20014, two more than a
    // multiple of four, so the batch also ends in an incomplete group.
    for (double v : {0.0, 1.0, -1.0})
        for (double w : {0.0, 1.0, -1.0})
            z.emplace_back(v, w);
    std::vector<double> got(z.size());
    angle::angle(z, got);
    for (std::size_t i = 0; i < z.size(); ++i) {
        EXPECT_NEAR(got[i], std::atan2(z[i].imag(), z[i].real()), 4e-16 * std::numbers::pi) << z[i];  // a few ulp
        // four samples at a time or one alone: the same angle, bit for bit
        double one = 0;
        angle::angle(std::span(z).subspan(i, 1), std::span(&one, 1));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(one)) << z[i];
    }
}

}  // namespace
