// The atomic writer on real FAT and exFAT images mounted through FUSE
// (fusefat, exfat-fuse), which have no no-replace rename and no hard links
// and keep no modes or owners, or only some: a write that never replaces
// takes a free name and keeps a file that is there or comes meanwhile, a
// replacing save works again and again, a recording is moved or copied
// onto the image, an import's document takes the next name when its own is
// taken, and a mover killed at its placeholder leaves nothing past the next
// sweep. Skipped where no image can be mounted here (not root, no FUSE, a
// tool missing).
#include "base/atomic_file.h"
#include "base/temporary_files.h"
#include "file_system_profile.h"
#include "fuse_image.h"
#include "parked_writer.h"
#include "temp_dir.h"
#include "test_deadline.h"
#include "written_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using atomic_file::Existing;

using namespace written_files;

bool write_keeping(const fs::path& target, const std::string& text)
{
    atomic_file::AtomicFile file(target, {.existing = Existing::keep});
    file.write(text);
    return file.commit();
}

class FuseWrites : public testing::TestWithParam<FuseKind> {
protected:
    void SetUp() override
    {
        if (!image_.why_not().empty())
            GTEST_SKIP() << FuseImage::name(GetParam()) << ": " << image_.why_not();
        // what the file system answers, for the writes to be told apart from those of other ones
        const fs::path a = root() / "probe.a", b = root() / "probe.b";
        put(a, "probe");
        no_noreplace_ = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0;
        const std::string rename_answer = no_noreplace_ ? std::strerror(errno) : "renamed";
        if (!no_noreplace_)
            fs::rename(b, a);
        no_links_ = ::link(a.c_str(), b.c_str()) != 0;
        const std::string link_answer = no_links_ ? std::strerror(errno) : "linked";
        keeps_modes_ = ::chmod(a.c_str(), 0640) == 0 && mode_of(a) == 0640u;
        fs::remove(a);
        fs::remove(b);
        ASSERT_TRUE(names_in(root()).empty());
        RecordProperty("answers", "rename without replacing: " + rename_answer + "; link: " + link_answer +
                                      "; modes " + (keeps_modes_ ? "kept" : "not kept"));
    }

    const fs::path& root() const { return image_.root(); }
    // Whether a move that never replaces stands a placeholder here.
    bool placeholders() const { return no_noreplace_ && no_links_; }

    TempDir scratch_;
    FuseImage image_{GetParam(), scratch_.path()};
    bool no_noreplace_ = false;
    bool no_links_ = false;
    bool keeps_modes_ = false;
};

const FileSystemProfile kAsItIs{"as it is"};

TEST_P(FuseWrites, AWriteThatNeverReplacesTakesAFreeNameAndKeepsAFileThereOrComingMeanwhile)
{
    const fs::path doc = root() / "rec_f10k.orl", there = root() / "there.orl", meanwhile = root() / "meanwhile.orl";
    put(there, "the user's");
    bool taking = false;
    const ScopedFileSystem file_system(kAsItIs, [&] {
        if (!taking)
            return;
        fs::remove(meanwhile);
        put(meanwhile, "the user's");
    });
    EXPECT_TRUE(write_keeping(doc, "first"));
    EXPECT_FALSE(write_keeping(doc, "second"));
    EXPECT_FALSE(write_keeping(there, "mine"));
    taking = true;
    EXPECT_EQ(write_keeping(meanwhile, "mine"), !placeholders());
    EXPECT_EQ(file_system.placeholders(), placeholders() ? 2 : 0);  // none where a name is there
    EXPECT_EQ(read(doc), "first");
    EXPECT_EQ(read(there), "the user's");
    EXPECT_EQ(read(meanwhile), placeholders() ? "the user's" : "mine");
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"meanwhile.orl", "rec_f10k.orl", "there.orl"}));
}

// A store saved again and again (the second save replaces, keeping the
// mode where the file system keeps modes), a secret store (0600) too, and
// a log's recording copied in with the source's mode.
TEST_P(FuseWrites, SavesThatReplaceWorkAgainAndKeepTheModesTheFileSystemKeeps)
{
    const fs::path store = root() / "logbook.json", secret = root() / "devices.json", copied = root() / "rec.wav";
    const fs::path source = scratch_.path() / "rec.wav";
    put(source, "RIFF");
    ::chmod(source.c_str(), 0640);
    for (int save = 0; save < 3; ++save) {
        SCOPED_TRACE(save);
        const std::string text = "saved " + std::to_string(save);
        ASSERT_TRUE(atomic_file::write(store, text));
        EXPECT_EQ(read(store), text);
        if (save == 0 && keeps_modes_) {
            ASSERT_EQ(::chmod(store.c_str(), 0604), 0);
        }
        ASSERT_TRUE(atomic_file::write(secret, text, {.mode = 0600}));
        EXPECT_EQ(read(secret), text);
        ASSERT_TRUE(atomic_file::copy(file_access::open_regular(source), copied,
                                      {.source_mode = true, .existing = save ? Existing::replace : Existing::keep}));
        EXPECT_EQ(read(copied), "RIFF");
        if (keeps_modes_) {
            EXPECT_EQ(mode_of(store), 0604u);
            EXPECT_EQ(mode_of(secret), 0600u);
            EXPECT_EQ(mode_of(copied), 0640u);
        }
    }
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"devices.json", "logbook.json", "rec.wav"}));
}

// A recorder's save: its recording moved onto the image from another file
// system (a copy, then its times) and within the image (a rename), never
// over a file there.
TEST_P(FuseWrites, ARecordingIsMovedOntoTheImageNeverOverAFile)
{
    const fs::path away = scratch_.path() / "take.wav", here = root() / "take.wav";
    const fs::path saved = root() / "saved.wav", renamed = root() / "renamed.wav";
    put(away, "recorded");
    const ScopedFileSystem file_system(kAsItIs);
    EXPECT_TRUE(atomic_file::move(away, saved, Existing::keep));
    EXPECT_FALSE(fs::exists(away));
    EXPECT_EQ(read(saved), "recorded");

    put(away, "another");
    EXPECT_FALSE(atomic_file::move(away, saved, Existing::keep));
    EXPECT_EQ(read(away), "another");
    EXPECT_EQ(read(saved), "recorded");

    put(here, "within");
    EXPECT_TRUE(atomic_file::move(here, renamed, Existing::keep));
    put(here, "within again");
    EXPECT_FALSE(atomic_file::move(here, renamed, Existing::keep));
    EXPECT_EQ(read(renamed), "within");
    EXPECT_EQ(read(here), "within again");
    EXPECT_EQ(file_system.placeholders(), placeholders() ? 2 : 0);
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"renamed.wav", "saved.wav", "take.wav"}));
}

// Two imports of one recording at once, each holding the document name it
// reserved as its own AtomicFile: the first to end puts its document
// there, the other finds the name taken and takes the next one.
TEST_P(FuseWrites, AnImportsDocumentTakesTheNextNameWhenItsOwnIsTaken)
{
    const fs::path doc = root() / "rec_f10k.orl", next = root() / "rec_f10k_2.orl";
    atomic_file::AtomicFile first(doc, {.existing = Existing::keep}), second(doc, {.existing = Existing::keep});
    EXPECT_EQ(atomic_file::writers_of(doc), 2);
    first.write("first document");
    second.write("second document");
    EXPECT_TRUE(first.commit());
    EXPECT_FALSE(second.commit());
    EXPECT_EQ(atomic_file::writers_of(doc), 0);
    EXPECT_TRUE(write_keeping(next, "second document"));
    EXPECT_EQ(read(doc), "first document");
    EXPECT_EQ(read(next), "second document");
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"rec_f10k.orl", "rec_f10k_2.orl"}));
}

// The names in a folder once the daemon has let go of what a killed writer
// held open: the kernel tells it so after the writer's end, and until then
// libfuse keeps a file removed while open as ".fuse_hidden…".
std::set<std::string> names_once_released(const fs::path& folder)
{
    for (;;) {
        std::set<std::string> names = names_in(folder);
        const bool held = std::any_of(names.begin(), names.end(),
                                      [](const std::string& found) { return found.starts_with(".fuse_hidden"); });
        if (!held || test_deadline::passed())
            return names;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A mover killed while its placeholder stands (of a short name and of one
// whose temporaries' names are cut to the longest name), or while it made
// the placeholder's file, which then holds nothing: the next sweep takes
// the placeholder with its marker and the temporary, so the next write has
// the name, and a user's file put at the name after the kill stays, even
// one that holds the marker's name and a line more.
TEST_P(FuseWrites, AMoverKilledAtItsPlaceholderLeavesNothingPastTheNextSweep)
{
    if (!placeholders())
        GTEST_SKIP() << "this file system has a move that never replaces: no placeholder";
    for (const std::string& name : {std::string("rec_f10k.orl"), std::string(250, 'n')}) {
        for (const bool at_creation : {false, true}) {
            for (const bool users : {false, true}) {
                if (at_creation && users)
                    continue;  // a user's file of the marker's name is the whole placeholder's text
                SCOPED_TRACE(std::to_string(name.size()) + " bytes" + (at_creation ? ", at the creation" : "") +
                             (users ? ", a user's file after the kill" : ""));
                const fs::path target = root() / name;
                ParkedWriter writer([&] {
                    const ScopedFileSystem file_system(kAsItIs, at_creation ? nullptr : &ParkedWriter::park,
                                                       at_creation ? &ParkedWriter::park : nullptr);
                    write_keeping(target, "document");
                });
                ASSERT_TRUE(writer.ready());
                writer.kill();
                int temporaries = 0;
                for (const std::string& found : names_in(root()))
                    temporaries += temporary_files::is_temporary_name(found, name);
                EXPECT_EQ(temporaries, 2);  // the write's temporary and the marker
                const std::string marker = read(target);
                if (at_creation)
                    EXPECT_EQ(marker, "");
                else
                    ASSERT_TRUE(temporary_files::is_temporary_name(marker, name)) << marker;
                if (users) {
                    fs::remove(target);
                    put(target, marker + "\n");
                }
                EXPECT_EQ(temporary_files::remove_stale(root()), 2);
                EXPECT_EQ(names_once_released(root()), users ? std::set<std::string>{name} : std::set<std::string>{});
                if (users) {
                    EXPECT_EQ(read(target), marker + "\n");
                    fs::remove(target);
                } else {
                    EXPECT_TRUE(write_keeping(target, "document"));
                    EXPECT_EQ(read(target), "document");
                    fs::remove(target);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FuseWrites, testing::Values(FuseKind::fat, FuseKind::exfat),
                         [](const testing::TestParamInfo<FuseKind>& info) {
                             return std::string(info.param == FuseKind::fat ? "Fat" : "Exfat");
                         });

} // namespace
