// Overview pictures of an analysis grid, the part without the GUI toolkit:
// colour tables, value tables (levels normalised to 0..511, unclipped), the
// picture style, the fused row renderer (wide and narrow lines in one pass),
// the hour flags and the max-pooling zoom pyramid, and the pool job that
// renders one level in a worker process through shared memory. Pool workers
// and the Web Interface's tile thread call these; textures and widgets are in
// overview_images and tiled_image.
#pragma once

#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "runtime/process_context.h"

#include "base/json_value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image_maker {

using DateTime = data_container::DateTime;
using Row = data_container::AnalysisData;
using Rgb = std::array<std::uint8_t, 3>;

inline constexpr int DATAWIDTH_1CH = 7;     // pixels of a channel in the wide picture
inline constexpr int DATA_CENTER = 3;       // centre pixel within those 7
inline constexpr int DATAWIDTH_NARROW = 3;  // pixels of a channel in the narrow picture
inline constexpr double ZOOM_X_NARROW = static_cast<double>(DATAWIDTH_NARROW) / DATAWIDTH_1CH;
inline constexpr std::array<int, 3> ZOOM_X_WIDE{1, 2, 3};
inline constexpr std::size_t VALUES_PER_POLL = 1000000;
inline constexpr std::size_t UPLOAD_BYTES_PER_POLL = 67108864;
inline constexpr Rgb GAP_COLOR{60, 60, 60};
inline constexpr Rgb HOUR_COLOR{100, 100, 255};
inline constexpr const char* RENDER_JOB = "overview.render_rows";

// --- colour tables --------------------------------------------------------

// Colour table packed as (tables, 512, 3, 3) bytes: table, value, tone
// (centre, beside, outer), RGB.
using ColorLut = std::vector<std::uint8_t>;
inline constexpr std::size_t LUT_TABLE_BYTES = 512 * 9;

// Tables hidden, channel 1, channel 2; in a picture of channel 2 alone of a
// dual-channel analysis table 1 holds channel 2's colours.
ColorLut pixel_colors(const json_value::Json& analysis_color_scheme, const info_data::Contrast& contrast,
                      bool dual_channel_analysis, std::string_view iq_channel_selection);
// 511 * (db_hil - db_min) / (db_max - db_min), 0 unless db_max > db_min.
double highlight_threshold(const info_data::Contrast& contrast);

// --- value tables ---------------------------------------------------------

// Rows x cols values; slices share the storage.
template <class T>
struct Rows {
    std::shared_ptr<std::vector<T>> store;
    std::size_t first = 0;  // row offset into store
    std::size_t count = 0;
    std::size_t cols = 0;

    static Rows make(std::size_t rows, std::size_t columns, T fill = T{})
    {
        return {std::make_shared<std::vector<T>>(rows * columns, fill), 0, rows, columns};
    }
    explicit operator bool() const { return static_cast<bool>(store); }
    T* data() const { return store ? store->data() + first * cols : nullptr; }
    T* row(std::size_t i) const { return data() + i * cols; }
    Rows slice(std::size_t start, std::size_t stop) const
    {
        if (!store)
            return {};
        stop = std::min(stop, count);
        start = std::min(start, stop);
        return {store, first + start, stop - start, cols};
    }
};

// The rows of one y zoom level.
struct ValueTable {
    std::vector<DateTime> dates;
    Rows<std::uint8_t> new_block;  // one flag a row: a gap band before it
    Rows<double> data;             // normalised values of the picture's channel
    Rows<double> data_b;           // channel 2; absent for one channel
    Rows<std::int8_t> tone;        // strongest-carrier table per cell; absent otherwise

    std::size_t size() const { return dates.size(); }
    // Rows start..stop (stop past the end: the end), sharing the arrays.
    ValueTable rows(std::size_t start, std::size_t stop) const;
};

// Whether the grid's row at `index` draws a gap band before it: a row that
// starts a block, never the grid's first row.
inline bool starts_block(const Row& row, std::size_t index) { return index > 0 && row.new_block; }

// Normalised values (((S - N) + 130) - dBmin) * scale / 130 of the rows.
ValueTable build_value_table(std::span<const Row> intervals, bool dual_channel_analysis, double dBmin, double scale);

// --- picture style --------------------------------------------------------

// Everything a grid's pictures depend on besides its rows; pictures grow only
// in a style with an equal key.
struct StyleKey {
    std::string analysis_name;
    std::string iq_channel_selection;
    double scaling = 1;
    json_value::Json analysis_color_scheme;
    info_data::Contrast contrast;
    std::vector<double> hidden_channels_khz;
    int num_channels = 0;
    std::optional<double> khz_first;
    std::optional<double> khz_last;
    bool dual_channel_analysis = false;
    bool has_carriers = false;
    bool operator==(const StyleKey&) const = default;
};

// What the renderer needs of a style for a run of rows.
struct RenderInput {
    int num_channels = 0;
    const double* data = nullptr;
    const double* data_b = nullptr;  // read only for a dual-channel picture
    const std::uint8_t* new_block = nullptr;
    const std::uint8_t* hour_change = nullptr;
    std::span<const std::uint8_t> color_lut;
    int zoom_y = 8;
    const std::uint8_t* visible_mask = nullptr;  // none: every channel shown
    Rgb background_color{0, 0, 0};
    bool dual_channel_picture = false;
    const std::int8_t* tone = nullptr;
    std::size_t rows = 0;
};

class Style {
public:
    // `view` none: the grid's own contrast and hidden channels. The colour
    // scheme comes from the preferences unless given. Throws for a mode the
    // table does not know or a grid without a complete contrast.
    Style(const data_container::DataContainer& data_container, const std::string& analysis_name,
          const std::string& iq_channel_selection, double scaling, const info_data::ViewSettings* view = nullptr,
          const std::optional<json_value::Json>& analysis_color_scheme = std::nullopt);

    // Value table of rows first.. of the grid (`intervals` being those rows).
    ValueTable value_table(std::span<const Row> intervals, std::size_t first = 0);
    // Renderer arguments for the rows of `table`; `hour_change` must outlive the result.
    RenderInput render_arguments(const ValueTable& table, int zoom_y, std::span<const std::uint8_t> hour_change) const;

    std::shared_ptr<const data_container::AnalysisRows> intervals;
    int num_channels = 0;
    double scaling = 1;
    bool dual_channel_analysis = false;
    bool dual_channel_picture = false;
    bool channel_b_only = false;
    bool has_carriers = false;
    double db_min = 0;
    StyleKey key;
    Rgb background_color{0, 0, 0};
    double dBmin = 0;
    double scale = 0;
    std::shared_ptr<const ColorLut> color_lut;
    std::optional<std::vector<std::uint8_t>> visible_mask;

private:
    std::optional<std::vector<std::int8_t>> tones_;
};

// --- row renderer ---------------------------------------------------------

// Lines the rows take: rows + 8 * zoom_y per row that starts a block.
std::size_t line_count(const std::uint8_t* new_block, std::size_t rows, int zoom_y);

// Wide (num_channels * 7 pixels) and narrow (num_channels * 3) RGB lines.
struct Lines {
    std::vector<std::uint8_t> wide;
    std::vector<std::uint8_t> narrow;
    std::size_t lines = 0;
};

// Draws the rows into `wide` and `narrow` (line_count lines each), as the
// lines from `first_line` on of the whole level.
void render_rows_into(const RenderInput& in, long first_line, std::uint8_t* wide, std::uint8_t* narrow);
Lines render_rows(const RenderInput& in, long first_line = 0);

// True where a date is the first of a new hour of the day.
std::vector<std::uint8_t> hour_change_flags(std::span<const DateTime> dates,
                                            std::optional<DateTime> previous_date = std::nullopt);

// --- zoom pyramid ---------------------------------------------------------

struct LevelSpec {
    int zoom_y;
    int halvings;
    int doublings;
    bool operator==(const LevelSpec&) const = default;
};

// Levels an analysis of num_rows rows offers, descending zoom.
std::vector<LevelSpec> level_specs(std::size_t num_rows);
// Pairs of rows pooled to their louder values; an odd last row is left out.
ValueTable make_half_res_table(const ValueTable& table_in);
// Every row twice, the copy `time_step_seconds` later (none: half the first gap).
ValueTable make_double_res_table(const ValueTable& table_in, std::optional<double> time_step_seconds = std::nullopt);
// Steps of the first and second doubling, from the first two dates (at least two).
std::vector<double> doubling_time_steps(std::span<const DateTime> dates);
// One table per level of `specs`; table8 starts at a group boundary of every halved level.
std::vector<ValueTable> level_tables(const ValueTable& table8, std::span<const LevelSpec> specs,
                                     std::span<const double> time_steps);
// `date` plus a step in seconds, taken to the microsecond (half to even).
DateTime add_seconds(DateTime date, double seconds);

// --- render job -----------------------------------------------------------

// A render job's inputs and outputs in one shared-memory segment owned by the
// caller; the worker draws into it. The generation word lets a worker skip a
// job whose rendering was abandoned.
class RenderJob {
public:
    RenderJob(const RenderInput& in, const std::string& generation_segment, std::uint64_t generation);
    const json_value::Json& args() const { return args_; }
    std::size_t lines() const { return lines_; }
    std::size_t wide_width() const { return wide_width_; }
    std::size_t narrow_width() const { return narrow_width_; }
    const std::uint8_t* wide() const;
    const std::uint8_t* narrow() const;

private:
    process_context::SharedSegment segment_;
    json_value::Json args_;
    std::size_t lines_ = 0, wide_width_ = 0, narrow_width_ = 0;
    std::size_t wide_offset_ = 0, narrow_offset_ = 0;
};

// The job function (registered as RENDER_JOB): {"lines": n}, or {"stale": true}
// when the generation word no longer holds the job's generation.
json_value::Json run_render_job(const json_value::Json& args);

} // namespace image_maker
