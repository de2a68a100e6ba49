/*
 * Checks the overlay drawn on top of the overview picture: line and text sizes, the hover readout,
 * the player marker and the cochannel triangle. Each test builds its own ImageOverlay and calls
 * do_layout first, because without a layout neither readout nor triangle is shown. Positions have
 * y growing upwards, while the painted image at the end has y growing downwards. The fixture
 * empties the preference store around each test.
 */
#include "overview/image_overlay.h"

#include "base/preferences.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

using image_overlay::ImageOverlay;

struct Overlay : testing::Test {
    // The overlay takes its readout size from the preferences, so a leftover store would change
    // the expected numbers.
    void SetUp() override { preferences::detail::drop_store(); }
    void TearDown() override { preferences::detail::drop_store(); }
};

TEST_F(Overlay, SizesAtDensityOneAndTheStoredReadoutSize)
{
    ImageOverlay o;
    o.do_layout(500, 300);
    EXPECT_EQ(o.image_scaling(), 1);
    EXPECT_EQ(o.crosshair_width(), 3);
    o.set_player_marker(10, 10, 1);
    EXPECT_EQ(o.ring_radius(), 5);
    EXPECT_DOUBLE_EQ(o.ring_line_width(), 1.3);
    EXPECT_EQ(o.hover_font_size(), 13);
    // The padding is a third of the font size, but at least 1: 13 gives 4.33, while 2 would give
    // 0.67 and is raised to 1.
    EXPECT_DOUBLE_EQ(o.hover_padding(), 13.0 / 3);
    o.set_hover_font_size(2);
    EXPECT_EQ(o.hover_padding(), 1);
}

TEST_F(Overlay, TheReadoutFlipsAtTheEdgesAndStaysInside)
{
    ImageOverlay o;
    o.set_hover_text("1000 kHz", 10, 10);
    EXPECT_FALSE(o.hover_text()) << "before the first layout nothing is kept";
    o.do_layout(500, 300);
    o.set_hover_text("1000 kHz", 100, 150);
    auto [pos, size] = *o.hover_box();
    EXPECT_EQ(pos.first, 100 + o.hover_gap());
    EXPECT_EQ(pos.second, 150 - o.hover_gap() - size.second);
    // The box normally lies right of and below the pointer; here both directions flip at once.
    o.set_hover_text("1000 kHz", 495, 5);  // right and bottom edge
    std::tie(pos, size) = *o.hover_box();
    EXPECT_EQ(pos.first, 495 - o.hover_gap() - size.first);
    EXPECT_EQ(pos.second, 5 + o.hover_gap());
    o.set_hover_text(QString(200, 'W'), 250, 150);  // wider than the view
    EXPECT_EQ(o.hover_box()->first.first, 0);
    o.hide_crosshair();
    EXPECT_FALSE(o.hover_text());
}

TEST_F(Overlay, TheMarkerFollowsADragAndIsCommitted)
{
    ImageOverlay o;
    o.do_layout(500, 300);
    o.move_player_marker(5, 5);
    EXPECT_FALSE(o.player_marker_drawn_pos()) << "hidden: nothing moves";
    o.set_player_marker(100, 100, 2, image_overlay::Radii{20, 36});
    EXPECT_TRUE(o.donut());
    o.move_player_marker(10, -4);
    // A drag moves only the drawn position, 100 + 10 and 100 - 4; the committed one stays until
    // update_player_marker().
    EXPECT_EQ(*o.player_marker_drawn_pos(), (image_overlay::Point{110, 96}));
    EXPECT_EQ(*o.player_marker_pos(), (image_overlay::Point{100, 100}));
    o.update_player_marker();
    EXPECT_EQ(*o.player_marker_pos(), (image_overlay::Point{110, 96}));
    o.set_player_marker(50, 50, 1);
    EXPECT_FALSE(o.donut()) << "a ring again";
    o.hide_player_marker();
    EXPECT_FALSE(o.player_marker_drawn_pos());
    o.do_layout(600, 300);
    EXPECT_TRUE(o.player_marker_hidden()) << "a relayout keeps it hidden";
}

TEST_F(Overlay, TheTriangleShowsOnlyOverTheOverlay)
{
    ImageOverlay o;
    o.set_cochannel_marker(10);
    EXPECT_FALSE(o.cochannel_shown()) << "no layout yet";
    o.do_layout(500, 300);
    // Both edges, 0 and the full width of 500, still count as over the overlay.
    for (const auto& [x, shown] : std::vector<std::pair<std::optional<double>, bool>>{
             {0.0, true}, {500.0, true}, {-1.0, false}, {std::nullopt, false}, {250.0, true}}) {
        o.set_cochannel_marker(x);
        EXPECT_EQ(o.cochannel_shown(), shown) << x.value_or(-99);
    }
    // drawn red, hanging from the top edge
    QImage image(500, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    o.paint(p);
    p.end();
    EXPECT_EQ(QColor(image.pixel(250, 3)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(250, 100)), QColor(Qt::black));
}

} // namespace
