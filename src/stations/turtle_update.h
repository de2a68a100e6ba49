// Keeps turtle.txt at most a day old: a background download when the
// Database panel looks stations up and the file is missing or too old, the
// foreground update of the MWLIST Setup page and its last-update text.
// GUI thread, except the download half of the foreground update.
#pragma once

#include "stations/download_failure.h"

#include <functional>
#include <memory>
#include <string>

namespace turtle_update {

using download_failure::DownloadResult;

inline constexpr const char* DATABASE_NAME = "turtle";

// "never" or the file's date, with the note on a failed latest attempt.
std::string get_turtle_date_info();

// The foreground update: the download with the account stored now, runnable
// on any thread; then its result handed back on the GUI thread.
std::function<DownloadResult()> foreground_download();
DownloadResult foreground_done(const DownloadResult& result);
// Both halves in the calling thread.
DownloadResult run_foreground();

// Queues a background download when turtle.txt is missing or more than a
// day old and an account is set; after a successful one the list reloads and
// the callback is called, while its receiver lives.
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);

// The background task's callback.
void turtle_download_result(const DownloadResult& result);

namespace detail {
bool download_running();
void reset();
} // namespace detail

} // namespace turtle_update
