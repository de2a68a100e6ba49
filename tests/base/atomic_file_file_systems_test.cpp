// Writes and moves that never replace, on file systems without a no-replace
// rename, hard links or modes, told through the writer's calls as FAT and
// exFAT through FUSE answer them: each works, never replaces a file put at
// the name before or while its placeholder stands, and leaves nothing; a
// mover killed at its placeholder leaves nothing past the next sweep, which
// never takes a user's file of that name; a save keeps what the file system
// keeps, and a secret store stays private.
#include "base/atomic_file.h"
#include "base/store_file.h"
#include "base/swept_folders.h"
#include "base/temporary_files.h"
#include "file_system_profile.h"
#include "other_volume.h"
#include "parked_writer.h"
#include "special_files.h"
#include "temp_dir.h"
#include "written_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using atomic_file::Existing;

const FileSystemProfile kProfiles[] = {
    {"as it is"},
    {"no no-replace rename", EINVAL},
    {"no renameat2", ENOSYS},
    {"no no-replace rename, no hard links (FUSE)", EINVAL, EPERM},
    {"no no-replace rename, hard links unsupported", EINVAL, EOPNOTSUPP},
    {"no no-replace rename, one link a file", EINVAL, EMLINK},
    {"FAT through FUSE: no modes, owners or times", EINVAL, EPERM, ENOSYS},
    {"exFAT through FUSE: no owners", EINVAL, EPERM, EPERM},
    {"no modes", 0, 0, EOPNOTSUPP},
};
const FileSystemProfile& kFuse = kProfiles[3];

using namespace written_files;

// One write that never replaces: it puts "new" at `target` (a file, or a
// folder holding it as "a"), from `source` in the folder `from` where it
// has one; true when it did.
struct Op {
    const char* name;
    const char* source;  // none for a write of bytes
    bool folder;
    bool moves;  // the source is gone once placed
    bool across;  // from another file system
    std::function<bool(const fs::path& from, const fs::path& target)> run;
};

const Op kOps[] = {
    {"AtomicFile with Existing::keep", nullptr, false, false, false,
     [](const fs::path&, const fs::path& target) {
         atomic_file::AtomicFile file(target, {.existing = Existing::keep});
         file.write("new");
         return file.commit();
     }},
    {"a copy with the source's mode, Existing::keep", "source.wav", false, false, false,
     [](const fs::path& from, const fs::path& target) {
         return atomic_file::copy(file_access::open_regular(from / "source.wav"), target,
                                  {.source_mode = true, .existing = Existing::keep});
     }},
    {"a move with Existing::keep", "source.wav", false, true, false,
     [](const fs::path& from, const fs::path& target) {
         return atomic_file::move(from / "source.wav", target, Existing::keep);
     }},
    {"a move of a folder with Existing::keep", "source.d", true, true, false,
     [](const fs::path& from, const fs::path& target) {
         return atomic_file::move(from / "source.d", target, Existing::keep);
     }},
    {"a move across file systems with Existing::keep", "source.wav", false, true, true,
     [](const fs::path& from, const fs::path& target) {
         return atomic_file::move(from / "source.wav", target, Existing::keep);
     }},
};

void make_source(const Op& op, const fs::path& from)
{
    if (!op.source)
        return;
    if (op.folder) {
        fs::create_directory(from / op.source);
        put(from / op.source / "a", "new");
    } else {
        put(from / op.source, "new");
        ::chmod((from / op.source).c_str(), 0640);
    }
}

std::string placed_text(const Op& op, const fs::path& target) { return read(op.folder ? target / "a" : target); }

// What is in `dir` and `from` after the op: the target when `target_there`,
// the source where it stays.
void expect_left(const Op& op, const fs::path& dir, const fs::path& from, bool target_there, bool placed)
{
    std::set<std::string> in_dir, in_from;
    if (target_there)
        in_dir.insert("target");
    if (op.source && !(op.moves && placed))
        in_from.insert(op.source);
    if (from == dir) {
        in_dir.merge(in_from);
        EXPECT_EQ(names_in(dir), in_dir);
    } else {
        EXPECT_EQ(names_in(dir), in_dir);
        EXPECT_EQ(names_in(from), in_from);
    }
}

} // namespace

// Each write to a free name, to a name a user's file holds, and to one a
// user's file takes while the placeholder stands, on each file system.
TEST(FileSystems, WritesThatNeverReplaceWorkReplaceNothingAndLeaveNothing)
{
    TempDir scratch;
    const OtherVolume other(scratch.path());
    for (const FileSystemProfile& profile : kProfiles) {
        for (const Op& op : kOps) {
            if (op.across && !other.path())
                continue;  // no second file system here
            SCOPED_TRACE(profile.name + ": " + op.name);
            const bool placeholder = profile.placeholders(op.folder);
            enum class Case { free, taken, taken_meanwhile };
            for (const Case c : {Case::free, Case::taken, Case::taken_meanwhile}) {
                if (c == Case::taken_meanwhile && !placeholder)
                    continue;
                SCOPED_TRACE(static_cast<int>(c));
                TempDir dir, away;
                const fs::path from = op.across ? away.path() : dir.path();
                const fs::path target = dir.path() / "target";
                make_source(op, from);
                if (c == Case::taken)
                    put(target, "the user's");
                const ScopedFileSystem file_system(profile, [&] {
                    if (c != Case::taken_meanwhile)
                        return;
                    fs::remove_all(target);
                    put(target, "the user's");
                });
                const bool placed = op.run(from, target);
                EXPECT_EQ(placed, c == Case::free);
                EXPECT_EQ(file_system.placeholders(), placeholder && c != Case::taken ? 1 : 0);
                EXPECT_EQ(placed ? placed_text(op, target) : read(target), placed ? "new" : "the user's");
                if (op.source && !placed) {
                    EXPECT_EQ(placed_text(op, from / op.source), "new");
                }
                expect_left(op, dir.path(), from, true, placed);
            }
        }
    }
}

// A save that replaces keeps the replaced file's mode where the file system
// keeps modes and the mode it was made with where not; a secret (0600) is
// made private and stays so either way, and a copy with its source's mode
// is never more open than its source.
TEST(FileSystems, ASaveKeepsWhatTheFileSystemKeepsAndASecretStaysPrivate)
{
    const ScopedUmask umask(027);
    for (const FileSystemProfile& profile : kProfiles) {
        SCOPED_TRACE(profile.name);
        const ScopedFileSystem file_system(profile);
        const bool modes = profile.modes == 0;
        TempDir dir;
        const fs::path store = dir.path() / "store.json", secret = dir.path() / "devices.json";
        const fs::path source = dir.path() / "source.wav", copied = dir.path() / "copy.wav";
        const fs::path private_source = dir.path() / "private.wav", private_copy = dir.path() / "private copy.wav";
        put(store, "old");
        ::chmod(store.c_str(), 0604);
        put(secret, "old");
        ::chmod(secret.c_str(), 0644);
        put(source, "RIFF");
        ::chmod(source.c_str(), 0755);
        put(private_source, "RIFF");
        ::chmod(private_source.c_str(), 0600);
        for (int save = 0; save < 2; ++save) {
            EXPECT_TRUE(atomic_file::write(store, "saved"));
            EXPECT_EQ(mode_of(store), modes ? 0604u : 0640u);
            EXPECT_TRUE(atomic_file::write(secret, "saved", {.mode = 0600}));
            EXPECT_EQ(mode_of(secret), 0600u);
            EXPECT_TRUE(atomic_file::copy(file_access::open_regular(source), copied, {.source_mode = true}));
            EXPECT_EQ(mode_of(copied), modes ? 0755u : 0750u);
            EXPECT_TRUE(
                atomic_file::copy(file_access::open_regular(private_source), private_copy, {.source_mode = true}));
            EXPECT_EQ(mode_of(private_copy), 0600u);
        }
        EXPECT_EQ(read(store), "saved");
        EXPECT_EQ(read(secret), "saved");
        EXPECT_EQ(read(copied), "RIFF");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"copy.wav", "devices.json", "private copy.wav",
                                                               "private.wav", "source.wav", "store.json"}));
    }
}

// A damaged store of each kind is kept aside under the first free name,
// never over a user's file there before or put there while the placeholder
// stands.
TEST(FileSystems, AStoreKeptAsideNeverTakesAUsersName)
{
    const special_files::Deadline deadline;
    const struct {
        const char* kind;
        bool folder;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"a file", false, [](const fs::path& p) { put(p, "damaged"); }},
        {"a folder", true, [](const fs::path& p) { fs::create_directory(p); }},
        {special_files::name_of(special_files::Kind::fifo), false,
         [](const fs::path& p) { special_files::make(special_files::Kind::fifo, p); }},
        {special_files::name_of(special_files::Kind::folder_link), false,
         [](const fs::path& p) { special_files::make(special_files::Kind::folder_link, p); }},
    };
    for (const FileSystemProfile& profile : kProfiles) {
        for (const auto& [kind, folder, make] : kinds) {
            for (const bool meanwhile : {false, true}) {
                if (meanwhile && !profile.placeholders(folder))
                    continue;
                SCOPED_TRACE(profile.name + ": " + kind + (meanwhile ? ", taken meanwhile" : ""));
                TempDir dir;
                const fs::path file = dir.path() / "store.json";
                const fs::path first = dir.path() / "store_corrupted1.json";
                make(file);
                const auto type = fs::symlink_status(file).type();
                bool taken = false;
                const ScopedFileSystem file_system(profile, [&] {
                    if (!meanwhile || std::exchange(taken, true))
                        return;
                    fs::remove_all(first);
                    put(first, "the user's");
                });
                const store_file::KeptAside kept = store_file::keep_aside(file);
                EXPECT_TRUE(kept.error.empty()) << kept.error;
                EXPECT_EQ(kept.aside, meanwhile ? dir.path() / "store_corrupted2.json" : first);
                EXPECT_EQ(fs::symlink_status(kept.aside).type(), type);
                std::set<std::string> left{kept.aside.filename().string()};
                if (meanwhile) {
                    EXPECT_EQ(read(first), "the user's");
                    left.insert(first.filename().string());
                }
                EXPECT_EQ(names_in(dir.path()), left);
            }
        }
    }
}

// A mover killed while its placeholder stands, or while it made the
// placeholder's file (which holds nothing then): the next sweep, or the next
// write of that name, takes the placeholder, the marker and the temporary;
// a user's file put at the name after the kill stays, whatever it holds.
TEST(FileSystems, AMoverKilledAtItsPlaceholderLeavesNothingPastTheNextSweep)
{
    const std::string long_name(250, 'n');
    struct Killed {
        const Op& op;
        std::string target;
        bool at_creation;  // before the placeholder's file holds anything
    };
    const Killed killed_ones[] = {{kOps[0], "target", false}, {kOps[0], long_name, false}, {kOps[2], "target", false},
                                  {kOps[3], "target", false}, {kOps[0], "target", true},    {kOps[0], long_name, true},
                                  {kOps[2], "target", true}};
    enum class After { sweep, next_write, empty_file, longer_text, shorter_text, users_folder };
    for (const Killed& killed : killed_ones) {
        for (const After after : {After::sweep, After::next_write, After::empty_file, After::longer_text,
                                  After::shorter_text, After::users_folder}) {
            SCOPED_TRACE(std::string(killed.op.name) + ", " + std::to_string(killed.target.size()) + " bytes, " +
                         (killed.at_creation ? "at the creation, " : "") + "case " +
                         std::to_string(static_cast<int>(after)));
            TempDir dir;
            const fs::path target = dir.path() / killed.target;
            make_source(killed.op, dir.path());
            ParkedWriter writer([&] {
                const ScopedFileSystem file_system(kFuse, killed.at_creation ? nullptr : &ParkedWriter::park,
                                                   killed.at_creation ? &ParkedWriter::park : nullptr);
                killed.op.run(dir.path(), target);
            });
            ASSERT_TRUE(writer.ready());
            writer.kill();
            // the placeholder, its marker and (of a write) the temporary are there
            std::vector<std::string> temporaries;
            for (const std::string& name : names_in(dir.path()))
                if (temporary_files::is_temporary_name(name, killed.target))
                    temporaries.push_back(name);
            EXPECT_EQ(temporaries.size(), killed.op.source ? 1u : 2u);
            ASSERT_EQ(fs::is_directory(fs::symlink_status(target)), killed.op.folder);
            const std::string placeholder = killed.op.folder ? "" : read(target);
            if (!killed.op.folder) {
                // the marker's name, or nothing yet
                EXPECT_EQ(placeholder.empty(), killed.at_creation);
                EXPECT_TRUE(killed.at_creation || temporary_files::is_temporary_name(placeholder, killed.target))
                    << placeholder;
            }
            const std::string marker = placeholder.empty() ? temporaries.back() : placeholder;

            std::optional<std::string> users;  // the text of the user's file at the name
            switch (after) {
            case After::sweep:
            case After::next_write: break;
            case After::empty_file: users = ""; break;
            case After::longer_text: users = marker + "\n"; break;
            case After::shorter_text: users = marker.substr(0, marker.size() / 2); break;
            case After::users_folder:
                fs::remove_all(target);
                fs::create_directory(target);
                put(target / "a", "the user's");
                break;
            }
            if (users) {
                fs::remove_all(target);
                put(target, *users);
            }
            if (users || after == After::users_folder) {
                // put there a while after the kill, as a user does
                fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(30));
            }
            const ScopedFileSystem file_system(kFuse);
            if (after == After::next_write) {
                EXPECT_TRUE(atomic_file::write(target, "again", {.existing = Existing::keep}));
                EXPECT_EQ(read(target), "again");
            } else {
                EXPECT_EQ(temporary_files::remove_stale(dir.path()), killed.op.source ? 1 : 2);
            }
            std::set<std::string> left;
            if (killed.op.source)
                left.insert(killed.op.source);
            if (after != After::sweep)
                left.insert(killed.target);
            EXPECT_EQ(names_in(dir.path()), left);
            if (users || after == After::users_folder) {
                EXPECT_EQ(read(users ? target : target / "a"), users.value_or("the user's"));
            }
        }
    }
}

// A recording moved within its folder outside the data folder (a rename
// over the placeholder), killed while the placeholder stands: the folder is
// on the swept list, and the next start's sweep takes the placeholder and
// its marker there.
TEST(FileSystems, AMoveKilledAtItsPlaceholderGoesAtTheNextStartWhereverItLies)
{
    TempDir home, outside;
    const ScopedEnv home_env("HOME", home.path().string());
    const fs::path folder = fs::canonical(outside.path());
    put(folder / "take.wav", "recorded");
    ParkedWriter writer([&] {
        const ScopedFileSystem file_system(kFuse, &ParkedWriter::park);
        atomic_file::move(folder / "take.wav", folder / "saved.wav", Existing::keep);
    });
    ASSERT_TRUE(writer.ready());
    writer.kill();
    EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});
    EXPECT_EQ(names_in(folder).size(), 3u);  // the source, the placeholder and its marker
    swept_folders::sweep([](int fd) { return temporary_files::remove_stale_at(fd).held > 0; });
    EXPECT_EQ(names_in(folder), std::set<std::string>{"take.wav"});
    EXPECT_EQ(read(folder / "take.wav"), "recorded");
    EXPECT_TRUE(swept_folders::listed().empty());
}
