// A picture shown at its own size, held as tiles so that it may be larger
// than one texture in either direction.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <span>
#include <vector>

namespace tiled_image {

// Largest edge of one tile, pixels.
inline constexpr int default_tile_size = 4096;

class TiledImage : public QWidget {
    Q_OBJECT
public:
    // rgb: height rows from the top of width pixels, 3 bytes each (R, G, B).
    TiledImage(std::span<const std::uint8_t> rgb, int width, int height, int tile_size = default_tile_size,
               QWidget* parent = nullptr);

    int tile_columns() const { return columns_; }
    int tile_rows() const { return rows_; }
    const QImage& tile(int row, int column) const { return tiles_[row * columns_ + column]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int tile_size_;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<QImage> tiles_;  // row-major
};

// A TiledImage of the whole picture at its own size, with a fixed size
// instead of a size hint. GUI thread.
TiledImage* image_from_array(std::span<const std::uint8_t> rgb, int width, int height);

// A widget showing the picture (any format) at its own size, held as tiles.
TiledImage* picture_to_widget(const QImage& picture);

} // namespace tiled_image
