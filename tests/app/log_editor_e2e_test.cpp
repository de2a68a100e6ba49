// End to end: the log editor in the real program under Xvfb, in a 1280 x 800
// window. A stored log double-clicked in the Logbook panel opens titled
// " View Log for 999.0 kHz" at its stored position (5000, 5000), which the
// window bounds to (545, 345); its recording replaced by the player's last
// one and "Yes" to the unused old copy deletes that copy only once the new
// copy and the changed logbook.json are on disk. A log whose recording was
// edited by hand to "../logbook.json" is deleted and logbook.json stays
// whole. A new log posted to an MWLIST service that fails is stored
// unpublished and reads "Log was not published" when viewed.
#include "window_e2e.h"

#include "http_test_server.h"
#include "station_list_writer.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <regex>

using namespace e2e;

namespace {

// The Logbook panel's text of a log inside the analysis on screen.
bool list_yellow(int r, int g, int b) { return r > 230 && g > 230 && b < 60; }

// Places in the editor from its top left corner.
constexpr int kLastX = 572, kLastY = 280;          // Recording: "Last"
constexpr int kViewDeleteX = 359, kViewSaveX = 597;  // stored log: "Delete Log", "Save changes"
constexpr int kPublishX = 578, kPublishY = 356;    // stored log: where it was published
// The player's recorder switch from the client area's top.
constexpr int kRecorderY = 685;
// "Save" of the "Save recording" box below its title rule.
constexpr int kSaveRecordingBelowRule = 72;
// A question box's agree button below its title rule, for a text of one or
// two lines; above its panel's bottom edge.
constexpr int kAgreeOneLine = 100, kAgreeTwoLines = 125, kAgreeAboveBottom = 84;

// The client area of the program's window of that size, where X shows it.
std::optional<WindowInfo> client_of_size(const XSession& x, int width, int height)
{
    std::istringstream ids(x.run("xdotool", {"search", "--onlyvisible", "--name", "^Ostrela"}));
    for (std::string id; std::getline(ids, id);) {
        std::istringstream out(x.run("xwininfo", {"-id", QString::fromStdString(id)}));
        std::map<std::string, int> v;
        for (std::string line; std::getline(out, line);)
            if (const auto colon = line.find(':'); colon != std::string::npos)
                v[std::regex_replace(line.substr(0, colon), std::regex("^\\s+"), "")] = std::atoi(line.c_str() + colon + 1);
        if (v["Width"] == width && v["Height"] == height)
            return WindowInfo{width, height, v["Absolute upper-left X"], v["Absolute upper-left Y"], ""};
    }
    return std::nullopt;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class LogEditorEndToEnd : public WindowEndToEnd {
protected:
    void SetUp() override
    {
        WindowEndToEnd::SetUp();
        if (QStandardPaths::findExecutable("tesseract").isEmpty())
            GTEST_SKIP() << "tesseract is not installed (scripts/install-deps)";
    }
    // The home: the window's size, the editor's stored position, the QTH
    // "Home" with its MWLIST ID, and the logbook's text.
    void make_home(const std::string& logbook_json, const std::string& log_preferences = "",
                   const std::string& more_preferences = "")
    {
        std::ofstream(home.preferences())
            << R"({"update": {"enable": "no"}, "gui": {"size": [1280, 800]}, "log": {"window_pos": [5000, 5000])"
            << log_preferences << "}" << more_preferences << "}";
        std::ofstream(home.folder / "qth.json")
            << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": "Home", "mwlist_id": "4711"}])";
        std::ofstream(home.folder / "logbook.json") << logbook_json;
    }
    void show(const StationDocument& doc)
    {
        start(home, {QString::fromStdString(doc.path.string())});
        ASSERT_TRUE(wait_for([&] { return client_of_size(*x, 1280, 800).has_value(); })) << state();
        window = *client_of_size(*x, 1280, 800);
        ASSERT_TRUE(wait_for([&] { return station_column(*x, window).has_value(); })) << state();
    }
    void click(int px, int py, int times = 1) const { click_at(px, py, 1, times); }
    // The player on the station, the Logbook panel open.
    void play_station_and_open_logbook()
    {
        const Column column = *station_column(*x, window);
        click(column.x, (column.top + column.bottom) / 2);
        ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
        key("ctrl+l");
        ASSERT_TRUE(wait_for([&] { return !lines().empty(); })) << state();
    }
    // The middles of the panel's yellow lines, top to bottom.
    std::vector<std::pair<int, int>> lines() const
    {
        std::map<int, std::vector<int>> rows;
        for (const auto& [px, py] : Screen(*x).points(window, list_yellow))
            rows[py].push_back(px);
        std::vector<std::pair<int, int>> found;
        int last = -100;
        for (const auto& [py, xs] : rows) {
            if (xs.size() < 3)
                continue;
            if (py > last + 3)
                found.emplace_back(xs[xs.size() / 2], py);
            last = py;
        }
        for (auto& line : found)
            line.second += 4;  // into the glyphs
        return found;
    }
    // The editor's title bar; empty while no editor is shown.
    Box editor() const { return bounds(*x, window, log_editor_title); }
    bool editor_open() const
    {
        const Box e = editor();
        return !e.empty() && e.right - e.left > kLogEditorWidth / 2;
    }
    void press_in_editor(int ex, int ey) const
    {
        const Box e = editor();
        click(e.left + ex, e.top + ey);
    }
    // The text of a part of the editor, read by tesseract from an enlarged
    // copy in black on white: what stands out of the part's usual grey.
    std::string read_editor(int ex, int ey, int width, int height) const
    {
        const Box e = editor();
        const QImage shown = Screen(*x).image(WindowInfo{width, height, e.left + ex, e.top + ey, ""});
        const QImage part = shown.scaled(width * 4, height * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::vector<int> greys;
        for (int py = 0; py < part.height(); ++py)
            for (int px = 0; px < part.width(); ++px)
                greys.push_back(qGray(part.pixel(px, py)));
        std::nth_element(greys.begin(), greys.begin() + greys.size() / 2, greys.end());
        const int background = greys[greys.size() / 2];
        QImage ink(part.width(), part.height(), QImage::Format_Grayscale8);
        for (int py = 0; py < part.height(); ++py)
            for (int px = 0; px < part.width(); ++px)
                ink.setPixel(px, py, std::abs(qGray(part.pixel(px, py)) - background) > 20 ? 0 : 255);
        const QString file = log.filePath("ocr.png");
        ink.save(file);
        return std::regex_replace(QString::fromStdString(tesseract_text(file, {"--psm", "7"})).trimmed().toStdString(),
                                  std::regex("\\s+"), " ");
    }
    // Presses the agree button of the question box in front.
    void agree(int below_rule) const
    {
        ASSERT_TRUE(message_box_comes_over(window)) << state();
        const Box rule = bounds(*x, window, popup_rule);
        ASSERT_FALSE(rule.empty()) << state();
        click((rule.left + rule.right) / 2, rule.top + below_rule);
    }
    bool box_open() const { return !bounds(*x, window, popup_rule).empty(); }
    // Presses the agree button of the question box in front, however many
    // lines its text has: the button above the bottom one of its panel,
    // whose bottom edge is where its margin left of the rule ends.
    void agree_from_bottom() const
    {
        ASSERT_TRUE(message_box_comes_over(window)) << state();
        const Box rule = bounds(*x, window, popup_rule);
        ASSERT_FALSE(rule.empty()) << state();
        const int margin_x = rule.left - 6;
        const QImage column = Screen(*x).image(WindowInfo{1, window.y + window.height - rule.top, margin_x, rule.top, ""});
        int bottom = rule.top;
        while (bottom - rule.top + 1 < column.height() && column.pixel(0, bottom - rule.top + 1) == qRgb(40, 40, 40))
            ++bottom;
        ASSERT_GT(bottom - rule.top, kAgreeAboveBottom) << state();
        click((rule.left + rule.right) / 2, bottom - kAgreeAboveBottom);
    }

    SoundHome home;
    WindowInfo window;
};

} // namespace

TEST_F(LogEditorEndToEnd, AStoredLogOpensAtItsBoundedPlaceAndItsRecordingIsReplacedAndALogNamingTheLogbookIsDeleted)
{
    StationDocument doc({{-1000, 0.125}, {1000, 0.125}}, 0, "Home");
    ASSERT_FALSE(doc.path.empty());
    make_home(R"([{"date": "2024-03-15 18:05", "frequency_khz": 999.0, "station": "Test Radio", "country": "D", )"
              R"("language": "", "qth": "Home", "recording": "old.wav"}, )"
              R"({"date": "2024-03-15 18:03", "frequency_khz": 999.0, "station": "Hand Edited", "country": "D", )"
              R"("language": "", "qth": "Home", "recording": "../logbook.json"}, )"
              R"({"date": "2024-03-15 18:04", "frequency_khz": 1017.0, "station": "Elsewhere", "country": "D", )"
              R"("language": "", "qth": "Home"}])");
    const fs::path recordings = home.folder / "logbook_recordings";
    fs::create_directories(recordings);
    std::ofstream(recordings / "old.wav") << "the old recording";
    ASSERT_NO_FATAL_FAILURE(show(doc));
    ASSERT_NO_FATAL_FAILURE(play_station_and_open_logbook());
    // a recording of the player's: the last one the editor offers
    const auto recorder = [&] { click(window.x + window.width - kRecorderSwitchFromRight, window.y + kRecorderY); };
    recorder();
    ASSERT_TRUE(wait_for([&] { return doc.audio_recordings().size() == 1; })) << state();
    // a second of audio in it
    ASSERT_TRUE(wait_for([&] { return wav_samples(doc.audio_recordings().front()).first.size() > 48000; }))
        << state();
    recorder();
    // "Save recording" with the name it offers
    ASSERT_TRUE(message_box_comes_over(window)) << state();
    const Box rule = bounds(*x, window, popup_rule);
    click(rule.right - (rule.right - rule.left) / 4, rule.top + kSaveRecordingBelowRule);
    ASSERT_TRUE(wait_for([&] { return !box_open(); })) << state();
    ASSERT_EQ(doc.audio_recordings().size(), 1u);
    const std::string new_name = doc.audio_recordings().front().filename().string();

    ASSERT_FALSE(lines().empty()) << state();
    const auto first = lines().front();
    click(first.first, first.second, 2);
    ASSERT_TRUE(wait_for([&] { return editor_open(); })) << state();
    const Box e = editor();
    EXPECT_EQ(e.left - window.x, 1280 - kLogEditorWidth - 15);
    EXPECT_EQ(800 - (e.top - window.y) - kLogEditorHeight, 800 - kLogEditorHeight - 30);
    EXPECT_EQ(read_editor(0, 0, kLogEditorWidth, 20), "View Log for 999.0 kHz");

    const fs::path logbook = home.folder / "logbook.json";
    press_in_editor(kLastX, kLastY);
    press_in_editor(kViewSaveX, kLogEditorButtonsY);
    ASSERT_NO_FATAL_FAILURE(agree(kAgreeOneLine));  // "Yes, I want to save the changes"
    ASSERT_TRUE(wait_for([&] { return read_file(logbook).find(new_name) != std::string::npos; })) << state();
    // asked about the old copy with the new one and the logbook on disk
    ASSERT_TRUE(message_box_comes_over(window)) << state();
    EXPECT_TRUE(fs::exists(recordings / new_name));
    EXPECT_TRUE(fs::exists(recordings / "old.wav"));
    ASSERT_NO_FATAL_FAILURE(agree(kAgreeTwoLines));  // "Yes, delete the recording"
    EXPECT_TRUE(wait_for([&] { return !fs::exists(recordings / "old.wav"); })) << state();
    EXPECT_TRUE(wait_for([&] { return !editor_open(); })) << state();
    EXPECT_EQ(fs::file_size(recordings / new_name), fs::file_size(doc.audio_recordings().front()));

    // the hand-edited log: the second line of the channel
    ASSERT_TRUE(wait_for([&] { return lines().size() == 2; })) << lines().size() << "\n" << state();
    const auto listed = lines();
    click(listed[1].first, listed[1].second, 2);
    ASSERT_TRUE(wait_for([&] { return editor_open(); })) << state();
    press_in_editor(kViewDeleteX, kLogEditorButtonsY);
    ASSERT_NO_FATAL_FAILURE(agree(kAgreeOneLine));  // "Yes, delete the log entry"
    ASSERT_TRUE(wait_for([&] { return !editor_open(); })) << state();
    EXPECT_FALSE(box_open());  // nothing asked about "../logbook.json"
    std::map<std::string, json_value::Json> left;
    for (const auto& entry : json_writer::load_file(logbook))
        left[entry["station"].get<std::string>()] = entry;
    ASSERT_EQ(left.size(), 2u);
    ASSERT_TRUE(left.count("Test Radio") && left.count("Elsewhere"));
    EXPECT_EQ(left["Test Radio"]["recording"], new_name);

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["log"]["window_pos"], json_value::Json::array({545, 345}));
}

TEST_F(LogEditorEndToEnd, ANewLogPostedToAServiceThatFailsIsStoredUnpublished)
{
    StationDocument doc({{-1000, 0.125}, {1000, 0.125}}, 0, "Home");
    ASSERT_FALSE(doc.path.empty());
    // the MWLIST service of this test, which takes no log
    http_test_server::HttpTestServer service(http_test_server::answers({{.status = 500}}));
    extra_environment.insert("OSTRELA_MWLIST_SERVICE", QString::fromStdString(service.address()));
    make_home("[]", R"(, "enable_mwlist_upload": true)",
              R"(, "credentials_mwlist": {"email": "dx@example.org", "omid": "4711"})");
    std::ofstream(home.folder / "turtle.txt", std::ios::binary)
        << station_list_writer::turtle_file({{.channel = "999", .itu = "D", .names = "Test Radio 999,Berlin"}});
    ASSERT_NO_FATAL_FAILURE(show(doc));
    const Column column = *station_column(*x, window);
    key("ctrl+d");
    click(column.x, (column.top + column.bottom) / 2);
    // the Database panel's row of the station, below its green title strip and sort row
    const auto title_green = [](int r, int g, int b) { return r < 12 && g > 92 && g < 112 && b < 12; };
    Box strip;
    ASSERT_TRUE(wait_for([&] { strip = bounds(*x, window, title_green); return strip.right - strip.left > 200; }))
        << state();
    // the panel lists the station the player is on: white text in its first row
    std::optional<int> list_left;
    ASSERT_TRUE(wait_for([&] { return (list_left = database_list_left(*x, strip)).has_value(); })) << state();
    const WindowInfo first_row{strip.right - *list_left, 15, *list_left, strip.bottom + 1 + 3 + 20, ""};
    ASSERT_TRUE(wait_for([&] { return count(*x, first_row, white) >= 5; })) << state();
    click(*list_left + 60, strip.bottom + 1 + 3 + 20 + 7, 2);
    ASSERT_TRUE(wait_for([&] { return editor_open(); })) << state();
    EXPECT_EQ(read_editor(0, 0, kLogEditorWidth, 20), "New Log for 999 kHz");

    press_in_editor(kLogEditorNewSaveX, kLogEditorButtonsY);
    // a development build shows the post and asks: "Upload Log"
    ASSERT_TRUE(wait_for([&] { return box_open(); })) << state();
    const fs::path logbook = home.folder / "logbook.json";
    EXPECT_TRUE(fs::exists(logbook));  // stored before the post
    ASSERT_NO_FATAL_FAILURE(agree_from_bottom());
    ASSERT_TRUE(wait_for([&] { return !editor_open() && !box_open(); })) << state();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the post's answer
    const auto stored = json_writer::load_file(logbook);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["station"], "Test Radio 999");
    EXPECT_FALSE(stored[0].contains("upload")) << stored.dump();

    // viewed from the Logbook panel it was not published
    key("ctrl+l");
    ASSERT_TRUE(wait_for([&] { return !lines().empty(); })) << state();
    const auto line = lines().front();
    click(line.first, line.second, 2);
    ASSERT_TRUE(wait_for([&] { return editor_open(); })) << state();
    EXPECT_EQ(read_editor(kPublishX - 120, kPublishY - 9, 240, 18), "Log was not published");

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
}
