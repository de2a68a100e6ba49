// Sample loading (planned and direct), the centred windowed spectrum and dB.
#include "analysis/import_helpers.h"
#include "import_test_util.h"

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace {

using import_helpers::Complex;
using import_helpers::WorkData;
using Record = json_value::Json;

// |centred DFT| of x·blackman, in double precision.
std::vector<double> reference_spectrum(const std::vector<Complex>& x)
{
    // Plain quadratic DFT, slow but independent of the code under test. It needs at least two
    // samples, since the window divides by n - 1.
    const std::size_t n = x.size();
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * t / (n - 1)) +
                             0.08 * std::cos(4 * std::numbers::pi * t / (n - 1));
            sum += std::complex<double>(x[t]) * w * std::polar(1.0, -2 * std::numbers::pi * double(k * t) / double(n));
        }
        // Rotates the bins so that negative frequencies come first. For n = 8, k = 0 goes to 4 and
        // k = 4 to 0; for n = 7, k = 0 goes to 3 and k = 4 to 0.
        out[(k + n / 2) % n] = std::abs(sum);  // zero frequency at n / 2
    }
    return out;
}

TEST(Spectrum, CentredWindowedMagnitudeForEvenAndOddLengths)
{
    for (std::size_t n : {8u, 7u, 40u, 45u}) {
        std::vector<Complex> x(n);
        for (std::size_t t = 0; t < n; ++t)
            x[t] = Complex(std::cos(0.7f * t) + 0.1f * t, std::sin(1.3f * t));
        WorkData wd;
        const auto got = import_helpers::magnitude_spectrum(wd, x);
        const auto want = reference_spectrum(x);
        ASSERT_EQ(got.size(), n);
        // The tolerance grows with the expected value, and the added 1 keeps it from vanishing for
        // bins near zero.
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-4 * (1 + want[k])) << "n=" << n << " k=" << k;  // single precision
        // Negating every second sample moves the spectrum by n / 2 bins, a whole number only for
        // even n, so the signs are checked for 8. Point 7 is odd too but is left out, as a
        // Blackman window is practically zero at its ends.
        if (n == 8) {
            for (std::size_t i : {1u, 3u, 5u})  // inner odd points: negated Blackman values
                EXPECT_LT(wd._window[i], 0.0f);
        }
    }
}

TEST(Spectrum, WindowFollowsTheLength)
{
    // One WorkData serves both lengths, so the window kept from the first call has to be replaced,
    // not reused, by the second.
    WorkData wd;
    std::vector<Complex> a(40, Complex(1, 0)), b(10, Complex(1, 0));
    import_helpers::magnitude_spectrum(wd, a);
    EXPECT_EQ(wd._window.size(), 40u);
    const auto s = import_helpers::magnitude_spectrum(wd, b);
    EXPECT_EQ(wd._window.size(), 10u);
    // a constant lands in the zero-frequency bin at N / 2 with the window's sum
    EXPECT_NEAR(s[5], 0.42 * 9, 1e-4);
}

TEST(Spectrum, AnOfferedWindowServesItsLengthOnly)
{
    EXPECT_EQ(import_helpers::make_window(40), import_helpers::_get_window(*std::make_unique<WorkData>(), 40));
    // a flat window of 2, sign-alternated as an even length's is
    std::vector<float> offered(16, 2.0f);
    for (std::size_t i = 1; i < offered.size(); i += 2)
        offered[i] = -2.0f;
    import_helpers::offer_window(offered);
    WorkData wd;
    std::vector<Complex> a(16, Complex(1, 0)), b(10, Complex(1, 0));
    const auto s = import_helpers::magnitude_spectrum(wd, a);
    EXPECT_EQ(wd._window, offered);
    // Sixteen samples of 1 under a window of 2 sum to 32 at bin 16 / 2 = 8. A Blackman window
    // would give 0.42 * 15 = 6.3, so the value shows which window was applied.
    EXPECT_NEAR(s[8], 32.0, 1e-4);
    import_helpers::magnitude_spectrum(wd, b);
    EXPECT_EQ(wd._window, import_helpers::make_window(10));
    // An offer is not tied to a WorkData and could outlast this test, so an empty one is made last
    // to leave no flat window for later tests.
    import_helpers::offer_window({});
}

TEST(Spectrum, AnOfferedWindowGoesToTheFirstWorkDataOfItsLength)
{
    std::vector<float> offered(16, 2.0f);
    for (std::size_t i = 1; i < offered.size(); i += 2)
        offered[i] = -2.0f;
    import_helpers::offer_window(offered);
    WorkData first, second;
    EXPECT_EQ(import_helpers::_get_window(first, 16), offered);
    // taken, not shared: the next one makes the window itself
    EXPECT_EQ(import_helpers::_get_window(second, 16), import_helpers::make_window(16));
    // The first WorkData keeps the window it took, although the offer itself is used up.
    EXPECT_EQ(import_helpers::_get_window(first, 16), offered);
}

TEST(Dbm, FloorAndValues)
{
    EXPECT_DOUBLE_EQ(import_helpers::value_to_dbm(0), -758.5955890732326);
    EXPECT_DOUBLE_EQ(import_helpers::value_to_dbm(-1), -758.5955890732326);
    // The last value is above zero but too small for a normal float; array_to_dbm puts it on the
    // same floor as zero.
    const std::vector<float> v = {0.0f, 1.0f, 10.0f, 1e-40f};
    const auto d = import_helpers::array_to_dbm(v);
    EXPECT_DOUBLE_EQ(d[0], -758.5955890732326);
    EXPECT_DOUBLE_EQ(d[1], 0.0);
    EXPECT_DOUBLE_EQ(d[2], 20.0);
    EXPECT_DOUBLE_EQ(d[3], -758.5955890732326);
    // value_to_dbm takes a double and replaces only zero and negative values here: 1e-40 gives its
    // true -800 dB, which is below the floor.
    EXPECT_LT(import_helpers::value_to_dbm(1e-40), -758.6);
    // 12.25 and 12.75 are exact in binary, so both are real ties, and ties go to the even digit:
    // 12.2 and 12.8.
    EXPECT_EQ(import_helpers::round1(12.25), 12.2);
    EXPECT_EQ(import_helpers::round1(12.75), 12.8);
    EXPECT_EQ(import_helpers::round1(-758.5955890732326), -758.6);
}

class LoadTest : public ImportTest {};

TEST_F(LoadTest, PlannedDirectAndSplitAcrossFiles)
{
    // two files continuing one two-channel signal
    synth::Recording r;
    r.format = synth::Format::Iq;
    r.kind = synth::SampleKind::FLOAT;
    r.signal.sampling_rate_hz = 8000;
    r.signal.num_iq_channels = 2;
    r.signal.frames = 1000;
    r.signal.tones = {{300.0, 0.5, 0.1, 0}, {-700.0, 0.25, 0.3, 1}};
    r.signal.noise_rms = 0.01;
    const auto p1 = synth::write_recording(dir / "a", r);
    r.first_frame = 1000;
    // The second file starts where the first one ends, in time as well as in frames: 1000 frames
    // at 8000 Hz are 125000 microseconds.
    r.start += std::chrono::microseconds(1000 * 1000000LL / 8000);
    const auto p2 = synth::write_recording(dir / "b", r);
    const auto want = synth::expected(r.signal, r.kind, 900, 200);  // frames 900..1099 of the signal

    // The first measurement crosses the file boundary: 100 frames from 900 in the first file, then
    // 100 from 0 in the second. The second measurement lies wholly in the second file.
    Record job = {{"file_format", "IQ"},
                  {"advanced_settings", import_constants::import_advanced_settings()},
                  {"iq_channel_selection", "ab"},
                  {"measurement_list",
                   Record::array({Record::array({Record::array({p1.string(), 900, 100}),
                                                 Record::array({p2.string(), 0, 100})}),
                                  Record::array({Record::array({p2.string(), 500, 200})})})}};
    const auto measurements = import_helpers::measurements_of(job);
    // Both ways of reading must deliver the same samples; without begin_job there is no plan and
    // load_data opens the files itself.
    for (bool planned : {true, false}) {
        WorkData wd(job);
        if (planned) {
            import_helpers::begin_job(wd, job);
            ASSERT_TRUE(wd._plan_reader);
        }
        const auto loaded = import_helpers::load_data(wd, measurements[0]);
        ASSERT_EQ(loaded.count, 2);
        ASSERT_EQ(loaded.channel[0].size(), 200u);
        ASSERT_EQ(loaded.channel[1].size(), 200u);
        for (std::size_t k = 0; k < 200; ++k) {
            EXPECT_EQ(loaded.channel[0][k], Complex(want[4 * k], want[4 * k + 1]));
            EXPECT_EQ(loaded.channel[1][k], Complex(want[4 * k + 2], want[4 * k + 3]));
        }
        if (planned) {
            EXPECT_EQ(wd._plan_cursor, 1u);
            // out of order: read directly, the plan's cursor stays
            import_helpers::load_data(wd, {{p1.string(), 0, 10}});
            EXPECT_EQ(wd._plan_cursor, 1u);
            EXPECT_EQ(wd.current_filepath, p1.string());
            // The direct read in between has not disturbed the plan: the next planned measurement
            // is still recognised and moves the cursor on.
            import_helpers::load_data(wd, measurements[1]);
            EXPECT_EQ(wd._plan_cursor, 2u);
            import_helpers::end_job(wd);
            EXPECT_FALSE(wd._plan_reader);
            EXPECT_TRUE(wd.file);  // the direct reader outlives the job
        }
    }
    // one channel of the two: one view
    job["iq_channel_selection"] = "b";
    WorkData wd(job);
    const auto b = import_helpers::load_data(wd, measurements[1]);
    ASSERT_EQ(b.count, 1);
    // Frame 500 of the second file is frame 1500 of the signal, as 1000 frames precede it.
    const auto want_b = synth::expected(r.signal, r.kind, 1500, 200);
    // Channel B sits at index 0 when it is the only one selected. Its sample 3 is at floats 14 and
    // 15 of the interleaved data.
    EXPECT_EQ(b.channel[0][3], Complex(want_b[4 * 3 + 2], want_b[4 * 3 + 3]));
}

TEST_F(LoadTest, JobWithoutMeasurementsHasNoPlan)
{
    WorkData wd;
    // With nothing to read ahead begin_job must accept the empty list and simply create no reader.
    import_helpers::begin_job(wd, Record{{"file_format", "IQ"}, {"measurement_list", Record::array()}});
    EXPECT_FALSE(wd._plan_reader);
}

}  // namespace
