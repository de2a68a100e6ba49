// Moving a session out of the analysis buffer into normal storage: the
// switch of a running session (its files keep following the live analysis
// while they move) and the keeping of an ended session's buffer, or the
// emptying of the buffer when its contents are discarded. Files move one at
// a time on a thread of their own: a rename on one volume, a copy put in
// place whole (times and permissions kept, the source removed last) between
// volumes or out of RAM.
#pragma once

#include "base/json_value.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace live_session {
class LiveSession;
}

namespace live_recording_switch {

using Record = json_value::Json;
using Moves = std::vector<std::pair<std::string, std::string>>;  // (old path, new path)

inline constexpr const char* KEEP_TITLE = "Keep This Recording?";
inline constexpr const char* KEEP_MESSAGE =
    "This live listening session recorded to the analysis buffer, which\n"
    "holds only the recent past and is emptied when the next session starts.\n"
    "\n"
    "You can convert it to a normal recording before it goes.";
inline constexpr const char* KEEP_BUTTON = "Convert to normal recording (keep data)";
inline constexpr const char* DISCARD_BUTTON = "Discard analysis buffer";
inline constexpr const char* ABORT_BUTTON = "Abort";
inline constexpr const char* END_LIVE_TITLE = "End Live Session?";
inline constexpr const char* END_LIVE_MESSAGE =
    "Live listening is running.\n"
    "\n"
    "Loading or importing ends the live session.";
inline constexpr const char* END_LIVE_BUTTON = "End live session";
inline constexpr const char* CANCEL_BUTTON = "Cancel";

namespace detail {

// One move job: passes over a list of files on a thread named
// "recording_switch", handing finished moves back in batches.
class Relocation {
public:
    Relocation(std::vector<std::string> paths, std::string destination, int retries = 1);
    ~Relocation();
    Relocation(const Relocation&) = delete;
    Relocation& operator=(const Relocation&) = delete;

    void start();
    bool running() const;
    // The moves finished since the last call, each once, in finishing order.
    Moves take_moved();
    // One more pass over the failed paths while retries are left; false when none starts.
    bool retry();
    // The paths that failed in the last finished pass.
    std::vector<std::string> failed() const;
    // Why the first of them failed (the failing step's line), or "".
    std::string why_failed() const;

    const std::string destination;

private:
    void run();

    std::vector<std::string> queue_;
    Moves moved_;
    std::vector<std::string> failed_;
    std::string why_failed_;
    mutable std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    int retries_left_;
};

}  // namespace detail

// Moves one file to `target`, replacing a file there (throws the failing step's error).
void _move(const std::string& path, const std::string& target);
// Takes back what a failed move left at the target (a whole copy beside a
// source still there); nothing while the source is gone.
void _drop_partial(const std::string& path, const std::string& target);
// Creates a new folder named after the UTC start ("%Y%m%d_%H%M%S", then
// "_2", "_3" ...) in `recording_folder`; empty when it cannot be made.
std::string session_folder(const std::string& recording_folder, std::chrono::sys_time<std::chrono::microseconds> started);
// Deletes everything in `folder` but the files named in `keep` (normalised
// paths); answers what stayed.
std::vector<std::string> empty_folder(const std::string& folder, const std::set<std::string>& keep = {});
// Whether two non-empty paths name the same folder.
bool _same_folder(const std::string& one, const std::string& other);

// Whether an ending session's buffer can be offered for keeping: the device
// records to a buffer (on disk or in RAM) and its normal-storage settings are valid.
bool can_keep_buffer(const Record& settings, const std::optional<std::string>& recording_error);

class RecordingSwitch {
public:
    RecordingSwitch(bool keep, std::string buffer_folder, const std::vector<std::string>& skip = {},
                    const std::vector<std::string>& ram_paths = {});
    ~RecordingSwitch();
    RecordingSwitch(const RecordingSwitch&) = delete;
    RecordingSwitch& operator=(const RecordingSwitch&) = delete;

    // Starts the work once the destination is known; `session` is the
    // running session, or null for one that has ended. A status line.
    std::string begin(const std::string& destination, live_session::LiveSession* session);
    // Adopts finished moves; the result line at the call that finishes, else "".
    std::string poll();
    bool is_finished() const { return _finished; }
    std::string progress_text() const;
    std::string result_text() const;

    const bool keep;
    const std::string buffer_folder;
    std::vector<std::string> ram_paths;
    std::set<std::string> skip;
    std::string destination;
    live_session::LiveSession* session = nullptr;
    std::string analysis_path;
    std::size_t moved_count = 0;
    std::size_t total_count = 0;
    std::vector<std::string> left_behind;
    // why the first file left behind could not be moved
    std::string left_behind_why;

private:
    std::vector<std::string> _paths_to_move() const;
    std::vector<std::string> _buffer_contents() const;
    std::vector<std::string> _ram_files() const;
    void _adopt(const Moves& moved);

    std::unique_ptr<detail::Relocation> _relocation;
    std::optional<std::string> _refused;  // why the buffer was left alone
    bool _finished = false;
};

}  // namespace live_recording_switch
