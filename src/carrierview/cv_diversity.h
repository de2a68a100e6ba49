// A stored carrier view drawn as a diversity setting combines its two
// channels: |w_a·A + w_b·B| of every pixel, from the view's diversity data,
// with no transform computed again. A combined row is made as a channel's
// row is (grey values, peak bin and its own SNR).
#pragma once

#include "analysis/cv_diversity_store.h"
#include "analysis/info_data.h"
#include "carrierview/cv_compose.h"
#include "carrierview/cv_rows.h"

#include "base/json_value.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace cv_diversity {

// Rows of the diversity file read and combined at a time.
inline constexpr std::size_t CHUNK_ROWS = 256;

// (w_a, w_b): the combination is w_a·A + w_b·B.
using Weights = std::pair<std::complex<double>, std::complex<double>>;

struct CombinedRows {
    std::size_t rows = 0;
    std::size_t width = 0;
    std::vector<std::uint8_t> grey;  // rows x width
    std::vector<std::int32_t> max_index;
    std::vector<double> snr_db;
};

// rows x width magnitudes |w_a·A + w_b·B|, on the stored scale; formed as
// amplitudes in single precision, so a null stays a null.
std::vector<float> combined_magnitude(const cv_diversity_store::Rows& rows, const Weights& weights);
// Rows start..stop of the file combined (stop none: all it has; cut to what
// it has), CHUNK_ROWS rows a read.
CombinedRows combined_rows(const cv_diversity_store::DiversityFile& diversity_file, const Weights& weights,
                           std::size_t start = 0, std::optional<std::size_t> stop = std::nullopt);

// Rows a pool worker combines and draws: the span the file has, followed by
// `missing` rows it lacks (drawn as nothing). Plain data.
struct CombinedSource {
    static constexpr bool computed = true;
    cv_diversity_store::Span span;
    std::size_t missing = 0;
    Weights weights;
    info_data::Contrast contrast;

    // One Channel: the span's rows combined, then the missing rows. Reads
    // the span's records in this process.
    std::vector<cv_compose::Channel> channels() const;
};

// The source as a record for a pool worker, and back.
json_value::Json source_record(const CombinedSource& source);
CombinedSource source_of(const json_value::Json& record);

// The rows of a stored view as one setting combines them; answers the
// picture code what the stored rows answer. Combines rows when first asked
// for and never again; used by one thread only.
class CombinedView {
public:
    CombinedView(std::shared_ptr<const cv_rows::CarrierViewRows> rows, Weights weights, info_data::Contrast contrast);

    cv_rows::Json& entry() const { return _rows->entry(); }
    std::span<const cv_compose::DateTime> dates() const { return _rows->dates(); }
    std::size_t width() const { return _rows->width(); }
    // Rows of the stored view, combined or not.
    std::size_t size() const { return _rows->size(); }

    // Every row of the view as one channel, after combining the new ones;
    // the selection is not looked at.
    std::vector<cv_compose::Channel> channels(std::string_view iq_channel_selection = {});
    CombinedSource drawing_source(std::string_view iq_channel_selection, std::size_t start, std::size_t stop) const;
    // Rows a worker combined, from row `start` on; std::invalid_argument
    // unless they follow the rows combined so far.
    void add_combined(std::size_t start, const cv_compose::Channel& channel);

    const Weights weights;

    std::size_t combined() const { return _combined; }
    std::size_t capacity() const { return _capacity; }
    void _combine_new_rows();
    void _put(std::span<const std::uint8_t> grey, std::size_t width, std::span<const std::int32_t> max_index,
              std::span<const float> snr);

private:
    // The view's file when its rows can be drawn from it.
    const cv_diversity_store::DiversityFile* _file() const;

    std::shared_ptr<const cv_rows::CarrierViewRows> _rows;
    info_data::Contrast _contrast;
    std::shared_ptr<std::vector<std::uint8_t>> _grey;
    std::shared_ptr<std::vector<float>> _snr;
    std::shared_ptr<std::vector<std::int32_t>> _max_index;
    std::size_t _width = 0;
    std::size_t _capacity = 0;
    std::size_t _combined = 0;
};

}  // namespace cv_diversity
