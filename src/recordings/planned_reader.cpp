/*
 * Serves the windows of a recording's files by path and index, from read plans made in advance.
 * plan_from_chunk_lists() sorts the chunks into one window list per file and gives each chunk its
 * index there; a PlannedReaderSet takes those lists and opens a file's reader at its first read,
 * closing the longest open one when too many are open. Formats without a planned read go through
 * FallbackReader, which seeks for each window.
 */
#include "recordings/planned_reader.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace planned_reader {

using namespace sdr_data_file;

bool is_read_failure(const std::exception& e)
{
    return dynamic_cast<const OSTRFileReadFailedException*>(&e) || dynamic_cast<const OSTRFileOpenFailedException*>(&e) ||
           dynamic_cast<const OSTRFileNotOpenException*>(&e) || dynamic_cast<const OSTRReadBeyondFileEndException*>(&e) ||
           dynamic_cast<const std::system_error*>(&e);
}

// The index is the list's length before its window is added. Chunks A, B in one read and A in the
// next give {A 0, B 0} and {A 1}; a repeated chunk gets a window of its own.
std::pair<Plans, Refs> plan_from_chunk_lists(const std::vector<ChunkList>& chunk_lists)
{
    Plans plans;
    Refs refs;
    refs.reserve(chunk_lists.size());
    for (const ChunkList& chunks : chunk_lists) {
        std::vector<Ref> entry;
        for (const Chunk& c : chunks) {
            auto& windows = plans[c.path];
            entry.push_back({c.path, windows.size()});
            windows.push_back({c.frame_pos, c.frame_count});
        }
        refs.push_back(std::move(entry));
    }
    return {std::move(plans), std::move(refs)};
}

// depth_ must stay declared after plans_, max_open_ and planned_, which _fit_depth() reads. At
// least one open reader is allowed, as _reader() would otherwise look for an oldest one in an
// empty list.
PlannedReaderSet::PlannedReaderSet(std::string file_format, json_value::Json advanced_settings, Plans plans,
                                   int depth, int max_open, std::int64_t budget_bytes, bool reuse_buffer,
                                   std::shared_ptr<sdr_data_file::Scratch> scratch)
    : file_format_(std::move(file_format)),
      advanced_settings_(std::move(advanced_settings)),
      plans_(std::move(plans)),
      reuse_buffer_(reuse_buffer),
      scratch_(std::move(scratch)),
      max_open_(std::max(max_open, 1)),
      planned_(supports_planned_read(file_format_)),
      depth_(_fit_depth(depth, budget_bytes))
{
}

PlannedReaderSet::~PlannedReaderSet()
{
    for (auto& [path, reader] : open_) reader->close();
}

int PlannedReaderSet::_fit_depth(int depth, std::int64_t budget_bytes) const
{
    if (!planned_) return depth;
    std::int64_t largest = 0;
    for (const auto& [path, windows] : plans_)
        for (const Window& w : windows) largest = std::max(largest, w.frame_count);
    if (largest == 0) return depth;
    // every window frame counted as 32 bytes, whatever the file's frame size
    const __int128 per_all = static_cast<__int128>(largest) * 32 * max_open_;
    // With 64 MiB, two open files and windows of 524288 frames, 67108864 / 33554432 allows a depth
    // of 2; a budget too small for one window still gives 1.
    const auto affordable = static_cast<std::int64_t>(budget_bytes / std::max<__int128>(1, per_all));
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(depth, affordable)));
}

WindowReader& PlannedReaderSet::_reader(const std::string& path)
{
    // A hit does not change the order: with two open, reading A, B, A, C closes A.
    if (auto it = open_.find(path); it != open_.end()) return *it->second;
    while (static_cast<int>(order_.size()) >= max_open_) {
        // A copy, since the erase below destroys the string in the list.
        const std::string oldest = order_.front();
        order_.erase(order_.begin());
        auto reader = std::move(open_[oldest]);
        open_.erase(oldest);
        reader->close();
    }
    const auto plan = plans_.find(path);
    if (plan == plans_.end()) throw std::out_of_range("no windows planned for " + path);
    std::unique_ptr<WindowReader> reader;
    if (planned_)
        reader = get_planned_data_file(path, file_format_, advanced_settings_, plan->second, depth_, reuse_buffer_,
                                       scratch_);
    else
        reader = std::make_unique<detail::FallbackReader>(path, file_format_, advanced_settings_, plan->second, reuse_buffer_);
    WindowReader& ref = *reader;
    open_[path] = std::move(reader);
    order_.push_back(path);
    return ref;
}

Samples PlannedReaderSet::read(const std::string& path, std::size_t index, std::string_view dual_channel_mode)
{
    return _reader(path).read(index, dual_channel_mode);
}

std::int64_t PlannedReaderSet::read_into(const std::string& path, std::size_t index, sdr_data_file::ChannelArrays out,
                                        std::string_view dual_channel_mode)
{
    return _reader(path).read_into(index, out, dual_channel_mode);
}

void PlannedReaderSet::close()
{
    while (!order_.empty()) {
        auto it = open_.find(order_.front());
        it->second->close();
        open_.erase(it);
        order_.erase(order_.begin());
    }
}

namespace detail {

FallbackReader::FallbackReader(const std::string& path, const std::string& file_format,
                               const json_value::Json& advanced_settings, std::vector<Window> windows, bool reuse_buffer)
    : windows_(std::move(windows)),
      file_(get_data_file(path, file_format, advanced_settings, std::nullopt, reuse_buffer))
{
}

// After close() this throws a kind that is_read_failure() counts; an index past the list throws
// std::out_of_range, which it does not count.
Samples FallbackReader::read(std::size_t index, std::string_view dual_channel_mode)
{
    if (!file_) throw OSTRFileNotOpenException();
    const Window& w = windows_.at(index);
    file_->seek(w.frame_pos);
    return file_->read(w.frame_count, dual_channel_mode);
}

void FallbackReader::close()
{
    if (!file_) return;
    file_->close();
    file_.reset();
}

}  // namespace detail

}  // namespace planned_reader
