/*
 * Shows popups as child widgets that cover a window, instead of windows of their own.
 * Popup::open() picks a host, moves the popup into its window and joins the host's list; dismiss()
 * and remove() leave it again. The host filters events: it refits its popups when the window is
 * resized, brings back focus that strays behind the front popup, keeps keys from the widgets
 * there, and turns Escape and F1 into calls on the popup's content or the help handler. Host and
 * popup point at each other, so each clears that link when it is destroyed.
 */
#include "ui/gui_popup.h"

#include "ui/gui_widgets.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace gui {

namespace {
PopupHost* g_default_host = nullptr;
PopupRouter* g_router = nullptr;

// Kivy-like look: the scrim darkens the window to 30 %.
constexpr QColor kScrimColor(0, 0, 0, 178);
constexpr QColor kPanelColor(40, 40, 40);
constexpr QColor kTitleRuleColor(47, 167, 212);
constexpr int kTitleHeight = 32;

bool inside(const QWidget* widget, const QWidget* ancestor)
{
    return widget && ancestor && (widget == ancestor || ancestor->isAncestorOf(widget));
}
} // namespace

void set_popup_router(PopupRouter* router) { g_router = router; }

PopupRouter* popup_router() { return g_router; }

PopupHost::PopupHost(QWidget* window) : QObject(window), window_(window)
{
    if (!window)
        throw std::invalid_argument("popup host needs a window");
    // The window's own filter brings the resizes; the application's filter brings the keys and
    // focus changes of the widgets inside it.
    window_->installEventFilter(this);
    if (qApp)
        qApp->installEventFilter(this);
}

PopupHost::~PopupHost()
{
    if (g_default_host == this)
        g_default_host = nullptr;
    // A popup may outlive the host; without this its destructor would call detach() on a host that
    // is gone.
    for (Popup* popup : popups_)
        popup->host_ = nullptr;
}

void PopupHost::set_help_handler(std::function<void(const std::string&)> handler)
{
    help_handler_ = std::move(handler);
}

PopupHost* PopupHost::default_host() { return g_default_host; }

void PopupHost::set_default_host(PopupHost* host) { g_default_host = host; }

PopupHost* PopupHost::of(const QWidget* widget)
{
    if (widget)
        if (auto* host = widget->window()->findChild<PopupHost*>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    return g_default_host;
}

void PopupHost::attach(Popup* popup)
{
    popups_.push_back(popup);
}

void PopupHost::detach(Popup* popup)
{
    // The popup is off the list before the handler runs, so the handler sees the popups that
    // remain.
    std::erase(popups_, popup);
    if (on_detach_)
        on_detach_(popup);
}

bool PopupHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        for (Popup* popup : popups_)
            popup->fit_to_host();
        return false;
    }
    const auto type = event->type();
    if (type == QEvent::FocusIn) {
        // focus that wandered behind the frontmost popup (Tab) comes back
        auto* widget = qobject_cast<QWidget*>(watched);
        Popup* front = frontmost();
        if (front && widget && widget->window() == window_ && !inside(widget, front))
            front->setFocus(Qt::PopupFocusReason);
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyPress) {
        bool consumed = false;
        key_event_for_window(key, consumed);
        if (consumed)
            return true;
    }
    // While a popup is in front, the widgets behind it get no keys.
    Popup* front = frontmost();
    return front && !inside(widget, front);
}

void PopupHost::key_event_for_window(QKeyEvent* key, bool& consumed)
{
    Popup* front = frontmost();
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        if (!front)
            return;
        // Escape is used up even when the content takes no close requests, so it goes no further;
        // closing is left to the content.
        consumed = true;
        if (auto* handler = dynamic_cast<CloseRequestHandler*>(front->content()))
            handler->ostrela_close_request();
        return;
    }
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        consumed = true;
        std::string page;
        if (front)
            if (auto* provider = dynamic_cast<HelpPageProvider*>(front->content()))
                page = provider->get_ostrela_help();
        if (help_handler_)
            help_handler_(page);
    }
}

Popup::Popup(const QString& title, QWidget* content, QSize size_dp, QWidget* parent)
    : QWidget(parent), content_(content), size_dp_(size_dp)
{
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    // An explicit hide keeps Qt from showing the popup along with its parent before open().
    hide();

    panel_ = new QFrame(this);
    panel_->setObjectName("popupPanel");
    panel_->setAutoFillBackground(true);
    QPalette pal = panel_->palette();
    pal.setColor(QPalette::Window, kPanelColor);
    pal.setColor(QPalette::WindowText, Qt::white);
    panel_->setPalette(pal);

    auto* box = new QVBoxLayout(panel_);
    box->setContentsMargins(12, 4, 12, 12);
    box->setSpacing(6);
    // a long title (a file's path) is shortened with "…", whole in its tooltip
    title_label_ = new ElidedLabel(title, 0, panel_);
    title_label_->setObjectName("popupTitle");
    title_label_->setFixedHeight(kTitleHeight);
    title_label_->setTextFormat(Qt::PlainText);
    QFont font = title_label_->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    title_label_->setFont(font);
    box->addWidget(title_label_);
    auto* rule = new QFrame(panel_);
    rule->setFixedHeight(2);
    rule->setAutoFillBackground(true);
    QPalette rule_pal = rule->palette();
    rule_pal.setColor(QPalette::Window, kTitleRuleColor);
    rule->setPalette(rule_pal);
    box->addWidget(rule);
    if (content_) {
        content_->setParent(panel_);
        box->addWidget(content_, 1);
    }
}

Popup::~Popup()
{
    if (host_)
        host_->detach(this);
}

QString Popup::title() const { return title_label_->text(); }

void Popup::set_title(const QString& title) { title_label_->setText(title); }

void Popup::set_popup_size(QSize size_dp)
{
    size_dp_ = size_dp;
    if (host_)
        fit_to_host();
}

void Popup::open(PopupHost* host)
{
    if (host_)
        return;
    if (!host)
        host = PopupHost::default_host();
    // The router is asked even without a host, so it can supply one; the check follows it.
    if (g_router)
        host = g_router->route_open(this, host);
    if (!host)
        throw std::logic_error("popup opened without a host window");
    QWidget* window = host->window();
    // Noted before the popup takes the focus, so dismiss() can give it back.
    focus_before_ = QApplication::focusWidget();
    if (parentWidget() != window)
        setParent(window);
    // The link is set first because fit_to_host() does nothing without it.
    host_ = host;
    host->attach(this);
    fit_to_host();
    show();
    raise();
    if (content_)
        content_->setFocus(Qt::PopupFocusReason);
    // If the content did not take the focus, the popup takes it, since eventFilter() withholds
    // keys from the widgets behind.
    if (!inside(QApplication::focusWidget(), this))
        setFocus(Qt::PopupFocusReason);
    if (on_open_)
        on_open_();
}

bool Popup::dismiss()
{
    if (!host_)
        return false;
    // A true answer refuses the closing and leaves the popup open.
    if (on_dismiss_ && on_dismiss_())
        return false;
    PopupHost* host = host_;
    // Cleared before hiding and detaching, so a dismiss() made from their handlers returns at once
    // and the destructor does not detach again.
    host_ = nullptr;
    hide();
    host->detach(this);
    if (Popup* front = host->frontmost())
        front->setFocus(Qt::PopupFocusReason);
    else if (focus_before_)
        focus_before_->setFocus(Qt::PopupFocusReason);
    // Deletion waits for the event loop, as the call may come from a button inside this popup.
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
    return true;
}

// Takes the popup off its host without asking on_dismiss_, restoring the earlier focus or deleting
// the popup, so it can be opened again.
void Popup::remove()
{
    if (!host_)
        return;
    PopupHost* host = host_;
    host_ = nullptr;
    hide();
    host->detach(this);
}

void Popup::fit_to_host()
{
    if (!host_)
        return;
    const QRect area = host_->window()->rect();
    setGeometry(area);
    // Shrinking to the window also keeps the upper limits of the clamps below from going under 0.
    const QSize size(std::min(size_dp_.width(), area.width()), std::min(size_dp_.height(), area.height()));
    QPoint corner((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    if (position_) {
        const int x = static_cast<int>(position_->x() * area.width());
        // The position holds fractions of the window for the panel's left and bottom edges, with y
        // upwards: (0.5, 0.25) in 1000 x 800 puts the bottom at 800 - 200 = 600, so a 400 x 200
        // panel starts at (500, 400).
        const int bottom = area.height() - static_cast<int>(position_->y() * area.height());
        corner = {std::clamp(x, 0, area.width() - size.width()), std::clamp(bottom - size.height(), 0, area.height() - size.height())};
    }
    panel_->setGeometry(QRect(corner, size));
}

void Popup::paintEvent(QPaintEvent*)
{
    if (!scrim_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), kScrimColor);
}

void Popup::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // Presses the panel leaves unhandled arrive here too, so the position decides.
    if (auto_dismiss_ && !panel_->geometry().contains(event->position().toPoint()))
        dismiss();
}

Popup* modal_popup(const QString& title, QWidget* content, QSize size_dp)
{
    auto* popup = new Popup(title, content, size_dp);
    // The popup deletes itself after dismiss(), so the returned pointer must not be used beyond
    // that.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->set_auto_dismiss(false);
    return popup;
}

} // namespace gui
