// The row of kHz digits offscreen: units, building and colouring the digits,
// the wheel steps in the band, tune, fitting and the highlight.
#include "player/frequency_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

namespace fi = frequency_input;
using fi::FrequencyInput;

// Drives one offscreen row the way a user and the player would, through wheel notches, pointer
// moves, tune and resizing, and checks its text, colours and reports. The fixture's hook appends
// each report to `changes` as the kHz value and whether the wheel caused it. Helpers turn a
// digit's place value into a position inside the row, so tests need no pixel numbers. Places are
// counted in units of 0.1 Hz, so 10000 is the 1 kHz digit.
class Digits : public testing::Test {
protected:
    Digits()
    {
        row.on_change = [this](double khz, bool by_wheel) { changes.emplace_back(khz, by_wheel); };
        // Wide enough for the boxes at full size; the height of 30 puts y = 15, used by the
        // helpers, in the middle.
        row.resize(400, 30);
    }
    // The middle of the digit worth place_units.
    QPointF digit(fi::Units place_units) const
    {
        // `digits` holds indices into `boxes`, which also contains the point, the unit and the
        // spacers.
        for (std::size_t i : row.digits)
            if (row.boxes[i].place_units == place_units)
                return {row.boxes[i].x + row.boxes[i].width / 2, 15};
        // A place the row does not show gives a point outside it, so a notch there meets no digit.
        return {-1, -1};
    }
    // One flag per digit from left to right, the point left out: four integer digits and three
    // decimals give seven flags.
    std::vector<bool> grey() const
    {
        std::vector<bool> g;
        for (std::size_t i : row.digits)
            g.push_back(row.boxes[i].text_color == fi::LEADING_ZERO_COLOR);
        return g;
    }
    bool notch(const char* button, fi::Units place_units) { return row.on_touch_down(button, digit(place_units)); }
    QPointF point() const
    {
        for (const auto& b : row.boxes)
            if (b.text == ".")
                return {b.x + b.width / 2, 15};
        return {-1, -1};
    }
    void hover(QPointF at)
    {
        // sendEvent returns after the row has handled the move, so a test can read the highlight
        // straight away.
        QMouseEvent move(QEvent::MouseMove, at, row.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&row, &move);
    }

    FrequencyInput row;
    std::vector<std::pair<double, bool>> changes;
};

TEST(FrequencyUnits, ResolutionsUnitsAndDigits)
{
    EXPECT_EQ(fi::decimals_for_resolution("1.0"), 3);
    EXPECT_EQ(fi::decimals_for_resolution("0.1"), 4);
    EXPECT_EQ(fi::decimals_for_resolution("0.001"), 6);
    // Four decimals, the same as for "0.1", although a hundredth of a hertz would take five in
    // kHz.
    EXPECT_EQ(fi::decimals_for_resolution("0.01"), 4);
    EXPECT_EQ(fi::to_units(1234.5678), 12345678);
    EXPECT_EQ(fi::to_units(0.00005, 4), 0);  // a half goes to the even neighbour
    EXPECT_EQ(fi::to_khz(12340000), 1234);
    EXPECT_EQ(fi::to_khz(12345678), 1234.5678);
    for (auto [khz, digits] : std::vector<std::pair<double, int>>{{1710, 4}, {30000, 5}, {108000, 6}, {531.5, 3},
                                                                 {0.4, 1}})
        EXPECT_EQ(fi::integer_digits(khz), digits) << khz;
    // One step up at the 1 kHz place: 1234.5678 becomes 1235 and the lower digits become zero.
    // With the upper limit one unit below that result there is no value.
    EXPECT_EQ(fi::stepped(12345678, 10000, 1, 0, 300000000), 12350000);
    EXPECT_EQ(fi::stepped(12345678, 10000, 1, 0, 12349999), std::nullopt);  // refused, never clamped
}

TEST_F(Digits, ANewRowHasEightEmptyBoxesAndTheDigitsFollowTheFrequencyAndTheBand)
{
    EXPECT_EQ(row.digits.size(), 8u);
    EXPECT_EQ(row.text(), "    .     kHz");
    row.set_decimals(3);
    row.set_range(150, 1710, false);
    row.set_frequency(531);
    EXPECT_EQ(row.text(), "0531.000 kHz");
    EXPECT_EQ(grey(), (std::vector<bool>{true, false, false, false, false, false, false}));
    row.set_frequency(0);
    EXPECT_EQ(row.text(), "0000.000 kHz");
    // At zero the last digit before the point keeps its normal colour, so only three of the four
    // are grey.
    EXPECT_EQ(grey(), (std::vector<bool>{true, true, true, false, false, false, false}));
    // A frequency above the band is still shown: the row grows to five integer digits, and 1500
    // brings it back to four.
    row.set_frequency(30000);
    EXPECT_EQ(row.text(), "30000.000 kHz");
    row.set_frequency(1500);
    EXPECT_EQ(row.digits.size(), 7u);
    row.set_frequency(std::nan(""));  // ignored
    EXPECT_EQ(row.text(), "1500.000 kHz");
    row.set_frequency(std::nullopt);
    EXPECT_EQ(row.text(), "    .    kHz");

    // the same decimals build nothing anew; more decimals show more digits
    row.set_frequency(1234.567);
    const auto shape = row._shape;
    row.set_decimals(3);
    EXPECT_EQ(row._shape, shape);
    row.set_decimals(6);
    EXPECT_EQ(row.text(), "1234.567000 kHz");
}

TEST_F(Digits, AWheelNotchStepsTheDigitWithTheDigitsRightOfItZero)
{
    row.set_range(0, 30000, true);
    row.set_frequency(1234.5678);
    struct Case {
        const char* button;
        fi::Units place;
        double to;
    };
    // "scrolldown" raises and "scrollup" lowers. Down from 1234.5678 at the 1 kHz place gives
    // 1233, not 1234, because the fraction is dropped before the step.
    for (const Case& c : {Case{"scrolldown", 10000, 1235}, Case{"scrollup", 10000, 1233}, Case{"scrolldown", 1, 1234.5679},
                          Case{"scrollup", 1, 1234.5677}}) {
        // Each notch moves the row, so every case starts again from the same frequency with an
        // empty record.
        row.set_frequency(1234.5678);
        changes.clear();
        EXPECT_TRUE(notch(c.button, c.place));
        EXPECT_EQ(changes, (std::vector<std::pair<double, bool>>{{c.to, true}})) << c.button << " " << c.place;
    }
    EXPECT_EQ(row.text(), "01234.5677 kHz");  // the band needs five digits
    row.set_frequency(1299);
    // The 10 kHz digit is a 9, so the step carries: 129 tens become 130, and the 9 kHz below them
    // are dropped.
    notch("scrolldown", 100000);
    EXPECT_EQ(row.text(), "01300.0000 kHz");
    EXPECT_EQ(changes.back().first, 1300);
}

TEST_F(Digits, AStepOutOfTheBandIsRefusedAndStillConsumed)
{
    row.set_range(150, 1710, true);
    row.set_frequency(1709.5);
    // 1709.5 steps to 1710, exactly the upper limit, which still belongs to the band.
    EXPECT_TRUE(notch("scrolldown", 100000));  // the 10 kHz digit
    EXPECT_EQ(row.text(), "1710.0000 kHz");
    changes.clear();
    EXPECT_TRUE(notch("scrolldown", 1000000));  // 1800 lies outside
    EXPECT_EQ(row.text(), "1710.0000 kHz");
    EXPECT_TRUE(changes.empty());
    // over the point, the unit or a spacer: consumed, nothing changes
    EXPECT_TRUE(row.on_touch_down("scrolldown", point()));
    EXPECT_TRUE(row.on_touch_down("scrollup", {1, 15}));
    EXPECT_TRUE(changes.empty());
    // a click goes on; a read-only row takes no notch
    EXPECT_FALSE(row.on_touch_down("left", digit(10000)));
    row.set_range(150, 1710, false);
    EXPECT_FALSE(notch("scrolldown", 10000));
}

TEST_F(Digits, TuneSetsTheLastDigitInsideTheBandOnlyOnAnEditableRow)
{
    EXPECT_FALSE(row.tune(1000));  // no band
    row.set_range(0, 30000, true);
    EXPECT_TRUE(row.tune(1234.56786));
    EXPECT_EQ(row.text(), "01234.5679 kHz");
    row.set_range(150, 30000, true);
    // Unlike a wheel step, tune takes a value beyond the band to its nearest limit.
    EXPECT_TRUE(row.tune(40000));
    EXPECT_EQ(changes.back(), std::pair(30000.0, false));
    EXPECT_EQ(row.text(), "30000.0000 kHz");
    EXPECT_FALSE(row.tune(INFINITY));
    row.set_range(150, 30000, false);
    EXPECT_FALSE(row.tune(1000));
    EXPECT_EQ(row.text(), "30000.0000 kHz");
    // Only the two accepted calls were reported; the refused ones left no entry.
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(Digits, TheFixedBoxesShrinkWithTheirFontOnlyWhereTheyDoNotFit)
{
    double needed = 0;
    for (const auto& b : row.boxes)
        needed += b.full_width;
    row.resize(int(std::lround(needed * 0.75)), 30);
    QApplication::sendPostedEvents();
    // Qt holds back the resize event of a hidden widget until it is shown, so the new width is
    // certain to have arrived only after this.
    row.show();
    EXPECT_NEAR(row.scale, 0.75, 0.01);
    // Three quarters of a full size of 24 pixels.
    EXPECT_NEAR(row.font_pixels(), 18, 0.2);
    EXPECT_NEAR(row.boxes[row.digits[0]].width, row.boxes[row.digits[0]].full_width * row.scale, 1e-9);
    // Passing through no width at all must not leave the row shrunk once there is room again.
    row.resize(0, 30);
    row.resize(400, 30);
    EXPECT_EQ(row.scale, 1);
    // the group stays centred between the two spacers
    const auto& unit = row.boxes[row.boxes.size() - 2];
    EXPECT_NEAR(row.boxes[1].x, 400 - (unit.x + unit.width), 1e-9);
}

TEST_F(Digits, OnlyAnEditableRowLightsTheDigitUnderThePointer)
{
    row.show();
    row.set_range(0, 30000, false);
    row.set_frequency(1234.5);
    hover(digit(10000));
    EXPECT_FALSE(row._hovered);
    row.set_range(0, 30000, true);
    hover(digit(10000));
    // Stops the test here when nothing is lit, since the next line dereferences the index.
    ASSERT_TRUE(row._hovered);
    EXPECT_EQ(row.boxes[*row._hovered].background, fi::HOVER);
    hover(point());
    EXPECT_FALSE(row._hovered);
    hover(digit(1));
    EXPECT_TRUE(row._hovered);
    // Making the row read-only puts out the highlight at once, without a further pointer move.
    row.set_range(0, 30000, false);
    EXPECT_FALSE(row._hovered);

    // Qt's wheel: forward raises the digit
    row.set_range(0, 30000, true);
    // An angle of 120 is one notch of a standard wheel, positive when turned away from the user;
    // at the 1 kHz digit it takes 1234.5 to 1235.
    QWheelEvent forward(digit(10000), row.mapToGlobal(digit(10000)), {}, QPoint(0, 120), Qt::NoButton, {},
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&row, &forward);
    EXPECT_EQ(changes.back(), std::pair(1235.0, true));
}

}  // namespace
