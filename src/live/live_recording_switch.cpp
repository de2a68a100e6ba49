/*
 * Carries out the end of buffered recording: RecordingSwitch either empties the buffer or moves
 * its files to a destination folder, and words the outcome for the user. begin() deletes on the
 * calling thread, but hands moves to a Relocation, whose thread works through a queue and posts
 * results under a lock. The caller then repeats poll() until is_finished(). Only poll() passes
 * finished moves on to the session, so the mover thread never touches it. Once the first pass and
 * its retry are over, poll() has the session move its analysis document and returns the result
 * line.
 */
#include "live/live_recording_switch.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/user_text.h"
#include "live/live_session.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/radio_iq_writer.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace live_recording_switch {

namespace {

namespace fs = std::filesystem;

// Paths are compared by this key, never as raw text. The skip set holds such keys, so a path has
// to pass through here before it is looked up there.
std::string normalised(const std::string& path) { return radio_iq_writer::_path_key(path); }

// The size test has to come first: with a text of 3 characters and an end of 4, the unsigned
// subtraction would wrap and compare() would throw.
bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The analysis document and its companion file follow the recording through
// the live session while it runs.
constexpr const char* _FOLLOWS_ANALYSIS[] = {".orl", ".ori"};

// Only the lowered file name is tested, so "A.ORL" counts as well and a folder named "x.orl" does
// not.
bool follows_analysis(const std::string& path)
{
    const std::string name = helpers::lower(fs::path(path).filename().string());
    return std::any_of(std::begin(_FOLLOWS_ANALYSIS), std::end(_FOLLOWS_ANALYSIS),
                       [&](const char* end) { return ends_with(name, end); });
}

// The entries of a folder; none when it cannot be listed (missing, or no name).
std::vector<fs::path> folder_entries(const std::string& folder)
{
    // The whole list is gathered before the caller acts, so empty_folder() can delete entries
    // without disturbing a running iteration.
    std::vector<fs::path> entries;
    if (folder.empty())
        return entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return entries;
    for (const auto& entry : it)
        entries.push_back(entry.path());
    return entries;
}

}  // namespace

// ---- moving files ------------------------------------------------------------------------------

void _move(const std::string& path, const std::string& target)
{
    // A RAM file has no rename to disk: it is saved first and deleted after. If saving throws, the
    // RAM copy is still there as the source for a retry.
    if (radio_iq_ram::is_ram_path(path)) {
        radio_iq_ram::save_to_file(path, target);
        radio_iq_ram::delete_(path);
        return;
    }
    atomic_file::move(path, target, atomic_file::Existing::replace);
}

// Runs after each failed move. The source decides: while it still exists, whatever is at the
// target is expendable and goes, so the retry starts afresh.
void _drop_partial(const std::string& path, const std::string& target)
{
    if (!radio_iq_ram::path_exists(path))
        return;  // what lies at the target may be the only copy
    // remove() also returns false when there was nothing to delete, but then leaves ec clear; only
    // a real failure is logged.
    std::error_code ec;
    if (!fs::remove(target, ec) && ec)
        debug::debug_print("recording switch: cannot remove " + target + ": " + ec.message());
}

namespace detail {

Relocation::Relocation(std::vector<std::string> paths, std::string destination_, int retries)
    : destination(std::move(destination_)), queue_(std::move(paths)), retries_left_(retries)
{
}

// Waits for the current pass to end rather than breaking off a copy halfway. A thread still
// joinable at destruction would end the program.
Relocation::~Relocation()
{
    if (thread_.joinable())
        thread_.join();
}

// Also starts the retry pass, so the thread of the pass before is joined first; assigning over a
// joinable thread would end the program.
void Relocation::start()
{
    if (thread_.joinable())
        thread_.join();
    // Set before the thread exists, so a poll right after start() cannot take the job for
    // finished.
    running_ = true;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "recording_switch");
        run();
        // Cleared last, after run() has stored its failures: whoever sees running() false finds
        // the complete result of the pass.
        running_ = false;
    });
}

bool Relocation::running() const { return running_; }

// Works without the lock on queue_, which other threads may change only between passes. Each
// success is posted at once, so progress shows file by file; failures are collected locally and
// published together at the end. One failing file does not stop the others.
void Relocation::run()
{
    std::vector<std::string> failed;
    std::string why;
    for (const auto& path : queue_) {
        const std::string target = (fs::path(destination) / fs::path(path).filename()).string();
        try {
            _move(path, target);
        } catch (const std::exception& e) {
            debug::debug_print("recording switch: cannot move " + path + ": " + e.what());
            _drop_partial(path, target);
            if (failed.empty())
                why = e.what();
            failed.push_back(path);
            continue;
        }
        std::lock_guard guard(lock_);
        moved_.emplace_back(path, target);
    }
    queue_.clear();
    std::lock_guard guard(lock_);
    failed_ = std::move(failed);
    why_failed_ = std::move(why);
}

// Empties the list while handing it over, so no move is adopted twice.
Moves Relocation::take_moved()
{
    std::lock_guard guard(lock_);
    return std::exchange(moved_, {});
}

std::vector<std::string> Relocation::failed() const
{
    std::lock_guard guard(lock_);
    return failed_;
}

std::string Relocation::why_failed() const
{
    std::lock_guard guard(lock_);
    return why_failed_;
}

// Call only once running() is false, since it refills the queue the thread reads. With one retry
// and 2 of 5 files failed, the second pass gets just those 2; after it no retries are left and
// this answers false, with failed() keeping what still failed.
bool Relocation::retry()
{
    {
        std::lock_guard guard(lock_);
        if (failed_.empty() || retries_left_ <= 0)
            return false;
        queue_ = std::exchange(failed_, {});
        --retries_left_;
    }
    start();
    return true;
}

}  // namespace detail

// ---- folders ----------------------------------------------------------------------------------------

std::string session_folder(const std::string& recording_folder, std::chrono::sys_time<std::chrono::microseconds> started)
{
    // Rounded down to whole seconds, so two sessions started within one second get the same name
    // and the counter below tells them apart.
    const std::time_t t = std::chrono::floor<std::chrono::seconds>(started).time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &tm);
    fs::path path = fs::path(recording_folder) / name;
    std::error_code ec;
    // symlink_status makes a dangling link count as a taken name too. If "20240105_101500" is
    // there, "20240105_101500_2" is tried next.
    for (int counter = 2; fs::exists(fs::symlink_status(path, ec)); ++counter)
        path = fs::path(recording_folder) / (std::string(name) + "_" + std::to_string(counter));
    fs::create_directories(path, ec);
    if (ec) {
        debug::debug_print("recording switch: cannot create " + path.string() + ": " + ec.message());
        return "";
    }
    return path.string();
}

std::vector<std::string> empty_folder(const std::string& folder, const std::set<std::string>& keep)
{
    std::vector<std::string> left;
    for (const auto& path : folder_entries(folder)) {
        // a file still being written (the audio recording) stays
        if (keep.count(normalised(path.string()))) {
            left.push_back(path.string());
            continue;
        }
        // The link itself is examined, not its target: a link to a folder is removed as a link and
        // the folder behind it keeps its contents.
        std::error_code remove_error;
        if (fs::is_directory(fs::symlink_status(path, remove_error)))
            fs::remove_all(path, remove_error);
        else
            fs::remove(path, remove_error);
        // An entry that vanished in the meantime gives no error and is not counted as left.
        if (remove_error) {
            debug::debug_print("recording switch: cannot delete " + path.string() + ": " + remove_error.message());
            left.push_back(path.string());
        }
    }
    return left;
}

bool _same_folder(const std::string& one, const std::string& other)
{
    return !one.empty() && !other.empty() && radio_iq_writer::_same_folder(one, other);
}

bool can_keep_buffer(const Record& settings, const std::optional<std::string>& recording_error)
{
    if (settings.value("recording_enabled", false))
        return false;
    std::string folder = settings.value("buffer_folder", std::string());
    // Trims blanks at both ends. For a name of blanks alone the first erase clears everything, and
    // in the second npos + 1 wraps to 0, which is harmless on the empty string.
    folder.erase(0, folder.find_first_not_of(" \t\r\n"));
    folder.erase(folder.find_last_not_of(" \t\r\n") + 1);
    if (!settings.value("buffer_in_ram", false) && folder.empty())
        return false;
    return !recording_error;
}

// ---- the switch --------------------------------------------------------------------------------------

RecordingSwitch::RecordingSwitch(bool keep_, std::string buffer_folder_, const std::vector<std::string>& skip_,
                                 const std::vector<std::string>& ram_paths_)
    : keep(keep_), buffer_folder(std::move(buffer_folder_))
{
    for (const auto& path : ram_paths_)
        if (radio_iq_ram::is_ram_path(path))
            ram_paths.push_back(path);
    for (const auto& path : skip_)
        if (!path.empty())
            skip.insert(normalised(path));
}

RecordingSwitch::~RecordingSwitch() = default;

std::string RecordingSwitch::begin(const std::string& destination_, live_session::LiveSession* session_)
{
    // Destination and session are set before anything else, because the path helpers below read
    // them.
    destination = destination_;
    session = session_;
    // The buffer is emptied at the next session's start: the normal-storage
    // folder may neither lie in it nor hold it.
    if (!buffer_folder.empty())
        _refused = radio_iq_writer::unsafe_clear_folder(buffer_folder, destination);
    // A refusal ends the switch for keeping and discarding alike: nothing is moved or deleted.
    if (_refused) {
        _finished = true;
        return result_text();
    }
    if (!keep) {
        left_behind = empty_folder(buffer_folder, skip);
        for (const auto& path : _ram_files())
            radio_iq_ram::delete_(path);
        _finished = true;
        return result_text();
    }
    // Files already in place, skipped or gone are not in this list, so total_count is the number
    // of moves really attempted.
    const auto paths = _paths_to_move();
    total_count = paths.size();
    if (paths.empty()) {
        _finished = true;
        return result_text();
    }
    // Must precede the start of the mover thread: the analysis lets go of its open file before
    // that file can move.
    if (session)
        session->prepare_relocation();
    _relocation = std::make_unique<detail::Relocation>(paths, destination);
    _relocation->start();
    return fmt::format("Moving {} recording file(s) to {} ...", paths.size(), user_text::isolated(destination));
}

std::vector<std::string> RecordingSwitch::_buffer_contents() const
{
    std::vector<std::string> files;
    std::error_code ec;
    // Regular files only; subfolders and links stay in the buffer. Sorting gives a fixed order,
    // which a directory listing does not promise.
    for (const auto& path : folder_entries(buffer_folder))
        if (fs::is_regular_file(fs::symlink_status(path, ec)))
            files.push_back(path.string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> RecordingSwitch::_ram_files() const
{
    std::vector<std::string> files;
    for (const auto& path : session ? session->recording_paths : ram_paths)
        if (radio_iq_ram::is_ram_path(path) && radio_iq_ram::exists(path))
            files.push_back(path);
    return files;
}

// With a running session its recording files come first, in recording order, then the buffer's
// other files, less the analysis documents, which relocate_analysis() deals with. Without one
// nobody else would carry those documents, so the RAM files and the whole buffer are taken.
std::vector<std::string> RecordingSwitch::_paths_to_move() const
{
    std::vector<std::string> candidates;
    if (session && !session->recording_paths.empty()) {
        std::set<std::string> recording;
        for (const auto& path : session->recording_paths) {
            candidates.push_back(path);
            recording.insert(normalised(path));
        }
        // The session's own files usually lie in the buffer too; the set keeps them from being
        // queued twice.
        for (const auto& path : _buffer_contents())
            if (!recording.count(normalised(path)) && !follows_analysis(path))
                candidates.push_back(path);
    } else {
        candidates = _ram_files();
        for (const auto& path : _buffer_contents())
            candidates.push_back(path);
    }
    std::vector<std::string> paths;
    for (const auto& path : candidates) {
        if (_same_folder(fs::path(path).parent_path().string(), destination) || skip.count(normalised(path)))
            continue;
        std::error_code ec;
        const bool present = radio_iq_ram::is_ram_path(path) ? radio_iq_ram::exists(path) : fs::exists(path, ec);
        if (present)
            paths.push_back(path);
    }
    return paths;
}

void RecordingSwitch::_adopt(const Moves& moved)
{
    if (moved.empty())
        return;
    moved_count += moved.size();
    if (session)
        session->relocate_files(moved);
}

// Meant to be called repeatedly; an empty string means still busy or nothing left to do.
std::string RecordingSwitch::poll()
{
    if (_finished || !_relocation)
        return "";
    _adopt(_relocation->take_moved());
    if (_relocation->running())
        return "";
    // Taken a second time because a file may finish between the first take and the running() test;
    // without this its move would go unreported.
    _adopt(_relocation->take_moved());
    // Polling may have opened a file again since the first pass, so the analysis is made to let go
    // before the retry.
    if (session)
        session->prepare_relocation();
    if (_relocation->retry())
        return "";
    left_behind = _relocation->failed();
    left_behind_why = _relocation->why_failed();
    // Comes after the last recording move, as the document's new place is derived from where the
    // analysis's first file now is.
    if (session)
        analysis_path = session->relocate_analysis().value_or("");
    _finished = true;
    return result_text();
}

std::string RecordingSwitch::progress_text() const
{
    if (_finished || !_relocation)
        return "";
    // Counts adopted moves, so it advances with poll() and not with the thread itself.
    return fmt::format("Keeping the recording: {} of {} file(s) moved...", moved_count, total_count);
}

std::string RecordingSwitch::result_text() const
{
    if (_refused)
        return "Recording to normal storage. The analysis buffer was left as it is, since it is " + *_refused + ".";
    if (!keep) {
        if (left_behind.empty())
            return "Recording to normal storage. The analysis buffer was emptied.";
        return fmt::format("Recording to normal storage. The analysis buffer was emptied, except for {} file(s) "
                           "still in use.",
                           left_behind.size());
    }
    // Built up in parts: 3 moved and 1 failed gives both clauses, with the reason for the first
    // failure in brackets; a part with a count of 0 is left out.
    std::string text = "Recording to normal storage";
    if (moved_count != 0)
        text += fmt::format("; {} file(s) of this session moved with it", moved_count);
    if (!left_behind.empty())
        text += fmt::format("; {} file(s) could not be moved and stayed in the analysis buffer", left_behind.size()) +
                (left_behind_why.empty() ? "" : " (" + left_behind_why + ")");
    return text + ".";
}

}  // namespace live_recording_switch
