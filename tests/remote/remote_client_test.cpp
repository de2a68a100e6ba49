// A client's queue and writer over a link that records what the connection
// is asked to do; the test plays the writer by draining the queue.
#include "remote/remote_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace rs = remote_server;
namespace rp = remote_protocol;
using Json = rp::Json;

struct RecordingLink : rs::detail::ClientLink {
    int wakes = 0;
    std::vector<std::pair<int, std::string>> direct_closes;
    std::thread::id closed_on;
    void write_queued() override { ++wakes; }
    void close_now(int code, std::string reason) override
    {
        direct_closes.emplace_back(code, std::move(reason));
        closed_on = std::this_thread::get_id();
    }
};

struct Fixture {
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::shared_ptr<rs::detail::Gate> gate = std::make_shared<rs::detail::Gate>();
    rs::Client client{"127.0.0.1:5000", link, gate};

    // What the writer takes out until the queue is empty or a close comes;
    // texts as they are, a close as "close CODE REASON".
    std::vector<std::string> drain()
    {
        std::vector<std::string> out;
        while (auto item = client.take_next()) {
            if (item->close) {
                out.push_back("close " + std::to_string(item->code) + " " + item->reason);
                client.writer_ended();
                break;
            }
            out.push_back((item->binary ? "binary " : "text ") + *item->data);
        }
        return out;
    }
};

using Items = std::vector<std::string>;

TEST(RemoteClient, ItemsLeaveInOrderOnceTheWriterStarts)
{
    Fixture f;
    f.client.send(rp::make_ack(1));
    EXPECT_EQ(f.link->wakes, 0);
    EXPECT_TRUE(f.drain().empty());  // not started: nothing goes out
    f.client.start_writer();
    EXPECT_EQ(f.link->wakes, 1);
    f.client.send_binary(std::string("\x00\xFF", 2));
    f.client.send(Json{{"kind", "message"}, {"text", "\xC3\xA9"}});
    EXPECT_EQ(f.link->wakes, 1);  // the writer is busy: no second wake
    EXPECT_EQ(f.drain(), (Items{R"(text {"kind":"ack","id":1,"result":null})", std::string("binary \x00\xFF", 9),
                                R"(text {"kind":"message","text":"\u00e9"})"}));
    // Drained: the next item wakes the writer again.
    f.client.send(rp::make_ack(2));
    EXPECT_EQ(f.link->wakes, 2);
}

TEST(RemoteClient, CloseDropsWhatIsQueuedAndSendsOnlyTheLastWord)
{
    const struct {
        const char* what;
        std::optional<Json> last;
        Items received;
    } cases[] = {
        {"with a last message", rp::make_shutdown("crash"), {R"(text {"kind":"shutdown","reason":"crash"})", "close 1011 why"}},
        {"without", std::nullopt, {"close 1011 why"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.client.start_writer();
        for (int i = 0; i < 5; ++i)
            f.client.send(rp::make_ack(i));
        f.client.close(rp::CLOSE_CRASH, "why", c.last);
        f.client.close(rp::CLOSE_CRASH, "why", c.last);  // twice: one close reaches the connection
        f.client.send(rp::make_ack(99));                   // after the close: never sent
        EXPECT_EQ(f.drain(), c.received) << c.what;
        EXPECT_TRUE(f.link->direct_closes.empty()) << c.what;
        EXPECT_EQ(f.client.queued_bytes(), 0u) << c.what;
    }
}

TEST(RemoteClient, WithoutARunningWriterCloseActsAtOnceOnTheCallersThread)
{
    Fixture never_started;
    never_started.client.send(rp::make_ack(1));
    never_started.client.close(rp::CLOSE_BAD_TOKEN, "device removed", rp::make_shutdown("off"));
    EXPECT_EQ(never_started.link->direct_closes,
              (std::vector<std::pair<int, std::string>>{{rp::CLOSE_BAD_TOKEN, "device removed"}}));
    EXPECT_EQ(never_started.link->closed_on, std::this_thread::get_id());
    never_started.client.start_writer();
    EXPECT_TRUE(never_started.drain().empty());

    // A failed send ended the writer: later sends are taken and go nowhere, a close is direct.
    Fixture failed;
    failed.client.start_writer();
    failed.client.send(rp::make_ack(1));
    failed.client.writer_ended();
    EXPECT_NO_THROW(failed.client.send(rp::make_ack(2)));
    EXPECT_EQ(failed.client.queued_bytes(), 0u);
    EXPECT_TRUE(failed.drain().empty());
    failed.client.close();
    failed.client.close();
    EXPECT_EQ(failed.link->direct_closes,
              (std::vector<std::pair<int, std::string>>{{rp::CLOSE_GOING_AWAY, ""}, {rp::CLOSE_GOING_AWAY, ""}}));

    // A connection that has gone (link expired) or a server that stopped (gate shut): nothing is reached.
    Fixture gone;
    gone.client.start_writer();
    gone.gate->open = false;
    gone.client.send(rp::make_ack(1));
    EXPECT_EQ(gone.link->wakes, 0);
}

TEST(RemoteClient, WaitClosedReturnsWhenTheWriterEnds)
{
    Fixture ended;
    ended.client.start_writer();
    ended.client.writer_ended();
    auto t0 = std::chrono::steady_clock::now();
    ended.client.wait_closed(10);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    Fixture running;
    running.client.start_writer();
    t0 = std::chrono::steady_clock::now();
    running.client.wait_closed(0);
    running.client.wait_closed(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    running.client.close(rp::CLOSE_GOING_AWAY, "bye");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running.drain();
    });
    t0 = std::chrono::steady_clock::now();
    running.client.wait_closed(10);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    writer.join();
}

} // namespace
