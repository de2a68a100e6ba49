// Shared pieces of the end-to-end tests of the real program: documents and
// homes made for them, the window as X sees it, its pixels, and a fixture
// that starts the program and closes it through the window manager.
#pragma once

#include "base/json_writer.h"
#include "short_recording.h"
#include "synth.h"
#include "test_deadline.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A folder with the short recording and its analysis, made by the program's
// own batch importer.
struct Document {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / "rec";
    fs::path path;

    Document()
    {
        write_short_recording(folder);
        QProcess import;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        import.setProcessEnvironment(env);
        import.start(OSTRELA_EXECUTABLE,
                     {"--nogui", "--logfile=" + dir.path() + "/batch.log",
                      QString::fromStdString("-import=f10k,path=" + folder.string())});
        import.waitForFinished(test_deadline::left_ms());
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".orl")
                path = e.path();
    }
};

// A home folder whose preferences hold `preferences`.
struct Home {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / ".ostrela";
    explicit Home(const std::string& preferences)
    {
        fs::create_directories(folder);
        std::ofstream(folder / "preferences.json") << preferences;
    }
    fs::path preferences() const { return folder / "preferences.json"; }
    // ALSA's null device as the sound device: the output stage has a device to
    // play to where the machine has none (it takes the audio as fast as it comes).
    void null_sound_device() const
    {
        std::ofstream(fs::path(dir.path().toStdString()) / ".asoundrc") << "pcm.!default { type null }\n";
    }
};

struct WindowInfo {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    std::string title;
};

// The program's window as the window manager lists it.
inline std::optional<WindowInfo> ostrela_window(const XSession& x)
{
    std::istringstream lines(x.run("wmctrl", {"-lG"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, desktop, host;
        WindowInfo w;
        fields >> id >> desktop >> w.x >> w.y >> w.width >> w.height >> host;
        std::getline(fields >> std::ws, w.title);
        if (w.title.rfind("Ostrela", 0) == 0)
            return w;
    }
    return std::nullopt;
}

// Waits until `done` answers true; false only once the test's own time is
// up (test_deadline.h): everything waited for must come.
template <class Done>
bool wait_for(Done done)
{
    while (!done()) {
        if (test_deadline::passed())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits until `look` gives the same answer on two looks `apart` seconds
// apart, so what it looks at has stopped changing; false if it never does
// in the test's time.
template <class Look>
bool steady(Look look, double apart = 1)
{
    auto last = look();
    return wait_for([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(apart));
        auto now = look();
        const bool same = now == last;
        last = std::move(now);
        return same;
    });
}

// The text of /proc/<pid>/stat; empty once the process has gone (its files
// then fail to read).
inline std::string stat_of(const std::string& pid)
{
    try {
        std::ifstream stat("/proc/" + pid + "/stat");
        return std::string((std::istreambuf_iterator<char>(stat)), {});
    } catch (const std::exception&) {
        return {};
    }
}

// A process that has ended but not been waited for (a zombie) counts as gone.
inline bool alive(int pid)
{
    const std::string text = stat_of(std::to_string(pid));
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The process and every process below it.
inline std::set<int> process_tree(int root)
{
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator("/proc", ignored)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string text = stat_of(name);
            const auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            int parent = 0;
            rest >> state >> parent;
            if (tree.count(parent) && tree.insert(std::stoi(name)).second)
                grew = true;
        }
    }
    return tree;
}

// Shared memory segments a process of the set made and left.
inline std::vector<std::string> segments_of(const std::set<int>& pids)
{
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("/dev/shm"))
        for (int pid : pids)
            if (e.path().filename().string().rfind("ostrela-shm-" + std::to_string(pid) + "-", 0) == 0)
                left.push_back(e.path().string());
    return left;
}

// The screen as xwd dumps it; empty when its pixels are not of 24 or 32 bits.
class Screen {
public:
    explicit Screen(const XSession& x) : dump_(x.run("xwd", {"-root", "-silent"}))
    {
        if (dump_.size() < 100)
            return;
        const std::uint32_t header = field(0), colors = field(19);
        width_ = field(4);
        height_ = field(5);
        byte_order_ = field(7);
        bytes_ = field(11) / 8;
        line_ = field(12);
        start_ = header + colors * 12;
        if ((bytes_ != 3 && bytes_ != 4) || line_ < width_ * bytes_ ||
            start_ + std::size_t(line_) * height_ > dump_.size())
            width_ = height_ = 0;
    }
    bool valid() const { return width_ > 0; }
    int width() const { return static_cast<int>(width_); }
    int height() const { return static_cast<int>(height_); }
    // Red, green and blue of a point of the screen.
    std::array<int, 3> at(int x, int y) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(dump_.data()) + start_ +
                        static_cast<std::size_t>(y) * line_ + static_cast<std::size_t>(x) * bytes_;
        // LSBFirst: blue, green, red (, pad); MSBFirst: (pad,) red, green, blue
        const bool lsb = byte_order_ == 0;
        return {lsb ? p[2] : p[bytes_ - 3], lsb ? p[1] : p[bytes_ - 2], lsb ? p[0] : p[bytes_ - 1]};
    }
    // The points of the window's rectangle whose red, green, blue match.
    template <class Matches>
    std::vector<std::pair<int, int>> points(const WindowInfo& w, Matches matches) const
    {
        std::vector<std::pair<int, int>> found;
        for (int y = std::max(0, w.y); y < std::min<int>(height_, w.y + w.height); ++y)
            for (int x = std::max(0, w.x); x < std::min<int>(width_, w.x + w.width); ++x) {
                const auto [r, g, b] = at(x, y);
                if (matches(r, g, b))
                    found.emplace_back(x, y);
            }
        return found;
    }

    // The window's rectangle as a picture.
    QImage image(const WindowInfo& w) const
    {
        QImage picture(std::max(0, w.width), std::max(0, w.height), QImage::Format_RGB32);
        picture.fill(Qt::black);
        for (int y = std::max(0, w.y); y < std::min<int>(height_, w.y + w.height); ++y)
            for (int x = std::max(0, w.x); x < std::min<int>(width_, w.x + w.width); ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(dump_.data()) + start_ +
                                static_cast<std::size_t>(y) * line_ + static_cast<std::size_t>(x) * bytes_;
                const bool lsb = byte_order_ == 0;
                const int b = lsb ? p[0] : p[bytes_ - 1], g = lsb ? p[1] : p[bytes_ - 2], r = lsb ? p[2] : p[bytes_ - 3];
                picture.setPixel(x - w.x, y - w.y, qRgb(r, g, b));
            }
        return picture;
    }

private:
    std::uint32_t field(int i) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(dump_.data()) + 4 * i;
        return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }

    std::string dump_;
    std::uint32_t width_ = 0, height_ = 0, byte_order_ = 0, bytes_ = 0, line_ = 0;
    std::size_t start_ = 0;
};

// Clearly green: the picture's highlight colour, which nothing else of the
// window uses.
inline bool green(int r, int g, int b) { return g > 120 && g > r + 60 && g > b + 60; }
// White or near it: text and traces drawn light on the dark panels.
inline bool white(int r, int g, int b) { return r > 200 && g > 200 && b > 200; }
// The crosshair's see-through cyan: green and blue raised alike over red.
inline bool cyan(int r, int g, int b) { return g > r + 40 && b > r + 40 && std::abs(g - b) < 24; }

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return right < left; }
};

// The bounds of the points of the area whose colour matches; empty without one.
template <class Matches>
Box bounds(const XSession& x, const WindowInfo& area, Matches matches)
{
    Box box{area.x + area.width, area.y + area.height, area.x - 1, area.y - 1};
    for (const auto& [px, py] : Screen(x).points(area, matches)) {
        box.left = std::min(box.left, px);
        box.right = std::max(box.right, px);
        box.top = std::min(box.top, py);
        box.bottom = std::max(box.bottom, py);
    }
    return box;
}

// The rule under a popup's title (a message box's too).
inline bool popup_rule(int r, int g, int b)
{
    return std::abs(r - 47) < 6 && std::abs(g - 167) < 6 && std::abs(b - 212) < 6;
}

// Whether the window is drawn with no popup over it: its menu bar bright (a
// popup's scrim darkens the whole window to 30 %, and a window not drawn yet
// shows black) and no popup's title rule in it.
inline bool popup_free(const XSession& x, const WindowInfo& w)
{
    const Screen screen(x);
    const auto bright = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
    return screen.valid() && screen.points(WindowInfo{w.width, 50, w.x, w.y, ""}, bright).size() > 2000 &&
           screen.points(w, popup_rule).empty();
}

// Whether a message box is over the window: a popup's title rule, and under
// the popup's scrim its buttons bright (the start-up popup has none).
inline bool message_box_shown(const XSession& x, const WindowInfo& w)
{
    const Screen screen(x);
    const auto bright = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
    return screen.valid() && screen.points(w, popup_rule).size() > 100 && screen.points(w, bright).size() > 5000;
}

// The left edge of the Database panel's list, whose green title strip is
// `title`: right of the black bar (3 pixels) after the location column,
// 120 wide, or 240 where its buttons stand in two columns; none unseen.
inline std::optional<int> database_list_left(const XSession& x, const Box& title)
{
    const Screen screen(x);
    if (!screen.valid())
        return std::nullopt;
    const int y = title.bottom + 1 + 3 + 10;  // in the sort row, beside the column
    for (int px = title.left + 100, run = 0; px < title.right; ++px) {
        run = screen.at(px, y) == std::array<int, 3>{0, 0, 0} ? run + 1 : 0;
        if (run == 3)
            return px + 1;
    }
    return std::nullopt;
}

// The log editor's title bar, RGBA (0.1, 0.1, 0.6, 1): its top left is the editor's.
inline bool log_editor_title(int r, int g, int b)
{
    return r >= 20 && r <= 32 && g >= 20 && g <= 32 && b >= 146 && b <= 160;
}
// The log editor's size and its "Save Log" of a new log from its top left.
constexpr int kLogEditorWidth = 720, kLogEditorHeight = 425;
constexpr int kLogEditorNewSaveX = 538, kLogEditorButtonsY = 404;

template <class Matches>
long count(const XSession& x, const WindowInfo& w, Matches matches)
{
    const Screen screen(x);
    return screen.valid() ? static_cast<long>(screen.points(w, matches).size()) : -1;
}

// A window of 1130 x 774, the size the places of controls below are taken in.
constexpr const char* kPreferences = R"({"update": {"enable": "no"}, "gui": {"size": [1130, 774]}})";

// The folder's recordings (the batch importer takes its WAV recordings, or
// the one file `recording` names) imported with the 9 kHz raster by the batch
// importer, with `dir` as home (its log in dir/batch.log): the new analysis,
// or an empty path when the import failed.
// With a QTH name the analysis is made at that receiving location.
inline fs::path import_f9k(const QTemporaryDir& dir, const fs::path& folder, const fs::path& recording = {},
                           const std::string& qth = {})
{
    QProcess import;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    import.setProcessEnvironment(env);
    const fs::path imported = recording.empty() ? folder : recording;
    std::string command = "-import=f9k,path=" + imported.string();
    if (!qth.empty()) {
        const fs::path program_dir = fs::path(dir.path().toStdString()) / ".ostrela";
        fs::create_directories(program_dir);
        std::ofstream(program_dir / "qth.json") << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": ")"
                                                << qth << R"("}])";
        command += ",qth=" + qth;
    }
    import.start(OSTRELA_EXECUTABLE,
                 {"--nogui", "--logfile=" + dir.path() + "/batch.log", QString::fromStdString(command)});
    import.waitForFinished(test_deadline::left_ms());
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".orl")
            return e.path();
    return {};
}

// What the batch importer logged with `dir` as home.
inline std::string import_log(const QTemporaryDir& dir)
{
    std::ifstream in(dir.path().toStdString() + "/batch.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The recordings of demodulated audio of 999 kHz in the folder.
inline std::vector<fs::path> audio_recordings_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("0999kHz__", 0) == 0)
            found.push_back(e.path());
    return found;
}

// Ten minutes at 48 kHz around 1 MHz with one station, its carrier on 999
// kHz (or `carrier_offset_hz` above it) with a 1 kHz tone on both sidebands,
// imported with the 9 kHz raster: the station's column is the only green
// one of the picture.
struct StationDocument {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / "rec";
    fs::path path;

    explicit StationDocument(double carrier_offset_hz = 0)
        : StationDocument({{-1000, 0.125}, {1000, 0.125}}, carrier_offset_hz)
    {
    }
    // The carrier with these (offset Hz from it, amplitude) tones beside it,
    // made at the receiving location `qth` when one is named; ten minutes
    // unless `seconds` says otherwise.
    explicit StationDocument(const std::vector<synth::Tone>& beside_carrier, double carrier_offset_hz = 0,
                             const std::string& qth = {}, int seconds = 600)
    {
        synth::Recording r;
        r.format = synth::Format::AuxiXml;
        r.signal.sampling_rate_hz = 48000;
        r.signal.frames = 48000 * std::int64_t(seconds);
        const double carrier = -1000 + carrier_offset_hz;
        r.signal.tones = {{carrier, 0.5}};
        for (const auto& tone : beside_carrier)
            r.signal.tones.push_back({carrier + tone.frequency_hz, tone.amplitude});
        r.signal.noise_rms = 0.001;
        synth::write_recording(folder, r);
        path = import_f9k(dir, folder, {}, qth);
    }
    fs::path companion() const { return fs::path(path).replace_extension(".ori"); }
    // The recordings of demodulated audio made beside the analysis.
    std::vector<fs::path> audio_recordings() const { return audio_recordings_in(folder); }
};

// A home whose sound device is ALSA's null device.
struct SoundHome : Home {
    SoundHome() : Home(kPreferences) { null_sound_device(); }
};

// A home whose sound device plays at the pace of a sound card: ALSA's
// default device is the null sink of a PulseAudio daemon of the home's own
// (ALSA's null device takes the audio as fast as the chain makes it, some
// ninety times real time, where the analyzer beside the player drops what it
// cannot keep up with). `ready()` says whether the daemon came up.
struct RealTimeSoundHome : Home {
    QProcess daemon;
    fs::path socket = fs::path(dir.path().toStdString()) / "pulse" / "native";

    explicit RealTimeSoundHome(const std::string& preferences = kPreferences) : Home(preferences)
    {
        fs::create_directories(socket.parent_path());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(socket.parent_path().string()));
        daemon.setProcessEnvironment(env);
        // what it says goes to a file: a full pipe nobody reads would stop it
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.setStandardErrorFile(QString::fromStdString((socket.parent_path() / "daemon.log").string()));
        daemon.start("pulseaudio", {"--system=false", "--exit-idle-time=-1", "-n", "--daemonize=no",
                                    "--use-pid-file=no", "--disable-shm=yes", "--load=module-null-sink sink_name=card",
                                    QString::fromStdString("--load=module-native-protocol-unix socket=" +
                                                           socket.string() + " auth-anonymous=1")});
        daemon.waitForStarted(test_deadline::left_ms());
        const std::string server = "unix:" + socket.string();
        std::ofstream(fs::path(dir.path().toStdString()) / ".asoundrc")
            << "pcm.!default { type pulse server \"" << server << "\" }\n"
            << "ctl.!default { type pulse server \"" << server << "\" }\n";
        // answers once it takes clients
        wait_for(
            [&] {
                if (daemon.state() == QProcess::NotRunning)
                    return true;
                QProcess info;
                auto client = QProcessEnvironment::systemEnvironment();
                client.insert("PULSE_SERVER", QString::fromStdString(server));
                info.setProcessEnvironment(client);
                info.start("pactl", {"info"});
                return info.waitForFinished(test_deadline::left_ms()) && info.exitCode() == 0;
            });
    }
    ~RealTimeSoundHome()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(10000)) {
            daemon.kill();
            daemon.waitForFinished(10000);
        }
    }
    bool ready() const { return daemon.state() == QProcess::Running; }
    // What the daemon said, for failures.
    std::string said() const
    {
        std::ifstream in(socket.parent_path() / "daemon.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

// A home whose File Monitor watches `folder` with the 10 kHz analysis, in a
// 1200 x 800 window, with a location and no sound device.
struct FileMonitorHome : Home {
    explicit FileMonitorHome(const fs::path& folder)
        : Home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}, "sdr": {"device": "FILE_MONITOR", )"
               R"("device_settings": {"FILE_MONITOR": {"analysis_type": "f10k", "monitor_path": )" +
               json_writer::dumps(folder.string()) + "}}}}")
    {
        std::ofstream(this->folder / "qth.json")
            << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": "Home", "locator": "JO62"}])";
        null_sound_device();
    }
};

// Places in a 1200 x 800 window: Live in the menu bar; the Live dialog's
// session button (Start, or Halt while a session runs).
constexpr int kLiveX = 40, kLiveY = 22;
constexpr int kSessionX = 525, kSessionY = 698;

// The client areas of the program's windows, from X itself; of the windows
// of process `pid` only, when one is named.
inline std::vector<WindowInfo> client_areas(const XSession& x, std::optional<qint64> pid = std::nullopt)
{
    std::vector<WindowInfo> areas;
    std::istringstream ids(x.run("xdotool", pid ? QStringList{"search", "--onlyvisible", "--pid", QString::number(*pid)}
                                                : QStringList{"search", "--onlyvisible", "--name", "^Ostrela"}));
    for (std::string id; std::getline(ids, id);) {
        std::istringstream out(x.run("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(id)}));
        std::map<std::string, int> v;
        for (std::string line; std::getline(out, line);)
            if (const auto eq = line.find('='); eq != std::string::npos && line.substr(0, eq) != "SCREEN")
                v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        areas.push_back(WindowInfo{v["WIDTH"], v["HEIGHT"], v["X"], v["Y"], id});
    }
    return areas;
}

// The client area of the main window at 1130 x 774.
inline std::optional<WindowInfo> client_area(const XSession& x)
{
    for (const WindowInfo& w : client_areas(x))
        if (w.width == 1130 && w.height == 774)
            return WindowInfo{w.width, w.height, w.x, w.y, ""};
    return std::nullopt;
}

// The largest client area of the program's windows (the main window's).
inline std::optional<WindowInfo> main_client_area(const XSession& x)
{
    std::optional<WindowInfo> largest;
    for (const WindowInfo& w : client_areas(x))
        if (!largest || w.width * w.height > largest->width * largest->height)
            largest = w;
    return largest;
}

// The player marker's ring.
inline bool orange(int r, int g, int b) { return r > 200 && g > 70 && g < 140 && b < 60; }

struct Centre {
    double x = 0, y = 0;
    std::size_t n = 0;
};
template <class Matches>
Centre centre_of(const XSession& x, const WindowInfo& w, Matches matches)
{
    Centre c;
    for (const auto& [px, py] : Screen(x).points(w, matches)) {
        c.x += px;
        c.y += py;
        ++c.n;
    }
    if (c.n) {
        c.x /= double(c.n);
        c.y /= double(c.n);
    }
    return c;
}

// The green column of the station (or the column of the colour that
// `matches` accepts): its middle x and the rows it spans.
struct Column {
    int x = 0, top = 0, bottom = 0;
};
template <class Matches>
std::optional<Column> station_column(const XSession& x, const WindowInfo& w, Matches matches)
{
    const auto points = Screen(x).points(w, matches);
    // the points of the screen columns holding at least half as many as the
    // fullest one, and two or more: a line across (the top edge of the live
    // strip) adds one to many columns and is left out
    std::map<int, int> per_x;
    for (const auto& point : points)
        ++per_x[point.first];
    int fullest = 0;
    for (const auto& [px, n] : per_x)
        fullest = std::max(fullest, n);
    std::vector<int> xs, ys;
    for (const auto& [px, py] : points)
        if (per_x[px] >= 2 && 2 * per_x[px] >= fullest) {
            xs.push_back(px);
            ys.push_back(py);
        }
    if (xs.size() < 50)
        return std::nullopt;
    std::sort(xs.begin(), xs.end());
    return Column{xs[xs.size() / 2], *std::min_element(ys.begin(), ys.end()), *std::max_element(ys.begin(), ys.end())};
}
inline std::optional<Column> station_column(const XSession& x, const WindowInfo& w)
{
    return station_column(x, w, green);
}

// 16-bit PCM of a WAV file being written: the samples after the data chunk's
// header up to the end of the file, first channel; its rate.
inline std::pair<std::vector<double>, int> wav_samples(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto u16 = [&](std::size_t at) { return int((unsigned char)bytes[at]) | int((unsigned char)bytes[at + 1]) << 8; };
    const auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    int channels = 0, rate = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            channels = u16(at + 10);
            rate = int(u32(at + 12));
            bits = u16(at + 22);
        } else if (id == "data") {
            std::vector<double> samples;
            if (bits != 16 || channels < 1)
                return {};
            for (std::size_t s = at + 8; s + 2 * channels <= bytes.size(); s += 2 * channels)
                samples.push_back(std::int16_t(u16(s)) / 32768.0);
            return {samples, rate};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Power of the samples at `hz` (Goertzel).
inline double power_at(const std::vector<double>& samples, std::size_t from, std::size_t count, int rate, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i) {
        const double s = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The clock time a recording's name carries (..._YYYYmmdd_HHMMSS.wav) in
// seconds of the day.
inline int seconds_of_name(const fs::path& path)
{
    const std::string stem = path.stem().string();
    const std::string hms = stem.substr(stem.size() - 6);
    return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(2, 2)) * 60 + std::stoi(hms.substr(4, 2));
}

// Offsets from the client area's top-right corner of the player column's
// controls in the minimum-size window.
constexpr int kRecorderSwitchFromRight = 227, kRecorderSwitchY = 665;
constexpr int kPlayPauseFromRight = 299, kPlayPauseY = 252;

constexpr int kFsamFromRight = 211, kFsamY = 408;

// What tesseract reads in the picture `file`, with its `options`.
inline std::string tesseract_text(const QString& file, const QStringList& options = {})
{
    QProcess ocr;
    // one thread: tesseract's OpenMP threads spin for their peers, and on a
    // machine whose cores are all busy a line took two minutes so
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("OMP_THREAD_LIMIT", "1");
    ocr.setProcessEnvironment(env);
    ocr.start("tesseract", QStringList{file, "stdout"} + options);
    ocr.waitForFinished(test_deadline::left_ms());
    return ocr.readAllStandardOutput().toStdString();
}

class WindowEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto tool = XSession::missing_tool())
            GTEST_SKIP() << *tool << " is not installed (scripts/install-deps)";
        x = std::make_unique<XSession>(screen_geometry);
        ASSERT_TRUE(x->running()) << x->problem();
    }
    void start(const Home& home, const QStringList& arguments)
    {
        auto env = x->environment();
        env.insert("HOME", QString::fromStdString(home.dir.path().toStdString()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
        env.insert("OSTRELA_BOX_LOG", log.filePath("boxes.txt"));  // each box it shows, one line
        env.insert(extra_environment);
        program.setProcessEnvironment(env);
        // written to a file: a full pipe nobody reads would stop the program
        program.setStandardOutputFile(log.filePath("out.txt"));
        program.setStandardErrorFile(log.filePath("err.txt"));
        if (launcher.isEmpty())
            program.start(OSTRELA_EXECUTABLE, arguments);
        else
            program.start(launcher.front(), launcher.mid(1) + QStringList{OSTRELA_EXECUTABLE} + arguments);
        ASSERT_TRUE(program.waitForStarted(test_deadline::left_ms()));
    }
    // What the program wrote and what the window manager lists, for failures.
    std::string state() const
    {
        std::ifstream err(log.filePath("err.txt").toStdString());
        return "windows:\n" + x->run("wmctrl", {"-l"}) + "program: " + (program.state() == QProcess::Running ? "running" : "ended") +
               "\nstandard error:\n" + std::string((std::istreambuf_iterator<char>(err)), {});
    }
    // The screen's text as tesseract reads it (empty without tesseract): what
    // a window no pixel test knows says, for failures.
    std::string screen_text() const
    {
        if (QStandardPaths::findExecutable("tesseract").isEmpty())
            return "";
        const Screen screen(*x);
        const QString file = log.filePath("screen.png");
        screen.image(WindowInfo{screen.width(), screen.height(), 0, 0, ""}).save(file);
        return tesseract_text(file);
    }
    // Closes the window through the window manager; the seconds until every
    // process of the program has ended. A process that outlives the close,
    // or the crash report shown in the window's place, fails the test with
    // what the screen says.
    double close_through_window_manager(std::set<int>& pids)
    {
        pids = process_tree(static_cast<int>(program.processId()));
        const auto t0 = Clock::now();
        x->run("wmctrl", {"-c", "Ostrela"});
        const auto ended = [&] { return std::none_of(pids.begin(), pids.end(), alive); };
        auto looked = t0;
        wait_for([&] {
            if (ended())
                return true;
            if (Clock::now() - looked < std::chrono::milliseconds(500))
                return false;
            looked = Clock::now();
            return x->run("wmctrl", {"-l"}).find("CrashNotifier") != std::string::npos;
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (ended())
            program.waitForFinished(test_deadline::left_ms());
        else
            ADD_FAILURE() << "the program did not end at the close\n" << state() << "screen:\n" << screen_text();
        return seconds;
    }
    // The X window of the program's first window; empty without one.
    std::string window_id() const
    {
        std::string id;
        std::istringstream(x->run("wmctrl", {"-l"})) >> id;
        return id;
    }
    // Waits until the program has handled what it was sent so far, what it
    // drew of that is on the screen (XSession::settle), and what it put off
    // for a moment has run too: the program's own short delays (a popup
    // gives its field the focus 50 ms after it opens) have passed once the
    // first answer has come, and the second answer comes after them. False
    // when it shows no window or does not answer within a minute.
    bool settle() const
    {
        const std::string id = window_id();
        if (id.empty())
            return false;
        const auto window = static_cast<std::uint32_t>(std::stoul(id, nullptr, 16));
        if (!x->settle(window))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return x->settle(window);
    }
    // The program's window on the screen, drawn, its start-up popup gone (it
    // stays 1.5 s, longer on a loaded machine); its client area.
    void wait_for_start(WindowInfo& window)
    {
        ASSERT_TRUE(wait_for([&] { return main_client_area(*x).has_value(); })) << state();
        ASSERT_TRUE(wait_for(
            [&] {
                const auto area = main_client_area(*x);
                return area && popup_free(*x, *area);
            }))
            << state();
        window = *main_client_area(*x);
    }
    void wait_for_start()
    {
        WindowInfo ignored;
        wait_for_start(ignored);
    }
    // Whether a message box comes over the program's main window (or over
    // `area`): the boxes it showed until then are expected.
    bool message_box_comes() const
    {
        return box_comes([&] {
            const auto area = main_client_area(*x);
            return area && message_box_shown(*x, *area);
        });
    }
    bool message_box_comes_over(const WindowInfo& area) const
    {
        return box_comes([&] { return message_box_shown(*x, area); });
    }
    // The message boxes the program showed so far, "<title>: <text>" each.
    std::vector<std::string> boxes_shown() const
    {
        std::vector<std::string> lines;
        std::ifstream boxes(log.filePath("boxes.txt").toStdString());
        for (std::string line; std::getline(boxes, line);)
            lines.push_back(line);
        return lines;
    }
    template <class Shown>
    bool box_comes(Shown shown) const
    {
        const bool came = e2e::wait_for(shown);
        boxes_met_ = boxes_shown().size();
        return came;
    }
    // As e2e::wait_for, but a message box the test did not expect (shown
    // after those met, unless boxes_expected) ends the wait at once, failed
    // with what the box says.
    template <class Done>
    bool wait_for(Done done) const
    {
        std::optional<std::string> met;
        const bool came = e2e::wait_for([&] {
            if (done())
                return true;
            if (boxes_expected)
                return false;
            const auto boxes = boxes_shown();
            if (boxes.size() <= boxes_met_)
                return false;
            met = boxes[boxes_met_];
            return true;
        });
        if (met)
            ADD_FAILURE() << "a message box came: " << *met;
        return came && !met;
    }
    // Input as a user's, each once the program has handled it: a click of
    // `button` at (px, py) of the screen, `times` over; keys; typed text.
    void click_at(int px, int py, int button = 1, int times = 1) const
    {
        x->run("xdotool", {"mousemove", QString::number(px), QString::number(py), "click", "--repeat",
                           QString::number(times), "--delay", "80", QString::number(button)});
        settle();
    }
    void key(const QString& keys) const
    {
        x->run("xdotool", {"key", keys});
        settle();
    }
    void type(const QString& text) const
    {
        x->run("xdotool", {"type", "--delay", "30", text});
        settle();
    }
    // A left click at (px, py) of the window, as a user's, once the program
    // has handled it; false without a window.
    bool press_in_window(int px, int py) const
    {
        const std::string id = window_id();
        if (id.empty())
            return false;
        x->run("xdotool", {"mousemove", "--window", QString::fromStdString(id), QString::number(px),
                           QString::number(py), "click", "1"});
        return settle();
    }
    // The station's document on screen; the client area.
    void show_station(const Home& home, const StationDocument& doc, WindowInfo& window)
    {
        start(home, {QString::fromStdString(doc.path.string())});
        ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); })) << state();
        window = *client_area(*x);
        ASSERT_TRUE(wait_for([&] { return station_column(*x, window).has_value(); })) << state();
    }
    // The same, for a window that is there.
    void press(int px, int py) const { press_in_window(px, py); }
    // The document on screen; its place.
    void show_document(const Home& home, const Document& doc, WindowInfo& window)
    {
        start(home, {QString::fromStdString(doc.path.string())});
        ASSERT_TRUE(wait_for([&] { auto w = ostrela_window(*x); return w && w->title.rfind("Ostrela (", 0) == 0; }))
            << state();
        window = *ostrela_window(*x);
        ASSERT_TRUE(wait_for([&] { return count(*x, window, green) > 0; }));
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    std::unique_ptr<XSession> x;
    QProcess program;
    QTemporaryDir log;
    // added to the program's environment by start()
    QProcessEnvironment extra_environment;
    // the X server's screen, set before SetUp
    QString screen_geometry = "1600x1000x24";
    // a command start() runs the program through (it ends by running the
    // program in its own process, so processId() stays the program's)
    QStringList launcher;
    // whether the test meets message boxes it does not wait for with
    // message_box_comes (the waits then take no box for a failure)
    bool boxes_expected = false;
    mutable std::size_t boxes_met_ = 0;  // the boxes shown that were expected
};

} // namespace e2e
