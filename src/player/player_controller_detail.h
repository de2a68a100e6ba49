// Helpers the parts of the player controller share.
#pragma once

#include "base/preferences.h"

#include <string>
#include <string_view>

namespace player_controller::detail {

// A text setting; the default when the stored value is not a string.
inline std::string stored_text(std::string_view section, std::string_view key)
{
    return preferences::get_pref_checked(section, key, [](const auto& v) { return v.is_string(); }).get<std::string>();
}

} // namespace player_controller::detail
