/*
 * Checks how a strip job becomes pixel values: FFT bins are assigned to pixels, the power of a
 * line's FFTs is averaged, and each pixel takes its strongest bin in dB above the noise baseline.
 * The first tests call pixel_bins() and line_values() on ten hand-made bins. The Strip fixture
 * writes a synthetic recording and runs whole jobs through compute_strip(), comparing with levels
 * derived from the window and the noise statistics. Gaps, unreadable files, malformed jobs and the
 * record form of jobs and results are covered as well.
 */
#include "spectrum/spectrum_worker.h"

#include "spectrum/spectrum_baseline.h"

#include "analysis/import_helpers.h"
#include "base/import_constants.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>

using namespace spectrum_worker;
using spectrum_geometry::Measurement;

namespace {

// Ten bins of 100 Hz, the first at 1500 - 1000 / 2 = 1000 Hz. With 250 Hz per pixel counted from 0
// Hz, pixel 4 lies on bin 0 and each further pixel 2.5 bins higher.
StripJob bins_job(std::int64_t u0, std::int64_t width)
{
    StripJob job;
    job.sampling_rate_hz = 1000;
    job.center_hz = 1500;
    job.frames = 10;
    job.f0 = 0;
    job.hz_per_pixel = 250;
    job.u0 = u0;
    job.width = width;
    return job;
}

float at(const StripResult& r, int channel, std::int64_t line, std::int64_t u)
{
    return static_cast<float>(r.values[static_cast<std::size_t>((channel * r.lines + line) * r.width + u)]);
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values; an empty vector is not allowed.
double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

constexpr double RATE = 48000;
constexpr std::int64_t FRAMES = 4800;  // 10 Hz bins: one bin per pixel at 10 Hz
constexpr double TONE_HZ = 3000;        // bin-centred
constexpr double TONE_AMPLITUDE = 0.05;
constexpr double NOISE_RMS = 0.001;

// Two channels of noise; the tone on channel A only.
class Strip : public ::testing::Test {
protected:
    void SetUp() override
    {
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::FLOAT;
        r.signal.sampling_rate_hz = static_cast<std::int64_t>(RATE);
        r.signal.num_iq_channels = 2;
        // Two seconds hold 20 FFTs of 4800 frames, more than a line here uses.
        r.signal.frames = 2 * static_cast<std::int64_t>(RATE);
        r.signal.tones = {{TONE_HZ, TONE_AMPLITUDE, 0.3, 0}};
        r.signal.noise_rms = NOISE_RMS;
        r.center_frequency_hz = 1'000'000;
        path = synth::write_recording(dir.path(), r).string();
    }

    // f0 is the lower band edge and 4800 pixels of 10 Hz span the whole band, so a pixel's index
    // equals its bin's index.
    StripJob job(std::vector<std::vector<Measurement>> lines, std::string read_mode = "ab") const
    {
        StripJob j;
        j.key = "k";
        j.file_format = "IQ";
        j.advanced_settings = import_constants::import_advanced_settings();
        j.read_mode = std::move(read_mode);
        j.sampling_rate_hz = RATE;
        j.center_hz = 1'000'000;
        j.frames = FRAMES;
        j.f0 = 1'000'000 - RATE / 2;
        j.hz_per_pixel = 10;
        j.u0 = 0;
        j.width = FRAMES;
        j.lines = std::move(lines);
        return j;
    }

    // The measurements lie back to back and share no frames, so their noise is independent. Each
    // consists of a single piece: file, first frame and frame count.
    std::vector<Measurement> ffts(int count, std::int64_t first = 0) const
    {
        std::vector<Measurement> m;
        for (int i = 0; i < count; ++i)
            m.push_back({{path, first + i * FRAMES, FRAMES}});
        return m;
    }

    TempDir dir;
    std::string path;
};

} // namespace

TEST(SpectrumWorker, PixelBins)
{
    struct Case {
        std::int64_t u0;
        std::vector<std::int64_t> first;
        std::int64_t stop;
        std::vector<std::uint8_t> inside;
    };
    for (const Case& c : {Case{4, {0, 2, 4, 7}, 9, {1, 1, 1, 1}}, Case{2, {0, 0, 0, 2}, 4, {0, 0, 1, 1}},
                          Case{6, {4, 7, 9, 9}, 10, {1, 1, 0, 0}}}) {
        // A pixel reaches 1.25 bins to either side of its position. At u0 = 4 the second pixel
        // sits at 2.5 and spans 1.25 to 3.75, that is bins 2 and 3. Ranges are clamped to the ten
        // bins, and a pixel whose position is off the band counts as outside even if its range
        // touches a bin, as at position 10 in the last case.
        const PixelBins p = pixel_bins(bins_job(c.u0, 4));
        EXPECT_EQ(p.first, c.first) << c.u0;
        EXPECT_EQ(p.stop, c.stop) << c.u0;
        EXPECT_EQ(p.inside, c.inside) << c.u0;
    }
    EXPECT_EQ(pixel_bins(bins_job(4, 4)).position, (std::vector<double>{0, 2.5, 5, 7.5}));
}

TEST(SpectrumWorker, LineValuesTakeTheStrongestBinAboveTheBaseline)
{
    const PixelBins pixels = pixel_bins(bins_job(4, 4));  // bins 0-1, 2-3, 4-6, 7-8
    const std::vector<double> power = {1, 4, 1, 1, 1, 100, 1, 1, 2, 1000};
    const std::vector<double> v = line_values(power, pixels, 16, 1);
    // One span of all 10 bins: its level is the same everywhere.
    const double base = spectrum_baseline::noise_baseline_db(power, 16, 1).db[0];
    const std::vector<double> peaks = {4, 1, 100, 2};  // bin 9 belongs to no pixel
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(v[i], 10 * std::log10(peaks[i]) - base, 1e-12) << i;

    // Zero power is raised to the smallest normal 32-bit float before the logarithm, so the result
    // stays finite.
    const std::vector<double> zeros(10, 0.0);
    for (const double value : line_values(zeros, pixels, 16, 1))
        EXPECT_NEAR(value, 10 * std::log10(spectrum_baseline::SMALLEST_NORMAL32) -
                               spectrum_baseline::noise_baseline_db(zeros, 16, 1).db[0], 1e-9);
    const std::vector<double> outside = line_values(power, pixel_bins(bins_job(2, 4)), 16, 1);
    EXPECT_TRUE(std::isnan(outside[0]) && std::isnan(outside[1]));
    EXPECT_FALSE(std::isnan(outside[2]));
}

TEST_F(Strip, NoiseAndToneLevels)
{
    const StripResult r = compute_strip(job({ffts(1), ffts(8)}, "a"));
    ASSERT_EQ(r.channels, 1);
    ASSERT_EQ(r.lines, 2);
    // (3000 + 24000) / 10 = pixel 2700.
    const auto tone_u = static_cast<std::int64_t>((TONE_HZ + RATE / 2) / 10);
    // The Blackman window's coherent and noise gains; noise power of a bin
    // averaged over m FFTs is gamma-distributed, and the baseline sits at its median.
    const std::vector<float> w = import_helpers::make_window(FRAMES);
    double sum = 0, sum_sq = 0;
    for (const float x : w) {
        sum += std::abs(x);
        sum_sq += static_cast<double>(x) * x;
    }
    const double noise_mean = 2 * NOISE_RMS * NOISE_RMS * sum_sq;
    struct Case { std::int64_t line; int ffts; double median_tolerance, tone_tolerance; };
    for (const Case& c : {Case{0, 1, 0.6, 2}, Case{1, 8, 0.2, 0.6}}) {
        // With one bin per pixel no maximum is taken over several bins, which would lift the
        // median above 0. The tone's leakage into a few neighbouring pixels hardly moves a median
        // over 4799 values.
        std::vector<double> line;
        for (std::int64_t u = 0; u < r.width; ++u)
            if (u != tone_u)
                line.push_back(at(r, 0, c.line, u));
        EXPECT_NEAR(median(line), 0, c.median_tolerance) << c.ffts;
        // For one FFT the median is ln 2, about 0.69 of the mean; for eight it is about 0.96. More
        // FFTs also scatter less, hence the tighter tolerances.
        const double noise_median = noise_mean * boost::math::gamma_p_inv(c.ffts, 0.5) / c.ffts;
        const double tone_power = std::pow(TONE_AMPLITUDE * sum, 2);
        EXPECT_NEAR(at(r, 0, c.line, tone_u), 10 * std::log10(tone_power / noise_median), c.tone_tolerance) << c.ffts;
    }
}

TEST_F(Strip, ChannelsAndCombination)
{
    const StripResult both = compute_strip(job({ffts(2)}));
    ASSERT_EQ(both.channels, 2);
    const auto tone_u = static_cast<std::int64_t>((TONE_HZ + RATE / 2) / 10);
    EXPECT_GT(at(both, 0, 0, tone_u), 30);  // the tone is on channel A only
    EXPECT_LT(at(both, 1, 0, tone_u), 15);

    StripJob weighted = job({ffts(2)});
    // Weights turn the two channels into one output channel; 1 and 0 must reproduce channel A.
    weighted.weights = Weights{1.0, 0.0};
    const StripResult a = compute_strip(weighted);
    ASSERT_EQ(a.channels, 1);
    for (std::int64_t u = 0; u < a.width; ++u)
        EXPECT_NEAR(at(a, 0, 0, u), at(both, 0, 0, u), 0.02) << u;  // a 16-bit float's step near 30 dB
}

TEST_F(Strip, GapsAndFailedReads)
{
    const Measurement gone = {{(dir.path() / "gone.raw").string(), 0, FRAMES}};
    std::vector<Measurement> with_failure = ffts(2);
    with_failure.insert(with_failure.begin() + 1, gone);
    const StripResult r = compute_strip(job({{}, {gone}, with_failure}));
    const StripResult two = compute_strip(job({ffts(2)}));
    for (std::int64_t u = 0; u < r.width; ++u)
        for (int c = 0; c < 2; ++c) {
            EXPECT_TRUE(std::isnan(at(r, c, 0, u)));
            EXPECT_TRUE(std::isnan(at(r, c, 1, u)));
            EXPECT_EQ(at(r, c, 2, u), at(two, c, 0, u));
        }
}

TEST_F(Strip, MalformedMeasurementFailsTheStrip)
{
    // A measurement with half the frames is an error in the job itself and throws, unlike a
    // missing file, which only leaves a gap.
    EXPECT_THROW(compute_strip(job({{{{path, 0, FRAMES / 2}}}})), std::invalid_argument);
    // The worker goes on with the next job.
    EXPECT_EQ(compute_strip(job({ffts(1)})).lines, 1);
}

TEST_F(Strip, RecordsRoundTrip)
{
    StripJob j = job({ffts(2), {}});
    // Complex weights and an empty line are included because both have to survive the record form.
    j.weights = Weights{{0.5, -0.25}, {1.0, 2.0}};
    const StripJob back = StripJob::from_record(j.to_record());
    EXPECT_EQ(back.to_record(), j.to_record());
    EXPECT_EQ(back.lines, j.lines);
    EXPECT_EQ(back.weights, j.weights);
    const StripResult r = compute_strip(job({ffts(1)}));
    const StripResult r2 = StripResult::from_record(r.to_record());
    EXPECT_EQ(r2.channels, 2);
    EXPECT_EQ(r2.width, r.width);
    // Compares the bytes, so the 16-bit values must come back bit for bit.
    EXPECT_EQ(std::memcmp(r2.values.data(), r.values.data(), r.values.size() * sizeof(Half)), 0);
    Record bad = j.to_record();
    bad["read_mode"] = "c";
    EXPECT_THROW(StripJob::from_record(bad), std::invalid_argument);
    bad.erase("frames");
    EXPECT_THROW(StripJob::from_record(bad), std::invalid_argument);
}
