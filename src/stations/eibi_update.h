// Keeps the EiBi schedule at most three days old: a background download
// when the Database panel lists its stations and the file is missing or
// too old, the foreground update of the Frequency Lists page and its
// last-update text. GUI thread, except the download half of the foreground
// update.
#pragma once

#include "stations/download_failure.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace eibi_update {

using download_failure::DownloadResult;

inline constexpr const char* DATABASE_NAME = "eibi";
inline constexpr std::chrono::seconds UPDATE_INTERVAL{3 * 24 * 3600};

// "never" or the file's date, with the note on a failed latest attempt.
std::string get_eibi_date_info();

// The foreground update: the download of the address stored now, runnable
// on any thread; then its result handed back on the GUI thread.
std::function<DownloadResult()> foreground_download();
DownloadResult foreground_done(const DownloadResult& result);
// Both halves in the calling thread.
DownloadResult run_foreground();

// Queues a background download when the schedule is missing or more than
// three days old and its address is set; after a successful one the
// schedule reloads and the callback is called, while its receiver lives.
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);

// The background task's callback.
void eibi_download_result(const DownloadResult& result);

namespace detail {
bool download_running();
void reset();
} // namespace detail

} // namespace eibi_update
