#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The program starts under the offscreen platform and exits 0 once its
// window closes (the no-start option closes it at once).
TEST(Startup, NoStartWindowClosesWithStatusZero)
{
    QProcess program;
    QTemporaryDir home;  // the program writes its preferences there
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");  // no real secrets
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {"--nostart"});
    ASSERT_TRUE(program.waitForFinished(30000)) << "program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

namespace {
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> kids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t kid; in >> kid;)
            kids.push_back(kid);
    }
    return kids;
}
}  // namespace

// SIGTERM (a logout) and Ctrl+C are close requests: the closing sequence
// runs with its saves and the program ends with status 0.
TEST(Startup, TerminationSignalClosesTheWindowWithItsSaves)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QProcess program;
        QTemporaryDir home;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
        env.remove("OSTRELA_DEV");
        program.setProcessEnvironment(env);
        program.start(OSTRELA_EXECUTABLE, {});
        ASSERT_TRUE(program.waitForStarted(30000));
        const auto pid = static_cast<pid_t>(program.processId());
        // the window's late start-up makes the shared pool: its workers show that the window runs
        for (int i = 0; i < 600 && children_of(pid).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(children_of(pid).empty());
        const std::filesystem::path preferences = std::filesystem::path(home.path().toStdString()) / ".ostrela" /
                                                  "preferences.json";
        std::filesystem::remove(preferences);
        ::kill(pid, sig);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // the window's closing saved its size
        std::ifstream in(preferences);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("\"size\": ["), std::string::npos) << text;
    }
}
