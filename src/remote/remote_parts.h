// The remote parts the session is built from, as the session sees them: each
// mirrors a piece of the PC for the tablets (player, live listening, loading,
// side panels, logbook, More options, mirrored dialogs, carrier views), offers
// its command table and, where it has one, its piece of the state. The
// overview model and the tile worker draw the overview for tablets. A
// PartsFactory makes them; without one the session has its own commands only.
#pragma once

#include "remote/remote_protocol.h"
#include "remote/remote_server.h"
#include "remote/remote_window.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace remote_parts {

using Json = remote_protocol::Json;
using ClientPtr = std::shared_ptr<remote_server::Client>;

// A command's method by the wrapper the session enters it with: with the
// args alone, with the sending client, handed to the tile worker (the worker
// answers), or answering through reply (none now: the answer comes later).
using Method = std::function<Json(const Json& args)>;
using ClientMethod = std::function<Json(const ClientPtr& client, const Json& args)>;
using WorkerMethod = std::function<void(const ClientPtr& client, const Json& cmd_id, const Json& args)>;
// The later answer of a command: its result, or the failure it ends with,
// told as the same failure thrown by the command would be.
struct Reply {
    std::function<void(const Json& result)> result;
    std::function<void(const std::exception_ptr& failure)> failure;
    void operator()(const Json& value) const { result(value); }
    void fail(const std::exception_ptr& error) const { failure(error); }
};
using ReplyingMethod = std::function<std::optional<Json>(const Json& args, const Reply& reply)>;
template <class M>
using Table = std::vector<std::pair<std::string, M>>;

// The commands of `part`, each a member of it taking the args, by name.
template <class Part>
Table<Method> methods_of(Part& part, std::initializer_list<std::pair<const char*, Json (Part::*)(const Json&)>> rows)
{
    Table<Method> table;
    table.reserve(rows.size());
    for (const auto& [name, member] : rows)
        table.emplace_back(name, [&part, member = member](const Json& args) { return (part.*member)(args); });
    return table;
}

// A member of a command's args; null when absent.
inline const Json& arg(const Json& args, const char* key)
{
    static const Json none;
    const auto it = args.find(key);
    return it == args.end() ? none : *it;
}

// The ack's result that work gives: a value, or its text already written
// (a long listing is written as text, without a tree).
struct Result {
    Result(Json value) : value(std::move(value)) {}
    static Result encoded(std::string text)
    {
        Result result(nullptr);
        result.text = std::move(text);
        return result;
    }
    Json value;
    std::optional<std::string> text;
};

// Queues the ack of cmd_id with the result.
inline void send_ack(remote_server::Client& client, const Json& cmd_id, Result result)
{
    if (result.text)
        client.send_text(
            std::make_shared<const std::string>(remote_protocol::encode_ack(cmd_id, std::move(*result.text))));
    else
        client.send(remote_protocol::make_ack(cmd_id, std::move(result.value)));
}

// Work that draws for one request on the tile worker's thread: it sends its
// frames and gives the ack's result.
class TileWorker;
using Work = std::function<Result(TileWorker& worker)>;

// One rendering of the PC's overview; not changed once made.
class OverviewModel {
public:
    virtual ~OverviewModel() = default;
    // 12 hex digits naming this rendering.
    virtual std::string id() const = 0;
    // The vertical zoom levels.
    virtual std::vector<long long> levels() const = 0;
    // The state's "overview" member; its "zoom_x" lists the horizontal zooms.
    virtual Json state() const = 0;
};
using ModelPtr = std::shared_ptr<const OverviewModel>;

// The one thread that draws tiles, scales and time axes for tablets.
class TileWorker {
public:
    virtual ~TileWorker() = default;
    // Answers the client's waiting requests of the same name "cancelled"
    // ("superseded by a newer request"), queues this one and returns at once.
    virtual void submit(const ClientPtr& client, const Json& cmd_id, const std::string& name, Work work) = 0;
    // Drops what waits and lets the thread end; does not wait for it.
    virtual void stop() = 0;
    virtual Work tiles(ModelPtr model, ClientPtr client, long long zoom, std::string kind,
                       std::vector<std::pair<long long, long long>> tiles) = 0;
    // zoom: a y level for "left" and "right", an x zoom factor of the state's
    // "zoom_x" (3/7 among them) for "top" and "bottom".
    virtual Work scale(ModelPtr model, ClientPtr client, std::string side, double zoom, long long density,
                       std::vector<long long> indices) = 0;
    virtual Work time_axis(ModelPtr model, long long from_line) = 0;
};

// The player as the PC's player panel shows it.
class RemotePlayer {
public:
    struct Spectrum {
        double floor_db = 0;
        std::vector<double> values;  // dB above the floor, one per bin
        double zoom = 1;
    };
    struct Picture {
        int width = 0;
        int height = 0;
        std::string alpha;  // one opacity byte per pixel, rows top down
    };
    virtual ~RemotePlayer() = default;
    virtual Table<Method> commands() = 0;
    // The commands whose answer may come later.
    virtual Table<ReplyingMethod> deferred_commands() = 0;
    virtual Json state() = 0;
    // The bandpass display's averaged spectrum; none before its first.
    virtual std::optional<Spectrum> spectrum() = 0;
    // The dB the bandpass display shows above its floor.
    virtual double displayed_db_max() = 0;
    // The carrier display's picture; none while it has none.
    virtual std::optional<Picture> carrier_picture() = 0;
    // Whether a tablet is connected, which shows that picture: the PC's
    // radio keeps computing the carrier spectra for it.
    virtual void set_tablet_carrier_view(bool shown) = 0;
};

// A part with commands and a piece of the state: live listening, the panels.
class RemoteStatePart {
public:
    virtual ~RemoteStatePart() = default;
    virtual Table<Method> commands() = 0;
    virtual Json state() = 0;
};

class RemoteLive : public RemoteStatePart {
public:
    // The commands whose answer may come later ("live.options").
    virtual Table<ReplyingMethod> deferred_commands() = 0;
    // How a live start deferred behind a carrier-view generation keeps the
    // tablet that asked for it.
    using AsClient = std::function<std::function<void()>(std::function<void()>)>;
    virtual void set_as_client(AsClient as_client) = 0;
};

class RemoteAnalysis {
public:
    virtual ~RemoteAnalysis() = default;
    virtual Table<Method> commands() = 0;
    // "load.browse" and "files.browse"
    virtual Table<WorkerMethod> worker_commands() = 0;
    // The analysis object with the part's members added.
    virtual Json state(Json analysis) = 0;
    virtual void set_tiles(TileWorker* tiles) = 0;
};

class RemoteLog {
public:
    virtual ~RemoteLog() = default;
    virtual Table<Method> commands() = 0;
    virtual Table<ReplyingMethod> deferred_commands() = 0;
};

class RemoteMore {
public:
    virtual ~RemoteMore() = default;
    virtual Table<Method> commands() = 0;
    virtual Table<ReplyingMethod> deferred_commands() = 0;
};

class RemoteUI {
public:
    virtual ~RemoteUI() = default;
    virtual Table<ClientMethod> commands() = 0;
    virtual void client_joined(const ClientPtr& client) = 0;
    virtual void client_left(const ClientPtr& client) = 0;
    virtual void stop() = 0;
};

class RemoteCarrier {
public:
    virtual ~RemoteCarrier() = default;
    // "carrier_view.play_at", "carrier_view.options", "carrier_view.generate"
    virtual Table<Method> commands() = 0;
    // "carrier_view.open", "carrier_view.get_tiles", "carrier_view.get_time_axis"
    virtual Table<WorkerMethod> worker_commands() = 0;
    // Null when the analysis on show has no carrier-view store.
    virtual Json state() = 0;
    virtual void set_tiles(TileWorker* tiles) = 0;
};

// What the session lends its parts.
struct PartsContext {
    // The window the session's tablets share (MainWindow in the program).
    remote_window::RemoteWindow* window = nullptr;
    // The URL path of a file offered for download; `keep` is held until
    // the offer ends (a temporary folder that goes with it).
    using OfferDownload =
        std::function<std::string(const std::filesystem::path& path, bool inline_, std::shared_ptr<const void> keep)>;
    OfferDownload offer_download;
    // Runs work with client as the commanding client (popups and playback go to it).
    std::function<void(const ClientPtr& client, const std::function<void()>& work)> commanding;
    RemoteLive::AsClient as_commanding_client;
    std::function<void(const ClientPtr& client, const Json& message)> send;
};

struct Parts {
    std::unique_ptr<RemotePlayer> player;
    std::unique_ptr<RemoteLive> live;
    std::unique_ptr<RemoteAnalysis> analysis;
    std::unique_ptr<RemoteStatePart> panels;
    std::unique_ptr<RemoteLog> log;
    std::unique_ptr<RemoteMore> more;
    std::unique_ptr<RemoteUI> ui;
    std::unique_ptr<RemoteCarrier> carrier;
};

struct PartsFactory {
    // Called once per session, only for a window whose player has a panel.
    std::function<Parts(const PartsContext& context)> make_parts;
    // The model of what the overview shows: previous while it still does, a
    // new one when the overview changed, none when nothing is shown.
    std::function<ModelPtr(remote_window::RemoteWindow& window, const ModelPtr& previous)> model_for_window;
    // A new worker with its thread started.
    std::function<std::unique_ptr<TileWorker>()> make_tile_worker;
};

} // namespace remote_parts
