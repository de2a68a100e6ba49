// The logbook's copies of the recordings its logs name: the flat folder
// logbook_recordings in the program data folder, a log naming its recording
// by file name. What a log's recording may be (a WAV, MP3 or FLAC file, told
// by what was opened), copying one in (from the PC's or the tablet's log
// editor, off the GUI thread, or from a logbook imported with its
// recordings), finding one no log needs any more and deleting it. Nothing
// is shown.
#pragma once

#include "base/file_access.h"
#include "logbook/logbook_container.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace logbook_recordings {

namespace fs = std::filesystem;

// What a log's recording must be, as a refusal says it, and the names the
// file browsers that choose one show.
inline constexpr std::string_view RECORDING_KIND = "a WAV, MP3 or FLAC recording";
inline constexpr const char* RECORDING_PATTERNS[] = {"*.[wW][aA][vV]", "*.[mM][pP]3", "*.[fF][lL][aA][cC]"};

// Why the opened file is no recording of a log, or none when it is one: a
// regular file whose name, and the real name of what it is (a link's
// target), end in .wav, .mp3 or .flac (any letter case), and whose first
// bytes are of that type (RIFF, RF64 or BW64 with WAVE; an ID3 tag or an
// MPEG audio frame; fLaC).
std::optional<std::string> not_a_recording(const file_access::OpenedFile& file);

// The recording at `path`, opened once, without waiting, for a log: every
// check is made on what was opened. Throws file_access::Refused (wrong_type
// for a file that is no recording).
file_access::OpenedFile open_recording(const fs::path& path);

// The file `name` in the recordings folder (made when missing); whether it
// exists is not looked at.
fs::path logbook_recording_path(const std::string& name);

// The folder's copy of `recording` when no log needs it any more and it
// exists, else none. `leaving` of the logs counted are about to let go of it
// (1 while the log itself still names it). A name that is no plain file name
// gives none.
std::optional<fs::path> unused_recording_file(const logbook_container::Snapshot& logbook,
                                              const std::string& recording, int leaving = 0);

// Removes the file; a failure goes to the debug output only.
void delete_recording_file(const fs::path& path);

// The bytes free in `folder` for a file the program writes (statvfs: what
// an unprivileged writer may still take); none when it cannot be told.
std::optional<std::uint64_t> free_bytes(const fs::path& folder);
// Reads the room in a folder as free_bytes does (tests give their own).
using RoomReader = std::function<std::optional<std::uint64_t>(const fs::path& folder)>;

class CopyNote;

// A copy's answer: no failure when the folder holds the recording `name`
// now, else "Failed to copy\n<source>\nto\n<target>" and a line with the
// reason. `fresh` when the copy made the file (none of that name was there);
// `stopped` when stop_copies ended it. A fresh copy is noted beside it
// (`note`, its name and the file's size, digest and time, held locked) until
// settle_copy or the answer's last holder goes: a run killed before its log
// was stored leaves the next start what it needs to take the copy away
// (remove_unstored_copies).
struct Copied {
    std::string name;
    std::optional<std::string> failure;
    bool fresh = false;
    bool stopped = false;
    std::shared_ptr<CopyNote> note;
};

using CopyDone = std::function<void(const Copied& copied)>;
// Copies the recording `source`, opened and judged by open_recording, into
// the folder as `name` on a thread of its own, started on the GUI thread:
// `done` gets the answer on the GUI thread. Nothing is copied when it is
// that copy or the copy there has the same bytes; a different file of that
// name is not replaced when a log of `logbook` names it (read now). Refused
// before the first byte when the folder has no room for the source's size
// (a sparse file is written whole) and the bytes the copies running now
// will still write there. Read in pieces from what was opened, up to its
// size at the open, into a temporary file beside the target, then renamed;
// a failed copy leaves nothing. While it runs, the name is taken: a second
// copy into it is refused.
void copy_in_background(file_access::OpenedFile source, const std::string& name,
                        const logbook_container::Snapshot& logbook, CopyDone done,
                        RoomReader room = free_bytes);
// The same for the recording at `source_path`, opened here with
// open_recording (its refusal is the reason line).
void copy_in_background(const fs::path& source_path, const std::string& name,
                        const logbook_container::Snapshot& logbook, CopyDone done,
                        RoomReader room = free_bytes);
// Copies begun by copy_in_background whose answer has not run yet (GUI thread).
std::size_t copies_running();
// The reason line of a copy that stop_copies ended.
inline constexpr std::string_view STOPPED_TEXT = "The copy was stopped: Ostrela is closing.";
// Stops the copies running, for the program's close: each not yet past its
// last byte ends (`stopped`, its temporary file gone), and its answer runs
// as every answer does; `then` runs on the GUI thread after the last answer,
// at once when no copy runs (GUI thread).
void stop_copies(std::function<void()> then);

// After the copy's log was stored, or is not stored after all: the file the
// copy made goes when no log of `logbook` names it, and its note goes
// either way.
void settle_copy(const Copied& copied, const logbook_container::Snapshot& logbook);

// What runs killed between a copy and its log's save left, for a start once
// the logbook is loaded: each note that no running copy holds is judged,
// and its copy goes when no log of `logbook` names it and the file of that
// name still holds what the copy wrote (the same size and SHA-256 of its
// bytes, its time within a FAT drive's 2 s step: what a remount, which may
// change the inode, and a drive's clock leave), so a file the user put
// there meanwhile stays. A note goes once judged; one whose file could not
// be read, or not removed, stays for the next start. Nothing is judged when
// the logbook did not load. Answers how many copies went.
int remove_unstored_copies(const logbook_container::LogbookContainer& logbook);

// A recording an imported logbook's log names, in the "logbook_recordings"
// folder beside it (open at `folder`, `shown` its path): only a regular
// file in that folder itself (a link is left out) that is a recording
// (not_a_recording) is taken.
struct Imported {
    enum class Outcome { missing, found, left_out, copied, present, failed };
    Outcome outcome = Outcome::missing;
    std::string reason;  // why it was left out or failed
};
// Whether the entry `name` is there and taken (found), or why it is left out.
Imported find_imported_recording(int folder, const fs::path& shown, const std::string& name);
// Copies it, judged again on what is opened now, into `destination` with its
// permission bits, never over a file there (present).
Imported import_recording(int folder, const fs::path& shown, const std::string& name, const fs::path& destination);

} // namespace logbook_recordings
