#include "remote/remote_http.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace remote_http {

namespace {

bool is_tchar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool has_control(std::string_view s, bool tab_allowed)
{
    return std::any_of(s.begin(), s.end(), [&](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7F;
    });
}

// The shortest a line could still become when `rest` holds no CR LF yet.
std::size_t least_line_bytes(std::string_view rest) { return rest.size() + (rest.ends_with('\r') ? 1 : 2); }

bool is_cookie_octet(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B)
           || (c >= 0x5D && c <= 0x7E);
}

} // namespace

RepeatedField::RepeatedField(std::string_view name)
    : std::runtime_error("header field " + std::string(name) + " occurs more than once")
{
}

std::optional<std::string> Request::header(std::string_view name) const
{
    std::optional<std::string> found;
    for (const auto& [n, v] : fields) {
        if (!same_name(n, name))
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
        if (same_name(n, name))
            values.push_back(v);
    return values;
}

HeadParse parse_head(std::string_view buffer)
{
    HeadParse result;
    const auto line_end = buffer.find("\r\n");
    if (line_end == std::string_view::npos) {
        result.status = least_line_bytes(buffer) > MAX_LINE_BYTES ? HeadStatus::line_too_long : HeadStatus::incomplete;
        return result;
    }
    if (line_end + 2 > MAX_LINE_BYTES) {
        result.status = HeadStatus::line_too_long;
        return result;
    }
    const std::string_view line = buffer.substr(0, line_end);
    std::size_t pos = line_end + 2;
    Request& request = result.request;
    for (;;) {
        const std::string_view rest = buffer.substr(pos);
        const auto end = rest.find("\r\n");
        if (end == std::string_view::npos) {
            result.status = least_line_bytes(rest) > MAX_LINE_BYTES ? HeadStatus::fields_too_large
                                                                    : HeadStatus::incomplete;
            return result;
        }
        if (end + 2 > MAX_LINE_BYTES) {
            result.status = HeadStatus::fields_too_large;
            return result;
        }
        pos += end + 2;
        if (end == 0)
            break;
        if (request.fields.size() == MAX_FIELDS) {
            result.status = HeadStatus::fields_too_large;
            return result;
        }
        const std::string_view field = rest.substr(0, end);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
            result.status = HeadStatus::bad;
            return result;
        }
        const std::string_view value = trim_blanks(field.substr(colon + 1));
        if (has_control(value, true)) {
            result.status = HeadStatus::bad;
            return result;
        }
        request.fields.emplace_back(std::string(field.substr(0, colon)), std::string(value));
    }

    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        result.status = HeadStatus::bad;
        return result;
    }
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    if (!is_token(request.method) || request.target.empty() || has_control(request.target, false)
        || (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
        result.status = HeadStatus::bad;
        return result;
    }
    // No body: nothing may announce one.
    if (!request.headers("Transfer-Encoding").empty()) {
        result.status = HeadStatus::bad;
        return result;
    }
    const auto lengths = request.headers("Content-Length");
    if (lengths.size() > 1
        || (lengths.size() == 1
            && (lengths[0].empty() || lengths[0].find_first_not_of('0') != std::string::npos))) {
        result.status = HeadStatus::bad;
        return result;
    }
    result.status = HeadStatus::complete;
    result.size = pos;
    return result;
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
    gmtime_r(&t, &tm);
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
    a.body = std::string(text);
    a.headers = {{"Date", http_date(std::chrono::system_clock::now())},
                 {"Connection", "close"},
                 {"Content-Length", std::to_string(a.body.size())},
                 {"Content-Type", "text/plain; charset=utf-8"}};
    return a;
}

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
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))
        && std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
           })) {
        parts.scheme = url.substr(0, colon);
        std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        url.erase(0, colon + 1);
    }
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

std::optional<std::vector<std::pair<std::string, std::string>>> parse_cookies(std::string_view header)
{
    std::vector<std::pair<std::string, std::string>> cookies;
    std::size_t pos = 0;
    while (pos <= header.size()) {
        auto end = header.find(';', pos);
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view pair = trim_blanks(header.substr(pos, end - pos));
        pos = end + 1;
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || !is_token(trim_blanks(pair.substr(0, eq))))
            return std::nullopt;
        std::string_view value = trim_blanks(pair.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!std::all_of(value.begin(), value.end(), is_cookie_octet))
            return std::nullopt;
        cookies.emplace_back(std::string(trim_blanks(pair.substr(0, eq))), std::string(value));
    }
    return cookies;
}

} // namespace remote_http
