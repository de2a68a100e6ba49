// What the window's tests of live listening set up: the stand-in receivers,
// a configured Perseus and a receiving location.
#pragma once

#include "base/preferences.h"
#include "stations/qth_container.h"
#include "temp_dir.h"

#include <filesystem>

namespace live_fixture {

namespace fs = std::filesystem;

// One receiving location for the import configuration, gone afterwards.
struct Location {
    Location()
    {
        qth_container::QthEntry home;
        home.uuid = "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b";
        home.name = "Home";
        qth_container::get_qth_container().qth_list = {home};
    }
    ~Location() { qth_container::get_qth_container().qth_list.clear(); }
};

// SoapySDR finds the stand-in receivers of the tests; the radio's stage
// processes started by the window inherit this.
struct StandInReceivers {
    ScopedEnv plugins{"SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_PLUGINS};
    ScopedEnv root{"SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT};
    ScopedEnv args{"OSTRELA_TEST_SOAPY_ARGS", "paced=1"};
};

// A usable Perseus at 1 MHz, 125 kHz wide, recording to a buffer folder of the home.
inline void store_perseus(const fs::path& home)
{
    // lines of 2.5 s: the first analysis row is there after a few seconds
    auto parameters = preferences::get_pref("import", "parameters");
    parameters["f10k"]["time_interval_ms"] = 2500;
    preferences::set_pref("import", "parameters", parameters);
    preferences::set_pref("sdr", "device", "PERSEUS");
    preferences::set_pref("sdr", "device_settings",
                          {{"PERSEUS", {{"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 0.125}, {"attenuation", 0}}}});
    fs::create_directories(home / "buffer");
    fs::create_directories(home / "recordings");
    preferences::set_pref("sdr", "recording",
                          {{"recording_enabled", false}, {"buffer_in_ram", false},
                           {"buffer_folder", (home / "buffer").string()}, {"buffer_limit_gb", 1.0},
                           {"buffer_file_minutes", 0.5}, {"recording_folder", (home / "recordings").string()}});
}

} // namespace live_fixture
