#include "app/json_writer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void run_program(const QString& home)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {"--nostart"});
    ASSERT_TRUE(program.waitForFinished(30000)) << "program did not end";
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
    EXPECT_EQ(doc["import"]["parameters"]["f10k"], nlohmann::ordered_json::object());

    std::ofstream(folder / "preferences.json") << "{\"gui\": ";
    run_program(home.path());
    EXPECT_EQ(read_all(folder / "preferences_corrupted1.json"), "{\"gui\": ");
    EXPECT_EQ(json_writer::load_file(folder / "preferences.json").size(), 18u);
}

} // namespace
