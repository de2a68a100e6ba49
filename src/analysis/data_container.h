// The in-memory analysis: the recording (rate, centre, I/Q channels, files
// with start dates and frame counts, advanced settings, location), its clock
// calibration points and its channel grids, with the date questions the
// viewers ask (which file and frame, which row, which calibration point hold
// a moment; which file stretches a span is read from).
//
// A container is filled by one writer and then handed over as
// std::shared_ptr<const DataContainer>; holders never change it. A file list
// that must change is replaced by a new container; a new container of a
// grown analysis shares the rows of the one before (SharedRows).
#pragma once

#include "analysis/carrier_count.h"

#include "base/json_value.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

namespace data_container {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;  // UTC
using Value = json_value::Json;

// One file of the recording; a terminator entry (no name, 0 frames, dated at
// the end of the recording) ends every loaded file list.
struct FileInfo {
    FileInfo(std::optional<std::string> name_, DateTime date_, std::int64_t frames_, std::string file_format_ = "")
        : name(std::move(name_)), date(date_), frames(frames_), file_format(std::move(file_format_))
    {
    }
    std::optional<std::string> name;  // without folder; none on the terminator
    std::optional<std::string> path;  // set by the file resolution; none on the terminator
    DateTime date;                    // first frame; for the terminator the recording's end
    std::int64_t frames;
    std::string file_format;          // as the recording readers name it; "" when unknown
    bool accessible = false;          // the file existed at `path` when resolved
};

// One clock calibration point: a carrier at f Hz lies shifted by
// deviation_absolute + deviation_linear * f / 1e6 Hz.
struct CalibrationData {
    DateTime date;
    double deviation_absolute;  // Hz
    double deviation_linear;    // Hz per MHz
    Value diagnostics;          // object: measured_* keys, "correction"
};

struct CalibrationInfo {
    std::optional<std::string> calibration_method;
    std::vector<double> reference_frequencies_hz;
    std::vector<CalibrationData> data;  // date order

    // Appends a point; no diagnostics gives it an empty object of its own.
    void append_data(DateTime date, double deviation_abs, double deviation_rel,
                     std::optional<Value> diagnostics = std::nullopt);
};

// A list of rows in one block of memory that copies share. A row appended
// to a copy goes in place after the shared rows while no other holder has
// appended there and the block has room, so every holder keeps seeing just
// its own rows; otherwise the copy moves to a block of its own. Rows are
// changed only before the list is copied.
template <class T>
class SharedRows {
    static_assert(std::is_nothrow_move_constructible_v<T>);

public:
    using value_type = T;
    using size_type = std::size_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = T*;
    using const_iterator = const T*;

    SharedRows() = default;
    SharedRows(std::initializer_list<T> rows)
    {
        reserve(rows.size());
        for (const T& row : rows)
            push_back(row);
    }
    SharedRows(const SharedRows&) = default;
    SharedRows& operator=(const SharedRows&) = default;
    SharedRows(SharedRows&& other) noexcept : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)) {}
    SharedRows& operator=(SharedRows&& other) noexcept
    {
        block_ = std::move(other.block_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return block_ ? block_->items : nullptr; }
    const T* data() const { return block_ ? block_->items : nullptr; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::size_t i) { return block_->items[i]; }
    const T& operator[](std::size_t i) const { return block_->items[i]; }
    T& at(std::size_t i) { return (*this)[checked(i)]; }
    const T& at(std::size_t i) const { return (*this)[checked(i)]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    void reserve(std::size_t capacity)
    {
        if (!block_ || capacity > block_->capacity)
            move_to(capacity);
    }
    void push_back(T row)
    {
        std::size_t tip = size_;
        if (!block_ || size_ == block_->capacity || !block_->filled.compare_exchange_strong(tip, size_ + 1)) {
            move_to(std::max<std::size_t>(16, 2 * size_));
            block_->filled = size_ + 1;
        }
        std::construct_at(block_->items + size_, std::move(row));
        ++size_;
    }
    void clear()
    {
        block_.reset();
        size_ = 0;
    }

    friend bool operator==(const SharedRows& a, const SharedRows& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Block {
        explicit Block(std::size_t capacity_) : capacity(capacity_), items(std::allocator<T>().allocate(capacity_)) {}
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block()
        {
            std::destroy_n(items, filled.load());
            std::allocator<T>().deallocate(items, capacity);
        }
        const std::size_t capacity;
        T* const items;
        std::atomic<std::size_t> filled{0};  // rows constructed, or claimed by the one appending them
    };

    std::size_t checked(std::size_t i) const
    {
        if (i >= size_)
            throw std::out_of_range("row " + std::to_string(i) + " of " + std::to_string(size_));
        return i;
    }
    // Into a block of its own: the rows moved when no one else holds the
    // block, else copied.
    void move_to(std::size_t capacity)
    {
        auto block = std::make_shared<Block>(std::max(capacity, size_));
        const bool own = block_.use_count() == 1;
        for (std::size_t i = 0; i < size_; ++i) {
            if (own)
                std::construct_at(block->items + i, std::move(block_->items[i]));
            else
                std::construct_at(block->items + i, std::as_const(block_->items[i]));
            block->filled = i + 1;
        }
        block_ = std::move(block);
    }

    std::shared_ptr<Block> block_;
    std::size_t size_ = 0;
};

// Contrast a grid is drawn with, dB.
struct ContrastInfo {
    std::optional<double> db_min;
    std::optional<double> db_hil;
    std::optional<double> db_max;
};

// One row of a grid: levels per channel in frequency order, dBm.
struct AnalysisData {
    DateTime date;
    bool new_block = false;  // first row after a gap in the recording
    std::vector<float> signal;
    std::vector<float> noise;
    std::optional<std::vector<float>> signal_b;  // second I/Q channel ("ab")
    std::optional<std::vector<float>> noise_b;
    std::optional<carrier_count::CarrierArrays> carriers;    // rows of carrier-bearing grids
    std::optional<carrier_count::CarrierArrays> carriers_b;
};

// Rows of a grid, shared by the containers of a growing analysis.
using AnalysisRows = SharedRows<AnalysisData>;

class DataContainer;

// One channel grid (every raster uses this type).
class AnalysisInfo10K {
public:
    explicit AnalysisInfo10K(DataContainer* parent_) : parent(parent_) {}

    DataContainer* parent;  // back reference; gives the file list
    std::optional<double> khz_first;
    std::optional<double> khz_last;
    std::optional<double> khz_per_channel;
    std::optional<int> num_channels;
    std::optional<std::vector<double>> frequency_list_khz;
    ContrastInfo contrast;
    std::vector<double> hidden_channels_khz;
    // Rows in date order; a strongest-carrier grid shares its base grid's rows.
    std::shared_ptr<AnalysisRows> data = std::make_shared<AnalysisRows>();
    bool has_carriers = false;

    // Appends a row, taking the given lists over without copying.
    void append_data(DateTime date, bool new_block, std::vector<float> signal_list, std::vector<float> noise_list,
                     std::optional<std::vector<float>> signal_list_b = std::nullopt,
                     std::optional<std::vector<float>> noise_list_b = std::nullopt,
                     std::optional<carrier_count::CarrierArrays> carriers = std::nullopt,
                     std::optional<carrier_count::CarrierArrays> carriers_b = std::nullopt);

    // Index of the row in force at `date`: the row dated last at or before it
    // (row 0 before the first row). None outside the recording and for a grid
    // without rows.
    std::optional<std::size_t> get_set_index_for_date(DateTime date) const;
};

// A stretch of one file to read.
struct LoadInstruction {
    std::string file_path;
    std::string file_format;
    Value advanced_settings;
    std::int64_t frame_offset = 0;
    std::int64_t read_frames = 0;
    bool operator==(const LoadInstruction&) const = default;
};

class DataContainer {
public:
    DataContainer();
    // Grids point back at their container, so it stays where it was made.
    DataContainer(const DataContainer&) = delete;
    DataContainer& operator=(const DataContainer&) = delete;

    std::optional<std::string> load_path;
    Value import_path;  // a folder (text) or a list of recording paths; null when unknown
    std::optional<double> sampling_rate_hz;
    std::optional<double> center_frequency_hz;
    int num_iq_channels = 1;
    std::string iq_channel_selection = "a";
    std::vector<FileInfo> file_list;
    std::optional<DateTime> date_begin;
    std::optional<DateTime> date_end;
    std::string qth_name;
    Value advanced_settings;  // null when none
    bool is_live_placeholder = false;
    std::vector<std::string> analysis_list;
    AnalysisInfo10K analysis_10k{this};
    AnalysisInfo10K analysis_9k{this};
    AnalysisInfo10K analysis_10k_cc{this};
    AnalysisInfo10K analysis_9k_cc{this};
    AnalysisInfo10K analysis_5k{this};
    AnalysisInfo10K analysis_1k{this};
    AnalysisInfo10K analysis_fm{this};
    int num_gaps = 0;
    SharedRows<Value> averages;
    bool have_calibration = false;
    CalibrationInfo calibration;

    // The grid of that name ("analysis_10k" ... "analysis_fm"), or null.
    AnalysisInfo10K* grid(std::string_view name);
    const AnalysisInfo10K* grid(std::string_view name) const;
    // The seven grid names.
    static const std::vector<std::string>& grid_names();

    // Usable frequency range: the recorded band narrowed by 10 kHz at each
    // edge, never below 0 kHz. Needs sampling_rate_hz and center_frequency_hz.
    double get_frequency_khz_min() const;
    double get_frequency_khz_max() const;
    // Whether the player can be tuned to the frequency: within the usable
    // range (false while the rate or the centre is unknown, and for NaN).
    bool holds_frequency_khz(double frequency_khz) const;

    void append_file(std::optional<std::string> name, DateTime date, std::int64_t num_frames,
                     std::string file_format = "");

    // The calibration point in force at `date` (step function), or null
    // without calibration or without points.
    const CalibrationData* get_clock_deviation_for_date(DateTime date) const;
    // The file holding `date`: the last entry dated at or before it; never
    // the terminator; none outside the recording.
    std::optional<std::size_t> get_file_list_index_for_date(DateTime date) const;
    // The file and frame of `date`; past a file's last frame the start of the
    // next entry (possibly the terminator); (none, 0) outside the recording.
    std::pair<std::optional<std::size_t>, std::int64_t> get_file_list_index_and_offset_for_date(DateTime date) const;
    // Start of the first accessible file with frames, or none.
    std::optional<DateTime> get_oldest_available_date() const;
    // The file stretches that hold num_seconds (when > 0) or num_frames from
    // `date`; none when it starts outside the recording or runs past its end.
    std::optional<std::vector<LoadInstruction>> get_load_instructions(DateTime date, double num_seconds = 0,
                                                                      std::int64_t num_frames = 0) const;
};

} // namespace data_container
