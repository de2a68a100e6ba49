// The neighbour channel eliminator popups: texts, ranges, the Raster and Auto
// toggles, Default and following the channel; offscreen.
#include "player/dialog_neighbour_eliminator.h"

#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace {

namespace dne = dialog_neighbour_eliminator;
namespace ne = neighbour_eliminator;
using Json = json_value::Json;

TEST(NeighbourEliminatorDialogTexts, ValuesAndNumbers)
{
    struct Case {
        const char* key;
        double value;
        std::optional<double> khz;
        const char* text;
    };
    // With a channel frequency the offset is shown as the resulting frequency, 972 - 9 = 963, with
    // the offset in brackets. Without one, or with 0, just the offset appears. Negative offsets
    // use the typographic minus sign U+2212, so a plain hyphen would not match. A depth of 40 dB
    // is the top of the range and reads "full".
    const Case cases[] = {
        {"offset_khz", -9, 972.0, "963 kHz (\u22129.0)"}, {"offset_khz", 9, 972.0, "981 kHz (+9.0)"},
        {"offset_khz", -9, std::nullopt, "\u22129.0 kHz"}, {"offset_khz", -9, 0.0, "\u22129.0 kHz"},
        {"bandwidth_khz", 6.5, std::nullopt, "6.5 kHz"},   {"depth_db", 40, std::nullopt, "full"},
        {"depth_db", 39, std::nullopt, "39 dB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dne::format_value(c.key, c.value, c.khz), c.text) << c.key << " " << c.value;
    // Whole numbers lose their decimals and 971.5 keeps one. 118012.75 has more digits than are
    // shown and is rounded to 118013.
    const std::pair<double, const char*> numbers[] = {{972, "972"}, {972.0, "972"}, {971.5, "971.5"},
                                                      {118012.75, "118013"}};
    for (const auto& [v, text] : numbers)
        EXPECT_EQ(dne::_number(v), text) << v;
}

class NeighbourEliminatorDialog : public testing::Test {
protected:
    void TearDown() override
    {
        dne::close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    dne::DialogNeighbourEliminator* open(const std::string& side, const Json& settings = Json())
    {
        // The channel is fixed at 972 kHz and the raster at 9 kHz to either side, so the expected
        // frequencies in these tests are 963 and 981 unless a test changes them.
        dne::show_dialog(side, 972, settings, raster, [this](const Json& s) { sent.push_back(s); });
        // Unchecked cast: it holds because show_dialog has just put this dialog into the popup.
        // The pointer is stale once another dialog has replaced it.
        return static_cast<dne::DialogNeighbourEliminator*>(dne::popup()->content());
    }
    HostWindow host;
    dne::RasterOffsets raster{{"left", -9.0}, {"right", 9.0}};
    std::vector<Json> sent;
};

TEST_F(NeighbourEliminatorDialog, OpensOnTheRasterWithoutApplying)
{
    auto* d = open("left");
    EXPECT_EQ(dne::popup()->title(), "Neighbour Channel Eliminator - NCE-L");
    EXPECT_EQ(d->label_channel->text(), "Settings for 972 kHz, the neighbour below");
    const auto& offset = d->rows.at("offset_khz");
    EXPECT_DOUBLE_EQ(offset.minimum, -12.5);
    EXPECT_EQ(offset.slider->maximum(), 120);  // -12.5 .. -0.5 in 0.1
    EXPECT_EQ(offset.value->text(), "963 kHz (\u22129.0)");
    // The settings are empty, so the offset comes from the raster and its toggle is down.
    EXPECT_TRUE(offset.toggle->isChecked());
    EXPECT_EQ(d->rows.at("bandwidth_khz").value->text(), "10.0 kHz");
    EXPECT_EQ(d->rows.at("depth_db").value->text(), "full");
    // Depth has no automatic value to return to, so its row has no toggle and code walking the
    // rows must expect a null one.
    EXPECT_EQ(d->rows.at("depth_db").toggle, nullptr);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(d->get_ostrela_help(), "neighbour_eliminator.html");
    // opening the other side replaces it
    open("right");
    // Without an argument the question is whether either side is open, with one whether it is that
    // side.
    EXPECT_TRUE(dne::is_open());
    EXPECT_FALSE(dne::is_open("left"));
    EXPECT_TRUE(dne::is_open("right"));
    // One popup in the host shows that the left dialog was really closed and not just covered.
    EXPECT_EQ(host.host->popups().size(), 1u);
    dne::close();
    EXPECT_FALSE(dne::is_open());
    dne::settings_changed(990, Json(), raster);  // nothing open: nothing happens
    EXPECT_FALSE(dne::is_open());
}

TEST_F(NeighbourEliminatorDialog, TogglesAndSlidersGiveTheSideItsOwnValues)
{
    // Only the right side has settings here. They must come through every change made to the left
    // side below.
    auto* d = open("left", {{"right", {{"depth_db", 20}}}});
    auto& offset = d->rows.at("offset_khz");
    auto& bandwidth = d->rows.at("bandwidth_khz");
    // releasing Raster: the offset shown becomes the side's own
    offset.toggle->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back()["left"]["offset_khz"], -9.0);
    // moving the frequency slider with Auto pressed moves the automatic bandwidth
    offset.slider->setValue(offset.slider->value() - 30);  // -12.0 kHz
    EXPECT_EQ(sent.back()["left"]["offset_khz"], -12.0);
    EXPECT_TRUE(bandwidth.toggle->isChecked());
    // The automatic bandwidth depends on the offset: it was 10.0 kHz at -9.0 and is 11.0 kHz at
    // -12.0.
    EXPECT_EQ(bandwidth.value->text(), "11.0 kHz");
    // moving a slider whose toggle is pressed releases it
    bandwidth.slider->setValue(bandwidth.slider->value() - 4);
    EXPECT_FALSE(bandwidth.toggle->isChecked());
    EXPECT_EQ(sent.back()["left"]["bandwidth_khz"], 9.0);
    // pressing Raster again leaves the offset to the raster
    offset.toggle->click();
    // Null is how the settings say that the raster decides. The -12.0 set before is not kept, and
    // the text returns to the raster's 963 kHz.
    EXPECT_TRUE(sent.back()["left"]["offset_khz"].is_null());
    EXPECT_EQ(offset.value->text(), "963 kHz (\u22129.0)");
    auto& depth = d->rows.at("depth_db");
    // One step below the top is a real number again, 39 dB in place of "full".
    depth.slider->setValue(depth.slider->maximum() - 1);
    EXPECT_EQ(depth.value->text(), "39 dB");
    // Default puts this side back and leaves the other
    d->on_default();
    EXPECT_EQ(sent.back()["left"], ne::DEFAULTS());
    EXPECT_EQ(sent.back()["right"]["depth_db"], 20.0);
}

TEST_F(NeighbourEliminatorDialog, FollowsAnotherChannelWithoutApplying)
{
    auto* d = open("right");
    // Frequency, settings and raster change in one call, so the texts are worked out from matching
    // values: 1000 + 10 = 1010.
    dne::settings_changed(1000, {{"right", {{"offset_khz", 10}}}}, {{"left", -10.0}, {"right", 10.0}});
    EXPECT_EQ(d->label_channel->text(), "Settings for 1000 kHz, the neighbour above");
    EXPECT_EQ(d->rows.at("offset_khz").value->text(), "1010 kHz (+10.0)");
    // The side has its own offset, so the toggle is up even though the value equals the raster's
    // 10.0.
    EXPECT_FALSE(d->rows.at("offset_khz").toggle->isChecked());
    EXPECT_EQ(dne::popup()->title(), "Neighbour Channel Eliminator - NCE-R");
    EXPECT_TRUE(sent.empty());
}

}  // namespace
