#include "temp_dir.h"

#include <gtest/gtest.h>
#include "base/json_value.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome run(const std::string& arguments)
{
    const std::string command = std::string(DEVICE_TRANSLATE_EXECUTABLE) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    Outcome r{-1, ""};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(DeviceTranslate, PrintsThePlayerSettingsOfASettingsFile)
{
    TempDir dir;
    const auto path = dir.path() / "r2.json";
    std::ofstream(path) << R"({"model": "R2", "center_frequency_mhz": 98.0, "bandwidth_mhz": 2.5, "agc": false,
                             "lna_gain": 10, "mixer_gain": 8, "vga_gain": 5, "biastee": true, "analysis_type": "ffm"})";
    const Outcome r = run("AIRSPY " + path.string());
    ASSERT_EQ(r.status, 0);
    const auto p = json_value::Json::parse(r.out);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 2500000);
    EXPECT_EQ(p["center_frequency_hz"], 98000000);
    EXPECT_EQ(p["live_settings"]["gains"]["0"], (json_value::Json{{"LNA", 10}, {"MIX", 8}, {"VGA", 5}}));
    EXPECT_EQ(p["live_settings"]["settings"]["biastee"], "true");

    std::ofstream(path, std::ios::trunc) << R"({"device_id": "1,driver=perseus"})";
    EXPECT_EQ(run("RSR200B " + path.string()).status, 1);
    EXPECT_EQ(run("--check RSR200B " + path.string()).out, "Device ID is not a serial number.\n");
    std::ofstream(path, std::ios::trunc) << "[1, 2";
    EXPECT_EQ(run("PERSEUS " + path.string()).status, 2);
    EXPECT_EQ(run("NOSUCH " + path.string()).status, 2);
    EXPECT_EQ(run("").status, 2);

    // the device named in the JSON, by its display name
    std::ofstream(path, std::ios::trunc) << R"({"device": "Perseus", "bandwidth_mhz": 1.8})";
    const Outcome named = run(path.string());
    ASSERT_EQ(named.status, 0);
    EXPECT_EQ(json_value::Json::parse(named.out)["sampling_rate_hf_hz"], 1600000);
    EXPECT_EQ(run("rsr200 - < " + path.string()).status, 0);
}

}  // namespace
