/*
 * Keeps a tile cache filled for the level tiles a view asks for, computing them elsewhere as
 * strips, that is, runs of neighbouring tiles in one row. activate and request turn lacking tiles
 * into queued strips, start submits these while slots are free, and poll collects finished
 * results, files them in the cache and starts more. Results therefore reach the cache only when
 * the owner keeps calling poll. The set requested_ holds the tiles of queued and running strips,
 * so a tile under way is not queued twice, and whatever takes a strip out must release its tiles
 * again.
 */
#include "spectrum/spectrum_tileset.h"

#include "analysis/data_container.h"
#include "base/debug.h"
#include "runtime/multiprocessing_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace spectrum_tileset {

using spectrum_geometry::TILE_LINES;
using spectrum_geometry::TILE_WIDTH;
using spectrum_worker::Half;
using spectrum_worker::Record;

namespace {

class PoolStrip final : public PendingStrip {
public:
    explicit PoolStrip(multiprocessing_pool::AsyncResult result) : result_(std::move(result)) {}
    bool ready() const override { return result_.ready(); }
    // Must follow a ready() that returned true, as in poll; an earlier call finds no answer and
    // throws.
    Record get() override
    {
        std::optional<Record> answer = result_.get_nowait();
        if (!answer)
            throw std::logic_error("a strip result fetched before it was ready");
        return std::move(*answer);
    }

private:
    multiprocessing_pool::AsyncResult result_;
};

std::string describe(const Strip& s)
{
    return "level " + std::to_string(s.level_key.first) + " Hz x " + std::to_string(s.level_key.second) + " s, row " +
           std::to_string(s.ty) + ", columns " + std::to_string(s.first) + ".." + std::to_string(s.last);
}

} // namespace

SourceKey key_of(const Source& source)
{
    return std::visit([](const auto& s) { return s.key(); }, source);
}

int channels_of(const Source& source)
{
    return std::visit([](const auto& s) { return s.channels(); }, source);
}

// Gives the indices of the channel planes to draw. A one-channel source ignores the selection and
// draws plane 0; otherwise "b" gives {1} and "ab" gives {0, 1}, and another text throws.
std::vector<int> drawn_channels(const Source& source, const std::string& iq_channel_selection)
{
    if (channels_of(source) == 1)
        return {0};
    if (iq_channel_selection == "ab")
        return {0, 1};
    if (iq_channel_selection == "a")
        return {0};
    if (iq_channel_selection == "b")
        return {1};
    throw std::invalid_argument("a two-channel source draws \"a\", \"b\" or \"ab\", not \"" + iq_channel_selection + "\"");
}

std::pair<bool, std::string> colours(const Source& source, const data_container::DataContainer& dc,
                                     const std::string& iq_channel_selection)
{
    if (std::holds_alternative<CombinedSource>(source))
        return {false, "a"};
    return {dc.num_iq_channels == 2 && dc.iq_channel_selection.size() == 2, iq_channel_selection};
}

// The returned function holds the pool by reference, so the pool must outlive it and the TileSet
// that owns it.
SubmitStrip pool_submitter(multiprocessing_pool::Pool& pool)
{
    return [&pool](Record job) -> std::unique_ptr<PendingStrip> {
        return std::make_unique<PoolStrip>(pool.submit({spectrum_worker::STRIP_JOB, std::move(job)}));
    };
}

TileSet::TileSet(Source source, const spectrum_geometry::ViewGeometry& geometry, spectrum_geometry::Recording recording,
                 SubmitStrip submit, spectrum_worker::StripJob job_base, Progress progress, std::int64_t budget_bytes)
    : source_(std::move(source))
    , geometry_(geometry)
    , recording_(std::move(recording))
    , submit_(std::move(submit))
    , job_base_(std::move(job_base))
    , progress_(std::move(progress))
    , cache_(budget_bytes)
{
    // Tiles of the base level are evicted last, so a coarser picture can stand in where the viewed
    // level has no tile.
    cache_.pinned.insert(geometry_.base().key());
}

void TileSet::set_recording(spectrum_geometry::Recording recording)
{
    // Cached tiles stay. first_needed_line compares their valid lines with the new end, so a
    // longer recording leads to top-ups once tiles are asked for again. The failure counts start
    // afresh.
    recording_ = std::move(recording);
    failures_.clear();
}

std::vector<Strip> TileSet::running_strips() const
{
    std::vector<Strip> strips;
    for (const Running& r : running_)
        strips.push_back(r.strip);
    return strips;
}

void TileSet::activate()
{
    active_ = true;
    queue_base();
}

// Strips already submitted are not cancelled: poll still files them, but start submits nothing
// more until activate.
void TileSet::stop()
{
    active_ = false;
    drop_queued();
    if (progress_ && !base_done_)
        progress_(std::nullopt);
}

void TileSet::set_source(Source source)
{
    if (key_of(source) == key_of(source_))
        return;
    source_ = std::move(source);
    // Queued strips go because their first line was chosen from tiles of the old source, while the
    // new one needs its lines from 0. Running strips keep their marks in requested_, so queue_base
    // skips their rows for now; poll calls it again when such a stale strip comes back.
    drop_queued();
    base_total_ = 0;
    base_done_ = false;
    failures_.clear();
    if (active_)
        queue_base();
}

// Number of lines of row ty that lie wholly within the recording so far, from 0 to TILE_LINES. The
// small addend guards the floor against rounding: 0.3 s at 0.1 s per line divides to
// 2.9999999999999996, which would otherwise count as 2 lines instead of 3.
int TileSet::final_lines(const Level& level, std::int64_t ty) const
{
    const double reached = std::floor(recording_.end_s() / level.seconds_per_line + 1e-09) - static_cast<double>(ty * TILE_LINES);
    return static_cast<int>(std::clamp(reached, 0.0, static_cast<double>(TILE_LINES)));
}

// Returns the line from which a tile must be computed, or nothing if it needs no work. The lookup
// also makes the tile the most recently used, which protects it from early eviction.
std::optional<int> TileSet::first_needed_line(const Level& level, std::int64_t tx, std::int64_t ty)
{
    // A row that ends at or before the start of the recording has nothing to compute.
    if (static_cast<double>((ty + 1) * TILE_LINES) * level.seconds_per_line <= recording_.start_s())
        return std::nullopt;
    const spectrum_tiles::Tile* tile = cache_.get({level.key(), tx, ty});
    // A tile with lines of more than one source has no source key, which also differs from the
    // current one, so it is computed whole.
    if (!tile || tile->source != key_of(source_))
        return 0;
    if (tile->valid_lines < final_lines(level, ty))
        return tile->valid_lines;
    return std::nullopt;
}

// Queues the whole base level, one full-width strip per row. Rows already under way or complete
// are skipped, so it can be called repeatedly.
void TileSet::queue_base()
{
    const Level base = geometry_.base();
    const std::int64_t n = base.tiles_x();
    for (std::int64_t ty = 0; ty < base.tiles_y(); ++ty) {
        bool taken = false;
        for (std::int64_t tx = 0; tx < n && !taken; ++tx)
            taken = requested_.contains({base.key(), tx, ty});
        if (taken)
            continue;
        // One strip serves all columns, so it starts at the lowest line that one of them needs:
        // needs of 40, 0 and none give 0.
        std::optional<int> line;
        for (std::int64_t tx = 0; tx < n; ++tx)
            if (const std::optional<int> needed = first_needed_line(base, tx, ty))
                line = std::min(line.value_or(TILE_LINES), *needed);
        if (!line)
            continue;
        base_queue_.push_back({base.key(), ty, 0, n - 1, *line});
        for (std::int64_t tx = 0; tx < n; ++tx)
            requested_.insert({base.key(), tx, ty});
    }
    // Taken before start() removes strips from the queue, so that they count in the total against
    // which progress is measured.
    base_total_ = std::max(base_total_, base_queue_.size());
    start();
}

void TileSet::request(const Level& level, const std::vector<std::pair<std::int64_t, std::int64_t>>& tiles)
{
    if (level.key() == geometry_.base().key())
        return;
    // Each request replaces the view strips still waiting, so tiles scrolled out of sight are not
    // computed first. Their marks must go before the checks below, or tiles wanted again would be
    // skipped as already requested.
    for (const Strip& s : view_queue_)
        unrequest(s);
    view_queue_.clear();
    // Tiles can share a strip only with the same row and first line. The groups keep the order in
    // which the caller first named them, which becomes the order of computing.
    std::vector<std::pair<std::pair<std::int64_t, int>, std::vector<std::int64_t>>> groups;
    for (const auto& [tx, ty] : tiles) {
        if (requested_.contains({level.key(), tx, ty}))
            continue;
        const std::optional<int> line = first_needed_line(level, tx, ty);
        if (!line)
            continue;
        const std::pair<std::int64_t, int> group{ty, *line};
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
        if (found == groups.end())
            found = groups.insert(groups.end(), {group, {}});
        found->second.push_back(tx);
    }
    for (auto& [group, columns] : groups) {
        // Sorted columns are cut into unbroken runs, one strip each: 5, 3, 4, 8 become 3..5 and
        // 8..8.
        std::sort(columns.begin(), columns.end());
        for (std::size_t i = 0; i < columns.size();) {
            std::size_t end = i + 1;
            while (end < columns.size() && columns[end] == columns[end - 1] + 1)
                ++end;
            view_queue_.push_back({level.key(), group.first, columns[i], columns[end - 1], group.second});
            for (std::size_t k = i; k < end; ++k)
                requested_.insert({level.key(), columns[k], group.first});
            i = end;
        }
    }
    start();
}

void TileSet::unrequest(const Strip& strip)
{
    for (std::int64_t tx = strip.first; tx <= strip.last; ++tx)
        requested_.erase({strip.level_key, tx, strip.ty});
}

void TileSet::drop_queued()
{
    for (const Strip& s : base_queue_)
        unrequest(s);
    for (const Strip& s : view_queue_)
        unrequest(s);
    base_queue_.clear();
    view_queue_.clear();
}

// Builds the job for a strip from the common base and the current source, and returns with it the
// number of valid lines its tiles will have.
std::pair<spectrum_worker::StripJob, int> TileSet::job(const Strip& strip) const
{
    const Level level = geometry_.level_of(strip.level_key.first, strip.level_key.second);
    spectrum_worker::StripJob job = job_base_;
    if (const auto* channels = std::get_if<ChannelsSource>(&source_)) {
        job.read_mode = channels->read_mode;
        job.weights.reset();
    } else {
        job.read_mode = "ab";
        job.weights = std::get<CombinedSource>(source_).weights;
    }
    job.key = Record::array({strip.level_key.first, strip.level_key.second, strip.ty, strip.first, strip.last,
                             strip.first_line});
    job.frames = spectrum_geometry::fft_frames(geometry_.sampling_rate_hz(), level.hz_per_pixel);
    job.hz_per_pixel = level.hz_per_pixel;
    job.u0 = strip.first * TILE_WIDTH;
    job.width = (strip.last - strip.first + 1) * TILE_WIDTH;
    job.lines.clear();
    // Lines past the end of the recording are included too, so the result has TILE_LINES -
    // first_line lines, the size file() insists on.
    for (std::int64_t j = strip.ty * TILE_LINES + strip.first_line; j < (strip.ty + 1) * TILE_LINES; ++j)
        job.lines.push_back(spectrum_geometry::line_measurements(geometry_, recording_, level, j));
    // The maximum keeps the lines above the strip counted as valid even if the recording now ends
    // before them.
    return {std::move(job), std::max(strip.first_line, final_lines(level, strip.ty))};
}

void TileSet::start()
{
    while (active_ && running_.size() < MAX_IN_FLIGHT && (!base_queue_.empty() || !view_queue_.empty())) {
        // View strips wait until the base queue is empty.
        std::vector<Strip>& queue = base_queue_.empty() ? view_queue_ : base_queue_;
        const Strip strip = queue.front();
        queue.erase(queue.begin());
        auto [job_record, valid_lines] = job(strip);
        // The source key is stored with the strip because source_ may change before the result
        // arrives.
        running_.push_back({strip, submit_(job_record.to_record()), valid_lines, key_of(source_)});
    }
}

// Cuts a strip result into tiles and merges them into the cache under the source they were
// computed from. A size mismatch throws, which poll counts as a failure of the strip.
void TileSet::file(const Running& entry, const spectrum_worker::StripResult& result)
{
    const Strip& s = entry.strip;
    const auto lines = static_cast<std::size_t>(result.lines);
    const auto width = static_cast<std::size_t>(result.width);
    if (result.width != (s.last - s.first + 1) * TILE_WIDTH || result.lines != TILE_LINES - s.first_line)
        throw std::invalid_argument("a strip result of another size than its strip");
    std::vector<Half> part(static_cast<std::size_t>(result.channels) * lines * TILE_WIDTH);
    for (std::int64_t tx = s.first; tx <= s.last; ++tx) {
        // Values lie channel by channel, then line by line across the whole strip. In a strip of
        // columns 2..4, tile 3 starts TILE_WIDTH values into each line.
        const auto column = static_cast<std::size_t>((tx - s.first) * TILE_WIDTH);
        for (std::size_t c = 0; c < static_cast<std::size_t>(result.channels); ++c)
            for (std::size_t line = 0; line < lines; ++line)
                std::copy_n(result.values.data() + (c * lines + line) * width + column, TILE_WIDTH,
                            part.data() + (c * lines + line) * TILE_WIDTH);
        const TileKey key{s.level_key, tx, s.ty};
        // A top-up whose tile was evicted meanwhile leaves lines above it to compute again.
        const int valid = s.first_line > 0 && !cache_.has(key) ? 0 : entry.valid_lines;
        cache_.merge(key, s.first_line, part, result.channels, valid, entry.source_key);
    }
}

void TileSet::strip_failed(const Running& entry, const std::string& error)
{
    debug::debug_print("spectrum: a strip failed: " + error);
    const Strip& s = entry.strip;
    bool gap = false;
    // The increment stands before the "or", so every tile of the strip is counted even after one
    // has reached the limit.
    for (std::int64_t tx = s.first; tx <= s.last; ++tx)
        gap = ++failures_[{s.level_key, tx, s.ty}] >= MAX_STRIP_FAILURES || gap;
    if (!gap)
        return;
    // Failed twice: filed as a gap instead of being asked for again and again.
    debug::debug_print("spectrum: " + describe(s) + " failed twice; shown as a gap");
    const int channels = channels_of(source_);
    const std::vector<Half> nan(static_cast<std::size_t>(channels * (TILE_LINES - s.first_line) * TILE_WIDTH),
                                static_cast<Half>(std::numeric_limits<float>::quiet_NaN()));
    // The NaN lines are filed as valid under the strip's source, so first_needed_line no longer
    // asks for them.
    for (std::int64_t tx = s.first; tx <= s.last; ++tx)
        cache_.merge({s.level_key, tx, s.ty}, s.first_line, nan, channels, entry.valid_lines, entry.source_key);
}

PollResult TileSet::poll()
{
    PollResult answer;
    for (std::size_t i = 0; i < running_.size();) {
        if (!running_[i].result->ready()) {
            ++i;
            continue;
        }
        Running entry = std::move(running_[i]);
        // The next strip moves into index i, which is why i is not advanced here.
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        // Released before filing, so that a failed strip's tiles can be requested again.
        unrequest(entry.strip);
        if (entry.source_key != key_of(source_))
            answer.stale = true;
        try {
            file(entry, spectrum_worker::StripResult::from_record(entry.result->get()));
            answer.arrived = true;
        } catch (const std::exception& e) {
            strip_failed(entry, e.what());
        }
    }
    // Rows that were skipped because an old source's strip held them can be queued now.
    if (answer.stale && active_)
        queue_base();
    start();
    if (answer.arrived)
        report_progress();
    return answer;
}

void TileSet::report_progress()
{
    if (!progress_ || base_done_)
        return;
    const LevelKey base = geometry_.base().key();
    const SourceKey current = key_of(source_);
    // Counts base strips waiting or running for the current source. With a total of 10 and 4
    // pending, 0.6 is reported; at 0 an empty value ends the progress, and nothing more is
    // reported until the source changes.
    std::size_t pending = base_queue_.size();
    for (const Running& r : running_)
        if (r.strip.level_key == base && r.source_key == current)
            ++pending;
    if (pending == 0) {
        base_done_ = true;
        progress_(std::nullopt);
        return;
    }
    const double done = 1 - static_cast<double>(pending) / static_cast<double>(std::max<std::size_t>(base_total_, 1));
    progress_(std::clamp(done, 0.0, 1.0));
}

} // namespace spectrum_tileset
