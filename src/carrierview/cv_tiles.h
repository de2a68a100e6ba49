// The on-screen pictures of a carrier view, one per y zoom level and
// picture width, each a grid of textures. Views are drawn in parts of rows
// that carry everything they need (so a part drawn in a pool worker equals
// one drawn here), and grow by drawing only the new rows and the context
// rows before them again.
#pragma once

#include "carrierview/cv_compose.h"
#include "carrierview/cv_diversity.h"
#include "carrierview/cv_rows.h"
#include "overview/tiled_image.h"
#include "runtime/multiprocessing_pool.h"

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cv_tiles {

using cv_compose::DateTime;

inline constexpr std::array<int, 3> ZOOM_LEVELS{1, 2, 3};
inline constexpr std::array<int, 3> NARROWING{8, 4, 2};
inline constexpr std::array<double, 6> ZOOM_LEVELS_X{0.125, 0.25, 0.5, 1, 2, 3};
inline constexpr std::size_t MAX_ZOOM_Y_PIXELS = 33554432;
inline constexpr std::size_t COMPOSE_ROWS = 1024;
inline constexpr std::size_t POOL_ROWS = 256;
inline constexpr std::size_t PARTS_PER_WORKER = 2;
// Name of the pool job that draws one part.
inline constexpr const char* DRAW_PART_JOB = "cv_tiles.draw_part";

// (columns per pixel, zoom_y)
using Key = std::pair<int, int>;

// What a part is drawn from: rows as they are, or rows its worker combines
// from the view's diversity data (`computed`).
using RowSource = std::variant<cv_compose::ChannelsSource, cv_diversity::CombinedSource>;
// The rows a view's pictures are drawn from: the stored rows, or those rows
// as a diversity setting combines them.
using ViewRows =
    std::variant<std::shared_ptr<const cv_rows::CarrierViewRows>, std::shared_ptr<cv_diversity::CombinedView>>;

// One stretch of rows with everything needed to draw it alone.
struct Part {
    RowSource source;  // rows master_start .. min(end, stop + context)
    std::size_t master_start = 0;
    std::size_t start = 0;
    std::size_t stop = 0;
    std::vector<DateTime> dates;  // rows max(0, start - 1) .. stop
    cv_compose::Style style;
    std::vector<Key> keys;
};

// RGB lines of a part per picture: (stop - start) x zoom_y lines each.
using Lines = std::map<Key, cv_compose::Image>;

struct DrawnPart {
    Lines lines;
    // Rows start..stop of what a computing source computed, one Channel per
    // channel drawn; empty for rows drawn as they are.
    std::vector<cv_compose::Channel> drawn;
};

DrawnPart draw_part(const Part& part);
// A part and what was drawn of it as records for the pool, and back.
json_value::Json part_record(const Part& part);
Part part_of(const json_value::Json& record);
json_value::Json lines_record(const Lines& lines);
Lines lines_of(const json_value::Json& record);
json_value::Json drawn_record(const DrawnPart& drawn);
DrawnPart drawn_of(const json_value::Json& record);

// Level grids in the order they were made.
using Grids = std::vector<std::pair<Key, std::unique_ptr<tiled_image::TileGrid>>>;
// Writes a part's lines into every grid at the part's rows.
void _put(Grids& grids, const Part& part, const Lines& lines);
// Throws record_reader::WrongShape unless `drawn` holds the lines of every
// grid at `part`'s rows, and the rows a worker combined follow those of
// `combined` (when there is one) in its width.
void check_drawn(const DrawnPart& drawn, const Part& part, const Grids& grids,
                 const cv_diversity::CombinedView* combined);

// Draws parts in the shared pool, a bounded number in flight, and puts them
// into the grids strictly in row order; the rows its workers combined go to
// `combined` in that order.
class _PoolDrawing {
public:
    _PoolDrawing(multiprocessing_pool::Pool& pool, std::deque<Part> parts, Grids& grids,
                 cv_diversity::CombinedView* combined = nullptr);
    // Puts the parts that came back; whether all are in. Throws the error
    // of a part that failed in its worker (multiprocessing_pool::JobError).
    bool poll();
    std::size_t most_running() const { return _most_running; }
    std::size_t running() const { return _running.size(); }

private:
    void _hand_out();

    multiprocessing_pool::Pool& _pool;
    std::deque<Part> _parts;
    std::deque<std::pair<Part, multiprocessing_pool::AsyncResult>> _running;
    Grids& _grids;
    cv_diversity::CombinedView* _combined;
    std::size_t _most_running;
};

// Columns of the view one pixel of an x zoom level is made of.
int _columns_per_pixel(double zoom_x);

class CarrierViewTiles {
public:
    // Draws the rows there are: here, or given `pool`, in the pool (then
    // poll() until it answers true).
    CarrierViewTiles(ViewRows rows, std::string iq_channel_selection, cv_compose::Style style,
                     multiprocessing_pool::Pool* pool = nullptr);

    std::size_t size() const { return _drawn; }
    bool drawing() const { return _pool_drawing != nullptr; }
    bool poll();
    void cancel() { _pool_drawing.reset(); }
    // Draws rows gained since the last drawing; how many.
    std::size_t grow();
    // One zoom level at this moment (zoom_x of ZOOM_LEVELS_X, zoom_y of
    // ZOOM_LEVELS), sized for base_frequency_zoom.
    std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, int zoom_y, double base_frequency_zoom);
    // The picture and display size of that level.
    std::pair<tiled_image::Picture, QSizeF> picture(double zoom_x, int zoom_y, double base_frequency_zoom);
    bool has_level(Key key) const;

private:
    std::size_t _draw_new_rows(multiprocessing_pool::Pool* pool);
    std::size_t _pixels(int columns) const;
    bool _within_budget(int columns, int zoom_y, std::size_t total) const;
    std::unique_ptr<tiled_image::TileGrid> _new_grid(int columns, int zoom_y, std::size_t total) const;
    // The source of rows master_start..master_stop of a part.
    using SourceOf = std::function<RowSource(std::size_t master_start, std::size_t master_stop)>;
    // Rows start..stop of a drawing of the view's first `end` rows.
    Part _part(const Grids& grids, std::size_t start, std::size_t stop, std::size_t end, const SourceOf& source) const;
    std::deque<Part> _parts(const Grids& grids, std::size_t first, std::size_t end, std::size_t rows_per_part,
                            const SourceOf& source) const;
    void _draw(Grids& grids, std::size_t first, std::size_t end);
    tiled_image::TileGrid* _grid(int columns, int zoom_y);

    ViewRows _rows;
    std::string _iq_channel_selection;
    cv_compose::Style _style;
    std::optional<std::size_t> _width;
    Grids _grids;
    std::size_t _drawn = 0;
    std::unique_ptr<_PoolDrawing> _pool_drawing;
    std::size_t _pool_rows = 0;
};

}  // namespace cv_tiles
