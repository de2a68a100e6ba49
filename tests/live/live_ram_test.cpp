// The live analysis and the recording switch on files of the RAM analysis
// buffer: RAM paths behave as disk paths, and a kept RAM file reaches the
// disk whole before it leaves memory.
#include "base/helpers_dates.h"
#include "live/live_analysis.h"
#include "live/live_recording_switch.h"

#include "live_test_util.h"
#include "recordings/radio_iq_ram.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace ram = radio_iq_ram;

class LiveRamTest : public LiveTempDir {
protected:
    void SetUp() override
    {
        LiveTempDir::SetUp();
        fs::create_directories(dir / "live");
        // RAM paths are chosen below the test's own temporary folder, so each test starts with
        // names that belong to it alone.
        ram::use_folder(dir / "live");
    }
    void TearDown() override
    {
        // RAM files go before the base class removes the folder their paths lie in.
        ram::clear_all();
        ram::release_deleted();
        LiveTempDir::TearDown();
    }

    // A RAM file holding a 16-bit one-channel Linrad recording of `frames` zero frames.
    std::string ram_recording(const std::string& name, helpers::DateTime start, std::int64_t frames)
    {
        // The recording is made on disk first and its bytes are copied, so the RAM file has
        // exactly the content a disk recording would have.
        const fs::path disk = dir / ("disk_" + name);
        linrad_file(disk, start, frames);
        const std::string bytes = read_text(disk);
        fs::remove(disk);
        const fs::path path = dir / "live" / name;
        files.push_back(ram::create(path, static_cast<std::int64_t>(bytes.size())));
        files.back().write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        return path.string();
    }
    // Keeps the handles from `ram::create` alive until the fixture is destroyed.
    std::vector<ram::RamFile> files;
};

TEST_F(LiveRamTest, RamFilesAreAnalysedAndTheirRemovalSeen)
{
    // 21000000 frames are 10.5 s at 2 MHz, enough for one row of the default analysis.
    const std::string first = ram_recording("a.raw", utc("2024-03-15 12:00:00"), 21000000);
    ASSERT_TRUE(ram::is_ram_path(first));
    live_analysis::LiveAnalysis analysis({first}, "f10k");
    ASSERT_TRUE(analysis.prepare().first);
    EXPECT_EQ(analysis.poll().size(), 1u);
    EXPECT_EQ(analysis.available_frames(), 21000000);

    // No poll follows the deletion: asking for the available frames is what notices the missing
    // file, counts it and drops its row.
    ram::delete_(first);
    EXPECT_EQ(analysis.available_frames(), 0);
    EXPECT_EQ(analysis.files_removed, 1);
    EXPECT_TRUE(analysis.results.empty());
}

TEST_F(LiveRamTest, KeptRamFilesAreWrittenOutAndThenDeleted)
{
    const std::string path = ram_recording("a.raw", utc("2024-03-15 12:00:00"), 1000);
    const std::string content = [&] {
        const auto bytes = ram::read_bytes(path, 0, 1 << 20);
        return std::string(bytes.begin(), bytes.end());
    }();
    fs::create_directories(dir / "normal");
    // With an empty buffer folder, the files to move come from the last argument alone. The path
    // that is no RAM file must be filtered out of it.
    live_recording_switch::RecordingSwitch sw(true, "", {}, {path, (dir / "not_ram.raw").string()});
    EXPECT_EQ(sw.ram_paths, std::vector<std::string>{path});
    sw.begin((dir / "normal").string(), nullptr);
    std::string result;
    while (!sw.is_finished())
        result = sw.poll();
    EXPECT_EQ(result, "Recording to normal storage; 1 file(s) of this session moved with it.");
    EXPECT_EQ(read_text(dir / "normal" / "a.raw"), content);
    EXPECT_EQ(names_in_folder(dir / "normal"), std::vector<std::string>{"a.raw"});  // no temporary stays
    EXPECT_FALSE(ram::exists(path));
}

}  // namespace
