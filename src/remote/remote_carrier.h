// The carrier views tablets open: the PC's own picture of a stored view,
// composed once at its own size on the tile worker and handed out as PNG
// tiles with a time axis; a tap plays from there. Also the list of views and
// generations in the shared state, a tablet's generation requests, and the
// question a command asks before it ends a running generation.
// GUI thread, except the jobs handed to the tile worker, which share only
// the map of open models (under its own mutex) and immutable models.
#pragma once

#include "base/helpers_dates.h"
#include "base/time_display.h"
#include "carrierview/carrier_view_settings_widget.h"
#include "remote/remote_parts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace remote_carrier {

using Json = remote_protocol::Json;
using ClientPtr = remote_parts::ClientPtr;
using DateTime = helpers::DateTime;

inline constexpr std::size_t TILE_WIDTH = 512;
inline constexpr std::size_t TILE_LINES = 256;
inline constexpr std::size_t MAX_MODELS = 3;
// What the open models' pictures may hold together; a larger view is refused.
inline constexpr std::size_t MAX_MODEL_BYTES = std::size_t(512) << 20;
inline constexpr std::size_t MAX_TILES_PER_REQUEST = 256;
inline constexpr long long FULL_LEVEL = 8;
inline constexpr long long FRAME_TILE = remote_protocol::FRAME_TYPES_IMAGE + 1;

class CarrierError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// Milliseconds since the epoch, a half going to the even number.
long long _epoch_ms(DateTime date);
// "HH:MM" of a UTC date.
std::string _hhmm(DateTime date);

// One opened carrier view; never changed once made.
struct CarrierViewModel {
    std::string analysis_name;
    std::string key;
    // the stored entry's members the tablet reads, taken at the opening
    Json khz;
    Json resolution_hz;
    Json bandwidth_hz;
    Json resolution_seconds;
    std::string channel;
    std::vector<std::string> channels;
    bool enable_snr = true;
    bool xray_available = false;
    // lines x width x 3 bytes, RGB
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::size_t width = 0;
    std::size_t lines = 0;
    // the date of every line of the picture
    std::vector<DateTime> dates;
    std::optional<time_display::Converter> to_display_time;
    std::string id;

    // The id of the fields above (pixels included).
    static std::string make_id(const CarrierViewModel& model);
    std::size_t bytes() const { return lines * width * 3; }
    Json state() const;
    struct Tile {
        Json meta;
        std::string png;
    };
    // None outside the picture.
    std::optional<Tile> render_tile(long long row, long long col) const;
    Json time_axis() const;
};
using ModelPtr = std::shared_ptr<const CarrierViewModel>;

// The open models of all tablets, the one opened longest ago first; shared
// with the jobs on the tile worker, which may outlive the part.
class Models {
public:
    // Stores the model as the newest (one of the same id goes), then drops
    // the oldest while more than MAX_MODELS are kept or their pictures pass
    // MAX_MODEL_BYTES.
    void add(ModelPtr model);
    ModelPtr find(const std::string& id) const;
    std::vector<std::string> ids() const;

private:
    mutable std::mutex lock_;
    std::vector<ModelPtr> models_;
};

// The question before an action that ends a running carrier view generation.
class GenerationAbort {
public:
    GenerationAbort(ostrelaWindow::OstrelaWindow& window, const Json& args, std::string action);
    // {key: false, ask: question} while a generation runs and nothing was
    // answered, {key: false} when the answer keeps the generation, else none.
    std::optional<Json> refusal(const std::string& key) const;
    // function at once without a generation; otherwise once the generation
    // and every queued one have been stopped (returns before that).
    void then(std::function<void()> function) const;
    Json question() const;

    ostrelaWindow::OstrelaWindow& window;
    const std::string action;
    const bool running;
    const Json answer;
    const bool asking;
};

class RemoteCarrier : public remote_parts::RemoteCarrier {
public:
    explicit RemoteCarrier(ostrelaWindow::OstrelaWindow& window, remote_parts::TileWorker* tiles = nullptr);

    remote_parts::Table<remote_parts::Method> commands() override;
    remote_parts::Table<remote_parts::WorkerMethod> worker_commands() override;
    Json state() override;
    void set_tiles(remote_parts::TileWorker* tiles) override { this->tiles = tiles; }

    void open(const ClientPtr& client, const Json& cmd_id, const Json& args);
    void get_tiles(const ClientPtr& client, const Json& cmd_id, const Json& args);
    void get_time_axis(const ClientPtr& client, const Json& cmd_id, const Json& args);
    Json play_at(const Json& args);
    Json options(const Json& args);
    Json generate(const Json& args);

    ostrelaWindow::OstrelaWindow& window;
    remote_parts::TileWorker* tiles;
    const std::shared_ptr<Models> _models = std::make_shared<Models>();

    // The carrier-view store of the analysis on screen; none without one.
    Json* _storage();
    ModelPtr _model(const Json& args) const;
    bool _frequency_editable() const;
    static double _frequency_khz(const Json& args);
    static std::pair<int, int> _parse_time(const Json& text, const std::string& name);
    std::unique_ptr<carrier_view_settings_widget::CarrierViewSettings> _settings();
    // The range of a generation from the typed times, checked as the PC dialog checks it.
    static carrier_view_settings_widget::TimeRangeRecord
    _time_range(const carrier_view_settings_widget::CarrierViewSettings& settings, const Json& begin, const Json& end);

private:
    // The stored entry under args.key with a usable resolution and bandwidth.
    const Json& _view(Json* store, const Json& args);
    remote_parts::TileWorker& _worker() const;
};

} // namespace remote_carrier
