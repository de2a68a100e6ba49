#include "base/json_writer.h"
#include "window_e2e.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A whole run: the window starts up, and SIGTERM closes it as its close
// button would, with the saves of the close sequence.
void run_program(const QString& home)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {});
    ASSERT_TRUE(program.waitForStarted(test_deadline::left_ms()));
    // the window's late start-up makes the shared pool: its workers show that the window runs
    ASSERT_TRUE(e2e::wait_for([&] { return e2e::process_tree(static_cast<int>(program.processId())).size() > 1; }));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms())) << "program did not end";
    EXPECT_EQ(program.exitCode(), 0);
}

// A run in a fresh home folder leaves a complete preferences file; a
// damaged one is kept aside and replaced.
TEST(PreferencesProgram, RunWritesTheFileAndKeepsADamagedOneAside)
{
    QTemporaryDir home;
    const fs::path folder = fs::path(home.path().toStdString()) / ".ostrela";
    run_program(home.path());
    const std::string text = read_all(folder / "preferences.json");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto doc = json_writer::loads(text);
    EXPECT_EQ(doc.size(), 18u);
    EXPECT_EQ(doc["import"]["parameters"]["f10k"], json_value::Json::object());

    std::ofstream(folder / "preferences.json") << "{\"gui\": ";
    run_program(home.path());
    EXPECT_EQ(read_all(folder / "preferences_corrupted1.json"), "{\"gui\": ");
    EXPECT_EQ(json_writer::load_file(folder / "preferences.json").size(), 18u);
}

// With a secret service (a private session bus and keyring), the secrets
// leave the file for the service and come back from it in the next run.
TEST(PreferencesProgram, SecretsGoToTheSecretService)
{
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    QTemporaryDir home;
    const fs::path folder = fs::path(home.path().toStdString()) / ".ostrela";
    fs::create_directories(folder);
    fs::create_directory(fs::path(home.path().toStdString()) / "run");
    fs::permissions(fs::path(home.path().toStdString()) / "run", fs::perms::owner_all);
    std::ofstream(folder / "preferences.json")
        << R"({"remote": {"token": "t0ken"}, "credentials_ilgradio": {"password": "p\u00e4ss"},)"
           R"( "credentials_mwlist": {"email": "me@example.org", "omid": "24680"}})";

    // The keyring runs in the foreground of this script and is ended by it.
    const QString script = R"sh(
        printf pw | gnome-keyring-daemon --foreground --login --components=secrets >/dev/null 2>&1 &
        daemon=$!
        sleep 0.5
        gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
        run() { "$OSTRELA" & program=$!; sleep 2; kill $program; wait $program; }
        run
        cp "$HOME/.ostrela/preferences.json" "$HOME/first.json"
        run
        echo "token=$(secret-tool lookup section remote key token)"
        echo "password=$(secret-tool lookup section credentials_ilgradio key password)"
        echo "omid=$(secret-tool lookup section credentials_mwlist key omid)"
        kill $daemon
        wait $daemon
    )sh";
    QProcess session;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    env.insert("OSTRELA", OSTRELA_EXECUTABLE);
    session.setProcessEnvironment(env);
    session.start("dbus-run-session", {"--", "bash", "-c", script});
    ASSERT_TRUE(session.waitForFinished(test_deadline::left_ms())) << "session did not end";
    const std::string out = session.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("token=t0ken\n"), std::string::npos) << out;
    EXPECT_NE(out.find("password=p\xC3\xA4ss\n"), std::string::npos) << out;
    EXPECT_NE(out.find("omid=24680\n"), std::string::npos) << out;
    for (const auto& file : {fs::path(home.path().toStdString()) / "first.json", folder / "preferences.json"}) {
        const auto doc = json_writer::load_file(file);
        EXPECT_EQ(doc["remote"]["token"], "");
        EXPECT_EQ(doc["credentials_ilgradio"]["password"], "");
        EXPECT_EQ(doc["credentials_mwlist"]["omid"], "");
        EXPECT_EQ(doc["credentials_mwlist"]["email"], "me@example.org");
    }
}

} // namespace
