// Keeps the AOKI schedule at most three days old: a background download
// when the Database panel lists its stations and the file is missing or
// too old, the foreground update of the Frequency Lists page and its
// last-update text. GUI thread, except the download half of the foreground
// update.
#pragma once

#include "stations/update_task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace aoki_update {

inline constexpr const char* DATABASE_NAME = "aoki";
inline constexpr std::chrono::seconds UPDATE_INTERVAL{3 * 24 * 3600};

// "never" or the schedule file's date, with the note on a failed latest attempt.
std::string get_aoki_date_info();
// Queues a background download when the file is missing or too old and an
// address is set; the callback runs after a successful one, while its
// receiver lives.
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);
// The background download's result.
void aoki_download_result(const download_failure::DownloadResult& result);
// Update Now in the calling thread, or in its two halves: the download (any
// thread), then its result remembered (GUI thread).
download_failure::DownloadResult run_foreground();
std::function<download_failure::DownloadResult()> foreground_download();
download_failure::DownloadResult foreground_done(const download_failure::DownloadResult& result);

// The update behind these (tests look at its state).
update_task::ListUpdate& update();

} // namespace aoki_update
