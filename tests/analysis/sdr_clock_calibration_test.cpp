#include "analysis/sdr_clock_calibration.h"

#include "method_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

namespace scc = sdr_clock_calibration;
using data_container::DataContainer;
using data_container::FileInfo;

// Carriers of the 9 kHz raster shifted by D(f) = 5 Hz + 10 Hz/MHz, every
// `every`-th slot inside the band, with a little noise.
synth::Signal raster_signal(std::int64_t rate, double centre, double seconds, int every = 1)
{
    synth::Signal s;
    s.sampling_rate_hz = rate;
    s.frames = static_cast<std::int64_t>(seconds * static_cast<double>(rate));
    s.noise_rms = 0.001;
    s.seed = 7;
    int k = 0;
    for (double f = 531000; f <= 1602000; f += 9000) {
        const double offset = std::round(f + 5 + 10 * f / 1e6) - centre;
        if (std::fabs(offset) < static_cast<double>(rate) / 2 - 5000 && k++ % every == 0)
            s.tones.push_back({offset, 0.02, 0.37 * k, -1});
    }
    return s;
}

class SdrClockCalibration : public method_rig::RecordingTest {
protected:
    // An analysis of one recording file (and the terminator).
    void adopt(DataContainer& dc, const std::string& path, const synth::Signal& s, double centre)
    {
        dc.sampling_rate_hz = static_cast<double>(s.sampling_rate_hz);
        dc.center_frequency_hz = centre;
        dc.advanced_settings = method_rig::kSettings;
        dc.file_list.emplace_back("rec", utc0, s.frames, file_format);
        dc.file_list.back().path = path;
        dc.file_list.back().accessible = true;
        dc.file_list.emplace_back(std::nullopt, utc0, 0);
    }
    const data_container::DateTime utc0{std::chrono::seconds{1710525600}};
};

TEST_F(SdrClockCalibration, EstimatesTheRasterLine)
{
    const double centre = 1000000;
    const auto s = raster_signal(2000000, centre, 5.0);
    DataContainer dc;
    adopt(dc, write(s, static_cast<std::int64_t>(centre)), s, centre);
    const scc::Result r = scc::calibrate_builtin(dc);
    ASSERT_TRUE(r.success) << r.title << " " << r.message;
    EXPECT_NEAR(r.linear, 10.0, 1.0);   // carriers at whole Hz: the line is off by rounding only
    EXPECT_NEAR(r.absolute, 5.0, 1.5);
}

TEST_F(SdrClockCalibration, MeasurementFailures)
{
    const struct {
        std::int64_t rate;
        double centre;
        double noise;
        const char* message;
    } cases[] = {
        {48000, 3000000, 0.01, "Not enough usable frequencies found (0)"},
        {192000, 1000000, 0.0, "Not enough carriers found (0)"},  // silence: a flat spectrum has no peak
        {192000, 1000000, 0.01,
         "No consistent carrier pattern found. The sampling rate offset may be larger than this method can measure "
         "(about 46 ppm for this recording); set the offset manually instead."},
    };
    for (const auto& c : cases) {
        synth::Signal s;
        s.sampling_rate_hz = c.rate;
        s.frames = 5 * c.rate;
        s.noise_rms = c.noise;
        const std::string path = write(s, static_cast<std::int64_t>(c.centre));
        const scc::Result r = scc::calculate_offset_passive(path, file_format, method_rig::kSettings, 0, 5, c.rate,
                                                            c.centre);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(SdrClockCalibration, MeasurableOffset)
{
    EXPECT_EQ(std::nearbyint(scc::_measurable_offset_ppm(1602000)), 31);
    EXPECT_EQ(std::nearbyint(scc::_measurable_offset_ppm(1386000)), 36);
}

TEST_F(SdrClockCalibration, ChoosingTheStretch)
{
    const double centre = 1000000;
    const auto s = raster_signal(192000, centre, 4.9);
    const std::string path = write(s, static_cast<std::int64_t>(centre));
    const std::string missing = (dir / "gone.raw").string();
    const std::string not_enough = "Not enough data available for calibration";

    // 4.9 s is refused before anything is opened: a file that no reader takes gives the same answer.
    const std::string garbage = (dir / "garbage.raw").string();
    std::ofstream(garbage) << "not a recording";
    DataContainer short_one;
    adopt(short_one, garbage, s, centre);
    auto r = scc::calibrate_builtin(short_one);
    EXPECT_EQ(r.title, "Calibration Error");
    EXPECT_EQ(r.message, not_enough);

    DataContainer empty;
    EXPECT_EQ(scc::calibrate_builtin(empty).message, not_enough);

    // The middle file gone and the fallback gone as well: the measurement says so.
    DataContainer gone;
    adopt(gone, missing, s, centre);
    gone.file_list[0].frames = 10 * 192000;
    r = scc::calibrate_builtin(gone);
    EXPECT_EQ(r.title, "Built-in frequency calibration failed:");
    EXPECT_EQ(r.message, "File " + missing + " does not exist");

    // A file shorter on disk than the analysis says: the reader's error, as a calibration error.
    DataContainer truncated;
    adopt(truncated, path, s, centre);
    truncated.file_list[0].frames = 6 * 192000;
    r = scc::calibrate_builtin(truncated);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.title, "Calibration Error");
    EXPECT_FALSE(r.message.empty());
}

TEST_F(SdrClockCalibration, MeasuresChannelAOfTheMiddleFile)
{
    const double centre = 1000000;
    synth::Signal s = raster_signal(1000000, centre, 5.5);
    s.num_iq_channels = 2;
    for (auto& t : s.tones)
        t.channel = 0;  // channel B holds noise only, where no line can be found
    DataContainer dc;
    adopt(dc, write(s, static_cast<std::int64_t>(centre)), s, centre);
    // three files: the middle one (index 1) is measured; the others do not exist
    dc.file_list.insert(dc.file_list.begin(), dc.file_list[0]);
    dc.file_list[0].path = (dir / "first.raw").string();
    dc.file_list.insert(dc.file_list.end() - 1, dc.file_list[0]);
    const scc::Result r = scc::calibrate_builtin(dc);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_NEAR(r.linear, 10.0, 1.0);
    EXPECT_NEAR(r.absolute, 5.0, 1.5);
}

}  // namespace
