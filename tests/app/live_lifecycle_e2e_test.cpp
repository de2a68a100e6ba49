// The real program under Xvfb, driven from outside: live listening with the
// SoapySDR test module standing in for a Perseus and with File Monitor, and
// what becomes of documents and their companion files when a session
// starts or halts, when two instances open one document, when a document is
// deleted while open, and when a termination signal comes with the Live
// dialog open.
#include "base/json_writer.h"
#include "window_e2e.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using namespace e2e;
using Json = json_value::Json;

namespace {

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The files of a folder and their sizes.
std::map<std::string, std::uintmax_t> sizes_in(const fs::path& folder)
{
    std::map<std::string, std::uintmax_t> sizes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        sizes[e.path().filename().string()] = fs::file_size(e.path(), ec);
    return sizes;
}

std::uintmax_t recorded_bytes(const fs::path& folder)
{
    std::uintmax_t bytes = 0;
    for (const auto& [name, size] : sizes_in(folder))
        if (fs::path(name).extension() == ".raw")
            bytes += size;
    return bytes;
}

// A home whose receiver is the test module standing in for a Perseus at
// 1 MHz, 125 kHz wide, recording to the analysis buffer in 30-second files,
// with rows of 2.5 s, a location, no sound device and a 1200 x 800 window;
// the module writes every call it takes to `receiver_log`.
struct PerseusHome : Home {
    fs::path root = fs::path(dir.path().toStdString());
    fs::path buffer = root / "buffer";
    fs::path receiver_log = root / "receiver.log";

    PerseusHome() : Home("{}")
    {
        fs::create_directories(buffer);
        fs::create_directories(root / "recordings");
        std::ofstream(preferences())
            << R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}, )"
               R"("import": {"parameters": {"f10k": {"time_interval_ms": 2500}}}, )"
               R"("sdr": {"device": "PERSEUS", "device_settings": {"PERSEUS": )"
               R"({"center_frequency_mhz": 1.0, "bandwidth_mhz": 0.125, "attenuation": 0}}, )"
               R"("recording": {"recording_enabled": false, "buffer_in_ram": false, "buffer_folder": )"
            << json_writer::dumps(buffer.string())
            << R"(, "buffer_limit_gb": 1.0, "buffer_file_minutes": 0.5, "recording_folder": )"
            << json_writer::dumps((root / "recordings").string()) << "}}}";
        std::ofstream(folder / "qth.json")
            << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": "Home", "locator": "JO62"}])";
        null_sound_device();
    }
};

constexpr const char* kPerseusTitle = "Ostrela (Perseus: 1 MHz, 0.125 MHz bandwidth";

class LiveEndToEnd : public WindowEndToEnd {
protected:
    void use_receiver(const PerseusHome& home)
    {
        extra_environment.insert("SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_PLUGINS);
        extra_environment.insert("SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT);
        extra_environment.insert("OSTRELA_TEST_SOAPY_ARGS",
                                 QString::fromStdString("paced=1&log=" + home.receiver_log.string()));
    }
    void press_at(int px, int py) { ASSERT_TRUE(press_in_window(px, py)) << state(); }
    bool title_starts(const std::string& text) const
    {
        const auto w = ostrela_window(*x);
        return w && w->title.rfind(text, 0) == 0;
    }
    // Live, then the dialog's session button: the session starts, or halts.
    void press_session_button()
    {
        ASSERT_NO_FATAL_FAILURE(press_at(kLiveX, kLiveY));
        ASSERT_NO_FATAL_FAILURE(press_at(kSessionX, kSessionY));
    }
    // A note on the station through the picture's context menu, saved with Ctrl+S.
    void note_on_station(const std::string& text)
    {
        const WindowInfo window = *ostrela_window(*x);
        ASSERT_TRUE(wait_for([&] { return station_column(*x, window).has_value(); })) << state();
        const Column column = *station_column(*x, window);
        const int py = (column.top + column.bottom) / 2;
        click_at(column.x, py);
        ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
        // under the menu's title (50 px, 2 px below the pointer) the sixth entry of 30 px: Add Note
        click_at(column.x, py, 3);
        click_at(column.x + 125, py + 2 + 50 + 5 * 30 + 15);
        type(QString::fromStdString(text));
        key("ctrl+s");
    }
    // Seconds from a termination signal until the program has ended.
    double terminate(QProcess& process)
    {
        const auto t0 = Clock::now();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        process.waitForFinished(test_deadline::left_ms());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

Json notes_of(const fs::path& companion)
{
    if (!fs::exists(companion))
        return nullptr;
    return json_writer::load_file(companion)["analysis_9k"]["notebook"]["999"];
}

} // namespace

// "Halt Live Listening Session" stops the receiver: its stream is
// deactivated and closed and the device let go while the window stays, and
// the recording neither grows nor gains a file afterwards.
TEST_F(LiveEndToEnd, HaltingTheSessionStopsTheReceiverAndItsRecording)
{
    PerseusHome home;
    use_receiver(home);
    start(home, {});
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    ASSERT_NO_FATAL_FAILURE(press_session_button());
    ASSERT_TRUE(wait_for([&] { return title_starts(kPerseusTitle); })) << state();
    ASSERT_TRUE(wait_for([&] { return recorded_bytes(home.buffer) > 1000000; })) << state();

    ASSERT_NO_FATAL_FAILURE(press_session_button());
    ASSERT_TRUE(wait_for([&] { return !title_starts(kPerseusTitle); })) << state();
    const auto stopped = [&] {
        const std::string log = read_text(home.receiver_log);
        const auto started = log.rfind("\nactivateStream\n");
        return started != std::string::npos && log.find("deactivateStream", started) != std::string::npos &&
               log.find("closeStream", started) != std::string::npos && log.find("unmake", started) != std::string::npos;
    };
    EXPECT_TRUE(wait_for(stopped)) << read_text(home.receiver_log);
    // what the writer had taken is on disk; from then on nothing comes
    ASSERT_TRUE(steady([&] { return sizes_in(home.buffer); })) << state();
    const auto at_halt = sizes_in(home.buffer);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(sizes_in(home.buffer), at_halt);
    EXPECT_EQ(program.state(), QProcess::Running);

    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 5.0);
    EXPECT_EQ(program.exitCode(), 0);
}

// A note on the document on screen is in its companion file as soon as a
// live session takes the window; a termination signal while the Live
// dialog is open over that session closes the window with its saves,
// asking nothing (the buffered recording would be offered for keeping).
TEST_F(LiveEndToEnd, ANoteOnScreenIsSavedWhenLiveListeningStartsAndATerminationWithTheLiveDialogOpenSaves)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    PerseusHome home;
    use_receiver(home);
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    ASSERT_NO_FATAL_FAILURE(note_on_station("Station ID"));
    ASSERT_NO_FATAL_FAILURE(press_session_button());
    ASSERT_TRUE(wait_for([&] { return title_starts(kPerseusTitle); })) << state();
    const Json notes = notes_of(doc.companion());
    ASSERT_TRUE(notes.is_array()) << notes.dump();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["text"], "Station ID");

    // the session's document is written, then the dialog is opened over it
    const auto session_document = [&]() -> fs::path {
        for (const auto& [name, size] : sizes_in(home.buffer))
            if (fs::path(name).extension() == ".orl")
                return home.buffer / name;
        return {};
    };
    ASSERT_TRUE(wait_for([&] { return !session_document().empty(); })) << state();
    ASSERT_NO_FATAL_FAILURE(press_at(kLiveX, kLiveY));
    const double seconds = terminate(program);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << state();
    EXPECT_LT(seconds, 5.0);
    const auto preferences = json_writer::load_file(home.preferences());
    EXPECT_TRUE(preferences["gui"]["pos"].is_array()) << preferences.dump().substr(0, 300);
    EXPECT_TRUE(fs::exists(fs::path(session_document()).replace_extension(".ori")));
    EXPECT_EQ(notes_of(doc.companion()), notes);
}

// A second File Monitor session on a folder whose first session wrote its
// document writes a document of its own beside it, under the next name,
// and leaves the first one as it was.
TEST_F(LiveEndToEnd, ASecondFileMonitorSessionWritesADocumentOfItsOwn)
{
    QTemporaryDir recordings;
    const fs::path folder = fs::path(recordings.path().toStdString()) / "rec";
    QProcess writer;
    writer.start(OSTRELA_LIVE_FIXTURE, {"--out", QString::fromStdString(folder.string()), "--format", "rcvr", "--rate",
                                        "125000", "--center", "1000000", "--seconds", "600", "--speed", "3", "--tone",
                                        "10000,0.3"});
    ASSERT_TRUE(writer.waitForStarted(test_deadline::left_ms()));
    ASSERT_TRUE(wait_for([&] { return fs::exists(folder) && !fs::is_empty(folder); }));
    const FileMonitorHome home(folder);
    start(home, {});
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    ASSERT_NO_FATAL_FAILURE(press_session_button());
    const fs::path first = folder / "live_20240315_120000_001_f10k.orl";
    ASSERT_TRUE(wait_for([&] { return fs::exists(first); })) << state();
    ASSERT_NO_FATAL_FAILURE(press_session_button());  // halt
    ASSERT_TRUE(wait_for([&] { return title_starts("Ostrela (" + first.string()); })) << state();
    const std::string first_text = read_text(first);

    ASSERT_NO_FATAL_FAILURE(press_session_button());  // a new session on the same folder
    const fs::path second = folder / "live_20240315_120000_001_f10k_1.orl";
    EXPECT_TRUE(wait_for([&] { return fs::exists(second); })) << state();
    EXPECT_EQ(read_text(first), first_text);
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 5.0);
    EXPECT_EQ(program.exitCode(), 0);
    writer.terminate();
    writer.waitForFinished(5000);
    EXPECT_EQ(read_text(first), first_text);
}

// Two instances with one document: the first holds it; the second opens it
// without writing its companion file, so the note the first saved at its
// close is still there after the second has closed.
TEST_F(LiveEndToEnd, TwoInstancesWithOneDocumentLoseNoNote)
{
    boxes_expected = true;  // the second window tells the analysis is in use
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    start(home, {QString::fromStdString(doc.path.string())});
    const std::string title = "Ostrela (" + doc.path.string() + ")";
    ASSERT_TRUE(wait_for([&] { return title_starts(title); })) << state();
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    ASSERT_NO_FATAL_FAILURE(note_on_station("Station ID"));

    QProcess second;
    second.setProcessEnvironment(program.processEnvironment());
    second.setStandardOutputFile(log.filePath("second_out.txt"));
    second.setStandardErrorFile(log.filePath("second_err.txt"));
    second.start(OSTRELA_EXECUTABLE, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(second.waitForStarted(test_deadline::left_ms()));
    const auto both_shown = [&] {
        std::istringstream lines(x->run("wmctrl", {"-l"}));
        int shown = 0;
        for (std::string line; std::getline(lines, line);)
            shown += line.find(title) != std::string::npos;
        return shown == 2;
    };
    ASSERT_TRUE(wait_for(both_shown)) << state();
    // its load is done once it says "Analysis In Use"
    ASSERT_TRUE(wait_for(
        [&] {
            const auto areas = client_areas(*x, second.processId());
            return !areas.empty() && message_box_shown(*x, areas.front());
        }))
        << state();

    terminate(program);
    EXPECT_EQ(program.exitCode(), 0);
    const Json notes = notes_of(doc.companion());
    ASSERT_TRUE(notes.is_array()) << notes.dump();
    ASSERT_EQ(notes.size(), 1u);
    const double ended_after = terminate(second);
    EXPECT_EQ(second.exitCode(), 0) << "ended " << ended_after << " s after the signal; standard error:\n"
                                    << read_text(log.filePath("second_err.txt").toStdString());
    EXPECT_EQ(notes_of(doc.companion()), notes);
}

// A document deleted by another program while it is open: at the close
// nothing is written beside it.
TEST_F(LiveEndToEnd, ADocumentDeletedWhileOpenGetsNoOrphanCompanionFile)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    Home home(kPreferences);
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return title_starts("Ostrela (" + doc.path.string()); })) << state();
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    fs::remove(doc.path);
    // the window has looked: "Analysis Document Gone"
    ASSERT_TRUE(message_box_comes()) << state();
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 5.0);
    EXPECT_EQ(program.exitCode(), 0);
    for (const auto& e : fs::directory_iterator(doc.folder))
        EXPECT_NE(e.path().extension(), ".ori") << e.path();
}
