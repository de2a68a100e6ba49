// The logbook with the program data folder on a FAT or exFAT image mounted
// through FUSE (fusefat, exfat-fuse: no no-replace rename, no hard links,
// no modes or owners, or only some): a damaged logbook of the user's kept
// aside, a log's recording copied in, and save after save that replaces
// the logbook and its backup, leaving no temporary or placeholder. Skipped
// where no image can be mounted here.
#include "base/preferences.h"
#include "base/temporary_files.h"
#include "fuse_image.h"
#include "logbook/logbook_recordings.h"
#include "logbook_fixture.h"
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

using namespace logbook_test;
namespace lr = logbook_recordings;

class FuseLogbook : public testing::TestWithParam<FuseKind> {
protected:
    void SetUp() override
    {
        if (!image_.why_not().empty())
            GTEST_SKIP() << FuseImage::name(GetParam()) << ": " << image_.why_not();
        fs::create_directory(image_.root() / "home");
        home_.emplace("HOME", (image_.root() / "home").string());
        preferences::detail::drop_store();
        logbook_container::set_notifier(
            [this](const std::string& title, const std::string& text) { messages_.push_back(title + "|" + text); });
    }
    void TearDown() override
    {
        logbook_container::set_notifier({});
        preferences::detail::drop_store();
    }

    TempDir scratch_;
    FuseImage image_{GetParam(), scratch_.path()};
    std::optional<ScopedEnv> home_;
    std::vector<std::string> messages_;
};

TEST_P(FuseLogbook, ADamagedLogbookIsKeptAsideARecordingCopiedInAndEverySaveReplaces)
{
    const fs::path path = osapi_directories::get_logbook_path();
    const fs::path folder = path.parent_path();
    const std::string damaged = "[{\"date\": 1";
    write(path, damaged);
    LogbookContainer book(path);
    EXPECT_FALSE(book.get_load_state().first);
    EXPECT_EQ(read(folder / "logbook_corrupted1.json"), damaged);  // aside at the load
    ASSERT_FALSE(messages_.empty());
    EXPECT_TRUE(messages_.back().starts_with("Log Loader Error|Corrupt file stored as\n" +
                                             (folder / "logbook_corrupted1.json").string() + "\n"))
        << messages_.back();
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));

    // a log's recording, from another file system
    const fs::path recording = scratch_.path() / "rec.wav";
    const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + "samples";
    write(recording, wav);
    ManualClock clock;
    std::optional<lr::Copied> copied;
    lr::copy_in_background(recording, "rec.wav", *book.snapshot(), [&](const lr::Copied& c) { copied = c; });
    while (!copied) {
        std::this_thread::yield();
        clock.advance(0);
    }
    EXPECT_FALSE(copied->failure) << *copied->failure;
    EXPECT_EQ(read(lr::logbook_recording_path("rec.wav")), wav);
    copied.reset();  // the answer let go of: the copy's note goes with it

    book.add_log_entry(*make(999, "2024-03-01 07:06", "B"));
    book.add_log_entry(*make(999, "2024-03-01 07:07", "C"));
    EXPECT_EQ(stations(listed(LogbookContainer(path))), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(stations(listed(LogbookContainer(osapi_directories::get_logbook_path("backup")))),
              (std::vector<std::string>{"A", "B"}));
    for (const fs::path& in : {folder, folder / "logbook_recordings"})
        for (const std::string& name : names_in_folder(in))
            EXPECT_FALSE(temporary_files::is_temporary_name(name)) << in / name;
    EXPECT_EQ(names_in_folder(folder / "logbook_recordings"), std::vector<std::string>{"rec.wav"});
}

INSTANTIATE_TEST_SUITE_P(Images, FuseLogbook, testing::Values(FuseKind::fat, FuseKind::exfat),
                         [](const testing::TestParamInfo<FuseKind>& info) {
                             return std::string(info.param == FuseKind::fat ? "Fat" : "Exfat");
                         });

} // namespace
