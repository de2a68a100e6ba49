// The files a tablet may name on the PC: what each of its file browsers
// (the log editor's recording, a log's resource, the logbook file of Import
// and Synchronize Logbooks) offers, the one check the listings and the
// commands that take their choice share, and the open of an offered
// recording, judged on what was opened.
#pragma once

#include "base/file_access.h"
#include "ui/dialog_file_browser.h"

#include <optional>
#include <string>
#include <vector>

namespace remote_file_choice {

inline constexpr const char* LOGBOOK_PATTERN = "*.[jJ][sS][oO][nN]";
inline constexpr const char* RESOURCE_PATTERN = "*.*";

// The tablet's file browsers whose choice a later command takes.
enum class Purpose { recording, resource, logbook };

// The patterns the purpose's listing matches.
const std::vector<std::string>& purpose_patterns(Purpose purpose);

// A path the purpose's listing does not offer: the command's error code and why.
struct Unoffered {
    std::string code;
    std::string message;
};

// Whether the purpose's listing offers the file of a folder's entry: it is
// there, a file (a link judged by what it leads to, whose name must match
// the patterns too) whose name matches the patterns; hidden names count as
// any other, as the PC's browsers show them. A resource may also be a folder,
// as its listing shows folders. Any thread.
bool offers(Purpose purpose, const std::string& path, const dialog_file_browser::FolderEntry& entry);
// Why the purpose's listing of the file's folder, made now, would not offer
// the file at `path`; none when it would. The check of offers.
std::optional<Unoffered> unoffered(Purpose purpose, const std::string& path);

// The recording at `path`, opened once without waiting for the log a
// tablet saves, every check made on what was opened
// (logbook_recordings::open_recording). Throws remote_protocol::CommandFailed:
// "unavailable" ("File <path> was not found.") when nothing is there,
// "bad_args" with the reason for anything but a recording.
file_access::OpenedFile open_offered_recording(const std::string& path);

} // namespace remote_file_choice
