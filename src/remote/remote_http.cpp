/*
 * Reads the head of an HTTP/1 request under fixed limits, builds plain answers, and splits URIs,
 * authorities and cookie headers. A head goes through two stages: scan_lines holds its lines to
 * the limits and records its progress in a HeadLines, then parse_lines gives the passed lines to
 * Beast and adds stricter rules. parse_head does this at once for a whole buffer. HeadStream does
 * it while bytes arrive: the caller reads into the space from room, then tells received how many
 * bytes came and learns how the head stands.
 */
#include "remote/remote_http.h"

#include "base/helpers_text.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace remote_http {

namespace {

namespace http = boost::beast::http;

bool is_tchar(char c)
{
    // The cast keeps bytes from 0x80 up from reaching isalnum as negative numbers, for which its
    // behaviour is undefined.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The shortest a line could still become when `rest` holds no CR LF yet.
std::size_t least_line_bytes(std::string_view rest) { return rest.size() + (rest.ends_with('\r') ? 1 : 2); }

bool is_cookie_octet(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    // Printable ASCII without the blank, the double quote (0x22), the comma (0x2C), the semicolon
    // (0x3B) and the backslash (0x5C). Control characters and bytes above 0x7E are out too.
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B)
           || (c >= 0x5D && c <= 0x7E);
}

// Beast's request parser, keeping the head in our form: the fields in the
// order received (its message keeps the fields of one name together). The
// body is never read.
class HeadReader : public http::basic_parser<true> {
public:
    // Keeps a reference, so the Request must outlive the reader.
    explicit HeadReader(Request& request) : request_(request) {}
    int version = 0;

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(http::verb, string_view method, string_view target, int http_version, error_code&) override
    {
        request_.method = std::string(method);
        request_.target = std::string(target);
        version = http_version;
    }
    // The callbacks are pure virtual in the base class, so those with nothing to do need a body as
    // well.
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(http::field, string_view name, string_view value, error_code&) override
    {
        // Copied, because the views Beast passes are not ours to keep after the call.
        request_.fields.emplace_back(std::string(name), std::string(value));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    Request& request_;
};

} // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

RepeatedField::RepeatedField(std::string_view name)
    : std::runtime_error("header field " + std::string(name) + " occurs more than once")
{
}

std::optional<std::string> Request::header(std::string_view name) const
{
    std::optional<std::string> found;
    // The search goes on after a match so that a second field of the name is noticed. The caller
    // then gets RepeatedField and not a value picked by its position.
    for (const auto& [n, v] : fields) {
        if (!equal_ignoring_case(n, name))
            continue;
        if (found)
            throw RepeatedField(name);
        found = v;
    }
    return found;
}

std::vector<std::string> Request::headers(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [n, v] : fields)
        if (equal_ignoring_case(n, name))
            values.push_back(v);
    return values;
}

namespace {

// Holds the lines of `buffer` from `lines.pos` on to the limits, in order
// (a line too long or a field too many is told whatever the lines say);
// the refusal, or none. Bytes searched before are not searched again.
std::optional<HeadStatus> scan_lines(std::string_view buffer, HeadLines& lines)
{
    // For the lines "GET / HTTP/1.1", "Host: a" and the empty one, pos goes from 0 to 16, 25 and
    // 27, and fields ends at 1.
    while (!lines.complete) {
        const bool request_line = lines.pos == 0;
        const HeadStatus too_large = request_line ? HeadStatus::line_too_long : HeadStatus::fields_too_large;
        // Starts one byte before the end of the last search, as a CR may have been the last byte
        // then and its LF has come since: with seen at 5 the search begins at 4. The max keeps it
        // from going back into a line already passed.
        const auto end = buffer.find("\r\n", std::max(lines.pos, lines.seen == 0 ? 0 : lines.seen - 1));
        if (end == std::string_view::npos) {
            lines.seen = buffer.size();
            // An unfinished line counts with the line end it still needs, so "GET /" counts as 7
            // bytes. A line that can no longer fit is refused without waiting for its end.
            const std::size_t least = least_line_bytes(buffer.substr(lines.pos));
            if (least > MAX_LINE_BYTES)
                return too_large;
            if (lines.pos + least > MAX_HEAD_BYTES)
                return HeadStatus::fields_too_large;
            return std::nullopt;
        }
        if (end + 2 - lines.pos > MAX_LINE_BYTES)
            return too_large;
        if (end + 2 > MAX_HEAD_BYTES)
            return HeadStatus::fields_too_large;
        // An empty line ends the head, but not at pos 0, where the request line is expected. It
        // leaves the loop before the count below, so it is not a field.
        if (!request_line && end == lines.pos) {
            lines.pos += 2;
            lines.complete = true;
            break;
        }
        // The count comes before the look at the line's content: field number MAX_FIELDS passes,
        // and the next is refused as too large even if it is folded.
        if (!request_line && ++lines.fields > MAX_FIELDS)
            return HeadStatus::fields_too_large;
        // a line folded onto the one before, which Beast would join to it
        if (!request_line && (buffer[lines.pos] == ' ' || buffer[lines.pos] == '\t'))
            return HeadStatus::bad;
        lines.pos = end + 2;
        lines.seen = lines.pos;
    }
    return std::nullopt;
}

// Beast's parser over the lines scan_lines has passed: it refuses what is
// no HTTP as soon as it is there, and a Content-Length above 0; a whole
// head is then held to the rules of a body and of its Host.
HeadParse parse_lines(std::string_view buffer, const HeadLines& lines)
{
    HeadParse result;
    const auto refuse = [&](HeadStatus status) {
        result.status = status;
        return result;
    };
    Request& request = result.request;
    HeadReader parser(request);
    parser.header_limit(static_cast<std::uint32_t>(MAX_HEAD_BYTES));
    parser.body_limit(0);
    boost::beast::error_code ec;
    // Beast sees whole lines that have passed the limits, not the unfinished rest. The parser is
    // new in this call, so it begins at the first byte again.
    parser.put(boost::asio::buffer(buffer.data(), lines.pos), ec);
    // Before the empty line has come, need_more is the normal outcome. Another error is final, so
    // a malformed request line is refused before the rest of the head arrives.
    if (!lines.complete)
        return refuse(ec && ec != http::error::need_more ? HeadStatus::bad : HeadStatus::incomplete);
    if (ec || !parser.is_header_done() || (parser.version != 10 && parser.version != 11))
        return refuse(HeadStatus::bad);
    request.version = parser.version == 11 ? "HTTP/1.1" : "HTTP/1.0";
    // No body: nothing may announce one (Beast takes "0, 0" and equal lengths).
    if (!request.headers("Transfer-Encoding").empty())
        return refuse(HeadStatus::bad);
    const auto lengths = request.headers("Content-Length");
    // One field made of zeros alone passes: "0" and "00" do, while an empty value, "0, 0" or a
    // second field, even an equal one, does not.
    if (lengths.size() > 1
        || (lengths.size() == 1 && (lengths[0].empty() || lengths[0].find_first_not_of('0') != std::string::npos)))
        return refuse(HeadStatus::bad);
    // Set before the last two rules, so a bad_request carries the size of the head along with its
    // refusal text, as a complete head does.
    result.size = lines.pos;
    const std::size_t hosts = request.headers("Host").size();
    // HTTP/1.1 needs exactly one Host, HTTP/1.0 may leave it out; two are refused in both.
    if (hosts > 1 || (hosts == 0 && parser.version == 11)) {
        result.refusal = hosts > 1 ? "repeated Host field\n" : "missing Host field\n";
        return refuse(HeadStatus::bad_request);
    }
    // a fragment is the client's own: no request target holds one
    if (request.target.find('#') != std::string::npos) {
        result.refusal = "fragment in the request target\n";
        return refuse(HeadStatus::bad_request);
    }
    result.status = HeadStatus::complete;
    return result;
}

HeadParse refused(HeadStatus status)
{
    HeadParse result;
    result.status = status;
    return result;
}

// Room a head is given at first and at least each time it grows.
constexpr std::size_t ROOM_BYTES = 2048;

} // namespace

HeadParse parse_head(std::string_view buffer)
{
    HeadLines lines;
    if (const auto refusal = scan_lines(buffer, lines))
        return refused(*refusal);
    return parse_lines(buffer, lines);
}

std::span<char> HeadStream::room()
{
    // Grows to twice the bytes held, and by ROOM_BYTES at the least: 0 bytes give 2048, 3000 give
    // 6000, unless the cap is lower. The cap is one byte above the head limit, so a full buffer
    // without a complete head is refused by scan_lines, and the caller is not left with an empty
    // span to read into. Growing may move the text, which ends the use of an earlier span.
    if (text_.size() - size_ < ROOM_BYTES)
        text_.resize(std::min(MAX_HEAD_BYTES + 1, std::max(size_ + ROOM_BYTES, 2 * size_)));
    return {text_.data() + size_, text_.size() - size_};
}

HeadParse HeadStream::received(std::size_t n)
{
    // n must not exceed the size of the span last given by room.
    size_ += n;
    const std::string_view so_far = text();
    if (const auto refusal = scan_lines(so_far, lines_))
        return refused(*refusal);
    // A parse starts over from the first byte, so while a head arrives Beast runs once when the
    // request line is there and once when the head is complete. Field lines that come in singly
    // add no run, and a head that comes in one piece is parsed once.
    if (!lines_.complete && (lines_.pos == 0 || request_line_parsed_))
        return refused(HeadStatus::incomplete);
    request_line_parsed_ = true;
    ++parses_;
    return parse_lines(so_far, lines_);
}

std::string reason_phrase(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

std::string http_date(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills the local tm, where gmtime would share one buffer between threads.
    gmtime_r(&t, &tm);
    // HTTP dates use English names, whereas strftime would follow the locale. tm_wday is 0 for
    // Sunday and tm_mon 0 for January, which the order of both tables matches.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

Answer plain_text(int status, std::string_view text)
{
    Answer a;
    a.status = status;
    a.reason = reason_phrase(status);
    // Set before the headers, because Content-Length is taken from it, in bytes and not
    // characters.
    a.body = std::string(text);
    a.headers = {{"Date", http_date(std::chrono::system_clock::now())},
                 {"Connection", "close"},
                 {"Content-Length", std::to_string(a.body.size())},
                 {"Content-Type", "text/plain; charset=utf-8"}};
    return a;
}

// Adds no field of its own and writes names and values as they stand, so the caller supplies
// Content-Length and keeps line ends out of them.
std::string serialize(const Answer& answer)
{
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [name, value] : answer.headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    out += answer.body;
    return out;
}

UriParts split_uri(std::string_view uri)
{
    // As urlsplit: leading C0 controls and blanks go, tabs and line ends anywhere.
    std::string url;
    std::size_t start = 0;
    while (start < uri.size() && static_cast<unsigned char>(uri[start]) <= 0x20)
        ++start;
    for (std::size_t i = start; i < uri.size(); ++i)
        if (uri[i] != '\t' && uri[i] != '\r' && uri[i] != '\n')
            url += uri[i];

    UriParts parts;
    const auto colon = url.find(':');
    // The colon ends a scheme when a letter comes first and only scheme characters follow: "/a:b"
    // has none. A bare "host:80" does read as scheme host and path 80, so a host needs the //
    // before it.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))
        && std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
           })) {
        parts.scheme = helpers::lower(url.substr(0, colon));
        url.erase(0, colon + 1);
    }
    // This also holds without a scheme: "//x/y" gives netloc x and path /y.
    if (url.starts_with("//")) {
        const auto end = url.find_first_of("/?#", 2);
        parts.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url = end == std::string::npos ? std::string() : url.substr(end);
    }
    if (const auto hash = url.find('#'); hash != std::string::npos) {
        parts.fragment = url.substr(hash + 1);
        url.resize(hash);
    }
    if (const auto question = url.find('?'); question != std::string::npos) {
        parts.query = url.substr(question + 1);
        url.resize(question);
    }
    parts.path = std::move(url);
    return parts;
}

std::optional<Authority> parse_authority(std::string_view text, int default_port)
{
    Authority authority;
    std::string_view rest = text;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        authority.host = std::string(rest.substr(1, close - 1));
        authority.ipv6 = true;
        in6_addr address{};
        // Brackets must hold a literal IPv6 address; a name between them is refused.
        if (::inet_pton(AF_INET6, authority.host.c_str(), &address) != 1)
            return std::nullopt;
        rest.remove_prefix(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return std::nullopt;
    } else {
        const auto colon = rest.find(':');
        authority.host = std::string(rest.substr(0, colon));
        // The colon stays in rest, so both branches hand on the same form: nothing, or a colon
        // with what follows it.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        const bool name = !authority.host.empty() && std::all_of(authority.host.begin(), authority.host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
        });
        if (!name)
            return std::nullopt;
    }
    authority.port = default_port;
    if (!rest.empty()) {
        const std::string_view digits = rest.substr(1);
        // Five digits at most keep stoi from overflowing; 70000 gets past this test and fails the
        // range below. A colon with nothing behind it keeps the default port.
        if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        if (!digits.empty()) {
            authority.port = std::stoi(std::string(digits));
            if (authority.port < 1 || authority.port > 65535)
                return std::nullopt;
        }
    }
    return authority;
}

// One malformed pair refuses the whole header. Order and repeated names are kept, and an empty
// header gives an empty list.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_cookies(std::string_view header)
{
    std::vector<std::pair<std::string, std::string>> cookies;
    std::size_t pos = 0;
    // After the last pair pos is size + 1, which ends the loop.
    while (pos <= header.size()) {
        auto end = header.find(';', pos);
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view pair = trim_blanks(header.substr(pos, end - pos));
        pos = end + 1;
        // Stray semicolons, as in "a=1;; b=2;", are passed over.
        if (pair.empty())
            continue;
        // The first = divides the pair, so "a=b=c" is a with the value b=c.
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || !is_token(trim_blanks(pair.substr(0, eq))))
            return std::nullopt;
        std::string_view value = trim_blanks(pair.substr(eq + 1));
        // One surrounding pair of quotes is dropped. A lone quote is too short for that and fails
        // the character check below.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!std::all_of(value.begin(), value.end(), is_cookie_octet))
            return std::nullopt;
        cookies.emplace_back(std::string(trim_blanks(pair.substr(0, eq))), std::string(value));
    }
    return cookies;
}

} // namespace remote_http
