// MW Carriers: the carrier search on hand-made spectra and whole lines of
// synthetic recordings.
#include "analysis/import_fmw.h"
#include "analysis/import_fmwc.h"
#include "import_test_util.h"

#include <cmath>

namespace {

using import_fmwc::Carrier;
using Record = json_value::Json;

// One channel centred on bin 20 of a 0.5 Hz spectrum starting at 0 Hz, noise 0 dB.
std::vector<Carrier> search(const std::vector<float>& spectrum, double window_hz = 5.0, double separation_hz = 1.5,
                            double centre = 10.0, double floor_db = 0.0)
{
    const std::vector<double> centres{centre}, noise{0.0};
    return import_fmwc::find_carriers(spectrum, 1.0, 0.0, 0.5, centres, noise, window_hz, separation_hz, floor_db)[0];
}

TEST(CarrierSearch, PeaksSeparationAndOrder)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> peaks;  // bin, magnitude on a floor of 1
        double separation_hz;
        std::vector<Carrier> expected;
    };
    const Case cases[] = {
        {"equal pair closer than the separation: the lower one", {{18, 10.f}, {20, 10.f}}, 1.5, {{-1.0, 20.0}}},
        {"exactly the separation apart: both", {{17, 10.f}, {20, 10.f}}, 1.5, {{-1.5, 20.0}, {0.0, 20.0}}},
        {"a flat top: its lower bin", {{20, 10.f}, {21, 10.f}}, 0.1, {{0.0, 20.0}}},
        {"strongest first", {{15, 2.f}, {19, 100.f}, {24, 10.f}}, 1.0, {{-0.5, 40.0}, {2.0, 20.0}, {-2.5, 6.0}}},
        {"the bin above a dip is a peak", {{20, 0.5f}}, 1.0, {{0.5, 0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> s(60, 1.0f);
        for (const auto& [bin, m] : c.peaks)
            s[static_cast<std::size_t>(bin)] = m;
        EXPECT_EQ(search(s, 5.0, c.separation_hz), c.expected);
    }
}

TEST(CarrierSearch, AtMostFiveStrongestFarEnoughApart)
{
    std::vector<float> s(60, 1.0f);
    const float m[] = {3, 9, 4, 8, 5, 7, 6};
    for (int k = 0; k < 7; ++k)
        s[static_cast<std::size_t>(11 + 3 * k)] = m[k];
    const auto found = search(s, 10.0, 1.0);
    ASSERT_EQ(found.size(), 5u);
    for (std::size_t k = 1; k < found.size(); ++k)
        EXPECT_GE(found[k - 1][1], found[k][1]);
    EXPECT_EQ(found[0][0], -3.0);  // bin 14: magnitude 9
    EXPECT_EQ(found[4][0], 1.5);   // bin 23: magnitude 5
}

TEST(CarrierSearch, EdgesSilenceAndNarrowWindows)
{
    // an SNR below the floor is no candidate
    std::vector<float> p(60, 1.0f);
    p[20] = 10.0f;
    EXPECT_TRUE(search(p, 5.0, 1.0, 10.0, 20.5).empty());
    EXPECT_EQ(search(p, 5.0, 1.0, 10.0, 20.0).size(), 1u);
    // silence: equal levels make no peak
    EXPECT_TRUE(search(std::vector<float>(60, 0.0f)).empty());
    // a window of less than half a bin still searches one bin either side
    std::vector<float> s(60, 1.0f);
    s[21] = 10.0f;
    s[23] = 20.0f;
    EXPECT_EQ(search(s, 0.2), (std::vector<Carrier>{{0.5, 20.0}}));
    // past the spectrum's start the lowest bin stands in and can never be a peak
    std::vector<float> low(60, 1.0f);
    low[0] = 10.0f;
    low[2] = 5.0f;
    EXPECT_EQ(search(low, 2.0, 0.5, 0.0), (std::vector<Carrier>{{1.0, 14.0}}));
    // offsets are rounded as exact decimals: 0.05 Hz gives 0.1, not 0.0
    std::vector<float> t(60, 1.0f);
    t[2] = 10.0f;
    const std::vector<double> centres{1.0}, noise{0.0};
    const auto f = import_fmwc::find_carriers(t, 1.0, 0.05, 0.5, centres, noise, 1.0, 1.0, 0.0);
    EXPECT_EQ(f[0], (std::vector<Carrier>{{0.1, 20.0}}));
}

class MwCarriersTest : public ImportTest {
protected:
    // A MW Carriers job over a 48 kHz recording centred at 1 MHz: five 50 Hz
    // measurements and one carrier window of 2 s (0.5 Hz bins).
    Record job_for(const std::filesystem::path& path, const std::string& selection, int channels, bool window = true)
    {
        Record p = parameters("fmwc", {path});
        p["iq_channel_selection"] = selection;
        p["carrier_fft_resolution_hz"] = 0.5;
        EXPECT_TRUE(import_generator::build_geometry(p, 48000, 1000000, channels, "IQ").first);
        Record job = import_generator::build_job_template(p, 48000, 1.0);
        job["index"] = 2;
        job["date"] = 1710525607500000LL;
        job["new_block"] = false;
        const std::int64_t n = job["fft_frames"];
        Record list = Record::array();
        for (int m = 0; m < 5; ++m)
            list.push_back(Record::array({Record::array({path.string(), m * 19200, n})}));
        job["measurement_list"] = list;
        if (window)
            job["carrier_measurement_list"] =
                Record::array({Record::array({Record::array({path.string(), 0, job["carrier_fft_frames"]})})});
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
        return result;
    }
};

TEST_F(MwCarriersTest, ACarrierOffTheCentre)
{
    // 1000005 Hz: 5 Hz above the 1000 kHz channel, on both channels; a weaker
    // one 12 Hz below 1010 kHz on channel B only
    const auto path = write(2.0, 48000, 2, {{5.0, 0.5, 0.3, -1}, {9988.0, 0.05, 1.1, 1}}, 1e-4);
    const Record job = job_for(path, "ab", 2);
    ASSERT_EQ(job["carrier_fft_frames"], 96000);
    ASSERT_EQ(job["carrier_fft_len"], 96000);
    const Record r = run(import_fmwc::do_analysis, job);
    const auto& g10 = r["analysis_10k"];
    std::vector<std::string> keys;
    for (auto it = g10.begin(); it != g10.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"signal", "noise", "signal_b", "noise_b", "carriers", "carriers_b"}));
    ASSERT_EQ(g10["carriers"].size(), 3u);  // 990, 1000, 1010 kHz
    const auto& first = g10["carriers"][1][0];
    EXPECT_EQ(first[0], 5.0);
    // a steady carrier reads the same level at both resolutions: its SNR is
    // the channel's signal over its noise (grid values are rounded to 0.1)
    EXPECT_NEAR(first[1].get<double>(), g10["signal"][1].get<double>() - g10["noise"][1].get<double>(), 0.2);
    EXPECT_TRUE(g10["carriers"][2].empty());
    EXPECT_EQ(g10["carriers_b"][2][0][0], -12.0);
    EXPECT_EQ(g10["carriers_b"][1][0][0], 5.0);
    EXPECT_EQ(r["analysis_9k"]["carriers"].size(), 3u);  // 990, 999, 1008 kHz
    EXPECT_GT(r["perf"]["time_load_seconds"].get<double>(), 0.0);

    // the grids are those of the MW 9+10 kHz method; without a window no carriers
    const Record plain = run(import_fmw::do_analysis, job);
    EXPECT_EQ(plain["analysis_9k"]["signal"], r["analysis_9k"]["signal"]);
    EXPECT_EQ(plain["analysis_10k"]["noise_b"], g10["noise_b"]);
    EXPECT_EQ(plain["signal_average_10k"], r["signal_average_10k"]);
    const Record none = run(import_fmwc::do_analysis, job_for(path, "ab", 2, false));
    EXPECT_FALSE(none["analysis_10k"].contains("carriers"));
    EXPECT_EQ(none["analysis_10k"], plain["analysis_10k"]);
}

TEST_F(MwCarriersTest, FiveStrongestCarriersOfAChannel)
{
    // seven carriers around 1010 kHz; single channel
    const double offsets[] = {-40, -25, -10, 3, 12, 22, 35};
    const double amplitudes[] = {0.05, 0.3, 0.1, 0.2, 0.02, 0.15, 0.08};
    std::vector<synth::Tone> tones;
    for (int k = 0; k < 7; ++k)
        tones.push_back({10000.0 + offsets[k], amplitudes[k], 0.4 * k, -1});
    const auto path = write(2.0, 48000, 1, tones, 1e-3);
    const Record r = run(import_fmwc::do_analysis, job_for(path, "a", 1));
    const auto& list = r["analysis_10k"]["carriers"][2];
    ASSERT_EQ(list.size(), 5u);
    for (std::size_t k = 1; k < list.size(); ++k)
        EXPECT_GE(list[k - 1][1].get<double>(), list[k][1].get<double>());
    std::vector<double> found;
    for (const auto& pair : list)
        found.push_back(pair[0].get<double>());
    EXPECT_EQ(found, (std::vector<double>{-25.0, 3.0, 22.0, -10.0, 35.0}));
    // 0.3 over 0.1: 9.5 dB apart
    EXPECT_NEAR(list[0][1].get<double>() - list[3][1].get<double>(), 20 * std::log10(3.0), 0.15);
    EXPECT_FALSE(r["analysis_10k"].contains("carriers_b"));
}

}  // namespace

#include "dsp/windows.h"

namespace {

TEST(CarrierWindow, BlackmanWithOddPointsNegated)
{
    for (std::size_t n : {1u, 2u, 7u, 8u, 1001u}) {
        const std::vector<double> b = windows::blackman(n, true);
        const std::vector<float>& w = import_fmwc::_window(n);
        ASSERT_EQ(w.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(w[i], static_cast<float>(i % 2 ? -b[i] : b[i])) << n << " " << i;
    }
}

}  // namespace
