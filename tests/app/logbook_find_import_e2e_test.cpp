// Find in Logbook and Import Logbook in the real program under Xvfb: the
// Logbook panel's "Find in Logs" opens the search, a found log double-tapped
// plays its channel and minute; More -> Import Logbook with a logbook file
// adds its logs and says so.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Places in the minimum-size window with the Logbook panel shown, from the
// client area's top left corner: the panel's "Find in Logs", and the first
// line of Find in Logbook's list.
constexpr int kFindInLogsX = 63, kFindInLogsY = 517;
constexpr int kFirstLineX = 300, kFirstLineY = 311;
// More Options' "Import Logbook", and the first file of the file browser.
constexpr int kImportLogbookX = 445, kImportLogbookY = 322;
constexpr int kFirstFileX = 337, kFirstFileY = 157;

} // namespace

TEST_F(WindowEndToEnd, FindInLogsOpensTheSearchAndAFoundLogDoubleTappedPlaysThere)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    // no sound device: the player stays where it was sent
    Home home(kPreferences);
    std::ofstream(home.folder / "logbook.json")
        << R"([{"date": "2024-03-15 18:07", "frequency_khz": 999.0, "station": "Test Radio", "country": "D", )"
           R"("language": "", "qth": ""}, {"date": "2024-03-15 18:02", "frequency_khz": 1500.0, )"
           R"("station": "Other", "country": "F", "language": "", "qth": ""}])";
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const auto click = [&](int px, int py, int times = 1) { click_at(window.x + px, window.y + py, 1, times); };
    key("ctrl+l");
    const WindowInfo first_line{350, 14, window.x + kFirstLineX - 220, window.y + kFirstLineY - 7, ""};
    EXPECT_LT(count(*x, first_line, white), 20);

    // the panel's "Find in Logs", the frequency typed into the search's first field
    click(kFindInLogsX, kFindInLogsY);
    type("999");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return count(*x, first_line, white) > 100; })) << state();

    click(kFirstLineX, kFirstLineY, 2);
    // the sound device's complaint shows that playback was asked for
    const WindowInfo ok_button{160, 12, window.x + 485, window.y + 427, ""};
    ASSERT_TRUE(box_comes([&] { return count(*x, ok_button, white) > 1000; })) << state();
    key("Escape");
    key("Escape");

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    const auto companion = json_writer::load_file(doc.companion())["analysis_9k"];
    EXPECT_EQ(companion["player_frequency"], 999);
    EXPECT_EQ(companion["player_date"].get<std::string>().substr(0, 16), "2024-03-15 18:07") << companion.dump();
}

TEST_F(WindowEndToEnd, ImportLogbookOfTheMoreMenuAddsTheLogsOfTheFileChosen)
{
    boxes_expected = true;  // the import is told in a box
    QTemporaryDir other;
    const fs::path folder = fs::path(other.path().toStdString());
    std::ofstream(folder / "club.json")
        << R"([{"date": "2024-03-15 18:07", "frequency_khz": 999.0, "station": "Test Radio", "country": "D", )"
           R"("language": "", "qth": ""}, {"date": "2024-03-15 18:02", "frequency_khz": 1500.0, )"
           R"("station": "Other", "country": "F", "language": "", "qth": ""}])";
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1130, 774]}, "log": {"logfile_import_path": )"
              + json_writer::dumps(folder.string()) + "}}");
    start(home, {});
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(wait_for_start(window));
    const auto click = [&](int px, int py, int times = 1) { click_at(window.x + px, window.y + py, 1, times); };
    const WindowInfo ok_button{160, 12, window.x + 485, window.y + 414, ""};
    EXPECT_LT(count(*x, ok_button, white), 100);

    // More, "Import Logbook": the browser opens in the folder of the last
    // import; a double tap on the file imports it
    click(window.width - 260, 8);
    click(kImportLogbookX, kImportLogbookY);
    click(kFirstFileX, kFirstFileY, 2);
    ASSERT_TRUE(wait_for([&] { return count(*x, ok_button, white) > 1000; })) << "Log Import Complete" << state();
    const auto logs = json_writer::load_file(home.folder / "logbook.json");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0]["station"], "Other");
    EXPECT_EQ(logs[1]["station"], "Test Radio");
    click(563, 420);
    EXPECT_LT(count(*x, ok_button, white), 100);

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["log"]["logfile_import_path"], folder.string());
}
