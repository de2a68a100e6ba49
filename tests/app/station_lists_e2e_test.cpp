// The "MWLIST" Setup page of the real program under Xvfb, driven with
// xdotool, against the loopback HTTP server: an OMID with a blank inside is
// refused, one with blanks around is stored trimmed and never written to
// preferences.json, and "Update Now" answered only after 10 s leaves the
// player playing until the page shows the new date.
#include "window_e2e.h"

#include "http_test_server.h"
#include "station_list_writer.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The window's size for these tests: wide enough that the player's time
// digits show right of the Setup dialog.
constexpr int kWidth = 1400, kHeight = 900;
constexpr const char* kStationPreferences = R"({"update": {"enable": "no"}, "gui": {"size": [1400, 900]}})";

// Places from the client area's top-left corner.
struct Place {
    int x, y;
};
constexpr Place kSetup{1206, 18}, kMwlistCategory{265, 443}, kEmail{932, 149}, kOmid{932, 184},
    kUpdateNow{1098, 220}, kClose{698, 772}, kMessageOk{698, 483};
// the last-update label of the page
constexpr Place kLabelFrom{376, 211}, kLabelTo{970, 229};

// ALSA's null device takes the audio faster than it is heard: the player
// plays the station's ten minutes in a few seconds.
struct StationHome : Home {
    StationHome() : Home(kStationPreferences)
    {
        null_sound_device();
    }
};

// The program's window of kWidth x kHeight, from X itself.
std::optional<WindowInfo> large_window(const XSession& x)
{
    std::istringstream ids(x.run("xdotool", {"search", "--onlyvisible", "--name", "^Ostrela"}));
    for (std::string id; std::getline(ids, id);) {
        std::istringstream out(x.run("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(id)}));
        std::map<std::string, int> v;
        for (std::string line; std::getline(out, line);)
            if (const auto eq = line.find('='); eq != std::string::npos && line.substr(0, eq) != "SCREEN")
                v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        if (v["WIDTH"] == kWidth && v["HEIGHT"] == kHeight)
            return WindowInfo{v["WIDTH"], v["HEIGHT"], v["X"], v["Y"], ""};
    }
    return std::nullopt;
}

// The colours of a rectangle, row by row.
std::vector<int> pixels(const XSession& x, const WindowInfo& area)
{
    std::vector<int> colours;
    Screen(x).points(area, [&](int r, int g, int b) {
        colours.push_back(r << 16 | g << 8 | b);
        return false;
    });
    return colours;
}

class StationListsEndToEnd : public WindowEndToEnd {
protected:
    void click(Place p) { click_at(window.x + p.x, window.y + p.y); }
    WindowInfo rectangle(Place from, Place to) const
    {
        return {to.x - from.x, to.y - from.y, window.x + from.x, window.y + from.y, ""};
    }
    // The player's time digits right of the Setup dialog.
    WindowInfo time_digits() const { return {126, 24, window.x + kWidth - 140, window.y + 240, ""}; }
    WindowInfo window;
};

} // namespace

TEST_F(StationListsEndToEnd, TheMwlistAccountAndAnUpdateNowBesideThePlayer)
{
    boxes_expected = true;  // a refused value is told in a box
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    StationHome home;
    const std::string list = station_list_writer::turtle_file({{}});
    http_test_server::HttpTestServer server(
        http_test_server::answers({{.status = 200, .body = list, .delay_s = 10}}));
    extra_environment.insert("OSTRELA_MWLIST_SERVICE", QString::fromStdString(server.address()));
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return large_window(*x).has_value(); })) << state();
    window = *large_window(*x);
    ASSERT_TRUE(wait_for([&] { return station_column(*x, window).has_value(); })) << state();

    click(kSetup);
    click(kMwlistCategory);
    // a blank between the digits: "Invalid value for OMID." on the OK box
    const auto white = [](int r, int g, int b) { return r > 230 && g > 230 && b > 230; };
    const WindowInfo ok_button = rectangle({kMessageOk.x - 40, kMessageOk.y - 5}, {kMessageOk.x + 40, kMessageOk.y + 5});
    EXPECT_EQ(count(*x, ok_button, white), 0);
    click(kOmid);
    type("12 34");
    key("Tab");
    EXPECT_GT(count(*x, ok_button, white), 400) << "a message box";
    click(kMessageOk);
    EXPECT_EQ(count(*x, ok_button, white), 0);

    // blanks around the digits are stored without them
    click(kEmail);
    type("me@example.org");
    click(kOmid);
    key("ctrl+a");
    type(" 1234 ");
    key("Tab");
    EXPECT_EQ(count(*x, ok_button, white), 0) << "no message box";

    // playing, with Setup open again on the same page
    click(kClose);
    const Column column = *station_column(*x, window);
    click_at(column.x, (column.top + column.bottom) / 2);
    x->run("xdotool", {"mousemove", "0", "0"});
    // the digits' white letters on their grey frame
    ASSERT_TRUE(wait_for([&] { return count(*x, time_digits(), white) > 30; })) << state();

    click(kSetup);

    const WindowInfo label = rectangle(kLabelFrom, kLabelTo);
    const auto never = pixels(*x, label);
    click(kUpdateNow);
    ASSERT_TRUE(wait_for([&] { return !server.requests().empty(); })) << state();
    // the answer takes 10 s; meanwhile the player's digits step on (while
    // the null device takes the recording's last minutes)
    const fs::path list_file = home.folder / "turtle.txt";
    int changes = 0;
    auto shown = pixels(*x, time_digits());
    wait_for(
        [&] {
            auto now = pixels(*x, time_digits());
            changes += now != shown;
            shown = std::move(now);
            return changes >= 3 || fs::exists(list_file);
        });
    EXPECT_GE(changes, 3) << "the window went on while the download waited";
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/get_turtle.php?omid=1234&email=me@example.org");
    // then the label shows the date of the new file
    ASSERT_TRUE(wait_for([&] { return fs::exists(list_file); })) << state();
    EXPECT_TRUE(wait_for([&] { return pixels(*x, label) != never; }));
    {
        std::ifstream in(home.folder / "turtle.txt", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), list);
    }

    click(kClose);
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    std::ifstream in(home.preferences());
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(json_writer::loads(saved)["credentials_mwlist"]["email"], "me@example.org");
    EXPECT_EQ(saved.find("1234"), std::string::npos) << saved;
}
