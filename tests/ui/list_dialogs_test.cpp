#include "ui/dialog_generic_multiselect.h"
#include "ui/dialog_generic_selector.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include "artefacts.h"
#include "host_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace sel = dialog_generic_selector;
namespace multi = dialog_generic_multiselect;

namespace {

// An editor with a name field; Save stores, Cancel does not.
class NameEditor : public sel::EditorContent {
public:
    NameEditor(std::string* target, std::function<void()> done) : target_(target), done_(std::move(done))
    {
        field = new QLineEdit(this);
        field->setText(QString::fromStdString(target ? *target : std::string()));
    }
    QString get_title() const override { return "Edit"; }
    QSize get_size() const override { return {600, 340}; }
    void save(const std::string& text, std::vector<std::string>& names)
    {
        if (target_)
            *target_ = text;
        else
            names.push_back(text);
        done_();
    }
    QLineEdit* field;

private:
    std::string* target_;
    std::function<void()> done_;
};

// A list of names; every call is logged.
struct Names {
    std::vector<std::string> names;
    std::vector<std::string> log;
    NameEditor* editor = nullptr;

    std::shared_ptr<sel::SelectorDataProvider> provider()
    {
        auto p = std::make_shared<sel::SelectorDataProvider>();
        p->get_title = [] { return QString("Presets"); };
        p->get_items = [this] {
            std::vector<sel::Item> items;
            for (size_t i = 0; i < names.size(); ++i)
                items.push_back({names[i], std::nullopt, false, QVariant::fromValue(int(i))});
            return items;
        };
        p->get_ostrela_help = [] { return std::string("presets.html"); };
        p->select_item = [this](const sel::Item& item) { log.push_back("select " + item.name); };
        p->edit_item = [this](const std::optional<sel::Item>& item, std::function<void()> done) {
            log.push_back(item ? "edit " + item->name : "add");
            editor = new NameEditor(item ? &names[item->data.toInt()] : nullptr, std::move(done));
            return editor;
        };
        p->delete_item = [this](const sel::Item& item) {
            log.push_back("delete " + item.name);
            names.erase(names.begin() + item.data.toInt());
        };
        return p;
    }
};

sel::DialogGenericSelector* list_in(const HostWindow& w, size_t index = 0)
{
    return dynamic_cast<sel::DialogGenericSelector*>(w.host->popups().at(index)->content());
}

std::vector<QString> row_texts(QWidget* entry_space)
{
    std::vector<QString> out;
    for (auto* b : entry_space->findChildren<QPushButton*>())
        out.push_back(b->text());
    for (auto* l : entry_space->findChildren<QLabel*>())
        out.push_back("label " + l->text());
    return out;
}

QPushButton* button_named(QWidget* parent, const QString& text, int nth = 0)
{
    for (auto* b : parent->findChildren<QPushButton*>())
        if (gui::shown_ampersands(b->text()) == text && nth-- == 0)
            return b;
    return nullptr;
}

} // namespace

TEST(SelectorDialog, RowsWithEditDeleteAndAdd)
{
    HostWindow w;
    Names n{{"alpha", "beta", "gamma"}, {}};
    sel::show_dialog(n.provider());
    auto* list = list_in(w);
    EXPECT_EQ(w.front()->title(), "Presets");
    EXPECT_EQ(w.front()->popup_size(), QSize(680, 500));
    EXPECT_FALSE(w.front()->auto_dismiss());
    EXPECT_EQ(list->entry_space()->height(), 4 * 32);
    EXPECT_EQ(row_texts(list->entry_space()),
              (std::vector<QString>{"alpha", "Edit", "Delete", "beta", "Edit", "Delete", "gamma", "Edit", "Delete",
                                    "Add new item"}));
    EXPECT_EQ(button_named(list, "Edit")->width(), 75);
    EXPECT_EQ(list->get_ostrela_help(), "presets.html");
    w.window.grab().save(artefact_path("selection_list.png"));

    QTest::mouseClick(button_named(list, "beta"), Qt::LeftButton);
    EXPECT_EQ(n.log, (std::vector<std::string>{"select beta"}));
    EXPECT_EQ(w.front(), nullptr);
}

TEST(SelectorDialog, FortyItemsScrollAndTheLastCanBeEditedAndDeleted)
{
    HostWindow w;
    Names n;
    for (int i = 0; i < 40; ++i)
        n.names.push_back("preset " + std::to_string(i));
    sel::show_dialog(n.provider());
    QApplication::processEvents();
    auto* list = list_in(w);
    EXPECT_EQ(list->entry_space()->height(), 41 * 32);
    QScrollArea* scroll = list->scroll_view();
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QPushButton* last_edit = button_named(list->entry_space(), "Edit", 39);
    scroll->ensureWidgetVisible(last_edit);
    QApplication::processEvents();
    const QPoint in_view = last_edit->mapTo(scroll->viewport(), QPoint(1, 1));
    EXPECT_TRUE(scroll->viewport()->rect().contains(in_view));
    w.window.grab().save(artefact_path("selection_list_scrolled.png"));

    QTest::mouseClick(last_edit, Qt::LeftButton);
    ASSERT_NE(n.editor, nullptr);
    EXPECT_EQ(w.front()->title(), "Edit");
    EXPECT_EQ(w.front()->popup_size(), QSize(600, 340));
    n.editor->save("renamed", n.names);
    EXPECT_EQ(w.front(), w.host->popups().front()); // back to the list
    EXPECT_EQ(button_named(list->entry_space(), "renamed"), button_named(list->entry_space(), "renamed", 0));
    EXPECT_NE(button_named(list->entry_space(), "renamed"), nullptr);

    // "Delete Item?" asks with the name; "Keep item" changes nothing, "Delete item" deletes
    query_dialog::set_parent(&w.window);
    QTest::mouseClick(button_named(list->entry_space(), "Delete", 39), Qt::LeftButton);
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.front()->title(), "Delete Item?");
    EXPECT_EQ(w.front()->content()->findChild<QLabel*>()->text(), "Really delete item \"renamed\"?");
    QTest::mouseClick(button_named(w.front()->content(), "Keep item"), Qt::LeftButton);
    w.clock.advance(0.15);
    EXPECT_EQ(n.names.size(), 40u);
    QTest::mouseClick(button_named(list->entry_space(), "Delete", 39), Qt::LeftButton);
    QTest::mouseClick(button_named(w.front()->content(), "Delete item"), Qt::LeftButton);
    w.clock.advance(0.15);
    EXPECT_EQ(n.names.size(), 39u);
    EXPECT_EQ(n.log.back(), "delete renamed");
    EXPECT_EQ(button_named(list->entry_space(), "renamed"), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(list->entry_space()->height(), 40 * 32);
}

TEST(SelectorDialog, OptionalAnswersShapeTheRows)
{
    HostWindow w;
    Names n{{"one", "two"}, {}};

    auto read_only = n.provider();
    read_only->is_read_only = [] { return true; };
    read_only->edit_item = nullptr;
    read_only->delete_item = nullptr;
    sel::show_dialog(read_only);
    EXPECT_EQ(row_texts(list_in(w)->entry_space()), (std::vector<QString>{"one", "two"}));
    EXPECT_EQ(list_in(w)->entry_space()->height(), 64);
    QTest::keyClick(w.front(), Qt::Key_Escape);
    EXPECT_EQ(w.front(), nullptr);
    EXPECT_TRUE(n.log.empty());

    auto labels = n.provider();
    labels->is_selectable = [] { return false; };
    labels->can_add = [] { return false; };
    labels->select_item = nullptr;
    labels->get_items = [] {
        return std::vector<sel::Item>{{"kept", std::string("Shown text"), true, {}}, {"other", {}, false, {}}};
    };
    labels->delete_question = [](const sel::Item& item) {
        return std::pair(QString("Remove Device?"), QString::fromStdString("Remove " + item.name + "?"));
    };
    sel::show_dialog(labels);
    EXPECT_EQ(row_texts(list_in(w)->entry_space()),
              (std::vector<QString>{"Edit", "Delete", "label Shown text", "label other"}));
    query_dialog::set_parent(&w.window);
    QTest::mouseClick(button_named(list_in(w)->entry_space(), "Delete"), Qt::LeftButton);
    EXPECT_EQ(w.front()->title(), "Remove Device?");
    QTest::keyClick(w.front(), Qt::Key_Escape); // the box's cancel choice
    w.clock.advance(0.15);
    EXPECT_TRUE(n.log.empty());
    QTest::mouseClick(button_named(w.front()->content(), "Close"), Qt::LeftButton);
    EXPECT_EQ(w.front(), nullptr);

    auto empty = n.provider();
    empty->get_items = [] { return std::vector<sel::Item>{}; };
    sel::show_dialog(empty);
    EXPECT_EQ(list_in(w)->entry_space()->height(), 32);
    list_in(w)->on_close();

    auto lacking = n.provider();
    lacking->delete_item = nullptr;
    EXPECT_THROW(sel::show_dialog(lacking), std::invalid_argument);
    EXPECT_EQ(w.front(), nullptr);
}

TEST(SelectorDialog, AddModeOpensTheEditorAfterATenthOfASecond)
{
    HostWindow w;
    Names n{{"a"}, {}};
    auto p = n.provider();
    p->is_add_mode = [] { return true; };
    sel::show_dialog(p);
    w.clock.advance(0.09);
    EXPECT_EQ(w.host->popups().size(), 1u);
    w.clock.advance(0.02);
    ASSERT_EQ(w.host->popups().size(), 2u);
    EXPECT_EQ(n.log, (std::vector<std::string>{"add"}));
    n.editor->save("b", n.names);
    EXPECT_EQ(row_texts(list_in(w)->entry_space()).size(), 7u);
}

TEST(MultiselectDialog, TogglesSelectAllAndClosingCommits)
{
    HostWindow w;
    // a name's "&" shows as itself, as the close button's does
    std::vector<multi::MultiItem> items{{"Europe", false, {}}, {"Asia", true, {}}, {"Trinidad & Tobago", false, {}}};
    int closed = 0;
    auto p = std::make_shared<multi::MultiselectDataProvider>();
    p->get_title = [] { return QString("Locations"); };
    p->get_items = [&]() -> std::vector<multi::MultiItem>& { return items; };
    p->on_close = [&] { ++closed; };
    p->get_ostrela_help = [] { return std::string("log_export.html"); };
    multi::show_dialog(p);
    auto* list = dynamic_cast<multi::DialogGenericSelector*>(w.front()->content());
    EXPECT_EQ(list->entry_space()->height(), 128);
    EXPECT_EQ(button_named(w.front()->content(), "Select & Close")->objectName(), "close_button");
    EXPECT_TRUE(button_named(list, "Asia")->isChecked());
    QTest::mouseClick(button_named(list, "Europe"), Qt::LeftButton);
    QTest::mouseClick(button_named(list, "Asia"), Qt::LeftButton);
    EXPECT_TRUE(items[0].selected);
    EXPECT_FALSE(items[1].selected);
    QTest::mouseClick(button_named(list, "Europe"), Qt::LeftButton);
    EXPECT_FALSE(items[0].selected);
    QTest::mouseClick(button_named(list, "Select all"), Qt::LeftButton);
    QApplication::processEvents();
    for (const auto& item : items)
        EXPECT_TRUE(item.selected);
    EXPECT_TRUE(button_named(list, "Trinidad & Tobago")->isChecked());
    w.window.grab().save(artefact_path("multiselect_list.png"));
    QTest::keyClick(w.front(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(w.front(), nullptr);

    std::vector<multi::MultiItem> none;
    p->get_items = [&]() -> std::vector<multi::MultiItem>& { return none; };
    multi::show_dialog(p);
    EXPECT_EQ(dynamic_cast<multi::DialogGenericSelector*>(w.front()->content())->entry_space()->height(), 32);
    p->on_close = nullptr;
    EXPECT_THROW(multi::show_dialog(p), std::invalid_argument);
}
