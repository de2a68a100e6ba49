// The rows of one stored carrier view, bound to its entry of the companion
// data: grey rows per stored channel in buffers that grow in place, the
// entry's date, peak and SNR lists kept current as rows are added, and the
// PNG of each channel written into the entry only when asked.
#pragma once

#include "analysis/cv_diversity_store.h"
#include "carrierview/cv_compose.h"

#include "base/json_value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QImage;

namespace cv_rows {

using Json = json_value::Json;
using DateTime = cv_compose::DateTime;

// A (rows x width) grey picture as an entry stores it: PNG, base64 text.
std::string encode_image(std::span<const std::uint8_t> grey, std::size_t rows, std::size_t width);
// The picture an `image_data` text holds; std::invalid_argument when it is
// not base64 or not a PNG.
QImage decode_image(std::string_view image_data);

// Rows of one width in an array with room for more. Rows handed out are
// never written again: growth beyond the capacity moves to a new array.
class _RowBuffer {
public:
    void extend(std::span<const std::uint8_t> rows, std::size_t count, std::size_t width);
    std::size_t rows() const { return rows_; }
    std::size_t width() const { return width_; }
    std::size_t capacity() const { return capacity_; }
    const std::shared_ptr<std::vector<std::uint8_t>>& store() const { return array_; }

private:
    std::shared_ptr<std::vector<std::uint8_t>> array_;
    std::size_t rows_ = 0;
    std::size_t width_ = 0;
    std::size_t capacity_ = 0;
};

// One stored channel's rows to add: grey (rows x width), peaks and SNR factors.
struct ChannelRows {
    std::span<const std::uint8_t> grey;
    std::size_t width = 0;
    std::span<const std::int32_t> max_index;
    std::span<const double> snr;
};

// Diversity records of rows to add, with the SDR offset each row was made with.
struct DiversityRows {
    std::span<const cv_diversity_store::Payload> payloads;
    std::span<const double> sdr_offsets_hz;
};

class CarrierViewRows {
public:
    // Binds to `entry` (kept by reference and changed in place). Every stored
    // picture is checked against the entry's lists (as many rows as dates,
    // peaks and SNR factors; both channels equally wide); a view that fails
    // is refused with std::invalid_argument and the entry is left unchanged.
    // With a data folder, a view made with diversity data opens its file; a
    // damaged one is moved aside and the user told (GUI thread), and the
    // view goes on as one whose file is not there.
    explicit CarrierViewRows(Json& entry, const std::optional<std::string>& data_dir = std::nullopt);
    CarrierViewRows(const CarrierViewRows&) = delete;
    CarrierViewRows& operator=(const CarrierViewRows&) = delete;

    std::size_t size() const { return count_; }
    // Pixels of a row, 0 before the first row.
    std::size_t width() const { return grey_.front().width(); }
    bool unwritten() const { return unwritten_; }
    const std::vector<std::string>& suffixes() const { return suffixes_; }
    // The view's diversity data file, or none.
    const cv_diversity_store::DiversityFile* diversity() const { return diversity_.get(); }
    Json& entry() const { return entry_; }
    // Row dates, count of them.
    std::span<const DateTime> dates() const { return {dates_.store ? dates_.store->data() : nullptr, count_}; }

    // Adds rows below the existing ones: one item of `channels` per stored
    // channel in the order of suffixes(), each as many rows as `dates`. The
    // rows' diversity records go into the view's file, if it has one; a file
    // that cannot take them is reported to the debug output only.
    void append(std::span<const DateTime> dates, std::span<const ChannelRows> channels,
                const std::optional<DiversityRows>& diversity = std::nullopt);
    // Adds every row of `other`, a view of the same stored channels, with
    // its diversity records when both views have a file.
    void append_rows(const CarrierViewRows& other);
    // Writes each channel's PNG into the entry when rows were added since.
    void write_image();
    // What write_image would write, for encoding elsewhere (each job's text
    // goes into the entry member it names); the view counts as written.
    struct ImageJob {
        std::string member;
        std::shared_ptr<const std::vector<std::uint8_t>> grey;
        std::size_t rows = 0;
        std::size_t width = 0;
        std::string encode() const { return encode_image({grey->data(), rows * width}, rows, width); }
    };
    std::vector<ImageJob> take_image_jobs();

    // The channels a selection shows ("ab": both; "b" on a view of both:
    // the second; otherwise the first). Shares the rows, copies nothing.
    std::vector<cv_compose::Channel> channels(std::string_view iq_channel_selection) const;
    cv_compose::ChannelsSource drawing_source(std::string_view iq_channel_selection, std::size_t start,
                                              std::size_t stop) const;

private:
    template <typename T>
    struct Column {
        std::shared_ptr<std::vector<T>> store;
        void put(std::size_t at, std::span<const T> values);
    };
    void append_channels(std::span<const DateTime> dates, std::span<const ChannelRows> channels);
    void append_dates(std::span<const DateTime> dates);
    // Runs the file's append, which answers whether the file took the rows.
    template <typename Write>
    void _write_diversity(const Write& write);

    Json& entry_;
    std::vector<std::string> suffixes_;
    std::unique_ptr<cv_diversity_store::DiversityFile> diversity_;
    std::vector<_RowBuffer> grey_;
    std::vector<Column<float>> snr_;
    std::vector<Column<std::int32_t>> max_index_;
    Column<DateTime> dates_;
    std::size_t count_ = 0;
    bool unwritten_ = false;
};

}  // namespace cv_rows
