/*
 * Checks the pictures that the overview shows: the carrier view's conversions between frequency
 * offset and pixel, its frequency text and its cached images, and the answers it shares with the
 * grid picture. A fake tile source stands behind the carrier view, so rows appear when a test sets
 * pending and calls grow.
 */
#include "overview/overview_picture.h"

#include <gtest/gtest.h>

namespace {

using overview_picture::CarrierViewPicture;
using overview_picture::CarrierViewTiles;

// Tiles of a view with `rows` rows drawn, one pixel a column.
struct FakeTiles : CarrierViewTiles {
    int rows = 0;
    // Rows waiting to be added; grow moves them into rows and resets this to 0, so a second call
    // reports nothing new.
    int pending = 0;
    std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, double zoom_y, double) override
    {
        // Three bytes a pixel, all zero. Without rows the buffer is empty, yet the image keeps its
        // width. zoom_y is cut to a whole number, which suits the levels 1, 2 and 3.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(400 * zoom_x) * rows * static_cast<int>(zoom_y) * 3);
        return std::make_unique<tiled_image::TiledImage>(rgb, static_cast<int>(400 * zoom_x),
                                                         rows * static_cast<int>(zoom_y));
    }
    int grow() override
    {
        rows += pending;
        return std::exchange(pending, 0);
    }
    int row_count() const override { return rows; }
};

// 200 Hz at 0.5 Hz a column gives the 400 columns that FakeTiles draws.
std::shared_ptr<analysis_interface::CarrierViewEntry> entry(double resolution_hz)
{
    auto e = std::make_shared<analysis_interface::CarrierViewEntry>();
    e->bandwidth_hz = 200;
    e->resolution_hz = resolution_hz;
    e->norm_frequency_khz = 999;
    return e;
}

// The picture owns the tiles; the pointer handed back through tiles is valid as long as the
// picture lives.
std::unique_ptr<CarrierViewPicture> view(double resolution_hz = 0.5, FakeTiles** tiles = nullptr)
{
    auto t = std::make_unique<FakeTiles>();
    if (tiles)
        *tiles = t.get();
    return std::make_unique<CarrierViewPicture>(std::move(t), entry(resolution_hz), "a", "cv1");
}

TEST(CarrierViewPicture, OffsetsAndColumnsConvertOnTheViewsGrid)
{
    const auto cv = view();
    struct Case {
        double offset, zoom, x, column_x;
    };
    // Offset 0 is column 200, and 10 Hz is 20 columns further. frequency_offset_to_x drops
    // fractions of a column toward the centre, so -0.4 and 0.4 Hz, 0.8 columns each way, both give
    // 200. The column variant keeps the fraction and adds half a column: 200.5 - 0.8 = 199.7.
    for (const Case c : {Case{10, 1, 220, 220.5}, Case{10, 2, 440, 441}, Case{-0.4, 1, 200, 199.7},
                         Case{0.4, 1, 200, 201.3}}) {
        EXPECT_DOUBLE_EQ(cv->frequency_offset_to_x(c.offset, c.zoom), c.x) << c.offset;
        EXPECT_DOUBLE_EQ(cv->frequency_offset_to_column_x(c.offset, c.zoom), c.column_x) << c.offset;
    }
    // halves go to the even column
    for (const auto& [x, offset] : std::vector<std::pair<double, double>>{{220, 10}, {220.5, 10}, {221.5, 11}})
        EXPECT_DOUBLE_EQ(cv->x_to_frequency_offset(x, 1), offset) << x;
}

TEST(CarrierViewPicture, FrequencyTextDecimalsFollowTheResolution)
{
    EXPECT_EQ(view(1)->frequency_text(999), "999.000 kHz");
    EXPECT_EQ(view(0.5)->frequency_text(999), "999.0000 kHz");
    EXPECT_EQ(view(0.1)->frequency_text(999), "999.0000 kHz");
    EXPECT_EQ(view(0.05)->frequency_text(999), "999.00000 kHz");
}

TEST(CarrierViewPicture, AViewWithoutRowsHasItsWidthAndGrowingRenewsImages)
{
    FakeTiles* tiles = nullptr;
    auto cv = view(0.5, &tiles);
    EXPECT_EQ(cv->row_count(), 0);
    overview_picture::Image* empty = cv->image(0.5, 1);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->width(), 200);
    EXPECT_EQ(cv->image(0.5, 1), empty) << "kept until the view grows";
    tiles->pending = 3;
    EXPECT_EQ(cv->grow(), 3);
    // Growing replaces the cached images, so the pointer in empty must not be used from here on.
    // Three rows at y zoom 2 make 6 lines.
    overview_picture::Image* grown = cv->image(1, 2);
    EXPECT_EQ(grown->height(), 6);
    EXPECT_EQ(cv->grow(), 0);
    EXPECT_EQ(cv->image(1, 2), grown) << "nothing added: the same image";
}

TEST(PictureProtocol, MarkerZoomAndTheOptionalAnswers)
{
    overview_picture::GridPicture grid({}, {3.0 / 7, 1, 2, 3}, {1, 2});
    // The marker is not shrunk with the picture: x zooms below 1 answer 1, larger ones answer
    // themselves.
    EXPECT_EQ(grid.player_marker_zoom(3.0 / 7, 1), 1);
    EXPECT_EQ(grid.player_marker_zoom(2, 1), 2);
    EXPECT_EQ(grid.image(9, 9), nullptr);
    const auto cv = view();
    EXPECT_EQ(cv->player_marker_zoom(0.25, 1), 1);
    EXPECT_EQ(cv->zoom_levels_x(), (std::vector<double>{0.125, 0.25, 0.5, 1, 2, 3}));
    EXPECT_EQ(cv->zoom_levels_y(), (std::vector<double>{1, 2, 3}));
    // Asked through the base class, both kinds of picture must answer with no value.
    for (const overview_picture::Picture* p : {static_cast<const overview_picture::Picture*>(&grid),
                                               static_cast<const overview_picture::Picture*>(cv.get())}) {
        EXPECT_FALSE(p->player_marker_donut(4500, 1));
        EXPECT_FALSE(p->initial_zoom());
    }
    EXPECT_TRUE(grid.has_live_strip());
    EXPECT_FALSE(cv->has_live_strip());
}

} // namespace
