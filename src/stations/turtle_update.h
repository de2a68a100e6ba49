// Keeps turtle.txt at most a day old: a background download when the
// Database panel looks stations up and the file is missing or too old, the
// foreground update of the MWLIST Setup page and its last-update text.
// GUI thread, except the download half of the foreground update.
#pragma once

#include "stations/update_task.h"

namespace turtle_update {

inline constexpr const char* DATABASE_NAME = "turtle";

// The update of turtle.txt.
update_task::ListUpdate& update();

} // namespace turtle_update
