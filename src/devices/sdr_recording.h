// The station's recording destination: eleven settings stored once (section
// "sdr", key "recording"), their check against a receiver's byte rate and the
// live_recording block of the player settings.
#pragma once

#include "recordings/radio_iq_writer.h"

#include "base/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdr_recording {

using Settings = json_value::Json;

const Settings& DEFAULTS();
// The keys of DEFAULTS.
const std::vector<std::string>& KEYS();
bool is_key(std::string_view key);

inline constexpr const char* PREFERENCE_KEY = "recording";
inline constexpr const char* LIMIT_MODE_KEY = "recording_limit_mode";
inline constexpr const char* FULL_ACTION_KEY = "recording_full_action";

inline constexpr const char* MODE_RAM_BUFFER = "ram_buffer";
inline constexpr const char* MODE_BUFFER = "buffer";
inline constexpr const char* MODE_NORMAL = "normal";
// (mode, label) in the order offered.
inline constexpr radio_iq_writer::Choice MODES[] = {{MODE_RAM_BUFFER, "Analysis Buffer in RAM"},
                                 {MODE_BUFFER, "Analysis Buffer"},
                                 {MODE_NORMAL, "Normal Storage"}};

inline constexpr double FILE_MINUTES_MIN = 0.5;
inline constexpr double FILE_MINUTES_MAX = 60.0;
inline constexpr double LIMIT_MIN_GB = 1.0;
inline constexpr double RAM_LIMIT_FRACTION = 0.75;
inline constexpr double RAM_FILE_SECONDS_MIN = 10.0;
inline constexpr int RAM_BUFFER_FILES = radio_iq_writer::RAM_BUFFER_FILES;
inline constexpr double RAM_MARGIN_SECONDS = radio_iq_writer::RAM_MARGIN_SECONDS;

// DEFAULTS under the stored settings (only KEYS); a non-empty store without
// buffer_in_ram reads it false.
Settings get_settings();
// Stores the KEYS entries of `settings`, replacing what was stored.
void save_settings(const Settings& settings);
// Lifts recording keys out of older per-device settings once; true when it stored.
bool migrate_from_device_settings(const Settings& device_settings, const std::string& preferred_key = "");

// "normal", "ram_buffer" or "buffer", from the two flags.
std::string mode(const Settings& settings);
// Sets the flags for `selected`; buffer_in_ram is kept while normal storage is chosen.
void set_mode(Settings& settings, std::string_view selected);
// A stored setting as a finite number; `fallback` for anything else,
// typed "nan" and "inf" included.
double _number(const Settings& value, double fallback);

bool buffer_in_ram(const Settings& settings);
// The live temporary directory.
std::string ram_buffer_folder();
// The folder of the analysis buffer the settings select, also while normal storage is in use.
std::string buffer_folder(const Settings& settings);
std::string active_folder(const Settings& settings);
std::string active_title(const Settings& settings);
bool uses_free_space(const Settings& settings);
std::string full_action(const Settings& settings);

// First unusable recording setting for a receiver writing bytes_per_second
// (0 skips the checks that need the rate), or none.
std::optional<std::string> validate_settings(const Settings& settings, double bytes_per_second = 0.0);

// Minutes of I/Q a limit holds at the rate; none without a limit or a rate.
std::optional<double> limit_minutes(const Settings& limit_gb, double bytes_per_second);
// Bytes of a RAM buffer whose files hold `file_seconds` each.
double ram_limit_for_file_seconds(double file_seconds, double bytes_per_second);
std::optional<double> ram_file_minutes(const Settings& limit_gb, double bytes_per_second);
// "5 files" or "5 files of <minutes_text> each".
std::string ram_file_text(const Settings& limit_gb, double bytes_per_second);
// "5.0 min", "12 min", "1,500 min (25.0 h)".
std::string minutes_text(double minutes);
// The message when a RAM buffer of `limit_gb` takes more than its share of
// the installed memory; none when it fits or the memory is not known.
std::optional<std::string> ram_share_message(const std::string& lower_title, double limit_gb,
                                             std::optional<std::uint64_t> installed_bytes);

// The live_recording block.
Settings get_player_settings(const Settings& settings, int iq_bits, const std::string& name_prefix);

}  // namespace sdr_recording
