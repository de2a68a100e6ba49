// Live I/Q recording: Linrad raw files on disk or in the RAM analysis buffer,
// the rotating writer that turns a session into a bounded sequence of them,
// and the thread that writes it off the input stage's loop.
//
// A Linrad raw file is a 41-byte header followed by interleaved integer I/Q
// and nothing else, so a reader derives the frame count from the file size
// and a file that is still growing reads correctly at any length.
#pragma once

#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace radio_iq_ram {
class RamFile;
}

namespace radio_iq_writer {

namespace fs = std::filesystem;
using Sample = std::complex<float>;
// One block: one sample array per I/Q channel, all at least as long as the first.
using Channels = std::vector<std::span<const Sample>>;

// The recording cannot be created, written or continued. `cause` holds the
// operating-system error behind it, when there was one.
class IqWriterError : public std::runtime_error {
public:
    explicit IqWriterError(const std::string& message, std::error_code cause = {})
        : std::runtime_error(message), cause(cause)
    {
    }
    std::error_code cause;
};

inline constexpr std::int64_t _HEADER_SIZE = 41;
inline constexpr int RAM_BUFFER_FILES = 5;
inline constexpr double RAM_MARGIN_SECONDS = 2.0;
inline constexpr double MIN_FILE_MINUTES = 0.5;
inline constexpr std::int64_t FREE_SPACE_RESERVE_BYTES = 1000000000;

inline constexpr const char* LIMIT_GB = "gb";
inline constexpr const char* LIMIT_FREE_SPACE = "unlimited";
inline constexpr const char* FULL_DELETE_FILE = "delete_file";
inline constexpr const char* FULL_DELETE_SESSION = "delete_session";
inline constexpr const char* FULL_STOP = "stop";

struct Choice {
    const char* value;
    const char* label;
};
inline constexpr Choice LIMIT_MODES[] = {{LIMIT_GB, "Limit (GB)"}, {LIMIT_FREE_SPACE, "Unlimited"}};
inline constexpr Choice FULL_ACTIONS[] = {{FULL_DELETE_FILE, "Delete oldest file"},
                                          {FULL_DELETE_SESSION, "Delete oldest session"},
                                          {FULL_STOP, "Stop recording"}};

// Bits of the header's rx_input_mode.
inline constexpr std::uint32_t _DWORD_INPUT = 1;
inline constexpr std::uint32_t _TWO_CHANNELS = 2;
inline constexpr std::uint32_t _IQ_DATA = 4;
inline constexpr std::uint32_t _BYTE_INPUT = 8;
inline constexpr std::uint32_t _DIGITAL_IQ = 32;
inline constexpr std::uint32_t _PCM24_INPUT = _DWORD_INPUT | _BYTE_INPUT;

// The 41 header bytes for a file started at `epoch_seconds`.
std::vector<std::uint8_t> linrad_header(std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz,
                                        int num_channels, int iq_bits, double epoch_seconds);
// "%Y%m%d_%H%M%S" of the UTC moment `when`.
std::string utc_stamp(std::chrono::system_clock::time_point when);
// "<prefix>_%Y%m%d_%H%M%S_c<centre>_s<rate>[d]" for the UTC moment `when`.
std::string linrad_stem(const std::string& name_prefix, std::chrono::system_clock::time_point when,
                        std::int64_t center_frequency_hz, std::int64_t sampling_rate_hz, int num_channels);
// Packs the first `frames` samples of each channel into `out` (resized to
// frames × bytes per frame); std::invalid_argument when a channel is shorter.
void pack_into(const Channels& channels, std::int64_t frames, int num_channels, int iq_bits,
               std::vector<std::uint8_t>& out);

// Free bytes on the drive holding `folder` (its nearest existing ancestor);
// none when that cannot be asked.
std::optional<std::int64_t> free_bytes(const fs::path& folder);
// Seconds each file of a RAM buffer of `limit_bytes` holds; 0.0 when none fit.
double ram_file_seconds(double limit_bytes, double bytes_per_second);
// The path as the file system compares it.
std::string _path_key(const fs::path& path);
// Whether one path key lies below another.
bool is_inside(const std::string& inner, const std::string& outer);
// Why emptying `folder` at a session start could reach beyond the analysis
// buffer: a drive root, the home folder, or the normal-storage folder, one
// inside it or one that holds it; none when the folder is its own.
std::optional<std::string> unsafe_clear_folder(const fs::path& folder, const fs::path& recording_folder = {});
bool _same_folder(const fs::path& one, const fs::path& other);

// One Linrad raw file on disk. One thread writes; frames_on_disk,
// duration_seconds and size_bytes may be asked from another.
class LinradWriter {
public:
    static constexpr std::int64_t FLUSH_INTERVAL_BYTES = 16777216;

    LinradWriter(fs::path folder, std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz, int num_channels,
                 int iq_bits, std::string name_prefix = "sdr");
    virtual ~LinradWriter();
    LinradWriter(const LinradWriter&) = delete;
    LinradWriter& operator=(const LinradWriter&) = delete;

    virtual fs::path open();
    std::int64_t write(const Channels& channels);
    void close();
    virtual bool has_room_for(std::int64_t frames) const;
    virtual std::int64_t frames_on_disk() const;
    double duration_seconds() const;
    std::int64_t size_bytes() const;
    bool is_open() const { return file_ != nullptr || ram_file_ != nullptr; }
    std::int64_t bytes_per_frame() const { return _bytes_per_frame; }

    std::string _start_stem();
    std::vector<std::uint8_t> _header() const;
    // Packs into the writer's own reused buffer.
    std::span<const std::uint8_t> _pack(const Channels& channels, std::int64_t frames);

    const fs::path folder;
    const std::int64_t sampling_rate_hz;
    const std::int64_t center_frequency_hz;
    const int num_channels;
    const int iq_bits;
    const std::string name_prefix;
    // Set by open before the writer is shared with readers of other threads.
    fs::path file_path;
    std::optional<std::chrono::system_clock::time_point> date;

protected:
    virtual void _flush_to_disk();
    // Makes `folder`; IqWriterError `failure` + folder + ": " + the reason.
    void _create_folder(const char* failure) const;
    fs::path _free_name(const std::string& stem, const std::function<bool(const fs::path&)>& taken) const;

    std::atomic<std::int64_t> frames_written_{0};
    std::int64_t _unflushed_bytes = 0;
    const int _bytes_per_frame;
    std::FILE* file_ = nullptr;
    std::unique_ptr<radio_iq_ram::RamFile> ram_file_;

private:
    void _append(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> packed_;
    std::vector<char> stream_buffer_;

public:
    std::int64_t frames_written() const { return frames_written_.load(std::memory_order_relaxed); }
};

// The same bytes under the same kind of name, in a RAM file of the analysis buffer.
class RamLinradWriter final : public LinradWriter {
public:
    RamLinradWriter(fs::path folder, std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz,
                    int num_channels, int iq_bits, std::string name_prefix = "sdr", std::int64_t capacity_bytes = 0,
                    bool pooled = false);

    fs::path open() override;
    bool has_room_for(std::int64_t frames) const override;
    std::int64_t frames_on_disk() const override;

    const std::int64_t capacity_bytes;
    const bool pooled;

protected:
    void _flush_to_disk() override { _unflushed_bytes = 0; }
};

// A live session as a sequence of files of `file_minutes`, kept within the
// destination's limit by deleting whole files before each new one opens.
class RotatingLinradWriter {
public:
    struct Options {
        std::string name_prefix = "sdr";
        double file_minutes = 5.0;
        std::int64_t limit_bytes = 0;
        bool use_free_space = false;
        std::string full_action = FULL_DELETE_FILE;
        bool clear_folder = false;
        bool session_subfolder = false;
        std::function<std::vector<fs::path>()> session_files;
        std::function<bool(const fs::path&)> release_file;
        bool in_ram = false;
        // the normal-storage folder: a folder emptied at the start may be
        // neither it nor inside it nor around it
        fs::path protected_folder;
    };

    RotatingLinradWriter(const fs::path& folder, std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz,
                         int num_channels, int iq_bits, Options options);
    virtual ~RotatingLinradWriter();
    RotatingLinradWriter(const RotatingLinradWriter&) = delete;
    RotatingLinradWriter& operator=(const RotatingLinradWriter&) = delete;

    virtual fs::path open();
    virtual std::int64_t write(const Channels& channels);
    virtual void close();
    std::vector<fs::path> take_new_files();
    std::vector<fs::path> files() const;
    std::optional<fs::path> file_path() const;
    std::int64_t planned_file_bytes() const;
    std::int64_t ram_file_bytes() const;
    // Of the current file alone; 0 while none is open. Any thread.
    std::int64_t frames_on_disk() const;
    double duration_seconds() const;

    const fs::path root_folder;
    const bool in_ram;
    const bool clear_folder;
    const bool session_subfolder;
    const std::int64_t sampling_rate_hz;
    const std::int64_t center_frequency_hz;
    const int num_channels;
    const int iq_bits;
    const std::string name_prefix;
    const std::int64_t limit_bytes;
    const bool use_free_space;
    const std::string full_action;
    const fs::path protected_folder;
    double file_seconds = 0.0;
    fs::path folder;

    // Retention, on the writing thread.
    std::vector<fs::path> _enforce_limit();
    std::vector<fs::path> _enforce_over_session();
    std::vector<fs::path> _enforce_over_destination();
    bool _needs_room(std::int64_t used_bytes, std::optional<std::int64_t> free_bytes_left) const;
    struct Entry {
        fs::path path;
        std::int64_t bytes = 0;
    };
    struct Group {
        fs::path path;
        std::int64_t bytes = 0;
        bool is_directory = false;
    };
    std::optional<std::vector<Group>> _take_oldest(std::vector<Entry>& entries) const;
    std::vector<fs::path> _session_file_list();
    std::int64_t _bytes_of(const fs::path& path);
    bool _release(const fs::path& path);
    bool _delete(const fs::path& path);
    std::string _full_message(std::int64_t used_bytes, std::optional<std::int64_t> free_bytes_left) const;
    std::vector<Entry> _existing_files() const;
    void _prune_empty_folders() const;
    std::vector<fs::path> _clear_destination() const;

    std::map<std::string, std::int64_t> _file_bytes;
    std::set<std::string> _deleted;

private:
    void _start_session();
    void _reserve_ram();
    fs::path _open_next();
    fs::path current_path() const;

    std::function<std::vector<fs::path>()> session_files_;
    std::function<bool(const fs::path&)> release_file_;
    const int _bytes_per_frame;
    bool _pooled = false;
    std::atomic<std::shared_ptr<LinradWriter>> writer_;
    mutable std::mutex _files_lock;
    std::vector<fs::path> files_;
    std::vector<fs::path> _unreported;
    std::optional<fs::path> file_path_;
};

// What the input stage keeps as its recording writer: its own writer, or a
// recording that another program writes. Called per block, never per sample.
class StageWriter {
public:
    virtual ~StageWriter() = default;
    virtual std::int64_t write(const Channels& channels) = 0;
    virtual void close() = 0;
    // The file being written, and every file of the session in order.
    virtual std::optional<fs::path> file_path() const = 0;
    virtual std::vector<fs::path> files() const = 0;
    // Files not handed out before, in order.
    virtual std::vector<fs::path> take_new_files() = 0;
    virtual std::int64_t frames_on_disk() const = 0;
    // The status line shown when the session's first file is reported.
    virtual std::string started_message(const fs::path& path) const { return "Recording to " + path.string(); }
    // Whether an analysis buffer in RAM is being filled.
    virtual bool fills_ram_buffer() const = 0;
};

// Runs a rotating writer on a thread of its own ("iq_writer"), with a backlog
// of up to BACKLOG_SECONDS of I/Q. Public calls come from one producer thread.
class AsyncWriter final : public StageWriter {
public:
    static constexpr double BACKLOG_SECONDS = 2.0;
    static constexpr std::size_t MAX_FREE_BUFFERS = 8;

    explicit AsyncWriter(std::unique_ptr<RotatingLinradWriter> writer);
    ~AsyncWriter() override;
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;

    fs::path open();
    // Copies the block and queues it; waits while the backlog is full. Raises
    // the writer thread's failure once; 0 once closing.
    std::int64_t write(const Channels& channels) override;
    // Drains the backlog (at most BACKLOG_SECONDS + 5 s), then closes the writer.
    void close() override;

    std::optional<fs::path> file_path() const override { return writer->file_path(); }
    std::vector<fs::path> files() const override { return writer->files(); }
    std::vector<fs::path> take_new_files() override { return writer->take_new_files(); }
    std::int64_t frames_on_disk() const override { return writer->frames_on_disk(); }
    bool fills_ram_buffer() const override { return writer->in_ram; }
    double duration_seconds() const { return writer->duration_seconds(); }

    // Shared with a writer thread that outlives an abandoned close.
    const std::shared_ptr<RotatingLinradWriter> writer;
    const std::int64_t max_frames;

    // How long close waits for the backlog; tests shorten it.
    std::chrono::milliseconds close_timeout{static_cast<std::int64_t>((BACKLOG_SECONDS + 5.0) * 1000)};

    // Copies made afresh rather than recycled (for tests and benchmarks).
    std::int64_t fresh_copies() const { return fresh_copies_; }

private:
    using Payload = std::vector<std::vector<Sample>>;
    struct Shared;
    Payload _copy_block(const Channels& channels);
    static void _run(std::shared_ptr<Shared> shared, std::shared_ptr<RotatingLinradWriter> writer);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::int64_t fresh_copies_ = 0;
};

}  // namespace radio_iq_writer
