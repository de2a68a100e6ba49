// ostrela-play on FM broadcasts as reviewers run it: the RDS reports of
// --rds, and the I/Q stream of --iq-server with a refused and two accepted
// clients.
#include "free_port.h"
#include "rds_synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include "base/json_value.h"

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Json = json_value::Json;

QStringList play_args(const fs::path& recording, const char* seconds, QStringList extra)
{
    QStringList a{QString::fromStdString(recording.string()), "--khz", "98000", "--demodulator", "FM", "--seconds",
                  seconds, "--out", QString::fromStdString((recording.parent_path() / "out.wav").string())};
    return a + extra;
}

std::vector<Json> rds_lines(const fs::path& recording, int seconds)
{
    QProcess p;
    p.start(OSTRELA_PLAY, play_args(recording, QByteArray::number(seconds).constData(), {"--rds"}));
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<Json> lines;
    for (const auto& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        lines.push_back(Json::parse(line.toStdString()));
    return lines;
}

TEST(PlayRds, ReportsAsTheRecordingWasWritten)
{
    TempDir dir;
    // The clean station is named in full once its RadioText has come a few
    // times, about three seconds of it on a quiet machine; the analyzer runs
    // below normal priority, so on a busy machine the reports of its last
    // seconds are still to come when the player ends: ten seconds of it.
    struct Case {
        const char* name;
        bool rds;
        double bit_errors;
        int seconds;
    };
    for (const Case c : {Case{"clean", true, 0.0, 10}, {"bit_errors", true, 0.01, 3}, {"none", false, 0.0, 3}}) {
        rds_synth::Options o;
        o.seconds = c.seconds + 1;
        o.noise_rms = 0.01;
        o.bit_error_rate = c.bit_errors;
        o.stations[0].pi = 0x1A05;
        o.stations[0].ps = "RADIO 7";
        o.stations[0].rt = "Listening with Ostrela";
        o.stations[0].rds = c.rds;
        const auto lines = rds_lines(rds_synth::write_recording(dir.path() / c.name, o), c.seconds);
        ASSERT_FALSE(lines.empty()) << c.name;
        if (!c.rds) {
            const Json nothing{{"pi", "____"}, {"program_service_name", "________"}, {"radiotext", ""}, {"error_rate", 100}};
            EXPECT_EQ(lines, std::vector<Json>{nothing});
            continue;
        }
        EXPECT_EQ(lines.back()["pi"], "1A05") << c.name;
        if (c.bit_errors == 0) {
            const bool named = std::any_of(lines.begin(), lines.end(), [](const Json& l) {
                return l["program_service_name"] == "RADIO 7 " && l["radiotext"] == "Listening with Ostrela";
            });
            EXPECT_TRUE(named) << lines.back().dump();
        }
    }
}

// The first line of an upgrade request's answer, as curl sends it.
std::string curl_status(int port, const std::string& origin)
{
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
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

struct Stream {
    Json hello;
    int frames = 0;
    std::vector<std::size_t> frame_hashes;
    int close_code = 0;
    bool sizes_ok = true;
};

Stream read_stream(int port)
{
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws.handshake("127.0.0.1", "/");
    Stream s;
    for (;;) {
        boost::beast::flat_buffer b;
        boost::beast::error_code e;
        ws.read(b, e);
        if (e) {
            s.close_code = int(ws.reason().code);
            return s;
        }
        const std::string data = boost::beast::buffers_to_string(b.data());
        if (!ws.got_binary()) {
            if (s.hello.empty())
                s.hello = Json::parse(data);
            continue;
        }
        s.sizes_ok = s.sizes_ok && data.size() == 2 + 4 * 12000 && data[0] == 2 && data[1] == 0;
        ++s.frames;
        s.frame_hashes.push_back(std::hash<std::string>{}(data));
    }
}

TEST(PlayIqServer, RefusesForeignOriginsAndStreamsToEveryClient)
{
    TempDir dir;
    rds_synth::Options o;
    o.seconds = 11;
    const auto recording = rds_synth::write_recording(dir.path(), o);
    const int port = free_port();
    QProcess p;
    // ten seconds of 20 frames each
    p.start(OSTRELA_PLAY, play_args(recording, "10", {"--iq-server", QString::number(port)}));
    // the server opens before playback starts
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        net::io_context ioc;
        tcp::socket s(ioc);
        boost::system::error_code e;
        s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, e);
        if (!e)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto a = std::async(std::launch::async, read_stream, port);
    auto b = std::async(std::launch::async, read_stream, port);
    EXPECT_EQ(curl_status(port, "https://example.com"), "HTTP/1.1 403 Forbidden");
    const Stream sa = a.get(), sb = b.get();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    for (const Stream* s : {&sa, &sb}) {
        EXPECT_EQ(s->hello["protocol"], "rds-bridge-iq/1");
        EXPECT_EQ(s->hello["live"], false);
        EXPECT_EQ(s->hello["controllable"], false);
        // the whole stream but what the analyzer, below normal priority,
        // may still hold when the player ends: its queue of 60 blocks
        EXPECT_GE(s->frames, 200 - 60);
        EXPECT_TRUE(s->sizes_ok);
        EXPECT_EQ(s->close_code, 1001);
    }
    // one stream for both: a client that joined a moment later has missed
    // only the blocks handed out before it was accepted
    const auto& [longer, shorter] = std::minmax(sa.frame_hashes, sb.frame_hashes,
                                                [](const auto& x, const auto& y) { return x.size() > y.size(); });
    EXPECT_TRUE(std::equal(shorter.rbegin(), shorter.rend(), longer.rbegin()))
        << sa.frames << " and " << sb.frames << " frames";
}

}  // namespace
