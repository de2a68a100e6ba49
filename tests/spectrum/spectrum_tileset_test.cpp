/*
 * Drives a TileSet against a fake pool, so that a test decides when each strip finishes and
 * whether it fails. Control runs from a request or the base queue to jobs handed over after
 * activate(), then through finish() on the pool to poll(), which takes in the results, stores
 * tiles in the cache and fills the free places. The cache is looked at after poll(), not straight
 * after finish(). Expected strips read as level key, tile row, first and last tile column, and
 * first line to compute; a tile is 512 pixel columns wide and 64 lines high.
 */
#include "spectrum/spectrum_tileset.h"

#include "spectrum/fake_strip_pool.h"

#include "analysis/data_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace spectrum_tileset;
using spectrum_geometry::ViewGeometry;
using spectrum_worker::Half;
using spectrum_worker::Record;

namespace {

// Holds what the strips of one geometry have in common; u0, width, frames, read mode and lines
// come per strip from TileSet::job(). Pass the geometry that the TileSet gets too, or the
// frequencies would not fit its pixel columns.
spectrum_worker::StripJob job_base(const ViewGeometry& g)
{
    spectrum_worker::StripJob b;
    b.file_format = "IQ";
    b.sampling_rate_hz = g.sampling_rate_hz();
    b.center_hz = g.center_hz();
    b.f0 = g.f0();
    return b;
}

// The worked example: base 5 x 12 tiles; one file covering the hour.
struct Fixture {
    // The set is built from g and pool, and its callback writes to progress, so these three must
    // stay declared before it. The callback captures this, so a Fixture must not be copied or
    // moved.
    ViewGeometry g{1.3e6, 2.4e6, {}, 3600};
    FakePool pool;
    std::vector<std::optional<double>> progress;
    TileSet set{ChannelsSource{"ab"},
                g,
                spectrum_geometry::Recording({{"r.raw", 0, static_cast<std::int64_t>(3600 * 2.4e6), true}}, 2.4e6),
                pool.submitter(),
                job_base(g),
                [this](std::optional<double> p) { progress.push_back(p); }};
};

// One plane of ones per channel. What is requested depends on a tile's valid lines and source, not
// on these values.
std::vector<Half> tile_values(int channels)
{
    return std::vector<Half>(static_cast<std::size_t>(channels * spectrum_tiles::TILE_VALUES), static_cast<Half>(1.0f));
}

} // namespace

TEST(TileSources, KeysChannelsAndColours)
{
    EXPECT_EQ(key_of(CombinedSource{{1.0, 1.0}}), key_of(CombinedSource{{{1, 0}, {1, 0}}}));
    // nextafter gives the closest double above 1.0, so the key has to keep a weight's full
    // precision; a rounded key would let two different combinations share tiles.
    EXPECT_NE(key_of(CombinedSource{{1.0, 1.0}}), key_of(CombinedSource{{1.0, std::nextafter(1.0, 2.0)}}));
    EXPECT_NE(key_of(ChannelsSource{"a"}), key_of(ChannelsSource{"ab"}));
    EXPECT_NE(key_of(ChannelsSource{"ab"}), key_of(CombinedSource{{1.0, 1.0}}));
    EXPECT_EQ(channels_of(ChannelsSource{"ab"}), 2);
    EXPECT_EQ(channels_of(ChannelsSource{"b"}), 1);
    struct Case { Source source; std::string selection; std::vector<int> drawn; };
    // The drawn numbers index the planes stored in a tile, not the recording's channels: "b" is
    // plane 1 of an "ab" source but plane 0 of a "b" source.
    for (const Case& c : {Case{ChannelsSource{"ab"}, "ab", {0, 1}}, Case{ChannelsSource{"ab"}, "a", {0}},
                          Case{ChannelsSource{"ab"}, "b", {1}}, Case{ChannelsSource{"b"}, "b", {0}},
                          Case{CombinedSource{{1.0, 0.0}}, "combined", {0}}})
        EXPECT_EQ(drawn_channels(c.source, c.selection), c.drawn) << c.selection;
    EXPECT_THROW(drawn_channels(ChannelsSource{"ab"}, "combined"), std::invalid_argument);
    data_container::DataContainer dc;
    dc.num_iq_channels = 2;
    dc.iq_channel_selection = "ab";
    EXPECT_EQ(colours(CombinedSource{{1.0, 0.0}}, dc, "ab"), (std::pair<bool, std::string>{false, "a"}));
    EXPECT_EQ(colours(ChannelsSource{"ab"}, dc, "b"), (std::pair<bool, std::string>{true, "b"}));
    dc.iq_channel_selection = "a";
    EXPECT_EQ(colours(ChannelsSource{"ab"}, dc, "a").first, false);
}

TEST(TileSet, BaseFirstThreeAtATime)
{
    Fixture f;
    f.set.queue_base();  // inactive: queued, nothing handed over
    EXPECT_EQ(f.set.base_queue().size(), 12u);
    EXPECT_EQ(f.set.base_total(), 12u);
    EXPECT_TRUE(f.set.busy());
    EXPECT_FALSE(f.set.running());
    f.set.queue_base();  // rows already requested
    EXPECT_EQ(f.set.base_queue().size(), 12u);

    const Level level = f.g.level_of(100, 1);
    f.set.request(level, {{0, 0}, {1, 0}});
    f.set.activate();
    // The three strips are whole base rows, tile columns 0 to 4. The view's strip waits, although
    // it was requested before activation.
    ASSERT_EQ(f.pool.jobs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.set.running_strips()[i], (Strip{f.g.base().key(), static_cast<std::int64_t>(i), 0, 4, 0}));
    // Strips may finish out of order: row 1 keeps running. The one poll takes both results, starts
    // rows 3 and 4 and tells progress once; 7 queued and 3 running rows leave 10 of 12 to do.
    f.pool.finish(0);
    f.pool.finish(2);
    const PollResult r = f.set.poll();
    EXPECT_TRUE(r.arrived);
    EXPECT_FALSE(r.stale);
    EXPECT_EQ(f.pool.jobs.size(), 5u);  // two places filled
    EXPECT_EQ(f.set.running_strips().back().ty, 4);
    ASSERT_EQ(f.progress.size(), 1u);
    EXPECT_DOUBLE_EQ(*f.progress[0], 1 - 10.0 / 12);
    // Tile column 1 holds the strip's pixel columns 512..1023.
    const spectrum_tiles::Tile* t = f.set.cache().get({f.g.base().key(), 1, 0});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<float>(t->plane(1)[5 * 512 + 7]), 519);
    EXPECT_EQ(t->source, key_of(ChannelsSource{"ab"}));

    // Everything else of the base, then the view's strip.
    for (int round = 0; round < 10 && f.set.base_queue().size() + f.set.running_strips().size() > 0; ++round) {
        for (std::size_t i = 0; i < f.pool.jobs.size(); ++i)
            f.pool.finish(i);
        f.set.poll();
        const std::vector<Strip> running = f.set.running_strips();
        // Checked only while base rows are still queued, since the view's strip may take a free
        // place beside the last running base rows.
        if (!f.set.base_queue().empty()) {
            EXPECT_TRUE(std::all_of(running.begin(), running.end(),
                                    [&](const Strip& s) { return s.level_key == f.g.base().key(); }));
        }
    }
    EXPECT_FALSE(f.set.busy());
    // 12 base rows and one view strip: tiles {0, 0} and {1, 0} share a row and a first line, so
    // one job computes both.
    EXPECT_EQ(f.pool.jobs.size(), 13u);
    EXPECT_EQ(f.progress.back(), std::nullopt);
    const std::size_t told = f.progress.size();
    f.set.stop();  // complete base: nothing more is told
    EXPECT_EQ(f.progress.size(), told);
}

TEST(TileSet, ViewRequestsGroupByRowAndFirstLine)
{
    Fixture f;
    const Level level = f.g.level_of(100, 1);  // not the base; rows of 64 s, all final
    const SourceKey own = key_of(f.set.source());
    f.set.cache().put({level.key(), 5, 3}, tile_values(2), 64, own);
    f.set.cache().put({level.key(), 4, 3}, tile_values(1), 64, key_of(ChannelsSource{"a"}));
    f.set.cache().put({level.key(), 5, 4}, tile_values(2), 40, own);
    f.set.request(level, {{5, 3}, {6, 3}, {4, 3}, {5, 4}, {3, 3}});
    EXPECT_EQ(f.set.view_queue(), (std::vector<Strip>{{level.key(), 3, 3, 4, 0}, {level.key(), 3, 6, 6, 0},
                                                      {level.key(), 4, 5, 5, 40}}));
    // A new view replaces what has not started; a request for the base changes nothing.
    f.set.request(level, {{9, 9}});
    EXPECT_EQ(f.set.view_queue(), (std::vector<Strip>{{level.key(), 9, 9, 9, 0}}));
    EXPECT_FALSE(f.set.requested({level.key(), 3, 3}));
    f.set.request(f.g.base(), {{0, 0}});
    EXPECT_EQ(f.set.view_queue().size(), 1u);
    f.set.request(level, {});
    EXPECT_TRUE(f.set.view_queue().empty());
}

TEST(TileSet, JobsOfStrips)
{
    Fixture f;
    const Level level = f.g.level_of(100, 5);
    const auto [job, valid] = f.set.job({level.key(), 2, 3, 5, 40});
    EXPECT_EQ(job.u0, 1536);
    EXPECT_EQ(job.width, 1536);
    EXPECT_EQ(job.read_mode, "ab");
    EXPECT_EQ(job.frames, 24000);
    ASSERT_EQ(job.lines.size(), 24u);  // level lines 168 .. 191
    EXPECT_EQ(job.lines[0].size(), 8u);
    EXPECT_EQ(valid, 64);
    // A level of 150 lines (1500 s): lines 150 .. 191 of row 2 have no measurements.
    f.set.set_recording(spectrum_geometry::Recording({{"r.raw", 0, static_cast<std::int64_t>(1500 * 2.4e6), true}}, 2.4e6));
    ViewGeometry g150(1.3e6, 2.4e6, {}, 1500);
    TileSet short_set(ChannelsSource{"a"}, g150, f.set.recording(), f.pool.submitter(), job_base(g150));
    const auto [short_job, short_valid] = short_set.job({g150.level_of(100, 10).key(), 2, 0, 0, 0});
    EXPECT_FALSE(short_job.lines[149 - 128].empty());
    for (std::size_t i = 150 - 128; i < 64; ++i)
        EXPECT_TRUE(short_job.lines[i].empty()) << i;
    EXPECT_EQ(short_valid, 150 - 128);
}

TEST(TileSet, FinalAndNeededLines)
{
    const ViewGeometry g(1.3e6, 2.4e6, {}, 0.7);
    FakePool pool;
    TileSet set(ChannelsSource{"a"}, g, spectrum_geometry::Recording({{"r.raw", 0, 1'680'000, true}}, 2.4e6),
                pool.submitter(), job_base(g));
    const Level level = g.level_of(1000, 0.1);
    EXPECT_EQ(set.final_lines(level, 0), 7);
    set.cache().put({level.key(), 0, 0}, tile_values(1), 5, key_of(set.source()));
    set.cache().put({level.key(), 1, 0}, tile_values(1), 7, key_of(set.source()));
    set.cache().put({level.key(), 2, 0}, tile_values(1), 64, std::nullopt);
    EXPECT_EQ(set.first_needed_line(level, 0, 0), 5);
    EXPECT_EQ(set.first_needed_line(level, 1, 0), std::nullopt);
    EXPECT_EQ(set.first_needed_line(level, 2, 0), 0);  // of more than one source
    EXPECT_EQ(set.first_needed_line(level, 3, 0), 0);
    // A row that ends at the recording's start is never needed.
    set.set_recording(spectrum_geometry::Recording({{"r.raw", 6.4, 1'000, true}}, 2.4e6));
    // Row 0 spans 64 * 0.1 s = 6.4 s, just where this recording begins.
    EXPECT_EQ(set.first_needed_line(level, 3, 0), std::nullopt);
}

TEST(TileSet, StaleResultsAndSourceChanges)
{
    Fixture f;
    f.set.activate();
    f.set.set_source(ChannelsSource{"ab"});  // same key: nothing happens
    // activate() queued the 12 base rows by itself and started three of them.
    EXPECT_EQ(f.set.base_queue().size(), 9u);
    f.set.set_source(ChannelsSource{"a"});
    EXPECT_EQ(f.set.base_total(), 9u);  // rows 0..2 still in flight are skipped
    f.pool.finish(0);
    const PollResult r = f.set.poll();
    EXPECT_TRUE(r.stale);
    EXPECT_TRUE(r.arrived);
    // The late result is kept under the key of the source it was computed for, so it does not pass
    // for a tile of the new one.
    EXPECT_EQ(f.set.cache().get({f.g.base().key(), 0, 0})->source, key_of(ChannelsSource{"ab"}));
    // Row 0 is queued again, for the new source.
    EXPECT_TRUE(f.set.requested({f.g.base().key(), 0, 0}));
    f.set.stop();
    EXPECT_EQ(f.progress.back(), std::nullopt);
    EXPECT_TRUE(f.set.base_queue().empty());
}

TEST(TileSet, FailedStripsEndAsGapsAfterTheSecondFailure)
{
    Fixture f;
    f.set.activate();
    f.pool.finish(0, "disk on fire");
    PollResult r = f.set.poll();
    EXPECT_FALSE(r.arrived);
    EXPECT_FALSE(f.set.cache().has({f.g.base().key(), 0, 0}));
    EXPECT_FALSE(f.set.requested({f.g.base().key(), 0, 0}));  // neither queued nor running
    f.set.queue_base();  // asked for again, behind the other rows
    // The third element of a job's key is its tile row. Job 0 is the first attempt and is left
    // out, so that a retry of 0 can mean "not found yet".
    const auto row0 = [&](std::size_t i) { return i > 0 && f.pool.jobs[i]->job.key.at(2) == 0; };
    std::size_t retry = 0;
    for (int round = 0; round < 20 && retry == 0; ++round) {
        // Finishes the other jobs but holds back row 0's second attempt, which has to fail below.
        for (std::size_t i = 1; i < f.pool.jobs.size(); ++i) {
            if (row0(i))
                retry = i;
            else
                f.pool.finish(i);
        }
        f.set.poll();
    }
    ASSERT_NE(retry, 0u);
    f.pool.finish(retry, "disk on fire");
    f.set.poll();
    const spectrum_tiles::Tile* gap = f.set.cache().get({f.g.base().key(), 0, 0});
    ASSERT_NE(gap, nullptr);
    // The gap is a stored tile of NaN that counts as computed; without it the row would be asked
    // for over and over.
    EXPECT_TRUE(std::isnan(static_cast<float>(gap->plane(0)[0])));
    EXPECT_EQ(f.set.first_needed_line(f.g.base(), 0, 0), std::nullopt);  // not asked for again
}

TEST(TileSet, EvictedTopUpIsComputedAgain)
{
    Fixture f;
    const Level level = f.g.level_of(100, 1);
    const SourceKey own = key_of(f.set.source());
    f.set.cache().put({level.key(), 0, 1}, tile_values(2), 40, own);
    f.set.request(level, {{0, 1}});
    f.set.cache().drop_before(1e9);  // the tile goes while its top-up is queued
    for (std::size_t i = 0; i < 20 && f.set.busy(); ++i) {
        f.set.activate();
        for (std::size_t k = 0; k < f.pool.jobs.size(); ++k)
            f.pool.finish(k);
        f.set.poll();
    }
    EXPECT_EQ(f.set.first_needed_line(level, 0, 1), 0);
}
