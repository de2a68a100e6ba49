// The AM co-channel eliminator: settings, geometry, carrier band, detection
// and ordering, stream timing, the null and its independence from how the
// stream is cut.
#include "radio/cochannel_eliminator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

namespace {

namespace ce = cochannel_eliminator;
using Complex = std::complex<double>;
using Json = json_value::Json;
constexpr double kPi = std::numbers::pi;

// An AM station: carrier at carrier_hz, `depth` modulation at tone_hz.
struct Station {
    double carrier_hz, amplitude, tone_hz, depth, phase;
};
Complex sample(const std::vector<Station>& stations, std::int64_t n, double rate = 48000)
{
    Complex v = 0;
    const double t = double(n) / rate;
    for (const Station& s : stations)
        v += s.amplitude * (1 + s.depth * std::cos(2 * kPi * s.tone_hz * t)) *
             std::polar(1.0, 2 * kPi * s.carrier_hz * t + s.phase);
    return v;
}

// Feeds blocks of 3600 (cores of 2400) and gathers the output cores.
struct Stream {
    explicit Stream(double rate_ = 48000, int overlap_ = 600) : rate(rate_), overlap(overlap_) {}

    double rate;
    int overlap;
    ce::CochannelEliminator e{rate, overlap};
    std::vector<Station> stations;
    std::int64_t next = 0;
    std::vector<Complex> out;
    std::vector<std::optional<double>> suppressed;

    void blocks(int count, bool enabled)
    {
        const int core = int(rate / 20);
        std::vector<Complex> b(std::size_t(core + 2 * overlap));
        for (int k = 0; k < count; ++k) {
            for (std::size_t i = 0; i < b.size(); ++i)
                b[i] = sample(stations, next - overlap + std::int64_t(i), rate);
            e.process(b, enabled, std::nullopt);
            out.insert(out.end(), b.begin() + overlap, b.end() - overlap);
            suppressed.push_back(e.suppressed_hz());
            next += core;
        }
    }
    // Level of the output against the input at hz over the last `count` samples, dB.
    double drop_db(double hz, std::size_t count) const
    {
        Complex in = 0, got = 0;
        for (std::size_t i = out.size() - count; i < out.size(); ++i) {
            const Complex turn = std::polar(1.0, -2 * kPi * hz * double(i) / rate);
            got += out[i] * turn;
            in += sample(stations, std::int64_t(i) - e.delay, rate) * turn;
        }
        return 20 * std::log10(std::abs(got) / std::abs(in));
    }
};

TEST(CochannelSettings, SanitizeKeepsBothKeysWithinTheirLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Json given;
        double restore, search;
    };
    const Case cases[] = {
        {Json(), 4.0, 12.0},
        {Json(3), 4.0, 12.0},
        {Json::array({1}), 4.0, 12.0},
        {{{"restore_db", "loud"}}, 4.0, 12.0},
        {{{"restore_db", nan}}, 4.0, 12.0},
        {{{"restore_db", -3}, {"search_hz", 200}}, 0.0, 80.0},
        {{{"restore_db", "7.3"}}, 7.3, 12.0},
        {{{"restore_db", 2}, {"other", 1}}, 2.0, 12.0},
    };
    for (const Case& c : cases) {
        const Json s = ce::sanitize(c.given);
        ASSERT_EQ(s.size(), 2u) << c.given;
        EXPECT_DOUBLE_EQ(s["restore_db"].get<double>(), c.restore) << c.given;
        EXPECT_DOUBLE_EQ(s["search_hz"].get<double>(), c.search) << c.given;
    }
}

TEST(CochannelEliminator, GeometryAtTheAmIf)
{
    ce::CochannelEliminator e(48000, 600);
    EXPECT_EQ(e.dec, 240);
    EXPECT_EQ(e.fs_dec, 200.0);
    EXPECT_EQ(e.nperseg, 1024);
    EXPECT_EQ(e.hop, 256);
    EXPECT_DOUBLE_EQ(e.ola_norm, 1.5);
    EXPECT_EQ(e.smooth, 38);
    EXPECT_EQ(e.carrier_side, 50);
    EXPECT_EQ(e.carrier_taps.size(), 101u);
    EXPECT_EQ(e.low_side, 4800);
    EXPECT_EQ(e.back, 23712);
    EXPECT_EQ(e.delay, 24312);
    EXPECT_NEAR(e.latency_s(), 0.5065, 1e-12);
    EXPECT_TRUE(e.matches(48000, 600));
    EXPECT_FALSE(e.matches(48000, 512));
    EXPECT_FALSE(e.matches(240000, 600));
    EXPECT_NEAR(*e.max_gain, std::pow(10, 0.4), 1e-12);
    e.set_settings({{"restore_db", 0}});
    EXPECT_FALSE(e.max_gain);
}

// The carrier band against its definition: the raised-cosine response on an
// nfft grid, inverse-transformed by direct sums, Kaiser-tapered, normalised.
std::vector<double> band_reference(int side, double half_bw, double fs, std::size_t nfft)
{
    const std::size_t length = std::size_t(2 * side + 1);
    std::vector<double> response(nfft);
    for (std::size_t k = 0; k < nfft; ++k) {
        const double f = double(k < nfft / 2 ? k : nfft - k) * fs / double(nfft);
        const double mask = std::clamp((half_bw + 0.5 * half_bw - f) / half_bw, 0.0, 1.0);
        response[k] = 0.5 - 0.5 * std::cos(kPi * mask);
    }
    std::vector<double> taps(length);
    for (int d = -side; d <= side; ++d) {
        double h = 0;
        for (std::size_t k = 0; k < nfft; ++k)
            h += response[k] * std::cos(2 * kPi * double(k) * d / double(nfft));
        const double x = 2.0 * (d + side) / double(length - 1) - 1.0;
        taps[std::size_t(d + side)] = h * std::cyl_bessel_i(0.0, 8 * std::sqrt(1 - x * x));
    }
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (double& t : taps)
        t /= sum;
    return taps;
}

TEST(CochannelCarriers, BandTapsOnTheirDesignGrid)
{
    struct Case {
        int side;
        double half_bw, fs;
        std::size_t nfft;
    };
    for (const Case c : {Case{50, 0.3, 200, 1024}, Case{1, 0.3, 200, 32}, Case{25, 5, 1000, 512}}) {
        const auto taps = ce::_band_taps(c.side, c.half_bw, c.fs);
        ASSERT_EQ(taps.size(), std::size_t(2 * c.side + 1));
        EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-12);
        const auto reference = band_reference(c.side, c.half_bw, c.fs, c.nfft);
        for (std::size_t i = 0; i < taps.size(); ++i) {
            EXPECT_NEAR(taps[i], reference[i], 1e-12) << c.side << " " << i;
            EXPECT_NEAR(taps[i], taps[taps.size() - 1 - i], 1e-15);
        }
    }
}

std::vector<Complex> tones(std::size_t n, const std::vector<std::pair<double, double>>& hz_amplitude, double fs = 200)
{
    std::vector<Complex> h(n);
    for (std::size_t m = 0; m < n; ++m)
        for (const auto& [hz, a] : hz_amplitude)
            h[m] += std::polar(a, 2 * kPi * hz * double(m) / fs);
    return h;
}

TEST(CochannelCarriers, DetectionFindsCarriersAndDropsMirroredSidebands)
{
    // lines lie 200 / 8000 = 0.025 Hz apart
    // a tone on a line: its neighbours are equal within rounding, the refinement moves nothing
    const auto on_line = ce::detect_carriers(tones(1000, {{2.5, 1.0}}), 200, 12);
    ASSERT_EQ(on_line.size(), 1u);
    EXPECT_NEAR(on_line[0], 2.5, 1e-9);
    // the line at exactly the search range is outside it
    for (double f : ce::detect_carriers(tones(1000, {{12.0, 1.0}}), 200, 12))
        EXPECT_GT(std::abs(f - 12.0), 0.2);
    const auto wider = ce::detect_carriers(tones(1000, {{12.0, 1.0}}), 200, 12.5);
    ASSERT_FALSE(wider.empty());
    EXPECT_NEAR(wider[0], 12.0, 1e-9);
    EXPECT_TRUE(ce::detect_carriers(std::vector<Complex>(1000), 200, 12).empty());
    struct Case {
        std::vector<std::pair<double, double>> others;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{{2.0, 0.1}, {-2.1, 0.1}}, {0.0}},
        {{{2.0, 0.1}, {-2.2, 0.1}}, {0.0, 2.0, -2.2}},
        {{{2.0, 0.1}, {-2.05, 0.1}, {5.0, 0.1}}, {0.0, 5.0}},
        {{{4.0, std::pow(10, -30.0 / 20)}}, {0.0, 4.0}},
        {{{4.0, std::pow(10, -40.0 / 20)}}, {0.0}},
    };
    for (const Case& c : cases) {
        auto all = c.others;
        all.insert(all.begin(), {0.0, 1.0});
        const auto found = ce::detect_carriers(tones(1000, all), 200, 12);
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(found[i], c.expected[i], 0.01);
    }
}

// The eliminator keeps one detection's plans and window for the next: a
// history of another length in between, and one of the same length after
// it, find what a detection of its own finds, to the bit.
TEST(CochannelCarriers, ADetectionWithTheKeptPlanFindsWhatAFreshOneFinds)
{
    ce::DetectWork work;
    struct Call {
        std::size_t n;
        std::vector<std::pair<double, double>> hz_amplitude;
    };
    const Call calls[] = {
        {1000, {{0.0, 1.0}, {2.2, 0.1}, {-3.7, 0.05}}},
        {1000, {{1.3, 1.0}, {-6.1, 0.2}}},
        {1201, {{0.4, 1.0}, {5.0, 0.1}}},
        {1000, {{-0.8, 1.0}, {4.4, 0.3}, {9.9, 0.01}}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.n);
        const auto history = tones(c.n, c.hz_amplitude);
        const auto fresh = ce::detect_carriers(history, 200, 12);
        const auto kept = ce::detect_carriers(history, 200, 12, work);
        ASSERT_FALSE(fresh.empty());
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i)
            EXPECT_EQ(std::memcmp(&kept[i], &fresh[i], sizeof(double)), 0) << kept[i] << " " << fresh[i];
        EXPECT_EQ(work.length, 8 * c.n);
    }
}

// Only the lines near 0 Hz are looked at: a carrier just inside the search
// range on either side is found, one just outside is not, for narrow and wide
// ranges and one wider than the band (every line looked at).
TEST(CochannelCarriers, CarriersJustInsideTheSearchRangeAreFoundAndJustOutsideAreNot)
{
    struct Case {
        double fs, search_hz, inside_hz, outside_hz;
    };
    const Case cases[] = {
        {200, 12, 11.0, 13.0},
        {200, 2, 1.6, 2.6},
        {200, 80, 78.5, 82.0},
        {100, 80, 45.0, 0},  // the range holds the whole band
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search_hz);
        // the lower one not the mirror of the upper one, which would count as a sideband
        const double lower_hz = -(c.inside_hz - 0.4);
        std::vector<std::pair<double, double>> tones_hz = {{0.0, 1.0}, {c.inside_hz, 0.1}, {lower_hz, 0.05}};
        if (c.outside_hz != 0)
            tones_hz.push_back({-c.outside_hz, 0.1});
        const auto history = tones(1000, tones_hz, c.fs);
        const auto found = ce::detect_carriers(history, c.fs, c.search_hz);
        auto near = [&](double hz) {
            return std::any_of(found.begin(), found.end(), [&](double f) { return std::abs(f - hz) < 0.05; });
        };
        EXPECT_TRUE(near(0.0));
        EXPECT_TRUE(near(c.inside_hz));
        EXPECT_TRUE(near(lower_hz));
        if (c.outside_hz != 0) {
            EXPECT_FALSE(near(-c.outside_hz));
        }
        EXPECT_EQ(found.size(), 3u);
    }
}

TEST(CochannelCarriers, OrderingAndTheStationPutBack)
{
    using V = std::vector<double>;
    const V three = {5.0, 7.0, 2.0};
    EXPECT_EQ(ce::strong_first(three, std::nullopt), three);
    EXPECT_EQ(ce::strong_first(three, 7.3), (V{7.0, 5.0, 2.0}));
    EXPECT_EQ(ce::strong_first(three, 4.0), (V{4.0, 5.0, 7.0, 2.0}));
    EXPECT_EQ(ce::strong_first(three, 5.5), (V{5.5, 5.0, 7.0, 2.0}));
    EXPECT_EQ(ce::strong_first(V{}, 4.0), (V{4.0}));
    EXPECT_EQ(ce::strong_first(V{5.0, 5.5}, 5.25), (V{5.0, 5.5}));
    EXPECT_EQ(ce::choose_target(three, std::nullopt), 7.0);
    EXPECT_EQ(ce::choose_target(three, 5.3), std::nullopt);
    EXPECT_EQ(ce::choose_target(three, 2.4), 2.0);
    EXPECT_EQ(ce::choose_target(three, 3.0), 3.0);
    EXPECT_EQ(ce::choose_target(V{5.0}, std::nullopt), std::nullopt);
    EXPECT_EQ(ce::choose_target(V{5.0}, 9.0), 9.0);
}

TEST(CochannelEliminator, AFreshStreamIsSilentForTheDelayThenDelayedUntilCarriersAreFound)
{
    Stream s;
    s.stations = {{0.0, 1.0, 1000, 0.5, 0.3}};
    s.blocks(99, true);
    for (std::size_t i = 0; i < 24312; ++i)
        ASSERT_EQ(s.out[i], Complex(0, 0)) << i;
    for (std::size_t i = 24312; i < s.out.size(); i += 97)
        ASSERT_EQ(s.out[i], sample(s.stations, std::int64_t(i) - 24312)) << i;
    for (const auto& hz : s.suppressed)
        EXPECT_FALSE(hz);
    s.blocks(1, true);  // the 100th block brings 5 s of history: the first detection
    ASSERT_TRUE(s.suppressed.back());
    EXPECT_NEAR(*s.suppressed.back(), 0.0, 0.05);
}

TEST(CochannelEliminator, ACarrierChosenByHandIsTakenOutFromThe22ndBlock)
{
    Stream s;
    s.stations = {{2.0, 1.0, 1000, 0.5, 0.0}};
    s.e.set_manual_carrier(2.0);
    s.blocks(22, true);
    for (std::size_t k = 0; k < 21; ++k)
        EXPECT_FALSE(s.suppressed[k]) << k;
    EXPECT_EQ(s.suppressed[21], 2.0);
    // off: the block itself, and the history goes on
    std::vector<Complex> b(3600, Complex(0.25, 0.5));
    const std::int64_t n = s.e.n;
    s.e.process(b, false, std::nullopt);
    EXPECT_EQ(b, std::vector<Complex>(3600, Complex(0.25, 0.5)));
    EXPECT_EQ(s.e.n, n + 2400);
    EXPECT_FALSE(s.e.suppressed_hz());
}

TEST(CochannelEliminator, ALoneStationIsNulled)
{
    Stream s;
    s.stations = {{0.0, 1.0, 1000, 0.5, 0.7}};
    s.e.set_manual_carrier(0.0);
    s.blocks(40, true);
    // the 1 kHz sidebands and the carrier of the last two blocks against the input's
    for (double hz : {1000.0, -1000.0, 0.0})
        EXPECT_LT(s.drop_db(hz, 4800), -30.0) << hz;
}

TEST(CochannelEliminator, BinPairsStayBelowHalfTheFrameAtALowIf)
{
    // at 8 kHz the pairs up to 5 kHz would reach past half the frame
    Stream s{8000, 100};
    ASSERT_EQ(s.e.nperseg, 128);
    s.stations = {{0.0, 1.0, 1000, 0.5, 0.7}};
    s.e.set_manual_carrier(0.0);
    s.blocks(60, true);
    for (double hz : {1000.0, -1000.0})
        EXPECT_LT(s.drop_db(hz, 800), -30.0) << hz;
}

TEST(CochannelEliminator, TheOutputDoesNotDependOnWhereTheStreamIsCut)
{
    Stream s;
    s.stations = {{0.0, 1.0, 1000, 0.5, 0.2}, {3.0, 0.2, 700, 0.6, 1.0}};
    s.blocks(60, false);
    const std::vector<double> carriers = {0.0, 3.0};
    const std::int64_t s0 = 70000, s2 = 76000;
    const auto whole = s.e._eliminate(s0, s2, carriers, 3.0);
    double peak = 0;  // of the input
    for (std::int64_t i = s0; i < s2; ++i)
        peak = std::max(peak, std::abs(sample(s.stations, i)));
    for (std::int64_t s1 : {70001, 72345, 75999}) {
        auto joined = s.e._eliminate(s0, s1, carriers, 3.0);
        const auto second = s.e._eliminate(s1, s2, carriers, 3.0);
        joined.insert(joined.end(), second.begin(), second.end());
        ASSERT_EQ(joined.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
            ASSERT_LE(std::abs(joined[i] - whole[i]), 1e-9 * peak) << s1 << " " << i;
    }
    EXPECT_EQ(s.e._eliminate(s0, s0 + 1, carriers, std::nullopt).size(), 1u);
}

// The decimated history averages each run of dec samples straight from the
// cores; a run that spans cores waits in `pending`. Every mean must be the
// plain sum of its samples in order over dec, bit for bit, wherever the
// cores end.
TEST(CochannelEliminator, HistoryMeansEachRunOfSamplesWhereverTheCoresEnd)
{
    ce::CochannelEliminator e(48000, 600);
    const std::size_t d = std::size_t(e.dec);
    ASSERT_GT(d, 2u);
    std::vector<Complex> stream;
    for (const std::size_t n : {std::size_t(1), d - 2, std::size_t(1), std::size_t(2), 3 * d + 5, std::size_t(7),
                                std::size_t(2400), d, std::size_t(0), 2 * d - 1, std::size_t(1)}) {
        std::vector<Complex> core(n);
        for (auto& v : core) {
            const double t = double(stream.size());
            v = Complex(std::sin(0.013 * t) + 1e-3 * t, std::cos(0.7 * t) / 3);
            stream.push_back(v);
        }
        e._take(core);
        const std::size_t runs = stream.size() / d;
        ASSERT_EQ(e.history.size(), runs) << "after " << stream.size();
        for (std::size_t r = 0; r < runs; ++r) {
            Complex sum = 0;
            for (std::size_t i = 0; i < d; ++i)
                sum += stream[r * d + i];
            ASSERT_EQ(e.history[r], sum / double(d)) << "run " << r;
        }
        ASSERT_EQ(e.pending, std::vector<Complex>(stream.begin() + std::ptrdiff_t(runs * d), stream.end()));
    }
}

TEST(CochannelEliminator, ResetsAndTheKeptInput)
{
    Stream s;
    s.stations = {{0.0, 1.0, 1000, 0.5, 0.2}};
    s.blocks(30, false);
    s.e.carriers = {1.0};
    s.e.set_manual_carrier(1.5);
    const std::int64_t n = s.e.n;
    s.e.reset(true);
    EXPECT_EQ(s.e.n, n);
    EXPECT_EQ(s.e.carriers, std::vector<double>{1.0});
    EXPECT_EQ(s.e.stream_start, n);
    EXPECT_EQ(s.e._raw(n - 10, n), std::vector<Complex>(10));
    s.e.reset(false);
    EXPECT_EQ(s.e.n, 0);
    EXPECT_TRUE(s.e.carriers.empty());
    EXPECT_EQ(s.e.manual_carrier(), 1.5);
    // the kept input: zeros before its first sample
    std::vector<Complex> core(2400);
    for (std::size_t i = 0; i < core.size(); ++i)
        core[i] = Complex(double(i + 1), 0);
    s.e._take(core);
    s.e._trim(100);
    EXPECT_EQ(s.e.raw_start, 100);
    s.e._trim(50);
    EXPECT_EQ(s.e.raw_start, 100);
    const auto part = s.e._raw(98, 102);
    EXPECT_EQ(part, (std::vector<Complex>{0.0, 0.0, 101.0, 102.0}));
    EXPECT_EQ(s.e._raw(10, 90), std::vector<Complex>(80));
    // past half of what is kept the dead front is given back; the stream stays whole
    s.e._trim(1300);
    EXPECT_EQ(s.e._raw(1299, 1302), (std::vector<Complex>{0.0, 1301.0, 1302.0}));
    s.e._take(std::span(core).first(2));
    EXPECT_EQ(s.e._raw(2398, 2402), (std::vector<Complex>{2399.0, 2400.0, 1.0, 2.0}));
    // ten means of 240 samples
    EXPECT_EQ(s.e.history.size(), 10u);
}

}  // namespace
