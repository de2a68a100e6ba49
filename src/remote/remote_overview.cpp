/*
 * Turns the PC's overview picture into tiles, scale pieces and a time axis for remote clients, and
 * draws them on a worker thread. model_for builds an OverviewModel, a snapshot of rows, view,
 * markers and left clock, or hands back the previous one while nothing it compares has changed.
 * The model lays out its zoom levels once, and every later request is answered from that layout.
 * TileWorker queues requests as Work closures that share ownership of the model, runs them one
 * after another, and keeps value tables and scale images only for the model it drew last.
 */
#include "remote/remote_overview.h"

#include "base/helpers_dates.h"
#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/debug.h"
#include "overview/overview_widget.h"
#include "remote/remote_png.h"
#include "runtime/runtime_shutdown.h"
#include "window/ostrelaWindow.h"

#include <boost/core/demangle.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

namespace remote_overview {

namespace {

using image_maker::DATAWIDTH_1CH;
using image_maker::DATAWIDTH_NARROW;
using image_maker::ValueTable;

// Hex digest cut to its first digits characters. The model uses it to shorten long keys to ids, so
// equal keys give equal ids.
std::string sha1_hex(const std::string& text, std::size_t digits)
{
    // The buffer has room for the largest digest OpenSSL knows; length says how many bytes were
    // really written, 20 for SHA-1, which makes 40 hex digits before the cut.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr))
        throw std::runtime_error("SHA-1 is not available");
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex.substr(0, digits);
}

// Compact text without line breaks. Invalid UTF-8 is replaced instead of throwing, so a key with
// odd bytes can still be hashed.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A whole number as an integer, so that 10 goes out as 10 and not 10.0.
Json number(double value)
{
    // The limit lies just below 2^53, about 9.007e15, up to which a double holds each whole number
    // exactly. It also keeps the cast within long long: NaN and infinity fail the test and stay
    // doubles.
    if (std::nearbyint(value) == value && std::fabs(value) < 9.0e15)
        return static_cast<long long>(value);
    return value;
}

Json number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

std::string two(long long v) { return fmt::format("{:02d}", v); }

// "+01:00", "-05:30", "+05:45:30" as ISO 8601 writes a UTC offset.
std::string iso_offset(std::chrono::seconds offset)
{
    const long long s = offset.count();
    // The sign is taken off first, so that division and remainder do not carry it into each field:
    // -19800 s becomes 19800, giving 5 and 30, and so "-05:30".
    const long long a = s < 0 ? -s : s;
    std::string text = (s < 0 ? "-" : "+") + two(a / 3600) + ":" + two(a / 60 % 60);
    // Seconds appear only for offsets that are not whole minutes.
    if (a % 60)
        text += ":" + two(a % 60);
    return text;
}

std::string iso_local(std::chrono::local_time<std::chrono::microseconds> local)
{
    // floor, not a truncating cast, keeps times before 1970 on the right day: one second before
    // the epoch falls on 1969-12-31 at 23:59:59, not on 1970-01-01 with a negative time.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{local - day};
    std::string text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                   hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    // The fraction is left out when it is zero and has six digits otherwise, so the length of the
    // text varies.
    if (hms.subseconds().count())
        text += fmt::format(".{:06d}", hms.subseconds().count());
    return text;
}

std::string iso_utc(DateTime date)
{
    // The UTC count is only relabelled as a local time, without any shift, so that iso_local
    // prints the UTC fields; the offset is then always "+00:00".
    return iso_local(std::chrono::local_time<std::chrono::microseconds>(date.time_since_epoch())) +
           iso_offset(std::chrono::seconds(0));
}

// Gives no date for anything but a string and for text that does not parse. Other exceptions pass
// through to the caller.
std::optional<DateTime> date_of(const Json& text)
{
    if (!text.is_string())
        return std::nullopt;
    try {
        return helpers::string_to_date(text.get<std::string>());
    } catch (const helpers::DateParseError&) {
        return std::nullopt;
    }
}

// Entries of an object, sorted by key, as [key, value] pairs.
Json sorted_entries(const Json& object)
{
    std::vector<std::pair<std::string, Json>> entries;
    for (const auto& [key, value] : object.items())
        entries.emplace_back(key, value);
    // Sorting makes the hashed key independent of the order in which the entries were given.
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Json out = Json::array();
    for (auto& [key, value] : entries)
        out.push_back(Json::array({key, std::move(value)}));
    return out;
}

// The left scale's clock as the time strips take it: the local clock fields
// drawn as the strip draws UTC ones.
analysis_interface::DisplayTime display_time(const std::optional<time_display::Converter>& converter)
{
    // Without a converter the result is an empty DisplayTime, not a function that returns the date
    // unchanged.
    if (!converter)
        return {};
    // The converter is copied into the function, so the result does not depend on the lifetime of
    // the argument.
    return [c = *converter](DateTime date) { return DateTime(c(date).local.time_since_epoch()); };
}

// base with every entry of given written over it
Json overlaid(Json base, const Json& given)
{
    // Anything but an object leaves base as it is. Keys that only base has survive, and keys that
    // only given has are added.
    if (given.is_object())
        for (const auto& [key, value] : given.items())
            base[key] = value;
    return base;
}

// Left and right carry time and are cut by lines. Any other side is treated as a frequency scale
// and cut by channels.
bool is_time_side(const std::string& side) { return side == "left" || side == "right"; }

std::size_t table_bytes(const ValueTable& table)
{
    // The cost of a table as the value cache counts it: just the three value arrays. Dates and
    // block flags are not counted.
    std::size_t bytes = 0;
    if (table.data)
        bytes += table.data.count * table.data.cols * sizeof(double);
    if (table.data_b)
        bytes += table.data_b.count * table.data_b.cols * sizeof(double);
    if (table.tone)
        bytes += table.tone.count * table.tone.cols * sizeof(std::int8_t);
    return bytes;
}

// Columns ch0..ch1-1 of a rows x cols array, rows after each other.
template <class T>
std::vector<T> columns(const T* data, std::size_t rows, std::size_t cols, std::size_t ch0, std::size_t ch1)
{
    // Example: from 2 rows of 5 columns, channels 1 to 3 (3 excluded) take the elements 1, 2, 6
    // and 7 and pack them into a 2 x 2 array.
    std::vector<T> out(rows * (ch1 - ch0));
    for (std::size_t r = 0; r < rows; ++r)
        std::copy(data + r * cols + ch0, data + r * cols + ch1, out.begin() + static_cast<std::ptrdiff_t>(r * (ch1 - ch0)));
    return out;
}

std::shared_ptr<const OverviewModel> ours(const remote_parts::ModelPtr& model)
{
    // A null model fails this cast just as a model of another class does, so both end in the
    // exception and callers get a usable pointer.
    auto mine = std::dynamic_pointer_cast<const OverviewModel>(model);
    if (!mine)
        throw std::invalid_argument("the tile worker draws only the overview models of remote_overview");
    return mine;
}

} // namespace

long long _epoch_ms(DateTime date)
{
    // The tick count is in microseconds. It goes through seconds to the nearest millisecond:
    // 1234567 becomes 1.234567 s and then 1235 ms.
    const double seconds = static_cast<double>(date.time_since_epoch().count()) / 1e6;
    return static_cast<long long>(std::nearbyint(seconds * 1000));
}

// ---- levels -------------------------------------------------------------

Level::Level(int zoom_, int halvings_, int doublings_, const ValueTable& table)
    : zoom(zoom_), halvings(halvings_), doublings(doublings_), dates(table.dates)
{
    const std::size_t n = table.size();
    // The gap in front of a block grows with the level's zoom, while each row of the level takes
    // exactly one line.
    const long long gap = static_cast<long long>(constants::image_gap_height) * zoom;
    new_block.resize(n);
    row_y.resize(n);
    row_start.resize(n);
    long long blocks = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool block = *table.new_block.row(i) != 0;
        new_block[i] = block ? 1 : 0;
        blocks += block ? 1 : 0;
        // row_y is the line of the row itself, row_start the first line that belongs to it, which
        // for a block's first row includes the gap above. With a gap of 2 and blocks starting at
        // rows 0 and 3 of 5, row_y is 2, 3, 4, 7, 8, row_start is 0, 3, 4, 5, 8 and lines is 9.
        row_y[i] = static_cast<long long>(i) + gap * blocks;
        row_start[i] = block ? row_y[i] - gap : row_y[i];
    }
    lines = static_cast<long long>(n) + gap * blocks;
}

std::pair<std::size_t, std::size_t> Level::rows_for_lines(long long first, long long stop) const
{
    const auto a = std::lower_bound(row_y.begin(), row_y.end(), first) - row_y.begin();
    const auto b = std::lower_bound(row_start.begin(), row_start.end(), stop) - row_start.begin();
    // Taking the larger of the two keeps the range from running backwards; at worst it is empty.
    return {static_cast<std::size_t>(a), static_cast<std::size_t>(std::max(a, b))};
}

// ---- the model ----------------------------------------------------------

Json OverviewModel::markers_of(const Json& given)
{
    Json out = Json::object();
    if (!given.is_object())
        return out;
    // A single value becomes a list of one, so {"a": 5} and {"a": [5]} end up equal. model_for
    // relies on this when it compares new markers with those of a finished model.
    for (const auto& [key, value] : given.items())
        out[key] = value.is_array() ? value : Json::array({value});
    return out;
}

Json OverviewModel::time_marks_of(const Json& given)
{
    // The three keys are there even when nothing was given, so the constructor can read start and
    // end without asking first.
    return overlaid({{"state", "start"}, {"start", nullptr}, {"end", nullptr}}, given);
}

std::optional<std::string> OverviewModel::probe_of(const std::optional<time_display::Converter>& converter)
{
    if (!converter)
        return std::nullopt;
    // One fixed date, shown with its offset, stands for the converter: two converters that give
    // the same text here count as the same left clock.
    const helpers::ZonedDateTime shown = (*converter)(_PROBE_DATE);
    return iso_local(shown.local) + iso_offset(shown.utc_offset);
}

// Takes a snapshot of everything the drawing needs and works out the level layout and the ids.
// Throws std::invalid_argument for a null container or a mode without a grid interface.
OverviewModel::OverviewModel(std::shared_ptr<const data_container::DataContainer> dc, const std::string& analysis_name,
                             const std::string& iq_channel_selection, const Json& markers, const Json& time_marks,
                             std::optional<time_display::Converter> to_display_time, const info_data::ViewSettings* view)
    : dc_(std::move(dc)), analysis_name_(analysis_name), to_display_time_(std::move(to_display_time))
{
    if (!dc_)
        throw std::invalid_argument("an overview model needs the container on show");
    // the view as it is now: the PC may change its own afterwards
    if (view)
        view_ = std::make_shared<info_data::ViewSettings>(view->contrast(), view->hidden_channels_khz());
    // The style gets the copied view, not the caller's; it is null when no view was given.
    style_ = std::make_unique<image_maker::Style>(*dc_, analysis_name, iq_channel_selection, 1, view_.get());
    // the rows as they are now; rows the PC adds later never reach this list
    rows_ = std::make_shared<const data_container::AnalysisRows>(*style_->intervals);
    // The style now reads the same frozen list as the layout below, so row numbers mean the same
    // in both.
    style_->intervals = rows_;
    count_ = rows_->size();
    num_channels_ = style_->num_channels;
    interface_ = analysis_interface::create_interface(analysis_name, *dc_, {}, view_);
    if (!interface_ || !interface_->analysis)
        throw std::invalid_argument("the mode '" + analysis_name + "' has no grid interface");
    markers_ = markers_of(markers);
    time_marks_ = time_marks_of(time_marks);
    // A mark that is missing or unreadable leaves its side unset; state() passes the marks on only
    // when both are there.
    marks_.start = date_of(time_marks_["start"]);
    marks_.end = date_of(time_marks_["end"]);
    khz_first_ = number(interface_->analysis->khz_first);
    khz_step_ = number(interface_->slot_step_khz);

    // The layout needs only dates and block flags, so the table has zero value columns.
    // level_tables can then work out all levels without a single value being computed; value_rows
    // does that later for the rows a tile needs.
    ValueTable skeleton;
    skeleton.dates.reserve(count_);
    skeleton.new_block = image_maker::Rows<std::uint8_t>::make(count_, 1);
    skeleton.data = image_maker::Rows<double>::make(count_, 0);
    for (std::size_t i = 0; i < count_; ++i) {
        const auto& row = (*rows_)[i];
        skeleton.dates.push_back(row.date);
        *skeleton.new_block.row(i) = image_maker::starts_block(row, i) ? 1 : 0;
    }
    // A time step needs two rows to measure between, so with fewer time_steps_ keeps its initial
    // state.
    if (count_ >= 2)
        time_steps_ = image_maker::doubling_time_steps(skeleton.dates);
    const auto specs = image_maker::level_specs(count_);
    const auto tables = image_maker::level_tables(skeleton, specs, time_steps_);
    for (std::size_t i = 0; i < specs.size(); ++i)
        levels_.emplace(specs[i].zoom_y, Level(specs[i].zoom_y, specs[i].halvings, specs[i].doublings, tables[i]));

    const image_maker::StyleKey& k = style_->key;
    // The id covers what decides the look of the tiles, plus the date of the first row, but not
    // the number of rows. A later model with rows added at the end therefore keeps its id,
    // provided the rest of the key is the same. With no rows the date is null.
    const Json key = Json::array({
        Json::array({k.analysis_name, k.iq_channel_selection, k.analysis_color_scheme,
                     Json::array({k.contrast.db_min, k.contrast.db_hil, k.contrast.db_max}), k.hidden_channels_khz,
                     k.num_channels, number(k.khz_first), number(k.khz_last), k.dual_channel_analysis, k.has_carriers}),
        count_ ? Json(iso_utc((*rows_)[0].date)) : Json(nullptr),
    });
    id_ = sha1_hex(dump(key), 12);
    probe = probe_of(to_display_time_);
    if (probe)
        left_clock_ = sha1_hex(*probe, 8);
    // Scales depend on more than tiles do: the row count, the markers, the time marks and the left
    // clock. A change in one of these gives a new scales id while the tile id can stay.
    const Json scales_key = Json::array({id_, count_, sorted_entries(markers_), sorted_entries(time_marks_),
                                         probe ? Json(*probe) : Json(nullptr)});
    scales_id_ = sha1_hex(dump(scales_key), 12);
    time_names_ = to_display_time_.has_value();
}

std::vector<long long> OverviewModel::levels() const
{
    std::vector<long long> zooms;
    for (const auto& [zoom, level] : levels_)
        zooms.push_back(zoom);
    return zooms;
}

const Level* OverviewModel::level(long long zoom) const
{
    // The clamp comes before the cast, because a 64-bit number cut to int could land on a real
    // level: 4294967297 would turn into 1. A zoom without a level gives null.
    const auto it = levels_.find(static_cast<int>(std::clamp<long long>(zoom, -1, 1024)));
    return it == levels_.end() ? nullptr : &it->second;
}

// Describes the model to a client: ids, sizes, the lines of each level and the tile grid. Clock
// names, markers and time marks appear only when there are any.
Json OverviewModel::state() const
{
    Json levels = Json::array();
    for (const auto& [zoom, level] : levels_)
        levels.push_back({{"zoom", zoom}, {"lines", level.lines}});
    Json scales = {{"id", scales_id_}, {"width", SCALE_WIDTH}, {"height", SCALE_HEIGHT}};
    if (time_names_) {
        scales["names"] = {"LOCAL", "UTC"};
        // left_clock_ is set here because time_names_ is true only with a converter, and then the
        // constructor had a probe to hash.
        scales["left_clock"] = *left_clock_;
    }
    if (!markers_.empty())
        scales["markers"] = markers_;
    if (marks_.start && marks_.end)
        scales["time_marks"] = {{"start", _epoch_ms(*marks_.start)}, {"end", _epoch_ms(*marks_.end)}};
    return {{"id", id_},
            {"method", analysis_name_},
            {"channels", num_channels_},
            {"khz_first", khz_first_},
            {"khz_step", khz_step_},
            {"cell", DATAWIDTH_1CH},
            {"cell_narrow", DATAWIDTH_NARROW},
            {"zoom_x", {image_maker::ZOOM_X_NARROW, image_maker::ZOOM_X_WIDE[0], image_maker::ZOOM_X_WIDE[1],
                        image_maker::ZOOM_X_WIDE[2]}},
            {"levels", std::move(levels)},
            {"tile", {{"lines", TILE_LINES}, {"channels", TILE_CHANNELS}}},
            {"scales", std::move(scales)}};
}

// ---- tiles --------------------------------------------------------------

ValueTable OverviewModel::value_rows(const Level& level, std::size_t a, std::size_t b) const
{
    const std::span<const image_maker::Row> rows(rows_->data(), count_);
    // Held until the table is finished, so that two callers do not build tables from the shared
    // style at the same time.
    const std::lock_guard guard(style_lock_);
    if (level.doublings == 0) {
        // Each row of a halved level stands for 2^halvings stored rows: with 2 halvings, rows 3 to
        // 5 come from stored rows 12 to 20. Starting at a multiple of the group size keeps the
        // groups where they are in the full level. The end is cut to count_, as the last group may
        // be short.
        const std::size_t first = a << level.halvings, stop = std::min(b << level.halvings, count_);
        ValueTable table = style_->value_table(rows.subspan(first, stop - first), first);
        if (level.halvings == 0)
            return table;
        const image_maker::LevelSpec spec{level.zoom, level.halvings, 0};
        return image_maker::level_tables(table, std::span(&spec, 1), {}).front();
    }
    // A stored row makes 2^doublings level rows, so the range is widened outwards to whole stored
    // rows. With 2 doublings, rows 5 to 11 need stored rows 1 to 3, which double to level rows 4
    // to 12.
    const std::size_t first = a >> level.doublings, stop = std::min(((b - 1) >> level.doublings) + 1, count_);
    const ValueTable table = style_->value_table(rows.subspan(first, stop - first), first);
    const image_maker::LevelSpec spec{level.zoom, 0, level.doublings};
    // The steps of the full list go in here, not steps measured on this short piece, which may
    // hold a single row.
    const ValueTable doubled = image_maker::level_tables(table, std::span(&spec, 1), time_steps_).front();
    // Cuts off the surplus from the widening: in the example the offset is 5 - 4 = 1, and 6 rows
    // are kept.
    const std::size_t offset = a - (first << level.doublings);
    return doubled.rows(offset, offset + b - a);
}

// Draws one tile, or gives nothing for an unknown level, an unknown kind or a position outside the
// grid. The tiles at the right and bottom edges may be smaller than the rest.
std::optional<Picture> OverviewModel::render_tile(long long zoom, const std::string& kind, long long row, long long col,
                                                  ValueCache* cache) const
{
    const Level* lv = level(zoom);
    if (!lv || (kind != "wide" && kind != "narrow"))
        return std::nullopt;
    // a tablet's numbers against the counts before anything is multiplied
    const long long tile_rows = (lv->lines + TILE_LINES - 1) / TILE_LINES;
    // Rounded up, so a partly filled last tile counts: 250 channels in tiles of 100 would make 3
    // columns, the last one 50 wide.
    const long long tile_cols = (num_channels_ + TILE_CHANNELS - 1) / TILE_CHANNELS;
    if (row < 0 || col < 0 || row >= tile_rows || col >= tile_cols)
        return std::nullopt;
    const long long first = row * TILE_LINES, stop = std::min(first + TILE_LINES, lv->lines);
    const auto ch0 = static_cast<std::size_t>(col * TILE_CHANNELS);
    const auto ch1 = std::min(ch0 + static_cast<std::size_t>(TILE_CHANNELS), static_cast<std::size_t>(num_channels_));
    // The check above puts first below lv->lines, and the last row sits on the last line, so a is
    // a valid row here.
    const auto [a, b] = lv->rows_for_lines(first, stop);

    std::shared_ptr<const ValueTable> table;
    // Neither column nor kind is in the key. The table holds all channels, so each tile of the
    // same band of lines shares it, wide or narrow.
    const auto key = std::make_tuple(lv->zoom, a, b);
    if (cache)
        if (auto kept = cache->get(key))
            table = std::move(*kept);
    if (!table) {
        table = std::make_shared<const ValueTable>(value_rows(*lv, a, b));
        if (cache)
            cache->put(key, table, table_bytes(*table));
    }

    // Whether the first row begins a new hour depends on the row before it, which is outside the
    // table. Without its date, the hour marks would depend on where the tile is cut.
    const auto hours = image_maker::hour_change_flags(
        table->dates, a > 0 ? std::optional<DateTime>(lv->dates[a - 1]) : std::nullopt);
    // The input points into the table, which the local shared pointer keeps alive even if the
    // cache lets it go.
    image_maker::RenderInput in = style_->render_arguments(*table, lv->zoom, hours);
    const std::size_t n = table->size(), all = static_cast<std::size_t>(num_channels_);
    const std::vector<double> data = columns(in.data, n, all, ch0, ch1);
    std::vector<double> data_b;
    if (in.data_b)
        data_b = columns(in.data_b, n, all, ch0, ch1);
    std::vector<std::int8_t> tone;
    if (in.tone)
        tone = columns(in.tone, n, all, ch0, ch1);
    std::vector<std::uint8_t> mask;
    if (in.visible_mask)
        mask.assign(in.visible_mask + ch0, in.visible_mask + ch1);
    // The channel count and the pointers change together: after this the renderer sees arrays that
    // are only ch1 - ch0 wide. The vectors above must live until render_rows returns. Pointers
    // that were null stay null.
    in.num_channels = static_cast<int>(ch1 - ch0);
    in.data = data.data();
    in.data_b = in.data_b ? data_b.data() : nullptr;
    in.tone = in.tone ? tone.data() : nullptr;
    in.visible_mask = in.visible_mask ? mask.data() : nullptr;
    const long long drawn_from = lv->row_start[a];
    const image_maker::Lines lines = image_maker::render_rows(in, static_cast<long>(drawn_from));

    const bool wide = kind == "wide";
    const int cell = wide ? DATAWIDTH_1CH : DATAWIDTH_NARROW;
    const int width = static_cast<int>(ch1 - ch0) * cell;
    const int height = static_cast<int>(stop - first);
    const std::size_t line_bytes = static_cast<std::size_t>(width) * 3;
    const std::uint8_t* pixels =
        (wide ? lines.wide : lines.narrow).data() + static_cast<std::size_t>(first - drawn_from) * line_bytes;
    // x and y are pixel positions within the whole picture of this level and kind, not within the
    // tile.
    Json meta = {{"id", id_},    {"zoom", lv->zoom},         {"kind", kind},   {"row", row},       {"col", col},
                 {"x", static_cast<long long>(ch0) * cell},  {"y", first},     {"width", width},   {"height", height}};
    const remote_png::Pixels picture{pixels, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                     line_bytes, 3, remote_png::Matches::all};
    return Picture{std::move(meta), remote_png::encode(picture)};
}

// ---- scales -------------------------------------------------------------

QImage OverviewModel::scale_image(const std::string& side, double zoom, long long density) const
{
    // Density multiplies both the thickness of the scale and the zoom, so the image has that many
    // pixels per display unit in both directions. Only the left side gets the converted clock; the
    // right side gets an empty one.
    QImage image =
        is_time_side(side)
            ? interface_->scale_image_left_right(side, SCALE_WIDTH * static_cast<int>(density), zoom * static_cast<double>(density),
                                                 marks_, side == "left" ? display_time(to_display_time_) : analysis_interface::DisplayTime{})
            : interface_->scale_image_top_bottom(side, SCALE_HEIGHT * static_cast<int>(density),
                                                 zoom * static_cast<double>(density), markers_);
    // scale_tile counts three bytes per pixel, so the image must leave here as RGB888.
    if (image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);
    return image;
}

// Cuts one piece out of a finished scale image; the full size goes along in the meta data. Image,
// side, zoom and density must belong together, because the cut is computed from them.
std::optional<Picture> OverviewModel::scale_tile(const QImage& image, const std::string& side, double zoom,
                                                 long long density, long long index) const
{
    const long long total_width = image.width(), total_height = image.height();
    long long step = 0;
    if (is_time_side(side))
        step = TILE_LINES * density;
    else
        step = TILE_CHANNELS * static_cast<long long>(std::nearbyint(DATAWIDTH_1CH * zoom * static_cast<double>(density)));
    const long long extent = is_time_side(side) ? total_height : total_width;
    // the index against the pieces there are before it is multiplied
    if (index < 0 || step <= 0 || index >= (extent + step - 1) / step)
        return std::nullopt;
    // An extent of 1000 with a step of 300 gives 4 pieces, the last from 900 to 1000.
    const long long from = index * step, to = std::min(from + step, extent);
    const long long left = is_time_side(side) ? 0 : from, right = is_time_side(side) ? total_width : to;
    const long long top = is_time_side(side) ? from : 0, bottom = is_time_side(side) ? to : total_height;
    if (left >= right || top >= bottom)
        return std::nullopt;
    // QImage pads its lines to a multiple of four bytes, so the distance between lines can be more
    // than three times the width.
    const auto line_bytes = static_cast<std::size_t>(image.bytesPerLine());
    const std::uint8_t* pixels = image.constBits() + static_cast<std::size_t>(top) * line_bytes + static_cast<std::size_t>(left) * 3;
    Json meta = {{"id", id_},
                 {"scales_id", scales_id_},
                 {"side", side},
                 {"zoom", number(zoom)},
                 {"density", density},
                 {"index", index},
                 {"x", left},
                 {"y", top},
                 {"width", right - left},
                 {"height", bottom - top},
                 {"total_width", total_width},
                 {"total_height", total_height}};
    return Picture{std::move(meta), remote_png::encode(
                                     {pixels, static_cast<std::size_t>(right - left),
                                      static_cast<std::size_t>(bottom - top), line_bytes, 3, remote_png::Matches::all})};
}

// ---- time axis ----------------------------------------------------------

Json OverviewModel::time_axis(long long from_line) const
{
    const Level* lv = level(FULL_LEVEL);
    if (!lv)
        return {{"lines", 0}, {"from_line", from_line}, {"runs", Json::array()}, {"left_offsets", nullptr}};
    // A from_line that falls into a gap starts at the next row.
    const std::size_t first =
        static_cast<std::size_t>(std::lower_bound(lv->row_y.begin(), lv->row_y.end(), from_line) - lv->row_y.begin());
    std::vector<std::array<long long, 4>> runs;
    // Null means there is no separate left clock, while an empty list means there is one but no
    // rows were asked for.
    Json offsets = to_display_time_ ? Json::array() : Json(nullptr);
    std::optional<long long> last_offset;
    for (std::size_t i = first; i < lv->size(); ++i) {
        const long long line = lv->row_y[i], time = _epoch_ms(lv->dates[i]);
        if (!runs.empty()) {
            auto& [l, t, s, n] = runs.back();
            if (line == l + n && (n == 1 || time - (t + s * (n - 1)) == s)) {
                if (n == 1)
                    s = time - t;
                ++n;
            } else {
                runs.push_back({line, time, 0, 1});
            }
        } else {
            runs.push_back({line, time, 0, 1});
        }
        if (to_display_time_) {
            const long long seconds = (*to_display_time_)(lv->dates[i]).utc_offset.count();
            // An entry is written only where the offset changes, for instance when the clock
            // switches to summer time. The first row gets one in any case, as there is nothing to
            // compare it with.
            if (!last_offset || *last_offset != seconds)
                offsets.push_back({time, seconds});
            last_offset = seconds;
        }
    }
    Json out_runs = Json::array();
    for (const auto& r : runs)
        out_runs.push_back({r[0], r[1], r[2], r[3]});
    return {{"lines", lv->lines}, {"from_line", from_line}, {"runs", std::move(out_runs)}, {"left_offsets", std::move(offsets)}};
}

remote_parts::Work time_axis_work(remote_parts::ModelPtr model, long long from_line)
{
    // The model is checked here, so a wrong one throws at the caller and not later on the worker
    // thread. The closure then keeps the model alive until the work is done.
    auto mine = ours(model);
    return [mine = std::move(mine), from_line](remote_parts::TileWorker&) { return mine->time_axis(from_line); };
}

// ---- the window ---------------------------------------------------------

OnShow on_show(ostrelaWindow::OstrelaWindow& window)
{
    OnShow shown;
    overview_widget::OverviewWidget* widget = window.overview();
    shown.dc = window.dc;
    // picture stays empty while the widget has no analysis picture, and model_for then makes no
    // model.
    if (widget && widget->analysis_picture())
        shown.picture = widget->analysis_picture_serial();
    shown.analysis_name = window.active_analysis_name.value_or("");
    shown.iq_channel_selection = window.iq_channel_selection.value_or("a");
    // what the widget's callback asks of the window
    shown.markers = window.overview_callback("markers");
    shown.time_marks = window.overview_callback("time_marks");
    if (window.analysis_interface_regular)
        shown.view = &window.analysis_interface_regular->view();
    return shown;
}

// Gives null when there is nothing to show or the mode is not meant for remote use. Otherwise it
// returns previous itself if it still fits; keeping the same pointer also keeps the worker's
// caches, which caches_for ties to it.
remote_parts::ModelPtr model_for(const OnShow& shown, const remote_parts::ModelPtr& previous,
                                 const std::optional<time_display::Converter>& converter)
{
    if (!shown.dc || !shown.picture || shown.analysis_name.empty())
        return nullptr;
    const analysis_modes::Mode* mode = analysis_modes::get(shown.analysis_name);
    if (!mode || !mode->remote)
        return nullptr;
    const std::optional<std::string> probe = OverviewModel::probe_of(converter);
    if (const auto* before = dynamic_cast<const OverviewModel*>(previous.get());
        before && before->source_picture == shown.picture && before->source_name == shown.analysis_name &&
        before->markers() == OverviewModel::markers_of(shown.markers) &&
        overlaid(before->time_marks(), shown.time_marks) == before->time_marks() &&
        before->probe == probe)
        return previous;
    auto model = std::make_shared<OverviewModel>(shown.dc, shown.analysis_name, shown.iq_channel_selection,
                                                 shown.markers, shown.time_marks, converter, shown.view);
    // These two are not known to the constructor, but the next call compares them; without them no
    // model would be used again.
    model->source_picture = shown.picture;
    model->source_name = shown.analysis_name;
    return model;
}

remote_parts::ModelPtr model_for_window(ostrelaWindow::OstrelaWindow& window, const remote_parts::ModelPtr& previous)
{
    return model_for(on_show(window), previous, time_display::left_scale_converter());
}

// ---- the worker ---------------------------------------------------------

std::shared_ptr<TileWorker> TileWorker::start()
{
    // The thread's function holds a second reference, so the worker lives until _run returns, even
    // when its owner has let go.
    std::shared_ptr<TileWorker> worker(new TileWorker());
    // the thread holds the worker and ends after stop(); the runtime's end waits for it
    runtime_shutdown::start_thread([worker] {
        // Linux allows thread names of at most 15 characters.
        pthread_setname_np(pthread_self(), "remote tiles");
        worker->_run();
    });
    return worker;
}

TileWorker::~TileWorker() = default;

// Queues a request and drops older waiting ones of the same name from the same client. A request
// that is already being drawn has left the queue and runs to its end.
void TileWorker::submit(const ClientPtr& client, const Json& cmd_id, const std::string& name, remote_parts::Work work)
{
    const std::lock_guard guard(lock_);
    for (const auto& job : jobs_)
        if (job->client == client && job->name == name && !job->cancelled) {
            // The job is only marked and stays in the queue; _run passes over it. Its client gets
            // the answer here, before the newer request can be taken up, because the lock is still
            // held.
            job->cancelled = true;
            client->send(remote_protocol::make_error(job->cmd_id, "cancelled", "superseded by a newer request"));
        }
    jobs_.push_back(std::make_shared<Job>(Job{client, cmd_id, name, std::move(work), false}));
    condition_.notify_one();
}

void TileWorker::stop()
{
    // Declared outside the locked block so that the dropped jobs, with the clients and models they
    // hold, are destroyed after the lock is released.
    std::deque<std::shared_ptr<Job>> dropped;
    {
        const std::lock_guard guard(lock_);
        stopped_ = true;
        // Waiting requests are let go without an answer. The one being drawn is not interrupted.
        dropped.swap(jobs_);
        condition_.notify_one();
    }
}

// Called from work that runs on the worker thread, the same thread that empties the caches at the
// end of _run, so no lock is taken.
std::pair<ValueCache*, ScaleCache*> TileWorker::caches_for(const remote_parts::ModelPtr& model)
{
    // The cache keys do not name the model, so entries of another model would be mistaken for its
    // own. Holding model_ also keeps its address from being given to a new model, which would make
    // this comparison wrong.
    if (model != model_) {
        model_ = model;
        values_.clear();
        scales_.clear();
    }
    return {&values_, &scales_};
}

void TileWorker::_run()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock guard(lock_);
            // The condition is checked under the lock before sleeping, so a job queued or a stop
            // made before the wait is noticed.
            condition_.wait(guard, [&] { return !jobs_.empty() || stopped_; });
            // Stopping comes before any job still waiting.
            if (stopped_)
                break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // submit has already answered this one. Reading the mark needs no lock, because submit
        // marks only jobs still in the queue and this one has been taken out.
        if (job->cancelled)
            continue;
        Json answer;
        try {
            // The work runs first, so the frames it sends are handed to the client before the
            // acknowledgement.
            remote_parts::send_ack(*job->client, job->cmd_id, job->work(*this));
            continue;
        } catch (const std::exception& e) {
            // An exception ends only this request: it becomes an error answer and the loop goes
            // on. Only failures that are not expected are printed as well.
            const remote_protocol::Failure told = remote_protocol::failure_of(e);
            if (told.unexpected)
                debug::debug_print("remote " + job->name + " failed: " + boost::core::demangle(typeid(e).name()) +
                                   "(" + e.what() + ")");
            answer = remote_protocol::make_error(job->cmd_id, told.code, told.message);
        }
        job->client->send(std::move(answer));
    }
    // a stopped worker keeps nothing of the renderings it drew
    values_.clear();
    scales_.clear();
    // Done on the worker thread itself, so a model whose last reference is here is destroyed on
    // this thread.
    model_.reset();
}

// Prepares the work of sending several tiles, each as a binary frame; the acknowledgement then
// carries the number sent.
remote_parts::Work TileWorker::tiles(remote_parts::ModelPtr model, ClientPtr client, long long zoom, std::string kind,
                                     std::vector<std::pair<long long, long long>> tiles)
{
    auto mine = ours(model);
    return [model = std::move(model), mine = std::move(mine), client = std::move(client), zoom, kind = std::move(kind),
            tiles = std::move(tiles)](remote_parts::TileWorker& worker) {
        // Without this class of worker there are no caches, and each tile computes its values
        // afresh.
        auto* self = dynamic_cast<TileWorker*>(&worker);
        ValueCache* values = self ? self->caches_for(model).first : nullptr;
        long long sent = 0;
        for (const auto& [row, col] : tiles) {
            auto tile = mine->render_tile(zoom, kind, row, col, values);
            // Tiles that do not exist are passed over without an error, and the frame numbers stay
            // consecutive: of three tiles with the middle one outside the grid, frames 0 and 1 are
            // sent and the count is 2.
            if (!tile)
                continue;
            client->send_binary(remote_protocol::encode_frame(FRAME_TILE, 0, sent, tile->meta, tile->png));
            ++sent;
        }
        return Json{{"sent", sent}};
    };
}

// Prepares the work of sending pieces of one scale. As with tiles, indices outside the scale are
// skipped and not counted.
remote_parts::Work TileWorker::scale(remote_parts::ModelPtr model, ClientPtr client, std::string side, double zoom,
                                     long long density, std::vector<long long> indices)
{
    auto mine = ours(model);
    return [model = std::move(model), mine = std::move(mine), client = std::move(client), side = std::move(side), zoom,
            density, indices = std::move(indices)](remote_parts::TileWorker& worker) {
        auto* self = dynamic_cast<TileWorker*>(&worker);
        ScaleCache* scales = self ? self->caches_for(model).second : nullptr;
        // The whole scale is drawn once for each side, zoom and density, and the pieces are cut
        // from it. Later requests for other pieces find the image in the cache.
        const auto key = std::make_tuple(side, zoom, density);
        std::optional<QImage> image = scales ? scales->get(key) : std::nullopt;
        if (!image) {
            image = mine->scale_image(side, zoom, density);
            // QImage shares its pixels between copies, so keeping one in the cache does not double
            // the memory.
            if (scales)
                scales->put(key, *image);
        }
        long long sent = 0;
        for (const long long index : indices) {
            auto piece = mine->scale_tile(*image, side, zoom, density, index);
            if (!piece)
                continue;
            client->send_binary(remote_protocol::encode_frame(FRAME_SCALE, 0, sent, piece->meta, piece->png));
            ++sent;
        }
        return Json{{"sent", sent}};
    };
}

remote_parts::Work TileWorker::time_axis(remote_parts::ModelPtr model, long long from_line)
{
    return time_axis_work(std::move(model), from_line);
}

namespace {

// The session's hold on a worker: dropping it stops the worker, whose thread
// may still finish the request it is drawing.
class Held final : public remote_parts::TileWorker {
public:
    Held() : worker_(remote_overview::TileWorker::start()) {}
    // Does not wait for the thread, so closing a session is not held up by a tile being drawn.
    ~Held() override { worker_->stop(); }
    void submit(const ClientPtr& client, const Json& cmd_id, const std::string& name, remote_parts::Work work) override
    {
        worker_->submit(client, cmd_id, name, std::move(work));
    }
    void stop() override { worker_->stop(); }
    remote_parts::Work tiles(remote_parts::ModelPtr model, ClientPtr client, long long zoom, std::string kind,
                             std::vector<std::pair<long long, long long>> tiles) override
    {
        return worker_->tiles(std::move(model), std::move(client), zoom, std::move(kind), std::move(tiles));
    }
    remote_parts::Work scale(remote_parts::ModelPtr model, ClientPtr client, std::string side, double zoom,
                             long long density, std::vector<long long> indices) override
    {
        return worker_->scale(std::move(model), std::move(client), std::move(side), zoom, density, std::move(indices));
    }
    remote_parts::Work time_axis(remote_parts::ModelPtr model, long long from_line) override
    {
        return worker_->time_axis(std::move(model), from_line);
    }

private:
    // The thread holds the other reference, so dropping this one alone would leave the worker
    // waiting for jobs; the stop() in the destructor is what ends it.
    std::shared_ptr<remote_overview::TileWorker> worker_;
};

} // namespace

// The thread starts right here, before any model or request exists, and sleeps until the first
// submit.
std::unique_ptr<remote_parts::TileWorker> make_tile_worker() { return std::make_unique<Held>(); }

} // namespace remote_overview
