// The local I/Q stream server on the wire: handshakes as curl sends them,
// the hello, stream messages and frames, two clients, and halting with
// clients that are idle or no longer read.
#include "radio/data_server.h"

#include "base/json_writer.h"
#include "free_port.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <thread>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The status line of the answer to an upgrade request with these extra header lines.
std::string upgrade_status(int port, const std::string& extra)
{
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // Each line in extra must bring its own CRLF, because the one added at the end is the blank
    // line that closes the request.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nConnection: Upgrade\r\n"
                                "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                                extra + "\r\n";
    net::write(s, net::buffer(request));
    net::streambuf answer;
    net::read_until(s, answer, "\r\n");
    // read_until may leave more than the first line in the buffer, so the answer is cut to 12
    // characters: 8 for "HTTP/1.1", a space and 3 digits.
    return std::string(net::buffers_begin(answer.data()), net::buffers_end(answer.data())).substr(0, 12);
}

// A blocking client. Its constructor returns once the upgrade is done and throws if the connection
// or handshake fails. ioc is declared before ws because ws is built on it.
struct Client {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    explicit Client(int port)
    {
        ws.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    }
    // The next message; binary or text, and the close code once closed.
    struct Message {
        bool binary = false;
        std::string data;
        int close_code = 0;
    };
    // Blocks without a timeout, so a message that never comes hangs the test instead of failing
    // it.
    Message read()
    {
        beast::flat_buffer b;
        beast::error_code e;
        // The error_code overload turns a close into a Message instead of an exception. Without a
        // close frame from the server, close_code stays 0.
        ws.read(b, e);
        Message m;
        if (e) {
            m.close_code = int(ws.reason().code);
            return m;
        }
        m.binary = ws.got_binary();
        m.data = beast::buffers_to_string(b.data());
        return m;
    }
};

data_server::Entry block(std::int64_t rate, double hz, std::vector<std::int16_t> samples)
{
    auto b = std::make_shared<data_server::IqBlock>();
    b->sample_rate_hz = rate;
    b->playback_frequency_hz = hz;
    b->samples = std::move(samples);
    return b;
}

// Starts the server for one test. The port is picked before the constructor body runs, and the
// destructor body halts the server while queue still exists. A Client declared after it is
// destroyed first, with its socket.
struct Running {
    data_server::DataQueue queue;
    int port = free_port();
    Running() { data_server::start_server(port, queue); }
    ~Running() { data_server::halt_server(); }
};

TEST(DataServer, HandshakeRules)
{
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {upgrade + "\r\n", 101},
        {upgrade + "Origin: http://127.0.0.1:8765\r\n\r\n", 101},
        {upgrade + "Origin: http://localhost:8765\r\n\r\n", 101},
        {upgrade + "Origin: https://example.com\r\n\r\n", 403},
        {upgrade + "Origin: http://localhost:8766\r\n\r\n", 403},
        {upgrade + "Origin: null\r\n\r\n", 403},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"not http at all", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data_server::handshake_status(c.request, 8765), c.status) << c.request;
    EXPECT_EQ(data_server::control_line("tune 98.0"), "I/Q server client: tune 98.0");
    // 203 characters, of which 200 are kept before the dots. The two-byte é is the 200th, so a cut
    // at 200 bytes would split it.
    const std::string longer = std::string(199, 'a') + "\u00e9xyz";
    EXPECT_EQ(data_server::control_line(longer), "I/Q server client: " + std::string(199, 'a') + "\u00e9...");
}

TEST(DataServer, CurlHandshakesHelloAndFrames)
{
    Running server;
    EXPECT_EQ(upgrade_status(server.port, "Origin: https://example.com\r\n"), "HTTP/1.1 403");
    EXPECT_EQ(upgrade_status(server.port, ""), "HTTP/1.1 101");

    Client client(server.port);
    const auto hello = client.read();
    EXPECT_FALSE(hello.binary);
    const auto j = json_value::Json::parse(hello.data);
    EXPECT_EQ(j["kind"], "hello");
    EXPECT_EQ(j["protocol"], "rds-bridge-iq/1");
    EXPECT_EQ(j["live"], false);
    EXPECT_EQ(j["controllable"], false);
    // rfind from position 0 tests for a prefix. Comparing the raw text also pins key order and
    // spacing, which the parsed checks above ignore.
    EXPECT_EQ(hello.data.rfind("{\"kind\": \"hello\", \"protocol\": \"rds-bridge-iq/1\", \"source\": \"Ostrela/", 0), 0u);
    EXPECT_NE(hello.data.find("\"live\": false, \"controllable\": false}"), std::string::npos);

    // The first two blocks share rate and frequency, so one stream message covers both. The third
    // moves to 98.1 MHz and needs a new one, so the reads below are: stream, frame, frame, stream,
    // frame.
    server.queue.put(block(240000, 98e6, {1, -1, 3, 4}));
    server.queue.put(block(240000, 98e6, {5, 6}));
    server.queue.put(block(240000, 98.1e6, {7, 8}));
    EXPECT_EQ(client.read().data, "{\"kind\": \"stream\", \"mode\": \"iq16\", \"sample_rate\": 240000, "
                                  "\"centre_hz\": 98000000.0, \"vfo_hz\": 98000000.0}");
    const auto first = client.read();
    EXPECT_TRUE(first.binary);
    // Two leading bytes, then the samples as little-endian int16: -1 becomes ff ff. The explicit
    // length 10 is needed because the literal contains zero bytes.
    EXPECT_EQ(first.data, std::string("\x02\x00\x01\x00\xff\xff\x03\x00\x04\x00", 10));
    EXPECT_EQ(client.read().data.size(), 2u + 4u);
    EXPECT_EQ(json_value::Json::parse(client.read().data)["centre_hz"], 98.1e6);
    EXPECT_EQ(client.read().data.size(), 2u + 4u);
    // what a client sends changes nothing
    client.ws.text(true);
    client.ws.write(net::buffer(std::string("hello server")));
    // Same rate and frequency as the last block, so the next message must be a frame; a text reply
    // to the client would arrive as non-binary.
    server.queue.put(block(240000, 98.1e6, {9, 9}));
    EXPECT_TRUE(client.read().binary);
}

TEST(DataServer, TwoClientsEachGetTheWholeStream)
{
    Running server;
    Client a(server.port), b(server.port);
    EXPECT_EQ(json_value::Json::parse(a.read().data)["kind"], "hello");
    EXPECT_EQ(json_value::Json::parse(b.read().data)["kind"], "hello");
    // Blocks are put only once both clients are counted, since one sent earlier could miss the
    // second client.
    while (data_server::connection_count() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int k = 0; k < 20; ++k)
        server.queue.put(block(48000, 1e6, std::vector<std::int16_t>(200, std::int16_t(k))));
    for (Client* c : {&a, &b}) {
        EXPECT_FALSE(c->read().binary);  // the stream message
        int frames = 0;
        while (frames < 20) {
            const auto m = c->read();
            ASSERT_TRUE(m.binary);
            EXPECT_EQ(m.data.size(), 2u + 400u);
            // Each block is filled with its number k, below 256, so the low byte of its first
            // sample shows a lost, repeated or reordered frame.
            EXPECT_EQ(std::uint8_t(m.data[2]), frames);
            ++frames;
        }
    }
}

TEST(DataServer, BlocksThatWaitedForAClientGoToTheFirstOne)
{
    Running server;
    // No client is connected yet. The counter is an int16_t because an int would be a narrowing
    // error inside the braces.
    for (std::int16_t k = 0; k < 3; ++k)
        server.queue.put(block(48000, 1e6, {k, k}));
    Client late(server.port);
    EXPECT_EQ(json_value::Json::parse(late.read().data)["kind"], "hello");
    EXPECT_EQ(json_value::Json::parse(late.read().data)["kind"], "stream");
    for (int k = 0; k < 3; ++k) {
        const auto m = late.read();
        ASSERT_TRUE(m.binary);
        EXPECT_EQ(std::uint8_t(m.data[2]), k);
    }
}

TEST(DataServer, HaltClosesIdleClientsAtOnceAndCutsOffThoseThatStoppedReading)
{
    {
        Running server;
        Client idle(server.port);
        idle.read();
        const auto t0 = Clock::now();
        // The client is not reading here, so the halt must return without its answer to the close.
        // Running's destructor calls halt_server again, which therefore has to tolerate a second
        // call.
        data_server::halt_server();
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
        EXPECT_EQ(idle.read().close_code, 1001);
    }
    {
        Running server;
        Client stalled(server.port);
        stalled.read();
        // far more than the socket buffers hold, and the client reads no more
        const std::vector<std::int16_t> big(240000, 1000);
        for (int k = 0; k < 400; ++k) {
            server.queue.put(block(240000, 98e6, big));
            // Eight short pauses give the server time to take blocks and run into the full socket
            // while more are still being put.
            if (k % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        data_server::halt_server();
        // The limit is wider than for the idle client, as pending writes may hold up the halt for
        // a while, but not without end.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3500));
        EXPECT_FALSE(data_server::is_running());
    }
}

}  // namespace
