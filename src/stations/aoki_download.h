// Fetches the AOKI schedule archive from the address the user set and
// stores the archive member that is the fixed-column listing (the one whose
// second line is the column header) as aoki_schedule.txt. Reads no
// preferences except in download(), so it runs in a pool worker as well.
#pragma once

#include "runtime/multiprocessing_pool.h"
#include "stations/download_failure.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace aoki_download {

using download_failure::DownloadResult;

// A listing member above this is refused.
inline constexpr std::uint64_t MAX_MEMBER_BYTES = std::uint64_t{64} << 20;

// The pool job that runs download_url() with {"url"}.
inline constexpr const char* JOB_NAME = "aoki_download.download_url";
multiprocessing_pool::Job download_url_job(const std::string& url);

// At most two attempts; (true, "") or (false, the second attempt's message).
// An empty address (after trimming) fails at once, with no request.
DownloadResult download_url(const std::string& url);
// download_url() of the stored address (preference aoki/url).
DownloadResult download();

// One attempt: fetch, pick the listing, store it over dest_path.
DownloadResult _aoki_download(const std::string& url, const std::filesystem::path& dest_path);
// The bytes of the first ".txt" member (any case) whose second line is the
// listing's header; none when no member is. Throws zip_memory::ZipError for
// a body that is no archive, a damaged member or one above MAX_MEMBER_BYTES.
std::optional<std::string> _extract_schedule(std::string_view content);

} // namespace aoki_download
