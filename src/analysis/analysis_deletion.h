// Deleting an analysis with everything made from it: the document, its
// companion file, the carrier-view data folder, its exported images, the
// audio recorded beside it (when no other analysis shares the folder) and its
// I/Q recording, then the folders left empty. Planned first (the question to
// the user), executed later (the report); an execution can be repeated.
#pragma once

#include "analysis/data_container.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace analysis_deletion {

inline constexpr const char* TITLE = "Delete Analysis";
inline constexpr const char* STOP_RECORDING_TEXT = "Stop the audio recording first.";
inline constexpr const char* CANCEL_BUTTON = "Cancel";
inline constexpr const char* DELETE_BUTTON = "Delete analysis and files";
inline constexpr const char* RETRY_TEXT = "\n\nClose what still uses it, then try again.";
inline constexpr const char* CLOSE_BUTTON = "Close";
inline constexpr const char* RETRY_BUTTON = "Retry";
inline constexpr const char* ANALYSIS_SUFFIX = ".orl";
inline constexpr const char* IMAGE_SUFFIX = ".png";
inline constexpr const char* CARRIER_VIEW_IMAGE_PREFIX = "highres_";
inline const std::vector<std::string> AUDIO_SUFFIXES = {".wav", ".mp3", ".flac"};

// What deleting one analysis would remove.
struct DeletionPlan {
    explicit DeletionPlan(std::string analysis_path_) : analysis_path(std::move(analysis_path_)) {}

    std::string analysis_path;
    std::vector<std::string> analysis_files;           // the document, then its companion file
    std::vector<std::string> carrier_view_data_files;  // everything below the .cvd folder
    std::vector<std::string> iq_files;                 // existing recording files, each once
    std::vector<std::string> images;
    std::vector<std::string> audio_files;
    std::vector<std::string> other_analyses;           // only counted, never deleted
    std::vector<std::string> folders;                  // removed when empty, in this order

    // The files in the order execute deletes them.
    std::vector<std::string> all_files() const;
    // The question put to the user.
    std::string description() const;
    // Every file the deletion removes, one a line, those outside the
    // analysis document's folder marked.
    std::string file_listing() const;
};

// The outcome of one execute.
struct DeletionResult {
    std::vector<std::string> deleted;  // also files that were already gone
    std::vector<std::string> failed;
    std::vector<std::string> removed_folders;
    std::vector<std::string> kept_folders;                          // not empty (or not listable)
    std::vector<std::pair<std::string, std::string>> locked_folders;  // empty, removal failed: (folder, reason)
    std::optional<std::string> failure_reason;                      // of the first failed file

    // Something that should have gone is still there.
    bool incomplete() const { return !failed.empty() || !locked_folders.empty(); }
    // The report; its first line is the count of deleted files.
    std::string description() const;
};

// Absolute, normalised path (the form paths are compared in).
std::string _norm(const std::string& path);
// Names of the regular files directly in the folder; empty when it cannot be listed.
std::vector<std::string> _list_files(const std::string& folder);
// (files, folders) of the whole tree, deepest folders first, ending with `folder`.
std::pair<std::vector<std::string>, std::vector<std::string>> _list_files_within(const std::string& folder);
// Whether a .wav is a receiver's recording rather than listened audio; a file
// that cannot be judged (unreadable, still being written) counts as a recording.
bool _is_iq_recording(const std::string& path);

// Plans the deletion; changes nothing on disk. `iq_paths`: the recording's
// file paths (entries may be none or missing); `protected_folders`: folders
// never removed (empty entries ignored).
DeletionPlan make_plan(const std::string& analysis_path, const std::vector<std::optional<std::string>>& iq_paths,
                       const std::vector<std::optional<std::string>>& protected_folders = {});

// The recording paths of the container's file list, none for an entry whose
// file does not begin at the entry's date (another recording by now).
std::vector<std::optional<std::string>> matching_recordings(const data_container::DataContainer& data_container);

// Deletes what the plan names and removes the folders left empty.
DeletionResult execute(const DeletionPlan& plan);

} // namespace analysis_deletion
