// The Setup page "Auxiliary Outputs" of the real program under Xvfb, driven
// with xdotool: a port out of range is refused with its message and stored
// nowhere, and "RDS Bridge" on a valid port has the running carrier analyzer
// serve the I/Q stream there, refusing a foreign web page.
#include "free_port.h"
#include "window_e2e.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

using namespace e2e;

namespace {

constexpr int kWidth = 1400, kHeight = 900;
constexpr const char* kAuxPreferences = R"({"update": {"enable": "no"}, "gui": {"size": [1400, 900]}})";

struct Place {
    int x, y;
};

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

// The first line of the answer to an upgrade request, as curl sends it.
std::string upgrade_answer(int port, const std::string& origin)
{
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket s(ioc);
    boost::system::error_code e;
    s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, e);
    if (e)
        return "no server: " + e.message();
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUser-Agent: curl/7.88.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: SGVsbG8sIHdvcmxkIQ==\r\n" +
                                (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
    net::write(s, net::buffer(request));
    net::streambuf answer;
    net::read_until(s, answer, "\r\n");
    const std::string text(net::buffers_begin(answer.data()), net::buffers_end(answer.data()));
    return text.substr(0, text.find("\r\n"));
}

// Places from the client area's top-left corner.
constexpr Place kSetup{1206, 18}, kAuxCategory{265, 408}, kServerPort{849, 428}, kRdsBridge{1079, 393},
    kClose{698, 772}, kMessageOk{698, 483};

class AuxOutputsEndToEnd : public WindowEndToEnd {
protected:
    void click(Place p) { click_at(window.x + p.x, window.y + p.y); }
    int message_box_white() const
    {
        const WindowInfo ok{80, 10, window.x + kMessageOk.x - 40, window.y + kMessageOk.y - 5, ""};
        return count(*x, ok, [](int r, int g, int b) { return r > 230 && g > 230 && b > 230; });
    }
    WindowInfo window;
};

} // namespace

TEST_F(AuxOutputsEndToEnd, RefusedPortIsStoredNowhereAndRdsBridgeServesTheChosenPort)
{
    boxes_expected = true;  // the refused port is told in a box
    Home home(kAuxPreferences);
    start(home, {});
    ASSERT_TRUE(wait_for([&] { return large_window(*x).has_value(); })) << state();
    window = *large_window(*x);
    ASSERT_NO_FATAL_FAILURE(wait_for_start());  // the late start-up starts the radio
    click(kSetup);
    click(kAuxCategory);

    // out of range: the message, and the port stays as stored
    EXPECT_EQ(message_box_white(), 0);
    click(kServerPort);
    key("ctrl+a");
    type("1023");
    key("Tab");
    EXPECT_GT(message_box_white(), 400) << "a message box";
    click(kMessageOk);
    EXPECT_EQ(message_box_white(), 0);

    const int port = free_port();
    click(kServerPort);
    key("ctrl+a");
    type(QString::number(port));
    key("Tab");
    EXPECT_EQ(message_box_white(), 0) << "no message box";
    click(kRdsBridge);
    ASSERT_TRUE(wait_for([&] { return upgrade_answer(port, "").rfind("HTTP/1.1 101", 0) == 0; }))
        << upgrade_answer(port, "") << state();
    EXPECT_EQ(upgrade_answer(port, "https://example.com"), "HTTP/1.1 403 Forbidden");

    click(kClose);
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    std::ifstream in(home.preferences());
    const auto saved = json_writer::loads(std::string((std::istreambuf_iterator<char>(in)), {}));
    EXPECT_EQ(saved["interface"]["server_mode"], "RDS Bridge");
    EXPECT_TRUE(saved["interface"]["server_port"].is_number_integer());
    EXPECT_EQ(saved["interface"]["server_port"], port);
}
