// The diversity map popup: where settings land on the diagram and back, the
// marks and markers it draws, the carrier buttons and what they send, the
// blend slider and the stored position.
#include "player/diversity_map_widget.h"

#include "base/preferences.h"
#include "temp_dir.h"
#include "ui/clickable_button.h"
#include "ui/drag_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

using diversity_map_widget::DiversityMapWidget;
using diversity_map_widget::Instruction;
using diversity_map_widget::Value;

namespace {

// One call of the widget's callback. Tests clear the recorded list just before an action, so the
// count and order of entries afterwards describe that action alone.
struct Sent {
    std::string command;
    Value value;
};

// Each test gets a fresh popup in a shown 1200 x 800 parent and reads the result from the widget's
// own fields or from sent. The window size matters to the position tests, which work out their
// limits from it.
class DiversityMapPopup : public testing::Test {
protected:
    void SetUp() override
    {
        // The preferences are dropped before the widget exists, so a window position stored by an
        // earlier test cannot decide where this popup starts.
        preferences::detail::drop_store();
        parent.resize(1200, 800);
        parent.show();
        widget = new DiversityMapWidget(&parent, [this](const std::string& c, const Value& v) { sent.push_back({c, v}); });
        widget->show();
        // Pending show and layout events are handled here, before a test overwrites the diagram
        // fields by hand in geometry().
        QApplication::processEvents();
    }
    void TearDown() override { preferences::detail::drop_store(); }

    // The geometry of the edge cases: b = 12, W = 400, H = 216, M = 10.
    void geometry(long long m = 10)
    {
        // The centre follows from the border and the size: 12 + 400 / 2 = 212 and 12 + 216 / 2 =
        // 120. With M = 10 one unit of balance is 200 / 10 = 20 pixels and one degree of phase is
        // 108 / 180 = 0.6 pixels. These two scales explain the expected coordinates in the tests
        // below.
        widget->diagram_width = 400;
        widget->diagram_height = 216;
        widget->diagram_center_x = 212;
        widget->diagram_center_y = 120;
        widget->diversity_balance_max_display = m;
    }
    // The optimized pair differs from the measured one (half the phase, balance fixed at 2.0), so
    // a test can tell which of the two a button or mark used. Balance is a Value because it may be
    // a number or the text "A" or "B".
    static Value carrier(double khz, double snr, double phase, Value balance)
    {
        return {{"carrier_frequency_khz", khz}, {"balance", balance},       {"phase", phase},
                {"optimized_phase", phase / 2}, {"optimized_balance", 2.0}, {"amplitude", 1.0},
                {"snr_db", snr}};
    }
    // Three channels: two carriers on the lower neighbour, one on the tuned
    // channel, none on the upper one.
    static Value three_channels()
    {
        // As text "1008" sorts before "990", yet the tests expect 990 as the lower neighbour and
        // 1008 as the upper one, so plain string order of the keys would give the wrong columns.
        Value m = Value::object();
        m["990"] = Value::array({carrier(989.9, 30, 10, 2.0), carrier(990.02, 12, -20, "A")});
        m["999"] = Value::array({carrier(999.0125, 40, 45, -3.0)});
        m["1008"] = Value::array();
        return m;
    }
    // Columns count from the left: 0 is the lower neighbour, 1 the tuned channel, 2 the tuned
    // channel's optimized settings and 3 the upper neighbour. Fillers are not in these lists.
    std::vector<std::string> texts(int column) const
    {
        std::vector<std::string> out;
        for (auto* b : widget->freq_button_lists[std::size_t(column)])
            out.push_back(b->text().toStdString());
        return out;
    }
    // The left mouse button fills selection 0, the right one selection 1.
    void press(clickable_button::ClickableButton* button, Qt::MouseButton mouse = Qt::LeftButton)
    {
        QTest::mousePress(button, mouse);
        QTest::mouseRelease(button, mouse);
    }

    TempDir home_dir;
    // Declared after home_dir, whose path it needs, and set before SetUp() runs, so HOME already
    // names the temporary directory when the widget is built.
    ScopedEnv home{"HOME", home_dir.path().string()};
    QWidget parent;
    // Owned by parent, which deletes its child widgets; the fixture must not delete it.
    DiversityMapWidget* widget = nullptr;
    std::vector<Sent> sent;
};

}  // namespace

TEST_F(DiversityMapPopup, MarkerPositions)
{
    geometry();
    struct Case {
        Value balance;
        double phase;
        bool inverse;
        double x;
        double y;
    };
    // Positive balances map to 212 + (b - 1) * 20 and the others to 212 + (b + 1) * 20, so 1 and
    // -1 share the centre: 3.0 gives 252 and -3.0 gives 172. Zero takes the second branch and
    // lands at 232, while 0.5 gives 202. Results beyond the frame stop at 12 or 412. The inverse
    // flag turns the phase by 180 degrees: 90 becomes -90, so y = 120 - 54 = 66.
    const Case cases[] = {
        {"A", 0, false, 12, 120},    {"B", 0, false, 412, 120},   {1.0, 0, false, 212, 120},
        {-1.0, 0, false, 212, 120},  {3.0, 0, false, 252, 120},   {-3.0, 0, false, 172, 120},
        {15.0, 0, false, 412, 120},  {2.5, 0, false, 242, 120},   {0.0, 0, false, 232, 120},
        {0.5, 0, false, 202, 120},   {-40.0, 0, false, 12, 120},  {1.0, 45, false, 212, 147},
        {1.0, -90, false, 212, 66},  {1.0, 0, true, 212, 12},     {1.0, 180, true, 212, 120},
        {1.0, -180, true, 212, 120}, {1.0, 90, true, 212, 66},    {1.0, -90, true, 212, 174},
    };
    for (const auto& c : cases) {
        const QPointF p = widget->get_marker_pos(c.balance, c.phase, c.inverse);
        EXPECT_DOUBLE_EQ(p.x(), c.x) << c.balance << " " << c.phase;
        EXPECT_DOUBLE_EQ(p.y(), c.y) << c.balance << " " << c.phase;
    }
    // M = 1: 1.5 a quarter across, 2 and beyond on the right frame line
    geometry(1);
    EXPECT_DOUBLE_EQ(widget->get_marker_pos(1.5, 0, false).x(), 312);
    EXPECT_DOUBLE_EQ(widget->get_marker_pos(2.0, 0, false).x(), 412);
    EXPECT_DOUBLE_EQ(widget->get_marker_pos("B", 0, false).x(), 412);
}

TEST_F(DiversityMapPopup, PressOnTheDiagramInvertsTheMarkerPosition)
{
    geometry();
    struct Case {
        double x;
        double y;
        Value balance;
        double phase;
    };
    // Six pixels are added to both coordinates before converting. x = 106 becomes 112, which is -5
    // units from the centre and so balance -6. At or past the frame lines the balance becomes "A"
    // or "B". Phase is held within -180 to 179: y = 240 would be 210 degrees and y = 0 would be
    // -190.
    const Case cases[] = {
        {206, 114, 1.0, 0.0},  {106, 114, -6.0, 0.0}, {6, 114, "A", 0.0},     {3, 114, "A", 0.0},
        {406, 114, "B", 0.0},  {439, 114, "B", 0.0},  {206, 240, 1.0, 179.0}, {206, 0, 1.0, -180.0},
        {205.8, 114, -1.01, 0.0},
    };
    for (const auto& c : cases) {
        sent.clear();
        widget->on_touch_down_diagram({c.x, c.y}, "left");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command, "diversity");
        EXPECT_EQ(sent[0].value["balance"], c.balance) << c.x;
        EXPECT_DOUBLE_EQ(sent[0].value["phase"].get<double>(), c.phase) << c.y;
    }
    // a press lands half a border below and left of the marker it makes
    for (const double balance : {-7.0, -2.0, 1.0, 4.0, 9.0})
        for (const double phase : {-135.0, -45.0, 0.0, 90.0}) {
            // The balances stay short of the ends and the phases short of 180, since there the
            // press gives a letter or a limited phase and the round trip would not return the same
            // number.
            const QPointF marker = widget->get_marker_pos(balance, phase, false);
            sent.clear();
            widget->on_touch_down_diagram(marker - QPointF(6, 6), "left");
            EXPECT_DOUBLE_EQ(sent[0].value["balance"].get<double>(), balance);
            EXPECT_DOUBLE_EQ(sent[0].value["phase"].get<double>(), phase);
        }
    // the marker of a press at y = 114 is drawn in the middle
    const auto markers = widget->diagram_instruction_marker();
    ASSERT_FALSE(markers.empty());
    sent.clear();
    widget->on_touch_down_diagram({206, 114}, "left");
    EXPECT_DOUBLE_EQ(widget->carrier_selection[0]->phase, 0.0);
    EXPECT_DOUBLE_EQ(widget->get_marker_pos(1.0, 0.0, false).y(), 120);
}

TEST_F(DiversityMapPopup, BackgroundGrid)
{
    geometry();
    widget->draw_diversity_diagram_background();
    std::vector<double> horizontal;
    std::vector<double> vertical;
    // The frame is a Line too, but not one of two points, so this filter leaves only the centre
    // lines and the grid.
    for (const auto& i : widget->diagram_background)
        if (i.kind == Instruction::Kind::Line && i.points.size() == 2) {
            if (i.points[0].y() == i.points[1].y())
                horizontal.push_back(i.points[0].y());
            else
                vertical.push_back(i.points[0].x());
        }
    // The centre line comes first, then pairs 45 degrees apart: 45 * 0.6 = 27 pixels, giving 147
    // and 93. The 180 degree pair is left out, as it would fall on the frame.
    EXPECT_EQ(horizontal, (std::vector<double>{120, 147, 93, 174, 66, 201, 39}));
    // One centre line and nine pairs, 20 pixels apart. The tenth pair would lie on the frame, and
    // for the same reason M = 1 has no balance lines at all.
    ASSERT_EQ(vertical.size(), 1u + 18u);
    EXPECT_EQ(vertical[1], 232);
    EXPECT_EQ(vertical[2], 192);
    EXPECT_EQ(vertical[17], 392);
    EXPECT_EQ(vertical[18], 32);
    geometry(1);
    widget->draw_diversity_diagram_background();
    int lines = 0;
    for (const auto& i : widget->diagram_background)
        lines += i.kind == Instruction::Kind::Line;
    EXPECT_EQ(lines, 3 + 6);  // frame, centre lines and the phase grid
}

TEST_F(DiversityMapPopup, MeasurementMarksAndMarkers)
{
    widget->update_measurements(999, three_channels(), 4, "nc");
    // Set before drawing, so that the marks and the get_marker_pos() calls below use the same
    // scale.
    geometry();
    widget->draw_measurements();
    const auto marks = widget->diagram_measurement_instructions();
    // Each carrier takes eight consecutive instructions, so the tuned carrier, third in drawing
    // order, owns indexes 16 to 23. The indexes below depend on this layout.
    ASSERT_EQ(marks.size(), 3u * 8u);
    // lower neighbour first, the tuned channel last (on top)
    EXPECT_EQ(marks[0].color, widget->channel_colors[0]);
    EXPECT_EQ(marks[16].color, widget->channel_colors[1]);
    // the tuned carrier: NULL mark at its inverted phase, ringed dark; MAX mark ringed white
    const QPointF null_pos = widget->get_marker_pos(-3.0, 45, true);
    EXPECT_EQ(marks[17].points[0], null_pos);
    EXPECT_DOUBLE_EQ(marks[17].radius, 4.0);
    EXPECT_DOUBLE_EQ(marks[17].width, 4.0);
    EXPECT_DOUBLE_EQ(marks[19].radius, 8.0);
    EXPECT_DOUBLE_EQ(marks[19].width, widget->circle_border_width);
    // The MAX mark uses the optimized pair and no inversion: balance 2.0 and phase 45 / 2 = 22.5
    // give (232, 133.5).
    EXPECT_EQ(marks[21].points[0], widget->get_marker_pos(2.0, 22.5, false));
    EXPECT_EQ(marks[22].color, QColor::fromRgbF(1, 1, 1, 1));

    EXPECT_TRUE(widget->diagram_instruction_marker().empty());
    widget->update_diversity_setting(30, "B");
    auto markers = widget->diagram_instruction_marker();
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].color, widget->marker_colors[2]);
    // "B" lies on the right frame line at 412 and phase 30 gives y = 120 + 18 = 138; the stroke
    // starts 14 pixels left of that point.
    EXPECT_EQ(markers[1].points[0], QPointF(412 - 14, 138));
    EXPECT_DOUBLE_EQ(markers[1].width, 3);
    widget->on_touch_down_diagram({206, 114}, "left");
    markers = widget->diagram_instruction_marker();
    ASSERT_EQ(markers.size(), 6u);
    // the setting in force is drawn last, on top
    EXPECT_EQ(markers[3].color, widget->marker_colors[2]);
    // the marks stay as they were
    EXPECT_EQ(widget->diagram_measurement_instructions().size(), marks.size());
}

TEST_F(DiversityMapPopup, ColumnsAndButtonTexts)
{
    Value m = three_channels();
    // An SNR is cut toward zero, not rounded: -0.7 shows as 0, without a minus sign, and 23.99
    // below shows as 23.
    m["990"].push_back(carrier(990.05, -0.7, 0, 1.0));
    // The column follows the map key, not the carrier's own frequency: 1008.25 is listed under
    // 999.
    m["999"].push_back(carrier(1008.25, 23.99, 0, 1.0));
    widget->update_measurements(999, m, 2, "nc");
    EXPECT_EQ(widget->title_label->text(), " Diversity Map: 999.0 kHz");
    EXPECT_EQ(widget->freq_button_label_ln->text(), "990kHz NULL");
    EXPECT_EQ(widget->freq_button_label_c->text(), "999kHz");
    EXPECT_EQ(widget->freq_button_label_rn->text(), "1008kHz NULL");
    EXPECT_EQ(widget->freq_button_label_optimization->text(), "OPT");
    // three entries in a column of two rows: all buttons, no filler
    EXPECT_EQ(texts(0), (std::vector<std::string>{"989.9000 (30)", "990.0200 (12)", "990.0500 (0)"}));
    EXPECT_EQ(texts(1), (std::vector<std::string>{"999.0125 (40)", "1008.2500 (23)"}));
    // The optimized column lists the tuned channel's carriers again; only the settings its buttons
    // send differ.
    EXPECT_EQ(texts(2), texts(1));
    EXPECT_TRUE(texts(3).empty());
    EXPECT_EQ(widget->freq_button_boxes[3]->layout()->count(), 2);  // two fillers
    EXPECT_EQ(widget->freq_button_boxes[0]->layout()->count(), 3);

    // two frequencies: the right column's header says ERROR
    Value two = Value::object();
    two["5000"] = Value::array({carrier(5000.0, 20, 0, 1.0)});
    two["6000"] = Value::array();
    widget->update_measurements(6000, two, 4, "max");
    EXPECT_EQ(widget->freq_button_label_ln->text(), "5000kHz NULL");
    EXPECT_EQ(widget->freq_button_label_c->text(), "6000kHz");
    EXPECT_EQ(widget->freq_button_label_rn->text(), "ERROR");
    EXPECT_EQ(widget->freq_button_label_optimization->text(), "MAX");
    EXPECT_EQ(texts(0), (std::vector<std::string>{"5000.0000 (20)"}));
    EXPECT_TRUE(texts(1).empty());
    // A column without carriers is filled up to the requested row count, here four.
    EXPECT_EQ(widget->freq_button_boxes[1]->layout()->count(), 4);
    widget->update_measurements(6000, Value::object(), 4, "max");
    EXPECT_EQ(widget->freq_button_label_ln->text(), "ERROR");
    EXPECT_TRUE(widget->diagram_measurement_instructions().empty());
}

TEST_F(DiversityMapPopup, CarrierButtonsSendTheirSettings)
{
    widget->update_measurements(999, three_channels(), 4, "nc");
    auto* tuned_null = widget->freq_button_lists[1][0];
    auto* tuned_max = widget->freq_button_lists[2][0];
    auto* lower = widget->freq_button_lists[0][0];

    press(tuned_null);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, "diversity");
    // The whole object is compared, so a NULL button must send no carrier_offset_hz. The phase is
    // the measured 45 turned by 180 degrees.
    EXPECT_EQ(sent[0].value, (Value{{"norm_frequency_khz", 999.0}, {"balance", -3.0}, {"phase", -135.0}}));
    EXPECT_NE(tuned_null->background_normal().find("color1"), std::string::npos);
    EXPECT_EQ(widget->carrier_selection[0]->button, tuned_null);

    // the MAX column: the optimized setting, and the carrier's offset
    sent.clear();
    press(tuned_max, Qt::RightButton);
    ASSERT_EQ(sent.size(), 1u);  // the slider moved to 1 with selection 1 still empty
    EXPECT_EQ(sent[0].value["phase"], 22.5);
    EXPECT_EQ(sent[0].value["balance"], 2.0);
    // The offset is the carrier less the tuned channel, (999.0125 - 999) * 1000 = 12.5 Hz; the
    // tolerance absorbs the floating-point error of that difference.
    EXPECT_NEAR(sent[0].value["carrier_offset_hz"].get<double>(), 12.5, 1e-6);
    EXPECT_DOUBLE_EQ(widget->slider_value(), 1.0);
    EXPECT_NE(tuned_max->background_normal().find("color2"), std::string::npos);
    EXPECT_NE(tuned_null->background_normal().find("color1"), std::string::npos);

    // selection 0's button pressed with the right button: slot 0 empties, the old selection 1 goes plain
    sent.clear();
    press(tuned_null, Qt::RightButton);
    EXPECT_FALSE(widget->carrier_selection[0]);
    EXPECT_EQ(widget->carrier_selection[1]->button, tuned_null);
    EXPECT_NE(tuned_null->background_normal().find("color2"), std::string::npos);
    EXPECT_EQ(tuned_max->background_normal(), clickable_button::kDefaultNormal);
    ASSERT_EQ(sent.size(), 1u);  // the slider stayed at 1
    EXPECT_FALSE(sent[0].value.contains("carrier_offset_hz"));

    // a NULL phase keeps two decimals
    sent.clear();
    press(lower);
    EXPECT_DOUBLE_EQ(widget->slider_value(), 0.0);
    // The last message is read, as the slider's move back to 0 may come with a message of its own.
    // Phase 10 turned by 180 degrees is -170.
    EXPECT_DOUBLE_EQ(sent.back().value["phase"].get<double>(), -170.0);

    // a diagram press for selection 1 releases the button that held it
    widget->on_touch_down_diagram({206, 114}, "right");
    EXPECT_EQ(tuned_null->background_normal(), clickable_button::kDefaultNormal);
    EXPECT_FALSE(widget->carrier_selection[1]->button);
    // ... and a button press then resets every other button
    press(tuned_max);
    EXPECT_EQ(lower->background_normal(), clickable_button::kDefaultNormal);
}

TEST_F(DiversityMapPopup, DiagramPressesAndTheBlendSlider)
{
    geometry();
    // Set by hand because no update_measurements() call has supplied a tuned frequency.
    widget->norm_frequency_khz = 999;
    // one selection: the slider sends nothing
    widget->on_touch_down_diagram({206, 114}, "left");
    sent.clear();
    widget->set_slider_value(0.5);
    EXPECT_TRUE(sent.empty());
    widget->set_slider_value(0);

    // left then right: the slider's blend at 1 first, then the press
    widget->on_touch_down_diagram({6, 114}, "left");
    sent.clear();
    // The press becomes the marker (256, 147), so balance 1 + 44 / 20 = 3.2 and phase 27 / 0.6 =
    // 45. The slider's message already carries 3.2, so a diagram press fills selection 1 before it
    // moves the slider.
    widget->on_touch_down_diagram({250, 141}, "right");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value["balance"], 3.2);
    EXPECT_EQ(sent[1].value["balance"], 3.2);
    EXPECT_EQ(sent[0].value["phase"], sent[1].value["phase"]);

    struct Blend {
        double p0;
        Value b0;
        double p1;
        Value b1;
        double v;
        double phase;
        double balance;
    };
    // Phase takes the short way round: 170 to -170 is 20 degrees, and the midpoint 180 is sent as
    // -180. Balance is blended as distance from the centre, with "A" as -10 and "B" as 10: halfway
    // from "A" to 3.0 (2 units) is -4, sent as -5.0. In the last row -1 and 1 blend at 0.25 to
    // -0.5, sent as -1.5. The end at "B" is sent as the number 11, not the letter.
    const Blend blends[] = {
        {170, 1.0, -170, 1.0, 0.5, -180.0, 1.0},
        {0, "A", 0, 3.0, 0.5, 0.0, -5.0},
        {0, "A", 0, "B", 1.0, 0.0, 11.0},
        {10, -2.0, 30, 2.0, 0.25, 15.0, -1.5},
    };
    for (const auto& b : blends) {
        widget->carrier_selection[0] = diversity_map_widget::Selection{b.p0, b.b0, nullptr};
        widget->carrier_selection[1] = diversity_map_widget::Selection{b.p1, b.b1, nullptr};
        sent.clear();
        widget->on_slider_div(b.v);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_DOUBLE_EQ(sent[0].value["phase"].get<double>(), b.phase);
        EXPECT_DOUBLE_EQ(sent[0].value["balance"].get<double>(), b.balance);
        // Slot 2 holds the setting in force, and the blend is written there as well as sent.
        EXPECT_DOUBLE_EQ(widget->carrier_selection[2]->phase, b.phase);
    }
}

TEST_F(DiversityMapPopup, PositionIsKeptInTheWindowAndStoredOnClose)
{
    // up from the parent's lower-left corner
    widget->set_pos(100, 50);
    // set_pos() counts up from the bottom to the popup's lower edge, while Qt's pos() counts down
    // to its upper edge, hence the subtraction of both y and the height.
    EXPECT_EQ(widget->pos(), QPoint(100, 800 - 50 - widget->height()));
    widget->set_pos(5000, 5000);
    // Too large a position leaves 15 pixels free at the right and 30 at the top.
    EXPECT_EQ(widget->pos_up(), QPointF(1200 - widget->width() - 15, 800 - widget->height() - 30));
    EXPECT_EQ(widget->pos().y(), 30);
    widget->set_pos(-3, 10.7);
    // Negative values stop at 0 and fractions are cut off, so 10.7 becomes 10.
    EXPECT_EQ(widget->pos_up(), QPointF(0, 10));

    widget->set_pos(120, 40);
    widget->on_close();
    EXPECT_EQ(preferences::get_pref("diversity_map", "window_pos"), Value::array({120, 40}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, "close");
    EXPECT_TRUE(sent[0].value.is_null());

    // a new popup starts there; in a narrow window at x = 0
    preferences::set_pref("diversity_map", "window_pos", Value::array({9000, 9000}));
    QWidget narrow;
    narrow.resize(400, 600);
    narrow.show();
    DiversityMapWidget again(&narrow, [](const std::string&, const Value&) {});
    again.show();
    // The stored 9000 is limited to this window: y = 70 is 600 less the 30 pixel margin and a
    // popup height of 500.
    EXPECT_EQ(again.pos_up(), QPointF(0, 70));
    DiversityMapWidget stored(&parent, [](const std::string&, const Value&) {});
    // Stored after construction but before show(), so the test holds only if the position is read
    // when the popup is shown.
    preferences::set_pref("diversity_map", "window_pos", Value::array({120, 40}));
    stored.show();
    EXPECT_EQ(stored.pos_up(), QPointF(120, 40));
}

TEST_F(DiversityMapPopup, CloseButtonAndTitleDrag)
{
    widget->set_pos(100, 100);
    const QPoint start = widget->pos();
    QTest::mousePress(widget->title_label, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_TRUE(widget->is_dragging());
    // Built by hand so that it reports the left button as held during the move, as a real drag
    // does.
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 30), widget->title_label->mapToGlobal(QPointF(80, 30)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget->title_label, &move);
    // The popup moves by the distance from the grabbed point: (80, 30) - (50, 10) = (30, 20).
    EXPECT_EQ(widget->pos(), start + QPoint(30, 20));
    QTest::mouseRelease(widget->title_label, Qt::LeftButton, {}, QPoint(80, 30));
    EXPECT_FALSE(widget->is_dragging());
    static_cast<QPushButton*>(widget->button_close)->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, "close");
}
