// Read windows across the files of a recording: the caller hands over every
// read once (chunk lists), then asks for windows by file and index. Readers
// are opened on demand and only a few are kept open at once.
#pragma once

#include "recordings/sdr_data_file.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace planned_reader {

using sdr_data_file::Window;

// A window of `frame_count` frames from frame `frame_pos` of the file at `path`.
struct Chunk {
    std::string path;
    std::int64_t frame_pos = 0;
    std::int64_t frame_count = 0;
};
using ChunkList = std::vector<Chunk>;  // the chunks of one logical read

// Path (as given, not normalised) → that file's windows in the order met.
using Plans = std::map<std::string, std::vector<Window>>;

// One chunk of a logical read: its window's index in the path's list.
struct Ref {
    std::string path;
    std::size_t index = 0;
    bool operator==(const Ref&) const = default;
};
using Refs = std::vector<std::vector<Ref>>;

inline constexpr std::int64_t DEFAULT_BUDGET_BYTES = 67108864;  // 64 MiB for all open plan readers
inline constexpr int DEFAULT_MAX_OPEN = 2;
inline constexpr int MAX_READ_FAILURES = 3;  // failed planned reads after which callers read directly

// Whether an error of `read` counts as a failed planned read: the file read
// failed, open failed, not open and read beyond end kinds, and any
// operating-system error (native read errors included).
bool is_read_failure(const std::exception& error);

std::pair<Plans, Refs> plan_from_chunk_lists(const std::vector<ChunkList>& chunk_lists);

class PlannedReaderSet {
public:
    PlannedReaderSet(std::string file_format, json_value::Json advanced_settings, Plans plans, int depth = 4,
                     int max_open = DEFAULT_MAX_OPEN, std::int64_t budget_bytes = DEFAULT_BUDGET_BYTES,
                     bool reuse_buffer = false, std::shared_ptr<sdr_data_file::Scratch> scratch = nullptr);
    ~PlannedReaderSet();
    PlannedReaderSet(const PlannedReaderSet&) = delete;
    PlannedReaderSet& operator=(const PlannedReaderSet&) = delete;

    // Windows the plan-driven readers keep in flight, fitted to the budget.
    int depth() const { return depth_; }
    // Window `index` of file `path`, as that file's reader returns it.
    // std::out_of_range for a path without windows.
    sdr_data_file::Samples read(const std::string& path, std::size_t index, std::string_view dual_channel_mode = "a");
    // The same window split into `out` (`sdr_data_file::split_channels`): frames read.
    std::int64_t read_into(const std::string& path, std::size_t index, sdr_data_file::ChannelArrays out,
                           std::string_view dual_channel_mode = "a");
    // Closes every open reader; later reads open them anew.
    void close();

private:
    int _fit_depth(int depth, std::int64_t budget_bytes) const;
    sdr_data_file::WindowReader& _reader(const std::string& path);

    std::string file_format_;
    json_value::Json advanced_settings_;
    Plans plans_;
    bool reuse_buffer_;
    // the plan-driven readers' destination when the caller keeps one: a read
    // overwrites what the previous read of any file returned
    std::shared_ptr<sdr_data_file::Scratch> scratch_;
    int max_open_;
    bool planned_;
    int depth_;
    std::map<std::string, std::unique_ptr<sdr_data_file::WindowReader>> open_;
    std::vector<std::string> order_;  // open readers' paths in the order opened
};

namespace detail {

// Formats without a plan-driven reader: seek and read the file's own reader.
class FallbackReader final : public sdr_data_file::WindowReader {
public:
    FallbackReader(const std::string& path, const std::string& file_format, const json_value::Json& advanced_settings,
                   std::vector<Window> windows, bool reuse_buffer);
    sdr_data_file::Samples read(std::size_t index, std::string_view dual_channel_mode = "a") override;
    void close() override;

private:
    std::vector<Window> windows_;
    std::unique_ptr<sdr_data_file::SampleReader> file_;
};

}  // namespace detail

}  // namespace planned_reader
