/*
 * Keeps computed spectrum tiles in memory within a byte budget and turns them into pictures.
 * TileCache holds half-float tiles in a list ordered by last use, with an index from key to list
 * position. compose gathers a rectangle of one level from the tiles, then fills its holes from the
 * other cached levels, the closest first; the colorize functions map the resulting floats to
 * colours. Looking up a tile reorders the list, so look-ups happen on the calling thread, while
 * copying and colouring are split over several threads.
 */
#include "spectrum/spectrum_tiles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>

namespace spectrum_tiles {

namespace {

constexpr std::int64_t HALF_BYTES = sizeof(Half);
constexpr std::size_t LUT_VALUES = 512;

// Half to float through a table: no per-value conversion call on the GUI thread.
const std::vector<float>& half_table()
{
    // Built once, on first use, and indexed by the 16 bits of the half. Initialisation of a local
    // static is thread-safe.
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::uint32_t i = 0; i < 65536; ++i)
            t[i] = static_cast<float>(std::bit_cast<Half>(static_cast<std::uint16_t>(i)));
        return t;
    }();
    return table;
}

// Takes the table as a pointer so that inner loops fetch it once instead of passing the static's
// guard for each value.
inline float widen(const float* table, Half h) { return table[std::bit_cast<std::uint16_t>(h)]; }

// Runs body(first, last) over [0, n) in up to 8 slices of at least
// min_slice, each on its own thread; the calling thread takes the first.
// The bodies must not throw.
template <class Body>
void in_slices(std::size_t n, std::size_t min_slice, const Body& body)
{
    // hardware_concurrency may return 0 when the count is unknown.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t slices = std::min({std::size_t{8}, cores, std::max<std::size_t>(1, n / min_slice)});
    if (slices <= 1) {
        body(std::size_t{0}, n);
        return;
    }
    // Rounded up so that the slices cover n: 200000 items with a min_slice of 65536 make 3 slices
    // of 66667, 66667 and 66666.
    const std::size_t slice = (n + slices - 1) / slices;
    std::vector<std::jthread> workers;
    for (std::size_t first = slice; first < n; first += slice)
        workers.emplace_back([&body, first, last = std::min(n, first + slice)] { body(first, last); });
    // The jthreads join when workers goes out of scope, so body, captured by reference, outlives
    // its use and all slices are done on return.
    body(std::size_t{0}, std::min(n, slice));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // Division truncates towards 0, which would put column -1 into tile 0. Here -1 / 512 gives
    // tile -1, whose last column it is.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Half half_nan() { return static_cast<Half>(std::numeric_limits<float>::quiet_NaN()); }

// Positions grouped by tile index, ascending.
std::map<std::int64_t, std::vector<std::size_t>> by_tile(std::span<const std::int64_t> indices, std::int64_t size)
{
    // Positions are added in rising order, so front() and back() of a group are its lowest and
    // highest position; gather_into builds on that.
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t p = 0; p < indices.size(); ++p)
        groups[floor_div(indices[p], size)].push_back(p);
    return groups;
}

} // namespace

TileCache::TileCache(std::int64_t budget_bytes)
    : budget_bytes_(budget_bytes)
{
}

void TileCache::remove(std::list<Entry>::iterator it)
{
    bytes_ -= static_cast<std::int64_t>(it->second.values->size()) * HALF_BYTES;
    // The index goes first, because the key it is erased by lives in the list node freed next.
    index_.erase(it->first);
    tiles_.erase(it);
}

void TileCache::put(const TileKey& key, std::vector<Half> values, int valid_lines, std::optional<SourceKey> source)
{
    if (values.empty() || values.size() % static_cast<std::size_t>(TILE_VALUES) != 0)
        throw std::invalid_argument("a tile holds whole channels of 64 x 512 values");
    // The old tile leaves before the new one is counted, or its bytes would stay in the total.
    if (const auto found = index_.find(key); found != index_.end())
        remove(found->second);
    Tile tile;
    tile.channels = static_cast<int>(values.size() / static_cast<std::size_t>(TILE_VALUES));
    bytes_ += static_cast<std::int64_t>(values.size()) * HALF_BYTES;
    // The values are const once stored: a changed tile is a new vector, and whoever shares the old
    // one keeps it intact after eviction.
    tile.values = std::make_shared<const std::vector<Half>>(std::move(values));
    tile.valid_lines = valid_lines;
    tile.source = std::move(source);
    tiles_.emplace_back(key, std::move(tile));
    index_[key] = std::prev(tiles_.end());
    // The new tile is last in line but not exempt: if its level is not pinned and the budget is
    // still exceeded, it goes too.
    evict();
}

void TileCache::merge(const TileKey& key, int first_line, std::span<const Half> values, int channels, int valid_lines,
                      std::optional<SourceKey> source)
{
    const Tile* held = get(key);
    const std::size_t per_line = static_cast<std::size_t>(channels) * TILE_WIDTH;
    if (channels < 1 || values.size() % per_line != 0)
        throw std::invalid_argument("merged lines are channels x n x 512 values");
    const auto n = static_cast<int>(values.size() / per_line);
    if (first_line < 0 || first_line + n > TILE_LINES)
        throw std::invalid_argument("merged lines reach past the tile");
    if (held && first_line != 0 && held->channels != channels)
        throw std::invalid_argument("merged lines have another channel count than the tile");

    std::vector<Half> merged;
    if (!held || first_line == 0) {
        merged.assign(static_cast<std::size_t>(channels * TILE_VALUES), half_nan());
    } else {
        merged = *held->values;
        // Lines from two sources leave the tile without a single one to name.
        if (held->source != source)
            source.reset();
    }
    for (int c = 0; c < channels; ++c)
        std::copy_n(values.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(n) * TILE_WIDTH,
                    static_cast<std::size_t>(n) * TILE_WIDTH,
                    merged.data() + static_cast<std::size_t>(c * TILE_VALUES + std::int64_t{first_line} * TILE_WIDTH));
    put(key, std::move(merged), valid_lines, std::move(source));
}

const Tile* TileCache::get(const TileKey& key)
{
    const auto found = index_.find(key);
    if (found == index_.end())
        return nullptr;
    // Marks the tile as last used. splice moves the node without invalidating iterators, so index_
    // needs no update. The pointer returned is good until the tile is replaced or removed.
    tiles_.splice(tiles_.end(), tiles_, found->second);
    return &found->second->second;
}

std::set<LevelKey> TileCache::levels() const
{
    std::set<LevelKey> keys;
    for (const Entry& e : tiles_)
        keys.insert(e.first.level);
    return keys;
}

void TileCache::drop_before(double seconds)
{
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        const auto next = std::next(it);
        const TileKey& k = it->first;
        // Compares the tile's end, so a tile that straddles the moment stays: at 0.1 s per line
        // tile row 0 ends at 6.4 s. Pinned levels are not spared.
        if (static_cast<double>(k.ty + 1) * TILE_LINES * k.level.second <= seconds)
            remove(it);
        it = next;
    }
}

void TileCache::evict()
{
    // Least recently used first, passing over the pinned levels. next is taken beforehand because
    // remove() invalidates it.
    for (auto it = tiles_.begin(); it != tiles_.end() && bytes_ > budget_bytes_;) {
        const auto next = std::next(it);
        if (!pinned.contains(it->first.level))
            remove(it);
        it = next;
    }
    if (bytes_ <= budget_bytes_)
        return;
    // A long live session outgrows the budget with pinned tiles alone: they
    // go too, the finest level first, and are computed again when needed.
    std::vector<LevelKey> finest_first(pinned.begin(), pinned.end());
    // Fineness is the product of Hz per pixel and seconds per line: a level of 10 Hz and 0.1 s (1)
    // goes before one of 1000 Hz and 5 s (5000).
    std::stable_sort(finest_first.begin(), finest_first.end(), [](const LevelKey& a, const LevelKey& b) {
        return a.first * a.second < b.first * b.second;
    });
    for (const LevelKey& level : finest_first)
        for (auto it = tiles_.begin(); it != tiles_.end() && bytes_ > budget_bytes_;) {
            const auto next = std::next(it);
            if (it->first.level == level)
                remove(it);
            it = next;
        }
}

namespace {

// Writes every pixel of out once: the tiles' values and known 1, or NaN and
// known 0 where the cache has no tile. Returns the pixels known.
std::size_t gather_into(TileCache& cache, const LevelKey& level_key, std::span<const std::int64_t> columns,
                        std::span<const std::int64_t> lines, Composed& out)
{
    const float* table = half_table().data();
    const auto width = static_cast<std::size_t>(out.width);
    // Must outlive parts, which point into its groups. The line groups live only as long as the
    // loop below, so each part copies its own.
    const auto column_groups = by_tile(columns, TILE_WIDTH);
    // Tiles are looked up here (the look-up reorders the cache), copied in slices.
    struct Part {
        const Tile* tile;  // none: NaN
        std::int64_t tx, ty;
        const std::vector<std::size_t>* cols;
        std::vector<std::size_t> in_row;
    };
    std::vector<Part> parts;
    std::size_t known_pixels = 0;
    for (auto& [ty, in_row] : by_tile(lines, TILE_LINES))
        for (const auto& [tx, cols] : column_groups) {
            const Tile* tile = cache.get({level_key, tx, ty});
            // Known means that a tile exists, not that it holds a number there: lines not yet
            // computed count as known and come out as NaN.
            if (tile)
                known_pixels += in_row.size() * cols.size();
            parts.push_back({tile, tx, ty, &cols, in_row});
        }
    constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
    // Each output pixel belongs to one group of lines and one of columns, hence to one part, so
    // the threads write to separate pixels without locking.
    in_slices(parts.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t n = first; n < last; ++n) {
            const auto& [tile, tx, ty, cols_ptr, in_row] = parts[n];
            const std::vector<std::size_t>& cols = *cols_ptr;
            // Columns of one tile are usually a run: one block copy per line.
            const bool run = cols.back() - cols.front() + 1 == cols.size() &&
                             columns[cols.back()] - columns[cols.front()] + 1 == static_cast<std::int64_t>(cols.size());
            const std::int64_t first_offset = columns[cols.front()] - tx * TILE_WIDTH;
            for (const std::size_t p : in_row) {
                const std::int64_t offset_line = lines[p] - ty * TILE_LINES;
                for (int c = 0; c < out.channels; ++c) {
                    float* dst = out.plane(c) + p * width;
                    if (!tile) {
                        if (run)
                            std::fill_n(dst + cols.front(), cols.size(), NAN_F);
                        else
                            for (const std::size_t q : cols)
                                dst[q] = NAN_F;
                        continue;
                    }
                    const Half* src = tile->plane(c) + offset_line * TILE_WIDTH;
                    if (run) {
                        const Half* s = src + first_offset;
                        float* d = dst + cols.front();
                        for (std::size_t q = 0; q < cols.size(); ++q)
                            d[q] = widen(table, s[q]);
                    } else {
                        for (const std::size_t q : cols)
                            dst[q] = widen(table, src[columns[q] - tx * TILE_WIDTH]);
                    }
                }
                std::uint8_t* k = out.known.data() + p * width;
                const std::uint8_t is_known = tile ? 1 : 0;
                if (run)
                    std::memset(k + cols.front(), is_known, cols.size());
                else
                    for (const std::size_t q : cols)
                        k[q] = is_known;
            }
        }
    });
    return known_pixels;
}

// Sizes out without clearing it: gather_into writes every pixel.
void reshape(Composed& out, std::size_t lines, std::size_t columns, int channels)
{
    out.channels = channels;
    out.height = static_cast<std::int64_t>(lines);
    out.width = static_cast<std::int64_t>(columns);
    // A Composed used again keeps its capacity, which saves an allocation when the size does not
    // grow.
    out.values.resize(static_cast<std::size_t>(channels) * lines * columns);
    out.known.resize(lines * columns);
}

std::size_t gather_known(TileCache& cache, const LevelKey& level_key, std::span<const std::int64_t> columns,
                         std::span<const std::int64_t> lines, int channels, Composed& out)
{
    reshape(out, lines.size(), columns.size(), channels);
    if (columns.empty() || lines.empty())
        return 0;
    return gather_into(cache, level_key, columns, lines, out);
}

} // namespace

Composed gather(TileCache& cache, const LevelKey& level_key, std::span<const std::int64_t> columns,
                std::span<const std::int64_t> lines, int channels)
{
    Composed out;
    gather_known(cache, level_key, columns, lines, channels, out);
    return out;
}

Composed compose(TileCache& cache, const spectrum_geometry::ViewGeometry& geometry, const spectrum_geometry::Level& level,
                 std::int64_t u0, std::int64_t j0, std::int64_t width, std::int64_t height, int channels)
{
    Composed out;
    compose(cache, geometry, level, u0, j0, width, height, channels, out);
    return out;
}

void compose(TileCache& cache, const spectrum_geometry::ViewGeometry& geometry, const spectrum_geometry::Level& level,
             std::int64_t u0, std::int64_t j0, std::int64_t width, std::int64_t height, int channels, Composed& out)
{
    width = std::max<std::int64_t>(width, 0);
    height = std::max<std::int64_t>(height, 0);
    std::vector<std::int64_t> columns(static_cast<std::size_t>(width));
    std::vector<std::int64_t> lines(static_cast<std::size_t>(height));
    for (std::size_t q = 0; q < columns.size(); ++q)
        columns[q] = u0 + static_cast<std::int64_t>(q);
    for (std::size_t p = 0; p < lines.size(); ++p)
        lines[p] = j0 + static_cast<std::int64_t>(p);
    // Done when no pixel lacks a tile. An empty rectangle ends here as well, with 0 of 0 pixels
    // known.
    if (gather_known(cache, level.key(), columns, lines, channels, out) == out.known.size())
        return;

    const double r = level.hz_per_pixel;
    const double s = level.seconds_per_line;
    std::vector<LevelKey> fallbacks;
    for (const LevelKey& key : cache.levels())
        if (key != level.key())
            fallbacks.push_back(key);
    const auto distance = [&](const LevelKey& k) {
        // Distance in factors, frequency and time weighing the same. From 100 Hz and 1 s, a level
        // of 200 Hz and 1 s is 0.69 away, one of 100 Hz and 5 s is 1.61 away.
        return std::abs(std::log(k.first / r)) + std::abs(std::log(k.second / s));
    };
    std::stable_sort(fallbacks.begin(), fallbacks.end(),
                     [&](const LevelKey& a, const LevelKey& b) { return distance(a) < distance(b); });

    const auto w = static_cast<std::size_t>(width);
    std::vector<std::int64_t> fallback_columns(w);
    for (const LevelKey& key : fallbacks) {
        // Found anew for each fallback, as the previous one may have completed some lines; only
        // lines with a hole are gathered.
        std::vector<std::size_t> missing;
        for (std::size_t p = 0; p < lines.size(); ++p)
            if (std::any_of(out.known.begin() + static_cast<std::ptrdiff_t>(p * w),
                            out.known.begin() + static_cast<std::ptrdiff_t>((p + 1) * w),
                            [](std::uint8_t k) { return k == 0; }))
                missing.push_back(p);
        if (missing.empty())
            break;
        for (std::size_t q = 0; q < w; ++q) {
            // Columns are centred on their frequency, so the nearest one is taken: column 7 at
            // 1000 Hz lies 7000 Hz above f0 and maps to column 1 at 5000 Hz.
            const double frequency = geometry.f0() + static_cast<double>(columns[q]) * r;
            fallback_columns[q] = static_cast<std::int64_t>(std::nearbyint((frequency - geometry.f0()) / key.first));
        }
        std::vector<std::int64_t> fallback_lines(missing.size());
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const double time = (static_cast<double>(lines[missing[i]]) + 0.5) * s;
            fallback_lines[i] = static_cast<std::int64_t>(std::floor(time / key.second));
        }
        const Composed fb = gather(cache, key, fallback_columns, fallback_lines, channels);
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const std::size_t p = missing[i];
            for (std::size_t q = 0; q < w; ++q) {
                // Pixels already filled stay, so the closest level that has a tile wins.
                if (out.known[p * w + q] || !fb.known[i * w + q])
                    continue;
                for (int c = 0; c < channels; ++c)
                    out.plane(c)[p * w + q] = fb.plane(c)[i * w + q];
                out.known[p * w + q] = 1;
            }
        }
    }
}

namespace {

// Two tables of 512 colours, then the background at index 1024.
constexpr std::size_t COLOURS = 2 * LUT_VALUES + 1;

// Tables 1 and 2 at their centre tone, then the background.
std::array<Rgb, COLOURS> centre_colours(std::span<const std::uint8_t> lut, Rgb background)
{
    if (lut.size() < 3 * LUT_VALUES * 3 * 3)
        throw std::invalid_argument("a colour table holds 3 tables of 512 values, 3 tones of RGB");
    std::array<Rgb, COLOURS> colours;
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t i = 0; i < LUT_VALUES; ++i) {
            // Table 0 is skipped and tone 0 taken. Entry 5 of table 1 starts at byte (517 * 3 + 0)
            // * 3 = 4653.
            const std::uint8_t* c = lut.data() + (((t + 1) * LUT_VALUES + i) * 3 + 0) * 3;
            colours[t * LUT_VALUES + i] = {c[0], c[1], c[2]};
        }
    colours[2 * LUT_VALUES] = background;
    return colours;
}

// Entries of centre_colours for every pixel, a block at a time in slices,
// handed to store(first pixel, entries).
template <class Store>
void colour_entries(const Composed& values, const Contrast& contrast, bool dual_picture, std::array<int, 2> drawn,
                    const Store& store)
{
    if (dual_picture && std::max(drawn[0], drawn[1]) >= values.channels)
        throw std::invalid_argument("a picture of two channels needs two channels of values");
    const std::size_t n = static_cast<std::size_t>(values.height * values.width);
    // Maps db_min to 0 and db_max to 511; the floor on the range avoids dividing by 0 when both
    // are equal. From -100 to -50 dB, a value of -75 gives 255.5 and thus entry 255.
    const double scale = 511 / std::max(contrast.db_max - contrast.db_min, 1e-09);
    const float* a = values.plane(drawn[0]);
    const float* b = dual_picture ? values.plane(drawn[1]) : a;
    // Branch-free: channel values are noise, so any branch on them mispredicts.
    // Single precision: twice the values a vector step. The comparisons take
    // NaN to 0 as maxps/minps do; its entry becomes the background.
    const auto scale_f = static_cast<float>(scale), db_min_f = static_cast<float>(contrast.db_min);
    const auto index_of = [scale_f, db_min_f](float value) -> std::uint32_t {
        float x = (value - db_min_f) * scale_f;
        x = x > 0.0f ? x : 0.0f;
        x = x < 511.0f ? x : 511.0f;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
    };
    constexpr std::uint32_t EMPTY = 2 * LUT_VALUES;
    constexpr std::size_t BLOCK = 4096;
    // Pictures below 131072 pixels stay on the calling thread. Each slice has its own block of
    // entries, and first and start count pixels of the whole picture.
    in_slices(n, 65536, [&](std::size_t first, std::size_t last) {
        std::array<std::uint16_t, BLOCK> entry;
        for (std::size_t start = first; start < last; start += BLOCK) {
            const std::size_t count = std::min(BLOCK, last - start);
            const float* pa = a + start;
            const float* pb = b + start;
            if (dual_picture) {
                for (std::size_t i = 0; i < count; ++i) {
                    // Picks the table of the stronger channel. A comparison with NaN is false, so
                    // a missing value in either one leaves the first table.
                    const std::uint32_t second = pb[i] > pa[i];
                    const std::uint32_t nan_a = pa[i] != pa[i];
                    const std::uint32_t nan_b = pb[i] != pb[i];
                    const std::uint32_t ia = index_of(pa[i]);
                    const std::uint32_t ib = index_of(pb[i]);
                    // With only the first value missing, the index comes from the second one.
                    const std::uint32_t use_b = second | nan_a;
                    // Selects ib or ia without a branch. ib - ia may wrap below 0, but unsigned
                    // arithmetic brings the sum back to ib. Indices 100 and 300 with the second
                    // stronger give 300, and entry 512 + 300 = 812.
                    const std::uint32_t index = ia + (ib - ia) * use_b;
                    const std::uint32_t e = second * LUT_VALUES + index;
                    // Background only where both channels are missing.
                    entry[i] = static_cast<std::uint16_t>(e + (EMPTY - e) * (nan_a & nan_b));
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t e = index_of(pa[i]);
                    entry[i] = static_cast<std::uint16_t>(e + (EMPTY - e) * static_cast<std::uint32_t>(pa[i] != pa[i]));
                }
            }
            store(start, std::span<const std::uint16_t>(entry.data(), count));
        }
    });
}

} // namespace

std::vector<std::uint8_t> colorize(const Composed& values, std::span<const std::uint8_t> lut, const Contrast& contrast,
                                   bool dual_picture, Rgb background, std::array<int, 2> drawn)
{
    const std::array<Rgb, COLOURS> colours = centre_colours(lut, background);
    std::array<std::uint32_t, COLOURS> colours4;
    for (std::size_t i = 0; i < COLOURS; ++i) {
        const std::uint8_t bytes[4] = {colours[i][0], colours[i][1], colours[i][2], 0};
        // Copied as bytes, so red comes first in memory on any byte order.
        std::memcpy(&colours4[i], bytes, 4);
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(values.height * values.width) * 3 + 1);
    colour_entries(values, contrast, dual_picture, drawn, [&](std::size_t first, std::span<const std::uint16_t> entries) {
        // four bytes a pixel, the fourth overwritten by the next one: the
        // buffer has one byte to spare
        std::uint8_t* out = rgb.data() + first * 3;
        for (const std::uint16_t e : entries) {
            std::memcpy(out, &colours4[e], 4);
            out += 3;
        }
    });
    // Removes the spare byte, leaving exactly 3 bytes a pixel.
    rgb.pop_back();
    return rgb;
}

void colorize_into(const Composed& values, std::span<const std::uint8_t> lut, const Contrast& contrast,
                   bool dual_picture, Rgb background, std::array<int, 2> drawn, std::span<std::uint32_t> out)
{
    // Checked up front, as the threads below write through out without bounds checks.
    if (out.size() != static_cast<std::size_t>(values.height * values.width))
        throw std::invalid_argument("the colours go into an image of the values' size");
    const std::array<Rgb, COLOURS> colours = centre_colours(lut, background);
    std::array<std::uint32_t, COLOURS> argb;
    // Opaque alpha in the top byte, then red, green and blue: the colour 1, 2, 3 becomes
    // 0xff010203.
    for (std::size_t i = 0; i < COLOURS; ++i)
        argb[i] = 0xff000000u | std::uint32_t{colours[i][0]} << 16 | std::uint32_t{colours[i][1]} << 8 | colours[i][2];
    colour_entries(values, contrast, dual_picture, drawn, [&](std::size_t first, std::span<const std::uint16_t> entries) {
        std::uint32_t* to = out.data() + first;
        for (std::size_t i = 0; i < entries.size(); ++i)
            to[i] = argb[entries[i]];
    });
}

} // namespace spectrum_tiles
