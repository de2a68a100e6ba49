// The Spectrum view's computed tiles: a cache per tile set with a byte budget
// and least-recently-used eviction, and the composing and colouring of a
// rectangle of a level from it. Qt-free.
#pragma once

#include "base/keyed_hash.h"
#include "dsp/float16.h"

#include "spectrum/spectrum_geometry.h"

#include "analysis/info_data.h"

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace spectrum_tiles {

using Half = float16::Half;
using spectrum_geometry::LevelKey;
using spectrum_geometry::TILE_LINES;
using spectrum_geometry::TILE_WIDTH;

inline constexpr std::int64_t DEFAULT_BUDGET_BYTES = 268435456;
inline constexpr std::int64_t TILE_VALUES = std::int64_t{TILE_LINES} * TILE_WIDTH;  // per channel

// What the values of a tile were computed from: ("channels", read mode) or
// ("combined", weights); compared exactly.
struct SourceKey {
    std::string kind;
    std::string read_mode;
    std::complex<double> w_a{};
    std::complex<double> w_b{};
    bool operator==(const SourceKey&) const = default;
};

struct TileKey {
    LevelKey level;
    std::int64_t tx = 0;
    std::int64_t ty = 0;
    bool operator==(const TileKey&) const = default;
    auto fields() const { return std::tie(level, tx, ty); }
};

// Immutable once stored: channels x TILE_LINES x TILE_WIDTH values.
struct Tile {
    std::shared_ptr<const std::vector<Half>> values;
    int channels = 0;
    int valid_lines = TILE_LINES;
    std::optional<SourceKey> source;  // none: lines of more than one source
    const Half* plane(int channel) const { return values->data() + channel * TILE_VALUES; }
};

// Keeps to its budget: unpinned tiles go first, least recently used first;
// then, only while still above it, tiles of pinned levels, finest level first.
class TileCache {
public:
    explicit TileCache(std::int64_t budget_bytes = DEFAULT_BUDGET_BYTES);

    std::int64_t budget_bytes() const { return budget_bytes_; }
    std::int64_t bytes() const { return bytes_; }
    std::size_t size() const { return tiles_.size(); }
    // Levels kept before any other; filled by the owner.
    std::set<LevelKey> pinned;

    // values: channels x TILE_LINES x TILE_WIDTH.
    void put(const TileKey& key, std::vector<Half> values, int valid_lines = TILE_LINES,
             std::optional<SourceKey> source = std::nullopt);
    // Writes `values` (channels x n x TILE_WIDTH) into lines first_line ..
    // first_line + n - 1 of the tile, over NaN for a new tile or first_line 0.
    // Throws std::invalid_argument, storing nothing, for values that do not fit.
    void merge(const TileKey& key, int first_line, std::span<const Half> values, int channels, int valid_lines,
               std::optional<SourceKey> source = std::nullopt);
    // Makes the tile the most recently used.
    const Tile* get(const TileKey& key);
    bool has(const TileKey& key) const { return index_.contains(key); }
    std::set<LevelKey> levels() const;
    // Forgets every tile whose row ends no later than seconds after t0.
    void drop_before(double seconds);

private:
    using Entry = std::pair<TileKey, Tile>;
    void remove(std::list<Entry>::iterator it);
    void evict();

    std::int64_t budget_bytes_;
    std::int64_t bytes_ = 0;
    std::list<Entry> tiles_;  // least recently used first
    keyed_hash::map<TileKey, std::list<Entry>::iterator> index_;
};

// Values of a rectangle: channels x height x width floats (NaN: nothing
// known or no samples) and known, height x width.
struct Composed {
    int channels = 0;
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::vector<float> values;
    std::vector<std::uint8_t> known;
    float* plane(int channel) { return values.data() + channel * height * width; }
    const float* plane(int channel) const { return values.data() + channel * height * width; }
};

// The given pixels and lines of one level (any order, repeats, outside the
// level) from the tiles the cache holds.
Composed gather(TileCache& cache, const LevelKey& level_key, std::span<const std::int64_t> columns,
                std::span<const std::int64_t> lines, int channels);

// A rectangle of a level; where the level has no tile, the cache's other
// levels fill in, nearest in zoom first, sampled nearest.
Composed compose(TileCache& cache, const spectrum_geometry::ViewGeometry& geometry, const spectrum_geometry::Level& level,
                 std::int64_t u0, std::int64_t j0, std::int64_t width, std::int64_t height, int channels);
// The same into out, reusing its memory: a redraw of the same size allocates nothing.
void compose(TileCache& cache, const spectrum_geometry::ViewGeometry& geometry, const spectrum_geometry::Level& level,
             std::int64_t u0, std::int64_t j0, std::int64_t width, std::int64_t height, int channels, Composed& out);

using Contrast = info_data::Contrast;
using Rgb = std::array<std::uint8_t, 3>;

// RGB, height x width x 3, through the colour table of pixel_colors ([3
// tables][512 values][3 tones][R, G, B]) from the channels `drawn` of the
// values; dual: the stronger of the two drawn channels picks table 2 or 1,
// else table 1 for the first; NaN takes the background.
std::vector<std::uint8_t> colorize(const Composed& values, std::span<const std::uint8_t> lut, const Contrast& contrast,
                                   bool dual_picture, Rgb background, std::array<int, 2> drawn = {0, 1});
// The same colours into out (height x width), each 0xffRRGGBB: a 32-bit RGB
// image's pixels, filled without a copy. Throws std::invalid_argument when
// out has another size.
void colorize_into(const Composed& values, std::span<const std::uint8_t> lut, const Contrast& contrast,
                   bool dual_picture, Rgb background, std::array<int, 2> drawn, std::span<std::uint32_t> out);

} // namespace spectrum_tiles
