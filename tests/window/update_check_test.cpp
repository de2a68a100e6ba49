/*
 * Follows the version check from the choice of the version file and the reading of its text,
 * through a fetch over HTTP, to what the user is told. The fetch tests talk to a small server on
 * the loopback address, so no outside host is needed. A fetch ends in an array of a word and a
 * number, and the last test builds such arrays by hand to try the announcement without a network.
 * The tests of questions and announcements collect messages in a list and pass delays on a manual
 * clock.
 */
#include "window/check_for_updates.h"
#include "runtime/clock.h"
#include "base/message_routing.h"
#include "base/preferences.h"
#include "base/version.h"
#include "window/version_check.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono;

// In the release rows the machine matters for Darwin alone, and a system without a file of its own
// gets the "other" one. The build that is no release gets the test file, which is also the one the
// complete URL is expected to name.
TEST(VersionCheck, VersionFilePaths)
{
    struct Case {
        bool release;
        const char* system;
        const char* machine;
        const char* path;
    } cases[] = {
        {true, "Windows", "AMD64", "/software/ostrela.version"},
        {true, "Linux", "x86_64", "/software/ostrela_linux.version"},
        {true, "Darwin", "x86_64", "/software/ostrela_darwin_x86_64.version"},
        {true, "Darwin", "arm64", "/software/ostrela_darwin_arm64.version"},
        {true, "FreeBSD", "amd64", "/software/ostrela_other.version"},
        {false, "Linux", "x86_64", "/software/softwaretest.version"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_check::version_file_path(c.release, c.system, c.machine), c.path) << c.system;
    EXPECT_EQ(version_check::version_file_url(),
              std::string("https://") + version::maker_web_host + "/software/softwaretest.version");
}

// The number must stand alone on the first line, with blanks around it allowed. An empty first
// line gives nothing even if a number follows, and "24 35" is not joined. The byte 0x85 ends a
// line just as a line feed does.
TEST(VersionCheck, FirstLineOfBody)
{
    struct Case {
        std::string body;
        std::optional<long long> number;
    } cases[] = {
        {"2435", 2435},       {" 2435 \nnext line", 2435}, {"2435\r\nx", 2435}, {"\t2435\t", 2435},
        {"", std::nullopt},   {"\n2435", std::nullopt},    {"<html>", std::nullopt}, {"24 35", std::nullopt},
        {"2435\x85x", 2435},  {"v2435", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_check::read_version_body(c.body), c.number) << c.body;
}

namespace {

// Answers one HTTP request on 127.0.0.1 with a fixed response; keeps the request.
class OneShotServer {
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns; its connection waits in the queue until serve() accepts it.
    explicit OneShotServer(std::string response) : response_(std::move(response))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port is left at zero, so the system picks a free one, and getsockname() below reads
        // back which it was.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread still waiting in accept(), so the join ends even if no client
    // ever came. The descriptor is closed after the join, when the thread no longer uses it.
    ~OneShotServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/software/test.version"; }
    // Complete once the client has its response, as serve() adds nothing after it starts to write.
    // The reference ends with the server, so copy the text to use it later.
    const std::string& request() const { return request_; }

private:
    void serve()
    {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[4096];
        // A request may arrive in several pieces, so reading goes on until the blank line that
        // ends the headers, or until the client closes or an error occurs.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(client, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<std::size_t>(n));
        }
        ::write(client, response_.data(), response_.size());
        ::close(client);
    }

    std::string response_;
    std::string request_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The length is counted from the body, so " 2435 \nChanges: many\n" is announced as 21 bytes.
// "Connection: close" agrees with serve(), which closes after one response.
std::string http(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TEST(VersionCheck, FetchReadsTheFirstLineAndSendsUserAgent)
{
    std::string request;
    {
        OneShotServer server(http("200 OK", " 2435 \nChanges: many\n"));
        EXPECT_EQ(version_check::fetch_version(server.url()), json_value::Json::array({"VERSION", 2435}));
        request = server.request();
    }
    EXPECT_NE(request.find("GET /software/test.version HTTP/1.1\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("User-Agent: Ostrela/" + std::to_string(version::program_build) + " ("), std::string::npos)
        << request;
}

// Zero stands for every failure tried here: an error status, an empty body, a refused connection
// and an ftp address. As no build is older than zero, such a result announces nothing.
TEST(VersionCheck, FailuresGiveZero)
{
    {
        OneShotServer server(http("404 Not Found", "<html><body>Not found</body></html>"));
        EXPECT_EQ(version_check::fetch_version(server.url()), json_value::Json::array({"VERSION", 0}));
    }
    {
        OneShotServer server(http("200 OK", ""));
        EXPECT_EQ(version_check::fetch_version(server.url()), json_value::Json::array({"VERSION", 0}));
    }
    // nobody listens on the port any more
    std::string url;
    {
        OneShotServer server(http("200 OK", "1"));
        url = server.url();
        // This fetch succeeds first, so the zero expected from the same URL below comes from the
        // closed port and not from a bad address.
        EXPECT_EQ(version_check::fetch_version(url)[1], 1);
    }
    EXPECT_EQ(version_check::fetch_version(url), json_value::Json::array({"VERSION", 0}));
    EXPECT_EQ(version_check::fetch_version("ftp://127.0.0.1/x"), json_value::Json::array({"VERSION", 0}));
}

namespace {

// The order of the members counts: the folder exists before HOME is pointed at it, and HOME is
// restored before the folder goes.
struct UpdateCheck : ::testing::Test {
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    ManualClock clock;
    std::vector<std::pair<std::string, std::string>> messages;
    message_routing::Recipient tablet = [this](const std::string& title, const std::string& text) {
        messages.emplace_back(title, text);
        return true;
    };
    // The body runs after the members are set up, so the next use of the preferences reads them
    // anew under the temporary HOME. The destructor drops them again before HOME changes back, so
    // no values reach the next test.
    UpdateCheck() { preferences::detail::drop_store(); }
    ~UpdateCheck() override { preferences::detail::drop_store(); }

    static preferences::DateTime today()
    {
        return preferences::DateTime{floor<days>(system_clock::now())};
    }
};

} // namespace

// The new date is expected right after run(), before the clock moves. The question comes between
// 2.9 and 3.1 s.
TEST_F(UpdateCheck, DueCheckMovesToTomorrowAndAsksAfterThreeSeconds)
{
    message_routing::addressed_to scope(tablet);
    ASSERT_EQ(preferences::get_pref("update", "enable"), "ask");
    check_for_updates::run();
    EXPECT_EQ(preferences::get_pref_date("update", "next_check"), today() + days{1});
    clock.advance(2.9);
    EXPECT_TRUE(messages.empty());
    clock.advance(0.2);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Enable Version Check");
    EXPECT_EQ(messages[0].second, "Do you want to be notified about new Ostrela versions?");
    clock.advance(1);
    // a question sent to a tablet counts as answered with the cancel choice
    EXPECT_EQ(preferences::get_pref("update", "enable"), "no");
}

// A check that was due would have moved the date to tomorrow, so a date still two days ahead shows
// that none was made. Five seconds are well past the three after which the question would come.
TEST_F(UpdateCheck, LaterNextCheckFetchesNothingAndAnsweredQuestionIsNotAsked)
{
    message_routing::addressed_to scope(tablet);
    preferences::set_pref("update", "next_check", today() + days{2});
    preferences::set_pref("update", "enable", "yes");
    check_for_updates::run();
    EXPECT_EQ(preferences::get_pref_date("update", "next_check"), today() + days{2});
    clock.advance(5);
    EXPECT_TRUE(messages.empty());
}

TEST_F(UpdateCheck, AnnouncesOnlyAStrictlyNewerBuildWhenAgreed)
{
    message_routing::addressed_to scope(tablet);
    using Record = json_value::Json;
    const long long build = version::program_build;
    preferences::set_pref("update", "enable", "yes");
    check_for_updates::get_version_result(Record::array({"VERSION", build}));
    check_for_updates::get_version_result(Record::array({"VERSION", build - 1}));
    check_for_updates::get_version_result(Record::array({"VERSION", 0}));
    // An error record carries text where a version record has its number, so the first element has
    // to be looked at before the second is used.
    check_for_updates::get_version_result(Record::array({"ERROR", "Crash in process get_version\n"}));
    clock.advance(1);
    EXPECT_TRUE(messages.empty());
    check_for_updates::get_version_result(Record::array({"VERSION", build + 1}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Update Available");
    EXPECT_EQ(messages[0].second, "Ostrela version " + std::to_string(build + 1) + " is available for download");
    clock.advance(1);
    // Without a "yes", even a newer build adds no message, and the count stays at the one from
    // above.
    for (const char* enable : {"no", "ask"}) {
        preferences::set_pref("update", "enable", enable);
        check_for_updates::get_version_result(Record::array({"VERSION", build + 1}));
    }
    EXPECT_EQ(messages.size(), 1u);
}
