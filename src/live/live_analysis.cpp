/*
 * Analyses recordings while they are still being written, turning the frames on disk into one
 * result row per time interval. Files are laid end to end in one global frame count, and blocks
 * tie stretches of that count to clock time, a new one starting where the file dates show a gap.
 * prepare must succeed before poll can produce rows; poll then refreshes the files and blocks,
 * builds and runs a job for each window that is fully written, and finally gives the clock
 * calibration its turn. Rows whose frames lay in a file that has since been removed are dropped
 * again.
 */
#include "live/live_analysis.h"

#include "analysis/import_calibration.h"
#include "analysis/import_generator.h"
#include "base/debug.h"
#include "base/import_constants.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>

namespace live_analysis {

namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using import_constants::CalibrationMethod;

// Rounds towards minus infinity where C++ division rounds towards zero: -1500 by 1000 gives q = -1
// with a remainder, so the answer is -2. Times before a block's origin thus map to frames on the
// same grid as later ones.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t trunc_ll(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

// Coarser than any file system's timestamps (FAT's 2 s).
constexpr std::int64_t kFolderTimeGrainNs = 3'000'000'000;

// Empty when the path cannot be examined, which the folder check takes as "changed".
std::optional<std::int64_t> modification_time_ns(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

microseconds seconds_us(double seconds) { return microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6))); }

double to_seconds(microseconds us) { return static_cast<double>(us.count()) / 1e6; }

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

UtcTime record_date(const Record& result) { return import_generator::from_record_date(result.at("date")); }

}  // namespace

// Throws LiveAnalysisError for an unknown analysis type or an empty file list. No file is opened
// here: paths are only queued, and the header of the first one is read by prepare. Settings that
// are empty or not an object are replaced by the imported defaults.
LiveAnalysis::LiveAnalysis(const std::vector<std::string>& file_paths, std::string analysis_type_,
                           Record advanced_settings_, std::optional<std::string> iq_channel_selection_,
                           std::string qth_name_, std::string qth_locator_, std::optional<Record> calibration_,
                           Record analysis_options_)
{
    if (!import_constants::DefaultParameters().contains(analysis_type_))
        throw LiveAnalysisError("Unknown analysis type '" + analysis_type_ + "'");
    if (file_paths.empty())
        throw LiveAnalysisError("The analysis needs at least one recording file");
    file_path = file_paths.front();
    for (const auto& path : file_paths)
        add_file(path);
    analysis_type = std::move(analysis_type_);
    analysis_options = analysis_options_.is_object() ? std::move(analysis_options_) : Record::object();
    advanced_settings = advanced_settings_.is_object() && !advanced_settings_.empty()
                            ? std::move(advanced_settings_)
                            : import_constants::import_advanced_settings();
    iq_channel_selection = std::move(iq_channel_selection_);
    qth_name = std::move(qth_name_);
    qth_locator = std::move(qth_locator_);
    calibration = std::move(calibration_);
}

LiveAnalysis::~LiveAnalysis() { close(); }

// ---- preparation -------------------------------------------------------------------

Check LiveAnalysis::prepare()
{
    // An unreadable or incomplete header comes back as {false, reason} and not as an exception, so
    // the caller can try again once more of the file has been written. The members are filled from
    // the header first, since the geometry, the job template and the first block are derived from
    // them.
    std::optional<sdr_wav_header::SdrWavHeader> header;
    try {
        header.emplace(file_path, advanced_settings);
    } catch (const std::exception& e) {
        return {false, std::string("Cannot read the recording header: ") + e.what()};
    }
    // a Linrad header without its date is one still being written
    if (!header->sampling_rate_hz || *header->sampling_rate_hz == 0 || !header->datetimeutc)
        return {false, "The recording has no usable header yet."};
    sampling_rate_hz = *header->sampling_rate_hz;
    center_frequency_hz = header->center_frequency_hz.value_or(0);
    num_iq_channels = header->num_iq_channels;
    file_format = header->format.value_or("");
    date_begin = header->datetimeutc;

    Record params = import_constants::parameters_for(analysis_type, analysis_options);
    params["command"] = analysis_type;
    params["analysis_name"] = analysis_type;
    params["advanced_settings"] = advanced_settings;
    params["import_path"] = folder_of(file_path);
    params["qth_name"] = qth_name;
    if (!qth_locator.empty())
        params["qth_locator"] = qth_locator;
    _apply_calibration_parameters(params);
    // Without a selection a two-channel recording uses both channels. A two-letter selection
    // cannot be met by a one-channel recording and falls back to "a".
    std::string selection = iq_channel_selection.value_or(num_iq_channels == 2 ? "ab" : "a");
    if (selection.size() == 2 && num_iq_channels == 1)
        selection = "a";
    params["iq_channel_selection"] = selection;
    if (const auto geometry =
            import_generator::build_geometry(params, sampling_rate_hz, center_frequency_hz, num_iq_channels, file_format);
        !geometry.first)
        return geometry;
    // From here on parameters is no longer null, which is what poll, _update_blocks and
    // _drop_removed_files test before they do any work.
    parameters = std::move(params);
    // A scale factor of zero is replaced by 1, as it would otherwise wipe out the samples it
    // multiplies.
    const double scale = header->scale_factor != 0.0 ? header->scale_factor : 1.0;
    job_template = import_generator::build_job_template(parameters, sampling_rate_hz, scale);
    const auto& table = import_generator_mp::_ANALYSIS();
    const auto entry = table.find(analysis_type);
    if (entry == table.end())
        return {false, "No analysis implementation for " + analysis_type};
    _analysis_func = entry->second.function;

    const std::int64_t interval_ms = trunc_ll(parameters.at("time_interval_ms").get<double>());
    _fft_frames = job_template.at("fft_frames").get<std::int64_t>();
    _time_step = milliseconds(interval_ms);
    // At 48000 Hz and 5000 ms an interval holds 240000 frames. With 24 measurements per minute it
    // gets 24 * 5000 / 60000 = 2 of them, and dividing by 2 + 1 puts their starts 80000 frames
    // apart.
    const std::int64_t frames_per_interval = sampling_rate_hz * interval_ms / 1000;
    _measurements_per_interval = trunc_ll(parameters.at("measurements_per_minute").get<double>() *
                                          static_cast<double>(interval_ms) / 60000.0);
    _frames_per_measurement = frames_per_interval / (_measurements_per_interval + 1);

    _subtype = header->subtype.value_or("");
    // Seeds the cache of _data_start, so the header of the first file is not parsed again for each
    // frame count.
    if (header->data_start_pos)
        _data_starts[file_path] = *header->data_start_pos;
    // The first block starts at frame 0 with the date of the first header. Work data of an earlier
    // preparation is discarded below, so the next job creates it afresh from the new template.
    _blocks = {_make_block(0, *date_begin)};
    _next_time = _blocks.front().origin;
    close_work_data(work_data);
    _new_block = false;
    // Comes last because it reads the parameters, rate, centre frequency and start date set above,
    // and may turn the calibration off again.
    _prepare_calibration();
    return {true, ""};
}

// ---- poll loop and jobs ------------------------------------------------------------

std::vector<Record> LiveAnalysis::poll(std::optional<double> budget_seconds)
{
    // Returns the rows made by this call, which are also appended to results. Before a preparation
    // has filled the parameters there is nothing to do and the list is empty.
    std::vector<Record> produced;
    if (parameters.is_null())
        return produced;
    const double start = import_helpers::now_seconds();
    for (;;) {
        // The budget counts only once a row exists, so even a budget of zero lets a call finish
        // one row when its data is there. It is tested between jobs, so a running job is not cut
        // short.
        if (budget_seconds && !produced.empty() && import_helpers::now_seconds() - start >= *budget_seconds)
            break;
        // This call must come first in each round: it refreshes the files and rebuilds the blocks
        // that the two lookups below depend on.
        const std::int64_t frames = available_frames();
        const std::size_t index = _block_index_for(*_next_time);
        const std::int64_t last = _frame_span_for(*_next_time).second;
        // The window would reach past the end of its block into frames recorded after a gap. Time
        // moves on to the origin of the next block, so that no row mixes samples from both sides,
        // and the row made there is marked as starting a new block.
        if (index + 1 < _blocks.size() && last > _blocks[index + 1].first_frame) {
            _next_time = std::max(_blocks[index + 1].origin, *_next_time);
            _new_block = true;
            continue;
        }
        // The last frame of the window is not on disk yet; _next_time stays put and a later poll
        // takes up the same window.
        if (last > frames)
            break;
        // Saved because _build_job clears the flag even when it then finds no frames; the skip
        // branch needs the old value to pass the mark on.
        const bool new_block = _new_block;
        auto job = _build_job();
        if (!job) {
            // The window is written but part of it lies in a file that has
            // gone since: that row is skipped, and the next one follows a hole.
            *_next_time += _time_step;
            // The mark is set only if rows exist already or it was set before: skipped windows
            // ahead of the very first row are no hole between rows.
            _new_block = new_block || !results.empty();
            continue;
        }
        // When a job fails the loop ends without moving _next_time, so the next poll tries this
        // window again.
        auto [ok, result] = _run_job(*job);
        if (!ok) {
            debug::debug_print("live analysis job failed: " + (result.is_string() ? result.get<std::string>()
                                                                                   : result.dump()));
            break;
        }
        // The row is copied first and moved afterwards; in the other order the caller would
        // receive an emptied record.
        produced.push_back(result);
        results.push_back(std::move(result));
        *_next_time += _time_step;
    }
    // Runs once per call, after the rows, and also when no row was due.
    _poll_calibration();
    return produced;
}

// Builds the input of one row: the template plus index, date and, for each measurement, the file
// pieces that hold its frames. Empty if any measurement touches frames that no present file holds,
// or if the interval has no measurements at all; poll then skips the window.
std::optional<Record> LiveAnalysis::_build_job()
{
    Record job = job_template;
    job["index"] = results.size();
    job["date"] = import_generator::to_record_date(*_next_time);
    job["new_block"] = _new_block;
    _new_block = false;
    const std::int64_t start = _window_frame_index(*_next_time);
    Record measurements = Record::array();
    for (std::int64_t m = 0; m < _measurements_per_interval; ++m) {
        // Measurement m starts m steps after the window start and is fft_frames long. With a step
        // of 80000, two measurements start at 0 and 80000 within the window; if fft_frames is
        // larger than the step they overlap.
        auto chunks = _chunks_for(start + _frames_per_measurement * m, _fft_frames);
        if (!chunks)
            return std::nullopt;
        measurements.push_back(std::move(*chunks));
    }
    if (measurements.empty())
        return std::nullopt;
    job["measurement_list"] = std::move(measurements);
    return job;
}

// The work data is created by the first job and reused by later ones, so what it holds carries
// over from row to row. begin_job and end_job stay paired even when the analysis throws; the
// exception itself goes on to the caller of poll.
std::pair<bool, Record> LiveAnalysis::_run_job(const Record& job)
{
    if (!work_data)
        work_data.emplace(job);
    import_helpers::begin_job(*work_data, job);
    std::pair<bool, Record> answer;
    try {
        answer = _analysis_func(job, *work_data);
    } catch (...) {
        import_helpers::end_job(*work_data);
        throw;
    }
    import_helpers::end_job(*work_data);
    return answer;
}

// Splits a global frame range into pieces of {path, first frame in file, count}. With files
// covering 0 to 100 and 100 to 200, 30 frames from 90 give 10 frames at 90 of the first and 20
// frames at 0 of the second. It relies on the files being in ascending order without overlap, as
// _refresh_files lays them out.
std::optional<Record> LiveAnalysis::_chunks_for(std::int64_t frame_index, std::int64_t frames) const
{
    std::int64_t remaining = frames;
    Record chunks = Record::array();
    for (const auto& file : files) {
        if (remaining <= 0)
            break;
        if (file.missing)
            continue;
        const std::int64_t start = file.global_frame_index;
        const std::int64_t end = start + file.num_frames;
        if (frame_index >= end)
            continue;
        // Files that end at or before frame_index were passed over above, so a later start means
        // that the wanted frames lay in a missing file. A partial answer would shift the samples,
        // hence none.
        if (frame_index < start)
            return std::nullopt;
        const std::int64_t take = std::min(remaining, end - frame_index);
        chunks.push_back(Record::array({file.path, frame_index - start, take}));
        frame_index += take;
        remaining -= take;
    }
    // The files ran out before the range was filled.
    if (remaining > 0)
        return std::nullopt;
    return chunks;
}

// Maps a row's time to the first frame of its window, counted in whole milliseconds from the
// block's origin. At 48000 Hz a time 5 s after the origin lies 48000 * 5000 / 1000 = 240000 frames
// further on. Multiplying before dividing keeps rates that are no multiple of 1000 from drifting.
std::int64_t LiveAnalysis::_window_frame_index(UtcTime date) const
{
    const Block& block = _blocks[_block_index_for(date)];
    const std::int64_t ms = floor_div((date - block.origin).count(), 1000);
    return block.first_frame + floor_div(sampling_rate_hz * ms, 1000) + block.offset;
}

// The second value is one past the last frame, so it can be compared directly with a frame count
// or a block's first frame. With two measurements 80000 apart and fft_frames of 32768 the span is
// 80000 + 32768 = 112768 frames long.
std::pair<std::int64_t, std::int64_t> LiveAnalysis::_frame_span_for(UtcTime date) const
{
    const std::int64_t first = _window_frame_index(date);
    return {first, first + _frames_per_measurement * (_measurements_per_interval - 1) + _fft_frames};
}

void LiveAnalysis::close()
{
    close_work_data(work_data);
    close_work_data(_calibration_work_data);
}

// Ends the job and closes the file before the data is destroyed. An empty optional is accepted, so
// closing twice does no harm.
void LiveAnalysis::close_work_data(std::optional<import_helpers::WorkData>& data)
{
    release_work_data_file(data);
    data.reset();
}

// ---- files and the frame space --------------------------------------------------------

void LiveAnalysis::add_file(const std::string& path)
{
    // A path that is already known is ignored. New paths wait in the queue until the next refresh,
    // which gives them their place in the global frame count in the order they were added.
    if (!_known_paths.insert(path).second)
        return;
    _pending_paths.push_back(path);
}

// Keeps divisions by the rate defined while no header has been read.
double LiveAnalysis::rate_or_one() const
{
    return sampling_rate_hz != 0 ? static_cast<double>(sampling_rate_hz) : 1.0;
}

// Derives the frame count from the file size, because a header written at the start of a recording
// cannot know the final length. With 2-byte samples and one channel a frame takes 2 * 2 * 1 = 4
// bytes, so 4044 bytes with data from byte 44 are 1000 frames; an unfinished frame at the end is
// cut off by the division. Unknown subtypes, unreadable headers and vanished files count as 0.
std::int64_t LiveAnalysis::_frames_in(const std::string& path)
{
    if (_subtype == "LINRAD_18")
        return 0;
    const auto& table = sdr_wav_header::SdrWavHeader::subtype_bytes;
    const auto bytes = table.find(_subtype);
    const std::int64_t frame_bytes = bytes == table.end() ? 0 : std::int64_t{bytes->second} * 2 * num_iq_channels;
    if (frame_bytes == 0)
        return 0;
    const auto data_start = _data_start(path);
    if (!data_start)
        return 0;
    std::int64_t size = 0;
    try {
        size = radio_iq_ram::path_getsize(path);
    } catch (const std::system_error&) {
        return 0;
    }
    // The size can still be below the data start when only part of the header is on disk; that
    // counts as no frames.
    return std::max<std::int64_t>(0, (size - *data_start) / frame_bytes);
}

// Only positions that were found are cached, so a header that is not complete yet is read again at
// the next call.
std::optional<std::int64_t> LiveAnalysis::_data_start(const std::string& path)
{
    if (const auto it = _data_starts.find(path); it != _data_starts.end())
        return it->second;
    try {
        const sdr_wav_header::SdrWavHeader header(path, advanced_settings);
        if (!header.data_start_pos)
            return std::nullopt;
        _data_starts[path] = *header.data_start_pos;
        return header.data_start_pos;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Empty when the header cannot be read or has no date; _refresh_files asks again on each pass
// until it gets one.
std::optional<UtcTime> LiveAnalysis::_file_date(const std::string& path) const
{
    try {
        return sdr_wav_header::SdrWavHeader(path, advanced_settings).datetimeutc;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void LiveAnalysis::_refresh_files()
{
    // A queued file starts where its predecessor ends, so the predecessor gets one last count and
    // is then final. If it could still grow afterwards, its frames would overlap those of its
    // successor and earlier rows would point at the wrong samples.
    for (const auto& path : _pending_paths) {
        std::int64_t start = 0;
        if (!files.empty()) {
            FileRecord& last = files.back();
            // A count never falls: a file that vanished keeps what was
            // analysed from it, so the next file starts after it.
            if (!last.missing)
                last.num_frames = std::max(last.num_frames, _frames_in(last.path));
            last.final = true;
            start = last.global_frame_index + last.num_frames;
        }
        FileRecord record;
        record.path = path;
        record.global_frame_index = start;
        files.push_back(std::move(record));
    }
    _pending_paths.clear();
    // Files that have gone are marked before the last one is measured and dates are read, so
    // neither is attempted on them.
    _drop_removed_files();
    if (!files.empty() && !files.back().final && !files.back().missing)
        files.back().num_frames = std::max(files.back().num_frames, _frames_in(files.back().path));
    for (auto& file : files) {
        if (file.missing || file.num_frames <= 0)
            continue;
        // A date that turns up only after the file was first seen alters an entry that file_list
        // may already have given out, so it raises files_changed. A date found on first sight does
        // not.
        const bool listed = file.seen;
        file.seen = true;
        if (!file.date) {
            file.date = _file_date(file.path);
            files_changed += listed && file.date ? 1 : 0;
        }
    }
    // Runs last, since it compares the final frame counts and dates settled above.
    _update_blocks();
}

// Finds the first row time of a stretch of frames. For a date of 12:00:10 and a 5 s interval,
// start is 12:00:12.501; stepping from 12:00:00 in 5 s steps gives the origin 12:00:15. Its window
// begins half an interval earlier, 2.5 s into the recording, so at 48000 Hz the offset is 120000 +
// 1 = 120001 frames. The interval must be positive for the stepping to end.
Block LiveAnalysis::_make_block(std::int64_t first_frame, UtcTime date) const
{
    const std::int64_t interval_ms = trunc_ll(parameters.at("time_interval_ms").get<double>());
    const microseconds half(interval_ms * 500);
    const UtcTime start = date + half + milliseconds(1);
    UtcTime origin = std::chrono::floor<std::chrono::minutes>(start);
    while (origin < start)
        origin += milliseconds(interval_ms);
    const double offset_seconds = to_seconds(origin - date - half);
    return {first_frame, date, origin, trunc_ll(offset_seconds * static_cast<double>(sampling_rate_hz) + 1.0)};
}

void LiveAnalysis::_update_blocks()
{
    if (parameters.is_null())
        return;
    // The list is rebuilt in full on each refresh, keeping the first block as it is, since dates
    // of later files may have arrived in the meantime.
    std::vector<Block> blocks;
    blocks.push_back(_blocks.empty() ? _make_block(0, *date_begin) : _blocks.front());
    for (std::size_t i = 1; i < files.size(); ++i) {
        const FileRecord& previous = files[i - 1];
        const FileRecord& entry = files[i];
        // Whether a gap exists cannot be told without a final length and both dates. Nothing after
        // this pair is decided either, so blocks are added in file order.
        if (!previous.final || !previous.date || !entry.date)
            break;
        const UtcTime previous_end = *previous.date + seconds_us(static_cast<double>(previous.num_frames) / rate_or_one());
        // Time between the computed end of one file and the date of the next: a file from 12:00:00
        // lasting 60 s followed by one dated 12:01:30 gives 30 s. It is negative when the dates
        // overlap, and that counts as a break too if it is large enough.
        const double gap = to_seconds(*entry.date - previous_end);
        if (std::abs(gap) < import_generator::FILE_GAP_SECONDS)
            continue;
        // A block already known for this first frame is carried over with its origin and offset,
        // so the rows placed by it keep their frames.
        const auto old = std::find_if(_blocks.begin(), _blocks.end(),
                                      [&](const Block& b) { return b.first_frame == entry.global_frame_index; });
        blocks.push_back(old != _blocks.end() ? *old : _make_block(entry.global_frame_index, *entry.date));
    }
    _blocks = std::move(blocks);
}

// The last block whose origin is not after the date, or the first block for a date before them
// all.
std::size_t LiveAnalysis::_block_index_for(UtcTime date) const
{
    std::size_t index = 0;
    for (std::size_t i = 0; i < _blocks.size(); ++i)
        if (_blocks[i].origin <= date)
            index = i;
    return index;
}

// The inverse direction, from frame to clock time. It counts from the block's date, the moment of
// its first frame, and not from its origin, which is a row time. There must be at least one block.
UtcTime LiveAnalysis::_date_for_frame(std::int64_t frame_index) const
{
    const Block* block = &_blocks.front();
    for (const auto& b : _blocks)
        if (b.first_frame <= frame_index)
            block = &b;
    return block->date + seconds_us(static_cast<double>(frame_index - block->first_frame) / rate_or_one());
}

void LiveAnalysis::_drop_removed_files()
{
    // Without parameters there are no rows to drop, and while _relocating is set a file absent
    // from its path is not taken as removed.
    if (parameters.is_null() || _relocating)
        return;
    // A file leaves its folder only by changing the folder's modification
    // time. A folder whose time is the one noted at the last look, noted
    // when it already lay a time grain back (so that any later change bears
    // a later time), still holds every file it held then: its files need
    // no look of their own. RAM files leave their folder without a trace.
    std::vector<std::pair<std::string_view, bool>> unchanged;  // by folder, a look each
    // Answers from the list when the folder was already looked at in this pass, so a folder with
    // many files costs one look. A path without a slash belongs to ".", and the minimum length of
    // 1 keeps "/" for files in the root. The views point into the file paths, which must not
    // change during the pass.
    const auto folder_unchanged = [&](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string_view folder_view = slash == std::string::npos
                                                 ? std::string_view(".")
                                                 : std::string_view(path).substr(0, std::max<std::size_t>(slash, 1));
        for (const auto& [known, same] : unchanged)
            if (known == folder_view)
                return same;
        const std::string folder(folder_view);
        const auto time = modification_time_ns(folder);
        const auto noted = _folder_times.find(folder);
        // Worked out before the noted time is replaced or erased below, since erasing would
        // invalidate the iterator.
        const bool same = time && noted != _folder_times.end() && noted->second == *time &&
                          !radio_iq_ram::is_ram_path(fs::path(folder) / "any.raw");
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        // A folder changed 1 s ago is not noted, so the next pass looks at its files one by one; a
        // change 10 s ago is noted and spares them that look if the time is still the same.
        if (time && now - *time > kFolderTimeGrainNs)
            _folder_times[folder] = *time;
        else
            _folder_times.erase(folder);
        unchanged.emplace_back(folder_view, same);
        return same;
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (auto& file : files) {
        // The look at the file itself comes last, as the cheaper tests often settle the matter. A
        // file that has not yet held any frames is not reported as removed.
        if (file.missing || !file.seen || folder_unchanged(file.path) || radio_iq_ram::path_isfile(file.path))
            continue;
        file.missing = true;
        ++files_removed;
        spans.emplace_back(file.global_frame_index, file.global_frame_index + file.num_frames);
        debug::debug_print("live analysis: " + file.path + " has been removed");
    }
    if (spans.empty())
        return;
    // The rows are filtered once for all removed files together, after every span has been
    // collected.
    const std::size_t dropped = _drop_results_in(spans);
    debug::debug_print("live analysis: " + std::to_string(dropped) + " block(s) dropped with it");
}

// Removes the rows whose frames touch a span; both ranges exclude their end, so merely adjoining
// ones do not count. If rows 2 and 3 of 5 go, row 4 is marked as starting a new block. Each row's
// frames are recomputed from its date, so the blocks must still be those it was made with.
std::size_t LiveAnalysis::_drop_results_in(const std::vector<std::pair<std::int64_t, std::int64_t>>& spans)
{
    std::vector<Record> kept;
    kept.reserve(results.size());
    bool after_hole = false;
    for (auto& row : results) {
        const auto span = _frame_span_for(record_date(row));
        const bool overlaps = std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
            return span.first < s.second && span.second > s.first;
        });
        if (overlaps) {
            after_hole = true;
            continue;
        }
        if (after_hole) {
            row["new_block"] = true;
            after_hole = false;
        }
        kept.push_back(std::move(row));
    }
    // The first remaining row has no predecessor to be separated from, even if rows before it were
    // dropped and the loop has just marked it.
    if (!kept.empty())
        kept.front()["new_block"] = false;
    const std::size_t dropped = results.size() - kept.size();
    results = std::move(kept);
    return dropped;
}

// Refreshes the files as a side effect. The total is the end of the last file still present: holes
// left by earlier missing files remain counted and are caught by _chunks_for.
std::int64_t LiveAnalysis::available_frames()
{
    _refresh_files();
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (!it->missing)
            return it->global_frame_index + it->num_frames;
    return 0;
}

std::int64_t LiveAnalysis::num_files_present() const
{
    return std::count_if(files.begin(), files.end(), [](const FileRecord& f) { return !f.missing; });
}

// Lists the present files that hold frames, leaving out the first `first` of them, so a caller can
// fetch just the new entries.
std::vector<Record> LiveAnalysis::file_list(std::size_t first) const
{
    std::vector<Record> list;
    const double rate = rate_or_one();
    std::optional<UtcTime> previous_date;
    double previous_duration = 0.0;
    std::size_t index = 0;
    for (const auto& file : files) {
        if (file.missing || file.num_frames <= 0)
            continue;
        // A file without a date of its own gets one computed from its position in the frame count.
        const UtcTime date = file.date ? *file.date : _date_for_frame(file.global_frame_index);
        const double duration = static_cast<double>(file.num_frames) / rate;
        // Skipped entries still leave their date and duration behind, so the first listed file
        // gets a true gap and not 0.
        if (index++ < first) {
            previous_date = date;
            previous_duration = duration;
            continue;
        }
        Record entry = Record::object();
        entry["name"] = fs::path(file.path).filename().string();
        entry["path"] = file.path;
        entry["date"] = import_generator::to_record_date(date);
        entry["num_frames"] = file.num_frames;
        entry["duration_seconds"] = duration;
        // A file starting 65 s after one that lasted 60 s has a gap of 5; overlapping files give a
        // negative value.
        entry["time_gap_seconds"] = previous_date ? to_seconds(date - *previous_date) - previous_duration : 0.0;
        entry["sampling_rate_hz"] = sampling_rate_hz;
        entry["center_frequency_hz"] = center_frequency_hz;
        list.push_back(std::move(entry));
        previous_date = date;
        previous_duration = duration;
    }
    return list;
}

// ---- clock calibration ------------------------------------------------------------------

void LiveAnalysis::_apply_calibration_parameters(Record& params) const
{
    // Without a calibration the method is set to OFF explicitly. With one, the fields read here
    // must exist, as at() throws otherwise; the two deviations are needed for the manual method
    // only.
    if (!calibration) {
        params["calibration_method"] = CalibrationMethod::OFF;
        return;
    }
    const Record& c = *calibration;
    params["calibration_method"] = c.at("method");
    params["calibration_reference1_hz"] = c.at("reference1_hz");
    params["calibration_reference2_hz"] = c.at("reference2_hz");
    params["calibration_sdr_clock_deviation"] = c.at("sdr_clock_deviation");
    if (c.at("method") == CalibrationMethod::MANUAL) {
        params["calibration_manual_deviation_absolute"] = c.at("deviation_absolute");
        params["calibration_manual_deviation_linear"] = c.at("deviation_linear");
    }
}

std::pair<double, double> LiveAnalysis::_reference_range_hz() const
{
    return import_generator::calibration_reference_band(static_cast<double>(center_frequency_hz),
                                                        static_cast<double>(sampling_rate_hz));
}

// Lists the frequencies that must lie inside the recorded band for the chosen method. With KNOWN_2
// a first reference of 0 is left out, so only the second is checked. The calibration must be set.
std::vector<std::pair<std::string, double>> LiveAnalysis::_required_references() const
{
    std::vector<std::pair<std::string, double>> references;
    const std::string method = calibration->at("method").get<std::string>();
    const double reference1 = calibration->at("reference1_hz").get<double>();
    if (method == CalibrationMethod::KNOWN_1 || method == CalibrationMethod::KNOWN_1_ABS ||
        (method == CalibrationMethod::KNOWN_2 && reference1 != 0))
        references.emplace_back("reference #1", reference1);
    if (method == CalibrationMethod::KNOWN_2)
        references.emplace_back("reference #2", calibration->at("reference2_hz").get<double>());
    return references;
}

void LiveAnalysis::_prepare_calibration()
{
    // An empty template is what keeps _poll_calibration idle, so each early return below means
    // that nothing will be measured.
    _calibration_template.reset();
    if (!calibration)
        return;
    const std::string method = calibration->at("method").get<std::string>();
    if (method == CalibrationMethod::MANUAL) {
        // The manual method has one fixed result dated at the start of the recording; the test
        // keeps a repeated preparation from adding it again.
        if (calibration_results.empty())
            calibration_results.push_back(
                Record{{"command", "calibration"},
                       {"index", 0},
                       {"date", import_generator::to_record_date(*date_begin)},
                       {"deviation_absolute", calibration->at("deviation_absolute").get<double>()},
                       {"deviation_linear", calibration->at("deviation_linear").get<double>()}});
        return;
    }
    if (method == CalibrationMethod::SDR_HW)
        return;
    // Gives up the calibration but not the analysis: the reason is logged and the parameters are
    // set to OFF to match the cleared member.
    const auto switch_off = [&](const std::string& why) {
        debug::debug_print(why);
        calibration.reset();
        parameters["calibration_method"] = CalibrationMethod::OFF;
    };
    const auto [lowest, highest] = _reference_range_hz();
    // One reference outside the band is enough to switch off; the band's own limits still count as
    // inside.
    for (const auto& [name, frequency] : _required_references()) {
        if (lowest <= frequency && frequency <= highest)
            continue;
        switch_off(fmt::format("live analysis: calibration {} at {} Hz is outside the recording; measuring nothing",
                               name, static_cast<long long>(frequency)));
        return;
    }
    Record tmpl = import_generator::build_calibration_template(parameters, center_frequency_hz, sampling_rate_hz);
    if (method == CalibrationMethod::PASSIVE || method == CalibrationMethod::PASSIVE_10K) {
        const auto slots = import_calibration::raster_slots(method, static_cast<double>(center_frequency_hz),
                                                            static_cast<double>(sampling_rate_hz))
                               .size();
        if (slots < static_cast<std::size_t>(import_calibration::PASSIVE_MINIMUM_SLOTS)) {
            switch_off(fmt::format("live analysis: passive calibration needs {} raster slots and this band holds {}; "
                                   "measuring nothing",
                                   import_calibration::PASSIVE_MINIMUM_SLOTS, slots));
            return;
        }
    }
    const std::int64_t fft_frames = tmpl.at("fft_frames").get<std::int64_t>();
    _calibration_template = std::move(tmpl);
    close_work_data(_calibration_work_data);
    const Record& per_interval = calibration->at("measurements_per_interval");
    // At least one measurement is made, also when the value is zero, negative or not a number.
    _calibration_measurements =
        std::max<std::int64_t>(1, per_interval.is_number() ? trunc_ll(per_interval.get<double>()) : 1);
    _calibration_frames = fft_frames * _calibration_measurements;
    // The step is never shorter than one calibration, so successive ones do not share frames. With
    // 192000 frames per calibration, 48000 Hz and 1 minute it is 2880000 frames; with 0 minutes it
    // is 192000. The first calibration is due as soon as its own frames exist.
    _calibration_step_frames = std::max<std::int64_t>(
        _calibration_frames,
        trunc_ll(static_cast<double>(sampling_rate_hz) * calibration->at("interval_minutes").get<double>() * 60.0));
    _calibration_next_frame = _calibration_frames;
}

bool LiveAnalysis::_poll_calibration()
{
    if (!_calibration_template)
        return false;
    const std::int64_t frames = available_frames();
    if (frames < _calibration_next_frame)
        return false;
    // Uses the newest frames: with 200000 available and 192000 needed, it starts at frame 8000.
    auto job = _build_calibration_job(frames - _calibration_frames);
    // Set before the outcome is known, so a calibration that fails or lacks frames waits a full
    // step and is not repeated at every poll.
    _calibration_next_frame = frames + _calibration_step_frames;
    if (!job)
        return false;
    std::pair<bool, Record> answer;
    try {
        answer = import_calibration::do_calibration(*job, *_calibration_work_data);
    } catch (const std::exception& e) {
        // Closes the job that _build_calibration_job has begun. The failure is logged and
        // swallowed, so the rows already produced by poll still reach the caller.
        import_helpers::end_job(*_calibration_work_data);
        debug::debug_print(std::string("live calibration failed: ") + e.what());
        return false;
    }
    import_helpers::end_job(*_calibration_work_data);
    if (!answer.first) {
        debug::debug_print("live calibration failed: " +
                           (answer.second.is_string() ? answer.second.get<std::string>() : answer.second.dump()));
        return false;
    }
    calibration_results.push_back(std::move(answer.second));
    return true;
}

// The measurements follow one another without a gap, and the job carries the time of the first
// frame. An empty answer means that some frame lies in a missing file.
std::optional<Record> LiveAnalysis::_build_calibration_job(std::int64_t start_frame)
{
    Record job = *_calibration_template;
    job["calibration"] = *calibration;
    job["index"] = calibration_results.size();
    job["date"] = import_generator::to_record_date(_date_for_frame(start_frame));
    const std::int64_t fft_frames = job.at("fft_frames").get<std::int64_t>();
    Record measurements = Record::array();
    for (std::int64_t m = 0; m < _calibration_measurements; ++m) {
        auto chunks = _chunks_for(start_frame + m * fft_frames, fft_frames);
        if (!chunks)
            return std::nullopt;
        measurements.push_back(std::move(*chunks));
    }
    job["measurement_list"] = std::move(measurements);
    if (!_calibration_work_data)
        _calibration_work_data.emplace(job);
    // The job is begun only after all pieces were found, so an empty return leaves nothing for the
    // caller to end.
    import_helpers::begin_job(*_calibration_work_data, job);
    return job;
}

// ---- moving the files ----------------------------------------------------------------------

void LiveAnalysis::release_work_data_file(std::optional<import_helpers::WorkData>& data)
{
    // Closes the file and forgets its path together, so that no path is left without an open file
    // behind it. The work data itself stays and serves the next job.
    if (!data)
        return;
    import_helpers::end_job(*data);
    data->file.reset();
    data->current_filepath.clear();
}

void LiveAnalysis::release_open_file()
{
    release_work_data_file(work_data);
    release_work_data_file(_calibration_work_data);
}

// Replaces the old path wherever it is held, whether the file is placed already or still queued.
// Frame positions and counts stay, so existing rows keep their meaning. The data start is cached
// by path and is read anew from the header under the new one.
void LiveAnalysis::relocate_file(const std::string& old_path, const std::string& new_path)
{
    for (auto& file : files)
        if (file.path == old_path) {
            file.path = new_path;
            ++files_changed;
        }
    // The new path becomes known only if the old one was, so a later add_file with it is ignored
    // as a duplicate.
    if (_known_paths.erase(old_path))
        _known_paths.insert(new_path);
    std::replace(_pending_paths.begin(), _pending_paths.end(), old_path, new_path);
    if (file_path == old_path) {
        file_path = new_path;
        if (!parameters.is_null())
            parameters["import_path"] = folder_of(new_path);
    }
}

}  // namespace live_analysis
