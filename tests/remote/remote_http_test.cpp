// The HTTP layer's pieces: request heads within their limits, URI splitting,
// cookies, percent-decoding and UTF-8 read with replacement; device names.
#include "remote/remote_devices.h"
#include "remote/remote_http.h"
#include "remote/remote_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

using remote_http::HeadStatus;

// A head of `bytes` bytes, its blank line included, of lines within their limits.
std::string sized_head(std::size_t bytes)
{
    // These two lines take 16 + 9 = 25 bytes. Filler lines follow until only the two bytes of the
    // blank line are left to add.
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    while (head.size() + 2 < bytes) {
        // A filler line is as long as the limit allows, or takes all that remains. For 8000 bytes
        // that is 8000 - 2 - 25 = 7973.
        const std::size_t line = std::min<std::size_t>(remote_http::MAX_LINE_BYTES, bytes - 2 - head.size());
        // The name, colon, blank and line end make 5 bytes, so line - 5 letters fill the line
        // exactly. The size asked for must not leave a last line of 1 to 4 bytes, because the
        // unsigned subtraction would wrap.
        head += "X: " + std::string(line - 5, 'v') + "\r\n";
    }
    return head + "\r\n";
}

TEST(RemoteHttp, HeadsAreReadWithinTheirLimits)
{
    // The names are numbered, so no field repeats and only their count is put to the test. With
    // Host in front, fields(127) gives the 128 that still pass.
    const auto fields = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "F" + std::to_string(i) + ": v\r\n";
        return text;
    };
    // "GET /" is 5 bytes, " HTTP/1.1" 9 and the line end 2, so 8192 - 16 letters make a line of
    // exactly 8192 bytes, its line end included. One letter more is too long.
    const std::string line8192 = "GET /" + std::string(8192 - 16, 'a') + " HTTP/1.1\r\n";
    const auto head_of = [](std::size_t bytes) { return sized_head(bytes); };
    // Unfinished input is refused once no ending could bring it within the limits. 8191 letters
    // would need two more bytes and reach 8193, while 8190 letters and a CR can still end at 8192.
    // The same holds for the whole head: cut to MAX_HEAD_BYTES - 2 it has room for the blank line,
    // cut to MAX_HEAD_BYTES - 1 it has not. An overlong request line has a status of its own; an
    // overlong field shares one with too many fields and too long a head.
    const struct {
        const char* what;
        std::string head;
        // bad stands for text that does not parse and for a head that announces a body or a
        // transfer coding. bad_request stands for a readable head that breaks the rules on Host or
        // the fragment. Where both apply bad wins, as in the row with two Hosts and a body, and a
        // broken limit wins over bad.
        HeadStatus status;
    } cases[] = {
        {"plain", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", HeadStatus::complete},
        {"no fields", "GET / HTTP/1.0\r\n\r\n", HeadStatus::complete},
        {"half a line", "GET / HTTP/1.1\r", HeadStatus::incomplete},
        {"no blank line yet", "GET / HTTP/1.1\r\nHost: h\r\n", HeadStatus::incomplete},
        {"longest line", line8192 + "Host: h\r\n\r\n", HeadStatus::complete},
        {"line too long", "GET /a" + line8192.substr(5) + "\r\n", HeadStatus::line_too_long},
        {"unfinished long line", std::string(8191, 'a'), HeadStatus::line_too_long},
        {"unfinished line that may still fit", std::string(8190, 'a') + "\r", HeadStatus::incomplete},
        {"128 fields", "GET / HTTP/1.1\r\nHost: h\r\n" + fields(127) + "\r\n", HeadStatus::complete},
        {"129 fields", "GET / HTTP/1.1\r\n" + fields(129) + "\r\n", HeadStatus::fields_too_large},
        {"longest head", head_of(remote_http::MAX_HEAD_BYTES), HeadStatus::complete},
        {"head too long", head_of(remote_http::MAX_HEAD_BYTES + 1), HeadStatus::fields_too_large},
        {"unfinished head too long", head_of(remote_http::MAX_HEAD_BYTES + 1).substr(0, remote_http::MAX_HEAD_BYTES - 1),
         HeadStatus::fields_too_large},
        {"unfinished head that may still fit", head_of(remote_http::MAX_HEAD_BYTES).substr(0, remote_http::MAX_HEAD_BYTES - 2),
         HeadStatus::incomplete},
        {"field too long", "GET / HTTP/1.1\r\nX: " + std::string(8190, 'v') + "\r\n\r\n", HeadStatus::fields_too_large},
        {"unfinished field too long", "GET / HTTP/1.1\r\nX: " + std::string(8190, 'v'), HeadStatus::fields_too_large},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n", HeadStatus::bad},
        {"no version", "GET /\r\n\r\n", HeadStatus::bad},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", HeadStatus::bad},
        {"no colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", HeadStatus::bad},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", HeadStatus::bad},
        {"folding", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadStatus::bad},
        {"control in value", "GET / HTTP/1.1\r\nX: a\x01\r\n\r\n", HeadStatus::bad},
        {"control in target", "GET /\x7F HTTP/1.1\r\n\r\n", HeadStatus::bad},
        {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", HeadStatus::incomplete},
        {"chunked", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::bad},
        {"body", "GET / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", HeadStatus::bad},
        {"zero body", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 00\r\n\r\n", HeadStatus::complete},
        {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", HeadStatus::bad},
        {"lengths in a list", "GET / HTTP/1.1\r\nContent-Length: 0, 0\r\n\r\n", HeadStatus::bad},
        {"length and chunked", "GET / HTTP/1.1\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
         HeadStatus::bad},
        {"folding by a tab", "GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", HeadStatus::bad},
        {"a blank line first", "\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::bad},
        {"lower-case version", "GET / http/1.1\r\n\r\n", HeadStatus::bad},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", HeadStatus::bad},
        {"a blank after the version", "GET / HTTP/1.1 \r\n\r\n", HeadStatus::bad},
        {"bytes above ASCII in a value and the target", "GET /caf\xC3\xA9 HTTP/1.1\r\nHost: h\r\nX: caf\xC3\xA9\r\n\r\n",
         HeadStatus::complete},
        {"DEL in a value", "GET / HTTP/1.1\r\nX: a\x7F\r\n\r\n", HeadStatus::bad},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 25), HeadStatus::bad},
        {"a lone CR in a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadStatus::bad},
        {"an empty value", "GET / HTTP/1.1\r\nHost: h\r\nX:\r\nY: \t \r\n\r\n", HeadStatus::complete},
        {"a Connection that is no list of tokens", "GET / HTTP/1.1\r\nConnection: keep alive\r\n\r\n", HeadStatus::bad},
        {"a Connection list", "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Upgrade\r\n\r\n",
         HeadStatus::complete},
        // one Host, and in HTTP/1.1 always one
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX: h\r\n\r\n", HeadStatus::bad_request},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", HeadStatus::bad_request},
        {"two Hosts in two cases", "GET / HTTP/1.1\r\nHost: h\r\nX: 1\r\nhOST: other\r\n\r\n", HeadStatus::bad_request},
        {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: h\r\nHost: h\r\n\r\n", HeadStatus::bad_request},
        {"an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", HeadStatus::complete},
        // no fragment in a target, whatever the form
        {"a fragment", "GET /#frag HTTP/1.1\r\nHost: h\r\n\r\n", HeadStatus::bad_request},
        {"an empty fragment after a query", "GET /a?b# HTTP/1.0\r\n\r\n", HeadStatus::bad_request},
        {"a fragment in an absolute target", "GET https://h/#f HTTP/1.1\r\nHost: h\r\n\r\n", HeadStatus::bad_request},
        {"a percent-encoded #", "GET /%23 HTTP/1.1\r\nHost: h\r\n\r\n", HeadStatus::complete},
        {"two Hosts and a body", "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\nContent-Length: 1\r\n\r\n", HeadStatus::bad},
        // a fault is told as soon as its line is there
        {"a bad request line before the end", "GET  / HTTP/1.1\r\nHost: h\r\n", HeadStatus::bad},
        {"a bad field before the end", "GET / HTTP/1.1\r\nHost h\r\n", HeadStatus::bad},
        {"half a field", "GET / HTTP/1.1\r\nHo", HeadStatus::incomplete},
        // the limits come first
        {"a bad field, then one too long", "GET / HTTP/1.1\r\nBad\r\nX: " + std::string(8190, 'v') + "\r\n\r\n",
         HeadStatus::fields_too_large},
        {"a bad request line, then 129 fields", "GET  / HTTP/1.1\r\n" + fields(129) + "\r\n", HeadStatus::fields_too_large},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_http::parse_head(c.head).status, c.status) << c.what;
    // The table compares statuses only, so these three pin the text that comes with bad_request,
    // its final line feed included.
    EXPECT_EQ(remote_http::parse_head("GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n").refusal, "repeated Host field\n");
    EXPECT_EQ(remote_http::parse_head("GET / HTTP/1.1\r\n\r\n").refusal, "missing Host field\n");
    EXPECT_EQ(remote_http::parse_head("GET /#f HTTP/1.1\r\nHost: h\r\n\r\n").refusal, "fragment in the request target\n");

    const auto parsed = remote_http::parse_head("POST /a?b HTTP/1.1\r\nHost:  h:1 \r\ncookie: a=1\r\nCookie: b=2\r\n\r\nrest");
    ASSERT_EQ(parsed.status, HeadStatus::complete);
    // The size covers the head with its blank line and nothing after it: 20 + 13 + 13 + 13 + 2 =
    // 61, so the four bytes of "rest" are not counted.
    EXPECT_EQ(parsed.size, 61u);
    EXPECT_EQ(parsed.request.method, "POST");
    EXPECT_EQ(parsed.request.target, "/a?b");
    // Names are looked up without regard to case, and the blanks around the value are gone.
    EXPECT_EQ(parsed.request.header("HOST"), "h:1");
    EXPECT_EQ(parsed.request.headers("Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    // Asking for a single value throws when the name came twice, so a caller cannot take one of
    // them unawares. headers() is the call for names that may repeat, and a missing name gives an
    // empty result, as Origin shows next.
    EXPECT_THROW(parsed.request.header("cookie"), remote_http::RepeatedField);
    EXPECT_FALSE(parsed.request.header("Origin"));
    // the fields in the order received, also where a name comes again
    const auto repeated = remote_http::parse_head("GET / HTTP/1.0\r\nA: 1\r\nB:2\r\na: 3\r\nX-Empty:\r\n\r\n");
    ASSERT_EQ(repeated.status, HeadStatus::complete);
    EXPECT_EQ(repeated.request.version, "HTTP/1.0");
    // The names keep the case they came in, so "A" and "a" stay two entries, and a field without a
    // value is kept with an empty one.
    EXPECT_EQ(repeated.request.fields,
              (remote_http::Fields{{"A", "1"}, {"B", "2"}, {"a", "3"}, {"X-Empty", ""}}));
    EXPECT_EQ(repeated.request.method, "GET");
    // This head lacks the Host that HTTP/1.1 demands, yet the method is filled in, so the request
    // line can be read from a refused head too.
    EXPECT_EQ(remote_http::parse_head("get /x HTTP/1.1\r\n\r\n").request.method, "get");  // as received
}

// A head received in pieces is answered as parse_head answers it whole,
// however fine the pieces: its lines are parsed at most twice (once the
// request line is there, and whole), a request line that is no HTTP is told
// as soon as it is there, and no more is held than the head's bound.
TEST(RemoteHttp, AHeadInPiecesIsParsedOnce)
{
    // Host and the 127 fields below make 128, the most a head may have, which gives the stream
    // many line ends at which it might be tempted to parse again.
    std::string short_fields = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (int i = 0; i < 127; ++i)
        short_fields += "F" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* what;
        std::string head;
        // The bad request line is 17 bytes with its line end, so the answer comes there although
        // thousands follow. The pipelined row's first head is 14 + 2 + 2 = 18 bytes, and the
        // second request must not be touched.
        std::size_t told_by;  // the bytes after which the answer comes (0: the whole head)
    } cases[] = {
        {"the longest head", sized_head(remote_http::MAX_HEAD_BYTES), 0},
        {"128 short fields", short_fields + "\r\n", 0},
        // told once its lines leave no room for the blank line
        {"a head too long", sized_head(remote_http::MAX_HEAD_BYTES + 1), remote_http::MAX_HEAD_BYTES - 1},
        {"no HTTP", "GET  / HTTP/1.1\r\n" + sized_head(8000).substr(16), 17},
        {"a bad field", short_fields + "Bad\r\n\r\n", 0},
        {"pipelined bytes after the head", "GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n", 18},
    };
    for (const auto& c : cases) {
        // The head parsed whole is the yardstick, so this test needs no statuses of its own.
        const remote_http::HeadParse whole = remote_http::parse_head(c.head);
        // Single bytes split the head at every possible place, also between CR and LF. The largest
        // size leaves it to room() how much goes in at once.
        for (const std::size_t piece : {1, 7, 256, 100000}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            remote_http::HeadStream stream;
            remote_http::HeadParse got;
            std::size_t fed = 0;
            // The loop relies on a fresh HeadParse being incomplete, and it ends at the first
            // answer, so fed then tells how many bytes that answer took.
            while (fed < c.head.size() && got.status == HeadStatus::incomplete) {
                const std::span<char> room = stream.room();
                ASSERT_FALSE(room.empty());
                // None of the three can be zero here, so each round moves on, and never more is
                // copied than the stream offered.
                const std::size_t n = std::min({piece, room.size(), c.head.size() - fed});
                std::copy_n(c.head.data() + fed, n, room.data());
                fed += n;
                // The bytes are written into the stream's own room first, and received() is then
                // told how many of them count.
                got = stream.received(n);
                EXPECT_LE(stream.held(), remote_http::MAX_HEAD_BYTES + 1);
            }
            EXPECT_EQ(got.status, whole.status);
            EXPECT_EQ(got.request.fields, whole.request.fields);
            // Large pieces may bring in bytes beyond the head, but the size still has to end at
            // the blank line, 18 in the pipelined row.
            EXPECT_EQ(got.size, whole.size);
            EXPECT_LE(stream.parses(), 2u);
            // Only single bytes can stop exactly at told_by. Pieces of 7 would pass 17 and stop at
            // 21.
            if (c.told_by != 0 && piece == 1) {
                EXPECT_EQ(fed, c.told_by);
            }
        }
    }
}

TEST(RemoteHttp, UrisSplitAsUrlsplitDoes)
{
    // The model is urlsplit of Python's standard library. A scheme is lower-cased while the host
    // keeps its case, and it must begin with a letter, so "1a:b" is all path. Blanks in front and
    // a tab inside are dropped. The fragment is cut off and not compared.
    const struct {
        const char* uri;
        const char* scheme;
        // A netloc is found only behind two slashes and keeps its port, so "null", which browsers
        // send as the Origin of an opaque page, comes out as a path without a host.
        const char* netloc;
        const char* path;
        const char* query;
    } cases[] = {
        {"/ws?x=1#f", "", "", "/ws", "x=1"},
        {"//host/index.html", "", "host", "/index.html", ""},
        {"https://localhost:8443", "https", "localhost:8443", "", ""},
        {"HTTP://Host:1/p?q", "http", "Host:1", "/p", "q"},
        {"null", "", "", "null", ""},
        {"a:b", "a", "", "b", ""},
        {"/a:b", "", "", "/a:b", ""},
        {"1a:b", "", "", "1a:b", ""},
        {"  /x", "", "", "/x", ""},
        {"/a\tb", "", "", "/ab", ""},
        {"//h?q#f", "", "h", "", "q"},
    };
    for (const auto& c : cases) {
        const remote_http::UriParts p = remote_http::split_uri(c.uri);
        EXPECT_EQ(p.scheme, c.scheme) << c.uri;
        EXPECT_EQ(p.netloc, c.netloc) << c.uri;
        EXPECT_EQ(p.path, c.path) << c.uri;
        EXPECT_EQ(p.query, c.query) << c.uri;
    }
}

TEST(RemoteHttp, CookieHeadersParseWholeOrNotAtAll)
{
    using Cookies = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* header;
        // nullopt means the header was refused, which is not the same as an empty list: an empty
        // header is valid and holds no cookies. An empty value and a trailing semicolon pass and
        // enclosing quotes are taken off, but an empty name, a lone quote, or a blank or comma in
        // a value refuses the header.
        std::optional<Cookies> cookies;
    } cases[] = {
        {"a=1; b=2", Cookies{{"a", "1"}, {"b", "2"}}},
        {"a=\"quoted\"", Cookies{{"a", "quoted"}}},
        {"a=;b=x", Cookies{{"a", ""}, {"b", "x"}}},
        {"", Cookies{}},
        {"a=1;", Cookies{{"a", "1"}}},
        {"a", std::nullopt},
        {"a=b c", std::nullopt},
        {"a=\"", std::nullopt},
        {"a=x,y", std::nullopt},
        {"=v", std::nullopt},
        {"a b=1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_http::parse_cookies(c.header), c.cookies) << c.header;
}

TEST(RemoteHttp, PercentDecodingKeepsWhatItCannotDecode)
{
    // Decoding has two steps. Escapes become bytes, where a broken one stays as written and a plus
    // is no blank; then the bytes are read as UTF-8 and what is invalid turns into U+FFFD.
    const struct {
        const char* in;
        // A sequence cut short, such as E2 82, gives one replacement for the whole. ED A0 80
        // encodes a surrogate, and as A0 may not follow ED each byte is replaced alone, which
        // makes three. The last literal is written in two parts because the A would otherwise be
        // read as another digit of the hex escape.
        const char* out;
    } cases[] = {
        {"/%77s", "/ws"},
        {"a%20b+c", "a b+c"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%C3%A9", "\xC3\xA9"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%E2%82", "\xEF\xBF\xBD"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"%FF%41", "\xEF\xBF\xBD" "A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_text::percent_decode(c.in), c.out) << c.in;
    // Encoding leaves the slash alone, so a path stays a path, and turns the percent sign into
    // %25, so that decoding gives it back.
    EXPECT_EQ(remote_text::percent_encode("a b/\xC3\xA9~_.-x%"), "a%20b/%C3%A9~_.-x%25");
}

TEST(RemoteDevices, NamesAreCleanedAndMadeUp)
{
    // C2 A0 is the no-break space in UTF-8. It counts as white space here, so it falls together
    // with its neighbours into one blank.
    EXPECT_EQ(remote_devices::clean_name("  two\n\t words \xC2\xA0 here "), "two words here");
    EXPECT_EQ(remote_devices::clean_name(std::string(50, 'x')), std::string(40, 'x'));
    std::string accented;
    // 45 letters of two bytes make 90 bytes. A cut at 40 bytes would leave 20 letters, so the
    // result tells characters and bytes apart.
    for (int i = 0; i < 45; ++i)
        accented += "\xC3\xA9";
    EXPECT_EQ(remote_devices::clean_name(accented).size(), 80u);  // 40 characters of two bytes
    // The agents overlap, so the order of the checks matters: the iPad and iPhone lines also
    // contain "Mac OS X", and the Android ones contain "Linux". "Mobile" alone tells an Android
    // phone from a tablet, and the match heeds case, as "ipad" shows.
    const struct {
        const char* agent;
        const char* name;
    } agents[] = {
        {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPad"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"},
        {"Mozilla/5.0 (Linux; Android 14) Mobile", "Android phone"},
        {"Mozilla/5.0 (Linux; Android 14)", "Android tablet"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows PC"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Mac"},
        {"Mozilla/5.0 (X11; Linux x86_64)", "Linux PC"},
        {"curl/7.88", "Device"},
        {"", "Device"},
        {"ipad", "Device"},
    };
    for (const auto& a : agents)
        EXPECT_EQ(remote_devices::name_from_user_agent(a.agent), a.name) << a.agent;
}

TEST(RemoteDevices, OnlyTheRightSecretProvesADevice)
{
    remote_devices::DeviceStore store;
    const auto [device, credential] = store.pair("Tab");
    EXPECT_EQ(device.id.size(), 16u);
    // The credential opens with the id and a dot, 16 + 1 = 17 characters, and the secret follows.
    EXPECT_EQ(credential.substr(0, 17), device.id + ".");
    EXPECT_EQ(device.paired.size(), 20u);
    EXPECT_EQ(device.paired, device.last_seen);
    EXPECT_EQ(store.authenticate(credential, false), device);
    // The rows cover nothing at all, an id without a secret, an id with an empty one, a secret
    // with something added, a dot in front, and the right secret under another id, since
    // substr(16) keeps the dot and the secret.
    for (const std::string& bad : {std::string(), device.id, device.id + ".", credential + "x", credential + ".x",
                                   "." + credential, "0000000000000000" + credential.substr(16)})
        EXPECT_FALSE(store.authenticate(bad)) << bad;
    // A name already in use gets a number, and an empty one becomes "Device".
    EXPECT_EQ(store.pair("Tab").first.name, "Tab 2");
    EXPECT_EQ(store.pair("").first.name, "Device");
    // Three pairings make three devices, so the refused credentials above added none.
    EXPECT_EQ(store.devices().size(), 3u);
}

} // namespace
