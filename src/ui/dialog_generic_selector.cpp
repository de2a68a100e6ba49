#include "ui/dialog_generic_selector.h"

#include "base/user_text.h"
#include "os/osapi_fontname.h"
#include "runtime/clock.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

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

SelectorFrame::SelectorFrame(const QString& bottom_button, QWidget* parent) : QWidget(parent)
{
    auto* root = gui::vbox(this, gui::dp(15));
    root->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    entry_space_ = new QWidget;
    entry_space_->setObjectName("entry_space");
    rows_ = gui::vbox(entry_space_, gui::dp(2));
    entry_space_->setFixedHeight(gui::dp(30));
    scroll_ = new QScrollArea;
    scroll_->setObjectName("scrlv");
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(entry_space_);
    root->addWidget(scroll_, 1);
    auto* close = gui::add_fixed_height(root, new QPushButton(bottom_button), gui::dp(30));
    close->setObjectName("close_button");
    connect(close, &QPushButton::clicked, this, [this] { on_close(); });
}

void SelectorFrame::clear_rows() { gui::clear_layout(rows_); }

void SelectorFrame::add_row(QWidget* row) { rows_->addWidget(row); }

void SelectorFrame::set_row_count(int rows) { entry_space_->setFixedHeight(gui::dp(kRowDp * rows)); }

void SelectorFrame::close_popup() const
{
    if (close_callback_)
        close_callback_();
}

void open_list_popup(SelectorFrame* content, const QString& title, gui::PopupHost* host)
{
    auto* popup = gui::modal_popup(title, content, SelectorFrame::kPopupSizeDp);
    QPointer<gui::Popup> guard(popup);
    content->set_close_callback([guard] {
        if (guard)
            guard->dismiss();
    });
    popup->open(host);
}

// ---- the selection list --------------------------------------------------

bool _is_read_only(const SelectorDataProvider& provider) { return provider.is_read_only && provider.is_read_only(); }

bool _is_selectable(const SelectorDataProvider& provider) { return !provider.is_selectable || provider.is_selectable(); }

bool _can_add(const SelectorDataProvider& provider) { return !provider.can_add || provider.can_add(); }

void show_dialog(std::shared_ptr<SelectorDataProvider> data_provider, gui::PopupHost* host)
{
    const SelectorDataProvider& p = *data_provider;
    require_method(bool(p.get_title), "get_title");
    require_method(bool(p.get_items), "get_items");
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
    : SelectorFrame(QStringLiteral("Close"), parent), data_provider_(std::move(data_provider))
{
    fill_dialog();
    if (data_provider_->is_add_mode && data_provider_->is_add_mode())
        Clock::instance().schedule_once([this](double) { on_edit_item(std::nullopt); }, 0.1, this);
}

void DialogGenericSelector::fill_dialog()
{
    const QFont font = local_font();
    clear_rows();
    const std::vector<Item> items = data_provider_->get_items();
    const bool read_only = _is_read_only(*data_provider_);
    const bool selectable = _is_selectable(*data_provider_);
    for (const Item& item : items) {
        const bool row_read_only = read_only || item.read_only;
        const QString text = QString::fromStdString(item.text.value_or(item.name));
        auto* row = new QWidget;
        auto* box = gui::hbox(row);
        if (selectable) {
            // a long text is shortened within its row: Edit and Delete stay beside it
            auto* button = new gui::ElidedButton(text, Qt::ElideRight);
            button->setFont(font);
            connect(button, &QPushButton::clicked, this, [this, item] { on_select_item(item); });
            box->addWidget(button, 1);
        } else {
            auto* label = new gui::ElidedLabel(text, gui::dp(8));
            label->setFont(font);
            box->addWidget(label, 1);
        }
        if (!row_read_only) {
            auto* edit = new QPushButton(QStringLiteral("Edit"));
            auto* remove = new QPushButton(QStringLiteral("Delete"));
            for (QPushButton* b : {edit, remove}) {
                b->setFont(font);
                gui::fix_width_to_label(b, gui::dp(75));
                box->addWidget(b);
            }
            connect(edit, &QPushButton::clicked, this, [this, item] { on_edit_item(item); });
            connect(remove, &QPushButton::clicked, this, [this, item] { on_delete_item(item); });
        }
        add_row(row);
    }
    int row_count = static_cast<int>(items.size());
    if (items.empty() && data_provider_->empty_hint) {
        // two rows of text: what the list is for and how to begin it
        auto* hint = gui::plain_label(data_provider_->empty_hint());
        hint->setObjectName("lbl_empty_hint");
        hint->setFont(font);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        hint->setFixedHeight(gui::dp(2 * kRowDp));
        add_row(hint);
        row_count += 2;
    }
    if (!read_only && _can_add(*data_provider_)) {
        auto* add = new QPushButton(QStringLiteral("Add new item"));
        add->setFont(font);
        connect(add, &QPushButton::clicked, this, [this] { on_edit_item(std::nullopt); });
        add_row(add);
        ++row_count;
    }
    set_row_count(row_count);
}

void DialogGenericSelector::on_select_item(const Item& item)
{
    data_provider_->select_item(item);
    close_popup();
}

void DialogGenericSelector::on_edit_item(const std::optional<Item>& item)
{
    QPointer<DialogGenericSelector> self(this);
    EditorContent* content = data_provider_->edit_item(item, [self] {
        if (!self)
            return;
        if (self->view_popup_)
            self->view_popup_->dismiss();
        self->fill_dialog();
    });
    auto* popup = gui::modal_popup(content->get_title(), content, content->get_size());
    view_popup_ = popup;
    popup->open(gui::PopupHost::of(this));
}

void DialogGenericSelector::on_delete_item(const Item& item)
{
    auto [title, text] = data_provider_->delete_question
                             ? data_provider_->delete_question(item)
                             : std::pair(QStringLiteral("Delete Item?"),
                                         QString::fromStdString("Really delete item " + user_text::quoted(item.name) + "?"));
    QPointer<DialogGenericSelector> self(this);
    query_dialog::dialog_choice2(title.toStdString(), text.toStdString(), {"Keep item", {}},
                                 {"Delete item", [self, item] {
                                      if (self)
                                          self->delete_item(item);
                                  }});
}

void DialogGenericSelector::delete_item(const Item& item)
{
    data_provider_->delete_item(item);
    fill_dialog();
}

void DialogGenericSelector::on_close() { close_popup(); }

} // namespace dialog_generic_selector
