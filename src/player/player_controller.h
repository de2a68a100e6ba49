// The player controller's per-frequency player settings: one entry per
// channel frequency that has been listened to, kept in player_parameters.json
// in the program data folder.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace player_controller {

// The channel frequency in kHz in fixed-point notation with one decimal:
// 1000 → "1000.0", 7123.45 → "7123.4" (the binary value rounded).
std::string player_parameters_key(double frequency_khz);

// Map from frequency key to entry, in the order the keys were loaded or first
// used. Entries are JSON objects shared by reference: whoever was handed an
// entry writes the user's changes straight into it. Entries are never removed.
class PlayerParameters {
public:
    using Entry = nlohmann::ordered_json;

    // The entry of the channel, made empty on first use.
    std::shared_ptr<Entry> entry(double frequency_khz);
    std::size_t size() const { return entries_.size(); }

    // Throws std::invalid_argument unless the document is an object of objects.
    static PlayerParameters from_json(const nlohmann::ordered_json& document);
    nlohmann::ordered_json to_json() const;

private:
    std::vector<std::pair<std::string, std::shared_ptr<Entry>>> entries_;
};

struct LoadedPlayerParameters {
    PlayerParameters player_parameters;
    // Where a damaged file was moved aside; the map is then empty.
    std::optional<std::filesystem::path> moved_aside;
};

// Reads player_parameters.json; a missing file gives an empty map. A file that
// cannot be read, is not JSON or is not an object of objects is renamed to
// player_parameters_corrupted<n>.json and the map is empty; a failed rename
// throws std::system_error naming the file.
LoadedPlayerParameters load_player_parameters();

// Writes the whole map through a temporary file renamed over
// player_parameters.json; throws std::system_error naming the file.
void save_player_parameters(const PlayerParameters& player_parameters);

} // namespace player_controller
