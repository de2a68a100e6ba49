// Files written whole or not at all: what each kind of target becomes with
// Existing::replace and Existing::keep, the mode a replaced file keeps, a
// copy's own mode, the move that never replaces, and a folder opened once
// that a link switched later never redirects.
#include "base/atomic_file.h"
#include "temp_dir.h"
#include "written_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>
#include <string>

namespace {

namespace fs = std::filesystem;
using atomic_file::Existing;

using namespace written_files;

} // namespace

// The first text is longer than the second on purpose: written over in place without truncation,
// the file would keep a tail of the old text after "{}", and the read would show it.
TEST(AtomicFile, WriteReplacesTheWholeFileAndLeavesNoTemporary)
{
    TempDir dir;
    const fs::path file = dir.path() / "store.json";
    EXPECT_TRUE(atomic_file::write(file, "{\"a\": 1, \"long\": \"xxxxxxxx\"}"));
    EXPECT_TRUE(atomic_file::write(file, "{}"));
    EXPECT_EQ(read(file), "{}");
    EXPECT_EQ(names_in_folder(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(AtomicFile, ANewFileTakesAFreeNameOfItsPatternAndTellsAFolderItCannotWriteIn)
{
    TempDir dir;
    const fs::path first = atomic_file::write_new(dir.path(), "report_", ".txt", "one");
    const fs::path second = atomic_file::write_new(dir.path(), "report_", ".txt", "two");
    // The two names are not compared directly. Had the second call taken the first one's name, the
    // first path would read "two" here and the folder would hold one name instead of two.
    for (const auto& [path, text] : {std::pair{first, "one"}, std::pair{second, "two"}}) {
        const std::string name = path.filename().string();
        EXPECT_EQ(path.parent_path(), dir.path());
        // 17 is the 7 characters of "report_", the 4 of ".txt" and 6 between them that vary to
        // find a free name.
        EXPECT_TRUE(name.starts_with("report_") && name.ends_with(".txt") && name.size() == 17) << name;
        EXPECT_EQ(read(path), text);
    }
    EXPECT_EQ(names_in_folder(dir.path()).size(), 2u);
    try {
        // The folder does not exist. The error must be a std::system_error whose text holds the
        // folder's path, so that a user can tell which place failed; a call that returns reaches
        // ADD_FAILURE instead.
        atomic_file::write_new(dir.path() / "gone", "report_", ".txt", "three");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir.path() / "gone").string()), std::string::npos) << e.what();
    }
}

TEST(AtomicFile, InPiecesReplacesOnlyAtItsCommit)
{
    TempDir dir;
    const fs::path file = dir.path() / "export.csv";
    atomic_file::write(file, "old");
    {
        // The inner block matters: the destructor runs at its end and has to remove the temporary,
        // which the checks after the block rely on.
        atomic_file::AtomicFile abandoned(file);
        abandoned.write("half");
        // Two names are the target and the temporary, which stands in the target's own folder, so
        // that the commit can be a rename within one file system.
        EXPECT_EQ(names_in_folder(dir.path()).size(), 2u);
    }  // left uncommitted, as when the writer throws
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names_in_folder(dir.path()), std::vector<std::string>{"export.csv"});

    atomic_file::AtomicFile pieces(file);
    pieces.write("a,");
    pieces.write("b\n");
    // Both pieces are written by now, yet a reader of the name still gets the old text until the
    // commit.
    EXPECT_EQ(read(file), "old");
    EXPECT_TRUE(pieces.commit());
    EXPECT_EQ(read(file), "a,b\n");
    EXPECT_EQ(names_in_folder(dir.path()), std::vector<std::string>{"export.csv"});
    // A commit ends the writer for good. Using it again is a mistake of the caller, told as
    // std::logic_error, unlike the std::system_error of a failing file operation.
    EXPECT_THROW(pieces.write("more"), std::logic_error);
    EXPECT_THROW(pieces.commit(), std::logic_error);
}

TEST(AtomicFile, AFailedWriteKeepsTheTargetAndCleansUp)
{
    TempDir dir;
    // A missing parent folder is an error and is not created: the check for an empty folder below
    // would find "missing" otherwise.
    EXPECT_THROW(atomic_file::write(dir.path() / "missing" / "x.json", "{}"), std::system_error);
    EXPECT_THROW(atomic_file::write(dir.path() / "", "{}"), std::system_error);  // no file name
    EXPECT_TRUE(names_in_folder(dir.path()).empty());
}

// Each kind of file at the target, with each choice for what is there.
TEST(AtomicFile, ExistingKeepOrReplaceOverEachKindOfTarget)
{
    enum class Target { none, regular, file_link, dangling_link, folder, fifo };
    struct Case {
        Target target;
        Existing existing;
        std::optional<bool> answer;  // none: the commit throws
        bool new_text;               // the name holds the new text, as a regular file
    };
    const Case cases[] = {
        {Target::none, Existing::replace, true, true},
        {Target::none, Existing::keep, true, true},
        {Target::regular, Existing::replace, true, true},
        {Target::regular, Existing::keep, false, false},
        {Target::file_link, Existing::replace, true, true},  // the link is replaced, its target untouched
        {Target::file_link, Existing::keep, false, false},
        {Target::dangling_link, Existing::replace, true, true},
        {Target::dangling_link, Existing::keep, false, false},
        {Target::folder, Existing::replace, std::nullopt, false},
        {Target::folder, Existing::keep, false, false},
        {Target::fifo, Existing::replace, true, true},  // never opened, only its name replaced
        {Target::fifo, Existing::keep, false, false},
    };
    for (const Case& c : cases) {
        // The trace shows the kind as its place in the enum, counted from 0: "4 replace" is a
        // folder with Existing::replace.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.target)) + (c.existing == Existing::keep ? " keep" : " replace"));
        TempDir dir;
        const fs::path target = dir.path() / "target";
        // This file stands beside the target in every case, not just where a link leads to it, so
        // the list of expected names can start with it each time.
        const fs::path linked = dir.path() / "linked";
        put(linked, "linked");
        switch (c.target) {
        case Target::none: break;
        case Target::regular: put(target, "old"); break;
        case Target::file_link: fs::create_symlink(linked, target); break;
        case Target::dangling_link: fs::create_symlink(dir.path() / "nowhere", target); break;
        case Target::folder: fs::create_directory(target); break;
        case Target::fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << std::strerror(errno); break;
        }
        // symlink_status looks at the name itself. Following links would report a link to a file
        // as a regular file and a dangling one as not found.
        const auto kind_before = fs::symlink_status(target).type();
        // Stays empty when the writer throws, which is how a row with std::nullopt is matched;
        // false means a commit that returned and left the name alone.
        std::optional<bool> answer;
        try {
            atomic_file::AtomicFile file(target, {.existing = c.existing});
            file.write("new");
            answer = file.commit();
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(answer, c.answer);
        if (c.new_text) {
            // Asked without following links, since a link left in place, with the text written
            // through it, would also pass as a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(read(target), "new");
        } else {
            EXPECT_EQ(fs::symlink_status(target).type(), kind_before);
        }
        // The old text is read back for a regular file alone: opening a FIFO for reading would
        // wait for a writer, and a folder or a dangling link has no text.
        if (c.target == Target::regular && !c.new_text) {
            EXPECT_EQ(read(target), "old");
        }
        // Fails if a write went through the link at the target instead of replacing the link.
        EXPECT_EQ(read(linked), "linked");
        // Vectors compare by position, so the names are added in alphabetical order.
        std::vector<std::string> expected{"linked"};
        if (c.target != Target::none || c.new_text)
            expected.push_back("target");
        EXPECT_EQ(names_in_folder(dir.path()), expected);  // no temporary left
    }
}

// A file that is replaced keeps its mode; a new one gets the asked one under
// the umask; a secret (0600) never gives group or others more than nothing.
TEST(AtomicFile, AReplacedFileKeepsItsModeAndASecretStaysPrivate)
{
    // Fixes the umask so that results don't depend on the caller's: a new file asked as 0666
    // becomes 0644, while 0600 loses nothing.
    const ScopedUmask umask(022);
    // A replaced file's mode is not cut by the umask (0666 stays 0666) nor by an asked 0666 (0755
    // keeps its execute bits). Asked as 0600, it keeps only the owner's bits it had: 0644 becomes
    // 0600, but 0400 stays 0400 and gains no write bit.
    const struct {
        std::optional<unsigned> before;  // none: no file there
        unsigned asked;
        unsigned after;
    } cases[] = {
        {std::nullopt, 0666, 0644}, {std::nullopt, 0600, 0600}, {0600, 0666, 0600}, {0640, 0666, 0640},
        {0666, 0666, 0666},         {0755, 0666, 0755},         {0644, 0600, 0600}, {0640, 0600, 0600},
        {0400, 0600, 0400},
    };
    for (const auto& c : cases) {
        // std::to_string prints decimal, so 0640 appears as 416, and a case without a file as 0.
        SCOPED_TRACE(std::to_string(c.before.value_or(0)) + " asked " + std::to_string(c.asked));
        TempDir dir;
        const fs::path file = dir.path() / "store.json";
        if (c.before) {
            put(file, "old");
            // Set explicitly, as the umask above would cut the mode that creating the file gives.
            ASSERT_EQ(::chmod(file.c_str(), *c.before), 0);
        }
        atomic_file::write(file, "new", {.mode = c.asked});
        EXPECT_EQ(mode_of(file), c.after);
        EXPECT_EQ(read(file), "new");
    }
}

TEST(AtomicFile, ACopyWithTheSourcesModeTakesItsBitsOverTheReplacedOnes)
{
    TempDir dir;
    const fs::path source = dir.path() / "source.wav", copied = dir.path() / "copy.wav";
    put(source, "RIFF");
    ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    put(copied, "old");
    ASSERT_EQ(::chmod(copied.c_str(), 0600), 0);
    // Source and target differ in mode (0750 and 0600), so the result tells which of them won.
    EXPECT_TRUE(atomic_file::copy(file_access::open_regular(source), copied, {.source_mode = true}));
    EXPECT_EQ(mode_of(copied), 0750u);
    EXPECT_EQ(read(copied), "RIFF");
    // without it the replaced file's mode stays
    ASSERT_EQ(::chmod(copied.c_str(), 0640), 0);
    EXPECT_TRUE(atomic_file::copy(file_access::open_regular(source), copied));
    EXPECT_EQ(mode_of(copied), 0640u);
}

TEST(AtomicFile, AMoveNeverReplacesAName)
{
    TempDir dir;
    const fs::path from = dir.path() / "from", free = dir.path() / "free", taken = dir.path() / "taken";
    put(from, "moved");
    put(taken, "kept");
    // The outcome comes back as an errno value, 0 for success, and not as an exception; a taken
    // name leaves both files as they were.
    EXPECT_EQ(atomic_file::move_without_replacing(from, taken), EEXIST);
    EXPECT_EQ(read(taken), "kept");
    EXPECT_EQ(read(from), "moved");
    EXPECT_EQ(atomic_file::move_without_replacing(from, free), 0);
    EXPECT_EQ(read(free), "moved");
    EXPECT_FALSE(fs::exists(from));
    // The source went away with the successful move, so this call finds nothing to move, and the
    // list below shows that it left nothing at "other" either.
    EXPECT_EQ(atomic_file::move_without_replacing(from, dir.path() / "other"), ENOENT);
    EXPECT_EQ(names_in_folder(dir.path()), (std::vector<std::string>{"free", "taken"}));
}

// The folder is judged once; a link on its path switched afterwards leads
// elsewhere, but the temporary, what it replaces and the rename stay in the
// folder that was opened.
TEST(AtomicFile, AFolderOpenedOnceIsWrittenInWhereverItsLinkLeadsLater)
{
    TempDir dir;
    const fs::path judged = dir.path() / "judged", other = dir.path() / "other", link = dir.path() / "link";
    fs::create_directories(judged);
    fs::create_directories(other);
    put(judged / "book.json", "old");
    put(other / "book.json", "the user's text");
    // A mode of its own, so that the check for 0640 after the commit shows that the replaced file
    // was looked up in the opened folder.
    ASSERT_EQ(::chmod((judged / "book.json").c_str(), 0640), 0);
    fs::create_directory_symlink(judged, link);
    // The descriptor is bound to the folder the link leads to now; switching the link below
    // changes what the path means, not what the descriptor refers to.
    const file_access::Fd folder = file_access::open_folder(link);
    ASSERT_TRUE(folder);
    fs::remove(link);
    fs::create_directory_symlink(other, link);

    atomic_file::AtomicFile file(folder, "book.json");
    // The path told is that of the folder really opened, not the link's, which by now leads to the
    // other folder.
    EXPECT_EQ(file.path(), fs::canonical(judged) / "book.json");
    file.write("new");
    EXPECT_TRUE(file.commit());
    EXPECT_TRUE(atomic_file::write(folder, "book_pre_merge.json", "old"));
    EXPECT_EQ(read(judged / "book.json"), "new");
    EXPECT_EQ(mode_of(judged / "book.json"), 0640u);
    EXPECT_EQ(read(judged / "book_pre_merge.json"), "old");
    // One name and the old text show that neither a temporary nor a rename reached the folder the
    // link leads to now.
    EXPECT_EQ(names_in_folder(other), std::vector<std::string>{"book.json"});
    EXPECT_EQ(read(other / "book.json"), "the user's text");
    // The name must be a single entry of the opened folder. These are empty, mean the folder
    // itself or its parent, or lead into another folder, and are refused before anything is left
    // behind.
    for (const char* name : {"", ".", "..", "a/b"})
        EXPECT_THROW(atomic_file::AtomicFile(folder, name), std::system_error) << name;
    EXPECT_EQ(names_in_folder(judged), (std::vector<std::string>{"book.json", "book_pre_merge.json"}));
}
