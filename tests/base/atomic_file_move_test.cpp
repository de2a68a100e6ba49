// Moves of files and folders, on one file system and across two, with a file
// at the target kept or replaced; and the count of running writers of a
// target.
#include "base/atomic_file.h"
#include "base/temporary_files.h"
#include "other_volume.h"
#include "parked_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using atomic_file::Existing;

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string text_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct stat status_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Whether a temporary of any writer is in `folder`.
bool has_temporaries(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (temporary_files::is_temporary_name(entry.path().filename().string()))
            return true;
    return false;
}

// The same cases on one file system (a rename: the file itself arrives) and
// across two (a copy: content, permission bits and times arrive, and no
// temporary stays).
void move_cases(const fs::path& from_folder, const fs::path& to_folder, bool renamed)
{
    struct Case {
        const char* what;
        Existing existing;
        std::optional<std::string> there;  // what is at the target before
        bool placed;
    };
    const Case cases[] = {
        {"to a free name, replacing", Existing::replace, std::nullopt, true},
        {"to a free name, keeping", Existing::keep, std::nullopt, true},
        {"over a file, replacing", Existing::replace, "old", true},
        {"over a file, keeping", Existing::keep, "old", false},
    };
    for (const Case& c : cases) {
        const fs::path from = from_folder / "rec.wav";
        const fs::path to = to_folder / "saved.wav";
        put(from, "samples");
        ::chmod(from.c_str(), 0640);
        const struct timespec old_times[2] = {{1000000000, 5}, {1100000000, 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), old_times, 0), 0);
        const struct stat before = status_of(from);
        fs::remove(to);
        if (c.there)
            put(to, *c.there);

        EXPECT_EQ(atomic_file::move(from, to, c.existing), c.placed) << c.what;
        if (c.placed) {
            EXPECT_FALSE(fs::exists(from)) << c.what;
            EXPECT_EQ(text_of(to), "samples") << c.what;
            const struct stat after = status_of(to);
            EXPECT_EQ(after.st_mode & 07777, 0640u) << c.what;
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.what;
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
            EXPECT_EQ(after.st_ino == before.st_ino, renamed) << c.what;
        } else {
            EXPECT_EQ(text_of(from), "samples") << c.what;
            EXPECT_EQ(text_of(to), *c.there) << c.what;
        }
        EXPECT_FALSE(has_temporaries(to_folder)) << c.what;
    }
}

// A folder of two files and a folder in it, moved whole.
void folder_move(const fs::path& from_folder, const fs::path& to_folder)
{
    const fs::path from = from_folder / "data.d";
    fs::create_directories(from / "inner");
    put(from / "a", "1");
    put(from / "inner" / "b", "2");
    const fs::path to = to_folder / "moved.d";
    ASSERT_TRUE(atomic_file::move(from, to, Existing::replace));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(text_of(to / "a"), "1");
    EXPECT_EQ(text_of(to / "inner" / "b"), "2");
    // a folder at the target is kept as it is, and so is the source; one
    // with something in it is never replaced
    fs::create_directories(from);
    put(from / "a", "new");
    EXPECT_FALSE(atomic_file::move(from, to, Existing::keep));
    EXPECT_THROW(atomic_file::move(from, to, Existing::replace), std::system_error);
    EXPECT_EQ(text_of(from / "a"), "new");
    EXPECT_EQ(text_of(to / "a"), "1");
    EXPECT_EQ(text_of(to / "inner" / "b"), "2");
}

TEST(AtomicFileMove, OnOneFileSystemRenames)
{
    TempDir dir;
    fs::create_directory(dir.path() / "to");
    move_cases(dir.path(), dir.path() / "to", true);
    folder_move(dir.path(), dir.path() / "to");
}

TEST(AtomicFileMove, AcrossFileSystemsCopiesThroughATemporary)
{
    TempDir dir;
    const OtherVolume other(dir.path());
    if (!other.path())
        GTEST_SKIP() << "no second file system (/dev/shm) here";
    move_cases(dir.path(), *other.path(), false);
    move_cases(*other.path(), dir.path(), false);
    folder_move(dir.path(), *other.path());
}

TEST(AtomicFileMove, WhatCannotBeMovedThrowsAndLeavesTheSource)
{
    TempDir dir;
    EXPECT_THROW(atomic_file::move(dir.path() / "missing", dir.path() / "to", Existing::replace), std::system_error);
    EXPECT_FALSE(fs::exists(dir.path() / "to"));
    put(dir.path() / "file", "x");
    fs::create_directories(dir.path() / "full" / "inside");
    // a file does not replace a folder
    EXPECT_THROW(atomic_file::move(dir.path() / "file", dir.path() / "full", Existing::replace), std::system_error);
    EXPECT_EQ(text_of(dir.path() / "file"), "x");
    const OtherVolume other(dir.path());
    if (!other.path())
        return;
    // across file systems a link is not followed, and a FIFO is no file to copy
    fs::create_symlink(dir.path() / "file", dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    for (const char* name : {"link", "pipe"}) {
        EXPECT_THROW(atomic_file::move(dir.path() / name, *other.path() / name, Existing::replace), std::system_error)
            << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(*other.path() / name))) << name;
        EXPECT_FALSE(has_temporaries(*other.path())) << name;
    }
}

TEST(AtomicFileWriters, RunningWritersCountAndKilledOnesGo)
{
    TempDir dir;
    const fs::path target = dir.path() / "doc.orl";
    EXPECT_EQ(atomic_file::writers_of(target), 0);
    std::optional<atomic_file::AtomicFile> first(std::in_place, target);
    EXPECT_EQ(atomic_file::writers_of(target), 1);
    {
        const atomic_file::AtomicFile second(target);
        EXPECT_EQ(atomic_file::writers_of(target), 2);
        EXPECT_EQ(atomic_file::writers_of(dir.path() / "other.orl"), 0);
    }
    EXPECT_EQ(atomic_file::writers_of(target), 1);
    // a killed writer's temporary is no writer, and goes
    ParkedWriter killed([target] { new atomic_file::AtomicFile(target); });  // never committed, never closed
    ASSERT_TRUE(killed.ready());
    EXPECT_EQ(atomic_file::writers_of(target), 2);
    killed.kill();
    EXPECT_EQ(atomic_file::writers_of(target), 1);
    first->write("{}");
    EXPECT_TRUE(first->commit());
    EXPECT_EQ(atomic_file::writers_of(target), 0);
    first.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(text_of(target), "{}");
}

} // namespace
