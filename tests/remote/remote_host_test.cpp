// The Web Interface as Setup switches it: starting on the ports the
// preferences name, the pairing token and its renewal, removing a device,
// the crash stop, and one session over the real server on loopback.
#include "remote/remote_host.h"

#include "base/beta_features.h"
#include "base/preferences.h"
#include "file_size_limit.h"
#include "free_port.h"
#include "remote/remote_session.h"
#include "remote_support.h"
#include "runtime/clock.h"
#include "session_fakes.h"
#include "temp_dir.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace rh = remote_host;
namespace rp = remote_protocol;
using session_fakes::FakeWindow;
using session_fakes::Json;
using session_fakes::Kit;
using test_net::WsClient;

// Each test runs the real server on loopback against a fresh home folder, a fake window and kit
// and a clock moved by hand. A test starts, restarts or stops the host, pairs by handing a request
// straight to the server object, and then joins over a real socket with the credential it got.
// Work that the server's threads hand over runs only when the clock is advanced, so a test that
// waits for such work goes through pump. Preferences, paired devices, the feature switch and the
// host's hooks outlive a test, so they are reset around each one.
class Host : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's members are built before SetUp runs, so HOME already names the temporary
        // folder when the stores are dropped and the preferences below are written.
        preferences::detail::drop_store();
        remote_devices::detail::drop_store();
        beta_features::load_as(false);
        // A test that installs its own hook replaces this one whole and has to set all four
        // options again, as ADamagedThemeIsToldAndNothingRuns does.
        rh::detail::set_server_options([](remote_server::ServerOptions& options) {
            options.host = "127.0.0.1";
            options.client_dir = fs::path(OSTRELA_BUILD_TREE) / "remote_client";
            options.theme_dir = fs::path(OSTRELA_BUILD_TREE) / "resources" / "remote_theme";
            options.resources_dir = fs::path(OSTRELA_BUILD_TREE) / "resources";
        });
        rh::set_parts_factory(kit.factory());
        preferences::set_pref("remote", "enabled", true);
        // The ports are kept in the preferences, so tests can read them back, to occupy one
        // beforehand or to build the links they expect.
        preferences::set_pref("remote", "https_port", free_port());
        preferences::set_pref("remote", "http_port", free_port());
    }
    void TearDown() override
    {
        // Stopping comes before the factory and the hooks are taken away. Tests that never
        // started, or have stopped already, come through here too, so a stop with nothing running
        // has to be harmless.
        rh::stop("exit");
        // This has to happen while the window and the kit still exist, since the session let go
        // here was built on them.
        clock.advance(0);  // work the server's threads posted holds the last session
        rh::set_parts_factory({});
        rh::detail::set_server_options({});
        // Only the pairing link test replaces the address lookup, but restoring it here keeps its
        // answer from reaching later tests even if that test fails halfway.
        rh::detail::set_primary_address([] { return remote_tls::primary_ipv4_address(); });
        beta_features::load_as(false);
        remote_devices::detail::drop_store();
        preferences::detail::drop_store();
    }
    // Runs what the server's threads posted until `done`, at most 10 s.
    template <class Done>
    bool pump(Done done)
    {
        // The deadline uses the real steady clock, because the fixture's clock stands still unless
        // a test moves it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            clock.advance(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more pass runs what was posted between the last advance and the moment the condition
        // held.
        clock.advance(0);
        return true;
    }
    // Asks for pairing without a socket and returns the credential on status 200, otherwise the
    // status as text, so a refused token reads "401". The host must be running, because the server
    // pointer is used unchecked, and std::get throws if the request is routed to anything but a
    // plain answer.
    std::string pair(const std::string& token)
    {
        const auto routed = rh::detail::server()->process_request(
            remote_http::Request{"GET", "/pair", "HTTP/1.1", {{"Authorization", "Bearer " + token}}});
        const auto& answer = std::get<remote_http::Answer>(routed);
        return answer.status == 200 ? Json::parse(answer.body)["credential"].get<std::string>() : std::to_string(answer.status);
    }
    // A connected tablet past its welcome and snapshot.
    std::unique_ptr<WsClient> joined(const std::string& credential)
    {
        auto client = std::make_unique<WsClient>(rh::detail::server()->https_port, rh::tls_files().ca_cert_path);
        // Hello goes first, then welcome and snapshot are taken off the stream in that order, so a
        // test's next read() is the first message it caused itself. The checks are EXPECT because
        // gtest's ASSERT macros do not compile in a function that returns a value.
        client->hello(credential);
        EXPECT_EQ(client->read().json()["kind"], "welcome");
        EXPECT_EQ(client->read().json()["kind"], "snapshot");
        return client;
    }

    // The order of these members matters: HOME is set from the folder's path, and since
    // destruction runs backwards, kit and window go first and the folder last.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    ManualClock clock;
    FakeWindow window;
    Kit kit;
};

TEST_F(Host, ATakenPortIsToldAndARestartOnAFreePortWorks)
{
    boost::asio::io_context ioc;
    const int taken = preferences::get_pref("remote", "https_port").get<int>();
    // The acceptor binds and listens at once and holds the port to the end of the test, so the
    // restart below can only work because the preference was moved to another port.
    boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(taken)});
    // A start answers with an optional message: text says why it failed, and nullopt means there
    // is nothing to report.
    EXPECT_EQ(rh::start(window), std::string("The tablet remote could not be started: Address already in use"));
    EXPECT_FALSE(rh::is_running());
    EXPECT_EQ(window.hooks_owner, nullptr);  // the dropped session took its hooks along
    preferences::set_pref("remote", "https_port", free_port());
    EXPECT_EQ(rh::restart(window), std::nullopt);
    EXPECT_TRUE(rh::is_running());
    auto* server = rh::detail::server();
    EXPECT_EQ(rh::start(window), std::nullopt);  // already running: nothing new
    // The same pointer shows that the second start kept the running server and did not build a new
    // one.
    EXPECT_EQ(rh::detail::server(), server);
    EXPECT_NE(joined(pair(rh::token())), nullptr);
    rh::stop();
    rh::stop();
    EXPECT_FALSE(rh::is_running());
}

// A write of the start that fails (files of this process cannot grow, as on
// a full disk) is told in the writer's line, which names the file: the
// certificates made at the first start, the token, the certificate chain.
TEST_F(Host, AWriteThatFailsAtTheStartNamesTheFile)
{
    const fs::path data = home_dir.path() / ".ostrela";
    const std::string tls = (data / "remote_tls").string();
    // The order of the rows matters, because each one prepares everything up to the write that
    // should fail. The first leaves the certificates to be made, the second makes them and blanks
    // the token, and the third has the token made as well, so only the chain is left to write.
    const struct {
        const char* what;
        std::string file;  // a pattern
        std::function<void()> before;
    } cases[] = {
        {"the certificates", tls + "/[^/]+", [] { preferences::set_pref("remote", "token", ""); }},
        {"the token", (data / "preferences.json").string(),
         [] {
             rh::tls_files();
             preferences::set_pref("remote", "token", "");
         }},
        {"the chain", tls + "/server\\.crt\\.chain", [] { rh::token(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        std::optional<std::string> told;
        {
            // The limit ends with this block, before the result is checked and before the next
            // row's preparation, which has to write files itself.
            FileSizeLimit full(1);
            told = rh::start(window);
        }
        ASSERT_TRUE(told);
        EXPECT_TRUE(std::regex_match(*told, std::regex(std::string(rh::START_FAILED) + "cannot write " + c.file +
                                                       ": File too large")))
            << *told;
        EXPECT_FALSE(rh::is_running());
    }
    // With the limit gone the same start works, so the failed writes left nothing behind that
    // blocks it.
    EXPECT_EQ(rh::start(window), std::nullopt);
}

TEST_F(Host, ADamagedAuthorityIsToldInItsOwnWords)
{
    // Asking for the files makes a full set first, so there is an authority to damage.
    const fs::path folder = fs::path(rh::tls_files().ca_cert_path).parent_path();
    write_bytes(folder / "ostrela-ca.crt", "garbage");
    // With the server certificate gone, a new one has to be issued, and that brings the start to
    // the damaged authority.
    fs::remove(folder / "server.crt");
    EXPECT_EQ(rh::start(window), std::string(rh::START_FAILED) + "not a PEM certificate: " +
                                     (folder / "ostrela-ca.crt").string());
    EXPECT_FALSE(rh::is_running());
}

// A damaged theme in a copy of the resources: the start fails with the
// reason, which stays for Setup to show, and nothing runs or holds a port.
TEST_F(Host, ADamagedThemeIsToldAndNothingRuns)
{
    const fs::path theme = home_dir.path() / "remote_theme";
    fs::copy(fs::path(OSTRELA_BUILD_TREE) / "resources" / "remote_theme", theme, fs::copy_options::recursive);
    // The hook holds theme by reference, so it must not run after this body ends. TearDown stops
    // the host and clears the hook without another start.
    rh::detail::set_server_options([&](remote_server::ServerOptions& options) {
        options.host = "127.0.0.1";
        options.client_dir = fs::path(OSTRELA_BUILD_TREE) / "remote_client";
        options.theme_dir = theme;
        options.resources_dir = fs::path(OSTRELA_BUILD_TREE) / "resources";
    });
    const fs::path atlas = theme / "images" / "defaulttheme.atlas";
    const std::string good = read_bytes(atlas);
    // One text is an object cut short, the other a million open brackets, deep enough to exhaust
    // the stack of a parser that recurses without a bound. Both have to end as a message.
    for (const std::string& damaged : {std::string("{"), std::string(1000000, '[')}) {
        write_bytes(atlas, damaged);
        const auto error = rh::start(window);
        ASSERT_TRUE(error);
        EXPECT_TRUE(
            error->starts_with(std::string(rh::START_FAILED) + "the theme file " + atlas.string() + " is damaged: "))
            << *error;
        EXPECT_FALSE(rh::is_running());
        EXPECT_EQ(rh::start_error(), error);
        EXPECT_EQ(window.hooks_owner, nullptr);
    }
    write_bytes(atlas, good);
    EXPECT_EQ(rh::restart(window), std::nullopt);
    // A start that works also clears the reason kept from the failure before it.
    EXPECT_EQ(rh::start_error(), std::nullopt);
    EXPECT_NE(joined(pair(rh::token())), nullptr);
}

TEST_F(Host, ASessionThatCannotAttachLeavesNothingRunning)
{
    kit.worker_fails = true;
    // This failure leaves start as an exception, unlike a taken port or a damaged theme, which
    // come back as text.
    EXPECT_THROW(rh::start(window), std::runtime_error);
    EXPECT_FALSE(rh::is_running());
    EXPECT_EQ(window.hooks_owner, nullptr);
    // both ports were let go: the same ones serve the next start
    kit.worker_fails = false;
    EXPECT_EQ(rh::start(window), std::nullopt);
    EXPECT_NE(joined(pair(rh::token())), nullptr);
}

TEST_F(Host, NothingStartsWithoutTheFeatureOrWhileSwitchedOff)
{
    beta_features::load_as(true);  // a release without the opt-in file
    // Nullopt alone does not prove that the host runs: a start that is not allowed reports nothing
    // either, so is_running is checked beside it.
    EXPECT_EQ(rh::start(window), std::nullopt);
    EXPECT_FALSE(rh::is_running());
    beta_features::load_as(false);
    preferences::set_pref("remote", "enabled", false);
    EXPECT_EQ(rh::restart(window), std::nullopt);
    EXPECT_FALSE(rh::is_running());
    rh::stop_after_crash();
}

TEST_F(Host, ANewTokenShutsOutTheOldOneButNotThePairedDevices)
{
    ASSERT_EQ(rh::start(window), std::nullopt);
    const std::string old_token = rh::token();
    EXPECT_EQ(old_token.size(), 32u);
    EXPECT_EQ(rh::token(), old_token);
    const std::string credential = pair(old_token);
    const std::string new_token = rh::renew_token();
    EXPECT_NE(new_token, old_token);
    EXPECT_EQ(rh::token(), new_token);
    // The running server refuses the old token right after the renewal, without a restart.
    EXPECT_EQ(pair(old_token), "401");
    EXPECT_NE(joined(credential), nullptr);
    // A credential is the 16 characters of the device id, a dot and a secret of 43: 16 + 1 + 43 =
    // 60.
    EXPECT_EQ(pair(new_token).size(), 60u);
}

TEST_F(Host, RemovingAConnectedDeviceClosesItAndItMustPairAgain)
{
    ASSERT_EQ(rh::start(window), std::nullopt);
    const std::string credential = pair(rh::token());
    auto tablet = joined(credential);
    // The id is the part of the credential before its dot, so it needs no lookup in the device
    // list.
    const std::string id = credential.substr(0, 16);
    ASSERT_EQ(rh::paired_devices().size(), 1u);
    EXPECT_FALSE(rh::remove_device(id).unsaved);
    const auto end = tablet->read_until_closed();
    EXPECT_EQ(end.close_code, rp::CLOSE_BAD_TOKEN);
    EXPECT_EQ(end.close_reason, "device removed");
    EXPECT_TRUE(rh::paired_devices().empty());
    // This connection is made by hand because joined() expects a welcome. Here the hello is
    // answered by the close alone, with the same code the removal used.
    auto again = std::make_unique<WsClient>(rh::detail::server()->https_port, rh::tls_files().ca_cert_path);
    again->hello(credential);
    EXPECT_EQ(again->read_until_closed().close_code, rp::CLOSE_BAD_TOKEN);
}

TEST_F(Host, PairingLinksFallBackToLoopbackAndMakeTheCertificatesFirst)
{
    rh::detail::set_primary_address([] { return std::optional<std::string>(); });
    const auto https = std::to_string(preferences::get_pref("remote", "https_port").get<int>());
    const auto http = std::to_string(preferences::get_pref("remote", "http_port").get<int>());
    // The host is not started in this test, so pairing_info itself has to make the certificates
    // whose fingerprint goes into the app link.
    const rh::PairingInfo info = rh::pairing_info();
    EXPECT_TRUE(fs::exists(home_dir.path() / ".ostrela" / "remote_tls" / "ostrela-ca.crt"));
    EXPECT_EQ(info.fingerprint.size(), 64u);
    EXPECT_EQ(info.token.size(), 32u);
    // The token stands behind the #, and browsers do not send that part of an address to the
    // server.
    EXPECT_EQ(info.browser_url, "https://127.0.0.1:" + https + "/#token=" + info.token);
    EXPECT_EQ(info.app_url, "ostrela://127.0.0.1:" + https + "?token=" + info.token + "&fp=" + info.fingerprint);
    // This link is plain http on the other port, since a device cannot verify the https one before
    // it has the authority's certificate.
    EXPECT_EQ(info.ca_url, "http://127.0.0.1:" + http + "/");
}

TEST_F(Host, AfterACrashTheTabletsAreToldEvenWhenTheSessionCannotBeDetached)
{
    ASSERT_EQ(rh::start(window), std::nullopt);
    auto tablet = joined(pair(rh::token()));
    kit.ui->stop_throws = true;
    // The session's detaching throws here, and the farewell to the tablets has to go out all the
    // same.
    rh::stop_after_crash();
    EXPECT_FALSE(rh::is_running());
    std::vector<test_net::Received> before;
    const auto end = tablet->read_until_closed(&before);
    // This has to be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back().json(), rp::make_shutdown("crash"));
    EXPECT_EQ(end.close_code, rp::CLOSE_CRASH);
}

TEST_F(Host, ATabletOverLoopbackCommandsThePlayerAndHearsItsPlayback)
{
    ASSERT_EQ(rh::start(window), std::nullopt);
    auto tablet = joined(pair(rh::token()));
    // a command: the delta of what it changed, then its ack
    kit.player_state["status"] = "stepped";
    // The status was changed beforehand, so the delta that follows the command has a known change
    // to carry.
    tablet->send(rp::make_cmd(1, "player.step"));
    ASSERT_TRUE(pump([&] { return !kit.calls.list.empty() && kit.calls.list.back() == "player.step {}"; }));
    auto first = tablet->read().json();
    EXPECT_EQ(first["kind"], "delta");
    EXPECT_EQ(first["changes"]["player"]["status"], "stepped");
    EXPECT_EQ(tablet->read().json(), rp::make_ack(1));
    // the tablet starts playback and listens: its audio comes to it
    const auto session = rh::detail::session();
    const auto client = rh::detail::server()->clients().at(0);
    // What runs inside commanding counts as done by this client, so the playback started there
    // gets the tablet's session as its audio owner.
    session->commanding(client, [&] { window.user_started_playback(); });
    EXPECT_EQ(tablet->read().json()["changes"]["audio"]["owner"], client->welcome["session"]);
    tablet->send(rp::make_cmd(2, "audio.listen", {{"on", true}}));
    ASSERT_TRUE(pump([&] { return window.radio.last() == std::make_pair(true, true); }));
    EXPECT_EQ(tablet->read().json()["changes"]["audio"]["listeners"], 1);
    EXPECT_EQ(tablet->read().json(), rp::make_ack(2, {{"listening", true}}));
    // The samples contain zero bytes, so the length 4 is given; without it the string would end
    // after its first byte.
    window.radio.put(3, std::string("\x10\x00\x20\x00", 4), 12000);
    const auto frame = tablet->read();
    ASSERT_TRUE(frame.binary);
    const auto decoded = rp::decode_frame(frame.data);
    EXPECT_EQ(decoded.frame_type, 257);
    EXPECT_EQ(decoded.payload, std::string("\x10\x00\x20\x00", 4));
    // switched off in Setup: the tablet's playback pauses and it is told why
    rh::stop("off");
    EXPECT_FALSE(window.playing);
    std::vector<test_net::Received> before;
    // A switch-off closes with another code than a crash does, while the word given to stop
    // travels in the shutdown message just before the close.
    EXPECT_EQ(tablet->read_until_closed(&before).close_code, rp::CLOSE_GOING_AWAY);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back().json(), rp::make_shutdown("off"));
}

} // namespace
