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
    std::unique_ptr<tiled_image::TiledImage> w(tiled_image::picture_to_widget(picture));
    EXPECT_EQ(w->size(), QSize(5, 3));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->tile(0, 0).pixel(4, 2), qRgb(160, 160, 7));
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
    tiled_image::TiledImage w(rgb, width, height, 4);
    ASSERT_EQ(w.tile_columns(), 3);
    ASSERT_EQ(w.tile_rows(), 2);
    EXPECT_EQ(w.tile(1, 2).size(), QSize(2, 3));
    EXPECT_EQ(w.tile(1, 2).pixel(1, 2), qRgb(9, 6, 0));
    const QImage shown = w.grab().toImage();
    EXPECT_EQ(shown.pixel(9, 6) & 0xFFFFFF, qRgb(9, 6, 0) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(5, 4) & 0xFFFFFF, qRgb(5, 4, 0) & 0xFFFFFF);
}
