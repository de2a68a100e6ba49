/*
 * Lays out a dialog with a column of category buttons beside a space for one panel, and swaps the
 * panels in that space. The constructor only settles which category is remembered and builds the
 * empty frame. The buttons and the first panel follow in build, a separate step because it calls
 * virtual methods that a derived class may override, which the constructor could not reach. Every
 * change of category closes the old panel before the new one is made. Panel events climb through
 * the dialog to the owner's callback, and the answer returns the same way.
 */
#include "ui/dialog_panel_base.h"

#include "ui/gui_widgets.h"

#include <QBoxLayout>
#include <QPainter>

#include <stdexcept>

namespace dialog_panel_base {

using gui::dp;

ColorLabel::ColorLabel(const QString& text, QColor bg_color, QWidget* parent)
    : QLabel(text, parent)
    , bg_color_(bg_color)
{
    // Keeps Qt from reading markup into the text, so characters such as < appear as written.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(true);
    setContentsMargins(dp(5), 0, dp(5), 0);
}

void ColorLabel::paintEvent(QPaintEvent* event)
{
    // The temporary painter ends with this statement. That matters because QLabel::paintEvent then
    // opens its own on the same widget, and Qt allows only one at a time.
    QPainter(this).fillRect(rect(), bg_color_);
    QLabel::paintEvent(event);
}

ColorBoxLayout::ColorBoxLayout(Qt::Orientation orientation, QColor bg_color, QWidget* parent)
    : QWidget(parent)
    , bg_color_(bg_color)
    , box_(new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this))
{
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
}

void ColorBoxLayout::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), bg_color_);
}

DialogPanelChild::DialogPanelChild(PanelDialog* event_parent_dialog, QWidget* parent)
    : QWidget(parent)
    , event_parent(event_parent_dialog)
{
}

Value DialogPanelChild::event_callback(const std::string& command)
{
    // An absent value differs from a null one: the owner can tell a bare command from a command
    // that carries null.
    return event_parent->event_callback(command, std::nullopt);
}

Value DialogPanelChild::event_callback(const std::string& command, Value value)
{
    return event_parent->event_callback(command, std::move(value));
}

PanelDialog::PanelDialog(DialogKind& kind, EventCallback callback_func, std::function<void()> dismiss_func,
                         QWidget* parent)
    : QWidget(parent)
    , kind_(kind)
    , callback_func_(std::move(callback_func))
    , dismiss_func_(std::move(dismiss_func))
{
    // A remembered title that is not among the categories is replaced by the first one. Afterwards
    // last_client is empty only when there are no categories, and since kind_ is shared, the
    // change holds for later dialogs of the kind as well.
    bool known = false;
    if (kind_.last_client)
        for (const auto& [title, module] : kind_.panel_clients)
            known = known || title == *kind_.last_client;
    if (!known) {
        if (kind_.panel_clients.empty())
            kind_.last_client.reset();
        else
            kind_.last_client = kind_.panel_clients.front().first;
    }

    auto* frame = gui::vbox(this, dp(5));
    frame->setContentsMargins(dp(5), dp(5), dp(5), dp(5));
    auto* upper = gui::hbox(nullptr);
    frame->addLayout(upper, 1);

    auto* column = new ColorBoxLayout(Qt::Vertical, QColor(60, 60, 60));
    column->setFixedWidth(dp(200));
    column->box()->setContentsMargins(dp(5), dp(5), dp(5), dp(5));
    button_space_ = new QVBoxLayout;
    button_space_->setContentsMargins(0, 0, 0, 0);
    button_space_->setSpacing(0);
    column->box()->addLayout(button_space_);
    upper->addWidget(column);
    gui::add_space(upper, dp(5));
    client_space_ = new QVBoxLayout;
    client_space_->setContentsMargins(0, 0, 0, 0);
    upper->addLayout(client_space_, 1);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(dp(30));
    bottom_row_ = gui::hbox(bottom, dp(10));
    auto* close = new QPushButton("Close");
    close->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(close, &QPushButton::clicked, this, [this] { on_close(); });
    bottom_row_->addWidget(close);
    frame->addWidget(bottom);
}

void PanelDialog::build()
{
    // Null when the kind has no categories; the panel space then stays empty. The bottom buttons
    // come before the first selection, so they exist when the first panel is built.
    QPushButton* first = load_buttons();
    load_bottom_buttons();
    if (first)
        on_select_client(first);
}

QPushButton* PanelDialog::load_buttons()
{
    auto* title = gui::plain_label(QString::fromStdString(kind_.button_column_title));
    gui::add_fixed_height(button_space_, title, dp(30));
    QPushButton* selected = nullptr;
    for (const auto& [text, module] : kind_.panel_clients) {
        auto* button = new QPushButton(QString::fromStdString(text));
        button->setCheckable(true);
        if (kind_.last_client && text == *kind_.last_client)
            selected = button;
        button_list_.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, button] { on_select_client(button); });
        gui::add_fixed_height(button_space_, button, dp(35));
    }
    button_space_->addStretch(1);
    auto* hint = new ColorLabel("Press F1 for Help");
    hint->setAlignment(Qt::AlignCenter);
    gui::add_fixed_height(button_space_, hint, dp(20));
    return selected;
}

void PanelDialog::on_select_client(QPushButton* button)
{
    // The button's text is the key to its category, so it must stay equal to the title in
    // panel_clients.
    select_client(button->text().toStdString());
}

void PanelDialog::select_client(const std::string& title)
{
    // A click toggles a checkable button by itself, so a click on the current category would
    // uncheck it; setting every button here checks it again.
    for (auto* button : button_list_)
        button->setChecked(button->text().toStdString() == title);
    kind_.last_client = title;
    const PanelModule* module = nullptr;
    for (const auto& [text, m] : kind_.panel_clients)
        if (text == title)
            module = &m;
    if (!module)
        throw std::out_of_range("no category " + title);
    // The old panel gets its panel_closing before the new one is built, so edits stored there are
    // in place when the new panel reads its data.
    close_client();
    // A category without a module can still be selected and is remembered; its space stays empty.
    if (!*module)
        return;
    DialogPanelChild* panel = (*module)(this);
    client_space_->addWidget(panel);
    // on show with the dialog from now on, not from the next turn of the event loop
    panel->show();
}

DialogPanelChild* PanelDialog::current_panel() const
{
    for (int i = 0; i < client_space_->count(); ++i)
        if (auto* panel = qobject_cast<DialogPanelChild*>(client_space_->itemAt(i)->widget()))
            return panel;
    return nullptr;
}

void PanelDialog::close_client()
{
    // Collected first because removing an item shifts the indexes of those after it. With no panel
    // on show both loops below do nothing, so a repeated call is harmless.
    std::vector<QWidget*> widgets;
    for (int i = 0; i < client_space_->count(); ++i)
        if (QWidget* w = client_space_->itemAt(i)->widget())
            widgets.push_back(w);
    for (QWidget* w : widgets)
        if (auto* panel = qobject_cast<DialogPanelChild*>(w))
            panel->panel_closing();
    // The panel may be the sender of the event that got us here: it goes
    // from the tree now and is deleted once that event is handled.
    for (QWidget* w : widgets) {
        client_space_->removeWidget(w);
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
}

void PanelDialog::reload_client()
{
    // Selecting the same title again closes the panel and builds a fresh one.
    if (kind_.last_client)
        select_client(*kind_.last_client);
}

void PanelDialog::on_close()
{
    // The order matters: the panel stores its pending edits, then the owner hears of the closing,
    // and the popup goes last because it is deleted on close.
    close_client();
    callback_func_("dialog_closed", std::nullopt);
    dismiss_func_();
}

Value PanelDialog::event_callback(const std::string& command, const std::optional<Value>& value)
{
    return callback_func_(command, value);
}

void PanelDialog::dismiss_dialog(DialogKind& kind)
{
    // The pointer turns null once the popup is deleted, so a late or second call does nothing.
    if (kind.popup)
        kind.popup->dismiss();
}

void PanelDialog::open_popup(DialogKind& kind, PanelDialog* dialog)
{
    auto* popup = new gui::Popup(QString::fromStdString(kind.dialog_title), dialog, kind.dialog_size);
    popup->set_auto_dismiss(false);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // Stored before opening, so a dismissal during open already finds it. A later dialog of the
    // same kind takes this place, and dismiss_dialog then acts on that one.
    kind.popup = popup;
    popup->open();
}

} // namespace dialog_panel_base
