/*
 * Turns the rows of a carrier view into texture grids, one per pair of columns a pixel and zoom_y.
 * CarrierViewTiles cuts the rows into self-contained Parts, draw_part makes RGB lines of a Part
 * for its keys, and _put writes them into the grids at the part's rows. In a pool drawing the Part
 * and its result cross to the worker and back as records, and _PoolDrawing checks them and places
 * them in row order. _drawn counts the finished rows: it moves only after a drawing is complete,
 * and growth waits while a pool drawing is under way, so poll() has to be called until it answers
 * true.
 */
#include "carrierview/cv_tiles.h"

#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace cv_tiles {

namespace {

namespace rr = record_reader;

using Json = json_value::Json;
using cv_compose::Channel;
using cv_compose::Image;
using cv_compose::RESIZE_CONTEXT_ROWS;

// A count of a drawing's rows, columns or lines: far below what a product
// of two of them could overflow.
std::size_t count_of(const Json& v, const char* what)
{
    return static_cast<std::size_t>(rr::integer(v, what, 0, std::int64_t{1} << 24));
}

// The values go out as they lie in memory, so both ends need the same byte order and element size.
// The element type is not recorded; the caller of unblob has to name the same one.
template <typename T>
Json blob(const T* data, std::size_t count)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return Json::binary(std::vector<std::uint8_t>(bytes, bytes + count * sizeof(T)));
}

// The length is checked before the copy: `count` comes from other fields of the record, and the
// bytes must match it exactly. 256 floats need 1024 bytes, for example.
template <typename T>
std::vector<T> unblob(const Json& value, std::size_t count)
{
    if (!value.is_binary())
        throw rr::WrongShape("a drawing part's rows are no bytes");
    const auto& bytes = value.get_binary();
    if (bytes.size() != count * sizeof(T))
        throw record_reader::WrongShape("a drawing part's rows do not fill it");
    std::vector<T> out(count);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Rows are fetched one by one through the channel's accessors and packed without gaps, so the
// record holds just this channel's rows, numbered from 0.
Json channel_record(const Channel& c)
{
    std::vector<std::uint8_t> grey(c.rows * c.width);
    for (std::size_t r = 0; r < c.rows; ++r)
        std::memcpy(grey.data() + r * c.width, c.grey(r), c.width);
    std::vector<float> snr(c.rows);
    std::vector<std::int32_t> peaks(c.rows);
    for (std::size_t r = 0; r < c.rows; ++r) {
        snr[r] = c.snr(r);
        peaks[r] = c.max_index(r);
    }
    return {{"rows", c.rows},
            {"width", c.width},
            {"grey", Json::binary(std::move(grey))},
            {"snr", blob(snr.data(), snr.size())},
            {"max_index", blob(peaks.data(), peaks.size())}};
}

// Rows and width are read first because they fix the length each blob must have: 256 rows of 1000
// pixels need 256000 grey bytes, 256 SNR factors and 256 peaks.
Channel channel_of(const Json& c)
{
    const auto field = [&](const char* key) -> const Json& { return rr::member(c, key, key); };
    const std::size_t rows = count_of(field("rows"), "rows"), width = count_of(field("width"), "width");
    return Channel::of(unblob<std::uint8_t>(field("grey"), rows * width), width, unblob<float>(field("snr"), rows),
                       unblob<std::int32_t>(field("max_index"), rows));
}

// The worker's side of a pool drawing: the record _hand_out submitted comes in, and the one poll()
// reads with drawn_of goes out.
Json run_draw_part(const Json& args) { return drawn_record(draw_part(part_of(args))); }

// Calls f with the view's rows object.
template <typename F>
decltype(auto) with_rows(const ViewRows& rows, F&& f)
{
    // The held pointer is dereferenced without a check, so a view must be given a rows object. `f`
    // has to compile for both kinds of rows, with the same return type.
    return std::visit([&](const auto& held) -> decltype(auto) { return f(*held); }, rows);
}

// Constructed during static initialisation, which ties the job name that _hand_out submits to
// run_draw_part without a call from elsewhere.
const multiprocessing_pool::JobRegistration draw_part_registration(DRAW_PART_JOB, &run_draw_part);

}  // namespace

// Composes the part's rows, context included, into one full-width picture, narrows that once per
// columns value and finishes it once per key. It reads nothing but the part, so the result is the
// same in whichever process it runs.
DrawnPart draw_part(const Part& part)
{
    const auto [channels, computed] = std::visit(
        [](const auto& source) {
            return std::pair<std::vector<Channel>, bool>(source.channels(), std::decay_t<decltype(source)>::computed);
        },
        part.source);
    const Image master = cv_compose::master_rgba(channels, part.style);
    // The part's dates begin one row before `start`, except at row 0, which has none before it.
    // For start 256 the first date is that of row 255; _part fills the list by the same rule.
    const std::size_t first_date = part.start > 0 ? part.start - 1 : 0;
    const auto dates = cv_compose::dates_of(part.dates, first_date);
    std::map<int, Image> narrowed;
    Lines lines;
    for (const auto& [columns, zoom_y] : part.keys) {
        auto it = narrowed.find(columns);
        if (it == narrowed.end()) {
            Image storage;
            const Image& n = cv_compose::narrow(master, static_cast<std::size_t>(columns), storage);
            // narrow answers with a reference either to `master` itself or to the picture it left
            // in `storage`. The address tells which: the master is copied because other keys still
            // need it, while `storage` can be moved.
            it = narrowed.emplace(columns, &n == &master ? master : std::move(storage)).first;
        }
        // start and stop count rows of the whole view, whereas the picture's first row is
        // master_start. finish needs all three to leave the context rows out.
        lines[{columns, zoom_y}] =
            cv_compose::finish(it->second, dates, zoom_y, std::nullopt, part.start, part.stop, part.master_start);
    }
    DrawnPart out{std::move(lines), {}};
    // The channels count from master_start, so the part's own rows are found by subtracting it:
    // with master_start 250, rows 256..512 are the channel's rows 6..262.
    if (computed)  // the context rows around start..stop are not handed back
        out.drawn = cv_compose::ChannelsSource::of(channels, part.start - part.master_start,
                                                   part.stop - part.master_start)
                        .rows;
    return out;
}

// A combining source travels as its own record and the worker does the combining; plain rows
// travel as packed channels. The member's name, "combined" or "channels", is what part_of tells
// them apart by.
Json part_record(const Part& part)
{
    Json source;
    if (const auto* combined = std::get_if<cv_diversity::CombinedSource>(&part.source)) {
        source = {{"combined", cv_diversity::source_record(*combined)}};
    } else {
        Json channels = Json::array();
        for (const Channel& c : std::get<cv_compose::ChannelsSource>(part.source).channels())
            channels.push_back(channel_record(c));
        source = {{"channels", std::move(channels)}};
    }
    Json colors = Json::array();
    for (const auto& [signal, highlight] : part.style.colors)
        colors.push_back({signal, highlight});
    Json dates = Json::array();
    // The bare tick count is written and part_of reads it as microseconds, so DateTime has to keep
    // a microsecond tick.
    for (const DateTime d : part.dates)
        dates.push_back(d.time_since_epoch().count());
    Json keys = Json::array();
    for (const auto& [columns, zoom_y] : part.keys)
        keys.push_back({columns, zoom_y});
    return {{"source", std::move(source)},
            {"master_start", part.master_start},
            {"start", part.start},
            {"stop", part.stop},
            {"dates", dates},
            {"colors", colors},
            {"contrast_lut", part.style.contrast_lut ? blob(part.style.contrast_lut->data(), 256) : Json()},
            {"enable_snr", part.style.enable_snr},
            {"marker_width", part.style.marker_width},
            {"keys", keys}};
}

// The inverse of part_record. The two must change together, as member names, element types and the
// order within pairs are agreed only between them.
Part part_of(const Json& record)
{
    Part part;
    const Json& source = record.at("source");
    if (source.contains("combined")) {
        part.source = cv_diversity::source_of(source.at("combined"));
    } else {
        cv_compose::ChannelsSource channels;
        for (const Json& c : source.at("channels"))
            channels.rows.push_back(channel_of(c));
        part.source = std::move(channels);
    }
    part.master_start = record.at("master_start").get<std::size_t>();
    part.start = record.at("start").get<std::size_t>();
    part.stop = record.at("stop").get<std::size_t>();
    for (const Json& d : record.at("dates"))
        part.dates.push_back(DateTime(std::chrono::microseconds(d.get<std::int64_t>())));
    for (const Json& pair : record.at("colors"))
        part.style.colors.emplace_back(pair.at(0).get<cv_compose::Rgb>(), pair.at(1).get<cv_compose::Rgb>());
    // Null stands for a style without a table and leaves the optional empty. A table that is there
    // must be exactly 256 bytes, or unblob throws.
    if (!record.at("contrast_lut").is_null()) {
        const auto lut = unblob<std::uint8_t>(record.at("contrast_lut"), 256);
        part.style.contrast_lut.emplace();
        std::copy(lut.begin(), lut.end(), part.style.contrast_lut->begin());
    }
    part.style.enable_snr = record.at("enable_snr").get<bool>();
    part.style.marker_width = record.at("marker_width").get<int>();
    for (const Json& key : record.at("keys"))
        part.keys.emplace_back(key.at(0).get<int>(), key.at(1).get<int>());
    return part;
}

Json lines_record(const Lines& lines)
{
    Json out = Json::array();
    for (const auto& [key, image] : lines)
        out.push_back({{"key", {key.first, key.second}},
                       {"width", image.width},
                       {"height", image.height},
                       {"pixels", Json::binary(image.pixels)}});
    return out;
}

// Every size is checked against the pixels before an image is accepted, and both numbers of a key
// must be at least 1. If a key is listed twice, the later image replaces the earlier one.
Lines lines_of(const Json& record)
{
    Lines lines;
    if (!record.is_array())
        throw rr::WrongShape("a drawing part's lines are no list");
    for (const Json& item : record) {
        const auto field = [&](const char* key) -> const Json& { return rr::member(item, key, key); };
        Image image;
        image.width = count_of(field("width"), "width");
        image.height = count_of(field("height"), "height");
        // The channel count is not in the record: lines are always RGB, so 100 x 512 pixels must
        // come with 153600 bytes.
        image.channels = 3;
        image.pixels = unblob<std::uint8_t>(field("pixels"), image.width * image.height * 3);
        const Json& key = field("key");
        const auto level = [&](std::size_t i, const char* what) {
            return int(rr::integer(rr::element(key, i, what), what, 1, std::numeric_limits<int>::max()));
        };
        lines[{level(0, "columns a pixel"), level(1, "lines a row")}] = std::move(image);
    }
    return lines;
}

Json drawn_record(const DrawnPart& drawn)
{
    Json channels = Json::array();
    for (const Channel& c : drawn.drawn)
        channels.push_back(channel_record(c));
    return {{"lines", lines_record(drawn.lines)}, {"drawn", std::move(channels)}};
}

DrawnPart drawn_of(const Json& record)
{
    DrawnPart drawn{lines_of(rr::member(record, "lines", "lines")), {}};
    const Json& channels = rr::member(record, "drawn", "drawn rows");
    if (!channels.is_array())
        throw rr::WrongShape("a drawing part's rows are no list");
    for (const Json& c : channels)
        drawn.drawn.push_back(channel_of(c));
    return drawn;
}

// Runs before anything of the part is stored, so a part that fails leaves the grids and the
// combined view as they were. Lines for a key without a grid are ignored, just as _put ignores
// them.
void check_drawn(const DrawnPart& drawn, const Part& part, const Grids& grids,
                 const cv_diversity::CombinedView* combined)
{
    const std::size_t rows = part.stop - part.start;
    for (const auto& [key, grid] : grids) {
        const auto it = drawn.lines.find(key);
        if (it == drawn.lines.end())
            throw rr::WrongShape(fmt::format("a drawn part without its lines at {} columns a pixel, {} lines a row",
                                             key.first, key.second));
        const Image& image = it->second;
        // Each row takes zoom_y lines: a part of 256 rows at zoom_y 3 must be 768 lines high and
        // as wide as its grid.
        if (image.width != static_cast<std::size_t>(grid->width()) ||
            image.height != rows * static_cast<std::size_t>(key.second))
            throw rr::WrongShape(fmt::format("drawn lines of {} x {} for {} x {}", image.width, image.height,
                                             grid->width(), rows * static_cast<std::size_t>(key.second)));
    }
    if (!combined || drawn.drawn.empty())
        return;
    const Channel& c = drawn.drawn.front();
    // Combined rows can only be added at the end, so the part must start where the combined view
    // stops at present. The width is not compared for a part without rows.
    if (part.start != combined->combined() || c.rows != rows || (rows > 0 && c.width != combined->width()))
        throw rr::WrongShape(fmt::format("combined rows {}..{}, {} wide, after {} of {} wide", part.start,
                                         part.start + c.rows, c.width, combined->combined(), combined->width()));
}

void _put(Grids& grids, const Part& part, const Lines& lines)
{
    for (auto& [key, grid] : grids) {
        const Image& image = lines.at(key);
        grid->replace_from(static_cast<int>(part.start) * key.second, image.pixels, static_cast<int>(image.height),
                           static_cast<int>(image.width));
    }
}

// Keeps references to the pool, the grids and the combined view, so all of them must outlive the
// drawing. Four processes allow 8 parts in flight; a pool reporting no processes still gets 2.
_PoolDrawing::_PoolDrawing(multiprocessing_pool::Pool& pool, std::deque<Part> parts, Grids& grids,
                           cv_diversity::CombinedView* combined)
    : _pool(pool), _parts(std::move(parts)), _grids(grids), _combined(combined),
      _most_running(static_cast<std::size_t>(std::max(1, pool.processes())) * PARTS_PER_WORKER)
{
    _hand_out();
}

void _PoolDrawing::_hand_out()
{
    while (!_parts.empty() && _running.size() < _most_running) {
        Part part = std::move(_parts.front());
        _parts.pop_front();
        // The record is built only now, so packed copies of rows exist for the parts in flight and
        // not for the whole queue. The Part itself is kept beside its result because poll() needs
        // its rows and start to check and place the lines.
        auto result = _pool.submit({DRAW_PART_JOB, part_record(part)});
        _running.emplace_back(std::move(part), std::move(result));
    }
}

// Only the oldest part in flight is looked at. A later one that finished sooner waits in the
// queue, because add_combined needs the rows without gaps. Never blocks on a part that is not
// ready.
bool _PoolDrawing::poll()
{
    while (!_running.empty() && _running.front().second.ready()) {
        auto [part, result] = std::move(_running.front());
        // Taken off the queue before its result is read, so a part that failed throws once and is
        // not met again by the next poll().
        _running.pop_front();
        const auto record = result.get_nowait();  // throws the part's failure
        const Part& drawn_part = part;
        record_reader::take("Carrier view drawing", [&] {
            const DrawnPart drawn = drawn_of(*record);
            check_drawn(drawn, drawn_part, _grids, _combined);
            _put(_grids, drawn_part, drawn.lines);
            if (_combined && !drawn.drawn.empty())
                _combined->add_combined(drawn_part.start, drawn.drawn.front());
        });
        // Refills after each part put, so workers get new parts while further results are still
        // being placed.
        _hand_out();
    }
    return _parts.empty() && _running.empty();
}

// Zooms 0.125, 0.25 and 0.5 give 8, 4 and 2 columns. From 1 upwards it is one column a pixel, so
// zooms 1, 2 and 3 share a grid and differ only in the display size picture() gives.
int _columns_per_pixel(double zoom_x)
{
    if (zoom_x < 1)
        return static_cast<int>(std::nearbyint(1.0 / zoom_x));
    return 1;
}

// Without a pool all rows are drawn on return. With one, size() stays 0 until poll() answers true.
CarrierViewTiles::CarrierViewTiles(ViewRows rows, std::string iq_channel_selection, cv_compose::Style style,
                                   multiprocessing_pool::Pool* pool)
    : _rows(std::move(rows)), _iq_channel_selection(std::move(iq_channel_selection)), _style(std::move(style))
{
    _draw_new_rows(pool);
}

bool CarrierViewTiles::poll()
{
    if (!_pool_drawing)
        return true;
    if (!_pool_drawing->poll())
        return false;
    // The order matters: grow() does nothing while a pool drawing is held, and it starts from
    // _drawn. It then draws here the rows that were added while the pool was at work.
    _pool_drawing.reset();
    _drawn = _pool_rows;
    grow();
    return true;
}

std::size_t CarrierViewTiles::grow() { return _draw_new_rows(nullptr); }

// Rounds up, so leftover columns get a pixel of their own: 1001 columns at 8 a pixel make 126
// pixels. Before the first rows the answer is 0.
std::size_t CarrierViewTiles::_pixels(int columns) const
{
    const auto c = static_cast<std::size_t>(columns);
    return (_width.value_or(0) + c - 1) / c;
}

// The first y zoom level passes at any size, which gives picture() a level to fall back on. For
// others the limit depends on the row count: 2000 pixels wide at zoom_y 3, 5592 rows fit and 5593
// do not.
bool CarrierViewTiles::_within_budget(int columns, int zoom_y, std::size_t total) const
{
    if (zoom_y == ZOOM_LEVELS[0])
        return true;
    return _pixels(columns) * total * static_cast<std::size_t>(zoom_y) <= MAX_ZOOM_Y_PIXELS;
}

std::unique_ptr<tiled_image::TileGrid> CarrierViewTiles::_new_grid(int columns, int zoom_y, std::size_t total) const
{
    return std::make_unique<tiled_image::TileGrid>(static_cast<int>(_pixels(columns)), 1, false,
                                                   static_cast<int>(total) * zoom_y);
}

// Adds up to RESIZE_CONTEXT_ROWS rows on each side, cut off at row 0 and at `end`, so that
// resizing near the part's edges sees its neighbours. Dates are copied, as the part may be drawn
// after the rows have grown: rows 256..512 carry 257 dates, from row 255 on.
Part CarrierViewTiles::_part(const Grids& grids, std::size_t start, std::size_t stop, std::size_t end,
                             const SourceOf& source) const
{
    const auto dates = with_rows(_rows, [](const auto& rows) { return rows.dates(); });
    Part part;
    part.start = start;
    part.stop = stop;
    part.master_start = start > RESIZE_CONTEXT_ROWS ? start - RESIZE_CONTEXT_ROWS : 0;
    part.source = source(part.master_start, std::min(end, stop + RESIZE_CONTEXT_ROWS));
    part.dates.assign(dates.begin() + static_cast<std::ptrdiff_t>(start > 0 ? start - 1 : 0),
                      dates.begin() + static_cast<std::ptrdiff_t>(stop));
    part.style = _style;
    for (const auto& [key, grid] : grids)
        part.keys.push_back(key);
    return part;
}

// The last part takes what is left: 600 rows in parts of 256 become 0..256, 256..512 and 512..600.
// The source is called for every part here, before any is drawn.
std::deque<Part> CarrierViewTiles::_parts(const Grids& grids, std::size_t first, std::size_t end,
                                          std::size_t rows_per_part, const SourceOf& source) const
{
    std::deque<Part> parts;
    for (std::size_t start = first; start < end; start += rows_per_part)
        parts.push_back(_part(grids, start, std::min(end, start + rows_per_part), end, source));
    return parts;
}

void CarrierViewTiles::_draw(Grids& grids, std::size_t first, std::size_t end)
{
    // Fetched once and shared by all parts; each part's source only picks its stretch of these
    // channels.
    const auto channels = with_rows(_rows, [&](auto& rows) { return rows.channels(_iq_channel_selection); });
    const SourceOf source = [&](std::size_t start, std::size_t stop) -> RowSource {
        return cv_compose::ChannelsSource::of(channels, start, stop);
    };
    // One part at a time, so only one part's pictures exist at once.
    for (std::size_t start = first; start < end; start += COMPOSE_ROWS) {
        const Part part = _part(grids, start, std::min(end, start + COMPOSE_ROWS), end, source);
        _put(grids, part, draw_part(part).lines);
    }
}

// Answers how many rows were newly drawn here, which is 0 when a pool takes them over. The row
// count is read once, so everything below works on the same `total`.
std::size_t CarrierViewTiles::_draw_new_rows(multiprocessing_pool::Pool* pool)
{
    if (_pool_drawing)
        return 0;
    const std::size_t total = with_rows(_rows, [](const auto& rows) { return rows.size(); });
    if (total <= _drawn)
        return 0;
    const std::size_t count = total - _drawn;
    // The first rows fix the width, and the full-width grids are made at this point only. _grid
    // makes the narrower ones when they are asked for.
    if (!_width) {
        _width = with_rows(_rows, [](const auto& rows) { return rows.width(); });
        for (const int zoom_y : ZOOM_LEVELS)
            if (_within_budget(1, zoom_y, total))
                _grids.emplace_back(Key{1, zoom_y}, _new_grid(1, zoom_y, total));
    }
    // More rows can push a level over the budget. A full-width level dropped here is not made
    // again, and picture() then uses a lower zoom_y stretched to size.
    std::erase_if(_grids, [&](const auto& level) {
        return !_within_budget(level.first.first, level.first.second, total);
    });
    if (pool) {
        const SourceOf source = [&](std::size_t start, std::size_t stop) {
            return with_rows(_rows, [&](const auto& rows) -> RowSource {
                return rows.drawing_source(_iq_channel_selection, start, stop);
            });
        };
        const auto* combined = std::get_if<std::shared_ptr<cv_diversity::CombinedView>>(&_rows);
        _pool_drawing = std::make_unique<_PoolDrawing>(*pool, _parts(_grids, 0, total, POOL_ROWS, source), _grids,
                                                       combined ? combined->get() : nullptr);
        // The view may gain rows while the pool draws, so the count handed out is kept for poll()
        // to take over as _drawn.
        _pool_rows = total;
        return 0;
    }
    // The last rows drawn before were resized with no rows after them. Now that those exist, that
    // stretch is drawn again along with the new rows, or a seam could show where the two drawings
    // meet.
    _draw(_grids, _drawn > RESIZE_CONTEXT_ROWS ? _drawn - RESIZE_CONTEXT_ROWS : 0, total);
    // Set only after _draw returned: if it throws, the rows still count as new and the next grow()
    // draws them again.
    _drawn = total;
    return count;
}

// Finds a level or, for narrowed widths within the budget, draws it on first use. Null means the
// level is over the budget or is a full-width one that was dropped.
tiled_image::TileGrid* CarrierViewTiles::_grid(int columns, int zoom_y)
{
    const Key key{columns, zoom_y};
    const auto held = [&]() -> tiled_image::TileGrid* {
        for (auto& [k, grid] : _grids)
            if (k == key)
                return grid.get();
        return nullptr;
    };
    if (!held() && columns != 1 && _within_budget(columns, zoom_y, _drawn)) {
        // Entered only once drawn: a level whose drawing fails is not there.
        Grids level;
        level.emplace_back(key, _new_grid(columns, zoom_y, _drawn));
        // Covers the rows drawn so far and not those the view may have gained since, so the new
        // level ends at the same row as the others and grow() extends them together.
        _draw(level, 0, _drawn);
        _grids.push_back(std::move(level.front()));
    }
    return held();
}

bool CarrierViewTiles::has_level(Key key) const
{
    return std::any_of(_grids.begin(), _grids.end(), [&](const auto& level) { return level.first == key; });
}

std::pair<tiled_image::Picture, QSizeF> CarrierViewTiles::picture(double zoom_x, int zoom_y, double base_frequency_zoom)
{
    if (!_width)
        return {tiled_image::Picture{}, QSizeF(0, 0)};
    const int columns = _columns_per_pixel(zoom_x);
    const auto position = std::find(ZOOM_LEVELS.begin(), ZOOM_LEVELS.end(), zoom_y);
    if (position == ZOOM_LEVELS.end())
        throw std::invalid_argument(fmt::format("no y zoom level {}", zoom_y));
    // Steps down from the wanted y zoom to the first level that can be had. The break comes before
    // the decrement would pass the beginning of the array.
    for (auto level = position;; --level) {
        if (tiled_image::TileGrid* grid = _grid(columns, *level)) {
            // Narrowing is undone by the factor `columns`: 126 pixels at zoom 0.125 with 8 columns
            // each show 126 wide. The height below uses the zoom_y asked for, so a picture from a
            // lower level is stretched: 6000 rows at zoom_y 3 show 18000 high.
            const double width = static_cast<double>(_pixels(columns)) * zoom_x * columns * base_frequency_zoom;
            return {grid->snapshot(), QSizeF(width, static_cast<double>(_drawn) * zoom_y)};
        }
        if (level == ZOOM_LEVELS.begin())
            break;
    }
    throw std::logic_error("the first y zoom level has no picture");
}

std::unique_ptr<tiled_image::TiledImage> CarrierViewTiles::image(double zoom_x, int zoom_y, double base_frequency_zoom)
{
    auto level = picture(zoom_x, zoom_y, base_frequency_zoom);
    return std::make_unique<tiled_image::TiledImage>(std::move(level.first), level.second.toSize());
}

}  // namespace cv_tiles
