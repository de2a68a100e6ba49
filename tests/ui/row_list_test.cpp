// The list of rows drawn by one delegate: however long the list, no row has
// a widget and only the rows in sight are asked for; its buttons, keys and
// filter act on the rows they name.
#include "ui/row_list.h"

#include "ui/gui_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QImage>
#include <QTest>

#include <set>
#include <string>
#include <vector>

namespace {

using row_list::Part;
using row_list::Row;

// Rows of a name and two buttons, Open (Return) and Drop (Delete, off on
// odd rows); every row asked for is counted.
struct Names {
    std::vector<QString> names;
    mutable std::set<std::size_t> asked;
    std::vector<std::pair<std::size_t, std::size_t>> pressed;

    row_list::Source source()
    {
        return {[this] { return names.size(); },
                [this](std::size_t i) {
                    asked.insert(i);
                    Part drop = row_list::button_part("Drop", 60, {Qt::Key_Delete});
                    drop.enabled = i % 2 == 0;
                    return Row{row_list::text_part(names[i], 1.0), row_list::button_part("Open", 60, {Qt::Key_Return}),
                               drop};
                },
                [this](std::size_t i) { return names[i]; }};
    }
};

struct Shown {
    explicit Shown(Names& names, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            names.names.push_back(QString("Location %1").arg(i));
        list.resize(600, 400);
        list.view()->set_geometry(32, 5, 4, 2);
        list.set_source(names.source());
        QObject::connect(&list, &row_list::RowList::pressed, &list,
                         [&names](std::size_t row, std::size_t part) { names.pressed.emplace_back(row, part); });
        list.show();
        QApplication::processEvents();
    }
    // Where a part of a shown row is drawn, in the viewport.
    QRect part(std::size_t shown, std::size_t part) const
    {
        for (const auto& row : list.view()->drawn())
            if (row.shown == shown)
                return row.rects.at(part);
        return {};
    }
    void click(std::size_t shown, std::size_t part_index)
    {
        QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, {}, part(shown, part_index).center());
    }
    row_list::RowList list;
};

} // namespace

TEST(RowList, AHundredThousandRowsHaveNoWidgetsAndOnlyTheRowsInSightAreAskedFor)
{
    Names few, many;
    Shown small(few, 3);
    const auto widgets_of_three = small.list.findChildren<QWidget*>().size();
    Shown large(many, 100'000);
    EXPECT_EQ(large.list.findChildren<QWidget*>().size(), widgets_of_three);
    EXPECT_EQ(large.list.size(), 100'000u);
    // 400 px of 32 px rows: a dozen or so in sight, never the list
    const auto drawn = large.list.view()->drawn();
    EXPECT_GE(drawn.size(), 10u);
    EXPECT_LE(drawn.size(), 14u);
    EXPECT_LT(many.asked.size(), 100u);

    // the last row is reached by the scroll bar and asked for alone with its neighbours
    QScrollBar* bar = large.list.view()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_EQ(large.list.view()->drawn().back().shown, 99'999u);
    EXPECT_LT(many.asked.size(), 200u);
}

TEST(RowList, PartsShareTheWidthTheButtonsLeaveAndAPressNamesItsRowAndPart)
{
    Names n;
    Shown s(n, 5);
    const int width = s.list.view()->viewport()->width();
    // side padding 4, spacing 5: name | Open 60 | Drop 60
    EXPECT_EQ(s.part(1, 0), QRect(4, 32 + 1, width - 8 - 130, 30));
    EXPECT_EQ(s.part(1, 1).width(), 60);
    EXPECT_EQ(s.part(1, 2).right(), width - 5);

    s.click(2, 1);
    s.click(2, 2);
    s.click(1, 2);  // not enabled
    s.click(3, 0);  // a text, no button
    EXPECT_EQ(n.pressed, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 1}, {2, 2}}));

    // a press is where the button is let go too
    QTest::mousePress(s.list.view()->viewport(), Qt::LeftButton, {}, s.part(4, 1).center());
    QTest::mouseRelease(s.list.view()->viewport(), Qt::LeftButton, {}, s.part(3, 1).center());
    EXPECT_EQ(n.pressed.size(), 2u);
}

TEST(RowList, KeysPressThePartsOfTheCurrentRow)
{
    Names n;
    Shown s(n, 5);
    s.list.view()->setFocus();
    s.click(0, 0);  // current, nothing pressed
    QTest::keyClick(s.list.view(), Qt::Key_Down);
    QTest::keyClick(s.list.view(), Qt::Key_Return);
    QTest::keyClick(s.list.view(), Qt::Key_Delete);  // row 1 cannot drop
    QTest::keyClick(s.list.view(), Qt::Key_Down);
    QTest::keyClick(s.list.view(), Qt::Key_Enter);
    QTest::keyClick(s.list.view(), Qt::Key_Delete);
    EXPECT_EQ(n.pressed, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {2, 1}, {2, 2}}));
}

TEST(RowList, TheFilterKeepsTheRowsThatHoldItAndTheirPressesNameTheSourceRow)
{
    Names n;
    Shown s(n, 100'000);
    ASSERT_TRUE(s.list.filter()->isVisible());
    s.list.filter()->setText("  location 9999");  // blanks around and letter case do not count
    EXPECT_EQ(s.list.size(), 11u);                // 9999 and 99990 to 99999
    EXPECT_EQ(s.list.source_row(0), 9999u);
    EXPECT_EQ(s.list.source_row(10), 99'999u);
    s.click(1, 1);
    EXPECT_EQ(n.pressed.back(), (std::pair<std::size_t, std::size_t>{99'990, 1}));

    // the current row stays current while the filter keeps it
    s.list.show_row(10);
    s.list.filter()->setText("location 9999");
    s.list.filter()->setText("location 99999");
    EXPECT_EQ(s.list.size(), 1u);
    EXPECT_EQ(s.list.view()->currentIndex().row(), 0);
    s.list.filter()->setText("nowhere");
    EXPECT_EQ(s.list.size(), 0u);
    s.list.filter()->clear();
    EXPECT_EQ(s.list.size(), 100'000u);

    // Down leads from the field into the rows; letters typed there go to the field
    s.list.filter()->setFocus();
    QTest::keyClick(s.list.filter(), Qt::Key_Down);
    EXPECT_TRUE(s.list.view()->hasFocus());
    EXPECT_EQ(s.list.view()->currentIndex().row(), 0);
    QTest::keyClicks(s.list.view(), "42");
    EXPECT_EQ(s.list.filter()->text(), "42");
    EXPECT_TRUE(s.list.filter()->hasFocus());
    EXPECT_EQ(s.list.source_row(0), 42u);
}

TEST(RowList, ALongTextIsShortenedOnOneLineWithinItsPart)
{
    Names n;
    n.names = {QString(500, u'x'), "two\nlines"};
    Shown s(n, 0);
    const auto drawn = s.list.view()->drawn();
    ASSERT_EQ(drawn.size(), 2u);
    const QFontMetrics metrics(s.list.view()->font());
    EXPECT_TRUE(drawn[0].texts[0].endsWith(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(drawn[0].texts[0]), drawn[0].rects[0].width());
    EXPECT_EQ(drawn[1].texts[0], QString("two") + QChar(0x240A) + "lines");
    EXPECT_EQ(drawn[1].texts[1], "Open");
}

// A row of two lines: each line shares its own width among its parts, the
// lines centred in the row; a row with parts is filled, one without is not;
// a button that acts on its press is told once, as the mouse goes down.
TEST(RowList, RowsOfTwoLinesAreFilledAndCanActOnThePress)
{
    std::vector<std::pair<std::size_t, std::size_t>> pressed;
    row_list::RowList list;
    list.resize(300, 400);
    list.view()->set_geometry(60, 0, 4, 4);
    list.view()->set_lines({30, 20}, 2);
    list.view()->set_row_fill(QColor(28, 28, 28), 2);
    list.view()->set_press_on_down(true);
    list.set_source({[] { return std::size_t(3); },
                     [](std::size_t i) {
                         if (i == 1)
                             return Row{};
                         Part text = row_list::text_part("the text", 1);
                         text.line = 1;
                         return Row{row_list::text_part("top", 1), row_list::button_part("Go", 50), text};
                     },
                     {}});
    QObject::connect(&list, &row_list::RowList::pressed, &list,
                     [&](std::size_t row, std::size_t part) { pressed.emplace_back(row, part); });
    list.show();
    QApplication::processEvents();
    const int width = list.view()->viewport()->width();
    const auto drawn = list.view()->drawn();
    ASSERT_EQ(drawn.size(), 3u);
    // 60 px less the gap of 4 leave 56 for 30 + 2 + 20: 2 px above and below
    EXPECT_EQ(drawn[0].rects[0], QRect(4, 2 + 2, width - 8 - 50, 30));
    EXPECT_EQ(drawn[0].rects[1], QRect(width - 4 - 50, 4, 50, 30));
    EXPECT_EQ(drawn[0].rects[2], QRect(4, 4 + 30 + 2, width - 8, 20));

    const QImage shown = list.view()->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(1, 30), shown.pixelColor(1, 60 + 30)) << "outside the fill's inset";
    EXPECT_EQ(shown.pixelColor(3, 30), QColor(28, 28, 28)) << "a row of parts is filled";
    EXPECT_NE(shown.pixelColor(3, 60 + 30), QColor(28, 28, 28)) << "a row of none is not";

    QWidget* viewport = list.view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, drawn[2].rects[1].center());
    EXPECT_EQ(pressed, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 1}}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, drawn[2].rects[1].center());
    EXPECT_EQ(pressed.size(), 1u);
}
