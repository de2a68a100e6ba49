// The CAT serial output of the real program under Xvfb, on a pseudo-terminal
// named in its preferences: a click on the station sends its IF line and an
// IT line each second while it plays; the program plays on when the line's
// far end goes away.
#include "window_e2e.h"

#include "pseudo_terminal.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

class CatEndToEnd : public WindowEndToEnd {};

// The lines of a kind ("IT", "IF") in what came over the line.
std::vector<std::string> lines_of(const std::string& out, const std::string& kind)
{
    std::vector<std::string> lines;
    for (std::size_t begin = 0, end; (end = out.find(';', begin)) != std::string::npos; begin = end + 1)
        if (out.compare(begin, kind.size(), kind) == 0)
            lines.push_back(out.substr(begin, end + 1 - begin));
    return lines;
}

} // namespace

TEST_F(CatEndToEnd, APlayingStationIsSentInRadioLogModeAndTheProgramPlaysOnWhenTheLineGoes)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1130, 774]}, "interface": {"cat_serial_port_mode": "RadioLog", "cat_serial_port_name": ")" +
              pty.name() + R"("}})");
    home.null_sound_device();
    WindowInfo window;
    show_station(home, doc, window);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pty.read(), "") << "no player position yet";

    const auto station = station_column(*x, window);
    ASSERT_TRUE(station.has_value()) << state();
    const Column column = *station;
    x->run("xdotool", {"mousemove", QString::number(column.x), QString::number((column.top + column.bottom) / 2),
                       "click", "1"});
    std::string out;
    ASSERT_TRUE(wait_for([&] { return lines_of(out += pty.read(), "IT").size() >= 3; })) << out << state();
    const auto ifs = lines_of(out, "IF");
    ASSERT_FALSE(ifs.empty());
    EXPECT_EQ(ifs.front().substr(0, 13), "IF00000999000") << out;
    EXPECT_EQ(ifs.front().size(), 38u);
    EXPECT_EQ(lines_of(out, "IX").front().substr(0, 11), "IX000000999") << out;
    const auto its = lines_of(out, "IT");
    EXPECT_EQ(std::set<std::string>(its.begin(), its.end()).size(), its.size()) << "each second once: " << out;

    pty.close_master();
    // the program notices the line gone at its next write, once a second: it plays on
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(program.state(), QProcess::Running) << state();
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0) << state();
}
