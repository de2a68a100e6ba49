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

// The log editor's Station field from its top left corner.
constexpr int kStationFieldX = 260, kStationFieldY = 39;

} // namespace

TEST_F(WindowEndToEnd, ALogOfTheStationIsATagOverTheAnalysisAfterCtrlT)
{
    StationDocument doc({{-1000, 0.125}, {1000, 0.125}}, 0, "Home");
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    // the analysis's receiving location, which the new log takes
    std::ofstream(home.folder / "qth.json") << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": "Home"}])";
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);
    // the picture on both sides of the station's column
    const WindowInfo beside{400, column.bottom - column.top + 1, column.x - 200, column.top, ""};
    EXPECT_EQ(count(*x, beside, tag_yellow), 0);

    // the player on the station, the pointer then off the picture (its
    // readout would stand over the tag)
    click_at(column.x, (column.top + column.bottom) / 2);
    // a new log at the player's place: "+", the frequency as offered, a station
    key("plus");
    key("Return");
    Box editor;
    ASSERT_TRUE(wait_for(
        [&] {
            editor = bounds(*x, window, log_editor_title);
            return editor.right - editor.left > kLogEditorWidth / 2;
        }))
        << state();
    click_at(editor.left + kStationFieldX, editor.top + kStationFieldY);
    type("Test Radio");
    click_at(editor.left + kLogEditorNewSaveX, editor.top + kLogEditorButtonsY);
    x->run("xdotool", {"mousemove", QString::number(window.x + 5), QString::number(window.y + window.height - 5)});
    key("ctrl+t");
    ASSERT_TRUE(wait_for([&] { return count(*x, beside, tag_yellow) > 40; })) << state();
    // the first tag stands above and left of its point: its box 16 px off
    // on both axes, the dot on the column
    const auto yellow = [](int r, int g, int b) { return tag_yellow(r, g, b); };
    const int h = column.bottom - column.top + 1;
    const Centre dot = centre_of(*x, WindowInfo{9, h, column.x - 4, column.top, ""}, yellow);
    const Centre box = centre_of(*x, WindowInfo{183, h, column.x - 200, column.top, ""}, yellow);
    EXPECT_GT(box.n, 40u);
    EXPECT_EQ(centre_of(*x, WindowInfo{190, h, column.x + 10, column.top, ""}, yellow).n, 0u);
    EXPECT_LT(box.y, dot.y - 16);
    key("ctrl+t");
    // a few pixels of the player marker's rim over green may pass for yellow
    EXPECT_TRUE(wait_for([&] { return count(*x, beside, tag_yellow) < 10; })) << state();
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
