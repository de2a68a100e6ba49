// The player controller's Qt-free parts: the per-frequency player settings
// kept in player_parameters.json in the program data folder, the audio
// recorder's file names, and the interval a diversity measurement reads.
#pragma once

#include "analysis/data_container.h"
#include "base/helpers.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // The entry under the key, made empty when missing.
    std::shared_ptr<Entry>& slot(const std::string& key);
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

// ---- audio recorder ----

// The name the output stage writes a recording under: the frequency
// ("0531kHz", "999.5kHz", "87.500000MHz" from 30000 kHz on), "__" (the slot
// for a station name), the date as %Y%m%d_%H%M%S, ".wav".
std::string recording_file_name(double frequency_khz, helpers::DateTime date);

// The selected station's name fit for a file name, or none: none when no
// station is selected or it is on another frequency than the one recorded.
// Blanks around the name go, characters that are blanks, controls or one of
// <>:"/\|?* become "-", trailing dots go; an empty result gives none.
std::optional<std::string> selected_station_name(const std::optional<std::pair<double, std::string>>& station,
                                                 double recording_frequency_khz);

// What the "Save recording" dialog offers: the file name of the recording
// without ".wav", the station name put into its slot and selected, or the
// cursor at the slot. Positions count characters.
struct RecordingNameProposal {
    std::string name;
    std::size_t cursor = 0;
    std::optional<std::pair<std::size_t, std::size_t>> selection;  // (start, end)
};
RecordingNameProposal propose_recording_name(const std::filesystem::path& recording_filepath,
                                             const std::optional<std::string>& station_name);

// The recorder's file formats; any other stored value counts as WAV.
enum class RecorderFormat { WAV, FLAC, MP3 };
RecorderFormat recorder_format(std::string_view file_format);

// A save or discard that did not go through: title and text for a message box;
// `exists` when the name is taken and the recording still waits for a name.
struct RecorderProblem {
    std::string title;
    std::string text;
    bool exists = false;
};

struct SaveRecordingOutcome {
    std::optional<RecorderProblem> problem;
    // The file name (without folder) the recording was saved under.
    std::optional<std::string> saved_file_name;
};

// Saves the finished WAV recording as `save_file_name` plus the format's
// extension in `save_folder` (the recording's own folder when empty), or
// deletes it when the name is none. WAV is moved (copied and removed across
// volumes); FLAC and MP3 are converted through libsndfile and the WAV removed.
// The proposed WAV name kept unchanged leaves the file alone. A failed move or
// conversion keeps the WAV where it was and removes any partial result.
SaveRecordingOutcome save_recording(const std::filesystem::path& recording_filepath,
                                    const std::filesystem::path& save_folder,
                                    const std::optional<std::string>& save_file_name, RecorderFormat format);

// ---- diversity measurements ----

// Seconds kept between the end of a measured interval and the moment the
// newest recording file begins.
inline constexpr double MEASUREMENT_MARGIN_SECONDS = 1;

// Status text when a measurement has no interval to read.
inline constexpr const char* NOT_ENOUGH_RECORDED_DATA = "Not enough recorded data available.";

// Start of the interval of `seconds` a measurement reads: the player's date,
// but no later than the newest file's begin minus seconds and margin (that
// bound alone while playing live or without a date). None without an
// analysis, files or sampling rate, or when the bound lies before the first
// file begins.
std::optional<helpers::DateTime> diversity_measurement_date(const data_container::DataContainer* dc,
                                                            bool playback_is_live,
                                                            std::optional<helpers::DateTime> date, double seconds);

} // namespace player_controller
