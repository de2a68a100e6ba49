// The started server over loopback with a test CA: WebSocket life cycle,
// stop, the certificate port and the HTTP layer's limits.
#include "fake_session.h"
#include "base/temporary_files.h"
#include "remote/remote_server.h"
#include "remote/remote_theme.h"

#include "remote_support.h"
#include "temp_dir.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace rs = remote_server;
namespace rp = remote_protocol;
using Json = rp::Json;
using test_net::Received;
using test_net::WsClient;
namespace net = test_net::net;
namespace beast = test_net::beast;
using tcp = test_net::tcp;

// Uses the steady clock, so a change of the system's wall time during a test can't lengthen or
// shorten a measured span.
double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Waits up to 10 s for a condition that other threads make true.
template <class F>
bool eventually(F condition)
{
    // The condition is checked before the clock, so it runs at least once and one that already
    // holds returns without a sleep. It runs on the calling thread every 5 ms while other threads
    // work, so what it reads must be atomic or locked by its owner.
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (seconds_since(start) > 10)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Fixture for one server with its certificates, device store and session. It has no SetUp: each
// test calls start() itself, since some change the options first and one expects the start to
// throw. The ports are known only after start(), so pair(), connect(), joined(), get(), https()
// and plain() all need it to have run.
class Served : public ::testing::Test {
protected:
    void start(double ping_interval = rs::PING_INTERVAL_SECONDS, int https_port = 0, int http_port = 0,
               const std::function<void(rs::ServerOptions&)>& adjust = {})
    {
        fs::create_directories(dir.path() / "tls");
        files = remote_tls::ensure_certificates(dir.path() / "tls", std::vector<std::string>{"localhost"},
                                                std::vector<std::string>{"127.0.0.1"});
        rs::ServerOptions options;
        options.host = "127.0.0.1";
        // Port 0 lets the system pick a free port, so tests can run beside each other. The helpers
        // read the port in use back from the server's https_port and http_port, not from these
        // options.
        options.https_port = https_port;
        options.http_port = http_port;
        options.client_dir = fs::path(OSTRELA_BUILD_TREE) / "remote_client";
        options.theme_dir = fs::path(OSTRELA_BUILD_TREE) / "resources" / "remote_theme";
        options.resources_dir = fs::path(OSTRELA_BUILD_TREE) / "resources";
        options.ping_interval_seconds = ping_interval;
        // The server gets a pointer to the fixture's store, so devices paired before a restart
        // within one test are still in it afterwards, and the store has to outlive the server.
        options.devices = &devices;
        // Runs after the defaults are filled in and before the server is built, so a test can
        // override any of them, as those that replace client_dir or the clock do.
        if (adjust)
            adjust(options);
        server = std::make_unique<rs::RemoteServer>(files, "pairing-token", session, options);
        server->start();
        // Attached only after a start that succeeded: when start() throws, the session holds no
        // pointer to a server that isn't running.
        session.attach(server.get());
    }

    void TearDown() override
    {
        // The session lets go of the server before the server is destroyed; in the other order it
        // would hold a dangling pointer. A second call finds an empty pointer and does nothing
        // more, which matters because one test calls TearDown() itself and the framework then
        // calls it again.
        session.attach(nullptr);
        server.reset();
    }

    // A new paired device's credential.
    std::string pair()
    {
        // Asks the server in process, without a connection, so pairing here takes no place among
        // the unpaired connections that other tests count. The bearer must equal the token given
        // in start(). std::get throws if the request is routed to something other than a plain
        // answer.
        const rs::Routed r = server->process_request(
            remote_http::Request{"GET", "/pair", "HTTP/1.1", {{"Authorization", "Bearer pairing-token"}}});
        return Json::parse(std::get<remote_http::Answer>(r).body)["credential"];
    }

    // The fields are extra header fields of the upgrade request, such as a Cookie. The client is
    // connected on return but has sent no hello yet, so the server's wait for one is already
    // running.
    std::unique_ptr<WsClient> connect(const std::vector<std::pair<std::string, std::string>>& fields = {})
    {
        return std::make_unique<WsClient>(server->https_port, files.ca_cert_path, fields);
    }

    // A connected client past its welcome and snapshot.
    std::unique_ptr<WsClient> joined(const std::string& credential)
    {
        // Takes the welcome and the snapshot off the connection, so the next read() in a test
        // returns what that test caused. The checks are EXPECT and not ASSERT because ASSERT needs
        // a function that returns void.
        auto client = connect();
        client->hello(credential);
        EXPECT_EQ(client->read().json()["kind"], "welcome");
        EXPECT_EQ(client->read().json()["kind"], "snapshot");
        return client;
    }

    // A head for `target` whose Host names the HTTPS port.
    std::string get(const std::string& target) const
    {
        return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server->https_port) + "\r\n\r\n";
    }
    std::string https(const std::string& request) { return test_net::raw_exchange(server->https_port, request, files.ca_cert_path); }
    // The certificate port speaks plain HTTP, hence no CA file and false for TLS.
    std::string plain(const std::string& request) { return test_net::raw_exchange(server->http_port, request, "", false); }

    TempDir dir;
    remote_tls::TlsFiles files;
    remote_devices::DeviceStore devices;
    // This state at revision 0 is what a first snapshot carries, and several tests compare against
    // it literally. A later replace() that alters n gives revision 1.
    FakeSession session{Json{{"title", "test"}, {"n", 0}}};
    // Declared last so that it is destroyed first: the server refers to the session, the devices
    // and the files above.
    std::unique_ptr<rs::RemoteServer> server;
};

TEST_F(Served, HelloIsAnsweredWithAWelcomeOrACloseCode)
{
    start();
    const std::string credential = pair();
    const Json good = rp::make_hello("t", "1", credential);
    Json wrong_protocol = good;
    // The protocol name must match exactly; with a major version appended it is a bad hello, not a
    // version mismatch.
    wrong_protocol["protocol"] = "ostrela-remote/1";
    // The object is one level and the 64 arrays in it make 65, one more than the 64 allowed. The
    // rest of the hello is well formed, so depth alone decides.
    const std::string deep = R"({"kind":"hello","protocol":"ostrela-remote","versions":[1],"x":)" + std::string(64, '[')
                             + std::string(64, ']') + "}";
    // The rows also fix the order of the checks. The hello without a credential offers just
    // version 3, yet is closed for the token, so the credential is judged before the versions. A
    // wrong credential in the hello is not rescued by a good cookie. In the last row neither the
    // string "2" nor the float 2.0 counts as version 2.
    const struct {
        const char* what;
        std::string first;
        bool binary;
        std::vector<std::pair<std::string, std::string>> fields;
        int code;
    } cases[] = {
        {"name with major", rp::encode(wrong_protocol), false, {}, rp::CLOSE_BAD_HELLO},
        {"binary", rp::encode(good), true, {}, rp::CLOSE_BAD_HELLO},
        {"not json", "hello?", false, {}, rp::CLOSE_BAD_HELLO},
        {"too deep", deep, false, {}, rp::CLOSE_BAD_HELLO},
        {"no device", rp::encode(rp::make_hello("t", "1", nullptr, Json::array({3}))), false, {}, rp::CLOSE_BAD_TOKEN},
        {"wrong credential beside a good cookie", rp::encode(rp::make_hello("t", "1", credential + "x")), false,
         {{"Cookie", "ostrela_device=" + credential}}, rp::CLOSE_BAD_TOKEN},
        {"no common version", rp::encode(rp::make_hello("t", "1", credential, Json::parse(R"([3,"2",2.0])"))), false, {},
         rp::CLOSE_NO_COMMON_VERSION},
    };
    for (const auto& c : cases) {
        auto client = connect(c.fields);
        if (c.binary)
            client->send_binary(c.first);
        else
            client->send(c.first);
        // Collects what arrives ahead of the close. It must stay empty: a refused hello gets a
        // close code and no welcome, error or shutdown message.
        std::vector<Received> before;
        const Received end = client->read_until_closed(&before);
        EXPECT_TRUE(before.empty()) << c.what;
        EXPECT_EQ(end.close_code, c.code) << c.what;
        EXPECT_EQ(end.close_reason, "refused") << c.what;
    }
    // A refused peer is reported to the session neither as joining nor as leaving, so the two
    // counts stay in step.
    EXPECT_EQ(session.joined, 0);
    EXPECT_EQ(session.left, 0);

    // A paired device is seen even when its hello is then refused.
    const std::string paired_at = devices.devices().front().paired;
    // The times are compared as text, and a hello within the same tick of that text would give an
    // equal last_seen. Waiting until the text has changed makes the greater-than check below
    // meaningful.
    ASSERT_TRUE(eventually([&] { return remote_devices::utc_now_text() != paired_at; }));
    auto old_app = connect();
    old_app->hello(credential, Json::array({1}));
    EXPECT_EQ(old_app->read_until_closed().close_code, rp::CLOSE_NO_COMMON_VERSION);
    EXPECT_GT(devices.devices().front().last_seen, paired_at);

    auto app = connect();
    // Offers 3 and 2, of which the server speaks 2. The order of preference does not matter to a
    // version it lacks, so the welcome names 2.
    app->hello(credential, Json::array({3, 2}));
    const Json welcome = app->read().json();
    EXPECT_EQ(welcome["kind"], "welcome");
    EXPECT_EQ(welcome["version"], 2);
    // A device's id is the first 16 characters of its credential, which is also how the test for
    // dropped devices finds the id to drop.
    EXPECT_EQ(welcome["device"]["id"], credential.substr(0, 16));
    EXPECT_EQ(welcome["layout"], Json::parse(R"({"player":"right","buttons":"left","mono_font_size":15})"));
    EXPECT_EQ(app->read().json(), Json::parse(R"({"kind":"snapshot","rev":0,"state":{"title":"test","n":0}})"));

    // A browser's hello carries no credential: the cookie counts.
    auto browser = connect({{"Cookie", "ostrela_device=" + credential}});
    browser->hello();
    EXPECT_EQ(browser->read().json()["kind"], "welcome");
    // Two joined: the app and the browser. The old app had a good credential but no common
    // version, so it is not counted. The wait is there because the count is raised on a server
    // thread.
    EXPECT_TRUE(eventually([&] { return session.joined == 2; }));
    EXPECT_EQ(server->clients().size(), 2u);
}

TEST_F(Served, SilenceIsClosedAfterFiveSeconds)
{
    start();
    auto client = connect();
    const auto begin = std::chrono::steady_clock::now();
    // The 15 s bound of this read lies well past the hello timeout, so it is the server that ends
    // the connection and not the client giving up.
    const Received end = client->read_until_closed(nullptr, 15);
    EXPECT_EQ(end.close_code, rp::CLOSE_HELLO_TIMEOUT);
    EXPECT_EQ(end.close_reason, "no hello");
    // With a timeout of 5 s this accepts a close between 4 and 6 s. A much earlier one would cut
    // off slow devices, a much later one would mean the timer started from something else.
    EXPECT_NEAR(seconds_since(begin), rp::HELLO_TIMEOUT_SECONDS, 1.0);
    EXPECT_EQ(session.joined, 0);
}

TEST_F(Served, CommandsReachTheSessionAndOtherMessagesAreIgnored)
{
    start();
    auto client = joined(pair());
    client->send(R"({"kind":"cmd","name":"x"})");
    // Without an id there is nothing to answer under, so the error carries null. In the next case
    // the id 7 is usable although the name is not a string, and the error keeps it.
    EXPECT_EQ(client->read().data, R"({"kind":"error","id":null,"code":"bad_args","message":"cmd needs id and name"})");
    client->send(R"({"kind":"cmd","id":7,"name":5})");
    EXPECT_EQ(client->read().data, R"({"kind":"error","id":7,"code":"bad_args","message":"cmd needs id and name"})");
    // An id of null is present, unlike a missing one, so this command is complete and goes on to
    // the session, which does not know its name.
    client->send(R"({"kind":"cmd","id":null,"name":"nope"})");
    EXPECT_EQ(client->read().data, R"({"kind":"error","id":null,"code":"unknown_command","message":"unknown command nope"})");

    // From here to the last command nothing may be answered except the deep command: a second
    // hello, an ack, an unknown kind, text that is not JSON and a binary frame are all dropped
    // without ending the connection.
    client->hello();
    client->send(R"({"kind":"ack","id":1,"result":null})");
    client->send(R"({"kind":"teleport"})");
    client->send("not json");
    client->send(R"({"kind":"cmd","id":1,"name":"x","deep":)" + std::string(80, '[') + std::string(80, ']') + "}");
    client->send_binary("\x01\x02");
    // Exactly the largest message allowed: it is read, is not JSON and is ignored. One byte more
    // ends the connection, as the next test shows.
    client->send(std::string(rs::MAX_MESSAGE_BYTES, ' '));
    // Serves as an end marker. Answers come in order, so a reply to any of the ignored messages
    // would be read before this command's snapshot and ack and fail the comparisons.
    client->send(R"({"kind":"cmd","id":"s","name":"session.get_snapshot"})");
    // the command nested too deep is answered, the rest ignored
    EXPECT_EQ(client->read().data, R"({"kind":"error","id":1,"code":"bad_args","message":"JSON text nested deeper than 64 levels"})");
    EXPECT_EQ(client->read().json()["kind"], "snapshot");
    EXPECT_EQ(client->read().data, R"({"kind":"ack","id":"s","result":null})");
    // The session saw "nope" and "session.get_snapshot". The commands with bad arguments and the
    // one nested too deep were answered before they reached it.
    EXPECT_EQ(session.commands, 2);
}

TEST_F(Served, AMessageAboveTheLimitEndsTheConnectionWith1009)
{
    start();
    auto client = joined(pair());
    client->send(std::string(rs::MAX_MESSAGE_BYTES + 1, ' '));
    // 1009 is the WebSocket protocol's code for a message too big to process. The client had
    // joined, so the session must also see it leave, which happens on a server thread and is
    // waited for.
    EXPECT_EQ(client->read_until_closed().close_code, 1009);
    EXPECT_TRUE(eventually([&] { return session.left == 1 && server->clients().empty(); }));
}

// Before its welcome a peer may send a hello and nothing more: one past
// the hello's bound is closed with 1009 unread (never decoded, so never
// refused for its credential), while one just within it and a paired
// device's command are answered.
TEST_F(Served, AHelloPastItsBoundIsClosedUnreadAndAPairedDeviceGoesOn)
{
    start();
    const std::string credential = pair();
    auto paired = joined(credential);
    // hellos of the right form padded to a megabyte: their connections end
    // before the server has read them (a reset may meet the rest of the write)
    std::vector<std::unique_ptr<WsClient>> unpaired;
    // The eight are left open and unread while the paired device sends its command below, so its
    // answer shows that they do not hold the others up.
    for (int i = 0; i < 8; ++i) {
        unpaired.push_back(connect());
        try {
            // The credential is null, so a server that did decode this hello would close with the
            // code for a bad token. That makes 1009 evidence that the text was not decoded.
            unpaired.back()->send(rp::make_hello(std::string(1 << 20, 'x'), "1", nullptr));
        } catch (const std::exception&) {
        }
    }
    paired->send(R"({"kind":"cmd","id":"s","name":"session.get_snapshot"})");
    EXPECT_EQ(paired->read().json()["kind"], "snapshot");
    EXPECT_EQ(paired->read().data, R"({"kind":"ack","id":"s","result":null})");
    for (const auto& client : unpaired) {
        try {
            // 1009, or none where the reset came first; never a refusal of the credential read
            const int code = client->read_until_closed().close_code;
            EXPECT_TRUE(code == 1009 || code == 0) << code;
        } catch (const std::exception&) {
        }
    }
    // The paired device is the only one that joined; none of the eight got as far as the session.
    EXPECT_EQ(session.joined, 1);
    const std::string hello = rp::encode(rp::make_hello("t", "1", credential));
    // Builds a hello of exactly the given size. The plain one has a name of one byte, which the
    // padding replaces: if it is 100 bytes long and 200 are wanted, 200 - 100 + 1 = 101 letters go
    // in for the one, and 99 + 101 = 200. The credential is good, so size alone separates the two
    // cases.
    const auto padded = [&](std::size_t bytes) {
        return rp::make_hello(std::string(bytes - hello.size() + 1, 'x'), "1", credential);
    };
    auto past = connect();
    past->send(padded(rs::MAX_HELLO_BYTES + 1));
    EXPECT_EQ(past->read_until_closed().close_code, 1009);
    auto within = connect();
    within->send(padded(rs::MAX_HELLO_BYTES));
    EXPECT_EQ(within->read().json()["kind"], "welcome");
    EXPECT_TRUE(eventually([&] { return session.joined == 2; }));
}

// The loopback address 127.0.X.i.
std::string loopback(int x, std::size_t i) { return "127.0." + std::to_string(x) + "." + std::to_string(i); }

// More addresses than the total holds the shares of.
constexpr std::size_t MANY_ADDRESSES = rs::MAX_UNPAIRED_CONNECTIONS / rs::MAX_UNPAIRED_PER_ADDRESS + 6;

// Connections that never pair are held a few of one address at a time on
// each port: its new one past MAX_UNPAIRED_PER_ADDRESS cuts its own oldest
// off, others' are left alone. Past MAX_UNPAIRED_CONNECTIONS in all the
// oldest go, whatever their addresses (here those that sort last) and
// however few each holds, and a page is served throughout.
TEST_F(Served, ConnectionsThatNeverPairAreHeldAFewOfAnAddressAtATime)
{
    start();
    // Each port keeps its own count of unpaired connections, so the whole scenario runs once for
    // each; on_https selects the count to read.
    for (const int port : {server->https_port, server->http_port}) {
        SCOPED_TRACE(port);
        const bool on_https = port == server->https_port;
        {
            // Opened before the crowd and so older than all of it. If the share of an address were
            // enforced by dropping the oldest connection of any address, these four would be the
            // first to go.
            test_net::IdleConnections own(port, 4, "127.0.0.3");
            test_net::IdleConnections crowd(port, rs::MAX_UNPAIRED_PER_ADDRESS + 10, "127.0.0.2");
            // the crowd's ten oldest are cut off, the rest stay open
            EXPECT_TRUE(eventually([&] { return crowd.closed() >= 10; }));
            EXPECT_TRUE(https(get("/")).starts_with("HTTP/1.1 200 "));
            EXPECT_TRUE(plain("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").starts_with("HTTP/1.1 200 "));
            for (std::size_t i = 0; i < 10; ++i)
                EXPECT_TRUE(crowd.is_closed(i)) << i;
            // Checked again for equality after the two page requests, which come and go as
            // unpaired connections themselves and must not cost the crowd more than its ten.
            EXPECT_EQ(crowd.closed(), 10u);
            EXPECT_EQ(own.closed(), 0u);  // another address's are its own
        }
        // Leaving the block closed both groups, but the server notices on its own threads. The
        // sums below assume an empty start, so wait until it has let go of them all.
        EXPECT_TRUE(eventually([&] { return server->unpaired(on_https).connections == 0; }));

        // each address's share from more addresses than the total holds, the
        // first from those that sort last, then a page's few
        std::vector<std::unique_ptr<test_net::IdleConnections>> crowds;
        // Counts down, so the oldest connections belong to the highest addresses. An eviction that
        // went by the order of addresses and not by age would then pick others than the ones
        // expected here.
        for (std::size_t i = MANY_ADDRESSES; i > 0; --i)
            crowds.push_back(std::make_unique<test_net::IdleConnections>(port, rs::MAX_UNPAIRED_PER_ADDRESS, loopback(1, i)));
        test_net::IdleConnections page(port, 6, "127.0.0.1");
        // How many must go. If the total were 64 and the share 4, there would be 22 addresses, and
        // 22 * 4 + 6 - 64 = 30 connections too many. The loop below would then expect the first
        // seven groups closed whole (28) and the two oldest of the eighth.
        const std::size_t over = MANY_ADDRESSES * rs::MAX_UNPAIRED_PER_ADDRESS + page.size() - rs::MAX_UNPAIRED_CONNECTIONS;
        const auto closed = [&] {
            std::size_t n = page.closed();
            for (const auto& c : crowds)
                n += c->closed();
            return n;
        };
        // Waits for at least the expected number; the equality after it then catches a server that
        // cut off too many.
        EXPECT_TRUE(eventually([&] { return closed() >= over; })) << closed();
        EXPECT_EQ(closed(), over);
        EXPECT_EQ(server->unpaired(on_https).connections, rs::MAX_UNPAIRED_CONNECTIONS);
        // the oldest `over`: whole shares first, then the next one's oldest
        for (std::size_t k = 0; k < crowds.size(); ++k)
            for (std::size_t i = 0; i < rs::MAX_UNPAIRED_PER_ADDRESS; ++i)
                EXPECT_EQ(crowds[k]->is_closed(i), k * rs::MAX_UNPAIRED_PER_ADDRESS + i < over) << k << " " << i;
        // The page's connections are the youngest, so they stay although their address came last
        // to a full server.
        EXPECT_EQ(page.closed(), 0u);
        EXPECT_TRUE(https(get("/")).starts_with("HTTP/1.1 200 "));
        EXPECT_TRUE(plain("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").starts_with("HTTP/1.1 200 "));
    }
}

// A WebSocket holds its request's place at the request's age until its
// welcome: when its address opens one past its share, the WebSocket is the
// oldest and goes, not the connections opened after its request.
TEST_F(Served, AWebSocketNotWelcomedYetIsAsOldAsItsRequest)
{
    start();
    std::optional<test_net::IdleConnections> later;
    // Reads the server's count for the HTTPS port, on which both the WebSocket and the later
    // connections are held.
    const auto held = [&] { return server->unpaired(true).connections; };
    // The callback runs inside the constructor, while the socket is still being opened. The server
    // already counts it as one connection, so everything opened in the callback is younger than
    // it.
    WsClient socket(server->https_port, files.ca_cert_path, {}, "/ws", [&] {
        EXPECT_EQ(held(), 1u);
        // One less than the share: together with the socket the address is exactly at its bound
        // and nothing is cut off yet.
        later.emplace(server->https_port, rs::MAX_UNPAIRED_PER_ADDRESS - 1);
        EXPECT_TRUE(eventually([&] { return held() == rs::MAX_UNPAIRED_PER_ADDRESS; })) << held();
    });
    // One past the share. If the age were taken anew at the upgrade, the socket would be the
    // youngest but one and a connection from the callback would go in its place.
    later->open(1, "127.0.0.1");
    // cut off (no close frame), not closed for want of a hello
    EXPECT_EQ(socket.read_until_closed().close_code, 0);
    EXPECT_EQ(later->closed(), 0u);
}

// Pairings over the network from the address that sorts first, each beside
// a browser's few other connections, while crowds of idle connections keep
// coming from 16 addresses (whose shares the total holds) and from more than
// the total holds the shares of: each device pairs and is welcomed, and the
// bounds hold throughout.
TEST_F(Served, APairingDuringACrowdOverManyAddressesConnects)
{
    start();
    // Written out and not sent through pair(), because here the pairing must take a real
    // connection and compete for a place with the crowd.
    const std::string pair_head = "GET /pair HTTP/1.1\r\nHost: localhost:" + std::to_string(server->https_port)
                                  + "\r\nAuthorization: Bearer pairing-token\r\n\r\n";
    int pairings = 0;
    for (const std::size_t addresses : {std::size_t{16}, MANY_ADDRESSES}) {
        SCOPED_TRACE(addresses);
        // Starts with no connections; open() adds to it in waves, and it lives for the whole round
        // so that the server, not this test, decides which ones end.
        test_net::IdleConnections crowd(server->https_port, 0);
        // one more from each address of the crowd
        const auto wave = [&] {
            for (std::size_t i = 1; i <= addresses; ++i)
                crowd.open(1, loopback(2, i));
        };
        // Brings each address of the crowd up to its full share. Every wave after this one puts
        // all of them one over, so each arrival forces a decision about whom to cut off.
        for (std::size_t k = 0; k < rs::MAX_UNPAIRED_PER_ADDRESS; ++k)
            wave();
        for (int i = 0; i < 3; ++i) {
            test_net::IdleConnections page(server->https_port, 6);
            // The wave is run while the request is under way, so the crowd grows when the
            // pairing's connection is open but not answered yet.
            const std::string answer =
                test_net::raw_exchange(server->https_port, pair_head, files.ca_cert_path, true, 10, 10, wave);
            ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 80);
            // The body begins after the blank line; the 4 skips its CR LF CR LF.
            const std::string credential = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["credential"];
            auto client = connect();
            // Another wave between the upgrade and the hello: until its welcome the WebSocket
            // still counts as unpaired and could be cut off.
            wave();
            client->hello(credential);
            EXPECT_EQ(client->read().json()["kind"], "welcome");
            EXPECT_EQ(client->read().json()["kind"], "snapshot");
            ++pairings;
            EXPECT_EQ(page.closed(), 0u);
            EXPECT_LE(server->unpaired(true).connections, rs::MAX_UNPAIRED_CONNECTIONS);
        }
    }
    EXPECT_TRUE(eventually([&] { return session.joined == pairings; }));
    // Three pairings in each of the two rounds, each a device of its own.
    EXPECT_EQ(devices.devices().size(), 6u);
}

// Heads that never end, on both ports: each holds no more than a head's
// bound, so all of them together no more than the total's, and what they
// held is let go of when they are cut off or close.
TEST_F(Served, UnfinishedHeadsHoldNoMoreThanTheirBound)
{
    start();
    // two fields of 8000 bytes and the start of a third
    const std::string unfinished = "GET / HTTP/1.1\r\nA: " + std::string(7995, 'v') + "\r\nB: " + std::string(7995, 'v')
                                   + "\r\nC: ";
    // The upper bound allows each connection a full head and one byte more. The unfinished head is
    // shorter: 16 bytes of request line, two fields of 8000 and 3 more bytes make 16019, so it is
    // held and waited on, not refused.
    const std::size_t most = rs::MAX_UNPAIRED_CONNECTIONS * (remote_http::MAX_HEAD_BYTES + 1);
    {
        test_net::IdleConnections crowd(server->http_port, 0);
        for (std::size_t i = 1; i <= MANY_ADDRESSES; ++i)
            crowd.open(rs::MAX_UNPAIRED_PER_ADDRESS, loopback(3, i));
        crowd.send(unfinished);
        // Both must hold at once: the connections are there before their bytes are, so a check of
        // the count alone could measure the memory too early.
        EXPECT_TRUE(eventually([&] {
            const rs::RemoteServer::UnpairedCount held = server->unpaired(false);
            return held.connections == rs::MAX_UNPAIRED_CONNECTIONS
                   && held.head_bytes >= rs::MAX_UNPAIRED_CONNECTIONS * unfinished.size();
        }));
        EXPECT_LE(server->unpaired(false).head_bytes, most);
    }
    // The crowd is closed by the end of the block. The bytes must fall to 0 and not just stop
    // growing, or the count would creep up with each wave of connections.
    EXPECT_TRUE(eventually([&] { return server->unpaired(false).head_bytes == 0; }));

    // over TLS, from one address past its share
    net::io_context ioc;
    net::ssl::context ctx(net::ssl::context::tls_client);
    std::vector<std::unique_ptr<beast::ssl_stream<tcp::socket>>> streams;
    // Each stream connects, shakes hands and writes before the next one is opened. By the time the
    // last four push the address past its share, the oldest ones that get cut off have finished
    // their writes, which would throw on a closed connection.
    for (std::size_t i = 0; i < rs::MAX_UNPAIRED_PER_ADDRESS + 4; ++i) {
        auto& stream = *streams.emplace_back(std::make_unique<beast::ssl_stream<tcp::socket>>(ioc, ctx));
        beast::get_lowest_layer(stream).connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->https_port)});
        // The handshake has to be complete, since the head is sent inside TLS and counts as head
        // bytes only once it is decrypted.
        stream.handshake(net::ssl::stream_base::client);
        net::write(stream, net::buffer(unfinished));
    }
    EXPECT_TRUE(eventually([&] {
        return server->unpaired(true).head_bytes >= rs::MAX_UNPAIRED_PER_ADDRESS * unfinished.size();
    }));
    EXPECT_EQ(server->unpaired(true).connections, rs::MAX_UNPAIRED_PER_ADDRESS);
    EXPECT_LE(server->unpaired(true).head_bytes, rs::MAX_UNPAIRED_PER_ADDRESS * (remote_http::MAX_HEAD_BYTES + 1));
    // Destroying the streams closes their sockets without a TLS shutdown, so the server must also
    // release the bytes of peers that simply vanish.
    streams.clear();
    EXPECT_TRUE(eventually([&] { return server->unpaired(true).head_bytes == 0; }));
}

// A device pairs and joins from one address while another keeps opening
// connections that never say a word.
TEST_F(Served, ACrowdFromOneAddressBlocksNoPairingFromAnother)
{
    start();
    std::atomic<bool> done{false};
    std::thread crowd([&] {
        // at most a few hundred open at once here, the oldest let go
        std::deque<std::unique_ptr<test_net::IdleConnections>> held;
        // The bound on rounds ends the thread even if the pairings take very long; normally the
        // flag stops it first.
        for (int round = 0; round < 2000 && !done; ++round) {
            held.push_back(std::make_unique<test_net::IdleConnections>(server->https_port, 8, "127.0.0.2"));
            // After each round at most 40 groups of 8, so 320 connections, are kept on this side,
            // which limits the descriptors the test uses.
            if (held.size() > 40)
                held.pop_front();
        }
    });
    // Each client is dropped as soon as it has joined. The checks are those inside joined(), which
    // fail if the welcome or the snapshot does not come.
    for (int i = 0; i < 3; ++i)
        joined(pair());  // welcomed, then its snapshot
    // Set before the join, which would otherwise wait for all the rounds.
    done = true;
    crowd.join();
}

// A command nested past the limit is answered under its id, as every
// refused one is; the connection goes on.
TEST_F(Served, ACommandNestedTooDeepIsRefusedUnderItsId)
{
    start();
    auto client = joined(pair());
    for (const int depth : {rp::MAX_DEPTH, 1000, 100000}) {
        // The id stands after the nested part, so the server has to find it past text it refuses
        // to build. With the outer object and args, a run of MAX_DEPTH brackets is already two
        // levels too deep. The id equals the depth, which ties each answer to its command.
        const std::string deep = R"({"kind":"cmd","name":"x","args":{"a":)" + std::string(depth, '[') +
                                 std::string(depth, ']') + R"(},"id":)" + std::to_string(depth) + "}";
        client->send(deep);
        Json answer;
        do
            answer = client->read().json();
        while (answer["kind"] != "error" && answer["kind"] != "ack");
        EXPECT_EQ(answer["kind"], "error") << depth;
        EXPECT_EQ(answer["id"], depth);
        EXPECT_EQ(answer["code"], "bad_args");
    }
    // as deep as the limit: read, and answered as the session answers it
    client->send(R"({"kind":"cmd","id":1,"name":"x","args":)" + std::string(rp::MAX_DEPTH - 1, '[') +
                 std::string(rp::MAX_DEPTH - 1, ']') + "}");
    // The outer object and MAX_DEPTH - 1 arrays are exactly MAX_DEPTH levels, so this one is
    // parsed. It fails for its name and not for its depth.
    const Json answer = client->read().json();
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["code"], "unknown_command");
    // Only the last command reached the session; those nested too deep were refused ahead of it.
    EXPECT_EQ(session.commands, 1);
}

TEST_F(Served, StopTellsEveryClientWhyBeforeTheClose)
{
    // A crash closes with 1011, the code for an internal error, and the two intended endings with
    // 1001, going away. The code alone can't tell those two apart, so the shutdown message and the
    // close text do.
    const struct {
        const char* reason;
        int code;
        const char* text;
    } cases[] = {
        {"crash", 1011, "Ostrela crashed"},
        {"exit", 1001, "Ostrela closed"},
        {"off", 1001, "Web Interface switched off"},
    };
    for (const auto& c : cases) {
        // A new server for each reason, as a stop ends the old one. The session and the device
        // store carry over.
        start();
        const std::string credential = pair();
        auto a = joined(credential);
        auto b = joined(credential);
        server->stop(c.reason);
        for (auto* client : {a.get(), b.get()}) {
            std::vector<Received> before;
            const Received end = client->read_until_closed(&before);
            // An ASSERT, because back() on an empty vector is undefined. The shutdown message must
            // be the last one before the close, so the client knows the reason when the connection
            // ends.
            ASSERT_FALSE(before.empty()) << c.reason;
            EXPECT_EQ(before.back().data, std::string(R"({"kind":"shutdown","reason":")") + c.reason + "\"}");
            EXPECT_EQ(end.close_code, c.code) << c.reason;
            EXPECT_EQ(end.close_reason, c.text) << c.reason;
        }
        EXPECT_TRUE(eventually([&] { return server->clients().empty(); }));
        // Detaches the session and destroys this round's server before start() builds the next one
        // in its place.
        TearDown();
    }
}

// An answer queued behind a frame still being written to a tablet that
// reads nothing yet: the stop sends it before its last word and drops only
// the binary frame queued with it.
TEST_F(Served, StopSendsTheAnswersQueuedBeforeItsLastWord)
{
    start();
    auto tablet = joined(pair());
    // Holds the server's side of the connection, so the test can queue messages on it and watch
    // its queue directly.
    const std::shared_ptr<rs::Client> client = server->clients().front();
    // more than the connection's buffers hold, so the writer stays on it
    const std::string frame(16u << 20, 'f');
    client->send_binary(frame);
    // Zero queued bytes mean that the writer has taken the frame, not that the tablet has received
    // it. Only then are the next two queued behind a write in progress, which is the case under
    // test.
    ASSERT_TRUE(eventually([&] { return client->queued_bytes() == 0; }));
    client->send_binary("late frame");
    client->send(rp::make_ack(7, {{"saved", true}}));
    server->stop("exit");
    std::vector<Received> before;
    const Received end = tablet->read_until_closed(&before, 30);
    // The frame being written, the ack and the shutdown message. The late binary frame is missing,
    // while the ack queued after it is kept.
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].data.size(), frame.size());
    EXPECT_EQ(before[1].json(), rp::make_ack(7, {{"saved", true}}));
    EXPECT_EQ(before[2].json(), rp::make_shutdown("exit"));
    EXPECT_EQ(end.close_code, rp::CLOSE_GOING_AWAY);
}

TEST_F(Served, StopTwiceOrBeforeStartRaisesNothing)
{
    start();
    FakeSession idle{Json::object()};
    // Shares the files of the running server but has a session of its own, and start() is not
    // called on it: stop() must cope with threads and ports that don't exist yet.
    rs::RemoteServer never_started(files, "t", idle);
    EXPECT_NO_THROW(never_started.stop());
    const auto begin = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(seconds_since(begin), 0.5);  // no clients: nothing to wait for
    // The second stop names a reason and finds a server that has already stopped; the first call
    // has settled the matter.
    EXPECT_NO_THROW(server->stop("exit"));
}

TEST_F(Served, StopComesBackInTimeWhenClientsNeverRead)
{
    start();
    const std::string credential = pair();
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 10; ++i) {
        // Says hello and then reads nothing, not even the welcome, so no client ever answers the
        // server's close.
        clients.push_back(connect());
        clients.back()->hello(credential);
    }
    ASSERT_TRUE(eventually([&] { return server->clients().size() == 10; }));
    const auto begin = std::chrono::steady_clock::now();
    server->stop("exit");
    // The bound is for all ten together. Waiting for them in turn would break it even with 0.2 s
    // each, which adds up to 2 s, so they have to share one deadline.
    EXPECT_LE(seconds_since(begin), 1.2);
}

TEST_F(Served, DroppingADeviceClosesItsClientsOnly)
{
    start();
    const std::string removed = pair();
    const std::string kept = pair();
    auto a = joined(removed);
    auto b = joined(removed);
    auto c = joined(kept);
    // An id that belongs to no client: it must disturb none of the three. The next call drops the
    // first device by the id at the start of its credential.
    server->drop_device("0000000000000000");
    server->drop_device(removed.substr(0, 16));
    for (auto* client : {a.get(), b.get()}) {
        std::vector<Received> before;
        const Received end = client->read_until_closed(&before);
        // A removed device gets no shutdown message, as the server itself goes on; the close code
        // and text tell it what happened.
        EXPECT_TRUE(before.empty());
        EXPECT_EQ(end.close_code, rp::CLOSE_BAD_TOKEN);
        EXPECT_EQ(end.close_reason, "device removed");
    }
    session.replace(Json{{"title", "test"}, {"n", 1}});
    // The first thing this client reads after its snapshot, so nothing about the other device's
    // removal was sent to it. The delta holds n alone because the title did not change.
    EXPECT_EQ(c->read().json(), Json::parse(R"({"kind":"delta","rev":1,"changes":{"n":1}})"));
    EXPECT_TRUE(eventually([&] { return server->clients().size() == 1 && session.left == 2; }));
}

TEST_F(Served, ASlowReaderIsClosedWhenItsQueuePassesTheLimit)
{
    start();
    auto slow = joined(pair());
    ASSERT_EQ(server->clients().size(), 1u);
    const std::shared_ptr<rs::Client> client = server->clients().front();
    const std::string mebibyte(1 << 20, 'x');
    std::size_t peak = 0;
    for (int i = 0; i < 100; ++i) {
        // Queued from the server's side faster than a peer that isn't reading takes it, up to 100
        // MiB. The sends that follow the close are accepted and dropped.
        client->send_binary(mebibyte);
        // Tracked after each send, because the close empties the queue and a look at the end would
        // show 0.
        peak = std::max(peak, client->queued_bytes());
    }
    EXPECT_GT(peak, 32u << 20);
    // The queue may exceed its limit by no more than the message that crosses it, here 1 MiB.
    EXPECT_LE(peak, rs::MAX_QUEUE_BYTES + (1u << 20));
    EXPECT_EQ(client->queued_bytes(), 0u);  // dropped by the close
    std::vector<Received> before;
    const Received end = slow->read_until_closed(&before, 30);
    EXPECT_EQ(end.close_code, rp::CLOSE_CRASH);
    EXPECT_EQ(end.close_reason, rs::QUEUE_FULL_TEXT);
    // Each message is 1 MiB, so the shift turns their number into bytes. What had left the queue
    // before the close still arrives, and it is less than a full queue.
    EXPECT_LT(before.size() << 20, rs::MAX_QUEUE_BYTES);
    EXPECT_TRUE(eventually([&] { return session.left == 1; }));
}

TEST_F(Served, KeepalivePingsEndAVanishedPeer)
{
    // A short ping interval, so that the test need not wait for the default one.
    start(0.2);
    auto quiet = connect();
    quiet->hello(pair());
    ASSERT_TRUE(eventually([&] { return server->clients().size() == 1; }));
    // The peer reads nothing from here on, so it never answers a ping.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return session.left == 1 && server->clients().empty(); }));
    // The connection must survive at least one interval: a peer gets the chance to answer a ping
    // before it is given up.
    EXPECT_GE(seconds_since(begin), 0.2);
}

TEST_F(Served, AFailedSendClosesTheConnection)
{
    start();
    auto client = joined(pair());
    // NaN has no form in JSON, so this message can't be encoded. The failure closes this one
    // connection and is not thrown at the caller, which here would fail the test.
    server->clients().front()->send(Json{{"kind", "message"}, {"bad", std::nan("")}});
    const Received end = client->read_until_closed();
    EXPECT_EQ(end.close_code, rp::CLOSE_CRASH);
    EXPECT_TRUE(eventually([&] { return session.left == 1 && server->clients().empty(); }));
    // Sending to a client that has gone is accepted and goes nowhere.
    EXPECT_NO_THROW(server->broadcast(Json{{"kind", "delta"}}));
}

// Clients join while the state changes; each copy kept by the snapshot and
// the deltas ends equal to the state.
TEST_F(Served, CopiesOfJoiningClientsFollowTheState)
{
    start();
    const std::string credential = pair();
    constexpr int joiners = 24;
    constexpr int replaces = 400;
    std::vector<std::unique_ptr<WsClient>> clients(joiners);
    std::thread changer([&] {
        // The state changes while clients join. The member odd alternates between a number and
        // null, and null in a merge patch removes its key, so the deltas both set members and take
        // them away.
        for (int i = 1; i <= replaces; ++i)
            session.replace(Json{{"title", "test"}, {"n", i}, {"odd", i % 2 ? Json(i) : Json(nullptr)}});
    });
    std::vector<std::thread> joining;
    for (int t = 0; t < 3; ++t)
        joining.emplace_back([&, t] {
            // Each thread fills slots of its own: thread 0 takes 0, 3, 6 up to 21, eight in all.
            // No two write the same element, so the vector needs no lock. The loop variable t is
            // captured by value, since it changes while the threads run.
            for (int k = t; k < joiners; k += 3) {
                clients[k] = connect();
                clients[k]->hello(credential);
            }
        });
    for (auto& t : joining)
        t.join();
    changer.join();
    // Read after the changing thread has ended, so that the state and its revision belong together
    // and are the last ones.
    const Json final_state = session.state().snapshot()["state"];
    const std::uint64_t final_rev = session.state().revision();
    for (auto& client : clients) {
        Json copy;
        std::uint64_t rev = 0;
        bool have = false;
        // Reads until the copy has reached the last revision. Other kinds, such as the welcome,
        // are passed over. A delta no newer than the copy is skipped, as the snapshot already
        // contains it.
        while (!have || rev < final_rev) {
            const Json m = client->read().json();
            if (m["kind"] == "snapshot") {
                copy = m["state"];
                rev = m["rev"];
                have = true;
            } else if (m["kind"] == "delta" && have && m["rev"].get<std::uint64_t>() > rev) {
                // Revisions must follow without a gap. With a snapshot at 120, a delta 120 is
                // skipped and 121 is applied, but 122 coming next after 120 would mean that one
                // was lost.
                ASSERT_EQ(m["rev"].get<std::uint64_t>(), rev + 1);
                copy = rp::merge_patch(copy, m["changes"]);
                rev = m["rev"];
            }
        }
        EXPECT_TRUE(rp::detail::json_equal(copy, final_state));
    }
}

TEST_F(Served, CertificatePortHandsOutTheAuthority)
{
    start();
    // The Host names some other machine and the target has a query; neither keeps this port from
    // handing out the certificate.
    const std::string answer = plain("GET /ca.crt?download=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
    const std::string der = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(der, remote_tls::ca_certificate_der(files));
    EXPECT_NE(answer.find("\r\nContent-Type: application/x-x509-ca-cert\r\nContent-Disposition: attachment; "
                          "filename=\"ostrela-ca.crt\"\r\nContent-Length: "
                          + std::to_string(der.size()) + "\r\n"),
              std::string::npos);
    // An independent reader of the format: openssl gets the body on its standard input and must
    // accept it as DER and find the authority's name in it.
    const RunResult x509 = run_program("openssl", {"x509", "-inform", "der", "-noout", "-subject"}, der);
    EXPECT_EQ(x509.exit_code, 0);
    EXPECT_NE(x509.out.find("Ostrela Local CA"), std::string::npos);

    const std::string page = plain(get("/?x"));
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(page.find(files.ca_fingerprint), std::string::npos);
    // The page links to the HTTPS port actually in use, which the system picked at the start.
    EXPECT_NE(page.find(":" + std::to_string(server->https_port) + "/\">"), std::string::npos);
    // Paths are matched as they are written: a trailing slash, other letter case or a
    // percent-encoded letter (%63 is c) names nothing here.
    for (const char* target : {"/ca.crt/", "/CA.CRT", "/%63a.crt", "/index.html"}) {
        const std::string missing = plain(get(target));
        EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 Not Found\r\n")) << target;
        EXPECT_TRUE(missing.ends_with("\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nnot found\n")) << target;
    }
}

// What a TLS scanner sees on the HTTPS port: in TLS 1.2 only ECDHE with
// AES-GCM or ChaCha20-Poly1305, and TLS 1.3.
TEST_F(Served, TheHttpsPortOffersOnlyForwardSecretAeadSuites)
{
    start();
    const std::string address = "127.0.0.1:" + std::to_string(server->https_port);
    // The refused ECDHE rows encrypt in CBC mode with a separate MAC, so they offer forward
    // secrecy but are not AEAD suites.
    const struct {
        const char* version;
        const char* cipher;  // a TLS 1.2 suite offered alone; none: the client's defaults
        bool accepted;
    } cases[] = {
        {"-tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"-tls1_2", "ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"-tls1_2", "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"-tls1_2", "ECDHE-ECDSA-AES128-SHA256", false},
        {"-tls1_2", "ECDHE-ECDSA-AES256-SHA384", false},
        {"-tls1_2", "ECDHE-ECDSA-AES128-SHA", false},
        {"-tls1_2", "ECDHE-ECDSA-AES256-SHA", false},
        {"-tls1_2", "AES128-GCM-SHA256", false},  // no forward secrecy
        {"-tls1_3", nullptr, true},
    };
    for (const auto& c : cases) {
        // With -verify_return_error a certificate that does not check against the test CA ends the
        // handshake, so an exit code of 0 also means the chain was accepted.
        std::vector<std::string> args{"s_client", "-connect", address, "-CAfile", files.ca_cert_path,
                                      "-verify_return_error", c.version};
        // Offering a single suite makes the outcome depend on that suite alone. The option governs
        // TLS 1.2 and below, so the TLS 1.3 row goes without it.
        if (c.cipher)
            args.insert(args.end(), {"-cipher", c.cipher});
        const RunResult run = run_program("openssl", args);
        const std::string what = std::string(c.version) + " " + (c.cipher ? c.cipher : "");
        EXPECT_EQ(run.exit_code == 0, c.accepted) << what << "\n" << run.out << run.err;
        if (c.accepted) {
            // Success must also name the suite asked for, or for the last row the version, so a
            // handshake that settled on something else does not pass.
            EXPECT_NE(run.out.find(c.cipher ? std::string("Cipher is ") + c.cipher : std::string("TLSv1.3")),
                      std::string::npos)
                << what << "\n" << run.out;
        }
    }
}

TEST_F(Served, RequestHeadsBeyondTheLimitsAreRefused)
{
    start();
    const std::string host = "localhost:" + std::to_string(server->https_port);
    const auto line = [](std::size_t bytes) {  // a request line of `bytes` bytes, CR LF counted
        // The shortest form is 16 bytes, so line(8192) has 8176 letters in its path and line(30)
        // has 14. No file has such a name: a 404 in the table shows that the head was accepted and
        // a path looked up.
        return "GET /" + std::string(bytes - std::string("GET / HTTP/1.1\r\n").size(), 'a') + " HTTP/1.1\r\n";
    };
    const auto fields = [](int n) {
        std::string text;
        // The names differ, so the number of fields is tested without running into rules about
        // repeated ones.
        for (int i = 0; i < n; ++i)
            text += "X-F" + std::to_string(i) + ": v\r\n";
        return text;
    };
    // a head of `bytes` bytes, blank line included, of two long lines and a Host
    const auto padded = [&](std::size_t bytes) {
        const std::string host_line = "Host: " + host + "\r\n";
        // What is left for the X field after the long request line, the Host and the blank line's
        // 2 bytes. Of that, 5 bytes are its name, colon, space and CR LF, so the head comes out at
        // exactly the size asked for.
        const std::size_t field = bytes - 8192 - host_line.size() - 2;
        return line(8192) + host_line + "X: " + std::string(field - 5, 'v') + "\r\n\r\n";
    };
    // Pairs of rows stand on either side of each limit. In "128 fields" the Host is one of them,
    // hence 127 more. An empty status means that the server closes without a word, as it does for
    // a body, a transfer encoding, a folded field or HTTP/2.0; a Content-Length of 0 is no body
    // and is answered.
    const struct {
        const char* what;
        std::string request;
        const char* status;  // "" for no answer
    } cases[] = {
        {"longest line", line(8192) + "Host: " + host + "\r\n\r\n", "HTTP/1.1 404 "},
        {"line too long", line(8193) + "\r\n", "HTTP/1.1 414 "},
        {"128 fields", line(30) + "Host: " + host + "\r\n" + fields(127) + "\r\n", "HTTP/1.1 404 "},
        {"129 fields", line(30) + fields(129) + "\r\n", "HTTP/1.1 431 "},
        {"field line too long", line(30) + "X: " + std::string(8190, 'v') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"longest head", padded(remote_http::MAX_HEAD_BYTES), "HTTP/1.1 404 "},
        {"head too long", padded(remote_http::MAX_HEAD_BYTES + 1), "HTTP/1.1 431 "},
        {"transfer encoding", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", ""},
        {"a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", ""},
        {"no body", "GET / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 "},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", ""},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 "},
        {"folded field", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", ""},
        {"repeated origin", "GET /pair HTTP/1.1\r\nHost: " + host + "\r\nOrigin: https://" + host + "\r\nOrigin: https://" + host
                                + "\r\n\r\n",
         "HTTP/1.1 500 "},
    };
    for (const auto& c : cases) {
        const std::string answer = https(c.request);
        if (!*c.status)
            EXPECT_EQ(answer, "") << c.what;
        else
            EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer.substr(0, 80);
    }
    // the refusals' answers whole, their dates aside, on both ports
    const auto undated = [](std::string answer) {
        // The 8 is the length of the marker with its leading CR LF. The search for the line's end
        // starts at date + 2 to get past that CR LF, and just the value between is replaced. An
        // answer without a date comes back unchanged.
        const auto date = answer.find("\r\nDate: ");
        if (date != std::string::npos)
            answer.replace(date + 8, answer.find("\r\n", date + 2) - date - 8, "D");
        return answer;
    };
    EXPECT_EQ(undated(https(line(8193) + "\r\n")),
              "HTTP/1.1 414 URI Too Long\r\nDate: D\r\nConnection: close\r\nContent-Length: 22\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nServer: Ostrela\r\n\r\nrequest line too long\n");
    EXPECT_EQ(undated(https(line(30) + fields(129) + "\r\n")),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nDate: D\r\nConnection: close\r\nContent-Length: 32\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nServer: Ostrela\r\n\r\nrequest header fields too large\n");
    EXPECT_EQ(undated(plain(line(8193) + "\r\n")),
              "HTTP/1.1 414 URI Too Long\r\nServer: Ostrela\r\nDate: D\r\nConnection: close\r\n"
              "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nrequest line too long\n");
    EXPECT_EQ(undated(plain("GET / HTTP/1.1\r\nX: " + std::string(8190, 'v') + "\r\n\r\n")),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nServer: Ostrela\r\nDate: D\r\nConnection: close\r\n"
              "Content-Type: text/plain\r\nContent-Length: 32\r\n\r\nrequest header fields too large\n");
    // Two spaces after the method make the request line malformed, which is dropped without an
    // answer, unlike one that is merely too long.
    EXPECT_EQ(plain("GET  / HTTP/1.1\r\n\r\n"), "");
    const std::string failed = https("GET /pair HTTP/1.1\r\nHost: " + host + "\r\nOrigin: https://" + host
                                     + "\r\nOrigin: https://" + host + "\r\n\r\n");
    EXPECT_TRUE(failed.ends_with("\r\n\r\nFailed to open a WebSocket connection.\nSee server log for more information.\n"));
    EXPECT_NE(failed.find("\r\nServer: Ostrela\r\n"), std::string::npos);
}

// RFC 9112's rules for the Host and a target without fragment (section 3.2)
// and an absolute-form target (section 3.2.2) on every path and on both
// ports, and download paths with dot segments: each answered, never a server
// error or a dropped connection.
TEST_F(Served, HeadsThatNameTheirHostWronglyAreAnsweredOnEveryPath)
{
    start();
    const fs::path offered = dir.path() / "offered.csv";
    write_bytes(offered, "a,b\n");
    const std::string address = server->offer_download(offered);
    // The 32 characters after the prefix are the offer's token; the rows below use it to build
    // paths around the real one.
    const std::string token = address.substr(std::string_view("/download/").size(), 32);
    const std::string host = "localhost:" + std::to_string(server->https_port);
    // A complete and valid upgrade, so that nothing but the Host or the target can be the reason
    // when a /ws row is refused.
    const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // The heads are judged before the path, so /ws and a download get the same 400 as the page.
    // HTTP/1.0 may lack a Host, and its 404 comes from the path. Dot segments are refused, not
    // resolved: token/%2E/offered.csv would name the offer itself if they were removed. The offer
    // is fetched twice with 200, so a fetch does not use it up.
    const struct {
        const char* what;
        std::string head;
        const char* status;
        const char* body;
    } cases[] = {
        {"two Hosts", "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\n\r\n", "400 Bad Request",
         "repeated Host field\n"},
        {"two Hosts on /ws", "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nhost: " + host + "\r\n" + upgrade + "\r\n",
         "400 Bad Request", "repeated Host field\n"},
        {"two Hosts on a download", "GET " + address + " HTTP/1.1\r\nHost: " + host + "\r\nHost: x\r\n\r\n",
         "400 Bad Request", "repeated Host field\n"},
        {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: " + host + "\r\nHost: " + host + "\r\n\r\n", "400 Bad Request",
         "repeated Host field\n"},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", "400 Bad Request", "missing Host field\n"},
        {"HTTP/1.1 without Host on /ws", "GET /ws HTTP/1.1\r\n" + upgrade + "\r\n", "400 Bad Request",
         "missing Host field\n"},
        {"HTTP/1.0 without Host", "GET /nothere.txt HTTP/1.0\r\n\r\n", "404 Not Found", "not found\n"},
        {"another authority in the target", "GET https://evil.example:" + std::to_string(server->https_port)
                                                + "/ws HTTP/1.1\r\nHost: " + host + "\r\n" + upgrade + "\r\n",
         "400 Bad Request", "foreign target\n"},
        {"another port in the target", "GET https://localhost:1/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "400 Bad Request", "foreign target\n"},
        {"http in the target", "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "400 Bad Request",
         "foreign target\n"},
        {"a scheme without authority", "GET https:/ws HTTP/1.1\r\nHost: " + host + "\r\n" + upgrade + "\r\n",
         "400 Bad Request", "foreign target\n"},
        {"the Host's authority in the target", "GET https://" + host + address + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "200 OK", "a,b\n"},
        {"dot dot after the token", "GET /download/" + token + "/../offered.csv HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "404 Not Found", "not found\n"},
        {"dot dot encoded", "GET /download/%2e%2e/" + token + "/offered.csv HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "404 Not Found", "not found\n"},
        {"dot dot half encoded, upper case", "GET /download/" + token + "/.%2E/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "404 Not Found", "not found\n"},
        {"one dot encoded", "GET /download/" + token + "/%2E/offered.csv HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "404 Not Found", "not found\n"},
        {"dot dot at the end", "GET /download/" + token + "/%2e%2E HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "404 Not Found", "not found\n"},
        {"a fragment in the target", get("/#frag"), "400 Bad Request", "fragment in the request target\n"},
        {"a fragment after a download", get(address + "#x"), "400 Bad Request", "fragment in the request target\n"},
        {"the download itself", get(address), "200 OK", "a,b\n"},
    };
    for (const auto& c : cases) {
        const std::string answer = https(c.head);
        EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + "\r\n")) << c.what << ": " << answer;
        // Compares the body with the blank line before it, so extra text in front of the expected
        // body would fail too.
        EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + c.body)) << c.what << ": " << answer;
    }
    // the certificate port takes the same heads
    EXPECT_TRUE(plain("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(plain("GET /ca.crt HTTP/1.1\r\n\r\n").ends_with("\r\n\r\nmissing Host field\n"));
    for (const char* target : {"/#frag", "/ca.crt#x"}) {
        const std::string answer = plain("GET " + std::string(target) + " HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << target << ": " << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nfragment in the request target\n")) << target;
    }
    // a target that names this server as the Host does opens the protocol
    WsClient absolute(server->https_port, files.ca_cert_path, {}, "https://" + host + "/ws");
    absolute.hello(pair());
    EXPECT_EQ(absolute.read().json()["kind"], "welcome");
}

// What an offer or a static file's path leads to is opened once without
// waiting: a FIFO or a device put in its place is not found at once (the
// exchange's own 10 s bound would fail a wait), and no thread is held.
TEST_F(Served, AFileSwappedForAFifoOrADeviceIsNotFoundAtOnce)
{
    const fs::path client = dir.path() / "client";
    fs::create_directories(client);
    // Written before the start, since the server is pointed at this folder in place of the built
    // client.
    write_bytes(client / "page.html", "<page>");
    start(rs::PING_INTERVAL_SECONDS, 0, 0, [&](rs::ServerOptions& options) { options.client_dir = client; });
    const fs::path offered = dir.path() / "recording.wav";
    write_bytes(offered, "RIFF");
    const std::string address = server->offer_download(offered);
    // Both files are served first, so the 404s below come from the swaps and not from a wrong
    // address or folder.
    ASSERT_TRUE(https(get(address)).ends_with("\r\n\r\nRIFF"));
    ASSERT_TRUE(https(get("/page.html")).ends_with("\r\n\r\n<page>"));
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } swaps[] = {
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
    };
    for (const auto& swap : swaps) {
        for (const fs::path& path : {offered, client / "page.html"}) {
            // Also clears what the previous swap left. remove_all removes a symbolic link itself
            // and not what it leads to, so /dev/zero is untouched.
            fs::remove_all(path);
            swap.make(path);
        }
        for (const std::string& target : {address, std::string("/page.html")}) {
            const std::string answer = https(get(target));
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << swap.what << " " << target << ": " << answer;
            EXPECT_TRUE(answer.ends_with("\r\n\r\nnot found\n")) << swap.what << " " << target;
        }
    }
    // the server's threads are all free: a file put back is served
    fs::remove_all(offered);
    write_bytes(offered, "RIFF again");
    // The old address works again: an offer stands for its path, and the file is opened anew for
    // each request.
    EXPECT_TRUE(https(get(address)).ends_with("\r\n\r\nRIFF again"));
}

TEST_F(Served, ThemeImagesAndFontsAreServedFromTheToolkitFolder)
{
    start();
    EXPECT_EQ(server->theme_images.size(), remote_theme::THEME_NAMES.size() + 2);
    const std::string button = https(get("/qt/theme/button.png"));
    ASSERT_TRUE(button.starts_with("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"));
    // Decoding the body checks that whole image data arrived under the right type, and gives the
    // size to compare.
    const remote_theme::Image image = remote_theme::decode_png(button.substr(button.find("\r\n\r\n") + 4));
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 32);
    const std::string pressed = https(get("/qt/theme/color2_button_pressed.png"));
    EXPECT_EQ(remote_theme::decode_png(pressed.substr(pressed.find("\r\n\r\n") + 4)).width, 32);
    for (const char* font : {"Roboto-Regular.ttf", "Roboto-Bold.ttf", "RobotoMono-Regular.ttf",
                             "NotoSansSymbols2-Regular.ttf"})
        EXPECT_TRUE(https(get(std::string("/qt/fonts/") + font))
                        .starts_with("HTTP/1.1 200 OK\r\nContent-Type: font/ttf\r\n"))
            << font;
    EXPECT_TRUE(https(get("/")).ends_with("</html>\n"));
}

// A tablet's export lives in a temporary folder that its offer keeps: it
// goes when the offer expires, though nobody asks again, and with the
// server (the Web Interface turned off, the program's end).
TEST_F(Served, WhatAnOfferKeepsGoesWhenItExpiresAndWithTheServer)
{
    // The server's threads read this clock while the test moves it, hence the atomic. The options
    // hold a reference to it, and the reset at the end of the test destroys the server while the
    // clock still exists.
    std::atomic<double> clock{1000};
    start(rs::PING_INTERVAL_SECONDS, 0, 0, [&](rs::ServerOptions& options) {
        options.monotonic = [&] { return clock.load(); };
        // The sweep runs every 10 ms, so an expired offer is dropped soon after the clock moves.
        options.download_sweep_seconds = 0.01;
    });
    const auto exported = [] {
        auto folder = std::make_shared<const temporary_files::Folder>("ostrela_export_");
        write_bytes(folder->path() / "logs.csv", "a,b\n");
        return folder;
    };
    auto folder = exported();
    const fs::path file = folder->path() / "logs.csv";
    // Passing the folder gives the offer a share in it, so the files stay as long as the offer
    // does.
    const std::string address = server->offer_download(file, "", false, folder);
    folder.reset();  // the offer alone keeps it now
    EXPECT_TRUE(https(get(address)).ends_with("\r\n\r\na,b\n"));
    // One second before the offer ends. The 2 added afterwards lead to one second past it, so the
    // fetch in between must not have extended the offer.
    clock = clock + rs::DOWNLOAD_SECONDS - 1;
    EXPECT_TRUE(https(get(address)).starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(fs::exists(file));
    clock = clock + 2;
    // Waits without sending a request, so it is the sweep that lets the folder go. The whole
    // folder must vanish, not just the file.
    EXPECT_TRUE(eventually([&] { return !fs::exists(file.parent_path()); }));
    EXPECT_TRUE(https(get(address)).starts_with("HTTP/1.1 404 "));

    folder = exported();
    // A copy of the path, taken before the pointer is moved away in the call below and needed
    // after the folder is gone.
    const fs::path second = folder->path();
    server->offer_download(second / "logs.csv", "", false, std::move(folder));
    server->stop();
    // Stopping still keeps the offers; the folder goes when the server is destroyed.
    EXPECT_TRUE(fs::exists(second));
    session.attach(nullptr);
    server.reset();
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(Served, AStreamedDownloadArrivesWholeAndStopCutsOneInProgress)
{
    start();
    const fs::path file = dir.path() / "recording.wav";
    // One byte more than STREAM_BYTES, so that the file takes the streamed way; 8388609 in the
    // expected head is this size.
    std::string content(rs::STREAM_BYTES + 1, '\0');
    // The values repeat only every 256 bytes, so a lost or shifted piece shows up unless its
    // length is a multiple of 256.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    write_bytes(file, content);
    const std::string address = server->offer_download(file);
    const std::string answer = https(get(address));
    const auto split = answer.find("\r\n\r\n");
    EXPECT_EQ(answer.substr(0, split + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Disposition: attachment; "
              "filename*=UTF-8''recording.wav\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: 8388609\r\n\r\n");
    // EXPECT_TRUE and not EXPECT_EQ, which would print both 8 MiB strings on a failure.
    EXPECT_TRUE(answer.substr(split + 4) == content);

    // A large download that has begun is cut when the server stops.
    const fs::path large = dir.path() / "large.bin";
    write_bytes(large, std::string(64u << 20, 'z'));
    const std::string large_address = server->offer_download(large);
    std::string partial;
    std::atomic<bool> begun = false;
    std::thread reader([&] {
        // The last argument is called with what has arrived so far and raises the flag at the end
        // of the head. The string is written by this thread alone and read after the join.
        partial = test_net::raw_exchange(server->https_port, get(large_address),
                                         files.ca_cert_path, true, 60, 0, {}, [&](std::string_view so_far) {
                                             if (!begun && so_far.find("\r\n\r\n") != std::string_view::npos)
                                                 begun = true;
                                         });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits by its own deadline of 60 s, as long as the exchange has, since eventually() gives up
    // after 10.
    while (!begun && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
    reader.join();
    // Checked after the join: an ASSERT that returned earlier would destroy a thread still
    // running, which ends the program.
    ASSERT_TRUE(begun) << "the download never began";
    EXPECT_TRUE(partial.starts_with("HTTP/1.1 200 OK\r\n"));
    // Even with its head counted in, the answer is shorter than the file, so the body was cut.
    EXPECT_LT(partial.size(), (64u << 20));
}

TEST_F(Served, WhileStoppingALargeDownloadIsRefusedAndASmallOneStillServed)
{
    start();
    const fs::path large = dir.path() / "large.bin";
    const fs::path small = dir.path() / "small.csv";
    write_bytes(large, std::string(rs::STREAM_BYTES + 1, 'z'));
    write_bytes(small, "a,b\n");
    // The sizes lie on either side of STREAM_BYTES: the large file would have to be streamed and
    // is turned away with 503, the small one is sent as usual.
    const struct {
        fs::path file;
        const char* status;
        const char* body_end;
    } cases[] = {
        {large, "HTTP/1.1 503 Service Unavailable\r\n", "\r\n\r\nshutting down\n"},
        {small, "HTTP/1.1 200 OK\r\n", "\r\n\r\na,b\n"},
    };
    std::vector<std::string> requests;
    for (const auto& c : cases)
        requests.push_back(get(server->offer_download(c.file)));
    // Both requests are under way when the server stops; their heads end after it.
    std::vector<std::string> answers(requests.size());
    std::vector<std::thread> fetchers;
    std::atomic<int> waiting{0};
    std::atomic<bool> stopped{false};
    for (std::size_t i = 0; i < requests.size(); ++i)
        fetchers.emplace_back([&, i] {
            // The callback blocks in the middle of the request until the stop is over, so the
            // server has the connection but not yet the whole head.
            answers[i] = test_net::raw_exchange(server->https_port, requests[i], files.ca_cert_path, true, 10, 10, [&] {
                ++waiting;
                while (!stopped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        });
    // Both requests must have reached that point before the stop, or one of them would meet a
    // server that takes no connections any more.
    ASSERT_TRUE(eventually([&] { return waiting == 2; }));
    server->stop();
    // Set after stop() has returned, so both requests are completed and answered by a server that
    // is already stopping.
    stopped = true;
    for (auto& t : fetchers)
        t.join();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_TRUE(answers[i].starts_with(cases[i].status)) << answers[i].substr(0, 80);
        EXPECT_TRUE(answers[i].ends_with(cases[i].body_end)) << answers[i].substr(0, 200);
    }
}

TEST_F(Served, APortInUseFailsTheStartAndFreesTheOther)
{
    test_net::net::io_context ioc;
    // Keeps its port bound until the test ends, so the server can't have it.
    test_net::tcp::acceptor taken(ioc, test_net::tcp::endpoint(test_net::net::ip::make_address("127.0.0.1"), 0));
    const int taken_port = taken.local_endpoint().port();
    int free_port = 0;
    {
        // Binds a port just to learn a free number. The block's end closes the probe, because the
        // server has to be able to bind that port itself.
        test_net::tcp::acceptor probe(ioc, test_net::tcp::endpoint(test_net::net::ip::make_address("127.0.0.1"), 0));
        free_port = probe.local_endpoint().port();
    }
    // The HTTPS port is free and the certificate port is taken, so one of the two could be bound
    // when the start fails.
    EXPECT_THROW(start(rs::PING_INTERVAL_SECONDS, free_port, taken_port), std::system_error);
    // Binding the free port again succeeds only if the failed start has given it up. The server
    // object itself still exists here, so the release can't come from its destructor.
    EXPECT_NO_THROW(test_net::tcp::acceptor(ioc, test_net::tcp::endpoint(test_net::net::ip::make_address("127.0.0.1"),
                                                                          static_cast<unsigned short>(free_port))));
}

} // namespace
