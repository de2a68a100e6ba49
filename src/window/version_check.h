// Fetches the maker's version file in a pool worker: the newest build number
// offered for this platform.
#pragma once

#include "runtime/multiprocessing_pool.h"

#include "base/json_value.h"

#include <optional>
#include <string>

namespace version_check {

using Record = json_value::Json;

// Name of the pool job that runs get_version().
inline constexpr const char* job_name = "version_check.get_version";

// The pool job that runs get_version() in a worker.
multiprocessing_pool::Job get_version_job();

// Path of the version file on the maker's web server for a build kind,
// system name and machine name.
std::string version_file_path(bool is_release, const std::string& system, const std::string& machine);
// Full address of this build's version file.
std::string version_file_url();

// The build number on the first line of a version file body (read as
// ISO-8859-1), or none when it holds none.
std::optional<long long> read_version_body(const std::string& body);
// GETs `url` with the User-Agent and a 10 s time-out; ["VERSION", number],
// the number 0 on any failure of the fetch or the content (a system without
// libcurl fails every fetch).
Record fetch_version(const std::string& url);

// ["VERSION", number]; throws only for failures before the fetch.
Record _get_version_safe();
// ["VERSION", number] or ["ERROR", crash text]; never throws.
Record get_version();

} // namespace version_check
