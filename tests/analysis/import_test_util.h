// Shared fixture of the import tests: a private folder, a private HOME (so
// the preferences store is the test's own) and synthetic recordings in it.
#pragma once

#include "base/import_constants.h"
#include "analysis/import_generator.h"
#include "os/osapi_hibernation_inhibit.h"
#include "base/preferences.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Each test gets its own folder tree, so tests deriving from this can write recordings without
// meeting each other's files. SetUp redirects the environment before the body runs, and TearDown
// undoes it in reverse order.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, which is why the string must be writable and why
        // `dir` is taken from it only afterwards.
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-import-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        std::filesystem::create_directories(dir / "home");
        home_.emplace("HOME", (dir / "home").string());
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
        // The store is dropped after HOME has changed, so a store set up under the previous HOME
        // does not carry over into the test.
        preferences::detail::drop_store();
        osapi_hibernation_inhibit::detail::set_execution_state_hook([](bool) {});
    }
    void TearDown() override
    {
        // Dropped again while HOME still points into the folder, before the folder goes and the
        // old environment returns.
        preferences::detail::drop_store();
        std::filesystem::remove_all(dir);
        bus_.reset();
        home_.reset();
    }
    std::optional<ScopedEnv> home_, bus_;

    // A one-file recording in the iq_ format (16-bit), `seconds` long.
    std::filesystem::path write(double seconds, std::int64_t rate = 48000, int channels = 1,
                                std::vector<synth::Tone> tones = {}, double noise = 0.0,
                                synth::UtcTime start = synth::UtcTime{std::chrono::seconds{1710525600}},
                                std::int64_t center = 1000000, const std::string& sub = "rec")
    {
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = rate;
        r.signal.num_iq_channels = channels;
        // The product is cut to whole frames: 0.5 s at 48000 Hz gives 24000.
        r.signal.frames = static_cast<std::int64_t>(seconds * static_cast<double>(rate));
        r.signal.tones = std::move(tones);
        r.signal.noise_rms = noise;
        r.center_frequency_hz = center;
        r.start = start;
        return synth::write_recording(dir / sub, r);
    }

    // Run parameters of a method for the given recordings.
    json_value::Json parameters(const std::string& method, const std::vector<std::filesystem::path>& files)
    {
        // Starts from the method's own parameter set and overwrites the run-specific keys.
        // `import_path` is the parent of the first file alone, or an empty string for an empty
        // list.
        auto p = import_constants::parameters_for(method);
        p["command"] = method;
        json_value::Json list = json_value::Json::array();
        for (const auto& f : files)
            list.push_back(f.string());
        p["import_file_list"] = list;
        p["import_path"] = files.empty() ? std::string() : files[0].parent_path().string();
        p["advanced_settings"] = import_constants::import_advanced_settings();
        p["qth_name"] = "Test QTH";
        return p;
    }

    std::filesystem::path dir;
};
