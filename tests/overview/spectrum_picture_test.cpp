/*
 * Runs a spectrum picture on a hand-driven clock and a pool whose strips finish when a test says
 * so, which makes each wait and each result arriving a step of the test. A picture hands strips to
 * the pool, polls for them while the clock advances, keeps the tiles in a set for the channels or
 * for their combination, and lets its canvases redraw shortly after a change. The tests follow
 * that path through style changes, weight changes, a growing recording, going off screen and
 * closing. Job counts show what was computed, pixels and regions what was drawn.
 */
#include "overview/spectrum_picture.h"

#include "analysis/data_container.h"
#include "runtime/clock.h"
#include "spectrum/fake_strip_pool.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace spectrum_picture;

namespace {

using DateTime = spectrum_geometry::DateTime;
const DateTime T0 = DateTime(std::chrono::seconds(1'700'000'000));
constexpr double RATE = 2.4e6;

recording_files::FileEntry file(const std::string& path, double start_s, double seconds)
{
    return {path, T0 + std::chrono::microseconds(static_cast<std::int64_t>(start_s * 1e6)),
            static_cast<std::int64_t>(seconds * RATE), true};
}

// Two files that meet at 1800 s, so the recording has no gap and lasts 3600 s.
recording_files::RecordingFiles hour() { return {{file("a.raw", 0, 1800), file("b.raw", 1800, 1800)}, "IQ"}; }

// The picture is declared last and so destroyed first, while the pool, the container and the
// progress list still exist. Its progress callback holds this, so a Fixture must stay where it was
// built.
struct Fixture {
    explicit Fixture(int channels = 2, std::string selection = "ab", double scaling = 1)
    {
        dc.sampling_rate_hz = RATE;
        dc.center_frequency_hz = 1.3e6;
        dc.num_iq_channels = channels;
        dc.iq_channel_selection = std::move(selection);
        // The picture is made in the constructor body, after the members, because the base starts
        // computing at once and may report progress straight away.
        picture = std::make_shared<SpectrumPicture>(
            dc, pool.submitter(), scaling, [this](std::optional<double> p) { progress.push_back(p); },
            std::string("/data/x.csv"), hour());
    }
    // Not handed to the picture, yet advancing it is what makes polls, waits and redraws happen.
    ManualClock clock;
    data_container::DataContainer dc;
    FakePool pool;
    std::vector<std::optional<double>> progress;
    info_data::ViewSettings view{{0, 15, 30}, {}};
    std::shared_ptr<SpectrumPicture> picture;

    // Looks at the newest job; a job must have been handed out before, as back() of an empty list
    // is undefined.
    std::string read_mode() const { return pool.jobs.back()->job.read_mode; }
    // Shows the base-level canvas in a view of 800 x 600, its top at the view's top.
    SpectrumCanvas* show()
    {
        SpectrumCanvas* canvas = picture->image(picture->geometry().scaling(), picture->geometry().scaling());
        // Positions are those of the canvas's lower left corner with y pointing up. Top edge at
        // 600 means y = 600 - height, which is negative for a canvas taller than the view.
        picture->view_changed(canvas, QPointF(0, 600 - canvas->height()), QSize(800, 600));
        return canvas;
    }
    // One round is not enough: strips go out a few at a time, and the next ones follow when the
    // picture polls. So results and clock steps alternate until nothing is left in flight.
    void finish_computing()
    {
        while (pool.unfinished() > 0) {
            pool.finish_all();
            clock.advance(0.1);
        }
        // Leaves time for a redraw asked for by the last poll, which comes 0.05 s after its
        // request.
        clock.advance(0.1);
    }
};

} // namespace

TEST(SpectrumRegions, VisibleRegionAndTileOrder)
{
    struct Case {
        QPointF pos;
        QSizeF size;
        double scaling;
        std::int64_t columns, lines;
        double margin;
        Region region;
    };
    const QSizeF view(800, 600);
    for (const Case& c : {
             Case{{-1000, -5000}, {20000, 6000}, 1, 20000, 6000, 64, {936, 336, 928, 728}},
             Case{{-1000, -5000}, {20000, 6000}, 1, 20000, 6000, 0, {1000, 400, 800, 600}},
             Case{{-1000, -5000}, {20000, 6000}, 2, 10000, 3000, 64, {468, 168, 464, 364}},
             Case{{-1000, -5000}, {20000, 6000}, 2, 10000, 3000, 0, {500, 200, 400, 300}},
             Case{{-1000, -5000}, {20001, 6000}, 1.5, 13334, 4000, 64, {624, 224, 619, 486}},
             Case{{100, 50}, {600, 400}, 1, 600, 400, 64, {0, 0, 600, 400}},
             Case{{100, 50}, {600, 400}, 1, 600, 400, 0, {0, 0, 600, 400}},
             Case{{900, 50}, {600, 400}, 1, 600, 400, 64, {0, 0, 0, 0}},
             Case{{900, 50}, {600, 400}, 1, 600, 400, 0, {0, 0, 0, 0}},
         }) {
        // The region is clipped to the level's columns and lines, so these two are filled in and
        // the rest keeps its defaults.
        spectrum_geometry::Level level;
        level.columns = c.columns;
        level.lines = c.lines;
        EXPECT_EQ(visible_region(c.pos, c.size, view, c.scaling, level, c.margin), c.region)
            << c.pos.x() << "," << c.pos.y() << " scaling " << c.scaling << " margin " << c.margin;
    }

    using T = std::vector<TileIndex>;
    // An index is column, then line, and a tile covers 512 columns by 64 lines. Here the four
    // tiles are equally far from the centre, and such ties go line by line, from the left.
    EXPECT_EQ(tiles_nearest_first({0, 0, 1024, 128}), (T{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    // Distance counts in tiles, not pixels: the neighbour 64 lines above ties with the one 512
    // columns to the left. The corners come last.
    EXPECT_EQ(tiles_nearest_first({0, 0, 1536, 192}),
              (T{{1, 1}, {1, 0}, {0, 1}, {2, 1}, {1, 2}, {0, 0}, {2, 0}, {0, 2}, {2, 2}}));
    EXPECT_EQ(tiles_nearest_first({256, 0, 1024, 64}), (T{{1, 0}, {0, 0}, {2, 0}}));
    const T many = tiles_nearest_first({1000, 400, 800, 600});
    ASSERT_EQ(many.size(), 30u);
    EXPECT_EQ(T(many.begin(), many.begin() + 6), (T{{2, 10}, {2, 11}, {3, 10}, {3, 11}, {1, 10}, {1, 11}}));
    // A region without width has no tiles, whatever its height.
    EXPECT_TRUE(tiles_nearest_first({5, 5, 0, 10}).empty());
}

TEST(SpectrumPicture, ReadModesAndTheSetOfEachSelection)
{
    struct Case { int channels; std::string selection; std::string read_mode; };
    // With one channel, "b" cannot be read and channel a is read instead.
    for (const Case& c : {Case{1, "b", "a"}, Case{2, "b", "b"}, Case{2, "ab", "ab"}}) {
        Fixture f(c.channels, c.selection);
        ASSERT_EQ(f.pool.jobs.size(), 3u) << "the base computes at once, three strips at a time";
        EXPECT_EQ(f.read_mode(), c.read_mode);
        EXPECT_TRUE(f.picture->polling());
    }

    Fixture f;
    TileSet* channels = &f.picture->tiles();
    f.picture->set_combiner_weights({{0, 1}, {2, 0}});
    EXPECT_FALSE(f.picture->settling()) << "no combined set yet: the weights are only kept";
    // The single channels and both together are served by one set, so switching among them must
    // neither replace it nor create the combined one.
    for (const std::string selection : {"a", "b", "ab", "a"}) {
        f.picture->set_style(f.view, selection, f.dc);
        EXPECT_EQ(&f.picture->tiles(), channels);
        EXPECT_EQ(f.picture->tile_set(COMBINED), nullptr);
    }
    EXPECT_EQ(f.picture->style()->channels, std::vector<int>{0});
    f.picture->set_style(f.view, "combined", f.dc);
    TileSet* combined = f.picture->tile_set(COMBINED);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(&f.picture->tiles(), combined);
    EXPECT_TRUE(combined->active());
    EXPECT_FALSE(channels->active());
    // The weights given before the set existed are the ones it starts with.
    EXPECT_EQ(spectrum_tileset::key_of(combined->source()),
              (spectrum_tileset::CombinedSource{{{0, 1}, {2, 0}}}.key()));
    EXPECT_EQ(combined->cache().budget_bytes(), 134217728);
    // Leaving the combined view keeps its set, so coming back finds the same object and its tiles.
    f.picture->set_style(f.view, "ab", f.dc);
    f.picture->set_style(f.view, "combined", f.dc);
    EXPECT_EQ(f.picture->tile_set(COMBINED), combined);
}

TEST(SpectrumPicture, DiversitySettingsSettleBeforeTheyApply)
{
    Fixture f;
    f.picture->set_style(f.view, "combined", f.dc);
    TileSet& combined = *f.picture->tile_set(COMBINED);
    const auto key = [&] { return spectrum_tileset::key_of(combined.source()); };
    const auto shown = key();

    // Each new setting starts the wait afresh and replaces the one before: after two steps of 1 s
    // neither of the first two has been applied. The third brings its own wait of 0.5 s, so 0.4 s
    // is too early and 0.6 s is past it.
    f.picture->set_combiner_weights({1.0, 2.0});
    f.clock.advance(1);
    f.picture->set_combiner_weights({1.0, 3.0});
    f.clock.advance(1);
    f.picture->set_combiner_weights({1.0, 4.0}, 0.5);
    f.clock.advance(0.4);
    EXPECT_EQ(key(), shown);
    f.clock.advance(0.2);
    EXPECT_EQ(key(), (spectrum_tileset::CombinedSource{{1.0, 4.0}}.key())) << "the last setting, after its own wait";
    EXPECT_FALSE(f.picture->settling());

    f.picture->set_combiner_weights({1.0, 5.0});
    f.picture->set_combiner_weights({1.0, 4.0});
    EXPECT_FALSE(f.picture->settling()) << "back to what the tiles show: nothing to wait for";

    // a wait ending while the channels are on screen changes only the source
    f.picture->set_style(f.view, "ab", f.dc);
    // Jobs from here on are those handed out after the new weights; a job carrying weights would
    // be a combined one.
    const std::size_t handed = f.pool.jobs.size();
    f.picture->set_combiner_weights({1.0, 6.0}, 0.5);
    f.clock.advance(0.6);
    EXPECT_EQ(key(), (spectrum_tileset::CombinedSource{{1.0, 6.0}}.key()));
    EXPECT_FALSE(combined.active());
    for (std::size_t i = handed; i < f.pool.jobs.size(); ++i)
        EXPECT_FALSE(f.pool.jobs[i]->job.weights.has_value()) << "nothing combined is computed off screen";
}

TEST(SpectrumPicture, IsOfItsSourceAndBand)
{
    // A picture can be kept when source, centre frequency and sampling rate all agree. One
    // differing value is enough for a no, so each is changed alone and the centre is put back
    // before the rate is tried.
    Fixture f;
    EXPECT_TRUE(f.picture->is_of(std::string("/data/x.csv"), f.dc));
    EXPECT_FALSE(f.picture->is_of(std::string("/data/y.csv"), f.dc));
    EXPECT_FALSE(f.picture->is_of(PictureSource{}, f.dc));
    f.dc.center_frequency_hz = 1.4e6;
    EXPECT_FALSE(f.picture->is_of(std::string("/data/x.csv"), f.dc));
    f.dc.center_frequency_hz = 1.3e6;
    f.dc.sampling_rate_hz = 2e6;
    EXPECT_FALSE(f.picture->is_of(std::string("/data/x.csv"), f.dc));

    // A live source is told apart by address, so an int will do; its value is not read.
    int session = 0;
    data_container::DataContainer dc;
    dc.sampling_rate_hz = RATE;
    dc.center_frequency_hz = 1.3e6;
    SpectrumPicture live(dc, f.pool.submitter(), 1, {}, PictureSource{&session}, hour());
    EXPECT_TRUE(live.is_of(PictureSource{&session}, dc));
    EXPECT_FALSE(live.is_of(std::string("/data/x.csv"), dc));
}

TEST(SpectrumPicture, FollowsAGrowingRecording)
{
    Fixture f;
    f.picture->set_style(f.view, "ab", f.dc);
    SpectrumCanvas* canvas = f.show();
    const double height = canvas->height();
    const double width = canvas->width();
    auto files = hour().files;
    int changed = 0;
    // Both callbacks capture this by reference, so assigning it later changes what the next poll
    // gets. Empty stands for no answer.
    std::optional<recording_files::RecordingFiles> answer;
    f.picture->follow([&] { return answer; }, [&] { ++changed; });
    f.picture->follow([&] { return answer; }, [&] { changed += 10; });  // replaces, one clock
    EXPECT_TRUE(f.picture->following());

    f.clock.advance(1);  // no answer: nothing
    EXPECT_EQ(changed, 0);
    answer = recording_files::RecordingFiles{files, "IQ"};
    f.clock.advance(1);  // as it was
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(f.picture->update_files(files));

    // The new file continues at 3600 s and ends at 5400 s. Only the second listener counts, hence
    // 10 and not 11.
    files.push_back(file("c.raw", 3600, 1800));
    answer->files = files;
    f.clock.advance(1);
    EXPECT_EQ(changed, 10);
    EXPECT_EQ(f.picture->geometry().duration_s(), 5400);
    EXPECT_GT(canvas->height(), height) << "the canvas has the grown level's height";
    EXPECT_EQ(canvas->width(), width);
    EXPECT_EQ(f.picture->tiles().recording().end_s(), 5400);

    // an end that moved earlier is no change
    files.pop_back();
    EXPECT_FALSE(f.picture->update_files(files));
    EXPECT_EQ(f.picture->geometry().duration_s(), 5400);

    // the oldest file gone: tiles before the new start are forgotten
    f.finish_computing();
    // Taken after computing has finished, so that the drop in size below comes from forgotten
    // tiles.
    const std::size_t cached = f.picture->tiles().cache().size();
    ASSERT_GT(cached, 0u);
    files.erase(files.begin());
    answer->files = files;
    f.clock.advance(1);
    EXPECT_EQ(changed, 20);
    EXPECT_LT(f.picture->tiles().cache().size(), cached);
    // The zero of time stays although the first file is gone, so the remaining tiles keep their
    // positions. Durations still count from there.
    EXPECT_EQ(f.picture->t0(), T0);

    // off screen the growth waits; back on screen it is taken at once, untold
    f.picture->set_on_screen(false);
    EXPECT_FALSE(f.picture->following());
    EXPECT_FALSE(f.picture->tiles().active());
    // This c.raw is an hour long, ending at 7200 s. Three seconds off screen pass several polls'
    // worth of time without the growth being taken.
    files.push_back(file("c.raw", 3600, 3600));
    answer->files = files;
    f.clock.advance(3);
    EXPECT_EQ(f.picture->geometry().duration_s(), 5400);
    f.picture->set_on_screen(true);
    EXPECT_EQ(f.picture->geometry().duration_s(), 7200);
    // The listener is not called for growth taken on return, so the count stays at 20.
    EXPECT_EQ(changed, 20);
    EXPECT_TRUE(f.picture->following());
    EXPECT_TRUE(f.picture->tiles().active());
}

TEST(SpectrumPicture, PollsOnlyWhileStripsAreInFlightAndCloses)
{
    Fixture f;
    EXPECT_TRUE(f.picture->polling());
    f.finish_computing();
    EXPECT_FALSE(f.picture->polling()) << "the base is done";
    EXPECT_EQ(f.progress.back(), std::nullopt);

    // The closest zoom needs tiles finer than the base, so the view change puts new strips in
    // flight. No style has been set; tiles are asked for without one.
    SpectrumCanvas* canvas = f.picture->image(f.picture->zoom_levels_x().back(), f.picture->zoom_levels_y().back());
    f.picture->view_changed(canvas, QPointF(-1000, -1000), QSize(800, 600));
    EXPECT_TRUE(f.picture->polling()) << "a view's tiles are in flight";
    EXPECT_GT(f.pool.unfinished(), 0u);

    // Puts all three kinds of pending work in place before closing: strips in flight, weights
    // waiting to settle and a redraw.
    f.picture->set_style(f.view, "combined", f.dc);  // a base in flight, unfinished
    f.picture->set_combiner_weights({1.0, 0.0});
    EXPECT_TRUE(f.picture->settling());
    EXPECT_TRUE(canvas->redraw_pending());
    // Emptied so that the final empty progress value can come from close() alone.
    f.progress.clear();
    f.picture->close();
    EXPECT_FALSE(f.picture->polling());
    EXPECT_FALSE(f.picture->settling());
    EXPECT_FALSE(canvas->redraw_pending());
    EXPECT_EQ(f.picture->shown(), nullptr);
    ASSERT_FALSE(f.progress.empty());
    EXPECT_EQ(f.progress.back(), std::nullopt);
    // Neither a late view change nor strips finishing after the close may start new work. The
    // canvas pointer is still used here, so it has to outlive close().
    const std::size_t handed = f.pool.jobs.size();
    f.picture->view_changed(canvas, QPointF(0, 0), QSize(800, 600));
    f.pool.finish_all();
    f.clock.advance(1);
    EXPECT_EQ(f.pool.jobs.size(), handed) << "a closed picture computes nothing";
}

TEST(SpectrumCanvas, ProtocolAnswers)
{
    Fixture f(2, "ab", 1.25);
    EXPECT_EQ(f.picture->initial_zoom(), (overview_picture::ZoomPair{1.25, 1.25}));
    // The answer is the picture's scaling whatever zoom is passed in, below it or above.
    EXPECT_EQ(f.picture->player_marker_zoom(7, 3), 1.25);
    EXPECT_EQ(f.picture->player_marker_zoom(0.5, 1), 1.25);
    const auto [inner, outer] = *f.picture->player_marker_donut(1e9, 1.25);
    EXPECT_EQ(inner, 150);
    EXPECT_EQ(outer, 270);
    // Canvases are kept per pair of zooms: the same pair gives the same object, another pair a
    // second one.
    SpectrumCanvas* a = f.picture->image(1.25, 1.25);
    EXPECT_EQ(f.picture->image(1.25, 1.25), a);
    EXPECT_NE(f.picture->image(2.5, 1.25), a);
    EXPECT_EQ(f.picture->canvas_count(), 2u);
    const auto level = f.picture->geometry().base();
    EXPECT_EQ(a->width(), static_cast<double>(level.columns) * 1.25);
    EXPECT_EQ(a->height(), static_cast<double>(level.lines) * 1.25);
    EXPECT_EQ(f.picture->zoom_levels_x(), f.picture->geometry().zoom_levels_x());
}

TEST(SpectrumCanvas, RedrawsOnceAfterViewChangesAndDrawsWhatIsKnown)
{
    Fixture f;
    SpectrumCanvas* canvas = f.show();
    f.clock.advance(0.1);
    EXPECT_FALSE(canvas->region()) << "no style yet: nothing is drawn";
    f.picture->set_style(f.view, "ab", f.dc);
    f.clock.advance(0.1);

    int repaints = 0;
    // Set after the first redraws have run, so the count starts with the view changes below.
    f.picture->set_repaint([&] { ++repaints; });
    const QPointF at(0, 600 - canvas->height());
    f.picture->view_changed(canvas, at, QSize(800, 600));
    // Changes come at 0, 0.02 and 0.04 s. The later ones do not push the redraw back: nothing has
    // happened at 0.04, and at 0.051 there is one redraw with the latest position.
    f.clock.advance(0.02);
    f.picture->view_changed(canvas, at + QPointF(-10, 0), QSize(800, 600));
    f.clock.advance(0.02);
    f.picture->view_changed(canvas, at + QPointF(-20, 0), QSize(800, 600));
    EXPECT_EQ(repaints, 0);
    f.clock.advance(0.011);
    EXPECT_EQ(repaints, 1) << "one redraw, 0.05 s after the first change";
    f.clock.advance(0.1);
    EXPECT_EQ(repaints, 1);
    ASSERT_TRUE(canvas->region());
    // The canvas is moved 20 to the left, so the view ends at column 820, plus the margin of 64.
    // Left and top margins fall outside the level and are cut to 0.
    EXPECT_EQ(*canvas->region(), (Region{0, 0, 20 + 800 + 64, 600 + 64}));
    const QColor background(canvas->texture().pixel(0, 0));
    EXPECT_EQ(background, QColor(canvas->texture().pixel(500, 300))) << "no tile yet: background throughout";

    // the base arrives: drawn in the channels' colours
    f.finish_computing();
    EXPECT_NE(QColor(canvas->texture().pixel(10, 10)), background);

    // painted over exactly its level pixels
    QImage out(800, 600, QImage::Format_RGB32);
    out.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&out);
        // Painting uses Qt's y pointing down, so the top of the canvas is 0 here, unlike the
        // position given to view_changed.
        const QRectF place(-20, 0, canvas->width(), canvas->height());
        canvas->paint(p, place, QRectF(0, 0, 800, 600));
    }
    // The texture starts at column 0, so the view's left edge shows its column 20.
    EXPECT_EQ(QColor(out.pixel(0, 0)), QColor(canvas->texture().pixel(20, 0)));

    // a pending redraw of a canvas taken off screen keeps the old texture
    const QImage before = canvas->texture();
    canvas->redraw_later();
    f.picture->set_on_screen(false);
    f.clock.advance(0.1);
    EXPECT_EQ(canvas->texture(), before);
}

TEST(SpectrumCanvas, ChannelSwitchRedrawsWithoutAskingAndCombinedAsksAnew)
{
    Fixture f;
    f.picture->set_style(f.view, "a", f.dc);
    SpectrumCanvas* canvas = f.show();
    f.finish_computing();
    // Both channels were read into one set while only a was shown, so showing b is a matter of
    // colouring tiles already there.
    const std::size_t handed = f.pool.jobs.size();
    f.picture->set_style(f.view, "b", f.dc);
    EXPECT_EQ(f.pool.jobs.size(), handed) << "the same set: nothing asked for";
    EXPECT_EQ(f.picture->style()->channels, std::vector<int>{1});
    EXPECT_TRUE(canvas->redraw_pending());
    f.clock.advance(0.1);
    const QColor b(canvas->texture().pixel(10, 10));

    f.picture->set_style(f.view, "combined", f.dc);
    EXPECT_GT(f.pool.jobs.size(), handed) << "the combined base computes";
    EXPECT_TRUE(f.pool.jobs.back()->job.weights.has_value());
    // Past the redraw delay, but no strip has been finished since the switch, so the combined set
    // has nothing to show.
    f.clock.advance(0.06);
    const QColor combined(canvas->texture().pixel(10, 10));
    EXPECT_NE(combined, b);
    EXPECT_EQ(combined, QColor(canvas->texture().pixel(400, 300))) << "background until combined tiles arrive";
}
