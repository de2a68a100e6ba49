// The station's recording destination: eleven settings stored once (section
// "sdr", key "recording"), their check against a receiver's byte rate and the
// live_recording block of the player settings.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdr_recording {

using Settings = nlohmann::ordered_json;

const Settings& DEFAULTS();
// The keys of DEFAULTS.
const std::vector<std::string>& KEYS();
bool is_key(std::string_view key);

inline constexpr double FILE_MINUTES_MIN = 0.5;
inline constexpr double FILE_MINUTES_MAX = 60.0;
inline constexpr double LIMIT_MIN_GB = 1.0;
inline constexpr double RAM_LIMIT_FRACTION = 0.75;
inline constexpr double RAM_FILE_SECONDS_MIN = 10.0;
inline constexpr int RAM_BUFFER_FILES = 5;
inline constexpr double RAM_MARGIN_SECONDS = 2.0;

// DEFAULTS under the stored settings (only KEYS); a non-empty store without
// buffer_in_ram reads it false.
Settings get_settings();
// Stores the KEYS entries of `settings`, replacing what was stored.
void save_settings(const Settings& settings);
// Lifts recording keys out of older per-device settings once; true when it stored.
bool migrate_from_device_settings(const Settings& device_settings, const std::string& preferred_key = "");

bool buffer_in_ram(const Settings& settings);
std::string active_folder(const Settings& settings);
std::string active_title(const Settings& settings);
bool uses_free_space(const Settings& settings);
std::string full_action(const Settings& settings);

// First unusable recording setting for a receiver writing bytes_per_second
// (0 skips the checks that need the rate), or none.
std::optional<std::string> validate_settings(const Settings& settings, double bytes_per_second = 0.0);

// The live_recording block.
Settings get_player_settings(const Settings& settings, int iq_bits, const std::string& name_prefix);

}  // namespace sdr_recording
