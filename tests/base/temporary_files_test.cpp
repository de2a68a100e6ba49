// Temporary files of stores and temporary folders of exports left by a
// writer killed with -9: they go at the next sweep or the next write of the
// same store, while those a running writer holds stay.
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "base/temporary_files.h"
#include "parked_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace tf = temporary_files;

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The temporary files beside `target`, by name.
std::set<std::string> temporaries_of(const fs::path& target)
{
    std::set<std::string> names;
    for (const auto& name : names_in(target.parent_path()))
        if (tf::is_temporary_name(name, target.filename().string()))
            names.insert(name);
    return names;
}

// A save stopped after its first bytes, as a kill finds it.
ParkedWriter half_saved(const fs::path& target)
{
    return ParkedWriter([target] {
        auto* file = new atomic_file::AtomicFile(target);  // never committed, never closed
        file->write("[{\"date\": ");
    });
}

} // namespace

TEST(TemporaryFiles, OnlyTheNamesTheWritersGiveAreTheirs)
{
    const struct {
        const char* name;
        const char* target;  // "" for any
        bool theirs;
    } cases[] = {
        {".logbook.json.4321.0.tmp", "logbook.json", true},
        {".logbook.json.4321.17.tmp", "", true},
        {".logbook_backup.json.99.3.tmp", "logbook_backup.json", true},
        {".logbook_backup.json.99.3.tmp", "logbook.json", false},
        {".a.b.c.1.2.tmp", "a.b.c", true},
        {"logbook.json.tmp", "", false},        // no dot before, no numbers
        {".logbook.json.tmp", "", false},
        {".logbook.json.12.tmp", "", false},    // one number only
        {".logbook.json.x.2.tmp", "", false},
        {".logbook.json.1.2.tmp~", "", false},
        {"..1.2.tmp", "", false},               // no target name
        {".1.2.tmp", "", false},
        {".tmp", "", false},
        {"notes.txt", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tf::is_temporary_name(c.name, c.target), c.theirs) << c.name << " / " << c.target;
}

TEST(TemporaryFiles, AKilledSaveIsSweptAndARunningOneKept)
{
    TempDir dir;
    const fs::path store = dir.path() / "logbook.json";
    const fs::path other = dir.path() / "qth.json";
    atomic_file::write(store, "[]");
    std::ofstream(dir.path() / "notes.tmp") << "the user's";
    ParkedWriter killed(half_saved(store)), running(half_saved(store)), killed_other(half_saved(other));
    ASSERT_TRUE(killed.ready() && running.ready() && killed_other.ready());
    ASSERT_EQ(temporaries_of(store).size(), 2u);
    std::string running_name;
    for (const auto& name : temporaries_of(store))
        if (name.starts_with(".logbook.json." + std::to_string(running.pid()) + "."))
            running_name = name;
    ASSERT_FALSE(running_name.empty());
    killed.kill();
    killed_other.kill();

    // the next write of the store takes its own leftovers, no one else's
    atomic_file::write(store, "[1]");
    EXPECT_EQ(temporaries_of(store), std::set<std::string>{running_name});
    EXPECT_EQ(temporaries_of(other).size(), 1u);
    // a sweep of the folder takes every leftover, never what runs or what is not a temporary file
    EXPECT_EQ(tf::remove_stale(dir.path()), 1);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"logbook.json", "notes.tmp", running_name}));
    running.kill();
    EXPECT_EQ(tf::remove_stale(dir.path()), 1);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"logbook.json", "notes.tmp"}));
    EXPECT_EQ(json_writer::load_file(store), nlohmann::ordered_json::array({1}));
}

TEST(TemporaryFiles, ASweepReachesTheFoldersInTheDataFolder)
{
    TempDir dir;
    fs::create_directories(dir.path() / "logbook_recordings");
    ParkedWriter copy(half_saved(dir.path() / "logbook_recordings" / "a.wav"));
    ParkedWriter save(half_saved(dir.path() / "preferences.json"));
    ASSERT_TRUE(copy.ready() && save.ready());
    EXPECT_EQ(tf::remove_stale_below(dir.path()), 0);
    copy.kill();
    save.kill();
    EXPECT_EQ(tf::remove_stale_below(dir.path()), 2);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"logbook_recordings"});
    EXPECT_TRUE(names_in(dir.path() / "logbook_recordings").empty());
}

TEST(TemporaryFiles, AFolderGoesWithItsOwnerOrAtTheSweepAfterItsOwnerWasKilled)
{
    TempDir tmp;
    const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::string prefix = "ostrela_export_";
    {
        tf::Folder folder(prefix);
        EXPECT_EQ(folder.path().parent_path(), tmp.path());
        EXPECT_TRUE(folder.path().filename().string().starts_with(prefix));
        EXPECT_EQ(fs::status(folder.path()).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(folder.path() / "logs.csv") << "a,b\n";
        EXPECT_EQ(tf::remove_stale_folders(prefix), 0);  // held by this process
    }
    EXPECT_TRUE(names_in(tmp.path()).empty());

    const auto exporting = [&] {
        return ParkedWriter([&] {
            auto* folder = new tf::Folder(prefix);  // never let go of
            std::ofstream(folder->path() / "logs.csv") << "a,";
        });
    };
    ParkedWriter killed(exporting()), running(exporting());
    ASSERT_TRUE(killed.ready() && running.ready());
    fs::create_directory(tmp.path() / "ostrela_exported_by_hand");
    std::ofstream(tmp.path() / (prefix + "file")) << "not a folder";
    ASSERT_EQ(names_in(tmp.path()).size(), 4u);
    killed.kill();
    EXPECT_EQ(tf::remove_stale_folders(prefix), 1);
    EXPECT_EQ(names_in(tmp.path()).size(), 3u);
    running.kill();
    EXPECT_EQ(tf::remove_stale_folders(prefix), 1);
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"ostrela_exported_by_hand", prefix + "file"}));
}
