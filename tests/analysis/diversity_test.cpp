/*
 * Checks the combining of two antennas recorded as channels A and B, from the phase and balance
 * setting to the background tasks that measure it. The tests follow the data: samples are loaded,
 * brought to a low rate, turned into a carrier difference or a noise covariance, and from there
 * into a setting. Synthetic recordings have known amplitudes and phases, so the right setting can
 * be worked out by hand. A result is judged by its numbers, or by applying its weights to the
 * known signal. The last tests run the measurements through pool, scheduler and manual clock.
 */
#include "analysis/diversity.h"

#include "base/preferences.h"
#include "runtime/background_task_scheduler.h"
#include "runtime/clock.h"
#include "runtime/multiprocessing_pool.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <thread>

using namespace diversity;
using namespace diversity::detail;
using data_container::LoadInstruction;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kCenterHz = 1000000;

std::complex<double> polar_deg(double amplitude, double degrees) { return std::polar(amplitude, degrees * kPi / 180); }

// Sets a player preference for one test and puts the old value back.
class PlayerPref {
public:
    PlayerPref(std::string key, Value value) : key_(std::move(key)), old_(preferences::get_pref("player", key_))
    {
        preferences::set_pref("player", key_, std::move(value));
    }
    // Runs when an ASSERT leaves the test early as well, so a failing test does not pass its
    // preference on to the next one.
    ~PlayerPref() { preferences::set_pref("player", key_, old_); }

private:
    // key_ has to stay declared before old_: members are initialised in this order, and the old
    // value is looked up with key_.
    std::string key_;
    Value old_;
};

// A two-channel float recording at kCenterHz.
struct Recording {
    TempDir dir;
    synth::Recording r;
    std::filesystem::path path;

    // noise_rms is noise that each channel has for itself. shared_noise_rms is one noise common to
    // both, reaching B multiplied by shared_noise_b, and only this one can be cancelled by
    // combining the channels.
    Recording(double rate, double seconds, std::vector<synth::Tone> tones, double noise_rms = 0,
              double shared_noise_rms = 0, std::complex<double> shared_noise_b = 1, std::int64_t center = kCenterHz)
    {
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::FLOAT;
        r.center_frequency_hz = center;
        r.signal.sampling_rate_hz = std::int64_t(rate);
        r.signal.num_iq_channels = 2;
        r.signal.frames = std::int64_t(rate * seconds);
        r.signal.tones = std::move(tones);
        r.signal.noise_rms = noise_rms;
        r.signal.shared_noise_rms = shared_noise_rms;
        r.signal.shared_noise_b = shared_noise_b;
        path = synth::write_recording(dir.path(), r);
    }
    // A single instruction from frame 0 over the full length, so a measurement sees the recording
    // to its end.
    LoadInstructions whole() const { return {{path.string(), "raw_iq", nullptr, 0, r.signal.frames}}; }
    double rate() const { return double(r.signal.sampling_rate_hz); }
};

// Takes the phase in degrees. Channel 0 is A and 1 is B; -1 puts the same tone into both.
synth::Tone tone(double frequency_hz, double amplitude, double phase_deg, int channel)
{
    return {frequency_hz, amplitude, phase_deg * kPi / 180, channel};
}

// How much of a noise that reaches B as g times A's the setting lets through,
// against what it would let through without cancelling.
double shared_noise_left(const Value& result, std::complex<double> g)
{
    // 0 means full cancelling, 1 that both parts add up in phase. With g half as strong and 40
    // degrees ahead, balance 2 and phase 140 give weights 0.5 and 1, and 0.5 - 0.5 leaves nothing.
    const auto [w_a, w_b] = combiner_weights(result.at("phase").get<double>(), result.at("balance"));
    return std::abs(w_a + w_b * g) / (std::abs(w_a) + std::abs(w_b * g));
}

}  // namespace

// ---------------------------------------------------------------- setting

TEST(DiversitySetting, ChannelGains)
{
    // The texts A and B mute the other channel. A number above 1 turns A down to its inverse, 2.5
    // giving 0.4, and one below -1 turns B down, -4 giving 0.25. Values from -1 to 1 leave both at
    // full level.
    const std::pair<Value, std::pair<double, double>> cases[] = {
        {"A", {1.0, 0.0}}, {"B", {0.0, 1.0}},  {0.0, {1.0, 1.0}},   {0.5, {1.0, 1.0}},  {-0.999, {1.0, 1.0}},
        {1, {1.0, 1.0}},   {-1, {1.0, 1.0}},   {2.5, {0.4, 1.0}},   {-4, {1.0, 0.25}},
    };
    for (const auto& [balance, gains] : cases)
        EXPECT_EQ(channel_gains(balance), gains) << balance;
    // Another text, null or an array raises an exception and is not taken for a neutral balance.
    for (const Value& bad : {Value("C"), Value(nullptr), Value::array()})
        EXPECT_THROW(channel_gains(bad), std::invalid_argument) << bad;
}

// The phase turns B only, so w_a stays real. Phase 90 with balance 2 gives 0.5 for A and j for B.
// With A alone the phase has no effect: 77 gives the same weights as 0.
TEST(DiversitySetting, CombinerWeights)
{
    const struct {
        double phase;
        Value balance;
        std::complex<double> w_a, w_b;
    } cases[] = {
        {0, "A", {1, 0}, {0, 0}}, {77, "A", {1, 0}, {0, 0}},       {90, 2, {0.5, 0}, {0, 1}},
        {180, 1.0, {1, 0}, {-1, 0}}, {-90, -2, {1, 0}, {0, -0.5}}, {30, "B", {0, 0}, polar_deg(1, 30)},
    };
    for (const auto& c : cases) {
        const auto [w_a, w_b] = combiner_weights(c.phase, c.balance);
        EXPECT_EQ(w_a, c.w_a) << c.phase << " " << c.balance;
        // w_b goes through sine and cosine, hence the small tolerance, while w_a can be compared
        // exactly.
        EXPECT_NEAR(std::abs(w_b - c.w_b), 0.0, 1e-15) << c.phase << " " << c.balance;
    }
}

// Half a circle is added or taken off so that the result stays within -180 to 180: 0.5 becomes
// -179.5 and -0.5 becomes 179.5. Zero goes to -180, and both ends go to 0.
TEST(DiversitySetting, InvertedPhase)
{
    const std::pair<double, double> cases[] = {{0, -180}, {-180, 0}, {180, 0},     {0.5, -179.5},
                                               {-0.5, 179.5}, {45, -135}, {-45, 135}};
    for (const auto& [phase, inverted] : cases)
        EXPECT_EQ(inverted_phase(phase), inverted) << phase;
}

// Stored values are cut to whole seconds and held within 10 to 60: 25.9 gives 25, 5 gives 10 and
// 100 gives 60. A text or null is not converted, and the default of 20 applies.
TEST(DiversitySetting, MeasurementSecondsAreClampedWholeSeconds)
{
    EXPECT_EQ(measurement_seconds("max"), 20);
    EXPECT_EQ(measurement_seconds("carrier"), 40);
    EXPECT_EQ(measurement_seconds("passband"), 20);
    const std::pair<Value, int> stored[] = {{5, 10}, {100, 60}, {25.9, 25}, {"25", 20}, {nullptr, 20}};
    for (const auto& [value, seconds] : stored) {
        // Lives for one turn of the loop, so the old value is back before the next one is stored.
        PlayerPref pref("diversity_seconds_max_map", value);
        EXPECT_EQ(measurement_seconds("max"), seconds) << value;
    }
    // The preference key speaks of max and map together, but "map" is no kind of its own here and
    // is refused.
    EXPECT_THROW(measurement_seconds("map"), std::out_of_range);
}

// The two fallbacks differ on purpose of the table: an unusable preference counts as nc, while a
// record without a usable optimization counts as max. Case matters, so MAX is not max.
TEST(DiversitySetting, MapOptimizationAndCarrierSetting)
{
    const std::pair<Value, std::string> stored[] = {{"MAX", "nc"}, {"OPT", "nc"}, {"max", "max"}, {"nc", "nc"}, {3, "nc"}};
    for (const auto& [value, optimization] : stored) {
        PlayerPref pref("diversity_map_optimization", value);
        EXPECT_EQ(map_optimization(), optimization) << value;
    }
    const std::pair<Value, std::string> records[] = {
        {Value::object(), "max"}, {{{"optimization", nullptr}}, "max"}, {{{"optimization", "nc"}}, "nc"},
        {{{"optimization", "max"}}, "max"}, {{{"optimization", "OPT"}}, "max"}};
    for (const auto& [record, optimization] : records)
        EXPECT_EQ(map_optimization_of(record), optimization) << record;

    // When a record has both pairs, the optimized phase and balance win. Without them the plain
    // pair is used, and a record with neither balance raises the exception of at().
    const Value both{{"phase", 10.0}, {"balance", 2.0}, {"optimized_phase", -20.0}, {"optimized_balance", "A"}};
    EXPECT_EQ(map_carrier_setting(both), std::pair(Value(-20.0), Value("A")));
    const Value max_only{{"phase", 10.0}, {"balance", -3.0}};
    EXPECT_EQ(map_carrier_setting(max_only), std::pair(Value(10.0), Value(-3.0)));
    EXPECT_THROW(map_carrier_setting(Value{{"phase", 1.0}}), nlohmann::json::out_of_range);
}

// ---------------------------------------------------------------- samples

TEST(DiversitySamples, LoadAcrossTwoFilesSplitsTheChannels)
{
    TempDir dir;
    synth::Recording r;
    r.format = synth::Format::Iq;
    r.kind = synth::SampleKind::FLOAT;
    r.signal = {8000, 2, 500, {tone(300, 0.4, 10, 0), tone(-700, 0.3, 50, 1)}, 0.01, 7};
    const auto first = synth::write_recording(dir.path() / "1", r);
    // Only the first frame changes before the second write, so the two files hold adjoining
    // stretches of one signal.
    r.first_frame = 500;
    const auto second = synth::write_recording(dir.path() / "2", r);
    // 80 frames from the tail of the first file and 120 from the head of the second make 200
    // frames in a row. A slip at the join would shift every sample behind it.
    const LoadInstructions plan{{first.string(), "raw_iq", nullptr, 420, 80}, {second.string(), "raw_iq", nullptr, 0, 120}};
    const auto [a, b] = _load_samples(plan);
    ASSERT_EQ(a.size(), 200u);
    ASSERT_EQ(b.size(), 200u);
    // frames 420..619 of the signal, channel A from the even complex values, B from the odd
    const auto expected = synth::expected(r.signal, r.kind, 420, 200);
    // The expected values hold four floats for a frame, real and imaginary part of A and then of
    // B, which explains the steps of 4 * k.
    for (std::size_t k = 0; k < 200; ++k) {
        EXPECT_EQ(a[k], Sample(expected[4 * k], expected[4 * k + 1])) << k;
        EXPECT_EQ(b[k], Sample(expected[4 * k + 2], expected[4 * k + 3])) << k;
    }
    EXPECT_TRUE(_load_samples({}).a.empty());
}

// One failing instruction voids the whole load. In the first row 4000 good frames come before the
// missing file, yet no sample is returned.
TEST(DiversitySamples, VanishedAndUnreadableRecordingsAreStatuses)
{
    // One second at 8000 Hz gives 8000 frames. Reading 2000 from frame 7000 therefore runs over
    // the end, and frame 9000 lies behind it.
    Recording rec(8000, 1, {tone(100, 0.5, 0, -1)});
    const auto gone = (rec.dir.path() / "gone.raw").string();
    const LoadInstruction good{rec.path.string(), "raw_iq", nullptr, 0, 4000};
    const struct {
        LoadInstructions plan;
        std::optional<std::string_view> status;
    } cases[] = {
        {{good, {gone, "raw_iq", nullptr, 0, 100}}, RECORDING_GONE_STATUS},
        {{{rec.path.string(), "raw_iq", nullptr, 7000, 2000}}, RECORDING_UNREADABLE_STATUS},  // past the end
        {{{rec.path.string(), "raw_iq", nullptr, 9000, 10}}, RECORDING_UNREADABLE_STATUS},    // seek beyond
        {{good}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = _read_samples(c.plan);
        EXPECT_EQ(got.status, c.status ? std::optional<std::string>(*c.status) : std::nullopt);
        EXPECT_EQ(got.samples.a.size(), c.status ? 0u : 4000u);
    }
}

// ---------------------------------------------------------------- resampling

TEST(DiversityResampling, RatesAndPasses)
{
    // The rate is 1.2 times the bandwidth, cut to a whole number: 200 gives 240 and 3880 gives
    // 4656. A bandwidth of 0.6 comes to 0.72 and is cut to 0.
    const std::pair<double, long long> used[] = {{200, 240}, {12800, 15360}, {3880, 4656}, {0.5 * 1.2, 0}};
    for (const auto& [bandwidth, rate] : used)
        EXPECT_EQ(_get_bandwidth_used(bandwidth), rate) << bandwidth;
    // 0 means that a single pass will do. The other answers are the output rate times a power of
    // two: 7680 is 32 × 240 and 30720 is 128 × 240. An output rate of zero or below needs no
    // intermediate rate either.
    const struct {
        double in, out, minimum;
        long long intermediate;
    } cases[] = {
        {96000, 240, 0, 0},        {192000, 240, 0, 7680},    {1500000, 240, 0, 30720}, {333333, 240, 0, 15360},
        {2000000, 15360, 0, 0},    {2000000, 240, 20000, 30720}, {1000000, 7680, 5000, 0}, {100000, 240, 3000, 3840},
        {48000, 0, 0, 0},          {48000, -1, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_get_intermediate_rate(c.in, c.out, c.minimum), c.intermediate) << c.in << " " << c.out;
}

// Resampling works with a ratio of whole numbers, so the rate reached can differ a little from the
// one asked for: 1500000 to 240 ends at 239.96875. Callers have to go on with the returned rate.
TEST(DiversityResampling, RealRatesOfEveryPass)
{
    const struct {
        double in, out, real;
    } cases[] = {
        {96000, 240, 240.0},        {192000, 240, 240.0},          {1500000, 240, 239.96875},
        {333333, 240, 240.0},       {2000000, 15360, 15360.98310},
    };
    for (const auto& c : cases) {
        const Samples block(std::size_t(c.in / 10), Sample(0.5f, 0.0f));  // a tenth of a second
        const auto [data, rate] = _downsample(block, c.in, c.out);
        EXPECT_NEAR(rate, c.real, 1e-5) << c.in;
        // A tenth of a second should give a tenth of the rate in samples; 2.0 leaves room for
        // rounding at the ends of each pass.
        EXPECT_NEAR(double(data.size()), rate / 10, 2.0) << c.in;
    }
    // one pass from 333333 Hz through the pair (1000000, 720)
    EXPECT_NEAR(_resample_to(Samples(33333), 333333, 240).second, 239.99976, 1e-9);
    // the first pass of 1500000 → 240 carries 30716.7235 Hz
    EXPECT_NEAR(_resample_to(Samples(150000), 1500000, 30720).second, 30716.7235, 1e-3);
}

// 192000 to 240 takes the way through 7680, so the tone meets both filters. Amplitude and the turn
// from sample to sample are checked apart, since a wrong rate would spoil only the second.
TEST(DiversityResampling, ToneComesThroughTwoPassesAtItsFrequency)
{
    const double rate_in = 192000;
    const double f = 7.0;
    Samples block(std::size_t(rate_in * 2));
    for (std::size_t n = 0; n < block.size(); ++n)
        block[n] = Sample(std::polar(0.5, 2 * kPi * f * double(n) / rate_in));
    const Samples copy = block;
    const auto [data, rate] = _downsample(block, rate_in, 240);
    EXPECT_EQ(block, copy);  // the input is left alone
    // The expected turn between neighbouring output samples, 7/240 of a circle or 10.5 degrees,
    // taken from the real rate and not from the nominal one.
    const auto step = std::polar(1.0, 2 * kPi * f / rate);
    for (std::size_t n = 100; n < 380; ++n) {  // past both filters' edges
        ASSERT_NEAR(std::abs(data[n]), 0.5, 1e-3) << n;
        ASSERT_NEAR(std::abs(std::complex<double>(data[n + 1]) - std::complex<double>(data[n]) * step), 0, 1e-3) << n;
    }
}

// ---------------------------------------------------------------- Max and Null

TEST(DiversityMax, CarrierWeights)
{
    // The smallest value is mapped to 0 and the largest to 1, so 1, 3, 2 become 0, 1, 0.5. Equal
    // values would lead to 0 / 0 and get weight 1 instead.
    EXPECT_EQ(_normalised_weight(std::vector<double>{2, 2, 2}), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(_normalised_weight(std::vector<double>{1, 3, 2}), (std::vector<double>{0, 1, 0.5}));
    const auto c = carrier_difference(std::vector<double>{0, 1}, std::vector<double>{1, 0}, std::vector<double>{0.1, -0.1});
    EXPECT_EQ(c.strength_ch1, 0.5);
    EXPECT_EQ(c.strength_ch2, 0.5);
    EXPECT_NEAR(c.phase, 0.0, 1e-12);
    // 3.1 and -3.1 rad lie close together across the half circle. A plain mean would give 0, the
    // right answer is 180 degrees with either sign.
    const auto wrap = carrier_difference(std::vector<double>{1, 1}, std::vector<double>{1, 1}, std::vector<double>{3.1, -3.1});
    EXPECT_NEAR(std::abs(wrap.phase), 180.0, 1e-9);

    // The number of taps is odd and limited by the block: 960 samples allow 241 and 8 allow 3, a
    // quarter of the length plus one. From 1920 samples on, a 0.5 Hz filter at 240 Hz has its full
    // 481 and grows no further.
    const struct {
        double fs, bandwidth;
        std::size_t length, taps;
    } taps[] = {{240, 0.5, 1920, 481}, {240, 0.5, 100000, 481}, {240, 0.5, 960, 241}, {240, 0.5, 8, 3}, {15360, 9000, 100000, 127}};
    for (const auto& t : taps)
        EXPECT_EQ(_carrier_filter_taps(t.fs, t.bandwidth, t.length), t.taps) << t.length;
}

// Multiplying by 100 first would turn 2.675 into exactly 267.5 and round it up to 2.68. The
// expected 2.67 needs rounding of the value as stored.
TEST(DiversityMax, RoundingIsPythonsOnTheExactValue)
{
    // 0.125 and 0.375 are exact halves (ties to even); 2.675 is stored a little below
    const std::pair<double, double> cases[] = {{0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {-12.345, -12.35},
                                               {179.996, 180.0}, {-0.001, -0.0}};
    for (const auto& [x, rounded] : cases)
        EXPECT_EQ(round_to(x, 2), rounded) << x;
    // Not-a-number has to pass through unchanged, so that a later check can still see it.
    EXPECT_TRUE(std::isnan(round_to(NAN, 2)));
}

// The balance is the stronger strength over the weaker, positive when A is the stronger. A ratio
// of 10 stays a number, 20 becomes the text A or B, and so does a silent channel. The phase is
// rounded to two places.
TEST(DiversityMax, ResultFromStrengths)
{
    const struct {
        double s1, s2, phase;
        Value balance;
        Value phase_out;
    } cases[] = {
        {20.0, 1.0, 179.996, "A", 180.0}, {10.0, 1.0, 3.14159, 10.0, 3.14}, {1.0, 10.0, 0, -10.0, 0.0},
        {1.0, 20.0, 0, "B", 0.0},         {3.0, 3.0, -12.345, 1.0, -12.35}, {2.0, 0.0, 5, "A", 5.0},
        {0.0, 2.0, 5, "B", 5.0},
    };
    for (const auto& c : cases) {
        // Begins as the failure record that a caller prepares. source stands for a member the
        // function does not know, and it has to survive.
        Value r{{"success", false}, {"status", "Not enough data"}, {"balance", 0}, {"phase", 0}, {"source", "x"}};
        strongest_carrier_result(r, c.s1, c.s2, c.phase);
        EXPECT_EQ(r, (Value{{"success", true}, {"status", ""}, {"balance", c.balance}, {"phase", c.phase_out},
                            {"source", "x"}}))
            << c.s1 << " " << c.s2;
    }
    const struct {
        double s1, s2, phase;
        std::string_view status;
    } failures[] = {{0, 0, 0, NO_SIGNAL_STATUS}, {NAN, 1, 0, UNUSABLE_STATUS}, {1, 1, INFINITY, UNUSABLE_STATUS}};
    // On failure only the status changes; success stays false, and balance and phase keep their
    // zeros. Two silent channels are told apart from strengths or a phase that are not finite.
    for (const auto& f : failures) {
        Value r{{"success", false}, {"status", "Not enough data"}, {"balance", 0}, {"phase", 0}};
        strongest_carrier_result(r, f.s1, f.s2, f.phase);
        EXPECT_EQ(r, (Value{{"success", false}, {"status", f.status}, {"balance", 0}, {"phase", 0}}));
    }
    // damaged samples reach the result as not-a-number strengths
    Samples a(2400, Sample(1, 0));
    Samples b = a;
    b[1200] = Sample(NAN, 0);
    const auto c = _measure_dc_carrier_difference(a, b, 240, 0.5);
    EXPECT_EQ(_unusable_status(c.strength_ch1, c.strength_ch2, c.phase), std::string(UNUSABLE_STATUS));
}

// The phase is what B has to be turned by to meet A, so a B lagging by 30 gives +30. The balance
// is the amplitude of A over B: 0.25 / 0.125 is 2.0, while 0.1 / 0.2 gives -2.0, the minus saying
// that B is the stronger.
TEST(DiversityMax, FindsThePhaseAndBalanceOfTheCarrier)
{
    // the carrier: 1005 kHz plus an SDR offset of 3 Hz, 5003 Hz above the centre
    const double f = 5003;
    const struct {
        const char* name;
        std::vector<synth::Tone> tones;
        double noise;
        // Left empty, the function uses its own bandwidth. 9000.0 measures over the width of an AM
        // channel.
        std::optional<double> meas_bandwidth;
        Value balance;  // a number within 0.02, or a text
        double phase;   // within 0.05 degrees
    } cases[] = {
        {"copy", {tone(f, 0.25, 0, -1)}, 0, {}, 1.0, 0.0},
        {"B lags by 30 at half", {tone(f, 0.25, 0, 0), tone(f, 0.125, -30, 1)}, 0, {}, 2.0, 30.0},
        {"B twice as strong", {tone(f, 0.1, 20, 0), tone(f, 0.2, 20, 1)}, 0, {}, -2.0, 0.0},
        {"noisy, B turned and weaker", {tone(f, 0.25, 0, 0), tone(f, 0.1, 73.4, 1)}, 0.01, {}, 2.5, -73.4},
        {"over an AM passband", {tone(f, 0.25, 0, 0), tone(f, 0.1, 73.4, 1)}, 0.001, 9000.0, 2.5, -73.4},
        {"B silent", {tone(f, 0.25, 0, 0)}, 0, {}, "A", 0.0},
        {"A silent", {tone(f, 0.25, 10, 1)}, 0, {}, "B", 0.0},
    };
    for (const auto& c : cases) {
        Recording rec(24000, 10, c.tones, c.noise);
        const Value r = find_strongest_carrier_settings(rec.whole(), 1005, double(kCenterHz), rec.rate(), 3, 0,
                                                        c.meas_bandwidth);
        ASSERT_EQ(r.at("success"), true) << c.name << r;
        EXPECT_EQ(r.at("norm_frequency_khz"), 1005) << c.name;
        // With one channel silent there is no phase between the two, so only the text is compared.
        if (c.balance.is_string()) {
            EXPECT_EQ(r.at("balance"), c.balance) << c.name;
            continue;
        }
        EXPECT_NEAR(r.at("balance").get<double>(), c.balance.get<double>(), 0.02) << c.name;
        EXPECT_NEAR(r.at("phase").get<double>(), c.phase, 0.05) << c.name;
    }
}

TEST(DiversityMax, NullIsMaxTurnedHalfACircle)
{
    const std::complex<double> a = 0.25;
    const std::complex<double> b = polar_deg(0.1, 73.4);
    Recording rec(24000, 10, {tone(2000, std::abs(a), 0, 0), tone(2000, std::abs(b), 73.4, 1)}, 0.005);
    const Value r = find_strongest_carrier_settings(rec.whole(), 1002, double(kCenterHz), rec.rate(), 0, 0);
    ASSERT_EQ(r.at("success"), true) << r;
    // Level of the combined carrier for a given phase, with the measured balance held fixed.
    const auto carrier = [&](double phase) {
        const auto [w_a, w_b] = combiner_weights(phase, r.at("balance"));
        return std::abs(w_a * a + w_b * b);
    };
    const double phase = r.at("phase").get<double>();
    // Max: both carriers alike and in phase, twice the weaker one's level
    EXPECT_NEAR(carrier(phase), 2 * std::abs(b), 0.002);
    EXPECT_LT(carrier(inverted_phase(phase)), 0.01 * carrier(phase));
}

// The whole record is compared, so an extra or missing member fails as well. The frequency comes
// back as given, 1005 or 999.5, even when nothing could be measured.
TEST(DiversityMax, NothingOnEitherChannel)
{
    Recording rec(24000, 10, {});
    const Value r = find_strongest_carrier_settings(rec.whole(), 1005, double(kCenterHz), rec.rate(), 0, 0);
    EXPECT_EQ(r, (Value{{"norm_frequency_khz", 1005}, {"success", false}, {"status", NO_SIGNAL_STATUS},
                        {"balance", 0}, {"phase", 0}}));
    const LoadInstructions gone{{(rec.dir.path() / "x.raw").string(), "raw_iq", nullptr, 0, 10}};
    EXPECT_EQ(find_strongest_carrier_settings(gone, 999.5, double(kCenterHz), rec.rate(), 0, 0),
              (Value{{"norm_frequency_khz", 999.5}, {"success", false}, {"status", RECORDING_GONE_STATUS},
                     {"balance", 0}, {"phase", 0}}));
}

// ---------------------------------------------------------------- AM carrier detection

namespace {

// Amplitudes run from 1 to 1.12 by a fixed rule instead of a random one, so the median and the
// detection limit are the same in every run.
Samples noise_floor(std::size_t n)
{
    Samples s(n);
    for (std::size_t k = 0; k < n; ++k)
        s[k] = Sample(float(1 + (k * 7919) % 13 * 0.01), 0);  // powers near 1, distinct
    return s;
}

// Keeps the order of the finds, so the comparisons below also require rising bins.
std::vector<std::int64_t> bins(const std::vector<CarrierFind>& finds)
{
    std::vector<std::int64_t> out;
    for (const auto& f : finds)
        out.push_back(f.bin_index);
    return out;
}

}  // namespace

// The fourth argument is the smallest run of neighbouring bins that counts as a carrier, the fifth
// says whether a run is reduced to its strongest bin. The spectrum has runs of five, two and three
// bins, so a minimum of 3 leaves two carriers and a minimum of 2 brings in the one at 500.
TEST(DiversityCarriers, Detection)
{
    Samples s = noise_floor(1000);
    for (std::size_t k = 100; k <= 104; ++k)
        s[k] = Sample(k == 102 ? 40.0f : 20.0f, 0);
    s[500] = s[501] = Sample(30, 0);  // a run of two
    s[700] = s[701] = s[702] = Sample(30, 0);  // three equal: the lowest bin
    EXPECT_EQ(bins(find_am_carriers(s, 0.05, 0.0001, 3)), (std::vector<std::int64_t>{102, 700}));
    EXPECT_EQ(bins(find_am_carriers(s, 0.05, 0.0001, 2)), (std::vector<std::int64_t>{102, 500, 700}));
    EXPECT_EQ(bins(find_am_carriers(s, 0.05, 0.0001, 1, false)),
              (std::vector<std::int64_t>{100, 101, 102, 103, 104, 500, 501, 700, 701, 702}));
    // Without grouping each bin stands alone as a run of one, so a minimum of 2 leaves nothing.
    EXPECT_TRUE(find_am_carriers(s, 0.05, 0.0001, 2, false).empty());
    EXPECT_TRUE(find_am_carriers(noise_floor(1000), 0.05, 0.0001, 1).empty());
    EXPECT_TRUE(find_am_carriers(Samples(64), 0.05).empty());  // a dead input

    const auto found = find_am_carriers(s, 0.05, 0.0001, 3).front();
    // For 1000 bins the middle is bin 500, so bin 102 lies at (102 - 500) × 0.05 = -19.9 Hz.
    EXPECT_EQ(found.frequency_offset_hz, round_to((102 - 500) * 0.05, 4));
    EXPECT_EQ(found.power, 1600.0);
    // the noise power is the median power over ln 2
    std::vector<double> p;
    for (const auto& x : s)
        p.push_back(double(std::norm(x)));
    // With an even count the median is the mean of elements 499 and 500. The first has to be
    // copied out before the second call, which may reorder the values again.
    std::nth_element(p.begin(), p.begin() + 499, p.end());
    const double lower = p[499];
    std::nth_element(p.begin(), p.begin() + 500, p.end());
    // For noise whose power is spread exponentially the median is ln 2 times the mean; dividing by
    // it gives the mean noise power that the signal is compared with.
    EXPECT_NEAR(found.snr_db, 10 * std::log10(1600.0 / ((lower + p[500]) / 2 / std::numbers::ln2)), 1e-9);

    // offsets from the middle element
    const struct {
        std::size_t n, peak;
        double width, offset;
    } middles[] = {{8, 4, 1.0, 0.0}, {7, 3, 1.0, 0.0}, {7, 0, 1.0, -3.0}, {101, 51, 0.123456, 0.1235}};
    // The middle is the count halved and cut: 4 for 8 bins, 3 for 7. In the last row bin 51 lies
    // one step above bin 50, and 0.123456 is rounded to 0.1235.
    for (const auto& m : middles) {
        Samples x(m.n, Sample(0.001f, 0));
        x[m.peak] = Sample(100, 0);
        const auto f = find_am_carriers(x, m.width, 0.01, 1);
        ASSERT_EQ(f.size(), 1u) << m.n;
        EXPECT_EQ(f[0].frequency_offset_hz, m.offset) << m.n;
    }
}

// The strongest find is kept and removes those within one bin of it. In the chain, 10 removes 11,
// but 12 is two bins from 10 and stays although it touches 11. The limit counts only what is left
// after merging, and there 300 beats 200 by its higher ratio.
TEST(DiversityCarriers, MergeKeepsTheStrongestDistinct)
{
    // Offset and power are filler values; only the bin and the ratio decide the merge.
    const auto find = [](std::int64_t bin, double snr) { return CarrierFind{bin, double(bin), 1.0, snr}; };
    const struct {
        const char* name;
        std::vector<CarrierFind> finds;
        std::size_t num;
        std::vector<CarrierFind> merged;
    } cases[] = {
        {"both empty", {}, 4, {}},
        {"a bin apart", {find(100, 30), find(101, 28)}, 4, {find(100, 30)}},
        {"chain from the key", {find(10, 30), find(11, 29), find(12, 20)}, 4, {find(10, 30), find(12, 20)}},
        {"equal snr: A first", {find(50, 25), find(51, 25)}, 4, {find(50, 25)}},
        {"cut after merging", {find(10, 30), find(200, 10), find(11, 29), find(300, 20)}, 2, {find(10, 30), find(300, 20)}},
        {"none wanted", {find(10, 30)}, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_merge_carriers(c.finds, c.num), c.merged) << c.name;
}

// ---------------------------------------------------------------- noise covariance

namespace {

// The amplitudes rise strictly, so there are no ties and the cut at a quantile removes a number of
// bins that can be worked out beforehand.
Samples distinct_bins(std::size_t n)
{
    Samples s(n);
    for (std::size_t k = 0; k < n; ++k)
        s[k] = Sample(float(1 + 0.01 * double(k)), 0);
    return s;
}

// The lower corner is filled with the conjugate of the upper one, which makes the matrix
// Hermitian, as a covariance has to be.
Matrix2 matrix(std::complex<double> r00, std::complex<double> r01, std::complex<double> r11)
{
    Matrix2 m;
    m << r00, r01, std::conj(r01), r11;
    return m;
}

}  // namespace

TEST(DiversityNoise, BinsRingAndMatrices)
{
    // Offset zero belongs to the bin at half the count. An even count therefore reaches one step
    // further down than up, and an odd one is symmetrical.
    EXPECT_EQ(_bin_offsets_hz(4, 0.5), (std::vector<double>{-1.0, -0.5, 0.0, 0.5}));
    EXPECT_EQ(_bin_offsets_hz(5, 1.0), (std::vector<double>{-2, -1, 0, 1, 2}));
    const std::vector<double> offsets{-45.01, -45.0, -5.0, -4.99, 0.0, 4.99, 5.0, 45.0, 45.01};
    // The ring takes offsets from 5 to 45 Hz on both sides, bounds included, and so leaves out the
    // carrier in the middle.
    EXPECT_EQ(_ring(offsets), (std::vector<char>{0, 1, 1, 0, 0, 0, 1, 1, 0}));

    const Samples zero(70);
    // A covariance needs at least 64 bins. The last argument is the share of the strongest bins to
    // drop: 70 bins at 0.1 keep 63, one too few, and 71 keep 64.
    EXPECT_FALSE(_cross_spectral_matrix(distinct_bins(63), Samples(63), 0.0));
    ASSERT_TRUE(_cross_spectral_matrix(distinct_bins(64), Samples(64), 0.0));
    EXPECT_EQ(_cross_spectral_matrix(distinct_bins(64), Samples(64), 0.0)->bins_used, 64u);
    EXPECT_FALSE(_cross_spectral_matrix(distinct_bins(70), zero, 0.1));  // keeps 63
    EXPECT_EQ(_cross_spectral_matrix(distinct_bins(71), Samples(71), 0.1)->bins_used, 64u);
    EXPECT_EQ(_cross_spectral_matrix(Samples(80, Sample(1, 0)), Samples(80), 0.1)->bins_used, 80u);  // ties kept

    // one bin of exactly 20 times the median power stays, 21 times goes
    Samples a(9, Sample(2, 0));
    // The other bins have power 4, which is the median, so the limit is 20 × 4 = 80. 64 + 16 just
    // meets it and stays, 81 + 1 is over it and goes.
    a[3] = Sample(8, 4);  // power 80
    a[5] = Sample(9, 1);  // power 82
    const auto [kept, kept_b] = _without_lines(a, Samples(9));
    EXPECT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept[3], Sample(8, 4));

    const Samples x{Sample(1, 1), Sample(2, 0)};
    const Samples y{Sample(0, 1), Sample(1, 0)};
    Samples big_x, big_y;
    // Repeating the pair 32 times reaches the minimum of 64 bins without changing any mean.
    for (int k = 0; k < 32; ++k) {
        big_x.insert(big_x.end(), x.begin(), x.end());
        big_y.insert(big_y.end(), y.begin(), y.end());
    }
    // By hand: |A|² is 2 and 4, mean 3; |B|² is 1 and 1, mean 1; A·conj(B) is 1 - j and 2, mean
    // 1.5 - 0.5j. Conjugating A instead would turn the sign of the imaginary part, and of every
    // phase derived from it.
    const auto r = _cross_spectral_matrix(big_x, big_y, 0.0)->matrix;
    // means of |A|², |B|² and A·conj(B) over (1+j, j) and (2, 1)
    EXPECT_NEAR(std::abs(r(0, 0) - 3.0), 0, 1e-12);
    EXPECT_NEAR(std::abs(r(1, 1) - 1.0), 0, 1e-12);
    EXPECT_NEAR(std::abs(r(0, 1) - std::complex<double>(1.5, -0.5)), 0, 1e-12);
    EXPECT_EQ(r(1, 0), std::conj(r(0, 1)));

    // the ring of one centred spectrum: 2 × 41 bins at 1 Hz; the quantile at
    // 81 × 0.9 = 72.9 keeps the 73 weakest
    Samples spectrum = distinct_bins(101);
    const auto noise = _measure_noise_covariance(spectrum, Samples(101), 1.0);
    ASSERT_TRUE(noise);
    EXPECT_EQ(noise->bins_used, 73u);
    // 100 bins reach from -50 to 49 Hz, which still covers the ring up to 45, so the count does
    // not change.
    spectrum.resize(100);
    EXPECT_EQ(_measure_noise_covariance(spectrum, Samples(100), 1.0)->bins_used, 73u);
}

TEST(DiversityNoise, CoherenceAndCarrierTest)
{
    // A silent B gives 0 and not a division by zero, and the next line holds a value pushed just
    // above 1 by rounding to 1.
    EXPECT_EQ(_noise_coherence(matrix(1, 0, 0)), 0.0);
    EXPECT_EQ(_noise_coherence(matrix(1, 1.0000001, 1)), 1.0);
    EXPECT_NEAR(_noise_coherence(matrix(1, {0, 0.5}, 1)), 0.5, 1e-15);
    // Loading adds a thousandth of the mean diagonal, here (2 + 4) / 2 × 0.001 = 0.003, to both
    // diagonal elements, which keeps a nearly singular matrix solvable.
    EXPECT_NEAR((_loaded(matrix(2, 1, 4)) - matrix(2.003, 1, 4.003)).norm(), 0, 1e-15);

    const Samples a{Sample(10, 0)};
    const Samples b{Sample(0, 10)};
    // Without any noise power there is nothing to compare the carrier with, so none is reported.
    // In the last line the carrier stands only 10 times above the noise, which is too little.
    EXPECT_FALSE(_carrier_found(a, b, std::vector<char>{1}, Matrix2::Zero()));
    EXPECT_TRUE(_carrier_found(a, b, std::vector<char>{1}, Matrix2::Identity()));  // 100 against 1
    EXPECT_FALSE(_carrier_found(a, b, std::vector<char>{1}, Matrix2::Identity() * 10));
}

// The setting depends on the ratio of the two weights. Half the weight on B gives -2.0, and a
// ratio beyond the reach of 10 is held there and flagged. The phase is the negative of the angle
// of the second weight, j giving -90. A zero or not-a-number weight gives no setting.
TEST(DiversityNoise, SettingsFromWeights)
{
    using S = std::optional<Setting>;
    const struct {
        std::complex<double> a1, a2;
        S setting;
    } cases[] = {
        {1, 1, Setting{0.0, 1.0, false}},     {1, 0.5, Setting{0.0, -2.0, false}},
        {1, 20, Setting{0.0, 10.0, true}},    {1, 0.05, Setting{0.0, -10.0, true}},
        {1, {0, 1}, Setting{-90.0, 1.0, false}}, {0, 1, std::nullopt},
        {1, 0, std::nullopt},                 {1, {NAN, 0}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_setting_from_weights(c.a1, c.a2, 10), c.setting) << c.a1 << " " << c.a2;

    // A receives twice the amplitude of B and leads by 30 degrees. With equal, unshared noise the
    // best sum turns B by +30 and gives it half the weight, hence -2.0.
    EXPECT_EQ(_solve_max_sinr({polar_deg(2, 30), 1}, Matrix2::Identity(), 10), (Setting{30.0, -2.0, false}));
    EXPECT_EQ(_solve_max_sinr({1, 1}, Matrix2::Zero(), 10), std::nullopt);
    // The shared part of A leads that of B by 90 degrees. Turning B by +90 would line them up, so
    // -90 sets them against each other.
    EXPECT_EQ(_noise_null_setting(matrix(1, {0, 0.5}, 1), 10), (Setting{-90.0, 1.0, false}));
    EXPECT_EQ(_noise_null_setting(matrix(1, 0, 0), 10), std::nullopt);
    // what a phasing unit does: B brought to A's level, its shared part subtracted
    const auto s = _noise_null_setting(matrix(4, polar_deg(0.9, 40), 1), 10);
    // A has power 4 and B power 1, so the amplitudes stand 2 to 1 and the balance is 2.0. The
    // shared part lines up at +40 degrees, and half a circle away is -140.
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->phase, -140.0, 0.01);
    EXPECT_NEAR(s->balance, 2.0, 0.01);
}

// ---------------------------------------------------------------- Opt around a carrier

namespace {

// B's copy of a shared interferer: half as strong, 40 degrees ahead.
const std::complex<double> kShared = polar_deg(0.5, 40);

}  // namespace

// A shared interferer is enough for success even without a carrier, as it can be cancelled; noise
// that differs between the antennas is not. Successful results are judged by how much of the
// interferer is left, failed ones by the complete record.
TEST(DiversityOpt, AroundACarrier)
{
    const double f = 4000;  // 1004 kHz
    const struct {
        const char* name;
        std::vector<synth::Tone> tones;
        double noise, shared;
        std::optional<std::string_view> status;
    } cases[] = {
        {"carrier and a shared interferer", {tone(f, 0.25, 0, -1)}, 0.0005, 0.05, std::nullopt},
        {"shared interferer, no carrier", {}, 0.0005, 0.05, std::nullopt},
        {"noise the antennas do not share", {}, 0.05, 0, NO_CARRIER_STATUS},
        {"carrier silent in B", {tone(f, 0.25, 0, 0)}, 0, 0, "No carrier to hold on to"},
        {"nothing", {}, 0, 0, NO_SIGNAL_STATUS},
    };
    for (const auto& c : cases) {
        Recording rec(24000, 20, c.tones, c.noise, c.shared, kShared);
        const Value r = find_minimum_qrm_settings(rec.whole(), 1004, double(kCenterHz), rec.rate(), 0, 0);
        EXPECT_EQ(r.at("norm_frequency_khz"), 1004) << c.name;
        if (c.status) {
            EXPECT_EQ(r, (Value{{"norm_frequency_khz", 1004}, {"success", false}, {"status", *c.status},
                                {"balance", 0}, {"phase", 0}, {"coherence", 0.0}, {"clamped", false}}))
                << c.name;
            continue;
        }
        ASSERT_EQ(r.at("success"), true) << c.name << r;
        // Less than 3 % of the interferer may remain, about 30 dB down.
        EXPECT_LT(shared_noise_left(r, kShared), 0.03) << c.name << r;
        EXPECT_GT(r.at("coherence").get<double>(), 0.9) << c.name;
        EXPECT_EQ(r.at("clamped"), false) << c.name;
    }
}

// With unshared noise the best sum weights each antenna by its carrier, so B at half the amplitude
// gets half the weight. Max only makes the carriers equal and turns A down instead, which is why
// the two balances have opposite signs on the same recording.
TEST(DiversityOpt, UnsharedNoiseTurnsTheWeakerAntennaDown)
{
    // Max brings B up to A (balance 2.0); Opt turns B down by its carrier ratio
    Recording rec(24000, 20, {tone(3000, 0.25, 0, 0), tone(3000, 0.125, -30, 1)}, 0.01);
    const Value opt = find_minimum_qrm_settings(rec.whole(), 1003, double(kCenterHz), rec.rate(), 0, 0);
    ASSERT_EQ(opt.at("success"), true) << opt;
    // the ring's covariance carries a chance coherence of about 1/√(its ~500
    // independent bins); it moves the weaker antenna's weight by up to twice
    // that times the stronger one's: some 10 % and 6 degrees
    EXPECT_NEAR(opt.at("phase").get<double>(), 30.0, 6.0);
    EXPECT_NEAR(opt.at("balance").get<double>(), -2.0, 0.2 * 2.0);
    EXPECT_LT(opt.at("coherence").get<double>(), 0.1);
    const Value max = find_strongest_carrier_settings(rec.whole(), 1003, double(kCenterHz), rec.rate(), 0, 0);
    EXPECT_NEAR(max.at("balance").get<double>(), 2.0, 0.02);
}

TEST(DiversityOpt, ClampedAndForeignMembersKept)
{
    // a ring of shared noise 30 times stronger in B: the null wants 1:30
    const auto offsets = _bin_offsets_hz(2000, 0.05);
    Samples a(2000);
    Samples b(2000);
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double x = std::sin(double(k) * 12.9898) * 43758.5453;
        const Sample n(float(x - std::floor(x) - 0.5), float(std::cos(double(k)) * 0.5));
        a[k] = n;
        // B is an exact multiple of A, so the noise is wholly shared and the ideal null is known.
        b[k] = n * 30.0f;
    }
    // Marks the bins that belong to the carrier; the ring of noise lies outside them.
    std::vector<char> centre(2000);
    for (std::size_t k = 0; k < centre.size(); ++k)
        centre[k] = std::abs(offsets[k]) <= QRM_CARRIER_HZ;
    Value r{{"success", false}, {"status", "Not enough data"}, {"source", "view"}};
    // The last argument describes a carrier that is equally strong in both channels and in phase.
    minimum_qrm_result(r, a, b, offsets, centre, {1.0, 1.0, 0.0});
    ASSERT_EQ(r.at("success"), true) << r;
    EXPECT_EQ(r.at("source"), "view");
    // the null wants B at 1/30 of A: held to the reach of 10
    EXPECT_EQ(r.at("clamped"), true);
    EXPECT_EQ(r.at("balance"), -10.0);
    // B at phase 180 subtracts from A. The sign depends on rounding, so only the size is compared.
    EXPECT_EQ(std::abs(r.at("phase").get<double>()), 180.0);
    // 60 bins are fewer than the 64 a covariance needs. The fresh record assigned here drops the
    // results of the first call.
    const Value too_few = minimum_qrm_result(r = Value{{"success", false}}, Samples(60), Samples(60),
                                             _bin_offsets_hz(60, 1.0), std::vector<char>(60), {1.0, 1.0, 0.0});
    EXPECT_EQ(too_few.at("status"), "Not enough spectrum around the carrier");
}

// ---------------------------------------------------------------- Opt beside the passband

TEST(DiversityOpt, BesideThePassband)
{
    // The reach is half the bandwidth plus 200 Hz: 3480 gives 1740 + 200 = 1940 and 6000 gives
    // 3200. The bands in which noise is measured end there.
    EXPECT_EQ(passband_reach_hz(0), 200.0);
    EXPECT_EQ(passband_reach_hz(3480), 1940.0);
    EXPECT_EQ(passband_reach_hz(6000), 3200.0);
    // AM at 1006 kHz with a 6000 Hz passband: its tones spread over the passband
    std::vector<synth::Tone> signal;
    // B gets each tone at half the amplitude and 25 degrees behind A. Using f for the phase too
    // gives every tone a different start, while the relation between the channels stays the same.
    for (double f : {-2500.0, -1210.0, 330.0, 1700.0, 2800.0}) {
        signal.push_back(tone(6000 + f, 0.02, f, 0));
        signal.push_back(tone(6000 + f, 0.01, f - 25, 1));
    }
    const struct {
        const char* name;
        std::vector<synth::Tone> tones;
        double noise, shared;
        std::optional<std::string_view> status;
        // A null here means that the case is judged by the shared noise left over and not by a
        // fixed text.
        Value balance;  // when a text
    } cases[] = {
        {"shared noise, empty passband", {}, 0.0005, 0.05, std::nullopt, nullptr},
        {"signal and shared noise", signal, 0.0005, 0.05, std::nullopt, nullptr},
        {"unshared noise only", {}, 0.05, 0, NOTHING_TO_CANCEL_STATUS, nullptr},
        {"B silent", {tone(6300, 0.2, 0, 0)}, 0, 0, std::nullopt, "A"},
        {"nothing", {}, 0, 0, NO_SIGNAL_STATUS, nullptr},
    };
    for (const auto& c : cases) {
        Recording rec(24000, 10, c.tones, c.noise, c.shared, kShared);
        const Value r =
            find_minimum_noise_passband_settings(rec.whole(), 1006, double(kCenterHz), rec.rate(), 0, 0, 0, 6000);
        // The order of the members is checked as well as their names, so a member added or moved
        // in the record shows up here.
        const std::vector<std::string> keys{"norm_frequency_khz", "success", "status", "balance",
                                            "phase",              "coherence", "clamped"};
        std::vector<std::string> got;
        for (const auto& [k, v] : r.items())
            got.push_back(k);
        EXPECT_EQ(got, keys) << c.name;
        if (c.status) {
            EXPECT_EQ(r.at("success"), false) << c.name;
            EXPECT_EQ(r.at("status"), *c.status) << c.name;
            continue;
        }
        ASSERT_EQ(r.at("success"), true) << c.name << r;
        // B holds nothing at all, so A is used alone and no noise is left to measure; the phase
        // stays at its initial 0.
        if (c.balance.is_string()) {
            EXPECT_EQ(r.at("balance"), c.balance) << c.name;
            EXPECT_EQ(r.at("phase"), 0) << c.name;
            continue;
        }
        EXPECT_LT(shared_noise_left(r, kShared), 0.03) << c.name << r;
    }
}

TEST(DiversityOpt, PassbandAndBandBins)
{
    // bins at the passband's edge and the bands' edges; the rest far away
    std::vector<double> offsets;
    // 64 bins of each kind put 128 into the two bands together, so the minimum for a covariance is
    // met.
    for (int k = 0; k < 64; ++k) {
        offsets.push_back(3000.0);   // the passband's edge
        offsets.push_back(-3100.0);  // a band's inner edge
        offsets.push_back(3200.0);   // a band's outer edge
        offsets.push_back(3050.0);   // between: in neither
    }
    Samples a(offsets.size());
    Samples b(offsets.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        // The level varies from bin to bin and is the same in A and B, so the relation between the
        // channels stays exact.
        const float x = float(1 + (k % 7) * 0.1);
        a[k] = Sample(x, 0);
        // Bins between passband and band must not enter either sum. The value of 1000 would ruin
        // coherence and balance at once if one of them did.
        b[k] = offsets[k] == 3050.0 ? Sample(1000, 0) : Sample(0, x);  // a huge value where nothing is measured
    }
    Value r{{"success", false}, {"status", "Not enough data"}, {"balance", 0}, {"phase", 0}, {"coherence", 0.0},
            {"clamped", false}};
    minimum_noise_passband_result(r, a, b, offsets, 6000);
    // the band noise is B = j·A, shared wholly; the passband holds the same: nothing beyond the noise
    ASSERT_EQ(r.at("success"), true) << r;
    // B is j times A in every band bin. Turning it by another 90 degrees gives j × j = -1, so both
    // cancel at equal level, which is phase 90 and balance 1.
    EXPECT_NEAR(r.at("coherence").get<double>(), 1.0, 1e-9);
    EXPECT_EQ(r.at("phase"), 90.0);
    EXPECT_EQ(r.at("balance"), 1.0);
}

// ---------------------------------------------------------------- diversity map

TEST(DiversityMap, CarriersOfTheChannelAndItsNeighbours)
{
    // centre 999 kHz; carriers 20.37 Hz above 999 kHz and 30.61 Hz below 1008 kHz
    const std::vector<synth::Tone> tones{tone(20.37, 0.2, 0, 0), tone(20.37, 0.1, -45, 1),
                                         tone(9000 - 30.61, 0.1, 0, 0), tone(9000 - 30.61, 0.3, 60, 1)};
    Recording rec(192000, 10, tones, 0.002, 0, 1, 999000);
    // The same recording is measured with both optimizations. The plain phase and balance have to
    // agree between them, and only the optimized pair may differ.
    for (std::string_view optimization : {MAP_OPTIMIZATION_MAX, MAP_OPTIMIZATION_NC}) {
        const Value r = find_strongest_carrier_map(rec.whole(), 999, 999000, rec.rate(), {990, 999, 1008}, {0, 0, 0},
                                                   4, optimization);
        ASSERT_EQ(r.at("success"), true) << r;
        // The keys follow the list of frequencies and not the alphabet. 990 has no carrier but
        // keeps its place with an empty list.
        std::vector<std::string> keys;
        for (const auto& [k, v] : r.at("measurements").items())
            keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"990", "999", "1008"}));
        EXPECT_EQ(r.at("measurements").at("990"), Value::array());
        EXPECT_EQ(r.at("max_carriers"), 4);
        EXPECT_EQ(r.at("optimization"), optimization);
        EXPECT_EQ(r.at("norm_frequency_khz"), 999);
        // At 999 A is twice as strong and B lags by 45 degrees, giving 2.0 and +45. At 1008 B is
        // three times as strong and leads by 60, giving -3.0 and -60. The frequencies are 999 +
        // 0.02037 and 1008 - 0.03061 kHz.
        const struct {
            const char* key;
            double khz, phase, balance;
        } want[] = {{"999", 999.02037, 45.0, 2.0}, {"1008", 1007.96939, -60.0, -3.0}};
        for (const auto& w : want) {
            const Value& carriers = r.at("measurements").at(w.key);
            ASSERT_EQ(carriers.size(), 1u) << w.key;
            const Value& c = carriers[0];
            std::vector<std::string> members;
            for (const auto& [k, v] : c.items())
                members.push_back(k);
            EXPECT_EQ(members, (std::vector<std::string>{"carrier_frequency_khz", "balance", "phase", "optimized_phase",
                                                         "optimized_balance", "amplitude", "snr_db"}));
            EXPECT_NEAR(c.at("carrier_frequency_khz").get<double>(), w.khz, 0.0001) << w.key;
            EXPECT_NEAR(c.at("phase").get<double>(), w.phase, 0.1) << w.key;
            EXPECT_NEAR(c.at("balance").get<double>(), w.balance, 0.02) << w.key;
            // The amplitude reported is that of the stronger channel: A with 0.2 at 999 and B with
            // 0.3 at 1008.
            EXPECT_NEAR(c.at("amplitude").get<double>(), w.key == std::string("999") ? 0.2 : 0.3, 0.005) << w.key;
            EXPECT_GT(c.at("snr_db").get<double>(), 30) << w.key;
            if (optimization == MAP_OPTIMIZATION_MAX) {
                EXPECT_EQ(c.at("optimized_phase"), c.at("phase")) << w.key;
                EXPECT_EQ(c.at("optimized_balance"), c.at("balance")) << w.key;
            } else {
                // unshared noise: Opt turns the weaker antenna down, the other side
                // from Max, within the chance coherence of a 10 s ring (see above)
                EXPECT_NEAR(c.at("optimized_phase").get<double>(), w.phase, 8.0) << w.key;
                EXPECT_NEAR(c.at("optimized_balance").get<double>(), -w.balance, 0.25 * std::abs(w.balance)) << w.key;
            }
        }
    }
}

// Opt has to weigh two copies of a carrier against each other. With B silent there is only one, so
// the optimized pair repeats the plain one and the map entry stays usable.
TEST(DiversityMap, OptOfACarrierSilentInBIsItsMaxSetting)
{
    Recording rec(24000, 10, {tone(-40.37, 0.2, 0, 0)}, 0, 0, 1, 999000);
    const Value r = find_strongest_carrier_map(rec.whole(), 999.0, 999000, rec.rate(), {999.0}, {0}, 4,
                                               MAP_OPTIMIZATION_NC);
    ASSERT_EQ(r.at("success"), true) << r;
    const Value& c = r.at("measurements").at("999.0").at(0);
    EXPECT_EQ(c.at("balance"), "A");
    EXPECT_EQ(c.at("optimized_balance"), "A");
    EXPECT_EQ(c.at("optimized_phase"), c.at("phase"));
}

// The later result replaces the earlier one under the same key without moving it, so the order is
// 999.0, 998.0. The frequency is reported against the nominal channel: -40.37 - 40 = -80.37 Hz, or
// 999.0 - 0.08037 kHz.
TEST(DiversityMap, AFrequencyListedTwiceKeepsItsFirstPlaceAndLastCarriers)
{
    Recording rec(24000, 10, {tone(-40.37, 0.2, 0, 0), tone(-40.37, 0.2, 0, 1)}, 0, 0, 1, 999000);
    // the second 999.0 is read 40 Hz higher: the carrier lies 80.37 Hz below it
    const Value r = find_strongest_carrier_map(rec.whole(), 999.0, 999000, rec.rate(), {999.0, 998.0, 999.0},
                                               {0, 0, 40}, 4, MAP_OPTIMIZATION_MAX);
    ASSERT_EQ(r.at("success"), true) << r;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.at("measurements").items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"999.0", "998.0"}));
    EXPECT_EQ(r.at("measurements").at("998.0"), Value::array());
    const Value& carriers = r.at("measurements").at("999.0");
    ASSERT_EQ(carriers.size(), 1u);
    EXPECT_NEAR(carriers[0].at("carrier_frequency_khz").get<double>(), 999.0 - 0.08037, 0.0001);
    EXPECT_EQ(carriers[0].at("balance"), 1.0);
}

// A failed map still has an empty measurements object, the frequency and the optimization, but no
// max_carriers. Comparing the whole record makes sure of that.
TEST(DiversityMap, FailuresAndKeys)
{
    const LoadInstructions gone{{"/nonexistent/diversity.raw", "raw_iq", nullptr, 0, 10}};
    EXPECT_EQ(find_strongest_carrier_map(gone, 999, 999000, 24000, {990, 999}, {0, 0}, 4, "nc"),
              (Value{{"success", false}, {"status", RECORDING_GONE_STATUS}, {"measurements", Value::object()},
                     {"norm_frequency_khz", 999}, {"optimization", "nc"}}));
    // The key keeps the number type: the integer 999 gives 999, the real 999.0 gives 999.0. A
    // lookup with the other type would miss the entry.
    const std::pair<Value, std::string> keys[] = {{999, "999"}, {999.0, "999.0"}, {6070.5, "6070.5"}, {-9, "-9"}};
    for (const auto& [f, key] : keys)
        EXPECT_EQ(frequency_key(f), key);
}

// The range is the next whole number above the largest balance, sign ignored, so -3.0 gives 4 and
// not 3. Optimized balances count too: 7.5 gives 8. The texts A and B add nothing, which leaves
// the minimum of 1. The result is held to balance_max and then to the last argument, here 25.
TEST(DiversityMap, BalanceRange)
{
    const auto map = [](std::vector<Value> carriers) { return Value{{"999", carriers}}; };
    const struct {
        Value measurements;
        long long balance_max, range;
    } cases[] = {
        {Value::object(), 10, 1},
        {map({{{"balance", 2.37}}, {{"balance", -3.0}}}), 10, 4},
        {map({{{"balance", "A"}}, {{"balance", "B"}}}), 10, 1},
        {map({{{"balance", 14.2}}}), 10, 10},
        {map({{{"balance", 2.0}, {"optimized_balance", 7.5}}}), 10, 8},
        {map({{{"balance", 14.2}}}), 30, 15},
        {map({{{"balance", 30.0}}}), 30, 25},
    };
    for (const auto& k : cases)
        EXPECT_EQ(map_balance_range(k.measurements, k.balance_max, 25), k.range) << k.measurements;
}

// ---------------------------------------------------------------- launch

namespace {

struct Launch {
    // half a bin off, so that the map's spectrum spreads the carrier over a few bins
    Recording rec{24000, 12, {tone(5000.05, 0.25, 0, 0), tone(5000.05, 0.125, -30, 1)}, 0.002};
    data_container::DataContainer dc;
    // Reads from rec, so it has to stay declared after it.
    synth::UtcTime start = rec.r.start;

    Launch()
    {
        dc.sampling_rate_hz = rec.rate();
        dc.center_frequency_hz = double(kCenterHz);
        dc.append_file(rec.path.filename().string(), start, rec.r.signal.frames, "raw_iq");
        // An entry without name and frames, 12 s after the start, marks where the data ends. A
        // measurement that would run past it has too little data.
        dc.append_file(std::nullopt, start + std::chrono::seconds(12), 0, "raw_iq");
        // The list was given the bare file name, so the full path in the temporary folder is set
        // afterwards.
        dc.file_list[0].path = rec.path.string();
    }
};

}  // namespace

// The callback runs before the launching function returns, so the four answers are there without
// pool, scheduler or clock. One start lies before the recording, the other leaves 7 of the 10
// seconds needed.
TEST(DiversityLaunch, NotEnoughDataIsAnsweredAtOnce)
{
    Launch l;
    const auto before = l.start - std::chrono::seconds(1);
    const auto after = l.start + std::chrono::seconds(5);  // 10 s would run past the end
    std::vector<Value> got;
    // Collects in order of arrival, which here is the order of the calls.
    const auto keep = [&](const Value& r) { got.push_back(r); };
    // The map's answer names the optimization, so the preference is fixed to keep the expected
    // text independent of what is stored.
    PlayerPref pref("diversity_map_optimization", "max");
    find_strongest_carrier_settings_background(keep, l.dc, 1005, before, 10, 0, 0);
    find_minimum_qrm_settings_background(keep, l.dc, 1005.5, after, 10, 0, 0);
    find_minimum_noise_passband_settings_background(keep, l.dc, 1005, after, 10, 0, 0, 0, 6000);
    find_strongest_carrier_map_background(keep, l.dc, before, 10, 1005, {996, 1005, 1014}, {0, 0, 0});
    ASSERT_EQ(got.size(), 4u);
    // Comparing the dumped text also fixes the order of the members and the spelling of the
    // numbers, 1005 against 1005.5 and 0 against 0.0, which a comparison of values would let pass.
    EXPECT_EQ(got[0].dump(),
              R"({"norm_frequency_khz":1005,"success":false,"status":"Not enough data","balance":0,"phase":0})");
    EXPECT_EQ(got[1].dump(), R"({"norm_frequency_khz":1005.5,"success":false,"status":"Not enough data","balance":0,)"
                             R"("phase":0,"coherence":0.0,"clamped":false})");
    EXPECT_EQ(got[2].at("norm_frequency_khz"), 1005);
    EXPECT_EQ(got[2].size(), 7u);
    EXPECT_EQ(got[3].dump(), R"({"success":false,"status":"Not enough data","measurements":{},)"
                             R"("norm_frequency_khz":1005,"optimization":"max"})");
}

// Runs the four measurements the way a program does: each is queued, computed in the pool and
// handed to its callback from a scheduler tick. The numbers are checked only roughly, since the
// tests above cover them in detail.
TEST(DiversityLaunch, MeasurementsRunAsBackgroundTasks)
{
    // Being static, the pool outlives the test, and with it any use the scheduler makes of it
    // until then.
    static multiprocessing_pool::Pool pool(1);
    ManualClock clock;
    std::vector<std::string> crashes;
    background_task_scheduler::init(pool, [&](const std::string& text) { crashes.push_back(text); });
    Launch l;
    // One second in, the 10 s end at second 11 of 12, so the data suffices this time.
    const auto date = l.start + std::chrono::seconds(1);
    std::map<std::string, Value> got;
    // The returned callback runs long after keep has finished, so it holds its own copy of the
    // name. got is held by reference and has to outlive the tasks.
    const auto keep = [&](std::string name) { return [&, name](const Value& r) { got[name] = r; }; };
    find_strongest_carrier_settings_background(keep("max"), l.dc, 1005, date, 10, 0, 0);
    find_minimum_qrm_settings_background(keep("qrm"), l.dc, 1005, date, 10, 0, 0);
    find_minimum_noise_passband_settings_background(keep("passband"), l.dc, 1005, date, 10, 0, 0, 0, 6000);
    find_strongest_carrier_map_background(keep("map"), l.dc, date, 10, 1005, {996, 1005, 1014}, {0, 0, 0});
    EXPECT_TRUE(got.empty());  // nothing before the scheduler's tick
    // Waits at most 120 × 250 ms, about 30 s. The sleep gives the worker real time to compute, and
    // advancing the clock gives the scheduler its tick; without either one no result would arrive.
    // A crash ends the wait at once.
    for (int tick = 0; tick < 120 && got.size() < 4 && crashes.empty(); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        clock.advance(1.0);
    }
    // The message is built only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(crashes.empty()) << crashes.front();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got["max"].at("success"), true) << got["max"];
    EXPECT_NEAR(got["max"].at("phase").get<double>(), 30.0, 0.1);
    EXPECT_NEAR(got["max"].at("balance").get<double>(), 2.0, 0.02);
    EXPECT_EQ(got["qrm"].at("success"), true) << got["qrm"];
    EXPECT_NEAR(got["qrm"].at("balance").get<double>(), -2.0, 0.5);  // B turned down, as above
    // Only the arrival of the passband result is checked, not its success.
    EXPECT_EQ(got["passband"].at("norm_frequency_khz"), 1005);
    EXPECT_EQ(got["map"].at("success"), true) << got["map"];
    EXPECT_EQ(got["map"].at("measurements").at("1005").size(), 1u) << got["map"];
}
