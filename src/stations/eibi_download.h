// Fetches the EiBi schedule from the address the user set into
// eibi_schedule.csv once its first line is the column header, then EiBi's
// code tables (README.TXT beside it) into eibi_codes.txt, which can never
// fail the download. Reads no preferences except in download(), so it runs
// in a pool worker as well.
#pragma once

#include "runtime/multiprocessing_pool.h"
#include "stations/download_failure.h"
#include "stations/http_fetch.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace eibi_download {

using download_failure::DownloadResult;

inline constexpr const char* _CODES_FILENAME = "README.TXT";
// Code tables above this are refused.
inline constexpr std::size_t MAX_CODES_BYTES = std::size_t{4} << 20;

// The pool job that runs download_url() with {"url"}.
inline constexpr const char* JOB_NAME = "eibi_download.download_url";
multiprocessing_pool::Job download_url_job(const std::string& url);

// At most two attempts, then the code tables once; (true, "") or (false,
// the second attempt's message). An empty address (after trimming) fails at
// once, with no request.
DownloadResult download_url(const std::string& url);
// download_url() of the stored address (preference eibi/url).
DownloadResult download();

// "README.TXT" resolved against the schedule's address (RFC 3986): the last
// path segment replaced, query and fragment dropped.
std::string codes_url(const std::string& address);

// The answer, or none and the failure message.
std::pair<std::optional<http_fetch::Response>, download_failure::Message> _get(const std::string& url,
                                                                               std::size_t max_body_bytes);
// One attempt: fetch, check the header line, store over dest_path.
DownloadResult _eibi_download(const std::string& url, const std::filesystem::path& dest_path);
// The code tables into dest_path; false (with a debug line) when not stored.
bool _codes_download(const std::string& url, const std::filesystem::path& dest_path);

} // namespace eibi_download
