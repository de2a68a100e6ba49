/*
 * Performs one blocking HTTP or HTTPS exchange through libcurl and returns the outcome as a
 * Response. The functions get and post both lead to perform, which takes the library's calls from
 * curl_api, makes a new handle for each request and lets two callbacks watch the transfer: collect
 * gathers the body up to a limit, watch_idle ends a stalled one. Both callbacks can only abort, so
 * each leaves a flag in its struct (Sink, Idle) that perform reads afterwards to tell the real
 * cause. Failure messages from perform go through failure_text, which masks the request's hidden
 * texts. The remaining functions encode form data and cut or mask addresses.
 */
#include "stations/http_fetch.h"

#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/shared_library.h"
#include "os/osapi_user_agent.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <memory>

namespace http_fetch {

namespace {

// The calls of libcurl's easy interface, resolved by name: the program does
// not link the library, so a start pays nothing for it.
struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    void (*easy_cleanup)(CURL*);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    const char* (*url_strerror)(CURLUcode);
    void (*url_cleanup)(CURLU*);
};

// The table of resolved calls, or null when there is none, so callers test the pointer before
// using it. The unary plus turns each captureless lambda into a plain function pointer.
const CurlApi* curl_api()
{
    return shared_library::functions<CurlApi>(
        {"libcurl.so.4", "libcurl.4.dylib"},
        +[](const shared_library::Library& library, CurlApi& api) {
            library.resolve(api.easy_init, "curl_easy_init");
            library.resolve(api.easy_setopt, "curl_easy_setopt");
            library.resolve(api.easy_perform, "curl_easy_perform");
            library.resolve(api.easy_getinfo, "curl_easy_getinfo");
            library.resolve(api.easy_strerror, "curl_easy_strerror");
            library.resolve(api.easy_cleanup, "curl_easy_cleanup");
            library.resolve(api.url, "curl_url");
            library.resolve(api.url_set, "curl_url_set");
            library.resolve(api.url_strerror, "curl_url_strerror");
            library.resolve(api.url_cleanup, "curl_url_cleanup");
        },
        +[](const std::string& why) { debug::debug_print(why); });
}

// The state collect works on: body points into the Response being filled, and too_large tells an
// abort for size from other write errors.
struct Sink {
    std::string* body;
    std::size_t limit;
    bool too_large = false;
};

// libcurl's write callback, which may run many times for one answer. Returning fewer bytes than
// were offered makes the transfer fail. A body of exactly the limit is accepted: with a limit of
// 10 and 8 bytes held, 2 more fit and 3 more abort.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* sink = static_cast<Sink*>(target);
    const std::size_t n = size * count;
    if (sink->body->size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // ends the transfer with an error
    }
    sink->body->append(data, n);
    return n;
}

// The read time-out: the transfer ends when no byte came or went for this
// long (libcurl's progress calls come at least once a second).
struct Idle {
    std::chrono::duration<double> limit;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    curl_off_t down = 0;
    curl_off_t up = 0;
    bool expired = false;
};

// libcurl's progress callback; a non-zero return aborts the transfer. The counters are compared
// for difference rather than growth, so a counter that starts over also counts as activity.
int watch_idle(void* target, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto* idle = static_cast<Idle*>(target);
    const auto now = std::chrono::steady_clock::now();
    if (down != idle->down || up != idle->up) {
        idle->down = down;
        idle->up = up;
        idle->last = now;
        return 0;
    }
    idle->expired = now - idle->last > idle->limit;
    return idle->expired ? 1 : 0;
}

void replace_all(std::string& text, const std::string& what, const std::string& with)
{
    // An empty text is found at every position, so the loop would not get through the string
    // properly.
    if (what.empty())
        return;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Whole mebibytes, rounded down: 10485760 gives "10 MiB", and so does anything below 11 MiB.
std::string mebibytes(std::size_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

} // namespace

// Tells a missing network from a server that could be reached but failed. A time-out counts as no
// connection only if none had been established; os_errno matters only for a failed connect.
bool is_no_connection(int curl_code, long os_errno, bool connected)
{
    switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return true;
    case CURLE_COULDNT_CONNECT:
        // a server that refuses has answered
        return os_errno != ECONNREFUSED;
    case CURLE_OPERATION_TIMEDOUT:
        return !connected;
    default:
        return false;
    }
}

std::string certificate_file()
{
    // Worked out once, on the first call, and kept for the life of the program.
    static const std::string path = [] {
        const CurlApi* api = curl_api();
        if (!api)
            return std::string("(none)");
        std::unique_ptr<CURL, void (*)(CURL*)> curl(api->easy_init(), api->easy_cleanup);
        char* info = nullptr;
        // The text belongs to libcurl, so it is copied into a string before the handle is cleaned
        // up.
        if (curl && api->easy_getinfo(curl.get(), CURLINFO_CAINFO, &info) == CURLE_OK && info)
            return std::string(info);
        return std::string("(the system's default)");
    }();
    return path;
}

bool is_about_certificate(int curl_code)
{
    switch (curl_code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
        return true;
    default:
        return false;
    }
}

// Hidden texts are masked before line breaks are put in after colons, as a hidden text containing
// a colon would no longer match afterwards. The certificate path is added last and stays unmasked
// and unbroken. "a: b" becomes "a:", a line break and " b".
std::string failure_text(std::string error, const std::vector<std::string>& hidden,
                         const std::optional<std::string>& certificate)
{
    for (const auto& text : hidden)
        replace_all(error, text, "_");
    std::string out;
    for (const char c : error) {
        out += c;
        if (c == ':')
            out += '\n';
    }
    return certificate ? out + "\n\nCertificate: " + *certificate : out;
}

std::string path_and_query(std::string_view url)
{
    std::size_t at = 0;
    for (int slash = 0; slash < 3; ++slash) {
        at = url.find('/', at);
        if (at == std::string_view::npos)
            return {};
        ++at;
    }
    const auto end = url.find('/', at);
    return std::string(url.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::string redacted(std::string_view url)
{
    std::size_t at = 0;
    for (int slash = 0; slash < 3; ++slash) {
        at = url.find('/', at);
        if (at == std::string_view::npos)
            return std::string(url);
        ++at;
    }
    const auto end = url.find('/', at);
    return std::string(url.substr(0, at)) + "_" + (end == std::string_view::npos ? "" : std::string(url.substr(end)));
}

std::string percent_encode(std::string_view value) { return helpers::percent_encode(value, "-._~@"); }

// Joins the fields in the order given, repeated names included: a=1 and b=2 give "a=1&b=2". No
// fields give an empty body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += helpers::percent_encode(name, "-._~", true) + "=" + helpers::percent_encode(value, "-._~", true);
    }
    return body;
}

namespace {

// A null form makes a GET. The request and the form must outlive the call, which returns only when
// the transfer has ended.
Response perform(const Request& request, const std::string* form)
{
    Response response;
    // the certificate authorities are named only where the failure is theirs
    const auto failure = [&](const std::string& error, int curl_code = CURLE_OK) {
        return failure_text(error, request.hidden,
                            is_about_certificate(curl_code) ? std::optional(request.ca_file.value_or(certificate_file()))
                                                            : std::nullopt);
    };
    const CurlApi* api = curl_api();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api ? api->easy_init() : nullptr,
                                                api ? api->easy_cleanup : +[](CURL*) {});
    // Covers both a library that did not load and a handle that could not be made; past this point
    // api is not null.
    if (!curl) {
        response.error = failure("The HTTP client (libcurl) is not available.");
        return response;
    }
    // the address as written: no scheme is guessed for one without any
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(api->url(), api->url_cleanup);
    if (!url) {
        response.error = failure("The HTTP client (libcurl) is not available.");
        return response;
    }
    if (const CURLUcode refused = api->url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0)) {
        response.error = failure(fmt::format("URL rejected: {} ({})", api->url_strerror(refused),
                                             api->easy_strerror(CURLE_URL_MALFORMAT)));
        return response;
    }
    const std::string user_agent = request.user_agent.value_or(osapi_user_agent::get_user_agent_string());
    char error_buffer[CURL_ERROR_SIZE] = {};
    Sink sink{&response.body, request.max_body_bytes};
    // easy_setopt is variadic and converts nothing, so each value must already have the type its
    // option expects. That is why numbers are written as 1L or cast to long.
    const auto set = [&](CURLoption option, auto value) { api->easy_setopt(curl.get(), option, value); };
    set(CURLOPT_CURLU, url.get());
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_s * 1000));
    // The idle clock starts here, so time spent on the name look-up and on connecting counts as
    // well.
    Idle idle{std::chrono::duration<double>(request.read_timeout_s)};
    set(CURLOPT_XFERINFOFUNCTION, &watch_idle);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&idle));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_WRITEFUNCTION, &collect);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (request.ca_file)
        set(CURLOPT_CAINFO, request.ca_file->c_str());
    // libcurl does not copy the form data but reads it during the transfer. Setting the fields
    // also makes the request a POST, even for an empty form.
    if (form) {
        set(CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
        set(CURLOPT_POSTFIELDS, form->c_str());
    }
    if (request.basic_auth) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_USERNAME, request.basic_auth->first.c_str());
        set(CURLOPT_PASSWORD, request.basic_auth->second.c_str());
    }
    const CURLcode code = api->easy_perform(curl.get());
    // Success means an answer arrived whole, whatever its status: a 404 also ends here, with its
    // body and status for the caller to judge.
    if (code == CURLE_OK) {
        response.answered = true;
        api->easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }
    // A part of the body may have arrived before the failure; callers get none of it.
    response.body.clear();
    // The flags of the callbacks are asked before the curl code, which would only report a write
    // error or an abort by a callback.
    if (sink.too_large) {
        response.error =
            failure(fmt::format("The answer is larger than {} and was not taken.", mebibytes(request.max_body_bytes)));
        return response;
    }
    long os_errno = 0;
    api->easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &os_errno);
    curl_off_t connect_time = 0;
    api->easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connect_time);
    if (idle.expired) {
        // The connect time stays 0 until a connection is made, so a stall before that counts as no
        // connection.
        response.no_connection = connect_time <= 0;
        response.error = failure(fmt::format("No data for {} seconds ({})", request.read_timeout_s,
                                             api->easy_strerror(CURLE_OPERATION_TIMEDOUT)));
        return response;
    }
    response.no_connection = is_no_connection(code, os_errno, connect_time > 0);
    // The buffer holds the detailed message when libcurl wrote one; otherwise the general text for
    // the code stands in. Only this failure hands its code on, so only here can the certificate
    // file be named.
    std::string text = error_buffer[0] ? error_buffer : api->easy_strerror(code);
    response.error = failure(fmt::format("{} ({})", text, api->easy_strerror(code)), code);
    return response;
}

} // namespace

Response get(const Request& request) { return perform(request, nullptr); }

Response post(const Request& request, const std::string& form) { return perform(request, &form); }

} // namespace http_fetch
