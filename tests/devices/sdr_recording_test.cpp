// The station's recording destination: modes, the checks of its settings
// and the figures the pages show.
#include "devices/sdr_recording.h"

#include "devices_fixture.h"
#include "recordings/radio_iq_ram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace rec = sdr_recording;
using J = json_value::Json;
namespace fs = std::filesystem;

namespace {

// The overrides state only what a case is about, and the rest of the settings comes from the
// module's defaults.
class RecordingSettings : public DevicesFixture {
protected:
    J disk_buffer(const J& overrides = J::object()) const { return usable(rec::DEFAULTS(), overrides); }
};

}  // namespace

TEST(RecordingFigures, MinutesTextAndRamFileLength)
{
    const std::pair<double, const char*> cases[] = {
        {5, "5.0 min"},          {9.96, "10.0 min"}, {12.5, "12 min"},   {59.6, "60 min"},
        {60, "60 min (1.0 h)"}, {90, "90 min (1.5 h)"}, {1500, "1,500 min (25.0 h)"},
        {123456, "123,456 min (2057.6 h)"},
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(rec::minutes_text(minutes), text) << minutes;
    // The buffer is split into 5 files: 1 GB gives 200 MB each, which at 8 MB/s is 25 seconds or
    // 0.4 min. At 120 MB/s a file lasts under two seconds, so the length is left out, as it is
    // when the limit is not a number.
    EXPECT_EQ(rec::ram_file_text(1.0, 120000000), "5 files");
    EXPECT_EQ(rec::ram_file_text(1.0, 8000000), "5 files of 0.4 min each");
    EXPECT_EQ(rec::ram_file_text("abc", 8000000), "5 files");
    // 100 GB at 120 MB/s last 833.3 seconds, or 13.89 minutes. A limit that is not a number or a
    // rate of zero gives no value, which also avoids a division by zero.
    EXPECT_NEAR(*rec::limit_minutes(100.0, 120000000), 13.8888889, 1e-6);
    EXPECT_FALSE(rec::limit_minutes("x", 120000000));
    EXPECT_FALSE(rec::limit_minutes(100.0, 0));
    EXPECT_DOUBLE_EQ(rec::ram_limit_for_file_seconds(10.0, 120000000), (12.0 * 120000000 + 41) * 5);
}

// Sizes are in decimal gigabytes: 17179869184 bytes read as 17.2 GB, and three quarters of that
// are 12.88 GB. 16 GB exceeds this and 12 GB does not. When the installed memory is unknown, there
// is nothing to compare with and no message.
TEST(RecordingFigures, RamShareOfInstalledMemory)
{
    EXPECT_EQ(rec::ram_share_message("analysis buffer in ram", 16.0, 17179869184ull),
              "The analysis buffer in ram size of 16 GB is more than 75% of the 17.2 GB of memory this computer "
              "has. Please enter at most 12.9 GB.");
    EXPECT_EQ(rec::ram_share_message("analysis buffer in ram", 12.0, 17179869184ull), std::nullopt);
    EXPECT_EQ(rec::ram_share_message("analysis buffer in ram", 16.0, std::nullopt), std::nullopt);
}

// recording_enabled decides first and means "normal" whatever the other flag says; only without it
// does buffer_in_ram choose between the two buffer modes. The steps build on each other, since
// each set_mode starts from the flags the previous one left.
TEST_F(RecordingSettings, ModesAreTheTwoFlags)
{
    J s = rec::DEFAULTS();
    EXPECT_EQ(rec::mode(s), "ram_buffer");
    rec::set_mode(s, "normal");
    EXPECT_EQ(s["recording_enabled"], true);
    // Normal storage leaves the stored flag alone, so code that needs to know whether the buffer
    // is really in RAM has to call rec::buffer_in_ram instead of reading the key.
    EXPECT_EQ(s["buffer_in_ram"], true);
    EXPECT_EQ(rec::mode(s), "normal");
    EXPECT_FALSE(rec::buffer_in_ram(s));
    EXPECT_EQ(rec::buffer_folder(s), rec::ram_buffer_folder());
    rec::set_mode(s, "buffer");
    EXPECT_EQ(s["recording_enabled"], false);
    EXPECT_EQ(s["buffer_in_ram"], false);
    EXPECT_EQ(rec::mode(s), "buffer");
    rec::set_mode(s, "ram_buffer");
    EXPECT_EQ(rec::mode(s), "ram_buffer");
    // An unknown mode name falls back to the disk buffer, here coming from "ram_buffer".
    rec::set_mode(s, "something");
    EXPECT_EQ(rec::mode(s), "buffer");
}

// Number parsers commonly accept "nan" and "inf", and a comparison with NaN is false, so range
// checks alone could let them through. Validation reports them, and the player settings still fall
// back to 5 minutes.
TEST_F(RecordingSettings, TypedNanAndInfAreNotNumbers)
{
    for (const char* typed : {"nan", "inf", " -Infinity ", "abc"}) {
        EXPECT_EQ(rec::validate_settings(disk_buffer({{"buffer_limit_gb", typed}})),
                  "The analysis buffer data limit is not a number.")
            << typed;
        EXPECT_EQ(rec::validate_settings(disk_buffer({{"buffer_file_minutes", typed}})),
                  "The analysis buffer file length is not a number.")
            << typed;
        const J block = rec::get_player_settings(disk_buffer({{"buffer_file_minutes", typed}}), 16, "sdr");
        EXPECT_EQ(block["file_minutes"], 5.0) << typed;
    }
    EXPECT_EQ(rec::validate_settings(disk_buffer({{"buffer_limit_gb", " 20 "}})), std::nullopt);
    EXPECT_EQ(rec::get_player_settings(disk_buffer({{"recording_folder", " /store "}}), 16, "sdr")["protected_folder"],
              "/store");
}

TEST_F(RecordingSettings, TheBufferFolderIsEmptiedSoItMustBeItsOwn)
{
    const fs::path recordings = home.path() / "recordings";
    fs::create_directories(recordings / "inner");
    const std::string tail = ". The analysis buffer is emptied when a session starts, so it needs a folder of its own.";
    struct Case {
        std::string folder;
        std::string reason;
    };
    // The folder is compared after normalising, so a trailing slash or "recordings/.." does not
    // hide the home folder, while the message repeats it as typed. The more telling reason comes
    // first: home also holds the recording folder, yet is reported as home.
    const Case cases[] = {
        {"/", "the top folder of a drive"},
        {home.path().string() + "/", "your home folder"},
        {recordings.string(), "the recording folder"},
        {(recordings / "inner").string(), "inside the recording folder"},
        {home.path().string() + "/./recordings/..", "your home folder"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rec::validate_settings(
                      disk_buffer({{"buffer_folder", c.folder}, {"recording_folder", recordings.string()}})),
                  "The analysis buffer folder " + c.folder + " is " + c.reason + tail)
            << c.folder;
    const fs::path outer = home.path() / "data";
    fs::create_directories(outer / "rec");
    EXPECT_EQ(rec::validate_settings(
                  disk_buffer({{"buffer_folder", outer.string()}, {"recording_folder", (outer / "rec").string()}})),
              "The analysis buffer folder " + outer.string() + " is a folder that holds the recording folder" + tail);
    // normal storage needs a folder of its own too: not home, not a drive
    // root, not the buffer's folder, nor inside it or around it
    const std::pair<fs::path, std::string> normal_cases[] = {
        {home.path(), "your home folder"},
        {"/", "the top folder of a drive"},
        {outer / "rec", "inside the analysis buffer folder"},
        {home.path() / "data2", ""},
    };
    fs::create_directories(home.path() / "data2");
    for (const auto& [folder, reason] : normal_cases)
        EXPECT_EQ(rec::validate_settings(disk_buffer({{"recording_enabled", true},
                                                      {"recording_folder", folder.string()},
                                                      {"buffer_folder", outer.string()}})),
                  reason.empty() ? std::nullopt
                                 : std::optional<std::string>("The recording folder " + folder.string() + " is " +
                                                              reason + ". Normal storage needs a folder of its own."))
            << folder;
    EXPECT_EQ(rec::validate_settings(disk_buffer({{"recording_enabled", true},
                                                  {"recording_folder", outer.string()},
                                                  {"buffer_folder", (outer / "rec").string()}})),
              "The recording folder " + outer.string() +
                  " is a folder that holds the analysis buffer folder. Normal storage needs a folder of its own.");
}

// Asking for 10 seconds reserves 12 per file. Five files at 120 MB/s then need (12 * 120000000 +
// 41) * 5 = 7,200,000,205 bytes, just 205 more than 7.2 GB, so the advice is rounded up to 7.3 GB,
// and that value has to be accepted.
TEST_F(RecordingSettings, RamBufferTooSmallForTheBandwidthAsksForEnough)
{
    J s = rec::DEFAULTS();
    s["ram_buffer_limit_gb"] = 7.2;
    const auto installed = radio_iq_ram::physical_memory_bytes();
    // The 75% rule for installed memory would reject 7.3 GB on a smaller computer, so the case
    // needs about 9.8 GB. It is also skipped when the memory size cannot be read.
    if (!installed || 7.3e9 > static_cast<double>(*installed) * 0.75)
        GTEST_SKIP() << "too little memory for the case";
    EXPECT_EQ(rec::validate_settings(s, 120000000),
              "The analysis buffer in ram size of 7.2 GB is too small for this bandwidth: it is kept as 5 files, "
              "and each has to hold at least 10 seconds. Please enter at least 7.3 GB.");
    s["ram_buffer_limit_gb"] = 7.3;
    EXPECT_EQ(rec::validate_settings(s, 120000000), std::nullopt);
}
