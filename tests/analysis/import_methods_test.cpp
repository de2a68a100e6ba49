// The short-wave, FM and MW 9+10 kHz line measurements: known tones on
// synthetic recordings, and the window rules on hand-made spectra.
#include "analysis/import_f10k.h"
#include "analysis/import_f5k.h"
#include "analysis/import_ffm.h"
#include "analysis/import_fmw.h"
#include "import_test_util.h"

#include <cmath>
#include <limits>

namespace {

using import_generator::build_geometry;
using import_generator::build_job_template;
using Record = json_value::Json;

std::vector<std::string> keys(const Record& r)
{
    std::vector<std::string> k;
    for (auto it = r.begin(); it != r.end(); ++it)
        k.push_back(it.key());
    return k;
}

class MethodTest : public ImportTest {
protected:
    // A job of `method` over `measurements` back-to-back stretches of `path`.
    Record job_for(const std::string& method, const std::filesystem::path& path, std::int64_t rate,
                   std::int64_t centre, int measurements, const std::string& selection = "a", int channels = 1)
    {
        Record p = parameters(method, {path});
        p["iq_channel_selection"] = selection;
        const auto [ok, message] = build_geometry(p, rate, centre, channels, "IQ");
        EXPECT_TRUE(ok) << message;
        Record job = build_job_template(p, rate, 1.0);
        job["index"] = 7;
        job["date"] = 1710525607500000LL;
        job["new_block"] = true;
        Record list = Record::array();
        const std::int64_t n = job["fft_frames"];
        for (int m = 0; m < measurements; ++m)
            list.push_back(Record::array({Record::array({path.string(), m * n, n})}));
        job["measurement_list"] = list;
        return job;
    }

    template <class Method>
    Record run(Method method, const Record& job)
    {
        import_helpers::WorkData wd(job);
        import_helpers::begin_job(wd, job);
        auto [ok, result] = method(job, wd);
        import_helpers::end_job(wd);
        EXPECT_TRUE(ok);
        // the run's document takes it: the job holds the run's geometry
        Record run_parameters = job;
        run_parameters["analysis_name"] = job.at("import_method");
        EXPECT_NO_THROW(import_generator::check_result(result, run_parameters));
        return result;
    }

    // Index of the channel at `khz` on a raster starting at `first_khz`.
    static std::size_t channel(long long khz, long long first_khz, long long spacing)
    {
        EXPECT_EQ((khz - first_khz) % spacing, 0);
        return static_cast<std::size_t>((khz - first_khz) / spacing);
    }
};

// Tolerance of a level difference: both levels are rounded to 0.1 dB, and
// 16-bit samples and a little noise move each by far less than 0.05 dB.
constexpr double kDiffTolerance = 0.1 + 1e-9;

TEST_F(MethodTest, ShortWaveTonesAtTheirChannels)
{
    // 6.1 MHz, 48 kHz: 480 bins of 100 Hz from 6076 kHz; tones at 6095 and 6105 kHz
    const auto path = write(0.1, 48000, 2, {{-5000.0, 0.5, 0.1, 0}, {5000.0, 0.05, 0.7, 0}, {5000.0, 0.5, 0.2, 1}},
                            1e-5, synth::UtcTime{std::chrono::seconds{1710525600}}, 6100000);
    for (const char* method : {"f5k", "f1k"}) {
        SCOPED_TRACE(method);
        const Record job = job_for(method, path, 48000, 6100000, 5, "ab", 2);
        const Record r = run(import_f5k::do_analysis, job);
        const long long spacing = job["khz_per_channel"];
        const std::string grid = std::string("analysis_") + (spacing == 5 ? "5k" : "1k");
        EXPECT_EQ(keys(r), (std::vector<std::string>{"command", "index", "date", "new_block", "noise_average_dbm", grid,
                                                     "analysis_list", "noise_average_dbm_b", "perf"}));
        EXPECT_EQ(keys(r[grid]), (std::vector<std::string>{"signal", "noise", "signal_b", "noise_b"}));
        EXPECT_EQ(r["analysis_list"], Record::array({grid}));
        const auto& signal = r[grid]["signal"];
        ASSERT_EQ(signal.size(), job["num_channels_sw"].get<std::size_t>());
        // the first channel lies at the band's first kHz: 5 kHz rows from its bin
        const long long first_khz = (job["fft_first_slot_sw"].get<long long>() * 100 + 6076000) / 1000;
        const auto a = channel(6095, first_khz, spacing);
        const auto b = channel(6105, first_khz, spacing);
        EXPECT_NEAR(signal[a].get<double>() - signal[b].get<double>(), 20.0, kDiffTolerance);
        EXPECT_NEAR(signal[a].get<double>(), 20 * std::log10(0.84 * 0.5 * 479 / 480), 0.06);
        // channel B holds only the 6105 kHz tone
        EXPECT_NEAR(r[grid]["signal_b"][b].get<double>(), signal[a].get<double>(), 0.15);
        EXPECT_LT(r[grid]["signal_b"][a].get<double>(), signal[b].get<double>() - 30);
        // the noise lies far below the tones
        EXPECT_LT(r[grid]["noise"][a].get<double>(), signal[b].get<double>() - 30);
    }
}

// A short-wave job over a hand-made spectrum: 2 bins per kHz, channels every
// 5 kHz at bins 20, 30 and 40, rows of 1 kHz from bin 10 to bin 51.
Record sw_job(long long noise_khz)
{
    return Record{{"command", "analysis"},      {"index", 1},
                  {"date", 0},                  {"new_block", false},
                  {"fft_measurements_per_khz", 2}, {"khz_per_channel", 5},
                  {"dbw_width_multiplier", 3},  {"noise_bandwidth_khz", noise_khz},
                  {"fft_first_slot_sw", 20},    {"fft_last_slot_sw", 40},
                  {"num_channels_sw", 3},       {"fft_frames", 60},
                  {"scale_factor", 1.0},        {"iq_channel_selection", "a"}};
}

TEST(ShortWaveLine, RowsAndWindows)
{
    std::vector<float> X(60, 10.0f);
    X[16] = 1.0f;  // row 3: in the noise window of channel 0 only
    X[17] = 0.5f;
    X[31] = 100.0f;  // beside channel 1's centre: inside its 3-bin signal window
    X[51] = 0.5f;    // row 20, the last one: in the window of channel 2
    X[50] = 0.25f;
    import_f5k::detail::Line line(sw_job(5), 1);
    line.add(0, X);
    const Record r = line.result(sw_job(5));
    EXPECT_EQ(r["analysis_5k"]["signal"], Record::array({20.0, 40.0, 20.0}));
    EXPECT_EQ(r["analysis_5k"]["noise"], Record::array({0.0, 20.0, -6.0}));  // rows hold their loudest bin
    EXPECT_EQ(r["noise_average_dbm"], 12.0);  // 8 x the quietest row, 20 log10(8 x 0.5) = 12.04

    // wider than the margin: the windows repeat the end rows
    std::vector<float> Y(60, 10.0f);
    Y[10] = Y[11] = 2.0f;  // row 0
    Y[50] = Y[51] = 4.0f;  // row 20
    import_f5k::detail::Line wide(sw_job(8), 1);
    wide.add(0, Y);
    const Record w = wide.result(sw_job(8));
    EXPECT_EQ(w["analysis_5k"]["noise"], Record::array({6.0, 20.0, 12.0}));

    // no measurement: every level at the floor
    const Record empty = import_f5k::detail::Line(sw_job(5), 0).result(sw_job(5));
    EXPECT_EQ(empty["analysis_5k"]["signal"], Record::array({-758.6, -758.6, -758.6}));
    EXPECT_EQ(empty["noise_average_dbm"], -758.6);
}

TEST_F(MethodTest, FmTonesAtTheirChannels)
{
    struct Case {
        const char* method;
        std::int64_t centre, rate;
        double resolution;
        long long tone_a_khz, tone_b_khz;  // A and A/10
    };
    const Case cases[] = {
        {"ffm", 98000000, 2000000, 10000, 97500, 98300},
        {"ffm50", 98000000, 2000000, 10000, 97550, 98300},
        {"foirt", 70000000, 2000000, 10000, 69500, 70100},
        {"fnoaa", 162475000, 500000, 2500, 162400, 162500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const double low = static_cast<double>(c.centre - c.rate / 2);
        const auto path = write(0.004, c.rate, 1,
                                {{c.tone_a_khz * 1000.0 - static_cast<double>(c.centre), 0.5, 0.1, 0},
                                 {c.tone_b_khz * 1000.0 - static_cast<double>(c.centre), 0.05, 0.3, 0}},
                                1e-5, synth::UtcTime{std::chrono::seconds{1710525600}}, c.centre, c.method);
        const Record job = job_for(c.method, path, c.rate, c.centre, 5);
        const Record r = run(import_ffm::do_analysis, job);
        EXPECT_EQ(keys(r), (std::vector<std::string>{"command", "index", "date", "new_block", "noise_average_dbm",
                                                     "analysis_fm", "analysis_list", "perf"}));
        const long long spacing = job["khz_per_channel"];
        const auto first_khz =
            static_cast<long long>(low + job["fft_first_slot_fm"].get<double>() * c.resolution) / 1000;
        const auto& signal = r["analysis_fm"]["signal"];
        ASSERT_EQ(signal.size(), job["num_channels_fm"].get<std::size_t>());
        const auto a = channel(c.tone_a_khz, first_khz, spacing);
        const auto b = channel(c.tone_b_khz, first_khz, spacing);
        EXPECT_NEAR(signal[a].get<double>() - signal[b].get<double>(), 20.0, kDiffTolerance);
        const double n = static_cast<double>(job["fft_frames"].get<std::int64_t>());
        EXPECT_NEAR(signal[a].get<double>(), 20 * std::log10(0.84 * 0.5 * (n - 1) / n), 0.06);
    }
}

Record fm_job(long long first, long long channels, long long step_khz, long long n_fft, long long width)
{
    return Record{{"command", "analysis"},         {"index", 1},
                  {"date", 0},                     {"new_block", false},
                  {"fft_measurements_per_khz", 0.1}, {"khz_per_channel", step_khz},
                  {"dbw_width_multiplier", width}, {"noise_bandwidth_khz", 500},
                  {"fft_first_slot_fm", first},    {"fft_last_slot_fm", first + (channels - 1) * step_khz / 10},
                  {"num_channels_fm", channels},   {"fft_frames", n_fft},
                  {"scale_factor", 1.0},           {"iq_channel_selection", "a"}};
}

TEST(FmLine, WindowsStayInsideTheSpectrum)
{
    // 77 channels at bins 20 ... 780 of 800: noise windows cut to 0 ... 44 and 755 ... 799
    std::vector<float> X(800, 10.0f);
    X[44] = 1.0f;   // last bin of channel 0's window (25 below, 24 above)
    X[45] = 0.5f;   // first bin past it: channel 1's window only
    X[755] = 0.2f;  // first bin of the last channel's window
    const Record job = fm_job(20, 77, 100, 800, 5);
    import_ffm::detail::Line line(job, 1);
    line.add(0, X);
    const Record r = line.result(job);
    const auto& noise = r["analysis_fm"]["noise"];
    EXPECT_EQ(noise[0], 14.0);   // 20 log10(5 x 1.0) = 13.98
    EXPECT_EQ(noise[1], 8.0);    // 5 x 0.5
    EXPECT_EQ(noise[76], 0.0);   // 5 x 0.2
    EXPECT_EQ(noise[71], 34.0);  // bin 730 + 25 is past its window: 5 x 10 = 33.98
    EXPECT_EQ(r["noise_average_dbm"], 0.0);

    // OIRT: the last channel on the top bin; its 3-bin window ends there
    std::vector<float> Y(31, 1.0f);
    Y.push_back(1e6f);  // past the spectrum: must never be read
    Y[30] = 4.0f;
    const Record oirt = fm_job(0, 11, 30, 31, 3);
    import_ffm::detail::Line top(oirt, 1);
    top.add(0, std::span<const float>(Y.data(), 31));
    EXPECT_EQ(top.result(oirt)["analysis_fm"]["signal"][10], 12.0);  // 20 log10(4) = 12.04
}

TEST_F(MethodTest, MediumWaveBothGrids)
{
    // 1 MHz, 48 kHz: 960 bins of 50 Hz from 976 kHz; 10 kHz channels 990, 1000,
    // 1010 kHz, 9 kHz channels 990, 999, 1008 kHz; tones on 1010 (A) and 999 kHz (A/10)
    const auto path = write(0.2, 48000, 2, {{10000.0, 0.5, 0.3, -1}, {-1000.0, 0.05, 0.9, -1}}, 1e-5);
    const Record job = job_for("fmw", path, 48000, 1000000, 5, "ab", 2);
    const Record r = run(import_fmw::do_analysis, job);
    EXPECT_EQ(keys(r), (std::vector<std::string>{"command", "index", "date", "new_block", "signal_average_9k",
                                                 "signal_average_10k", "noise_average_dbm", "analysis_10k",
                                                 "analysis_9k", "analysis_list", "signal_average_9k_b",
                                                 "signal_average_10k_b", "noise_average_dbm_b", "perf"}));
    EXPECT_EQ(r["analysis_list"], Record::array({"analysis_9k", "analysis_10k"}));
    const auto& s10 = r["analysis_10k"]["signal"];
    const auto& s9 = r["analysis_9k"]["signal"];
    ASSERT_EQ(s10.size(), 3u);
    ASSERT_EQ(s9.size(), 3u);
    EXPECT_NEAR(s10[2].get<double>() - s9[1].get<double>(), 20.0, kDiffTolerance);
    EXPECT_NEAR(s10[2].get<double>(), 20 * std::log10(0.84 * 0.5 * 959 / 960), 0.06);
    EXPECT_EQ(r["analysis_9k"]["signal_b"][1], s9[1]);  // the tones are on both channels
    // 999 and 1008 kHz count for the 9 kHz average, 1000 and 1010 for the 10 kHz one
    const double avg9 = (s9[1].get<double>() + s9[2].get<double>()) / 2;
    EXPECT_NEAR(r["signal_average_9k"].get<double>(), avg9, 0.11);
    const double avg10 = (s10[1].get<double>() + s10[2].get<double>()) / 2;
    EXPECT_NEAR(r["signal_average_10k"].get<double>(), avg10, 0.11);

    // its 10 kHz grid is the MW 10 kHz method's, from the same samples
    Record j10 = job;
    j10["import_method"] = "f10k";
    const Record r10 = run(import_f10k::do_analysis, j10);
    EXPECT_EQ(r10["analysis_10k"], r["analysis_10k"]);
    EXPECT_EQ(r10["noise_average_dbm"], r["noise_average_dbm"]);
}

TEST_F(MethodTest, MediumWaveSilenceAndAnEmptyLine)
{
    const auto path = write(0.1, 48000, 2);
    Record job = job_for("fmw", path, 48000, 1000000, 2, "b", 2);
    const Record silent = run(import_fmw::do_analysis, job);
    EXPECT_EQ(silent["analysis_10k"]["signal"], Record::array({-758.6, -758.6, -758.6}));
    EXPECT_EQ(silent["noise_average_dbm"], -758.6);
    EXPECT_FALSE(silent.contains("noise_average_dbm_b"));  // "b" alone: unsuffixed keys
    job["measurement_list"] = Record::array();
    const Record empty = run(import_fmw::do_analysis, job);
    EXPECT_EQ(empty["analysis_9k"]["noise"], Record::array({-758.6, -758.6, -758.6}));
    EXPECT_EQ(empty["perf"]["time_load_seconds"], 0.0);
}

}  // namespace
