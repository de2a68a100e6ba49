// The MWLIST download against a loopback server: attempts, checks of the
// answer, failure texts and the no-connection rule of the HTTP fetch.
#include "station_home.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "stations/http_fetch.h"
#include "stations/turtle_download.h"
#include "test_deadline.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace w = station_list_writer;
using http_test_server::HttpTestServer;
using http_test_server::Response;

// The "+" checks the encoding: unencoded in a query it would commonly be read as a blank, so it
// has to arrive as %2B.
constexpr const char* EMAIL = "dx.fan+mw@example.org";
constexpr const char* OMID = "20240917";

// Fixture that points the download at a server in this process. Members are destroyed in reverse
// order, so service puts the environment variable back before the server it names is gone.
class TurtleDownloadTest : public StationHome {
protected:
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<ScopedEnv> service;

    // Starts a new server with these answers and makes it the MWLIST service. It may be called
    // again within a test, which replaces the earlier server along with its recorded requests.
    void serve(std::vector<Response> answers)
    {
        // the old variable goes back first, then the new one is set
        service.reset();
        server.reset();
        server = std::make_unique<HttpTestServer>(http_test_server::answers(std::move(answers)));
        // The address is known once the server runs, so the variable can be set no earlier.
        service = std::make_unique<ScopedEnv>("OSTRELA_MWLIST_SERVICE", server->address());
    }
    std::filesystem::path turtle() const { return osapi_directories::get_turtle_path(); }
};

TEST_F(TurtleDownloadTest, ASecondAttemptAfterAFailureAndNoAccountInTheOutput)
{
    const std::string list = w::turtle_file({{}});
    serve({{.status = 500}, {.status = 200, .body = list}});
    testing::internal::CaptureStdout();
    const auto result = turtle_download::download(EMAIL, OMID);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message.text, "");
    // The path and the query carry the account, so the output shows "_" in their place.
    const std::string shown = server->address() + "/_";
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{"Downloading " + shown + " ...",
                                                       "Downloading " + shown + " failed once.",
                                                       "Downloading " + shown + " successful."}));
    EXPECT_EQ(out.find("example.org"), std::string::npos);
    EXPECT_EQ(out.find(OMID), std::string::npos);
    EXPECT_EQ(read(turtle()), list);
    // omid first, both percent-encoded with "@" kept
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/get_turtle.php?omid=20240917&email=dx.fan%2Bmw@example.org");
    // rfind with position 0 can match at the very start only, which makes this a test for a
    // prefix; the version after the slash is left open.
    EXPECT_EQ(requests[1].headers.at("user-agent").rfind("Ostrela/", 0), 0u);
    // the readability wait looked once, 0.25 s after writing, each time
    EXPECT_EQ(slept, std::vector<double>{0.25});
}

TEST_F(TurtleDownloadTest, TwoFailuresGiveTheSecondMessage)
{
    serve({{.status = 404}, {.status = 503}});
    testing::internal::CaptureStdout();
    const auto result = turtle_download::download(EMAIL, OMID);
    const auto out = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_FALSE(result.success);
    // The text comes from the last attempt: 503, not the 404 of the first.
    EXPECT_EQ(result.message, (download_failure::Message{"The MWLIST service answered with HTTP status 503.", false}));
    // The lines below are indexed and cut from their ends, so the test stops here if one is
    // missing.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].substr(out[1].size() - 13), " failed once.");
    EXPECT_EQ(out[2].substr(out[2].size() - 14), " failed twice.");
}

TEST_F(TurtleDownloadTest, AnAnswerThatIsNoListLeavesTheOldFile)
{
    const std::string old = w::turtle_file({{.id = "old"}});
    write(turtle(), old);
    const auto old_time = list_file::modification_time(turtle());
    const std::string list = w::turtle_file({{}});
    // The body of 70 MiB (70 << 20 bytes) exceeds the limit of 64 MiB. The empty text of the
    // redirect case matches any message, as zero characters are compared, so that case checks the
    // failure and the untouched file.
    const struct {
        Response answer;
        std::string text;
    } cases[] = {
        {{.status = 200, .body = "<html><body>Login</body></html>"},
         "The MWLIST service did not send a station database."},
        {{.status = 200, .body = ""}, "The MWLIST service did not send a station database."},
        {{.status = 200, .body = std::string(70 << 20, 'x')}, "The answer is larger than 64 MiB and was not taken."},
        {{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}}, ""},
    };
    for (const auto& c : cases) {
        serve({c.answer});
        const auto result = turtle_download::download(EMAIL, OMID);
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.message.no_connection);
        EXPECT_EQ(result.message.text.substr(0, c.text.size()), c.text);
        EXPECT_EQ(read(turtle()), old);
        // Equal bytes alone would not show it if the old content had been written again; the
        // modification time would.
        EXPECT_EQ(list_file::modification_time(turtle()), old_time);
        // no temporary file is left behind
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder()))
            ++files;
        EXPECT_EQ(files, 1u);
    }
}

TEST_F(TurtleDownloadTest, ARedirectToAnotherSchemeFails)
{
    serve({{.status = 301, .headers = {{"Location", "file:///etc/passwd"}}}});
    const auto result = turtle_download::download(EMAIL, OMID);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(std::filesystem::exists(turtle()));
    EXPECT_EQ(result.message.text.find("Certificate: "), std::string::npos) << result.message.text;
    // "root:" is how the password file usually begins, so finding it would mean that the redirect
    // had been followed to the local file.
    EXPECT_EQ(result.message.text.find("root:"), std::string::npos);
}

TEST_F(TurtleDownloadTest, LineEndsAndBytesOfTheBody)
{
    // Each CR LF becomes LF, while a CR on its own and the bytes above 0x7F stay as they are. The
    // lines after the header are no valid entries and the download still succeeds: it does not
    // check the entries, which are read when the container loads the file.
    const std::string body = w::turtle_header() + "\r\na\r\nb\rc\r\n\x80\xff\r\n";
    serve({{.status = 200, .body = body}});
    ASSERT_TRUE(turtle_download::download(EMAIL, OMID).success);
    EXPECT_EQ(read(turtle()), w::turtle_header() + "\na\nb\rc\n\x80\xff\n");
}

TEST_F(TurtleDownloadTest, AFileThatCannotBeWrittenGivesTheErrorsText)
{
    std::filesystem::create_directory(turtle());  // a folder where the list belongs
    serve({{.status = 200, .body = w::turtle_file({{}})}});
    const auto result = turtle_download::download(EMAIL, OMID);
    EXPECT_FALSE(result.success);
    // The message has to name the target path, so that the user can tell which file could not be
    // written.
    EXPECT_NE(result.message.text.find(turtle().string()), std::string::npos) << result.message.text;
    EXPECT_TRUE(std::filesystem::is_directory(turtle()));
}

TEST_F(TurtleDownloadTest, ARefusedConnectionHasAnswered)
{
    // a port nobody listens on
    unsigned short port;
    {
        // The server is started just to be given a free port. It is destroyed at the end of the
        // block, after which a connection to that port is refused.
        HttpTestServer closed(http_test_server::answers({{}}));
        port = closed.port();
    }
    ScopedEnv env("OSTRELA_MWLIST_SERVICE", "http://127.0.0.1:" + std::to_string(port));
    const auto result = turtle_download::download(EMAIL, OMID);
    EXPECT_FALSE(result.success);
    // A refusal is itself a reply from the machine, so it does not count as a missing connection.
    EXPECT_FALSE(result.message.no_connection);
    const std::string& text = result.message.text;
    EXPECT_NE(text.find(":\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Certificate: "), std::string::npos) << text;
    // The request's address contains the account, so an error text that quoted the address would
    // give the number away.
    EXPECT_EQ(text.find(OMID), std::string::npos);
}

TEST_F(TurtleDownloadTest, AnUnknownHostIsNoConnection)
{
    // ".invalid" never resolves
    ScopedEnv env("OSTRELA_MWLIST_SERVICE", std::string("http://ostrela-test.invalid"));
    const auto result = turtle_download::download(EMAIL, OMID);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.no_connection) << result.message.text;
    EXPECT_TRUE(result.message.text.starts_with("Could not resolve host:\n")) << result.message.text;
    EXPECT_EQ(result.message.text.find("Certificate: "), std::string::npos) << result.message.text;
    EXPECT_EQ(result.message.text.find(OMID), std::string::npos);
}

TEST(HttpFetch, AConnectTimeOutIsNoConnection)
{
    // a listener whose queue is full: the next connection attempt is never answered
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system choose a free one; getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because connect() would otherwise wait on the very queue that is being
        // filled. Their results are not needed.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(s);
    }
    http_fetch::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    // Half a second keeps the test short, as the fetch is meant to use up this time.
    request.connect_timeout_s = 0.5;
    const auto response = http_fetch::get(request);
    EXPECT_FALSE(response.answered);
    EXPECT_TRUE(response.no_connection) << response.error;
    // The sockets stay open until the fetch is over, so that the queue remains full during it.
    for (const int s : fillers)
        ::close(s);
    ::close(listener);
}

TEST(HttpFetch, NoConnectionRule)
{
    // A host that cannot be resolved counts as no connection. For a failed connect the system's
    // errno decides: an unreachable network or host counts, a refusal does not. A time-out counts
    // only if the connection had not been made yet.
    const struct {
        int code;
        long os_errno;
        bool connected;
        bool no_connection;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, false, true},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, false, true},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, false, true},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, false, true},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, false},
        {CURLE_OPERATION_TIMEDOUT, 0, false, true},  // connect time-out
        {CURLE_OPERATION_TIMEDOUT, 0, true, false},  // read time-out
        {CURLE_SSL_CONNECT_ERROR, 0, true, false},
        {CURLE_PEER_FAILED_VERIFICATION, 0, true, false},
        {CURLE_RECV_ERROR, ECONNRESET, true, false},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_fetch::is_no_connection(c.code, c.os_errno, c.connected), c.no_connection) << c.code;
}

TEST(HttpFetch, AddressesAndTexts)
{
    // Everything after the host's slash is replaced by "_". An address without a path has nothing
    // to hide and is returned as it is.
    EXPECT_EQ(http_fetch::redacted("https://host.example/get_turtle.php?omid=1&email=a@b"), "https://host.example/_");
    EXPECT_EQ(http_fetch::path_and_query("https://host.example/get_turtle.php?omid=1&email=a@b"),
              "get_turtle.php?omid=1&email=a@b");
    EXPECT_EQ(http_fetch::redacted("https://host.example"), "https://host.example");
    // The two encodings differ: in a query a blank becomes %20 and "@" is kept, in a form a blank
    // becomes "+" and "@" becomes %40. A form field with an empty value keeps its "=".
    EXPECT_EQ(http_fetch::percent_encode("a b+c@d.e/~_-\xe9"), "a%20b%2Bc@d.e%2F~_-%E9");
    EXPECT_EQ(http_fetch::form_encode({{"a b", "c&d=\xC3\xA9 @"}, {"x", ""}}), "a+b=c%26d%3D%C3%A9+%40&x=");
    // The given secret is replaced by "_", and a line break goes in after each colon that a blank
    // follows; the blank stays. A certificate file, if given, is added below an empty line.
    EXPECT_EQ(http_fetch::failure_text("Failed: host: get_turtle.php?omid=1 gone", {"get_turtle.php?omid=1"}),
              "Failed:\n host:\n _ gone");
    EXPECT_EQ(http_fetch::failure_text("Failed: x", {}, "/etc/ca.pem"), "Failed:\n x\n\nCertificate: /etc/ca.pem");
}

// A server whose certificate no authority of the client signed: the failure
// names the authorities it was checked against, the system's or the request's.
TEST_F(TurtleDownloadTest, OnlyACertificateFailureNamesTheCertificateFile)
{
    const auto tls = folder() / "tls";
    std::filesystem::create_directories(tls);
    // The certificate signs itself and is made out to the address 127.0.0.1. The command runs in a
    // shell, hence the quotes around the paths, and it needs the openssl program to be installed.
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                             "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '"
                             + (tls / "key.pem").string() + "' -out '" + (tls / "cert.pem").string()
                             + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    context->use_certificate_chain_file((tls / "cert.pem").string());
    context->use_private_key_file((tls / "key.pem").string(), boost::asio::ssl::context::pem);
    HttpTestServer https(http_test_server::answers({{}}), 0, context);

    http_fetch::Request request;
    request.url = https.address() + "/turtle";
    // the handshake with the server in this process may take long on a busy
    // machine: each of the three fetches has a third of the test's time
    request.connect_timeout_s = test_deadline::left_ms() / 3000.0;
    const auto by_system = http_fetch::get(request);
    EXPECT_FALSE(by_system.answered);
    EXPECT_TRUE(by_system.error.ends_with("\n\nCertificate: " + http_fetch::certificate_file())) << by_system.error;

    // The server's own certificate serves as the authority here, so its signature holds and the
    // failure comes from the host name. The copy has another file name, so that the message can be
    // seen to name the request's file.
    request.ca_file = (folder() / "other-ca.pem").string();
    std::filesystem::copy_file(tls / "cert.pem", *request.ca_file);
    request.url = "https://localhost:" + std::to_string(https.port()) + "/turtle";  // not the name it was made for
    const auto by_request = http_fetch::get(request);
    EXPECT_FALSE(by_request.answered);
    EXPECT_TRUE(by_request.error.ends_with("\n\nCertificate: " + *request.ca_file)) << by_request.error;

    // the same server over plain HTTP answers with a failure that is not the certificate's
    request.url = "http://127.0.0.1:" + std::to_string(https.port()) + "/turtle";
    const auto plain = http_fetch::get(request);
    EXPECT_FALSE(plain.answered);
    EXPECT_EQ(plain.error.find("Certificate: "), std::string::npos) << plain.error;

    // An authority file that cannot be loaded counts as a certificate failure too, while failures
    // in reaching the host do not.
    EXPECT_TRUE(http_fetch::is_about_certificate(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_TRUE(http_fetch::is_about_certificate(CURLE_SSL_CACERT_BADFILE));
    EXPECT_FALSE(http_fetch::is_about_certificate(CURLE_COULDNT_RESOLVE_HOST));
    EXPECT_FALSE(http_fetch::is_about_certificate(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(TurtleDownloadTest, TheReadabilityWaitTries21Times)
{
    const auto failure = list_file::wait_readable(folder() / "never-written.txt");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("never-written.txt"), std::string::npos);
    // 21 waits of 0.25 s would take 5.25 s; the sleep function set in SetUp just records them, so
    // the test does not wait.
    EXPECT_EQ(slept, std::vector<double>(21, 0.25));
}

} // namespace
