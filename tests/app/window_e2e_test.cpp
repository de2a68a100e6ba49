// The real program under Xvfb with a window manager, driven from outside as
// a user's desktop would: the title, the size, the picture on screen, the
// crosshair under the pointer, and a close through the window manager that
// ends every process and segment.
#include "base/json_writer.h"
#include "short_recording.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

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
        import.waitForFinished(60000);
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
};

struct WindowInfo {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    std::string title;
};

// The program's window as the window manager lists it.
std::optional<WindowInfo> ostrela_window(const XSession& x)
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

template <class Done>
bool wait_for(Done done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The text of /proc/<pid>/stat; empty once the process has gone (its files
// then fail to read).
std::string stat_of(const std::string& pid)
{
    try {
        std::ifstream stat("/proc/" + pid + "/stat");
        return std::string((std::istreambuf_iterator<char>(stat)), {});
    } catch (const std::exception&) {
        return {};
    }
}

// A process that has ended but not been waited for (a zombie) counts as gone.
bool alive(int pid)
{
    const std::string text = stat_of(std::to_string(pid));
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The process and every process below it.
std::set<int> process_tree(int root)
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
std::vector<std::string> segments_of(const std::set<int>& pids)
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
    // The points of the window's rectangle whose red, green, blue match.
    template <class Matches>
    std::vector<std::pair<int, int>> points(const WindowInfo& w, Matches matches) const
    {
        std::vector<std::pair<int, int>> found;
        for (int y = std::max(0, w.y); y < std::min<int>(height_, w.y + w.height); ++y)
            for (int x = std::max(0, w.x); x < std::min<int>(width_, w.x + w.width); ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(dump_.data()) + start_ +
                                static_cast<std::size_t>(y) * line_ + static_cast<std::size_t>(x) * bytes_;
                // LSBFirst: blue, green, red (, pad); MSBFirst: (pad,) red, green, blue
                const bool lsb = byte_order_ == 0;
                const int b = lsb ? p[0] : p[bytes_ - 1], g = lsb ? p[1] : p[bytes_ - 2], r = lsb ? p[2] : p[bytes_ - 3];
                if (matches(r, g, b))
                    found.emplace_back(x, y);
            }
        return found;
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
bool green(int r, int g, int b) { return g > 120 && g > r + 60 && g > b + 60; }
// The crosshair's see-through cyan: green and blue raised alike over red.
bool cyan(int r, int g, int b) { return g > r + 40 && b > r + 40 && std::abs(g - b) < 24; }

template <class Matches>
long count(const XSession& x, const WindowInfo& w, Matches matches)
{
    const Screen screen(x);
    return screen.valid() ? static_cast<long>(screen.points(w, matches).size()) : -1;
}

class WindowEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto tool = XSession::missing_tool())
            GTEST_SKIP() << *tool << " is not installed (scripts/install-deps)";
        x = std::make_unique<XSession>();
        ASSERT_TRUE(x->running()) << "no X server could be started";
    }
    void start(const Home& home, const QStringList& arguments)
    {
        auto env = x->environment();
        env.insert("HOME", QString::fromStdString(home.dir.path().toStdString()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
        program.setProcessEnvironment(env);
        // written to a file: a full pipe nobody reads would stop the program
        program.setStandardOutputFile(log.filePath("out.txt"));
        program.setStandardErrorFile(log.filePath("err.txt"));
        program.start(OSTRELA_EXECUTABLE, arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    // What the program wrote and what the window manager lists, for failures.
    std::string state() const
    {
        std::ifstream err(log.filePath("err.txt").toStdString());
        return "windows:\n" + x->run("wmctrl", {"-l"}) + "program: " + (program.state() == QProcess::Running ? "running" : "ended") +
               "\nstandard error:\n" + std::string((std::istreambuf_iterator<char>(err)), {});
    }
    // Closes the window through the window manager; the seconds until every
    // process of the program has ended.
    double close_through_window_manager(std::set<int>& pids)
    {
        pids = process_tree(static_cast<int>(program.processId()));
        const auto t0 = Clock::now();
        x->run("wmctrl", {"-c", "Ostrela"});
        wait_for([&] { return std::none_of(pids.begin(), pids.end(), alive); }, 10);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        program.waitForFinished(10000);
        return seconds;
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
};

constexpr const char* kPreferences = R"({"update": {"enable": "no"}, "gui": {"size": [1000, 700]}})";

} // namespace

TEST_F(WindowEndToEnd, DocumentOnTheCommandLineIsShownAndTheCloseEndsEverything)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    Home home(kPreferences);
    start(home, {QString::fromStdString(doc.path.string())});
    const std::string title = "Ostrela (" + doc.path.string() + ")";
    ASSERT_TRUE(wait_for([&] { auto w = ostrela_window(*x); return w && w->title == title; }, 15)) << state();
    const auto window = *ostrela_window(*x);
    EXPECT_EQ(window.width, 1130);
    EXPECT_EQ(window.height, 774);
    // the picture shows once the start-up popup has gone
    EXPECT_TRUE(wait_for([&] { return count(*x, window, green) > 0; }, 10));
    // the rightmost 350 columns are the player's, outside the picture
    WindowInfo player_column = window;
    player_column.x = window.x + window.width - 350;
    player_column.width = 350;
    EXPECT_EQ(count(*x, player_column, green), 0);

    // the pointer over a channel of the picture draws the crosshair across
    // it, on the channel's column; away from the window it goes
    x->run("xdotool", {"mousemove", "0", "0"});
    EXPECT_TRUE(wait_for([&] { return count(*x, window, cyan) == 0; }, 5)) << count(*x, window, cyan);
    const auto highlights = Screen(*x).points(window, green);
    ASSERT_FALSE(highlights.empty());
    const int px = highlights[highlights.size() / 2].first, py = highlights[highlights.size() / 2].second;
    x->run("xdotool", {"mousemove", QString::number(px), QString::number(py)});
    // the fullest column and row of cyan: the channel's middle, the pointer's row
    const auto crosshair = [&] {
        std::map<int, int> columns, rows;
        for (const auto& [cx, cy] : Screen(*x).points(window, cyan)) {
            ++columns[cx];
            ++rows[cy];
        }
        const auto fullest = [](const std::map<int, int>& counts) {
            return std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; });
        };
        if (columns.empty())
            return false;
        const auto column = fullest(columns), row = fullest(rows);
        return column->second > 100 && std::abs(column->first - px) <= 10 && row->second > 100 &&
               std::abs(row->first - py) <= 1;
    };
    EXPECT_TRUE(wait_for(crosshair, 5));

    std::set<int> pids;
    const double seconds = close_through_window_manager(pids);
    EXPECT_LT(seconds, 2.0);
    EXPECT_GT(pids.size(), 1u);  // the pool and the radio had started
    EXPECT_EQ(segments_of(pids), std::vector<std::string>{});
    EXPECT_EQ(program.exitCode(), 0);

    const auto preferences = json_writer::load_file(home.preferences());
    EXPECT_EQ(preferences["gui"]["size"], nlohmann::ordered_json({1130, 774}));
    EXPECT_TRUE(preferences["gui"]["pos"].is_array() && preferences["gui"]["pos"].size() == 2);
    EXPECT_EQ(preferences["load"]["path"], doc.folder.string());
    const auto companion = json_writer::load_file(fs::path(doc.path).replace_extension(".ori"));
    EXPECT_EQ(companion["selected_analysis"], "analysis_10k");
    EXPECT_EQ(companion["selected_iq_channel_selection"], "a");
}

TEST_F(WindowEndToEnd, TruncatedDocumentLeavesTheTitleAlone)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    const fs::path truncated = doc.folder / "truncated.orl";
    {
        std::ifstream in(doc.path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(truncated) << text.substr(0, text.size() / 2);
    }
    Home home(kPreferences);
    start(home, {QString::fromStdString(truncated.string())});
    ASSERT_TRUE(wait_for([&] { return ostrela_window(*x).has_value(); }, 15)) << state();
    // start-up, the load and its message box have all happened by now
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(ostrela_window(*x)->title, "Ostrela");
    EXPECT_EQ(program.state(), QProcess::Running);
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
}

// The Import button, "Import All Files" and "Start Import" pressed as a user
// would, at their places in a 1200 x 800 window: the new document opens.
TEST_F(WindowEndToEnd, ImportButtonLeadsThroughBothPopupsToTheNewDocument)
{
    QTemporaryDir recordings;
    const fs::path folder = fs::path(recordings.path().toStdString()) / "rec";
    write_short_recording(folder);
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}, "import": {"path": )" +
              json_writer::dumps(folder.string()) + "}}");
    std::ofstream(home.folder / "qth.json")
        << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": "Home", "locator": "JO62"}])";
    start(home, {});
    ASSERT_TRUE(wait_for([&] { return ostrela_window(*x).has_value(); }, 15)) << state();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the start-up popup has gone
    std::string id;
    std::istringstream(x->run("wmctrl", {"-l"})) >> id;
    ASSERT_FALSE(id.empty());
    const auto press = [&](int px, int py) {
        x->run("xdotool", {"mousemove", "--window", QString::fromStdString(id), QString::number(px),
                           QString::number(py), "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    };
    press(165, 22);   // Import in the menu bar
    press(861, 718);  // "Import All Files" of the recording selection
    press(860, 718);  // "Start Import" of the configuration
    const std::string prefix = "Ostrela (" + folder.string() + "/";
    ASSERT_TRUE(wait_for(
        [&] {
            const auto w = ostrela_window(*x);
            return w && w->title.rfind(prefix, 0) == 0 && w->title.size() > prefix.size() + 5 &&
                   w->title.compare(w->title.size() - 5, 5, ".orl)") == 0;
        },
        60))
        << state();
    const std::string title = ostrela_window(*x)->title;
    EXPECT_TRUE(fs::exists(title.substr(9, title.size() - 10))) << title;
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["import"]["method"], "f10k");
}

// No window manager needed: the window closes at its first layout.
TEST(WindowNoStart, ExitsAtOnceWithoutChildrenAndLeavesThePreferencesAlone)
{
    Home home(kPreferences);
    const auto before = fs::last_write_time(home.preferences());
    QTemporaryDir logs;  // the loader's log of each process started, as ld.<pid>
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.dir.path());
    env.insert("LD_DEBUG", "files");
    env.insert("LD_DEBUG_OUTPUT", logs.path() + "/ld");
    program.setProcessEnvironment(env);
    const auto t0 = Clock::now();
    program.start(OSTRELA_EXECUTABLE, {"--nostart", "doc.orl"});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(QDir(logs.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(fs::last_write_time(home.preferences()), before);
    std::ifstream in(home.preferences());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kPreferences);
}
