#include "analysis/info_data.h"
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "base/swept_folders.h"
#include "base/temporary_files.h"
#include "live/live_orl.h"
#include "logbook/log_export.h"
#include "parked_writer.h"
#include "special_files.h"
#include "synth.h"
#include "test_deadline.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A start of the program under the offscreen platform in `home` (and with
// the temporary folder `tmp` when given) with the no-start option, which
// closes its window at once: it exits 0 once its window has closed, the
// sweep of what earlier runs left done.
void start_once(const QString& home, const QString& tmp = {})
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    if (!tmp.isEmpty())
        env.insert("TMPDIR", tmp);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");  // no real secrets
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {"--nostart"});
    ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms())) << "program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// Whether a lock (flock) is held on the file at `path`, as the kernel lists them.
bool flock_held(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(" FLOCK ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(Startup, NoStartWindowClosesWithStatusZero)
{
    QTemporaryDir home;  // the program writes its preferences there
    start_once(home.path());
}

// Stores that are no plain file never stop a start: neither the window's
// nor the batch import's, which read the settings first.
TEST(Startup, StoresThatAreNoPlainFilesAreNeverWaitedOn)
{
    namespace fs = std::filesystem;
    const special_files::Deadline deadline(180);
    for (const auto kind : {special_files::Kind::fifo, special_files::Kind::endless_device}) {
        SCOPED_TRACE(special_files::name_of(kind));
        QTemporaryDir home_dir;
        const fs::path data = fs::path(home_dir.path().toStdString()) / ".ostrela";
        fs::create_directories(data);
        for (const char* store : {"preferences.json", "logbook.json", "player_parameters.json", "qth.json"})
            special_files::make(kind, data / store);
        start_once(home_dir.path());

        synth::Recording r;
        r.signal.sampling_rate_hz = 125000;
        r.signal.frames = 125000 * 26;
        r.signal.tones = {{0, 0.3}};
        const fs::path recording = synth::write_recording(fs::path(home_dir.path().toStdString()) / "rec", r);
        // nothing was written through them
        EXPECT_EQ(fs::symlink_status(data / "preferences.json").type(),
                  kind == special_files::Kind::fifo ? fs::file_type::fifo : fs::file_type::symlink);
        QProcess batch;
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("OSTRELA_DEV");
        env.insert("HOME", home_dir.path());
        batch.setProcessEnvironment(env);
        batch.start(OSTRELA_EXECUTABLE, {"--nogui", QString::fromStdString("--logfile=" + (data / "batch.log").string()),
                                         QString::fromStdString("-import=f10k,time_interval_ms=2500,path=" +
                                                                recording.parent_path().string())});
        ASSERT_TRUE(batch.waitForFinished(test_deadline::left_ms()));
        std::ifstream log(data / "batch.log");
        EXPECT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString()
                                       << std::string(std::istreambuf_iterator<char>(log), {});
        EXPECT_TRUE(fs::exists(recording.parent_path() / (recording.stem().string() + "_f10k.orl")));
    }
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

// The program with its window under the offscreen platform in `home`.
void start_window(QProcess& program, const QString& home)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
    env.remove("OSTRELA_DEV");
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {});
    ASSERT_TRUE(program.waitForStarted(test_deadline::left_ms()));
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
        ASSERT_NO_FATAL_FAILURE(start_window(program, home.path()));
        const auto pid = static_cast<pid_t>(program.processId());
        // the window's late start-up makes the shared pool: its workers show that the window runs
        for (int i = 0; i < 600 && children_of(pid).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(children_of(pid).empty());
        const std::filesystem::path preferences = std::filesystem::path(home.path().toStdString()) / ".ostrela" /
                                                  "preferences.json";
        std::filesystem::remove(preferences);
        ::kill(pid, sig);
        ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms()));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // the window's closing saved its size
        std::ifstream in(preferences);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("\"size\": ["), std::string::npos) << text;
    }
}

// A radio stage that does not end at a termination: the radio's shut-down
// names it and ends it, and the program, with nobody there to read a report
// window, ends with status 0 before its closing deadline (10 s) cuts it off.
TEST(Startup, AStageThatDoesNotEndAtATerminationAsksNobody)
{
    errno = 0;
    if (const int nice = ::getpriority(PRIO_PROCESS, 0); errno == 0 && nice >= 4)
        GTEST_SKIP() << "run at nice " << nice << ": the carrier analyzer's priority does not tell it apart";
    QProcess program;
    QTemporaryDir home;
    ASSERT_NO_FATAL_FAILURE(start_window(program, home.path()));
    const auto pid = static_cast<pid_t>(program.processId());
    // the carrier analyzer: the one process of the program below normal priority
    const auto carrier_analyzer = [pid]() -> pid_t {
        for (const pid_t server : children_of(pid))
            for (const pid_t kid : children_of(server)) {
                std::ifstream in("/proc/" + std::to_string(kid) + "/stat");
                std::string line;
                std::getline(in, line);
                std::istringstream fields(line.substr(std::min(line.size(), line.rfind(')') + 2)));
                std::string field;
                for (int i = 0; i < 17 && fields >> field; ++i) {
                }
                if (field == "4")  // nice, the 19th field
                    return kid;
            }
        return 0;
    };
    pid_t stage = 0;
    for (int i = 0; i < 600 && !(stage = carrier_analyzer()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(stage, 0) << "no carrier analyzer";
    ::kill(stage, SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::kill(stage, SIGCONT);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << "ended after " << seconds << " s";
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
        return [target] { (new atomic_file::AtomicFile(target))->write("[{\"date\": "); };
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
    std::ofstream(data / ".thesis.odt.4242.1.tmp") << "the user's, named like an earlier version's temporary";
    // earlier versions' unlocked names: a killed run's from before this start, one a writer is at
    const auto written = [](const fs::path& path, std::chrono::hours since) {
        std::ofstream(path) << "[{";
        fs::last_write_time(path, fs::file_time_type::clock::now() - since);
    };
    written(data / "logbook.json.tmp", std::chrono::hours(1));
    written(data / "logbook_recordings" / "6070kHz.wav.import.tmp", std::chrono::hours(1));
    written(data / "logbook_recordings" / "9420kHz.wav.import.tmp", std::chrono::hours(-1));
    // and the user's files of those names where that version never wrote them
    fs::create_directories(data / "drafts");
    for (const fs::path& path : {data / "6070kHz.wav.import.tmp", data / "drafts" / "logbook.json.tmp",
                                 data / "drafts" / "9420kHz.wav.import.tmp"})
        written(path, std::chrono::hours(1));
    const auto held_save = [&] {
        for (const auto& name : names_in_folder(data))
            if (name.starts_with(".logbook.json." + std::to_string(running_save.pid()) + "."))
                return name;
        return std::string();
    };
    const auto export_folders = [&] {
        std::vector<std::string> names = names_in_folder(exports);
        std::erase_if(names, [](const std::string& name) { return !name.starts_with("ostrela_export_"); });
        return names;
    };
    ASSERT_FALSE(held_save().empty());
    ASSERT_EQ(export_folders().size(), 2u);

    start_once(home.path(), tmp.path());

    const std::string held = held_save();
    EXPECT_FALSE(held.empty());
    for (const auto& name : names_in_folder(data))
        EXPECT_TRUE(name == held || !temporary_files::is_temporary_name(name)) << name;
    EXPECT_TRUE(fs::exists(data / "notes.tmp"));
    EXPECT_TRUE(fs::exists(data / ".thesis.odt.4242.1.tmp"));
    EXPECT_FALSE(fs::exists(data / "logbook.json.tmp"));
    EXPECT_EQ(names_in_folder(data / "logbook_recordings"), std::vector<std::string>{"9420kHz.wav.import.tmp"});
    EXPECT_TRUE(fs::exists(data / "6070kHz.wav.import.tmp"));
    EXPECT_EQ(names_in_folder(data / "drafts"), (std::vector<std::string>{"9420kHz.wav.import.tmp", "logbook.json.tmp"}));
    ASSERT_EQ(export_folders().size(), 1u);  // the running export's
    EXPECT_TRUE(fs::exists(exports / export_folders()[0] / "logs.csv"));
    running_export.kill();
    running_save.kill();
}

// What imports and exports killed with -9 left in folders outside the data
// folder goes at the next start; what a running one holds stays, and its
// folder stays on the start's list until nothing is left there.
TEST(Startup, LeftoversOfImportsAndExportsOutsideTheDataFolderGoAtTheStartAfterTheirKill)
{
    namespace fs = std::filesystem;
    QTemporaryDir home_dir, outside_dir;
    const fs::path home = home_dir.path().toStdString();
    const ScopedEnv home_env("HOME", home.string());  // the exporting children's home
    const fs::path outside = fs::canonical(outside_dir.path().toStdString());
    const fs::path recordings = outside / "night.orl", exports = outside / "exports";
    fs::create_directories(exports);
    // an import of some seconds: MW carriers of 2 minutes at 250 kHz, one worker
    synth::Recording r;
    r.signal.sampling_rate_hz = 250000;
    r.signal.frames = 250000 * 120;
    r.signal.tones = {{0, 0.3}, {20000, 0.05}};
    r.signal.noise_rms = 0.001;
    const fs::path recording = synth::write_recording(recordings, r);
    fs::create_directories(home / ".ostrela");
    std::ofstream(home / ".ostrela" / "preferences.json") << R"({"setup": {"max_threads": 1}})";

    // exports stopped in their writes, one of each writer: two killed, one still writing
    std::vector<log_export::Row> rows;
    for (long long i = 0; i < 3000; ++i)
        rows.push_back({"log " + std::to_string(i * 7919 % 10007), i, 531.5 + static_cast<double>(i)});
    const auto exporting = [&](const std::string& format) {
        return [&rows, &exports, format] { log_export::store(format, rows, exports / ("logs_" + format)); };
    };
    ParkedWriter killed_csv(exporting("CSV"), 4096), killed_ods(exporting("ODS"), 4096),
        running_txt(exporting("TEXT"), 4096);
    ASSERT_TRUE(killed_csv.ready() && killed_ods.ready() && running_txt.ready());
    ASSERT_EQ(names_in_folder(exports).size(), 3u);
    killed_csv.kill();
    killed_ods.kill();

    // a companion file's save and a live document's write beside a document elsewhere, both killed
    const fs::path documents = outside / "documents";
    fs::create_directories(documents);
    ParkedWriter killed_companion(
        [&documents] {
            info_data::InfoData companion;
            companion.load((documents / "night.ori").string());
            for (int khz = 531; khz < 531 + 9 * 2000; khz += 9)
                companion.set_cochannel_settings(khz, {{"gain", std::string(64, 'x')}});
            companion.save();
        },
        4096);
    ParkedWriter killed_live(
        [&documents] {
            live_orl::_write_file((documents / "live_f10k.orl").string(),
                                  {std::make_shared<const std::string>(1 << 20, ' ')});
        },
        4096);
    ASSERT_TRUE(killed_companion.ready() && killed_live.ready());
    ASSERT_EQ(names_in_folder(documents).size(), 2u);
    killed_companion.kill();
    killed_live.kill();

    // an import stopped in its run: it still holds its reservation
    const std::string document = recording.stem().string() + "_fmwc.orl";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, recordings.c_str(), IN_CREATE), 0);
    QProcess import;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("OSTRELA_DEV");
    env.insert("HOME", home_dir.path());
    import.setProcessEnvironment(env);
    import.start(OSTRELA_EXECUTABLE, {"--nogui", QString::fromStdString("--logfile=" + (home / "batch.log").string()),
                                      QString::fromStdString("-import=fmwc,path=" + recordings.string() +
                                                             ",time_interval_ms=2500")});
    ASSERT_TRUE(import.waitForStarted(test_deadline::left_ms()));
    const auto pid = static_cast<pid_t>(import.processId());
    // stopped as soon as the reservation (the document's temporary) is made
    // and locked: the run's jobs take far longer
    std::string reservation;
    alignas(inotify_event) char events[4096];
    for (pollfd ready{watch, POLLIN, 0}; reservation.empty() && ::poll(&ready, 1, 60000) == 1;) {
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && temporary_files::is_temporary_name(event->name, document))
                reservation = event->name;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ASSERT_FALSE(reservation.empty());
    while (!flock_held(recordings / reservation) && ::kill(pid, 0) == 0)
        std::this_thread::yield();
    const bool reserved = flock_held(recordings / reservation);
    ::kill(pid, SIGSTOP);
    ::close(watch);
    ASSERT_TRUE(reserved);
    ASSERT_EQ(names_in_folder(recordings), (std::vector<std::string>{reservation, recording.filename().string()}));
    // the batch import's own start swept what the killed companion and live writes left
    EXPECT_TRUE(names_in_folder(documents).empty());
    EXPECT_EQ(swept_folders::listed(), (std::vector<fs::path>{exports, recordings}));

    start_once(home_dir.path());
    const std::vector<std::string> writing = names_in_folder(exports);
    ASSERT_EQ(writing.size(), 1u);
    EXPECT_TRUE(writing[0].starts_with(".logs_TEXT.txt." + std::to_string(running_txt.pid()) + ".")) << writing[0];
    EXPECT_EQ(names_in_folder(recordings), (std::vector<std::string>{reservation, recording.filename().string()}));
    EXPECT_EQ(swept_folders::listed(), (std::vector<fs::path>{exports, recordings}));

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(import.waitForFinished(test_deadline::left_ms()));
    running_txt.kill();
    start_once(home_dir.path());
    EXPECT_TRUE(names_in_folder(exports).empty());
    EXPECT_EQ(names_in_folder(recordings), std::vector<std::string>{recording.filename().string()});
    EXPECT_TRUE(swept_folders::listed().empty());
}
