/*
 * Cuts RGB pictures into a grid of QImage textures and paints them stretched over a rectangle.
 * TileGrid splits the width into columns and the height into bands: append fills the last band and
 * opens further ones as needed, while replace_from overwrites existing lines and passes the rest
 * to append. snapshot lists the filled part of the textures as a Picture, which paint_picture
 * draws for TiledImage or any other painter. Snapshots share the grid's textures, so overwritten
 * lines also change in earlier snapshots, whereas appended lines lie below the heights those
 * recorded.
 */
#include "overview/tiled_image.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tiled_image {

namespace {
// Atomic, so it can be set and read from different threads without a lock. A grid reads it once,
// in its constructor; a later change leaves existing grids as they are.
std::atomic<int> configured_size{16384};
} // namespace

int max_texture_size()
{
    const int size = configured_size.load();
    return size > 0 ? size : FALLBACK_TEXTURE_SIZE;
}

void set_max_texture_size(int pixels) { configured_size.store(pixels); }

// --- grid -----------------------------------------------------------------

TileGrid::TileGrid(int width, int cell_width, bool nearest, int expected_height, int max_size)
    : width_(width), nearest_(nearest), expected_height_(expected_height)
{
    if (width < 1 || cell_width < 1)
        throw std::invalid_argument("a picture needs a width and a cell width of at least 1 pixel");
    if (max_size <= 0)
        max_size = max_texture_size();
    // Rounds down to whole cells: a limit of 4096 with cells of 3 gives columns of 4095. A cell
    // wider than the limit makes the quotient 0, so the column is then one cell wide and exceeds
    // the limit.
    const int column_width = std::max(cell_width, max_size / cell_width * cell_width);
    for (int x = 0; x < width; x += column_width)
        columns_.emplace_back(x, std::min(column_width, width - x));
    // The byte limit covers a band over all its columns. A width of 1000 takes 3000 bytes a line,
    // so at most 11184 lines fit; a very wide picture still gets 1.
    const auto by_bytes = static_cast<long long>(MAX_BAND_BYTES / (3 * static_cast<std::size_t>(width)));
    max_band_lines_ = static_cast<int>(std::max(1LL, std::min<long long>(max_size, by_bytes)));
}

void TileGrid::check_width(int lines_width) const
{
    // The writers step through the source by the grid's own width, so lines of another width would
    // come out sheared.
    if (lines_width != width_)
        throw std::invalid_argument("lines are " + std::to_string(lines_width) + " pixels wide, the picture " +
                                    std::to_string(width_));
}

// The reference points into bands_ and is good until the next band is added.
TileGrid::Band& TileGrid::new_band(int lines_wanted)
{
    int room;
    if (expected_height_ > height_) {
        room = expected_height_ - height_;
    } else {
        // Without a height still to come, the band is as tall as the picture so far, within
        // limits. Appending line by line at width 1000 gives bands of 64, 64, 128, 256, 512 and
        // then 512 each, so long recordings need few bands and short ones waste little memory.
        const auto by_bytes = static_cast<int>(
            std::max<std::size_t>(1, MAX_GROWTH_BYTES / (3 * static_cast<std::size_t>(width_))));
        room = std::min({std::max(height_, MIN_GROWTH_LINES), MAX_GROWTH_LINES, by_bytes});
    }
    Band band;
    band.y = height_;
    // The band limit wins over the lines wanted, so one append may need several bands.
    band.capacity = std::min(max_band_lines_, std::max(lines_wanted, room));
    for (const auto& [x, w] : columns_) {
        auto texture = std::make_shared<Texture>();
        // QImage leaves these pixels uninitialised; lines past the filled ones hold no picture
        // data.
        texture->image = QImage(w, band.capacity, QImage::Format_RGB888);
        texture->nearest = nearest_;
        band.textures.push_back(std::move(texture));
    }
    bands_.push_back(std::move(band));
    return bands_.back();
}

// y counts from the band's top, not the picture's. Rows are copied one at a time because the
// source is tightly packed while QImage pads its scan lines to four bytes.
void TileGrid::write(Band& band, int y, const std::uint8_t* lines, int count)
{
    const std::size_t stride = static_cast<std::size_t>(width_) * 3;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const auto [x, w] = columns_[c];
        QImage& image = band.textures[c]->image;
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* src = lines + k * stride + static_cast<std::size_t>(x) * 3;
            std::memcpy(image.scanLine(y + k), src, static_cast<std::size_t>(w) * 3);
        }
    }
}

void TileGrid::append(std::span<const std::uint8_t> lines, int line_count, int lines_width)
{
    check_width(lines_width);
    const std::size_t stride = static_cast<std::size_t>(width_) * 3;
    if (lines.size() < stride * static_cast<std::size_t>(std::max(line_count, 0)))
        throw std::invalid_argument("fewer pixel bytes than lines x width x 3");
    int done = 0;
    while (done < line_count) {
        Band* band = bands_.empty() || bands_.back().filled == bands_.back().capacity ? &new_band(line_count - done)
                                                                                       : &bands_.back();
        // Takes what still fits: with 100 lines to add and 64 free, 64 go here and the next turn
        // opens a band for the other 36.
        const int count = std::min(line_count - done, band->capacity - band->filled);
        write(*band, band->filled, lines.data() + static_cast<std::size_t>(done) * stride, count);
        band->filled += count;
        done += count;
        height_ += count;
        // the filter at the bottom edge meets this line again, not stale memory
        if (band->filled < band->capacity)
            write(*band, band->filled, lines.data() + static_cast<std::size_t>(done - 1) * stride, 1);
    }
}

void TileGrid::replace_from(int y, std::span<const std::uint8_t> lines, int line_count, int lines_width)
{
    check_width(lines_width);
    // y equal to the height is allowed and makes this a plain append.
    if (y < 0 || y > height_)
        throw std::invalid_argument("line " + std::to_string(y) + " is not in a picture of " +
                                    std::to_string(height_));
    const std::size_t stride = static_cast<std::size_t>(width_) * 3;
    if (lines.size() < stride * static_cast<std::size_t>(std::max(line_count, 0)))
        throw std::invalid_argument("fewer pixel bytes than lines x width x 3");
    // Lines that land on existing ones: at height 100, 30 lines from y 90 overwrite 10 and append
    // 20.
    const int over = std::min(line_count, height_ - y);
    for (Band& band : bands_) {
        const int first = std::max(y, band.y);
        const int last = std::min(y + over, band.y + band.filled);
        if (first < last)
            write(band, first - band.y, lines.data() + static_cast<std::size_t>(first - y) * stride, last - first);
    }
    if (over < line_count) {
        append(lines.subspan(static_cast<std::size_t>(over) * stride), line_count - over, lines_width);
    } else if (over > 0 && y + over == height_ && bands_.back().filled < bands_.back().capacity) {
        // The picture's last line changed, so its copy in the spare line below must follow. When
        // lines are appended instead, append renews that copy.
        Band& last = bands_.back();
        write(last, last.filled, lines.data() + static_cast<std::size_t>(over - 1) * stride, 1);
    }
}

Picture TileGrid::snapshot() const
{
    Picture p;
    p.width = width_;
    p.height = height_;
    for (const Band& band : bands_) {
        if (band.filled == 0)
            continue;
        // This order, with a tile for every column in each band, is what tile_rows and tile relies
        // on to find a tile by row and column.
        for (std::size_t c = 0; c < columns_.size(); ++c)
            p.tiles.push_back({band.textures[c], columns_[c].first, band.y, columns_[c].second, band.filled});
    }
    return p;
}

std::vector<TileGrid::BandInfo> TileGrid::bands() const
{
    std::vector<BandInfo> out;
    for (const Band& b : bands_)
        out.push_back({b.y, b.capacity, b.filled});
    return out;
}

Picture picture_from_array(std::span<const std::uint8_t> pixels, int width, int line_count, int cell_width,
                           int max_size)
{
    // An empty picture never reaches the grid, whose constructor throws for a width below 1.
    if (width <= 0 || line_count <= 0)
        return {{}, std::max(width, 0), std::max(line_count, 0)};
    // Passing the full height as expected makes the bands fit exactly, with no spare lines at the
    // end.
    TileGrid grid(width, cell_width, false, line_count, max_size);
    grid.append(pixels, line_count, width);
    return grid.snapshot();
}

// --- widget ---------------------------------------------------------------

TiledImage::TiledImage(Picture picture, QSize size, QWidget* parent) : QWidget(parent), picture_(std::move(picture))
{
    // Qt then skips clearing the background before paintEvent, as the picture is stretched over
    // the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(size);
}

TiledImage::TiledImage(std::span<const std::uint8_t> rgb, int width, int height, int tile_size, QWidget* parent)
    : TiledImage(picture_from_array(rgb, width, height, 1, tile_size), QSize(width, height), parent)
{
    // Runs after the picture is built: too few bytes for a positive size have already thrown in
    // append, so this catches negative sizes.
    if (width < 0 || height < 0 ||
        rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        throw std::invalid_argument("picture array smaller than width x height x 3");
    setFixedSize(width, height);
}

int TiledImage::tile_columns() const
{
    int n = 0;
    for (const Tile& t : picture_.tiles)
        n += t.y == 0 ? 1 : 0;
    return n;
}

int TiledImage::tile_rows() const
{
    const int columns = tile_columns();
    return columns ? static_cast<int>(picture_.tiles.size()) / columns : 0;
}

QImage TiledImage::tile(int row, int column) const
{
    const Tile& t = picture_.tiles.at(static_cast<std::size_t>(row * tile_columns() + column));
    // A deep copy cut to the filled lines, so spare lines stay out.
    return t.texture->image.copy(0, 0, t.width, t.height);
}

void TiledImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    paint_picture(painter, picture_, QRectF(0, 0, width(), height()), QRectF(event->rect()));
}

void paint_picture(QPainter& painter, const Picture& picture, const QRectF& place, const QRectF& dirty)
{
    if (picture.width <= 0 || picture.height <= 0)
        return;
    const double scale_x = place.width() / picture.width;
    const double scale_y = place.height() / picture.height;
    // whole-number magnifications replicate pixels exactly; filtering only
    // blends where the picture is stretched by a fraction
    const bool smooth = scale_x != std::floor(scale_x) || scale_y != std::floor(scale_y);
    for (const Tile& t : picture.tiles) {
        const QRectF at(place.left() + t.x * scale_x, place.top() + t.y * scale_y, t.width * scale_x,
                        t.height * scale_y);
        // Skipping empty overlaps also keeps a place of zero width or height from reaching the
        // divisions below.
        const QRectF shown = at.intersected(dirty);
        if (shown.isEmpty())
            continue;
        // only the part of the texture under the dirty rectangle is drawn
        const QRectF source((shown.left() - at.left()) / scale_x, (shown.top() - at.top()) / scale_y,
                            shown.width() / scale_x, shown.height() / scale_y);
        // Set per tile because textures may differ in nearest. The painter keeps the last setting
        // afterwards.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth && !t.texture->nearest);
        painter.drawImage(shown, t.texture->image, source);
    }
}

QImage picture_image(const Picture& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    QPainter painter(&image);
    for (const Tile& t : picture.tiles)
        painter.drawImage(QPoint(t.x, t.y), t.texture->image, QRect(0, 0, t.width, t.height));
    return image;
}

TiledImage* image_from_array(std::span<const std::uint8_t> rgb, int width, int height)
{
    return new TiledImage(rgb, width, height);
}

TiledImage* picture_to_widget(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    // The grid here only supplies the column and band layout; no pixels are written to it.
    if (w > 0 && h > 0) {
        // the grid's tiles as views into the picture, which they keep alive
        const TileGrid grid(w, 1, false, h);
        const bool whole = grid.columns().size() == 1 && h <= grid.max_band_lines();
        Picture tiles{{}, w, h};
        for (int y = 0; y < h; y += grid.max_band_lines()) {
            const int lines = std::min(grid.max_band_lines(), h - y);
            for (const auto& [x, cw] : grid.columns()) {
                auto texture = std::make_shared<Texture>();
                // A picture that fits one texture is shared as it is. Otherwise each tile points
                // into rgb's pixels, using rgb's line stride, and owns a heap QImage that shares
                // and so keeps those pixels until the cleanup function deletes it. At a limit of
                // 16384, a picture 20000 wide and 100 high becomes two views, 16384 and 3616 wide.
                texture->image =
                    whole ? rgb
                          : QImage(
                                rgb.constScanLine(y) + static_cast<std::size_t>(x) * 3, cw, lines,
                                rgb.bytesPerLine(), QImage::Format_RGB888,
                                [](void* kept) { delete static_cast<QImage*>(kept); }, new QImage(rgb));
                tiles.tiles.push_back({std::move(texture), x, y, cw, lines});
            }
        }
        // Made without a parent, so the caller must take ownership.
        auto* widget = new TiledImage(std::move(tiles), QSize(w, h));
        widget->setFixedSize(w, h);
        return widget;
    }
    return image_from_array({}, w, h);
}

} // namespace tiled_image
