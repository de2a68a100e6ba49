// The File Monitor source: follows a recording that another program writes
// and hands out its growing end as whole blocks, at the pace of the clock
// and dated by the recording, as a receiver would; goes on into the file
// that continues the recording in a folder. Its MonitoredRecording stands
// where the input stage keeps its recording writer.
#pragma once

#include "devices/file_monitor.h"
#include "devices/radio_live_source.h"
#include "native/ostrela_lib.h"
#include "recordings/radio_iq_writer.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace radio_file_source {

using radio_live_source::Settings;

// Seconds on the source's clock.
inline constexpr double LIVE_DELAY_SECONDS = 0.75;       // reading starts this far behind the end
inline constexpr double LATE_RESYNC_SECONDS = 0.25;      // later than this: the pacing starts afresh
inline constexpr double MAX_BACKLOG_SECONDS = 2.0;       // more unread than delay + this: skip ahead
inline constexpr double SIZE_CHECK_SECONDS = 0.02;       // shortest time between two size queries
inline constexpr double SIZE_REFRESH_SECONDS = 1.0;      // a read forces a query at least this often
inline constexpr double FOLDER_POLL_SECONDS = 1.0;
inline constexpr double QUIET_SECONDS = 0.5;             // the file must have stopped growing this long
inline constexpr double INCOMPATIBLE_GRACE_SECONDS = 5.0;
inline constexpr double UNREADABLE_GIVE_UP_SECONDS = 30.0;
inline constexpr double READ_FAILURE_LOG_SECONDS = 1.0;  // a failing read is logged at most this often
inline constexpr double READ_FAILURE_END_SECONDS = 5.0;  // without a good read this long: the session ends

// A read that keeps failing: logged at most once per READ_FAILURE_LOG_SECONDS,
// given up once READ_FAILURE_END_SECONDS pass without a good read.
class ReadFailures {
public:
    // A failed read at `now`; whether to log it.
    bool failed(double now);
    bool given_up(double now) const { return since_ && now - *since_ >= READ_FAILURE_END_SECONDS; }
    void succeeded()
    {
        since_.reset();
        logged_at_.reset();
    }

private:
    std::optional<double> since_;  // the first failure since the last good read
    std::optional<double> logged_at_;
};

// The files of a monitored recording, handed to the input stage as its own
// writer's would be; writes and closes nothing.
class MonitoredRecording final : public radio_iq_writer::StageWriter {
public:
    // `infos`: non-empty, in recording order, the growing file last.
    explicit MonitoredRecording(const std::vector<file_monitor::Info>& infos);

    std::int64_t write(const radio_iq_writer::Channels&) override { return 0; }
    void close() override {}
    std::optional<std::filesystem::path> file_path() const override { return tailed_->path; }
    std::vector<std::filesystem::path> files() const override { return files_; }
    std::vector<std::filesystem::path> take_new_files() override;
    // Frames of the growing file now (one size query).
    std::int64_t frames_on_disk() const override { return tailed_->frames_now(); }
    std::string started_message(const std::filesystem::path& path) const override;
    bool fills_ram_buffer() const override { return false; }

    // The recording program went on into `info`.
    void advance(const file_monitor::Info& info);

private:
    std::vector<std::filesystem::path> files_;
    std::vector<std::filesystem::path> unreported_;
    file_monitor::Info tailed_;
};

class FileMonitorSource final : public radio_live_source::Source {
public:
    using Clock = std::function<double()>;  // seconds, monotonic

    // Keeps the live settings (path, channels, advanced_settings); touches no file.
    explicit FileMonitorSource(Settings settings, Clock clock = {});
    ~FileMonitorSource() override;
    FileMonitorSource(const FileMonitorSource&) = delete;
    FileMonitorSource& operator=(const FileMonitorSource&) = delete;

    // Finds the recording and checks it is the session's band and channels;
    // the recording's rate. Throws LiveSourceError and changes nothing then.
    std::int64_t open(double sample_rate_hz, double center_frequency_hz) override;
    void set_block_size(std::size_t block_frames) override;
    // Starts LIVE_DELAY_SECONDS behind the end of the file.
    void start() override;
    // The next block once it is due, or none. Throws LiveSourceEnded when the
    // recording is gone or went on into another recording.
    std::optional<radio_live_source::Block> read_block(long timeout_us = 0) override;
    std::optional<radio_live_source::PartialBlock> take_partial() override { return std::nullopt; }
    double latency_seconds() const override;
    std::optional<double> seconds_until_due() const override;
    std::int64_t flush() override;
    Settings get_status() override;
    // Nothing can be changed; refuses any other settings.
    std::vector<std::string> adjust(const Settings& settings) override;
    void stop() override { running_ = false; }
    void close() override;

    const std::vector<std::size_t>& channels() const override { return channels_; }
    std::int64_t sample_rate_hz() const override { return sample_rate_hz_; }
    double center_frequency_hz() const override { return static_cast<double>(center_frequency_hz_); }
    std::shared_ptr<radio_iq_writer::StageWriter> recording() const override { return recording_; }
    const std::shared_ptr<MonitoredRecording>& monitored_recording() const { return recording_; }

    // Read-only views for tests.
    const file_monitor::Info& current() const { return info_; }
    std::int64_t position() const { return position_; }
    std::int64_t file_frames() const { return file_frames_; }
    const std::set<std::string>& known() const { return known_; }

private:
    void open_handle();
    void close_handle();
    void refresh_size(double now, bool force = false);
    void file_gone(const std::string& message);
    void read_into_buffers();
    void poll_folder(double now);
    void take_next_file(double now);
    double rate() const { return static_cast<double>(sample_rate_hz_); }
    std::int64_t delay_frames() const;
    // when the last frame of the next block would have come from a radio started at the anchor
    double next_due() const;

    Settings settings_;
    std::vector<std::size_t> channels_;
    std::int64_t sample_rate_hz_ = 0;
    std::int64_t center_frequency_hz_ = 0;
    std::shared_ptr<MonitoredRecording> recording_;
    Clock clock_;
    Settings advanced_;
    std::optional<file_monitor::Monitored> monitored_;
    file_monitor::Info info_;
    std::size_t block_frames_ = 0;
    std::vector<std::vector<radio_live_source::Sample>> buffers_;
    std::vector<float> scratch_;
    ostrela_lib::IoFileHandle handle_;
    std::int64_t handle_frames_ = 0;
    std::int64_t file_frames_ = 0;
    std::optional<double> size_taken_;
    std::optional<double> size_changed_at_;
    std::int64_t position_ = 0;
    bool running_ = false;
    double anchor_ = 0.0;
    std::int64_t delivered_ = 0;
    std::int64_t overflow_count_ = 0;
    std::int64_t lost_frames_ = 0;
    std::set<std::string> known_;
    std::map<std::string, double> unreadable_;
    file_monitor::Info pending_;
    std::optional<std::tuple<file_monitor::Info, std::string, double>> incompatible_;
    double next_poll_ = 0.0;
    ReadFailures read_failures_;
};

}  // namespace radio_file_source
