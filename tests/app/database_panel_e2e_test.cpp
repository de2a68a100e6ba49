// End to end: an MWLIST database of the test's own (turtle.txt in the
// program data folder) with one station on 999 kHz and three on 1008 kHz.
// Ctrl+D opens the Database panel; a click on the 999 kHz channel of the
// analysis lists the station within a second, the next channel (Right)
// lists its three, and a double click on a row opens the log editor on the
// station, whose Save writes the log with the station's name. In the
// Spectrum view the wheel on the player's kHz digit tunes to 1008 kHz, and
// the panel lists what the passband reaches there once the tuning has
// settled.
#include "window_e2e.h"

#include "station_list_writer.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

namespace w = station_list_writer;

// The panel's title strip, (0, 0.4, 0).
bool title_green(int r, int g, int b) { return r < 12 && g > 92 && g < 112 && b < 12; }
// Row text, white on grey.

// The player's demodulator buttons: AM, from the client area's right edge.
constexpr int kAmFromRight = 327;

void write_turtle(const fs::path& folder)
{
    std::ofstream(folder / "turtle.txt", std::ios::binary)
        << w::turtle_file({{.channel = "999", .itu = "D", .names = "Test Radio 999,Berlin"},
                           {.channel = "1008", .itu = "F", .names = "Radio Huit,Paris"},
                           {.channel = "1008", .itu = "F", .names = "Radio Encore,Lyon"},
                           {.channel = "1008", .itu = "E", .names = "Radio Tres,Madrid"}});
}

class DatabasePanelEndToEnd : public WindowEndToEnd {
protected:
    // The list of the panel: right of its location buttons, below its title and sort row.
    std::optional<WindowInfo> list_area() const
    {
        const Box title = bounds(*x, window, title_green);
        if (title.empty() || title.right - title.left < 200)
            return std::nullopt;
        // strip 3, sort row 20, beside the location column and its bar
        const auto found = database_list_left(*x, title);
        if (!found)
            return std::nullopt;
        const int left = *found;
        return WindowInfo{title.right - left, 150, left, title.bottom + 1 + 3 + 20, ""};
    }
    // The rows of text the list shows (15 pixels each).
    int rows() const
    {
        const auto list = list_area();
        if (!list)
            return -1;
        std::map<int, int> per_row;
        for (const auto& [px, py] : Screen(*x).points(*list, white))
            ++per_row[(py - list->y) / 15];
        int n = 0;
        for (const auto& [row, count] : per_row)
            n += count >= 5;
        return n;
    }
    WindowInfo window;
};

TEST_F(DatabasePanelEndToEnd, AClickedChannelListsItsStationsAndAddLogWritesTheStation)
{
    StationDocument doc({{-1000, 0.125}, {1000, 0.125}}, 0, "Home");
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    write_turtle(home.folder);
    std::ofstream(home.folder / "qth.json") << R"([{"uuid": "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", "name": "Home"}])";
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    const Column column = *station_column(*x, window);

    key("ctrl+d");
    ASSERT_TRUE(wait_for([&] { return list_area().has_value(); })) << state();
    EXPECT_EQ(rows(), 0);  // the player has no channel yet

    x->run("xdotool", {"mousemove", QString::number(column.x), QString::number((column.top + column.bottom) / 2),
                       "click", "1"});
    EXPECT_TRUE(wait_for([&] { return rows() == 1; })) << rows() << "\n" << state();

    key("Right");  // the next channel of the 9 kHz raster
    EXPECT_TRUE(wait_for([&] { return rows() == 3; })) << rows();

    key("Left");
    ASSERT_TRUE(wait_for([&] { return rows() == 1; })) << rows();
    const auto list = *list_area();
    x->run("xdotool", {"mousemove", QString::number(list.x + 60), QString::number(list.y + 7), "click", "--repeat",
                       "2", "--delay", "80", "1"});
    // the log editor on the station, at the home's receiving location
    Box editor;
    ASSERT_TRUE(wait_for(
        [&] {
            editor = bounds(*x, window, log_editor_title);
            return !editor.empty() && editor.right - editor.left > kLogEditorWidth / 2;
        }))
        << state();
    x->run("xdotool", {"mousemove", QString::number(editor.left + kLogEditorNewSaveX),
                       QString::number(editor.top + kLogEditorButtonsY), "click", "1"});
    const fs::path logbook = home.folder / "logbook.json";
    EXPECT_TRUE(wait_for(
        [&] {
            std::ifstream in(logbook);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            return text.find("\"station\": \"Test Radio 999\"") != std::string::npos
                   && text.find("\"frequency_khz\": 999") != std::string::npos;
        }))
        << state();

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(home.preferences())["gui"]["show_database"], true);
}

TEST_F(DatabasePanelEndToEnd, WheelTuningInTheSpectrumViewListsThePassbandOnceSettled)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    std::ofstream(fs::path(doc.path).replace_extension(".ori"))
        << R"({"selected_analysis": "analysis_spectrum", "selected_iq_channel_selection": "a"})";
    SoundHome home;
    write_turtle(home.folder);
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); })) << state();
    window = *client_area(*x);
    const int right = window.x + window.width;
    // the white glyphs of the kHz digits at the top of the player column,
    // between the lines of the menu and of the bandpass display
    const WindowInfo digits{350, 24, right - 350, window.y + 30, ""};
    const auto glyphs_of_digits = [&] {
        std::map<int, std::pair<int, int>> columns;  // x -> (lowest y, highest y)
        for (const auto& [px, py] : Screen(*x).points(digits, white)) {
            auto [it, added] = columns.try_emplace(px, py, py);
            it->second = {std::min(it->second.first, py), std::max(it->second.second, py)};
        }
        std::vector<Box> glyphs;
        for (const auto& [px, span] : columns) {
            if (glyphs.empty() || px > glyphs.back().right + 1)
                glyphs.push_back({px, span.first, px, span.second});
            glyphs.back().right = px;
            glyphs.back().top = std::min(glyphs.back().top, span.first);
            glyphs.back().bottom = std::max(glyphs.back().bottom, span.second);
        }
        return glyphs;
    };
    // a click in the view, which opens below 990 kHz where no station is,
    // once the start-up popup has gone: the player shows its frequency
    std::vector<Box> glyphs;
    ASSERT_TRUE(wait_for(
        [&] {
            click_at(window.x + (window.width - 350) / 2, window.y + window.height / 2);
            glyphs = glyphs_of_digits();
            return glyphs.size() >= 8;
        }))
        << state();
    key("ctrl+d");
    ASSERT_TRUE(wait_for([&] { return list_area().has_value(); })) << state();
    // AM: no carrier offset of the channel points the panel at once
    click_at(right - kAmFromRight, window.y + kFsamY);
    ASSERT_EQ(rows(), 0);

    // the point is the flattest glyph; the kHz and the tens digit stand left of it
    const auto point = std::min_element(glyphs.begin() + 2, glyphs.end(), [](const Box& a, const Box& b) {
        return a.bottom - a.top < b.bottom - b.top;
    });
    const auto wheel = [&](const Box& digit, int notches) {
        x->run("xdotool", {"mousemove", QString::number((digit.left + digit.right) / 2),
                           QString::number((digit.top + digit.bottom) / 2)});
        for (int notch = 0; notch < notches; ++notch) {
            x->run("xdotool", {"click", "4"});
            settle();
        }
    };
    // 98x.x kHz: two notches of the tens make 1000.0, eight of the units 1008.0
    const Box tens = *(point - 2), units = *(point - 1);
    wheel(tens, 2);
    wheel(units, 8);
    x->run("xdotool", {"mousemove", "0", "0"});
    const auto tuned = Clock::now();
    EXPECT_EQ(rows(), 0);  // the list waits while the frequency may move on
    EXPECT_TRUE(wait_for([&] { return rows() == 3; })) << rows() << "\n" << state();
    EXPECT_GE(Clock::now() - tuned, std::chrono::milliseconds(2500));
}

} // namespace
