// The window's diversity settings, offscreen on the manual clock: the
// antenna balance it hands the player when it moves to a channel of a
// two-channel analysis shown with both channels and no stored phasing (the
// channel with the better signal-to-noise ratio in the analysis at that
// moment, "A" when both are alike), and the Setup page "Diversity".
#include "base/preferences.h"
#include "player/dialog_setup_diversity.h"
#include "player/player_widget.h"
#include "synthetic_document.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_widgets.h"
#include "window/dialog_setup.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <fstream>
#include <map>

namespace fs = std::filesystem;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Value = json_value::Json;
using namespace std::chrono_literals;

namespace {

constexpr int kRows = 40;

// Channel index of a frequency of the synthetic document's raster.
int channel_of(double khz) { return static_cast<int>((khz - 530) / 10); }

// The synthetic document made a two-channel one of both channels, 50 dB above
// the noise on both except where `levels_db` sets (A, B) for a channel.
fs::path write_two_channel_document(const fs::path& path, const std::map<double, std::pair<double, double>>& levels_db)
{
    synthetic_document::write_document(path, kRows);
    Value doc = json_writer::load_file(path);
    doc["general"]["num_iq_channels"] = 2;
    doc["general"]["iq_channel_selection"] = "ab";
    for (auto& row : doc["analysis_10k"]["data"]) {
        for (auto& level : row["signal"])
            level = -60.0;
        row["signal_b"] = row["signal"];
        row["noise_b"] = row["noise"];
        for (const auto& [khz, ab] : levels_db) {
            row["signal"][channel_of(khz)] = ab.first;
            row["signal_b"][channel_of(khz)] = ab.second;
        }
    }
    std::ofstream(path) << json_writer::dumps(doc);
    return path;
}

struct PlayerPhasing : testing::Test {
    QTemporaryDir dir;
    Frame f;
    void TearDown() override
    {
        f.window->close();
        f.clock.advance(0.2);
    }
    Value balance() { return f.window->widgets().player_widget->get_diversity_settings().second; }
};

}  // namespace

TEST_F(PlayerPhasing, BothChannelsShownTheStrongerChannelInTheAnalysisIsChosen)
{
    const fs::path path = fs::path(dir.path().toStdString()) / "two.orl";
    start_with(f, write_two_channel_document(path, {{1000, {-60, -50}}, {1010, {-50, -60}}, {1020, {-60, -60}}}));
    ASSERT_EQ(f.window->iq_channel_selection, "ab");
    const auto date = *f.window->dc->date_begin + 40s;
    const struct {
        double khz;
        const char* balance;
    } moves[] = {
        {1000, "B"},  // B 10 dB above A
        {1020, "A"},  // alike
        {1000, "B"},
        {1010, "A"},  // A 10 dB above B
    };
    for (const auto& move : moves) {
        f.window->move_player_to(move.khz, date);
        EXPECT_EQ(balance(), Value(move.balance)) << move.khz;
    }
}

TEST(DiversitySetup, TheDiversityPageOfSetupStoresItsRowsAndTheBalanceReachReachesThePlayerPanel)
{
    Frame f;
    f.start_up();
    f.clock.advance(ostrelaWindow::kStartupMinimumSeconds);
    f.window->on_button_setup();
    const auto& kind = dialog_setup::detail::SetupDialog::kind();
    ASSERT_TRUE(kind.popup);
    auto* dialog = static_cast<dialog_panel_base::PanelDialog*>(kind.popup->content());
    dialog->select_client("Diversity");
    auto* page = dynamic_cast<dialog_setup_diversity::detail::DialogSetupDiversity*>(dialog->current_panel());
    ASSERT_NE(page, nullptr);
    std::vector<std::string> captions;
    for (const auto* label : page->findChildren<QLabel*>())
        if (!label->text().isEmpty() && !label->text().front().isDigit())
            captions.push_back(label->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Diversity Settings", "Max Diversity Balance:",
                                                  "Signal Optimization in Diversity Map:",
                                                  "Time span evaluated by the diversity functions", "Max / Map:",
                                                  "Opt (SAM/FSAM):", "Opt (other modes):"}));

    // the player panel's balance slider reaches -n..n
    const auto sliders = f.window->findChild<QWidget*>("player_widget")->findChildren<gui::ValueSlider*>();
    const auto ranging_to = [&](double maximum) {
        return std::count_if(sliders.begin(), sliders.end(), [maximum](const gui::ValueSlider* slider) {
            return slider->minimum_value() == -maximum && slider->maximum_value() == maximum;
        });
    };
    EXPECT_EQ(ranging_to(7), 0);
    page->ids.slider_diversity_balance_max->set_value(7);
    EXPECT_EQ(preferences::get_pref("player", "diversity_balance_max"), 7);
    EXPECT_EQ(ranging_to(7), 1);

    page->ids.button_map_optimization_max->click();
    page->ids.slider_diversity_seconds_nc_carrier->set_value(60);
    EXPECT_EQ(preferences::get_pref("player", "diversity_map_optimization"), "max");
    EXPECT_EQ(preferences::get_pref("player", "diversity_seconds_nc_carrier"), 60);
    kind.popup->dismiss();
}
