#include "base/debug.h"
#include "base/perf.h"
#include "parked_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

// Runs inside a child copy of this test binary: prints a probe line, after
// setting OSTRELADEBUG itself when asked to.
TEST(DebugChild, PrintsProbe)
{
    const char* mode = std::getenv("OSTRELA_DEBUG_CHILD");
    if (!mode)
        GTEST_SKIP() << "runs only as a child of DebugPrint tests";
    if (std::string(mode) == "late")
        ::setenv("OSTRELADEBUG", "1", 1);
    debug::debug_print("probe-line");
}

namespace {

// Standard output of the child test with the given environment additions.
std::string run_child(const char* mode, const QStringList& set_vars)
{
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(debug::developer_run_marker);
    env.remove("OSTRELADEBUG");
    env.insert("OSTRELA_DEBUG_CHILD", mode);
    for (const auto& assignment : set_vars)
        env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    child.setProcessEnvironment(env);
    child.start("/proc/self/exe", {"--gtest_filter=DebugChild.PrintsProbe"});
    EXPECT_TRUE(child.waitForFinished(30000));
    return child.readAllStandardOutput().toStdString();
}

bool printed(const std::string& out) { return out.find("probe-line\n") != std::string::npos; }

} // namespace

TEST(DebugPrint, SilentWithoutMarkerOrDebugVariable)
{
    EXPECT_FALSE(printed(run_child("plain", {})));
}

TEST(DebugPrint, WritesWithDebugVariableEvenWhenEmpty)
{
    EXPECT_TRUE(printed(run_child("plain", {"OSTRELADEBUG="})));
    EXPECT_TRUE(printed(run_child("plain", {"OSTRELADEBUG=1"})));
}

TEST(DebugPrint, WritesInDeveloperRun)
{
    EXPECT_TRUE(printed(run_child("plain", {QString(debug::developer_run_marker) + "=1"})));
}

TEST(DebugPrint, SettingVariableAfterStartChangesNothing)
{
    EXPECT_FALSE(printed(run_child("late", {})));
}

// The registry belongs to the process, so one test walks through it.
namespace {

std::set<std::string> names_in(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

// Each instance's debug logs are a set of their own; sets of ended instances
// beyond the newest go, those of running instances stay, and nothing is
// followed through a link.
TEST(LogSets, EveryInstanceHasItsOwnAndOnlyTheNewestOfEndedOnesStay)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path logs = dir.path() / "debug_logs";
    fs::create_directory(dir.path() / "victim");
    std::ofstream(dir.path() / "victim" / "ostrelalog2.txt") << "keep me";
    ParkedWriter running([&] {
        auto* set = new debug::LogSet(logs, debug::kept_log_sets);  // held until killed
        set->create("ostrelalog2.txt");
    });
    ASSERT_TRUE(running.ready());
    ASSERT_EQ(names_in(logs).size(), 1u);
    const std::string running_set = *names_in(logs).begin();
    // sets of ended instances, a link planted among them and what the user keeps there
    for (int n = 0; n < 12; ++n) {
        const fs::path old = logs / ("2020010" + std::to_string(n % 9 + 1) + "-12000" + std::to_string(n % 10) + "-" +
                                     std::to_string(100 + n));
        fs::create_directory(old);
        std::ofstream(old / "ostrelalog2.txt") << "old";
    }
    fs::create_directory_symlink(dir.path() / "victim", logs / "20190101-000000-1");
    fs::create_directory(logs / "mine");

    const debug::LogSet set(logs, 3);
    EXPECT_EQ(set.path().parent_path(), logs);
    const fs::path file = set.path() / "ostrelalog2.txt";
    (void)set.create("ostrelalog2.txt");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);
    try {
        (void)set.create("ostrelalog2.txt");  // never opened again, never emptied
        ADD_FAILURE() << "a log file was made twice";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    // the three newest: this one, the running one and the newest ended one;
    // the link's target is untouched
    const std::set<std::string> left = names_in(logs);
    EXPECT_EQ(left.size(), 5u);
    EXPECT_TRUE(left.contains(set.path().filename().string()));
    EXPECT_TRUE(left.contains(running_set));
    EXPECT_TRUE(left.contains("20190101-000000-1"));
    EXPECT_TRUE(left.contains("mine"));
    EXPECT_EQ(names_in(dir.path() / "victim"), std::set<std::string>{"ostrelalog2.txt"});

    // a set held by a running instance stays beyond the newest, and goes once it has ended
    const debug::LogSet none_kept(logs, 0);
    EXPECT_TRUE(names_in(logs).contains(running_set));
    running.kill();
    const debug::LogSet after(logs, 0);
    const std::set<std::string> last = names_in(logs);
    EXPECT_FALSE(last.contains(running_set));
    EXPECT_TRUE(last.contains(set.path().filename().string()));
    EXPECT_TRUE(last.contains(none_kept.path().filename().string()));
    EXPECT_TRUE(last.contains(after.path().filename().string()));
}

// The folder of debug logs is never reached through a link.
TEST(LogSets, ALinkInPlaceOfTheFolderIsRefused)
{
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directory(dir.path() / "victim");
    fs::create_directory_symlink(dir.path() / "victim", dir.path() / "debug_logs");
    EXPECT_THROW(debug::LogSet(dir.path() / "debug_logs", 3), std::system_error);
    EXPECT_TRUE(fs::is_empty(dir.path() / "victim"));
}

TEST(Perf, ReportAlignsValuesAndKeepsOrder)
{
    EXPECT_FALSE(perf::get_perf_string().has_value());
    perf::set_perf("Import", "Number of cores/threads in system", 16);
    perf::set_perf("Import", "Number of cores/threads used", std::string("auto"));
    perf::reset_category("Empty");
    perf::set_perf("Carrier view", "Lines", 10);
    perf::set_perf("Carrier view", "Load", std::string("0.5 s"));
    perf::set_perf("Carrier view", "Lines", 12);  // keeps its place
    perf::set_perf("Same", "ab", 1);
    perf::set_perf("Same", "cd", 2);
    const std::string report =
        "Import:\n"
        "    Number of cores/threads in system: 16\n"
        "    Number of cores/threads used:      auto\n"
        "Empty:\n"
        "Carrier view:\n"
        "    Lines: 12\n"
        "    Load:  0.5 s\n"
        "Same:\n"
        "    ab: 1\n"
        "    cd: 2\n";
    EXPECT_EQ(*perf::get_perf_string(), report);

    perf::reset_category("Carrier view");  // second of four: stays second, empty
    EXPECT_EQ(*perf::get_perf_string(),
              "Import:\n"
              "    Number of cores/threads in system: 16\n"
              "    Number of cores/threads used:      auto\n"
              "Empty:\n"
              "Carrier view:\n"
              "Same:\n"
              "    ab: 1\n"
              "    cd: 2\n");
}
