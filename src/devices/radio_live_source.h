// Live receiver source: what a running capture can take without a reopen.
#pragma once

#include <nlohmann/json.hpp>

namespace radio_live_source {

// True when two live-settings maps (null or empty read as empty) agree on
// every key but "gains", "agc", "settings" and "deferred_settings", and "agc"
// is in both or in neither.
bool adjustable(const nlohmann::ordered_json& current, const nlohmann::ordered_json& wanted);

}  // namespace radio_live_source
