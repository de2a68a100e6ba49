// One HTTP GET of a station list or schedule, or one form POST, through
// libcurl: certificate verification on, http and https only (redirects
// included), a bounded body held in memory, and failures worded for the user
// with the no-connection rule applied. Any thread, any process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http_fetch {

// Bodies above this are refused.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{64} << 20;

struct Request {
    std::string url;
    // HTTP basic authentication, sent to the first host only.
    std::optional<std::pair<std::string, std::string>> basic_auth;
    double connect_timeout_s = 3.05;
    // The transfer ends when no byte comes or goes for this long.
    double read_timeout_s = 31;
    std::size_t max_body_bytes = MAX_BODY_BYTES;
    // Texts that a failure text never shows (the request's path and query,
    // account values): each is replaced by "_".
    std::vector<std::string> hidden;
    // In place of the program's User-Agent text.
    std::optional<std::string> user_agent;
    // The certificate authorities to verify against in place of the
    // system's (a file of PEM certificates).
    std::optional<std::string> ca_file;
};

struct Response {
    // An answer arrived: its status and body. Else `error` holds the
    // failure text and `no_connection` whether no connection could be made.
    bool answered = false;
    long status = 0;
    std::string body;
    std::string error;
    bool no_connection = false;
};

Response get(const Request& request);
// A POST of `form` (application/x-www-form-urlencoded) to the address.
Response post(const Request& request, const std::string& form);

// The fields as a form body, in their order: "name=value" joined by "&",
// each percent-encoded but for letters, digits and "_.-~", a blank as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Whether a failed transfer means that no connection could be made at all:
// an unknown host, an unreachable network, a connect time-out; not a
// refusal, and nothing after the connection was made.
bool is_no_connection(int curl_code, long os_errno, bool connected);

// Whether a libcurl failure is about the server's certificate or the
// certificate authorities it was checked against.
bool is_about_certificate(int curl_code);

// The user's form of a failure: the error's text with every hidden text
// replaced by "_", a line break after every ":", and with a certificate
// file an empty line and "Certificate: " with it.
std::string failure_text(std::string error, const std::vector<std::string>& hidden,
                         const std::optional<std::string>& certificate = std::nullopt);

// The certificate-authority file the HTTP client verifies against.
std::string certificate_file();

// The address with its fourth "/"-piece (path and query) replaced by "_".
std::string redacted(std::string_view url);
// The address's fourth "/"-piece onwards: path and query without the
// leading "/"; empty when there is none.
std::string path_and_query(std::string_view url);

// Percent-encoding of a query value: everything but letters, digits,
// "-._~" and "@".
std::string percent_encode(std::string_view value);

} // namespace http_fetch
