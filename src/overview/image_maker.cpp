#include "overview/image_maker.h"

#include "analysis/analysis_modes.h"
#include "analysis/carrier_count.h"
#include "base/constants.h"
#include "base/helpers_colours.h"
#include "base/preferences.h"
#include "runtime/multiprocessing_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace image_maker {

// --- colour tables ---------------------------------------------------------

double highlight_threshold(const info_data::Contrast& contrast)
{
    if (contrast.db_max > contrast.db_min)
        return 511 * (contrast.db_hil - contrast.db_min) / (contrast.db_max - contrast.db_min);
    return 0;
}

ColorLut pixel_colors(const json_value::Json& analysis_color_scheme, const info_data::Contrast& contrast,
                      bool dual_channel_analysis, std::string_view iq_channel_selection)
{
    const auto tables = helpers::get_analysis_pixel_colors(highlight_threshold(contrast), analysis_color_scheme,
                                                           dual_channel_analysis, iq_channel_selection);
    ColorLut lut(3 * LUT_TABLE_BYTES);
    for (std::size_t t = 0; t < 3; ++t) {
        const std::size_t source = (t == 1 && dual_channel_analysis && iq_channel_selection == "b") ? 2 : t;
        for (std::size_t v = 0; v < 512; ++v)
            for (std::size_t tone = 0; tone < 3; ++tone)
                for (std::size_t k = 0; k < 3; ++k)
                    lut[t * LUT_TABLE_BYTES + (v * 3 + tone) * 3 + k] =
                        static_cast<std::uint8_t>(tables[source][v][tone][k]);
    }
    return lut;
}

// --- value tables ----------------------------------------------------------

ValueTable ValueTable::rows(std::size_t start, std::size_t stop) const
{
    stop = std::min(stop, size());
    start = std::min(start, stop);
    ValueTable out;
    out.dates.assign(dates.begin() + static_cast<std::ptrdiff_t>(start),
                     dates.begin() + static_cast<std::ptrdiff_t>(stop));
    out.new_block = new_block.slice(start, stop);
    out.data = data.slice(start, stop);
    out.data_b = data_b.slice(start, stop);
    out.tone = tone.slice(start, stop);
    return out;
}

namespace {

void normalize_into(const std::vector<float>& signal, const std::vector<float>& noise, double* out, double dBmin,
                    double scale, std::size_t cols)
{
    if (signal.size() != cols || noise.size() != cols)
        throw std::invalid_argument("a row has " + std::to_string(signal.size()) + " signal and " +
                                    std::to_string(noise.size()) + " noise levels, the grid " +
                                    std::to_string(cols) + " channels");
    for (std::size_t c = 0; c < cols; ++c) {
        const double snr = static_cast<double>(signal[c]) - static_cast<double>(noise[c]);
        out[c] = ((snr + 130) - dBmin) * scale / 130;
    }
}

} // namespace

ValueTable build_value_table(std::span<const Row> intervals, bool dual_channel_analysis, double dBmin, double scale)
{
    ValueTable t;
    const std::size_t n = intervals.size();
    const std::size_t cols = n ? intervals.front().signal.size() : 0;
    t.dates.reserve(n);
    t.new_block = Rows<std::uint8_t>::make(n, 1);
    t.data = Rows<double>::make(n, cols);
    if (dual_channel_analysis)
        t.data_b = Rows<double>::make(n, cols);
    for (std::size_t r = 0; r < n; ++r) {
        const Row& row = intervals[r];
        t.dates.push_back(row.date);
        *t.new_block.row(r) = row.new_block ? 1 : 0;
        normalize_into(row.signal, row.noise, t.data.row(r), dBmin, scale, cols);
        if (dual_channel_analysis) {
            if (!row.signal_b || !row.noise_b)
                throw std::invalid_argument("a row of a two-channel analysis has no channel B levels");
            normalize_into(*row.signal_b, *row.noise_b, t.data_b.row(r), dBmin, scale, cols);
        }
    }
    return t;
}

// --- style -----------------------------------------------------------------

Style::Style(const data_container::DataContainer& data_container, const std::string& analysis_name,
             const std::string& iq_channel_selection, double scaling_, const info_data::ViewSettings* view,
             const std::optional<json_value::Json>& analysis_color_scheme)
{
    const analysis_modes::Mode* mode = analysis_modes::get(analysis_name);
    const data_container::AnalysisInfo10K* grid = data_container.grid(analysis_name);
    if (!mode || !grid)
        throw std::invalid_argument("no overview mode '" + analysis_name + "'");
    std::optional<info_data::ViewSettings> own;
    if (!view)
        view = &own.emplace(info_data::ViewSettings::of(*grid));
    intervals = grid->data;
    num_channels = grid->num_channels.value_or(0);
    scaling = scaling_;
    const json_value::Json scheme =
        analysis_color_scheme ? *analysis_color_scheme : json_value::Json(preferences::get_pref("gui", "analysis_color_scheme"));
    const info_data::Contrast contrast = view->contrast();
    dual_channel_analysis = data_container.num_iq_channels == 2 && data_container.iq_channel_selection.size() == 2;
    dual_channel_picture = dual_channel_analysis && iq_channel_selection.size() == 2;
    channel_b_only = dual_channel_analysis && iq_channel_selection == "b";
    has_carriers = grid->has_carriers;
    db_min = contrast.db_min;
    key = {analysis_name,        iq_channel_selection,        scaling,          scheme,
           contrast,             view->hidden_channels_khz(), num_channels,     grid->khz_first,
           grid->khz_last,       dual_channel_analysis,       has_carriers};
    const auto bg = helpers::get_analysis_background_color(scheme);
    background_color = {static_cast<std::uint8_t>(bg[0]), static_cast<std::uint8_t>(bg[1]),
                        static_cast<std::uint8_t>(bg[2])};
    dBmin = 130 + contrast.db_min;
    const double dBmax = 130 + contrast.db_max;
    scale = 130 / std::max(dBmax - dBmin, 1e-09) * 511;
    color_lut = std::make_shared<const ColorLut>(
        has_carriers ? carrier_count::pixel_colors(scheme, dual_channel_analysis, iq_channel_selection)
                     : pixel_colors(scheme, contrast, dual_channel_analysis, iq_channel_selection));
    if (mode->khz_step && grid->khz_first && grid->khz_last) {
        const int step = *mode->khz_step;
        const auto hidden = view->hidden_channels_khz();
        visible_mask.emplace(static_cast<std::size_t>(std::max(num_channels, 0)), 0);
        const long long first = std::llround(*grid->khz_first), last = std::llround(*grid->khz_last);
        for (long long khz = first; khz <= last; khz += step) {
            if (std::find(hidden.begin(), hidden.end(), static_cast<double>(khz)) != hidden.end())
                continue;
            const auto index = static_cast<long long>(static_cast<double>(khz - first) / step);
            if (index >= 0 && index < num_channels)
                (*visible_mask)[static_cast<std::size_t>(index)] = 1;
        }
    }
}

ValueTable Style::value_table(std::span<const Row> rows, std::size_t first)
{
    ValueTable table = build_value_table(rows, dual_channel_analysis, dBmin, scale);
    if (table.size() > 0)
        *table.new_block.row(0) = starts_block(rows[0], first) ? 1 : 0;
    if (channel_b_only)
        table.data = table.data_b;
    if (has_carriers && table.size() > 0) {
        if (!tones_) {
            const char* channel = channel_b_only ? "b" : dual_channel_picture ? "ab" : "a";
            struct ToneRow {
                std::span<const float> signal, noise, signal_b, noise_b;
                std::optional<carrier_count::CarrierArrays> carriers, carriers_b;
            };
            std::vector<ToneRow> all;
            all.reserve(intervals->size());
            for (const Row& r : *intervals)
                all.push_back({r.signal, r.noise, r.signal_b ? std::span<const float>(*r.signal_b) : r.signal,
                               r.noise_b ? std::span<const float>(*r.noise_b) : r.noise, r.carriers, r.carriers_b});
            tones_ = carrier_count::tones<ToneRow>(all, static_cast<std::size_t>(num_channels), db_min, channel);
        }
        const std::size_t cols = static_cast<std::size_t>(num_channels);
        if ((first + table.size()) * cols > tones_->size())
            throw std::invalid_argument("rows beyond the end of the grid");
        table.tone = Rows<std::int8_t>::make(table.size(), cols);
        std::copy_n(tones_->begin() + static_cast<std::ptrdiff_t>(first * cols), table.size() * cols,
                    table.tone.data());
    }
    return table;
}

RenderInput Style::render_arguments(const ValueTable& table, int zoom_y, std::span<const std::uint8_t> hour_change) const
{
    RenderInput in;
    in.num_channels = num_channels;
    in.data = table.data.data();
    in.data_b = table.data_b.data();
    in.new_block = table.new_block.data();
    in.hour_change = hour_change.data();
    in.color_lut = *color_lut;
    in.zoom_y = zoom_y;
    in.visible_mask = visible_mask ? visible_mask->data() : nullptr;
    in.background_color = background_color;
    in.dual_channel_picture = dual_channel_picture;
    in.tone = table.tone.data();
    in.rows = table.size();
    return in;
}

// --- row renderer ----------------------------------------------------------

std::size_t line_count(const std::uint8_t* new_block, std::size_t rows, int zoom_y)
{
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < rows; ++i)
        blocks += new_block[i] ? 1 : 0;
    return rows + blocks * static_cast<std::size_t>(constants::image_gap_height * zoom_y);
}

namespace {

// One colour-table entry laid out as the bytes it draws: the 7 wide pixels
// with their separators, then the 3 narrow pixels.
constexpr std::size_t WIDE_BYTES = DATAWIDTH_1CH * 3;
constexpr std::size_t NARROW_BYTES = DATAWIDTH_NARROW * 3;
constexpr std::size_t ENTRY = 32;

// [line kind: 0 data, 1 hour][table][value] entries.
std::vector<std::uint8_t> expand_lut(std::span<const std::uint8_t> lut, const Rgb& background, std::size_t tables)
{
    // padded so the narrow pixels of the last entry can be read as one vector
    std::vector<std::uint8_t> out(2 * tables * 512 * ENTRY + 16, 0);
    for (int kind = 0; kind < 2; ++kind) {
        const Rgb wide_sep = kind ? HOUR_COLOR : background;
        const Rgb narrow_sep = kind ? HOUR_COLOR : Rgb{0, 0, 0};
        for (std::size_t t = 0; t < tables; ++t)
            for (std::size_t v = 0; v < 512; ++v) {
                std::uint8_t* e = out.data() + ((kind * tables + t) * 512 + v) * ENTRY;
                const std::uint8_t* src = lut.data() + t * LUT_TABLE_BYTES + v * 9;
                auto tone = [&](int k) { return src + k * 3; };
                const std::uint8_t* pixels[7] = {wide_sep.data(), tone(2), tone(1), tone(0),
                                                 tone(1),         tone(2), wide_sep.data()};
                for (int p = 0; p < 7; ++p)
                    std::memcpy(e + p * 3, pixels[p], 3);
                std::memcpy(e + WIDE_BYTES, tone(0), 3);
                std::memcpy(e + WIDE_BYTES + 3, tone(0), 3);
                std::memcpy(e + WIDE_BYTES + 6, narrow_sep.data(), 3);
            }
    }
    return out;
}

// The colour-table index of a value: clipped to 0..511 (after the channel
// comparison) and truncated; NaN lands on 0. Branch-free, as the values of
// neighbouring cells jump around the contrast range.
inline std::size_t value_index(double v)
{
#if defined(__SSE2__)
    const __m128d clipped = _mm_min_sd(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()), _mm_set_sd(511.0));
    return static_cast<std::size_t>(_mm_cvttsd_si32(clipped));
#else
    v = v > 0.0 ? v : 0.0;
    return static_cast<std::size_t>(v < 511.0 ? v : 511.0);
#endif
}

template <bool Dual, bool Tone, bool Mask>
void draw_row(const RenderInput& in, std::size_t r, const std::uint8_t* entries, std::size_t tables,
              std::uint8_t* __restrict wide, std::uint8_t* __restrict narrow)
{
    // locals only: the byte stores below could alias anything read through `in`
    const std::size_t cols = static_cast<std::size_t>(in.num_channels);
    const double* __restrict a = in.data + r * cols;
    const double* __restrict b = Dual ? in.data_b + r * cols : nullptr;
    const std::int8_t* __restrict tone = Tone ? in.tone + r * cols : nullptr;
    const std::uint8_t* __restrict visible = in.visible_mask;
    for (std::size_t c = 0; c < cols; ++c) {
        double v = a[c];
        std::size_t t = 1;
        if constexpr (Dual) {
            const bool second = b[c] > v;
            v = second ? b[c] : v;
            t = second ? 2 : 1;
        }
        const std::size_t index = value_index(v);
        if constexpr (Tone) {
            t = static_cast<std::size_t>(static_cast<std::uint8_t>(tone[c]));
            if (t >= tables)
                t = 0;
        }
        if constexpr (Mask) {
            if (!visible[c])
                t = 0;
        }
        const std::uint8_t* e = entries + (t * 512 + index) * ENTRY;
        if (c + 1 < cols) {
            // whole vector moves; the next cell writes over what spills into it
            std::memcpy(wide + c * WIDE_BYTES, e, ENTRY);
            std::memcpy(narrow + c * NARROW_BYTES, e + WIDE_BYTES, 16);
        } else {
            std::memcpy(wide + c * WIDE_BYTES, e, WIDE_BYTES);
            std::memcpy(narrow + c * NARROW_BYTES, e + WIDE_BYTES, NARROW_BYTES);
        }
    }
}

using RowDrawer = void (*)(const RenderInput&, std::size_t, const std::uint8_t*, std::size_t, std::uint8_t*,
                           std::uint8_t*);

RowDrawer row_drawer(bool dual, bool tone, bool mask)
{
    static constexpr RowDrawer table[8] = {
        &draw_row<false, false, false>, &draw_row<false, false, true>, &draw_row<false, true, false>,
        &draw_row<false, true, true>,   &draw_row<true, false, false>, &draw_row<true, false, true>,
        &draw_row<true, true, false>,   &draw_row<true, true, true>,
    };
    return table[(dual ? 4 : 0) + (tone ? 2 : 0) + (mask ? 1 : 0)];
}

} // namespace

void render_rows_into(const RenderInput& in, long first_line, std::uint8_t* wide, std::uint8_t* narrow)
{
    const std::size_t cols = static_cast<std::size_t>(std::max(in.num_channels, 0));
    const std::size_t tables = in.color_lut.size() / LUT_TABLE_BYTES;
    if (tables == 0 || in.color_lut.size() % LUT_TABLE_BYTES != 0)
        throw std::invalid_argument("colour table of " + std::to_string(in.color_lut.size()) + " bytes");
    const std::vector<std::uint8_t> entries = expand_lut(in.color_lut, in.background_color, tables);
    const RowDrawer draw = row_drawer(in.dual_channel_picture && in.data_b, in.tone != nullptr,
                                      in.visible_mask != nullptr);
    const std::size_t wide_line = cols * WIDE_BYTES, narrow_line = cols * NARROW_BYTES;
    const std::size_t gap = static_cast<std::size_t>(constants::image_gap_height * in.zoom_y);
    std::size_t y = 0;
    for (std::size_t r = 0; r < in.rows; ++r) {
        const bool block = in.new_block && in.new_block[r];
        if (block) {
            std::memset(wide + y * wide_line, GAP_COLOR[0], gap * wide_line);
            std::memset(narrow + y * narrow_line, GAP_COLOR[0], gap * narrow_line);
            y += gap;
        }
        const bool hour =
            in.hour_change && in.hour_change[r] && !block && static_cast<long>(y) + first_line > 0;
        const std::uint8_t* kind = entries.data() + (hour ? tables * 512 * ENTRY : 0);
        draw(in, r, kind, tables, wide + y * wide_line, narrow + y * narrow_line);
        ++y;
    }
}

Lines render_rows(const RenderInput& in, long first_line)
{
    Lines out;
    const std::size_t cols = static_cast<std::size_t>(std::max(in.num_channels, 0));
    out.lines = in.new_block ? line_count(in.new_block, in.rows, in.zoom_y) : in.rows;
    out.wide.resize(out.lines * cols * WIDE_BYTES);
    out.narrow.resize(out.lines * cols * NARROW_BYTES);
    render_rows_into(in, first_line, out.wide.data(), out.narrow.data());
    return out;
}

namespace {

int hour_of_day(DateTime date)
{
    const auto day = std::chrono::floor<std::chrono::days>(date);
    return static_cast<int>(std::chrono::floor<std::chrono::hours>(date - day).count());
}

} // namespace

std::vector<std::uint8_t> hour_change_flags(std::span<const DateTime> dates, std::optional<DateTime> previous_date)
{
    std::vector<std::uint8_t> flags(dates.size(), 0);
    if (dates.empty())
        return flags;
    int previous = previous_date ? hour_of_day(*previous_date) : hour_of_day(dates[0]);
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const int hour = hour_of_day(dates[i]);
        flags[i] = hour != previous ? 1 : 0;
        previous = hour;
    }
    return flags;
}

// --- zoom pyramid ----------------------------------------------------------

std::vector<LevelSpec> level_specs(std::size_t num_rows)
{
    std::vector<LevelSpec> specs;
    if (num_rows >= 2 && num_rows < 150)
        specs.push_back({32, 0, 2});
    if (num_rows >= 2 && num_rows < 300)
        specs.push_back({16, 0, 1});
    for (const auto& [zoom, halvings] : {std::pair{8, 0}, std::pair{4, 1}, std::pair{2, 2}, std::pair{1, 3}})
        if ((num_rows >> halvings) != 0)
            specs.push_back({zoom, halvings, 0});
    return specs;
}

DateTime add_seconds(DateTime date, double seconds)
{
    return date + std::chrono::microseconds(static_cast<long long>(std::nearbyint(seconds * 1e6)));
}

namespace {

double seconds_between(DateTime a, DateTime b) { return static_cast<double>((b - a).count()) / 1e6; }

} // namespace

ValueTable make_half_res_table(const ValueTable& in)
{
    const std::size_t n = in.size() / 2;
    const std::size_t cols = in.data.cols;
    ValueTable out;
    out.dates.reserve(n);
    out.new_block = Rows<std::uint8_t>::make(n, 1);
    out.data = Rows<double>::make(n, cols);
    if (in.data_b)
        out.data_b = Rows<double>::make(n, cols);
    if (in.tone)
        out.tone = Rows<std::int8_t>::make(n, cols);
    for (std::size_t j = 0; j < n; ++j) {
        out.dates.push_back(in.dates[2 * j]);
        *out.new_block.row(j) = (*in.new_block.row(2 * j) || *in.new_block.row(2 * j + 1)) ? 1 : 0;
        const double* a0 = in.data.row(2 * j);
        const double* a1 = in.data.row(2 * j + 1);
        double* a = out.data.row(j);
        for (std::size_t c = 0; c < cols; ++c)
            a[c] = std::max(a0[c], a1[c]);
        if (in.data_b) {
            const double* b0 = in.data_b.row(2 * j);
            const double* b1 = in.data_b.row(2 * j + 1);
            double* b = out.data_b.row(j);
            for (std::size_t c = 0; c < cols; ++c)
                b[c] = std::max(b0[c], b1[c]);
        }
        if (in.tone) {
            const std::int8_t* t0 = in.tone.row(2 * j);
            const std::int8_t* t1 = in.tone.row(2 * j + 1);
            std::int8_t* t = out.tone.row(j);
            for (std::size_t c = 0; c < cols; ++c) {
                double v0 = a0[c], v1 = a1[c];
                if (in.data_b) {
                    v0 = std::max(v0, in.data_b.row(2 * j)[c]);
                    v1 = std::max(v1, in.data_b.row(2 * j + 1)[c]);
                }
                t[c] = v1 > v0 ? t1[c] : t0[c];
            }
        }
    }
    return out;
}

ValueTable make_double_res_table(const ValueTable& in, std::optional<double> time_step_seconds)
{
    const double step = time_step_seconds ? *time_step_seconds : seconds_between(in.dates.at(0), in.dates.at(1)) / 2;
    const std::size_t n = in.size();
    const std::size_t cols = in.data.cols;
    ValueTable out;
    out.dates.reserve(2 * n);
    out.new_block = Rows<std::uint8_t>::make(2 * n, 1);
    out.data = Rows<double>::make(2 * n, cols);
    if (in.data_b)
        out.data_b = Rows<double>::make(2 * n, cols);
    if (in.tone)
        out.tone = Rows<std::int8_t>::make(2 * n, cols);
    for (std::size_t i = 0; i < n; ++i) {
        out.dates.push_back(in.dates[i]);
        out.dates.push_back(add_seconds(in.dates[i], step));
        *out.new_block.row(2 * i) = *in.new_block.row(i);
        for (std::size_t k = 0; k < 2; ++k) {
            std::copy_n(in.data.row(i), cols, out.data.row(2 * i + k));
            if (in.data_b)
                std::copy_n(in.data_b.row(i), cols, out.data_b.row(2 * i + k));
            if (in.tone)
                std::copy_n(in.tone.row(i), cols, out.tone.row(2 * i + k));
        }
    }
    return out;
}

std::vector<double> doubling_time_steps(std::span<const DateTime> dates)
{
    const DateTime first = dates[0];
    DateTime second = dates[1];
    std::vector<double> steps;
    for (int k = 0; k < 2; ++k) {
        const double step = seconds_between(first, second) / 2;
        steps.push_back(step);
        second = add_seconds(first, step);
    }
    return steps;
}

std::vector<ValueTable> level_tables(const ValueTable& table8, std::span<const LevelSpec> specs,
                                     std::span<const double> time_steps)
{
    std::vector<ValueTable> halved{table8}, doubled{table8};
    std::vector<ValueTable> out;
    for (const LevelSpec& spec : specs) {
        while (static_cast<int>(halved.size()) <= spec.halvings)
            halved.push_back(make_half_res_table(halved.back()));
        while (static_cast<int>(doubled.size()) <= spec.doublings)
            doubled.push_back(make_double_res_table(doubled.back(), time_steps[doubled.size() - 1]));
        out.push_back(spec.doublings ? doubled[static_cast<std::size_t>(spec.doublings)]
                                     : halved[static_cast<std::size_t>(spec.halvings)]);
    }
    return out;
}

// --- render job ------------------------------------------------------------

namespace {

struct Layout {
    std::size_t data = 0, data_b = 0, new_block = 0, hour_change = 0, tone = 0, mask = 0, lut = 0, wide = 0,
                narrow = 0, total = 0;
};

std::size_t align(std::size_t n) { return (n + 63) / 64 * 64; }

Layout layout(std::size_t rows, std::size_t cols, std::size_t lines, std::size_t lut_bytes, bool has_b, bool has_tone,
              bool has_mask)
{
    Layout l;
    std::size_t at = 0;
    auto take = [&](std::size_t bytes) {
        const std::size_t here = at;
        at = align(at + bytes);
        return here;
    };
    l.data = take(rows * cols * sizeof(double));
    l.data_b = take(has_b ? rows * cols * sizeof(double) : 0);
    l.new_block = take(rows);
    l.hour_change = take(rows);
    l.tone = take(has_tone ? rows * cols : 0);
    l.mask = take(has_mask ? cols : 0);
    l.lut = take(lut_bytes);
    l.wide = take(lines * cols * WIDE_BYTES);
    l.narrow = take(lines * cols * NARROW_BYTES);
    l.total = std::max<std::size_t>(at, 64);
    return l;
}

template <class T>
T* at(const process_context::SharedSegment& s, std::size_t offset)
{
    return reinterpret_cast<T*>(s.data() + offset);
}

} // namespace

RenderJob::RenderJob(const RenderInput& in, const std::string& generation_segment, std::uint64_t generation)
{
    const std::size_t rows = in.rows, cols = static_cast<std::size_t>(std::max(in.num_channels, 0));
    const bool has_b = in.dual_channel_picture && in.data_b;
    lines_ = in.new_block ? line_count(in.new_block, rows, in.zoom_y) : rows;
    wide_width_ = cols * DATAWIDTH_1CH;
    narrow_width_ = cols * DATAWIDTH_NARROW;
    const Layout l = layout(rows, cols, lines_, in.color_lut.size(), has_b, in.tone != nullptr, in.visible_mask != nullptr);
    segment_ = process_context::get_context().make_segment(l.total);
    // a grid without channels has no values, and may have no array for them
    std::copy_n(in.data, rows * cols, at<double>(segment_, l.data));
    if (has_b)
        std::copy_n(in.data_b, rows * cols, at<double>(segment_, l.data_b));
    auto copy_flags = [&](const std::uint8_t* flags, std::size_t offset) {
        if (flags)
            std::memcpy(at<std::uint8_t>(segment_, offset), flags, rows);
        else
            std::memset(at<std::uint8_t>(segment_, offset), 0, rows);
    };
    copy_flags(in.new_block, l.new_block);
    copy_flags(in.hour_change, l.hour_change);
    if (in.tone)
        std::memcpy(at<std::int8_t>(segment_, l.tone), in.tone, rows * cols);
    if (in.visible_mask)
        std::memcpy(at<std::uint8_t>(segment_, l.mask), in.visible_mask, cols);
    std::memcpy(at<std::uint8_t>(segment_, l.lut), in.color_lut.data(), in.color_lut.size());
    wide_offset_ = l.wide;
    narrow_offset_ = l.narrow;
    args_ = {{"generation_segment", generation_segment},
             {"generation", generation},
             {"segment", segment_.name()},
             {"rows", rows},
             {"num_channels", cols},
             {"zoom_y", in.zoom_y},
             {"dual", has_b},
             {"tone", in.tone != nullptr},
             {"mask", in.visible_mask != nullptr},
             {"lut_bytes", in.color_lut.size()},
             {"background", {in.background_color[0], in.background_color[1], in.background_color[2]}}};
}

const std::uint8_t* RenderJob::wide() const { return at<std::uint8_t>(segment_, wide_offset_); }
const std::uint8_t* RenderJob::narrow() const { return at<std::uint8_t>(segment_, narrow_offset_); }

json_value::Json run_render_job(const json_value::Json& args)
{
    {
        const auto generation = process_context::SharedSegment::open(args.at("generation_segment").get<std::string>());
        if (generation.atomic_at<std::uint64_t>(0).load() != args.at("generation").get<std::uint64_t>())
            return {{"stale", true}};
    }
    const auto segment = process_context::SharedSegment::open(args.at("segment").get<std::string>());
    const auto rows = args.at("rows").get<std::size_t>();
    const auto cols = args.at("num_channels").get<std::size_t>();
    const int zoom_y = args.at("zoom_y").get<int>();
    const bool has_b = args.at("dual").get<bool>(), has_tone = args.at("tone").get<bool>(),
               has_mask = args.at("mask").get<bool>();
    const auto lut_bytes = args.at("lut_bytes").get<std::size_t>();
    const Layout probe = layout(rows, cols, 0, lut_bytes, has_b, has_tone, has_mask);
    if (probe.wide > segment.size())
        throw std::invalid_argument("render job segment too small");
    const std::size_t lines = line_count(at<std::uint8_t>(segment, probe.new_block), rows, zoom_y);
    const Layout l = layout(rows, cols, lines, lut_bytes, has_b, has_tone, has_mask);
    if (l.total > segment.size())
        throw std::invalid_argument("render job segment too small");
    RenderInput in;
    in.num_channels = static_cast<int>(cols);
    in.rows = rows;
    in.zoom_y = zoom_y;
    in.data = at<double>(segment, l.data);
    in.data_b = has_b ? at<double>(segment, l.data_b) : nullptr;
    in.dual_channel_picture = has_b;
    in.new_block = at<std::uint8_t>(segment, l.new_block);
    in.hour_change = at<std::uint8_t>(segment, l.hour_change);
    in.tone = has_tone ? at<std::int8_t>(segment, l.tone) : nullptr;
    in.visible_mask = has_mask ? at<std::uint8_t>(segment, l.mask) : nullptr;
    in.color_lut = {at<std::uint8_t>(segment, l.lut), lut_bytes};
    const auto& bg = args.at("background");
    in.background_color = {bg.at(0).get<std::uint8_t>(), bg.at(1).get<std::uint8_t>(), bg.at(2).get<std::uint8_t>()};
    render_rows_into(in, 0, at<std::uint8_t>(segment, l.wide), at<std::uint8_t>(segment, l.narrow));
    return {{"lines", lines}};
}

namespace {
const multiprocessing_pool::JobRegistration render_job_registration(RENDER_JOB, &run_render_job);
} // namespace

} // namespace image_maker
