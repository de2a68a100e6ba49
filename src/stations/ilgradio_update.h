// Keeps the selected ILGRadio list at most a week old: a background download
// when the Database panel uses the list and its file is missing or too old,
// the foreground update of the Frequency Lists page and its last-update text.
// GUI thread, except the download half of the foreground update.
#pragma once

#include "stations/update_task.h"

#include <optional>
#include <string>

namespace ilgradio_update {

// The selected list type (preference credentials_ilgradio/list).
std::string get_list_type();
// "ilgradio " and the list type.
std::string _database_name(const std::string& list_type);

// "never" or the list file's date, with the note on a failed latest attempt.
std::string get_ilgradio_date_info(const std::optional<std::string>& list_type = std::nullopt);

// The update of the selected list.
update_task::ListUpdate& update();

} // namespace ilgradio_update
