/*
 * Checks how a clock error is measured from carriers whose frequencies are known. The first tests
 * give small hand-computed inputs to the single steps: raster slots, bin conversion, peak
 * interpolation, signal to noise, rounding and the check of the settings. The fixture tests write
 * a synthetic recording, describe it in a job record and run do_calibration on it, so the job's
 * transform size, resolution and bin offset must fit the recording. The last test goes through the
 * import generator, which has to refuse settings without a defined answer at start().
 */
#include "analysis/import_calibration.h"

#include "base/import_constants.h"
#include "method_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using import_calibration::Record;
using CM = import_constants::CalibrationMethod;
namespace ic = import_calibration;

// Slots lie 9 kHz apart from 531 to 1602 kHz, or with PASSIVE_10K 10 kHz apart from 530 to 1700
// kHz, cut to the received band less a margin at both ends. A 2 MHz band around 1 MHz cuts nothing
// off, which leaves (1602 - 531) / 9 + 1 = 120 slots.
TEST(CalibrationMeasurement, RasterSlots)
{
    struct Case {
        const char* method;
        double centre, rate;
        std::size_t count;
        std::int64_t first, last;
    };
    const Case cases[] = {
        {CM::PASSIVE, 1000000, 2000000, 120, 531000, 1602000},
        {CM::PASSIVE_10K, 1000000, 2000000, 118, 530000, 1700000},
        {CM::KNOWN_1, 1000000, 2000000, 120, 531000, 1602000},
        {CM::OFF, 1000000, 2000000, 120, 531000, 1602000},
        // low edge exactly 500 kHz: first full kHz 501, lowest slot allowed 511 kHz;
        // high edge 600 kHz: highest allowed 590 kHz
        {CM::PASSIVE_10K, 550000, 100000, 7, 530000, 590000},
        // low edge below zero: first full kHz 0, lowest slot allowed 10 kHz
        {CM::PASSIVE, 100000, 2000000, 63, 531000, 1089000},
        // a slot exactly at lowest (540 + 10) and highest (1000 - 10) is included
        {CM::PASSIVE_10K, 769500, 461000, 45, 550000, 990000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + std::to_string(c.centre));
        const auto slots = ic::raster_slots(c.method, c.centre, c.rate);
        // Has to end the test on a mismatch: front() and back() of an empty vector are undefined.
        ASSERT_EQ(slots.size(), c.count);
        EXPECT_EQ(slots.front(), c.first);
        EXPECT_EQ(slots.back(), c.last);
    }
    // The band from 9 to 11 MHz lies wholly above the raster, and the answer is an empty list, not
    // an error.
    EXPECT_TRUE(ic::raster_slots(CM::PASSIVE, 10000000, 2000000).empty());
}

TEST(CalibrationMeasurement, FrequencyAndBin)
{
    EXPECT_EQ(ic::frequency_to_fft_index(2.5, 1.0, 0.0), 2);  // halves to even
    EXPECT_EQ(ic::frequency_to_fft_index(3.5, 1.0, 0.0), 4);
    // The difference is in Hz and is added before the division: (1000.2 + 0.1) / 0.5 = 2000.6
    // gives bin 2001. Subtracting it would give 2000.2 and bin 2000.
    EXPECT_EQ(ic::frequency_to_fft_index(1000.2, 0.5, 0.1), 2001);
    const double res = 50000.0 / 65536, diff = 0.3;
    for (double f : {531000.0, 999999.7, 1000002.0}) {
        const auto i = ic::frequency_to_fft_index(f, res, diff);
        // Rounding to the nearest bin loses at most half a bin, here about 0.38 Hz.
        EXPECT_LE(std::fabs(ic::fft_index_to_frequency(static_cast<double>(i), res, diff) - f), res / 2);
        // A bin's own frequency has to lead back to that bin; an offset applied with different
        // signs in the two directions would show here.
        EXPECT_EQ(ic::frequency_to_fft_index(ic::fft_index_to_frequency(static_cast<double>(i), res, diff), res, diff),
                  i);
    }
}

// The offset from the middle bin is that of a parabola through the logarithms of three samples.
// Where there is no proper peak (a flat top, an equal neighbour, a dip) or a sample has no
// logarithm (zero or negative), the answer is 0.
TEST(CalibrationMeasurement, InterpolatePeak)
{
    struct Case {
        std::vector<double> s;
        double expected;
    };
    // Logarithms of -4, -1 and 0 put the parabola's top at 0.5 x (-4 - 0) / (-4 + 2 + 0) = 1 bin,
    // which the last case expects to be held at 0.5.
    const double a = std::exp(-1.0), b = std::exp(-4.0);
    const Case cases[] = {
        {{1, 1, 1}, 0.0},         {{0, 1, 1}, 0.0}, {{1, 2, -1}, 0.0}, {{2, 1, 2}, 0.0},
        {{a, 1.0, a}, 0.0},       // symmetric peak
        {{b, std::exp(-1.0), 1.0}, 0.5},  // would pass +0.5: limited
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ic::interpolate_peak(c.s, 1), c.expected);
    // a Gaussian sampled 0.25 bins off its top is found exactly
    auto g = [](double x) { return std::exp(-(x - 0.25) * (x - 0.25)); };
    // The logarithms are -1.5625, -0.0625 and -0.5625, so the top is at 0.5 x (-1) / (-2) = 0.25.
    const std::vector<double> s{g(-1), g(0), g(1)};
    EXPECT_NEAR(ic::interpolate_peak(s, 1), 0.25, 1e-12);
    // indices at the spectrum's ends read nothing outside it
    EXPECT_EQ(ic::interpolate_peak(s, 0), 0.0);
    EXPECT_EQ(ic::interpolate_peak(s, 2), 0.0);
}

// The limits in the comment below match the index plus and minus 52.5, rounded with halves to
// even, the upper end excluded: 47.5 and 152.5 give 48 up to 151, while 48.5 and 153.5 give 48 up
// to 153.
TEST(CalibrationMeasurement, SnrNeighbourhood)
{
    // window 105 bins at 1 Hz: index 100 reaches 48 ... 151, index 101 reaches 48 ... 153
    std::vector<double> s(300, 1.0);
    s[100] = 100.0;
    s[101] = 1000.0;  // a direct neighbour never counts, however large
    s[152] = 10.0;
    // The flat bins of 1.0 don't count as noise either: against them the ratio would be just 20 x
    // log10(100 / 1) = 40 dB.
    EXPECT_GT(ic::get_snr(s, 100.0, 1.0, 0, 0.0, 105.0), 700.0);  // 152 outside: only the floor
    s[151] = 10.0;
    s[152] = 1.0;
    // Bin 151 is the last one inside the window, so the noise is now 10 and the result 20 x
    // log10(100 / 10) = 20 dB.
    EXPECT_NEAR(ic::get_snr(s, 100.0, 1.0, 0, 0.0, 105.0), 20.0, 1e-12);
    std::vector<double> t(300, 1.0);
    t[101] = 100.0;
    t[153] = 10.0;
    EXPECT_NEAR(ic::get_snr(t, 101.0, 1.0, 0, 0.0, 105.0), 20.0, 1e-12);
}

// An all-zero spectrum has no largest bin worth reporting; the empty optional keeps callers from
// taking some arbitrary bin for the carrier.
TEST(CalibrationMeasurement, SilenceHasNoCarrier)
{
    const std::vector<double> zeros(4096, 0.0);
    EXPECT_FALSE(ic::find_reference_carrier(zeros, 2000.0, 1.0, 0, 0.0, 100.0).has_value());
}

TEST(CalibrationMeasurement, UndefinedDeviationSettings)
{
    // Known_1 divides by reference - (1 - D) x centre. Here (1 - 0.875) x 10000000 = 1250000
    // equals the reference, so the divisor is zero. 0.875 is exact in binary, which makes the
    // equality exact too.
    const auto k1 = ic::undefined_deviation_message(CM::KNOWN_1, 1250000, 0, 0.875, 10000000);
    ASSERT_TRUE(k1);
    EXPECT_NE(k1->find("Known_1"), std::string::npos);
    EXPECT_NE(k1->find("1250000 Hz"), std::string::npos);
    EXPECT_FALSE(ic::undefined_deviation_message(CM::KNOWN_1, 1000000, 0, 1.0, 10000000));
    // Two references define a line only if they differ, whatever the centre is. A single zero
    // reference is allowed, two of them are equal and refused.
    const auto k2 = ic::undefined_deviation_message(CM::KNOWN_2, 999000, 999000, 1.0, 1000000);
    ASSERT_TRUE(k2);
    EXPECT_NE(k2->find("Known_2"), std::string::npos);
    EXPECT_TRUE(ic::undefined_deviation_message(CM::KNOWN_2, 0, 0, 1.0, 1000000));
    EXPECT_FALSE(ic::undefined_deviation_message(CM::KNOWN_2, 0, 999000, 1.0, 1000000));
    // The same numbers that stop Known_1 pass here, as the absolute method needs no such division.
    EXPECT_FALSE(ic::undefined_deviation_message(CM::KNOWN_1_ABS, 1250000, 1250000, 0.875, 10000000));
}

TEST(CalibrationMeasurement, DecimalRounding)
{
    // Scaling first would fail here: 0.35 x 10 is exactly 3.5 in floating point and would round to
    // 4. The rounding has to go by the exact value of the double.
    EXPECT_EQ(ic::round_decimals(0.35, 1), 0.3);  // 0.35 is just below in binary
    EXPECT_EQ(ic::round_decimals(0.25, 1), 0.2);  // exact tie: even
    EXPECT_EQ(ic::round_decimals(2.0000004999, 6), 2.0);
}

// Builds a job that fits a written recording and runs it the way an import worker's steps are
// ordered: begin, calibrate, end.
class CalibrationMethods : public method_rig::RecordingTest {
protected:
    // A calibration job over `count` back-to-back measurements of a recording.
    Record job(const std::string& path, const char* method, double centre, std::int64_t rate, int count,
               double ref1 = 1000000, double ref2 = 0, double deviation = 1.0)
    {
        // Smallest power of two not below the rate, so a bin is at most 1 Hz wide: 50000 gives
        // 65536, 262144 stays as it is.
        std::int64_t frames = 1;
        while (frames < rate)
            frames *= 2;
        const double res = static_cast<double>(rate) / static_cast<double>(frames);
        // Position of the band's lower edge in bins. For 50000 Hz around 1010000 Hz it is 985000 /
        // 0.76294 = 1291059.2, so the offset is 1291059 and the difference -0.2 bins, about -0.153
        // Hz. Adding that difference to a frequency moves the edge onto a whole bin.
        const double q = (centre - static_cast<double>(rate) / 2) / res;
        const double offset = std::nearbyint(q);
        return Record{{"command", "calibration"},
                      {"calibration",
                       {{"method", method},
                        {"reference1_hz", ref1},
                        {"reference2_hz", ref2},
                        {"sdr_clock_deviation", deviation}}},
                      {"file_format", file_format},
                      {"advanced_settings", method_rig::kSettings},
                      {"center_frequency_hz", centre},
                      {"sampling_rate_hz", rate},
                      {"iq_channel_selection", "a"},
                      {"fft_frames", frames},
                      {"fft_resolution_hz", res},
                      {"fft_index_offset", static_cast<std::int64_t>(offset)},
                      {"fft_index_offset_diff_hz", (offset - q) * res},
                      {"index", 3},
                      {"date", "2024-03-15 18:00:00.000000"},
                      {"measurement_list", measurements(path, count, frames)}};
    }

    std::pair<bool, Record> calibrate(const Record& j)
    {
        // Each call has its own WorkData, so one job's buffers and timings can't reach the next.
        import_helpers::WorkData wd(j);
        import_helpers::begin_job(wd, j);
        auto r = ic::do_calibration(j, wd);
        import_helpers::end_job(wd);
        return r;
    }

    // Keys in stored order, since the tests also fix the order in which an answer's keys appear.
    static std::vector<std::string> keys(const Record& r)
    {
        std::vector<std::string> k;
        for (const auto& [key, value] : r.items())
            k.push_back(key);
        return k;
    }
};

// 50000 Hz: 65536 frames per transform, resolution 0.763 Hz, the bin grid off the band edge
constexpr std::int64_t kRate = 50000;
// The band runs from 985000 to 1035000 Hz and holds both references; tone frequencies are given
// relative to this centre.
constexpr double kCentre = 1010000;

TEST_F(CalibrationMethods, KnownReferences)
{
    synth::Signal s;
    s.sampling_rate_hz = kRate;
    // Two transforms' worth of samples, matching the count of 2 in the jobs below.
    s.frames = 2 * 65536;
    s.tones = {{1000002.0 - kCentre, 0.5}, {1020001.0 - kCentre, 0.2}, {995000.0 - kCentre, 0.01}};
    s.noise_rms = 1e-4;
    const auto path = write(s, static_cast<std::int64_t>(kCentre));
    const double centre = kCentre;

    const auto [ok1, k1] = calibrate(job(path, CM::KNOWN_1, centre, kRate, 2));
    ASSERT_TRUE(ok1);
    EXPECT_EQ(keys(k1), (std::vector<std::string>{"command", "index", "date", "deviation_absolute",
                                                  "deviation_linear", "measured_ref_1_hz", "measured_snr_1_db",
                                                  "perf"}));
    // The carrier is 2 Hz high at 1 MHz, which is 2 parts per million; the absolute method below
    // books the same 2 Hz as a constant shift.
    EXPECT_NEAR(k1["deviation_linear"].get<double>(), 2.0, 0.02);
    EXPECT_NEAR(k1["deviation_absolute"].get<double>(), 0.0, 1e-6);
    EXPECT_NEAR(k1["measured_ref_1_hz"].get<double>(), 1000002.0, 0.02);
    EXPECT_GT(k1["measured_snr_1_db"].get<double>(), 20.0);
    EXPECT_GT(k1["perf"]["time_load_seconds"].get<double>(), 0.0);

    const auto [ok2, k2] = calibrate(job(path, CM::KNOWN_1_ABS, centre, kRate, 2));
    // The unused deviation must still be a real number, not an integer zero, to keep its kind in
    // the record.
    EXPECT_TRUE(k2["deviation_linear"].is_number_float());
    EXPECT_EQ(k2["deviation_linear"].get<double>(), 0.0);
    EXPECT_NEAR(k2["deviation_absolute"].get<double>(), 2.0, 0.02);

    // two references: offsets 2 Hz at 1 MHz and 1 Hz at 1.02 MHz
    const auto [ok3, k3] = calibrate(job(path, CM::KNOWN_2, centre, kRate, 2, 1000000, 1020000));
    // The error falls by 1 Hz over 20 kHz, a slope of -50 per million. Extended down to 0 Hz that
    // gives 2 + 50 = 52 Hz.
    EXPECT_NEAR(k3["deviation_linear"].get<double>(), -50.0, 1.5);
    EXPECT_NEAR(k3["deviation_absolute"].get<double>(), 52.0, 1.5);
    EXPECT_NEAR(k3["measured_ref_2_hz"].get<double>(), 1020001.0, 0.02);
    EXPECT_EQ(keys(k3).size(), 10u);

    // reference #1 at 0 Hz: the line through the origin, integer zeros stored
    const auto [ok4, k4] = calibrate(job(path, CM::KNOWN_2, centre, kRate, 2, 0, 1000000));
    EXPECT_TRUE(k4["measured_ref_1_hz"].is_number_integer());
    EXPECT_TRUE(k4["measured_snr_1_db"].is_number_integer());
    EXPECT_NEAR(k4["deviation_linear"].get<double>(), 2.0, 0.02);
    EXPECT_NEAR(k4["deviation_absolute"].get<double>(), 0.0, 1e-6);

    // D away from 1 moves the line's zero point: a carrier found at its reference
    // still gives a deviation
    const auto [ok5, k5] = calibrate(job(path, CM::KNOWN_1, centre, kRate, 2, 1020001, 0, 0.9));
    const double R = 1020001, C = centre, F = k5["measured_ref_1_hz"].get<double>();
    // The line is zero at (1 - 0.9) x C = 101000 Hz, so the slope is about 1020001 / 919001 =
    // 1.1099. The measured F is used instead of the nominal one, as the 1e-5 tolerance is finer
    // than the measurement.
    const double slope = F / (R - 0.1 * C);
    EXPECT_NEAR(k5["deviation_linear"].get<double>(), (slope - 1) * 1e6, 1e-5);
    EXPECT_GT(std::fabs(k5["deviation_absolute"].get<double>()), 1000.0);

    // Manual deviations are entered, not measured, so a measuring job with that method is an
    // error.
    EXPECT_THROW(calibrate(job(path, CM::MANUAL, centre, kRate, 2)), std::runtime_error);
}

// Finding no carrier is a successful answer with zero deviations, and the measured_ and snr keys
// are left out instead of being filled with zeros.
TEST_F(CalibrationMethods, SilenceAnswersZeroDeviations)
{
    synth::Signal s;
    s.sampling_rate_hz = kRate;
    s.frames = 65536;
    const auto path = write(s, 1010000);
    for (const char* method : {CM::KNOWN_1, CM::KNOWN_1_ABS, CM::KNOWN_2, CM::PASSIVE}) {
        SCOPED_TRACE(method);
        const auto [ok, r] = calibrate(job(path, method, 1010000, kRate, 1, 1000000, 1001000));
        ASSERT_TRUE(ok);
        EXPECT_EQ(keys(r), (std::vector<std::string>{"command", "index", "date", "deviation_absolute",
                                                     "deviation_linear", "perf"}));
        EXPECT_EQ(r["deviation_absolute"].get<double>(), 0.0);
        EXPECT_EQ(r["deviation_linear"].get<double>(), 0.0);
        EXPECT_EQ(r["index"], 3);
    }
}

// The band from 1068.928 to 1331.072 kHz leaves slots from 1080 to 1314 kHz, (1314 - 1080) / 9 + 1
// = 27.
TEST_F(CalibrationMethods, PassiveFitsTheRasterCarriers)
{
    // 262144 Hz around 1.2 MHz: 27 slots of the 9 kHz raster; every carrier
    // off by 3 Hz + 2 Hz per MHz, one stray carrier 40 Hz off
    constexpr std::int64_t rate = 262144;
    constexpr std::int64_t centre = 1200000;
    synth::Signal s;
    s.sampling_rate_hz = rate;
    s.frames = rate;
    const auto slots = ic::raster_slots(CM::PASSIVE, centre, rate);
    ASSERT_EQ(slots.size(), 27u);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const double f = static_cast<double>(slots[i]);
        // Slot 0 at 1080000 Hz is placed at 1080000 + 3 + 2.16 Hz. Slot 7 gets 40 Hz more and has
        // to be left out of the fit: a plain least squares line through all 27 points would tilt
        // by about -16 per million, far beyond the 0.2 allowed below.
        const double measured = f + 3.0 + 2.0 * f / 1e6 + (i == 7 ? 40.0 : 0.0);
        s.tones.push_back({measured - centre, 0.01 + 0.001 * static_cast<double>(i), 0.1 * static_cast<double>(i)});
    }
    const auto path = write(s, centre);
    const auto [ok, r] = calibrate(job(path, CM::PASSIVE, centre, rate, 1));
    ASSERT_TRUE(ok);
    EXPECT_EQ(keys(r).size(), 6u);
    EXPECT_NEAR(r["deviation_linear"].get<double>(), 2.0, 0.2);
    EXPECT_NEAR(r["deviation_absolute"].get<double>(), 3.0, 0.25);

    // only two raster carriers: no measurement
    synth::Signal two = s;
    // Two points fit a line exactly whatever their errors, so they can't confirm each other; the
    // answer is the same zero pair as for silence.
    two.tones.resize(2);
    const auto path2 = write(two, centre);
    const auto [ok2, r2] = calibrate(job(path2, CM::PASSIVE, centre, rate, 1));
    EXPECT_EQ(r2["deviation_absolute"].get<double>(), 0.0);
    EXPECT_EQ(r2["deviation_linear"].get<double>(), 0.0);
}

}  // namespace

#include "import_test_util.h"

namespace {

class CalibrationRunStart : public ImportTest {};

// Settings that leave the clock error undefined refuse the run before any worker starts.
TEST_F(CalibrationRunStart, UndefinedDeviationIsRefused)
{
    const auto file = write(30.0, 48000);
    struct Case {
        const char* method;
        double ref1, ref2, deviation;
        const char* named;
    };
    // The first case relies on the recording's centre being 1000000 Hz: with D = 0 the zero point
    // is the centre itself. Change one and the other has to follow.
    const Case cases[] = {
        {CM::KNOWN_1, 1000000, 0, 0.0, "Known_1"},        // reference = (1 - D) x centre
        {CM::KNOWN_2, 1010000, 1010000, 1.0, "Known_2"},  // two equal references
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto p = parameters(import_constants::ImportMethod::CARRIER_10K, {file});
        p["iq_channel_selection"] = "a";
        p["time_interval_ms"] = 2500;
        p["calibration_method"] = c.method;
        p["calibration_reference1_hz"] = c.ref1;
        p["calibration_reference2_hz"] = c.ref2;
        p["calibration_sdr_clock_deviation"] = c.deviation;
        import_generator::Generator g(p);
        const auto [ok, message] = g.start();
        EXPECT_FALSE(ok);
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        // No block may be queued by a refused start, or work would exist for a run that never
        // began.
        EXPECT_TRUE(g._processing_blocks.empty());
    }
}

}  // namespace
