/*
 * Builds a popup list from a provider's callbacks and passes presses on its rows back to them.
 * show_dialog checks the callbacks the list will need, then open_list_popup puts the frame in a
 * modal popup and gives it the means to close itself. fill_dialog reads the provider's state into
 * members that row and on_pressed work from, so it must run again after the list changes.
 * Selecting closes the dialog, while editing and deleting finish later through callbacks that
 * refill it.
 */
#include "ui/dialog_generic_selector.h"

#include "base/user_text.h"
#include "os/osapi_fontname.h"
#include "runtime/clock.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace dialog_generic_selector {

namespace {
QFont local_font()
{
    return QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));
}
} // namespace

void require_method(bool present, const char* name)
{
    if (!present)
        throw std::invalid_argument(std::string("list provider has no ") + name);
}

// ---- the shared frame ----------------------------------------------------

SelectorFrame::SelectorFrame(const QString& bottom_button, QWidget* parent)
    : QWidget(parent), root_(gui::vbox(this, gui::dp(15))), rows_(new row_list::RowList)
{
    root_->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    // 32 dp a row: 30 dp of buttons, 2 dp between rows
    rows_->view()->set_geometry(kRowDp, 2, 0, 2);
    rows_->view()->setFont(local_font());
    rows_->filter()->setFont(local_font());
    root_->addWidget(rows_, 1);
    auto* close = gui::add_fixed_height(root_, new QPushButton(bottom_button), gui::dp(30));
    close->setObjectName("close_button");
    // The lambda calls the virtual on_close at the time of the click, so the derived dialog's own
    // version runs.
    connect(close, &QPushButton::clicked, this, [this] { on_close(); });
}

// The layout holds the over_ widgets, the rows, the under_ widgets, then the bottom button. With
// one widget above and none below, the rows are at index 1 and the new widget goes to 2, pushing
// the button down.
void SelectorFrame::add_under_rows(QWidget* widget) { root_->insertWidget(over_ + 1 + under_++, widget); }

void SelectorFrame::add_over_rows(QWidget* widget) { root_->insertWidget(over_++, widget); }

void SelectorFrame::close_popup() const
{
    // The callback is empty until open_list_popup sets it; before that, closing does nothing.
    if (close_callback_)
        close_callback_();
}

void open_list_popup(SelectorFrame* content, const QString& title, gui::PopupHost* host)
{
    auto* popup = gui::modal_popup(title, content, SelectorFrame::kPopupSizeDp);
    // The guard turns null when the popup is destroyed, so a late close request does not reach a
    // dead popup.
    QPointer<gui::Popup> guard(popup);
    content->set_close_callback([guard] {
        if (guard)
            guard->dismiss();
    });
    popup->open(host);
}

// ---- the selection list --------------------------------------------------

bool _is_read_only(const SelectorDataProvider& provider) { return provider.is_read_only && provider.is_read_only(); }

// An unset is_selectable counts as yes, whereas an unset is_read_only counts as no; the tests are
// written the opposite way round for that reason.
bool _is_selectable(const SelectorDataProvider& provider) { return !provider.is_selectable || provider.is_selectable(); }

bool _can_add(const SelectorDataProvider& provider) { return !provider.can_add || provider.can_add(); }

void show_dialog(std::shared_ptr<SelectorDataProvider> data_provider, gui::PopupHost* host)
{
    const SelectorDataProvider& p = *data_provider;
    require_method(bool(p.get_title), "get_title");
    require_method(bool(p.get_items), "get_items");
    // select_item is demanded only of a selectable list, because on_pressed does not call it
    // otherwise.
    if (_is_selectable(p))
        require_method(bool(p.select_item), "select_item");
    if (!_is_read_only(p)) {
        require_method(bool(p.edit_item), "edit_item");
        require_method(bool(p.delete_item), "delete_item");
    }
    require_method(bool(p.get_ostrela_help), "get_ostrela_help");
    const QString title = p.get_title();
    open_list_popup(new DialogGenericSelector(std::move(data_provider)), title, host);
}

DialogGenericSelector::DialogGenericSelector(std::shared_ptr<SelectorDataProvider> data_provider, QWidget* parent)
    : SelectorFrame(QStringLiteral("Close"), parent), data_provider_(std::move(data_provider)),
      hint_(gui::plain_label()), add_(new QPushButton(QStringLiteral("Add new item")))
{
    const QFont font = local_font();
    // Edit and Delete as wide as 75 dp, or as their words need in this font
    const QFontMetrics metrics(font);
    // One width serves both buttons, so their columns line up: the loop keeps the largest need. If
    // a word measures 70 and the padding 16, both get 86 instead of the starting 75.
    for (const char* word : {"Edit", "Delete"})
        action_width_ = std::max(action_width_, metrics.horizontalAdvance(QString::fromLatin1(word)) + gui::dp(16));
    // two rows of text: what the list is for and how to begin it
    hint_->setObjectName("lbl_empty_hint");
    hint_->setFont(font);
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hint_->setFixedHeight(gui::dp(2 * kRowDp));
    add_->setObjectName("add_button");
    add_->setFont(font);
    add_->setFixedHeight(gui::dp(kRowDp - 2));
    connect(add_, &QPushButton::clicked, this, [this] { on_edit_item(std::nullopt); });
    // the hint and "Add new item" 2 dp apart, as rows are
    auto* below = new QWidget;
    auto* below_box = gui::vbox(below, gui::dp(2));
    below_box->addWidget(hint_);
    below_box->addWidget(add_);
    add_under_rows(below);
    // While the list is empty the rows are hidden, and this expanding widget takes the spare
    // height so that the hint and the add button stay at the top.
    auto* filler = new QWidget;
    filler->setObjectName("filler");
    filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    add_under_rows(filler);
    if (!data_provider_->filter_hint.isEmpty())
        rows()->set_filter_hint(data_provider_->filter_hint);
    connect(rows(), &row_list::RowList::pressed, this,
            [this](std::size_t index, std::size_t part) { on_pressed(index, part); });
    fill_dialog();
    // The editor opens in the host found from this widget, which is not yet in a popup while the
    // constructor runs, so the call is put off by a tenth of a second.
    if (data_provider_->is_add_mode && data_provider_->is_add_mode())
        Clock::instance().schedule_once([this](double) { on_edit_item(std::nullopt); }, 0.1, this);
}

Item DialogGenericSelector::item(std::size_t index) const
{
    // The test is whether count_ is set, not whether it is above zero. For a list held in items_,
    // at() throws on a bad index.
    return count_ ? data_provider_->item_at(index) : items_.at(index);
}

row_list::Row DialogGenericSelector::row(std::size_t index) const
{
    const Item item = this->item(index);
    const QString text = QString::fromStdString(item.text.value_or(item.name));
    row_list::Row parts;
    if (selectable_) {
        parts.push_back(row_list::button_part(text, 0, {Qt::Key_Return}));
        parts.back().share = 1;
    } else {
        parts.push_back(row_list::text_part(text, 1));
        parts.back().padding = 8;
    }
    // The order of the parts is what on_pressed decodes: 0 is the text, 1 Edit, 2 Delete. The two
    // buttons are left out together, so the numbers do not shift.
    if (!read_only_ && !item.read_only) {
        parts.push_back(row_list::button_part(QStringLiteral("Edit"), action_width_, {Qt::Key_F2}));
        parts.push_back(row_list::button_part(QStringLiteral("Delete"), action_width_, {Qt::Key_Delete}));
    }
    return parts;
}

void DialogGenericSelector::fill_dialog()
{
    // Both callbacks must be set for item-by-item reading; with only one of them the list falls
    // back to get_items.
    const bool one_by_one = data_provider_->count_items && data_provider_->item_at;
    count_ = one_by_one ? std::optional(data_provider_->count_items()) : std::nullopt;
    items_ = one_by_one ? std::vector<Item>{} : data_provider_->get_items();
    read_only_ = _is_read_only(*data_provider_);
    selectable_ = _is_selectable(*data_provider_);
    const std::size_t count = count_ ? *count_ : items_.size();
    // The count is captured by value, so the rows keep this length until the next fill_dialog. row
    // reads read_only_ and selectable_, which are therefore set beforehand.
    row_list::Source source{[count] { return count; }, [this](std::size_t i) { return row(i); }, {}};
    if (data_provider_->search_text)
        source.search = [this](std::size_t i) { return data_provider_->search_text(item(i)); };
    rows()->set_source(std::move(source));
    // an empty list is its hint and "Add new item" at the top
    const bool empty = count == 0;
    rows()->setVisible(!empty);
    const bool hinted = empty && data_provider_->empty_hint;
    hint_->setVisible(hinted);
    if (hinted)
        hint_->setText(data_provider_->empty_hint());
    // A read-only list offers no adding, whatever can_add answers.
    add_->setVisible(!read_only_ && _can_add(*data_provider_));
    findChild<QWidget*>("filler")->setVisible(empty);
}

void DialogGenericSelector::on_pressed(std::size_t index, std::size_t part)
{
    if (index >= (count_ ? *count_ : items_.size()))
        return;
    // This is a copy on purpose: a handler may lead to fill_dialog, which replaces items_ and
    // would leave a reference into it dangling.
    const Item item = this->item(index);
    if (part == 0) {
        if (selectable_)
            on_select_item(item);
    } else if (part == 1) {
        on_edit_item(item);
    } else {
        on_delete_item(item);
    }
}

void DialogGenericSelector::on_select_item(const Item& item)
{
    data_provider_->select_item(item);
    close_popup();
}

void DialogGenericSelector::on_edit_item(const std::optional<Item>& item)
{
    // The editor may finish after this dialog is gone, so its callback checks the pointer before
    // touching anything.
    QPointer<DialogGenericSelector> self(this);
    EditorContent* content = data_provider_->edit_item(item, [self] {
        if (!self)
            return;
        if (self->view_popup_)
            self->view_popup_->dismiss();
        // An edit may have added or changed items, so the list is read again from the provider.
        self->fill_dialog();
    });
    auto* popup = gui::modal_popup(content->get_title(), content, content->get_size());
    // Kept so that the callback above can dismiss the editor's popup; it is a QPointer and clears
    // itself if the popup is destroyed first.
    view_popup_ = popup;
    popup->open(gui::PopupHost::of(this));
}

void DialogGenericSelector::on_delete_item(const Item& item)
{
    auto [title, text] = data_provider_->delete_question
                             ? data_provider_->delete_question(item)
                             : std::pair(QStringLiteral("Delete Item?"),
                                         QString::fromStdString("Really delete item " + user_text::quoted(item.name) + "?"));
    // The answer comes after this method has returned, so the lambda holds its own copy of the
    // item and a guarded pointer to the dialog.
    QPointer<DialogGenericSelector> self(this);
    query_dialog::dialog_choice2(title.toStdString(), text.toStdString(), {"Keep item", {}},
                                 {"Delete item", [self, item] {
                                      if (self)
                                          self->delete_item(item);
                                  }});
}

void DialogGenericSelector::delete_item(const Item& item)
{
    // The provider deletes first, so that the refill picks up the shortened list and its new
    // count.
    data_provider_->delete_item(item);
    fill_dialog();
}

// There is nothing to commit here, as selections, edits and deletions have already gone to the
// provider.
void DialogGenericSelector::on_close() { close_popup(); }

} // namespace dialog_generic_selector
