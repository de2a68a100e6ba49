#include "window/version_check.h"

#include "base/debug.h"
#include "base/error_report.h"
#include "base/shared_library.h"
#include "runtime/multiprocessing_pool.h"
#include "os/osapi_user_agent.h"
#include "base/version.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace version_check {
namespace {

// A version file is one short line; more than this is not read.
constexpr std::size_t max_body_bytes = 1 << 20;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* body = static_cast<std::string*>(target);
    const std::size_t n = size * count;
    if (body->size() + n > max_body_bytes)
        return 0;  // ends the transfer with an error
    body->append(data, n);
    return n;
}

std::string machine_name()
{
#ifdef _WIN32
    return "AMD64";
#else
    struct utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
#endif
}

std::string system_name()
{
#ifdef _WIN32
    return "Windows";
#else
    struct utsname u{};
    return ::uname(&u) == 0 ? std::string(u.sysname) : std::string();
#endif
}

// The calls of libcurl's easy interface, resolved by name.
struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    void (*easy_cleanup)(CURL*);
};

// libcurl loaded at the first fetch of this process; none, with the reason
// in the debug log, when the system lacks it.
const CurlApi* curl_api()
{
    return shared_library::functions<CurlApi>(
        {"libcurl.so.4", "libcurl.4.dylib"},
        +[](const shared_library::Library& library, CurlApi& api) {
            library.resolve(api.easy_init, "curl_easy_init");
            library.resolve(api.easy_setopt, "curl_easy_setopt");
            library.resolve(api.easy_perform, "curl_easy_perform");
            library.resolve(api.easy_cleanup, "curl_easy_cleanup");
        },
        +[](const std::string& why) { debug::debug_print(why); });
}

bool is_line_break(unsigned char c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x85;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || is_line_break(c) || c == 0xa0 || c == 0x1f; }

const multiprocessing_pool::JobRegistration registration(job_name, +[](const Record&) -> Record {
    return get_version();
});

} // namespace

multiprocessing_pool::Job get_version_job() { return multiprocessing_pool::Job{job_name}; }

std::string version_file_path(bool is_release, const std::string& system, const std::string& machine)
{
    if (!is_release)
        return "/software/softwaretest.version";
    if (system == "Windows")
        return "/software/ostrela.version";
    if (system == "Linux")
        return "/software/ostrela_linux.version";
    if (system == "Darwin")
        return machine == "x86_64" ? "/software/ostrela_darwin_x86_64.version" : "/software/ostrela_darwin_arm64.version";
    return "/software/ostrela_other.version";
}

std::string version_file_url()
{
    return std::string("https://") + version::maker_web_host +
           version_file_path(version::is_release, system_name(), machine_name());
}

std::optional<long long> read_version_body(const std::string& body)
{
    std::size_t end = 0;
    while (end < body.size() && !is_line_break(static_cast<unsigned char>(body[end])))
        ++end;
    std::size_t b = 0, e = end;
    while (b < e && is_space(static_cast<unsigned char>(body[b])))
        ++b;
    while (e > b && is_space(static_cast<unsigned char>(body[e - 1])))
        --e;
    std::string digits;
    std::size_t i = b;
    bool negative = false;
    if (i < e && (body[i] == '+' || body[i] == '-'))
        negative = body[i++] == '-';
    for (; i < e; ++i) {
        const char c = body[i];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '_' && !digits.empty() && i + 1 < e && body[i + 1] >= '0' && body[i + 1] <= '9')
            continue;
        else
            return std::nullopt;
    }
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    const long long value = std::stoll(digits);
    return negative ? -value : value;
}

Record fetch_version(const std::string& url)
{
    debug::debug_print("Downloading " + url + " ...");
    const std::string user_agent = osapi_user_agent::get_user_agent_string();
    const CurlApi* api = curl_api();
    if (!api)
        return Record::array({"VERSION", 0});
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api->easy_init(), api->easy_cleanup);
    if (!curl)
        return Record::array({"VERSION", 0});
    std::string body;
    const auto set = [&](CURLoption option, auto value) { api->easy_setopt(curl.get(), option, value); };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT, 10L);
    // Ten seconds without any data ends the transfer.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, 10L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &collect);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
    if (api->easy_perform(curl.get()) != CURLE_OK)
        return Record::array({"VERSION", 0});
    const auto number = read_version_body(body);
    if (!number)
        return Record::array({"VERSION", 0});
    debug::debug_print(fmt::format("Download successful, available version is {}", *number));
    return Record::array({"VERSION", *number});
}

Record _get_version_safe() { return fetch_version(version_file_url()); }

Record get_version()
{
    try {
        return _get_version_safe();
    } catch (...) {
        std::string text = "Crash in process get_version\n" + error_report::format(std::current_exception());
        if (text.back() != '\n')
            text += '\n';
        debug::debug_print(text);
        return Record::array({"ERROR", text});
    }
}

} // namespace version_check
