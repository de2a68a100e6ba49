/*
 * Sends mouse and wheel events to small widgets and checks the state, the signals and the pixels
 * that come of them. The helper wheel delivers one notch and reports whether it was accepted;
 * pixel draws a widget into an image and reads one point, for which the widget need not be shown.
 * The tests make their own widgets and collect signals in local counters and vectors, so they can
 * run in any order.
 */
#include "base/osapi_directories.h"
#include "ui/clickable_button.h"
#include "ui/clickable_toggle_button.h"
#include "ui/color_boxlayout.h"
#include "ui/color_button_widget.h"
#include "ui/color_label.h"
#include "ui/drag_label.h"
#include "ui/endless_slider.h"
#include "ui/scrollable_label.h"

#include "artefacts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

namespace {
// One wheel notch at pos; answers whether the widget took it.
bool wheel(QWidget* widget, QPoint angle_delta, QPoint pos = {5, 5})
{
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), angle_delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt's input events start out accepted. Clearing the flag first makes the answer depend on
    // what the widget does.
    event.ignore();
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}
// Qt counts wheel angles in eighths of a degree, and a usual notch is 15 degrees: 15 * 8 = 120.
const QPoint kUp(0, 120), kDown(0, -120), kLeft(120, 0), kRight(-120, 0);

QColor pixel(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }
} // namespace

// ---- clickable buttons ---------------------------------------------------

TEST(ClickableButton, EveryMouseButtonPressesAndIsRemembered)
{
    clickable_button::ClickableButton button("skip");
    button.resize(100, 30);
    EXPECT_EQ(button.mouse_button, "");
    EXPECT_FALSE(button.is_state_down());
    std::vector<std::string> presses;
    // Reads mouse_button while the signal is being sent, so the name has to be stored before
    // pressed is emitted; otherwise the first entry would be empty.
    QObject::connect(&button, &QPushButton::pressed, [&] { presses.push_back(button.mouse_button); });
    QTest::mouseClick(&button, Qt::RightButton);
    QTest::mouseClick(&button, Qt::MiddleButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    // A notch is remembered as "scrolldown" but is not accepted and sends no pressed, so the list
    // keeps its three entries.
    EXPECT_FALSE(wheel(&button, kDown));
    EXPECT_EQ(presses, (std::vector<std::string>{"right", "middle", "left"}));
    EXPECT_EQ(button.mouse_button, "scrolldown");
}

TEST(ClickableButton, HeldDownLookAndColours)
{
    clickable_button::ClickableButton button;
    button.set_state_down(true);
    EXPECT_TRUE(button.is_state_down());
    EXPECT_EQ(button.current_background(), clickable_button::kDefaultDown);
    // Setting a colour also ends the held-down state and gives both backgrounds the colour's
    // pressed image. Callers that want the button down must say so again afterwards.
    button.set_color("color1");
    EXPECT_FALSE(button.is_state_down());
    const std::string shim = clickable_button::get_button_shim("color1");
    EXPECT_EQ(shim, "atlas://" + osapi_directories::get_resources_path().string() + "/color1/button_pressed");
    EXPECT_EQ(button.background_normal(), shim);
    EXPECT_EQ(button.background_down(), shim);
    button.set_state_down(true);
    // Taking the colour away ends the held-down state as well.
    button.set_color(std::nullopt);
    EXPECT_FALSE(button.is_state_down());

    // down false after a colour: idle looks default again, holding still shows the colour
    button.set_color("color2");
    button.set_state_down(false);
    EXPECT_EQ(button.background_normal(), clickable_button::kDefaultNormal);
    EXPECT_EQ(button.background_down(), clickable_button::get_button_shim("color2"));

    // A second button of the same colour gets the same image, and the table has an entry under the
    // colour's name.
    clickable_button::ClickableButton other;
    other.set_color("color2");
    EXPECT_EQ(clickable_button::color_table().count("color2"), 1u);
    EXPECT_EQ(other.background_normal(), button.background_down());
}

TEST(ClickableButton, DisabledLookFollowsShowEnabledDown)
{
    struct Case {
        bool show_enabled_down;
        std::string look;
    };
    // Both buttons are disabled and held down. Only the second argument of set_state_down decides
    // whether the disabled look or the held-down look wins.
    for (const Case& c : {Case{false, clickable_button::kDefaultDisabledNormal}, Case{true, clickable_button::kDefaultDown}}) {
        clickable_button::ClickableButton button;
        button.setEnabled(false);
        button.set_state_down(true, c.show_enabled_down);
        EXPECT_EQ(button.current_background(), c.look);
    }
}

TEST(ClickableButton, ColouredButtonDrawsItsAtlasImage)
{
    clickable_button::ClickableButton button("A");
    button.resize(80, 30);
    button.set_color("color1");
    // Taken towards the corner, since a point on the letter would have the colour of the text.
    EXPECT_EQ(pixel(&button, {10, 10}), QColor(30, 140, 60));
    button.grab().save(artefact_path("clickable_button_color1.png"));
}

TEST(ClickableToggleButton, RightClickIsItsOwnEventAndDoesNotToggle)
{
    clickable_toggle_button::ClickableToggleButton button("NC");
    button.resize(80, 30);
    int right = 0;
    QObject::connect(&button, &clickable_toggle_button::ClickableToggleButton::on_right_click, [&] { ++right; });
    QTest::mouseClick(&button, Qt::RightButton);
    QTest::mouseClick(&button, Qt::RightButton);
    EXPECT_EQ(right, 2);
    EXPECT_FALSE(button.isChecked());
    // The middle button toggles just as the left one does: it turns the button on, and the left
    // one turns it off again.
    QTest::mouseClick(&button, Qt::MiddleButton);
    EXPECT_TRUE(button.isChecked());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isChecked());
    // Once disabled, a right click neither sends the signal nor toggles: the count stays at 2.
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::RightButton);
    EXPECT_EQ(right, 2);
    EXPECT_FALSE(button.isChecked());
}

// ---- coloured boxes, labels and swatches ---------------------------------

TEST(ColorWidgets, PaintTheirColoursUnderOrOverTheirContent)
{
    color_boxlayout::ColorBoxLayout row(Qt::Horizontal, std::nullopt);
    row.resize(200, 40);
    auto* child = new color_label::ColorLabel("inside", QColor(200, 0, 0));
    row.box()->addWidget(child);
    // The stretch takes up the space beside the child, which leaves bare row at x 150.
    row.box()->addStretch(1);
    child->setFixedWidth(60);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(pixel(&row, {150, 20}), QColor(60, 60, 60));
    // At y 2 this also fails if the row keeps a margin of more than two pixels above the child.
    EXPECT_EQ(pixel(&row, {58, 2}), QColor(200, 0, 0)); // the child stays visible over the row
    row.resize(300, 40);
    // x 290 lies beyond the old width of 200, so the background must have followed the resize.
    EXPECT_EQ(pixel(&row, {290, 20}), QColor(60, 60, 60));
    row.grab().save(artefact_path("color_boxlayout.png"));

    color_label::ColorLabel heading("Section");
    heading.resize(120, 30);
    EXPECT_EQ(heading.bg_color(), QColor::fromRgbF(0.42f, 0.42f, 0.42f));
    EXPECT_EQ(heading.alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(heading.contentsMargins().left(), 5);
    EXPECT_TRUE(heading.wordWrap());
    // The top right corner is clear of the left-aligned text. Only the 8-bit values are compared,
    // as a QColor made from fractions keeps finer ones than an image pixel does.
    EXPECT_EQ(pixel(&heading, {118, 2}).rgb(), heading.bg_color().rgb());

    color_button_widget::ColorButtonWidget swatch;
    swatch.setText("hidden by the swatch");
    swatch.resize(90, 30);
    // Black is the colour before any is set; the button's text does not show at its middle.
    EXPECT_EQ(pixel(&swatch, {45, 15}), QColor(Qt::black));
    int presses = 0;
    QObject::connect(&swatch, &QPushButton::clicked, [&] { ++presses; });
    swatch.set_color(QColor(0, 128, 255));
    EXPECT_EQ(pixel(&swatch, {45, 15}), QColor(0, 128, 255));
    QTest::mouseClick(&swatch, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

// ---- drag label ----------------------------------------------------------

TEST(DragLabel, MovesItsParentByThePointerDistanceFromThePress)
{
    QWidget window;
    window.resize(800, 600);
    auto* panel = new QWidget(&window);
    panel->setGeometry(100, 100, 200, 150);
    auto* label = new drag_label::DragLabel("title", panel);
    label->setGeometry(0, 0, 200, 20);
    std::vector<QPointF> positions;
    // The label only reports where its parent should go; this handler does the moving and may hold
    // the panel back. positions keeps the wish, before the limit is applied.
    label->set_pos_handler([&](QPointF p) {
        positions.push_back(p);
        panel->move(std::max(0, p.toPoint().x()), p.toPoint().y()); // held at the left edge
    });
    window.show();
    // The press is at (110, 110) in the window while the panel stands at (100, 100). Later
    // positions are measured from this pair.
    QTest::mousePress(label, Qt::RightButton, {}, {10, 10});
    EXPECT_TRUE(label->dragging());
    QTest::mouseMove(label, {40, -2});
    // The pointer went by (40 - 10, -2 - 10) = (30, -12), which takes the panel from (100, 100) to
    // (130, 88).
    EXPECT_EQ(positions.back(), QPointF(130, 88));
    // The label travels with the panel, so the target is given in window coordinates and mapped
    // anew for each move. The wished x is 100 + (-400 - 110) = -410, held at 0.
    QTest::mouseMove(label, label->mapFromGlobal(window.mapToGlobal(QPoint(-400, 200))));
    EXPECT_EQ(panel->x(), 0);
    // The pointer is back where it was pressed, so the panel must be too. Adding the last step of
    // 510 to the held position 0 would put it at 510.
    QTest::mouseMove(label, label->mapFromGlobal(window.mapToGlobal(QPoint(110, 110))));
    EXPECT_EQ(positions.back(), QPointF(100, 100)); // in step again
    QTest::mouseRelease(label, Qt::RightButton, {}, {10, 10});
    EXPECT_FALSE(label->dragging());
    const size_t moves = positions.size();
    QTest::mouseMove(label, {50, 50});
    EXPECT_EQ(positions.size(), moves);

    // A notch is accepted and sets dragging, but reports no position.
    EXPECT_TRUE(wheel(label, kUp));
    EXPECT_TRUE(label->dragging());
    EXPECT_EQ(positions.size(), moves);
}

// ---- endless slider ------------------------------------------------------

TEST(EndlessSlider, WheelWrapsAtTheEnds)
{
    endless_slider::EndlessSlider slider;
    slider.setRange(-180, 180);
    slider.setSingleStep(1);
    slider.resize(200, 20);
    std::vector<int> seen;
    QObject::connect(&slider, &QSlider::valueChanged, [&](int v) { seen.push_back(v); });
    struct Case {
        int before;
        QPoint notch;
        int after;
    };
    // Both ends count as one value: a step up from 180 gives -179, not -180. A step that just
    // reaches an end stays there, as 179 to 180 does. Left counts as up and right as down.
    for (const Case& c : {Case{180, kUp, -179}, Case{-180, kDown, 179}, Case{179, kUp, 180}, Case{180, kDown, 179},
                          Case{-180, kUp, -179}, Case{0, kLeft, 1}, Case{0, kRight, -1}}) {
        slider.setValue(c.before);
        EXPECT_TRUE(wheel(&slider, c.notch));
        EXPECT_EQ(slider.value(), c.after) << c.before;
    }
    // seen also records the setValue calls of the loop, but no case starts at -1 or -179, so both
    // come from notches.
    EXPECT_EQ(seen.back(), -1); // wraps reach whatever is bound to the value
    EXPECT_NE(std::find(seen.begin(), seen.end(), -179), seen.end());

    // With a step of 0 a notch moves the value by 18, as from -180 to -162. The wrap is different
    // here: from 180 it stops on -180 itself.
    slider.setSingleStep(0);
    slider.setValue(180);
    wheel(&slider, kUp);
    EXPECT_EQ(slider.value(), -180);
    wheel(&slider, kUp);
    EXPECT_EQ(slider.value(), -162);

    slider.setEnabled(false);
    // A disabled slider still takes a value from code; only the wheel is turned away.
    slider.setValue(180);
    EXPECT_FALSE(wheel(&slider, kUp));
    EXPECT_EQ(slider.value(), 180);
}

// ---- wheel-driven label --------------------------------------------------

TEST(ScrollableLabel, VerticalNotchesBecomeScrollEvents)
{
    scrollable_label::ScrollableLabel label("12");
    label.resize(32, 20);
    std::vector<int> directions;
    QObject::connect(&label, &scrollable_label::ScrollableLabel::on_scroll, [&](int d) { directions.push_back(d); });
    EXPECT_TRUE(wheel(&label, kUp));
    EXPECT_TRUE(wheel(&label, kDown));
    EXPECT_TRUE(wheel(&label, kDown));
    // Sideways notches stay unaccepted, and Qt offers such an event to the parent widget.
    EXPECT_FALSE(wheel(&label, kLeft));
    EXPECT_FALSE(wheel(&label, kRight));
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(directions, (std::vector<int>{1, -1, -1}));

    scrollable_label::ScrollableLabel unbound("00");
    // Accepted although nothing is connected, so the answer does not depend on there being a
    // listener.
    EXPECT_TRUE(wheel(&unbound, kUp));
}
