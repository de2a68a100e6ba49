// End to end: a log in the logbook of the station on 999 kHz is shown as a
// tag over the analysis once CTRL+T switches the tags on.
#include "window_e2e.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace e2e;

namespace {

// The tags' yellow dot, line and box border, drawn at 85 % over the
// picture: neither the station's green nor the player marker's orange.
bool tag_yellow(int r, int g, int b) { return r > 180 && g > 140 && b < 110 && r >= g && r - g < 60; }

} // namespace

TEST_F(WindowEndToEnd, ALogOfTheStationIsATagOverTheAnalysisAfterCtrlT)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    // the recording runs from 18:00 to 18:10 on 15 March 2024
    std::ofstream(home.folder / "logbook.json")
        << R"([{"date": "2024-03-15 18:05", "frequency_khz": 999.0, "station": "Test Radio", "country": "D", )"
           R"("language": "German", "qth": "Home", "last_modified_date": "2024-03-15 18:06"}])";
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
    x->run("xdotool", {"mousemove", QString::number(window.x + 5), QString::number(window.y + window.height - 5)});
    x->run("xdotool", {"key", "ctrl+t"});
    ASSERT_TRUE(wait_for([&] { return count(*x, beside, tag_yellow) > 40; }, 5)) << state();
    // the tag stands right of the station's column, level with 18:05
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
}
