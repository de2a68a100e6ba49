#include "app/ostrelaMain.h"
#include "machine_lock.h"
#include "synth.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ostrelaMain::CommandLine;
using Outcome = CommandLine::Outcome;

namespace {

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Folder {
    Folder()
    {
        root = fs::path(dir.path().toStdString());
        std::ofstream(root / "a.wav") << "x";
        std::ofstream(root / "b.wav") << "x";
        std::ofstream(root / "doc.orl") << "x";
        fs::create_directory(root / "folder.wav");
        fs::create_directory(root / "folder.orl");
    }
    std::string p(const char* name) const { return (root / name).string(); }
    QTemporaryDir dir;
    fs::path root;
};

// A 26 s recording at 125 kHz in `folder`: nine lines of 2.5 s.
fs::path write_short_recording(const fs::path& folder)
{
    synth::Recording r;
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 125000 * 26;
    r.signal.tones = {{0, 0.3}};
    r.signal.noise_rms = 0.001;
    return synth::write_recording(folder, r);
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with a fresh home folder (unless `extra` names one);
// `developer` keeps the marker.
ProgramRun run_program(const QStringList& args, bool developer,
                       const std::vector<std::pair<QString, QString>>& extra = {})
{
    QTemporaryDir home;
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
    env.remove("OSTRELADEBUG");
    if (developer)
        env.insert("OSTRELA_DEV", "1");
    else
        env.remove("OSTRELA_DEV");
    for (const auto& [k, v] : extra)
        env.insert(k, v);
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, args);
    ProgramRun run;
    if (!program.waitForFinished(test_deadline::left_ms())) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
    run.out = program.readAllStandardOutput().toStdString();
    run.err = program.readAllStandardError().toStdString();
    return run;
}

} // namespace

TEST(CommandLine, OptionsThenOperands)
{
    Folder f;
    const std::string none = "ostrela: no such file: ";
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        bool nogui, nostart;
        std::optional<std::string> logfile, load;
        std::optional<std::vector<std::string>> import;
        std::vector<std::string> batch;
        std::string error = {};
    } cases[] = {
        {{}, Outcome::run, false, false, {}, {}, {}, {}},
        {{"--nogui", "--logfile=x.log"}, Outcome::run, true, false, "x.log", {}, {}, {}},
        {{"--logfile="}, Outcome::run, false, false, "", {}, {}, {}},
        {{"--help"}, Outcome::help, false, false, {}, {}, {}, {}},
        {{"-h", "--bogus"}, Outcome::help, false, false, {}, {}, {}, {}},
        {{"--nogui", "--version", "x.wav"}, Outcome::version, true, false, {}, {}, {}, {}},
        {{"-V", "--bogus"}, Outcome::version, false, false, {}, {}, {}, {}},
        {{"--nostart", "--bogus", "doc.orl"}, Outcome::error, false, true, {}, {}, {}, {},
         "ostrela: unknown option --bogus (ostrela --help lists the options)"},
        {{"--nostart", "doc.orl"}, Outcome::run, false, true, {}, {}, {}, {}},
        {{"--nostart", "-import=x"}, Outcome::run, false, true, {}, {}, {}, {}},
        {{f.p("doc.orl"), "/no/such.wav"}, Outcome::run, false, false, {}, f.p("doc.orl"), {}, {}},
        {{"/no/doc.orl"}, Outcome::error, false, false, {}, {}, {}, {}, none + "/no/doc.orl"},
        // a folder named like a document goes to the window, whose load says why it cannot be opened
        {{f.p("folder.orl")}, Outcome::run, false, false, {}, f.p("folder.orl"), {}, {}},
        {{"DOC.ORL"}, Outcome::error, false, false, {}, {}, {}, {}, none + "DOC.ORL"},
        // a task whose path ends like a document (a recordings folder of that name)
        {{"-import=f10k,path=night.orl"}, Outcome::batch, false, false, {}, {}, {}, {"-import=f10k,path=night.orl"}},
        {{"--logfile=1", "--nogui", "--logfile=2", "-import=t1", "--nogui"},
         Outcome::batch, true, false, "2", {}, {}, {"-import=t1", "--nogui"}},
        {{"-import=t1", "--nogui"}, Outcome::batch, false, false, {}, {}, {}, {"-import=t1", "--nogui"}},
        {{"/no/such.wav"}, Outcome::error, false, false, {}, {}, {}, {}, none + "/no/such.wav"},
        {{f.p("folder.wav")}, Outcome::error, false, false, {}, {}, {}, {}, "ostrela: not a file: " + f.p("folder.wav")},
        {{f.p("a.wav"), f.p("nothing.wav")}, Outcome::error, false, false, {}, {}, {}, {}, none + f.p("nothing.wav")},
        {{f.p("a.wav"), f.p("b.wav")}, Outcome::run, false, false, {}, {},
         std::vector<std::string>{f.p("a.wav"), f.p("b.wav")}, {}},
        // after the first operand nothing is an option
        {{f.p("a.wav"), "--nostart"}, Outcome::error, false, false, {}, {}, {}, {}, none + "--nostart"},
        {{f.p("a.wav"), "-h"}, Outcome::error, false, false, {}, {}, {}, {}, none + "-h"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"ostrela"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        const CommandLine cl = ostrelaMain::read_command_line(args);
        EXPECT_EQ(cl.outcome, c.outcome) << label;
        EXPECT_EQ(cl.option_nogui, c.nogui) << label;
        EXPECT_EQ(cl.option_nostart, c.nostart) << label;
        EXPECT_EQ(cl.option_logfile_path, c.logfile) << label;
        EXPECT_EQ(cl.load_file_path, c.load) << label;
        EXPECT_EQ(cl.option_import, c.import) << label;
        EXPECT_EQ(cl.batch_arguments, c.batch) << label;
        EXPECT_EQ(cl.error, c.error) << label;
    }
}

// What the command line asks to see reaches the console, in a developer
// run and in one whose standard streams are replaced alike.
TEST(Entry, HelpVersionAndCommandLineErrorsReachTheConsole)
{
    for (bool developer : {false, true}) {
        for (const char* arg : {"--help", "-h"}) {
            const ProgramRun run = run_program({"--nogui", arg}, developer);
            EXPECT_EQ(run.status, 0) << arg;
            EXPECT_TRUE(run.out.starts_with("Usage: ostrela [options]")) << run.out;
            for (const char* word : {"--nogui", "--logfile=<path>", "--nostart", "--help", "--version", "-import=",
                                     "f10k", "fnoaa", "iq_channel_selection="})
                EXPECT_NE(run.out.find(word), std::string::npos) << word;
            EXPECT_EQ(run.err, "") << arg;
        }
        ProgramRun run;
        for (const char* arg : {"--version", "-V"}) {
            run = run_program({arg}, developer);
            EXPECT_EQ(run.status, 0) << arg;
            EXPECT_EQ(run.out, std::string("Ostrela ") + OSTRELA_PROJECT_VERSION + "\n") << arg;
            EXPECT_EQ(run.err, "") << arg;
        }

        struct Wrong {
            QStringList args;
            std::string line;
        };
        for (const Wrong& w : {Wrong{{"--bogus"}, "ostrela: unknown option --bogus (ostrela --help lists the options)\n"},
                               Wrong{{"/no/such.orl"}, "ostrela: no such file: /no/such.orl\n"},
                               Wrong{{"/no/such.wav"}, "ostrela: no such file: /no/such.wav\n"},
                               Wrong{{"/tmp"}, "ostrela: not a file: /tmp\n"}}) {
            run = run_program(w.args, developer);
            EXPECT_EQ(run.status, 2) << w.line;
            EXPECT_EQ(run.err, w.line);
            EXPECT_EQ(run.out, "") << w.line;
        }
    }
}

// With OSTRELADEBUG every instance writes its six log files into a set of
// its own in the data folder; what stands at the names once used in the
// temporary folder (a link another user planted) is never written through.
TEST(Entry, DiagnosisWritesSixPrivateLogFilesInASetOfItsOwn)
{
    QTemporaryDir tmp, home;
    const fs::path dir(tmp.path().toStdString());
    std::ofstream(dir / "victim.txt") << "keep me";
    for (int n = 1; n <= 6; ++n)
        fs::create_symlink(dir / "victim.txt", dir / ("ostrelalog" + std::to_string(n) + ".txt"));
    // two instances at once
    QProcess programs[2];
    for (QProcess& program : programs) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("TMPDIR", tmp.path());
        env.insert("OSTRELADEBUG", "");
        env.remove("OSTRELA_DEV");
        program.setProcessEnvironment(env);
        program.start(OSTRELA_EXECUTABLE, {"--version"});
    }
    std::set<fs::path> sets;
    for (QProcess& program : programs) {
        ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms()));
        EXPECT_EQ(program.exitCode(), 0);
        const std::string out = program.readAllStandardOutput().toStdString();
        EXPECT_EQ(program.readAllStandardError().toStdString(), "");
        const std::string first = "diag enabled ";
        ASSERT_TRUE(out.starts_with(first)) << out;
        const fs::path set = fs::path(out.substr(first.size(), out.find('\n') - first.size())).parent_path();
        EXPECT_EQ(set.parent_path(), fs::path(home.path().toStdString()) / ".ostrela" / "debug_logs");
        auto log = [&](int n) { return set / ("ostrelalog" + std::to_string(n) + ".txt"); };
        // the version asked for still reaches the console, after the two lines
        // written before the standard output was replaced
        const std::string diag = "diag enabled " + log(1).string() + "\ndiag enabled " + log(2).string() + "\n";
        EXPECT_TRUE(out.starts_with(diag + "Ostrela ")) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
        for (int n = 1; n <= 6; ++n) {
            struct stat st {};
            ASSERT_EQ(lstat(log(n).c_str(), &st), 0) << n;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << n;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
        }
        EXPECT_EQ(read_all(log(1)), "");
        EXPECT_EQ(read_all(log(4)), "");
        EXPECT_EQ(read_all(log(2)), "diag enabled " + log(3).string() + "\ndiag enabled " + log(4).string() +
                                        "\ndiag enabled " + log(5).string() + "\ndiag enabled " + log(6).string() +
                                        "\n");
        sets.insert(set);
    }
    EXPECT_EQ(sets.size(), 2u);
    EXPECT_EQ(read_all(dir / "victim.txt"), "keep me");
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(fs::is_symlink(dir / ("ostrelalog" + std::to_string(n) + ".txt"))) << n;
}

// libcurl and libsecret are opened by their first use: a start that checks
// for no update and needs no secret loads neither (nor what they pull in).
TEST(Entry, AStartLoadsNeitherTheHttpNorTheSecretClient)
{
    QTemporaryDir logs;  // the loader's log of each process, as ld.<pid>
    const ProgramRun run = run_program({"--nostart"}, false,
                                       {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", logs.path() + "/ld"}});
    EXPECT_EQ(run.status, 0);
    std::string log;
    for (const auto& entry : fs::directory_iterator(logs.path().toStdString()))
        log += read_all(entry.path());
    EXPECT_NE(log.find("libQt6Core.so"), std::string::npos) << "no loader log";
    EXPECT_EQ(log.find("libcurl"), std::string::npos);
    EXPECT_EQ(log.find("libsecret"), std::string::npos);
}

// The batch import's overview page is PNG, which the toolkit writes itself:
// its export loads the offscreen platform and no image format plugin.
TEST(Entry, TheBatchExportLoadsNoImageFormatPlugin)
{
    QTemporaryDir tmp;
    const fs::path dir(tmp.path().toStdString());
    const fs::path recording = write_short_recording(dir / "rec");
    const fs::path logs = dir / "ld";
    fs::create_directory(logs);
    const ProgramRun run = run_program(
        {"--nogui", QString::fromStdString("--logfile=" + (dir / "batch.log").string()),
         QString::fromStdString("-import=f10k,path=" + recording.string() + ",time_interval_ms=2500")},
        false, {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", QString::fromStdString((logs / "ld").string())}});
    EXPECT_EQ(run.status, 0) << read_all(dir / "batch.log");
    EXPECT_TRUE(fs::exists(dir / "rec" / (recording.stem().string() + "_f10k_analysis_10k.png")));
    std::string log;
    for (const auto& entry : fs::directory_iterator(logs))
        log += read_all(entry.path());
    EXPECT_NE(log.find("platforms/libqoffscreen.so"), std::string::npos) << "no export in the loader log";
    EXPECT_EQ(log.find("imageformats/"), std::string::npos);
}

TEST(Entry, DeveloperRunMakesNoLogFiles)
{
    QTemporaryDir home;
    const ProgramRun run = run_program({"--version"}, true, {{"OSTRELADEBUG", "1"}, {"HOME", home.path()}});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(fs::path(home.path().toStdString()) / ".ostrela" / "debug_logs"));
}

// What stands in place of the folder of debug logs and is none of this
// user's folders (a link, a FIFO, another user's folder) is never followed,
// opened for reading or written in: the start tells so in one line on
// standard error and goes on without debug logs.
TEST(Entry, ALogFolderThatIsNoneOfTheUsersIsToldAndTheStartGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& logs, const fs::path& victim)> make;
        const char* told;
    };
    const Case cases[] = {
        {"a link", [](const fs::path& logs, const fs::path& victim) { fs::create_directory_symlink(victim, logs); },
         "debug_logs is a link, not a folder"},
        {"a FIFO", [](const fs::path& logs, const fs::path&) { ASSERT_EQ(::mkfifo(logs.c_str(), 0600), 0); },
         "debug_logs is a FIFO, not a folder"},
        {"another user's folder",
         [](const fs::path& logs, const fs::path&) {
             fs::create_directory(logs);
             ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
         },
         "another user's log folder: "},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.what) == "another user's folder" && ::geteuid() != 0)
            continue;  // only root gives a folder away
        QTemporaryDir tmp, home;
        const fs::path dir(tmp.path().toStdString());
        const fs::path data = fs::path(home.path().toStdString()) / ".ostrela";
        fs::create_directory(dir / "victim");
        fs::create_directories(data);
        c.make(data / "debug_logs", dir / "victim");
        const ProgramRun run = run_program({"--nostart"}, false, {{"OSTRELADEBUG", ""}, {"HOME", home.path()}});
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("ostrela: no debug logs: ")) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.told), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
        EXPECT_EQ(run.out.find("diag enabled"), std::string::npos) << c.what << ": " << run.out;
        EXPECT_TRUE(fs::is_empty(dir / "victim")) << c.what;
    }
}

TEST(Entry, HeadlessBatchGetsTheLastLogFileAndNoStartSkipsTheBatch)
{
    QTemporaryDir tmp;
    const fs::path dir(tmp.path().toStdString());
    const std::string first = (dir / "first.log").string();
    const std::string second = (dir / "second.log").string();
    std::ofstream(second) << "old run";
    ProgramRun run = run_program({QString::fromStdString("--logfile=" + first), "--nogui",
                           QString::fromStdString("--logfile=" + second), "-import=task"},
                          true);
    EXPECT_EQ(run.status, 1); // the task is refused
    EXPECT_FALSE(fs::exists(first));
    ASSERT_TRUE(fs::exists(second));
    const std::string log = read_all(second); // written anew
    EXPECT_EQ(log.find("old run"), std::string::npos);
    EXPECT_NE(log.find(" UTC: illegal analysis import method: task\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" UTC: Shutting down.\n")) << log;

    const std::string skipped = (dir / "skipped.log").string();
    run = run_program({"--nostart", "--nogui", QString::fromStdString("--logfile=" + skipped), "-import=task"}, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(skipped));
}

// A recording that would end after 9999-12-31 is refused at its header,
// naming it: once its rows were written dated "10000-01-01", the import
// reported success and the document could not be opened.
TEST(Entry, BatchRefusesARecordingThatWouldEndAfterTheCalendar)
{
    QTemporaryDir tmp;
    const fs::path dir(tmp.path().toStdString());
    synth::Recording r;  // the shortest recording the f10k import takes
    r.format = synth::Format::AuxiXml;  // an SDR Console recording, its start in words
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 125000 * 80;
    r.signal.tones = {{0, 0.3}};
    r.start = synth::UtcTime{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}} + std::chrono::hours(23) +
              std::chrono::minutes(59);
    const fs::path recording = synth::write_recording(dir / "rec", r);
    const fs::path log = dir / "batch.log";
    const ProgramRun run = run_program({"--nogui", QString::fromStdString("--logfile=" + log.string()),
                                        QString::fromStdString("-import=f10k,path=" + (dir / "rec").string())},
                                       false);
    EXPECT_EQ(run.status, 1);
    const std::string text = read_all(log);
    EXPECT_EQ(text.find("generation successful"), std::string::npos) << text;
    EXPECT_NE(text.find(recording.string() + ": not a readable recording (the recording would end after 9999-12-31)"), std::string::npos)
        << text;
    for (const auto& entry : fs::directory_iterator(dir / "rec"))
        EXPECT_NE(entry.path().extension(), ".orl") << entry.path();
}

// A headless batch without a log file: the log on standard error, the path
// of each document written on standard output; a refused task writes no path.
TEST(Entry, HeadlessBatchWithoutLogFileSpeaksOnTheConsole)
{
    QTemporaryDir tmp;
    const fs::path dir(tmp.path().toStdString());
    const fs::path recording = write_short_recording(dir / "rec");
    const fs::path document = recording.parent_path() / (recording.stem().string() + "_f10k.orl");
    const QString task = QString::fromStdString("-import=f10k,path=" + (dir / "rec").string() + ",time_interval_ms=2500");
    for (bool developer : {false, true}) {
        fs::remove(document);
        const ProgramRun run = run_program({"--nogui", task, "-import=nomethod"}, developer);
        EXPECT_EQ(run.status, 1); // the second task is refused
        EXPECT_EQ(run.out, document.string() + "\n");
        EXPECT_TRUE(fs::exists(document));
        EXPECT_NE(run.err.find(" UTC: Batch processing started.\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" UTC: illegal analysis import method: nomethod\n"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(" UTC: Shutting down.\n")) << run.err;
    }
}

// A density that is no text is of another kind than its default: the store
// takes "auto" in its place, where it once ended every start with an error.
TEST(Entry, DensityPreferenceThatIsNotTextCountsAsAuto)
{
    QTemporaryDir home;
    const fs::path folder = fs::path(home.path().toStdString()) / ".ostrela";
    fs::create_directories(folder);
    std::ofstream(folder / "preferences.json") << R"({"gui": {"dpi_scaling": 2}})";
    const ProgramRun run = run_program({"--nostart"}, true, {{"HOME", home.path()}});
    EXPECT_EQ(run.status, 0) << run.err;
}

// A display that no X server serves while this lives: the name a server
// listens on first, the abstract socket "/tmp/.X11-unix/X<n>", held bound
// and not listening, so a client's connection is refused there and no
// server takes the number meanwhile; one whose socket file exists (a server
// on the file alone) is passed over.
class UnservedDisplay {
public:
    UnservedDisplay()
    {
        for (int number = 1000; number < 2000 && fd_ < 0; ++number) {
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            if (fs::exists(name))
                continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address;
            const socklen_t length = machine_lock::address_of(name, address);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                fd_ = fd;
                name_ = ":" + QString::number(number);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if (fd_ < 0)
            throw std::runtime_error("no display number between 1000 and 2000 is free");
    }
    ~UnservedDisplay() { ::close(fd_); }
    UnservedDisplay(const UnservedDisplay&) = delete;
    UnservedDisplay& operator=(const UnservedDisplay&) = delete;

    const QString& name() const { return name_; }

private:
    int fd_ = -1;
    QString name_;
};

TEST(Entry, WithoutADisplayOneLineOnStandardErrorAndStatusOne)
{
    // no display at all, a display nobody serves, a platform that does not exist
    const UnservedDisplay unserved;
    const std::vector<std::vector<std::pair<QString, QString>>> cases = {
        {}, {{"DISPLAY", unserved.name()}}, {{"QT_QPA_PLATFORM", "no-such-platform"}}};
    for (const auto& set : cases) {
        QTemporaryDir home;
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "OSTRELA_DEV", "OSTRELADEBUG"})
            env.remove(name);
        env.insert("HOME", home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
        for (const auto& [k, v] : set)
            env.insert(k, v);
        program.setProcessEnvironment(env);
        // the window, and the batch import's log window
        for (const QStringList& args : {QStringList{}, QStringList{"-import=f10k,path=/nonexistent"}}) {
            program.start(OSTRELA_EXECUTABLE, args);
            ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms()));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 1);
            const std::string err = program.readAllStandardError().toStdString();
            EXPECT_TRUE(err.starts_with("ostrela: no display could be opened (")) << err;
            EXPECT_NE(err.find("--nogui"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_TRUE(err.ends_with("\n"));
            EXPECT_EQ(program.readAllStandardOutput().toStdString(), "");
        }
    }
}
