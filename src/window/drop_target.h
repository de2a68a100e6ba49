// What the paths of one file drop on the main window ask for: an analysis
// document to load, a folder or recordings to import, or a hint. Touches
// nothing but the file system (types, folder listings, modification times).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace drop_target {

inline constexpr const char* LOAD = "load";
inline constexpr const char* IMPORT_FOLDER = "import_folder";
inline constexpr const char* IMPORT_FILES = "import_files";
inline constexpr const char* IGNORE = "ignore";

inline constexpr const char* ORL_SUFFIX = ".orl";
inline constexpr const char* HINT = "Drop a Ostrela analysis (.orl), I/Q recordings or a folder.";

// LOAD and IMPORT_FOLDER carry a path, IMPORT_FILES the recordings in drop
// order, IGNORE the hint or none for a silent refusal.
struct Decision {
    std::string action;
    std::variant<std::monostate, std::string, std::vector<std::string>> argument;
};

// An analysis wins over a folder, a folder over recordings.
Decision decide(const std::vector<std::string>& paths);
// The analysis document written last directly in the folder, or none.
std::optional<std::string> newest_analysis_in(const std::string& folder);
// The folder itself holds a file the import dialog would list.
bool _holds_recordings(const std::string& folder);
// Suffix tests on the lower-cased path.
bool _is_analysis(const std::string& path);
bool _is_recording(const std::string& path);

} // namespace drop_target
