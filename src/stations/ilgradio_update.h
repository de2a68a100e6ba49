// Keeps the selected ILGRadio list at most a week old: a background download
// when the Database panel uses the list and its file is missing or too old,
// the foreground update of the Frequency Lists page and its last-update text.
// GUI thread, except the download half of the foreground update.
#pragma once

#include "stations/update_task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ilgradio_update {

// The selected list type (preference credentials_ilgradio/list).
std::string get_list_type();
// "ilgradio " and the list type.
std::string _database_name(const std::string& list_type);

// "never" or the list file's date, with the note on a failed latest attempt.
std::string get_ilgradio_date_info(const std::optional<std::string>& list_type = std::nullopt);

// Queues a background download when the selected list is missing or too old
// and a login is set; the callback runs after a successful one, while its
// receiver lives.
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);
// The background download's result.
void ilgradio_download_result(const download_failure::DownloadResult& result);
// Update Now in the calling thread, or in its two halves: the download (any
// thread), then its result remembered (GUI thread).
download_failure::DownloadResult run_foreground();
std::function<download_failure::DownloadResult()> foreground_download();
download_failure::DownloadResult foreground_done(const download_failure::DownloadResult& result);

// The update behind these (tests look at its state).
update_task::ListUpdate& update();

} // namespace ilgradio_update
