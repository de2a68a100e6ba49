/*
 * Draws the pictures of an analysis grid at several y zooms, either afresh or by adding new rows
 * to pictures already kept. start() picks the way: growing finishes inside that call, while a full
 * rendering advances through repeated poll() calls that convert rows, submit a pool job per level,
 * wait for the answers and upload the pixels in portions. Both ways end in commit(), which
 * replaces style_, levels_ and rows_ together and sets result_, the answer poll() then repeats.
 * can_grow() later compares new rows with those kept members, so they have to describe the same
 * pictures.
 */
#include "overview/overview_images.h"

#include <algorithm>
#include <cstring>

namespace overview_images {

using image_maker::DATAWIDTH_1CH;
using image_maker::DATAWIDTH_NARROW;
using image_maker::ValueTable;

// With halvings 3 a group is 8 rows, so 29 available rows give 24; the other 5 stay undrawn until
// a growth completes their group.
std::size_t Level::usable_rows(std::size_t available) const
{
    const std::size_t group = std::size_t{1} << halvings;
    return available / group * group;
}

// rows_used counts full-resolution rows, not rows of the level's table, because grow() uses
// consumed as an index into the analysis rows.
void Level::advance(std::size_t rows_used, const ValueTable& table)
{
    consumed += rows_used;
    // An empty table has no last date to read, so the earlier one stays.
    if (table.size() > 0)
        last_date = table.dates.back();
}

RowsIdentity rows_identity(std::span<const image_maker::Row> intervals)
{
    // Without rows the count is 0 and both dates are unset, which can_grow() refuses to build on.
    if (intervals.empty())
        return {};
    return {intervals.size(), intervals.front().date, intervals.back().date};
}

// consumed starts at 0, so grow() draws such a level from the first row of the analysis.
Level new_level(const image_maker::Style& style, int zoom_y, int halvings, int doublings)
{
    Level level{zoom_y, halvings, doublings, nullptr, nullptr, 0, std::nullopt};
    level.wide = std::make_shared<tiled_image::TileGrid>(style.num_channels * DATAWIDTH_1CH, DATAWIDTH_1CH);
    level.narrow =
        std::make_shared<tiled_image::TileGrid>(style.num_channels * DATAWIDTH_NARROW, DATAWIDTH_NARROW, true);
    return level;
}

// State of one full rendering. Which optionals are set tells the phase: neither while rows are
// converted, jobs while the pool draws, both while pixels are uploaded.
struct OverviewImages::FullRendering {
    struct Job {
        Level level;
        std::unique_ptr<image_maker::RenderJob> shared;
        multiprocessing_pool::AsyncResult handle;
    };
    // Points into a Job: level at its Level, wide and narrow at the pixels of its shared memory.
    // The jobs vector must therefore keep its elements in place until the upload is over.
    struct Upload {
        Level* level;
        const std::uint8_t* wide;
        const std::uint8_t* narrow;
        int lines;
        int done = 0;
    };

    std::shared_ptr<image_maker::Style> style;
    RowsIdentity rows;
    ValueTable table8;
    std::size_t n = 0;
    std::size_t converted = 0;
    std::optional<std::vector<Job>> jobs;
    std::optional<std::vector<Upload>> uploads;
    std::size_t bytes_total = 0;
    std::size_t bytes_done = 0;
    std::optional<std::string> error;

    // Makes room for the full row count up front, so convert() can copy each part to its final
    // place. The body reads the member style because s has been moved from.
    FullRendering(std::shared_ptr<image_maker::Style> s, RowsIdentity r) : style(std::move(s)), rows(r)
    {
        n = style->intervals->size();
        const auto cols = static_cast<std::size_t>(std::max(style->num_channels, 0));
        table8.dates.reserve(n);
        table8.new_block = image_maker::Rows<std::uint8_t>::make(n, 1);
        table8.data = image_maker::Rows<double>::make(n, cols);
        if (style->dual_channel_analysis)
            table8.data_b = image_maker::Rows<double>::make(n, cols);
        if (style->has_carriers)
            table8.tone = image_maker::Rows<std::int8_t>::make(n, cols);
    }

    // Converts the next portion of rows and returns true once none are left, which for an empty
    // analysis is the first call. The portion is limited by values, not rows: if the limit were
    // 1000 values, 100 channels would give 10 rows a call.
    bool convert()
    {
        // At least 1 here, unlike the column count in the constructor, because it is a divisor.
        const std::size_t cols = static_cast<std::size_t>(std::max(style->num_channels, 1));
        const std::size_t stop =
            std::min(n, converted + std::max<std::size_t>(1, image_maker::VALUES_PER_POLL / cols));
        if (stop > converted) {
            const std::span<const image_maker::Row> rows_span(*style->intervals);
            const ValueTable part = style->value_table(rows_span.subspan(converted, stop - converted), converted);
            table8.dates.insert(table8.dates.end(), part.dates.begin(), part.dates.end());
            const std::size_t k = stop - converted;
            std::copy_n(part.new_block.data(), k, table8.new_block.row(converted));
            std::copy_n(part.data.data(), k * part.data.cols, table8.data.row(converted));
            if (table8.data_b)
                std::copy_n(part.data_b.data(), k * part.data_b.cols, table8.data_b.row(converted));
            if (table8.tone)
                std::copy_n(part.tone.data(), k * part.tone.cols, table8.tone.row(converted));
            converted = stop;
        }
        return converted == n;
    }

    // Conversion covers 0 to 0.2, drawing 0.2 to 0.6 and uploading 0.6 to 1. With 3 of 4 jobs
    // ready the answer is 0.2 + 0.4 * 0.75 = 0.5. The divisors are at least 1, so an empty phase
    // does not divide by zero.
    double progress() const
    {
        if (!jobs)
            return 0.2 * static_cast<double>(converted) / static_cast<double>(std::max<std::size_t>(n, 1));
        if (!uploads) {
            std::size_t ready = 0;
            for (const Job& j : *jobs)
                ready += j.handle.ready() ? 1 : 0;
            return 0.2 + 0.4 * static_cast<double>(ready) / static_cast<double>(std::max<std::size_t>(jobs->size(), 1));
        }
        return 0.6 + 0.4 * static_cast<double>(bytes_done) / static_cast<double>(std::max<std::size_t>(bytes_total, 1));
    }
};

// The shared segment holds the number of the current rendering at offset 0, where the worker jobs
// can compare it with their own.
OverviewImages::OverviewImages(multiprocessing_pool::Pool& pool)
    : pool_(pool), generation_(process_context::get_context().make_segment(64))
{
}

// Defined here because destroying rendering_ needs the complete FullRendering, which the header
// merely declares.
OverviewImages::~OverviewImages() = default;

void OverviewImages::start(const data_container::DataContainer& dc, const std::string& analysis_name,
                           const std::string& iq_channel_selection, double scaling, bool grown,
                           const info_data::ViewSettings* view,
                           const std::optional<json_value::Json>& analysis_color_scheme)
{
    rendering_.reset();
    result_.reset();
    // jobs of an abandoned rendering see the new generation and do nothing
    generation_.atomic_at<std::uint64_t>(0).store(++generation_value_);
    auto style =
        std::make_shared<image_maker::Style>(dc, analysis_name, iq_channel_selection, scaling, view, analysis_color_scheme);
    // Growing commits before start() returns, so the next poll() already answers "DONE".
    if (grown && can_grow(*style)) {
        grow(std::move(style));
        return;
    }
    // Taken before the call below, since there the style could be moved away before its rows are
    // read.
    const RowsIdentity rows = rows_identity(*style->intervals);
    rendering_ = std::make_unique<FullRendering>(std::move(style), rows);
}

// Does one portion of work and returns. An error stays the answer until the next start(), and so
// does a finished result.
PollResult OverviewImages::poll()
{
    if (result_)
        return *result_;
    if (!rendering_)
        return {"ERROR", 0, nullptr, "no rendering was started"};
    FullRendering& r = *rendering_;
    if (r.error)
        return {"ERROR", r.progress(), nullptr, *r.error};
    if (!r.jobs) {
        if (r.convert())
            submit(r);
        return {"WAIT", r.progress(), nullptr, ""};
    }
    if (!r.uploads) {
        // Uploading begins once the last job is ready, so one slow level holds back the others.
        for (const auto& job : *r.jobs)
            if (!job.handle.ready())
                return {"WAIT", r.progress(), nullptr, ""};
        collect(r);
        if (r.error)
            return {"ERROR", r.progress(), nullptr, *r.error};
    }
    if (!upload(r))
        return {"WAIT", r.progress(), nullptr, ""};
    std::map<int, Level> levels;
    for (auto& job : *r.jobs)
        levels.emplace(job.level.zoom_y, std::move(job.level));
    // r refers to the object that reset() destroys, so the style and rows are taken out first.
    auto style = r.style;
    const RowsIdentity rows = r.rows;
    rendering_.reset();
    commit(std::move(style), std::move(levels), rows);
    return *result_;
}

void OverviewImages::submit(FullRendering& r)
{
    const std::size_t n = r.table8.size();
    std::vector<double> steps;
    // A time step needs two dates; with fewer rows the steps stay empty.
    if (n >= 2)
        steps = image_maker::doubling_time_steps(r.table8.dates);
    const auto specs = image_maker::level_specs(n);
    const auto tables = image_maker::level_tables(r.table8, specs, steps);
    r.jobs.emplace();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        Level level{specs[i].zoom_y, specs[i].halvings, specs[i].doublings, nullptr, nullptr, 0, std::nullopt};
        // Records how far the level will reach before it is drawn. This has no effect on the kept
        // levels until commit().
        level.advance(level.usable_rows(n), tables[i]);
        const auto hours = image_maker::hour_change_flags(tables[i].dates);
        const auto in = r.style->render_arguments(tables[i], specs[i].zoom_y, hours);
        auto shared = std::make_unique<image_maker::RenderJob>(in, generation_.name(), generation_value_);
        auto handle = pool_.submit({image_maker::RENDER_JOB, shared->args()});
        r.jobs->push_back({std::move(level), std::move(shared), std::move(handle)});
    }
    // The jobs have their own input now, so the converted rows are released. progress() does not
    // need them; it reads n and converted.
    r.table8 = {};
}

// Gives each level grids of its final size and notes where its pixels lie. Nothing is copied into
// the grids yet.
void OverviewImages::collect(FullRendering& r)
{
    // a failed level fails the rendering: its error is answered, nothing committed
    std::vector<FullRendering::Upload> uploads;
    try {
        for (auto& job : *r.jobs) {
            // An empty or stale answer is turned into an exception, so it ends in the same error
            // text as a failed job.
            const auto answer = job.handle.get_nowait();
            if (!answer || answer->contains("stale"))
                throw std::runtime_error("the render job of zoom " + std::to_string(job.level.zoom_y) +
                                         " answered nothing");
            const auto lines = static_cast<int>(job.shared->lines());
            job.level.wide = std::make_shared<tiled_image::TileGrid>(static_cast<int>(job.shared->wide_width()),
                                                                     DATAWIDTH_1CH, false, lines);
            job.level.narrow = std::make_shared<tiled_image::TileGrid>(static_cast<int>(job.shared->narrow_width()),
                                                                       DATAWIDTH_NARROW, true, lines);
            uploads.push_back({&job.level, job.shared->wide(), job.shared->narrow(), lines});
            // Three bytes a pixel: 100 lines of widths 400 and 100 add 150,000 bytes.
            r.bytes_total +=
                static_cast<std::size_t>(lines) * (job.shared->wide_width() + job.shared->narrow_width()) * 3;
        }
    } catch (const std::exception& e) {
        r.error = std::string("The overview could not be drawn: ") + e.what();
        return;
    }
    r.uploads = std::move(uploads);
}

// Appends lines level by level until the byte budget is spent, and returns true when no level has
// lines left. done keeps each level's position between calls.
bool OverviewImages::upload(FullRendering& r)
{
    long long budget = static_cast<long long>(image_maker::UPLOAD_BYTES_PER_POLL);
    bool all = true;
    for (auto& u : *r.uploads) {
        if (u.done == u.lines)
            continue;
        if (budget <= 0) {
            all = false;
            break;
        }
        const int ww = u.level->wide->width(), nw = u.level->narrow->width();
        const long long line_bytes = 3LL * (ww + nw);
        // At least one line is taken, so a line larger than the budget still gets through. With
        // 900 bytes a line and 90,000 left, up to 100 lines go in.
        const int count = static_cast<int>(std::min<long long>(u.lines - u.done, std::max(1LL, budget / line_bytes)));
        const std::size_t wstride = static_cast<std::size_t>(ww) * 3, nstride = static_cast<std::size_t>(nw) * 3;
        u.level->wide->append({u.wide + u.done * wstride, count * wstride}, count, ww);
        u.level->narrow->append({u.narrow + u.done * nstride, count * nstride}, count, nw);
        u.done += count;
        r.bytes_done += static_cast<std::size_t>(count * line_bytes);
        budget -= count * line_bytes;
        all = all && u.done == u.lines;
    }
    for (const auto& u : *r.uploads)
        all = all && u.done == u.lines;
    return all;
}

// Builds the widgets for each zoom pair and then replaces the kept state. The table is built first
// because it reads the style and levels that are moved afterwards.
void OverviewImages::commit(std::shared_ptr<image_maker::Style> style, std::map<int, Level> levels, RowsIdentity rows)
{
    const double s = style->scaling;
    auto done = std::make_shared<Done>();
    for (const auto& [zoom_y, level] : levels) {
        const tiled_image::Picture wide = level.wide->snapshot();
        // The wide zooms share one picture and differ in widget size. Sizes are cut to whole
        // pixels: width 101 at zoom 2 and scaling 1.25 is 252.5, so 252.
        for (const int zx : image_maker::ZOOM_X_WIDE)
            done->image_table[{zx * s, zoom_y * s}] = std::make_shared<tiled_image::TiledImage>(
                wide, QSize(static_cast<int>(wide.width * zx * s), static_cast<int>(wide.height * s)));
        const tiled_image::Picture narrow = level.narrow->snapshot();
        // ZOOM_X_NARROW is part of the key but not of the size; the narrow picture is scaled by s
        // alone.
        done->image_table[{image_maker::ZOOM_X_NARROW * s, zoom_y * s}] = std::make_shared<tiled_image::TiledImage>(
            narrow, QSize(static_cast<int>(narrow.width * s), static_cast<int>(narrow.height * s)));
        done->zoom_levels_y.push_back(zoom_y * s);
    }
    std::sort(done->zoom_levels_y.begin(), done->zoom_levels_y.end());
    // Pairs are looked up by exact double values, so these must be the same products as the keys
    // above.
    done->zoom_levels_x = {image_maker::ZOOM_X_NARROW * s, 1 * s, 2 * s, 3 * s};
    style_ = std::move(style);
    levels_ = std::move(levels);
    rows_ = rows;
    result_ = PollResult{"DONE", 1.0, std::move(done), ""};
}

// The kept pictures can be extended if the style key is equal and the old rows still begin the new
// ones. For 100 kept rows and 120 new ones, the dates of rows 0 and 99 are compared; those between
// are not.
bool OverviewImages::can_grow(const image_maker::Style& style) const
{
    if (!levels_ || !style_ || !(style_->key == style.key))
        return false;
    const auto& rows = *style.intervals;
    if (rows_.count == 0 || rows_.count > rows.size())
        return false;
    return rows.front().date == rows_.first && rows[rows_.count - 1].date == rows_.last;
}

void OverviewImages::grow(std::shared_ptr<image_maker::Style> style)
{
    const auto& rows = *style->intervals;
    const auto specs = image_maker::level_specs(rows.size());
    std::map<int, Level> collected;
    for (const auto& spec : specs) {
        const auto kept = levels_->find(spec.zoom_y);
        // A kept level is copied with its shared pointers, so the appends below extend the
        // existing grids. A kept zoom that the specs no longer list is dropped at commit().
        collected.emplace(spec.zoom_y, kept != levels_->end()
                                           ? kept->second
                                           : new_level(*style, spec.zoom_y, spec.halvings, spec.doublings));
    }
    // Conversion starts at the level that is furthest behind. With levels at 96 and 100 of 120
    // rows, rows 96 to 119 are converted and the second level begins at index 4. A new level makes
    // it start at 0.
    std::size_t first = rows.size();
    for (const auto& [zoom, level] : collected)
        first = std::min(first, level.consumed);
    const ValueTable table8 = style->value_table(std::span<const image_maker::Row>(rows).subspan(first), first);
    std::vector<double> steps;
    if (rows.size() >= 2) {
        // Taken from the start of the analysis, because table8 may hold fewer than two rows.
        const image_maker::DateTime two[2] = {rows[0].date, rows[1].date};
        steps = image_maker::doubling_time_steps(two);
    }
    // levels drawn in the order of the specs, descending zoom
    for (const auto& spec : specs) {
        Level& level = collected.at(spec.zoom_y);
        const std::size_t begin = level.consumed - first;
        const std::size_t count = level.usable_rows(table8.size() - begin);
        // No whole group is complete yet. consumed stays, so the next growth sees these rows
        // again.
        if (count == 0)
            continue;
        const image_maker::LevelSpec one[1] = {spec};
        const ValueTable table = image_maker::level_tables(table8.rows(begin, begin + count), one, steps).front();
        // The date of the last drawn row lets an hour change be found between the old rows and the
        // first new one.
        const auto hours = image_maker::hour_change_flags(table.dates, level.last_date);
        const auto in = style->render_arguments(table, spec.zoom_y, hours);
        // The current height tells the renderer at which line the new part begins, so it must be
        // read before the appends.
        const image_maker::Lines lines = image_maker::render_rows(in, level.wide->height());
        level.wide->append(lines.wide, static_cast<int>(lines.lines), level.wide->width());
        level.narrow->append(lines.narrow, static_cast<int>(lines.lines), level.narrow->width());
        level.advance(count, table);
    }
    commit(std::move(style), std::move(collected), rows_identity(rows));
}

} // namespace overview_images
