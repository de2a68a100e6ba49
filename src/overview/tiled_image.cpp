#include "overview/tiled_image.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstring>
#include <stdexcept>

namespace tiled_image {

TiledImage::TiledImage(std::span<const std::uint8_t> rgb, int width, int height, int tile_size, QWidget* parent)
    : QWidget(parent), tile_size_(tile_size)
{
    if (width < 0 || height < 0 || tile_size <= 0 ||
        rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        throw std::invalid_argument("picture array smaller than width x height x 3");
    columns_ = (width + tile_size - 1) / tile_size;
    rows_ = (height + tile_size - 1) / tile_size;
    tiles_.reserve(static_cast<std::size_t>(columns_) * rows_);
    for (int r = 0; r < rows_; ++r) {
        const int y0 = r * tile_size;
        const int h = std::min(tile_size, height - y0);
        for (int c = 0; c < columns_; ++c) {
            const int x0 = c * tile_size;
            const int w = std::min(tile_size, width - x0);
            QImage tile(w, h, QImage::Format_RGB888);
            for (int y = 0; y < h; ++y)
                std::memcpy(tile.scanLine(y), rgb.data() + (static_cast<std::size_t>(y0 + y) * width + x0) * 3,
                            static_cast<std::size_t>(w) * 3);
            tiles_.push_back(std::move(tile));
        }
    }
    setFixedSize(width, height);
}

void TiledImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            const QImage& t = tiles_[r * columns_ + c];
            const QRect place(c * tile_size_, r * tile_size_, t.width(), t.height());
            if (place.intersects(dirty))
                painter.drawImage(place.topLeft(), t);
        }
}

TiledImage* image_from_array(std::span<const std::uint8_t> rgb, int width, int height)
{
    return new TiledImage(rgb, width, height);
}

TiledImage* picture_to_widget(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * w * 3, rgb.constScanLine(y),
                    static_cast<std::size_t>(w) * 3);
    return image_from_array(pixels, w, h);
}

} // namespace tiled_image
