// The selection list: a small named list shown in a popup whose rows can be
// chosen, edited, deleted (after a question) and added to. Everything comes
// from a data provider and every outcome goes back to it.
#pragma once

#include "ui/gui_popup.h"
#include "ui/row_list.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dialog_generic_selector {

// The frame both list dialogs share: the rows (a view that draws only
// those in sight, however long the list), what the list puts under them,
// one button at the bottom, 680 x 500 dp, help and Escape.
class SelectorFrame : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    static constexpr int kRowDp = 32;
    static constexpr QSize kPopupSizeDp{680, 500};

    void set_close_callback(std::function<void()> close_callback) { close_callback_ = std::move(close_callback); }
    void ostrela_close_request() override { on_close(); }
    virtual void on_close() = 0;
    row_list::RowList* rows() const { return rows_; }

protected:
    SelectorFrame(const QString& bottom_button, QWidget* parent);
    // Under the rows, above the bottom button, in the order added.
    void add_under_rows(QWidget* widget);
    // Above the rows.
    void add_over_rows(QWidget* widget);
    void close_popup() const;

private:
    QVBoxLayout* root_;
    row_list::RowList* rows_;
    int over_ = 0;
    int under_ = 0;
    std::function<void()> close_callback_;
};

// Throws std::invalid_argument naming a provider method that is missing.
void require_method(bool present, const char* name);

// Opens content (a SelectorFrame) as the list popup titled title.
void open_list_popup(SelectorFrame* content, const QString& title, gui::PopupHost* host);

// One entry of the list. name is required; text, when given, is shown
// instead; data is the provider's own and comes back untouched.
struct Item {
    std::string name;
    std::optional<std::string> text;
    bool read_only = false;
    QVariant data;
};

// The editor popup's content: its title and size; it calls the popup_done it
// was given when its work is finished.
class EditorContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString get_title() const = 0;
    virtual QSize get_size() const = 0;
};

// What the dialog asks of the list's owner. Optional answers may be left
// empty; the methods a list needs (select_item when selectable, edit_item and
// delete_item unless read-only) must be set, or show_dialog throws.
struct SelectorDataProvider {
    std::function<QString()> get_title;
    std::function<std::vector<Item>()> get_items;
    std::function<std::string()> get_ostrela_help;
    std::function<void(const Item&)> select_item;
    // none for a new item; answers the editor (owned by its popup)
    std::function<EditorContent*(const std::optional<Item>&, std::function<void()> popup_done)> edit_item;
    std::function<void(const Item&)> delete_item;
    std::function<bool()> is_read_only;                                   // default false
    std::function<bool()> is_selectable;                                  // default true
    std::function<bool()> can_add;                                        // default true
    // a long list may give its items one at a time instead of get_items:
    // its count, and an item asked for only when its row is drawn, pressed
    // or searched (default none: get_items)
    std::function<std::size_t()> count_items;
    std::function<Item(std::size_t index)> item_at;
    std::function<std::pair<QString, QString>(const Item&)> delete_question;  // default "Delete Item?"
    std::function<bool()> is_add_mode;                                    // default false
    std::function<QString()> empty_hint;  // shown above "Add new item" while the list is empty (default none)
    // what a filter over the rows looks in: with it the list has a filter
    // field (default none), which shows filter_hint while empty
    std::function<QString(const Item&)> search_text;
    QString filter_hint;
};

bool _is_read_only(const SelectorDataProvider& provider);
bool _is_selectable(const SelectorDataProvider& provider);
bool _can_add(const SelectorDataProvider& provider);

// Checks the provider, builds the list and opens its popup (default host
// when null). std::invalid_argument names a missing method.
void show_dialog(std::shared_ptr<SelectorDataProvider> data_provider, gui::PopupHost* host = nullptr);

// The rows: the item's text (a button that selects, or a text), then
// "Edit" and "Delete" unless the row is read-only. Return selects the
// current row, F2 edits it, Delete deletes it (after the question).
class DialogGenericSelector : public SelectorFrame {
    Q_OBJECT
public:
    explicit DialogGenericSelector(std::shared_ptr<SelectorDataProvider> data_provider, QWidget* parent = nullptr);

    void fill_dialog();
    void on_select_item(const Item& item);
    void on_edit_item(const std::optional<Item>& item);
    void on_delete_item(const Item& item);
    void delete_item(const Item& item);
    void on_close() override;
    std::string get_ostrela_help() override { return data_provider_->get_ostrela_help(); }
    gui::Popup* view_popup() const { return view_popup_; }
private:
    row_list::Row row(std::size_t index) const;
    void on_pressed(std::size_t index, std::size_t part);
    Item item(std::size_t index) const;

    std::shared_ptr<SelectorDataProvider> data_provider_;
    // the items of get_items, or of item_at when count is set
    std::vector<Item> items_;
    std::optional<std::size_t> count_;
    bool read_only_ = false;
    bool selectable_ = true;
    int action_width_ = 75;
    QLabel* hint_;
    QPushButton* add_;
    QPointer<gui::Popup> view_popup_;
};

} // namespace dialog_generic_selector
