/*
 * Scans the listed files for a non-zero frame count; no recording or an empty list gives false.
 */
#include "recordings/recording_files.h"

#include <algorithm>

namespace recording_files {

bool has_samples(const std::optional<RecordingFiles>& recording)
{
    return recording && std::any_of(recording->files.begin(), recording->files.end(),
                                     [](const FileEntry& f) { return f.frames != 0; });
}

}  // namespace recording_files
