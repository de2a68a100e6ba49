/*
 * Checks the paths osapi_directories hands out by pointing HOME or TMPDIR at a temporary folder
 * and comparing both the returned path and what then exists on disk. The fixture sets HOME before
 * a test body runs, so calls made in the body resolve below that folder. The data folder tests
 * cover creation on first use and the fallback when creation fails; the live folder tests cover
 * modes, links and ownership. The remaining tests look at folders beside the executable, the drive
 * list, the walk up to an existing folder and the quotes around typed paths.
 */
#include "base/osapi_directories.h"

#include "base/file_access.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace od = osapi_directories;

namespace {

struct HomeFixture : ::testing::Test {
    // Declared before env, which takes its value from this path; on destruction env goes first,
    // while the folder is still there.
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    // Joins names without touching the disk, so a test can ask whether the folder exists before a
    // call has made it.
    fs::path data() const { return home.path() / ".ostrela"; }
};

} // namespace

using DataFolder = HomeFixture;

TEST_F(DataFolder, FirstPathCreatesTheFolder)
{
    ASSERT_FALSE(fs::exists(data()));
    EXPECT_EQ(od::get_preferences_path(), data() / "preferences.json");
    EXPECT_TRUE(fs::is_directory(data()));
}

TEST_F(DataFolder, FileNames)
{
    // The calls run while the array is being built, and the loop below just compares. A band name
    // ends up in lower case ("FM" gives fmlist_fm.csv), and an empty logbook name gives the same
    // file as no argument.
    struct Case {
        fs::path got;
        const char* name;
    } cases[] = {
        {od::get_preferences_path(), "preferences.json"},
        {od::get_betatest_path(), "ostr_betatest.json"},
        {od::get_live_presets_path(), "live_presets.json"},
        {od::get_turtle_path(), "turtle.txt"},
        {od::get_fmlist_path("FM"), "fmlist_fm.csv"},
        {od::get_fmlist_path("AM"), "fmlist_am.csv"},
        {od::get_ilgradio_path("A"), "ilgradio_a.csv"},
        {od::get_aoki_path(), "aoki_schedule.txt"},
        {od::get_eibi_path(), "eibi_schedule.csv"},
        {od::get_eibi_codes_path(), "eibi_codes.txt"},
        {od::get_logbook_path(), "logbook.json"},
        {od::get_logbook_path(""), "logbook.json"},
        {od::get_logbook_path("backup"), "logbook_backup.json"},
        {od::get_qth_list_path(), "qth.json"},
        {od::get_player_parameters_path(), "player_parameters.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, data() / c.name) << c.name;
}

TEST_F(DataFolder, FileInTheWayGivesHomeFolder)
{
    // A plain file takes the folder's name, so the folder cannot be made and the paths are
    // expected to fall back to the home folder itself.
    std::ofstream(data()) << "x";
    EXPECT_EQ(od::get_preferences_path(), home.path() / "preferences.json");
    EXPECT_EQ(od::get_program_directory(), home.path());
}

TEST_F(DataFolder, UnwritableHomeGivesHomeFolder)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    // Read and execute without write lets the folder be searched but refuses new entries, so
    // making .ostrela inside it fails.
    fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(od::get_preferences_path(), home.path() / "preferences.json");
}

TEST_F(DataFolder, LogbookRecordingsFolder)
{
    EXPECT_EQ(od::get_logbook_recordings_path(), data() / "logbook_recordings");
    EXPECT_TRUE(fs::is_directory(data() / "logbook_recordings"));
    // fs::remove takes a folder only while it is empty. With a file in its place, recordings fall
    // back one level, to the data folder and not to the home folder.
    fs::remove(data() / "logbook_recordings");
    std::ofstream(data() / "logbook_recordings") << "x";
    EXPECT_EQ(od::get_logbook_recordings_path(), data());
}

TEST_F(DataFolder, RemoteTlsFolderCreatedAndReused)
{
    EXPECT_EQ(od::get_remote_tls_directory(), data() / "remote_tls");
    EXPECT_EQ(od::get_remote_tls_directory(), data() / "remote_tls");
    fs::remove(data() / "remote_tls");
    std::ofstream(data() / "remote_tls") << "x";
    // Unlike the recordings folder, this one has no fallback: a file in the way is an error for
    // the caller.
    EXPECT_THROW(od::get_remote_tls_directory(), fs::filesystem_error);
}

TEST(LiveTempFolder, CreatedPrivate)
{
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    fs::path live = od::get_live_temp_directory();
    EXPECT_EQ(live, tmp.path() / "Ostrela" / "live");
    // Both levels are checked, since write access to the parent would let another user swap the
    // inner folder for a different one.
    for (const auto& level : {tmp.path() / "Ostrela", live}) {
        struct stat st{};
        ASSERT_EQ(::stat(level.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }
    // a loose mode left by someone else's umask is tightened
    fs::permissions(live, fs::perms::all);
    // Called for its effect on the existing folder: mode 0777 must go back to 0700.
    od::get_live_temp_directory();
    struct stat st{};
    ::stat(live.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LiveTempFolder, LinkIsRefused)
{
    TempDir tmp;
    TempDir elsewhere;
    ScopedEnv env("TMPDIR", tmp.path().string());
    // The link stands at the upper level, where creating "live" would silently land in the other
    // folder; hence the second check, on the link's target.
    fs::create_directory_symlink(elsewhere.path(), tmp.path() / "Ostrela");
    EXPECT_THROW(od::get_live_temp_directory(), std::runtime_error);
    EXPECT_FALSE(fs::exists(elsewhere.path() / "live"));
}

TEST(LiveTempFolder, FolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    fs::create_directory(tmp.path() / "Ostrela");
    // Any owner other than user 0 will do, because the test gets this far only as root.
    ASSERT_EQ(::chown((tmp.path() / "Ostrela").c_str(), 65534, 65534), 0);
    EXPECT_THROW(od::get_live_temp_directory(), std::runtime_error);
}

TEST(LiveTempFolder, FilesOpenedWithoutFollowingLinks)
{
    TempDir tmp;
    fs::path target = tmp.path() / "target.txt";
    std::ofstream(target) << "secret";
    fs::create_symlink(target, tmp.path() / "link.txt");
    // O_TRUNC would empty the target if the link were followed, so the unchanged content below
    // shows that the open stopped at the link.
    EXPECT_EQ(od::open_temp_file(tmp.path() / "link.txt", O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(file_access::read_file(target, 64), "secret");
    int fd = od::open_temp_file(tmp.path() / "new.txt", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    // The flags passed in lack O_CLOEXEC, so the function has to add it; otherwise programs
    // started later would inherit the descriptor.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

TEST(InstallationFolder, ResourcesAndHelpBesideExecutable)
{
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(od::get_installation_directory(), exe.parent_path());
    EXPECT_EQ(od::get_resources_path(), exe.parent_path() / "resources");
    EXPECT_EQ(od::get_help_path(), exe.parent_path() / "help");
}

TEST(Drives, LinuxListsRootHomeAndMedia)
{
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    auto drives = od::get_os_drives();
    ASSERT_GE(drives.size(), 2u);
    EXPECT_EQ(drives[0], std::make_pair(std::string("/"), std::string("/")));
    EXPECT_EQ(drives[1], std::make_pair(home.path().string(), home.path().string()));
    // Entries from the third on depend on what this machine has mounted, so their form is checked
    // and not their number.
    for (std::size_t i = 2; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].first, drives[i].second);
        EXPECT_TRUE(drives[i].first.rfind("/mnt/", 0) == 0 || drives[i].first.rfind("/media/", 0) == 0);
    }
}

TEST(ValidPath, WalksUpToAnExistingFolder)
{
    TempDir tmp;
    fs::create_directory(tmp.path() / "a");
    std::ofstream(tmp.path() / "a" / "file.txt") << "x";
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(od::get_valid_path(tmp.path() / "a"), tmp.path() / "a");
    EXPECT_EQ(od::get_valid_path(tmp.path() / "a" / "file.txt"), tmp.path() / "a");
    // Neither y nor x exists, so the walk takes two steps up, to a.
    EXPECT_EQ(od::get_valid_path(tmp.path() / "a" / "x" / "y"), tmp.path() / "a");
    EXPECT_EQ(od::get_valid_path(fs::path("")), cwd);
    EXPECT_EQ(od::get_valid_path(std::optional<fs::path>()), cwd);
}

TEST(ValidPath, ExistingRelativeFolderComesBackUnchanged)
{
    TempDir tmp;
    fs::create_directory(tmp.path() / "rel");
    const fs::path old = fs::current_path();
    // The working directory belongs to the whole process; it is put back at the end, before the
    // temporary folder goes away.
    fs::current_path(tmp.path());
    EXPECT_EQ(od::get_valid_path(fs::path("rel")), fs::path("rel"));
    EXPECT_EQ(od::get_valid_path(fs::path("rel/missing")), tmp.path() / "rel");
    fs::current_path(old);
}

TEST(ValidPath, AtMostNinetyNineLevelsUp)
{
    TempDir tmp;
    // None of the "n" folders exist. From 99 levels down the walk just reaches the temporary
    // folder; from 100 it gives up and returns the current folder.
    fs::path p99 = tmp.path();
    for (int i = 0; i < 99; ++i)
        p99 /= "n";
    EXPECT_EQ(od::get_valid_path(p99), tmp.path());
    EXPECT_EQ(od::get_valid_path(p99 / "n"), fs::current_path());
}

TEST(CleanEnteredPath, RulesPerPlatform)
{
    // On Windows, outer blanks go only together with a pair of double quotes, and blanks inside
    // the quotes stay. Darwin accepts either kind of quote but needs the same one at both ends.
    // Linux input comes back as typed. A lone quote is no pair and stays, while two quotes with
    // nothing between them give an empty path.
    struct Case {
        const char* system;
        std::string in;
        std::string out;
    } cases[] = {
        {"Windows", "  \"C:\\My Files\\a.wav\"  ", "C:\\My Files\\a.wav"},
        {"Windows", "'C:\\a.wav'", "'C:\\a.wav'"},
        {"Windows", "\"", "\""},
        {"Windows", "\"\"", ""},
        {"Windows", "  C:\\a.wav ", "  C:\\a.wav "},
        {"Windows", "\" inner blanks \"", " inner blanks "},
        {"Darwin", "'/Users/me/a b.wav'", "/Users/me/a b.wav"},
        {"Darwin", "\"/Users/me/a.wav\"", "/Users/me/a.wav"},
        {"Darwin", "'/Users/me/a.wav\"", "'/Users/me/a.wav\""},
        {"Linux", "\"/home/me/a.wav\"", "\"/home/me/a.wav\""},
        {"Linux", "'/home/me/a.wav'", "'/home/me/a.wav'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(od::clean_entered_path(c.in, std::string(c.system)), c.out) << c.system << " " << c.in;
    EXPECT_EQ(od::clean_entered_path("\"/home/me/a.wav\""), "\"/home/me/a.wav\"");  // this platform: Linux
}
