/*
 * Opens the selector list and the multiselect list on a host window and checks what they show,
 * which callbacks they run and what they refuse. In the selector tests Names turns a vector of
 * strings into a provider, show_dialog puts the list on the popup host, and a click or key on a
 * row leads to a callback that writes to the log. The test then compares the log, the names and
 * the popup left in front. The window's clock is advanced by hand wherever an answer comes with a
 * delay. The multiselect test has no such log: its dialog writes straight into the caller's items.
 */
#include "ui/dialog_generic_multiselect.h"
#include "ui/dialog_generic_selector.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include "artefacts.h"
#include "host_window.h"
#include "row_clicks.h"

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
    // A null target means a new name. Otherwise target must stay valid until save writes through
    // it, so the vector it points into may not grow or shrink while the editor is open.
    NameEditor(std::string* target, std::function<void()> done) : target_(target), done_(std::move(done))
    {
        field = new QLineEdit(this);
        field->setText(QString::fromStdString(target ? *target : std::string()));
    }
    QString get_title() const override { return "Edit"; }
    QSize get_size() const override { return {600, 340}; }
    // Overwrites the target in place, or appends to names when there is none. The text comes as an
    // argument, so whatever stands in the field plays no part.
    void save(const std::string& text, std::vector<std::string>& names)
    {
        if (target_)
            *target_ = text;
        else
            names.push_back(text);
        // Called last, so that a list read again from this callback already finds the new text.
        done_();
    }
    QLineEdit* field;

private:
    // Not owned; points to an element of Names::names, or is null while adding.
    std::string* target_;
    std::function<void()> done_;
};

// A list of names; every call is logged.
struct Names {
    // Items refer to these by index, so an index taken before a deletion may mean another name
    // afterwards.
    std::vector<std::string> names;
    std::vector<std::string> log;
    // The editor made last. Nothing here resets it when that editor closes, so use it only while
    // the editor is open.
    NameEditor* editor = nullptr;

    // Each call makes a new provider over the same names and log, and the tests then replace
    // single members to try a variant. The lambdas hold this, so the Names object must stay where
    // it is for as long as a dialog can call them.
    std::shared_ptr<sel::SelectorDataProvider> provider()
    {
        auto p = std::make_shared<sel::SelectorDataProvider>();
        p->get_title = [] { return QString("Presets"); };
        // Stores each item's index as its data: of alpha, beta and gamma, beta carries 1. Editing
        // and deleting go by this number and not by the name, so equal names are kept apart.
        p->get_items = [this] {
            std::vector<sel::Item> items;
            for (size_t i = 0; i < names.size(); ++i)
                items.push_back({names[i], std::nullopt, false, QVariant::fromValue(int(i))});
            return items;
        };
        p->get_ostrela_help = [] { return std::string("presets.html"); };
        p->select_item = [this](const sel::Item& item) { log.push_back("select " + item.name); };
        // No item means adding: the log gets "add" and the editor a null target. With an item the
        // editor gets the address of the name at the item's index.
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

// The default index takes the host's first popup, which is the list in these tests. Gives null if
// that popup holds something other than a selector list.
sel::DialogGenericSelector* list_in(const HostWindow& w, size_t index = 0)
{
    return dynamic_cast<sel::DialogGenericSelector*>(w.host->popups().at(index)->content());
}

// Compares texts as the user sees them, so a caller writes a plain "&". The text is tested before
// nth is counted down, so only matches count: nth 1 passes over the first match and returns the
// second. Null if there are too few.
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
    // Three rows of three cells each, listed row by row.
    EXPECT_EQ(row_clicks::texts(list->rows()),
              (std::vector<QString>{"alpha", "Edit", "Delete", "beta", "Edit", "Delete", "gamma", "Edit", "Delete"}));
    EXPECT_TRUE(button_named(list, "Add new item")->isVisible());
    EXPECT_FALSE(list->rows()->filter()->isVisible());  // the provider says nothing of searching
    // 32 dp a row; Edit and Delete 75 dp wide at its right
    const auto drawn = list->rows()->view()->drawn();
    // Stops on a wrong count, because drawn[1] is read next.
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1].rect.top(), 32);
    EXPECT_EQ(drawn[1].rect.height(), 32);
    // The rectangles follow the order of the cells: 0 is the name, 1 Edit and 2 Delete.
    EXPECT_EQ(drawn[1].rects[1].width(), 75);
    EXPECT_EQ(drawn[1].rects[2].right(), drawn[1].rect.right());
    EXPECT_EQ(list->get_ostrela_help(), "presets.html");
    w.window.grab().save(artefact_path("selection_list.png"));

    EXPECT_TRUE(row_clicks::click(list->rows(), "beta"));
    // Exactly one entry, so showing and drawing the list called neither edit nor delete.
    EXPECT_EQ(n.log, (std::vector<std::string>{"select beta"}));
    EXPECT_EQ(w.front(), nullptr);
}

// However long the list, the rows have no widget of their own; the last row
// is reached and edited and deleted like the first.
TEST(SelectorDialog, AHundredThousandItemsHaveNoRowWidgetsAndTheLastCanBeEditedAndDeleted)
{
    HostWindow w;
    Names few{{"a", "b", "c"}, {}};
    sel::show_dialog(few.provider());
    // The measure for the long list, which must get by with the same number of widgets.
    const auto widgets_of_three = w.front()->findChildren<QWidget*>().size();
    // Closes the short list, so that the first popup is the long one from here on.
    list_in(w)->on_close();
    Names n;
    for (int i = 0; i < 100'000; ++i)
        n.names.push_back("preset " + std::to_string(i));
    sel::show_dialog(n.provider());
    QApplication::processEvents();
    auto* list = list_in(w);
    EXPECT_EQ(w.front()->findChildren<QWidget*>().size(), widgets_of_three);
    EXPECT_EQ(list->rows()->size(), 100'000u);
    // A popup 500 high has room for 15 whole rows of 32 (15 * 32 = 480), so 20 is passed only if
    // rows out of view are drawn too.
    EXPECT_LT(list->rows()->view()->drawn().size(), 20u);
    // The rectangle is in viewport coordinates; the check after it shows that the last row has
    // been scrolled into view.
    const QRect last_edit = row_clicks::place(list->rows(), "Edit", 99'999);
    EXPECT_TRUE(list->rows()->view()->viewport()->rect().contains(last_edit));
    w.window.grab().save(artefact_path("selection_list_scrolled.png"));

    QTest::mouseClick(list->rows()->view()->viewport(), Qt::LeftButton, {}, last_edit.center());
    ASSERT_NE(n.editor, nullptr);
    EXPECT_EQ(n.log, (std::vector<std::string>{"edit preset 99999"}));
    EXPECT_EQ(w.front()->title(), "Edit");
    EXPECT_EQ(w.front()->popup_size(), QSize(600, 340));
    n.editor->save("renamed", n.names);
    EXPECT_EQ(w.front(), w.host->popups().front()); // back to the list
    // The pair is row and cell: row 99,999, cell 0, the name. The open list has taken up the new
    // name without being shown anew.
    EXPECT_EQ(row_clicks::find(list->rows(), "renamed"), (std::pair<std::size_t, std::size_t>{99'999, 0}));

    // "Delete Item?" asks with the name; "Keep item" changes nothing, "Delete item" deletes
    query_dialog::set_parent(&w.window);
    EXPECT_TRUE(row_clicks::click(list->rows(), "Delete", 99'999));
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(w.front()->title(), "Delete Item?");
    EXPECT_EQ(w.front()->content()->findChild<QLabel*>()->text(), "Really delete item \"renamed\"?");
    QTest::mouseClick(button_named(w.front()->content(), "Keep item"), Qt::LeftButton);
    // The box runs its answer 0.15 s after the press. Without this step the count would be checked
    // before a wrong deletion could show.
    w.clock.advance(0.15);
    EXPECT_EQ(n.names.size(), 100'000u);
    EXPECT_TRUE(row_clicks::click(list->rows(), "Delete", 99'999));
    QTest::mouseClick(button_named(w.front()->content(), "Delete item"), Qt::LeftButton);
    w.clock.advance(0.15);
    EXPECT_EQ(n.names.size(), 99'999u);
    EXPECT_EQ(n.log.back(), "delete renamed");
    EXPECT_EQ(row_clicks::find(list->rows(), "renamed"), std::nullopt);
    EXPECT_EQ(list->rows()->size(), 99'999u);
}

// The keys act on the current row as its buttons do: Return selects, F2
// edits, Delete asks.
TEST(SelectorDialog, KeysActOnTheCurrentRow)
{
    HostWindow w;
    Names n{{"one", "two", "three"}, {}};
    query_dialog::set_parent(&w.window);
    sel::show_dialog(n.provider());
    auto* view = list_in(w)->rows()->view();
    view->setFocus();  // the first row becomes the current one
    // Goes from row 0 to row 1, so that F2 edits "two".
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(n.editor, nullptr);
    n.editor->save("second", n.names);
    // The focus is given back after each popup that lay over the list. The current row outlasts
    // them: Return at the end still selects row 1.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(w.front()->title(), "Delete Item?");
    QTest::mouseClick(button_named(w.front()->content(), "Keep item"), Qt::LeftButton);
    w.clock.advance(0.15);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    // Delete was answered with "Keep item", so no "delete second" stands between the two entries.
    EXPECT_EQ(n.log, (std::vector<std::string>{"edit two", "select second"}));
    EXPECT_EQ(w.front(), nullptr);
}

// A provider that says what to search has a filter field; the rows it keeps
// act on their own items.
TEST(SelectorDialog, TheFilterKeepsTheItemsWhoseSearchTextHoldsIt)
{
    HostWindow w;
    Names n{{"Home", "Hill", "Far away"}, {}};
    auto p = n.provider();
    // The suffix is in the search text but not in the shown name, so a match on it proves which of
    // the two is searched.
    p->search_text = [](const sel::Item& item) { return QString::fromStdString(item.name + " JO31"); };
    p->filter_hint = "Find";
    sel::show_dialog(p);
    auto* rows = list_in(w)->rows();
    ASSERT_TRUE(rows->filter()->isVisible());
    EXPECT_EQ(rows->filter()->placeholderText(), "Find");
    // A small h finds the capitals of Home and Hill; "Far away JO31" has none.
    rows->filter()->setText("h");
    EXPECT_EQ(row_clicks::texts(rows), (std::vector<QString>{"Home", "Edit", "Delete", "Hill", "Edit", "Delete"}));
    rows->filter()->setText("jo31");
    EXPECT_EQ(rows->size(), 3u);
    // Only Hill is left. It is now row 0 of the list but still index 1 in names.
    rows->filter()->setText("il");
    // Going by the row number would open Home here; the item's own data leads to Hill.
    EXPECT_TRUE(row_clicks::click(rows, "Edit"));
    // "Hilltop" still holds "il", so its row has to remain once the list is filled again.
    n.editor->save("Hilltop", n.names);
    // the list filled again keeps the filter
    EXPECT_EQ(rows->filter()->text(), "il");
    EXPECT_EQ(row_clicks::texts(rows), (std::vector<QString>{"Hilltop", "Edit", "Delete"}));
    EXPECT_TRUE(row_clicks::click(rows, "Hilltop"));
    EXPECT_EQ(n.log, (std::vector<std::string>{"edit Hill", "select Hilltop"}));
}

// Shows one variant of the provider after another in the same window. Each is closed before the
// next, because list_in looks at the first popup.
TEST(SelectorDialog, OptionalAnswersShapeTheRows)
{
    HostWindow w;
    Names n{{"one", "two"}, {}};

    auto read_only = n.provider();
    // A read-only list may do without edit_item and delete_item: its rows are the bare names and
    // the add button is hidden.
    read_only->is_read_only = [] { return true; };
    read_only->edit_item = nullptr;
    read_only->delete_item = nullptr;
    sel::show_dialog(read_only);
    EXPECT_EQ(row_clicks::texts(list_in(w)->rows()), (std::vector<QString>{"one", "two"}));
    EXPECT_EQ(button_named(list_in(w), "Add new item")->isVisible(), false);
    QTest::keyClick(w.front(), Qt::Key_Escape);
    EXPECT_EQ(w.front(), nullptr);
    EXPECT_TRUE(n.log.empty());

    auto labels = n.provider();
    // Names that cannot be selected are shown as labels, and select_item may then be null.
    labels->is_selectable = [] { return false; };
    labels->can_add = [] { return false; };
    labels->select_item = nullptr;
    labels->get_items = [] {
        // "kept" has the flag set and so gets neither Edit nor Delete. "other" has no shown text,
        // so its name is shown instead. Both have empty data, whose toInt() is 0, so a confirmed
        // deletion would erase names[0]; the test only cancels.
        return std::vector<sel::Item>{{"kept", std::string("Shown text"), true, {}}, {"other", {}, false, {}}};
    };
    labels->delete_question = [](const sel::Item& item) {
        return std::pair(QString("Remove Device?"), QString::fromStdString("Remove " + item.name + "?"));
    };
    sel::show_dialog(labels);
    EXPECT_EQ(row_clicks::texts(list_in(w)->rows()),
              (std::vector<QString>{"label Shown text", "label other", "Edit", "Delete"}));
    EXPECT_EQ(button_named(list_in(w), "Add new item")->isVisible(), false);
    // a text takes no press, and Return on its row selects nothing
    EXPECT_TRUE(row_clicks::click(list_in(w)->rows(), "other"));
    list_in(w)->rows()->view()->setFocus();
    QTest::keyClick(list_in(w)->rows()->view(), Qt::Key_Return);
    EXPECT_NE(w.front(), nullptr);
    query_dialog::set_parent(&w.window);
    EXPECT_TRUE(row_clicks::click(list_in(w)->rows(), "Delete"));
    EXPECT_EQ(w.front()->title(), "Remove Device?");
    QTest::keyClick(w.front(), Qt::Key_Escape); // the box's cancel choice
    w.clock.advance(0.15);
    EXPECT_TRUE(n.log.empty());
    QTest::mouseClick(button_named(w.front()->content(), "Close"), Qt::LeftButton);
    EXPECT_EQ(w.front(), nullptr);

    // an empty list: no rows, "Add new item" at the top
    auto empty = n.provider();
    empty->get_items = [] { return std::vector<sel::Item>{}; };
    sel::show_dialog(empty);
    QApplication::processEvents();
    EXPECT_FALSE(list_in(w)->rows()->isVisible());
    QPushButton* add = button_named(list_in(w), "Add new item");
    EXPECT_TRUE(add->isVisible());
    // The button's top in the list's own coordinates; the hidden rows must leave no gap above it.
    EXPECT_LT(add->mapTo(list_in(w), QPoint(0, 0)).y(), 50);
    list_in(w)->on_close();

    auto lacking = n.provider();
    // This provider is not read-only, so delete_item is required. The refusal comes before any
    // popup is opened.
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
    // The clock stands at 0.09 for the first check and at 0.11 for the second, one on each side of
    // the tenth.
    w.clock.advance(0.09);
    EXPECT_EQ(w.host->popups().size(), 1u);
    w.clock.advance(0.02);
    ASSERT_EQ(w.host->popups().size(), 2u);
    EXPECT_EQ(n.log, (std::vector<std::string>{"add"}));
    n.editor->save("b", n.names);
    // Two names of three cells each: the editor had no target, so "b" was appended.
    EXPECT_EQ(row_clicks::texts(list_in(w)->rows()).size(), 6u);
}

// Each press writes to the caller's items at once. Closing only reports through on_close and has
// nothing left to copy.
TEST(MultiselectDialog, TogglesSelectAllAndClosingCommits)
{
    HostWindow w;
    // a name's "&" shows as itself, as the close button's does
    std::vector<multi::MultiItem> items{{"Europe", false, {}}, {"Asia", true, {}}, {"Trinidad & Tobago", false, {}}};
    int closed = 0;
    auto p = std::make_shared<multi::MultiselectDataProvider>();
    p->get_title = [] { return QString("Locations"); };
    // The written return type matters: without it the lambda would return a copy, and presses
    // would not reach items.
    p->get_items = [&]() -> std::vector<multi::MultiItem>& { return items; };
    p->on_close = [&] { ++closed; };
    p->get_ostrela_help = [] { return std::string("log_export.html"); };
    multi::show_dialog(p);
    auto* list = dynamic_cast<multi::DialogGenericSelector*>(w.front()->content());
    // Reads the ticks from the first cell of each row, to hold them against the flags in items.
    const auto checked = [&] {
        std::vector<bool> out;
        for (std::size_t i = 0; i < list->rows()->size(); ++i)
            out.push_back(list->rows()->row(i).at(0).checked);
        return out;
    };
    EXPECT_EQ(button_named(w.front()->content(), "Select & Close")->objectName(), "close_button");
    EXPECT_EQ(row_clicks::texts(list->rows()), (std::vector<QString>{"Europe", "Asia", "Trinidad & Tobago"}));
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(row_clicks::click(list->rows(), "Europe"));
    EXPECT_TRUE(row_clicks::click(list->rows(), "Asia"));
    EXPECT_TRUE(items[0].selected);
    EXPECT_FALSE(items[1].selected);
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    // Space switches the current row
    list->rows()->view()->setFocus();
    // Asia was clicked last and so is the current row; Space turns it on again.
    QTest::keyClick(list->rows()->view(), Qt::Key_Space);
    EXPECT_TRUE(items[1].selected);
    EXPECT_TRUE(row_clicks::click(list->rows(), "Europe"));
    EXPECT_FALSE(items[0].selected);
    // Only Asia is on at this point, so switching every row over would turn it off and fail below.
    QTest::mouseClick(button_named(list, "Select all"), Qt::LeftButton);
    QApplication::processEvents();
    for (const auto& item : items)
        EXPECT_TRUE(item.selected);
    EXPECT_EQ(checked(), (std::vector<bool>{true, true, true}));
    w.window.grab().save(artefact_path("multiselect_list.png"));
    QTest::keyClick(w.front(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(w.front(), nullptr);

    // Needs a variable of its own, since get_items hands out a reference to it.
    std::vector<multi::MultiItem> none;
    p->get_items = [&]() -> std::vector<multi::MultiItem>& { return none; };
    multi::show_dialog(p);
    EXPECT_EQ(dynamic_cast<multi::DialogGenericSelector*>(w.front()->content())->rows()->size(), 0u);
    p->on_close = nullptr;
    EXPECT_THROW(multi::show_dialog(p), std::invalid_argument);
}
