// The SINPO digit fields: typing, pasting, deleting and stepping, and the
// focus moving along the chain.
#include "panels/log_widget_sinpo.h"

#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QTest>

namespace lw = log_widget;

namespace {

// Sends real key, clipboard and mouse events to a row of five one-character fields and checks
// their joined text and where the focus ends up. The constructor lays the row out in a host
// window, links each field to the one after it and activates the window, since typed keys go to
// the widget that holds the focus. The tests read the outcome back through values() and focused(),
// and the timed selection is driven by the host window's own clock.
struct SinpoFields : testing::Test {
    HostWindow w;
    // Not owning: the fields belong to the window whose layout they are in.
    std::vector<lw::NumberInput*> fields;

    SinpoFields()
    {
        auto* row = new QHBoxLayout(&w.window);
        for (int i = 0; i < 5; ++i) {
            fields.push_back(new lw::NumberInput(&w.window));
            row->addWidget(fields.back());
        }
        // Stops at the fourth field, so the fifth has no next one and the focus ends there.
        for (int i = 0; i < 4; ++i)
            fields[i]->set_next_instance(fields[i + 1]);
        w.window.activateWindow();
        QApplication::setActiveWindow(&w.window);
        QApplication::processEvents();
    }
    std::string values() const
    {
        std::string v;
        for (auto* f : fields)
            v += f->get_text();
        return v;
    }
    int focused() const
    {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->ti_text()->hasFocus())
                return static_cast<int>(i);
        return -1;
    }
    // Asks for the focus widget anew for each character, because an accepted one may have moved
    // the focus on. Some widget must hold the focus before the call.
    void type(const QString& keys)
    {
        for (QChar c : keys)
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    void paste(int field, const QString& text)
    {
        QApplication::clipboard()->setText(text);
        fields[field]->set_input_focus();
        QTest::keySequence(fields[field]->ti_text(), QKeySequence::Paste);
    }
};

TEST_F(SinpoFields, TypingFillsTheFieldsOneCharacterEach)
{
    fields[0]->set_input_focus();
    type("35443");
    EXPECT_EQ(values(), "35443");
    EXPECT_EQ(focused(), 4);
    // the fifth field takes every accepted character and keeps the focus
    type("2-");
    EXPECT_EQ(values(), "3544-");
    EXPECT_EQ(focused(), 4);

    // refused characters change nothing, "-" is accepted like a digit
    fields[1]->set_input_focus();
    fields[1]->ti_text()->selectAll();
    type("a 06789");
    EXPECT_EQ(values(), "3544-");
    EXPECT_EQ(focused(), 1);
    EXPECT_TRUE(fields[1]->ti_text()->hasSelectedText());
    type("-");
    EXPECT_EQ(values(), "3-44-");
    EXPECT_EQ(focused(), 2);
    EXPECT_EQ(fields[1]->text, "-");
}

TEST_F(SinpoFields, PasteIsSpreadFromTheFocusedField)
{
    for (auto* f : fields)
        f->set_text("1");
    // The blanks are dropped: 5, 4 and 3 go to fields 1 to 3, and the focus moves to field 4,
    // which keeps its "1".
    paste(1, "5 4 3");
    EXPECT_EQ(values(), "15431");
    EXPECT_EQ(focused(), 4);

    // Seven digits from field 0: the first five fill the row and the last two are dropped.
    paste(0, "5432154");
    EXPECT_EQ(values(), "54321");
    EXPECT_EQ(focused(), 4);

    paste(2, "no grades");
    EXPECT_EQ(values(), "54-21");
    EXPECT_EQ(focused(), 2);
    EXPECT_EQ(fields[2]->ti_text()->selectedText(), "-");
}

TEST_F(SinpoFields, BackspaceDeleteAndCutPutTheFieldBack)
{
    for (int key : {int(Qt::Key_Backspace), int(Qt::Key_Delete)}) {
        fields[2]->set_text("4");
        fields[2]->set_input_focus();
        // With the cursor before the digit and nothing selected, Backspace in a plain line edit
        // would delete nothing; here the field must still fall back to "-".
        fields[2]->ti_text()->setCursorPosition(0);
        QTest::keyClick(fields[2]->ti_text(), Qt::Key(key));
        EXPECT_EQ(fields[2]->get_text(), "-");
        EXPECT_EQ(fields[2]->ti_text()->selectedText(), "-");
        QTest::keyClick(fields[2]->ti_text(), Qt::Key(key));
        EXPECT_EQ(fields[2]->get_text(), "-");
        EXPECT_EQ(focused(), 2);
    }
    fields[3]->set_text("5");
    fields[3]->set_input_focus();
    QTest::keySequence(fields[3]->ti_text(), QKeySequence::Cut);
    EXPECT_EQ(fields[3]->get_text(), "-");
}

TEST_F(SinpoFields, StepButtonsGoRoundTheValues)
{
    lw::NumberInput* f = fields[1];
    fields[0]->set_input_focus();
    const auto press = [](lw::ClickableLabel* button) {
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    };
    press(f->plus_button());
    EXPECT_EQ(f->get_text(), "1");
    f->set_text("5");
    press(f->plus_button());
    EXPECT_EQ(f->get_text(), "-");
    press(f->minus_button());
    EXPECT_EQ(f->get_text(), "5");
    // The round has six values, "-" and 1 to 5, so six steps end where they began.
    for (int i = 0; i < 6; ++i)
        press(f->plus_button());
    EXPECT_EQ(f->get_text(), "5");
    EXPECT_EQ(values(), "-5---");
    EXPECT_EQ(focused(), 0);

    // a text that is no value steps from "-"
    f->ti_text()->setText("x");
    f->on_change(1);
    EXPECT_EQ(f->get_text(), "1");
    f->ti_text()->setText("x");
    f->on_change(-1);
    EXPECT_EQ(f->get_text(), "5");

    // white space around a digit reads as the digit
    f->ti_text()->setText(" 3 ");
    EXPECT_EQ(f->get_text(), "3");

    // a press that went down elsewhere does not step
    f->plus_button()->own_touch_down = false;
    QTest::mousePress(f->plus_button(), Qt::LeftButton, {}, f->plus_button()->rect().center());
    EXPECT_EQ(f->get_text(), "3");
    QTest::mouseRelease(f->plus_button(), Qt::LeftButton, {}, f->plus_button()->rect().center());
    EXPECT_FALSE(f->plus_button()->own_touch_down.has_value());
}

TEST_F(SinpoFields, FocusSelectsTheTextATenthOfASecondLater)
{
    fields[3]->set_text("4");
    fields[3]->ti_text()->setFocus(Qt::MouseFocusReason);
    // Drops any selection made along with the focus, so one seen later comes from the timer: none
    // at 0.05 s, there at 0.11 s.
    fields[3]->ti_text()->deselect();
    w.clock.advance(0.05);
    EXPECT_FALSE(fields[3]->ti_text()->hasSelectedText());
    w.clock.advance(0.06);
    EXPECT_EQ(fields[3]->ti_text()->selectedText(), "4");

    // the focus left within the time: nothing selected
    fields[2]->set_text("2");
    fields[2]->ti_text()->setFocus(Qt::MouseFocusReason);
    fields[2]->ti_text()->deselect();
    fields[0]->ti_text()->setFocus(Qt::MouseFocusReason);
    w.clock.advance(0.2);
    EXPECT_FALSE(fields[2]->ti_text()->hasSelectedText());
}

} // namespace
