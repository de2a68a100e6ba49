/*
 * Checks the way from cached spectrogram tiles to coloured pixels. TileCache holds tiles within a
 * byte budget and gives up the least recently used, those of pinned levels last; merge() writes
 * lines into a tile piece by piece. compose() copies a rectangle out of the cache and fills places
 * without a tile of their own from the nearest cached level, and colorize() turns the values into
 * colours through a table. Many tests fill a tile with one number, so that a value read back tells
 * which tile it came from.
 */
#include "spectrum/spectrum_tiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace spectrum_tiles;

namespace {

// A level key is Hz a pixel, then seconds a line.
const LevelKey BASE{1000, 5};
const LevelKey FINE{100, 1};
const std::int64_t TILE_BYTES = TILE_VALUES * 2;  // one channel
const SourceKey A{"channels", "a"};
const SourceKey B{"channels", "b"};

std::vector<Half> filled(float value, int channels = 1)
{
    return std::vector<Half>(static_cast<std::size_t>(channels * TILE_VALUES), static_cast<Half>(value));
}

float value_at(const Tile& t, int channel, int line, int pixel)
{
    // A plane is one channel, line after line.
    return static_cast<float>(t.plane(channel)[line * TILE_WIDTH + pixel]);
}


// A table whose colour names its table and index: R = table, G B = index.
std::vector<std::uint8_t> marked_lut()
{
    std::vector<std::uint8_t> lut(3 * 512 * 3 * 3);
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 512; ++i)
            for (int tone = 0; tone < 3; ++tone) {
                // The order is table, index, tone, then the three colour bytes: table 1, index 2,
                // tone 0 starts at byte ((512 + 2) x 3 + 0) x 3 = 4626.
                std::uint8_t* c = lut.data() + ((t * 512 + i) * 3 + tone) * 3;
                c[0] = static_cast<std::uint8_t>(t * 10 + tone);
                // An index up to 511 needs more than one byte; readers below join it again as G x
                // 256 + B.
                c[1] = static_cast<std::uint8_t>(i >> 8);
                c[2] = static_cast<std::uint8_t>(i & 255);
            }
    return lut;
}

} // namespace

TEST(TileCache, BudgetAndOrderOfUse)
{
    TileCache cache(3 * TILE_BYTES);
    cache.put({FINE, 0, 0}, filled(1));
    cache.put({FINE, 1, 0}, filled(2));
    cache.put({FINE, 2, 0}, filled(3));
    EXPECT_EQ(cache.bytes(), 3 * TILE_BYTES);  // exactly the budget: nothing goes
    EXPECT_EQ(cache.size(), 3u);
    // Reading through get() makes tile 0 the most recently used, which leaves tile 1 as the
    // oldest.
    ASSERT_NE(cache.get({FINE, 0, 0}), nullptr);
    EXPECT_TRUE(cache.has({FINE, 1, 0}));  // has() leaves the order
    cache.put({FINE, 3, 0}, filled(4));
    EXPECT_FALSE(cache.has({FINE, 1, 0}));  // least recently used
    EXPECT_TRUE(cache.has({FINE, 0, 0}));
    cache.put({FINE, 2, 0}, filled(5));  // replaced: counted once, most recent
    EXPECT_EQ(cache.bytes(), 3 * TILE_BYTES);
    EXPECT_EQ(value_at(*cache.get({FINE, 2, 0}), 0, 0, 0), 5);
    // From oldest to newest the order is now 0, 3, 2, so tile 0 has to go.
    cache.put({FINE, 4, 0}, filled(6));
    EXPECT_FALSE(cache.has({FINE, 0, 0}));
    EXPECT_TRUE(cache.has({FINE, 2, 0}));
    EXPECT_EQ(cache.get({FINE, 9, 9}), nullptr);
}

TEST(TileCache, PinnedLevelsGoLastFinestFirst)
{
    const LevelKey coarse{2000, 10};
    TileCache cache(3 * TILE_BYTES);
    // Set before the first put(), since eviction looks at the pinned levels.
    cache.pinned = {BASE, coarse};
    cache.put({BASE, 0, 0}, filled(1));
    cache.put({coarse, 0, 0}, filled(1));
    cache.put({FINE, 0, 0}, filled(1));
    cache.put({BASE, 1, 0}, filled(1));
    EXPECT_FALSE(cache.has({FINE, 0, 0}));  // unpinned first, however recent
    EXPECT_EQ(cache.size(), 3u);
    // The three tiles left are all pinned, so put() may drop the very tile it was given; a caller
    // cannot count on finding it afterwards.
    cache.put({FINE, 1, 0}, filled(1));  // nothing older unpinned: the new one goes
    EXPECT_FALSE(cache.has({FINE, 1, 0}));
    // Pinned alone beyond the budget: the finest pinned level gives way.
    cache.put({coarse, 1, 0}, filled(1));
    // Four pinned tiles are one too many. BASE is finer than `coarse`, and its older tile goes,
    // which shows that pinning is a preference and the budget still holds.
    EXPECT_LE(cache.bytes(), cache.budget_bytes());
    EXPECT_FALSE(cache.has({BASE, 0, 0}));
    EXPECT_TRUE(cache.has({coarse, 0, 0}));
    EXPECT_TRUE(cache.has({coarse, 1, 0}));
}

TEST(TileCache, Merge)
{
    TileCache cache;
    const std::vector<Half> strip(2 * 8 * TILE_WIDTH, static_cast<Half>(7.0f));
    cache.merge({BASE, 0, 0}, 40, strip, 2, 48, A);
    const Tile* t = cache.get({BASE, 0, 0});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->channels, 2);
    EXPECT_EQ(t->valid_lines, 48);
    EXPECT_EQ(t->source, A);
    struct Line { int line; bool nan; };
    for (const Line& l : {Line{0, true}, Line{39, true}, Line{40, false}, Line{47, false}, Line{48, true}, Line{63, true}})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::isnan(value_at(*t, c, l.line, 511)), l.nan) << l.line;

    const std::vector<Half> more(2 * 4 * TILE_WIDTH, static_cast<Half>(9.0f));
    cache.merge({BASE, 0, 0}, 48, more, 2, 52, A);  // same source: old lines stay, source stays
    t = cache.get({BASE, 0, 0});
    EXPECT_EQ(value_at(*t, 1, 40, 0), 7);
    EXPECT_EQ(value_at(*t, 1, 51, 0), 9);
    EXPECT_EQ(t->source, A);
    // A tile whose lines come from two sources can name neither, so its source becomes empty, and
    // a later merge from one of them does not bring it back.
    cache.merge({BASE, 0, 0}, 52, more, 2, 56, B);  // another source: mixed
    EXPECT_EQ(cache.get({BASE, 0, 0})->source, std::nullopt);
    cache.merge({BASE, 0, 0}, 56, more, 2, 60, B);  // over a mixed tile: stays mixed
    EXPECT_EQ(cache.get({BASE, 0, 0})->source, std::nullopt);
    cache.merge({BASE, 0, 0}, 0, more, 2, 4, B);  // from line 0: nothing old survives
    t = cache.get({BASE, 0, 0});
    EXPECT_TRUE(std::isnan(value_at(*t, 0, 40, 0)));
    EXPECT_EQ(t->source, B);

    const std::int64_t before = cache.bytes();
    EXPECT_THROW(cache.merge({BASE, 0, 0}, 62, more, 2, 64, B), std::invalid_argument);
    EXPECT_THROW(cache.merge({BASE, 0, 0}, 10, std::vector<Half>(TILE_WIDTH), 1, 11, B), std::invalid_argument);
    EXPECT_THROW(cache.merge({BASE, 0, 0}, 10, std::vector<Half>(100), 1, 11, B), std::invalid_argument);
    EXPECT_EQ(cache.bytes(), before);
}

TEST(TileCache, DropBeforeAndLevels)
{
    TileCache cache;
    cache.pinned = {BASE};
    for (std::int64_t ty = 0; ty < 3; ++ty) {
        cache.put({BASE, 0, ty}, filled(1));  // rows of 320 s
        cache.put({FINE, 0, ty}, filled(1));  // rows of 64 s
    }
    EXPECT_EQ(cache.levels(), (std::set<LevelKey>{BASE, FINE}));
    cache.drop_before(0);
    EXPECT_EQ(cache.size(), 6u);
    // The three FINE rows end at 64, 128 and 192 s, so the whole level goes and levels() no longer
    // lists it.
    cache.drop_before(320);
    EXPECT_FALSE(cache.has({BASE, 0, 0}));  // ends exactly there, pinned or not
    EXPECT_TRUE(cache.has({BASE, 0, 1}));
    EXPECT_FALSE(cache.has({FINE, 0, 2}));
    EXPECT_EQ(cache.levels(), (std::set<LevelKey>{BASE}));
    EXPECT_EQ(cache.bytes(), 2 * TILE_BYTES);
}

TEST(Compose, OwnTilesThenNearestFallback)
{
    const spectrum_geometry::ViewGeometry g(1.3e6, 2.4e6, {}, 3600);
    TileCache cache;
    cache.put({{100, 5}, 0, 0}, filled(1));
    const spectrum_geometry::Level level = g.level_of(100, 5);
    Composed c = compose(cache, g, level, 10, 3, 20, 4, 1);
    EXPECT_TRUE(std::all_of(c.known.begin(), c.known.end(), [](auto k) { return k; }));

    // Rectangle across tiles 0 and 1: tile 1 missing, the fallback fills in.
    cache.put({{200, 5}, 0, 0}, filled(2));
    cache.put({BASE, 0, 0}, filled(3));
    // Makes the 1000 Hz tile the most recently used, so that a choice by recency instead of by
    // zoom distance would be noticed.
    cache.get({BASE, 0, 0});
    c = compose(cache, g, level, 500, 0, 30, 2, 1);
    EXPECT_EQ(c.plane(0)[0], 1);   // pixel 500: own tile
    EXPECT_EQ(c.plane(0)[12], 2);  // pixel 512 -> 200 Hz pixel 256: nearest level
    // A pixel no level covers stays unknown and NaN.
    c = compose(cache, g, level, 200000, 0, 1, 1, 1);
    EXPECT_FALSE(c.known[0]);
    EXPECT_TRUE(std::isnan(c.values[0]));
    // A width of 0 is allowed and gives an empty result.
    EXPECT_EQ(compose(cache, g, level, 0, 0, 0, 5, 1).values.size(), 0u);
}

TEST(Compose, FallbackPixelAndLineMapping)
{
    const spectrum_geometry::ViewGeometry g(1.3e6, 2.4e6, {}, 3600);
    TileCache cache;
    // The fallback's values tell its pixel and line: 100 x line + pixel.
    std::vector<Half> v(static_cast<std::size_t>(TILE_VALUES));
    for (int line = 0; line < TILE_LINES; ++line)
        for (int u = 0; u < 8; ++u)
            v[static_cast<std::size_t>(line * TILE_WIDTH + u)] = static_cast<Half>(100 * line + u);
    cache.put({{20, 0.2}, 0, 0}, v);
    const Composed c = compose(cache, g, g.level_of(10, 0.1), 0, 0, 6, 4, 1);
    // Pixels are matched by their centres: pixel q lies at q x 10 / 20, and halves go to the even
    // pixel, so 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2.
    const std::vector<int> pixels = {0, 0, 1, 2, 2, 2};
    const std::vector<int> lines = {0, 0, 1, 1};
    for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t q = 0; q < 6; ++q)
            EXPECT_EQ(c.plane(0)[p * 6 + q], 100 * lines[p] + pixels[q]) << p << " " << q;

    TileCache finer;
    finer.put({{10, 0.1}, 0, 0}, v);
    const Composed coarse = compose(finer, g, g.level_of(10, 0.2), 0, 0, 1, 1, 1);
    EXPECT_EQ(coarse.plane(0)[0], 100);  // the middle of line 0 at 0.1 s: fallback line 1
}

TEST(Compose, FallbackOrderByZoomDistance)
{
    const spectrum_geometry::ViewGeometry g(1.3e6, 2.4e6, {}, 3600);
    TileCache cache;
    // This level is off by ln 2 in frequency and by ln 2 in time, and the two add up.
    cache.put({{10, 1}, 0, 0}, filled(3));
    cache.put({{50, 0.5}, 0, 0}, filled(2));
    cache.put({{10, 0.5}, 0, 0}, filled(1));
    // Distances ln 2, ln 2.5, 2 ln 2: the (10, 0.5) level is taken first.
    EXPECT_EQ(compose(cache, g, g.level_of(20, 0.5), 0, 0, 1, 1, 1).plane(0)[0], 1);
}

TEST(Compose, NanLinesOfOwnTileCountAsKnown)
{
    const spectrum_geometry::ViewGeometry g(1.3e6, 2.4e6, {}, 3600);
    TileCache cache;
    cache.put({BASE, 0, 0}, filled(3));
    std::vector<Half> top(static_cast<std::size_t>(TILE_WIDTH * 10), static_cast<Half>(1.0f));
    // Ten of the tile's lines are filled. The rest stay NaN and are shown as such: the fallback,
    // here the BASE tile of threes, replaces missing tiles and not missing lines.
    cache.merge({{100, 5}, 0, 0}, 0, top, 1, 10);
    const Composed c = compose(cache, g, g.level_of(100, 5), 0, 0, 1, 20, 1);
    EXPECT_EQ(c.plane(0)[0], 1);
    EXPECT_TRUE(c.known[19]);
    EXPECT_TRUE(std::isnan(c.plane(0)[19]));
}

TEST(Colorize, IndicesTablesAndBackground)
{
    const std::vector<std::uint8_t> lut = marked_lut();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Composed one;
    one.channels = 1;
    one.height = 1;
    one.width = 6;
    // The index runs from 0 at the first limit, 3, to 511 at the last, 30. Values beyond,
    // infinities included, are held at the ends, and NaN takes the background.
    one.values = {3, 2, 40, -inf, inf, nan};
    const Rgb bg{7, 8, 9};
    const std::vector<std::uint8_t> rgb = colorize(one, lut, {3, 15, 30}, false, bg);
    struct Px { int table, index; };
    const std::vector<Px> want = {{1, 0}, {1, 0}, {1, 511}, {1, 0}, {1, 511}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rgb[i * 3], want[i].table * 10) << i;
        EXPECT_EQ(rgb[i * 3 + 1] * 256 + rgb[i * 3 + 2], want[i].index) << i;
    }
    EXPECT_EQ((Rgb{rgb[15], rgb[16], rgb[17]}), bg);
    one.values = {16.5f, 0, 0, 0, 0, 0};
    EXPECT_EQ(colorize(one, lut, {3, 15, 30}, false, bg)[2], 255);  // 511 x 13.5 / 27 = 255.5

    Composed two;
    two.channels = 2;
    two.height = 1;
    two.width = 4;
    // Per pixel the pairs are 10 and 10, 10 and 20, NaN and 20, NaN and NaN.
    two.values = {10, 10, nan, nan, /* b */ 10, 20, 20, nan};
    const std::vector<std::uint8_t> d = colorize(two, lut, {0, 15, 30}, true, bg);
    EXPECT_EQ(d[0], 10);  // equal: table 1
    EXPECT_EQ(d[3], 20);  // stronger channel 2: table 2
    EXPECT_EQ(d[6], 10);  // channel 1 NaN: table 1 with channel 2's value
    // Two thirds of 511 is 340.67, cut to 340.
    EXPECT_EQ(d[7] * 256 + d[8], static_cast<int>(511 * 20 / 30.0));
    EXPECT_EQ((Rgb{d[9], d[10], d[11]}), bg);
    // Colouring by the stronger channel needs two channels, and `one` has a single one.
    EXPECT_THROW(colorize(one, lut, {0, 15, 30}, true, bg), std::invalid_argument);
    Composed empty;
    empty.channels = 1;
    EXPECT_TRUE(colorize(empty, lut, {0, 15, 30}, false, bg).empty());
}

// A reused rectangle is written throughout: what a former redraw left in it,
// known or not, never shows through.
TEST(Compose, IntoAReusedRectangleEqualsAFreshOne)
{
    const spectrum_geometry::ViewGeometry g(1.3e6, 2.4e6, {}, 3600);
    const spectrum_geometry::Level level = g.level_of(100, 5);
    TileCache full;
    // Six tiles of sevens cover the whole 1536 x 128 rectangle, so anything left over from this
    // first pass would show as a 7 or as a known pixel.
    for (std::int64_t tx = 0; tx < 3; ++tx)
        for (std::int64_t ty = 0; ty < 2; ++ty)
            full.put({level.key(), tx, ty}, filled(7, 2));
    TileCache sparse;
    sparse.put({level.key(), 1, 0}, filled(1, 2));
    sparse.put({{200, 5}, 0, 0}, filled(3, 2));  // the fallback covers pixels 0 .. 1023
    struct Case { std::int64_t u0, j0, width, height; };
    for (const Case& r : {Case{300, 20, 900, 100}, Case{0, 0, 1536, 128}, Case{500, 60, 40, 10}}) {
        Composed reused;
        compose(full, g, level, 0, 0, 1536, 128, 2, reused);
        compose(sparse, g, level, r.u0, r.j0, r.width, r.height, 2, reused);
        const Composed fresh = compose(sparse, g, level, r.u0, r.j0, r.width, r.height, 2);
        ASSERT_EQ(reused.width, r.width);
        ASSERT_EQ(reused.height, r.height);
        EXPECT_EQ(reused.known, fresh.known) << r.u0;
        ASSERT_EQ(reused.values.size(), fresh.values.size());
        for (std::size_t i = 0; i < fresh.values.size(); ++i)
            ASSERT_TRUE(reused.values[i] == fresh.values[i] ||
                        (std::isnan(reused.values[i]) && std::isnan(fresh.values[i])))
                << r.u0 << " " << i;
    }
    // the fresh rectangle itself: own tile, fallback, nothing
    const Composed c = compose(sparse, g, level, 0, 0, 1536, 1, 2);
    EXPECT_EQ(c.plane(1)[0], 3);
    EXPECT_EQ(c.plane(1)[600], 1);
    EXPECT_FALSE(c.known[1200]);
    EXPECT_TRUE(std::isnan(c.plane(1)[1200]));
}

TEST(Colorize, IntoPixelsEqualsRgb)
{
    const std::vector<std::uint8_t> lut = marked_lut();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Composed two;
    two.channels = 2;
    two.height = 300;
    two.width = 301;  // several slices and blocks, none whole
    two.values.resize(2 * 300 * 301);
    std::mt19937 rng(5);
    std::normal_distribution<float> db(15, 12);
    // One value in 13 is NaN, which brings in the background and pixels with one channel missing.
    for (std::size_t i = 0; i < two.values.size(); ++i)
        two.values[i] = i % 13 == 0 ? nan : db(rng);
    const Rgb bg{7, 8, 9};
    std::vector<std::uint32_t> pixels(300 * 301);
    for (const bool dual : {false, true}) {
        // Both functions get the channels in reversed order, so one that ignored this argument
        // would differ from the other.
        const std::array<int, 2> drawn{1, 0};
        const std::vector<std::uint8_t> rgb = colorize(two, lut, {0, 15, 30}, dual, bg, drawn);
        colorize_into(two, lut, {0, 15, 30}, dual, bg, drawn, pixels);
        // A pixel is one 32-bit number with full alpha on top, then red, green and blue: the
        // background 7, 8, 9 is 0xff070809.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(pixels[i], 0xff000000u | std::uint32_t{rgb[i * 3]} << 16 | std::uint32_t{rgb[i * 3 + 1]} << 8 |
                                     rgb[i * 3 + 2])
                << dual << " " << i;
    }
    // The target must have room for height x width pixels, here 90300.
    std::vector<std::uint32_t> small(10);
    EXPECT_THROW(colorize_into(two, lut, {0, 15, 30}, false, bg, {0, 1}, small), std::invalid_argument);
}
