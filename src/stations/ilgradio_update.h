// Keeps the selected ILGRadio list at most a week old: a background download
// when the Database panel uses the list and its file is missing or too old,
// the foreground update of the Frequency Lists page and its last-update text.
// GUI thread, except the download half of the foreground update.
#pragma once

#include "stations/download_failure.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ilgradio_update {

using download_failure::DownloadResult;

// The selected list type (preference credentials_ilgradio/list).
std::string get_list_type();
// "ilgradio " and the list type.
std::string _database_name(const std::string& list_type);

std::string get_ilgradio_date_info(const std::optional<std::string>& list_type = std::nullopt);

// The foreground update: the selected list with the login stored now,
// runnable on any thread; then its result handed back on the GUI thread.
std::function<DownloadResult()> foreground_download();
DownloadResult foreground_done(const DownloadResult& result);
DownloadResult run_foreground();

// Queues a background download of the selected list when its file is
// missing or more than 7 days old and a login is set; after a successful one
// that list reloads and the callback is called, while its receiver lives.
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);

void ilgradio_download_result(const DownloadResult& result);

namespace detail {
bool download_running();
void reset();
} // namespace detail

} // namespace ilgradio_update
