// The recording selection of an import, without a screen: the file entries
// of one folder with their header texts, the folder rows, the selection
// (presses, Shift ranges, the nine selection actions), the format
// compatibility marks and the import selection record handed on.
#pragma once

#include "base/json_value.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialog_import_select {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using Record = json_value::Json;

inline constexpr const char* INCOMPATIBLE_FORMAT = "Incompatible format";
inline constexpr const char* HEADER_READ_ERROR = "Header read error";
// Largest gap (s) after a selected recording that "consecutive" bridges.
inline constexpr double max_gap_s = 15;

// One listed recording. An entry with `error` has no header values.
struct FileEntry {
    std::string path;
    UtcTime date{};
    UtcTime date_end{};
    double sampling_rate_hz = 0;
    double center_frequency_hz = 0;
    int num_iq_channels = 0;
    std::string str_file;
    std::string str_date, str_minutes, str_msps, str_mhz;
    bool sel = false;
    bool incompatible = false;
    bool error = false;
    std::string data_text;
};

// Texts of a readable entry.
std::string str_date(UtcTime date);
std::string str_minutes(double duration_seconds);
std::string str_msps(double sampling_rate_hz);
std::string str_mhz(double center_frequency_hz);

// The entry of one file, read with the advanced import settings. A header
// that cannot be read, or whose values make no sense (length not finite or
// negative, rate not above 0, not 1 or 2 channels, a date outside the years
// 1970 to 9998 or an end past them), gives the "Header read error" entry.
FileEntry read_entry(const std::filesystem::path& path, const Record& advanced_settings);

// The recordings directly in `folder` whose suffix is an I/Q suffix in any
// letter case, in start order (unreadable ones last); none for a folder
// that cannot be listed.
std::vector<FileEntry> load_entries(const std::filesystem::path& folder, const Record& advanced_settings);

// How long the reading of a folder's recordings works before it gives what
// it has read, in seconds.
inline constexpr double PIECE_SECONDS = 0.1;

// One folder read in pieces, as the popup shows it while it comes: the
// first piece holds the sub-folders (as list_subfolders gives them) and how
// many names have an I/Q suffix; each later one the entries of some of
// those, in start order as load_entries sorts them, the pieces in the order
// the names were found (so merging each into what came before, earlier
// pieces first on equal starts, gives load_entries' order). Stops when give
// answers false. Any thread.
struct EntriesPiece {
    std::vector<std::string> subfolders;
    std::size_t names_listed = 0;
    std::vector<FileEntry> entries;
};
void read_folder(const std::filesystem::path& folder, const Record& advanced_settings, bool platform_windows,
                 const std::function<bool(EntriesPiece)>& give);

// The sub-folders shown for `folder`, sorted (lower-cased on Windows); the
// folders of carrier-view data are left out. Empty when listing fails.
std::vector<std::string> list_subfolders(const std::filesystem::path& folder, bool platform_windows);

// The drive button shown down for `path`: the last drive whose path is a
// plain text prefix of it (letter case ignored on Windows); none without.
std::optional<std::size_t> down_drive(const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& drives,
                                      bool platform_windows);

// The band word of an entry's recorded spectrum.
std::string detect_broadcast_band(const FileEntry& file);

bool contains_full_hour(UtcTime start, UtcTime end, int minutes);
bool contains_half_hour(UtcTime start, UtcTime end, int minutes);

// The import selection record: path, path_list, broadcast_band, num_iq_channels.
struct ImportSelection {
    std::string path;
    std::vector<std::string> path_list;
    std::string broadcast_band;
    int num_iq_channels = 0;
};

struct ButtonStates {
    bool import_enabled = false;
    std::string import_text;
    bool consecutive_enabled = false;
    bool others_enabled = false; // All, None, Invert and the hour buttons
};

// The selection over one folder's entries.
class Selection {
public:
    // A new list: nothing selected, no anchors, no reference, no marks.
    void set_entries(std::vector<FileEntry> entries);
    // The list grown by more entries (in start order) merged in, the earlier
    // ones first on equal starts; as a new list, nothing selected.
    void add_entries(std::vector<FileEntry> entries);
    const std::vector<FileEntry>& file_list() const { return file_list_; }
    std::size_t selection_count() const { return selection_count_; }
    std::optional<std::size_t> compatibility_reference() const { return reference_; }
    std::optional<std::size_t> anchor() const { return anchor_; }
    std::optional<std::size_t> block_end() const { return block_end_; }

    // Selects the readable entries whose file name is one of `names`; the
    // first becomes the reference. Answers the last selected index.
    std::optional<std::size_t> preselect(const std::vector<std::string>& names);

    enum class PressResult { ignored, handled, import_requested };
    // A press on row `index`; `shift` is the Shift state of that press's own event.
    PressResult press(std::size_t index, bool double_press, bool shift);
    // One of "all", "none", "invert", "consecutive", "tohN", "hohN".
    void on_select(std::string_view action);

    void count_selection();
    void check_file_compatibility();

    ButtonStates button_states() const;

    // Import with nothing selected selects every entry compatible with the
    // first readable one; answers false when incompatible entries were found
    // (the selection made stays). True with a selection already there.
    bool auto_select();
    // The record of the selected entries, or none when nothing is selected.
    std::optional<ImportSelection> import_selection(const std::string& path) const;

private:
    void selected_one_more();

    std::vector<FileEntry> file_list_;
    std::size_t selection_count_ = 0;
    std::optional<std::size_t> reference_;
    std::optional<std::size_t> anchor_;
    std::optional<std::size_t> block_end_;
};

} // namespace dialog_import_select
