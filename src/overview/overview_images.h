// The overview pictures of one analysis grid: one wide and one narrow picture
// per y zoom level, rendered in the shared worker pool (one job a level,
// pictures back through shared memory), uploaded into texture grids a bounded
// step per poll, and grown in place when a live analysis gains rows. GUI
// thread only.
#pragma once

#include "overview/image_maker.h"
#include "overview/tiled_image.h"
#include "runtime/multiprocessing_pool.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace overview_images {

using DateTime = image_maker::DateTime;

// One y zoom level: its two pictures and how far into the analysis they reach.
struct Level {
    int zoom_y = 8;
    int halvings = 0;
    int doublings = 0;
    std::shared_ptr<tiled_image::TileGrid> wide;
    std::shared_ptr<tiled_image::TileGrid> narrow;
    std::size_t consumed = 0;          // full-resolution rows drawn, whole groups
    std::optional<DateTime> last_date; // of the last level row drawn

    // `available` rounded down to whole groups of 2^halvings rows.
    std::size_t usable_rows(std::size_t available) const;
    void advance(std::size_t rows_used, const image_maker::ValueTable& table);
};

// Row count, first and last row date of the rows pictures were drawn from.
struct RowsIdentity {
    std::size_t count = 0;
    std::optional<DateTime> first;
    std::optional<DateTime> last;
    bool operator==(const RowsIdentity&) const = default;
};
RowsIdentity rows_identity(std::span<const image_maker::Row> intervals);

// (x zoom x scaling, y zoom x scaling) -> widget.
using ImageTable = std::map<std::pair<double, double>, std::shared_ptr<tiled_image::TiledImage>>;

struct Done {
    ImageTable image_table;
    std::vector<double> zoom_levels_x;
    std::vector<double> zoom_levels_y;
};

// "WAIT" with progress 0..1, "DONE" with the pictures, or "ERROR" with the
// message of a failed render job (nothing committed).
struct PollResult {
    std::string state;
    double progress = 0;
    std::shared_ptr<const Done> done;
    std::string message;
};

class OverviewImages {
public:
    explicit OverviewImages(multiprocessing_pool::Pool& pool);
    ~OverviewImages();
    OverviewImages(const OverviewImages&) = delete;
    OverviewImages& operator=(const OverviewImages&) = delete;

    // Abandons the rendering under way and starts anew, or grows the kept
    // pictures when `grown` and the style and rows allow. The colour scheme
    // comes from the preferences unless given.
    void start(const data_container::DataContainer& dc, const std::string& analysis_name,
               const std::string& iq_channel_selection, double scaling, bool grown = false,
               const info_data::ViewSettings* view = nullptr,
               const std::optional<json_value::Json>& analysis_color_scheme = std::nullopt);
    // One step; never waits.
    PollResult poll();

    // Kept pictures, for tests and the developer renderer.
    const std::map<int, Level>* levels() const { return levels_ ? &*levels_ : nullptr; }

private:
    struct FullRendering;
    bool can_grow(const image_maker::Style& style) const;
    void grow(std::shared_ptr<image_maker::Style> style);
    void commit(std::shared_ptr<image_maker::Style> style, std::map<int, Level> levels, RowsIdentity rows);
    void submit(FullRendering& r);
    void collect(FullRendering& r);
    static bool upload(FullRendering& r);

    multiprocessing_pool::Pool& pool_;
    process_context::SharedSegment generation_;
    std::uint64_t generation_value_ = 0;
    std::shared_ptr<image_maker::Style> style_;
    std::optional<std::map<int, Level>> levels_;
    RowsIdentity rows_;
    std::unique_ptr<FullRendering> rendering_;
    std::optional<PollResult> result_;
};

// A new level with two empty pictures.
Level new_level(const image_maker::Style& style, int zoom_y, int halvings, int doublings);

} // namespace overview_images
