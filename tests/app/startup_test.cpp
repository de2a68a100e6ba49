#include "base/json_writer.h"
#include "base/temporary_files.h"
#include "parked_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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

// What runs killed with -9 left behind goes at the next start: the half
// saves in the data folder and its folders (earlier versions' too), and the
// tablet exports in the temporary folder. What a running instance is
// writing stays.
TEST(Startup, LeftoversOfKilledRunsGoAtTheNextStartWhatRunsStays)
{
    namespace fs = std::filesystem;
    QTemporaryDir home, tmp;
    const fs::path data = fs::path(home.path().toStdString()) / ".ostrela";
    const fs::path exports = tmp.path().toStdString();
    const ScopedEnv tmpdir("TMPDIR", exports.string());  // the exports' temporary folder, for the children too
    fs::create_directories(data / "logbook_recordings");
    const auto saving = [](fs::path target) {
        return [target] { (new json_writer::AtomicFile(target))->write("[{\"date\": "); };
    };
    const auto exporting = [] {
        std::ofstream((new temporary_files::Folder("ostrela_export_"))->path() / "logs.csv") << "a,";
    };
    std::vector<std::unique_ptr<ParkedWriter>> killed;
    for (const auto& work : std::vector<std::function<void()>>{
             saving(data / "logbook.json"), saving(data / "logbook_backup.json"),
             saving(data / "logbook_recordings" / "6070kHz.wav"), exporting})
        killed.push_back(std::make_unique<ParkedWriter>(work));
    ParkedWriter running_save(saving(data / "logbook.json")), running_export(exporting);
    for (const auto& writer : killed)
        writer->kill();
    std::ofstream(data / "notes.tmp") << "the user's";
    // earlier versions' unlocked names: a killed run's from before this start, one a writer is at
    const auto written = [](const fs::path& path, std::chrono::hours since) {
        std::ofstream(path) << "[{";
        fs::last_write_time(path, fs::file_time_type::clock::now() - since);
    };
    written(data / "logbook.json.tmp", std::chrono::hours(1));
    written(data / "logbook_recordings" / "6070kHz.wav.import.tmp", std::chrono::hours(1));
    written(data / "logbook_recordings" / "9420kHz.wav.import.tmp", std::chrono::hours(-1));
    const auto entries = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto held_save = [&] {
        for (const auto& name : entries(data))
            if (name.starts_with(".logbook.json." + std::to_string(running_save.pid()) + "."))
                return name;
        return std::string();
    };
    const auto export_folders = [&] {
        std::vector<std::string> names = entries(exports);
        std::erase_if(names, [](const std::string& name) { return !name.starts_with("ostrela_export_"); });
        return names;
    };
    ASSERT_FALSE(held_save().empty());
    ASSERT_EQ(export_folders().size(), 2u);

    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("TMPDIR", tmp.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {"--nostart"});
    ASSERT_TRUE(program.waitForFinished(60000)) << "program did not end";
    EXPECT_EQ(program.exitCode(), 0);

    const std::string held = held_save();
    EXPECT_FALSE(held.empty());
    for (const auto& name : entries(data))
        EXPECT_TRUE(name == held || !temporary_files::is_temporary_name(name)) << name;
    EXPECT_TRUE(fs::exists(data / "notes.tmp"));
    EXPECT_FALSE(fs::exists(data / "logbook.json.tmp"));
    EXPECT_EQ(entries(data / "logbook_recordings"), std::vector<std::string>{"9420kHz.wav.import.tmp"});
    ASSERT_EQ(export_folders().size(), 1u);  // the running export's
    EXPECT_TRUE(fs::exists(exports / export_folders()[0] / "logs.csv"));
    running_export.kill();
    running_save.kill();
}
