// Pictures held as grids of textures: wider than one texture (columns split
// at whole cells, so a seam falls between channels) and growing downwards in
// bands; snapshots of a grid drawn stretched by TiledImage widgets. The
// textures are QImages (the raster backend), made, written and drawn on the
// GUI thread; pixel data may come from anywhere.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

class QPainter;

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tiled_image {

inline constexpr int FALLBACK_TEXTURE_SIZE = 4096;
inline constexpr std::size_t MAX_BAND_BYTES = 33554432;
inline constexpr int MIN_GROWTH_LINES = 64;
inline constexpr int MAX_GROWTH_LINES = 512;
inline constexpr std::size_t MAX_GROWTH_BYTES = 8388608;

// Largest texture edge, pixels: the configured size, FALLBACK_TEXTURE_SIZE
// when that is 0 or less. The raster backend starts at 16384.
int max_texture_size();
void set_max_texture_size(int pixels);

// One texture: `capacity` lines of RGB pixels, sampled nearest or filtered.
struct Texture {
    QImage image;  // RGB888, the band's capacity high
    bool nearest = false;
};

struct Tile {
    std::shared_ptr<const Texture> texture;
    int x = 0;       // left pixel in the picture
    int y = 0;       // picture line of the texture's first row
    int width = 0;
    int height = 0;  // filled lines shown
};

// A grid as it was at one moment.
struct Picture {
    std::vector<Tile> tiles;  // band by band from the top, column by column
    int width = 0;
    int height = 0;
};

class TileGrid {
public:
    // width and cell_width >= 1 (std::invalid_argument otherwise);
    // max_size 0: max_texture_size().
    TileGrid(int width, int cell_width, bool nearest = false, int expected_height = 0, int max_size = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    int max_band_lines() const { return max_band_lines_; }
    // Left edge and width of every column.
    const std::vector<std::pair<int, int>>& columns() const { return columns_; }

    // `lines`: line_count x width x 3 RGB bytes, top line first.
    void append(std::span<const std::uint8_t> lines, int line_count, int lines_width);
    // Writes lines from picture line y on: over the picture's lines, the rest appended.
    void replace_from(int y, std::span<const std::uint8_t> lines, int line_count, int lines_width);
    Picture snapshot() const;

    struct BandInfo {
        int y, capacity, filled;
    };
    std::vector<BandInfo> bands() const;

private:
    struct Band {
        int y = 0;
        int capacity = 0;
        int filled = 0;
        std::vector<std::shared_ptr<Texture>> textures;
    };
    Band& new_band(int lines_wanted);
    void write(Band& band, int y, const std::uint8_t* lines, int count);
    void check_width(int lines_width) const;

    int width_;
    int height_ = 0;
    std::vector<std::pair<int, int>> columns_;
    int max_band_lines_ = 1;
    bool nearest_;
    int expected_height_;
    std::vector<Band> bands_;
};

// The picture of whole RGB pixels (line_count x width x 3), bands made to fit.
Picture picture_from_array(std::span<const std::uint8_t> pixels, int width, int line_count, int cell_width = 1,
                           int max_size = 0);

// Draws a Picture stretched to the widget's size, line 0 at the top. Sized by
// its owner (no size hint); never copies or changes a texture.
class TiledImage : public QWidget {
    Q_OBJECT
public:
    TiledImage(Picture picture, QSize size, QWidget* parent = nullptr);
    // A whole RGB picture (height lines of width pixels) at its own size,
    // textures no larger than tile_size.
    TiledImage(std::span<const std::uint8_t> rgb, int width, int height, int tile_size = 0, QWidget* parent = nullptr);

    const Picture& picture() const { return picture_; }
    int tile_columns() const;
    int tile_rows() const;
    // The filled part of a tile's texture.
    QImage tile(int row, int column) const;
    QSize sizeHint() const override { return {-1, -1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Picture picture_;
};

// Draws the picture stretched into `place`, only where it meets `dirty`
// (painter coordinates); whole-number magnifications replicate pixels.
void paint_picture(QPainter& painter, const Picture& picture, const QRectF& place, const QRectF& dirty);

// The picture's pixels as one RGB888 image (for PNG files and checks).
QImage picture_image(const Picture& picture);

// A TiledImage of the whole picture at its own size. GUI thread.
TiledImage* image_from_array(std::span<const std::uint8_t> rgb, int width, int height);
// A widget showing the picture (any format) at its own size.
TiledImage* picture_to_widget(const QImage& picture);

} // namespace tiled_image
