// The MW 10 and 9 kHz line measurement on synthetic recordings.
#include "analysis/import_f10k.h"
#include "analysis/import_f9k.h"
#include "import_test_util.h"

#include <cmath>

namespace {

using import_generator::build_geometry;
using import_generator::build_job_template;
using Record = json_value::Json;

// Fixture of the tests below: each one writes a recording with known tones, wraps it in a job
// record through job_for, and hands job and WorkData to a do_analysis. Tests then change single
// job fields to reach the case they are about.
class MwTest : public ImportTest {
protected:
    // A job of `method` over `measurements` stretches of `path` (48 kHz, centre 1 MHz).
    Record job_for(const std::string& method, const std::filesystem::path& path, int measurements,
                   const std::string& selection = "a", int channels = 1)
    {
        Record p = parameters(method, {path});
        p["iq_channel_selection"] = selection;
        // build_geometry adds the raster and slot fields to p, so it has to run before the job
        // template is built from p. EXPECT is used because an ASSERT cannot return from a function
        // with a return value.
        EXPECT_TRUE(build_geometry(p, 48000, 1000000, channels, "IQ").first);
        Record job = build_job_template(p, 48000, 1.0);
        job["index"] = 3;
        job["date"] = 1710525607500000LL;
        job["new_block"] = false;
        // Each measurement is a list of pieces, each piece a path, a first frame and a frame
        // count. Here every measurement has one piece; five of them start at frames 1000, 3000,
        // 5000, 7000 and 9000. Zero measurements leave an empty list.
        Record list = Record::array();
        const std::int64_t n = job["fft_frames"];
        for (int m = 0; m < measurements; ++m)
            list.push_back(Record::array({Record::array({path.string(), 1000 + m * 2000, n})}));
        job["measurement_list"] = list;
        return job;
    }
};

// 0.84 = 2 × 0.42: the symmetric Blackman window sums to 0.42 (N − 1) and levels carry 2 / N
double tone_level(double amplitude, double n) { return 20 * std::log10(0.84 * amplitude * (n - 1) / n); }

TEST_F(MwTest, BinCentredToneOnA10kChannel)
{
    // 1010 kHz lies on bin (1010000 - 976000) / 50 = 680 of the 960-bin spectrum
    const auto path = write(1.0, 48000, 1, {{10000.0, 0.5, 0.3, -1}});
    Record job = job_for("f10k", path, 5);
    import_helpers::WorkData wd(job);
    // Only this test brackets the analysis with begin_job and end_job, so its samples come through
    // the planned reader. The tests below skip both calls and read directly.
    import_helpers::begin_job(wd, job);
    const auto [ok, result] = import_f10k::do_analysis(job, wd);
    import_helpers::end_job(wd);
    ASSERT_TRUE(ok);
    const auto& signal = result["analysis_10k"]["signal"];
    ASSERT_EQ(signal.size(), 3u);  // 990, 1000, 1010 kHz
    // tone_level(0.5, 960) is about -7.544 dB and the grid stores -7.5, so rounding alone takes up
    // 0.044 of the 0.05 allowed.
    EXPECT_NEAR(signal[2].get<double>(), tone_level(0.5, 960), 0.05);  // plus rounding to 0.1
    EXPECT_LT(signal[0].get<double>(), signal[2].get<double>() - 60);
    EXPECT_LT(signal[1].get<double>(), signal[2].get<double>() - 60);
    // keys in their order, one grid
    std::vector<std::string> keys;
    for (auto it = result.begin(); it != result.end(); ++it)
        keys.push_back(it.key());
    // The exact list also pins what is absent: a single-channel job has no keys ending in _b and
    // no analysis_9k grid, yet signal_average_9k is still reported.
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "index", "date", "new_block", "signal_average_9k",
                                              "signal_average_10k", "noise_average_dbm", "analysis_10k",
                                              "analysis_list", "perf"}));
    EXPECT_EQ(result["analysis_list"], Record::array({"analysis_10k"}));
    EXPECT_EQ(result["index"], 3);
    EXPECT_GT(result["perf"]["time_calc_seconds"].get<double>(), 0.0);
}

TEST_F(MwTest, TheNineKilohertzRasterAndTheOtherChannelOfTwo)
{
    // 999 kHz is on the 9 kHz raster: bin (999000 - 976000) / 500 = 46 of 96; on channel B only
    const auto path = write(1.0, 48000, 2, {{-1000.0, 0.25, 0.0, 1}});
    Record job = job_for("f9k", path, 3, "ab", 2);
    import_helpers::WorkData wd(job);
    const auto [ok, result] = import_f9k::do_analysis(job, wd);
    ASSERT_TRUE(ok);
    const auto& grid = result["analysis_9k"];
    ASSERT_EQ(grid["signal"].size(), 3u);  // 990, 999, 1008
    // Expected is about -13.65 dB, stored as -13.6. The shorter spectrum makes the (n - 1) / n
    // term matter more: 95 / 96 costs 0.09 dB, against 0.01 dB for 959 / 960.
    EXPECT_NEAR(grid["signal_b"][1].get<double>(), tone_level(0.25, 96), 0.05);
    EXPECT_LT(grid["signal"][1].get<double>(), -60);  // channel A holds no tone
    EXPECT_TRUE(result.contains("noise_average_dbm_b"));
    EXPECT_EQ(result["analysis_list"], Record::array({"analysis_9k"}));
    // 990 lies on both rasters; 999 and 1008 count for the 9 kHz average
    EXPECT_TRUE(result.contains("signal_average_9k_b"));

    // "b" alone: unsuffixed keys hold channel B
    job["iq_channel_selection"] = "b";
    // The selection changed in the job, so a new WorkData is built from it instead of using the
    // one made for "ab".
    import_helpers::WorkData wd_b(job);
    const auto [ok_b, result_b] = import_f9k::do_analysis(job, wd_b);
    // Compared exactly, without a tolerance: channel B must give the same rounded value whether it
    // is analysed alone or next to channel A.
    EXPECT_EQ(result_b["analysis_9k"]["signal"][1], grid["signal_b"][1]);
    EXPECT_FALSE(result_b["analysis_9k"].contains("signal_b"));
}

TEST_F(MwTest, AllZeroAndEmptyLinesGiveTheFloor)
{
    const auto path = write(1.0);
    // Four measurements of silence and no measurement at all must end in the same numbers, so an
    // empty list may not turn the averages into NaN or drop keys from the result.
    for (int measurements : {4, 0}) {
        Record job = job_for("f10k", path, measurements);
        import_helpers::WorkData wd(job);
        const auto [ok, result] = import_f10k::do_analysis(job, wd);
        ASSERT_TRUE(ok);
        for (const char* key : {"signal", "noise"})
            for (const auto& v : result["analysis_10k"][key])
                EXPECT_EQ(v.get<double>(), -758.6);
        EXPECT_EQ(result["noise_average_dbm"].get<double>(), -758.6);
        EXPECT_EQ(result["signal_average_10k"].get<double>(), -758.6);
        if (measurements == 0) {
            EXPECT_EQ(result["perf"]["time_load_seconds"].get<double>(), 0.0);
        }
    }
}

TEST_F(MwTest, IncludesRaiseTheirChannel)
{
    // a station at 1004 kHz counted into the 1000 kHz channel
    const auto path = write(1.0, 48000, 1, {{4000.0, 0.5, 0.0, -1}});
    Record job = job_for("f10k", path, 2);
    // The lambda runs the unchanged job first, with a WorkData of its own that is gone before the
    // include is added below.
    const auto plain = [&] {
        import_helpers::WorkData wd(job);
        return import_f10k::do_analysis(job, wd).second;
    }();
    // Both numbers are bins of 50 Hz counted from 976 kHz: (1004000 - 976000) / 50 = 560 is the
    // station and (1000000 - 976000) / 50 = 480 the channel it is added to.
    job["off_channel_includes_index_10k"] = Record::array({Record{{"src", 560}, {"dst", 480}}});
    import_helpers::WorkData wd(job);
    const auto raised = import_f10k::do_analysis(job, wd).second;
    EXPECT_LT(plain["analysis_10k"]["signal"][1].get<double>(), -40);
    EXPECT_NEAR(raised["analysis_10k"]["signal"][1].get<double>(), tone_level(0.5, 960), 0.05);
}

TEST_F(MwTest, BinsOutsideTheSpectrumAreRefused)
{
    const auto path = write(1.0);
    Record job = job_for("f10k", path, 1);
    // The spectrum has 960 bins, so slot 5000 is far past its end. The analysis has to throw
    // before it reads there, not return false.
    job["fft_last_slot_10k"] = 5000;
    job["num_channels_10k"] = 50;
    import_helpers::WorkData wd(job);
    EXPECT_THROW(import_f10k::do_analysis(job, wd), std::runtime_error);
}

}  // namespace
