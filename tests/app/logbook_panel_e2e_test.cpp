// End to end: a log of the station on 999 kHz, made within the analysis,
// shows in yellow in the Logbook panel that Ctrl+L opens once the player is
// on the station, and the panel is reopened at the next start.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The panel's text of a log inside the analysis on screen.
bool list_yellow(int r, int g, int b) { return r > 230 && g > 230 && b < 60; }

} // namespace

TEST_F(WindowEndToEnd, CtrlLListsTheLogOfTheChannelHeardInYellow)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    std::ofstream(home.folder / "logbook.json")
        << R"([{"date": "2024-03-15 18:05", "last_modified_date": "2024-03-15 18:05", "frequency_khz": 999.0, )"
           R"("station": "Test Radio", "country": "D", "language": "", "qth": ""}])";
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);
    const auto before = count(*x, window, list_yellow);

    click_at(column.x, (column.top + column.bottom) / 2);
    key("ctrl+l");
    EXPECT_TRUE(wait_for([&] { return count(*x, window, list_yellow) > before + 100; })) << state();

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["gui"]["show_logbook"], true);
}
