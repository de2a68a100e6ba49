/*
 * Lets playback from files run on into a recording that is still being written. Files the writer
 * starts are inserted into file_list behind their predecessor, and the length of the growing file
 * is asked from the writer. When playback reaches the end of the data, wait_for_recording decides
 * whether more will come and closes the file until then. The writer may rotate at any point, so
 * the list is brought up to date before the recording is taken as finished.
 */
#include "radio/radioInputStage.h"

#include "recordings/sdr_wav_header.h"

#include <algorithm>
#include <filesystem>

namespace radioInputStage {

// ------------------------------------------------------------------ following a recording being written

namespace {

// Compares the text of the paths without touching the disk: "rec/./a.wav" equals "rec/a.wav", but
// a link and its target differ.
bool same_file(const std::string& a, const std::string& b)
{
    return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

// Call this after changing file_list: the writer's thread reads this copy under the lock, not the
// list itself.
void RadioInputStage::sync_retention_paths()
{
    std::lock_guard guard(retention_lock_);
    retention_paths_.clear();
    for (const auto& f : file_list)
        if (f.path)
            retention_paths_.emplace_back(*f.path);
}

bool RadioInputStage::is_being_written(const std::optional<std::string>& path) const
{
    if (!path || !iq_writer || !capture_active)
        return false;
    const auto writing = iq_writer->file_path();
    return writing && same_file(*path, writing->string());
}

// Length of the current file while it is being written; empty for a finished file or an index
// outside the list.
std::optional<std::int64_t> RadioInputStage::live_recording_frames()
{
    if (file_list_index < 0 || file_list_index >= static_cast<std::int64_t>(file_list.size()))
        return std::nullopt;
    const auto& path = file_list[std::size_t(file_list_index)].path;
    if (!is_being_written(path))
        return std::nullopt;
    const double now = monotonic_clock();
    // The cached length serves only while it is recent and the next block fits in it. With 950000
    // frames cached, offset 900000 and a block of 65536 need 965536, so the writer is asked again.
    if (live_length_path == path && now - live_length_taken < LIVE_LENGTH_CACHE_SECONDS &&
        file_offset + samples_per_block_hf <= live_length_frames)
        return live_length_frames;
    live_length_frames = iq_writer->frames_on_disk();
    live_length_path = path;
    live_length_taken = now;
    return live_length_frames;
}

void RadioInputStage::forget_live_recording_frames() { live_length_path.reset(); }

bool RadioInputStage::recording_extended()
{
    if (!iq_writer)
        return false;
    const std::size_t before = file_list.size();
    report_new_recording_files();
    adopt_missed_files();
    return file_list.size() > before;
}

// Catches up on files that adopt_rotated_file ignored because playback was not from a file when
// they were reported. It acts only if no file follows the current one and the last listed file is
// no longer being written.
bool RadioInputStage::adopt_missed_files()
{
    if (!playback_from_file || !iq_writer)
        return false;
    const auto next = static_cast<std::size_t>(file_list_index + 1);
    if (next < file_list.size() && file_list[next].path)
        return false;
    const auto last = last_listed_file();
    // A copy, so its path stays valid while adopting files inserts into file_list.
    if (!last || is_being_written(last->path))
        return false;
    const std::size_t before = file_list.size();
    for (const auto& path : writer_files_after(*last->path))
        adopt_rotated_file(path);
    return file_list.size() > before;
}

std::optional<PlaybackFile> RadioInputStage::last_listed_file() const
{
    for (auto it = file_list.rbegin(); it != file_list.rend(); ++it)
        if (it->path)
            return *it;
    return std::nullopt;
}

// Gives the later files in the writer's order, so adopting them in turn finds each predecessor
// already listed. The result is empty if the writer does not know the path.
std::vector<std::string> RadioInputStage::writer_files_after(const std::string& path) const
{
    std::vector<std::string> out;
    if (!iq_writer)
        return out;
    const auto files = iq_writer->files();
    for (std::size_t k = 0; k < files.size(); ++k)
        if (same_file(files[k].string(), path)) {
            for (std::size_t j = k + 1; j < files.size(); ++j)
                out.push_back(files[j].string());
            break;
        }
    return out;
}

// Finds where the file's predecessor stands in the list. With writer files a, b, c and a list x,
// a, b, the file c gives 2; the writer's first file gives nothing.
std::optional<std::int64_t> RadioInputStage::rotated_from_index(const std::string& path) const
{
    if (!iq_writer)
        return std::nullopt;
    const auto files = iq_writer->files();
    const auto at = std::find(files.begin(), files.end(), std::filesystem::path(path));
    if (at == files.end() || at == files.begin())
        return std::nullopt;
    const std::string previous = std::prev(at)->string();
    for (std::size_t k = 0; k < file_list.size(); ++k)
        if (file_list[k].path && same_file(*file_list[k].path, previous))
            return static_cast<std::int64_t>(k);
    return std::nullopt;
}

void RadioInputStage::adopt_rotated_file(const std::string& path)
{
    if (!playback_from_file)
        return;
    const auto index = rotated_from_index(path);
    if (!index)
        return;
    PlaybackFile& previous = file_list[std::size_t(*index)];
    // The predecessor is complete once a successor exists, so its frame count is taken again from
    // the header. A count of 0 means unknown and keeps the old value.
    if (const std::int64_t frames = recording_file_frames(previous.path); frames > 0) {
        previous.frames = frames;
        if (file_list_index == *index && file_frame_count)
            file_frame_count = frames;
    }
    // A listed file already in the next place is left alone, which also prevents duplicates. An
    // entry without a path moves back by one.
    const auto next = std::size_t(*index + 1);
    if (next < file_list.size() && file_list[next].path)
        return;
    PlaybackFile entry;
    entry.path = path;
    entry.file_format = previous.file_format;
    const auto header = recording_file_header(path);
    if (header && header->datetimeutc) {
        entry.date = *header->datetimeutc;
    } else {
        // Without a header date, the start is the predecessor's start plus its length: 120000000
        // frames at 2000000 Hz add 60 s.
        const double seconds = sample_rate_hf != 0 ? static_cast<double>(previous.frames) / sample_rate_hf : 0.0;
        entry.date = previous.date + std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
    }
    // The insert may move the list's storage, so previous must not be used after it.
    file_list.insert(file_list.begin() + static_cast<std::ptrdiff_t>(next), std::move(entry));
    sync_retention_paths();
}

std::optional<sdr_wav_header::SdrWavHeader> RadioInputStage::recording_file_header(
    const std::optional<std::string>& path) const
{
    if (!path)
        return std::nullopt;
    try {
        return sdr_wav_header::SdrWavHeader(*path, advanced_settings);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t RadioInputStage::recording_file_frames(const std::optional<std::string>& path) const
{
    const auto header = recording_file_header(path);
    return header && header->frames ? *header->frames : 0;
}

bool RadioInputStage::recording_is_ahead() const
{
    // The next entry counts too, because the writer may already have moved on to it.
    for (std::int64_t i : {file_list_index, file_list_index + 1})
        if (i >= 0 && i < static_cast<std::int64_t>(file_list.size()) && is_being_written(file_list[std::size_t(i)].path))
            return true;
    return false;
}

bool RadioInputStage::recording_continues_here()
{
    if (recording_is_ahead())
        return true;
    // The list is extended first, then checked again, as a rotation may have gone unnoticed.
    return recording_extended() && recording_is_ahead();
}

bool RadioInputStage::wait_for_recording()
{
    if (!recording_continues_here())
        return false;
    // The cached length and frame count are dropped, so that playback resumes with the file's
    // grown length.
    playback_waiting_for_data = true;
    forget_live_recording_frames();
    close_playback_file();
    file_frame_count.reset();
    return true;
}
}  // namespace radioInputStage
