// The desktop's start menu entry: made in a fresh home, its lines, what
// desktop-file-validate says of it, and a failure's reason.
#include "base/osapi_directories_start_menu.h"
#include "base/osapi_directories.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
namespace sm = osapi_directories;

namespace {

struct HomeFixture : ::testing::Test {
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
};

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

using StartMenu = HomeFixture;

// A fresh home has no applications folder: it is made with the entry.
TEST_F(StartMenu, FreshHomeGetsTheFolderAndTheEntry)
{
    EXPECT_FALSE(sm::is_app_in_start_menu());
    EXPECT_FALSE(sm::remove_app_from_start_menu());
    std::string why = "untouched";
    EXPECT_TRUE(sm::install_app_in_start_menu(&why));
    EXPECT_EQ(why, "untouched");
    EXPECT_TRUE(fs::is_regular_file(home.path() / ".local/share/applications/ostrela.desktop"));
    EXPECT_TRUE(sm::is_app_in_start_menu());
    // nothing but the entry in the folder (no temporary file left)
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / ".local/share/applications"), {}), 1);
}

TEST_F(StartMenu, EntryHoldsTheNineLines)
{
    fs::create_directories(home.path() / ".local" / "share" / "applications");
    const fs::path entry = home.path() / ".local/share/applications/ostrela.desktop";
    EXPECT_EQ(sm::_get_applications_path(), entry);
    std::ofstream(entry) << "old content that is longer than the new entry\n" << std::string(2000, 'x');
    ASSERT_TRUE(sm::install_app_in_start_menu());
    const std::string inst = osapi_directories::get_installation_directory().string();
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\n"
              "Version=1.0\n"
              "Type=Application\n"
              "Name=Ostrela\n"
              "Icon=" + inst + "/resources/icon.png\n"
              "Exec=\"" + inst + "/ostrela\" %f\n"
              "Comment=Long-distance reception of broadcast bands with software-defined receivers\n"
              "Categories=AudioVideo;Audio;HamRadio;\n"
              "Terminal=false\n");
    EXPECT_TRUE(sm::is_app_in_start_menu());
    EXPECT_TRUE(sm::remove_app_from_start_menu());
    EXPECT_FALSE(sm::is_app_in_start_menu());
    EXPECT_FALSE(sm::remove_app_from_start_menu());
}

// desktop-file-validate (Debian's desktop-file-utils) finds nothing to say,
// also for an installation path that needs escapes.
TEST_F(StartMenu, EntryPassesDesktopFileValidate)
{
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0)
        << "desktop-file-validate is missing (scripts/install-deps installs desktop-file-utils)";
    ASSERT_TRUE(sm::install_app_in_start_menu());
    const fs::path odd = home.path() / "odd.desktop";
    std::ofstream(odd) << sm::desktop_entry_text("/opt/a \"b\" $c 100% \\d");
    for (const fs::path& entry : {sm::_get_applications_path(), odd}) {
        const fs::path report = home.path() / "report.txt";
        const std::string command = "desktop-file-validate '" + entry.string() + "' >'" + report.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << read_file(report);
        EXPECT_EQ(read_file(report), "") << entry;
    }
}

// A failure says why: here a file stands where the folder must be.
TEST_F(StartMenu, FailureSaysWhy)
{
    std::ofstream(home.path() / ".local") << "not a folder";
    std::string why;
    EXPECT_FALSE(sm::install_app_in_start_menu(&why));
    EXPECT_NE(why.find((home.path() / ".local/share/applications").string()), std::string::npos) << why;
    EXPECT_FALSE(sm::is_app_in_start_menu());
    EXPECT_EQ(read_file(home.path() / ".local"), "not a folder");
}

TEST(StartMenuEntry, ReservedCharactersOfExecAreEscaped)
{
    const std::string text = sm::desktop_entry_text("/opt/a \"b\" $c 100%");
    EXPECT_NE(text.find("Exec=\"/opt/a \\\\\"b\\\\\" \\\\$c 100%%/ostrela\" %f\n"), std::string::npos) << text;
}
