// The real program under Xvfb with a window manager, driven from outside as
// a user's desktop would: the title, the size, the picture on screen, the
// crosshair under the pointer, and a close through the window manager that
// ends every process and segment.
#include "analysis/info_data.h"
#include "base/helpers_dates.h"
#include "carrierview/cv_live.h"
#include "diversity_view.h"
#include "short_recording.h"
#include "stored_carrier_view.h"
#include "window_e2e.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

// The first half of the document beside it, whose load the program refuses
// with a message box.
fs::path truncated_copy(const Document& doc)
{
    const fs::path truncated = doc.folder / "truncated.orl";
    std::ifstream in(doc.path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated) << text.substr(0, text.size() / 2);
    return truncated;
}

} // namespace

TEST_F(WindowEndToEnd, DocumentOnTheCommandLineIsShownAndTheCloseEndsEverything)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    // a stored size below the minimum opens the window at the minimum
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1000, 600]}})");
    start(home, {QString::fromStdString(doc.path.string())});
    const std::string title = "Ostrela (" + doc.path.string() + ")";
    ASSERT_TRUE(wait_for([&] { auto w = ostrela_window(*x); return w && w->title == title; })) << state();
    const auto window = *ostrela_window(*x);
    EXPECT_EQ(window.width, 1130);
    EXPECT_EQ(window.height, 690);
    // the picture shows once the start-up popup has gone
    EXPECT_TRUE(wait_for([&] { return count(*x, window, green) > 0; }));
    // the rightmost 350 columns are the player's, outside the picture
    WindowInfo player_column = window;
    player_column.x = window.x + window.width - 350;
    player_column.width = 350;
    EXPECT_EQ(count(*x, player_column, green), 0);

    // the pointer over a channel of the picture draws the crosshair across
    // it, on the channel's column; away from the window it goes
    x->run("xdotool", {"mousemove", "0", "0"});
    EXPECT_TRUE(wait_for([&] { return count(*x, window, cyan) == 0; })) << count(*x, window, cyan);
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
    EXPECT_TRUE(wait_for(crosshair));

    std::set<int> pids;
    const double seconds = close_through_window_manager(pids);
    EXPECT_LT(seconds, 2.0);
    EXPECT_GT(pids.size(), 1u);  // the pool and the radio had started
    EXPECT_EQ(segments_of(pids), std::vector<std::string>{});
    EXPECT_EQ(program.exitCode(), 0);

    const auto preferences = json_writer::load_file(home.preferences());
    EXPECT_EQ(preferences["gui"]["size"], json_value::Json({1130, 690}));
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
    const fs::path truncated = truncated_copy(doc);
    Home home(kPreferences);
    start(home, {QString::fromStdString(truncated.string())});
    ASSERT_TRUE(wait_for([&] { return ostrela_window(*x).has_value(); })) << state();
    // start-up and the load have happened once the load's message box is shown
    ASSERT_TRUE(message_box_comes()) << state();
    EXPECT_EQ(ostrela_window(*x)->title, "Ostrela");
    EXPECT_EQ(program.state(), QProcess::Running);
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
}

TEST_F(WindowEndToEnd, AWaitThatMeetsAMessageBoxItDidNotExpectFailsAtOnceWithWhatItSays)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    const fs::path truncated = truncated_copy(doc);
    Home home(kPreferences);
    start(home, {QString::fromStdString(truncated.string())});
    testing::TestPartResultArray failures;
    bool waited = true;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        waited = wait_for([] { return false; });  // what never comes: the load's box ends it
    }
    EXPECT_FALSE(waited);
    EXPECT_FALSE(test_deadline::passed());
    ASSERT_EQ(failures.size(), 1);
    const std::string said = failures.GetTestPartResult(0).message();
    ASSERT_FALSE(boxes_shown().empty());
    EXPECT_NE(said.find("a message box came: " + boxes_shown().front()), std::string::npos) << said;
    EXPECT_NE(said.find("truncated.orl"), std::string::npos) << said;  // the box names the document
    ASSERT_TRUE(message_box_comes()) << state();  // met: expected from now on
    EXPECT_TRUE(wait_for([&] { return program.state() == QProcess::Running; }));
    std::set<int> pids;
    close_through_window_manager(pids);
}

TEST_F(WindowEndToEnd, AClickOnACarrierOfTheSpectrumViewTunesThePlayerThere)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    // the Spectrum view was the one chosen for the document
    std::ofstream(fs::path(doc.path).replace_extension(".ori"))
        << R"({"selected_analysis": "analysis_spectrum", "selected_iq_channel_selection": "a"})";
    Home home(kPreferences);
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return ostrela_window(*x).has_value(); })) << state();
    const auto window = *ostrela_window(*x);
    WindowInfo picture = window;  // left of the player's 350 columns
    picture.width = window.width - 350;
    x->run("xdotool", {"mousemove", "0", "0"});

    // a carrier comes out of the samples as a highlighted column, the
    // fullest column of highlight in the rectangle
    const auto fullest_column = [&](const WindowInfo& area) {
        std::map<int, int> columns;
        for (const auto& [cx, cy] : Screen(*x).points(area, green))
            ++columns[cx];
        const auto it = std::max_element(columns.begin(), columns.end(),
                                          [](auto a, auto b) { return a.second < b.second; });
        return it == columns.end() ? std::pair(0, 0) : std::pair(it->first, it->second);
    };
    ASSERT_TRUE(wait_for([&] { return fullest_column(picture).second > 200; })) << state();
    const int column = fullest_column(picture).first;
    const auto rows = Screen(*x).points(WindowInfo{1, window.height, column, window.y, ""}, green);
    ASSERT_FALSE(rows.empty());
    const int row = rows[rows.size() / 2].second;

    // dragged to the middle of the view, then zoomed in around it: the
    // carrier stays under the pointer
    const int middle = picture.x + picture.width / 2;
    x->run("xdotool", {"mousemove", QString::number(column), QString::number(row), "mousedown", "1", "mousemove",
                       QString::number((column + middle) / 2), QString::number(row), "mousemove",
                       QString::number(middle), QString::number(row), "mouseup", "1"});
    for (int i = 0; i < 3; ++i)
        x->run("xdotool", {"click", "4"});
    x->run("xdotool", {"mousemove", "0", "0"});
    WindowInfo around{81, 81, middle - 40, row - 40, ""};
    int zoomed = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            const auto [cx, n] = fullest_column(around);
            zoomed = cx;
            return n > 60;
        }))
        << state();
    // the finer level's tiles replace the coarser ones standing in for them
    ASSERT_TRUE(steady([&] { return fullest_column(around); })) << state();
    zoomed = fullest_column(around).first;

    // a click on it: the player tunes there and its marker, a light ring,
    // is centred on the carrier's column
    const auto light = [](int r, int g, int b) { return r > 110 && g > 110 && b > 110 && std::abs(r - b) < 30; };
    WindowInfo marker{301, 301, zoomed - 150, row - 150, ""};
    const auto before_points = Screen(*x).points(marker, light);
    const std::set<std::pair<int, int>> before(before_points.begin(), before_points.end());
    x->run("xdotool", {"mousemove", QString::number(zoomed), QString::number(row)});
    x->run("xdotool", {"click", "1"});
    x->run("xdotool", {"mousemove", "0", "0"});
    double centre = 0;
    EXPECT_TRUE(wait_for(
        [&] {
            std::vector<std::pair<int, int>> ring;
            for (const auto& point : Screen(*x).points(marker, light))
                if (!before.count(point))
                    ring.push_back(point);
            if (ring.size() < 100)
                return false;
            double sum = 0;
            for (const auto& [cx, cy] : ring)
                sum += cx;
            centre = sum / static_cast<double>(ring.size());
            return true;
        }))
        << state();
    EXPECT_NEAR(centre, zoomed, 3);

    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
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
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    const auto press = [&](int px, int py) { ASSERT_TRUE(press_in_window(px, py)) << state(); };
    press(165, 22);   // Import in the menu bar
    press(861, 718);  // "Import All Files" of the recording selection
    press(860, 718);  // "Start Import" of the configuration
    const std::string prefix = "Ostrela (" + folder.string() + "/";
    ASSERT_TRUE(wait_for(
        [&] {
            const auto w = ostrela_window(*x);
            return w && w->title.rfind(prefix, 0) == 0 && w->title.size() > prefix.size() + 5 &&
                   w->title.compare(w->title.size() - 5, 5, ".orl)") == 0;
        }))
        << state();
    const std::string title = ostrela_window(*x)->title;
    EXPECT_TRUE(fs::exists(title.substr(9, title.size() - 10))) << title;
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["import"]["method"], "f10k");
}

// No window manager needed: the window closes at its first layout.
// The X server goes away under the window (a logout): the toolkit ends the
// program at once, its shared memory left behind; the next start of the
// program removes it.
TEST_F(WindowEndToEnd, SharedMemoryLeftWhenTheDisplayWentIsRemovedAtTheNextStart)
{
    Home home(kPreferences);
    start(home, {});
    const int pid = static_cast<int>(program.processId());
    // the radio's segments are made in the late start-up
    ASSERT_TRUE(wait_for([&] { return segments_of({pid}).size() >= 3; })) << state();
    x->end();
    ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms()));
    EXPECT_NE(program.exitCode(), 0);
    const auto left = segments_of({pid});  // others' starts may have removed them already

    QProcess next;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.dir.path());
    next.setProcessEnvironment(env);
    next.start(OSTRELA_EXECUTABLE, {"--nostart"});
    ASSERT_TRUE(next.waitForFinished(test_deadline::left_ms()));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(segments_of({pid}), std::vector<std::string>{}) << left.size() << " were left";
}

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
    ASSERT_TRUE(program.waitForFinished(test_deadline::left_ms()));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(QDir(logs.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(fs::last_write_time(home.preferences()), before);
    std::ifstream in(home.preferences());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kPreferences);
}

// ---- the overview: a click plays, a drag pans


TEST_F(WindowEndToEnd, AClickOnTheStationPlaysItMarksItAndTheReopenedAnalysisComesBackThere)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);
    const int py = (column.top + column.bottom) / 2;
    // 18:00 to 18:10 down the column
    const double clicked_s = 18 * 3600 + 600.0 * (py - column.top) / (column.bottom - column.top);

    x->run("xdotool", {"mousemove", QString::number(column.x), QString::number(py), "click", "1"});
    // the ring marks the station's column
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
    EXPECT_NEAR(centre_of(*x, window, orange).x, column.x, 3);
    // the recorder takes what is heard
    x->run("xdotool", {"mousemove", QString::number(window.x + window.width - kRecorderSwitchFromRight),
                       QString::number(window.y + kRecorderSwitchY), "click", "1"});
    ASSERT_TRUE(wait_for([&] { return doc.audio_recordings().size() == 1; })) << state();
    const fs::path wav = doc.audio_recordings().front();
    ASSERT_TRUE(wait_for([&] { return wav_samples(wav).first.size() > 48000 * 3; })) << state();
    // it begins where the player was: the station on 999 kHz, from the moment clicked on
    EXPECT_GE(seconds_of_name(wav), clicked_s - 35);  // half a row of the picture
    EXPECT_LT(seconds_of_name(wav), 18 * 3600 + 600);
    const auto [samples, rate] = wav_samples(wav);
    const std::size_t from = samples.size() / 2, count = std::size_t(rate);
    const double tone = power_at(samples, from, count, rate, 1000);
    for (double other : {500.0, 1500.0, 2500.0})
        EXPECT_GT(tone, 100 * power_at(samples, from, count, rate, other)) << other;

    // paused, the marker stays where it is
    click_at(window.x + window.width - kPlayPauseFromRight, window.y + kPlayPauseY);
    const auto marker = [&] {
        const Centre c = centre_of(*x, window, orange);
        return std::tuple(c.x, c.y, c.n);
    };
    ASSERT_TRUE(steady(marker)) << state();
    const Centre before = centre_of(*x, window, orange);
    ASSERT_GT(before.n, 20u);
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    const auto companion = json_writer::load_file(doc.companion());
    EXPECT_EQ(companion["analysis_9k"]["player_frequency"], 999);
    const auto date = helpers::string_to_date(companion["analysis_9k"]["player_date"].get<std::string>());
    const double date_s = double((date - std::chrono::floor<std::chrono::days>(date)) / std::chrono::seconds(1));
    EXPECT_GE(date_s, clicked_s - 35);
    EXPECT_LE(date_s, 18 * 3600 + 600);

    // reopened: the marker where it was
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); })) << state();
    const WindowInfo again = *client_area(*x);
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, again, orange).n > 20; })) << state();
    const Centre after = centre_of(*x, again, orange);
    EXPECT_NEAR(after.x - again.x, before.x - window.x, 2);
    EXPECT_NEAR(after.y - again.y, before.y - window.y, 2);
    close_through_window_manager(pids);
}

TEST_F(WindowEndToEnd, ADragPansThePictureAndPlaysNothing)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);
    const int py = (column.top + column.bottom) / 2;
    x->run("xdotool", {"mousemove", QString::number(column.x), QString::number(py), "mousedown", "1", "mousemove",
                       QString::number(column.x + 3), QString::number(py), "mousemove", QString::number(column.x + 30),
                       QString::number(py + 5), "mouseup", "1"});
    EXPECT_TRUE(wait_for(
        [&] {
            const auto moved = station_column(*x, window);
            return moved && moved->x == column.x + 30;
        }))
        << station_column(*x, window)->x << " " << column.x;
    // handled, and a while after it nothing plays
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(centre_of(*x, window, orange).n, 0u) << "nothing plays";
    std::set<int> pids;
    close_through_window_manager(pids);
    const auto companion = json_writer::load_file(doc.companion());
    EXPECT_FALSE(companion["analysis_9k"].contains("player_frequency") &&
                 !companion["analysis_9k"]["player_frequency"].is_null());
}

namespace {

// The strongest frequency of one second of samples from `from`, searched
// from 900 to 1100 Hz in steps of 0.5 Hz.
double tone_hz(const std::vector<double>& samples, std::size_t from, int rate)
{
    double best = 0, best_hz = 0;
    for (double hz = 900; hz <= 1100; hz += 0.5)
        if (const double p = power_at(samples, from, std::size_t(rate), rate, hz); p > best) {
            best = p;
            best_hz = hz;
        }
    return best_hz;
}

constexpr int kMoreFromRight = 260, kMoreY = 8;
// from the middle of the window
constexpr int kCompensationOptionsX = 117, kCompensationOptionsY = -95;
constexpr int kNoCompensationX = -2, kNoCompensationY = -106;
constexpr int kCompensationCloseX = -2, kCompensationCloseY = 103;

} // namespace

TEST_F(WindowEndToEnd, PlaybackTakesTheAnalysisCalibrationUntilTheCompensationIsSwitchedOff)
{
    // the receiver's clock put the station 40 Hz above 999 kHz, and the analysis says so
    StationDocument doc(40);
    ASSERT_FALSE(doc.path.empty());
    {
        auto orl = json_writer::load_file(doc.path);
        orl["general"]["have_calibration"] = true;
        orl["general"]["calibration_method"] = "Manual";
        orl["calibration"] = json_value::Json::array(
            {{{"date", orl["file_list"][0]["date"]}, {"deviation_absolute", 40.0}, {"deviation_linear", 0.0}}});
        std::ofstream(doc.path) << orl.dump();
    }
    SoundHome home;
    WindowInfo w;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, w));
    const Column column = *station_column(*x, w);
    const auto click = [&](int cx, int cy) { click_at(cx, cy); };
    const int right = w.x + w.width, middle_x = w.x + w.width / 2, middle_y = w.y + w.height / 2;

    // early in the recording, in FSAM: the carrier is taken where the tuning says it is, so
    // the tone of the sidebands moves by as much as the tuning is off
    click(column.x, column.top + 3);
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, w, orange).n > 20; })) << state();
    click(right - kFsamFromRight, w.y + kFsamY);
    click(right - kRecorderSwitchFromRight, w.y + kRecorderSwitchY);
    // generous waits: a loaded machine starts the player and its recorder late
    ASSERT_TRUE(wait_for([&] { return doc.audio_recordings().size() == 1; })) << state();
    const fs::path wav = doc.audio_recordings().front();
    ASSERT_TRUE(wait_for([&] { return wav_samples(wav).first.size() > 48000 * 3; })) << state();
    const auto first_part = wav_samples(wav);
    const std::vector<double>& with_file = first_part.first;
    const int rate = first_part.second;
    const std::size_t last = with_file.size() - std::size_t(2 * rate);
    // tuned on the corrected carrier: the tone as it was sent
    EXPECT_NEAR(tone_hz(with_file, last, rate), 1000, 1.5);

    // No Compensation in the popup while playing: playback goes on, tuned anew
    click(right - kMoreFromRight, w.y + kMoreY);
    click(middle_x + kCompensationOptionsX, middle_y + kCompensationOptionsY);
    click(middle_x + kNoCompensationX, middle_y + kNoCompensationY);
    const std::size_t switched_at = wav_samples(wav).first.size();
    ASSERT_TRUE(wait_for([&] { return wav_samples(wav).first.size() > switched_at + std::size_t(3 * rate); }))
        << state();
    const auto without = wav_samples(wav).first;
    const double off_hz = tone_hz(without, without.size() - std::size_t(2 * rate), rate);
    // tuned 40 Hz below the carrier: each sideband is heard 40 Hz off the tone
    EXPECT_NEAR(std::abs(off_hz - 1000), 40, 1.5) << off_hz;
    click(middle_x + kCompensationCloseX, middle_y + kCompensationCloseY);
    std::set<int> pids;
    close_through_window_manager(pids);
}

// File Monitor on a folder where another program grows a WAV recording, in a
// 1200 x 800 window: the session starts from the Live dialog, its analysis
// document appears beside the recording, the LIVE strip stands under the
// growing picture, a zoom out stays around the pointer, and ending the
// session leaves the recording exactly as the other program wrote it.
namespace {

// The live strip's fill while the radio is heard.
bool live_strip_fill(int r, int g, int b) { return std::abs(r - 41) < 4 && std::abs(g - 87) < 4 && std::abs(b - 51) < 4; }
// Where points of a colour lie on the screen, and how many.
struct Spread {
    int n, left, right, top, bottom;
};

} // namespace

TEST_F(WindowEndToEnd, FileMonitorFollowsAGrowingRecordingAndLeavesItAlone)
{
    QTemporaryDir recordings;
    const fs::path folder = fs::path(recordings.path().toStdString()) / "rec";
    QProcess writer;
    writer.start(OSTRELA_LIVE_FIXTURE, {"--out", QString::fromStdString(folder.string()), "--format", "rcvr", "--rate",
                                        "125000", "--center", "1000000", "--seconds", "300", "--tone", "10000,0.3"});
    ASSERT_TRUE(writer.waitForStarted(test_deadline::left_ms()));
    const auto files = [&] {
        std::map<std::string, std::string> contents;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder)) {
                if (e.path().extension() != ".wav")
                    continue;  // the session's analysis document is written beside it
                std::ifstream in(e.path(), std::ios::binary);
                contents[e.path().filename().string()] = std::string((std::istreambuf_iterator<char>(in)), {});
            }
        return contents;
    };
    ASSERT_TRUE(wait_for([&] { return !files().empty(); }));

    const FileMonitorHome home(folder);
    start(home, {});
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    const auto press = [&](int px, int py) { ASSERT_TRUE(press_in_window(px, py)) << state(); };
    press(40, 22);    // Live in the menu bar
    press(525, 698);  // "Start Live Listening Session" of the dialog's overview page
    const std::string receiver = "Ostrela (File Monitor: 1 MHz, 0.125 MHz bandwidth (rec)";
    ASSERT_TRUE(wait_for([&] { const auto w = ostrela_window(*x); return w && w->title.rfind(receiver, 0) == 0; }))
        << state();

    // the session's analysis document is written beside the recording as it grows
    const auto document = folder / "live_20240315_120000_001_f10k.orl";
    EXPECT_TRUE(wait_for([&] { return fs::exists(document); })) << state();
    // the tone's channel grows down the overview, row by row
    const WindowInfo window = *ostrela_window(*x);
    ASSERT_TRUE(wait_for([&] { return count(*x, window, green) > 0; })) << state();
    const long rows_first = count(*x, window, green);
    EXPECT_TRUE(wait_for([&] { return count(*x, window, green) > rows_first; })) << state();

    // the LIVE strip lies right under the picture's last rows (its top line
    // between them), the player marker in it
    const auto box_of = [&](auto matches) {
        const auto points = Screen(*x).points(window, matches);
        Spread box{static_cast<int>(points.size()), 1 << 30, -1, 1 << 30, -1};
        for (const auto& [px, py] : points) {
            box.left = std::min(box.left, px), box.right = std::max(box.right, px);
            box.top = std::min(box.top, py), box.bottom = std::max(box.bottom, py);
        }
        return box;
    };
    const auto strip = [&] { return box_of(live_strip_fill); };
    const auto tone = [&] { return box_of([](int r, int g, int b) { return g > 200 && r < 60 && b < 60; }); };
    ASSERT_TRUE(wait_for([&] { return strip().n > 1500; })) << state();
    EXPECT_GT(strip().top, tone().bottom);
    EXPECT_LE(strip().top - tone().bottom, 3);
    EXPECT_GT(box_of(orange).n, 0);
    EXPECT_GE(box_of(orange).top, strip().top);
    // wheel steps out with the pointer over the strip's middle (the first
    // brings the time zoom to the frequency zoom's level): the picture
    // shrinks around the pointer, and stays there as the analysis grows
    const int pointer_x = (strip().left + strip().right) / 2, pointer_y = strip().top - 2;
    const int width = strip().right - strip().left;
    x->run("xdotool", {"mousemove", QString::number(pointer_x), QString::number(pointer_y)});
    for (int step = 0; step < 3; ++step) {
        x->run("xdotool", {"click", "5"});
        settle();
    }
    EXPECT_TRUE(wait_for([&] { return strip().right - strip().left < width; })) << width;
    // the pointer's crosshair aside, away from the picture
    x->run("xdotool", {"mousemove", QString::number(window.x + 5), QString::number(window.y + window.height / 2)});
    for (int check = 0; check < 2; ++check) {
        const Spread now = strip();
        EXPECT_LE(now.left, pointer_x + 2) << check;
        EXPECT_GE(now.right, pointer_x - 2) << check;
        const int rows = tone().n;
        EXPECT_GT(rows, 0) << check;
        // a live refresh: the tone's channel has grown
        EXPECT_TRUE(wait_for([&] { return tone().n > rows; })) << check;
    }

    // the other program stops; ending the session changes none of its recording
    writer.terminate();
    ASSERT_TRUE(writer.waitForFinished(test_deadline::left_ms()));
    const auto written = files();
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 5.0);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(files() == written);
}

TEST_F(WindowEndToEnd, ANoteWrittenThroughTheContextMenuIsKeptAndKeysSwitchPanelAndDemodulator)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);
    const int py = (column.top + column.bottom) / 2;
    // the player on the station
    click_at(column.x, py);
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
    // the menu's top lies 2 px below the pointer; under its title (50 px)
    // the sixth entry of 30 px is Add Note
    click_at(column.x, py, 3);
    click_at(column.x + 125, py + 2 + 50 + 5 * 30 + 15);
    type("Station ID");
    key("ctrl+s");
    // Ctrl+D shows the Database panel, D alone selects DSB
    key("ctrl+d");
    key("d");
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);

    const auto companion = json_writer::load_file(doc.companion());
    const auto& notes = companion["analysis_9k"]["notebook"]["999"];
    ASSERT_EQ(notes.size(), 1u) << companion.dump();
    EXPECT_EQ(notes[0]["text"], "Station ID");
    EXPECT_EQ(companion["analysis_9k"]["demodulator"], "DSB");
    const auto preferences = json_writer::load_file(home.preferences());
    EXPECT_EQ(preferences["gui"]["show_database"], true);
    EXPECT_EQ(preferences["gui"]["show_notebook"], true);
}

// ---- carrier views through the window

namespace {

// The carrier view info box's dark teal.
bool info_box_teal(int r, int g, int b) { return r < 40 && g > 45 && g < 90 && std::abs(g - b) < 6; }

// A stored view of 1000 kHz written into the document's companion file.
void store_carrier_view(const fs::path& document)
{
    info_data::InfoData info;
    const std::string path = info_data::info_path_for(document.string());
    info.load(path);
    info.get_carrierview_datastorage("analysis_10k")["view"] = stored_carrier_view::stored_entry("a");
    info.save();
}

} // namespace

TEST_F(WindowEndToEnd, AStoredCarrierViewOpensFromTheListOverTheOverviewAndClosesBackToIt)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    store_carrier_view(doc.path);
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}})");
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_document(home, doc, window));
    EXPECT_EQ(count(*x, window, info_box_teal), 0);
    press(491, 22);   // Carrier Views in the menu bar
    press(170, 361);  // the list's one channel, 1000 kHz
    // the view covers the overview, its info box in the corner
    EXPECT_TRUE(wait_for([&] { return count(*x, window, info_box_teal) > 10000; })) << state();
    EXPECT_EQ(count(*x, window, green), 0);
    press(675, 720);  // Close of the info box
    EXPECT_TRUE(wait_for([&] { return count(*x, window, info_box_teal) == 0 && count(*x, window, green) > 0; }));
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
}

namespace {

// Colours of carrier views: channel B of two red; the channels combined in
// the single-channel orange, their peak marker white.
bool channel_b_red(int r, int g, int b) { return r > 60 && g < 25 && b < 25; }
bool single_channel(int r, int g, int b)
{
    return (r > 60 && std::abs(g - r * 0.55) < 12 && std::abs(b - r * 0.25) < 12) || (r > 240 && g > 240 && b > 240);
}

} // namespace

TEST_F(WindowEndToEnd, AViewWithDiversityDataIsShownCombinedThroughTheCombButton)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    {
        info_data::InfoData info;
        info.load(info_data::info_path_for(doc.path.string()));
        cv_rows::Json entry = stored_carrier_view::stored_entry("ab");
        entry["diversity"] = {{"file", diversity_view::FILE_NAME}, {"format", 1}};
        info.get_carrierview_datastorage("analysis_10k")["view"] = entry;
        info.save();
        const fs::path data_dir = *info.carrier_view_data_dir();
        cv_diversity_store::DiversityFile file((data_dir / diversity_view::FILE_NAME).string());
        file.append(0, diversity_view::payloads(6, 400, 100, 300), std::vector<double>(6, 0.0), 400);
    }
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}})");
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_document(home, doc, window));
    press(491, 22);   // Carrier Views in the menu bar
    press(170, 361);  // the list's one channel, 1000 kHz
    // both channels, channel B in red
    ASSERT_TRUE(wait_for([&] { return count(*x, window, info_box_teal) > 10000; })) << state();
    ASSERT_TRUE(wait_for([&] { return count(*x, window, channel_b_red) > 300; })) << state();
    // the picture above the info box, below the scale's ticks
    const WindowInfo picture{735, 398, window.x + 54, window.y + 57, ""};
    EXPECT_EQ(count(*x, picture, single_channel), 0);
    press(754, 665);  // Comb, the info box's fourth channel button
    // one picture of the two combined, in the single-channel colours
    EXPECT_TRUE(wait_for([&] { return count(*x, window, channel_b_red) == 0; })) << state();
    // the combined peak's white marker (channel A's carrier, the stronger) and B's carrier
    EXPECT_GT(count(*x, picture, single_channel), 6);
    EXPECT_GT(count(*x, window, info_box_teal), 10000);
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(WindowEndToEnd, ABatchFromTheCarrierViewsButtonIsStoredInTheCompanionFileAndOpens)
{
    boxes_expected = true;  // a list without carrier views is told in a box
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}})");
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_document(home, doc, window));
    press(491, 22);   // Carrier Views in the menu bar
    press(597, 429);  // "Batch Generation..." of "No carrier views found"
    press(674, 221);  // the channel field of the batch popup
    x->run("xdotool", {"type", "--delay", "50", "1000"});
    for (int i = 0; i < 4; ++i)
        press(824, 567);  // the time resolution slider, towards its shortest rows (1 s)
    press(752, 646);      // "Generate in Background"
    // stored in the companion file once the run is done
    const fs::path companion = fs::path(doc.path).replace_extension(".ori");
    const auto stored = [&] {
        if (!fs::exists(companion))
            return false;
        const std::string text = json_writer::load_file(companion).dump();
        return text.find("\"norm_frequency_khz\":1000") != std::string::npos;
    };
    ASSERT_TRUE(wait_for(stored)) << state();
    ASSERT_TRUE(message_box_comes_over(window)) << state();
    press(597, 453);  // OK of "Carrier view batch generation complete"
    press(491, 22);   // Carrier Views: the new view is listed
    press(170, 361);  // its channel, 1000 kHz
    EXPECT_TRUE(wait_for([&] { return count(*x, window, info_box_teal) > 10000; })) << state();
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
}

// A carrier view that ends "Live", asked for through the context menu of a
// File Monitor session's analysis: it opens over the analysis with its info
// box, grows as the session publishes, and the close stores it in the
// session's companion file under the range its rows cover.
TEST_F(WindowEndToEnd, ALiveCarrierViewFollowsAFileMonitorSessionAndIsStoredAtTheClose)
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
    press(40, 22);    // Live in the menu bar
    press(525, 698);  // "Start Live Listening Session"
    const auto document = folder / "live_20240315_120000_001_f10k.orl";
    ASSERT_TRUE(wait_for([&] { return fs::exists(document); })) << state();
    const WindowInfo window = *ostrela_window(*x);
    // the carrier's column of the session's analysis
    ASSERT_TRUE(wait_for([&] { return station_column(*x, window).has_value(); })) << state();
    const Column column = *station_column(*x, window);
    const int py = (column.top + column.bottom) / 2;
    click_at(column.x, py, 3);
    // the menu's second entry below its title: High Resolution Carrier View
    click_at(column.x + 125, py + 2 + 50 + 30 + 15);
    press(856, 308);  // "Live" of the dialog's end
    press(784, 516);  // the time resolution slider: shorter rows,
    press(784, 516);  // 10 s
    press(788, 594);  // "Generate"
    x->run("xdotool", {"mousemove", "0", "0"});  // no crosshair or readout over the picture
    EXPECT_TRUE(wait_for([&] { return count(*x, window, info_box_teal) > 10000; })) << state();
    // the carrier's white line grows down the picture as the session publishes
    const WindowInfo picture{735, 517, window.x + 54, window.y + 56, ""};
    ASSERT_TRUE(wait_for([&] { return count(*x, picture, white) > 0; })) << state();
    const long first = count(*x, picture, white);
    EXPECT_TRUE(wait_for([&] { return count(*x, picture, white) > first; })) << state();

    // the close stores it under the range its rows cover
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 5.0);
    writer.terminate();
    writer.waitForFinished(5000);
    const auto views = json_writer::load_file(fs::path(document).replace_extension(".ori"))["analysis_10k"]
                                                                                         ["carrierview_datastorage"];
    ASSERT_EQ(views.size(), 1u) << views.dump().substr(0, 400);
    EXPECT_FALSE(cv_live::is_live_datakey(views.begin().key())) << views.begin().key();
    EXPECT_EQ(views.begin().value()["norm_frequency_khz"], 1010);
    EXPECT_GE(views.begin().value()["date_list"].size(), 2u);
}

// "Manage QTHs" of the More menu, then "Add new item", a name typed and "Save
// QTH", pressed at their places in a 1200 x 800 window: the location is in
// qth.json at once.
TEST_F(WindowEndToEnd, ALocationAddedInTheQthManagerIsWrittenAtOnce)
{
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}})");
    start(home, {});
    ASSERT_NO_FATAL_FAILURE(wait_for_start());
    const auto press = [&](int px, int py) { ASSERT_TRUE(press_in_window(px, py)) << state(); };
    press(926, 22);   // More in the menu bar
    press(955, 385);  // "Manage QTHs"
    press(599, 292);  // "Add new item", the only row, below the empty list's hint
    press(738, 303);  // the name field of the editor
    x->run("xdotool", {"type", "--delay", "30", "Garden"});
    press(740, 533);  // "Save QTH"
    const fs::path file = home.folder / "qth.json";
    ASSERT_TRUE(wait_for([&] { return fs::exists(file); })) << state();
    const auto list = json_writer::load_file(file);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Garden");
    EXPECT_EQ(list[0]["uuid"].get<std::string>().size(), 36u);
    std::set<int> pids;
    EXPECT_LT(close_through_window_manager(pids), 2.0);
    EXPECT_EQ(program.exitCode(), 0);
}
