// Whole imports through the worker processes with the methods of this folder:
// MW Carriers lines with a known-reference calibration, and short wave.
#include "base/json_writer.h"
#include "import_test_util.h"

#include <fstream>
#include <thread>

namespace {

using namespace import_generator;
using Record = json_value::Json;

PollResult run_to_end(Generator& g)
{
    for (int i = 0; i < 6000; ++i) {
        PollResult r = g.poll_result();
        if (r.state != "WAIT")
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {"TIMEOUT", 0, "", ""};
}

class MethodRunTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        preferences::set_pref("setup", "max_threads", 2);  // keep parallel test runs light
    }

    Record document(Generator& g)
    {
        const PollResult r = run_to_end(g);
        EXPECT_EQ(r.state, "DONE") << r.text;
        std::ifstream in(*g._data_file_path, std::ios::binary);
        return json_writer::loads(std::string((std::istreambuf_iterator<char>(in)), {}));
    }
};

TEST_F(MethodRunTest, CarriersAndCalibrationThroughTheWorkers)
{
    // 40 s at 24 kHz around 1 MHz; a carrier 1000002 Hz, 2 Hz above its channel
    const auto path = write(40.0, 24000, 1, {{2.0, 0.5, 0.0, -1}}, 0.001);
    Record p = parameters("fmwc", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    p["carrier_fft_resolution_hz"] = 0.5;
    p["calibration_method"] = import_constants::CalibrationMethod::KNOWN_1;
    p["calibration_reference1_hz"] = 1000000;
    p["calibration_interval_minutes"] = 1;
    Generator g(p);
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    const Record doc = document(g);

    const Record& rows = doc["analysis_10k"]["data"];
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(doc["analysis_10k"]["carriers"], true);
    for (const auto& row : rows) {
        ASSERT_TRUE(row.contains("carriers"));
        EXPECT_EQ(row["carriers"][0][0][0], 2.0);  // 1000 kHz, the one channel: the carrier 2 Hz above
    }
    EXPECT_EQ(doc["analysis_9k"]["data"].size(), rows.size());
    // one interval and the closing measurement
    ASSERT_EQ(doc["calibration"].size(), 2u);
    for (const auto& entry : doc["calibration"]) {
        EXPECT_NEAR(entry["deviation_linear"].get<double>(), 2.0, 0.05);
        EXPECT_NEAR(entry["measured_ref_1_hz"].get<double>(), 1000002.0, 0.05);
    }
    EXPECT_EQ(doc["general"]["have_calibration"], true);
}

TEST_F(MethodRunTest, ShortWaveThroughTheWorkers)
{
    const auto path = write(25.0, 48000, 1, {{-5000.0, 0.5, 0.0, -1}}, 0.001,
                            synth::UtcTime{std::chrono::seconds{1710525600}}, 6100000);
    Record p = parameters("f5k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    Generator g(p);
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    const Record doc = document(g);
    const Record& rows = doc["analysis_5k"]["data"];
    ASSERT_GE(rows.size(), 8u);
    // 6095 kHz is the second channel of the band from 6090 kHz
    EXPECT_EQ(doc["analysis_5k"]["khz_first"], 6090);
    for (const auto& row : rows)
        EXPECT_NEAR(row["signal"][1].get<double>(), 20 * std::log10(0.84 * 0.5 * 479 / 480), 0.06);
}

}  // namespace
