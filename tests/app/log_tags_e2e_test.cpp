// End to end: a log saved in the log editor for the station on 999 kHz is
// kept in the logbook and shown as a tag over the analysis once CTRL+T
// switches the tags on.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The tags' yellow dot, line and box border, drawn at 85 % over the
// picture: neither the station's green nor the player marker's orange.
bool tag_yellow(int r, int g, int b) { return r > 180 && g > 140 && b < 110 && r >= g && r - g < 60; }

// The log editor's Station field and Save button in the minimum-size
// window, from the client area's top-left corner.
constexpr int kStationFieldX = 256, kStationFieldY = 94;
constexpr int kSaveX = 289, kSaveY = 169;

} // namespace

TEST_F(WindowEndToEnd, ALogOfTheStationIsATagOverTheAnalysisAfterCtrlT)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);
    // the picture beside the station's column, where its tag goes
    const WindowInfo beside{320, column.bottom - column.top + 1, column.x - 20, column.top, ""};
    EXPECT_EQ(count(*x, beside, tag_yellow), 0);

    // the player on the station, the pointer then off the picture (its
    // readout would stand over the tag)
    x->run("xdotool", {"mousemove", QString::number(column.x), QString::number((column.top + column.bottom) / 2),
                       "click", "1"});
    // a new log at the player's place: "+", the frequency as offered, a station
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
    x->run("xdotool", {"key", "plus"});
    pause();
    x->run("xdotool", {"key", "Return"});
    pause();
    x->run("xdotool", {"mousemove", QString::number(window.x + kStationFieldX), QString::number(window.y + kStationFieldY),
                       "click", "1"});
    x->run("xdotool", {"type", "--delay", "20", "Test Radio"});
    x->run("xdotool", {"mousemove", QString::number(window.x + kSaveX), QString::number(window.y + kSaveY), "click", "1"});
    pause();
    x->run("xdotool", {"mousemove", QString::number(window.x + 5), QString::number(window.y + window.height - 5)});
    x->run("xdotool", {"key", "ctrl+t"});
    ASSERT_TRUE(wait_for([&] { return count(*x, beside, tag_yellow) > 40; }, 5)) << state();
    // the tag stands right of the station's column, level with the log's minute
    const Centre tag = centre_of(*x, beside, [](int r, int g, int b) { return tag_yellow(r, g, b); });
    EXPECT_GT(tag.x, column.x - 3);
    EXPECT_NEAR(tag.y, (column.top + column.bottom) / 2.0, (column.bottom - column.top) / 8.0);

    x->run("xdotool", {"key", "ctrl+t"});
    // a few pixels of the player marker's rim over green may pass for yellow
    EXPECT_TRUE(wait_for([&] { return count(*x, beside, tag_yellow) < 10; }, 5)) << state();
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["gui"]["show_log_tags"], false);
    const auto logbook = json_writer::load_file(home.folder / "logbook.json");
    ASSERT_EQ(logbook.size(), 1u);
    EXPECT_EQ(logbook[0]["station"], "Test Radio");
    EXPECT_EQ(logbook[0]["frequency_khz"], 999.0);
    EXPECT_EQ(logbook[0]["date"].get<std::string>().rfind("2024-03-15 18:0", 0), 0u);  // the minute heard
}
