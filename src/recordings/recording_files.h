// The files of the recording on screen: the record the main window hands to
// the overview mode table and the Spectrum view. Depends on nothing heavy; it
// is also used on the Web Interface's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recording_files {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

struct FileEntry {
    std::optional<std::string> path;  // where the file is; none when not found
    UtcTime date;                     // first frame of the file, UTC
    std::int64_t frames = 0;
    bool accessible = false;          // whether the file was found to read
    bool operator==(const FileEntry&) const = default;
};

// The recording's files in recording order (never a terminator entry).
struct RecordingFiles {
    std::vector<FileEntry> files;
    std::optional<std::string> file_format;  // none when no file is listed
    bool operator==(const RecordingFiles&) const = default;
};

// The files an analysis container lists, terminators dropped; none for no
// container. `Container` has `file_list`, entries with `name` (none on a
// terminator), `path`, `date`, `frames`, `file_format`, `accessible`.
template <class Container>
std::optional<RecordingFiles> of_container(const Container* data_container)
{
    if (!data_container) return std::nullopt;
    RecordingFiles r;
    for (const auto& entry : data_container->file_list) {
        if (!entry.name) continue;
        if (!r.file_format && r.files.empty()) r.file_format = entry.file_format;
        r.files.push_back({entry.path, entry.date, entry.frames, entry.accessible});
    }
    return r;
}

// Whether anything is recorded: one file with frames, accessible or not.
bool has_samples(const std::optional<RecordingFiles>& recording);

}  // namespace recording_files
