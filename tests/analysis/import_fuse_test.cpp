// Imports of a recording on a FAT or exFAT drive mounted through FUSE
// (fusefat, exfat-fuse: no no-replace rename, no hard links, no modes):
// each run's document is written beside the recording, two runs at once
// take two names, and nothing else is left there. Skipped where no image
// can be mounted here.
#include "analysis/import_generator_mp.h"
#include "base/json_writer.h"
#include "base/atomic_file.h"
#include "file_system_profile.h"
#include "fuse_image.h"
#include "import_test_util.h"
#include "parked_writer.h"
#include "test_deadline.h"

#include <chrono>
#include <thread>

namespace {

using namespace import_generator;
using Record = json_value::Json;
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

// A run killed while it made its document's placeholder (an empty file at
// the name) leaves the name to the next run, and a folder put at the name
// while a run writes is passed over as a file there is.
TEST_P(FuseImport, AKilledRunsPlaceholderAndAFolderAtTheNameLeaveTheNextRunItsName)
{
    fs::create_directories(dir / "drive");
    const FuseImage image(GetParam(), dir / "drive");
    if (!image.why_not().empty())
        GTEST_SKIP() << FuseImage::name(GetParam()) << ": " << image.why_not();
    const fs::path path = write(30.0, 48000, 1, {}, 0.01, synth::UtcTime{std::chrono::seconds{1710525600}}, 1000000,
                                "drive/mounted/rec");
    const std::string stem = path.stem().string();
    const fs::path document = path.parent_path() / (stem + "_f10k.orl");
    ParkedWriter killed([&] {
        const ScopedFileSystem file_system(FileSystemProfile{"as it is"}, nullptr, &ParkedWriter::park);
        atomic_file::AtomicFile file(document, {.existing = atomic_file::Existing::keep});
        file.write("a document");
        file.commit();
    });
    ASSERT_TRUE(killed.ready());
    killed.kill();
    ASSERT_TRUE(fs::is_regular_file(document));
    EXPECT_EQ(fs::file_size(document), 0u);  // the placeholder the kill left empty
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    Generator g(p);
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(*g._data_file_path, document);
    fs::create_directory(document.string() + ".d");  // stays, as any folder of the user's
    const PollResult done = run_to_end(g);
    ASSERT_EQ(done.state, "DONE") << done.text;
    EXPECT_EQ(names_in_folder(path.parent_path()),
              (std::vector<std::string>{path.filename().string(), document.filename().string(),
                                        document.filename().string() + ".d"}));
    EXPECT_FALSE(json_writer::load_file(document)["analysis_10k"]["data"].empty());
    fs::remove(document);

    Generator h(p);
    ASSERT_TRUE(h.start().first);
    ASSERT_EQ(*h._data_file_path, document);
    fs::create_directory(document);  // the user's folder at the name while it is written
    const PollResult after = run_to_end(h);
    ASSERT_EQ(after.state, "DONE") << after.text;
    EXPECT_EQ(fs::path(after.text).filename(), stem + "_f10k_1.orl");
    EXPECT_TRUE(fs::is_directory(document));
}

INSTANTIATE_TEST_SUITE_P(Images, FuseImport, testing::Values(FuseKind::fat, FuseKind::exfat),
                         [](const testing::TestParamInfo<FuseKind>& info) {
                             return std::string(info.param == FuseKind::fat ? "Fat" : "Exfat");
                         });

} // namespace
