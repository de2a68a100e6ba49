/*
 * Checks how a view's rows are drawn into tiled pictures, one level for each pair of columns per
 * pixel and vertical zoom. CarrierViewTiles draws the rows at hand either in the calling thread or
 * in a worker pool, and grow() adds those that came later; the tests compare the pictures of both
 * ways pixel by pixel. Lower down, single parts are drawn, turned into records and back, and
 * checked against the grids before they are put. With a pool, poll() has to be called until it
 * reports the end, and it also brings out a worker's failure.
 */
#include "carrierview/cv_tiles.h"

#include "base/constants.h"
#include "runtime/record_reader.h"

#include "test_deadline.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

namespace {

using namespace cv_tiles;
using cv_rows::CarrierViewRows;
using cv_rows::Json;

// One pool of two workers, started on first use and shared by the tests here.
multiprocessing_pool::Pool& pool()
{
    static multiprocessing_pool::Pool p(2);
    return p;
}

// A one-channel view of random rows, its dates 7 minutes apart (hour lines).
struct View {
    // The entry is declared before the rows because they are bound to it and members are
    // initialised in this order. A copied View would share rows that still refer to the first
    // one's entry.
    Json entry = {{"version", 2}, {"iq_channel_selection", "a"}};
    std::shared_ptr<CarrierViewRows> held = std::make_shared<CarrierViewRows>(entry);
    CarrierViewRows& rows = *held;
    // The fixed seed gives two views of equal width the same rows, as long as they are filled with
    // the same number of rows.
    std::mt19937 random{11};
    std::size_t width;

    explicit View(std::size_t width_) : width(width_) {}
    void add(std::size_t n)
    {
        std::vector<cv_compose::DateTime> dates;
        std::vector<std::uint8_t> grey;
        std::vector<std::int32_t> peaks;
        std::vector<double> snr;
        for (std::size_t i = 0; i < n; ++i) {
            // Counted from the rows already held, so the 7 minute spacing goes on across calls;
            // row 9, at 63 minutes, is the first past an hour.
            dates.push_back(cv_compose::DateTime(std::chrono::minutes(7 * (rows.size() + i))));
            for (std::size_t x = 0; x < width; ++x)
                grey.push_back(static_cast<std::uint8_t>(random() % 256));
            peaks.push_back(static_cast<std::int32_t>(random() % width));
            snr.push_back(static_cast<double>(random() % 1001) / 1000.0);
        }
        const cv_rows::ChannelRows channel{grey, width, peaks, snr};
        rows.append(dates, std::span(&channel, 1));
    }
};

cv_compose::Style style()
{
    return cv_compose::make_style(constants::carrier_view_color_scheme, 1, "a", true, 3);
}

// The part of rows start..stop of `v` drawn at `keys`, its source the rows
// from master_start to the view's end.
Part rows_part(View& v, std::size_t master_start, std::size_t start, std::size_t stop, std::vector<Key> keys)
{
    Part part;
    part.master_start = master_start;
    part.start = start;
    part.stop = stop;
    // The source begins at master_start, so with 2 there, row 4 of the view is row 2 of the
    // source.
    part.source = cv_compose::ChannelsSource::of(v.rows.channels("a"), master_start, v.rows.size());
    const auto dates = v.rows.dates().begin();
    // The date of the row above goes along if there is one: rows 4 to 6 carry four dates, those of
    // rows 3 to 6.
    part.dates.assign(dates + static_cast<std::ptrdiff_t>(start > 0 ? start - 1 : 0),
                      dates + static_cast<std::ptrdiff_t>(stop));
    part.style = style();
    part.keys = std::move(keys);
    return part;
}

QImage pixels(CarrierViewTiles& tiles, double zoom_x, int zoom_y)
{
    return tiled_image::picture_image(tiles.picture(zoom_x, zoom_y, 1).first);
}

TEST(CarrierViewTiles, ColumnsPerPixelAndPictureWidths)
{
    const std::pair<double, int> cases[] = {{0.125, 8}, {0.25, 4}, {0.5, 2}, {1, 1}, {2, 1}, {3, 1}};
    for (const auto& [zoom, columns] : cases)
        EXPECT_EQ(_columns_per_pixel(zoom), columns) << zoom;
    View v(401);
    v.add(3);
    CarrierViewTiles tiles(v.held, "a", style());
    // Widths round up so that the last columns keep a pixel: 401 / 2 = 200.5 gives 201, and 401 /
    // 8 = 50.125 gives 51.
    const std::pair<double, int> widths[] = {{1, 401}, {0.5, 201}, {0.25, 101}, {0.125, 51}};
    for (const auto& [zoom, width] : widths)
        EXPECT_EQ(tiles.picture(zoom, 1, 1).first.width, width) << zoom;
    // The picture's own width counts stored pixels, the size beside it the area to fill, here
    // including the third argument as a factor.
    EXPECT_DOUBLE_EQ(tiles.picture(3, 1, 2).second.width(), 401 * 3 * 2);
    EXPECT_THROW(tiles.picture(1, 4, 1), std::invalid_argument);
}

TEST(CarrierViewTiles, GrowthGivesThePicturesOfTheWhole)
{
    View grown(9), whole(9);
    grown.add(1);
    whole.add(1);
    CarrierViewTiles tiles(grown.held, "a", style());
    tiles.picture(0.25, 2, 1);  // a narrowed level grows with the view from now on
    std::size_t added = 0;
    for (std::size_t n : {3, 1, 7, 28}) {
        grown.add(n);
        whole.add(n);
        added += tiles.grow();
    }
    EXPECT_EQ(added, 39u);
    EXPECT_EQ(tiles.size(), 40u);
    EXPECT_EQ(tiles.grow(), 0u);
    // Drawn in one go from an equal view, as the measure for the tiles that grew in four steps of
    // 3, 1, 7 and 28 rows.
    CarrierViewTiles at_once(whole.held, "a", style());
    for (const auto& [zoom_x, zoom_y] : {std::pair{1.0, 1}, {1.0, 2}, {1.0, 3}, {0.25, 2}})
        EXPECT_EQ(pixels(tiles, zoom_x, zoom_y), pixels(at_once, zoom_x, zoom_y)) << zoom_x << " " << zoom_y;
}

TEST(CarrierViewTiles, PoolDrawingEqualsDrawingHereAndCatchesUpGrowth)
{
    View v(13);
    v.add(600);  // three pool parts
    CarrierViewTiles here(v.held, "a", style());
    CarrierViewTiles pooled(v.held, "a", style(), &pool());
    EXPECT_TRUE(pooled.drawing());
    EXPECT_EQ(pooled.size(), 0u);
    // While the pool is drawing, nothing counts as drawn and grow() adds nothing.
    EXPECT_EQ(pooled.grow(), 0u);
    // Added while the pool works on the first 600; the poll that ends the drawing has to bring
    // these in too, hence 605 below.
    v.add(5);
    // Waits 10 seconds at most (2000 times 5 ms).
    for (int i = 0; i < 2000 && !pooled.poll(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(pooled.drawing());
    EXPECT_EQ(pooled.size(), 605u);
    here.grow();
    for (int zoom_y : ZOOM_LEVELS)
        EXPECT_EQ(pixels(pooled, 1, zoom_y), pixels(here, 1, zoom_y)) << zoom_y;
}

TEST(CarrierViewTiles, ViewWithoutRows)
{
    View v(5);
    CarrierViewTiles tiles(v.held, "a", style(), &pool());
    // Without rows there is nothing to hand to the pool, so the drawing counts as finished from
    // the start.
    EXPECT_FALSE(tiles.drawing());
    EXPECT_TRUE(tiles.poll());
    EXPECT_EQ(tiles.size(), 0u);
    EXPECT_EQ(tiles.picture(1, 3, 1).second, QSizeF(0, 0));
    EXPECT_EQ(tiles.grow(), 0u);
    v.add(2);
    EXPECT_EQ(tiles.grow(), 2u);  // drawn here, not in the pool
    EXPECT_EQ(tiles.picture(1, 3, 1).second, QSizeF(5, 6));
}

TEST(CarrierViewTiles, LevelsOverTheBudgetStretchTheLevelBelow)
{
    // 2 x 4096 x 4096 pixels at zoom 2 is the budget exactly.
    View v(4096);
    v.add(4096);
    CarrierViewTiles tiles(v.held, "a", style());
    EXPECT_TRUE(tiles.has_level({1, 2}));
    EXPECT_FALSE(tiles.has_level({1, 3}));
    // Level 3 would take 3 x 4096 x 4096 pixels, so the level 2 picture, 8192 high, is shown at
    // the size of zoom 3.
    EXPECT_EQ(tiles.picture(1, 3, 1).first.height, 4096 * 2);
    EXPECT_EQ(tiles.picture(1, 3, 1).second, QSizeF(4096, 4096 * 3));
    // One more row makes level 2 4096 x 8194 pixels, which is over the budget. The level is
    // dropped while growing, and zoom 2 falls back on level 1 with its 4097 lines.
    v.add(1);
    tiles.grow();
    EXPECT_FALSE(tiles.has_level({1, 2}));
    EXPECT_TRUE(tiles.has_level({1, 1}));
    EXPECT_EQ(tiles.picture(1, 2, 1).first.height, 4097);
}

TEST(CarrierViewTiles, PartsCarryTheirRowsAndTravelUnchanged)
{
    View v(6);
    v.add(9);
    const Part part = rows_part(v, 2, 4, 7, {{1, 1}, {1, 2}, {1, 3}, {4, 1}});
    const DrawnPart drawn = draw_part(part);
    EXPECT_TRUE(drawn.drawn.empty());  // rows drawn as they are are not handed back
    const Lines& here = drawn.lines;
    // The part and the drawn result each go through their record form once, as on the way to a
    // worker and back.
    const Lines travelled = drawn_of(drawn_record(draw_part(part_of(part_record(part))))).lines;
    ASSERT_EQ(here.size(), 4u);
    for (const auto& [key, image] : here) {
        EXPECT_EQ(image.height, 3u * static_cast<std::size_t>(key.second));
        // A key is columns per pixel, then vertical zoom. Six columns at four to a pixel are 1.5,
        // rounded up to 2.
        EXPECT_EQ(image.width, key.first == 4 ? 2u : 6u);
        EXPECT_EQ(image.pixels, travelled.at(key).pixels);
    }
}

// A drawn part as a worker answers it, changed in one value each, is refused
// as a wrong shape before anything of it is put: lines missing for a grid,
// of another size, counts past any picture, bytes that do not fill them.
TEST(CarrierViewTiles, DrawnPartsOfTheWrongShapeAreRefusedBeforeTheyArePut)
{
    View v(6);
    v.add(5);
    const Part part = rows_part(v, 0, 0, 3, {{1, 1}, {4, 2}});
    Grids grids;
    // The grid widths fit the keys for a view 6 columns wide: 6 at one column per pixel, 2 at
    // four.
    grids.emplace_back(Key{1, 1}, std::make_unique<tiled_image::TileGrid>(6, 1));
    grids.emplace_back(Key{4, 2}, std::make_unique<tiled_image::TileGrid>(2, 1));
    const Json good = drawn_record(draw_part(part));
    const auto changed = [&](const std::function<void(Json&)>& change) {
        Json r = good;
        change(r);
        return r;
    };
    const Json wrong[] = {
        changed([](Json& r) { r["lines"].erase(1); }),
        changed([](Json& r) { r["lines"][0]["key"] = {1, 3}; }),
        changed([](Json& r) { r["lines"][0]["key"] = {0, 1}; }),
        changed([](Json& r) { r["lines"][0]["width"] = 5; }),
        changed([](Json& r) { r["lines"][0]["height"] = std::int64_t{1} << 40; }),
        changed([](Json& r) { r["lines"][0]["pixels"] = "pixels"; }),
        changed([](Json& r) { r["lines"][0]["pixels"] = Json::binary({1, 2, 3}); }),
        changed([](Json& r) { r["lines"] = Json::object(); }),
        changed([](Json& r) { r.erase("drawn"); }),
        changed([](Json& r) { r["drawn"] = {{{"rows", -1}}}; }),
        Json::array(),
    };
    // Either step may refuse, reading the record or checking it against part and grids; both come
    // before _put.
    for (const Json& record : wrong)
        EXPECT_THROW(check_drawn(drawn_of(record), part, grids, nullptr), record_reader::WrongShape) << record.dump();
    const DrawnPart drawn = drawn_of(good);
    check_drawn(drawn, part, grids, nullptr);
    _put(grids, part, drawn.lines);
    // Three rows give 3 lines at vertical zoom 1 and 6 at zoom 2.
    EXPECT_EQ(grids[0].second->height(), 3);
    EXPECT_EQ(grids[1].second->height(), 6);
}

TEST(CarrierViewTiles, APartFailingInItsWorkerComesOutOfThePoll)
{
    View v(4);
    v.add(6);
    Part bad;
    bad.source = cv_compose::ChannelsSource::of(v.rows.channels("a"), 0, 6);
    bad.start = 0;
    bad.stop = 9;  // beyond the rows it carries
    bad.dates.assign(v.rows.dates().begin(), v.rows.dates().end());
    bad.style = style();
    bad.keys = {{1, 1}};
    Grids grids;
    grids.emplace_back(Key{1, 1}, std::make_unique<tiled_image::TileGrid>(4, 1));
    std::deque<Part> parts{bad};
    // The drawing works on the caller's grids, which cannot be copied, so they have to outlive it.
    _PoolDrawing drawing(pool(), std::move(parts), grids);
    EXPECT_EQ(drawing.most_running(), 4u);  // two workers, two parts each
    bool failed = false;
    while (!failed && !test_deadline::passed()) {
        try {
            // A poll that reports the end without throwing leaves failed at false, and the check
            // after the loop catches it.
            if (drawing.poll())
                break;
        } catch (const multiprocessing_pool::JobError& e) {
            failed = true;
            // The error was raised by the job; the worker itself survived it.
            EXPECT_FALSE(e.worker_died());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(grids.front().second->height(), 0);  // nothing of it was put
}

}  // namespace
