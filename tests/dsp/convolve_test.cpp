/*
 * Tests centred convolution in two forms: the direct function and a convolver that keeps its taps
 * and filters block after block. The direct form is held against stored results and against a
 * plain double loop. It then serves as the reference for the convolver, so a failure in the direct
 * tests should be cleared first. Random inputs come from fixed seeds, which makes failures
 * repeatable.
 */
#include "dsp/convolve.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

namespace {

// full convolution, then the centre, written out the slow way
template <typename T>
std::vector<T> naive_same(const std::vector<T>& a, const std::vector<T>& v)
{
    // Both inputs must hold at least one value: the unsigned size here and the offset below would
    // wrap on an empty one.
    std::vector<T> full(a.size() + v.size() - 1, T(0));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t k = 0; k < v.size(); ++k)
            full[i + k] += a[i] * v[k];
    const std::size_t n = std::max(a.size(), v.size());
    // For lengths 4 and 7, full has 10 values, n is 7 and off is 1, so indices 1 to 7 are kept:
    // one value is dropped in front and two behind.
    const std::size_t off = (std::min(a.size(), v.size()) - 1) / 2;
    return std::vector<T>(full.begin() + long(off), full.begin() + long(off + n));
}

// Puts real and imaginary parts in turn, the layout of the stored vectors, so that max_rel_error
// can compare them. The error is then relative to the largest single part, not the largest
// magnitude.
std::vector<double> interleave(const std::vector<std::complex<double>>& c)
{
    std::vector<double> r;
    for (auto v : c) {
        r.push_back(v.real());
        r.push_back(v.imag());
    }
    return r;
}

}  // namespace

TEST(ConvolveSame, MatchesNumpyForRealAndComplex)
{
    // The pairs cover either input being the longer, an odd and an even shorter length, equal
    // lengths and single values, since the centring depends on these.
    const std::pair<int, int> sizes[] = {{10, 3}, {3, 10}, {7, 4}, {4, 7}, {1, 1},
                                         {5, 1}, {6, 6}, {64, 17}, {17, 64}, {40, 40}};
    for (auto [la, lv] : sizes) {
        const std::string r = "convolve/real/" + std::to_string(la) + "_" + std::to_string(lv);
        const auto out = convolve::convolve_same<double>(golden::get(r + "/a"), golden::get(r + "/v"));
        // sums of up to 64 products in another order
        EXPECT_LT(golden::max_rel_error(out, golden::get(r + "/out")), 1e-13) << r;

        const std::string c = "convolve/complex/" + std::to_string(la) + "_" + std::to_string(lv);
        const auto ca = golden::get_complex(c + "/a");
        const auto cv = golden::get_complex(c + "/v");
        const auto cout = convolve::convolve_same<std::complex<double>>(ca, cv);
        EXPECT_LT(golden::max_rel_error(interleave(cout), golden::get(c + "/out")), 1e-13) << c;
    }
}

TEST(ConvolveSame, FloatMatchesNaiveReferenceOverGridOfLengths)
{
    std::mt19937 gen(7);
    std::normal_distribution<float> d;
    for (std::size_t la : {1, 2, 3, 8, 31, 100})
        for (std::size_t lv : {1, 2, 5, 16, 31, 120}) {
            std::vector<std::complex<float>> a(la), v(lv);
            for (auto& x : a) x = {d(gen), d(gen)};
            for (auto& x : v) x = {d(gen), d(gen)};
            const auto got = convolve::convolve_same<std::complex<float>>(a, v);
            const auto want = naive_same(a, v);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                // float sums of up to 120 products of unit-variance values
                EXPECT_LT(std::abs(got[i] - want[i]), 1e-4f) << la << "x" << lv << " @" << i;
        }
}

TEST(ConvolveSame, RefusesEmptyInputAndWrongOutput)
{
    // Three values against three give three results, so an output of two must be refused rather
    // than cut short.
    std::vector<double> a{1, 2, 3}, empty, out(2);
    EXPECT_THROW(convolve::convolve_same<double>(a, empty), std::invalid_argument);
    EXPECT_THROW(convolve::convolve_same<double>(a, a, out), std::invalid_argument);
}

TEST(SameConvolver, EqualsDirectSameConvolutionForEveryBlockLength)
{
    std::mt19937 gen(11);
    std::normal_distribution<double> d;
    for (std::size_t m : {1, 2, 17, 599}) {
        std::vector<std::complex<double>> h(m);
        for (auto& x : h) x = {d(gen), d(gen)};
        convolve::SameConvolver conv(h);
        // The shortest block is as long as the taps. The same convolver takes every length in
        // turn, and 1201 follows 3000, so anything left over from a longer block would show in a
        // shorter one.
        for (std::size_t n : {m, m + 1, std::size_t(3000), std::size_t(1201)}) {
            std::vector<std::complex<double>> x(n), out(n);
            for (auto& v : x) v = {d(gen), d(gen)};
            conv.process(x, out);
            const auto want = convolve::convolve_same<std::complex<double>>(x, h);
            // The error is taken relative to the block's largest output, so results that nearly
            // cancel to zero don't fail on rounding alone.
            double err = 0, scale = 0;
            for (std::size_t i = 0; i < n; ++i) {
                err = std::max(err, std::abs(out[i] - want[i]));
                scale = std::max(scale, std::abs(want[i]));
            }
            // FFT rounding grows with log N; 1e-12 leaves a wide margin
            EXPECT_LT(err / scale, 1e-12) << m << " taps, " << n << " samples";
        }
    }
}

TEST(SameConvolver, ItsOwnStorageHoldsWhatProcessGives)
{
    std::mt19937 gen(3);
    std::normal_distribution<double> d;
    std::vector<std::complex<double>> h(31);
    for (auto& v : h) v = {d(gen), d(gen)};
    convolve::SameConvolver conv(h);
    for (std::size_t n : {std::size_t(31), std::size_t(1000), std::size_t(4097)}) {
        std::vector<std::complex<double>> x(n), out(n);
        for (auto& v : x) v = {d(gen), d(gen)};
        // The copy shows that neither process nor filter writes to its input when the output lies
        // elsewhere.
        const auto kept = x;
        conv.process(x, out);
        const auto view = conv.filter(x);
        EXPECT_EQ(x, kept) << n;
        ASSERT_EQ(view.size(), n);
        // Exact equality is meant here: both calls must give the same bits, not merely close
        // values.
        EXPECT_TRUE(std::equal(view.begin(), view.end(), out.begin())) << n;
    }
    // 30 samples are one fewer than the 31 taps; filter must refuse such a block as process does.
    EXPECT_THROW(conv.filter(std::vector<std::complex<double>>(30)), std::invalid_argument);
}

TEST(SameConvolver, InPlaceAndRefusals)
{
    const std::vector<std::complex<double>> h{{0.25, 0}, {0.5, 0.5}, {0.25, 0}};
    convolve::SameConvolver conv(h);
    std::vector<std::complex<double>> x{{1, 0}, {2, 0}, {3, 1}, {4, 0}};
    // The reference has to be taken first, because the next call overwrites x with its own output.
    const auto want = convolve::convolve_same<std::complex<double>>(x, h);
    conv.process(x, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_LT(std::abs(x[i] - want[i]), 1e-14);
    // Two samples against three taps; the output size matches, so only the short block can be the
    // cause of the throw.
    std::vector<std::complex<double>> short_block(2), out(2);
    EXPECT_THROW(conv.process(short_block, out), std::invalid_argument);
    EXPECT_THROW(convolve::SameConvolver(std::span<const std::complex<double>>{}), std::invalid_argument);
}
