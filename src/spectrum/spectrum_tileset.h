// The Spectrum view's tile sets: what one source's tiles are computed from
// (the channels, or the two combined with diversity weights), what is
// queued (the whole base first, then the tiles a view asks for, nearest its
// middle first), the strips handed to the worker pool a few at a time, what
// comes back filed into the set's cache, and the base's progress. Qt-free;
// everything runs on the GUI thread.
#pragma once

#include "spectrum/spectrum_geometry.h"
#include "spectrum/spectrum_tiles.h"
#include "spectrum/spectrum_worker.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace data_container {
class DataContainer;
}
namespace multiprocessing_pool {
class Pool;
}

namespace spectrum_tileset {

using spectrum_geometry::Level;
using spectrum_geometry::LevelKey;
using spectrum_tiles::SourceKey;
using spectrum_tiles::TileKey;

inline constexpr std::size_t MAX_IN_FLIGHT = 3;
// A tile whose strip failed this often is filed as a gap.
inline constexpr int MAX_STRIP_FAILURES = 2;

// The recording's channels, each on its own: read "a", "b" or "ab".
struct ChannelsSource {
    std::string read_mode;
    int channels() const { return read_mode == "ab" ? 2 : 1; }
    SourceKey key() const { return {"channels", read_mode, {}, {}}; }
};

// Both channels combined as w_a x A + w_b x B before the FFT.
struct CombinedSource {
    spectrum_worker::Weights weights;
    int channels() const { return 1; }
    SourceKey key() const { return {"combined", {}, weights.first, weights.second}; }
};

using Source = std::variant<ChannelsSource, CombinedSource>;
SourceKey key_of(const Source& source);
int channels_of(const Source& source);
// Indices into a tile's channels that the selection draws, in drawing order.
// Throws std::invalid_argument for a two-channel source and a selection
// other than "a", "b" or "ab".
std::vector<int> drawn_channels(const Source& source, const std::string& iq_channel_selection);
// (dual channel analysis, IQ channel selection) for the colour tables.
std::pair<bool, std::string> colours(const Source& source, const data_container::DataContainer& dc,
                                     const std::string& iq_channel_selection);

// A strip job handed to the pool: ready() never waits; get() answers the
// result record or throws the job's error.
class PendingStrip {
public:
    virtual ~PendingStrip() = default;
    virtual bool ready() const = 0;
    virtual spectrum_worker::Record get() = 0;
};
using SubmitStrip = std::function<std::unique_ptr<PendingStrip>(spectrum_worker::Record job)>;
// compute_strip in the given pool.
SubmitStrip pool_submitter(multiprocessing_pool::Pool& pool);

// One row of adjacent tiles of a level, computed from first_line down.
struct Strip {
    LevelKey level_key;
    std::int64_t ty = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;  // inclusive
    int first_line = 0;
    bool operator==(const Strip&) const = default;
};

struct PollResult {
    bool arrived = false;  // a strip was filed
    bool stale = false;    // a strip of a former source ended
};

// The base's progress: a fraction 0..1, none once the base is complete.
using Progress = std::function<void(std::optional<double>)>;

class TileSet {
public:
    // job_base: file_format, advanced_settings, sampling_rate_hz, center_hz, f0.
    TileSet(Source source, const spectrum_geometry::ViewGeometry& geometry, spectrum_geometry::Recording recording,
            SubmitStrip submit, spectrum_worker::StripJob job_base, Progress progress = {},
            std::int64_t budget_bytes = spectrum_tiles::DEFAULT_BUDGET_BYTES);

    const Source& source() const { return source_; }
    const spectrum_geometry::Recording& recording() const { return recording_; }
    // A new state of the recording; the failure counts start again.
    void set_recording(spectrum_geometry::Recording recording);
    spectrum_tiles::TileCache& cache() { return cache_; }
    bool active() const { return active_; }

    bool running() const { return !running_.empty(); }
    bool busy() const { return running() || !base_queue_.empty() || !view_queue_.empty(); }
    void activate();
    void stop();
    void set_source(Source source);
    void queue_base();
    // tiles: distinct (tx, ty) of the level, nearest the view's middle first.
    void request(const Level& level, const std::vector<std::pair<std::int64_t, std::int64_t>>& tiles);
    void start();
    PollResult poll();

    // For the tests and the picture: what is queued and in flight.
    const std::vector<Strip>& base_queue() const { return base_queue_; }
    const std::vector<Strip>& view_queue() const { return view_queue_; }
    std::vector<Strip> running_strips() const;
    bool requested(const TileKey& key) const { return requested_.contains(key); }
    std::size_t base_total() const { return base_total_; }

    // How many lines of tile row ty the recording has reached the end of.
    int final_lines(const Level& level, std::int64_t ty) const;
    // The first line of a tile still to be computed; none when complete.
    std::optional<int> first_needed_line(const Level& level, std::int64_t tx, std::int64_t ty);
    // The strip job and the lines of its tiles that are final once filed.
    std::pair<spectrum_worker::StripJob, int> job(const Strip& strip) const;

private:
    struct Running {
        Strip strip;
        std::unique_ptr<PendingStrip> result;
        int valid_lines = 0;
        SourceKey source_key;
    };
    void unrequest(const Strip& strip);
    void drop_queued();
    void file(const Running& entry, const spectrum_worker::StripResult& result);
    void strip_failed(const Running& entry, const std::string& error);
    void report_progress();

    Source source_;
    const spectrum_geometry::ViewGeometry& geometry_;
    spectrum_geometry::Recording recording_;
    SubmitStrip submit_;
    spectrum_worker::StripJob job_base_;
    Progress progress_;
    spectrum_tiles::TileCache cache_;
    bool active_ = false;
    std::vector<Strip> base_queue_;
    std::vector<Strip> view_queue_;
    struct KeyLess {
        bool operator()(const TileKey& a, const TileKey& b) const
        {
            return std::tie(a.level, a.tx, a.ty) < std::tie(b.level, b.tx, b.ty);
        }
    };
    std::set<TileKey, KeyLess> requested_;
    std::vector<Running> running_;
    std::size_t base_total_ = 0;
    bool base_done_ = false;
    std::map<TileKey, int, KeyLess> failures_;
};

} // namespace spectrum_tileset
