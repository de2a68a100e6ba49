// The IF noise blanker: settings model, prediction model and detector, gap
// filling, pulse geometry and reports.
#include "radio/noise_blanker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace {

namespace nb = noise_blanker;
using Complex = std::complex<double>;
using Json = json_value::Json;

// Complex Gaussian noise of rms `rms` on I and Q, with carriers.
std::vector<Complex> noise_block(std::size_t n, double rms, unsigned seed,
                                 const std::vector<std::pair<double, double>>& carriers = {},
                                 double rate = 48000)
{
    // The generator is seeded per call, so equal arguments give the same noise again; tests use
    // this to rebuild a block without its pulse.
    std::mt19937 gen(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<Complex> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = Complex(g(gen), g(gen));
        for (const auto& [hz, amplitude] : carriers)
            x[k] += std::polar(amplitude, 2 * std::numbers::pi * hz * double(k) / rate);
    }
    return x;
}

// ------------------------------------------------------------------ settings

TEST(NoiseBlankerSettings, LoadAllOfAnythingGivesEveryGroupsDefaults)
{
    // Stored settings that are no map at all must still give a complete set of groups.
    for (const Json& stored : {Json(), Json(3), Json::array({1, 2}), Json::object()}) {
        const auto all = nb::load_all(stored);
        ASSERT_EQ(all.size(), 4u);
        for (const auto& [group, on] : {std::pair{"AM", true}, {"SSB", true}, {"WFM", false}, {"NFM", false}}) {
            const Json& s = all.at(group);
            EXPECT_EQ(s["enabled"], on) << group;
            EXPECT_EQ(s["sensitivity"], 0.5);
            EXPECT_EQ(s["guard_ms"], 0.1);
            EXPECT_EQ(s["max_width_ms"], 3.0);
            EXPECT_EQ(s["max_blanked_pct"].get<double>(), 15);
            EXPECT_EQ(s["fill"], "interpolate");
        }
    }
    // Damage stays local: a group that is not a map gets its defaults, while an unknown group or
    // key is dropped without touching the rest.
    const auto some = nb::load_all({{"SSB", "not a map"}, {"XX", {{"enabled", false}}}, {"AM", {{"bogus", 1}}}});
    EXPECT_TRUE(some.at("SSB")["enabled"].get<bool>());
    EXPECT_FALSE(some.count("XX"));
    EXPECT_FALSE(some.at("AM").contains("bogus"));
    EXPECT_EQ(some.at("AM").size(), 6u);
}

TEST(NoiseBlankerSettings, SanitizeTakesClampsOrDropsEachValue)
{
    struct Case {
        const char* key;
        Json given;
        Json expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers are clamped, so infinity ends at the upper limit, but NaN has no place in the range
    // and gives the default. Unlike the neighbour depth, true counts as the number 1 here. A guard
    // of 0.07 passes unchanged: these values are not snapped to a step.
    const Case cases[] = {
        {"sensitivity", 1.7, 1.0},         {"sensitivity", -3, 0.0},
        {"sensitivity", "0.25", 0.25},     {"sensitivity", "abc", 0.5},
        {"sensitivity", std::nan(""), 0.5}, {"sensitivity", inf, 1.0},
        {"sensitivity", true, 1.0},        {"guard_ms", 0.07, 0.07},
        {"max_width_ms", 0.1, 0.5},        {"max_blanked_pct", 80, 50.0},
        {"fill", "smear", "interpolate"},  {"fill", "zero", "zero"},
        {"enabled", 0, false},             {"enabled", "no", true},
    };
    for (const Case& c : cases) {
        const Json s = nb::sanitize(Json{{c.key, c.given}}, "AM");
        // Numbers are compared as doubles, so the check does not depend on whether the value is
        // held as an integer or a float.
        if (c.expected.is_number())
            EXPECT_DOUBLE_EQ(s[c.key].get<double>(), c.expected.get<double>()) << c.key << " " << c.given;
        else
            EXPECT_EQ(s[c.key], c.expected) << c.key << " " << c.given;
    }
    // An unknown group name, or none, falls back to defaults with the blanker on.
    EXPECT_TRUE(nb::defaults("XX")["enabled"].get<bool>());
    EXPECT_TRUE(nb::defaults()["enabled"].get<bool>());
}

TEST(NoiseBlankerSettings, StoredFormKeepsOnlyDifferences)
{
    auto all = nb::load_all(Json());
    EXPECT_EQ(nb::to_store(all), Json::object());
    // WFM is off by default, so switching it on is a difference worth storing; for AM it is the
    // other way round, as the last check shows.
    all["WFM"]["enabled"] = true;
    all["AM"]["sensitivity"] = 0.7;
    all["SSB"]["max_blanked_pct"] = 15.0;  // equal to the default 15
    EXPECT_EQ(nb::to_store(all), (Json{{"AM", {{"sensitivity", 0.7}}}, {"WFM", {{"enabled", true}}}}));
    // Loading the sparse form must give back the complete settings, including the groups that were
    // not stored.
    const auto back = nb::load_all(nb::to_store(all));
    for (const auto& [group, s] : all)
        EXPECT_EQ(back.at(group), s) << group;
    auto off = nb::load_all(Json());
    off["AM"]["enabled"] = false;
    EXPECT_EQ(nb::to_store(off), (Json{{"AM", {{"enabled", false}}}}));
}

TEST(NoiseBlankerSettings, ThresholdFallsLinearlyWithSensitivity)
{
    // The threshold is 30 - 20 * sensitivity in dB, with the sensitivity first held to 0..1: 0.5
    // gives 20, and 2 counts as 1 and gives 10.
    const std::pair<double, double> cases[] = {{0, 30}, {0.5, 20}, {1, 10}, {2, 10}, {-1, 30}};
    for (const auto& [s, db] : cases)
        EXPECT_DOUBLE_EQ(nb::threshold_db(s), db) << s;
}

// ----------------------------------------------------------- prediction model

TEST(NoiseBlankerModel, NeedsMoreThanTwiceTheOrderOfFiniteNonZeroSamples)
{
    // The order is 32, so 64 samples are exactly twice the order and not enough; 65 are the fewest
    // that give a model.
    EXPECT_FALSE(nb::estimate_model(noise_block(64, 1, 1)));
    const auto model = nb::estimate_model(noise_block(65, 1, 1));
    ASSERT_TRUE(model);
    // The model is the error filter: a leading 1 for the sample itself, then 32 coefficients for
    // the ones before it.
    EXPECT_EQ(model->size(), 33u);
    EXPECT_EQ((*model)[0], Complex(1, 0));
    // Silence has no power to fit a predictor to, so there is no model, and callers must check the
    // result before using it.
    EXPECT_FALSE(nb::estimate_model(std::vector<Complex>(3600)));
    auto with_nan = noise_block(3600, 1, 2);
    with_nan[1000] = Complex(std::nan(""), 0);
    EXPECT_FALSE(nb::estimate_model(with_nan));
}

TEST(NoiseBlankerModel, SingleSamplePulsePeaksTheDetectorAtItsOwnIndex)
{
    auto x = noise_block(3600, 1e-3, 3, {{-9000, 1.0}, {0, 0.5}, {4000, 0.2}});
    EXPECT_FALSE(nb::estimate_model(x) == std::nullopt);
    const std::size_t at = 1800;
    // The pulse is about 0.36 strong, weaker than the strongest carrier, so the level alone would
    // not show it. It stands out because the carriers are predictable and the pulse is not.
    x[at] += Complex(0.3, -0.2);
    const auto model = nb::estimate_model(x);
    ASSERT_TRUE(model);
    const auto d = nb::detector(x, *model);
    ASSERT_EQ(d.size(), x.size());
    // A second difference needs a sample on both sides, so the two ends are set to zero and cannot
    // trigger.
    EXPECT_EQ(d.front(), 0.0);
    EXPECT_EQ(d.back(), 0.0);
    // The forward error rings after the pulse and the backward error before it. Taking the smaller
    // of the two leaves a peak where both are high, at the pulse itself.
    const auto peak = std::size_t(std::max_element(d.begin(), d.end()) - d.begin());
    EXPECT_EQ(peak, at);
    // The second difference gives each neighbour half the weight of the sample itself, so a lone
    // pulse reaches about half its height one sample away; the factor 1.5 leaves room for noise.
    EXPECT_LT(d[at - 1], d[at] / 1.5);
    EXPECT_LT(d[at + 1], d[at] / 1.5);
    for (double v : d)
        EXPECT_GE(v, 0.0);
    // without the pulse no end sticks out
    const auto clean = noise_block(3600, 1e-3, 3, {{-9000, 1.0}, {0, 0.5}, {4000, 0.2}});
    const auto dc = nb::detector(clean, *nb::estimate_model(clean));
    std::vector<double> sorted(dc.begin(), dc.end());
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_LT(*std::max_element(dc.begin(), dc.end()), 10 * median);
    EXPECT_EQ(nb::detector(std::vector<Complex>(2, Complex(1, 1)), *model), std::vector<double>(2, 0.0));
}

// The model solves the normal equations of the block's own autocorrelation
// (summed here lag by lag), and the detector is the smaller second difference
// of the two prediction errors (summed here tap by tap); lengths around the
// filters' four-sample steps and a block shorter than the filter.
TEST(NoiseBlankerModel, ModelAndDetectorFollowTheirSums)
{
    const std::size_t p = std::size_t(nb::MODEL_ORDER);
    // The detector needs a model even for the block of 5 samples, which is too short for its own,
    // so all lengths share this one.
    const auto reference_model = nb::estimate_model(noise_block(3600, 0.1, 7, {{1500, 1.0}, {-7000, 0.4}}));
    ASSERT_TRUE(reference_model);
    for (const std::size_t n : {5u, 65u, 66u, 67u, 68u, 101u, 3600u}) {
        SCOPED_TRACE(n);
        // Gaussian noise under carriers: no sample reaches the clip level
        const auto x = noise_block(n, 0.1, unsigned(n), {{1500, 1.0}, {-7000, 0.4}});
        if (n > 2 * p) {
            const auto model = nb::estimate_model(x);
            ASSERT_TRUE(model);
            std::vector<Complex> r(p + 1);
            for (std::size_t k = 0; k <= p; ++k) {
                for (std::size_t j = 0; j + k < n; ++j)
                    r[k] += x[j + k] * std::conj(x[j]);
                // Dividing by n at all lags, not by the n - k terms summed, keeps the matrix of
                // the normal equations positive semidefinite.
                r[k] /= double(n);
            }
            // Lag 0 is the matrix diagonal; raising it slightly keeps the equations solvable when
            // a few pure carriers would make them nearly singular.
            r[0] = r[0].real() * (1 + nb::MODEL_LOADING);
            // Equation i says r[i] plus the sum of r[i - j] * a[j] is zero. Negative lags are the
            // conjugates of the positive ones, so r needs no entries for them.
            for (std::size_t i = 1; i <= p; ++i) {
                Complex lhs = r[i];
                for (std::size_t j = 1; j <= p; ++j)
                    lhs += (i >= j ? r[i - j] : std::conj(r[j - i])) * (*model)[j];
                EXPECT_LT(std::abs(lhs), 1e-9 * r[0].real()) << "equation " << i;
            }
        }
        const auto& a = *reference_model;
        // Samples outside the block count as zero, which is how the filters run in and out at its
        // ends.
        auto at = [&](std::ptrdiff_t k) { return k < 0 || k >= std::ptrdiff_t(n) ? Complex() : x[std::size_t(k)]; };
        std::vector<Complex> forward(n), backward(n);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i <= p; ++i) {
                forward[k] += a[i] * at(std::ptrdiff_t(k) - std::ptrdiff_t(i));
                // The backward error uses the conjugated coefficients on the samples that follow,
                // since a stationary signal reversed in time has the conjugated autocorrelation.
                backward[k] += std::conj(a[i]) * at(std::ptrdiff_t(k + i));
            }
        const auto d = nb::detector(x, a);
        ASSERT_EQ(d.size(), n);
        EXPECT_EQ(d[0], 0.0);
        EXPECT_EQ(d[n - 1], 0.0);
        for (std::size_t k = 1; k + 1 < n; ++k) {
            const double df = std::abs(forward[k] - (forward[k - 1] + forward[k + 1]) * 0.5);
            const double db = std::abs(backward[k] - (backward[k - 1] + backward[k + 1]) * 0.5);
            EXPECT_NEAR(d[k], std::min(df, db), 1e-12) << "sample " << k;
        }
    }
}

// The clipping, the magnitudes and the detector's second differences run as
// vector loops; each value must be what one sample at a time gives, bit for
// bit. Bursts above the clip level, lengths around the four-sample steps.
TEST(NoiseBlankerModel, VectorLoopsGiveTheScalarValuesBitForBit)
{
    const std::size_t p = std::size_t(nb::MODEL_ORDER);
    for (const std::size_t n : {67u, 68u, 69u, 70u, 3600u}) {
        SCOPED_TRACE(n);
        auto x = noise_block(n, 0.1, unsigned(n), {{1500, 0.3}});
        // One sample in 29 is about 3.4 %, less than the 5 % above the percentile. The percentile
        // therefore falls among the ordinary samples and the bursts lie beyond the clip level.
        for (std::size_t k = 3; k < n; k += 29)
            x[k] *= 40.0;  // far above three times the 95th percentile
        // the model: magnitudes, the percentile, the clipped block, then its
        // autocorrelation in the kernel's order (four partial sums, the rest)
        std::vector<double> mag(n);
        for (std::size_t k = 0; k < n; ++k)
            mag[k] = std::sqrt(x[k].real() * x[k].real() + x[k].imag() * x[k].imag());
        auto sorted = mag;
        std::sort(sorted.begin(), sorted.end());
        // The percentile is interpolated between ranks: for n = 67, 0.95 * 66 = 62.7, seven tenths
        // of the way from sorted[62] to sorted[63]. A whole h skips the second rank, so the last
        // rank would not read past the end.
        const double h = nb::MODEL_CLIP_PERCENTILE / 100.0 * double(n - 1);
        const std::size_t j = std::size_t(std::floor(h));
        const double percentile = sorted[j] + (h > double(j) ? (h - double(j)) * (sorted[j + 1] - sorted[j]) : 0.0);
        const double clip = nb::MODEL_CLIP * percentile;
        std::vector<Complex> c(n);
        std::size_t clipped = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Up to the clip level the quotient is exactly 1 and the sample stays bit for bit;
            // above it the sample is scaled down to the level with its phase kept. The maximum
            // also avoids dividing by a zero magnitude.
            c[k] = x[k] * std::min(1.0, clip / std::max(mag[k], clip));
            clipped += mag[k] > clip;
        }
        // Without clipped samples the comparison would pass and prove nothing about the clipping
        // loop.
        ASSERT_GT(clipped, n / 40);
        std::vector<Complex> r(p + 1);
        for (std::size_t k = 0; k <= p; ++k) {
            // For n = 67 and lag 0 the four sums take 64 samples and the last 3 are added
            // afterwards. Floating-point addition depends on its order, so another grouping would
            // differ in the last bits.
            const std::size_t m = n - k, body = m / 4 * 4;
            double sr[4] = {}, si[4] = {};
            for (std::size_t s = 0; s < body; ++s) {
                sr[s % 4] += c[s + k].real() * c[s].real() + c[s + k].imag() * c[s].imag();
                si[s % 4] += c[s + k].imag() * c[s].real() - c[s + k].real() * c[s].imag();
            }
            double tr = (sr[0] + sr[1]) + (sr[2] + sr[3]), ti = (si[0] + si[1]) + (si[2] + si[3]);
            for (std::size_t s = body; s < m; ++s) {
                tr += c[s + k].real() * c[s].real() + c[s + k].imag() * c[s].imag();
                ti += c[s + k].imag() * c[s].real() - c[s + k].real() * c[s].imag();
            }
            // Multiplying by 1 / n can round differently from dividing by n, so this form has to
            // match as well.
            r[k] = Complex(tr, ti) * (1.0 / double(n));
        }
        r[0] = r[0].real() * (1 + nb::MODEL_LOADING);
        // The solver writes from a[1] on, so a[0] keeps the 1 it is given here.
        std::vector<Complex> rhs(p), a(p + 1, 1.0);
        // The normal equations with r[i] moved to the right-hand side, hence the minus. The matrix
        // itself takes lags 0 to p - 1; lag p appears only here.
        for (std::size_t k = 0; k < p; ++k)
            rhs[k] = -r[k + 1];
        nb::Workspace ws;
        ASSERT_TRUE(nb::detail::solve_toeplitz(std::span<const Complex>(r).first(p), rhs,
                                               std::span<Complex>(a).subspan(1), ws));
        const auto model = nb::estimate_model(x);
        ASSERT_TRUE(model);
        ASSERT_EQ(model->size(), a.size());
        for (std::size_t k = 0; k <= p; ++k)
            ASSERT_EQ((*model)[k], a[k]) << "coefficient " << k;

        // the detector: both errors tap by tap, then the smaller second difference
        auto at = [&](std::ptrdiff_t k) { return k < 0 || k >= std::ptrdiff_t(n) ? Complex() : x[std::size_t(k)]; };
        // Real and imaginary parts are summed separately, one tap after the other, to fix the
        // order of the roundings.
        std::vector<double> fr(n), fi(n), br(n), bi(n);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i <= p; ++i) {
                const double cr = a[i].real(), ci = a[i].imag();
                const Complex f = at(std::ptrdiff_t(k) - std::ptrdiff_t(i)), b = at(std::ptrdiff_t(k + i));
                fr[k] += cr * f.real() - ci * f.imag();
                fi[k] += cr * f.imag() + ci * f.real();
                br[k] += cr * b.real() + ci * b.imag();
                bi[k] += cr * b.imag() - ci * b.real();
            }
        const auto d = nb::detector(x, a);
        for (std::size_t k = 1; k + 1 < n; ++k) {
            const double dfr = fr[k] - (fr[k - 1] + fr[k + 1]) * 0.5, dfi = fi[k] - (fi[k - 1] + fi[k + 1]) * 0.5;
            const double dbr = br[k] - (br[k - 1] + br[k + 1]) * 0.5, dbi = bi[k] - (bi[k - 1] + bi[k + 1]) * 0.5;
            // The smaller square is chosen first and one root taken at the end, which selects the
            // same error as comparing magnitudes.
            ASSERT_EQ(d[k], std::sqrt(std::min(dfr * dfr + dfi * dfi, dbr * dbr + dbi * dbi))) << "sample " << k;
        }
    }
}

TEST(NoiseBlankerModel, GapFillingFollowsTheCarriers)
{
    const std::vector<std::pair<double, double>> carriers = {{-9000, 1.0}, {1000, 0.5}};
    const auto x = noise_block(3600, 1e-4, 4, carriers);
    const auto copy = x;
    const auto model = nb::estimate_model(x);
    ASSERT_TRUE(model);
    const auto clean = noise_block(3600, 0, 4, carriers);
    struct Case {
        std::size_t low, high;
    };
    // case A in the middle, short gaps at either end; a long gap is
    // predicted from both sides, accurate where its prediction starts
    for (const Case c : {Case{1700, 1760}, Case{0, 20}, Case{3580, 3600}, Case{1000, 2100}}) {
        const auto fill = nb::interpolate(x, *model, c.low, c.high);
        ASSERT_EQ(fill.size(), c.high - c.low);
        // The checked edge is half the gap, at most 30 samples: the gap of 60 is checked in full,
        // the one of 1100 for 30 samples at each end. Deep inside a long gap the prediction may
        // drift.
        const std::size_t edge = std::min<std::size_t>(fill.size() / 2, 30);
        double worst = 0;
        for (std::size_t k = 0; k < fill.size(); ++k)
            if (k < edge || k >= fill.size() - edge)
                worst = std::max(worst, std::abs(fill[k] - clean[c.low + k]));
        EXPECT_LT(worst, 0.03) << c.low << ".." << c.high;  // 2 % of the carriers
    }
    EXPECT_EQ(x, copy);
    // A gap as long as the block leaves no samples to predict from on either side, and the fill is
    // zeros.
    const auto whole = nb::interpolate(x, *model, 0, x.size());
    EXPECT_EQ(whole, std::vector<Complex>(x.size()));
}

TEST(NoiseBlankerModel, RampAndExtrapolation)
{
    EXPECT_NEAR(nb::detail::ramp(1).at(0), 0.5, 1e-15);
    // Value i is 0.5 - 0.5 * cos(pi * (i + 1) / (n + 1)), so the ramp stays strictly between 0 and
    // 1. Mirrored values add up to 1, which lets two predictions be cross-faded without a change
    // in level.
    const auto r3 = nb::detail::ramp(3);
    const double c = std::cos(std::numbers::pi / 4);
    EXPECT_NEAR(r3[0], 0.5 - 0.5 * c, 1e-15);
    EXPECT_NEAR(r3[1], 0.5, 1e-15);
    EXPECT_NEAR(r3[2], 0.5 + 0.5 * c, 1e-15);
    // y[k] = 0.5 y[k-1] - 0.25 y[k-2]... from a history shorter than p: older samples are zero
    const std::vector<Complex> model = {1.0, -0.5, 0.25};
    // The next sample is minus the sum of the later coefficients times the samples before it, and
    // each new value joins the history for the following one.
    const auto y = nb::detail::extrapolate(std::vector<Complex>{2.0}, model, 2);
    EXPECT_EQ(y[0], Complex(1.0));  // 0.5 * 2 - 0.25 * 0
    EXPECT_EQ(y[1], Complex(0.0));  // 0.5 * 1 - 0.25 * 2
    EXPECT_EQ(nb::detail::second_difference(std::vector<Complex>(2, 1.0)), std::vector<double>(2, 0.0));
}

// ----------------------------------------------------------- block processing

TEST(NoiseBlankerPulses, StretchesJoinAcrossTheMergeGapAndLongOnesAreLeft)
{
    struct Case {
        std::vector<std::size_t> hot;
        int merge_gap, max_width;
        std::vector<std::size_t> starts, stops;
    };
    const Case cases[] = {
        {{10, 23}, 12, 144, {10}, {24}},       // 12 samples between: one
        {{10, 24}, 12, 144, {10, 24}, {11, 25}},  // 13 between: two
        {{0, 5, 200}, 2, 10, {0, 5, 200}, {1, 6, 201}},
        {{10, 11, 12, 13}, 1, 3, {}, {}},      // 4 wide, max 3: dropped whole
        {{}, 2, 10, {}, {}},
    };
    for (const Case& c : cases) {
        // Stretches are half open: a hot sample at 23 gives a stop of 24. Quiet samples are
        // counted from one stop to the next start.
        std::vector<double> d(300, 0.0);
        for (auto k : c.hot)
            d[k] = 2.0;
        const auto p = nb::NoiseBlanker::find_pulses(d, 1.0, c.merge_gap, c.max_width);
        EXPECT_EQ(p.starts, c.starts);
        EXPECT_EQ(p.stops, c.stops);
    }
}

// A block of weak noise with bursts of random samples `amplitude` strong:
// each burst of w samples makes a detector stretch of w + 2 samples.
struct Burst {
    std::size_t at, width;
    double amplitude = 1.0;
};
std::vector<Complex> with_bursts(std::size_t n, const std::vector<Burst>& bursts, unsigned seed = 7)
{
    auto x = noise_block(n, 1e-3, seed);
    // The phases come from a second generator, so the noise around the bursts is the same as
    // noise_block gives for this seed.
    std::mt19937 gen(seed + 100);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    for (const Burst& b : bursts)
        for (std::size_t k = b.at; k < b.at + b.width; ++k)
            x[k] = std::polar(b.amplitude, phase(gen));
    return x;
}

TEST(NoiseBlankerProcess, GuardWidthAndMergeGapFollowTheSampleRate)
{
    struct Case {
        double rate;
        std::size_t overlap, core;
        int guard, max_width, merge_gap;
    };
    // The expected values are the default times in samples: 0.1 ms at 48000 Hz is 4.8, rounded to
    // 5, and 3 ms is 144. The merge gap does not scale with the rate: five times the rate gives
    // 50, not 60.
    for (const Case c : {Case{48000, 600, 2400, 5, 144, 12}, Case{240000, 3000, 12000, 24, 720, 50}}) {
        const std::size_t n = c.core + 2 * c.overlap, mid = c.overlap + c.core / 2;
        nb::NoiseBlanker zero(Json{{"fill", "zero"}});
        // one burst: its stretch and a guard on each side are blanked
        auto x = with_bursts(n, {{mid, 20}});
        EXPECT_EQ(zero.process(x, c.rate, c.overlap, c.overlap + c.core), 1);
        // The burst of 20 makes a stretch of 22, so 32 samples are blanked at 48000 Hz and 70 at
        // 240000 Hz.
        EXPECT_EQ(zero.blanked_samples(), 22 + 2 * c.guard) << c.rate;
        for (std::size_t k = mid - 1; k < mid + 21; ++k)
            ASSERT_EQ(x[k], Complex(0, 0)) << k;
        // The stretch starts at mid - 1 and the guard lies before it, so this is the first sample
        // outside the blanked range.
        EXPECT_NE(x[mid - 2 - std::size_t(c.guard)], Complex(0, 0));
        // the widest stretch kept, one sample more left alone
        for (const auto& [width, events] : {std::pair{std::size_t(c.max_width) - 2, 1}, {std::size_t(c.max_width) - 1, 0}}) {
            // The state carries over between blocks, so it is cleared before each case to keep one
            // result from shifting the next.
            zero.reset();
            auto y = with_bursts(n, {{mid, width}});
            EXPECT_EQ(zero.process(y, c.rate, c.overlap, c.overlap + c.core), events) << c.rate << " " << width;
        }
        // two single samples with merge_gap quiet samples between their
        // stretches: one event (weak enough that the prediction error one
        // leaves behind stays below the threshold)
        for (const auto& [gap, events] : {std::pair{c.merge_gap, 1}, {c.merge_gap + 1, 2}}) {
            zero.reset();
            // A single sample makes a stretch of three, so a distance of gap + 3 leaves exactly
            // gap quiet samples: with 12, the second pulse sits 15 samples after the first.
            auto y = with_bursts(n, {{mid, 1, 0.1}, {mid + std::size_t(gap) + 3, 1, 0.1}});
            EXPECT_EQ(zero.process(y, c.rate, c.overlap, c.overlap + c.core), events) << c.rate << " " << gap;
        }
    }
}

TEST(NoiseBlankerProcess, InterpolationRestoresTheCarrierUnderAPulse)
{
    const std::vector<std::pair<double, double>> carriers = {{0, 0.3}, {-9000, 0.5}};
    auto x = noise_block(3600, 1e-4, 9, carriers);
    // Copied before the pulse is added, so the result is compared with the noise and carriers that
    // were really there.
    const auto clean = x;
    for (std::size_t k = 1500; k < 1510; ++k)
        x[k] += std::polar(3.0, double(k));
    nb::NoiseBlanker blanker;
    EXPECT_EQ(blanker.process(x, 48000, 600, 3000), 1);
    double worst = 0;
    // The blanked range is about 1494 to 1515, the stretch and its guards; the wider window also
    // covers its joins with the untouched samples.
    for (std::size_t k = 1490; k < 1520; ++k)
        worst = std::max(worst, std::abs(x[k] - clean[k]));
    EXPECT_LT(worst, 0.01);
}

TEST(NoiseBlankerProcess, OffEmptyOrUnmodelledBlocksAreLeftAlone)
{
    auto x = with_bursts(3600, {{1800, 5}});
    const auto copy = x;
    nb::NoiseBlanker off(Json{{"enabled", false}});
    EXPECT_EQ(off.process(x, 48000, 600, 3000), 0);
    nb::NoiseBlanker on;
    // An empty core and a sample rate of zero are both turned away before anything is counted, so
    // the core counter stays at 0.
    EXPECT_EQ(on.process(x, 48000, 600, 600), 0);
    EXPECT_EQ(on.process(x, 0, 600, 3000), 0);
    EXPECT_EQ(x, copy);
    EXPECT_EQ(on.core_samples(), 0);
    std::vector<Complex> silent(3600);
    on.set_counters(0, 0, 0, 6.0);
    // A silent block gives no model, but its time still counts: the core samples are added and the
    // back-off falls by 0.3 dB to 5.7. Nothing enters the history.
    EXPECT_EQ(on.process(silent, 48000, 600, 3000), 0);
    EXPECT_EQ(on.core_samples(), 2400);
    EXPECT_DOUBLE_EQ(on.backoff_db(), 6.0 - 6.0 * 2400 / 48000);
    EXPECT_EQ(on.history_size(), 0u);
}

TEST(NoiseBlankerProcess, TooMuchBlankedRaisesTheThresholdInSteps)
{
    // pulses over a third of the core: the back-off climbs until they fall below the threshold
    std::vector<Burst> bursts;
    // The 59 bursts of 15 samples cover 885 of the 2400 core samples, about 37 %, well over the
    // default limit of 15 %. The 23 quiet samples between stretches exceed the merge gap, so they
    // stay separate pulses.
    for (std::size_t at = 620; at < 2980; at += 40)
        bursts.push_back({at, 15});
    auto x = with_bursts(3600, bursts);
    nb::NoiseBlanker blanker;
    blanker.process(x, 48000, 600, 3000);
    EXPECT_GT(blanker.backoff_db(), 0.0);
    EXPECT_EQ(std::fmod(blanker.backoff_db(), nb::BACKOFF_STEP_DB), 0.0);
    EXPECT_LE(blanker.backoff_db(), nb::BACKOFF_MAX_DB);
}

TEST(NoiseBlankerProcess, ReportsOnceASecondOfCoreSamples)
{
    nb::NoiseBlanker blanker;
    // One core sample short of a second at 48000 Hz, so no report is due yet.
    blanker.set_counters(10, 1000, 47999, 3.0);
    EXPECT_FALSE(blanker.take_report(48000));
    blanker.set_counters(10, 1000, 50000, 3.0);
    // Without a sample rate a second cannot be measured, so there is no report, and the counters
    // stay as they are for the next call.
    EXPECT_FALSE(blanker.take_report(0));
    const auto report = blanker.take_report(48000);
    ASSERT_TRUE(report);
    // The rates refer to the time actually counted and not to a round second: 10 events in 50000 /
    // 48000 s are 9.6 per second, and 1000 of 50000 samples are 2 %.
    EXPECT_DOUBLE_EQ(report->events_per_second, 9.6);
    EXPECT_DOUBLE_EQ(report->percent_blanked, 2.0);
    EXPECT_DOUBLE_EQ(report->backoff_db, 3.0);
    // Taking a report starts a new count, so a second call straight after finds nothing due.
    EXPECT_EQ(blanker.core_samples(), 0);
    EXPECT_FALSE(blanker.take_report(48000));
}

}  // namespace
