/*
 * Fetches a schedule over HTTP, replaces the local copy and words the failures. two_attempts()
 * runs the caller's attempt, which can combine get(), the failure texts and store(), and repeats
 * it once if it fails. Nothing is kept between calls.
 */
#include "stations/schedule_download.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "stations/list_file.h"

#include <system_error>

namespace schedule_download {

http_fetch::Response get(const std::string& url, std::size_t max_body_bytes)
{
    http_fetch::Request request;
    request.url = url;
    request.connect_timeout_s = 3.05;
    request.read_timeout_s = 120;
    request.max_body_bytes = max_body_bytes;
    return http_fetch::get(request);
}

download_failure::Message request_failure(const http_fetch::Response& response)
{
    return download_failure::message_for(response.no_connection, response.error);
}

DownloadResult status_failure(const std::string& title, long status)
{
    return failure("The " + title + " server answered with HTTP status " + std::to_string(status) + ".");
}

DownloadResult failure(const std::string& text) { return {false, {text, false}}; }

std::optional<std::string> write_over(const std::filesystem::path& destination, std::string_view bytes)
{
    // The destination is replaced by commit(); a failure before it leaves the old file.
    // std::system_error becomes text here, other exceptions pass on.
    try {
        atomic_file::AtomicFile file(destination);
        file.write(bytes);
        file.commit();
    } catch (const std::system_error& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> store(const std::filesystem::path& destination, std::string_view bytes)
{
    if (auto failure = write_over(destination, bytes))
        return failure;
    // A failure here means the new bytes are already in place but the file could not be opened
    // again.
    return list_file::wait_readable(destination);
}

DownloadResult two_attempts(const std::string& url, const std::function<DownloadResult()>& attempt)
{
    debug::debug_print("Downloading " + url + " ...");
    DownloadResult result = attempt();
    if (!result.success) {
        debug::debug_print("Downloading " + url + " failed once.");
        // The first failure's message is overwritten here, and the attempt has to stand being run
        // twice.
        result = attempt();
    }
    if (!result.success) {
        debug::debug_print("Downloading " + url + " failed twice.");
        return result;
    }
    debug::debug_print("Downloading " + url + " successful.");
    return {true, {}};
}

// Bytes of 0x80 and above match none of the ranges, whether char is signed or not, so no UTF-8
// character is cut.
std::string stripped(std::string_view text)
{
    // ASCII white space only: the address is UTF-8
    const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
    while (!text.empty() && white(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && white(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace schedule_download
