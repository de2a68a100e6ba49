// Text fields that tell what they cut and show a stored text whole.
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include "host_window.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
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

const std::string kCut = "Invalid Input: Name holds at most 32767 characters: the end of the text put in was left out.";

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

// A key or a paste a validator refuses is no cut: nothing is told; a paste
// it takes is cut and told.
TEST(TextFields, AValidatorsRefusalIsNoCut)
{
    FieldWindow w;
    w.field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), w.field));
    QTest::keyClick(w.field, Qt::Key_A);
    w.field->insert(QString(40'000, u'x'));
    EXPECT_TRUE(w.field->text().isEmpty());
    EXPECT_EQ(w.front(), nullptr);
    w.field->insert(QString(40'000, u'7'));
    EXPECT_EQ(w.field->text().size(), 32767);
    EXPECT_EQ(w.answer(), kCut);
}

// Once the application tells every cut, a field no code told is named after
// the label before it in its layout, without its colon, or "The text"; a
// field its own code told keeps its name and title.
TEST(TextFields, EveryShownFieldTellsItsCutsByItsLabel)
{
    text_fields::tell_every_cut(*qApp);
    FieldWindow w;
    auto* form = new QWidget(&w.window);
    auto* rows = new QVBoxLayout(form);
    auto* port_row = new QHBoxLayout;
    port_row->addWidget(new QLabel("CAT COM port:"));
    auto* port = new QLineEdit;
    port_row->addWidget(port);
    rows->addLayout(port_row);
    auto* bare = new QLineEdit;
    rows->addWidget(bare);
    auto* after_button = new QLineEdit;
    rows->addWidget(new QPushButton("Browse"));
    rows->addWidget(after_button);
    form->show();
    QApplication::processEvents();
    const std::pair<QLineEdit*, const char*> cases[] = {
        {port, "Invalid Input: CAT COM port"},
        {bare, "Invalid Input: The text"},
        {after_button, "Invalid Input: The text"},
        {w.field, "Invalid Input: Name"},
    };
    for (const auto& [field, told] : cases) {
        field->insert(QString(40'000, u'x'));
        EXPECT_EQ(field->text().size(), 32767);
        EXPECT_EQ(w.answer(), std::string(told) + kCut.substr(kCut.find(" holds"))) << told;
    }
}
