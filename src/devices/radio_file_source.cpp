/*
 * Plays a recording that another program is still writing as if it were a live receiver: blocks
 * come out at the recording's own sample rate, held a set delay behind the end of the file. open()
 * checks the recording against the session and takes it over; it and set_block_size() must both
 * come before start(). After that read_block() drives everything: it polls the folder, waits until
 * the block is due, measures the file and reads. When the file holds no further whole block,
 * folder mode moves on to a following file that the poll has found.
 */
#include "devices/radio_file_source.h"

#include "base/debug.h"
#include "base/user_text.h"
#include "devices/sdr_device_module.h"
#include "recordings/sdr_data_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace radio_file_source {

namespace fs = std::filesystem;
using radio_live_source::LiveSourceEnded;
using radio_live_source::LiveSourceError;

namespace {

// Steady clock, so setting the system time neither stalls nor hurries the pacing.
double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// %g with six significant digits: 7.2, 2.048, 10
std::string short_mhz(double hz) { return sdr_device_module::general_format(hz / 1000000.0); }

}  // namespace

// The answer is whether to log this failure, not whether it counts. since_ is set only while
// empty, so repeated failures keep the time of the first.
bool ReadFailures::failed(double now)
{
    if (!since_)
        since_ = now;
    if (logged_at_ && now - *logged_at_ < READ_FAILURE_LOG_SECONDS)
        return false;
    logged_at_ = now;
    return true;
}

// ---- the monitored recording ------------------------------------------------------

MonitoredRecording::MonitoredRecording(const std::vector<file_monitor::Info>& infos) : tailed_(infos.back())
{
    // The list must not be empty, because tailed_ is taken from its last entry; Monitored::files
    // keeps that rule. The files already there start out as unreported too.
    for (const auto& info : infos)
        files_.emplace_back(info->path);
    unreported_ = files_;
}

// Hands over the paths gathered since the previous call and leaves the list empty, so a path is
// given out once.
std::vector<fs::path> MonitoredRecording::take_new_files() { return std::exchange(unreported_, {}); }

std::string MonitoredRecording::started_message(const fs::path& path) const {
    return "Monitoring " + user_text::isolated(path.string());
}

void MonitoredRecording::advance(const file_monitor::Info& info)
{
    files_.emplace_back(info->path);
    unreported_.emplace_back(info->path);
    tailed_ = info;
}

// ---- set-up ---------------------------------------------------------------------------

FileMonitorSource::FileMonitorSource(Settings settings, Clock clock)
    : settings_(settings.is_object() ? std::move(settings) : Settings::object()),
      clock_(clock ? std::move(clock) : Clock(&monotonic_seconds))
{
    // Entries that are not whole numbers of zero or more are dropped: [0, -1, "a", 1] gives
    // channels 0 and 1. With nothing left, channel 0 is used, so there is at least one buffer to
    // read into.
    const auto& channels = sdr_device_module::entry(settings_, "channels");
    if (channels.is_array())
        for (const auto& c : channels)
            if (c.is_number_unsigned() || (c.is_number_integer() && c.get<std::int64_t>() >= 0))
                channels_.push_back(c.get<std::size_t>());
    if (channels_.empty())
        channels_.push_back(0);
    const auto& advanced = sdr_device_module::entry(settings_, "advanced_settings");
    advanced_ = advanced.is_object() && !advanced.empty() ? advanced : file_monitor::advanced_settings();
}

FileMonitorSource::~FileMonitorSource() { close(); }

// Members are assigned only after the checks have passed, so a refused recording leaves the
// source's earlier state as it was.
std::int64_t FileMonitorSource::open(double sample_rate_hz, double center_frequency_hz)
{
    file_monitor::Monitored monitored;
    try {
        monitored = file_monitor::resolve(sdr_device_module::entry(settings_, "path"), true, advanced_);
    } catch (const file_monitor::MonitorError& e) {
        throw LiveSourceError(e.what());
    }
    // The newest file is the one to be tailed; the earlier files of the chain only go into the
    // MonitoredRecording.
    const file_monitor::Info info = monitored.newest();
    // the session's values may carry a fraction of a hertz: the rate is cut,
    // the centre rounded (halves to even), as the player settings were made
    const bool other_rate = !std::isfinite(sample_rate_hz) ||
                            static_cast<double>(info->sampling_rate_hz) != std::trunc(sample_rate_hz);
    // A header without a centre frequency counts as 0 Hz. With the rounding described above, a
    // session centre of 7250000.4 Hz matches a file at 7250000.
    const bool other_centre = !std::isfinite(center_frequency_hz) ||
                              static_cast<double>(info->center_frequency_hz.value_or(0)) !=
                                  std::nearbyint(center_frequency_hz);
    if (other_rate || other_centre)
        throw LiveSourceError(base_name(info->path) + " is at " +
                              short_mhz(static_cast<double>(info->center_frequency_hz.value_or(0))) + " MHz with " +
                              short_mhz(static_cast<double>(info->sampling_rate_hz)) +
                              " MHz bandwidth, which is not what the session was set up for. Start it again from the "
                              "Live dialog.");
    if (info->channels() != channels_)
        throw LiveSourceError(base_name(info->path) +
                              " does not have the I/Q channels the session was set up for. Start it again from the "
                              "Live dialog.");
    // refresh_size() divides by this value.
    if (info->bytes_per_frame <= 0)
        throw LiveSourceError(base_name(info->path) + " names no I/Q channel, so its samples cannot be counted.");
    // Files already in the folder are marked as known, so poll_folder() considers only those that
    // appear later as a continuation.
    std::set<std::string> known;
    if (monitored.mode == file_monitor::MODE_FOLDER)
        for (const auto& path : file_monitor::candidates(monitored.folder()))
            known.insert(file_monitor::path_key(path));
    auto recording = std::make_shared<MonitoredRecording>(monitored.files);

    info_ = info;
    sample_rate_hz_ = info->sampling_rate_hz;
    center_frequency_hz_ = info->center_frequency_hz.value_or(0);
    if (monitored.mode == file_monitor::MODE_FOLDER)
        known_ = std::move(known);
    monitored_ = std::move(monitored);
    recording_ = std::move(recording);
    return sample_rate_hz_;
}

// An unchanged size keeps the buffers as they are. Otherwise one buffer per selected channel is
// allocated anew, which invalidates samples reached through an earlier Block.
void FileMonitorSource::set_block_size(std::size_t block_frames)
{
    if (block_frames == block_frames_)
        return;
    block_frames_ = block_frames;
    buffers_.assign(channels_.size(), std::vector<radio_live_source::Sample>(block_frames));
    scratch_ = {};
}

std::int64_t FileMonitorSource::delay_frames() const
{
    return static_cast<std::int64_t>(LIVE_DELAY_SECONDS * rate());
}

void FileMonitorSource::start()
{
    if (!info_ || block_frames_ == 0)
        throw LiveSourceError("FileMonitorSource.start() before open()/set_block_size()");
    const double now = clock_();
    // The size comes first: both the starting position and the handle_frames_ set by open_handle()
    // are derived from it.
    refresh_size(now, true);
    // Begins the delay's worth of frames before the end: with 500000 frames and a delay of 96000,
    // at frame 404000. A file shorter than the delay is played from its beginning.
    position_ = std::max<std::int64_t>(0, file_frames_ - delay_frames());
    open_handle();
    anchor_ = now;
    delivered_ = 0;
    overflow_count_ = 0;
    lost_frames_ = 0;
    read_failures_.succeeded();
    next_poll_ = now + FOLDER_POLL_SECONDS;
    // Set last, so a size check or an open that throws does not leave the source running.
    running_ = true;
}

void FileMonitorSource::close()
{
    stop();
    close_handle();
}

std::vector<std::string> FileMonitorSource::adjust(const Settings& settings)
{
    // Settings that are not an object count as an empty one, as in the constructor, so the
    // comparison is like with like.
    const Settings wanted = settings.is_object() ? settings : Settings::object();
    if (wanted == settings_)
        return {};
    throw LiveSourceError("These settings cannot be changed while a recording is being monitored.");
}

void FileMonitorSource::open_handle()
{
    close_handle();
    auto handle = ostrela_lib::io_file_open(info_->path, static_cast<std::uint8_t>(info_->bytes_per_datavalue),
                                            static_cast<std::uint8_t>(sdr_data_file::value_type_for(info_->subtype)));
    if (!handle)
        throw LiveSourceError(info_->path +
                              " cannot be opened for reading. The recording program may be keeping other programs from "
                              "reading it.");
    handle_ = std::move(handle);
    // Remembers how many frames were known when the handle was opened; read_block() reopens the
    // file once a block reaches past that.
    handle_frames_ = file_frames_;
}

void FileMonitorSource::close_handle()
{
    if (!handle_)
        return;
    ostrela_lib::io_file_close(handle_);
    handle_frames_ = 0;
}

void FileMonitorSource::refresh_size(double now, bool force)
{
    if (!force && size_taken_ && now - *size_taken_ < SIZE_CHECK_SECONDS)
        return;
    // Noted before the file is looked at, so a failing check is held to the same interval as a
    // successful one.
    size_taken_ = now;
    std::error_code ec;
    const auto size = fs::file_size(info_->path, ec);
    if (ec) {
        file_gone(base_name(info_->path) + " is no longer there.");
        return;
    }
    // The division drops a frame that is only partly written: 1000046 bytes with data from byte 44
    // and 4 bytes per frame give 250000 frames, the last 2 bytes waiting for the rest. A file
    // still shorter than its header gives 0.
    const std::int64_t frames =
        std::max<std::int64_t>(0, (static_cast<std::int64_t>(size) - info_->data_start_pos) / info_->bytes_per_frame);
    if (frames < file_frames_) {
        file_gone(base_name(info_->path) + " has been cut short.");
        return;
    }
    // Time of the last growth, or of the first measurement. take_next_file() uses it to tell
    // whether the writer has finished with this file.
    if (frames != file_frames_ || !size_changed_at_)
        size_changed_at_ = now;
    file_frames_ = frames;
}

// A single monitored file ends the session here. In folder mode the known length is cut to the
// reading position, so read_block() finds no whole block and turns to take_next_file().
void FileMonitorSource::file_gone(const std::string& message)
{
    if (monitored_ && monitored_->mode == file_monitor::MODE_FILE)
        throw LiveSourceEnded(message + " The monitored recording has ended.");
    // a folder: the program may have moved on; nothing more comes from this file
    file_frames_ = std::min(file_frames_, position_);
}

// ---- paced reading --------------------------------------------------------------------

std::optional<radio_live_source::Block> FileMonitorSource::read_block(long)
{
    if (!running_)
        return std::nullopt;
    const double now = clock_();
    // Polled before the due check, so a new file is noticed even on calls that deliver no block.
    if (monitored_->mode == file_monitor::MODE_FOLDER && now >= next_poll_) {
        next_poll_ = now + FOLDER_POLL_SECONDS;
        poll_folder(now);
    }
    const double due = next_due();
    if (now < due)
        return std::nullopt;
    const auto block = static_cast<std::int64_t>(block_frames_);
    const double r = rate();
    std::int64_t needed = position_ + block;
    refresh_size(now, now - size_taken_.value_or(0.0) >= SIZE_REFRESH_SECONDS);
    // Too few frames is the normal state while the writer lags, not an error. Nothing is consumed,
    // and the same block is asked for again on the next call.
    if (file_frames_ < needed) {
        take_next_file(now);
        return std::nullopt;
    }
    // Moves the time base so that this block counts as due now: due at 10 s and read at 13 s,
    // anchor_ moves on by 3 s. Otherwise the following blocks would all be overdue and come out in
    // a rush. Lateness within the limit is still caught up.
    if (now - due > LATE_RESYNC_SECONDS)
        anchor_ += now - due;
    const std::int64_t backlog = file_frames_ - needed;
    // The backlog is what lies beyond the block about to be read. Above the limit, the position
    // jumps so that exactly the normal delay remains: a backlog of 500000 frames with a delay of
    // 96000 skips 404000. needed must then be worked out again.
    if (static_cast<double>(backlog) > (LIVE_DELAY_SECONDS + MAX_BACKLOG_SECONDS) * r) {
        const std::int64_t skip = backlog - delay_frames();
        position_ += skip;
        lost_frames_ += skip;
        overflow_count_ += 1;
        needed = position_ + block;
    }
    if (needed > handle_frames_)
        open_handle();
    try {
        read_into_buffers();
    } catch (const std::system_error& e) {
        // OstrelaLibError is a system_error: the same block is tried again
        size_taken_.reset();
        // failed() has to run before given_up(), as it records when the trouble began. The
        // position has not moved, and the cleared size_taken_ makes the next attempt measure the
        // file again.
        if (read_failures_.failed(now))
            debug::debug_print(std::string("FileMonitorSource read failed: ") + e.what());
        if (read_failures_.given_up(now))
            throw LiveSourceEnded(base_name(info_->path) + " cannot be read: " + e.what() +
                                  " The monitored recording has ended.");
        return std::nullopt;
    }
    read_failures_.succeeded();
    // Dates the block by its first frame, so it must be computed before position_ advances: frame
    // 96000 at 48000 frames per second is 2 s after the start of the file.
    const auto offset = std::chrono::microseconds(
        static_cast<std::int64_t>(std::nearbyint(static_cast<double>(position_) * 1e6 / r)));
    const auto date = info_->date + offset;
    position_ += block;
    delivered_ += block;
    // The block points at buffers_ and does not own the samples; the next read overwrites them.
    return radio_live_source::Block{&buffers_, date};
}

void FileMonitorSource::read_into_buffers()
{
    const std::size_t values_per_frame = 2 * static_cast<std::size_t>(info_->num_iq_channels);
    const auto file_pos = static_cast<std::uint64_t>(info_->data_start_pos + position_ * info_->bytes_per_frame);
    const std::size_t count = block_frames_ * values_per_frame;
    if (values_per_frame == 2) {
        // straight into the block: a complex sample is two floats, I then Q
        float* out = reinterpret_cast<float*>(buffers_[0].data());
        ostrela_lib::io_file_read(handle_, file_pos, count, std::span<float>(out, count));
        return;
    }
    if (scratch_.size() != count)
        scratch_.assign(count, 0.0f);
    ostrela_lib::io_file_read(handle_, file_pos, count, std::span<float>(scratch_));
    const float* in = scratch_.data();
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const std::size_t column = 2 * channels_[i];
        float* out = reinterpret_cast<float*>(buffers_[i].data());
        for (std::size_t f = 0; f < block_frames_; ++f) {
            out[2 * f] = in[f * values_per_frame + column];
            out[2 * f + 1] = in[f * values_per_frame + column + 1];
        }
    }
}

void FileMonitorSource::poll_folder(double now)
{
    const std::string current = file_monitor::path_key(info_->path);
    for (const auto& path : file_monitor::candidates(monitored_->folder())) {
        const std::string k = file_monitor::path_key(path);
        if (known_.count(k) || k == current)
            continue;
        const auto info = file_monitor::read_info(path, advanced_);
        if (!info) {
            // A file just created may not have a complete header yet, so it is tried again at
            // later polls. emplace() keeps the time of the first attempt, and after the give-up
            // time the file is passed over for good.
            const double first = unreadable_.emplace(k, now).first->second;
            if (now - first > UNREADABLE_GIVE_UP_SECONDS)
                known_.insert(k);
            continue;
        }
        // Once its header can be read, a file is judged a single time, whatever the outcome below.
        known_.insert(k);
        if (!file_monitor::continuation(*info_, *info))
            continue;  // started beside the current file, not after it
        auto problem = file_monitor::incompatibility(*info_, *info);
        if (!problem || problem->empty())
            problem = file_monitor::unsupported_reason(*info);
        if (problem) {
            // The first unsuitable continuation is kept with the time it was found, which starts
            // the grace period in take_next_file().
            if (!incompatible_)
                incompatible_.emplace(info, *problem, now);
            continue;
        }
        // Of several suitable files the one that started earliest comes next.
        if (!pending_ || info->date < pending_->date)
            pending_ = info;
    }
}

void FileMonitorSource::take_next_file(double now)
{
    if (!size_changed_at_ || now - *size_changed_at_ < QUIET_SECONDS)
        return;  // a program that opened its next file may still flush the last
    // A suitable file wins over an unsuitable one. With only an unsuitable one, the session goes
    // on through the grace period, so a suitable file can still turn up, and then ends with the
    // reason.
    if (!pending_) {
        if (!incompatible_ || now - std::get<2>(*incompatible_) < INCOMPATIBLE_GRACE_SECONDS)
            return;
        throw LiveSourceEnded("The recording program has gone on into " + base_name(std::get<0>(*incompatible_)->path) +
                              ", which is a different recording: " + std::get<1>(*incompatible_) +
                              ".\n\nThe session has been ended. Start it again from the Live dialog to listen to the "
                              "new recording.");
    }
    const file_monitor::Info info = std::exchange(pending_, nullptr);
    incompatible_.reset();
    debug::debug_print("FileMonitorSource: " + info_->path + " -> " + info->path);
    info_ = info;
    // The new file is read from its first frame, without the starting delay. Its length must be
    // zeroed before refresh_size(), which would otherwise take a file shorter than the previous
    // one as cut short.
    position_ = 0;
    file_frames_ = 0;
    size_changed_at_.reset();
    refresh_size(now, true);
    open_handle();
    // Reported only once the file has been opened.
    recording_->advance(info);
}

// A block is due when its last frame would have arrived: at 48000 frames per second and 4800 per
// block, the third is due 0.3 s after anchor_. Counting from the delivered total keeps rounding
// errors from adding up, and skips or a change of file, which move only position_, leave the pace
// alone.
double FileMonitorSource::next_due() const
{
    return anchor_ + static_cast<double>(delivered_ + static_cast<std::int64_t>(block_frames_)) / rate();
}

std::optional<double> FileMonitorSource::seconds_until_due() const
{
    if (!running_)
        return std::nullopt;
    // an overdue block is one the file does not hold yet: no sooner than usual
    const double seconds = next_due() - clock_();
    if (seconds <= 0)
        return std::nullopt;
    return seconds;
}

// Uses the length last measured, so growth since then is not included.
double FileMonitorSource::latency_seconds() const
{
    if (!running_ || sample_rate_hz_ == 0)
        return 0.0;
    return static_cast<double>(std::max<std::int64_t>(0, file_frames_ - position_)) / rate();
}

// Jumps forward to the normal delay behind the end, never backwards. At frame 300000 of 500000
// with a delay of 96000 it goes to 404000 and returns 104000. The frames count as lost, but not as
// an overflow. In file mode the size check can end the session.
std::int64_t FileMonitorSource::flush()
{
    if (!running_)
        return 0;
    refresh_size(clock_(), true);
    const std::int64_t target = std::max(position_, file_frames_ - delay_frames());
    const std::int64_t skipped = target - position_;
    position_ = target;
    lost_frames_ += skipped;
    return skipped;
}

Settings FileMonitorSource::get_status()
{
    Settings status{{"overflows", overflow_count_}, {"lost_frames", lost_frames_}, {"sample_rate_hz", sample_rate_hz_}};
    if (info_)
        status["file"] = base_name(info_->path);
    return status;
}

}  // namespace radio_file_source
