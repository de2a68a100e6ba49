/*
 * Hands out overview images by zoom pair and converts between frequency offsets and pixels in a
 * carrier view. Both pictures own their images in images_ and give out plain pointers. GridPicture
 * wraps widgets that are already in its table, while CarrierViewPicture has its tiles make one at
 * the first request. When grow() gains rows, the carrier view's images move to retired_ and live
 * until the next image() call, so callers must fetch their pointer again.
 */
#include "overview/overview_picture.h"

#include <fmt/format.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace overview_picture {

GridPicture::GridPicture(overview_images::ImageTable image_table, std::vector<double> zoom_levels_x,
                         std::vector<double> zoom_levels_y)
    : image_table_(std::move(image_table)), zoom_levels_x_(std::move(zoom_levels_x)),
      zoom_levels_y_(std::move(zoom_levels_y))
{
}

GridPicture::GridPicture(const overview_images::Done& done)
    : GridPicture(done.image_table, done.zoom_levels_x, done.zoom_levels_y)
{
}

void WidgetImage::paint(QPainter& painter, const QRectF& place, const QRectF& shown) const
{
    if (const auto* tiled = qobject_cast<const tiled_image::TiledImage*>(widget_.get())) {
        tiled_image::paint_picture(painter, tiled->picture(), place, shown);
        return;
    }
    // render() wants the region in widget coordinates: with place at (100, 50), a shown area from
    // (120, 60) begins at (20, 10). The aligned rectangle rounds outwards, so partly covered
    // pixels are painted too.
    widget_->render(&painter, place.topLeft().toPoint(), QRegion(shown.translated(-place.topLeft()).toAlignedRect()));
}

Image* GridPicture::image(double zoom_x, double zoom_y)
{
    // Looked up in the table first, so an unknown pair leaves no empty entry in images_.
    const auto it = image_table_.find({zoom_x, zoom_y});
    if (it == image_table_.end())
        return nullptr;
    auto& slot = images_[{zoom_x, zoom_y}];
    if (!slot)
        slot = std::make_unique<WidgetImage>(it->second);
    return slot.get();
}

// With a default of 1, zoom 0 gives 1 and zoom 3 stays 3.
double GridPicture::player_marker_zoom(double zoom_x, double default_zoom_x) const
{
    return std::max(zoom_x, default_zoom_x);
}

CarrierViewPicture::CarrierViewPicture(std::unique_ptr<CarrierViewTiles> tiles,
                                       std::shared_ptr<const analysis_interface::CarrierViewEntry> parameters_,
                                       std::string iq_channel_selection_, std::string datakey_,
                                       std::optional<std::pair<std::complex<double>, std::complex<double>>> weights,
                                       bool has_live_strip)
    : parameters(std::move(parameters_)), iq_channel_selection(std::move(iq_channel_selection_)),
      datakey(std::move(datakey_)), combiner_weights(weights), tiles_(std::move(tiles)),
      zoom_levels_x_(std::begin(CarrierViewTiles::ZOOM_LEVELS_X), std::end(CarrierViewTiles::ZOOM_LEVELS_X)),
      zoom_levels_y_(std::begin(CarrierViewTiles::ZOOM_LEVELS), std::end(CarrierViewTiles::ZOOM_LEVELS)),
      has_live_strip_(has_live_strip)
{
}

Image* CarrierViewPicture::image(double zoom_x, double zoom_y)
{
    // Ends the life of images from before the last growth; pointers to them are invalid from here
    // on.
    retired_.clear();
    auto& slot = images_[{zoom_x, zoom_y}];
    if (slot)
        return slot.get();
    std::shared_ptr<tiled_image::TiledImage> made = tiles_->image(zoom_x, zoom_y, base_frequency_zoom);
    if (!made) {
        // The lookup above created an empty entry, which grow() would otherwise move to retired_.
        images_.erase({zoom_x, zoom_y});
        return nullptr;
    }
    if (row_count() == 0) {
        // no rows yet: the view's width already, so scales and placement hold
        const auto columns = std::trunc(parameters->bandwidth_hz / parameters->resolution_hz);
        // A bandwidth of 1000 Hz at 30 Hz resolution gives 33 whole columns, 66 pixels wide at
        // zoom 2.
        made->resize(static_cast<int>(columns * zoom_x * base_frequency_zoom), made->height());
    }
    slot = std::make_unique<WidgetImage>(std::move(made));
    return slot.get();
}

double CarrierViewPicture::player_marker_zoom(double zoom_x, double default_zoom_x) const
{
    return std::max(zoom_x, default_zoom_x) * base_frequency_zoom;
}

// The images are moved, not destroyed, because one may still be on screen. Without new rows they
// stay valid and in use.
int CarrierViewPicture::grow()
{
    const int rows = tiles_->grow();
    if (rows != 0) {
        for (auto& [pair, image] : images_)
            retired_.push_back(std::move(image));
        images_.clear();
    }
    return rows;
}

// Whole columns left of offset 0: 1000 Hz at 10 Hz resolution gives 50.
double CarrierViewPicture::columns_left() const
{
    return std::floor(parameters->bandwidth_hz / parameters->resolution_hz / 2);
}

// Truncation is towards zero. With 50 columns left, 10 Hz resolution and zoom 2, 25 Hz gives (2 +
// 50) * 2 = 104 and -25 Hz gives 96.
double CarrierViewPicture::frequency_offset_to_x(double frequency_offset_hz, double zoom_x) const
{
    const double f = zoom_x * base_frequency_zoom;
    return (std::trunc(frequency_offset_hz / parameters->resolution_hz) + columns_left()) * f;
}

// Keeps the fraction, and the added half column puts a whole offset at the middle of its column.
// In the same view 25 Hz gives (2.5 + 50 + 0.5) * 2 = 106.
double CarrierViewPicture::frequency_offset_to_column_x(double frequency_offset_hz, double zoom_x) const
{
    const double f = zoom_x * base_frequency_zoom;
    return (frequency_offset_hz / parameters->resolution_hz + columns_left() + 0.5) * f;
}

// Inverse of frequency_offset_to_x() for column edges: 104 at zoom 2 gives 52 - 50 = 2 columns, so
// 20 Hz.
double CarrierViewPicture::x_to_frequency_offset(double x, double zoom_x) const
{
    const double f = zoom_x * base_frequency_zoom;
    return std::nearbyint(x / f - columns_left()) * parameters->resolution_hz;
}

std::string CarrierViewPicture::frequency_text(double frequency_khz) const
{
    const double res = parameters->resolution_hz;
    // The text is in kHz but the resolution in Hz: 1 Hz needs three decimals, 0.5 Hz gets four,
    // and below 0.1 Hz there are five.
    const int decimals = res >= 1 ? 3 : res >= 0.1 ? 4 : 5;
    return fmt::format("{:.{}f} kHz", frequency_khz, decimals);
}

} // namespace overview_picture
