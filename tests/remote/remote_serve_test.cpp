// curl and openssl against tools/remote_serve, as a reviewer checks the
// server from outside.
#include "remote_support.h"
#include "temp_dir.h"
#include "ws_client.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// What one curl run brought back: the status, the raw header lines with their CRLF ends, and the
// body byte for byte. The status is 0 if curl got no answer.
struct Curl {
    int status = 0;
    std::string headers;
    std::string body;
};

// Each test starts its own server process on its own folder and talks to it in two ways: over the
// network as a client would, and through standard input and output to steer it.
class RemoteServe : public ::testing::Test {
protected:
    // Done here and not in a constructor because the fatal assertions need a function they can
    // return from. When one fails, the test's body is not run.
    void SetUp() override
    {
        fs::create_directories(dir.path() / "client");
        fs::create_directories(dir.path() / "outside");
        write_bytes(dir.path() / "client/index.html", "<html>");
        write_bytes(dir.path() / "client/.hidden.txt", "hidden");
        write_bytes(dir.path() / "outside/secret.txt", "secret");
        fs::create_symlink(dir.path() / "outside/secret.txt", dir.path() / "client/out.txt");
        fs::create_directories(dir.path() / "tls");
        offered = dir.path() / "recording.wav";
        // One byte above the 8 MiB up to which files are answered whole, so this offer is
        // streamed. The bytes repeat every 251, which is prime and does not divide block sizes
        // that are powers of two, so a lost, doubled or swapped block would show.
        std::string content(8388609, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i % 251);
        write_bytes(offered, content);

        serve.start(REMOTE_SERVE, {QString::fromStdString((dir.path() / "tls").string()), "--client-dir",
                                   QString::fromStdString((dir.path() / "client").string()), "--offer",
                                   QString::fromStdString(offered.string())});
        ASSERT_TRUE(serve.waitForStarted(10000));
        // The tool reports its ports, token and paths line by line and ends with "ready". Buffered
        // lines are tried before waiting, since several can arrive at once and a wait for new data
        // would then run into its time limit.
        for (;;) {
            ASSERT_TRUE(serve.canReadLine() || serve.waitForReadyRead(20000)) << serve.readAllStandardError().toStdString();
            const std::string line = serve.readLine().trimmed().toStdString();
            if (line == "ready")
                break;
            // Split at the first blank only, so a value may hold further blanks, as a path can.
            // "https_port 9000" is kept as "9000" under "https_port".
            const auto blank = line.find(' ');
            said[line.substr(0, blank)] = line.substr(blank + 1);
        }
        https = "https://localhost:" + said["https_port"];
    }

    // Runs after each test, also after the one that has stopped the server, so the tool must still
    // take "quit" then. A crash or a hang on the way out fails the test through the exit code or
    // the time limit.
    void TearDown() override
    {
        serve.write("quit\n");
        serve.closeWriteChannel();
        EXPECT_TRUE(serve.waitForFinished(10000));
        EXPECT_EQ(serve.exitCode(), 0);
    }

    // One command line, one answer line. The answer must be read before the next command is sent,
    // or the answers would get out of step with the questions.
    std::string ask(const std::string& command)
    {
        serve.write((command + "\n").c_str());
        EXPECT_TRUE(serve.waitForReadyRead(10000));
        return serve.readLine().trimmed().toStdString();
    }

    // The certificate is checked against the tool's own authority, so a bad chain or host name
    // shows as status 0. Headers and body go to files, which leaves the status code alone on
    // standard output. The next call writes to the same files, so they are read at once.
    Curl curl(std::vector<std::string> args)
    {
        const fs::path headers = dir.path() / "headers.txt";
        const fs::path body = dir.path() / "body.bin";
        args.insert(args.begin(), {"-s", "--cacert", said["ca"], "-D", headers.string(), "-o", body.string(), "-w",
                                   "%{http_code}"});
        const RunResult r = run_program("curl", args);
        return {std::atoi(r.out.c_str()), read_bytes(headers), read_bytes(body)};
    }

    TempDir dir;
    fs::path offered;
    QProcess serve;
    std::map<std::string, std::string> said;
    std::string https;
};

// Checks over a real connection what the routing tests ask of the hook: a token of blanks, a good
// pairing and the refusals of foreign hosts and origins.
TEST_F(RemoteServe, PairingFromOutsideOnlyFromThisServersOwnOrigin)
{
    const Curl blanks = curl({"-H", "Authorization: Bearer    ", https + "/pair"});
    EXPECT_EQ(blanks.status, 401);
    EXPECT_EQ(blanks.body, R"({"error": "bad_token"})");
    EXPECT_EQ(blanks.body.size(), 22u);

    const Curl paired = curl({"-H", "Authorization: Bearer " + said["token"], "-H", "X-Device-Name: a%20b", https + "/pair"});
    EXPECT_EQ(paired.status, 200);
    EXPECT_NE(paired.body.find(R"("name": "a b"}, "credential": ")"), std::string::npos) << paired.body;
    EXPECT_NE(paired.headers.find("Max-Age=34560000; Secure; HttpOnly; SameSite=Strict\r\n"), std::string::npos)
        << paired.headers;

    const std::string port = said["https_port"];
    // A Host given with -H takes the place of curl's own. In the fourth row Host and Origin agree
    // but are foreign, and the Host refusal wins. In the last the missing port means 443, which is
    // not this server's.
    const struct {
        std::vector<std::string> fields;
        const char* refusal;
    } foreign[] = {
        {{"Origin: null"}, "foreign origin\n"},
        {{"Origin: http://localhost:" + port}, "foreign origin\n"},
        {{"Origin: https://localhost"}, "foreign origin\n"},
        {{"Host: evil.example:" + port, "Origin: https://evil.example:" + port}, "foreign host\n"},
        {{"Host: localhost"}, "foreign host\n"},
    };
    for (const auto& f : foreign) {
        std::vector<std::string> args;
        for (const std::string& field : f.fields)
            args.insert(args.end(), {"-H", field});
        args.push_back(https + "/pair");
        const Curl refused = curl(args);
        EXPECT_EQ(refused.status, 403) << f.fields.back();
        EXPECT_EQ(refused.body, f.refusal) << f.fields.back();
    }
    // The right Origin gets past the check, and the 401 comes from the next step: no credential
    // was sent.
    EXPECT_EQ(curl({"-H", "Origin: https://localhost:" + port, https + "/device"}).status, 401);
}

TEST_F(RemoteServe, PathsOutOfTheClientFolderHiddenFilesAndOverlongHeadsAreRefused)
{
    EXPECT_EQ(curl({https + "/"}).body, "<html>");
    // Without --path-as-is curl would resolve the dot segments itself and the server would not get
    // to see them. The last path is the hidden file again with its dot encoded.
    for (const char* path : {"/a/../x", "/a/../index.html", "/a:b", "/out.txt", "/.hidden.txt", "/%2ehidden.txt"})
        EXPECT_EQ(curl({"--path-as-is", https + path}).status, 404) << path;

    // "GET " + path + " HTTP/1.1\r\n" of 8193 bytes
    const std::string long_path = "/" + std::string(8193 - 16, 'a');
    // The 16 taken off are the 15 bytes around the path and its slash. "GET " is 4, the path 8178
    // and the rest 11, together 8193: one byte over the limit.
    EXPECT_EQ(curl({"--path-as-is", https + long_path}).status, 414);
    // One letter shorter, so the line has 8192 bytes and is accepted. The path is then looked up
    // and simply not found.
    EXPECT_EQ(curl({"--path-as-is", https + "/" + long_path.substr(2)}).status, 404);
    std::vector<std::string> many;
    for (int i = 0; i < 126; ++i) {  // and curl's Host, User-Agent and Accept: 129
        many.push_back("-H");
        many.push_back("X-Field-" + std::to_string(i) + ": v");
    }
    many.push_back(https + "/");
    EXPECT_EQ(curl(many).status, 431);
    // Drops one "-H" with its value, which leaves 125 fields and curl's three: 128 are accepted
    // where 129 were too many.
    many.erase(many.begin(), many.begin() + 2);
    EXPECT_EQ(curl(many).status, 200);
}

// The four heads as a reviewer sends them: two Host fields (curl sends one,
// so openssl), none, an absolute-form target naming another host, and
// download paths with dot segments; each answered.
TEST_F(RemoteServe, HeadsThatNameTheirHostWronglyAreAnsweredFromOutside)
{
    const std::string port = said["https_port"];
    const RunResult twice = run_program("openssl", {"s_client", "-quiet", "-connect", "127.0.0.1:" + port, "-CAfile",
                                                    said["ca"], "-servername", "localhost"},
                                        "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\nHost: localhost:" + port
                                            + "\r\n\r\n");
    EXPECT_TRUE(twice.out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << twice.out;
    // The output ends with the refusal's text, so nothing follows it and the second Host does not
    // lead to a page.
    EXPECT_TRUE(twice.out.ends_with("\r\n\r\nrepeated Host field\n")) << twice.out;

    // A field name with nothing after the colon makes curl leave its own Host out.
    const Curl none = curl({"-H", "Host:", https + "/"});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "missing Host field\n");
    // The connection and the Host field are right here, and just the request line names another
    // host. The same form with this server's own address is served, as the check further down
    // shows.
    const Curl foreign = curl({"--request-target", "https://evil.example:" + port + "/ws", https + "/"});
    EXPECT_EQ(foreign.status, 400);
    EXPECT_EQ(foreign.body, "foreign target\n");
    EXPECT_EQ(curl({"--request-target", https + "/", https + "/"}).body, "<html>");

    const std::string address = said["download"];
    const std::string token = address.substr(std::string_view("/download/").size(), 32);
    // The token is a valid one, and with an ordinary name after it the file would be sent. The 404
    // therefore comes from the dot segments, whether written plainly, encoded in full or half
    // encoded.
    for (const std::string& path : {"/download/" + token + "/../recording.wav", "/download/%2e%2e/" + token,
                                    "/download/" + token + "/.%2E/recording.wav"}) {
        const Curl refused = curl({"--path-as-is", https + path});
        EXPECT_EQ(refused.status, 404) << path;
        EXPECT_EQ(refused.body, "not found\n") << path;
    }
}

// The certificate is fetched over plain HTTP, from which a device can get it before it trusts the
// server. The query after the name is ignored.
TEST_F(RemoteServe, TheAuthorityComesFromTheCertificatePortAsDer)
{
    const Curl ca = curl({"http://127.0.0.1:" + said["http_port"] + "/ca.crt?x"});
    EXPECT_EQ(ca.status, 200);
    const RunResult x509 = run_program("openssl", {"x509", "-inform", "der", "-noout", "-fingerprint", "-sha256"}, ca.body);
    EXPECT_EQ(x509.exit_code, 0) << x509.err;
    std::string hex;
    // openssl prints the digest after an equals sign as upper-case pairs with colons, while the
    // tool reports bare lower-case digits: "AB:0C" becomes "ab0c". The casts matter because the
    // character functions are undefined for negative values.
    for (char c : x509.out.substr(x509.out.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex, said["fingerprint"]);
}

TEST_F(RemoteServe, AnOfferedFileArrivesWholeAndExpires)
{
    const std::string address = said["download"];
    const Curl whole = curl({https + address});
    EXPECT_EQ(whole.status, 200);
    EXPECT_NE(whole.headers.find("Content-Length: 8388609\r\n"), std::string::npos) << whole.headers;
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of 8 MiB.
    EXPECT_TRUE(whole.body == read_bytes(offered));
    // The tool's clock is the real one moved on: a little of the 600 s has gone already.
    EXPECT_EQ(ask("advance 595"), "ok");
    // Some 5 seconds of the lifetime are left at this point, and the real clock runs on. Moving it
    // by 5 more makes 600 plus the time the test has taken, which is past the limit.
    EXPECT_EQ(curl({https + address}).status, 200);
    EXPECT_EQ(ask("advance 5"), "ok");
    const Curl expired = curl({https + address});
    EXPECT_EQ(expired.status, 404);
    EXPECT_EQ(expired.body, "not found\n");
}

// The order of the reads is part of the test: the welcome, the full state at revision 0, then just
// what changed. The texts are compared as they were sent, so key order and spacing count.
TEST_F(RemoteServe, AConnectedClientFollowsTheStateAndHearsWhyTheServerStops)
{
    const Curl paired = curl({"-H", "Authorization: Bearer " + said["token"], https + "/pair"});
    const std::string credential = remote_protocol::Json::parse(paired.body)["credential"];
    test_net::WsClient client(std::stoi(said["https_port"]), said["ca"]);
    client.hello(credential);
    EXPECT_EQ(client.read().json()["kind"], "welcome");
    EXPECT_EQ(client.read().data, R"({"kind":"snapshot","rev":0,"state":{"title":"remote_serve","counter":0}})");
    // The command hands over the whole state, but the client gets the changed counter alone. The
    // title is the same as before and is left out.
    EXPECT_EQ(ask(R"(state {"title":"remote_serve","counter":1})"), "rev 1");
    EXPECT_EQ(client.read().data, R"({"kind":"delta","rev":1,"changes":{"counter":1}})");
    EXPECT_EQ(ask("stop crash"), "stopped");
    std::vector<test_net::Received> before;
    // Collects what arrives before the close. Exactly one message is expected, and the check of
    // the count is fatal because the next line reads the first entry.
    const test_net::Received end = client.read_until_closed(&before);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].data, R"({"kind":"shutdown","reason":"crash"})");
    // 1011 is the WebSocket code for an internal error. The client thus hears of the crash twice,
    // in the message and in the close itself.
    EXPECT_EQ(end.close_code, 1011);
    EXPECT_EQ(end.close_reason, "Ostrela crashed");
}

} // namespace
