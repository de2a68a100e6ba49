/*
 * Checks how an analysis grid is turned into pictures at several zoom levels by jobs on a worker
 * pool. A test builds a container, hands it to start and then polls, since poll both drives the
 * conversion of values and reports WAIT, DONE or ERROR. The flag after the fourth argument asks
 * for growing the earlier pictures instead of rendering afresh, and the tests pin down when that
 * request is met. One test runs the render job directly, without the pool, to check its generation
 * number and its output.
 */
#include "overview/overview_images.h"

#include "overview_fixture.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace overview_fixture;

// One pool of two workers serves the tests of this file. Being static, it is made on first use and
// outlives the image objects local to the tests.
multiprocessing_pool::Pool& pool()
{
    static multiprocessing_pool::Pool p(2);
    return p;
}

const json_value::Json& scheme() { return constants::analysis_color_scheme; }

// Past the deadline the last WAIT result is returned, so a rendering that hangs fails the caller's
// state check instead of blocking the run.
overview_images::PollResult until_done(overview_images::OverviewImages& images)
{
    for (;;) {
        auto r = images.poll();
        if (r.state != "WAIT" || test_deadline::passed())
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The picture's pixels, stitched from its tiles.
std::vector<std::uint32_t> pixels(const tiled_image::Picture& p)
{
    // Tiles are copied to their offsets in one row-major buffer, so two pictures compare equal
    // even when they were cut into tiles differently.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(p.width) * p.height);
    for (const auto& t : p.tiles)
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                out[static_cast<std::size_t>(t.y + y) * p.width + t.x + x] = t.texture->image.pixel(x, y);
    return out;
}

// Two channels, ten seconds a row: the first channel's SNR climbs from 0 to 29 and starts over,
// the second stays at 20.
std::vector<RowSpec> plain(int count)
{
    std::vector<RowSpec> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({at("10:00:00") + std::chrono::seconds(10 * i), {static_cast<float>(i % 30), 20}});
    return rows;
}

TEST(OverviewImages, FullRenderingGivesEveryLevelAndZoom)
{
    auto dc = container(plain(13));
    overview_images::OverviewImages images(pool());
    images.start(*dc, "analysis_10k", "a", 1, false, nullptr, scheme());
    const auto r = until_done(images);
    ASSERT_EQ(r.state, "DONE") << r.message;
    EXPECT_EQ(r.done->zoom_levels_y, (std::vector<double>{1, 2, 4, 8, 16, 32}));
    EXPECT_EQ(r.done->zoom_levels_x, (std::vector<double>{3.0 / 7, 1, 2, 3}));
    EXPECT_EQ(r.done->image_table.size(), 24u);
    // Zoom 8 draws one line a row. Other heights scale from it and drop the fraction: 13 rows at
    // zoom 4 give 6.5, so 6 lines, and at zoom 1 they give 1.
    const std::pair<std::pair<double, double>, int> heights[] = {{{1, 32}, 52}, {{1, 16}, 26}, {{1, 8}, 13},
                                                                  {{1, 4}, 6},  {{1, 2}, 3},   {{1, 1}, 1}};
    for (const auto& [key, lines] : heights)
        EXPECT_EQ(r.done->image_table.at(key)->height(), lines) << key.second;
    // A channel is 7 pixels wide at x zoom 1, so two channels take 14. Zoom 3 makes that 42, and
    // 3/7 leaves 3 pixels a channel, 6 in all.
    EXPECT_EQ(r.done->image_table.at({3, 8})->width(), 3 * 14);
    EXPECT_EQ(r.done->image_table.at({3.0 / 7, 8})->width(), 6);
    // answered again, unchanged, until the next start
    EXPECT_EQ(images.poll().done, r.done);

    // The same object takes a second start after its first result. With 2 where 1 was passed
    // before, y level 1 drops out and the smallest x level doubles to 6/7.
    auto long_dc = container(plain(150));
    images.start(*long_dc, "analysis_10k", "a", 2, false, nullptr, scheme());
    const auto l = until_done(images);
    ASSERT_EQ(l.state, "DONE");
    EXPECT_EQ(l.done->zoom_levels_y, (std::vector<double>{2, 4, 8, 16, 32}));
    EXPECT_DOUBLE_EQ(l.done->zoom_levels_x[0], 3.0 / 7 * 2);
}

TEST(OverviewImages, EmptyGridCommitsAnEmptyTable)
{
    auto dc = container({});
    overview_images::OverviewImages images(pool());
    images.start(*dc, "analysis_10k", "a", 1, false, nullptr, scheme());
    const auto r = until_done(images);
    ASSERT_EQ(r.state, "DONE");
    EXPECT_TRUE(r.done->image_table.empty());
    EXPECT_TRUE(r.done->zoom_levels_y.empty());
}

TEST(OverviewImages, GrowingRowByRowEqualsOneFullRendering)
{
    const auto rows = minutes(40, 4);
    overview_images::OverviewImages grown(pool());
    // Keeps the containers alive through the comparison; the last one, holding all 40 rows, is
    // also the source of the full rendering.
    std::vector<std::unique_ptr<data_container::DataContainer>> keep;
    for (std::size_t n = 1; n <= rows.size(); ++n) {
        keep.push_back(container({rows.begin(), rows.begin() + static_cast<long>(n)}));
        grown.start(*keep.back(), "analysis_10k", "a", 1, n > 1, nullptr, scheme());
        // The first rendering has nothing to grow from and needs polling. Later ones add one row
        // and must be finished at the first poll, also across the block starts at rows 5, 16, 27
        // and 38.
        const auto r = n > 1 ? grown.poll() : until_done(grown);
        ASSERT_EQ(r.state, "DONE") << n;
    }
    overview_images::OverviewImages whole(pool());
    whole.start(*keep.back(), "analysis_10k", "a", 1, false, nullptr, scheme());
    ASSERT_EQ(until_done(whole).state, "DONE");
    // With equal sizes, finding each zoom of whole in grown proves that both hold the same set of
    // levels.
    ASSERT_EQ(grown.levels()->size(), whole.levels()->size());
    for (const auto& [zoom, level] : *whole.levels()) {
        const auto& g = grown.levels()->at(zoom);
        EXPECT_EQ(g.wide->height(), level.wide->height()) << zoom;
        EXPECT_EQ(pixels(g.wide->snapshot()), pixels(level.wide->snapshot())) << zoom;
        EXPECT_EQ(pixels(g.narrow->snapshot()), pixels(level.narrow->snapshot())) << zoom;
        EXPECT_EQ(g.consumed, level.consumed) << zoom;
    }
}

TEST(OverviewImages, AnotherStyleOrLostRowsRenderAfresh)
{
    auto dc = container(plain(20));
    overview_images::OverviewImages images(pool());
    images.start(*dc, "analysis_10k", "a", 1, false, nullptr, scheme());
    ASSERT_EQ(until_done(images).state, "DONE");
    images.start(*dc, "analysis_10k", "a", 1, true, nullptr, scheme());
    EXPECT_EQ(images.poll().state, "DONE") << "no new rows: grown at once";

    info_data::ViewSettings view = info_data::ViewSettings::of(dc->analysis_10k);
    // Changed contrast makes the old pictures unusable, so the request to grow ends in a full
    // rendering, seen as WAIT on the first poll.
    view.set_contrast(0, 10, 20);
    images.start(*dc, "analysis_10k", "a", 1, true, &view, scheme());
    EXPECT_EQ(images.poll().state, "WAIT");
    ASSERT_EQ(until_done(images).state, "DONE");

    // Dropping the first of 21 rows leaves 20 again, now starting at 10:00:10. The row count alone
    // therefore cannot reveal that a row was lost.
    auto shifted = plain(21);
    shifted.erase(shifted.begin());
    auto later = container(shifted);
    images.start(*later, "analysis_10k", "a", 1, true, &view, scheme());
    EXPECT_EQ(images.poll().state, "WAIT");
}

TEST(RenderJob, SkipsAnAbandonedGeneration)
{
    auto dc = container(plain(3));
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const auto hours = image_maker::hour_change_flags(table.dates);
    const auto in = style.render_arguments(table, 8, hours);
    // The segment's first eight bytes hold the wanted generation, 2. Jobs receive just its name,
    // so it has to exist until both have run. The job numbered 1 answers stale; the one numbered 2
    // draws its 3 lines.
    auto generation = process_context::get_context().make_segment(64);
    generation.atomic_at<std::uint64_t>(0).store(2);
    const image_maker::RenderJob stale(in, generation.name(), 1);
    EXPECT_TRUE(image_maker::run_render_job(stale.args()).contains("stale"));
    const image_maker::RenderJob wanted(in, generation.name(), 2);
    EXPECT_EQ(image_maker::run_render_job(wanted.args()).at("lines"), 3);
    const auto lines = image_maker::render_rows(in);
    EXPECT_TRUE(std::equal(lines.wide.begin(), lines.wide.end(), wanted.wide()));
    EXPECT_TRUE(std::equal(lines.narrow.begin(), lines.narrow.end(), wanted.narrow()));
}

} // namespace

namespace {

// With 100 channels a row, 10000 rows make exactly one million values.
std::vector<RowSpec> wide_rows(int count)
{
    std::vector<RowSpec> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({at("10:00:00") + std::chrono::seconds(i), std::vector<float>(100, static_cast<float>(i % 30))});
    return rows;
}

TEST(OverviewImages, ConversionTakesAMillionValuesAPoll)
{
    overview_images::OverviewImages images(pool());
    auto exact = container(wide_rows(10000));
    images.start(*exact, "analysis_10k", "a", 1, false, nullptr, scheme());
    const auto first = images.poll();
    EXPECT_EQ(first.state, "WAIT");
    EXPECT_GE(first.progress, 0.2) << "one poll converts all and submits the jobs";

    auto more = container(wide_rows(10001));
    images.start(*more, "analysis_10k", "a", 1, false, nullptr, scheme());
    // Conversion fills the first fifth of the progress. This poll stops after 10000 of 10001 rows,
    // just under 0.2, and the next one takes the last row.
    EXPECT_DOUBLE_EQ(images.poll().progress, 0.2 * 10000 / 10001);
    EXPECT_GE(images.poll().progress, 0.2);
    EXPECT_EQ(until_done(images).state, "DONE");
}

} // namespace

namespace {

TEST(OverviewImages, AFailedLevelAnswersItsErrorAndCommitsNothing)
{
    // rows without channels (the loader refuses such a grid) give pictures of no width
    std::vector<RowSpec> rows = {{at("10:00:00"), {}}, {at("10:00:10"), {}}};
    // No channels in the first row means num_channels 0 and a khz_last of 520, below khz_first.
    auto dc = container(rows);
    overview_images::OverviewImages images(pool());
    images.start(*dc, "analysis_10k", "a", 1, false, nullptr, scheme());
    const auto r = until_done(images);
    EXPECT_EQ(r.state, "ERROR");
    EXPECT_NE(r.message.find("could not be drawn"), std::string::npos) << r.message;
    EXPECT_EQ(images.poll().state, "ERROR");
    // Nothing was committed before the failure, so there are no earlier levels to fall back on.
    EXPECT_EQ(images.levels(), nullptr);
}

} // namespace
