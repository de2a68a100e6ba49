#include "devices/sdr_device_file_monitor.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using J = nlohmann::ordered_json;
namespace fm = sdr_device_file_monitor;

TEST(FileMonitorDevice, ReadsTheBandOffTheNewestRecording)
{
    TempDir dir;
    const auto& module = fm::module();
    EXPECT_FALSE(module.RECORDS);
    EXPECT_FALSE(module.USES_SOAPYSDR);
    EXPECT_TRUE(module.TUNED_BY_SOURCE);
    EXPECT_THROW(module.get_player_settings(J{{"monitor_path", dir.path().string()}}), sdr_device_module::ValueError);
    EXPECT_EQ(module.validate_settings(J{{"monitor_path", ""}}), "No recording or folder to monitor is set.");
    EXPECT_TRUE(module.source_summary(J{{"monitor_path", dir.path().string()}}).error);

    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.signal.sampling_rate_hz = 192000;
    r.signal.num_iq_channels = 2;
    r.signal.frames = 100;
    r.center_frequency_hz = 1000000;
    synth::write_recording(dir.path(), r);
    const J settings{{"monitor_path", dir.path().string() + "/"}, {"analysis_type", ""}};
    const J p = module.get_player_settings(settings);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 192000);
    EXPECT_EQ(p["center_frequency_hz"], 1000000);
    EXPECT_TRUE(p["live_recording"].is_null());
    EXPECT_EQ(p["live_analysis"]["type"], "f10k");
    std::vector<std::string> keys;
    for (auto it = p["live_settings"].begin(); it != p["live_settings"].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "path", "channels", "advanced_settings"}));
    EXPECT_EQ(p["live_settings"]["source"], "file_monitor");
    EXPECT_EQ(p["live_settings"]["channels"], (J{0, 1}));

    EXPECT_EQ(module.validate_settings(settings), "No live analysis is selected. Choose one on the Frequency panel.");
    EXPECT_EQ(module.validate_settings(J{{"monitor_path", dir.path().string()}, {"analysis_type", "f10k"}}), std::nullopt);
    EXPECT_EQ(module.validate_settings(J{{"monitor_path", dir.path().string()}, {"analysis_type", "ffm"}}),
              "The analysis FM 100kHz does not fit the recording's band (0.904 to 1.096 MHz). Choose another one on "
              "the Frequency panel.");
    const auto summary = module.source_summary(settings);
    EXPECT_FALSE(summary.error);
    ASSERT_EQ(summary.rows.size(), 4u);
    EXPECT_EQ(summary.rows[1].second, "1 MHz");
}
