/*
 * Checks how pictures are cut into tiles no larger than a texture may be, and that the widgets
 * show them pixel for pixel or stretched. A grid splits the width into columns of whole cells and
 * takes lines in bands, which grow as lines are appended; a snapshot of it is a picture that a
 * widget can draw. Test pixels carry their own position in red and green, so a misplaced tile
 * shows up as a wrong colour. The texture limit is set for the whole process, and the test that
 * changes it puts it back.
 */
#include "overview/tiled_image.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>

TEST(Pictures, PictureToWidgetShowsPixelsAtOwnSize)
{
    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgb(x * 40, y * 80, 7));
    // The function returns a bare pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<tiled_image::TiledImage> w(tiled_image::picture_to_widget(picture));
    EXPECT_EQ(w->size(), QSize(5, 3));
    // Equal minimum and maximum keep a layout from stretching the picture.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->tile(0, 0).pixel(4, 2), qRgb(160, 160, 7));
}

// A picture handed over whole gets the tiles its bytes would get.
TEST(Pictures, PictureToWidgetTilesAsTheBytesWould)
{
    struct Case {
        int width, height, texture_size;
    };
    // A texture size of 0 stands for the usual limit of 16384. The cases are an empty picture, two
    // that fit, one too wide for 64 and one too high for it.
    for (const Case c : {Case{0, 0, 0}, Case{5, 3, 0}, Case{13930, 30, 0}, Case{101, 30, 64}, Case{40, 90, 64}}) {
        tiled_image::set_max_texture_size(c.texture_size > 0 ? c.texture_size : 16384);
        QImage picture(c.width, c.height, QImage::Format_RGB888);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                picture.setPixel(x, y, qRgb(x % 251, y, (x * y) % 13));
        std::vector<std::uint8_t> rgb;
        // Copied line by line because QImage pads its lines to multiples of 4 bytes: 101 pixels
        // take 303 bytes but a line holds 304. The array has no padding.
        for (int y = 0; y < c.height; ++y)
            rgb.insert(rgb.end(), picture.constScanLine(y), picture.constScanLine(y) + c.width * 3);
        std::unique_ptr<tiled_image::TiledImage> whole(tiled_image::picture_to_widget(picture));
        std::unique_ptr<tiled_image::TiledImage> bytes(tiled_image::image_from_array(rgb, c.width, c.height));
        ASSERT_EQ(whole->tile_columns(), bytes->tile_columns()) << c.width;
        ASSERT_EQ(whole->tile_rows(), bytes->tile_rows()) << c.width;
        for (int r = 0; r < whole->tile_rows(); ++r)
            for (int k = 0; k < whole->tile_columns(); ++k)
                EXPECT_EQ(whole->tile(r, k), bytes->tile(r, k)) << c.width << " " << r << " " << k;
        EXPECT_EQ(whole->size(), bytes->size());
        EXPECT_EQ(whole->minimumSize(), bytes->maximumSize());
    }
    // Other tests rely on the usual limit, and the last case left it at 64.
    tiled_image::set_max_texture_size(16384);
}

TEST(Pictures, TilesCoverPicturesLargerThanOneTile)
{
    const int width = 10, height = 7;
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            rgb[(y * width + x) * 3] = static_cast<std::uint8_t>(x);
            rgb[(y * width + x) * 3 + 1] = static_cast<std::uint8_t>(y);
        }
    // A limit of 4 cuts 10 columns into 4, 4 and 2, and 7 lines into 4 and 3. Tiles are addressed
    // by row, then column: tile(1, 2) starts at pixel 8, 4, so its pixel 1, 2 is 9, 6 of the
    // picture.
    tiled_image::TiledImage w(rgb, width, height, 4);
    ASSERT_EQ(w.tile_columns(), 3);
    ASSERT_EQ(w.tile_rows(), 2);
    EXPECT_EQ(w.tile(1, 2).size(), QSize(2, 3));
    EXPECT_EQ(w.tile(1, 2).pixel(1, 2), qRgb(9, 6, 0));
    const QImage shown = w.grab().toImage();
    EXPECT_EQ(shown.pixel(9, 6) & 0xFFFFFF, qRgb(9, 6, 0) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(5, 4) & 0xFFFFFF, qRgb(5, 4, 0) & 0xFFFFFF);
}

namespace {

// Red is the line number plus first_value and green the column, both modulo 256, so lines can be
// told apart over short distances. Sizes are widened before multiplying to keep the products out
// of int.
std::vector<std::uint8_t> lines_of(int count, int width, int first_value = 0)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(count) * width * 3);
    for (int y = 0; y < count; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = static_cast<std::uint8_t>(first_value + y);
            p[1] = static_cast<std::uint8_t>(x);
            p[2] = 9;
        }
    return rgb;
}

// Capacity is the number of lines a band has room for, which can be more than it has been filled
// with.
std::vector<int> capacities(const tiled_image::TileGrid& g)
{
    std::vector<int> out;
    for (const auto& b : g.bands())
        out.push_back(b.capacity);
    return out;
}

} // namespace

TEST(TileGrid, ColumnsSplitAtWholeCells)
{
    // 16384 / 7 leaves room for 2340 whole cells, 16380 pixels, and the last cell gets a column of
    // its own. No cell is split between two textures.
    tiled_image::TileGrid wide(16387, 7, false, 0, 16384);
    EXPECT_EQ(wide.columns(), (std::vector<std::pair<int, int>>{{0, 16380}, {16380, 7}}));
    tiled_image::TileGrid narrow(100, 7, false, 0, 16384);
    EXPECT_EQ(narrow.columns().size(), 1u);
    // A cell wider than the limit stays whole, making a column of 20 where the limit is 16.
    tiled_image::TileGrid huge_cell(30, 20, false, 0, 16);
    EXPECT_EQ(huge_cell.columns(), (std::vector<std::pair<int, int>>{{0, 20}, {20, 10}}));
    EXPECT_EQ(tiled_image::TileGrid(7000, 7, false, 0, 16384).max_band_lines(), 1597);
}

TEST(TileGrid, BandsGrowWithThePicture)
{
    // The first band holds 64 lines, and each later one as many as the picture already has: 64,
    // 128, 256. The next would be 512 but is held to 399, a quarter of the largest band's 1597.
    // Ten lines do not divide 64, so appends also run across band borders.
    tiled_image::TileGrid g(7000, 7, false, 0, 16384);
    const auto ten = lines_of(10, 7000);
    for (int i = 0; i < 130; ++i)
        g.append(ten, 10, 7000);
    EXPECT_EQ(capacities(g), (std::vector<int>{64, 64, 128, 256, 399, 399}));
    EXPECT_EQ(g.height(), 1300);

    const auto many = lines_of(5000, 7000);
    tiled_image::TileGrid at_once(7000, 7, false, 0, 16384);
    // One big append fills bands of the full 1597 lines: 3 * 1597 = 4791. The remaining 209 go
    // into a growing band with room for 399.
    at_once.append(many, 5000, 7000);
    EXPECT_EQ(capacities(at_once), (std::vector<int>{1597, 1597, 1597, 399}));
    EXPECT_EQ(at_once.bands().back().filled, 209);
    // Told to expect 5000 lines, the grid sizes its bands for them, even though they arrive in
    // thousands. The last band has room for exactly the 209 left.
    tiled_image::TileGrid expected(7000, 7, false, 5000, 16384);
    for (int done = 0; done < 5000; done += 1000)
        expected.append({many.data() + static_cast<std::size_t>(done) * 7000 * 3, 1000u * 7000 * 3}, 1000, 7000);
    EXPECT_EQ(capacities(expected), (std::vector<int>{1597, 1597, 1597, 209}));
}

TEST(TileGrid, RefusesWrongWidthsAndLines)
{
    tiled_image::TileGrid g(10, 1, false, 0, 16);
    try {
        // The width is checked before the line count, so even an append of no lines is refused.
        g.append({}, 0, 9);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "lines are 9 pixels wide, the picture 10");
    }
    // No lines at the right width are accepted and leave no empty band behind.
    g.append({}, 0, 10);
    EXPECT_TRUE(g.bands().empty());
    EXPECT_TRUE(g.snapshot().tiles.empty());
    try {
        g.replace_from(1, {}, 0, 10);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "line 1 is not in a picture of 0");
    }
}

TEST(TileGrid, ReplaceFromWritesOverAndAppends)
{
    tiled_image::TileGrid g(4, 1, false, 0, 16);
    g.append(lines_of(3, 4, 0), 3, 4);
    const tiled_image::Picture before = g.snapshot();
    g.replace_from(2, lines_of(3, 4, 100), 3, 4);
    EXPECT_EQ(g.height(), 5);
    const auto& tex = before.tiles.front().texture->image;
    EXPECT_EQ(qRed(tex.pixel(0, 2)), 100) << "written-over lines show in earlier snapshots";
    // A snapshot shares its textures with the grid but has its own height, so it shows changed
    // lines without growing.
    EXPECT_EQ(before.height, 3);
    const tiled_image::Picture after = g.snapshot();
    EXPECT_EQ(after.height, 5);
    EXPECT_EQ(qRed(after.tiles.front().texture->image.pixel(1, 4)), 102);
    // the copy below the bottom line follows the new bottom line
    EXPECT_EQ(qRed(after.tiles.front().texture->image.pixel(1, 5)), 102);
}

TEST(TiledImageWidget, StretchesItsPictureLineZeroAtTheTop)
{
    const auto rgb = lines_of(6, 10);
    // Cells of 1 and a limit of 4 give columns of 4, 4 and 2 and bands of 4 and 2 lines, six tiles
    // in all.
    const tiled_image::Picture picture = tiled_image::picture_from_array(rgb, 10, 6, 1, 4);
    ASSERT_EQ(picture.tiles.size(), 6u);
    tiled_image::TiledImage w(picture, QSize(30, 6));
    const QImage shown = w.grab().toImage();
    for (int x : {0, 14, 29})
        for (int y : {0, 3, 5}) {
            // Three times as wide and no higher, so x / 3 is the source column, 14 giving 4. The
            // sampled points lie in different tiles, with y counted from the top.
            EXPECT_EQ(qRed(shown.pixel(x, y)), y);
            EXPECT_EQ(qGreen(shown.pixel(x, y)), x / 3);
        }
    // A picture without tiles must still paint without failing.
    tiled_image::TiledImage empty(tiled_image::Picture{}, QSize(20, 20));
    EXPECT_FALSE(empty.grab().isNull());
}
