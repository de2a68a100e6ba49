/*
 * Fetches a short text file over HTTP and turns its first line into a build number, returned as a
 * two-element array. The registration object ties job_name to get_version, so the job from
 * get_version_job leads there. get_version calls _get_version_safe, which builds the address from
 * build kind, system and machine and hands it to fetch_version. An unanswered request or an
 * unreadable body ends as number 0, while an exception becomes an "ERROR" record carrying its
 * text.
 */
#include "window/version_check.h"

#include "base/debug.h"
#include "base/error_report.h"
#include "runtime/multiprocessing_pool.h"
#include "stations/http_fetch.h"
#include "base/version.h"

#include <fmt/format.h>

#include <optional>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace version_check {
namespace {

// A version file is one short line; more than this is not read.
constexpr std::size_t max_body_bytes = 1 << 20;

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
    // An empty name after a failed uname matches no known system, so a release build then asks for
    // ostrela_other.version.
    return ::uname(&u) == 0 ? std::string(u.sysname) : std::string();
#endif
}

// Takes an unsigned char because 0x85 in a signed char would be negative and match nothing.
bool is_line_break(unsigned char c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x85;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || is_line_break(c) || c == 0xa0 || c == 0x1f; }

// The plus sign turns the captureless lambda into a plain function pointer.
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
    // Anything but x86_64, an empty machine name included, gets the arm64 file.
    if (system == "Darwin")
        return machine == "x86_64" ? "/software/ostrela_darwin_x86_64.version" : "/software/ostrela_darwin_arm64.version";
    return "/software/ostrela_other.version";
}

std::string version_file_url()
{
    return std::string("https://") + version::maker_web_host +
           version_file_path(version::is_release, system_name(), machine_name());
}

// For example " +1_234 \nnotes" gives 1234, while "12a", "_1", "1_" and "1__2" give none.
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
    // An underscore is skipped only between two digits, so the last character of the number is a
    // digit.
    for (; i < e; ++i) {
        const char c = body[i];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '_' && !digits.empty() && i + 1 < e && body[i + 1] >= '0' && body[i + 1] <= '9')
            continue;
        else
            return std::nullopt;
    }
    // Eighteen digits always fit a long long, so stoll cannot overflow below; leading zeros count
    // towards the limit.
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    const long long value = std::stoll(digits);
    return negative ? -value : value;
}

Record fetch_version(const std::string& url)
{
    debug::debug_print("Downloading " + url + " ...");
    http_fetch::Request request;
    request.url = url;
    request.connect_timeout_s = 10;
    request.read_timeout_s = 10;
    request.max_body_bytes = max_body_bytes;
    const auto response = http_fetch::get(request);
    if (!response.answered)
        return Record::array({"VERSION", 0});
    const auto number = read_version_body(response.body);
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
        // The fixed prefix keeps the text from being empty, which back() requires.
        if (text.back() != '\n')
            text += '\n';
        debug::debug_print(text);
        return Record::array({"ERROR", text});
    }
}

} // namespace version_check
