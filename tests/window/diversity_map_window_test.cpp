// The window's side of the diversity map, offscreen on the manual clock: a
// map result handed to the player controller opens the popup, the setting in
// force is marked, a picked setting reaches the player, tablets' maps only
// count, and the popup closes. The fixture's document is made a two-channel
// one, as only those have diversity settings.
#include "base/preferences.h"
#include "player/diversity_map_widget.h"
#include "player/player_controller.h"
#include "ui/clickable_button.h"
#include "ui/drag_label.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

namespace fs = std::filesystem;
using diversity_map_widget::DiversityMapWidget;
using ostrelaWindow::OstrelaWindow;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Value = json_value::Json;
using namespace std::chrono_literals;

namespace {

struct WindowDiversityMap : testing::Test {
    QTemporaryDir dir;
    Frame f;
    void SetUp() override
    {
        start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
        w().dc->num_iq_channels = 2;
        w().dc->iq_channel_selection = "ab";
        w().move_player_to(1000, *w().dc->date_begin + 10s);
    }
    void TearDown() override
    {
        f.window->close();
        f.clock.advance(0.2);
    }
    OstrelaWindow& w() { return *f.window; }
    // A finished map of 1000 kHz and its neighbours, as the measurement answers it.
    static Value map_result(double channel = 1000.0)
    {
        const auto carrier = [](double khz, double phase, Value balance) {
            return Value{{"carrier_frequency_khz", khz}, {"balance", balance},          {"phase", phase},
                         {"optimized_phase", 12.5},      {"optimized_balance", -2.0}, {"amplitude", 0.5},
                         {"snr_db", 31.0}};
        };
        Value measurements = Value::object();
        measurements["990"] = Value::array({carrier(990.0, 40.0, 2.0)});
        measurements["1000"] = Value::array({carrier(1000.0125, -60.0, "B")});
        measurements["1010"] = Value::array();
        return {{"success", true},   {"status", ""},        {"measurements", measurements},
                {"norm_frequency_khz", channel}, {"optimization", "nc"}, {"max_carriers", 4}};
    }
    DiversityMapWidget* popup() { return w()._dm_widget.data(); }
};

}  // namespace

TEST_F(WindowDiversityMap, AMapOpensThePopupWithThePlayersSettingMarked)
{
    EXPECT_TRUE(w().diversity_map_last.is_null());
    w().player->apply_diversity_setting(1000, 30.0, 3.0);
    w().player->command_diversity_map_callback(map_result(), *w().coordinates_player.date(), std::nullopt);
    ASSERT_TRUE(popup());
    EXPECT_EQ(w().diversity_map_last["rev"], 1);
    EXPECT_EQ(w().diversity_map_last["norm_frequency_khz"], 1000.0);
    EXPECT_EQ(w().diversity_map_last["optimization"], "nc");
    EXPECT_TRUE(w().diversity_map_last["ticket"].is_null());
    EXPECT_EQ(popup()->parentWidget(), w().findChild<QWidget*>("diversity_map_floater"));
    EXPECT_TRUE(popup()->isVisible());
    EXPECT_EQ(popup()->title_label->text(), " Diversity Map: 1000.0 kHz");
    EXPECT_EQ(popup()->freq_button_label_optimization->text(), "OPT");
    ASSERT_TRUE(popup()->carrier_selection[2]);
    EXPECT_DOUBLE_EQ(popup()->carrier_selection[2]->phase, 30.0);
    EXPECT_EQ(popup()->carrier_selection[2]->balance, 3.0);

    // a tablet's map counts but leaves the PC's popup alone; the next PC map reuses it
    DiversityMapWidget* first = popup();
    w().player->command_diversity_map_callback(map_result(), *w().coordinates_player.date(), std::string("t-7"));
    EXPECT_EQ(w().diversity_map_last["rev"], 2);
    EXPECT_EQ(w().diversity_map_last["ticket"], "t-7");
    EXPECT_EQ(popup()->freq_button_lists[1].size(), 1u);
    w().player->command_diversity_map_callback(map_result(), *w().coordinates_player.date(), std::nullopt);
    EXPECT_EQ(w().diversity_map_last["rev"], 3);
    EXPECT_EQ(popup(), first);

    // a map of another channel than the one played is dropped by the controller
    w().player->command_diversity_map_callback(map_result(990.0), *w().coordinates_player.date(), std::nullopt);
    EXPECT_EQ(w().diversity_map_last["rev"], 3);
}

TEST_F(WindowDiversityMap, APickedSettingIsAppliedAndAMaxButtonTunesTheCarrier)
{
    w().player->command_diversity_map_callback(map_result(), *w().coordinates_player.date(), std::nullopt);
    ASSERT_TRUE(popup());
    auto* null_button = popup()->freq_button_lists[0][0];
    QTest::mouseClick(null_button, Qt::LeftButton);
    auto [phase, balance] = w().player->get_diversity_settings();
    EXPECT_DOUBLE_EQ(phase, -140.0);
    EXPECT_EQ(balance, 2.0);
    // the popup marks what the player took; the channel keeps it
    EXPECT_DOUBLE_EQ(popup()->carrier_selection[2]->phase, -140.0);
    EXPECT_DOUBLE_EQ(w().player->channel_settings()->phasing(1000)->first, -140.0);
    EXPECT_DOUBLE_EQ(w().player->channel_settings()->fsam_offset_hz(1000), 0.0);

    auto* max_button = popup()->freq_button_lists[2][0];
    QTest::mouseClick(max_button, Qt::RightButton);
    std::tie(phase, balance) = w().player->get_diversity_settings();
    EXPECT_DOUBLE_EQ(phase, 12.5);
    EXPECT_EQ(balance, -2.0);
    EXPECT_NEAR(w().player->coordinates_player_frequency_offset_hz, 12.5, 1e-6);
    EXPECT_NEAR(w().player->channel_settings()->fsam_offset_hz(1000), 12.5, 1e-6);

    // a press on the diagram with the slider between two picks
    popup()->set_slider_value(0.5);
    std::tie(phase, balance) = w().player->get_diversity_settings();
    EXPECT_DOUBLE_EQ(phase, popup()->carrier_selection[2]->phase);
    EXPECT_EQ(balance, popup()->carrier_selection[2]->balance);
}

TEST_F(WindowDiversityMap, ThePopupTakesPressesOverTheOverviewAndCloses)
{
    w().diversity_map_callback("close", nullptr);  // none open: nothing happens
    preferences::set_pref("diversity_map", "window_pos", Value::array({40, 60}));
    w().player->command_diversity_map_callback(map_result(), *w().coordinates_player.date(), std::nullopt);
    ASSERT_TRUE(popup());
    QWidget* root = w().centralWidget();
    QWidget* floater = w().findChild<QWidget*>("diversity_map_floater");
    EXPECT_EQ(floater->geometry(), root->rect());
    const QPoint inside = popup()->geometry().center();
    QWidget* hit = root->childAt(inside);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit == popup() || popup()->isAncestorOf(hit));
    // beside the popup the overview gets the press
    const QPoint beside(popup()->geometry().right() + 40, popup()->geometry().center().y());
    QWidget* below = root->childAt(beside);
    ASSERT_TRUE(below);
    EXPECT_FALSE(below == floater || floater->isAncestorOf(below));

    EXPECT_EQ(popup()->pos_up(), QPointF(40, 60));
    popup()->set_pos(70, 90);
    static_cast<QPushButton*>(popup()->button_close)->click();
    EXPECT_FALSE(popup());
    EXPECT_FALSE(floater->isVisible());
    EXPECT_EQ(preferences::get_pref("diversity_map", "window_pos"), Value::array({70, 90}));
    // the setting in force still reaches a closed popup's place without harm
    w().on_update_dm_widget_diversity_setting(10, "A");
    // the next map opens a new popup where the last one was
    w().player->command_diversity_map_callback(map_result(), *w().coordinates_player.date(), std::nullopt);
    ASSERT_TRUE(popup());
    EXPECT_EQ(popup()->pos_up(), QPointF(70, 90));
}
