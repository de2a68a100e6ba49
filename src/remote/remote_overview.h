// The PC's overview as tablets see it: one model per rendering of the PC's
// pictures (grid, style, rows, y zoom levels and where every row lies in
// them, the ids, the scales' markers, time marks and left clock), the tiles
// and scale pieces drawn from it with the PC's own renderer, pyramid and
// scale strips, its time axis, and the one worker thread "remote tiles" that
// draws for tablets, with its value-table and scale-image caches.
//
// Threads: a model is made on the GUI thread from snapshots (the grid's rows
// as a shared list that later rows never reach, copied dates, markers, time
// marks and view settings; the PC's picture only named by its serial) and is
// never changed afterwards, so the worker draws from it without a lock.
#pragma once

#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "base/time_display.h"
#include "overview/analysis_interface.h"
#include "overview/image_maker.h"
#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace remote_overview {

using Json = remote_protocol::Json;
using DateTime = image_maker::DateTime;
using ClientPtr = remote_parts::ClientPtr;

inline constexpr long long TILE_LINES = 256;
inline constexpr long long TILE_CHANNELS = 128;
inline constexpr int SCALE_WIDTH = 50;
inline constexpr int SCALE_HEIGHT = 30;
inline constexpr long long MAX_DENSITY = 3;
inline constexpr unsigned FRAME_TILE = remote_protocol::FRAME_TYPES_IMAGE | 1;   // 513
inline constexpr unsigned FRAME_SCALE = remote_protocol::FRAME_TYPES_IMAGE | 2;  // 514
inline constexpr std::size_t VALUE_CACHE_BYTES = 67108864;
inline constexpr std::size_t SCALE_CACHE_ENTRIES = 8;
inline constexpr int FULL_LEVEL = 8;
// The instant whose conversion tells which clock the left scale shows.
inline constexpr DateTime _PROBE_DATE{std::chrono::sys_days{std::chrono::year{2000} / 1 / 1}};

// Milliseconds since 1970-01-01 UTC, rounded half to even.
long long _epoch_ms(DateTime date);

// One y zoom level: where each of its rows lies in the level's picture.
struct Level {
    int zoom = 8;
    int halvings = 0;
    int doublings = 0;
    std::vector<DateTime> dates;
    std::vector<std::uint8_t> new_block;
    std::vector<long long> row_y;      // the row's own line, ascending
    std::vector<long long> row_start;  // first line of its band (its gap band when it starts a block)
    long long lines = 0;

    // Only the table's dates and block flags are read.
    Level(int zoom, int halvings, int doublings, const image_maker::ValueTable& table);
    std::size_t size() const { return dates.size(); }
    // The rows that draw picture lines first to stop: (a, b), b exclusive.
    std::pair<std::size_t, std::size_t> rows_for_lines(long long first, long long stop) const;
};

// Values under keys, least recently used first, within a byte budget (the
// sizes the callers give), an entry count, or both; both limits strict.
template <class Key, class Value>
class LruCache {
public:
    explicit LruCache(std::optional<std::size_t> max_bytes = std::nullopt,
                      std::optional<std::size_t> max_entries = std::nullopt)
        : max_bytes_(max_bytes), max_entries_(max_entries)
    {
    }
    std::optional<Value> get(const Key& key)
    {
        const auto it = index_.find(key);
        if (it == index_.end())
            return std::nullopt;
        order_.splice(order_.end(), order_, it->second);
        return it->second->value;
    }
    void put(const Key& key, Value value, std::size_t size = 0)
    {
        if (const auto it = index_.find(key); it != index_.end()) {
            bytes_ -= it->second->size;
            order_.erase(it->second);
            index_.erase(it);
        }
        order_.push_back({key, std::move(value), size});
        index_.emplace(key, std::prev(order_.end()));
        bytes_ += size;
        while (!order_.empty() && ((max_bytes_ && bytes_ > *max_bytes_) || (max_entries_ && order_.size() > *max_entries_))) {
            bytes_ -= order_.front().size;
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }
    void clear()
    {
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }
    std::size_t bytes() const { return bytes_; }
    std::size_t size() const { return order_.size(); }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t size;
    };
    std::list<Entry> order_;
    std::map<Key, typename std::list<Entry>::iterator> index_;
    std::size_t bytes_ = 0;
    std::optional<std::size_t> max_bytes_;
    std::optional<std::size_t> max_entries_;
};

// (zoom, a, b): rows a..b-1 of a level, one tile row's value table.
using ValueCache = LruCache<std::tuple<int, std::size_t, std::size_t>, std::shared_ptr<const image_maker::ValueTable>>;
// (side, zoom, density): a whole scale image.
using ScaleCache = LruCache<std::tuple<std::string, double, long long>, QImage>;

// A drawn tile or scale piece: its meta and its PNG file.
struct Picture {
    Json meta;
    std::string png;
};

// What the model is made of, read from the window on the GUI thread.
struct OnShow {
    std::shared_ptr<const data_container::DataContainer> dc;
    std::optional<std::uint64_t> picture;  // the analysis picture's serial; none without a picture
    std::string analysis_name;
    std::string iq_channel_selection = "a";
    Json markers;     // channel key -> colour names, or null
    Json time_marks;  // any of state, start, end (date texts), or null
    const info_data::ViewSettings* view = nullptr;
};

class OverviewModel final : public remote_parts::OverviewModel {
public:
    // GUI thread. The converter is the left scale's (none: it shows UTC);
    // view none: the grid's own contrast and hidden channels.
    OverviewModel(std::shared_ptr<const data_container::DataContainer> dc, const std::string& analysis_name,
                  const std::string& iq_channel_selection, const Json& markers, const Json& time_marks,
                  std::optional<time_display::Converter> to_display_time,
                  const info_data::ViewSettings* view = nullptr);

    std::string id() const override { return id_; }
    std::vector<long long> levels() const override;
    Json state() const override;

    const Level* level(long long zoom) const;
    // The time axis of the level-8 picture from from_line on.
    Json time_axis(long long from_line = 0) const;

    // The tile, or none where there is no such tile. cache none: drawn afresh.
    std::optional<Picture> render_tile(long long zoom, const std::string& kind, long long row, long long col,
                                       ValueCache* cache = nullptr) const;
    // Rows a..b-1 of the level, as the PC's pyramid makes them.
    image_maker::ValueTable value_rows(const Level& level, std::size_t a, std::size_t b) const;
    // The whole scale, drawn as the PC draws it on a screen of that density.
    QImage scale_image(const std::string& side, double zoom, long long density) const;
    // A piece of what scale_image gave for the same arguments, or none.
    std::optional<Picture> scale_tile(const QImage& image, const std::string& side, double zoom, long long density,
                                      long long index) const;

    const std::string& scales_id() const { return scales_id_; }
    const std::optional<std::string>& left_clock() const { return left_clock_; }
    std::size_t count() const { return count_; }
    int num_channels() const { return num_channels_; }
    const std::vector<double>& time_steps() const { return time_steps_; }
    const Json& markers() const { return markers_; }
    const Json& time_marks() const { return time_marks_; }

    // The probe of a converter: its view of _PROBE_DATE in ISO 8601, or none.
    static std::optional<std::string> probe_of(const std::optional<time_display::Converter>& converter);
    // Time marks as a model keeps them: the defaults with `given` written over.
    static Json time_marks_of(const Json& given);
    static Json markers_of(const Json& given);

    // What the model was made from, set before anyone else sees it.
    std::optional<std::uint64_t> source_picture;
    std::string source_name;
    std::optional<std::string> probe;

private:
    std::shared_ptr<const data_container::DataContainer> dc_;
    std::shared_ptr<const data_container::AnalysisRows> rows_;
    // the style fills its strongest-carrier tones on first use
    mutable std::mutex style_lock_;
    std::unique_ptr<image_maker::Style> style_;
    std::size_t count_ = 0;
    int num_channels_ = 0;
    std::shared_ptr<info_data::ViewSettings> view_;
    std::unique_ptr<analysis_interface::InterfaceBase> interface_;
    std::string analysis_name_;
    Json markers_;
    Json time_marks_;
    analysis_interface::TimeMarks marks_;
    std::optional<time_display::Converter> to_display_time_;
    Json khz_first_;
    Json khz_step_;
    std::vector<double> time_steps_;
    std::map<int, Level> levels_;
    std::string id_;
    std::optional<std::string> left_clock_;
    std::string scales_id_;
    bool time_names_ = false;
};

// What the window shows (GUI thread).
OnShow on_show(ostrelaWindow::OstrelaWindow& window);
// The model of on_show: previous while it still shows the same, none when
// nothing a tablet can show is on screen.
remote_parts::ModelPtr model_for(const OnShow& on_show, const remote_parts::ModelPtr& previous,
                                 const std::optional<time_display::Converter>& converter);
remote_parts::ModelPtr model_for_window(ostrelaWindow::OstrelaWindow& window, const remote_parts::ModelPtr& previous);

// The work of an "overview.get_time_axis" request.
remote_parts::Work time_axis_work(remote_parts::ModelPtr model, long long from_line);

// The thread "remote tiles": requests one at a time in the order submitted.
// Made through start(); the thread holds the worker until it ends.
class TileWorker final : public remote_parts::TileWorker, public std::enable_shared_from_this<TileWorker> {
public:
    static std::shared_ptr<TileWorker> start();
    ~TileWorker() override;

    void submit(const ClientPtr& client, const Json& cmd_id, const std::string& name, remote_parts::Work work) override;
    void stop() override;
    remote_parts::Work tiles(remote_parts::ModelPtr model, ClientPtr client, long long zoom, std::string kind,
                             std::vector<std::pair<long long, long long>> tiles) override;
    remote_parts::Work scale(remote_parts::ModelPtr model, ClientPtr client, std::string side, double zoom,
                             long long density, std::vector<long long> indices) override;
    remote_parts::Work time_axis(remote_parts::ModelPtr model, long long from_line) override;

    // Worker thread only: the caches, emptied first when the model is
    // another object than at the last call (kept until then, so that no
    // later model can take its address).
    std::pair<ValueCache*, ScaleCache*> caches_for(const remote_parts::ModelPtr& model);

private:
    TileWorker() = default;
    void _run();
    struct Job {
        ClientPtr client;
        Json cmd_id;
        std::string name;
        remote_parts::Work work;
        bool cancelled = false;
    };
    std::mutex lock_;
    std::condition_variable condition_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopped_ = false;
    // worker thread only
    remote_parts::ModelPtr model_;
    ValueCache values_{VALUE_CACHE_BYTES, std::nullopt};
    ScaleCache scales_{std::nullopt, SCALE_CACHE_ENTRIES};
};

// A new worker with its thread running, as the session holds it: dropping it
// stops the worker.
std::unique_ptr<remote_parts::TileWorker> make_tile_worker();

} // namespace remote_overview
