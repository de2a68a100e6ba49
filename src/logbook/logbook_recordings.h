// The logbook's copies of the recordings its logs name: the flat folder
// logbook_recordings in the program data folder, a log naming its recording
// by file name. Copying one in, finding one no log needs any more and
// deleting it. Shared by the PC's and the tablet's log editors; nothing is
// shown.
#pragma once

#include "logbook/logbook_container.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace logbook_recordings {

namespace fs = std::filesystem;

// The file `name` in the recordings folder (made when missing); whether it
// exists is not looked at.
fs::path logbook_recording_path(const std::string& name);

// The folder's copy of `recording` when no log needs it any more and it
// exists, else none. `leaving` of the logs counted are about to let go of it
// (1 while the log itself still names it). A name that is no plain file name
// gives none.
std::optional<fs::path> unused_recording_file(const logbook_container::LogbookContainer& logbook,
                                              const std::string& recording, int leaving = 0);

// Removes the file; a failure goes to the debug output only.
void delete_recording_file(const fs::path& path);

// Copies the recording at source_path into the folder as `name`: nothing
// when source_path is that copy or the copy there has the same bytes; a
// different file of that name that a log of `logbook` names is not
// replaced. Written to a temporary file beside the target, then renamed.
// None on success, else "Failed to copy\n<source>\nto\n<target>" and a line
// with the reason.
std::optional<std::string> copy_recording_to_logbook(const fs::path& source_path, const std::string& name,
                                                     const logbook_container::LogbookContainer& logbook);

} // namespace logbook_recordings
