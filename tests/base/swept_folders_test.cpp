// The folders outside the data folder that writers made temporary files in:
// listed before the file is made, swept (without following links) until
// nothing of the program's is left there.
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/swept_folders.h"
#include "base/temporary_files.h"
#include "parked_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// An export stopped after its first bytes, as a kill finds it.
ParkedWriter exporting(const fs::path& target)
{
    return ParkedWriter([target] {
        const swept_folders::Listing listing(target.parent_path());
        (new atomic_file::AtomicFile(target))->write("a,b\n");  // never committed, never closed
    });
}

// Writers that listed `folders` and were killed before they were done.
void listed_by_killed_writers(const std::vector<fs::path>& folders)
{
    ParkedWriter listing([&] {
        for (const fs::path& folder : folders)
            new swept_folders::Listing(folder);  // never let go of
    });
    ASSERT_TRUE(listing.ready());
}

// The start's sweep of the stores' temporary files.
bool sweep_stores(int folder) { return temporary_files::remove_stale_at(folder).held > 0; }

// A private HOME and a folder outside it, both resolved.
struct Homes {
    TempDir home_dir, outside_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    fs::path outside = fs::canonical(outside_dir.path());

    fs::path folder(const std::string& name) const
    {
        fs::create_directories(outside / name);
        return outside / name;
    }
    fs::path list() const { return osapi_directories::get_program_directory() / "swept_folders.json"; }
};

} // namespace

TEST(SweptFolders, AKilledWritersFileGoesAtTheSweepARunningOnesStaysAndKeepsItsFolderListed)
{
    const Homes h;
    const fs::path folder = h.folder("exports");
    const std::set<std::string> users = {"notes.tmp", "logs.csv.1.2.tmp", ".logs.csv.1.2.tmp.bak", ".logs.csv.tmp",
                                         ".logs.csv.1.2.tmp", ".logs.csv.1.2.ostrela-tmp.bak"};
    for (const auto& name : users)
        std::ofstream(folder / name) << "the user's";
    {
        // a writer about to make its file: nothing of it there yet, and the folder stays listed
        const swept_folders::Listing making(folder);
        swept_folders::sweep(sweep_stores);
        EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});
    }
    ParkedWriter killed(exporting(folder / "logs.csv")), running(exporting(folder / "logs.ods"));
    ASSERT_TRUE(killed.ready() && running.ready());
    EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});
    ASSERT_EQ(names_in(folder).size(), users.size() + 2);
    killed.kill();
    {
        // the list held by another process: the sweep does not wait for it, and sweeps nothing
        const fs::path data = osapi_directories::get_program_directory();
        ParkedWriter holding([data] { ::flock(::open(data.c_str(), O_RDONLY | O_DIRECTORY), LOCK_EX); });
        ASSERT_TRUE(holding.ready());
        swept_folders::sweep(sweep_stores);
        EXPECT_EQ(names_in(folder).size(), users.size() + 2);
    }

    swept_folders::sweep(sweep_stores);
    std::set<std::string> left = names_in(folder);
    for (const auto& name : users)
        EXPECT_EQ(left.erase(name), 1u) << name;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->starts_with(".logs.ods." + std::to_string(running.pid()) + ".")) << *left.begin();
    EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});

    running.kill();
    swept_folders::sweep(sweep_stores);
    EXPECT_EQ(names_in(folder), users);
    EXPECT_TRUE(swept_folders::listed().empty());
    EXPECT_EQ(json_writer::load_file(h.list())["folders"], json_value::Json::array());
}

TEST(SweptFolders, TheListKeepsTheNewestFoldersAndNeverTheDataFolder)
{
    const Homes h;
    std::vector<fs::path> folders;
    std::vector<std::unique_ptr<swept_folders::Listing>> writing;  // writers not done yet
    for (std::size_t i = 0; i < swept_folders::max_folders + 4; ++i) {
        folders.push_back(h.folder("f" + std::to_string(i)));
        writing.push_back(std::make_unique<swept_folders::Listing>(folders.back()));
    }
    std::vector<fs::path> newest(folders.end() - swept_folders::max_folders, folders.end());
    EXPECT_EQ(swept_folders::listed(), newest);

    // noted again: the newest, nothing dropped
    { const swept_folders::Listing again(folders[10]); }
    std::erase(newest, folders[10]);
    newest.push_back(folders[10]);
    EXPECT_EQ(swept_folders::listed(), newest);

    // a link is listed as the folder it leads to; the data folder and its
    // folders, swept anyway, and a folder that is not there are not listed
    fs::create_directory_symlink(folders[20], h.outside / "link");
    { const swept_folders::Listing linked(h.outside / "link"); }
    std::erase(newest, folders[20]);
    newest.push_back(folders[20]);
    const fs::path data = osapi_directories::get_program_directory();
    fs::create_directories(data / "log_export");
    for (const fs::path& skipped : {data, data / "log_export", h.outside / "missing"}) {
        const swept_folders::Listing listing(skipped);
    }
    EXPECT_EQ(swept_folders::listed(), newest);
}

TEST(SweptFolders, ADamagedListHoldsOnlyWhatIsUsableAndIsWrittenAnew)
{
    const Homes h;
    const fs::path a = h.folder("a"), b = h.folder("b");
    const auto stored = [](const json_value::Json& generation, const json_value::Json& folders) {
        return json_writer::dumps({{"generation", generation}, {"folders", folders}});
    };
    const std::string listed_a = stored(3, {a.string()});
    const struct {
        std::string text;
        std::vector<fs::path> usable;
    } cases[] = {
        {"", {}},
        {"not JSON", {}},
        {json_writer::dumps({a.string()}), {}},
        {R"({"folders": {}})", {}},
        {listed_a, {a}},
        {stored("3", {a.string()}), {a}},
        {stored(-1, {a.string()}), {a}},
        {stored(1, {"relative", 1, nullptr, json_value::Json::array(), a.string() + "/../b", a.string() + "/./x",
                    a.string() + "/", a.string() + std::string(1, '\0') + "x", a.string(), a.string()}),
         {a}},
        {std::string(300 * 1024, ' ') + listed_a, {}},
    };
    for (const auto& c : cases) {
        std::ofstream(h.list(), std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(swept_folders::listed(), c.usable) << c.text.substr(0, 200);
        swept_folders::sweep(sweep_stores);  // a damaged list fails nothing
        const swept_folders::Listing listing(b);
        // the sweep took the folders with nothing left off the list first
        const auto written = json_writer::load_file(h.list());
        EXPECT_EQ(written["folders"], json_value::Json::array({b.string()})) << c.text.substr(0, 200);
        EXPECT_TRUE(written["generation"].is_number_integer());
    }
}

// The generations near the last one the list can hold: each write gives
// one the next read takes, so a folder whose writer is done leaves the list.
TEST(SweptFolders, AListAtItsLastGenerationsIsReadAsWritten)
{
    const Homes h;
    const fs::path a = h.folder("a");
    for (const std::int64_t generation :
         {std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(generation);
        std::ofstream(h.list(), std::ios::binary | std::ios::trunc)
            << json_writer::dumps({{"generation", generation}, {"folders", json_value::Json::object()}});
        {
            const swept_folders::Listing listing(a);
            EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{fs::canonical(a)});
            const auto written = json_writer::load_file(h.list())["generation"];
            EXPECT_TRUE(written.is_number_integer());
            EXPECT_NE(written, generation);
        }
        EXPECT_TRUE(swept_folders::listed().empty());
    }
}

TEST(SweptFolders, TheSweepFollowsNoLinkAndDropsFoldersThatAreGone)
{
    const Homes h;
    const fs::path replaced = h.folder("replaced"), gone = h.folder("gone"), below = h.folder("parent") / "below",
                   linking = h.folder("linking"), elsewhere = h.folder("elsewhere"), moved = h.outside / "moved";
    fs::create_directories(below);
    listed_by_killed_writers({replaced, gone, below, linking});
    ASSERT_EQ(swept_folders::listed().size(), 4u);
    // a killed writer's file that the listed paths now reach only through links
    ParkedWriter killed([&] { (new atomic_file::AtomicFile(elsewhere / "a.csv", {.listed = false}))->write("a"); });
    ParkedWriter killed_below([&] { (new atomic_file::AtomicFile(below / "b.csv", {.listed = false}))->write("b"); });
    ASSERT_TRUE(killed.ready() && killed_below.ready());
    killed.kill();
    killed_below.kill();
    fs::remove(replaced);
    fs::create_directory_symlink(elsewhere, replaced);
    fs::remove(gone);
    fs::rename(h.outside / "parent", moved);
    fs::create_directory_symlink(moved, h.outside / "parent");
    // in a listed folder, a link named like a temporary file, to a file of the user's
    std::ofstream(elsewhere / "kept.txt") << "the user's";
    const std::string link_name = ".kept.txt.1.2.ostrela-tmp";
    fs::create_symlink(elsewhere / "kept.txt", linking / link_name);
    const auto before_elsewhere = names_in(elsewhere);
    ASSERT_EQ(before_elsewhere.size(), 2u);

    swept_folders::sweep(sweep_stores);
    EXPECT_TRUE(swept_folders::listed().empty());
    EXPECT_EQ(names_in(elsewhere), before_elsewhere);
    EXPECT_EQ(names_in(moved / "below").size(), 1u);
    EXPECT_EQ(names_in(linking), std::set<std::string>{link_name});
}

// A folder that another holds whole (the owner of a tablet export's
// temporary folder, or a start deciding about it) is listed without waiting
// and stays while it is held; a sweep that finds the list written while it
// looked takes nothing off it.
TEST(SweptFolders, AHeldFolderIsListedWithoutWaitingAndAListWrittenMeanwhileKeepsItsFolders)
{
    const Homes h;
    const ScopedEnv tmpdir("TMPDIR", h.outside.string());
    {
        const temporary_files::Folder owned("ostrela_export_");
        { const swept_folders::Listing listing(owned.path()); }
        EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{owned.path()});
        swept_folders::sweep(sweep_stores);
        EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{owned.path()});
    }
    swept_folders::sweep(sweep_stores);
    EXPECT_TRUE(swept_folders::listed().empty());

    const fs::path quiet = h.folder("quiet"), noted = h.folder("noted");
    listed_by_killed_writers({quiet});
    std::optional<swept_folders::Listing> meanwhile;
    swept_folders::sweep([&](int folder) {
        meanwhile.emplace(noted);
        return sweep_stores(folder);
    });
    EXPECT_EQ(swept_folders::listed(), (std::vector<fs::path>{quiet, noted}));
    meanwhile.reset();  // its writer done: off the list, the quiet one left to the sweep
    EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{quiet});
    swept_folders::sweep(sweep_stores);
    EXPECT_TRUE(swept_folders::listed().empty());
}

// A folder leaves the list as soon as its last writer is done and nothing of
// the program's is left there; a killed writer's leftover, another writer
// still there or a list written since keep it listed for a start's sweep.
TEST(SweptFolders, AFolderLeavesTheListWhenItsWritersAreDone)
{
    const Homes h;
    const fs::path folder = h.folder("exports"), other = h.folder("other");
    std::ofstream(folder / ".report.csv.4242.1.tmp") << "the user's";
    EXPECT_TRUE(atomic_file::write(folder / "a.csv", "a"));
    EXPECT_TRUE(swept_folders::listed().empty());
    {
        const swept_folders::Listing import(folder);
        EXPECT_TRUE(atomic_file::write(folder / "b.csv", "b"));
        EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});  // the import still writes there
    }
    EXPECT_TRUE(swept_folders::listed().empty());

    {
        std::optional<swept_folders::Listing> first(std::in_place, folder);
        { const swept_folders::Listing elsewhere(other); }  // the list written since
        first.reset();
        EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});
        swept_folders::sweep(sweep_stores);
        EXPECT_TRUE(swept_folders::listed().empty());
    }

    ParkedWriter killed(exporting(folder / "c.csv"));
    ASSERT_TRUE(killed.ready());
    killed.kill();
    EXPECT_TRUE(atomic_file::write(folder / "d.csv", "d"));
    EXPECT_EQ(swept_folders::listed(), std::vector<fs::path>{folder});  // the killed one's leftover is there
    swept_folders::sweep(sweep_stores);
    EXPECT_TRUE(swept_folders::listed().empty());
    EXPECT_EQ(names_in(folder), (std::set<std::string>{".report.csv.4242.1.tmp", "a.csv", "b.csv", "d.csv"}));
}
