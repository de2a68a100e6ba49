#include "os/osapi_hibernation_inhibit.h"
#include "os/osapi_pointer.h"
#include "os/osapi_process.h"
#include "os/osapi_shell.h"
#include "os/osapi_user_agent.h"
#include "base/version.h"
#include "os/osapi_fontname.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace inhibit = osapi_hibernation_inhibit;

namespace {

// Records the platform hold calls instead of making them.
struct HoldRecorder {
    std::vector<bool> calls;
    HoldRecorder()
    {
        inhibit::detail::set_execution_state_hook([this](bool take) { calls.push_back(take); });
    }
    ~HoldRecorder() { inhibit::detail::set_execution_state_hook({}); }
};

} // namespace

TEST(KeepAwake, ReasonsHoldUntilTheLastIsDropped)
{
    HoldRecorder hold;
    inhibit::enable("import");
    inhibit::enable("import");
    inhibit::disable("import");
    EXPECT_FALSE(inhibit::is_inhibited());
    EXPECT_EQ(hold.calls, (std::vector<bool>{true, false}));

    hold.calls.clear();
    inhibit::enable("player");
    inhibit::enable("carrierview");
    inhibit::disable("carrierview");
    EXPECT_TRUE(inhibit::is_inhibited());
    inhibit::disable("import");  // never taken: changes nothing
    EXPECT_TRUE(inhibit::is_inhibited());
    EXPECT_EQ(hold.calls, (std::vector<bool>{true}));
    inhibit::disable("player");
    EXPECT_FALSE(inhibit::is_inhibited());
    EXPECT_EQ(hold.calls, (std::vector<bool>{true, false}));
}

TEST(KeepAwake, DefaultReasonAndLinuxHasNoPlatformHold)
{
    inhibit::enable();
    EXPECT_TRUE(inhibit::is_inhibited());
    inhibit::disable("default");
    EXPECT_FALSE(inhibit::is_inhibited());
}

TEST(MemoryFigures, ReadByNameFromTheMachinesRecord)
{
    const auto total = osapi_process::meminfo_bytes("MemTotal:");
    const auto available = osapi_process::meminfo_bytes("MemAvailable:");
    ASSERT_TRUE(total && available);
    EXPECT_GT(*available, 0);
    EXPECT_LE(*available, *total);
    EXPECT_EQ(osapi_process::meminfo_bytes("NoSuchFigure:"), std::nullopt);
}

TEST(PointerMetrics, DefaultsOffWindows)
{
    EXPECT_EQ(osapi_pointer::double_click_ms(), 500);
    EXPECT_EQ(osapi_pointer::drag_pixels(), std::make_pair(4, 4));
}

TEST(UserAgent, NamesProgramBuildAndMachine)
{
    const std::string ua = osapi_user_agent::get_user_agent_string();
    const std::string prefix = "Ostrela/" + std::to_string(version::program_build) + " (";
    EXPECT_EQ(ua.rfind(prefix, 0), 0u) << ua;
    EXPECT_EQ(ua.back(), ')');
    EXPECT_NE(ua.find("Linux "), std::string::npos) << ua;
    EXPECT_EQ(ua.find('\n'), std::string::npos);
    EXPECT_NE(ua.find("; "), std::string::npos);
}

namespace {

// A fake opener on PATH that writes its arguments, one a line, to a file.
struct FakeOpener : ::testing::Test {
    TempDir bin;
    fs::path log = bin.path() / "args.txt";
    ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
    FakeOpener()
    {
        for (const char* name : {"xdg-open"}) {
            const fs::path script = bin.path() / name;
            std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
                                  << ".part'; done\nmv '" << log.string() << ".part' '" << log.string() << "'\n";
            fs::permissions(script, fs::perms::owner_all);
        }
    }
    // The opener's arguments once it has run.
    std::string arguments()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(10);
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST_F(FakeOpener, OpenGenericPassesThePathAsOneArgument)
{
    const std::string path = "/tmp/a file; $(touch x) `y` & \"z\".png";
    EXPECT_TRUE(osapi_shell::open_generic(path));
    EXPECT_EQ(arguments(), path + "\n");
}

TEST_F(FakeOpener, FileBrowserOpensTheFolder)
{
    EXPECT_TRUE(osapi_shell::open_file_browser("/data/recordings/2024 03/rec.wav"));
    EXPECT_EQ(arguments(), "/data/recordings/2024 03\n");
}

TEST_F(FakeOpener, PathLikeAnOptionIsMadeExplicit)
{
    EXPECT_TRUE(osapi_shell::open_generic("--help.png"));
    EXPECT_EQ(arguments(), "./--help.png\n");
}

TEST(PlatformShell, MissingOpenerGivesFalse)
{
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(osapi_shell::open_generic("/tmp/x.png"));
    EXPECT_FALSE(osapi_shell::open_file_browser("/tmp/x.png"));
}

TEST(PlatformShell, WindowsArgumentQuoting)
{
    using osapi_shell::detail::quote_windows_argument;
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"/select,", L"/select,"},
        {L"C:\\My Files\\a.wav", L"\"C:\\My Files\\a.wav\""},
        {L"", L"\"\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
        {L"x & y ^ %PATH%", L"\"x & y ^ %PATH%\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_windows_argument(c.in), c.out);
}

TEST(PlatformShell, HomePageIsHttps)
{
    EXPECT_EQ(osapi_shell::OSTRELA_HOMEPAGE.rfind("https://", 0), 0u);
}

namespace {

// fonts as the build tree holds them
const fs::path build_resources = fs::path(OSTRELA_EXECUTABLE).parent_path() / "resources";

} // namespace

TEST(FontNames, LinuxNamesAndTheirFiles)
{
    EXPECT_EQ(osapi_fontname::os_platform_system(), "Linux");
    EXPECT_EQ(osapi_fontname::os_locale(), "");
    EXPECT_EQ(osapi_fontname::get_text_font_name(), "LiberationSans-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_local_text_font(), "data/fonts/Roboto-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_fixed_font_name(), "data/fonts/RobotoMono-Regular.ttf");
    for (const auto& name : {osapi_fontname::get_text_font_name(), osapi_fontname::get_local_text_font(),
                             osapi_fontname::get_fixed_font_name()}) {
        const fs::path file = osapi_fontname::resolve_font_file(name, build_resources);
        EXPECT_TRUE(fs::is_regular_file(file)) << name << " -> " << file;
    }
    EXPECT_EQ(osapi_fontname::resolve_font_file("/abs/x.ttf", build_resources), fs::path("/abs/x.ttf"));
}
