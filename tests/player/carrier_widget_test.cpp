// The carrier strip offscreen: its geometry per size, the picture the carrier
// analyses make, the view, the markers and the pointer.
#include "player/carrier_widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using carrier_widget::CarrierViewWidget;
using carrier_widget::Record;

class Strip : public testing::Test {
protected:
    Strip()
    {
        strip.set_callback([this](const std::string& command, const Record& value) {
            sent.push_back(command + " " + value.dump());
            return answer;
        });
    }
    // 6000 levels at 4 per hertz: a floor of 10 dB with a peak at offset_hz.
    static std::vector<double> spectrum(double offset_hz, double peak_db = 40, std::size_t n = 6000)
    {
        std::vector<double> v(n, 10.0);
        v[std::size_t(3001 + offset_hz * 4)] = peak_db;
        return v;
    }
    std::uint8_t alpha(int row, int column) const
    {
        return (*strip.carrier_array_picture)[(std::size_t(row) * std::size_t(strip.picture_columns) + column) * 4 + 3];
    }
    double input(int row, int column) const
    {
        return (*strip.carrier_array_input)[std::size_t(row) * std::size_t(strip.input_array_width) + column];
    }

    CarrierViewWidget strip;
    std::vector<std::string> sent;
    Record answer = nullptr;
};

TEST_F(Strip, RebuildLaysOutTheScaleForItsSize)
{
    strip.layout_strip(350, 85);
    EXPECT_EQ(strip.visible_width, 350);
    EXPECT_EQ(strip.input_rows, 85);
    EXPECT_EQ(strip.input_array_width, 4804);
    EXPECT_EQ(strip.view_offset_centerindex, 2402);
    EXPECT_EQ(strip.offset_label_pos, (std::vector<double>{15, 55, 95, 135, 175, 215, 255, 295, 335}));
    std::vector<QString> labels;
    for (const auto& l : strip.offset_labels)
        labels.push_back(l.text);
    EXPECT_EQ(labels, (std::vector<QString>{"970", "980", "990", "000", "010", "020", "030"}));
    EXPECT_EQ(strip.scroll_labels.front().text, "[ << ]");

    (*strip.carrier_array_input)[0] = 7;  // an unchanged size rebuilds nothing
    strip.layout_strip(350, 85);
    EXPECT_EQ(input(0, 0), 7);

    strip.layout_strip(351, 85);
    EXPECT_EQ(strip.effective_width, 351);
    EXPECT_EQ(strip.visible_width, 350);
    EXPECT_EQ(input(0, 0), 0);
    strip.layout_strip(60, 85);  // narrower than two scale steps: the centre line alone
    EXPECT_EQ(strip.offset_label_pos, std::vector<double>{30});
    EXPECT_EQ(strip.scroll_labels.size(), 2u);
}

TEST_F(Strip, ASpectrumBecomesRowZeroAboveItsMinimumAndScrollsUp)
{
    strip.layout_strip(350, 85);
    std::vector<double> ramp(6000);
    std::iota(ramp.begin(), ramp.end(), 0.0);
    strip.carrier_data(4, ramp);
    EXPECT_EQ(input(0, 0), 0);  // value 599 less the line's minimum
    EXPECT_EQ(input(0, 4803), 4803);
    strip.carrier_data(4, std::vector<double>(3000, 5.0));  // short: padded with its last value
    EXPECT_EQ(input(1, 4803), 4803);
    EXPECT_EQ(input(0, 4803), 0);
    const int still = strip.input_rows - strip.scale_height_top - 1;  // rows behind the labels stay
    EXPECT_EQ(input(still, 4803), 0);
}

TEST_F(Strip, PictureAlphaCarriesTheLevelAboveHalfTheLine)
{
    strip.layout_strip(350, 85);
    strip.carrier_data(4, spectrum(10));
    const int peak_column = 175 + 10 * 4;
    EXPECT_EQ(alpha(0, peak_column), 255);
    EXPECT_EQ(alpha(0, peak_column + 1), 0);
    strip.carrier_data(4, std::vector<double>(6000, 3.0));  // a flat line is transparent
    EXPECT_EQ(alpha(0, peak_column), 0);
    EXPECT_EQ(alpha(1, peak_column), 255);
    strip.carrier_data(4, spectrum(10, 10.8));  // less than 1 dB above the minimum is not stretched
    EXPECT_EQ(alpha(0, peak_column), std::uint8_t(0.6 * 255));
}

TEST_F(Strip, AnOddWidthIsWidenedByTheSpline)
{
    strip.layout_strip(351, 85);
    strip.carrier_data(4, spectrum(0));
    const auto row = std::span(strip.carrier_array_picture->data(), std::size_t(351) * 4);
    int strongest = 0;
    for (int x = 0; x < 351; ++x)
        if (row[std::size_t(x) * 4 + 3] > row[std::size_t(strongest) * 4 + 3])
            strongest = x;
    EXPECT_NEAR(strongest, 175, 1);
    EXPECT_GT(row[std::size_t(strongest) * 4 + 3], 200);
    EXPECT_EQ(row[3], 0);
}

TEST_F(Strip, NothingIsDrawnOrKeptWhileTooSmallOrNotLaidOut)
{
    strip.carrier_data(4, spectrum(0));  // before the first layout
    EXPECT_FALSE(strip.carrier_array_input);
    strip.reset();
    strip.layout_strip(3, 85);
    EXPECT_FALSE(strip.drawable());
    strip.carrier_data(4, spectrum(0));
    EXPECT_EQ(std::accumulate(strip.carrier_array_input->begin(), strip.carrier_array_input->end(), 0.0), 0);
    strip.layout_strip(350, 17);  // fewer rows than the label band needs
    EXPECT_FALSE(strip.drawable());
    strip.layout_strip(350, 18);
    EXPECT_TRUE(strip.drawable());
    strip.resize(350, 85);
    EXPECT_FALSE(strip.grab().isNull());
}

TEST_F(Strip, TheDemodulatorSetsTheMarkerModes)
{
    struct Case {
        const char* demodulator;
        bool user, scroll, visible;
    };
    const Case cases[] = {{"AM", false, true, false},
                          {"SAM", false, false, true},
                          {"USB", true, true, true},
                          {"FM", false, true, true},
                          {"XYZ", false, true, true}};
    strip.layout_strip(350, 85);
    strip.carrier_offset_hz = 12.5;
    for (const auto& c : cases) {
        sent.clear();
        strip.set_demodulator(c.demodulator);
        EXPECT_EQ(strip.enable_carrier_marker_set_by_user, c.user) << c.demodulator;
        EXPECT_EQ(strip.enable_user_scroll_view, c.scroll) << c.demodulator;
        EXPECT_EQ(strip.carrier_marker_visible, c.visible) << c.demodulator;
        EXPECT_EQ(sent, c.user ? std::vector<std::string>{"fsam_offset 12.5"} : std::vector<std::string>{});
        EXPECT_EQ(strip.marker_x, c.visible ? 175 + 12.5 * 4 - 8 : -100) << c.demodulator;
    }
}

TEST_F(Strip, TheViewFollowsTheCarrierFrom30HzOn)
{
    strip.layout_strip(350, 85);
    strip.set_carrier_offset(29.5);
    EXPECT_EQ(strip.display_center_hz, 0);
    strip.set_carrier_offset(30);
    EXPECT_EQ(strip.display_center_hz, 50);
    EXPECT_EQ(strip.view_offset_index, 2402 + 200);
    strip.set_carrier_offset(125);
    EXPECT_EQ(strip.display_center_hz, 100);
    EXPECT_EQ(strip.offset_labels.front().text, "070");
    strip.update_view_offset(-556.75);  // column 175: the view would leave the window
    EXPECT_EQ(strip.display_center_hz, 100);
    strip.update_view_offset(-556.5);
    EXPECT_EQ(strip.display_center_hz, -556.5);
}

// Under the loop the view goes where the carrier is, whatever it showed:
// a view left at another reading, a reading given before the strip was
// laid out, a new size.
TEST_F(Strip, UnderTheLoopTheViewFollowsTheCarrierItReads)
{
    const auto labels = [this] {
        return strip.offset_labels.front().text.toStdString() + ".." + strip.offset_labels.back().text.toStdString();
    };
    strip.set_demodulator("SAM");
    strip.set_carrier_offset(450);  // not laid out yet
    strip.layout_strip(350, 85);
    EXPECT_EQ(strip.display_center_hz, 450);
    EXPECT_EQ(labels(), "420..480");
    strip.set_carrier_offset(0.25);  // the loop settles
    EXPECT_EQ(strip.display_center_hz, 0);
    EXPECT_EQ(labels(), "970..030");

    strip.update_view_offset(450);  // a view left elsewhere, the same reading again
    strip.set_carrier_offset(0.25);
    EXPECT_EQ(strip.display_center_hz, 0);
    EXPECT_EQ(strip.view_offset_index, 2402);

    strip.set_carrier_offset(450);
    strip.layout_strip(300, 85);  // a new size starts at the carrier, labels and picture alike
    EXPECT_EQ(strip.display_center_hz, 450);
    EXPECT_EQ(strip.view_offset_index, 2402 + 1800);
    EXPECT_EQ(labels(), "420..480");

    // where the user moves the view, the same reading leaves it there
    strip.set_demodulator("USB");
    strip.update_view_offset(500);
    strip.set_carrier_offset(450);
    EXPECT_EQ(strip.display_center_hz, 500);
}

TEST_F(Strip, PointerPositionsAreHalfHertzOffsets)
{
    strip.layout_strip(350, 85);
    for (auto [f, rounded] : std::vector<std::pair<double, double>>{{0.25, 0}, {0.75, 1}, {1.25, 1}, {1.3, 1.5}})
        EXPECT_EQ(CarrierViewWidget::round_to_target_resolution(f), rounded) << f;
    EXPECT_EQ(strip.offset_hz_at(185), 2.5);
    EXPECT_EQ(strip.x_of_offset_hz(2.5), 185);
}

TEST_F(Strip, PressesSetTheCarrierCentreOrChooseTheCoChannelCarrier)
{
    strip.layout_strip(350, 85);
    strip.set_demodulator("USB");
    sent.clear();
    strip.on_press("left", 29, 80, false);  // the "[ << ]" area of the label band
    EXPECT_EQ(strip.display_center_hz, -50);
    strip.on_press("left", 30, 80, false);
    EXPECT_EQ(strip.display_center_hz, -50);
    strip.on_press("left", 320, 80, false);  // "[ >> ]"
    EXPECT_EQ(strip.display_center_hz, 0);
    EXPECT_TRUE(sent.empty());

    answer = true;
    strip.on_press("left", 195, 10, true);
    EXPECT_EQ(sent, (std::vector<std::string>{"center_on 5.0"}));
    EXPECT_EQ(strip.carrier_offset_hz, 0);
    answer = false;
    sent.clear();
    strip.on_press("left", 195, 10, true);
    EXPECT_EQ(sent, (std::vector<std::string>{"center_on 5.0", "fsam_offset 5.0"}));
    strip.on_move(205, 80);  // over the label band a drag still sets the carrier
    strip.on_move(500, 10);  // outside the strip: ignored
    strip.on_release();
    strip.on_move(215, 10);
    EXPECT_EQ(strip.carrier_offset_hz, 7.5);
    sent.clear();
    strip.on_press("right", 215, 10, false);
    strip.on_press("right", 215, 80, false);
    EXPECT_EQ(sent, (std::vector<std::string>{"cochannel_carrier 10.0"}));

    sent.clear();
    strip.on_wheel(1, 100, 10);
    strip.on_wheel(0, 100, 10);
    EXPECT_EQ(sent, (std::vector<std::string>{"fsam_offset 8.0", "fsam_offset 8.0"}));
    strip.set_demodulator("SAM");
    sent.clear();
    strip.on_wheel(1, 100, 10);
    strip.on_press("left", 195, 10, false);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Strip, TheCoChannelTriangleShowsOnlyWithinTheStrip)
{
    strip.suppressed_carrier_hz = 1;
    strip.reset();  // before the first layout only the carrier is forgotten
    EXPECT_FALSE(strip.suppressed_carrier_hz);
    strip.layout_strip(350, 85);
    for (auto [hz, shown] : std::vector<std::pair<double, bool>>{{-43.75, true}, {43.75, true}, {-44, false}, {44, false}}) {
        strip.set_suppressed_carrier(hz);
        EXPECT_EQ(strip.suppressed_opacity > 0, shown) << hz;
    }
    strip.set_suppressed_carrier(0);
    EXPECT_EQ(strip.suppressed_triangle[4], 175);
    EXPECT_NEAR(strip.suppressed_triangle[5], 85 - 15 * std::sqrt(3.0), 1e-9);
    strip.layout_strip(352, 85);  // a new size forgets it until the next analysis
    EXPECT_FALSE(strip.suppressed_carrier_hz);
    EXPECT_EQ(strip.suppressed_opacity, 0);
}

}  // namespace
