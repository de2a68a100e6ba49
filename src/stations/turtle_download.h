// Fetches the MWLIST database once, with the member's account, into
// turtle.txt. Reads no preferences, so it runs in a pool worker as well.
#pragma once

#include "runtime/multiprocessing_pool.h"
#include "stations/download_failure.h"

#include <string>

namespace turtle_download {

using download_failure::DownloadResult;

// The pool job that runs download() with {"user", "omid"}.
inline constexpr const char* JOB_NAME = "turtle_download.download";
multiprocessing_pool::Job download_job(const std::string& user, const std::string& omid);

// Scheme and host of the MWLIST service; OSTRELA_MWLIST_SERVICE replaces it
// (a test server).
std::string service_address();
// The service's address, "/get_turtle.php?omid=", the OMID, "&email=" and the
// e-mail address, both percent-encoded.
std::string request_address(const std::string& user, const std::string& omid);

// At most two attempts; (true, "") or (false, the second attempt's message).
DownloadResult download(const std::string& user, const std::string& omid);

// One attempt: fetch, check that the body is an MWLIST database, write it
// (CR LF as LF) over dest_path, wait until it opens.
DownloadResult _mwlist_download(const std::string& url, const std::filesystem::path& dest_path,
                                const std::vector<std::string>& hidden);

} // namespace turtle_download
