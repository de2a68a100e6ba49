/*
 * Checks the tables that turn analysis values into colours, and the radio arithmetic for sample
 * rates, broadcast bands, neighbouring channels and S-meter readings. Most tests run rows of
 * inputs and expected results, many of them placed right at a limit. The colour tests start from
 * the default scheme and change their own copy. The test of debug output needs the switch set at
 * process start and therefore runs itself again in a child.
 */
#include "base/constants.h"
#include "base/helpers_bands.h"
#include "base/helpers_colours.h"

#include <cmath>

#include "base/debug.h"

#include "child_run.h"

#include <gtest/gtest.h>

using helpers::OutputColor;

namespace {

// Returns a copy, so a test can change or erase keys without touching the shared constant.
json_value::Json scheme() { return constants::analysis_color_scheme; }

} // namespace

TEST(Colours, MixWhiteOverBlackGivesTheRatio)
{
    EXPECT_EQ(helpers::mix_scale_colors({1, 1, 1}, {0, 0, 0}, 200.0 / 255), (OutputColor{200, 200, 200}));
    // Each byte value has to come back unchanged from v / 255.0, so a result that is one too low
    // anywhere fails.
    for (int v = 0; v <= 255; ++v)
        EXPECT_EQ(helpers::mix_scale_colors({1, 1, 1}, {0, 0, 0}, v / 255.0)[0], v) << v;
}

TEST(Colours, BrightnessTones)
{
    // The three tones fill up one after another as v grows. For v = 200 they are 200, 2 * (200 -
    // 128) = 144 and 0; for v = 384 the first two are full at 255 and the third is 384 - 256 =
    // 128.
    struct Case {
        int v;
        double b0, b1, b2;
    } cases[] = {
        {0, 0, 0, 0},           {127, 127, 0, 0},   {128, 128, 0, 0},   {200, 200, 144, 0},
        {255, 255, 254, 0},     {256, 255, 255, 0}, {384, 255, 255, 128}, {511, 255, 255, 255},
    };
    for (const auto& c : cases) {
        auto b = helpers::analysis_brightness_tones(c.v);
        EXPECT_DOUBLE_EQ(b[0], c.b0 / 255) << c.v;
        EXPECT_DOUBLE_EQ(b[1], c.b1 / 255) << c.v;
        EXPECT_DOUBLE_EQ(b[2], c.b2 / 255) << c.v;
    }
}

TEST(Colours, SchemeZeroSingleChannel)
{
    auto t = helpers::get_analysis_pixel_colors(300, scheme(), false, "a");
    // One entry for each value from 0 to 511.
    ASSERT_EQ(t[1].size(), 512u);
    // Below the threshold of 300 the white signal colour is scaled by the tones of 200, which are
    // 200, 144 and 0.
    EXPECT_EQ(t[1][200], (helpers::ColorEntry{OutputColor{200, 200, 200}, {144, 144, 144}, {0, 0, 0}}));
    // A value equal to the threshold already takes the green highlight. Its third tone is 300 -
    // 256 = 44.
    EXPECT_EQ(t[1][300], (helpers::ColorEntry{OutputColor{0, 255, 0}, {0, 255, 0}, {0, 44, 0}}));
    EXPECT_EQ(t[2][300], t[1][300]);  // single-channel pair serves both channels
    EXPECT_EQ(t[1][299][0], (OutputColor{255, 255, 255}));
}

TEST(Colours, SchemeOne)
{
    auto s = scheme();
    s["scheme_id"] = 1;
    s["sc1_signal0"] = {0.0, 0.6, 0.0};
    s["sc1_highlight0"] = {1.0, 1.0, 1.0};
    s["sc1_background"] = {0.0, 0.0, 0.0};
    auto t = helpers::get_analysis_pixel_colors(300, s, false, "a");
    // The middle colour lies halfway between highlight and signal: green is (255 + 153) / 2 = 204,
    // and red is 127.5 cut to 127.
    EXPECT_EQ(t[1][511], (helpers::ColorEntry{OutputColor{255, 255, 255}, {127, 204, 127}, {0, 153, 0}}));
    // At 383 the third colour is only half of the signal: 153 / 2 = 76.5, cut to 76.
    EXPECT_EQ(t[1][383], (helpers::ColorEntry{OutputColor{255, 255, 255}, {0, 153, 0}, {0, 76, 0}}));
    s["scheme_id"] = 2;  // any value but 0 is scheme 1
    EXPECT_EQ(helpers::get_analysis_pixel_colors(300, s, false, "a")[1][511], t[1][511]);
}

TEST(Colours, HiddenTable)
{
    auto t = helpers::get_analysis_pixel_colors(300, scheme(), false, "a");
    const OutputColor black{0, 0, 0};
    for (int v = 0; v <= 128; ++v)
        EXPECT_EQ(t[0][v], (helpers::ColorEntry{black, black, black})) << v;
    EXPECT_EQ(t[0][255], (helpers::ColorEntry{OutputColor{63, 47, 0}, black, black}));
    // The second colour has reached half of the first here, 63 to 31 and 47 to 23 with the
    // fractions cut off, while the third is still black.
    EXPECT_EQ(t[0][511], (helpers::ColorEntry{OutputColor{63, 47, 0}, {31, 23, 0}, black}));
}

TEST(Colours, ThresholdBounds)
{
    // With a threshold of 0 even the lowest value counts as high, while 512 lies above the last
    // index, 511, so that no value does.
    auto all_high = helpers::get_analysis_pixel_colors(0, scheme(), false, "a");
    auto none_high = helpers::get_analysis_pixel_colors(512, scheme(), false, "a");
    EXPECT_EQ(all_high[1][511][0], (OutputColor{0, 255, 0}));
    EXPECT_EQ(none_high[1][511][0], (OutputColor{255, 255, 255}));
    // The fraction counts: 300 is below 300.5 and keeps the signal colour. Cutting the threshold
    // to 300 would turn it green.
    EXPECT_EQ(helpers::get_analysis_pixel_colors(300.5, scheme(), false, "a")[1][300][0], (OutputColor{255, 255, 255}));
}

TEST(Colours, ChannelColoursBySelection)
{
    auto s = scheme();
    const helpers::SchemeColor sig0{1, 1, 1}, sig1{0.4, 0.4, 1.0}, sig2{1.0, 0, 0};
    // Separate channel colours need dual-channel data and, besides that, either a selection
    // showing both channels or the use_dual setting. The row {false, "a", true} shows that the
    // setting alone is not enough.
    struct Case {
        bool dual;
        const char* selection;
        bool use_dual;
        helpers::SchemeColor ch1, ch2;
    } cases[] = {
        {true, "ab", false, sig1, sig2},      {true, "combined", false, sig1, sig2},
        {true, "a", false, sig0, sig0},       {true, "b", false, sig0, sig0},
        {true, "a", true, sig1, sig2},        {false, "a", true, sig0, sig0},
        {false, "ab", false, sig0, sig0},
    };
    for (const auto& c : cases) {
        s["sc_use_dual_channel_colors"] = c.use_dual;
        auto colours = helpers::analysis_channel_colors(s, c.dual, c.selection);
        // Entries 0 and 2 are the signal colours of the first and second channel.
        EXPECT_EQ(colours[0], c.ch1) << c.dual << c.selection << c.use_dual;
        EXPECT_EQ(colours[2], c.ch2) << c.dual << c.selection << c.use_dual;
    }
}

TEST(Colours, BackgroundAndMissingKeys)
{
    auto s = scheme();
    s["sc0_background"] = {0.5, 0.5, 0.5};
    // 0.5 * 255 = 127.5 is cut to 127, not rounded up.
    EXPECT_EQ(helpers::get_analysis_background_color(s), (OutputColor{127, 127, 127}));
    s.erase("sc0_signal0");
    // A missing key raises an error rather than falling back to some default colour.
    EXPECT_THROW(helpers::get_analysis_pixel_colors(300, s, false, "a"), nlohmann::json::exception);
    auto short_colour = scheme();
    // Two components instead of three must be refused as well.
    short_colour["sc0_signal0"] = {1.0, 1.0};
    EXPECT_THROW(helpers::get_analysis_pixel_colors(300, short_colour, false, "a"), nlohmann::json::exception);
}

TEST(Rates, EffectiveSampleRates)
{
    // up and down are the output and input rates in lowest terms. 44100 / 192000 would be 147 /
    // 640, while moving the input to 192150 gives 14 / 61 with an adoption of 192150 / 192000.
    // Rates such as 333333 are instead scaled, input and output alike, by 3 or 9, which leaves the
    // adoption at 1.
    struct Case {
        long long in, out;
        bool test_mode;
        long long eff_in, eff_out;
        double adoption;
        long long up, down;
    } cases[] = {
        {2000000, 48000, false, 2000000, 48000, 1.0, 3, 125},
        {192000, 44100, false, 192150, 44100, 1.00078125, 14, 61},
        {192000, 44100, true, 191835, 44100, 191835.0 / 192000, 20, 87},
        {2500000, 44100, false, 2500470, 44100, 2500470.0 / 2500000, 10, 567},
        {333333, 50000, false, 1000000, 150000, 1.0, 3, 20},
        {555555, 50000, false, 5000000, 450000, 1.0, 9, 100},
        {1666667, 50000, false, 5000000, 150000, 1.0, 3, 100},
        {2000000, 48000, true, 2000000, 48000, 1.0, 3, 125},  // a base rate that qualifies is still taken
        {1, 48000, false, 2400, 48000, 2400.0, 20, 1},        // never 0 Hz, though gcd(0, out) would qualify
    };
    for (const auto& c : cases) {
        auto r = helpers::get_effective_sample_rates(c.in, c.out, c.test_mode);
        EXPECT_EQ(r.sample_rate_in, c.eff_in) << c.in << " -> " << c.out;
        EXPECT_EQ(r.sample_rate_out, c.eff_out) << c.in << " -> " << c.out;
        EXPECT_DOUBLE_EQ(r.adoption, c.adoption) << c.in << " -> " << c.out;
        const long long g = std::gcd(r.sample_rate_in, r.sample_rate_out);
        EXPECT_EQ(r.sample_rate_out / g, c.up) << c.in << " -> " << c.out;
        EXPECT_EQ(r.sample_rate_in / g, c.down) << c.in << " -> " << c.out;
        // Holds for each row: the search must not return a ratio above the upsampling limit.
        EXPECT_LE(r.sample_rate_out / g, helpers::max_upsample);
    }
    // A zero on either side is refused before it can reach a division.
    EXPECT_THROW(helpers::get_effective_sample_rates(2000000, 0), std::invalid_argument);
    EXPECT_THROW(helpers::get_effective_sample_rates(0, 48000), std::invalid_argument);
}

// The rate a recording's whole-hertz rate stands for: the substituted rates
// of get_effective_sample_rates are exact thirds and ninths, the ratio that
// function resamples by; every other rate is its own, fractions kept.
TEST(Rates, TrueSampleRate)
{
    // 333334 is one hertz away from a substituted rate and must stay as it is.
    const std::pair<double, double> cases[] = {
        {333333, 1e6 / 3}, {555555, 5e6 / 9}, {1666667, 5e6 / 3}, {250000, 250000}, {2400000.5, 2400000.5},
        {333334, 333334},
    };
    for (const auto& [given, wanted] : cases)
        EXPECT_DOUBLE_EQ(helpers::true_sample_rate(given), wanted) << given;
    for (const long long in : {333333LL, 555555LL, 1666667LL}) {
        const auto r = helpers::get_effective_sample_rates(in, 48000);
        const double base = double(r.sample_rate_in) / r.adoption;  // the input rate before the search moved it
        // For 333333 the base is 1000000 and the output 144000, and 0.144 is also 48000 divided by
        // a third of a megahertz.
        EXPECT_DOUBLE_EQ(double(r.sample_rate_out) / base, 48000 / helpers::true_sample_rate(double(in))) << in;
    }
}

TEST(Rates, DebugLines)
{
    // The switch cannot be turned on in a running process, so the child starts with the variable
    // and goes on to the checks below.
    if (!debug::enable_debug_output()) {
        auto child = run_test_in_child(current_test_name(), {"OSTRELADEBUG=1"});
        EXPECT_EQ(child.exit_code, 0) << child.out;
        return;
    }
    testing::internal::CaptureStdout();
    helpers::get_effective_sample_rates(192000, 44100);
    helpers::get_effective_sample_rates(2000000, 48000);
    helpers::get_effective_sample_rates(333333, 50000);
    const std::string out = testing::internal::GetCapturedStdout();
    // 150 / 192000 is 781.25 millionths, printed without the fraction.
    EXPECT_NE(out.find("Effective resampling factors: 14 up 61 down\nSampling rate adoption: +150Hz = +781ppm\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Effective resampling factors: 3 up 125 down\nSampling rate adoption: 0Hz = 0ppm\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Sampling rate upscale * 3: 333333Hz -> 1000000 up\n"), std::string::npos) << out;
}

TEST(Bands, DetectBroadcastBand)
{
    // A range matches a band by overlapping it, and the order of the bands settles ties: 500 to
    // 2000 touches MW and SW and gives MW, 70000 to 80000 touches OIRT and FM and gives FM. Bounds
    // differ by band: 530 is still outside MW and 30000 outside SW, whereas 108000 belongs to FM.
    struct Case {
        double start, end;
        const char* band;
    } cases[] = {
        {500, 2000, "MW"},   {1720, 2000, "SW"},       {400, 530, ""},          {70000, 80000, "FM"},
        {74000, 75000, "OIRT"}, {162450, 162460, "NOAA"}, {30000, 60000, ""}, {153, 279, ""},
        // each row's bounds, with its own comparisons
        {400, 530.5, "MW"},  {1719.5, 1719.9, "MW"},   {1720, 1720, "SW"},     {29999.5, 29999.9, "SW"},
        {30000, 30000, ""},  {108000, 108000, "FM"},   {108000.5, 109000, ""}, {65000, 65000, "OIRT"},
        {74000, 74000, "OIRT"}, {74000.5, 75999, ""}, {162400, 162400, "NOAA"}, {162550, 162550, "NOAA"},
        {162550.5, 170000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::detect_broadcast_band(c.start, c.end), c.band) << c.start << "-" << c.end;
}

TEST(Channels, NeighbouringFrequencies)
{
    using A = std::array<long long, 2>;
    // Neighbours are the nearest multiples of the spacing on either side, leaving out the
    // frequency itself: 1000 gives 999 and 1008 on a 9 kHz grid, and 999 gives 990 and 1008. 153
    // gives 522 and 531 instead of 144 and 162. Huge values are limited to a billion either way
    // before the search, and a NaN ends up at the low end of the 9 kHz grid.
    struct Case {
        const char* analysis;
        double f;
        const char* pref9k;
        const char* pref10k;
        A expected;
    } cases[] = {
        {"analysis_10k", 1000, "9 kHz", "10 kHz", {990, 1010}},
        {"analysis_10k", 1005, "9 kHz", "10 kHz", {1000, 1010}},
        {"analysis_5k", 6000, "9 kHz", "9 kHz", {5995, 6005}},
        {"analysis_9k", 999, "9 kHz", "9 kHz", {990, 1008}},
        {"analysis_9k", 1000, "9 kHz", "9 kHz", {999, 1008}},
        {"analysis_9k", 522, "9 kHz", "9 kHz", {513, 531}},
        {"analysis_9k", 153, "9 kHz", "9 kHz", {522, 531}},
        {"analysis_10k", 1000, "9 kHz", "9 kHz", {999, 1008}},  // both defaults: 9 kHz rule
        {"analysis_10k_cc", 1000, "9 kHz", "9 kHz", {999, 1008}},
        {"analysis_9k_cc", 1000, "10 kHz", "9 kHz", {990, 1010}},
        {"analysis_9k", 1000, "10 kHz", "9 kHz", {990, 1010}},
        {"analysis_1k", 1000, "9 kHz", "9 kHz", {990, 1010}},
        {"analysis_fm", 97505, "9 kHz", "9 kHz", {97500, 97510}},
        {"analysis_10k", 1000, "9 kHz", "something", {990, 1010}},
        // a damaged stored frequency once looped here for good
        {"analysis_9k", 1e10, "9 kHz", "9 kHz", {999999999, 1000000008}},
        {"analysis_9k", 1e308, "9 kHz", "9 kHz", {999999999, 1000000008}},
        {"analysis_10k", -1e308, "9 kHz", "10 kHz", {-1000000010, -999999990}},
        {"analysis_9k", std::nan(""), "9 kHz", "9 kHz", {522, 531}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::get_neighbouring_frequencies(c.analysis, c.f, c.pref9k, c.pref10k), c.expected)
            << c.analysis << " " << c.f;
}

namespace {

// A signal strength with the reading expected for it: the text and the digit returned beside it.
struct Level {
    double dbm;
    const char* text;
    int digit;
};

} // namespace

TEST(Levels, SMeter)
{
    // Exactly 0 yields an empty reading, although it lies above the top step. -73.5 is still S8
    // because a step starts only at its own threshold.
    const Level cases[] = {
        {-130, "n/a", 1}, {-121, "S1", 1}, {-73.5, "S8", 4}, {-73, "S9", 4},
        {-50, "S9+20", 5}, {-10, "S9+50", 5}, {0, "", 0},     {-100, "S4", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::s_meter_from_dbm(c.dbm), std::make_pair(std::string(c.text), c.digit)) << c.dbm;
}

TEST(Levels, EveryThresholdOfTheScale)
{
    const Level rows[] = {
        {-121, "S1", 1},    {-115, "S2", 1},    {-109, "S3", 2},    {-103, "S4", 2},    {-97, "S5", 3},
        {-91, "S6", 3},     {-85, "S7", 3},     {-79, "S8", 4},     {-73, "S9", 4},     {-63, "S9+10", 5},
        {-53, "S9+20", 5},  {-43, "S9+30", 5},  {-33, "S9+40", 5},  {-23, "S9+50", 5},
    };
    // Holds the reading expected just under the next threshold, starting with the one below the
    // whole scale.
    std::pair<std::string, int> below{"n/a", 1};
    for (const auto& r : rows) {
        EXPECT_EQ(helpers::s_meter_from_dbm(r.dbm - 0.5), below) << r.dbm;
        // Updated only after the check half a decibel lower, so that check still compares with the
        // previous step.
        below = {r.text, r.digit};
        EXPECT_EQ(helpers::s_meter_from_dbm(r.dbm), below) << r.dbm;
    }
    EXPECT_EQ(helpers::s_meter_from_dbm(-99999999), std::make_pair(std::string("n/a"), 1));
    // Positive values stay on the top step, so the empty reading is not given to everything from 0
    // up.
    EXPECT_EQ(helpers::s_meter_from_dbm(20), std::make_pair(std::string("S9+50"), 5));
}
