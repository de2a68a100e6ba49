// What the overview widget shows: one picture at a time, asked for its zoom
// levels and the image of a pair of them. Grids are drawn in advance by the
// renderer; a carrier view makes its images from its tiles on demand and
// grows in place while it is being generated. GUI thread only.
#pragma once

#include "analysis/data_container.h"
#include "overview/analysis_interface.h"
#include "overview/overview_images.h"
#include "overview/tiled_image.h"

#include <QRectF>
#include <QSize>
#include <QWidget>

class QPainter;

#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace overview_picture {

using Radii = std::pair<double, double>;      // (inner, outer) pixels
using ZoomPair = std::pair<double, double>;   // (zoom_x, zoom_y)

// What the overview shows of a picture at one zoom pair: a rectangle in
// widget pixels that the overview places and pans. Not a Qt widget, so it may
// be larger than Qt's widget size limit.
class Image {
public:
    virtual ~Image() = default;
    virtual double width() const = 0;
    virtual double height() const = 0;
    // Draws the image laid at `place` where it meets `shown` (painter coordinates).
    virtual void paint(QPainter& painter, const QRectF& place, const QRectF& shown) const = 0;
};

// A drawn image widget (a tiled image) as an overview image.
class WidgetImage final : public Image {
public:
    explicit WidgetImage(std::shared_ptr<QWidget> widget) : widget_(std::move(widget)) {}
    double width() const override { return widget_->width(); }
    double height() const override { return widget_->height(); }
    void paint(QPainter& painter, const QRectF& place, const QRectF& shown) const override;
    QWidget* widget() const { return widget_.get(); }

private:
    std::shared_ptr<QWidget> widget_;
};

// The picture protocol. The picture owns its images; as long as the picture
// is not drawn again the same pair answers the same object. The overview
// paints it at the place it chose.
class Picture {
public:
    virtual ~Picture() = default;

    virtual bool is_carrier_view() const = 0;
    virtual bool has_live_strip() const = 0;
    // Ascending.
    virtual const std::vector<double>& zoom_levels_x() const = 0;
    virtual const std::vector<double>& zoom_levels_y() const = 0;
    // Only pairs of the two lists; none where the picture has no image.
    virtual Image* image(double zoom_x, double zoom_y) = 0;
    // Where the view moved to: the image on screen, its bottom-left corner
    // (x, y up) from the view's bottom-left corner, and the view's size.
    virtual void view_changed(Image* /*image*/, QPointF /*position*/, QSize /*view_size*/) {}
    virtual void set_on_screen(bool /*on_screen*/) {}
    // What to call when an image changed by itself (drawn later than asked for).
    virtual void set_repaint(std::function<void()> /*repaint*/) {}
    virtual double player_marker_zoom(double zoom_x, double default_zoom_x) const = 0;
    virtual std::optional<Radii> player_marker_donut(double /*passband_reach_hz*/, double /*zoom_x*/) const
    {
        return std::nullopt;
    }
    // None: the widget chooses the first zoom.
    virtual std::optional<ZoomPair> initial_zoom() const { return std::nullopt; }
};

// The renderer's pictures of one grid, every pair drawn in advance.
class GridPicture : public Picture {
public:
    GridPicture(overview_images::ImageTable image_table, std::vector<double> zoom_levels_x,
                std::vector<double> zoom_levels_y);
    // From the renderer's "DONE" answer.
    explicit GridPicture(const overview_images::Done& done);

    bool is_carrier_view() const override { return false; }
    bool has_live_strip() const override { return true; }
    const std::vector<double>& zoom_levels_x() const override { return zoom_levels_x_; }
    const std::vector<double>& zoom_levels_y() const override { return zoom_levels_y_; }
    Image* image(double zoom_x, double zoom_y) override;
    // Not below zoom 1: zoom 0 narrows the channels to a dot.
    double player_marker_zoom(double zoom_x, double default_zoom_x) const override;

private:
    overview_images::ImageTable image_table_;
    std::map<ZoomPair, std::unique_ptr<WidgetImage>> images_;
    std::vector<double> zoom_levels_x_;
    std::vector<double> zoom_levels_y_;
};

// What a carrier view's pictures are made from (the carrier-view tiles).
class CarrierViewTiles {
public:
    static constexpr double NARROWING[] = {8, 4, 2};
    static constexpr double ZOOM_LEVELS_X[] = {0.125, 0.25, 0.5, 1, 2, 3};
    static constexpr double ZOOM_LEVELS[] = {1, 2, 3};

    virtual ~CarrierViewTiles() = default;
    // A new image widget of the rows drawn so far (no size without rows).
    virtual std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, double zoom_y, double base_frequency_zoom) = 0;
    // Rows gained since the last call.
    virtual int grow() = 0;
    virtual int row_count() const = 0;
};

// One channel's carrier view over the analysis.
class CarrierViewPicture : public Picture {
public:
    static constexpr double BASE_FREQUENCY_ZOOM = 1;

    // parameters: the stored entry (resolution_hz > 0, bandwidth_hz).
    CarrierViewPicture(std::unique_ptr<CarrierViewTiles> tiles,
                       std::shared_ptr<const analysis_interface::CarrierViewEntry> parameters,
                       std::string iq_channel_selection, std::string datakey,
                       std::optional<std::pair<std::complex<double>, std::complex<double>>> combiner_weights = {},
                       bool has_live_strip = false);

    bool is_carrier_view() const override { return true; }
    bool has_live_strip() const override { return has_live_strip_; }
    void set_has_live_strip(bool on) { has_live_strip_ = on; }
    const std::vector<double>& zoom_levels_x() const override { return zoom_levels_x_; }
    const std::vector<double>& zoom_levels_y() const override { return zoom_levels_y_; }
    Image* image(double zoom_x, double zoom_y) override;
    double player_marker_zoom(double zoom_x, double default_zoom_x) const override;

    // Rows gained; images are fetched anew after a growth.
    int grow();
    int row_count() const { return tiles_->row_count(); }

    // Left edge of the offset's column, pixels from the image's left edge.
    double frequency_offset_to_x(double frequency_offset_hz, double zoom_x) const;
    // A measured carrier, between the middles of the columns around it.
    double frequency_offset_to_column_x(double frequency_offset_hz, double zoom_x) const;
    // The nearest offset of the view's grid, Hz.
    double x_to_frequency_offset(double x, double zoom_x) const;
    // "999.0000 kHz": decimals by the view's resolution.
    std::string frequency_text(double frequency_khz) const;

    const std::shared_ptr<const analysis_interface::CarrierViewEntry> parameters;
    const std::string iq_channel_selection;
    // a live view stored under its final key goes by that key
    std::string datakey;
    const std::optional<std::pair<std::complex<double>, std::complex<double>>> combiner_weights;
    const double base_frequency_zoom = BASE_FREQUENCY_ZOOM;

private:
    double columns_left() const;

    std::unique_ptr<CarrierViewTiles> tiles_;
    std::map<ZoomPair, std::unique_ptr<WidgetImage>> images_;
    // images of before the last growth: the one on screen stays valid until
    // the next image is asked for
    std::vector<std::unique_ptr<WidgetImage>> retired_;
    std::vector<double> zoom_levels_x_;
    std::vector<double> zoom_levels_y_;
    bool has_live_strip_;
};

} // namespace overview_picture
