// Text fields that tell what they cut and show a stored text whole.
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include "host_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct FieldWindow : HostWindow {
    FieldWindow()
    {
        query_dialog::set_parent(&window);
        field = new QLineEdit(&window);
        text_fields::tell_cut(field, "Name", "Invalid Input");
        field->show();
    }
    ~FieldWindow()
    {
        while (front())
            front()->dismiss();
        clock.advance(0.2);
    }
    // The box in front as "title: text", after pressing its OK; empty without one.
    std::string answer()
    {
        if (!front())
            return {};
        const std::string text =
            front()->title().toStdString() + ": " + front()->content()->findChild<QLabel*>()->text().toStdString();
        for (auto* b : front()->content()->findChildren<QPushButton*>())
            if (b->text() == "OK")
                b->click();
        clock.advance(0.2);
        return text;
    }
    QLineEdit* field;
};

constexpr const char* kCut = "Invalid Input: Name holds at most 32767 characters: the end of the text put in was left out.";

} // namespace

// A key typed into a full field is told as a paste beyond it is, once per
// box; after the box is answered the next cut is told again.
TEST(TextFields, EveryCutBeyondTheLimitIsToldOneBoxAtATime)
{
    FieldWindow w;
    w.field->insert(QString(40'000, u'x'));
    EXPECT_EQ(w.field->text().size(), 32767);
    w.field->insert("more");
    EXPECT_EQ(query_dialog::pc_builder().waiting(), 0u);
    EXPECT_EQ(w.answer(), kCut);
    EXPECT_EQ(w.front(), nullptr);
    w.field->end(false);
    QTest::keyClick(w.field, Qt::Key_A);
    EXPECT_EQ(w.answer(), kCut);
    w.field->clear();
    w.field->insert("fits");
    EXPECT_EQ(w.front(), nullptr);
}

// A stored text longer than the field takes is shown whole; a shorter one
// leaves the field's limit as it is.
TEST(TextFields, AStoredTextIsShownWhole)
{
    FieldWindow w;
    text_fields::set_whole_text(w.field, QString(50'000, u's'));
    EXPECT_EQ(w.field->text().size(), 50'000);
    EXPECT_EQ(w.front(), nullptr) << "showing it cuts nothing";
    QLineEdit other;
    text_fields::set_whole_text(&other, "short");
    EXPECT_EQ(other.text(), "short");
    EXPECT_EQ(other.maxLength(), 32767);
}
