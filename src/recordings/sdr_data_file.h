// Sample readers of I/Q recording files: one interface for every format,
// chosen by the factory from the path and the format name.
//
// Positions are frames from the first frame of the file's data (64-bit; a
// negative position is refused with std::invalid_argument). Values come at
// full scale ±1, packed 18-bit Linrad values at ±2^-8; no reader applies the
// header's scale factor. A reader and its native handle belong to one thread.
#pragma once

#include "base/file_access.h"
#include "recordings/sdr_wav_header.h"

#include <complex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdr_data_file {

// ---- errors: users tell failures apart by kind --------------------------------

class OSTRFileOpenFailedException : public std::runtime_error {
public:
    OSTRFileOpenFailedException() : std::runtime_error("OSTRFileOpenFailedException") {}
};
class OSTRSeekBeyondFileEndException : public std::runtime_error {
public:
    OSTRSeekBeyondFileEndException() : std::runtime_error("OSTRSeekBeyondFileEndException") {}
};
class OSTRReadBeyondFileEndException : public std::runtime_error {
public:
    OSTRReadBeyondFileEndException() : std::runtime_error("OSTRReadBeyondFileEndException") {}
};
class OSTRFileNotOpenException : public std::runtime_error {
public:
    OSTRFileNotOpenException() : std::runtime_error("OSTRFileNotOpenException") {}
};
// "<path>: <reason>"; thrown nested, with the library's or system's error as
// its cause. `why()` says in the user's words what went wrong.
class OSTRFileReadFailedException : public std::runtime_error {
public:
    explicit OSTRFileReadFailedException(const std::string& what, std::string path = {}, std::string why = {})
        : std::runtime_error(what), path_(std::move(path)), why_(std::move(why))
    {
    }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string why_;
};

// ---- what a read returns -------------------------------------------------------

// Float32 frames, row-major. One channel, or two with mode "ab": `rows` frames
// of `columns` (2 or 4) values. Two channels with "a" or "b": `flat`, the
// picked channel's I/Q pairs as one run of 2 × rows values.
struct Samples {
    std::shared_ptr<const float[]> owner;  // null: a view of the reader's reused buffer, valid until its next read
    const float* data = nullptr;
    std::int64_t rows = 0;
    int columns = 2;
    bool flat = false;

    std::size_t size() const { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns); }
    std::span<const float> values() const { return {data, size()}; }
    float at(std::int64_t row, int column) const { return data[row * columns + column]; }
};

// The one shaping rule of every reader. `values` holds whole frames of
// `num_datavalues_per_frame` values; `owner` keeps them alive (null for a view).
Samples _shape_channels(const float* values, std::size_t count, std::shared_ptr<const float[]> owner,
                        int num_iq_channels, int num_datavalues_per_frame, std::string_view dual_channel_mode);

// One I/Q array per channel a read is split into: the picked channel, or A
// and B for "ab" (a one-channel file gives its one channel for any mode).
using ChannelArrays = std::span<const std::span<std::complex<float>>>;

// Splits `frames`, every channel of a file as read with "ab", into the
// arrays of `dual_channel_mode`: frames written. std::length_error when the
// arrays do not match the channels or are shorter than the frames.
std::int64_t split_channels(const Samples& frames, ChannelArrays out, std::string_view dual_channel_mode);

// ---- the common reader interfaces -----------------------------------------------

class SampleReader {
public:
    virtual ~SampleReader() = default;
    // The next read starts at frame `frame_pos`.
    virtual void seek(std::int64_t frame_pos) = 0;
    // The next `frame_count` frames; the position moves on by them.
    virtual Samples read(std::int64_t frame_count, std::string_view dual_channel_mode = "a") = 0;
    // Gives back every resource; harmless when repeated.
    virtual void close() = 0;
    // Frames per read-ahead buffer; 0 for no read-ahead.
    virtual std::int64_t prefetch_frame_count() const { return 0; }
    // The next `frame_count` frames split into `out` (`split_channels`),
    // without an array of the picked channel of its own: frames read, fewer
    // where `read` gives fewer.
    virtual std::int64_t read_into(std::int64_t frame_count, ChannelArrays out,
                                   std::string_view dual_channel_mode = "a");
};

// One file read window by window, by the window's index in its plan.
class WindowReader {
public:
    virtual ~WindowReader() = default;
    virtual Samples read(std::size_t index, std::string_view dual_channel_mode = "a") = 0;
    virtual void close() = 0;
    // Window `index` split into `out` (`split_channels`); frames read.
    virtual std::int64_t read_into(std::size_t index, ChannelArrays out, std::string_view dual_channel_mode = "a");
};

struct Window {
    std::int64_t frame_pos = 0;
    std::int64_t frame_count = 0;
    bool operator==(const Window&) const = default;
};

// ---- factory and helpers -------------------------------------------------------------

// Grows and keeps one float32 destination (reuse on), or gives none. One
// kept across readers spares a reader made per job its own allocation.
class Scratch {
public:
    explicit Scratch(bool reuse) : reuse_(reuse) {}
    // A destination of at least `count` values, with its owner when it is new.
    std::pair<float*, std::shared_ptr<const float[]>> get(std::size_t count);
    const float* data() const { return data_.get(); }

private:
    bool reuse_;
    std::shared_ptr<float[]> data_;
    std::size_t capacity_ = 0;
};

// A reader of the recording. `prefetch_sample_count`: frames in one read-ahead
// buffer, none for a synchronous reader; `prefetch_max_bytes`: cap of the
// read-ahead in bytes, 0 for none. Header errors pass out unchanged.
std::unique_ptr<SampleReader> get_data_file(const std::filesystem::path& file_path, const std::string& file_format,
                                            const json_value::Json& advanced_settings,
                                            std::optional<std::int64_t> prefetch_sample_count = std::nullopt,
                                            bool reuse_buffer = false, int buffer_count = 2,
                                            std::int64_t prefetch_max_bytes = 0);

// Frames per read-ahead buffer that fit `prefetch_max_bytes` (0: no cap).
std::int64_t cap_prefetch_frames(std::int64_t prefetch_frame_count, std::int64_t prefetch_max_bytes, int buffer_count,
                                 std::int64_t bytes_per_frame);

// Native value type of a header subtype: 1 PCM_U8, 2 FLOAT, 3 DOUBLE, else 0.
int value_type_for(const std::optional<std::string>& subtype);

bool supports_planned_read(const std::string& file_format);

// The plan-driven reader of one file, or null when the format has none.
std::unique_ptr<WindowReader> get_planned_data_file(const std::filesystem::path& file_path, const std::string& file_format,
                                                    const json_value::Json& advanced_settings,
                                                    const std::vector<Window>& plan_frames, int depth = 4,
                                                    bool reuse_buffer = false,
                                                    std::shared_ptr<Scratch> scratch = nullptr);

// ---- reader kinds ------------------------------------------------------------------------

namespace detail {

struct NativeHandle;  // a synchronous or streaming native reader
struct PlanHandle;    // a native plan-driven reader

// Every format whose values the native library converts.
class OSTRDataFile final : public SampleReader {
public:
    OSTRDataFile(const std::filesystem::path& file_path, const json_value::Json& advanced_settings,
                 std::int64_t prefetch_frame_count, bool reuse_buffer = false, int buffer_count = 2,
                 std::int64_t prefetch_max_bytes = 0);
    ~OSTRDataFile() override;
    void seek(std::int64_t frame_pos) override;
    Samples read(std::int64_t frame_count, std::string_view dual_channel_mode = "a") override;
    // A one-channel file's values are converted straight into the array.
    std::int64_t read_into(std::int64_t frame_count, ChannelArrays out,
                           std::string_view dual_channel_mode = "a") override;
    void close() override;
    std::int64_t prefetch_frame_count() const override { return prefetch_frame_count_; }

    std::filesystem::path file_path;
    std::int64_t frames = 0;
    std::int64_t data_start_pos = 0;
    int bytes_per_datavalue = 0;
    int num_iq_channels = 1;
    int num_datavalues_per_frame = 2;
    std::int64_t bytes_per_frame = 0;
    int value_type = 0;
    std::int64_t file_size = 0;
    int buffer_count = 2;
    std::int64_t file_pos = 0;
    bool is_open() const { return file_ != nullptr; }

private:
    // The end byte of a read of `frame_count` frames, checked.
    std::int64_t checked_end(std::int64_t frame_count) const;
    void read_values(std::int64_t end, std::size_t value_count, float* dst);
    std::int64_t prefetch_frame_count_ = 0;
    Scratch scratch_;
    std::unique_ptr<NativeHandle> file_;
};

// Linrad packed 18-bit data: four values in 9 bytes, read from even frames
// with the overhead frames trimmed.
class OSTRDataFile_Linrad18 final : public SampleReader {
public:
    OSTRDataFile_Linrad18(const std::filesystem::path& file_path, std::optional<std::int64_t> prefetch_frame_count,
                          bool reuse_buffer = false, int buffer_count = 2);
    ~OSTRDataFile_Linrad18() override;
    void seek(std::int64_t frame_pos) override;
    Samples read(std::int64_t frame_count, std::string_view dual_channel_mode = "a") override;
    void close() override;
    std::int64_t prefetch_frame_count() const override { return prefetch_frame_count_; }

    std::filesystem::path file_path;
    std::int64_t frames = 0;
    std::int64_t data_start_pos = 0;
    int num_iq_channels = 1;
    int num_datavalues_per_frame = 2;
    static constexpr int bytes_per_doubleframe = 9;
    static constexpr int value_type = 1;
    std::int64_t file_size = 0;
    int buffer_count = 2;
    std::int64_t file_pos = 0;
    int overhead_frames_front = 0;
    int overhead_frames_back = 0;

private:
    std::int64_t prefetch_frame_count_ = 0;
    Scratch scratch_;
    std::unique_ptr<NativeHandle> file_;
};

// WiNRADiO RXW block file: walks the block table itself, 32-bit integers.
class WinradioDataFile final : public SampleReader {
public:
    WinradioDataFile(const std::string& file_format, const std::filesystem::path& file_path);
    ~WinradioDataFile() override;
    void seek(std::int64_t frame_pos) override;
    Samples read(std::int64_t num_frames, std::string_view dual_channel_mode = "a") override;
    void close() override;

    struct Block {
        std::int64_t offset;     // file offset of the block's sample data
        std::int64_t frame_pos;  // recording frame of its first frame
        std::int64_t num_frames;
    };
    std::int64_t frames = 0;
    static constexpr int frame_size = 8;
    static constexpr int file_header_size = 4096;
    static constexpr int block_prefix_size = 32;
    int block_suffix_size = 0;
    std::vector<Block> block_list;
    std::size_t current_block_index = 0;
    std::int64_t current_block_remaining_frames = 0;

private:
    void load_block_list();
    std::filesystem::path path_;
    std::optional<file_access::OpenedFile> file_;  // opened once, never waited on
    std::int64_t pos_ = 0;  // file position of the next frame
    std::unique_ptr<std::int32_t[]> ints_;  // stored values of the last read
    std::size_t ints_capacity_ = 0;
};

// One file and the windows that will be read from it, read ahead by the
// native plan-driven reader (a hint to the kernel on Linux, AIO elsewhere).
class PlannedDataFile final : public WindowReader {
public:
    PlannedDataFile(const std::filesystem::path& file_path, const json_value::Json& advanced_settings,
                    const std::vector<Window>& plan_frames, int depth = 4, bool reuse_buffer = false,
                    std::shared_ptr<Scratch> scratch = nullptr);
    ~PlannedDataFile() override;
    Samples read(std::size_t index, std::string_view dual_channel_mode = "a") override;
    // A one-channel file's values are converted straight into the array.
    std::int64_t read_into(std::size_t index, ChannelArrays out, std::string_view dual_channel_mode = "a") override;
    void close() override;

    std::filesystem::path file_path;
    std::int64_t frames = 0;
    std::int64_t file_size = 0;
    int num_iq_channels = 1;
    int num_datavalues_per_frame = 2;
    int bytes_per_datavalue = 0;
    std::int64_t bytes_per_frame = 0;
    int value_type = 0;
    std::vector<Window> plan_frames;

private:
    // The window's values into `dst`: value count.
    std::size_t read_values(std::size_t index, float* dst);
    std::shared_ptr<Scratch> scratch_;  // its own, or one the caller keeps
    std::unique_ptr<PlanHandle> file_;
};

// A file of the analysis buffer in RAM, read like the generic reader; the
// bytes come from shared memory. Every read returns a new array.
class RamDataFile final : public SampleReader {
public:
    RamDataFile(const std::filesystem::path& file_path, const json_value::Json& advanced_settings);
    void seek(std::int64_t frame_pos) override;
    Samples read(std::int64_t frame_count, std::string_view dual_channel_mode = "a") override;
    void close() override { open_ = false; }

    std::filesystem::path file_path;
    std::int64_t frames = 0;
    std::int64_t data_start_pos = 0;
    std::string subtype;
    int num_iq_channels = 1;
    int num_datavalues_per_frame = 2;
    std::int64_t bytes_per_frame = 0;
    std::int64_t file_size = 0;  // length when the reader was made
    std::int64_t file_pos = 0;
    bool is_open() const { return open_; }

private:
    bool open_ = false;
};

// A RAM file and the windows that will be read from it; windows are checked
// at construction and cost the same in any order.
class RamPlannedDataFile final : public WindowReader {
public:
    RamPlannedDataFile(const std::filesystem::path& file_path, const json_value::Json& advanced_settings,
                       const std::vector<Window>& plan_frames);
    Samples read(std::size_t index, std::string_view dual_channel_mode = "a") override;
    void close() override { file_.close(); }

    std::filesystem::path file_path;
    std::int64_t frames = 0;
    std::vector<Window> plan_frames;

private:
    RamDataFile file_;
};

}  // namespace detail

}  // namespace sdr_data_file

namespace sdr_data_file {
// PlannedDataFile is part of the module's public vocabulary.
using detail::PlannedDataFile;
}  // namespace sdr_data_file
