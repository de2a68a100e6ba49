/*
 * Shows a recording's spectrum as a zoomable picture put together from tiles. SpectrumPicture
 * holds the geometry, a TileSet per source and a SpectrumCanvas per zoom pair; the shown canvas
 * works out which tiles its view meets and requests them through the picture. While a tile set is
 * running, a clock polls the sets, and tiles that arrive lead to a delayed redraw: the canvas
 * composes cached tiles, colours them into a texture and has the picture repaint, and paint draws
 * that texture. A canvas redraws only after set_style has given a style and view_changed has made
 * it the shown one. After close, view changes and tile requests are ignored.
 */
#include "overview/spectrum_picture.h"

#include "analysis/data_container.h"
#include "base/helpers_colours.h"
#include "base/preferences.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace spectrum_picture {

using spectrum_geometry::TILE_LINES;
using spectrum_geometry::TILE_WIDTH;

namespace {

// Key in sets_ of the set that serves every selection other than COMBINED.
constexpr const char* CHANNELS = "channels";

// Floors before the cast, which alone would round towards zero: -0.5 gives -1, not 0.
std::int64_t floor_to_int(double v) { return static_cast<std::int64_t>(std::floor(v)); }
std::int64_t ceil_to_int(double v) { return static_cast<std::int64_t>(std::ceil(v)); }

} // namespace

// ---- style ----------------------------------------------------------------

Style::Style(const info_data::ViewSettings& view, const std::string& iq_channel_selection,
             const data_container::DataContainer& dc, const Source& source)
{
    // The preference is read once here, so a changed colour scheme shows only after set_style
    // builds a new Style.
    const auto scheme = preferences::get_pref("gui", "analysis_color_scheme");
    contrast = view.contrast();
    channels = spectrum_tileset::drawn_channels(source, iq_channel_selection);
    // Two drawn channels make a dual picture; with one, redraw passes the same channel as first
    // and last.
    dual_picture = channels.size() == 2;
    const auto [dual_channel_analysis, colour_selection] = spectrum_tileset::colours(source, dc, iq_channel_selection);
    lut = image_maker::pixel_colors(scheme, contrast, dual_channel_analysis, colour_selection);
    const auto bg = helpers::get_analysis_background_color(scheme);
    for (std::size_t i = 0; i < 3; ++i)
        background[i] = static_cast<std::uint8_t>(bg[i]);
}

// ---- canvas ---------------------------------------------------------------

SpectrumCanvas::SpectrumCanvas(SpectrumPicture& picture, double zoom_x_, double zoom_y_)
    : zoom_x(zoom_x_), zoom_y(zoom_y_), picture_(picture)
{
}

// The scheduled redraw captures `this`, so it must not outlive the canvas.
SpectrumCanvas::~SpectrumCanvas() { redraw_event_.cancel(); }

// Asked of the geometry at each call and not stored, so the canvas follows a recording that grows.
double SpectrumCanvas::width() const { return picture_.geometry().width(zoom_x); }

double SpectrumCanvas::height() const { return picture_.geometry().height(zoom_y); }

Level SpectrumCanvas::level() const { return picture_.geometry().level(zoom_x, zoom_y); }

// Turns the picture's place in the view into a range of columns and lines at this level, widened
// by margin on each side. The position counts upwards from the view's bottom, while the region's
// lines count down from the picture's top.
Region visible_region(QPointF position, QSizeF size, QSizeF view_size, double scaling, const Level& level,
                      double margin)
{
    const double x = position.x(), y = position.y(), w = size.width(), h = size.height();
    const double left = std::max(0.0, -x - margin);
    const double right = std::min(w, view_size.width() - x + margin);
    // The distance of the picture's top edge from the view's bottom. With y -300, height 1000,
    // view height 400 and margin 0, top is 700 and the visible part runs from 300 to 700 below the
    // picture's top.
    const double top = y + h;
    const double upper = std::max(0.0, top - view_size.height() - margin);
    const double lower = std::min(h, top + margin);
    // The picture lies wholly outside the view, or one of them has no area.
    if (right <= left || lower <= upper)
        return {};
    // Cells that are only partly visible count too: at scaling 1.5, pixels 10 to 20 give columns 6
    // to 13, so u1 is 14. The ends are held to the level's size.
    const std::int64_t u0 = floor_to_int(left / scaling);
    const std::int64_t u1 = std::min(level.columns, ceil_to_int(right / scaling));
    const std::int64_t j0 = floor_to_int(upper / scaling);
    const std::int64_t j1 = std::min(level.lines, ceil_to_int(lower / scaling));
    // The start isn't held to the level's size, so a view beyond its last column or line would
    // give a negative count without the max.
    return {u0, j0, std::max<std::int64_t>(0, u1 - u0), std::max<std::int64_t>(0, j1 - j0)};
}

// Orders the tiles that the region meets by the distance of their centres from the region's
// centre, so the middle of the view is asked for first.
std::vector<TileIndex> tiles_nearest_first(const Region& r)
{
    if (r.width <= 0 || r.height <= 0)
        return {};
    struct Entry {
        TileIndex tile;
        double distance;
    };
    std::vector<Entry> entries;
    // The region's centre in units of tiles. A region covering exactly tiles 0 and 1 has mx 1.0,
    // and both centres, 0.5 and 1.5, lie 0.5 away.
    const double mx = (static_cast<double>(r.u0) + static_cast<double>(r.width) / 2) / TILE_WIDTH;
    const double my = (static_cast<double>(r.j0) + static_cast<double>(r.height) / 2) / TILE_LINES;
    // The last line is j0 + height - 1, so a region that ends on a tile's edge doesn't take in the
    // next tile. The divisions count on u0 and j0 not being negative, which visible_region
    // ensures.
    for (std::int64_t ty = r.j0 / TILE_LINES; ty <= (r.j0 + r.height - 1) / TILE_LINES; ++ty)
        for (std::int64_t tx = r.u0 / TILE_WIDTH; tx <= (r.u0 + r.width - 1) / TILE_WIDTH; ++tx) {
            const double dx = static_cast<double>(tx) + 0.5 - mx, dy = static_cast<double>(ty) + 0.5 - my;
            // The squared distance gives the same order as the distance itself, without a root.
            entries.push_back({{tx, ty}, dx * dx + dy * dy});
        }
    // Stable, so tiles at equal distance stay row by row from the left and the same region gives
    // the same order each time.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    std::vector<TileIndex> tiles;
    tiles.reserve(entries.size());
    for (const Entry& e : entries)
        tiles.push_back(e.tile);
    return tiles;
}

Region SpectrumCanvas::visible_region(const Level& level, double margin) const
{
    // Before the first view_changed there is no view, and the empty region makes request_tiles and
    // redraw ask for nothing.
    if (!view_size_)
        return {};
    return spectrum_picture::visible_region(position_, QSizeF(width(), height()), QSizeF(*view_size_),
                                            picture_.geometry().scaling(), level, margin);
}

void SpectrumCanvas::view_changed(QPointF position, QSize view_size)
{
    position_ = position;
    view_size_ = view_size;
    // The redraw shows what the cache already holds for the new place; the request brings in the
    // rest, whose arrival causes another redraw.
    redraw_later();
    request_tiles();
}

void SpectrumCanvas::request_tiles()
{
    const Level lv = level();
    // No margin here: tiles that only the margin would touch aren't requested.
    const Region r = visible_region(lv, 0);
    if (r.width == 0 || r.height == 0)
        return;
    picture_.request(lv, tiles_nearest_first(r));
}

void SpectrumCanvas::redraw_later()
{
    // Calls that come while a redraw is waiting are served by that one, so a burst of view changes
    // or tiles costs a single redraw.
    if (redraw_event_.is_pending() || picture_.closed())
        return;
    redraw_event_ = Clock::instance().schedule_once([this](double) { redraw(); }, REDRAW_DELAY_SECONDS);
}

void SpectrumCanvas::redraw()
{
    // Forgets the event that has just fired, so that redraw_later can schedule the next one.
    redraw_event_ = {};
    const auto& style = picture_.style();
    // Nothing is lost by returning: set_style and view_changed both schedule a redraw once the
    // missing condition is met.
    if (!style || picture_.shown() != this)
        return;
    const Level lv = level();
    const Region r = visible_region(lv);
    if (r.width == 0 || r.height == 0) {
        // Without this the last texture would stay on screen after the picture has left the view.
        region_.reset();
        texture_ = {};
        picture_.repaint();
        return;
    }
    TileSet& tiles = picture_.tiles();
    // One buffer in the picture serves all canvases, since only the shown one gets this far.
    spectrum_tiles::Composed& values = picture_.composed_;
    spectrum_tiles::compose(tiles.cache(), picture_.geometry(), lv, r.u0, r.j0, r.width, r.height,
                            spectrum_tileset::channels_of(tiles.source()), values);
    // the texture's memory is reused at the same size (bits() copies it only
    // while a former texture is still shared); its rows are the region's
    // lines from j0 down, as the painter draws them
    const QSize size(static_cast<int>(r.width), static_cast<int>(r.height));
    if (texture_.size() != size)
        texture_ = QImage(size, QImage::Format_RGB32);
    if (texture_.isNull()) {  // no memory for it: nothing drawn
        region_.reset();
        return;
    }
    // RGB32 takes 4 bytes a pixel, so lines have no padding and the texture can be filled as one
    // run of width * height values.
    auto* pixels = reinterpret_cast<std::uint32_t*>(texture_.bits());
    const std::array<int, 2> drawn{style->channels.front(), style->channels.back()};
    spectrum_tiles::colorize_into(values, style->lut, style->contrast, style->dual_picture, style->background, drawn,
                                  {pixels, static_cast<std::size_t>(r.width * r.height)});
    // Set once the pixels are complete, since paint places the texture by this region.
    region_ = r;
    picture_.repaint();
}

// Draws the last finished texture. It may stem from an earlier view, but region_ belongs to it, so
// it lands at its own place within the picture until the next redraw.
void SpectrumCanvas::paint(QPainter& painter, const QRectF& place, const QRectF& shown) const
{
    if (!region_ || texture_.isNull())
        return;
    const double s = picture_.geometry().scaling();
    // With s 2 and u0 100 the texture starts 200 pixels right of the picture's left edge.
    const QRectF target(place.left() + static_cast<double>(region_->u0) * s,
                        place.top() + static_cast<double>(region_->j0) * s, static_cast<double>(region_->width) * s,
                        static_cast<double>(region_->height) * s);
    const QRectF part = target.intersected(shown);
    if (part.isEmpty())
        return;
    // only the texels that meet the shown part, each a sharp block
    const QRectF source((part.left() - target.left()) / s, (part.top() - target.top()) / s, part.width() / s,
                        part.height() / s);
    // Keeps the changed render hint from reaching what the caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(part, texture_, source);
    painter.restore();
}

// ---- picture ----------------------------------------------------------------

SpectrumPicture::SpectrumPicture(const data_container::DataContainer& dc, spectrum_tileset::SubmitStrip submit,
                                 double scaling, spectrum_tileset::Progress progress, PictureSource source,
                                 std::optional<recording_files::RecordingFiles> recording)
    : source_(std::move(source))
{
    // A recording passed in takes precedence; otherwise it is looked up from the container.
    if (!recording)
        recording = recording_files::of_container(&dc);
    if (!recording || recording->files.empty())
        throw std::invalid_argument("the Spectrum view needs a recording with files");
    if (!dc.sampling_rate_hz || !dc.center_frequency_hz)
        throw std::invalid_argument("the Spectrum view needs the recording's sampling rate and centre frequency");
    // Stays fixed from here on: update_files counts later file lists from the same t0_, so a start
    // that has moved on shows as a larger start_s.
    t0_ = recording->files.front().date;
    // Kept for is_of, which compares a container's rate and centre frequency with it.
    band_ = {*dc.sampling_rate_hz, *dc.center_frequency_hz};
    recording_ = spectrum_geometry::Recording::of_files(recording->files, t0_, *dc.sampling_rate_hz);
    geometry_ = std::make_shared<spectrum_geometry::ViewGeometry>(*dc.center_frequency_hz, *dc.sampling_rate_hz, t0_,
                                                                  recording_.end_s(), scaling);
    // submit_, progress_ and the whole job_base_ have to be set before tile_set below, which hands
    // them to the new set; job_base_ in turn needs geometry_ for f0.
    submit_ = std::move(submit);
    progress_ = std::move(progress);
    job_base_.file_format = recording->file_format.value_or("");
    // Missing settings become an empty object, so jobs don't get a null.
    job_base_.advanced_settings = dc.advanced_settings.is_null() ? spectrum_worker::Record::object() : dc.advanced_settings;
    job_base_.sampling_rate_hz = *dc.sampling_rate_hz;
    job_base_.center_hz = *dc.center_frequency_hz;
    job_base_.f0 = geometry_->f0();
    const std::string read_mode = dc.num_iq_channels == 2 ? dc.iq_channel_selection : "a";
    auto channels = tile_set(spectrum_tileset::ChannelsSource{read_mode});
    // Taken before the unique_ptr moves into the map; the move doesn't change the set's address.
    tiles_ = channels.get();
    sets_.emplace(CHANNELS, std::move(channels));
    tiles_->activate();
    poll_while_running();
}

SpectrumPicture::~SpectrumPicture()
{
    // An owner may already have closed the picture.
    if (!closed_)
        close();
}

std::unique_ptr<TileSet> SpectrumPicture::tile_set(Source source, std::int64_t budget_bytes)
{
    return std::make_unique<TileSet>(std::move(source), *geometry_, recording_, submit_, job_base_, progress_,
                                     budget_bytes);
}

// Null when the key has no set yet, as for COMBINED before tiles_for has first been asked for it.
TileSet* SpectrumPicture::tile_set(std::string_view key)
{
    const auto it = sets_.find(key);
    return it == sets_.end() ? nullptr : it->second.get();
}

TileSet& SpectrumPicture::tiles_for(const std::string& iq_channel_selection)
{
    if (iq_channel_selection != COMBINED)
        return *sets_.at(CHANNELS);
    // The combined set is made at its first use, with the weights known by then and a cache budget
    // of its own, and is then kept beside the channels set.
    auto& set = sets_[std::string(COMBINED)];
    if (!set)
        set = tile_set(spectrum_tileset::CombinedSource{weights_}, COMBINED_BUDGET_BYTES);
    return *set;
}

bool SpectrumPicture::is_of(const PictureSource& source, const data_container::DataContainer& dc) const
{
    // NAN differs from every number, itself included, so a container without a rate or centre
    // frequency doesn't match.
    if (std::pair(dc.sampling_rate_hz.value_or(NAN), dc.center_frequency_hz.value_or(NAN)) != band_)
        return false;
    // An unset source doesn't match either, even when source_ is unset too: two unknown sources
    // need not be the same recording.
    return !std::holds_alternative<std::monostate>(source) && source == source_;
}

void SpectrumPicture::follow(RecordingSource recording_source, std::function<void()> on_changed)
{
    follow_source_ = std::move(recording_source);
    on_changed_ = std::move(on_changed);
    // A running clock is kept; its ticks call follow_source_ afresh and so use the new source.
    if (!follow_clock_.is_pending() && !closed_)
        follow_clock_ = Clock::instance().schedule_interval([this](double) { follow_tick(); }, FOLLOW_SECONDS);
}

void SpectrumPicture::follow_tick()
{
    const auto recording = follow_source_();
    // No answer leaves the files as they were.
    if (!recording)
        return;
    if (update_files(recording->files) && on_changed_)
        on_changed_();
}

bool SpectrumPicture::update_files(const std::vector<recording_files::FileEntry>& files)
{
    auto recording = spectrum_geometry::Recording::of_files(files, t0_, geometry_->sampling_rate_hz());
    // Read before recording_ is replaced, as both ends are compared below.
    const double old_start = recording_.start_s(), old_end = recording_.end_s();
    recording_ = std::move(recording);
    // All sets are told, not just the active one, so a later switch finds the current files.
    for (auto& [key, set] : sets_)
        set->set_recording(recording_);
    bool changed = false;
    // The oldest files are gone, so the tiles before the new start are dropped from every cache.
    if (recording_.start_s() > old_start) {
        for (auto& [key, set] : sets_)
            set->cache().drop_before(recording_.start_s());
        changed = true;
    }
    // The geometry only grows; an end that moves back leaves it as it is.
    if (recording_.end_s() > old_end) {
        // the canvases take their new height from the grown geometry
        geometry_->grow(recording_.end_s());
        changed = true;
    }
    if (changed) {
        queue_base();
        redraw_shown();
    }
    return changed;
}

void SpectrumPicture::set_combiner_weights(std::pair<std::complex<double>, std::complex<double>> weights,
                                           double settle_seconds)
{
    // Kept even when no combined set exists, since tiles_for makes that set from weights_.
    weights_ = weights;
    // Each call starts the wait anew, so weights that keep changing lead to new tiles only once
    // they have rested for settle_seconds.
    settle_event_.cancel();
    settle_event_ = {};
    TileSet* combined = tile_set(COMBINED);
    if (!combined || closed_)
        return;
    // The weights are back at those the set already uses, so the cancelled change needs no
    // successor.
    if (spectrum_tileset::key_of(combined->source()) == spectrum_tileset::CombinedSource{weights_}.key())
        return;
    settle_event_ = Clock::instance().schedule_once([this](double) { diversity_settled(); }, settle_seconds);
}

void SpectrumPicture::diversity_settled()
{
    settle_event_ = {};
    // Not checked for null: the event is scheduled only once the combined set exists, and entries
    // stay in sets_.
    TileSet* combined = tile_set(COMBINED);
    combined->set_source(spectrum_tileset::CombinedSource{weights_});
    // A set that isn't active needs no tiles now; set_style requests them when it switches to it.
    if (combined == tiles_) {
        poll_while_running();
        request_shown();
    }
}

void SpectrumPicture::set_on_screen(bool on_screen)
{
    if (closed_)
        return;
    if (!on_screen) {
        // The polling clock isn't cancelled here; poll ends it itself once no set is running.
        tiles_->stop();
        follow_clock_.cancel();
        follow_clock_ = {};
        // With no shown canvas, arriving tiles cause no redraws or requests until view_changed
        // names one again.
        shown_ = nullptr;
        return;
    }
    if (follow_source_) {
        // Catches up at once with files that came while the picture was off screen, instead of
        // waiting for the first tick.
        if (const auto recording = follow_source_())
            update_files(recording->files);
        if (!follow_clock_.is_pending())
            follow_clock_ = Clock::instance().schedule_interval([this](double) { follow_tick(); }, FOLLOW_SECONDS);
    }
    tiles_->activate();
    poll_while_running();
}

void SpectrumPicture::close()
{
    // The clocks and the canvases' redraws go first, as their callbacks use the picture. Nothing
    // sets closed_ back, so a closed picture can't be reopened.
    clock_.cancel();
    follow_clock_.cancel();
    settle_event_.cancel();
    clock_ = {};
    follow_clock_ = {};
    settle_event_ = {};
    for (auto& [pair, canvas] : canvases_)
        canvas->cancel_redraw();
    shown_ = nullptr;
    for (auto& [key, set] : sets_)
        set->stop();
    composed_ = {};
    closed_ = true;
}

void SpectrumPicture::request(const Level& level, const std::vector<TileIndex>& tiles)
{
    if (closed_)
        return;
    tiles_->request(level, tiles);
    // The request may have given an idle set work, and its answers are collected only by polling.
    poll_while_running();
}

void SpectrumPicture::queue_base()
{
    tiles_->queue_base();
    poll_while_running();
}

// To be called after anything that may start work in a set. It does nothing when the clock already
// ticks or no set is running.
void SpectrumPicture::poll_while_running()
{
    if (closed_ || clock_.is_pending())
        return;
    if (std::any_of(sets_.begin(), sets_.end(), [](const auto& s) { return s.second->running(); }))
        clock_ = Clock::instance().schedule_interval([this](double) { poll(); }, POLL_SECONDS);
}

void SpectrumPicture::poll()
{
    // The loop runs over copied pointers, so it doesn't depend on sets_ staying unchanged while
    // the answers are handled.
    std::vector<TileSet*> snapshot;
    for (auto& [key, set] : sets_)
        snapshot.push_back(set.get());
    for (TileSet* set : snapshot) {
        const auto answer = set->poll();
        // Inactive sets are polled as well, but only the active one affects the screen.
        if (set != tiles_)
            continue;
        if (answer.arrived)
            redraw_shown();
        if (answer.stale)
            request_shown();
    }
    // Checked after the loop, because request_shown may have started new work that still needs the
    // clock.
    if (clock_.is_pending() &&
        std::none_of(sets_.begin(), sets_.end(), [](const auto& s) { return s.second->running(); })) {
        clock_.cancel();
        clock_ = {};
    }
}

void SpectrumPicture::request_shown()
{
    if (shown_)
        shown_->request_tiles();
}

void SpectrumPicture::redraw_shown()
{
    if (shown_)
        shown_->redraw_later();
}

void SpectrumPicture::set_style(const info_data::ViewSettings& view, const std::string& iq_channel_selection,
                                const data_container::DataContainer& dc)
{
    TileSet& tiles = tiles_for(iq_channel_selection);
    // Built before anything is switched, so if it throws, the active set and the former style stay
    // in use.
    Style style(view, iq_channel_selection, dc, tiles.source());
    if (&tiles != tiles_) {
        // The former set stops before the new one starts, and the shown canvas requests its tiles
        // again, now from the new set.
        tiles_->stop();
        tiles_ = &tiles;
        tiles_->activate();
        poll_while_running();
        request_shown();
    }
    style_ = std::move(style);
    // The redraw is delayed, so it sees the new set and the new style together.
    redraw_shown();
}

const std::vector<double>& SpectrumPicture::zoom_levels_x() const
{
    // Worked out at each call, as the geometry can grow. The reference returned is to a member
    // that the next call overwrites.
    zoom_levels_x_ = geometry_->zoom_levels_x();
    return zoom_levels_x_;
}

const std::vector<double>& SpectrumPicture::zoom_levels_y() const
{
    zoom_levels_y_ = geometry_->zoom_levels_y();
    return zoom_levels_y_;
}

SpectrumCanvas* SpectrumPicture::image(double zoom_x, double zoom_y)
{
    // One canvas for each exact zoom pair, made at first use and kept, so the pointer holds for
    // the life of the picture.
    auto& slot = canvases_[{zoom_x, zoom_y}];
    if (!slot)
        slot = std::make_unique<SpectrumCanvas>(*this, zoom_x, zoom_y);
    return slot.get();
}

void SpectrumPicture::view_changed(overview_picture::Image* image, QPointF position, QSize view_size)
{
    if (closed_)
        return;
    // Found by address, so an image that isn't one of this picture's canvases is ignored.
    const auto it = std::find_if(canvases_.begin(), canvases_.end(),
                                 [image](const auto& c) { return c.second.get() == image; });
    if (it == canvases_.end())
        return;
    // The canvas shown before needs no notice: its pending redraw returns when it finds itself no
    // longer shown.
    shown_ = it->second.get();
    shown_->view_changed(position, view_size);
}

void SpectrumPicture::set_repaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }

void SpectrumPicture::repaint() const
{
    // Until set_repaint has been called, a repaint does nothing.
    if (repaint_)
        repaint_();
}

double SpectrumPicture::player_marker_zoom(double /*zoom_x*/, double /*default_zoom_x*/) const
{
    // The same for every zoom, so both arguments go unused.
    return geometry_->scaling();
}

std::optional<overview_picture::Radii> SpectrumPicture::player_marker_donut(double passband_reach_hz,
                                                                            double zoom_x) const
{
    return geometry_->player_marker_radii(passband_reach_hz, zoom_x);
}

std::optional<overview_picture::ZoomPair> SpectrumPicture::initial_zoom() const
{
    // Both axes start at the geometry's scaling.
    return overview_picture::ZoomPair{geometry_->scaling(), geometry_->scaling()};
}

} // namespace spectrum_picture
