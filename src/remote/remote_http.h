// The HTTP/1.1 layer under the Web Interface's two ports: request heads read
// within fixed limits by Boost.Beast's parser, answers and their serialised
// form, URI splitting as Python's urlsplit does it, and the Cookie header's
// syntax (which Beast does not read).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote_http {

// Limits of a request head; a request line or header line counts its CR LF.
inline constexpr std::size_t MAX_LINE_BYTES = 8192;
inline constexpr std::size_t MAX_FIELDS = 128;
// The most bytes of a whole head, its blank line included (a browser's is a
// kilobyte or two): a longer one is refused as its fields too large.
inline constexpr std::size_t MAX_HEAD_BYTES = 16384;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether two texts are the same but for the letter case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// A field looked up by name that the request holds more than once.
class RepeatedField : public std::runtime_error {
public:
    explicit RepeatedField(std::string_view name);
};

struct Request {
    std::string method;
    std::string target;   // as received, not decoded
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    Fields fields;        // in the order received, values without surrounding blanks

    // The value of the field named `name` (any letter case), none when absent;
    // throws RepeatedField when it occurs more than once.
    std::optional<std::string> header(std::string_view name) const;
    // Every value of that field, in the order received.
    std::vector<std::string> headers(std::string_view name) const;
};

enum class HeadStatus {
    incomplete,        // read more
    complete,
    line_too_long,     // 414: the request line is too long
    fields_too_large,  // 431: a header line too long, or too many fields
    bad_request,       // 400, with the reason in `refusal`
    bad,               // close without an answer
};

struct HeadParse {
    HeadStatus status = HeadStatus::incomplete;
    Request request;
    std::size_t size = 0;  // bytes of the head, its blank line included
    std::string refusal;   // the text of a 400 answer
};

// Reads the head at the start of `buffer`: its lines' limits first, in
// order, then Beast's parser over the lines received (a fault in them is bad
// at once). A folded line and a body are refused: a Transfer-Encoding field
// or a Content-Length other than one of zeros is bad. A head that names its
// host more than once, or an HTTP/1.1 head that does not name it, is a bad
// request (RFC 9112 section 3.2), and so is a target with a "#" (section 3.2:
// no fragment).
HeadParse parse_head(std::string_view buffer);

// How far the lines of a head have been looked at.
struct HeadLines {
    std::size_t pos = 0;      // where the first line not yet ended begins
    std::size_t fields = 0;   // the field lines ended so far
    std::size_t seen = 0;     // bytes already searched for a line's end
    bool complete = false;    // the blank line is there, `pos` past it
};

// A request head that arrives in pieces, answered as parse_head answers
// the bytes so far: only each piece's own bytes are looked at for the ends
// of lines and held to the limits; the parser runs over the lines once the
// request line is there (what is no HTTP ends at once) and once the head is
// whole, so a head costs the same however finely it is cut.
class HeadStream {
public:
    // Room for the next piece after what was received; never empty before
    // received() has answered anything but incomplete, and never more in
    // all than MAX_HEAD_BYTES and one byte.
    std::span<char> room();
    // The head with the `n` bytes just written into room().
    HeadParse received(std::size_t n);
    // What was received so far.
    std::string_view text() const { return {text_.data(), size_}; }
    // The bytes held for it.
    std::size_t held() const { return text_.size(); }
    // How often the parser has run over its lines.
    std::size_t parses() const { return parses_; }

private:
    std::string text_;  // the bytes received, then room
    std::size_t size_ = 0;
    HeadLines lines_;
    bool request_line_parsed_ = false;
    std::size_t parses_ = 0;
};

struct Answer {
    int status = 200;
    std::string reason;
    Fields headers;
    std::string body;
};

// RFC 9110's reason phrase of a status code.
std::string reason_phrase(int status);
// "Tue, 15 Nov 1994 08:12:31 GMT"
std::string http_date(std::chrono::system_clock::time_point when);
// The answer of a status and a text: Date, Connection, Content-Length and
// Content-Type ("text/plain; charset=utf-8") in this order.
Answer plain_text(int status, std::string_view text);
// Status line, each field as "name: value", a blank line (all ended by CR LF), body.
std::string serialize(const Answer& answer);

struct UriParts {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;
};
// Splits a URI reference as Python's urllib.parse.urlsplit does.
UriParts split_uri(std::string_view uri);

// The default port of https, where a Host field or an origin names none.
inline constexpr int HTTPS_DEFAULT_PORT = 443;

// The host and port of a Host field or of an origin's network location.
struct Authority {
    std::string host;   // as written; an IPv6 address without its brackets
    bool ipv6 = false;  // the host was an IPv6 literal in brackets
    int port = 0;
    bool operator==(const Authority&) const = default;
};
// `default_port` where the port is left out (or empty). None for what is no
// such authority: user information, an empty host, a host of other
// characters than letters, digits, "-", ".", "_" and "~", a port that is no
// number from 1 to 65535, or a bracketed literal that is no IPv6 address.
std::optional<Authority> parse_authority(std::string_view text, int default_port);

// The cookies of one Cookie header (RFC 6265 syntax, a quoted value
// unquoted), none when it does not parse.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_cookies(std::string_view header);

} // namespace remote_http
