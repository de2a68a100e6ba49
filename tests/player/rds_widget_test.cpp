// The RDS strip: what set_data shows, the clamped success share, the bar's
// smoothing on the manual clock and its colours.
#include "player/rds_widget.h"

#include "runtime/clock.h"
#include "ui/gui_widgets.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

namespace {

using rds_widget::RdsWidget;

// No clock is advanced here, so the test sees what set_data changes at once: both labels and
// percent(), the value the bar is heading for.
TEST(RdsWidget, ShowsTheTextsAsTheyCome)
{
    RdsWidget w;
    EXPECT_TRUE(w.lbl_program_info->markup().isEmpty());
    EXPECT_TRUE(w.lbl_radio_text->text().isEmpty());
    EXPECT_EQ(w.decoding_success->percent(), 0);
    EXPECT_EQ(w.decoding_success->bar_color(), rds_widget::COLOR_BAD);
    w.set_data("D3C3", "[NDR] &2", "", 50);
    // Brackets and ampersands in station text are escaped, or "[NDR]" would be read as a markup
    // tag. The two texts are joined by three spaces.
    EXPECT_EQ(w.lbl_program_info->markup(), "[b][size=28dp]D3C3   &bl;NDR&br; &amp;2[/size][/b]");
    EXPECT_TRUE(w.lbl_radio_text->text().isEmpty());
    w.set_data("____", "________", "Hello [world]", 50);
    EXPECT_EQ(w.lbl_radio_text->text(), "Hello [world]");
    EXPECT_EQ(w.lbl_program_info->markup(), "[b][size=28dp]____   ________[/size][/b]");
    // A share below 0 or above 100 is clamped, so -5 gives 0 and 130 gives 100, while 42 passes
    // unchanged.
    for (const auto& [given, kept] : {std::pair{-5.0, 0.0}, {130.0, 100.0}, {42.0, 42.0}}) {
        w.set_data("", "", "", given);
        EXPECT_EQ(w.decoding_success->percent(), kept);
    }
}

TEST(RdsWidget, BarRisesInFifteenTicksFallsInHundredFortyAndColoursItsValue)
{
    ManualClock clock;
    RdsWidget w;
    w.set_data("", "", "", 100);
    int ticks = 0;
    // The limit of 1000 ticks ends the loop if the bar never reaches its target exactly, so a
    // failure shows as a wrong count and not as a hang.
    while (w.decoding_success->display_percent() != 100 && ticks < 1000) {
        clock.advance(rds_widget::UPDATE_INTERVAL);
        ++ticks;
    }
    EXPECT_EQ(ticks, 15);
    EXPECT_FALSE(w.decoding_success->smoothing());
    EXPECT_EQ(w.decoding_success->bar_color(), rds_widget::COLOR_GOOD);
    w.set_data("", "", "", 100);  // the same value again starts nothing
    EXPECT_FALSE(w.decoding_success->smoothing());
    w.set_data("", "", "", 0);
    ticks = 0;
    while (w.decoding_success->display_percent() != 0 && ticks < 1000) {
        clock.advance(rds_widget::UPDATE_INTERVAL);
        ++ticks;
    }
    EXPECT_EQ(ticks, 140);

    // The colour runs linearly between three points at 0, 50 and 100. At 25 the red is (0.8 + 0.9)
    // / 2 = 0.85 and the green (0.2 + 0.8) / 2 = 0.5; at 75 the red is (0.9 + 0.2) / 2 = 0.55.
    const std::pair<double, QColor> colours[] = {{0, QColor::fromRgbF(0.8, 0.2, 0.2, 1)},
                                                 {25, QColor::fromRgbF(0.85, 0.5, 0.2, 1)},
                                                 {50, QColor::fromRgbF(0.9, 0.8, 0.2, 1)},
                                                 {75, QColor::fromRgbF(0.55, 0.8, 0.2, 1)},
                                                 {100, QColor::fromRgbF(0.2, 0.8, 0.2, 1)}};
    for (const auto& [p, c] : colours) {
        const QColor got = rds_widget::color_at(p);
        // QColor keeps its components as integers, so they come back slightly rounded.
        EXPECT_NEAR(got.redF(), c.redF(), 1e-3) << p;
        EXPECT_NEAR(got.greenF(), c.greenF(), 1e-3) << p;
        EXPECT_NEAR(got.blueF(), c.blueF(), 1e-3) << p;
    }
}

TEST(RdsWidget, NewTargetTurnsTheFillWhereItStandsAndARemovedWidgetTicksNoMore)
{
    ManualClock clock;
    // Held by pointer so that the widget can be destroyed while the clock lives on.
    auto w = std::make_unique<RdsWidget>();
    w->set_data("", "", "", 100);
    for (int k = 0; k < 3; ++k)
        clock.advance(rds_widget::UPDATE_INTERVAL);
    const double reached = w->decoding_success->display_percent();
    // Three of the fifteen rising ticks already pass the middle, where equal steps would have
    // reached only 20: the rise is fast at first.
    EXPECT_GT(reached, 50);
    w->set_data("", "", "", 20);
    clock.advance(rds_widget::UPDATE_INTERVAL);
    const double next = w->decoding_success->display_percent();
    EXPECT_LT(next, reached);
    EXPECT_GT(next, reached - 10);  // falling slowly from where it stood, no jump
    w.reset();
    clock.advance(5.0);  // a bar that is gone is not touched
}

}  // namespace
