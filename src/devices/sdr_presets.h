// Receiver presets: named receiver configurations in live_presets.json, and
// the summaries and suggested names of the preset list.
//
// A preset is {"name", "device", "settings"}; its settings are the
// configuration without the station's recording keys. Every operation reads
// the file anew; a write replaces it whole (temporary file, then rename).
#pragma once

#include "base/store_file.h"

#include "base/json_value.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdr_presets {

using Settings = json_value::Json;
using Preset = json_value::Json;
using Presets = std::vector<Preset>;

inline constexpr const char* NAME_KEY = "name";
inline constexpr const char* DEVICE_KEY = "device";
inline constexpr const char* SETTINGS_KEY = "settings";
inline constexpr std::array<const char*, 4> SUMMARY_TITLES = {"SDR", "Range (MHz)", "Analysis", "Calibration"};
inline constexpr const char* MISSING = "-";

// Python's str.strip(): white space off both ends, nothing else (a
// byte-order mark is no white space).
std::string trimmed(std::string_view text);

// The configuration without the recording keys, in its order.
Settings preset_settings(const Settings& configuration);
Preset make_preset(const std::string& name, const std::string& device_key, const Settings& configuration);

// The stored presets; empty when there is no file or it is no list.
Presets get_presets();
// Writes the list whole. A file that does not read as a list is kept first
// as "live_presets_corrupted<n>.json". Throws std::system_error.
void save_presets(const Presets& presets);
// A file that does not read as a list: an empty list saved now, the file
// kept aside first; where it is kept; none when there is no such file.
std::optional<store_file::KeptAside> keep_damaged_file();
// The first preset whose name equals `name` trimmed, without regard to case,
// in the list given (by reference: a long list is not copied) or stored.
std::optional<Preset> find_preset(std::string_view name, const Presets& presets);
std::optional<Preset> find_preset(std::string_view name, const std::optional<Presets>& presets = std::nullopt);
// Stores the configuration under the name (in place of one of that name).
Presets save_preset(const std::string& name, const std::string& device_key, const Settings& configuration);
Presets delete_preset(std::string_view name);
// Whether this build has the preset's device.
bool is_supported(const Preset& preset);

// The presets in a file's text, as get_presets shapes them (the fuzz entry).
Presets parse_presets(std::string_view text);
// The file's text for a list of presets: one space per level, ASCII only.
std::string format_presets(const Presets& presets);

// SDR, Range (MHz), Analysis, Calibration of a preset.
std::array<std::string, 4> summary(const Preset& preset);
// A name for the configuration that no preset of the list has.
std::string suggest_name(const std::string& device_key, const Settings& configuration, const Presets& presets);
std::string suggest_name(const std::string& device_key, const Settings& configuration,
                         const std::optional<Presets>& presets = std::nullopt);
// The loaded preset's name while the configuration is still its setup, else a suggestion.
std::string name_for_saving(const std::string& preset_name, const std::string& device_key,
                            const Settings& configuration, const Presets& presets);
std::string name_for_saving(const std::string& preset_name, const std::string& device_key,
                            const Settings& configuration, const std::optional<Presets>& presets = std::nullopt);

// Band, receiver, "-dv" and bits, before any number.
std::string _name_base(const std::string& device_key, const Settings& configuration);

namespace detail {
// How many preset names the lookups have compared so far in this process (tests).
std::size_t names_read();
}  // namespace detail

}  // namespace sdr_presets
