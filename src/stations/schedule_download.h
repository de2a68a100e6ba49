// What the AOKI and EiBi schedule downloads share: the request of a
// schedule address, the texts of a refused answer, storing the bytes over a
// schedule file through a temporary file, and the two attempts with their
// debug lines. Reads no preferences; any thread, any process.
#pragma once

#include "stations/download_failure.h"
#include "stations/http_fetch.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace schedule_download {

using download_failure::DownloadResult;

// A schedule body above this is refused.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{32} << 20;

// One GET of `url` (3.05 s to connect, 120 s without data ends it).
http_fetch::Response get(const std::string& url, std::size_t max_body_bytes = MAX_BODY_BYTES);
// The message of a request that got no answer (a NoConnection where the
// network could not be reached).
download_failure::Message request_failure(const http_fetch::Response& response);
// "The <title> server answered with HTTP status <status>."
DownloadResult status_failure(const std::string& title, long status);
DownloadResult failure(const std::string& text);

// Writes the bytes over `destination` (a temporary file beside it, synced
// and renamed): none, or the failure's text.
std::optional<std::string> write_over(const std::filesystem::path& destination, std::string_view bytes);
// write_over(), then waits until the file opens.
std::optional<std::string> store(const std::filesystem::path& destination, std::string_view bytes);

// At most two attempts, with the lines "Downloading <url> ...", "... failed
// once.", "... failed twice." or "... successful."; the second attempt's
// message when both fail.
DownloadResult two_attempts(const std::string& url, const std::function<DownloadResult()>& attempt);

// The text of a setting, trimmed of white space at both ends.
std::string stripped(std::string_view text);

} // namespace schedule_download
