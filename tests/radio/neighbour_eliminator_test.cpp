// Neighbour channel eliminators: the settings of the two sides, the carrier
// loop, the eliminator and the rebuild of the stage's list.
#include "radio/neighbour_eliminator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

namespace ne = neighbour_eliminator;
using Complex = std::complex<double>;
using Json = json_value::Json;
constexpr double kPi = std::numbers::pi;

// The left side holds negative offsets and the right side positive ones, so the sign given in the
// settings gives way to the side's own: 9 on the left becomes -9.
TEST(NeighbourSettings, SidesAreCompletedClampedAndSnapped)
{
    struct Case {
        const char* side;
        const char* key;
        Json given;
        Json expected;
    };
    // Values are snapped to a step and held in a range: 13 kHz is cut to 12.5, and an offset of 0
    // moves out to half a kilohertz. Ties go to the even step counted from the range's lower end,
    // so a depth of 3.5 is half a step above 3 and falls to 3, while 4.5 is one and a half steps
    // above and rises to 5. Text that reads as a number is taken; true and "deep" fall back to the
    // default of 40.
    const Case cases[] = {
        {"left", "offset_khz", 9, -9.0},          {"right", "offset_khz", -9, 9.0},
        {"left", "offset_khz", 0, -0.5},          {"right", "offset_khz", 0, 0.5},
        {"right", "offset_khz", 13, 12.5},        {"right", "offset_khz", 9.04, 9.0},
        {"right", "offset_khz", 9.06, 9.1},       {"left", "bandwidth_khz", 1.25, 1.0},
        {"left", "bandwidth_khz", 1.75, 2.0},     {"left", "bandwidth_khz", 2.25, 2.0},
        {"left", "depth_db", 3.5, 3.0},           {"left", "depth_db", 4.5, 5.0},
        {"left", "depth_db", 2, 3.0},             {"left", "depth_db", 45, 40.0},
        {"left", "bandwidth_khz", 0.2, 1.0},      {"left", "bandwidth_khz", 11.3, 11.0},
        {"left", "depth_db", "12", 12.0},         {"left", "depth_db", true, 40.0},
        {"left", "depth_db", "deep", 40.0},       {"left", "offset_khz", Json::array({1}), nullptr},
    };
    for (const Case& c : cases) {
        // In the bandwidth rows this object names bandwidth_khz twice, and the expected values
        // rest on the first entry being the one kept.
        const Json s = ne::sanitize_side(c.side, {{c.key, c.given}, {"bandwidth_khz", 6.5}, {"x", 1}});
        EXPECT_EQ(s[c.key], c.expected) << c.side << " " << c.key << " " << c.given;
        // Three keys come out whatever went in: the unknown x is dropped and a key that was not
        // given is filled from the defaults.
        EXPECT_EQ(s.size(), 3u);
        if (std::string(c.key) != "bandwidth_khz") {
            EXPECT_EQ(s["bandwidth_khz"], 6.5);  // the other keys are still taken
        }
    }
    for (const Json& stored : {Json(), Json(3), Json::array({1})})
        EXPECT_EQ(ne::sanitize(stored), (Json{{"left", ne::DEFAULTS()}, {"right", ne::DEFAULTS()}}));
}

TEST(NeighbourSettings, StoredFormKeepsDifferencesOnly)
{
    // Settings equal to the defaults leave nothing to store, which is an empty result and not an
    // empty object.
    EXPECT_FALSE(ne::stored_form(Json()));
    EXPECT_EQ(ne::stored_form({{"right", {{"depth_db", 20}}}}), (Json{{"right", {{"depth_db", 20.0}}}}));
    const auto left = ne::stored_form({{"left", {{"offset_khz", -8.5}}}});
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (Json{{"left", {{"offset_khz", -8.5}}}}));
    // A round trip: the sparse form must be completed again to the value it came from.
    EXPECT_EQ(ne::sanitize(*left)["left"]["offset_khz"], -8.5);
}

TEST(NeighbourSettings, EffectiveValuesAndSpecs)
{
    // The default offset is null, meaning not set; effective then takes the offset passed as its
    // second argument, here -9 kHz.
    const Json unset = ne::DEFAULTS();
    EXPECT_EQ(ne::effective(unset, -9), std::make_tuple(-9.0, 10.0, 40.0));
    Json set = unset;
    set["offset_khz"] = -12.0;
    // The side's own offset wins over the argument, and the automatic width follows the offset in
    // use: 12 + 1 would be 13 kHz, held at 11.
    EXPECT_EQ(ne::effective(set, -9), std::make_tuple(-12.0, 11.0, 40.0));
    // The spec is what rebuild takes: offset and width in Hz, then the share of the neighbour to
    // subtract.
    EXPECT_EQ(ne::spec(unset, -9), Json::array({-9000, 10000, 1.0}));
    Json shallow = unset;
    shallow["depth_db"] = 20.0;
    EXPECT_NEAR(ne::spec(shallow, -9)[2].get<double>(), 0.9, 1e-12);
    // The share is 1 - 10^(-depth / 20): 20 dB leaves a tenth, so 0.9 is subtracted. At 40 dB the
    // formula would give 0.99, but the top of the range means full subtraction, hence exactly 1.
    const std::pair<double, double> factors[] = {{3, 0.29205}, {20, 0.9}, {39, 0.98878}, {40, 1.0}};
    for (const auto& [depth, share] : factors)
        EXPECT_NEAR(ne::factor(depth), share, 5e-6) << depth;
    EXPECT_EQ(ne::factor(40), 1.0);
    // The width is the offset's magnitude plus 1 kHz, at most 11: -9 gives 10, and 12.5 gives 11.
    const std::pair<double, double> widths[] = {{-9, 10}, {10, 11}, {5, 6}, {12.5, 11}};
    for (const auto& [offset, width] : widths)
        EXPECT_EQ(ne::auto_bandwidth_khz(offset), width) << offset;
}

// The phase is counted from the absolute sample number first + i, so blocks cut from one stream
// join without a phase jump. The sum is signed because a block may start before sample 0.
std::vector<Complex> carrier_block(std::size_t n, double hz, std::int64_t first, double rate = 48000)
{
    std::vector<Complex> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::polar(1.0, 2 * kPi * hz * double(first + std::int64_t(i)) / rate);
    return x;
}

TEST(CarrierPllTest, NarrowsStepByStepOnASteadyCarrierAndLooksAheadWithoutMoving)
{
    // Frequencies in the loop are fractions of half the sample rate, so 1000 Hz at 48000 is 1000 /
    // 24000.
    ne::CarrierPll pll(1000.0 / 24000, 20);
    std::vector<Complex> vco(2400);
    pll.run(carrier_block(2400, 1000, 0), vco);
    EXPECT_EQ(pll.lock_level, 0);
    ASSERT_TRUE(pll.fo_hist);
    EXPECT_EQ(pll.fo_hist->size(), 200u);
    // The first run fills the whole history with the frequency it ended on, so its front already
    // equals the current one.
    EXPECT_EQ(pll.fo_hist->front(), pll.freq);
    for (int k = 1; k <= 5; ++k) {
        // The level rises by one step per steady block and stays at 3, the narrowest reached here.
        pll.run(carrier_block(2400, 1000, 2400 * k), vco);
        EXPECT_EQ(pll.lock_level, std::min(k, 3)) << k;
    }
    const ne::CarrierPll before = pll;
    std::vector<Complex> ahead(600);
    // Six blocks have been run, so sample 2400 * 6 is the next of the stream and the look-ahead
    // continues without a gap.
    pll.look_ahead(carrier_block(600, 1000, 2400 * 6), ahead);
    EXPECT_EQ(pll.freq, before.freq);
    EXPECT_EQ(pll.phase, before.phase);
    EXPECT_EQ(pll.phase_difference, before.phase_difference);
    EXPECT_EQ(pll.fo_hist, before.fo_hist);
    EXPECT_EQ(pll.lock_level, 3);
    // the VCO follows the carrier's phase
    EXPECT_LT(std::abs(ahead.back() - carrier_block(600, 1000, 2400 * 6).back()), 0.05);
}

TEST(CarrierPllTest, AStateThatIsNotFiniteStartsAfresh)
{
    ne::CarrierPll pll(1000.0 / 24000, 20);
    std::vector<Complex> vco(2400);
    for (int k = 0; k < 3; ++k)
        pll.run(carrier_block(2400, 1000, 2400 * k), vco);
    ASSERT_EQ(pll.lock_level, 2);
    auto damaged = carrier_block(2400, 1000, 2400 * 3);
    // The loop feeds each result into the next, so one NaN sample would otherwise stay in its
    // phase and frequency for good.
    damaged[100] = Complex(std::numeric_limits<double>::quiet_NaN(), 0);
    pll.run(damaged, vco);
    EXPECT_EQ(pll.lock_level, 0);
    // The restart goes back to the constructor's frequency and drops the history; the whole VCO
    // block becomes 1, the samples before the damaged one included.
    EXPECT_EQ(pll.freq, 1000.0 / 24000);
    EXPECT_FALSE(pll.fo_hist);
    EXPECT_EQ(vco, std::vector<Complex>(2400, Complex(1, 0)));
    pll.run(carrier_block(2400, 1000, 2400 * 4), vco);  // and follows again
    EXPECT_TRUE(std::isfinite(pll.freq));
}

TEST(CarrierPllTest, VariationBetweenThresholdsChangesNothing)
{
    // at level 1: widen above 30, narrow below 20
    struct Case {
        double variation;
        int level;
    };
    // Starting at level 1 leaves room to move both ways. The span from 20 to 30 holds the level,
    // so a value hovering near one threshold does not switch the loop back and forth.
    for (const Case c : {Case{25, 1}, Case{31, 0}, Case{19, 2}}) {
        ne::CarrierPll pll(0.0, 20);
        pll.lock_level = 1;
        pll.fo_hist = std::vector<double>(200, 0.0);
        // the ten entries before the newest move by variation / 1000 in all
        for (std::size_t i = 189; i < 199; ++i)
            (*pll.fo_hist)[i + 1] = c.variation / 1000 / 10;
        std::vector<Complex> vco(10);
        pll.run(std::vector<Complex>(10), vco);  // zeros: the loop stays at 0
        EXPECT_EQ(pll.lock_level, c.level) << c.variation;
    }
}

TEST(NeighbourEliminatorTest, VcoOfTheOverlapsAndTheResets)
{
    ne::NeighbourEliminator e(-9000, 10000, 1.0, 48000, 600, 20);
    std::vector<Complex> vco(3600);
    // A block is 600 samples of overlap, 2400 of core and 600 of overlap; starting at -600 puts
    // sample 0 at the head of the core.
    e._vco(carrier_block(3600, -9000, -600), vco);
    // No earlier block has left a VCO for the first leading overlap, so it is filled with ones.
    for (std::size_t i = 0; i < 600; ++i)
        ASSERT_EQ(vco[i], Complex(1, 0));
    // Blocks advance by 2400 samples, so positions 2400 to 2999 here are the same samples as the
    // next block's leading overlap. Their VCO is kept and reused there, so both blocks agree where
    // they overlap.
    EXPECT_EQ(e.vco_leading, std::vector<Complex>(vco.begin() + 2400, vco.begin() + 3000));
    const auto kept = e.vco_leading;
    e._vco(carrier_block(3600, -9000, 1800), vco);
    EXPECT_EQ(std::vector<Complex>(vco.begin(), vco.begin() + 600), kept);
    e.pll.lock_level = 2;
    const auto leading = e.vco_leading;
    // A retune restarts the loop but keeps the stored overlap, which still belongs to samples
    // already processed; reset clears both.
    e.retune();
    EXPECT_EQ(e.pll.lock_level, 0);
    EXPECT_EQ(e.vco_leading, leading);
    e.reset();
    EXPECT_EQ(e.vco_leading, std::vector<Complex>(600, Complex(1, 0)));
    // only a neighbour's band has the highpass at 0 Hz
    const ne::NeighbourEliminator tuned(0, 4000, 1.0, 48000, 600, 20);
    const auto lowpass = ne::_shifted(std::vector<double>{0.25, 0.5, 0.25}, 0, 48000);
    EXPECT_EQ(lowpass, (std::vector<Complex>{0.25, 0.5, 0.25}));
    // The plain sum of a filter's taps is its response at 0 Hz.
    Complex dc_tuned = 0, dc_neighbour = 0;
    for (std::size_t k = 0; k < ne::FILTER_TAPS; ++k) {
        dc_tuned += tuned.band[k];
        dc_neighbour += e.band[k];
    }
    EXPECT_NEAR(std::abs(dc_tuned), 1.0, 1e-9);
    EXPECT_LT(std::abs(dc_neighbour), 0.01);  // the highpass: 40 dB down at 0 Hz
    // factor 0 leaves the block as it was
    ne::NeighbourEliminator none(-9000, 10000, 0.0, 48000, 600, 20);
    auto block = carrier_block(3600, -9000, 0);
    const auto copy = block;
    none.process(block);
    EXPECT_EQ(block, copy);
}

// An AM station: carrier at hz, amplitude a, modulated with tone_hz.
Complex am(double hz, double a, double tone_hz, double depth, std::int64_t n)
{
    // The modulation is a real factor with mean 1, so averaging over whole periods leaves the
    // carrier alone.
    const double t = double(n) / 48000;
    return a * (1 + depth * std::cos(2 * kPi * tone_hz * t)) * std::polar(1.0, 2 * kPi * hz * t + 0.4);
}

TEST(NeighbourEliminatorTest, TakesTheNeighbourDownAndLeavesTheTunedCarrier)
{
    auto eliminators = ne::rebuild({}, Json::array({Json::array({-9000, 10000, 1.0})}), 48000, 600, 20);
    ASSERT_EQ(eliminators.size(), 1u);
    Complex in_neighbour = 0, out_neighbour = 0, in_tuned = 0, out_tuned = 0;
    for (int k = 0; k < 60; ++k) {
        std::vector<Complex> block(3600), input(3600);
        for (std::size_t i = 0; i < block.size(); ++i) {
            // Consecutive blocks advance by the core length, so each one repeats 1200 samples of
            // the one before.
            const std::int64_t n = std::int64_t(k) * 2400 - 600 + std::int64_t(i);
            input[i] = block[i] = am(0, 1.0, 1000, 0.3, n) + am(-9000, 1.0, 700, 0.5, n);
        }
        eliminators[0].process(block);
        // The first 50 blocks, 2.5 s, give the loop time to lock. The ten measured cores make half
        // a second, in which the carriers, tones and sidebands all complete whole periods, so the
        // sums below separate the two carriers exactly.
        if (k < 50)
            continue;
        for (std::size_t i = 600; i < 3000; ++i) {
            const double n = double(std::int64_t(k) * 2400 - 600 + std::int64_t(i));
            // Turning by +9000 Hz moves the neighbour's carrier to 0 Hz, where it adds up while
            // the tuned station cancels.
            const Complex turn = std::polar(1.0, 2 * kPi * 9000 * n / 48000);
            in_neighbour += input[i] * turn;
            out_neighbour += block[i] * turn;
            in_tuned += input[i];
            out_tuned += block[i];
        }
    }
    EXPECT_EQ(eliminators[0].pll.lock_level, 3);
    EXPECT_LT(20 * std::log10(std::abs(out_neighbour) / std::abs(in_neighbour)), -30.0);
    EXPECT_LT(std::abs(20 * std::log10(std::abs(out_tuned) / std::abs(in_tuned))), 0.1);
}

TEST(NeighbourEliminatorTest, RebuildKeepsWhatMatchesAndLeavesOutWhatDoesNotFit)
{
    const Json specs = {{5000, 2000, 0.5}, {-9000, 3000, 0.8}};
    auto first = ne::rebuild({}, specs, 48000, 600, 20);
    ASSERT_EQ(first.size(), 2u);
    first[0].pll.lock_level = 2;  // marks the kept one
    // The old list is moved in and a matching eliminator is carried over with its loop state, so
    // an unchanged setting does not lose its lock.
    auto same = ne::rebuild(std::move(first), specs, 48000, 600, 20);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].pll.lock_level, 2);
    // The result follows the order and factors of the new specs, not those of the old list. One
    // old entry can serve a single spec.
    const Json deeper = {{-9000, 3000, 0.2}, {5000, 2000, 0.5}, {5000, 2000, 0.7}};
    auto second = ne::rebuild(std::move(same), deeper, 48000, 600, 20);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].offset_hz, -9000);
    EXPECT_EQ(second[0].factor, 0.2);
    EXPECT_EQ(second[1].pll.lock_level, 2);  // the matching one serves the first equal spec
    EXPECT_EQ(second[2].pll.lock_level, 0);  // a new one for the second
    EXPECT_TRUE(ne::rebuild(std::move(second), deeper, 48000, 0, 20).empty());
    // Offset plus width comes to 25000 Hz for the first, beyond half the sample rate of 24000, and
    // exactly 24000 for the second, which is still built.
    const Json edges = {{-20000, 5000, 1.0}, {-19000, 5000, 1.0}};
    const auto built = ne::rebuild({}, edges, 48000, 600, 20);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].offset_hz, -19000);
}

}  // namespace
