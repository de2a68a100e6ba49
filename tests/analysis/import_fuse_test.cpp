// Imports of a recording on a FAT or exFAT drive mounted through FUSE
// (fusefat, exfat-fuse: no no-replace rename, no hard links, no modes):
// each run's document is written beside the recording, two runs at once
// take two names, and nothing else is left there. Skipped where no image
// can be mounted here.
#include "analysis/import_generator_mp.h"
#include "base/json_writer.h"
#include "fuse_image.h"
#include "import_test_util.h"
#include "test_deadline.h"

#include <chrono>
#include <thread>

namespace {

using namespace import_generator;
using Record = nlohmann::ordered_json;
namespace fs = std::filesystem;

class FuseImport : public ImportTest, public testing::WithParamInterface<FuseKind> {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        preferences::set_pref("setup", "max_threads", 2);  // keep parallel test runs light
    }
};

// The run's outcome, or "WAIT" when the test's own time ran out first.
PollResult run_to_end(Generator& g)
{
    PollResult r = g.poll_result();
    for (; r.state == "WAIT" && !test_deadline::passed(); r = g.poll_result())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return r;
}

TEST_P(FuseImport, TwoRunsAtOnceWriteTheirDocumentsBesideTheRecording)
{
    fs::create_directories(dir / "drive");
    const FuseImage image(GetParam(), dir / "drive");
    if (!image.why_not().empty())
        GTEST_SKIP() << FuseImage::name(GetParam()) << ": " << image.why_not();
    const fs::path path = write(30.0, 48000, 1, {}, 0.01, synth::UtcTime{std::chrono::seconds{1710525600}}, 1000000,
                                "drive/mounted/rec");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    Generator first(p), second(p);
    const auto [first_ok, first_message] = first.start();
    ASSERT_TRUE(first_ok) << first_message;
    const auto [second_ok, second_message] = second.start();
    ASSERT_TRUE(second_ok) << second_message;
    const std::string stem = path.stem().string();
    EXPECT_EQ(first._data_file_path->filename(), stem + "_f10k.orl");
    EXPECT_EQ(second._data_file_path->filename(), stem + "_f10k_1.orl");
    const PollResult second_done = run_to_end(second);
    ASSERT_EQ(second_done.state, "DONE") << second_done.text;
    const PollResult first_done = run_to_end(first);
    ASSERT_EQ(first_done.state, "DONE") << first_done.text;
    EXPECT_EQ(names_in_folder(path.parent_path()),
              (std::vector<std::string>{path.filename().string(), stem + "_f10k.orl", stem + "_f10k_1.orl"}));
    EXPECT_FALSE(json_writer::load_file(*first._data_file_path)["analysis_10k"]["data"].empty());
    EXPECT_FALSE(json_writer::load_file(*second._data_file_path)["analysis_10k"]["data"].empty());
}

INSTANTIATE_TEST_SUITE_P(Images, FuseImport, testing::Values(FuseKind::fat, FuseKind::exfat),
                         [](const testing::TestParamInfo<FuseKind>& info) {
                             return std::string(info.param == FuseKind::fat ? "Fat" : "Exfat");
                         });

} // namespace
