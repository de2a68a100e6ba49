// The Spectrum view's picture: the tile sets it computes from (the channels,
// and the two combined once "combined" is shown), polled on the clock while
// strips are in flight, a live recording followed as it grows, the combined
// set following the player's diversity setting once it has stayed; and its
// canvases, one per zoom pair, each as large as its level but drawing only
// the part on screen as one texture. GUI thread only.
#pragma once

#include "analysis/info_data.h"
#include "base/constants.h"
#include "overview/image_maker.h"
#include "overview/overview_picture.h"
#include "recordings/recording_files.h"
#include "runtime/clock.h"
#include "spectrum/spectrum_geometry.h"
#include "spectrum/spectrum_tiles.h"
#include "spectrum/spectrum_tileset.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace data_container {
class DataContainer;
}

namespace spectrum_picture {

using spectrum_geometry::Level;
using spectrum_tileset::Source;
using spectrum_tileset::TileSet;

inline constexpr double POLL_SECONDS = 0.1;
inline constexpr double FOLLOW_SECONDS = 1.0;
inline const spectrum_worker::Weights DEFAULT_WEIGHTS{{1, 0}, {1, 0}};
inline constexpr std::int64_t COMBINED_BUDGET_BYTES = spectrum_tiles::DEFAULT_BUDGET_BYTES / 2;
inline constexpr double REDRAW_DELAY_SECONDS = 0.05;
inline constexpr int MARGIN_PIXELS = 64;
inline constexpr std::string_view COMBINED = "combined";

// What the picture is of: nothing, a live session (by identity) or the path
// of an analysis document.
using PictureSource = std::variant<std::monostate, const void*, std::string>;

// (u0, j0, width, height) of level pixels and lines.
struct Region {
    std::int64_t u0 = 0;
    std::int64_t j0 = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const Region&) const = default;
};

// What the view is drawn with; replaced whole, never changed.
struct Style {
    // Reads the colour scheme preference now.
    Style(const info_data::ViewSettings& view, const std::string& iq_channel_selection,
          const data_container::DataContainer& dc, const Source& source);

    info_data::Contrast contrast;
    std::vector<int> channels;  // tile channels drawn
    bool dual_picture = false;
    image_maker::ColorLut lut;
    spectrum_tiles::Rgb background{};
};

using TileIndex = std::pair<std::int64_t, std::int64_t>;  // (tx, ty)

// The level pixels of a canvas of `size` widget pixels, its bottom-left
// corner at `position` (y up) from the view's, that lie in the view or within
// `margin` widget pixels of it; clipped to the level, empty when none.
Region visible_region(QPointF position, QSizeF size, QSizeF view_size, double scaling, const Level& level,
                      double margin);
// The tiles a region meets, nearest its middle first: a tile counts one unit
// across and one down; equal distances keep row-by-row order.
std::vector<TileIndex> tiles_nearest_first(const Region& region);

class SpectrumPicture;

// The image of one zoom pair: the level's size in widget pixels, a texture of
// the part on screen plus a margin, drawn over exactly the level pixels it shows.
class SpectrumCanvas final : public overview_picture::Image {
public:
    SpectrumCanvas(SpectrumPicture& picture, double zoom_x, double zoom_y);
    ~SpectrumCanvas() override;
    SpectrumCanvas(const SpectrumCanvas&) = delete;
    SpectrumCanvas& operator=(const SpectrumCanvas&) = delete;

    double width() const override;
    double height() const override;
    void paint(QPainter& painter, const QRectF& place, const QRectF& shown) const override;

    const double zoom_x;
    const double zoom_y;
    // Asked afresh: a grown recording's level has its new lines.
    Level level() const;
    // position: bottom-left corner from the view's bottom-left corner, y up.
    void view_changed(QPointF position, QSize view_size);
    void request_tiles();
    // Level pixels on screen and `margin` widget pixels around them, clipped
    // to the level; empty when none or before the first view change.
    Region visible_region(const Level& level, double margin = MARGIN_PIXELS) const;
    void redraw_later();
    void cancel_redraw() { redraw_event_.cancel(); }
    bool redraw_pending() const { return redraw_event_.is_pending(); }

    // What is drawn: the region and its texture, one texel per level pixel.
    const std::optional<Region>& region() const { return region_; }
    const QImage& texture() const { return texture_; }

private:
    void redraw();

    SpectrumPicture& picture_;
    QPointF position_;
    std::optional<QSize> view_size_;
    std::optional<Region> region_;
    QImage texture_;
    ClockEvent redraw_event_;
};

class SpectrumPicture final : public overview_picture::Picture {
public:
    using RecordingSource = std::function<std::optional<recording_files::RecordingFiles>()>;

    // submit: hands strip jobs to the shared pool (pool_submitter). recording:
    // the files the container lists when none; must hold a file.
    SpectrumPicture(const data_container::DataContainer& dc, spectrum_tileset::SubmitStrip submit, double scaling = 1,
                    spectrum_tileset::Progress progress = {}, PictureSource source = {},
                    std::optional<recording_files::RecordingFiles> recording = std::nullopt);
    ~SpectrumPicture() override;
    SpectrumPicture(const SpectrumPicture&) = delete;
    SpectrumPicture& operator=(const SpectrumPicture&) = delete;

    // Of this source and still of the container's band.
    bool is_of(const PictureSource& source, const data_container::DataContainer& dc) const;
    // Re-reads the recording every FOLLOW_SECONDS while on screen;
    // on_changed is told when the view grew or lost its start.
    void follow(RecordingSource recording_source, std::function<void()> on_changed);
    // True when the view changed: a later start or a later end.
    bool update_files(const std::vector<recording_files::FileEntry>& files);
    void set_combiner_weights(std::pair<std::complex<double>, std::complex<double>> weights,
                              double settle_seconds = constants::SETTLE_SECONDS);
    // Stops computing; cancels every clock event and canvas redraw.
    void close();
    bool closed() const { return closed_; }
    // Tiles (tx, ty) of the level, nearest the view's middle first.
    void request(const Level& level, const std::vector<TileIndex>& tiles);
    void set_style(const info_data::ViewSettings& view, const std::string& iq_channel_selection,
                   const data_container::DataContainer& dc);
    const std::optional<Style>& style() const { return style_; }

    // Picture protocol.
    bool is_carrier_view() const override { return false; }
    bool has_live_strip() const override { return true; }
    const std::vector<double>& zoom_levels_x() const override;
    const std::vector<double>& zoom_levels_y() const override;
    SpectrumCanvas* image(double zoom_x, double zoom_y) override;
    void view_changed(overview_picture::Image* image, QPointF position, QSize view_size) override;
    void set_on_screen(bool on_screen) override;
    void set_repaint(std::function<void()> repaint) override;
    double player_marker_zoom(double zoom_x, double default_zoom_x) const override;
    std::optional<overview_picture::Radii> player_marker_donut(double passband_reach_hz, double zoom_x) const override;
    std::optional<overview_picture::ZoomPair> initial_zoom() const override;

    const spectrum_geometry::ViewGeometry& geometry() const { return *geometry_; }
    std::shared_ptr<const spectrum_geometry::ViewGeometry> shared_geometry() const { return geometry_; }
    spectrum_geometry::DateTime t0() const { return t0_; }
    const spectrum_geometry::Recording& recording() const { return recording_; }
    TileSet& tiles() { return *tiles_; }
    // The set of "channels" or COMBINED, or none.
    TileSet* tile_set(std::string_view key);
    const spectrum_worker::Weights& weights() const { return weights_; }
    bool polling() const { return clock_.is_pending(); }
    bool following() const { return follow_clock_.is_pending(); }
    bool settling() const { return settle_event_.is_pending(); }
    // The canvas the overview shows, or none.
    SpectrumCanvas* shown() const { return shown_; }
    std::size_t canvas_count() const { return canvases_.size(); }

private:
    friend class SpectrumCanvas;

    std::unique_ptr<TileSet> tile_set(Source source, std::int64_t budget_bytes = spectrum_tiles::DEFAULT_BUDGET_BYTES);
    TileSet& tiles_for(const std::string& iq_channel_selection);
    void queue_base();
    void poll_while_running();
    void request_shown();
    void redraw_shown();
    void poll();
    void follow_tick();
    void diversity_settled();
    void repaint() const;

    PictureSource source_;
    spectrum_geometry::DateTime t0_;
    std::pair<double, double> band_;
    spectrum_geometry::Recording recording_;
    std::shared_ptr<spectrum_geometry::ViewGeometry> geometry_;
    spectrum_tileset::SubmitStrip submit_;
    spectrum_tileset::Progress progress_;
    spectrum_worker::StripJob job_base_;
    std::map<std::string, std::unique_ptr<TileSet>, std::less<>> sets_;
    TileSet* tiles_ = nullptr;
    spectrum_worker::Weights weights_ = DEFAULT_WEIGHTS;
    ClockEvent settle_event_;
    std::map<overview_picture::ZoomPair, std::unique_ptr<SpectrumCanvas>> canvases_;
    spectrum_tiles::Composed composed_;  // the canvases' redraws, one at a time: kept for the next
    std::optional<Style> style_;
    ClockEvent clock_;
    RecordingSource follow_source_;
    std::function<void()> on_changed_;
    ClockEvent follow_clock_;
    SpectrumCanvas* shown_ = nullptr;
    std::function<void()> repaint_;
    bool closed_ = false;
    mutable std::vector<double> zoom_levels_x_;
    mutable std::vector<double> zoom_levels_y_;
};

} // namespace spectrum_picture
