// The overview as tablets get it: the model's levels, lines and ids, tiles
// pasted together against the PC's whole pictures, scale pieces against the
// PC's strips, the time axis, and the worker thread with its caches.
#include "remote/remote_overview.h"

#include "analysis/carrier_count.h"
#include "base/constants.h"
#include "base/helpers_dates.h"
#include "remote/remote_protocol.h"

#include "../overview/overview_fixture.h"
#include "session_fakes.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace overview_fixture;
using remote_overview::Level;
using remote_overview::OverviewModel;
using remote_overview::OnShow;
using Json = remote_protocol::Json;
using DateTime = data_container::DateTime;
namespace ro = remote_overview;

// Pixel width of one channel, index 0 for wide pictures and 1 for narrow ones, which is why the
// helpers write CELL[wide ? 0 : 1]. StateRecord expects the same 7 and 3 as cell and cell_narrow.
constexpr int CELL[2] = {7, 3};

// count rows one a minute from 10:00 (ms steps when given), blocks where asked.
std::vector<RowSpec> rows(int count, int channels, std::vector<int> blocks = {},
                          std::chrono::microseconds step = std::chrono::minutes(1))
{
    std::vector<RowSpec> out;
    for (int i = 0; i < count; ++i) {
        // The row number multiplies the step, so row i lies at 10:00 + i * step. With the default
        // minute, row 90 is at 11:30.
        RowSpec r{at("10:00:00") + i * step, {}};
        // A fixed pattern in place of random values: results stay within 0..40 and neighbouring
        // rows and channels differ, so a tile pasted one row or one channel off shows up as a
        // difference.
        for (int c = 0; c < channels; ++c)
            r.snr.push_back(static_cast<float>((i * 7 + c * 13) % 41));
        // Other factors than for snr, so that selections "a", "b" and "ab" have different values
        // to draw and a mix-up of the two cannot pass.
        for (int c = 0; c < channels; ++c)
            r.snr_b.push_back(static_cast<float>((i * 5 + c * 11) % 37));
        // The entries of blocks are row numbers counted from 0. A number of count or more matches
        // no row and is ignored.
        r.new_block = std::find(blocks.begin(), blocks.end(), i) != blocks.end();
        out.push_back(std::move(r));
    }
    return out;
}

std::shared_ptr<const data_container::DataContainer> shared(std::unique_ptr<data_container::DataContainer> dc)
{
    // Ownership moves to a shared pointer to const, so a test and several models can hold the same
    // container and none of them can append to it through this pointer.
    return std::shared_ptr<const data_container::DataContainer>(std::move(dc));
}

std::shared_ptr<OverviewModel> model_of(std::shared_ptr<const data_container::DataContainer> dc,
                                        const std::string& selection = "a", const Json& markers = nullptr,
                                        const Json& marks = nullptr,
                                        std::optional<time_display::Converter> converter = std::nullopt,
                                        const info_data::ViewSettings* view = nullptr,
                                        const std::string& mode = "analysis_10k")
{
    // Null markers and marks, no converter and no view stand for the plain case, so a test names
    // just the inputs it is about.
    return std::make_shared<OverviewModel>(std::move(dc), mode, selection, markers, marks, converter, view);
}

// A converter to a fixed offset (seconds east of UTC), as a manual offset makes it.
time_display::Converter fixed(std::chrono::seconds offset)
{
    // The offset is captured by value, since the converter outlives this call. The result holds
    // the shifted clock time together with the offset that gave it.
    return [offset](helpers::DateTime utc) {
        return helpers::ZonedDateTime{helpers::LocalDateTime(utc.time_since_epoch()) + offset, offset};
    };
}

// The PC's whole picture of a level: the renderer's table, pyramid and rows,
// as the overview's renderer submits them.
QImage whole_picture(const data_container::DataContainer& dc, const std::string& selection, int zoom, bool wide,
                     const info_data::ViewSettings* view = nullptr, const std::string& mode = "analysis_10k")
{
    image_maker::Style style(dc, mode, selection, 1, view);
    const auto table8 = style.value_table(*style.intervals, 0);
    const auto specs = image_maker::level_specs(table8.size());
    std::vector<double> steps;
    // A step needs two rows. With fewer, steps stays empty and is passed on like that.
    if (table8.size() >= 2)
        steps = image_maker::doubling_time_steps(table8.dates);
    const auto tables = image_maker::level_tables(table8, specs, steps);
    // specs and tables run in parallel: tables[i] holds the rows of the level described by
    // specs[i], so one index serves both.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].zoom_y != zoom)
            continue;
        // The flags are worked out over the whole level at once. A tile sees a part of the rows,
        // so comparing it with this picture checks that a new hour on a tile's first row is still
        // noticed.
        const auto hours = image_maker::hour_change_flags(tables[i].dates);
        const auto lines = image_maker::render_rows(style.render_arguments(tables[i], zoom, hours));
        const int width = style.num_channels * CELL[wide ? 0 : 1];
        // This QImage borrows the buffer of lines without copying it. The line length of width * 3
        // must be given, because Qt otherwise expects scan lines padded to a multiple of 4 bytes,
        // and 3 narrow channels take 27 bytes.
        QImage image(reinterpret_cast<const uchar*>((wide ? lines.wide : lines.narrow).data()), width,
                     static_cast<int>(lines.lines), width * 3, QImage::Format_RGB888);
        // The deep copy is needed because the borrowed buffer dies with lines at the end of this
        // loop pass.
        return image.copy();
    }
    // No level has this zoom. The null image lets the caller tell a missing level from a wrong
    // picture.
    return {};
}

// Every tile of a level pasted at its (x, y); also checks each tile's meta.
QImage pasted(const OverviewModel& model, int zoom, bool wide, ro::ValueCache* cache)
{
    // The zoom must come from model.levels(), as the pointer is dereferenced without a check.
    const Level& level = *model.level(zoom);
    const int cell = CELL[wide ? 0 : 1];
    QImage out(model.num_channels() * cell, static_cast<int>(level.lines), QImage::Format_RGB888);
    // A loud background, so that an area which no tile covers differs from the PC's picture
    // instead of holding whatever was in memory.
    out.fill(Qt::magenta);
    // Both divisions round up, so a partly filled last tile counts too: 1064 lines make 5 tile
    // rows and 130 channels make 2 tile columns.
    const long long tile_rows = (level.lines + 255) / 256, tile_cols = (model.num_channels() + 127) / 128;
    for (long long r = 0; r < tile_rows; ++r)
        for (long long c = 0; c < tile_cols; ++c) {
            // The tile is asked for by its row and column, but pasted below at the x and y of its
            // own meta, so wrong coordinates spoil the picture as much as wrong pixels do.
            const auto tile = model.render_tile(zoom, wide ? "wide" : "narrow", r, c, cache);
            if (!tile) {
                // This failure does not end the function, so one run reports all missing tiles.
                // The continue is needed because there is no tile to read from.
                ADD_FAILURE() << "no tile " << r << ", " << c;
                continue;
            }
            // Decoding a PNG may give another pixel layout than the one encoded. Converting to
            // RGB888 gives the 3 bytes per pixel that the copying below counts on.
            QImage piece = QImage::fromData(reinterpret_cast<const uchar*>(tile->png.data()),
                                            static_cast<int>(tile->png.size()), "PNG")
                               .convertToFormat(QImage::Format_RGB888);
            EXPECT_EQ(tile->meta["width"], piece.width());
            EXPECT_EQ(tile->meta["height"], piece.height());
            EXPECT_EQ(tile->meta["y"], r * 256);
            const int x = tile->meta["x"].get<int>(), y = tile->meta["y"].get<int>();
            // Copied line by line because the two images differ in line length and Qt pads their
            // scan lines. One memcpy over the whole piece would shear the picture.
            for (int line = 0; line < piece.height(); ++line)
                std::memcpy(out.scanLine(y + line) + x * 3, piece.constScanLine(line),
                            static_cast<std::size_t>(piece.width()) * 3);
        }
    return out;
}

// One grid for the comparison of tiles with whole pictures. The cases fill it by position, so new
// fields belong at the end, with a default. hidden lists frequencies in kHz, while blocks lists
// row numbers.
struct PictureCase {
    const char* what;
    int rows;
    int channels;
    std::vector<int> blocks;
    int iq_channels = 1;
    std::string selection = "a";
    std::vector<double> hidden = {};
    std::chrono::minutes step = std::chrono::minutes(1);
};

TEST(RemoteOverviewTiles, PastedTilesEqualThePcsPicturesAtEveryZoomWithAndWithoutCache)
{
    const PictureCase cases[] = {
        {"one channel, 3 rows", 3, 1, {0}},
        {"149 rows, blocks across tile borders", 149, 5, {0, 3, 40, 41, 90}},
        {"1000 rows, bands straddling tiles", 1000, 130, {0, 230, 500, 768}},
        {"two channels together", 300, 9, {120}, 2, "ab"},
        {"channel b alone", 40, 3, {}, 2, "b"},
        {"hidden channels", 150, 140, {7}, 1, "a", {540, 1800, 1810}},
        {"300 channels", 257, 300, {}},
        {"new hours on the first rows of tiles", 2100, 3, {}, 1, "a", {}, std::chrono::minutes(15)},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto dc = shared(container(rows(c.rows, c.channels, c.blocks, c.step), 530, c.iq_channels, c.hidden));
        const auto model = model_of(dc, c.selection);
        // A new cache goes with each new model, so no table made from another case's rows can be
        // found in it.
        ro::ValueCache cache(ro::VALUE_CACHE_BYTES);
        for (const long long zoom : model->levels())
            for (const bool wide : {true, false}) {
                SCOPED_TRACE(std::to_string(zoom) + (wide ? " wide" : " narrow"));
                const QImage pc = whole_picture(*dc, c.selection, static_cast<int>(zoom), wide);
                // Asserted before comparing, so that a zoom the PC's side does not have is
                // reported as that and not as a picture mismatch.
                ASSERT_FALSE(pc.isNull());
                EXPECT_EQ(pasted(*model, static_cast<int>(zoom), wide, nullptr), pc);
                // The wide pass fills the cache and the narrow pass of the same zoom then draws
                // from it, so both the storing and the reuse of tables are compared with the PC.
                EXPECT_EQ(pasted(*model, static_cast<int>(zoom), wide, &cache), pc);
            }
    }
}

TEST(RemoteOverviewTiles, StrongestCarrierTonesAcrossTileRowsAndColumns)
{
    // the dominant carrier moves every third row; each row's tone depends on those before it
    constexpr int channels = 140;
    // Kept as a pointer to non-const, unlike in the other tile tests, because the rows with
    // carriers are appended by hand below.
    std::shared_ptr<data_container::DataContainer> dc = container({});
    auto& g = dc->analysis_10k_cc;
    g.khz_first = 530;
    // The last channel's frequency, one step less than the number of channels: 530 + 139 * 10 =
    // 1920 kHz.
    g.khz_last = 530 + 10.0 * (channels - 1);
    g.khz_per_channel = 10;
    g.num_channels = channels;
    g.contrast = {3, 15, 30};
    g.has_carriers = true;
    for (int r = 0; r < 600; ++r) {
        carrier_count::CarrierArrays c;
        // The arrays are flat, MAX_COUNT slots for each channel. Slots without a carrier hold
        // minus infinity and NaN, and the loop below fills slot 0 of each channel, so that one is
        // the strongest.
        c.snr.assign(channels * carrier_count::MAX_COUNT, -INFINITY);
        c.offset.assign(channels * carrier_count::MAX_COUNT, NAN);
        std::vector<float> signal, noise(channels, -120);
        for (int ch = 0; ch < channels; ++ch) {
            c.snr[static_cast<std::size_t>(ch) * carrier_count::MAX_COUNT] = 20;
            // The integer division keeps the offset for three rows: channel 0 has 0 in rows 0 to
            // 2, 1 in rows 3 to 5, and is back at 0 in row 21. Adding ch sets neighbouring
            // channels one step apart.
            c.offset[static_cast<std::size_t>(ch) * carrier_count::MAX_COUNT] = static_cast<float>((r / 3 + ch) % 7);
            // Signals run from -120 to -86 over a noise of -120, a difference of 0 to 34, which
            // reaches past both ends of the contrast 3, 15, 30.
            signal.push_back(static_cast<float>(-120 + (r + ch) % 35));
        }
        g.append_data(at("10:00:00") + std::chrono::minutes(r), r == 300, signal, noise, std::nullopt, std::nullopt, c);
    }
    const auto model = model_of(dc, "a", nullptr, nullptr, std::nullopt, nullptr, "analysis_10k_cc");
    ro::ValueCache cache(ro::VALUE_CACHE_BYTES);
    // Tiles are drawn one at a time, the whole picture in one go. They can agree below the first
    // tile row only if a tile takes account of the rows above its own first line.
    for (const long long zoom : model->levels())
        for (const bool wide : {true, false})
            EXPECT_EQ(pasted(*model, static_cast<int>(zoom), wide, &cache),
                      whole_picture(*dc, "a", static_cast<int>(zoom), wide, nullptr, "analysis_10k_cc"))
                << zoom << (wide ? " wide" : " narrow");
}

TEST(RemoteOverviewTiles, MissingTilesAndEdgeSizes)
{
    // 600 lines at zoom 8 (one band of 64 lines), 300 channels
    auto dc = shared(container(rows(536, 300, {300}), 530));
    const auto model = model_of(dc);
    ASSERT_EQ(model->level(8)->lines, 600);
    const auto edge = model->render_tile(8, "wide", 2, 2);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->meta, (Json{{"id", model->id()}, {"zoom", 8}, {"kind", "wide"}, {"row", 2}, {"col", 2},
                                {"x", 1792}, {"y", 512}, {"width", 308}, {"height", 88}}));
    // The same 256 channels come to 768 pixels at 3 pixels each, and the remaining 44 to 132.
    EXPECT_EQ(model->render_tile(8, "narrow", 0, 2)->meta["x"], 768);
    EXPECT_EQ(model->render_tile(8, "narrow", 0, 2)->meta["width"], 132);
    const struct {
        long long zoom;
        const char* kind;
        long long row, col;
    } none[] = {{8, "wide", 3, 0},  {8, "wide", 0, 3},   {8, "wide", -1, 0}, {8, "wide", 0, -1},
                {16, "wide", 0, 0}, {8, "Wide", 0, 0},   {8, "wide", 1LL << 60, 0},
                {8, "wide", 0, 1LL << 60}, {8, "wide", -(1LL << 62), 0}};
    for (const auto& n : none)
        EXPECT_FALSE(model->render_tile(n.zoom, n.kind, n.row, n.col)) << n.zoom << n.kind << n.row << "," << n.col;
}

TEST(RemoteOverviewTiles, ATileRowsValueTableIsMadeOnceForAllItsColumnsAndBothKinds)
{
    auto dc = shared(container(rows(400, 300, {100}), 530));
    const auto model = model_of(dc);
    ro::ValueCache cache(ro::VALUE_CACHE_BYTES);
    model->render_tile(8, "wide", 1, 0, &cache);
    ASSERT_EQ(cache.size(), 1u);
    const std::size_t bytes = cache.bytes();
    // Another kind and another column of the same tile row. Neither may add an entry, so what is
    // cached must depend on neither.
    model->render_tile(8, "narrow", 1, 2, &cache);
    model->render_tile(8, "wide", 1, 1, &cache);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), bytes);
    const auto [a, b] = model->level(8)->rows_for_lines(256, 464);
    EXPECT_EQ(bytes, (b - a) * 300 * sizeof(double));
    // Another zoom has other rows, so it needs a table of its own beside the first.
    model->render_tile(4, "wide", 0, 0, &cache);
    EXPECT_EQ(cache.size(), 2u);
}

// ---- the model ------------------------------------------------------------

TEST(RemoteOverviewModel, LevelsAndLinesOfTheRowsWithoutABandAboveTheFirst)
{
    // The block at row 0 adds no lines, the one at row 500 adds a band of 64: 1000 + 64 = 1064 at
    // zoom 8. Half the zoom halves both rows and band, so zoom 1 has 125 + 8 = 133.
    const auto thousand = model_of(shared(container(rows(1000, 2, {0, 500}))));
    EXPECT_EQ(thousand->state()["levels"], (Json{{{"zoom", 1}, {"lines", 133}},
                                                  {{"zoom", 2}, {"lines", 266}},
                                                  {{"zoom", 4}, {"lines", 532}},
                                                  {{"zoom", 8}, {"lines", 1064}}}));
    const Level& z8 = *thousand->level(8);
    EXPECT_EQ(z8.row_y[0], 0);
    EXPECT_EQ(z8.row_y[499], 499);
    EXPECT_EQ(z8.row_start[500], 500);
    EXPECT_EQ(z8.row_y[500], 564);
    EXPECT_EQ(z8.row_y[999], 1063);
    // Coarser levels merge rows and the flag moves along: row 500 goes into row 250 at zoom 4, and
    // into row 62 at zoom 1, where eight rows make one.
    EXPECT_EQ(thousand->level(4)->new_block[250], 1);
    EXPECT_EQ(thousand->level(1)->new_block[62], 1);
    // A block on the very first row has no flag here, in keeping with the missing band above it.
    EXPECT_EQ(thousand->level(1)->new_block[0], 0);
    const struct {
        long long first, stop;
        std::size_t a, b;
    } ranges[] = {{0, 256, 0, 256},       {256, 512, 256, 501},   {512, 768, 500, 704},
                  {1024, 1280, 960, 1000}, {1280, 1536, 1000, 1000}, {563, 564, 500, 501}};
    for (const auto& r : ranges)
        EXPECT_EQ(z8.rows_for_lines(r.first, r.stop), std::make_pair(r.a, r.b)) << r.first << ".." << r.stop;

    // A single row has no time step to double, so zoom 8 stands alone. Three rows stop at zoom 4,
    // since the next halving would leave none. Lines are rounded down, 149 / 8 = 18. Upwards, 149
    // rows reach zoom 32, 150 stop at 16 and 300 at 8. A band is 8 * zoom lines: three rows with a
    // block at row 1 have 12 + 256 = 268 lines at zoom 32.
    const struct {
        int rows;
        std::vector<int> blocks;
        std::vector<std::pair<long long, long long>> levels;  // zoom, lines
    } grids[] = {
        {1, {0}, {{8, 1}}},
        {3, {0}, {{4, 1}, {8, 3}, {16, 6}, {32, 12}}},
        {3, {1}, {{4, 33}, {8, 67}, {16, 134}, {32, 268}}},
        {149, {}, {{1, 18}, {2, 37}, {4, 74}, {8, 149}, {16, 298}, {32, 596}}},
        {150, {}, {{1, 18}, {2, 37}, {4, 75}, {8, 150}, {16, 300}}},
        {300, {}, {{1, 37}, {2, 75}, {4, 150}, {8, 300}}},
        {0, {}, {}},
    };
    for (const auto& g : grids) {
        const auto model = model_of(shared(container(rows(g.rows, 1, g.blocks))));
        std::vector<std::pair<long long, long long>> got;
        for (const long long zoom : model->levels())
            got.emplace_back(zoom, model->level(zoom)->lines);
        EXPECT_EQ(got, g.levels) << g.rows << " rows";
        // There are two steps or none, whatever the number of rows. For an empty grid the loop
        // below has no level to visit, so back() is not called on an empty list.
        EXPECT_EQ(model->time_steps().size(), g.rows >= 2 ? 2u : 0u);
        for (const long long zoom : model->levels()) {
            const Level& level = *model->level(zoom);
            // every line belongs to one row; the last row lies on the last line
            for (std::size_t i = 1; i < level.size(); ++i)
                EXPECT_EQ(level.row_start[i], level.row_y[i - 1] + 1);
            EXPECT_EQ(level.row_y.back() + 1, level.lines);
        }
    }
}

TEST(RemoteOverviewModel, StateRecord)
{
    auto dc = shared(container(rows(20, 3)));
    // One mark without the other is left out of the record expected below, yet WhatChangesWhichId
    // shows that it does change scales_id.
    const Json marks = {{"state", "end"}, {"start", "2000-01-01 00:00:00.000000"}};
    auto model = model_of(dc, "a", {{"540", {"red"}}}, marks);
    const Json state = model->state();
    EXPECT_EQ(state["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(state["method"], "analysis_10k");
    EXPECT_EQ(state["channels"], 3);
    // Compared as text, because 530 and 530.0 are equal as Json numbers but are not written the
    // same to the tablet.
    EXPECT_EQ(state["khz_first"].dump(), "530");
    EXPECT_EQ(state["khz_step"].dump(), "10");
    EXPECT_EQ(state["cell"], 7);
    EXPECT_EQ(state["cell_narrow"], 3);
    // The first factor is 3 / 7, the narrow cell over the wide one, so at that zoom a channel is 3
    // pixels wide.
    EXPECT_EQ(state["zoom_x"].dump(), "[0.42857142857142855,1,2,3]");
    EXPECT_EQ(state["tile"], (Json{{"lines", 256}, {"channels", 128}}));
    EXPECT_EQ(state["scales"],
              (Json{{"id", model->scales_id()}, {"width", 50}, {"height", 30}, {"markers", {{"540", {"red"}}}}}));
    // The keys are collected in the order they are stored, so the comparison fixes their order as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "method", "channels", "khz_first", "khz_step", "cell",
                                               "cell_narrow", "zoom_x", "levels", "tile", "scales"}));
    // both marks and a local left scale
    const Json both = {{"start", "2000-01-01 00:00:00.000000"}, {"end", "2000-01-01 00:01:00.500000"}};
    model = model_of(dc, "a", nullptr, both, fixed(std::chrono::hours(1)));
    EXPECT_EQ(model->state()["scales"],
              (Json{{"id", model->scales_id()}, {"width", 50}, {"height", 30}, {"names", {"LOCAL", "UTC"}},
                    {"left_clock", *model->left_clock()}, {"time_marks", {{"start", 946684800000}, {"end", 946684860500}}}}));
    EXPECT_EQ(model->probe, "2000-01-01T01:00:00+01:00");
    EXPECT_EQ(ro::_epoch_ms(ro::_PROBE_DATE), 946684800000);
}

TEST(RemoteOverviewModel, WhatChangesWhichId)
{
    auto before = shared(container(rows(50, 4, {10})));
    auto grown = shared(container(rows(51, 4, {10})));
    // The grown grid without its oldest row. It has 50 rows like the first grid but begins a
    // minute later, so a model id made from the row count alone would miss the change.
    auto later = rows(51, 4, {10});
    later.erase(later.begin());
    const auto base = model_of(before);
    struct Case {
        const char* what;
        std::shared_ptr<OverviewModel> model;
        bool same_id, same_scales;
    };
    info_data::ViewSettings contrast({3, 15, 31}, {});
    info_data::ViewSettings hidden({3, 15, 30}, {540});
    // The id answers for the tiles and scales_id for the strips as well. Here whatever changes the
    // id changes scales_id too, while a bookmark, a mark, the left clock or a new row below
    // changes scales_id and leaves the id.
    const Case cases[] = {
        {"the same again", model_of(before), true, true},
        {"a row added below", model_of(grown), true, false},
        {"the first row gone", model_of(shared(container(later))), false, false},
        {"another contrast", model_of(before, "a", nullptr, nullptr, std::nullopt, &contrast), false, false},
        {"a hidden channel", model_of(before, "a", nullptr, nullptr, std::nullopt, &hidden), false, false},
        {"a bookmark", model_of(before, "a", {{"540", {"red"}}}), true, false},
        {"a time mark", model_of(before, "a", nullptr, {{"start", "2024-03-15 10:00:00.000000"}}), true, false},
        {"a local left scale", model_of(before, "a", nullptr, nullptr, fixed(std::chrono::hours(2))), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.model->id() == base->id(), c.same_id) << c.what;
        EXPECT_EQ(c.model->scales_id() == base->scales_id(), c.same_scales) << c.what;
    }
    // The grown grid kept the id above although it has more lines, so an equal id does not mean
    // equal size.
    EXPECT_NE(model_of(grown)->level(8)->lines, base->level(8)->lines);
    // equal offsets on the probe date give one clock, whatever their rules
    const auto eet = model_of(before, "a", nullptr, nullptr, [](helpers::DateTime utc) {
        const auto offset = utc < ro::_PROBE_DATE + std::chrono::days(90) ? std::chrono::hours(2) : std::chrono::hours(3);
        return helpers::ZonedDateTime{helpers::LocalDateTime(utc.time_since_epoch()) + offset, offset};
    });
    const auto manual = model_of(before, "a", nullptr, nullptr, fixed(std::chrono::hours(2)));
    EXPECT_EQ(eet->left_clock(), manual->left_clock());
    EXPECT_EQ(eet->probe, "2000-01-01T02:00:00+02:00");
    // The sign counts: +2 and -2 hours must not end in the same clock.
    EXPECT_NE(manual->left_clock(), model_of(before, "a", nullptr, nullptr, fixed(std::chrono::hours(-2)))->left_clock());
    EXPECT_FALSE(base->left_clock());
}

TEST(RemoteOverviewModel, ModelForKeepsTheModelWhileNothingTheTabletsSeeChanged)
{
    auto dc = shared(container(rows(30, 3)));
    OnShow shown{dc, 7, "analysis_10k", "a", Json::object(), {{"state", "start"}, {"start", nullptr}, {"end", nullptr}}};
    const auto first = ro::model_for(shown, nullptr, std::nullopt);
    ASSERT_TRUE(first);
    // The same object is expected, not an equal one. The worker's caches belong to a model object,
    // so a needless new model would throw them away.
    EXPECT_EQ(ro::model_for(shown, first, std::nullopt), first);
    struct Case {
        const char* what;
        std::function<void(OnShow&)> change;
        std::optional<time_display::Converter> converter;
        bool same_id;
    };
    // All of these must give a new object, but the id changes just with the selection. A new
    // picture number over the same rows keeps it, so tiles known by that id stay good.
    const Case cases[] = {
        {"another picture", [](OnShow& s) { s.picture = 8; }, std::nullopt, true},
        {"a bookmark", [](OnShow& s) { s.markers = {{"530", {"red"}}}; }, std::nullopt, true},
        {"a time mark", [](OnShow& s) { s.time_marks["start"] = "2024-03-15 10:00:00.000000"; }, std::nullopt, true},
        {"the left scale on local time", [](OnShow&) {}, fixed(std::chrono::hours(1)), true},
        {"another selection on another picture", [](OnShow& s) { s.iq_channel_selection = "b"; s.picture = 9; },
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        OnShow changed = shown;
        c.change(changed);
        const auto next = ro::model_for(changed, first, c.converter);
        ASSERT_TRUE(next) << c.what;
        EXPECT_NE(next, first) << c.what;
        EXPECT_EQ(next->id() == first->id(), c.same_id) << c.what;
        // Asking again with the new model must settle on it. For the local clock this means
        // comparing what the converter yields, since two std::function objects cannot be compared.
        EXPECT_EQ(ro::model_for(changed, next, c.converter), next) << c.what;
    }
    // Each of these lacks something to draw. The earlier model is passed in and must not be handed
    // back as a stand-by.
    const struct {
        const char* what;
        std::function<void(OnShow&)> change;
    } nothing[] = {
        {"no container", [](OnShow& s) { s.dc = nullptr; }},
        {"no picture", [](OnShow& s) { s.picture.reset(); }},
        {"no mode", [](OnShow& s) { s.analysis_name.clear(); }},
        {"an unknown mode", [](OnShow& s) { s.analysis_name = "analysis_7k"; }},
        {"the Spectrum view", [](OnShow& s) { s.analysis_name = "analysis_spectrum"; }},
    };
    for (const auto& n : nothing) {
        OnShow changed = shown;
        n.change(changed);
        EXPECT_FALSE(ro::model_for(changed, first, std::nullopt)) << n.what;
    }
}

TEST(RemoteOverviewModel, RowsTheGridGainsLaterNeverReachAModel)
{
    // Non-const on purpose: the test appends to the grid after the model has been made from it.
    std::shared_ptr<data_container::DataContainer> dc = container(rows(10, 2));
    const auto model = model_of(dc);
    for (int i = 0; i < 100; ++i)
        dc->analysis_10k.append_data(at("12:00:00") + std::chrono::minutes(i), false, {-100, -100}, {-120, -120});
    EXPECT_EQ(model->count(), 10u);
    EXPECT_EQ(model->level(8)->lines, 10);
    // A run is [line, time in ms, step in ms, number of rows], here the ten rows from 10:00 at one
    // a minute. Nothing of the rows from 12:00 may appear.
    EXPECT_EQ(model->time_axis()["runs"], (Json{{0, ro::_epoch_ms(at("10:00:00")), 60000, 10}}));
    EXPECT_TRUE(model->render_tile(8, "wide", 0, 0));
}

// ---- the time axis ----------------------------------------------------------

DateTime ms(long long milliseconds) { return DateTime(std::chrono::milliseconds(milliseconds)); }

std::shared_ptr<OverviewModel> timed(const std::vector<std::pair<long long, bool>>& at_ms,
                                     std::optional<time_display::Converter> converter = std::nullopt)
{
    // One channel with one fixed value is enough, since the axis tests look just at times and
    // block starts.
    std::vector<RowSpec> specs;
    for (const auto& [t, block] : at_ms)
        specs.push_back({ms(t), {10}, block});
    return model_of(shared(container(specs)), "a", nullptr, nullptr, converter);
}

TEST(RemoteOverviewAxis, RunsOfRowsOnConsecutiveLinesAtOneStep)
{
    const long long t = 1710496800000;  // 2024-03-15 10:00 UTC
    std::vector<std::pair<long long, bool>> minutes, two_blocks;
    for (int i = 0; i < 40; ++i)
        minutes.emplace_back(t + 60000LL * i, false);
    // Row 25 both begins a block and comes an hour later than the step would put it, so its band
    // and its time each end the first run.
    for (int i = 0; i < 40; ++i)
        two_blocks.emplace_back(t + 60000LL * i + (i >= 25 ? 3600000 : 0), i == 25);
    const struct {
        const char* what;
        std::vector<std::pair<long long, bool>> rows;
        long long from_line;
        Json runs;
    } cases[] = {
        {"one block", minutes, 0, {{0, t, 60000, 40}}},
        {"two blocks", two_blocks, 0, {{0, t, 60000, 25}, {25 + 64, t + 60000 * 25 + 3600000, 60000, 15}}},
        {"a millisecond off", {{0, false}, {60000, false}, {120001, false}, {180001, false}}, 0,
         {{0, 0, 60000, 2}, {2, 120001, 60000, 2}}},
        {"one row", {{t, false}}, 0, {{0, t, 0, 1}}},
        {"equal times", {{t, false}, {t, false}, {t, false}}, 0, {{0, t, 0, 3}}},
        {"going back", {{t, false}, {t - 5, false}, {t - 10, false}}, 0, {{0, t, -5, 3}}},
        {"from inside a band", two_blocks, 30, {{25 + 64, t + 60000 * 25 + 3600000, 60000, 15}}},
        {"from the middle of a run", minutes, 10, {{10, t + 600000, 60000, 30}}},
        {"after the last row", minutes, 40, Json::array()},
    };
    for (const auto& c : cases) {
        const Json axis = timed(c.rows)->time_axis(c.from_line);
        EXPECT_EQ(axis["runs"], c.runs) << c.what;
        EXPECT_EQ(axis["from_line"], c.from_line) << c.what;
        EXPECT_EQ(axis["left_offsets"], nullptr) << c.what;
    }
    // lines tells the whole height even when from_line lies beyond it, so a tablet that asks too
    // far down still learns the size.
    EXPECT_EQ(timed(two_blocks)->time_axis(1000)["lines"], 40 + 64);
    // Without rows the offsets are null in spite of the converter. With rows but none from
    // from_line on, the next test expects an empty array.
    const Json empty = model_of(shared(container({})), "a", nullptr, nullptr, fixed(std::chrono::hours(1)))->time_axis(3);
    EXPECT_EQ(empty, (Json{{"lines", 0}, {"from_line", 3}, {"runs", Json::array()}, {"left_offsets", nullptr}}));
}

TEST(RemoteOverviewAxis, LeftOffsetsMarkEachChangeAtTheFirstRowAfterIt)
{
    const long long t = 1711846800000;  // 2024-03-31 01:00 UTC
    const auto change = ms(t + 30 * 60000);
    // The offset changes 30 minutes after the first row, which is row 30 at one row a minute.
    const time_display::Converter summer = [change](helpers::DateTime utc) {
        const auto offset = utc < change ? std::chrono::hours(1) : std::chrono::hours(2);
        return helpers::ZonedDateTime{helpers::LocalDateTime(utc.time_since_epoch()) + offset, offset};
    };
    std::vector<std::pair<long long, bool>> rows;
    for (int i = 0; i < 60; ++i)
        rows.emplace_back(t + 60000LL * i, false);
    // An entry is [time in ms, offset in seconds]. The first one gives the offset in force at the
    // first row, further ones stand where it changes.
    EXPECT_EQ(timed(rows, summer)->time_axis()["left_offsets"], (Json{{t, 3600}, {t + 30 * 60000, 7200}}));
    EXPECT_EQ(timed(rows, fixed(std::chrono::hours(-2)))->time_axis(20)["left_offsets"], (Json{{t + 20 * 60000, -7200}}));
    EXPECT_EQ(timed(rows, summer)->time_axis(60)["left_offsets"], Json::array());
}

// ---- scales -----------------------------------------------------------------

QImage decoded(const std::string& png)
{
    // Brings the PNG to the RGB888 of the strips, so that comparing two images compares their
    // pixels and not their formats.
    return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG")
        .convertToFormat(QImage::Format_RGB888);
}

TEST(RemoteOverviewScales, PiecesAreCutFromThePcsStripAtTheDensity)
{
    auto dc = shared(container(rows(700, 300, {300})));
    const auto model = model_of(dc, "a", {{"600", {"red"}}});
    const QImage left = model->scale_image("left", 8, 2);
    EXPECT_EQ(left.width(), 100);
    // 700 rows and a band are 764 lines, doubled by the density. The strip is taller than that, so
    // its pieces must be counted from its own height, not from the level's lines.
    EXPECT_GT(left.height(), 2 * 764);
    const auto interface = analysis_interface::create_interface("analysis_10k", *dc);
    // Density is passed to the PC's drawing as a larger scale, width 50 * 2 and zoom 8 * 2, so the
    // pieces are drawn sharp and not stretched.
    EXPECT_EQ(left, interface->scale_image_left_right("left", 100, 16, {}).convertToFormat(QImage::Format_RGB888));
    const long long pieces = (left.height() + 511) / 512;
    for (long long i = 0; i < pieces; ++i) {
        const auto piece = model->scale_tile(left, "left", 8, 2, i);
        ASSERT_TRUE(piece) << i;
        // A piece of a left strip is 512 pixels high at density 2, and the last one ends where the
        // strip does.
        const int top = static_cast<int>(i) * 512, height = std::min(512, left.height() - top);
        EXPECT_EQ(piece->meta, (Json{{"id", model->id()}, {"scales_id", model->scales_id()}, {"side", "left"},
                                     {"zoom", 8}, {"density", 2}, {"index", i}, {"x", 0}, {"y", top},
                                     {"width", 100}, {"height", height}, {"total_width", 100},
                                     {"total_height", left.height()}}));
        EXPECT_EQ(decoded(piece->png), left.copy(0, top, 100, height)) << i;
    }
    // The first index past the end, a negative one, and two so large that multiplying by 512 would
    // wrap round to 0.
    for (const long long index : {pieces, -1LL, 1LL << 62, -(1LL << 62)})
        EXPECT_FALSE(model->scale_tile(left, "left", 8, 2, index)) << index;

    // At zoom 3 / 7 and density 3 a channel is 7 * 3 / 7 * 3 = 9 pixels wide, so 300 channels need
    // at least 2700.
    const QImage bottom = model->scale_image("bottom", 3.0 / 7, 3);
    EXPECT_EQ(bottom.height(), 90);
    EXPECT_GE(bottom.width(), 300 * 9);
    const auto second = model->scale_tile(bottom, "bottom", 3.0 / 7, 3, 1);
    ASSERT_TRUE(second);
    // Pieces of a top or bottom strip go along x and hold 128 channels, like a tile column: 128 *
    // 9 = 1152.
    EXPECT_EQ(second->meta["x"], 1152);
    EXPECT_EQ(second->meta["width"], 1152);
    EXPECT_EQ(second->meta["zoom"], 3.0 / 7);
    EXPECT_EQ(decoded(second->png), bottom.copy(1152, 0, 1152, 90));
    // The third piece takes what is left after 2 * 1152 = 2304 pixels, and the check below says
    // that there is no fourth.
    EXPECT_EQ(model->scale_tile(bottom, "bottom", 3.0 / 7, 3, 2)->meta["width"], bottom.width() - 2304);
    EXPECT_FALSE(model->scale_tile(bottom, "bottom", 3.0 / 7, 3, 3));
    const QImage top = model->scale_image("top", 1, 1);
    EXPECT_EQ(top, interface->scale_image_top_bottom("top", 30, 1, {{"600", {"red"}}}).convertToFormat(QImage::Format_RGB888));
}

// ---- the worker ---------------------------------------------------------------

// A work function that holds the worker until released.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;
    remote_parts::Work work(Json result = Json{{"held", true}})
    {
        // The job keeps a pointer to this gate, so the gate must outlive the job, and release()
        // must be called or the worker's thread stays held.
        return [this, result](remote_parts::TileWorker&) {
            std::unique_lock guard(lock);
            entered = true;
            changed.notify_all();
            // Waiting gives up the lock, which lets release() set open. The condition also covers
            // a release that came before this point.
            changed.wait(guard, [&] { return open; });
            return result;
        };
    }
    void wait_entered()
    {
        std::unique_lock guard(lock);
        // Returns once the job has begun, so requests submitted after this are sure to wait behind
        // it.
        changed.wait(guard, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard guard(lock);
        open = true;
        // Both sides wait on the same condition variable, each for its own flag, so everyone is
        // woken and checks again.
        changed.notify_all();
    }
};

remote_parts::Work answer(Json result)
{
    return [result](remote_parts::TileWorker&) { return result; };
}

// Messages of a client until n have come (the worker sends from its thread).
std::vector<Json> receive(session_fakes::RecordingClient& client, std::size_t n)
{
    std::vector<Json> got;
    // A limit, so that a lost answer ends in a failed comparison with too few messages and not in
    // a test that hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        // take() may bring several messages at once, so the result can hold more than n, and an
        // unexpected extra answer becomes visible.
        for (auto& m : client.take())
            got.push_back(std::move(m));
        if (got.size() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

std::string summary(const Json& message)
{
    if (message.contains("binary")) {
        // A frame is summed up by type and sequence number, enough to check order and gaps. Tests
        // that need its contents decode it themselves.
        const auto frame = remote_protocol::decode_frame(message["binary"].get<std::string>());
        return "frame " + std::to_string(frame.frame_type) + " " + std::to_string(frame.sequence);
    }
    if (message["kind"] == "ack")
        return "ack " + message["id"].dump() + " " + message["result"].dump();
    return "error " + message["id"].dump() + " " + message["code"].get<std::string>() + " " +
           message["message"].get<std::string>();
}

std::vector<std::string> summaries(const std::vector<Json>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(summary(m));
    return out;
}

using Texts = std::vector<std::string>;

TEST(RemoteOverviewWorker, ANewerRequestCancelsTheWaitingOneOfItsClientAndName)
{
    auto worker = ro::TileWorker::start();
    session_fakes::RecordingClient a, b;
    Gate gate;
    worker->submit(a.client, 1, "busy", gate.work());
    gate.wait_entered();
    int named = 0;
    // On Linux each thread of the process has a directory here, and its comm file holds the
    // thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named += name == "remote tiles" ? 1 : 0;
    }
    EXPECT_GE(named, 1) << "the worker's thread is \"remote tiles\"";
    worker->submit(a.client, 2, "overview.get_tiles", answer({{"sent", "A"}}));
    worker->submit(b.client, 3, "overview.get_tiles", answer({{"sent", "other client"}}));
    // Same client and same name as request 2, which is still waiting, so 2 is cancelled. Request 3
    // has the same name but another client and stays.
    worker->submit(a.client, 4, "overview.get_tiles", answer({{"sent", "B"}}));
    // answered before submit returned
    EXPECT_EQ(summaries(a.take()), (Texts{"error 2 cancelled superseded by a newer request"}));
    // The side is part of the name, so requests for the left and the right scale do not cancel
    // each other.
    worker->submit(a.client, 5, "overview.get_scale.left", answer({{"sent", "left"}}));
    worker->submit(a.client, 6, "overview.get_scale.right", answer({{"sent", "right"}}));
    worker->submit(a.client, 7, "overview.get_tiles", answer({{"sent", "C"}}));
    EXPECT_EQ(summaries(a.take()), (Texts{"error 4 cancelled superseded by a newer request"}));
    // a running request is not cancelled
    worker->submit(a.client, 8, "busy", answer({{"sent", "after busy"}}));
    gate.release();
    // The survivors are answered in the order they were submitted. Request 8 shares its name with
    // the running request 1, and both are answered.
    EXPECT_EQ(summaries(receive(a, 5)), (Texts{R"(ack 1 {"held":true})", R"(ack 5 {"sent":"left"})",
                                               R"(ack 6 {"sent":"right"})", R"(ack 7 {"sent":"C"})",
                                               R"(ack 8 {"sent":"after busy"})"}));
    EXPECT_EQ(summaries(receive(b, 1)), (Texts{R"(ack 3 {"sent":"other client"})"}));
    worker->stop();
}

TEST(RemoteOverviewWorker, RefusalsAndFailuresAreAnsweredAndTheNextJobRuns)
{
    auto worker = ro::TileWorker::start();
    session_fakes::RecordingClient c;
    // A refusal with a code the protocol knows goes out with its code and text. Other exceptions
    // become "internal", and so does an unknown code, keeping its text. The second job throws with
    // an empty text, hence the trailing space in its expected line.
    worker->submit(c.client, 1, "r", [](remote_parts::TileWorker&) -> Json {
        throw remote_protocol::CommandFailed("unavailable", "not now");
    });
    worker->submit(c.client, 2, "f", [](remote_parts::TileWorker&) -> Json { throw std::runtime_error(""); });
    worker->submit(c.client, 3, "w", [](remote_parts::TileWorker&) -> Json {
        throw remote_protocol::CommandFailed("odd", "a code of no protocol");
    });
    // A null result is a result too and must be acknowledged.
    worker->submit(c.client, 4, "ok", answer(nullptr));
    EXPECT_EQ(summaries(receive(c, 4)), (Texts{"error 1 unavailable not now", "error 2 internal ",
                                               "error 3 internal a code of no protocol", "ack 4 null"}));
    worker->stop();
}

TEST(RemoteOverviewWorker, StopDropsWhatWaitsAnswersWhatRunsAndEmptiesTheCaches)
{
    auto worker = ro::TileWorker::start();
    std::weak_ptr<ro::TileWorker> alive = worker;
    session_fakes::RecordingClient c;
    Gate gate;
    // the running job fills the caches for a model the test lets go of
    remote_parts::ModelPtr model = model_of(shared(container(rows(20, 2))));
    std::weak_ptr<const remote_parts::OverviewModel> model_alive = model;
    auto table = std::make_shared<const image_maker::ValueTable>();
    std::weak_ptr<const image_maker::ValueTable> table_alive = table;
    // The job holds copies of model and table and fills the caches before it reaches the gate.
    // Once wait_entered() returns, the entries are known to be there.
    worker->submit(c.client, 1, "busy", [held = gate.work(), model, table](remote_parts::TileWorker& w) {
        auto [values, scales] = static_cast<ro::TileWorker&>(w).caches_for(model);
        values->put({8, 0, 1}, table, 1);
        return held(w);
    });
    // The test lets go of its own references, so that afterwards the weak pointers expire only
    // when the job and the caches have let go too.
    model.reset();
    table.reset();
    gate.wait_entered();
    // Request 2 is waiting at the stop and request 3 comes after it. Neither gets an answer, which
    // the empty take() at the end checks.
    worker->submit(c.client, 2, "waits", answer(2));
    worker->stop();  // returns at once, the busy job still held
    worker->submit(c.client, 3, "after stop", answer(3));
    gate.release();
    EXPECT_EQ(summaries(receive(c, 1)), (Texts{R"(ack 1 {"held":true})"}));
    // once the thread has ended the worker holds no table and no model
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // stop() does not wait for the thread, so the caches are emptied some time after the last
    // answer and the test has to poll.
    while ((!table_alive.expired() || !model_alive.expired()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(table_alive.expired());
    EXPECT_TRUE(model_alive.expired());
    // and the thread lets go of the worker
    worker.reset();
    while (!alive.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(alive.expired());
    EXPECT_TRUE(c.take().empty());
}

TEST(RemoteOverviewWorker, TileAndScaleRequestsSendFramesThenTheAck)
{
    auto dc = shared(container(rows(300, 130, {100})));
    const remote_parts::ModelPtr model = model_of(dc);
    auto worker = ro::TileWorker::start();
    session_fakes::RecordingClient c;
    // The list has a tile outside the picture and one tile twice. The outside one is skipped
    // without a gap in the sequence numbers, the repeated one is sent again, so three frames go
    // out.
    worker->submit(c.client, 1, "overview.get_tiles", worker->tiles(model, c.client, 8, "wide", {{0, 0}, {99, 99}, {0, 1}, {0, 0}}));
    // Waits for three frames and the ack before the next request, which has the same client and
    // name and would cancel this one if it were still waiting.
    auto got = receive(c, 4);
    worker->submit(c.client, 2, "overview.get_tiles", worker->tiles(model, c.client, 8, "narrow", {{5, 5}}));
    // Piece 7 does not exist, so two frames of type 514 are sent. The empty list after it, like
    // the missing tile before it, still gets an ack, with a count of 0.
    worker->submit(c.client, 3, "overview.get_scale.top", worker->scale(model, c.client, "top", 2, 1, {0, 7, 1}));
    worker->submit(c.client, 4, "overview.get_scale.left", worker->scale(model, c.client, "left", 8, 1, {}));
    worker->submit(c.client, 5, "overview.get_time_axis", worker->time_axis(model, 0));
    for (auto& m : receive(c, 6))
        got.push_back(std::move(m));
    ASSERT_EQ(summaries(got), (Texts{"frame 513 0", "frame 513 1", "frame 513 2", R"(ack 1 {"sent":3})",
                                     R"(ack 2 {"sent":0})", "frame 514 0", "frame 514 1", R"(ack 3 {"sent":2})",
                                     R"(ack 4 {"sent":0})", summary(remote_protocol::make_ack(5, ro::time_axis_work(model, 0)(*worker).value))}));
    // The second frame is tile (0, 1), the next one that exists after (0, 0). Of 130 channels it
    // holds the last 2, which makes it 14 pixels wide, and it has the full 256 lines.
    const auto frame = remote_protocol::decode_frame(got[1]["binary"].get<std::string>());
    EXPECT_EQ(frame.meta["col"], 1);
    EXPECT_EQ(frame.stream, 0u);
    EXPECT_EQ(decoded(frame.payload).size(), QSize(2 * 7, 256));
    worker->stop();
}

TEST(RemoteOverviewWorker, CachesBelongToOneModelObject)
{
    auto dc = shared(container(rows(40, 3)));
    // Two models of the same container have equal ids, so this tells whether the caches follow the
    // object or the id.
    const remote_parts::ModelPtr one = model_of(dc), twin = model_of(dc);
    auto worker = ro::TileWorker::start();
    // The job copies the pointer out and writes through it from the worker's thread. The test
    // reads the vector after the third ack, when no job writes to it any more.
    auto sizes = [&](remote_parts::ModelPtr model, std::vector<std::size_t>* out, bool fill) {
        return [=](remote_parts::TileWorker& w) {
            auto [values, scales] = static_cast<ro::TileWorker&>(w).caches_for(model);
            out->push_back(values->size());
            out->push_back(scales->size());
            if (fill) {
                values->put({8, 0, 1}, std::make_shared<const image_maker::ValueTable>(), 10);
                scales->put({"left", 8.0, 1}, QImage(1, 1, QImage::Format_RGB888));
            }
            return Json(nullptr);
        };
    };
    std::vector<std::size_t> out;
    session_fakes::RecordingClient c;
    worker->submit(c.client, 1, "a", sizes(one, &out, true));
    worker->submit(c.client, 2, "b", sizes(one, &out, false));
    worker->submit(c.client, 3, "c", sizes(twin, &out, false));
    receive(c, 3);
    // The first job finds both caches empty and fills them, the second finds one entry in each,
    // and the twin starts again with none.
    EXPECT_EQ(out, (std::vector<std::size_t>{0, 0, 1, 1, 0, 0}));
    worker->stop();
}

TEST(RemoteOverviewWorker, LruCacheLimits)
{
    // No limit in bytes, at most 8 entries.
    ro::LruCache<int, int> scales(std::nullopt, 8);
    for (int k = 0; k < 8; ++k)
        scales.put(k, k);
    EXPECT_EQ(scales.get(0), 0);  // now the most recent
    // The ninth entry pushes out the least recently used one. That is 1, because reading 0 has
    // just moved it to the front.
    scales.put(8, 8);
    EXPECT_EQ(scales.size(), 8u);
    EXPECT_FALSE(scales.get(1));
    EXPECT_EQ(scales.get(0), 0);

    ro::LruCache<int, int> values(ro::VALUE_CACHE_BYTES);
    values.put(1, 1, 1000);
    // Putting a key again replaces its value and its size, so the total is 24 and not 1024.
    values.put(1, 2, 24);
    EXPECT_EQ(values.bytes(), 24u);
    EXPECT_EQ(values.get(1), 2);
    values.put(2, 2, ro::VALUE_CACHE_BYTES - 24);
    EXPECT_EQ(values.size(), 2u);  // exactly at the budget
    // One byte over the budget. Key 1 is the oldest, and dropping its 24 bytes is enough, so 2 and
    // 3 stay.
    values.put(3, 3, 1);
    EXPECT_FALSE(values.get(1));
    EXPECT_EQ(values.size(), 2u);
    // An entry larger than the whole budget pushes out the others and then does not stay itself,
    // so the cache ends up empty with its byte count back at 0.
    values.put(4, 4, ro::VALUE_CACHE_BYTES + 1);
    EXPECT_EQ(values.size(), 0u);
    EXPECT_EQ(values.bytes(), 0u);
}

} // namespace
