// The HTTPS port's decisions, asked of a server that is not started: routing
// with the Host and Origin checks, static files, pairing and offered downloads.
#include "fake_session.h"
#include "remote/remote_server.h"

#include "remote_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace rs = remote_server;
using remote_http::Answer;
using remote_http::Request;
using Json = remote_protocol::Json;

// The default Host fits the port 8443 that the fixture's server answers for. A caller that passes
// its own fields replaces the default, so it must add a Host itself unless its absence is the
// point.
Request get(const std::string& target, remote_http::Fields fields = {{"Host", "localhost:8443"}})
{
    return Request{"GET", target, "HTTP/1.1", std::move(fields)};
}

std::string header(const Answer& a, const std::string& name)
{
    for (const auto& [n, v] : a.headers)
        if (n == name)
            return v;
    return "<none>";
}

// A fresh folder tree, certificate set, clock and server for each test. The tests put requests
// straight to process_request, so no socket is opened and time moves only when a test adds to the
// clock.
class Routes : public ::testing::Test {
protected:
    // The tree is written before the server is made, because the server takes its list of served
    // files at construction. A file a test adds later is not found, which the static file test
    // relies on.
    Routes()
    {
        const fs::path root = dir.path();
        for (const char* sub : {"client/sub/deeper", "api", "help", "theme/fonts", "outside"})
            fs::create_directories(root / sub);
        write_bytes(root / "client/index.html", "<client>");
        write_bytes(root / "client/sub/index.html", "<sub>");
        write_bytes(root / "client/app.min.js", "js");
        write_bytes(root / "client/PIC.PNG", "png");
        write_bytes(root / "client/photo.jpeg", "jpeg");
        write_bytes(root / "client/noext", "x");
        write_bytes(root / "client/.htaccess", "x");
        // This file and the help folder share a name: /help asks for the file and /help/ for the
        // folder's index, so the final slash decides between them.
        write_bytes(root / "client/help", "x");
        // The same name is asked for under /qt/theme/, where it must be a 404: a client file does
        // not stand in for an absent theme image.
        write_bytes(root / "client/nothere.png", "client picture");
        // Names with a leading dot are planted at several depths and in two served folders. Their
        // extensions are ones that are otherwise served, so a 404 for them comes from the dot and
        // not from the type.
        write_bytes(root / "client/.hidden.txt", "hidden");
        write_bytes(root / "client/sub/.secret.html", "hidden");
        fs::create_directories(root / "client/.config");
        write_bytes(root / "client/.config/index.html", "hidden");
        write_bytes(root / "api/.notes.md", "hidden");
        write_bytes(root / "api/protocol.md", "# protocol");
        write_bytes(root / "help/index.html", "<help>");
        write_bytes(root / "license.txt", "GPL");
        write_bytes(root / "theme/fonts/Roboto-Bold.ttf", "font");
        write_bytes(root / "outside/secret.txt", "secret");
        // Three links, three outcomes: one leading out of the client folder is a 404, one staying
        // inside it is served with its target's text, and one whose target does not exist is a 404
        // and must not upset the making of the server.
        fs::create_symlink(root / "outside/secret.txt", root / "client/link.txt");
        fs::create_symlink(root / "client/index.html", root / "client/inner.html");
        fs::create_symlink(root / "client/none.html", root / "client/dangling.html");

        fs::create_directories(root / "tls");
        // These names and addresses decide which Host values are accepted. A change here must go
        // together with the table of the Host test.
        files = remote_tls::ensure_certificates(root / "tls", std::vector<std::string>{"localhost", "ostrela-pc.local"},
                                                std::vector<std::string>{"127.0.0.1", "192.168.1.20", "::1"});
        rs::ServerOptions options;
        options.client_dir = root / "client";
        options.api_dir = root / "api";
        options.help_dir = root / "help";
        options.license_path = root / "license.txt";
        options.theme_dir = root / "theme";
        // The server asks for the time through this function, so adding to the clock member ages
        // offered downloads without waiting. The lambda holds the fixture's address and needs the
        // fixture to outlive the server.
        options.monotonic = [this] { return clock; };
        server = std::make_unique<rs::RemoteServer>(files, "secret-token", session, options);
        // Theme images come from this map and not from the theme folder, and it may be filled
        // after the server is made. The keys have no extension: /qt/theme/button.png is looked up
        // as "button".
        server->theme_images = {{"button", "button png"}, {"color1_button_pressed", "pressed png"}};
    }

    // For requests that must end in a plain answer. An upgrade or a stream plan fails the test,
    // yet an empty Answer is returned so that the caller's next checks fail too instead of
    // std::get throwing. Tests that expect another outcome call process_request themselves.
    Answer answer(const Request& request)
    {
        rs::Routed routed = server->process_request(request);
        EXPECT_TRUE(std::holds_alternative<Answer>(routed)) << request.target;
        return std::holds_alternative<Answer>(routed) ? std::get<Answer>(routed) : Answer{};
    }

    // Members are destroyed in reverse order, so the server goes first, while the clock its lambda
    // reads, the session and the folder still exist. Keep the server last and the folder first.
    TempDir dir;
    remote_tls::TlsFiles files;
    FakeSession session{Json::object()};
    double clock = 1000;
    std::unique_ptr<rs::RemoteServer> server;
};

// Each row is one target with the body and type it must give. A row with either of them null
// expects the 404, so the /help row may name the text "x" of the file that must not be sent.
TEST_F(Routes, StaticFilesAreFoundOnlyInsideTheirFolders)
{
    const struct {
        const char* target;
        const char* body;  // nullptr: 404
        const char* type;
    } cases[] = {
        {"/", "<client>", "text/html; charset=utf-8"},
        {"/index.html?q=1#top", "<client>", "text/html; charset=utf-8"},
        {"//somehost/index.html", "<client>", "text/html; charset=utf-8"},
        {"/sub/", "<sub, changed>", "text/html; charset=utf-8"},
        {"/sub", nullptr, nullptr},
        {"/sub/deeper/", nullptr, nullptr},
        {"/help/", "<help>", "text/html; charset=utf-8"},
        {"/help//index.html", "<help>", "text/html; charset=utf-8"},
        {"/help", "x", nullptr},  // a file named help in the client folder, without an extension: not served
        {"/api/", "# protocol", "text/markdown; charset=utf-8"},
        {"/api", nullptr, nullptr},
        {"/license.txt", "GPL", "text/plain; charset=utf-8"},
        {"/app.min.js", "js", "text/javascript; charset=utf-8"},
        {"/PIC.PNG", "png", "image/png"},
        {"/photo.jpeg", nullptr, nullptr},
        {"/noext", nullptr, nullptr},
        {"/.htaccess", nullptr, nullptr},
        {"/.hidden.txt", nullptr, nullptr},
        {"/sub/.secret.html", nullptr, nullptr},
        {"/.config/", nullptr, nullptr},
        {"/api/.notes.md", nullptr, nullptr},
        {"/qt/theme/.button.png", nullptr, nullptr},
        {"/sub/../index.html", nullptr, nullptr},
        {"/./index.html", nullptr, nullptr},
        {"/a/../x", nullptr, nullptr},
        {"/a:b", nullptr, nullptr},
        {"/index%3ahtml", nullptr, nullptr},
        {"/sub%5cindex.html", nullptr, nullptr},
        {"/index.html%00", nullptr, nullptr},
        {"/%2e%2e/outside/secret.txt", nullptr, nullptr},
        {"/link.txt", nullptr, nullptr},
        {"/inner.html", "<client>", "text/html; charset=utf-8"},
        {"/qt/theme/button.png", "button png", "image/png"},
        {"/qt/theme/color1_button_pressed.png", "pressed png", "image/png"},
        {"/qt/theme/button.PNG", nullptr, nullptr},
        {"/qt/theme/nothere.png", nullptr, nullptr},
        {"/qt/fonts/Roboto-Bold.ttf", "font", "font/ttf"},
        {"/qt/fonts/roboto-bold.ttf", nullptr, nullptr},
        {"/qt/fonts/../fonts/Roboto-Bold.ttf", nullptr, nullptr},
        {"/qt/fonts/Roboto-Regular.ttf", nullptr, nullptr},
        {"/download", nullptr, nullptr},
        {"/ws/", nullptr, nullptr},
        {"/later.html", nullptr, nullptr},
        {"/dangling.html", nullptr, nullptr},
    };
    // the served set is the folders' files when the server was made, each read afresh
    write_bytes(dir.path() / "client/later.html", "later");
    // The fixture has already made the server, so later.html is unknown to it and stays a 404.
    // This index was known then, and the request for /sub/ must give the new text, which rules out
    // contents kept from the start.
    write_bytes(dir.path() / "client/sub/index.html", "<sub, changed>");
    for (const auto& c : cases) {
        const Answer a = answer(get(c.target));
        if (!c.body || !c.type) {
            EXPECT_EQ(a.status, 404) << c.target;
            // The refusal has the same text whether the path is malformed, hidden, of an unserved
            // type or simply absent, so the answer does not tell which it was.
            EXPECT_EQ(a.body, "not found\n") << c.target;
            continue;
        }
        EXPECT_EQ(a.status, 200) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
        EXPECT_EQ(header(a, "Content-Type"), c.type) << c.target;
    }
}

// The field lists are compared as whole vectors, so an added field or a changed order fails here
// as much as a wrong value.
TEST_F(Routes, AnswersCarryTheirFieldsInOrder)
{
    const Answer file = answer(get("/index.html"));
    EXPECT_EQ(file.reason, "OK");
    // The length 8 is that of "<client>". Changing the fixture's index text means changing this
    // number as well.
    EXPECT_EQ(file.headers,
              (remote_http::Fields{{"Content-Type", "text/html; charset=utf-8"},
                                   {"Content-Length", "8"},
                                   {"Cache-Control", "no-cache"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Content-Security-Policy",
                                    "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; style-src 'self' "
                                    "'unsafe-inline'"}}));
    const Answer missing = answer(get("/none.html"));
    EXPECT_EQ(missing.reason, "Not Found");
    // Fatal on purpose: the lines below index the list up to 3 and would read past its end if
    // fields were missing.
    ASSERT_EQ(missing.headers.size(), 4u);
    // The date's value changes with the time of the run, so just its name and place are checked.
    // The length 10 further down is "not found" and its line feed.
    EXPECT_EQ(missing.headers[0].first, "Date");
    EXPECT_EQ(missing.headers[1], (std::pair<std::string, std::string>{"Connection", "close"}));
    EXPECT_EQ(missing.headers[2], (std::pair<std::string, std::string>{"Content-Length", "10"}));
    EXPECT_EQ(missing.headers[3], (std::pair<std::string, std::string>{"Content-Type", "text/plain; charset=utf-8"}));
}

// A Host is accepted when its name or address is in the certificate and its port is the server's.
// Letter case does not matter, and addresses are compared by value where they are well formed:
// [0:0::1] passes as ::1, but the short form 127.1 is refused.
TEST_F(Routes, TheHostMustBeOneOfTheCertificatesNamesOnThisPort)
{
    const struct {
        const char* host;  // nullptr: no Host field
        bool served;
    } cases[] = {
        {"localhost:8443", true},
        {"LOCALHOST:8443", true},
        {"ostrela-pc.local:8443", true},
        {"127.0.0.1:8443", true},
        {"192.168.1.20:8443", true},
        {"[::1]:8443", true},
        {"[0:0::1]:8443", true},
        {nullptr, true},  // HTTP/1.0 without one
        {"evil.example:8443", false},
        {"localhost", false},  // port 443
        {"localhost:443", false},
        {"localhost:9443", false},
        {"localhost.:8443", false},
        {"10.0.0.1:8443", false},
        {"127.1:8443", false},
        {"[::2]:8443", false},
        {"[::1:8443", false},
        {"::1:8443", false},
        {"user@localhost:8443", false},
        {"localhost:8443:1", false},
        {"localhost:65536", false},
        {"", false},
    };
    for (const auto& c : cases) {
        remote_http::Fields fields;
        if (c.host)
            fields.emplace_back("Host", c.host);
        // Four kinds of path with each Host: a static file, a download with an unknown token, the
        // WebSocket and the device query. A foreign Host must be refused on each of them, ahead of
        // what the path itself would give.
        for (const char* target : {"/index.html", "/download/nosuchtoken/x", "/ws", "/device"}) {
            const rs::Routed routed = server->process_request(get(target, fields));
            const auto* refused = std::get_if<Answer>(&routed);
            // An accepted Host can still end in a 404, a 401 or an upgrade here, so the test looks
            // for this one refusal and not for a 200. The body is compared too, since a foreign
            // origin is also a 403.
            const bool foreign = refused && refused->status == 403 && refused->body == "foreign host\n";
            EXPECT_EQ(foreign, !c.served) << (c.host ? c.host : "none") << " " << target;
        }
    }
    // Field names are compared without regard to case, so "Host" and "host" are one field given
    // twice. It throws even though both values agree, and no choice is made between them.
    EXPECT_THROW(server->process_request(get("/index.html", {{"Host", "localhost:8443"}, {"host", "localhost:8443"}})),
                 remote_http::RepeatedField);
}

TEST_F(Routes, AnOriginMustBeThisVeryServerOnCheckedPathsOnly)
{
    const struct {
        const char* target;
        remote_http::Fields fields;
        bool refused;
    } cases[] = {
        {"/ws", {{"Host", "localhost:8443"}}, false},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://localhost:8443"}}, false},
        {"/ws", {{"Host", "[::1]:8443"}, {"Origin", "https://[::1]:8443"}}, false},
        {"/ws", {{"Host", "192.168.1.20:8443"}, {"Origin", "https://192.168.1.20:8443"}}, false},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "http://localhost:8443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "wss://localhost:8443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://localhost"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://localhost:9443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://127.0.0.1:8443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://evil.example:8443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://LOCALHOST:8443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://localhost:8443/"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "https://user@localhost:8443"}}, true},
        {"/ws", {{"Host", "localhost:8443"}, {"Origin", "null"}}, true},
        {"/ws", {{"Origin", "https://localhost:8443"}}, true},
        {"/%77s?x=1", {{"Host", "localhost:8443"}, {"Origin", "https://evil.example"}}, true},
        {"/pair", {{"Host", "localhost:8443"}, {"Origin", "null"}}, true},
        {"/device", {{"Host", "localhost:8443"}, {"Origin", "https://evil.example"}}, true},
        {"/index.html", {{"Host", "localhost:8443"}, {"Origin", "https://evil.example"}}, false},
    };
    // The path is decoded and its query cut off before the check, so /%77s?x=1 counts as /ws.
    // Static files are not checked, and the last row gets through with a foreign Origin.
    for (const auto& c : cases) {
        const rs::Routed routed = server->process_request(get(c.target, c.fields));
        // Other outcomes, such as the upgrade on /ws, count as not refused. Just the 403 belongs
        // to this check.
        const bool refused = std::holds_alternative<Answer>(routed) && std::get<Answer>(routed).status == 403;
        EXPECT_EQ(refused, c.refused) << c.target << " " << c.fields.back().second;
        if (refused) {
            EXPECT_EQ(std::get<Answer>(routed).body, "foreign origin\n");
        }
    }
    // DNS rebinding: a page of another name that leads here, with its own origin
    const rs::Routed rebound =
        server->process_request(get("/ws", {{"Host", "evil.example:8443"}, {"Origin", "https://evil.example:8443"}}));
    // Here Origin and Host agree with each other, so comparing the two would let the request in.
    // The body shows that the Host check comes first and stops it.
    ASSERT_TRUE(std::holds_alternative<Answer>(rebound));
    EXPECT_EQ(std::get<Answer>(rebound).body, "foreign host\n");
    // Both requests carry the default Host and no Origin. Neither a query nor a percent-encoded
    // letter keeps the path from being taken as /ws.
    EXPECT_TRUE(std::holds_alternative<rs::Upgrade>(server->process_request(get("/ws?token=1"))));
    EXPECT_TRUE(std::holds_alternative<rs::Upgrade>(server->process_request(get("/%77s"))));
    // A repeated Origin, or a repeated Host (which the head's parser refuses
    // before: 400), is an error of the hook (500).
    EXPECT_THROW(server->process_request(get("/ws", {{"Host", "localhost:8443"}, {"Origin", "https://localhost:8443"},
                                                     {"origin", "https://localhost:8443"}})),
                 remote_http::RepeatedField);
    EXPECT_THROW(server->process_request(get("/pair", {{"Host", "localhost:8443"}, {"Host", "localhost:8443"},
                                                       {"Origin", "https://localhost:8443"}})),
                 remote_http::RepeatedField);
}

// Follows one server through refused tokens, a first pairing, the naming of further devices and
// the return of the first one. The steps share the server's list of devices, so the expected names
// depend on their order.
TEST_F(Routes, PairingNeedsTheTokenAndGivesACredentialOnce)
{
    // The fields are taken by value, so adding the Host leaves the caller's list as it was.
    // Callers must not give a Host themselves, or the request would throw for a repeated field.
    const auto pair = [&](remote_http::Fields fields) {
        fields.emplace_back("Host", "localhost:8443");
        return answer(Request{"GET", "/pair", "HTTP/1.1", fields});
    };
    // The scheme must be written "Bearer" and the token must match to the last byte: two bytes of
    // an accented letter after the right token spoil it. An empty entry stands for a request
    // without an Authorization field.
    for (const char* bad : {"Bearer    ", "bearer secret-token", "Bearer wrong", "Basic secret-token",
                            "Bearer secret-token\xC3\xA9", ""}) {
        const Answer a = pair(*bad ? remote_http::Fields{{"Authorization", bad}} : remote_http::Fields{});
        EXPECT_EQ(a.status, 401) << bad;
        EXPECT_EQ(a.reason, "Unauthorized");
        EXPECT_EQ(a.body, R"({"error": "bad_token"})");
        EXPECT_EQ(a.body.size(), 22u);
        // A refused pairing must leave nothing behind in the browser: no cookie is set, and the
        // answer itself may not be stored.
        EXPECT_EQ(header(a, "Set-Cookie"), "<none>");
        EXPECT_EQ(header(a, "Cache-Control"), "no-store");
    }

    // Blanks around the token are dropped, here two before it and one after. The device name
    // arrives percent-encoded, and %20 becomes a space.
    const Answer first = pair({{"Authorization", "Bearer  secret-token "}, {"X-Device-Name", "a%20b"}});
    ASSERT_EQ(first.status, 200);
    const Json body = Json::parse(first.body);
    EXPECT_EQ(body["device"]["name"], "a b");
    const std::string credential = body["credential"];
    // A credential is the device's id of 16 characters, a dot and a secret part. The first 17
    // characters are therefore the id with its dot, and later tests cut the id out in the same
    // way.
    EXPECT_EQ(credential.substr(0, 17), body["device"]["id"].get<std::string>() + ".");
    // The lifetime is 400 days of 86400 seconds, 34560000 in all. The cookie's value is the very
    // credential given in the body.
    EXPECT_EQ(header(first, "Set-Cookie"),
              "ostrela_device=" + credential + "; Path=/; Max-Age=34560000; Secure; HttpOnly; SameSite=Strict");
    EXPECT_EQ(header(first, "Content-Length"), std::to_string(first.body.size()));

    // Each row pairs one more device. A name already in use gets a number, so "a b" from the first
    // pairing makes this one "a b 2". Without a name the User-Agent decides: Android with "Mobile"
    // is a phone, without it a tablet, and no hint at all gives "Device".
    const struct {
        remote_http::Fields fields;
        const char* name;
    } names[] = {
        {{{"X-Device-Name", "a b"}}, "a b 2"},
        {{{"User-Agent", "Mozilla/5.0 (Linux; Android 13; Pixel) Mobile Safari"}}, "Android phone"},
        {{{"User-Agent", "Mozilla/5.0 (Linux; Android 13; Tab)"}}, "Android tablet"},
        {{}, "Device"},
        {{{"X-Device-Name", "%20%0A"}}, "Device 2"},
        {{{"X-Device-Name", "%0Aline%0D%0A%09two%20%20%20words "}}, "line two words"},
        {{{"X-Device-Name", std::string(45, 'n')}}, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {{{"X-Device-Name", "%FF%C3%A9"}}, "\xEF\xBF\xBD\xC3\xA9"},
    };
    // Rows must keep their order: a name of nothing but blanks falls back to "Device", which the
    // row before it has taken, hence "Device 2". Control characters turn into spaces and runs of
    // them shrink to one, overlong names are cut, and a byte that is not UTF-8 becomes the
    // replacement character.
    for (const auto& n : names) {
        remote_http::Fields fields = n.fields;
        fields.emplace_back("Authorization", "Bearer secret-token");
        const Answer a = pair(fields);
        ASSERT_EQ(a.status, 200) << n.name;
        EXPECT_EQ(Json::parse(a.body)["device"]["name"], n.name);
    }
    // A name outside ASCII is escaped in the body; Content-Length counts the escaped text.
    const Answer accented = pair({{"Authorization", "Bearer secret-token"}, {"X-Device-Name", "%C3%A9t%C3%A9"}});
    // The raw string keeps its backslashes, so the search is for the six characters of the escape
    // and not for the letter. Escaped, the name takes 13 bytes where its UTF-8 form has 5, which
    // is why the length must be taken after escaping.
    EXPECT_NE(accented.body.find(R"("name": "\u00e9t\u00e9")"), std::string::npos) << accented.body;
    EXPECT_EQ(header(accented, "Content-Length"), std::to_string(accented.body.size()));

    // A device that proves itself with its cookie needs no token and gets no new credential.
    for (const char* auth : {"", "Bearer wrong"}) {
        // The cookie belongs to the first device, paired as "a b". With it the request succeeds
        // both without an Authorization field and with a wrong token, so the cookie is enough by
        // itself.
        remote_http::Fields fields{{"Cookie", "ostrela_device=" + credential}};
        if (*auth)
            fields.emplace_back("Authorization", auth);
        const Answer again = pair(fields);
        EXPECT_EQ(again.status, 200);
        // Parsed values are compared, so spacing and key order play no part, but an extra
        // "credential" key would make them differ.
        EXPECT_EQ(Json::parse(again.body), Json::parse(R"({"device":{"id":")" + credential.substr(0, 16)
                                                       + R"(","name":"a b"}})"));
        // The cookie is sent again although the body names no credential.
        EXPECT_NE(header(again, "Set-Cookie"), "<none>");
    }
}

// The credential may come in a cookie or as a Bearer token, and one good proof is enough: a wrong
// or empty cookie does not spoil a right one that follows or a right Authorization field. Quotes
// around the cookie's value and other cookies beside it are accepted.
TEST_F(Routes, DeviceNamesThePairedDeviceOfACredential)
{
    const Answer paired = answer(get("/pair", {{"Host", "localhost:8443"}, {"Authorization", "Bearer secret-token"}}));
    const std::string credential = Json::parse(paired.body)["credential"];
    const std::string id = credential.substr(0, 16);
    const struct {
        remote_http::Fields fields;
        bool known;
    } cases[] = {
        {{{"Cookie", "ostrela_device=" + credential}}, true},
        {{{"Cookie", "theme=dark; ostrela_device=\"" + credential + "\"; x=1"}}, true},
        {{{"Cookie", "broken=\"; ostrela_device=" + id + ".wrong"}, {"Cookie", "ostrela_device=" + credential}}, true},
        {{{"Cookie", "ostrela_device="}, {"Authorization", "Bearer " + credential}}, true},
        {{{"Authorization", "Bearer " + credential}}, true},
        {{{"Cookie", "ostrela_device=" + id + ".wrong"}}, false},
        {{{"Cookie", "ostrela_device=" + credential + "x"}}, false},
        {{{"Cookie", "ostrela_device=0000000000000000.secret"}}, false},
        {{{"Authorization", "Bearer " + id + "." + id + ".x"}}, false},
        {{}, false},
    };
    // The unknown rows keep part of the proof right: a real id with a wrong secret, the whole
    // credential with one character too many, or a well-formed id that was not paired. Each must
    // give the same 401.
    for (const auto& c : cases) {
        remote_http::Fields fields = c.fields;
        fields.emplace_back("Host", "localhost:8443");
        const Answer a = answer(get("/device", fields));
        if (!c.known) {
            EXPECT_EQ(a.status, 401);
            EXPECT_EQ(a.body, R"({"error": "not_paired"})");
            EXPECT_EQ(a.body.size(), 23u);
            EXPECT_EQ(header(a, "Set-Cookie"), "<none>");
            continue;
        }
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(Json::parse(a.body)["device"]["id"], id);
        // The body tells which device it is but does not repeat the credential. That goes back in
        // the cookie alone, even for the rows that proved themselves with the Authorization field.
        EXPECT_FALSE(Json::parse(a.body).contains("credential"));
        EXPECT_TRUE(header(a, "Set-Cookie").starts_with("ostrela_device=" + credential + "; "));
    }
}

// The token serves for pairing and the credential for everything after it. Replacing the token
// therefore shuts out new devices that know the old one, while a device already paired is still
// recognised.
TEST_F(Routes, ANewTokenPairsWhileDevicesOfTheOldOneStay)
{
    const auto pair_with = [&](const std::string& token) {
        return answer(get("/pair", {{"Host", "localhost:8443"}, {"Authorization", "Bearer " + token}}));
    };
    const std::string credential = Json::parse(pair_with("secret-token").body)["credential"];
    server->set_token("renewed");
    EXPECT_EQ(pair_with("secret-token").status, 401);
    EXPECT_EQ(pair_with("renewed").status, 200);
    EXPECT_EQ(answer(get("/device", {{"Host", "localhost:8443"}, {"Cookie", "ostrela_device=" + credential}})).status, 200);
    server->set_token("");
    EXPECT_EQ(pair_with("").status, 401);
}

// The file's own name and the offered name differ in stem and extension on purpose, so that the
// address, type and disposition show which of the two each is made from.
TEST_F(Routes, OfferedDownloadsLiveTenMinutesUnderTheirOwnToken)
{
    const fs::path file = dir.path() / "outside" / "log export.CSV";
    write_bytes(file, "a,b\n");
    const std::string address = server->offer_download(file, "Logs \xC3\xA9t\xC3\xA9.WAV");
    EXPECT_TRUE(address.starts_with("/download/"));
    // The prefix "/download/" has 10 characters and the token 32, so the offered name starts with
    // its slash at 42. The token uses just characters that need no encoding in a path.
    const std::string token = address.substr(10, 32);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(address.substr(42), "/Logs%20%C3%A9t%C3%A9.WAV");

    // The token alone finds the file. The name after it may be another one or be left out.
    for (const std::string& target : {address, "/download/" + token + "/other.txt", "/download/" + token})
        EXPECT_EQ(answer(get(target)).status, 200) << target;
    const Answer a = answer(get(address));
    EXPECT_EQ(a.body, "a,b\n");
    // The type follows the offered name's extension without regard to case: .WAV gives audio/wav
    // although the file on disk is a CSV. The name is percent-encoded as UTF-8 in the disposition
    // just as in the address.
    EXPECT_EQ(a.headers, (remote_http::Fields{{"Content-Type", "audio/wav"},
                                              {"Content-Disposition", "attachment; filename*=UTF-8''Logs%20%C3%A9t%C3%A9.WAV"},
                                              {"Cache-Control", "no-store"},
                                              {"X-Content-Type-Options", "nosniff"},
                                              {"Content-Length", "4"}}));

    // An unknown extension falls back to a plain byte stream, and so does ".flac", where the
    // leading dot begins the name and not an extension. The flag changes the disposition alone,
    // from attachment to inline.
    const struct {
        const char* name;
        bool inline_;
        const char* type;
        const char* disposition;
    } types[] = {
        {"", false, "text/csv; charset=utf-8", "attachment; filename*=UTF-8''log%20export.CSV"},
        {"picture.png", true, "image/png", "inline; filename*=UTF-8''picture.png"},
        {"data.xyz", false, "application/octet-stream", "attachment; filename*=UTF-8''data.xyz"},
        {".flac", false, "application/octet-stream", "attachment; filename*=UTF-8''.flac"},
    };
    for (const auto& t : types) {
        const Answer d = answer(get(server->offer_download(file, t.name, t.inline_)));
        EXPECT_EQ(header(d, "Content-Type"), t.type) << t.name;
        EXPECT_EQ(header(d, "Content-Disposition"), t.disposition) << t.name;
    }

    // The offer was made at clock 1000. At exactly 1000 plus the lifetime it is still answered,
    // and a millisecond later it is gone, so the limit itself belongs to the lifetime.
    clock += rs::DOWNLOAD_SECONDS;
    EXPECT_EQ(answer(get(address)).status, 200);
    clock += 0.001;
    EXPECT_EQ(answer(get(address)).status, 404);
    for (const char* bad : {"/download/", "/download/nosuchtoken/x", "/download//x"})
        EXPECT_EQ(answer(get(bad)).status, 404) << bad;

    // The offer is still fresh here but its file has been removed. The file is looked for when it
    // is asked for, and its absence gives a 404 like an unknown token.
    const std::string later = server->offer_download(file);
    fs::remove(file);
    EXPECT_EQ(answer(get(later)).status, 404);
}

// The limit itself still counts as small: a file of exactly STREAM_BYTES comes back as a whole
// Answer, and one byte more turns the result into a StreamPlan.
TEST_F(Routes, FilesAboveEightMebibytesAreStreamed)
{
    const fs::path exact = dir.path() / "outside" / "exact.bin";
    const fs::path above = dir.path() / "outside" / "above.bin";
    write_bytes(exact, std::string(rs::STREAM_BYTES, 'x'));
    write_bytes(above, std::string(rs::STREAM_BYTES + 1, 'y'));
    const rs::Routed whole = server->process_request(get(server->offer_download(exact)));
    ASSERT_TRUE(std::holds_alternative<Answer>(whole));
    EXPECT_EQ(std::get<Answer>(whole).body.size(), rs::STREAM_BYTES);
    // Calls process_request directly, since the answer helper would fail the test on a plan.
    const rs::Routed streamed = server->process_request(get(server->offer_download(above)));
    ASSERT_TRUE(std::holds_alternative<rs::StreamPlan>(streamed));
    const auto& plan = std::get<rs::StreamPlan>(streamed);
    EXPECT_EQ(plan.size, rs::STREAM_BYTES + 1);
    // 8 times 1024 times 1024 is 8388608, and the extra byte makes 8388609. The plan carries this
    // length as its last field.
    EXPECT_EQ(plan.headers.back(), (std::pair<std::string, std::string>{"Content-Length", "8388609"}));
}

// The offers are made at clock 1000, 1400 and 1650. At the third the first is 650 seconds old and
// past its ten minutes, the second just 250, so making a new offer must not sweep the second one
// away.
TEST_F(Routes, AnOfferPrunesOnlyExpiredEntries)
{
    const fs::path file = dir.path() / "license.txt";
    const std::string early = server->offer_download(file);
    clock += 400;
    const std::string later = server->offer_download(file);
    clock += 250;  // early expired, later not
    // The new address is not needed. The call is made for what it does to the older entries.
    server->offer_download(file);
    EXPECT_EQ(answer(get(early)).status, 404);
    EXPECT_EQ(answer(get(later)).status, 200);
}

// A POST to /pair pairs like a GET, and a HEAD gets the full body at this level. Routing goes by
// path and fields, so leaving the body out of a HEAD's answer is not done here.
TEST_F(Routes, TheMethodPlaysNoPart)
{
    Request post{"POST", "/pair", "HTTP/1.1", {{"Host", "localhost:8443"}, {"Content-Length", "0"}, {"Authorization", "Bearer secret-token"}}};
    EXPECT_EQ(answer(post).status, 200);
    Request head{"HEAD", "/index.html", "HTTP/1.1", {{"Host", "localhost:8443"}}};
    EXPECT_EQ(answer(head).body, "<client>");
}

// Builds its own server on another port than the fixture's, to show that the address on the page
// follows the options.
TEST(RemoteCertificatePage, NamesTheFingerprintAndTheAddress)
{
    FakeSession session{Json::object()};
    rs::ServerOptions options;
    options.https_port = 9443;
    TempDir dir;
    remote_tls::TlsFiles files = remote_tls::ensure_certificates(dir.path(), std::vector<std::string>{"localhost"},
                                                                 std::vector<std::string>{"127.0.0.1"});
    // Put in place of the real fingerprint before the server is made, so the page can be searched
    // for a known text of 64 digits, the length of a SHA-256 value in hexadecimal.
    files.ca_fingerprint = std::string(64, 'a');
    rs::RemoteServer server(files, "t", session, options);
    const std::string page = server.howto_page();
    EXPECT_NE(page.find("<code>" + std::string(64, 'a') + "</code>"), std::string::npos);
    // The host in the address is left open, and just the scheme and the port are fixed. The page
    // must then show this same address both as the link's target and as its text.
    const std::string url = server.https_url();
    EXPECT_TRUE(url.starts_with("https://"));
    EXPECT_TRUE(url.ends_with(":9443/"));
    EXPECT_NE(page.find("<a href=\"" + url + "\">" + url + "</a>"), std::string::npos);
    EXPECT_NE(page.find("<title>Ostrela certificate</title>"), std::string::npos);
}

} // namespace
