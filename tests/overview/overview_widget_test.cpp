/*
 * Drives the overview widget on screen with pointer events and direct calls, and checks zoom,
 * position, scales, marker, lock, carrier view and live strip. The LoadedOverview tests run on a
 * really rendered analysis, where commands collects what the widget sends out. The geometry tests
 * use grey pictures of chosen sizes, so that expected positions can be worked out by hand.
 * Positions count from the lower left of the view with y upwards, while Qt counts downwards, so
 * tests convert before sending events. After a change of picture or zoom, reload_screen has to run
 * before image positions are read.
 */
#include "overview/overview_widget.h"

#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "temp_dir.h"

#include "linear_geometry.h"
#include "overview_widget_fixture.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QWheelEvent>

namespace {

using namespace overview_widget_fixture;
using overview_fixture::at;
using overview_widget::OverviewWidget;
using overview_widget::Point;

// A loaded MW analysis: 150 channels from 530 kHz (1000 kHz is channel 47),
// 400 rows 7 minutes apart from 10:00.
class LoadedOverview : public testing::Test {
protected:
    // HOME already points to the temporary directory here, because the members are constructed
    // before SetUp runs. The preference store is dropped first, so the test does not go on with
    // one left by an earlier test.
    void SetUp() override
    {
        preferences::detail::drop_store();
        dc = overview_fixture::container(overview_fixture::minutes(400, 150));
        done = render(*dc);
        // render answers null on an error or when the deadline has passed. A fatal failure in
        // SetUp keeps the test body from running on a widget without a picture.
        ASSERT_TRUE(done);
        interface = analysis_interface::create_interface("analysis_10k", *dc);
        // Records the commands the widget sends and answers each with a default Json. Tests look
        // into commands to see that a request went out.
        screen.widget.setup([this](const std::string& command) {
            commands.push_back(command);
            return json_value::Json();
        });
        screen.widget.set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*done), interface.get());
        screen.widget.show_analysis(774);
    }
    void TearDown() override { preferences::detail::drop_store(); }

    OverviewWidget& w() { return screen.widget; }
    // Widget pixel (Qt, y down) of a point in container coordinates.
    QPoint qt_of(double x, double y)
    {
        // y 0 is the lower edge of the view, so it is subtracted from top plus height. Fractions
        // are cut, which can move a point by up to one pixel.
        const QRect area = w().image_container_rect();
        return {area.left() + static_cast<int>(x), area.top() + area.height() - static_cast<int>(y)};
    }
    void wheel(QPoint at_pos, int delta)
    {
        // The delta goes into the angle, where 120 is one notch of a common wheel; positive turns
        // forward. sendEvent delivers at once, so the result can be checked on the next line.
        QWheelEvent e(at_pos, w().mapToGlobal(at_pos), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&w(), &e);
    }

    // Must stand before home, whose initialiser reads its path. Destruction runs in reverse order,
    // so home ends before the directory does.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    std::unique_ptr<data_container::DataContainer> dc;
    std::shared_ptr<const overview_images::Done> done;
    std::unique_ptr<analysis_interface::InterfaceBase> interface;
    // Declared after dc and interface, so the widget is destroyed before the interface it holds by
    // plain pointer.
    Screen screen;
    std::vector<std::string> commands;
};

TEST_F(LoadedOverview, AfterLoadTheLockIsPressedAndTheFourScalesAreDrawn)
{
    EXPECT_TRUE(w().button_lock()->isVisible());
    EXPECT_TRUE(w().button_lock()->isEnabled());
    EXPECT_TRUE(w().is_locked());
    EXPECT_TRUE(w().has_scales());
    EXPECT_EQ(w().label_time_left(), "");
    EXPECT_EQ(w().label_time_right(), "");
    EXPECT_EQ(w().zoom_factor_x, 1) << "x starts at zoom 1, never zoom 0";
    // the scales were asked their annotations, the top scale spans the picture
    EXPECT_NE(std::find(commands.begin(), commands.end(), "markers"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "time_marks"), commands.end());
    // the frame's areas line up
    const QRect view = w().image_container_rect();
    for (const char* tb : {"top", "bottom"}) {
        EXPECT_EQ(w().scale_rect(tb).left(), view.left());
        EXPECT_EQ(w().scale_rect(tb).width(), view.width());
    }
    for (const char* lr : {"left", "right"}) {
        EXPECT_EQ(w().scale_rect(lr).top(), view.top());
        EXPECT_EQ(w().scale_rect(lr).height(), view.height());
    }
    // a picture narrower and lower than the view is centred both ways
    const auto [iw, ih] = *w().image_size();
    const auto [vw, vh] = w().view_size();
    EXPECT_EQ(iw, 150 * 7);
    // A picture wider than the view starts at its left edge. The 1050 pixels here exceed a 900
    // pixel view, so x is 0.
    EXPECT_EQ(w().image_pos()->first, vw > iw ? std::trunc((vw - iw) / 2) : 0);
    // For a picture taller than the view, vh - ih puts its top edge on the view's top edge: a view
    // of 640 and a picture of 1000 give -360, and -360 + 1000 = 640.
    EXPECT_EQ(w().image_pos()->second, vh > ih ? std::trunc((vh - ih) / 2) : vh - ih);

    // Until a preference is set both time labels are empty. The new setting shows once the scales
    // are redrawn, and naming one side makes the other side say UTC.
    preferences::set_pref("gui", "time_display_left", "LOCAL");
    w().redraw_scales_in_place();
    EXPECT_EQ(w().label_time_left(), "LOCAL");
    EXPECT_EQ(w().label_time_right(), "UTC");
}

TEST_F(LoadedOverview, PointerOverAChannelDrawsTheCrosshairOnItsColumnAndTheReadout)
{
    std::optional<double> hovered;
    w().set_pointer_callbacks({[&](std::optional<double> f, auto) { hovered = f; }, {}, {}});
    const double x0 = w().image_pos()->first;
    // 1000 kHz is channel (1000 - 530) / 10 = 47. Its column covers 7 pixels from 329 on, with the
    // middle at 332.5. The pointer goes to the column's second pixel, so the crosshair has to snap
    // to pass.
    const double column_middle = x0 + 47 * 7 + 3.5;
    QTest::mouseMove(&w(), qt_of(x0 + 47 * 7 + 1, 200));
    ASSERT_TRUE(w().image_overlay().crosshair_pos());
    EXPECT_DOUBLE_EQ(w().image_overlay().crosshair_pos()->first, column_middle);
    ASSERT_TRUE(hovered);
    EXPECT_EQ(*hovered, 1000);
    // The date is read at the crosshair's own height, not the pointer's, so that the readout and
    // the crosshair must agree on the row.
    const auto date = w().conv_y_to_date(w().image_overlay().crosshair_pos()->second);
    ASSERT_TRUE(date);
    const QString text = *w().image_overlay().hover_text();
    EXPECT_EQ(text, QString::fromStdString("1000 kHz\n" + helpers::date_to_string_ymd(*date) + "\n" +
                                           helpers::date_to_time(*date) + " UTC"));
    EXPECT_TRUE(text.contains("2024-03-15"));
    // the readout stands right of and below the pointer
    const auto box = *w().image_overlay().hover_box();
    EXPECT_GT(box.first.first, column_middle);
    // leaving the view takes both away
    QTest::mouseMove(&w(), w().scale_rect("bottom").center());
    EXPECT_FALSE(w().image_overlay().crosshair_pos());
    EXPECT_FALSE(w().image_overlay().hover_text());
}

TEST_F(LoadedOverview, WheelForwardZoomsInOverThePictureAroundThePointer)
{
    const double zx = w().zoom_factor_x, zy = w().zoom_factor_y;
    // Three pixels into the column of channel 47, so a small shift from rounding still leaves the
    // pointer on the same channel.
    const Point point{w().image_pos()->first + 47 * 7 + 3, 300};
    const auto frequency = w().conv_x_to_frequency(point.first);
    wheel(qt_of(point.first, point.second), 120);
    // One notch may step x, y or both, depending on how the two levels stand to each other. So the
    // pair has to change and neither part may shrink.
    EXPECT_NE(std::make_pair(w().zoom_factor_x, w().zoom_factor_y), std::make_pair(zx, zy));
    EXPECT_GE(w().zoom_factor_x, zx);
    EXPECT_GE(w().zoom_factor_y, zy);
    EXPECT_EQ(w().conv_x_to_frequency(point.first), frequency) << "the channel stays under the pointer";
    const auto zoomed = std::make_pair(w().zoom_factor_x, w().zoom_factor_y);
    wheel(qt_of(point.first, point.second), -120);
    // The sum is compared because a step back may lower one of the two factors and leave the
    // other.
    EXPECT_LT(w().zoom_factor_x + w().zoom_factor_y, zoomed.first + zoomed.second);
}

// The wheel over a side scale changes the y zoom and leaves the horizontal position alone; over
// the top scale it changes the x zoom alone.
TEST_F(LoadedOverview, WheelOverTheLeftScaleChangesOnlyTheTimeZoom)
{
    const double zx = w().zoom_factor_x, zy = w().zoom_factor_y;
    const double x = w().image_pos()->first;
    const QRect left = w().scale_rect("left");
    wheel(left.center(), -120);
    EXPECT_EQ(w().zoom_factor_x, zx);
    EXPECT_LT(w().zoom_factor_y, zy);
    EXPECT_EQ(w().image_pos()->first, x);
    const QRect top = w().scale_rect("top");
    // Taken after the first wheel step, since that step has already lowered the y zoom.
    const double y_zoom = w().zoom_factor_y;
    wheel(top.center(), 120);
    EXPECT_GT(w().zoom_factor_x, zx);
    EXPECT_EQ(w().zoom_factor_y, y_zoom);
}

// Press and release on one spot report a click with the channel's frequency. With a move of 40
// pixels in between, the picture follows by exactly that distance and the click callback stays
// silent.
TEST_F(LoadedOverview, ADragMovesThePictureAndAClickReportsItsChannel)
{
    std::vector<std::optional<double>> clicks;
    w().set_pointer_callbacks({{}, [&](std::optional<double> f, auto) { clicks.push_back(f); }, {}});
    const double x0 = w().image_pos()->first;
    const QPoint at1000 = qt_of(x0 + 47 * 7 + 3, 200);
    QTest::mouseClick(&w(), Qt::LeftButton, {}, at1000);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], 1000);
    QTest::mousePress(&w(), Qt::LeftButton, {}, at1000);
    QTest::mouseMove(&w(), at1000 + QPoint(-40, 0));
    QTest::mouseRelease(&w(), Qt::LeftButton, {}, at1000 + QPoint(-40, 0));
    EXPECT_EQ(w().image_pos()->first, x0 - 40);
    EXPECT_EQ(clicks.size(), 1u) << "a drag is no click";
    EXPECT_FALSE(w().is_panning());
}

TEST_F(LoadedOverview, ALockedViewLetsGoWhenADragLeavesTheMarkerOutside)
{
    const double x0 = w().image_pos()->first;
    w().set_player_marker(x0 + 10, 200, w().player_marker_zoom());
    w().pan_begin();
    // Five pixels up leave the marker inside the view, so the lock holds.
    w().pan_move("image", 0, 5);
    EXPECT_TRUE(w().is_locked());
    // The marker stood at x0 + 10; moving by -x0 - 20 takes it to -10, just outside the left edge,
    // which releases the lock.
    w().pan_move("image", -x0 - 20, 0);
    EXPECT_FALSE(w().is_locked());
    w().set_locked(true);
    // Locking again is reported through the command callback.
    EXPECT_EQ(commands.back(), "locked");
}

TEST_F(LoadedOverview, AnAnchorPutsThePictureBackAfterAZoom)
{
    // Moves the picture off its starting place, so that restoring the anchor cannot pass by merely
    // returning to the default position.
    w().set_image_pos(-100, 50);
    const auto anchor = *w().get_overview_anchor();
    const double zx = w().zoom_factor_x;
    w().zoom(1, 0);
    w().reload_screen(true);
    w().apply_overview_anchor(anchor);
    const auto [cx, cy] = w().view_center();
    // The anchor's x is the distance from the picture's left edge to the view's middle, divided by
    // the zoom. In a 900 pixel view at -100 that is 450 + 100 = 550; at zoom 2 the picture then
    // has to start at 450 - 1100 = -650.
    EXPECT_NEAR((cx - w().image_pos()->first) / w().zoom_factor_x, anchor.x, 0.5);
    EXPECT_EQ(w().zoom_factor_x, zx * 2);
    // a date the analysis still has puts the same row in the middle
    const auto date = w().anchor_date();
    ASSERT_TRUE(date);
    // y is put 999 off on purpose. The row must still come back, which shows that a known date
    // takes precedence over y.
    const auto with_date = overview_widget::OverviewAnchor{anchor.x, anchor.y + 999, date};
    w().apply_overview_anchor(with_date);
    EXPECT_EQ(w().anchor_date(), date);
}

// After clear, the questions about the picture answer with nothing instead of failing. The middle
// of the widget still counts as image, because the regions come from the layout and not from a
// picture.
TEST_F(LoadedOverview, ClearTakesEverythingOfTheAnalysisAway)
{
    w().set_player_marker(10, 10, 1);
    w().clear();
    EXPECT_FALSE(w().have_image());
    EXPECT_FALSE(w().has_scales());
    EXPECT_FALSE(w().button_lock()->isVisible());
    EXPECT_TRUE(w().is_locked()) << "the lock keeps its state";
    EXPECT_FALSE(w().image_overlay().player_marker_drawn_pos());
    EXPECT_FALSE(w().conv_x_to_frequency(100));
    EXPECT_EQ(w().touch_region({w().width() / 2.0, w().height() / 2.0}), "image");
}

// ---- geometry on plain pictures ---------------------------------------------

TEST(OverviewGeometry, DefaultZoomIndexOfTheXLevels)
{
    Screen s;
    struct Case {
        std::vector<double> levels;
        std::size_t index;
    };
    // In these cases the expected index is that of the first level not below 1: 6/7 is passed over
    // for 2, and a list starting at 2 gives index 0. Setting the levels also selects that zoom.
    for (const Case& c : {Case{{3.0 / 7, 1, 2, 3}, 1}, Case{{0.125, 0.25, 0.5, 1, 2, 3}, 3}, Case{{2, 3}, 0},
                          Case{{5}, 0}, Case{{6.0 / 7, 2, 4, 6}, 1}}) {
        s.widget.set_zoom_levels(c.levels, {1});
        EXPECT_EQ(s.widget._default_zoom_index_x(), c.index) << c.levels.size();
        EXPECT_EQ(s.widget.zoom_factor_x, c.levels[c.index]);
    }
}

TEST(OverviewGeometry, AlignmentKeepsAHundredPixelsInView)
{
    struct Case {
        int view_w, image_w;
        double x, expected;
    };
    // The left edge must lie between 100 minus the image width and the view width minus 100. For a
    // view of 1000 and an image of 50 that is 50 to 900. In a view of 150 the limits cross, 80
    // against 50, and the upper one decides.
    for (const Case& c : {Case{1000, 50, -500, 50}, Case{1000, 50, 950, 900}, Case{1000, 50, 400, 400},
                          Case{150, 20, 0, 50}, Case{150, 20, 120, 50}}) {
        // Both side scales are added to the window, so that the view itself gets exactly view_w
        // pixels.
        Screen s({c.view_w + 2 * OverviewWidget::scale_width_lr(), 500});
        s.widget.set_analysis_picture(plain_picture({1}, {1}, [&](double, double) { return std::pair{c.image_w, 300}; }),
                                      nullptr);
        s.widget.set_zoom_levels({1}, {1});
        s.widget.reload_screen();
        s.widget.set_image_pos(c.x, 0);
        s.widget.align_content();
        EXPECT_EQ(s.widget.image_pos()->first, c.expected) << c.view_w << " " << c.image_w << " " << c.x;
    }
}

TEST(OverviewGeometry, ZoomStepsTowardACommonLevel)
{
    Screen s;
    // x level 1 has index 1 and y level 1 has index 0. Levels are matched from these, so 3/7 lies
    // one step below the common start and y has no partner for it.
    s.widget.set_zoom_levels({3.0 / 7, 1, 2, 3}, {1, 2, 4});
    struct Case {
        double zx, zy;
        int x, y;
        double ex, ey;
    };
    for (const Case& c : {
             Case{3, 1, 1, 1, 3, 2},          // x at its end: y alone
             Case{3.0 / 7, 1, 1, 1, 1, 1},    // from zoom 0 x moves first
             Case{1, 1, -1, -1, 3.0 / 7, 1},  // y cannot go lower: x alone
             Case{1, 1, 1, 1, 2, 2},          // level: both
             Case{1, 4, 0, 1, 1, 4},          // y at its end: nothing
             Case{1, 1, 0, 3, 1, 1},          // past the end: ignored, not shortened
             Case{7, 2, 1, 0, 1, 2},          // a lost level resets x without a step
         }) {
        // Setting the factors directly makes the cases independent of one another, and also allows
        // 7, which is not among the levels.
        s.widget.zoom_factor_x = c.zx;
        s.widget.zoom_factor_y = c.zy;
        s.widget.zoom(c.x, c.y);
        EXPECT_EQ(std::make_pair(s.widget.zoom_factor_x, s.widget.zoom_factor_y), std::make_pair(c.ex, c.ey))
            << c.zx << "," << c.zy << " step " << c.x << "," << c.y;
    }
    // 3 is as far from 2 as from 4, and the lower one is chosen. Without levels the wanted value
    // comes back unchanged.
    EXPECT_EQ(OverviewWidget::nearest_zoom_level({1, 2, 4}, 3), 2);
    EXPECT_EQ(OverviewWidget::nearest_zoom_level({}, 5), 5);
}

TEST(OverviewGeometry, PagingStopsAtThePicturesEdges)
{
    Screen s({1000 + 2 * OverviewWidget::scale_width_lr(), 500});
    const double view_w = s.widget.view_size().first;
    s.widget.set_analysis_picture(plain_picture({1}, {1}, [&](double, double) { return std::pair{1500, 300}; }), nullptr);
    s.widget.set_zoom_levels({1}, {1});
    s.widget.reload_screen();
    EXPECT_EQ(s.widget.image_pos()->first, 0);
    // A full page would run past the end, so the step is cut to place the right edges together:
    // 1000 - 1500 = -500. The next page finds nothing left and answers false.
    EXPECT_TRUE(s.widget.pan_page(true));
    EXPECT_EQ(s.widget.image_pos()->first, view_w - 1500);
    EXPECT_FALSE(s.widget.pan_page(true));
    EXPECT_TRUE(s.widget.pan_page(false));
    EXPECT_EQ(s.widget.image_pos()->first, 0);
    EXPECT_FALSE(s.widget.is_panning());

    s.widget.set_analysis_picture(plain_picture({1}, {1}, [&](double, double) { return std::pair{1000, 300}; }), nullptr);
    s.widget.reload_screen();
    EXPECT_FALSE(s.widget.pan_page(true)) << "a picture as wide as the view has nowhere to go";
}

TEST(OverviewGeometry, ScrollingTheMarkerIntoView)
{
    Screen s({500 + 2 * OverviewWidget::scale_width_lr(), 700});
    s.widget.set_analysis_picture(plain_picture({1}, {1}, [&](double, double) { return std::pair{3000, 2000}; }), nullptr);
    s.widget.set_zoom_levels({1}, {1});
    s.widget.reload_screen();
    s.widget.set_image_pos(-1000, -600);
    struct Case {
        double x;
        bool center;
        double answer, moved;
    };
    // A marker outside is brought 4 pixels inside the nearer edge: 2 goes to 4, and 600 goes to
    // 500 - 4 = 496. With center set it goes to the middle, 250. One already in view stays. The
    // picture moves by the same distance, so the marker keeps its place on it.
    for (const Case& c : {Case{2, false, 4, 2}, Case{600, false, 496, -104}, Case{100, true, 250, 150},
                          Case{200, false, 200, 0}}) {
        // Puts the picture back first, because the preceding case may have moved it.
        s.widget.set_image_pos(-1000, -600);
        const auto [x, y] = s.widget.scroll_marker_into_view(c.x, 300, c.center);
        EXPECT_EQ(x, c.answer) << c.x;
        EXPECT_EQ(y, 300);
        EXPECT_EQ(s.widget.image_pos()->first, -1000 + c.moved) << c.x;
    }
    // The right edge itself still counts as in view, half a pixel more does not.
    EXPECT_TRUE(s.widget.marker_pos_in_view(500, 0));
    EXPECT_FALSE(s.widget.marker_pos_in_view(500.5, 0));
}

TEST(OverviewGeometry, TouchRegionsOfTheFrame)
{
    Screen s;
    auto& w = s.widget;
    // touch_region takes y upwards from the widget's lower edge, so Qt's y is subtracted from the
    // full widget height, not from the height of the view.
    const auto up = [&](QPoint p) { return Point{static_cast<double>(p.x()), static_cast<double>(w.height() - p.y())}; };
    const QRect view = w.image_container_rect();
    EXPECT_EQ(w.touch_region(up(view.center())), "image");
    // on the border with the right scale the picture area wins
    EXPECT_EQ(w.touch_region({static_cast<double>(view.left() + view.width()), w.height() / 2.0}), "image");
    EXPECT_EQ(w.touch_region(up(w.scale_rect("left").center())), "scale_lr");
    EXPECT_EQ(w.touch_region(up(w.scale_rect("top").center())), "scale_tb");
    EXPECT_EQ(w.touch_region(up(w.scale_rect("bottom").center())), "scale_tb");
    EXPECT_FALSE(w.view_collide(up(w.scale_rect("bottom").center())));
    EXPECT_EQ(w.touch_region(up(w.button_lock()->geometry().center())), "none");
    EXPECT_FALSE(w.button_lock()->isEnabled()) << "disabled before an analysis is shown";
    // the empty floater keeps its corner
    const QRect floater = w.carrierview_floater()->geometry();
    EXPECT_EQ(floater.size(), QSize(220, 118));
    // left plus width is used because QRect::right() is one less than that. The box stands 3
    // pixels in from the view's right and lower edges.
    EXPECT_EQ(floater.left() + floater.width(), view.left() + view.width() - 3);
    EXPECT_EQ(floater.top() + floater.height(), view.top() + view.height() - 3);
}

TEST(OverviewGeometry, ResizingKeepsTheMiddleOnce)
{
    Screen s;
    std::vector<std::string> commands;
    s.widget.setup([&](const std::string& c) {
        commands.push_back(c);
        return json_value::Json();
    });
    s.widget.set_analysis_picture(plain_picture({1}, {1}, [](double, double) { return std::pair{3000, 2000}; }), nullptr);
    s.widget.set_zoom_levels({1}, {1});
    s.widget.reload_screen();
    s.widget.set_image_pos(-500, -500);
    s.widget.resize(1001, 700);
    // The view becomes one pixel wider, so its middle moves by half a pixel and the picture
    // follows: -500 + 0.5.
    EXPECT_EQ(s.widget.image_pos()->first, -499.5);
    EXPECT_EQ(commands, std::vector<std::string>{"resized"});
    // Resizing to the present size must not send the command again.
    s.widget.resize(1001, 700);
    EXPECT_EQ(commands.size(), 1u);
}

} // namespace

// ---- carrier-view cover and the live strip -------------------------------------

namespace {

// A carrier view of fixed size, 400 x 100 pixels at zoom 1, that never gains rows.
struct NoTiles : overview_picture::CarrierViewTiles {
    std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, double zoom_y, double) override
    {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(400 * zoom_x * 100 * zoom_y * 3));
        return std::make_unique<tiled_image::TiledImage>(rgb, static_cast<int>(400 * zoom_x),
                                                         static_cast<int>(100 * zoom_y));
    }
    int grow() override { return 0; }
    int row_count() const override { return 100; }
};

std::shared_ptr<analysis_interface::CarrierViewEntry> carrier_entry()
{
    auto e = std::make_shared<analysis_interface::CarrierViewEntry>();
    e->bandwidth_hz = 200;
    e->resolution_hz = 0.5;
    e->resolution_seconds = 10;
    e->norm_frequency_khz = 1000;
    // 100 dates ten seconds apart, 10:00:00 to 10:16:30, agree with resolution_seconds and with
    // the row count of NoTiles. A change to one has to be made to the others.
    for (int i = 0; i < 100; ++i)
        e->date_list.push_back(at("10:00:00") + std::chrono::seconds(10 * i));
    return e;
}

// The carrier view's interface over the analysis dc.
std::unique_ptr<analysis_interface::CarrierViewInterface> carrier_interface(const data_container::DataContainer& dc)
{
    // The entry is built anew, so it equals the entry of carrier_view in content but is another
    // object.
    return analysis_interface::create_interface_carrier_view(
        dc, {std::shared_ptr<const analysis_interface::CarrierViewEntry>(carrier_entry())});
}

// The key tells the widget whether a view is the one it showed before. Tests pass the same key for
// a return and another for a fresh start.
std::shared_ptr<overview_picture::CarrierViewPicture> carrier_view(const std::string& key, bool live = false)
{
    auto e = carrier_entry();
    return std::make_shared<overview_picture::CarrierViewPicture>(std::make_unique<NoTiles>(), e, "a", key,
                                                                  std::nullopt, live);
}

// Fills its place with a colour that depends on the live flag, and ignores the view width.
struct PaintedStrip : overview_widget::LiveStrip {
    bool live = false;
    void set_live(bool is_live) override { live = is_live; }
    void set_view_width(double) override {}
    void paint(QPainter& painter, const QRectF& place, const QRectF&) const override
    {
        painter.fillRect(place, live ? Qt::red : Qt::darkRed);
    }
};

} // namespace

TEST_F(LoadedOverview, ACarrierViewCoversTheAnalysisAndGivesItBackAsItWasLeft)
{
    // Leaves the default zoom first, so that the return from the carrier view has something
    // particular to restore.
    w().zoom(1, 0);
    w().reload_screen(true);
    const auto zoom = std::make_pair(w().zoom_factor_x, w().zoom_factor_y);
    const auto anchor = *w().get_overview_anchor();
    const auto analysis = w().analysis_picture();
    const auto cv = carrier_interface(*dc);
    auto& cv_interface = *cv;

    EXPECT_TRUE(w().enter_carrier_view(carrier_view("cv1"), &cv_interface));
    w().show_carrier_view(true);
    EXPECT_TRUE(w().is_carrier_view());
    EXPECT_EQ(w().zoom_factor_x, 1);
    EXPECT_EQ(w().current_channel_image_key(), "cv1");
    EXPECT_EQ(w().analysis_picture(), analysis);
    EXPECT_EQ(w().carrier_view_frequency_text(999), "999.0000 kHz");
    // the co-channel carrier over the view: 5 kHz below its norm lands 5000 Hz lower
    w().set_cochannel_carrier(std::pair{1000.0, 10.0});
    ASSERT_TRUE(w()._cochannel_carrier_x());
    // 10 Hz at 0.5 Hz a column is 20 columns right of column 200, and half a column more gives the
    // middle, 220.5.
    EXPECT_DOUBLE_EQ(*w()._cochannel_carrier_x(), w().image_pos()->first + 220.5);
    // 995 kHz plus 5010 Hz is the same frequency as 1000 kHz plus 10 Hz, so the triangle must not
    // move.
    w().set_cochannel_carrier(std::pair{995.0, 5010.0});
    EXPECT_DOUBLE_EQ(*w()._cochannel_carrier_x(), w().image_pos()->first + 220.5);

    // the same view again keeps zoom and place, another starts afresh
    w().zoom(1, 1);
    w().reload_screen(true);
    w().set_image_pos(w().image_pos()->first - 30, w().image_pos()->second);
    const auto placed = *w().image_pos();
    // False means the key is the one shown before. show_carrier_view then gets false too and
    // leaves zoom and position as they are.
    EXPECT_FALSE(w().enter_carrier_view(carrier_view("cv1"), &cv_interface));
    w().show_carrier_view(false);
    EXPECT_EQ(*w().image_pos(), placed);
    EXPECT_TRUE(w().enter_carrier_view(carrier_view("cv2"), &cv_interface));
    w().show_carrier_view(true);
    EXPECT_EQ(w().zoom_factor_x, 1);

    // a picture handed over meanwhile waits under the view
    auto redrawn = std::make_shared<overview_picture::GridPicture>(*done);
    w().set_analysis_picture(redrawn, interface.get());
    EXPECT_TRUE(w().is_carrier_view());
    EXPECT_EQ(w().analysis_picture(), redrawn);

    w().leave_carrier_view();
    w().show_overview_after_carrier_view();
    EXPECT_FALSE(w().is_carrier_view());
    // Zoom and anchor of the analysis come back although its picture was exchanged while the
    // carrier view was up.
    EXPECT_EQ(std::make_pair(w().zoom_factor_x, w().zoom_factor_y), zoom);
    const auto back = *w().get_overview_anchor();
    EXPECT_NEAR(back.x, anchor.x, 0.5);
    EXPECT_NEAR(back.y, anchor.y, 0.5);
    EXPECT_FALSE(w()._cochannel_carrier_x()) << "no triangle over a grid";
}

TEST_F(LoadedOverview, TheLiveStripSitsUnderThePictureWhileWanted)
{
    // The factory is set for the whole program and not for one widget, so the test takes it back
    // at its end.
    overview_widget::set_live_strip_factory([] { return std::make_unique<PaintedStrip>(); });
    EXPECT_TRUE(w().live_strip_state().is_null());
    w().show_live_strip(true, true);
    ASSERT_TRUE(w().have_live_strip());
    EXPECT_EQ(w().live_strip_state(), (json_value::Json{{"live", true}}));
    const auto check_place = [&] {
        const auto [pos, size] = *w().live_strip_geometry();
        // With y upwards, the strip's top edge, pos plus height, meets the picture's lower edge.
        // The check runs again after a pan because the strip has to follow the picture.
        EXPECT_EQ(pos.second + size.second, w().image_pos()->second);
        EXPECT_EQ(pos.first, w().image_pos()->first);
        EXPECT_EQ(size.first, w().image_size()->first);
        EXPECT_EQ(size.second, 44);
    };
    check_place();
    w().pan_begin();
    w().pan_move("image", -20, 300);
    check_place();
    const auto [pos, size] = *w().live_strip_geometry();
    EXPECT_TRUE(w().live_strip_contains(pos));
    // Without a given position the marker stands in the middle of the strip's width and of its
    // upper half: for a strip starting at 100 that is (122 + 144) / 2 = 133.
    EXPECT_EQ(w().live_marker_pos(std::nullopt),
              (Point{pos.first + size.first / 2, std::floor((pos.second + 22 + pos.second + 44) / 2)}));

    // a carrier view without a strip takes it away, closing brings it back
    const auto cv = carrier_interface(*dc);
    auto& cv_interface = *cv;
    w().enter_carrier_view(carrier_view("cv1"), &cv_interface);
    w().show_carrier_view(true);
    EXPECT_FALSE(w().have_live_strip());
    // The strip is gone from the screen but its state is kept, which is what lets it return when
    // the carrier view closes.
    EXPECT_FALSE(w().live_strip_state().is_null());
    w().leave_carrier_view();
    w().show_overview_after_carrier_view();
    EXPECT_TRUE(w().have_live_strip());
    w().show_live_strip(false);
    EXPECT_FALSE(w().have_live_strip());
    EXPECT_FALSE(w().live_strip_contains(pos));
    overview_widget::set_live_strip_factory({});
}

// Without a strip of its own making the widget shows the program's strip:
// under the picture, green with "LIVE" while the radio is heard, grey
// otherwise, its text in the middle of its part in view. The widget sits
// inside a window, off its corner, as in the program.
TEST_F(LoadedOverview, TheProgramsLiveStripIsPaintedUnderThePicture)
{
    QWidget window;
    window.resize(1100, 800);
    w().setParent(&window);
    w().move(30, 60);
    window.show();
    w().set_image_pos(0, 100);  // the picture's end in view, room under it
    w().show_live_strip(true, true);
    ASSERT_TRUE(w().have_live_strip());
    // Goes from container coordinates to a widget pixel and on to a window pixel, because the
    // widget does not sit at the window's corner.
    const auto in_window = [&](double x, double y) { return w().mapTo(&window, qt_of(x, y)); };
    const auto colour_in_strip = [&] {
        const auto [pos, size] = *w().live_strip_geometry();
        // Sampled 5 pixels from the strip's left end, away from the text in the middle, so the
        // background colour is read.
        return QColor(window.grab().toImage().pixel(in_window(pos.first + 5, pos.second + size.second / 2)))
            .name()
            .toStdString();
    };
    // Comparing the names rounds both colours to 8 bits a channel in the same way.
    EXPECT_EQ(colour_in_strip(), QColor::fromRgbF(0.16, 0.34, 0.2).name().toStdString());
    w().set_live_state(false);
    EXPECT_EQ(colour_in_strip(), QColor::fromRgbF(0.14, 0.14, 0.14).name().toStdString());

    // the text, wherever the picture is dragged
    for (const double x : {0.0, -400.0, 300.0}) {
        w().set_image_pos(x, 100);
        const auto [pos, size] = *w().live_strip_geometry();
        const QImage shown = window.grab().toImage();
        const QRect area = w().image_container_rect();
        const QPoint top_left = in_window(pos.first, pos.second + size.second);
        const int area_left = w().mapTo(&window, area.topLeft()).x();
        // Collects the horizontal positions of bright pixels. The grey background has a green
        // value near 36, so a threshold of 120 leaves the text.
        double sum = 0;
        int n = 0;
        // Leaves out the rows at the strip's upper and lower edges, so that its border cannot
        // count as text.
        for (int py = top_left.y() + 2; py < top_left.y() + static_cast<int>(size.second) - 1; ++py)
            for (int px = area_left; px < area_left + area.width(); ++px)
                if (qGreen(shown.pixel(px, py)) > 120) {
                    sum += px;
                    ++n;
                }
        ASSERT_GT(n, 20) << x;
        // The text centres on the part in view, not on the whole strip. A strip 1050 wide at -400
        // shows 0 to 650 of a 900 pixel view, so the middle is 325; at 300 it shows 300 to 900, so
        // 600.
        const double left = std::max(pos.first, 0.0), right = std::min(pos.first + size.first, double(area.width()));
        EXPECT_NEAR(sum / n - area_left, (left + right) / 2, 6) << x;
    }
    w().show_live_strip(false);
    // The window is destroyed at the end of this scope and deletes its child widgets. The overview
    // widget is a member of the fixture, so it has to be taken out first.
    w().setParent(nullptr);
}

TEST_F(LoadedOverview, ALiveRefreshKeepsTheRowsOnScreenWhereTheyWere)
{
    w().set_image_pos(0, -1000);
    // pos plus height is the picture's top edge. The 50 added rows lengthen the picture downwards,
    // so this sum must stay the same while the position itself drops.
    const double top = w().image_pos()->second + w().image_size()->second;
    auto grown_dc = overview_fixture::container(overview_fixture::minutes(450, 150));
    const auto grown = render(*grown_dc);
    ASSERT_TRUE(grown);
    auto grown_interface = analysis_interface::create_interface("analysis_10k", *grown_dc);
    w().set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*grown), grown_interface.get());
    EXPECT_TRUE(w().refresh_after_live_update());
    EXPECT_EQ(w().image_pos()->second + w().image_size()->second, top) << "the top stays, new rows below";
    EXPECT_GT(w().image_size()->second, 0);

    // under a carrier view nothing is redrawn
    const auto cv = carrier_interface(*dc);
    auto& cv_interface = *cv;
    w().enter_carrier_view(carrier_view("cv1"), &cv_interface);
    w().show_carrier_view(true);
    w().set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*grown), grown_interface.get());
    // The new picture is accepted but waits below the carrier view, so the refresh reports that it
    // drew nothing.
    EXPECT_FALSE(w().refresh_after_live_update());
    EXPECT_TRUE(w().is_carrier_view());
}

namespace {

// An info box of the carrier-view code's size: 143 dp high with channel buttons.
struct Box : overview_widget::CarrierInfoBox {
    explicit Box(bool channels) { resize(220, channels ? 143 : 118); }
    void set_info_text(const QString& text) override { info = text; }
    void set_title(const QString& text) override { title = text; }
    QString info, title;
};

// Tiles that gain rows on request.
struct GrowingTiles : NoTiles {
    // image uses the present row count, so a test sets pending, calls grow and then has the widget
    // draw again.
    int rows = 100, pending = 0;
    std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, double zoom_y, double) override
    {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(400 * zoom_x * rows * zoom_y * 3));
        return std::make_unique<tiled_image::TiledImage>(rgb, static_cast<int>(400 * zoom_x),
                                                         static_cast<int>(rows * zoom_y));
    }
    int grow() override
    {
        rows += pending;
        return std::exchange(pending, 0);
    }
    int row_count() const override { return rows; }
};

} // namespace

TEST_F(LoadedOverview, TheInfoBoxGrowsUpwardsFromItsCorner)
{
    overview_widget::set_carrier_info_box_factory([](const overview_widget::CarrierInfoBoxArguments& a) {
        return new Box(a.iq_channel_selections && a.iq_channel_selections->size() > 1);
    });
    const QRect view = w().image_container_rect();
    const int bottom = view.top() + view.height() - 3;
    // Two IQ channels select the higher box. Its lower edge stays 3 pixels above the view's, so
    // the extra 143 - 118 = 25 pixels are added at the top.
    w().show_carrier_info_box(true, {"a", std::vector<std::string>{"a", "b"}, {}, false, std::nullopt});
    QRect floater = w().carrierview_floater()->geometry();
    EXPECT_EQ(floater.size(), QSize(220, 143));
    EXPECT_EQ(floater.top() + floater.height(), bottom);
    // The factory returns a plain pointer; finding the box below the floater shows that the widget
    // has made it a child there.
    auto* box = w().carrierview_floater()->findChild<Box*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, "Carrier View");
    w().set_carrier_info_title("Live Carrier View");
    w().set_carrier_info_text("-3.5 Hz");
    EXPECT_EQ(box->title, "Live Carrier View");
    EXPECT_EQ(box->info, "-3.5 Hz");
    const Point inside{floater.center().x() * 1.0, w().height() - floater.center().y() * 1.0};
    EXPECT_TRUE(w().carrier_info_box_collide(inside));
    EXPECT_EQ(w().touch_region(inside), "image");
    // Without channel selections a new, lower box takes the place of the first.
    w().show_carrier_info_box(true);
    EXPECT_EQ(w().carrierview_floater()->geometry().size(), QSize(220, 118));
    w().clear();
    // The point lies about 72 pixels above the corner's lower edge, still inside the empty floater
    // of 118. The answer is therefore false because there is no box, not because the point is
    // outside.
    EXPECT_FALSE(w().carrier_info_box_collide(inside));
    EXPECT_EQ(w().carrierview_floater()->size(), QSize(220, 118));
    EXPECT_TRUE(w().carrierview_floater()->testAttribute(Qt::WA_TransparentForMouseEvents))
        << "the empty corner does not keep the pointer from the view";
    overview_widget::set_carrier_info_box_factory({});
}

TEST_F(LoadedOverview, AGrowingCarrierViewKeepsItsRowsWhereTheyWere)
{
    const auto cv = carrier_interface(*dc);
    auto tiles = std::make_unique<GrowingTiles>();
    // Kept for setting pending later; the tiles now belong to the picture, which view holds to the
    // end of the test.
    auto* growing = tiles.get();
    auto view = std::make_shared<overview_picture::CarrierViewPicture>(std::move(tiles), carrier_entry(), "a", "live");
    EXPECT_FALSE(w().refresh_carrier_view()) << "no carrier view on screen";
    w().enter_carrier_view(view, cv.get());
    w().show_carrier_view(true);
    const double top = w().image_pos()->second + w().image_size()->second;
    growing->pending = 50;
    // Growing the picture and showing it are two steps: grow adds the rows, and
    // refresh_carrier_view then fits the screen to them.
    EXPECT_EQ(view->grow(), 50);
    EXPECT_TRUE(w().refresh_carrier_view());
    EXPECT_EQ(w().image_size()->second, 150 * w().zoom_factor_y);
    EXPECT_EQ(w().image_pos()->second + w().image_size()->second, top);
}

TEST_F(LoadedOverview, APictureReplacedBeforeTheRedrawIsStillPaintedSafely)
{
    // the window drops the old picture at once; its image stays usable until
    // the next reload_screen
    w().set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*render(*dc)), interface.get());
    // Gives up the fixture's own hold on the first rendering, so the images still on screen depend
    // on what the widget itself keeps.
    done.reset();
    EXPECT_TRUE(w().conv_x_to_frequency(w().image_pos()->first + 3));
    EXPECT_FALSE(w().grab().isNull());
    w().use_picture_zoom_levels(true);
    w().reload_screen(true);
    EXPECT_TRUE(w().have_image());
}

TEST(WindowedScales, DrawnForTheViewAndOneMoreEachSideAndRedrawnWhenPannedPast)
{
    preferences::detail::drop_store();
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    auto dc = overview_fixture::container(overview_fixture::minutes(3, 4));
    std::shared_ptr<const spectrum_geometry::Geometry> g = std::make_shared<LinearGeometry>();
    auto interface = analysis_interface::create_interface("analysis_spectrum", *dc, {g});
    // Declared after interface, so the widget goes first and does not outlive the pointer it was
    // given.
    Screen s;
    auto& w = s.widget;
    const auto [vw, vh] = w.view_size();
    w.set_analysis_picture(plain_picture({1}, {1}, [](double, double) { return std::pair{4000, 2000}; }),
                           interface.get());
    w.set_zoom_levels({1}, {1});
    w.reload_screen();
    w.set_image_pos(-1500, vh - 2000 + 500);  // 500 pixels below the top in view
    w.reload_scales();
    w.align_content();
    auto span = *w.scale_span_x();
    // The view starts at picture column 1500, and one view width is added on each side. With a
    // width of 900 the scale covers 600 to 3300.
    EXPECT_EQ(span.start, 1500 - vw);
    EXPECT_EQ(span.end, 1500 + 2 * vw);
    // 500 pixels above the view belong to the picture. A whole view height more would begin before
    // 0.
    EXPECT_EQ(w.scale_span_y()->start, 0) << "clipped at the picture's top";
    EXPECT_TRUE(w._scales_cover_view());

    // a pan by less than a view redraws nothing
    w.pan_begin();
    // Distances count from pan_begin. With a width of 900 the view now starts at 1500 - 898 = 602,
    // still inside the drawn span, so even 0.1 s later nothing has changed.
    w.pan_move("image", vw - 2, 0);
    s.clock.advance(0.1);
    EXPECT_EQ(w.scale_span_x()->start, span.start);
    // further, once, 0.05 s later
    w.pan_move("image", -vw - 10, 0);
    EXPECT_FALSE(w._scales_cover_view());
    s.clock.advance(0.04);
    EXPECT_EQ(w.scale_span_x()->start, span.start);
    // 0.04 s was too early; together with this step 0.06 s have passed and the delayed redraw has
    // run.
    s.clock.advance(0.02);
    EXPECT_NE(w.scale_span_x()->start, span.start);
    EXPECT_TRUE(w._scales_cover_view());

    // a pending redraw that finds no picture does nothing
    w.pan_move("image", vw + 10, 0);
    w.clear();
    s.clock.advance(0.1);
    EXPECT_FALSE(w.has_scales());
    preferences::detail::drop_store();
}
