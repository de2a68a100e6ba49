// Where the program keeps its files, the installation's folders, drives and
// path checks for the file browsers, and the Linux start-menu entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace osapi_directories {

namespace fs = std::filesystem;

// The operating system's name for itself: "Windows", "Linux", "Darwin" or another.
std::string platform_system();

// The user's home folder.
fs::path home_directory();

// The name of the logbook's recordings folder in the data folder.
inline constexpr char kLogbookRecordingsFolder[] = "logbook_recordings";

// Program data folder (~/.ostrela; ~/Ostrela on Windows), created when missing;
// the home folder when it cannot be made.
fs::path get_program_directory();
// Why no file can be made in the program data folder (the system's words),
// or none when one can.
std::optional<std::string> program_directory_unwritable();
fs::path get_preferences_path();
fs::path get_betatest_path();
fs::path get_live_presets_path();
fs::path get_turtle_path();
fs::path get_fmlist_path(const std::string& list_type);
fs::path get_ilgradio_path(const std::string& list_type);
fs::path get_aoki_path();
fs::path get_eibi_path();
fs::path get_eibi_codes_path();
// logbook.json, or logbook_<backup_filename>.json for a non-empty name.
fs::path get_logbook_path(const std::string& backup_filename = "");
// Folder of recordings attached to log entries, created when missing; the data
// folder when it cannot be made.
fs::path get_logbook_recordings_path();
fs::path get_qth_list_path();
fs::path get_player_parameters_path();
// Folder of the debug logs' sets (debug::LogSet), not created here.
fs::path get_debug_log_directory();
// Folder of the Web Interface's TLS files, created when missing; throws
// std::filesystem::filesystem_error when it cannot be made.
fs::path get_remote_tls_directory();

// <temp>/Ostrela, created private (0700) and owned by this user. A failure
// to create is ignored; a folder of another user, or a symbolic link, throws
// std::runtime_error.
fs::path get_private_temp_directory();
// <temp>/Ostrela/live, both levels created private (0700) and owned by this
// user. A failure to create is ignored; a level owned by another user, or one
// that is a symbolic link, throws std::runtime_error.
fs::path get_live_temp_directory();

// Opens a file in a shared temporary folder without following a symbolic
// link at its last component (O_NOFOLLOW, close-on-exec). Returns the
// descriptor or -1 with errno set.
int open_temp_file(const fs::path& path, int flags, unsigned mode = 0600);

// Folder of the running executable, which holds resources/ and help/.
fs::path get_installation_directory();
fs::path get_resources_path();
fs::path get_help_path();

// Drive entries for file browsers: (path to open, label to show).
std::vector<std::pair<std::string, std::string>> get_os_drives();

// `path` when it is an existing folder, else the nearest existing folder
// above it (absolute), else the absolute working folder.
fs::path get_valid_path(const fs::path& path);
fs::path get_valid_path(const std::optional<fs::path>& path);

// Takes the quotes off a typed path by the rules of `system` (default: this
// platform): "Windows" double quotes, "Darwin" matching single or double
// quotes, anything else none.
std::string clean_entered_path(const std::string& path, const std::optional<std::string>& system = std::nullopt);

} // namespace osapi_directories
