// Fetches an ILGRadio list once, with the subscriber's login, and copies
// the archive's csv member into the list file. download_list reads no
// preferences, so it runs in a pool worker as well.
#pragma once

#include "runtime/multiprocessing_pool.h"
#include "stations/download_failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ilgradio_download {

using download_failure::DownloadResult;

// A member above this is refused.
inline constexpr std::uint64_t MAX_MEMBER_BYTES = std::uint64_t{512} << 20;

// The pool job that runs download_list() with {"list_type", "user", "password"}.
inline constexpr const char* JOB_NAME = "ilgradio_download.download_list";
multiprocessing_pool::Job download_list_job(const std::string& list_type, const std::string& user,
                                            const std::string& password);

// Scheme and host of the ILGRadio service; OSTRELA_ILGRADIO_SERVICE
// replaces it (a test server).
std::string service_address();
// The address of list "A" or "B"; none for another list type.
std::optional<std::string> download_url(const std::string& list_type);

// The selected list with the stored login.
DownloadResult download();
// At most two attempts.
DownloadResult download_list(const std::string& list_type, const std::string& user, const std::string& password);
// One attempt.
DownloadResult _ilgradio_download(const std::string& url, const std::string& user, const std::string& password,
                                  const std::filesystem::path& dest_path);

// Of the archive's member names, the first whose lower-case form ends in
// ".csv"; none when there is none.
std::optional<std::size_t> pick_member(const std::vector<std::string>& names);

// Copies the picked member of the archive into dest_path through a
// temporary file; the list is replaced only by a member that begins with
// "FREQkhz;". Returns the failure text, none on success.
std::optional<std::string> unpack_list(std::string_view archive, const std::filesystem::path& dest_path);

} // namespace ilgradio_download
