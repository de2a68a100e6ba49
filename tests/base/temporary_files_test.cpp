// Temporary files of stores and temporary folders of exports left by a
// writer killed with -9: they go at the next sweep or the next write of the
// same store, while those a running writer holds stay.
#include "base/atomic_file.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/temporary_files.h"
#include "parked_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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
        {".logbook.json.4321.0.ostrela-tmp", "logbook.json", true},
        {".logbook.json.4321.17.ostrela-tmp", "", true},
        {".logbook_backup.json.99.3.ostrela-tmp", "logbook_backup.json", true},
        {".logbook_backup.json.99.3.ostrela-tmp", "logbook.json", false},
        {".a.b.c.1.2.ostrela-tmp", "a.b.c", true},
        {".thesis.odt.4242.1.tmp", "", false},  // without the mark: the user's, or an earlier version's
        {".logbook.json.4321.0.tmp", "logbook.json", false},
        {"logbook.json.ostrela-tmp", "", false},  // no dot before, no numbers
        {".logbook.json.ostrela-tmp", "", false},
        {".logbook.json.12.ostrela-tmp", "", false},  // one number only
        {".logbook.json.x.2.ostrela-tmp", "", false},
        {".logbook.json.1.2.ostrela-tmp~", "", false},
        {"..1.2.ostrela-tmp", "", false},  // no target name
        {".1.2.ostrela-tmp", "", false},
        {".ostrela-tmp", "", false},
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
    std::ofstream(dir.path() / ".thesis.odt.4242.1.tmp") << "the user's, named like an earlier temporary";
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
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"logbook.json", "notes.tmp", ".thesis.odt.4242.1.tmp", running_name}));
    running.kill();
    EXPECT_EQ(tf::remove_stale(dir.path()), 1);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"logbook.json", "notes.tmp", ".thesis.odt.4242.1.tmp"}));
    EXPECT_EQ(json_writer::load_file(store), json_value::Json::array({1}));
}

// A target whose name is near the longest file name (255 bytes) has
// temporaries cut to fit, on a character's boundary, taken for its own by
// its next write and by the sweep; a name past the longest is refused with
// its reason before any file is made.
TEST(TemporaryFiles, ATargetNearTheLongestNameGetsTemporariesThatFit)
{
    TempDir dir;
    std::string accents;  // two bytes a character
    for (int i = 0; i < 120; ++i)
        accents += "\u00e9";
    std::string euros;  // three bytes a character
    for (int i = 0; i < 85; ++i)
        euros += "\u20ac";
    for (const std::string& name : {std::string(226, 'n') + ".orl", std::string(240, 'n'), std::string(255, 'n'),
                                    accents + ".png", euros}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        const fs::path target = dir.path() / name;
        ASSERT_TRUE(atomic_file::write(target, "1"));
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
        ParkedWriter killed(half_saved(target)), running(half_saved(target));
        ASSERT_TRUE(killed.ready() && running.ready());
        const auto temporaries = temporaries_of(target);
        ASSERT_EQ(temporaries.size(), 2u);
        for (const std::string& temporary : temporaries) {
            EXPECT_LE(temporary.size(), 255u) << temporary;
            EXPECT_TRUE(tf::is_temporary_name(temporary)) << temporary;
            for (std::size_t at = 0; at < temporary.size();)
                ASSERT_TRUE(helpers::next_utf8(temporary, at)) << temporary;
        }
        killed.kill();
        // the next write takes the killed one's, the sweep the other's once it is killed
        ASSERT_TRUE(atomic_file::write(target, "2"));
        EXPECT_EQ(temporaries_of(target).size(), 1u);
        running.kill();
        EXPECT_EQ(tf::remove_stale(dir.path(), name), 1);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "2");
        fs::remove(target);
    }
    const fs::path too_long = dir.path() / std::string(256, 'n');
    try {
        atomic_file::write(too_long, "1");
        ADD_FAILURE() << "a name of 256 bytes was taken";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENAMETOOLONG);
        EXPECT_NE(std::string(e.what()).find(too_long.string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// The data folder may itself be a link, entered once; a link in it to
// another folder is never followed.
TEST(TemporaryFiles, ASweepReachesTheFoldersInTheDataFolderAndNoLinkOutOfIt)
{
    TempDir dir, outside;
    const fs::path data = dir.path() / "data", data_link = dir.path() / "data_link";
    fs::create_directories(data / "logbook_recordings");
    fs::create_directory_symlink(data, data_link);
    fs::create_directory_symlink(outside.path(), data / "linked");
    ParkedWriter copy(half_saved(data / "logbook_recordings" / "a.wav"));
    ParkedWriter save(half_saved(data / "preferences.json"));
    ParkedWriter elsewhere(half_saved(outside.path() / "b.json"));
    ASSERT_TRUE(copy.ready() && save.ready() && elsewhere.ready());
    EXPECT_EQ(tf::remove_stale_below(data_link), 0);
    copy.kill();
    save.kill();
    elsewhere.kill();
    EXPECT_EQ(tf::remove_stale_below(data_link), 2);
    EXPECT_EQ(names_in(data), (std::set<std::string>{"logbook_recordings", "linked"}));
    EXPECT_TRUE(names_in(data / "logbook_recordings").empty());
    EXPECT_EQ(temporaries_of(outside.path() / "b.json").size(), 1u);
}

// Earlier versions' unlocked leftovers: only those of their own names, in
// the folder where that version wrote them, and older than the start go.
TEST(TemporaryFiles, EarlierVersionsLeftoversGoOnlyByTheirOwnNamesPlacesAndAge)
{
    TempDir dir;
    for (const char* folder : {"logbook_recordings", "notes"})
        fs::create_directories(dir.path() / folder);
    const std::vector<fs::path> theirs{dir.path() / "logbook.json.tmp", dir.path() / "logbook_recordings" / "a.wav.import.tmp"};
    const std::vector<fs::path> users{dir.path() / ".logbook.json.4242.1.tmp", dir.path() / "notes.tmp",
                                      dir.path() / "b.wav.import.tmp", dir.path() / "notes" / "c.wav.import.tmp",
                                      dir.path() / "notes" / "logbook.json.tmp",
                                      dir.path() / "logbook_recordings" / "logbook.json.tmp"};
    for (const auto& files : {theirs, users})
        for (const fs::path& name : files)
            std::ofstream(name) << "left";
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    const auto versions = [](fs::file_time_type before) {
        return std::vector<tf::Unlocked>{
            {"", [](std::string_view name) { return name == "logbook.json.tmp"; }, before},
            {"logbook_recordings", [](std::string_view name) { return name.ends_with(".import.tmp"); }, before}};
    };
    EXPECT_EQ(tf::remove_stale_below(dir.path(), versions(fs::file_time_type::min())), 0);  // all newer
    EXPECT_EQ(tf::remove_stale_below(dir.path(), versions(later)), 2);
    for (const fs::path& name : theirs)
        EXPECT_FALSE(fs::exists(name)) << name;
    for (const fs::path& name : users)
        EXPECT_TRUE(fs::exists(name)) << name;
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
