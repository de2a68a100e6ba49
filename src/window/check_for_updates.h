// Once a UTC day: fetch the maker's version file in the background and, when
// the user agreed, announce a newer build. Asks for that agreement while the
// preference update/enable is still "ask". GUI thread.
#pragma once

#include "base/json_value.h"

namespace check_for_updates {

// Starts the daily check and the question; called once per start.
void run();
// Clock callback: asks whether the user wants to be told of new versions.
void _on_ask_update_check(double dt = 0);
// The background task's callback: announces a newer build.
void get_version_result(const json_value::Json& version_data);

} // namespace check_for_updates
