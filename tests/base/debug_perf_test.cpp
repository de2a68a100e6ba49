#include "base/debug.h"
#include "base/perf.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <string>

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
