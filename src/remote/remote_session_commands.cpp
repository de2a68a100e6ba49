// The session's own commands and the player's display frames.
#include "remote/remote_session.h"

#include "base/version.h"
#include "os/osapi_shell.h"

#include <fmt/format.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace remote_session {

namespace rp = remote_protocol;

using remote_parts::arg;

namespace {

// Nullopt stands for whatever isn't stored as an integer, strings and numbers with a fraction
// included. The commands turn it into a bad_args answer rather than round the value.
std::optional<long long> integer(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return static_cast<long long>(value.get<std::uint64_t>());
    return std::nullopt;
}

// The zoom among the values when the number equals one of them.
std::optional<long long> one_of(const Json& zoom, const std::vector<long long>& values)
{
    // The comparison is made by value as double, so a zoom of 2 and one of 2.0 both match level 2.
    // What comes back is the level itself, never the client's number.
    if (!zoom.is_number())
        return std::nullopt;
    const double z = zoom.get<double>();
    for (const long long v : values)
        if (static_cast<double>(v) == z)
            return v;
    return std::nullopt;
}

// The x zoom among the state's factors when the number equals one of them.
std::optional<double> one_of_factors(const Json& zoom, const Json& factors)
{
    // Factors that are no array give nullopt, which the caller answers as bad_args. Equality is
    // exact, so a client has to give back a factor just as the state told it; a rounded one finds
    // no match.
    if (!zoom.is_number() || !factors.is_array())
        return std::nullopt;
    for (const auto& f : factors)
        if (f.is_number() && f.get<double>() == zoom.get<double>())
            return f.get<double>();
    return std::nullopt;
}

// Both texts take their limit from MAX_TILES_PER_REQUEST, so they follow a change to it. Each
// serves for a list that is too long as well as for a malformed element.
const std::string TILES_PAIRS = "tiles must be up to " + std::to_string(MAX_TILES_PER_REQUEST) + " [row, col] pairs";
const std::string TILES_INDICES = "tiles must be up to " + std::to_string(MAX_TILES_PER_REQUEST) + " indices";

// A whole number as an integer, so that 96 goes out as 96 and not 96.0.
Json number(double value)
{
    // Below 9.0e15, just under 2^53, a double holds every whole number exactly and the cast fits a
    // long long. NaN fails the first test and infinity the second, so neither reaches the cast.
    if (std::nearbyint(value) == value && std::fabs(value) < 9.0e15)
        return static_cast<long long>(value);
    return value;
}

// Python's round(value, 2).
double round2(double value) { return std::strtod(fmt::format("{:.2f}", value).c_str(), nullptr); }

// This is the system clock, in seconds since its epoch with a fraction. It can jump when the PC's
// time is set, so it suits telling the time and not measuring intervals.
double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// ---- built-in commands

Answer RemoteSession::_cmd_ping(const ClientPtr&, const Json&, const Json&) { return Json{{"pc_time", wall_seconds()}}; }

Answer RemoteSession::_cmd_get_snapshot(const ClientPtr& client, const Json&, const Json&)
{
    std::uint64_t rev = 0;
    // The revision is read from the very snapshot being sent, inside one callback, so the number
    // in the answer belongs to the state this client was given even if the state moves on
    // afterwards.
    state_.snapshot([&](const Json& snapshot) {
        rev = snapshot.at("rev").get<std::uint64_t>();
        client->send(snapshot);
    });
    return Json{{"rev", rev}};
}

Answer RemoteSession::_cmd_about(const ClientPtr&, const Json&, const Json&)
{
    return Json{{"name", version::program_name},     {"version", version::program_version},
                {"author", version::program_author}, {"help", "/help/"},
                {"licenses", "/license.txt"},        {"homepage", osapi_shell::OSTRELA_HOMEPAGE}};
}

remote_parts::ModelPtr RemoteSession::_current_overview(const Json& args) const
{
    if (!overview_)
        throw CommandError("unavailable", "no overview is on show");
    const Json id = arg(args, "id");
    // Tiles and scales are asked for by overview id, so a request made for an earlier drawing is
    // refused instead of being answered from the present one. The code is unavailable, not
    // bad_args, as the cure is to read the state again.
    if (!id.is_string() || id.get<std::string>() != overview_->id())
        throw CommandError("unavailable", "the overview has been drawn anew; see the state");
    return overview_;
}

remote_parts::TileWorker& RemoteSession::tile_worker() const
{
    if (!tiles_)
        throw CommandError("unavailable", "the server is not running");
    return *tiles_;
}

// All arguments are checked here, and a throw leaves nothing queued. The job then goes to the tile
// worker along with cmd_id, and DEFERRED tells the caller that the answer comes later from there.
Answer RemoteSession::_cmd_overview_get_tiles(const ClientPtr& client, const Json& args, const Json& cmd_id)
{
    remote_parts::ModelPtr model = _current_overview(args);
    const auto zoom = one_of(arg(args, "zoom"), model->levels());
    const Json kind = arg(args, "kind");
    if (!zoom || !kind.is_string() || (kind.get<std::string>() != "wide" && kind.get<std::string>() != "narrow"))
        throw CommandError("bad_args", "zoom must be one of the levels, kind wide or narrow");
    const Json tiles = arg(args, "tiles");
    if (!tiles.is_array() || tiles.size() > MAX_TILES_PER_REQUEST)
        throw CommandError("bad_args", TILES_PAIRS);
    std::vector<std::pair<long long, long long>> pairs;
    for (const Json& tile : tiles) {
        // The size test comes before the indexing, so an element that is no pair gives nullopt and
        // is refused below. One bad element refuses the whole request.
        const auto row = tile.is_array() && tile.size() == 2 ? integer(tile[0]) : std::nullopt;
        const auto col = tile.is_array() && tile.size() == 2 ? integer(tile[1]) : std::nullopt;
        if (!row || !col)
            throw CommandError("bad_args", TILES_PAIRS);
        pairs.emplace_back(*row, *col);
    }
    auto& worker = tile_worker();
    // The job gets its own ModelPtr, so it stays with the overview whose id was checked even if
    // overview_ is replaced before the worker gets to it.
    worker.submit(client, cmd_id, "overview.get_tiles",
                  worker.tiles(std::move(model), client, *zoom, kind.get<std::string>(), std::move(pairs)));
    return DEFERRED;
}

Answer RemoteSession::_cmd_overview_get_scale(const ClientPtr& client, const Json& args, const Json& cmd_id)
{
    remote_parts::ModelPtr model = _current_overview(args);
    const Json side_value = arg(args, "side");
    // A side that is no string becomes the empty text, which matches neither branch below. The
    // zoom then stays unset, and the one test after them refuses a wrong side and a wrong zoom
    // alike.
    const std::string side = side_value.is_string() ? side_value.get<std::string>() : std::string();
    std::optional<double> zoom;
    // The side decides which zoom counts: left and right take one of the model's integer levels,
    // top and bottom one of the x factors in the model's state, which may be fractions.
    if (side == "left" || side == "right")
        zoom = one_of(arg(args, "zoom"), model->levels());
    else if (side == "top" || side == "bottom")
        zoom = one_of_factors(arg(args, "zoom"), arg(model->state(), "zoom_x"));
    const auto density = integer(arg(args, "density"));
    if (!zoom || !density || *density < 1 || *density > MAX_DENSITY)
        throw CommandError("bad_args", "side left/right with a y level, top/bottom with an x zoom, density 1-3");
    const Json tiles = arg(args, "tiles");
    if (!tiles.is_array() || tiles.size() > MAX_TILES_PER_REQUEST)
        throw CommandError("bad_args", TILES_INDICES);
    std::vector<long long> indices;
    for (const Json& tile : tiles) {
        const auto index = integer(tile);
        if (!index)
            throw CommandError("bad_args", TILES_INDICES);
        indices.push_back(*index);
    }
    auto& worker = tile_worker();
    // The side is part of the job's name, as in "overview.get_scale.left", so the four sides are
    // submitted under different names.
    worker.submit(client, cmd_id, "overview.get_scale." + side,
                  worker.scale(std::move(model), client, side, *zoom, *density, std::move(indices)));
    return DEFERRED;
}

Answer RemoteSession::_cmd_overview_get_time_axis(const ClientPtr& client, const Json& args, const Json& cmd_id)
{
    remote_parts::ModelPtr model = _current_overview(args);
    const Json given = arg(args, "from_line");
    const auto from_line = given.is_null() ? std::optional<long long>(0) : integer(given);
    if (!from_line || *from_line < 0)
        throw CommandError("bad_args", "from_line must be a line number");
    auto& worker = tile_worker();
    worker.submit(client, cmd_id, "overview.get_time_axis", worker.time_axis(std::move(model), *from_line));
    return DEFERRED;
}

// ---- display frames

void RemoteSession::send_displays()
{
    // The player learns whether any client is connected before the carrier picture is asked for
    // below. With the last client gone, this is also what switches the view off, since both frame
    // functions return early then.
    if (parts_.player && server_)
        parts_.player->set_tablet_carrier_view(!server_->clients().empty());
    broadcast_frames({spectrum_frame(), carrier_frame(false)});
}

void RemoteSession::send_spectrum() { broadcast_frames({spectrum_frame()}); }

void RemoteSession::send_carrier_picture(bool force) { broadcast_frames({carrier_frame(force)}); }

void RemoteSession::broadcast_frames(std::vector<std::optional<std::string>> frames)
{
    // Each frame is put once into a shared constant string, so the server can hand the same bytes
    // to every client. Frames that had nothing new are dropped, and nothing is broadcast when none
    // is left.
    std::vector<std::shared_ptr<const std::string>> out;
    for (auto& frame : frames)
        if (frame)
            out.push_back(std::make_shared<const std::string>(std::move(*frame)));
    if (!out.empty() && server_)
        server_->broadcast_binary(out);
}

std::optional<std::string> RemoteSession::spectrum_frame()
{
    if (!server_ || !parts_.player || server_->clients().empty())
        return std::nullopt;
    // The exchange reads and clears the flag in one step, so a client joining right after it sets
    // the flag anew for the next tick. While there are no clients the return above leaves the flag
    // standing.
    if (spectrum_resend_.exchange(false))
        spectrum_sent_.reset();
    std::optional<remote_parts::RemotePlayer::Spectrum> spectrum = parts_.player->spectrum();
    if (!spectrum)
        return std::nullopt;
    const double db_range = parts_.player->displayed_db_max();
    // what cannot be shown as a number is not sent
    if (!std::isfinite(spectrum->floor_db) || !std::isfinite(spectrum->zoom) || !std::isfinite(db_range) ||
        db_range <= 0)
        return std::nullopt;
    std::string payload = spectrum_bytes(spectrum->values, db_range);
    // The comparison is between the rounded bytes, so changes too small to show send nothing. With
    // a db_range of 102 the factor is 2.5: 10.0 gives 25, and 10.1 gives 25.25, which is 25 again.
    if (spectrum_sent_ && spectrum_sent_->first == spectrum->zoom && spectrum_sent_->second == payload)
        return std::nullopt;
    const Json meta{{"floor", round2(spectrum->floor_db)},
                    {"db_range", number(db_range)},
                    {"bins", payload.size()},
                    {"zoom", number(spectrum->zoom)}};
    std::string frame = rp::encode_frame(FRAME_SPECTRUM, 0, ++spectrum_sequence_, meta, payload);
    // This must follow the encoding, as the payload is moved away here. Only a frame that is
    // really built takes a sequence number and becomes the one to compare with.
    spectrum_sent_.emplace(spectrum->zoom, std::move(payload));
    return frame;
}

std::optional<std::string> RemoteSession::carrier_frame(bool force)
{
    if (!server_ || !parts_.player || server_->clients().empty())
        return std::nullopt;
    if (carrier_resend_.exchange(false))
        carrier_sent_.reset();
    std::optional<remote_parts::RemotePlayer::Picture> picture = parts_.player->carrier_picture();
    if (!picture)
        return std::nullopt;
    // An empty carrier_sent_ equals no picture, so the first one, and the first after a client
    // joins, goes out without force.
    if (!force && carrier_sent_ == picture->alpha)
        return std::nullopt;
    // compressBound gives the largest size the result can have. compress2 then writes the true
    // size back into size, and the buffer is cut to it below.
    uLongf size = compressBound(static_cast<uLong>(picture->alpha.size()));
    std::string deflated(size, '\0');
    // On failure neither the sequence nor carrier_sent_ has changed, so the next tick tries the
    // same picture again.
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
                  reinterpret_cast<const Bytef*>(picture->alpha.data()), static_cast<uLong>(picture->alpha.size()),
                  CARRIER_COMPRESSION_LEVEL) != Z_OK)
        return std::nullopt;
    deflated.resize(size);
    // compress2 writes a zlib stream, with its header and checksum, so the reader of "deflate"
    // must expect that wrapper and not raw deflate data.
    const Json meta{{"width", picture->width}, {"height", picture->height}, {"encoding", "deflate"}};
    std::string frame = rp::encode_frame(FRAME_CARRIER, 0, ++carrier_sequence_, meta, deflated);
    // The uncompressed picture is kept, which lets an unchanged one be recognised before any
    // compression is done.
    carrier_sent_ = std::move(picture->alpha);
    return frame;
}

} // namespace remote_session
