// The real program under Xvfb with the Web Interface switched on in its
// preferences: both ports answer once the window is up, and both close with
// the window.
#include "free_port.h"
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// curl's exit code and what it printed (the status code last).
std::pair<int, std::string> curl(const QStringList& arguments)
{
    QProcess p;
    p.start("curl", QStringList{"-s", "-m", "5", "-w", "\n%{http_code}"} + arguments);
    p.waitForFinished(test_deadline::left_ms());
    return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}

} // namespace

TEST_F(WindowEndToEnd, TheWebInterfaceStartsWithTheWindowAndStopsWithIt)
{
    const int https = free_port();
    int http = free_port();
    while (http == https)
        http = free_port();
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}, "remote": {"enabled": true, "https_port": )" +
              std::to_string(https) + R"(, "http_port": )" + std::to_string(http) + "}}");
    start(home, {});
    ASSERT_TRUE(wait_for([&] { return ostrela_window(*x).has_value(); })) << state();
    const QString ca = QString::fromStdString((home.folder / "remote_tls" / "ostrela-ca.crt").string());
    const QString device = "https://localhost:" + QString::number(https) + "/device";
    ASSERT_TRUE(wait_for([&] { return curl({"--cacert", ca, device}).first == 0; })) << state();
    // a browser that has not paired is told so; the certificate page names the CA
    const auto [code, answer] = curl({"--cacert", ca, device});
    EXPECT_EQ(answer, "{\"error\": \"not_paired\"}\n401") << answer;
    const auto page = curl({"http://127.0.0.1:" + QString::number(http) + "/"});
    EXPECT_EQ(page.first, 0);
    EXPECT_EQ(page.second.substr(page.second.size() - 3), "200");
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_NE(curl({"--cacert", ca, device}).first, 0);  // nothing listens any more
    EXPECT_NE(curl({"http://127.0.0.1:" + QString::number(http) + "/"}).first, 0);
}
