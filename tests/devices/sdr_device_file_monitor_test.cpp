// The File Monitor device module: its constants, its checks and the player
// settings it makes from the newest recording of a configured path.
#include "devices/sdr_device_file_monitor.h"

#include "analysis/import_generator.h"
#include "devices/file_monitor.h"
#include "devices_fixture.h"
#include "synth.h"

#include <gtest/gtest.h>

using J = json_value::Json;
namespace fm = file_monitor;

namespace {

// A new temporary folder belongs to each test, while the monitor's cache and geometry hook are set
// through free functions and so outlive a test object. SetUp therefore resets both before every
// test body.
class FileMonitorDevice : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        // Without this a listing or header remembered from an earlier test could answer for the
        // new folder.
        fm::clear_cache();
        fm::set_geometry_check(&import_generator::build_geometry);
    }
    // Writes a 100-frame Linrad recording and returns its path. With the default rate and centre
    // its band runs from 904 to 1096 kHz, which matters to the tests that check whether an
    // analysis fits.
    std::filesystem::path write(int channels, std::int64_t rate = 192000, std::int64_t centre = 1000000)
    {
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.signal.sampling_rate_hz = rate;
        r.signal.num_iq_channels = channels;
        r.signal.frames = 100;
        r.center_frequency_hz = centre;
        return synth::write_recording(dir.path(), r);
    }
    const sdr_device_module::DeviceModule& module = sdr_device_file_monitor::module();
    TempDir dir;
};

TEST_F(FileMonitorDevice, NamesLittleAndRecordsNothing)
{
    EXPECT_EQ(module.KEY, "FILE_MONITOR");
    EXPECT_EQ(module.DISPLAY_NAME, "File Monitor");
    EXPECT_EQ(module.SOURCE_PATH_SETTING, "monitor_path");
    EXPECT_EQ(module.SOURCE_PATH_HINT, "A recording, or the folder a recording program writes to.");
    EXPECT_FALSE(module.RECORDS);
    EXPECT_FALSE(module.USES_SOAPYSDR);
    EXPECT_TRUE(module.TUNED_BY_SOURCE);
    std::vector<std::string> keys;
    for (const auto& a : module.ANALYSIS_TYPES)
        keys.push_back(a.key);
    // Comparing whole vectors fixes the order of the types as well as their keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"f10k", "fmw", "f9k", "f5k", "ffm", "ffm50", "foirt", "fnoaa"}));
    EXPECT_EQ(module.DEFAULTS, (J{{"monitor_path", ""}, {"analysis_type", "f10k"}}));
}

TEST_F(FileMonitorDevice, NothingToMonitorIsTheFirstComplaint)
{
    const std::string unset = "No file or folder to monitor is set. Enter one on the SDR Device page.";
    // Null settings, an empty object and an object without the path key must all end in the same
    // message rather than an exception.
    for (const J& settings : {J(), J::object(), J{{"analysis_type", "f10k"}}}) {
        const auto summary = module.source_summary(settings);
        EXPECT_TRUE(summary.rows.empty());
        EXPECT_EQ(summary.error, unset);
    }
    // Path and analysis are both empty here, so the result shows that the path is checked first.
    EXPECT_EQ(module.validate_settings(J{{"monitor_path", ""}, {"analysis_type", ""}}), unset);
    // The path is valid but the folder holds no recording yet. EXPECT_THROW also accepts derived
    // types, so the pair shows that a caller catching ValueError catches a MonitorError too.
    EXPECT_THROW(module.get_player_settings(J{{"monitor_path", dir.path().string()}}), fm::MonitorError);
    EXPECT_THROW(module.get_player_settings(J{{"monitor_path", dir.path().string()}}), sdr_device_module::ValueError);
}

TEST_F(FileMonitorDevice, PlayerSettingsNameTheFolderAndTheNewestRecordingsBand)
{
    write(2);
    // The blanks and the "//./" tail must be gone from the path in live_settings, which is
    // compared with the plain folder path below.
    const J settings{{"monitor_path", " " + dir.path().string() + "//./ "}, {"analysis_type", ""}};
    const J p = module.get_player_settings(settings);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 192000);
    EXPECT_EQ(p["center_frequency_hz"], 1000000);
    EXPECT_TRUE(p["live_recording"].is_null());
    // Translation replaces the empty analysis type with f10k, so only validate_settings tells the
    // user that none was chosen.
    EXPECT_EQ(p["live_analysis"], (J{{"type", "f10k"}}));
    EXPECT_EQ(p["live_settings"], (J{{"source", "file_monitor"},
                                     {"path", dir.path().string()},
                                     {"channels", {0, 1}},
                                     {"advanced_settings", fm::advanced_settings()}}));
    EXPECT_EQ(module.validate_settings(settings), "No live analysis is selected. Choose one on the Frequency panel.");
    EXPECT_EQ(module.validate_settings(J{{"monitor_path", dir.path().string()}, {"analysis_type", "f10k"}}),
              std::nullopt);
    EXPECT_EQ(module.validate_settings(J{{"monitor_path", dir.path().string()}, {"analysis_type", "ffm"}}),
              "The selected analysis does not fit the recording's band: Error: Available bandwidth is too small for "
              "import Choose another one on the Frequency panel.");
    // an unfitting analysis still translates: the registry and the window see the band
    EXPECT_EQ(module.get_player_settings(J{{"monitor_path", dir.path().string()}, {"analysis_type", "ffm"}})
                  ["live_analysis"]["type"],
              "ffm");
}

TEST_F(FileMonitorDevice, ASingleChannelRecordingGivesOneChannelAndASummary)
{
    const auto path = write(1, 2000000, 7250000);
    // The path names the recording itself this time, and it is passed on as given instead of being
    // turned into its folder.
    const J p = module.get_player_settings(J{{"monitor_path", path.string()}});
    EXPECT_EQ(p["live_settings"]["channels"], (J{0}));
    EXPECT_EQ(p["live_settings"]["path"], path.string());
    const auto summary = module.source_summary(J{{"monitor_path", path.string()}});
    EXPECT_FALSE(summary.error);
    // ASSERT stops the test here on a wrong count, because the next line indexes the fourth row.
    ASSERT_EQ(summary.rows.size(), 6u);
    EXPECT_EQ(summary.rows[3].second, "7.25 MHz");
}

}  // namespace
