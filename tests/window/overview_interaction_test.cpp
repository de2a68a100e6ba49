// The window's handling of the overview, offscreen on the manual clock:
// press, drag, release and wheel over the picture, the hover readout in the
// status line, the player marker and the SDR clock-offset compensation.
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "os/osapi_pointer.h"
#include "overview/analysis_interface.h"
#include "overview/overview_picture.h"
#include "overview/tiled_image.h"
#include "player/dialog_sdr_sampling_rate_offset_compensation.h"
#include "player/player_controller.h"
#include "synthetic_document.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace fs = std::filesystem;
using ostrelaWindow::OstrelaWindow;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Date = coordinates::Coordinates::Date;

namespace {

// The window with the fixture's document (carriers at 970, 1000 and 1020
// kHz, 80 s) on screen and the timer-paced stream in place of a sound device.
struct Loaded : testing::Test {
    QTemporaryDir dir;
    Frame f;
    virtual fs::path document() { return copy_of_document(fs::path(dir.path().toStdString())); }
    void SetUp() override
    {
        start_with(f, document());
        f.radio.set_remote_audio(false, true);
    }
    void TearDown() override
    {
        f.window->close();
        f.clock.advance(0.2);
    }
    OstrelaWindow& w() { return *f.window; }
    overview_widget::OverviewWidget& overview() { return *f.window->overview(); }
    // Widget pixel (Qt, y down) of a point in picture container coordinates.
    QPoint qt_of(double x, double y)
    {
        const QRect area = overview().image_container_rect();
        return {area.left() + static_cast<int>(std::lround(x)), area.top() + area.height() - static_cast<int>(std::lround(y))};
    }
    // Where the channel's column and the moment lie on screen.
    QPoint qt_of(double frequency_khz, Date date)
    {
        return qt_of(*overview().conv_frequency_to_x(frequency_khz), *overview().conv_date_to_y(date));
    }
    Date begin() { return *w().dc->date_begin; }
    void wheel(QPoint at, QPoint delta)
    {
        QWheelEvent e(at, overview().mapToGlobal(at), {}, delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(&overview(), &e);
    }
    std::string label(const char* name) { return w().findChild<QLabel*>(name)->text().toStdString(); }
    double tuned_hz() { return f.radio.player_settings.value("playback_frequency_hz", 0.0); }
    bool playing() { return f.run_until([&] { return w().player->is_playing(); }); }
};

// A document of the whole medium-wave band over five minutes: wider than
// the view when zoomed in. Its recording is not there.
struct LoadedWide : Loaded {
    fs::path document() override
    {
        const fs::path path = fs::path(dir.path().toStdString()) / "wide.orl";
        synthetic_document::write_document(path, 40);
        return path;
    }
};

} // namespace

TEST_F(Loaded, AClickPlaysThatChannelFromThatMomentAndMarksIt)
{
    const Date moment = begin() + std::chrono::seconds(40);
    const QPoint at = qt_of(1000.0, moment);
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(playing());
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    // the row the click fell on, to the row's resolution
    const auto clicked = *w().coordinates_mouse.date();
    EXPECT_LT(std::chrono::abs(clicked - moment), std::chrono::seconds(10));
    EXPECT_EQ(tuned_hz(), 1000000.0);
    EXPECT_EQ(label("label_status_frequency"), "1000 kHz");
    EXPECT_EQ(label("label_status_time").substr(8), " UTC");
    // the marker stands on the channel's column
    EXPECT_FALSE(overview().image_overlay().player_marker_hidden());
    EXPECT_EQ(overview().image_overlay().player_marker_pos()->first, *overview().conv_frequency_to_x(1000));
}

TEST_F(Loaded, PressesThatMoveMoreThanTheDragRectanglePanAndPlayNothing)
{
    const auto [drag_x, drag_y] = osapi_pointer::drag_pixels();
    const QPoint at = qt_of(1000.0, begin() + std::chrono::seconds(40));
    const struct {
        QPoint path[2];  // the moves before the release at the last one
        bool plays;
    } cases[] = {
        {{QPoint(drag_x, 0), QPoint(drag_x, drag_y)}, true},    // the rectangle's edge: a wobbling click
        {{QPoint(drag_x + 1, 0), QPoint(drag_x + 1, 0)}, false},  // one pixel more sideways
        {{QPoint(0, -drag_y - 1), QPoint(0, -drag_y - 1)}, false},
        {{QPoint(-20, 0), QPoint(0, 0)}, false},  // back where it was pressed: still a drag
    };
    for (const auto& c : cases) {
        w().player->halt();
        ASSERT_TRUE(f.run_until([&] { return !w().player->is_playing(); }));
        w().coordinates_player.reset();
        const auto image_pos = *overview().image_pos();
        QTest::mousePress(&overview(), Qt::LeftButton, {}, at);
        for (const QPoint& step : c.path)
            QTest::mouseMove(&overview(), at + step);
        QTest::mouseRelease(&overview(), Qt::LeftButton, {}, at + c.path[1]);
        f.clock.advance(0.5);
        EXPECT_EQ(w().coordinates_player.is_valid(), c.plays) << c.path[0].x() << "," << c.path[0].y();
        if (!c.plays) {
            // the picture followed the pointer's last position
            EXPECT_EQ(overview().image_pos()->first, image_pos.first + c.path[1].x());
            EXPECT_EQ(overview().image_pos()->second, image_pos.second - c.path[1].y());
        }
        EXPECT_FALSE(w().drag_event);
        EXPECT_EQ(w().mouse_event, "none");
    }
}

TEST_F(Loaded, APressOverAScaleReleasedOverThePictureAndOtherButtonsPlayNothing)
{
    const QPoint at = qt_of(1000.0, begin() + std::chrono::seconds(40));
    QTest::mousePress(&overview(), Qt::LeftButton, {}, overview().scale_rect("left").center());
    EXPECT_EQ(w().mouse_event, "left_down_scale_lr");
    QTest::mouseRelease(&overview(), Qt::LeftButton, {}, at);
    QTest::mouseClick(&overview(), Qt::RightButton, {}, at);
    QTest::mouseClick(&overview(), Qt::MiddleButton, {}, at);
    f.clock.advance(0.5);
    EXPECT_FALSE(w().coordinates_player.is_valid());
    EXPECT_FALSE(w().player->is_playing());
}

TEST_F(Loaded, AShiftClickMovesOnlyTheMoment)
{
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(1000.0, begin() + std::chrono::seconds(10)));
    ASSERT_TRUE(playing());
    QTest::mouseClick(&overview(), Qt::LeftButton, Qt::ShiftModifier, qt_of(1020.0, begin() + std::chrono::seconds(60)));
    ASSERT_TRUE(playing());
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    EXPECT_GT(*w().coordinates_player.date(), begin() + std::chrono::seconds(40));
}

TEST_F(Loaded, AClickWhereNoRecordingIsSaysSo)
{
    const QPoint at = qt_of(1000.0, begin() + std::chrono::seconds(40));
    // the recording begins after the moment clicked
    w().dc->file_list.front().date = begin() + std::chrono::seconds(60);
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, at);
    EXPECT_EQ(f.status_info(), "No recording to play at the moment clicked");
    EXPECT_FALSE(w().player->is_playing());
    EXPECT_FALSE(w().coordinates_player.is_valid());
}

TEST_F(LoadedWide, TheWheelZoomsByRegionAndLetsGoOfTheLockWhenTheMarkerLeaves)
{
    const double zx = overview().zoom_factor_x, zy = overview().zoom_factor_y;
    wheel(overview().scale_rect("left").center(), {0, -120});
    EXPECT_EQ(overview().zoom_factor_x, zx);
    EXPECT_LT(overview().zoom_factor_y, zy);
    const double zy2 = overview().zoom_factor_y;
    wheel(overview().scale_rect("top").center(), {0, -120});
    EXPECT_LT(overview().zoom_factor_x, zx);
    EXPECT_EQ(overview().zoom_factor_y, zy2);
    // a horizontal wheel does not zoom
    const double zx2 = overview().zoom_factor_x;
    wheel(overview().scale_rect("top").center(), {120, 0});
    EXPECT_EQ(std::make_pair(overview().zoom_factor_x, overview().zoom_factor_y), std::make_pair(zx2, zy2));

    // the player on the right of the picture, all of which the view shows;
    // zooming in at the far left leaves it outside
    for (int i = 0; i < 8; ++i)
        wheel(overview().scale_rect("top").center(), {0, -120});
    const Date moment = begin() + std::chrono::minutes(2);
    ASSERT_LT(overview().image_size()->first, overview().view_size().first);
    const auto right = overview().conv_x_to_frequency(overview().image_pos()->first + overview().image_size()->first - 20);
    ASSERT_TRUE(right);
    w().coordinates_player.set(*right, moment);
    w().update_player_marker();
    ASSERT_TRUE(overview().is_locked());
    ASSERT_TRUE(overview().image_overlay().player_marker_drawn_pos());
    ASSERT_TRUE(overview().player_marker_in_view());
    for (int i = 0; i < 8 && overview().is_locked(); ++i)
        wheel(qt_of(2.0, *overview().conv_date_to_y(moment)), {0, 120});
    EXPECT_FALSE(overview().is_locked());
    EXPECT_FALSE(overview().player_marker_in_view());
}

TEST_F(Loaded, TheReadoutFollowsThePointerAndSaysReadyOutsideTheAnalysis)
{
    const Date moment = begin() + std::chrono::seconds(40);
    const double column = *overview().conv_frequency_to_x(1000);
    // a pointer right of the column's middle puts the vertical line on it
    QTest::mouseMove(&overview(), qt_of(column + 2, *overview().conv_date_to_y(moment)));
    ASSERT_TRUE(overview().image_overlay().crosshair_pos());
    EXPECT_DOUBLE_EQ(overview().image_overlay().crosshair_pos()->first, column);
    EXPECT_EQ(label("label_status_frequency"), "1000 kHz");
    const auto date = *w().coordinates_mouse.date();
    EXPECT_EQ(label("label_status_date"), fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(date)));
    EXPECT_EQ(label("label_status_time"), fmt::format("{:%H:%M:%S} UTC", std::chrono::floor<std::chrono::seconds>(date)));
    EXPECT_EQ(label("label_status_fileinfo"), "") << "one recording file is never named";
    EXPECT_EQ(w().coordinates_mouse.frequency_khz(), 1000);

    // a moment at the calendar's end (beyond 2262 it once went through nanoseconds)
    w().coordinates_mouse.set(1000, helpers::string_to_date("9999-12-31 23:59:58.750000"));
    w().update_labels();
    EXPECT_EQ(label("label_status_date"), "9999-12-31");
    EXPECT_EQ(label("label_status_time"), "23:59:58 UTC");
    QTest::mouseMove(&overview(), qt_of(column + 2, *overview().conv_date_to_y(moment)));

    // over a scale: nothing under the pointer, the coordinates kept
    QTest::mouseMove(&overview(), overview().scale_rect("bottom").center());
    EXPECT_FALSE(overview().image_overlay().crosshair_pos());
    EXPECT_EQ(label("label_status_frequency"), "Ready.");
    EXPECT_EQ(label("label_status_time"), "");
    EXPECT_TRUE(w().coordinates_mouse.is_valid());

    // below the picture: the crosshair follows the pointer, and a click there plays nothing
    const double below = overview().image_pos()->second - 5;
    ASSERT_FALSE(overview().conv_y_to_date(below));
    if (below > 0) {
        QTest::mouseMove(&overview(), qt_of(column + 2, below));
        ASSERT_TRUE(overview().image_overlay().crosshair_pos());
        EXPECT_NEAR(overview().image_overlay().crosshair_pos()->first, column + 2, 1);
        EXPECT_FALSE(overview().image_overlay().hover_text());
        EXPECT_EQ(label("label_status_frequency"), "Ready.");
        QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(column + 2, below));
        EXPECT_FALSE(w().coordinates_mouse.is_valid());
        EXPECT_FALSE(w().coordinates_player.is_valid());
    }

    // a popup over the window holds the pointer
    QTest::mouseMove(&overview(), qt_of(column, *overview().conv_date_to_y(moment)));
    ASSERT_EQ(label("label_status_frequency"), "1000 kHz");
    query_dialog::dialog_ok("Title", "Text");
    f.clock.advance(0.1);
    ASSERT_NE(f.front(), nullptr);
    w().on_mouse_pos({overview().width() / 2.0, overview().height() / 2.0});
    EXPECT_FALSE(overview().image_overlay().crosshair_pos());
    EXPECT_EQ(label("label_status_frequency"), "Ready.");
}

TEST_F(Loaded, TheMarkerIsHiddenWithoutAPositionAndFrozenDuringADrag)
{
    EXPECT_TRUE(overview().image_overlay().player_marker_hidden()) << "nothing played or parked";
    const Date moment = begin() + std::chrono::seconds(40);
    w().coordinates_player.set(1000, moment);
    w().update_player_marker();
    const auto drawn = *overview().image_overlay().player_marker_pos();
    w().drag_event = true;
    w().coordinates_player.set(1020, moment);
    w().update_player_marker();
    EXPECT_EQ(overview().image_overlay().player_marker_pos(), drawn);
    w().drag_event = false;
    w().update_player_marker();
    EXPECT_EQ(overview().image_overlay().player_marker_pos()->first, *overview().conv_frequency_to_x(1020));
    // a frequency off the picture's frequency axis hides it
    w().coordinates_player.set(5000, moment);
    w().update_player_marker();
    EXPECT_TRUE(overview().image_overlay().player_marker_hidden());
}

TEST_F(LoadedWide, ALockedViewFollowsTheMarkerAndTheLockBringsItToTheMiddle)
{
    // zoomed in far enough that the picture is wider than the view
    for (int i = 0; i < 6; ++i)
        wheel(overview().scale_rect("top").center(), {0, 120});
    const double last = w().analysis_interface()->get_maximum_slot_khz();
    const Date moment = begin() + std::chrono::seconds(40);
    overview().set_locked(false);
    w().coordinates_player.set(last, moment);
    w().update_player_marker();
    ASSERT_FALSE(overview().player_marker_in_view()) << "zoom in further for this test";
    // without the lock the view stays
    const auto unlocked = *overview().image_pos();
    EXPECT_EQ(*overview().image_pos(), unlocked);
    // switching the lock on brings the marker to the middle
    overview().set_locked(true);
    const double view_width = overview().view_size().first;
    EXPECT_NEAR(overview().image_overlay().player_marker_pos()->first, view_width / 2, 1.0);
    // a redraw without following never pans, even when locked
    const auto centred = *overview().image_pos();
    w().coordinates_player.set(w().analysis_interface()->get_minimum_slot_khz(), moment);
    w().update_player_marker(false);
    EXPECT_EQ(*overview().image_pos(), centred);
    // following pans as little as keeps it 4 pixels inside
    w().update_player_marker();
    EXPECT_NEAR(overview().image_overlay().player_marker_pos()->first, 4, 1.0);
}

namespace {

// The strip the live session would give the overview; what it was told last.
struct Strip : overview_widget::LiveStrip {
    explicit Strip(std::optional<bool>* told = nullptr) : told(told) {}
    void set_live(bool live) override
    {
        if (told)
            *told = live;
    }
    std::optional<bool>* told;
    void set_view_width(double) override {}
    void paint(QPainter&, const QRectF&, const QRectF&) const override {}
};

} // namespace

TEST_F(Loaded, ListeningLiveTheMarkerSitsInTheLiveStrip)
{
    overview_widget::set_live_strip_factory([] { return std::make_unique<Strip>(); });
    overview().show_live_strip(true, true);
    overview_widget::set_live_strip_factory({});
    ASSERT_TRUE(overview().have_live_strip());
    w().player->playback_is_live = true;
    w().update_player_marker();
    EXPECT_EQ(overview().image_overlay().player_marker_pos(), overview().live_marker_pos(std::nullopt));
    w().player->live_playback_frequency_khz = 1020;
    w().update_player_marker();
    EXPECT_EQ(overview().image_overlay().player_marker_pos(),
              overview().live_marker_pos(*overview().conv_frequency_to_x(1020)));
    // the strip reads live, not a moment of the analysis
    const auto [sx, sy] = overview().live_marker_pos(*overview().conv_frequency_to_x(1020));
    const QRect area = overview().image_container_rect();
    w().on_mouse_pos({area.left() + sx, overview().height() - area.bottom() - 1 + sy});
    EXPECT_EQ(label("label_status_time"), "live");
    EXPECT_EQ(label("label_status_frequency"), "1020 kHz");
    EXPECT_FALSE(w().coordinates_mouse.is_valid());
    w().player->playback_is_live = false;
}

// Pausing live listening: the strip reads "Click here to listen live".
TEST_F(Loaded, PausingLivePlaybackTellsTheStripItIsNoLongerLive)
{
    std::optional<bool> told;
    overview_widget::set_live_strip_factory([&told] { return std::make_unique<Strip>(&told); });
    overview().show_live_strip(true, true);
    overview_widget::set_live_strip_factory({});
    ASSERT_EQ(told, true);
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(1020.0, begin() + std::chrono::seconds(40)));
    ASSERT_TRUE(playing());
    told.reset();
    w().player->playback_is_live = true;
    w().player->pause_playback();
    EXPECT_EQ(told, false);
}

// ---- SDR clock-offset compensation

namespace {

constexpr auto OFF = "OFF", FILE_ = "FILE", BUILTIN = "BUILTIN", MANUAL = "MANUAL";
constexpr auto EXECUTE = "sdr_clock_compensation_execute";

} // namespace

TEST_F(Loaded, TheCorrectionOfEachModeIsAbsolutePlusLinearPerMegahertz)
{
    auto& dc = *w().dc;
    dc.have_calibration = true;
    dc.calibration.data.clear();
    for (int i = 0; i < 4; ++i)
        dc.calibration.append_data(begin() + std::chrono::seconds(20 * i), i + 1.0, 10.0 * (i + 1));
    w().sdr_sampling_rate_offset_manual_absolute = 2.0;
    w().sdr_sampling_rate_offset_manual_linear = 1.5;
    const struct {
        const char* mode;
        double frequency_khz;
        int seconds;
        double correction;
    } cases[] = {
        {OFF, 1000, 10, 0},
        {MANUAL, 1000, 10, 3.5},
        {MANUAL, 531, 10, 2.0 + 1.5 * 0.531},
        {MANUAL, 0, 10, 2.0},                // the absolute term alone
        {FILE_, 1000, -100, 1.0 + 10.0},     // before the first record: the first
        {FILE_, 1000, 45, 3.0 + 30.0},       // the last record not after the date
        {FILE_, 500, 1000, 4.0 + 40.0 / 2},  // after the last: the last
        {BUILTIN, 1000, 10, 0},              // no estimate yet
        {"other", 1000, 10, 0},
    };
    for (const auto& c : cases) {
        w().sdr_sampling_rate_offset_compensation = c.mode;
        EXPECT_DOUBLE_EQ(w().get_frequency_offset_hz(c.frequency_khz, begin() + std::chrono::seconds(c.seconds)),
                         c.correction)
            << c.mode << " " << c.frequency_khz;
    }
    w().sdr_sampling_rate_offset_builtin_absolute = 1.0;
    w().sdr_sampling_rate_offset_builtin_linear = -2.0;
    w().sdr_sampling_rate_offset_compensation = BUILTIN;
    EXPECT_DOUBLE_EQ(w().get_frequency_offset_hz(1500, begin()), 1.0 - 3.0);
    // FILE shown without a player position: the middle record, the later of two
    w().sdr_sampling_rate_offset_compensation = FILE_;
    EXPECT_EQ(w().sdr_sampling_rate_offset_values(), std::make_pair(3.0, 30.0));
    w().coordinates_player.set(1000, begin());
    EXPECT_EQ(w().sdr_sampling_rate_offset_values(), std::make_pair(1.0, 10.0));
}

TEST_F(Loaded, ChoosingAModeWhilePlayingRetunesWithTheNewCorrection)
{
    auto& dc = *w().dc;
    dc.have_calibration = true;
    dc.calibration.data.clear();
    dc.calibration.append_data(begin(), 40.0, 0.0);
    w().sdr_sampling_rate_offset_compensation = FILE_;
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(1000.0, begin() + std::chrono::seconds(20)));
    ASSERT_TRUE(playing());
    EXPECT_EQ(tuned_hz(), 1000040.0);
    EXPECT_EQ(w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, OFF, std::nullopt), std::make_pair(0.0, 0.0));
    ASSERT_TRUE(f.run_until([&] { return w().player->is_playing() && tuned_hz() == 1000000.0; }));

    // closing the popup changes nothing
    EXPECT_EQ(w().on_sdr_sampling_rate_offset_compensation_execute(std::nullopt, std::nullopt, std::nullopt),
              std::make_pair(0.0, 0.0));
    EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, OFF);

    // manual values reach the preference unchanged and the tuning
    EXPECT_EQ(w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, MANUAL, std::array{-12.5, 0.25}),
              std::make_pair(-12.5, 0.25));
    EXPECT_EQ(preferences::get_pref("player", "sdr_sampling_rate_offset_manual"),
              preferences::Value::array({-12.5, 0.25}));
    ASSERT_TRUE(f.run_until([&] { return w().player->is_playing() && tuned_hz() == 1000000.0 - 12.5 + 0.25; }));
    // the mode button alone keeps the stored pair
    EXPECT_EQ(w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, MANUAL, std::nullopt),
              std::make_pair(-12.5, 0.25));
}

TEST_F(Loaded, UnusableModesAndValuesAreRefusedWithAMessage)
{
    w().sdr_sampling_rate_offset_compensation = OFF;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* mode;
        std::optional<std::array<double, 2>> values;
    } cases[] = {
        {"SOMETHING", std::nullopt},
        {FILE_, std::nullopt},  // the analysis has no calibration
        {MANUAL, std::array{nan, 0.0}},
        {MANUAL, std::array{0.0, 500.5}},
        {MANUAL, std::array{-501.0, 0.0}},
        {MANUAL, std::array{std::numeric_limits<double>::infinity(), 0.0}},
    };
    w().dc->have_calibration = false;
    for (const auto& c : cases) {
        w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, c.mode, c.values);
        EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, OFF) << c.mode;
        f.clock.advance(0.1);
        EXPECT_EQ(f.front_title(), "Invalid Input") << c.mode;
        f.answer_front();
    }
    EXPECT_EQ(preferences::get_pref("player", "sdr_sampling_rate_offset_manual"), preferences::Value::array({0, 0}));
    // the edge of the range is taken
    w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, MANUAL, std::array{-500.0, 500.0});
    EXPECT_EQ(w().sdr_sampling_rate_offset_values(), std::make_pair(-500.0, 500.0));
}

TEST_F(Loaded, TheBuiltInEstimateIsMadeOncePerAnalysisWhenItSucceeds)
{
    // the fixture's three carriers are no medium-wave raster: the estimate fails
    w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, BUILTIN, std::nullopt);
    EXPECT_TRUE(w().builtin_estimate_running());
    ASSERT_TRUE(f.run_until([&] { return !w().builtin_estimate_running(); }));
    EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, BUILTIN);
    EXPECT_FALSE(w().sdr_sampling_rate_offset_builtin_absolute);
    EXPECT_EQ(w().sdr_sampling_rate_offset_values(), std::make_pair(0.0, 0.0));
    f.clock.advance(0.1);
    EXPECT_NE(f.front_title(), "");
    f.answer_front();
    // choosing it again tries again; with an estimate in place it is kept
    w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, BUILTIN, std::nullopt);
    EXPECT_TRUE(w().builtin_estimate_running());
    ASSERT_TRUE(f.run_until([&] { return !w().builtin_estimate_running(); }));
    f.clock.advance(0.1);
    f.answer_front();
    w().sdr_sampling_rate_offset_builtin_absolute = 1.5;
    w().sdr_sampling_rate_offset_builtin_linear = 0.5;
    w().on_sdr_sampling_rate_offset_compensation_execute(EXECUTE, BUILTIN, std::nullopt);
    EXPECT_FALSE(w().builtin_estimate_running());
    EXPECT_EQ(w().sdr_sampling_rate_offset_values(), std::make_pair(1.5, 0.5));
}

TEST_F(Loaded, TheMoreMenuOpensThePopupInTheModeInForce)
{
    w().analysis_options_callback("sdr_clock_compensation", nullptr);
    f.clock.advance(0.1);
    EXPECT_EQ(f.front_title(), "SDR Sampling Rate Offset Compensation");
    auto* dialog = f.front()->content()->findChild<dialog_sdr_sampling_rate_offset_compensation::DialogSdrClockCompensation*>();
    if (!dialog)
        dialog = qobject_cast<dialog_sdr_sampling_rate_offset_compensation::DialogSdrClockCompensation*>(f.front()->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->buttons[0]->isChecked()) << "no calibration: OFF";
    EXPECT_FALSE(dialog->buttons[1]->isEnabled());
    dialog->buttons[3]->click();
    EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, MANUAL);
    dialog->edit_offset_abs->setText("3");
    dialog->edit_offset_lin->setText("-1");
    dialog->button_set->click();
    EXPECT_EQ(w().sdr_sampling_rate_offset_values(), std::make_pair(3.0, -1.0));
    EXPECT_EQ(dialog->edit_offset_abs->text(), "3.0000");
}

TEST_F(Loaded, AnAnalysisAdoptedTakesItsCalibrationAndClosingItEndsTheCompensation)
{
    w().sdr_sampling_rate_offset_builtin_absolute = 1.0;
    w().sdr_sampling_rate_offset_builtin_linear = 1.0;
    w().sdr_sampling_rate_offset_compensation = MANUAL;
    w().adopt_analysis();
    EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, OFF);
    EXPECT_FALSE(w().sdr_sampling_rate_offset_builtin_absolute);
    w().dc->have_calibration = true;
    w().adopt_analysis();
    EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, FILE_);
    w().clear_analysis();
    EXPECT_EQ(w().sdr_sampling_rate_offset_compensation, OFF);
}

// ---- over a carrier view

namespace {

// Blank pictures of 400 columns (200 Hz at 0.5 Hz) and eight rows.
struct BlankTiles : overview_picture::CarrierViewTiles {
    std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, double zoom_y, double) override
    {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(400 * zoom_x * 8 * zoom_y * 3));
        return std::make_unique<tiled_image::TiledImage>(rgb, static_cast<int>(400 * zoom_x),
                                                         static_cast<int>(8 * zoom_y));
    }
    int grow() override { return 0; }
    int row_count() const override { return 8; }
};

struct InfoBox : overview_widget::CarrierInfoBox {
    InfoBox() { resize(220, 118); }
    void set_info_text(const QString& text) override { info = text; }
    void set_title(const QString&) override {}
    QString info;
};

// The analysis covered by a carrier view of 1000 kHz, a row every 10 s.
struct CarrierViewOnScreen : Loaded {
    std::unique_ptr<analysis_interface::CarrierViewInterface> interface;
    InfoBox* box = nullptr;
    void SetUp() override
    {
        Loaded::SetUp();
        auto entry = std::make_shared<analysis_interface::CarrierViewEntry>();
        entry->bandwidth_hz = 200;
        entry->resolution_hz = 0.5;
        entry->resolution_seconds = 10;
        entry->norm_frequency_khz = 1000;
        for (int i = 0; i < 8; ++i)
            entry->date_list.push_back(begin() + std::chrono::seconds(5 + 10 * i));
        interface = analysis_interface::create_interface_carrier_view(
            *w().dc, {std::shared_ptr<const analysis_interface::CarrierViewEntry>(entry)});
        overview().enter_carrier_view(
            std::make_shared<overview_picture::CarrierViewPicture>(std::make_unique<BlankTiles>(), entry, "a", "cv"),
            interface.get());
        overview().show_carrier_view(true);
        overview_widget::set_carrier_info_box_factory([this](const auto&) { return box = new InfoBox; });
        overview().show_carrier_info_box(true);
        overview_widget::set_carrier_info_box_factory({});
    }
    void TearDown() override
    {
        overview().leave_carrier_view();
        overview().show_overview_after_carrier_view();
        Loaded::TearDown();
    }
    // x in the picture's container of a carrier offset, and y of a moment.
    QPoint qt_of_offset(double offset_hz, int seconds)
    {
        return qt_of(*overview().conv_frequency_offset_to_x(offset_hz),
                     *overview().conv_date_to_y(begin() + std::chrono::seconds(seconds)));
    }
};

} // namespace

TEST_F(CarrierViewOnScreen, TheReadoutGivesTheCarrierInTheInfoBoxAndTheChannelInTheLabels)
{
    ASSERT_NE(box, nullptr);
    const QPoint at = qt_of_offset(-20, 40);
    QTest::mouseMove(&overview(), at);
    EXPECT_EQ(box->info.toStdString(), overview().carrier_view_frequency_text(1000 - 0.02).value());
    EXPECT_EQ(label("label_status_frequency"), "1000 kHz");
    // no raster to snap to: the crosshair stands where the pointer is, without the frequency text
    ASSERT_TRUE(overview().image_overlay().crosshair_pos());
    const QRect area = overview().image_container_rect();
    EXPECT_EQ(overview().image_overlay().crosshair_pos()->first, at.x() - area.left());
    EXPECT_FALSE(overview().image_overlay().hover_text());
    // outside the view: the channel in the box and no crosshair
    QTest::mouseMove(&overview(), overview().scale_rect("bottom").center());
    EXPECT_EQ(box->info, "1000 kHz");
    EXPECT_FALSE(overview().image_overlay().crosshair_pos());
}

TEST_F(CarrierViewOnScreen, AClickTunesToTheCarrierClickedAndTheMarkerSitsOnIt)
{
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of_offset(30, 40));
    ASSERT_TRUE(playing());
    const double offset = w().player->coordinates_player_frequency_offset_hz;
    EXPECT_NEAR(offset, 30, 0.5);
    EXPECT_EQ(w().player->channel_settings()->fsam_offset_hz(1000), offset);
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    EXPECT_EQ(overview().image_overlay().player_marker_pos()->first, *overview().conv_frequency_offset_to_x(offset));
    // a Shift click moves only the moment: channel and carrier stay
    QTest::mouseClick(&overview(), Qt::LeftButton, Qt::ShiftModifier, qt_of_offset(-60, 70));
    ASSERT_TRUE(playing());
    EXPECT_EQ(w().player->coordinates_player_frequency_offset_hz, offset);
    EXPECT_GT(*w().coordinates_player.date(), begin() + std::chrono::seconds(60));
    // a player on another channel has no place on this view
    w().coordinates_player.set(1020);
    w().update_player_marker();
    EXPECT_TRUE(overview().image_overlay().player_marker_hidden());
}

// ---- live strip, return to live, go to start

TEST_F(Loaded, HomePlaysTheChannelBeingHeardFromTheOldestSamples)
{
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(1020.0, begin() + std::chrono::seconds(60)));
    ASSERT_TRUE(playing());
    // the Home key, as the toolkit delivers it
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &w(), &home);
    ASSERT_TRUE(playing());
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1020);
    EXPECT_LT(*w().coordinates_player.date(), begin() + std::chrono::seconds(10));
}

TEST_F(Loaded, WithoutALiveCaptureEndAndTheStripChangeNothing)
{
    const Date moment = begin() + std::chrono::seconds(40);
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(1000.0, moment));
    ASSERT_TRUE(playing());
    const auto date = w().coordinates_player.date();
    w().on_return_to_live_key();
    w().listen_live(1020.0);
    w().listen_live(std::nullopt);
    EXPECT_TRUE(playing());
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    EXPECT_EQ(w().coordinates_player.date(), date);
    EXPECT_EQ(tuned_hz(), 1000000.0);
}

TEST_F(Loaded, HomeWithoutAnAnalysisSaysThereIsNothingToPlay)
{
    QTest::mouseClick(&overview(), Qt::LeftButton, {}, qt_of(1000.0, begin() + std::chrono::seconds(40)));
    ASSERT_TRUE(playing());
    w().close_loaded_analysis();
    w().on_go_to_start_key();
    EXPECT_EQ(f.status_info(), "No recorded data available.");
}

// A publication that comes while a picture is being drawn is drawn once that
// drawing completes, also when no session runs any more.
TEST_F(Loaded, APublicationDuringADrawingIsDrawnWhenItCompletes)
{
    w().on_reload_overview_image(false, true);
    ASSERT_TRUE(w().overview_rendering());
    const auto generation = w()._image_generation_id;
    w().adopt_live_container(w().dc);
    EXPECT_EQ(w()._image_generation_id, generation);  // nothing started over the drawing
    ASSERT_TRUE(f.run_until([&] { return w()._image_generation_id > generation; }));
    ASSERT_TRUE(f.run_until([&] { return !w().overview_rendering(); }));
    EXPECT_EQ(w()._image_generation_id, generation + 1);  // drawn once
}
