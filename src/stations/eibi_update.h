// Keeps the EiBi schedule at most three days old: a background download
// when the Database panel lists its stations and the file is missing or
// too old, the foreground update of the Frequency Lists page and its
// last-update text. GUI thread, except the download half of the foreground
// update.
#pragma once

#include "stations/update_task.h"

#include <chrono>

namespace eibi_update {

inline constexpr const char* DATABASE_NAME = "eibi";
inline constexpr std::chrono::seconds UPDATE_INTERVAL{3 * 24 * 3600};

// The EiBi schedule's update.
update_task::ListUpdate& update();

} // namespace eibi_update
