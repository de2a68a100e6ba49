/*
 * Lets a connected client use a dialog of the PC program: the dialog's real widgets live in an
 * off-screen window, their state goes out as JSON, and the client's input is replayed on them.
 * RemoteUI answers the commands, finds a UIWindow by its number and client, and has the clock
 * flush it; the window then builds its tree and sends it if it differs from the last one sent.
 * Work for a window runs inside UIWindow::context(), which makes it the current one, and the hooks
 * set by install() read that to route popups, clock callbacks and query dialogs. A client that
 * leaves and has a device gets a time of grace, in which a new connection of the same device can
 * take its windows over.
 */
#include "remote/remote_ui.h"

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/row_list.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QDoubleValidator>
#include <QFocusEvent>
#include <QFontInfo>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace remote_ui {

namespace {

// The window whose work is running, null outside every context. Only `within` sets it and puts it
// back; it owns nothing.
UIWindow* g_current = nullptr;
bool g_installed = false;
// Counted over the whole process, while a window's `number` is counted by its RemoteUI; hence
// popups and the map below go by the serial.
long long g_next_serial = 1;
// the windows by serial: a popup names its owner by the serial it was opened in
std::map<long long, std::weak_ptr<UIWindow>>& by_serial()
{
    // never destroyed: windows may outlive the statics at exit
    static auto* held = new std::map<long long, std::weak_ptr<UIWindow>>;
    return *held;
}
// The dynamic property of a popup that holds its owner's serial. Setting it to an invalid QVariant
// removes it, which reads as no owner.
constexpr const char* OWNER_KEY = "remote_ui_owner";

// A window can close while its own work is still running and so still be the current one; from
// then on it takes no more popups, callbacks or questions.
bool in_effect(const UIWindow* window) { return window && !window->closed; }

// Without an application object there is no thread to compare with, and the answer is yes.
bool on_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Null for a popup without a serial and for one whose window is gone. A window that is closed but
// still alive is returned, so callers check `closed` themselves.
std::shared_ptr<UIWindow> owner_of(const gui::Popup* popup)
{
    if (!popup)
        return nullptr;
    const QVariant serial = popup->property(OWNER_KEY);
    if (!serial.isValid())
        return nullptr;
    const auto found = by_serial().find(serial.toLongLong());
    return found == by_serial().end() ? nullptr : found->second.lock();
}

// Finds only windows that have run context() at least once, since that is where they enter the
// map. A closed window is found too, which route_open() relies on.
std::shared_ptr<UIWindow> window_of_host(const gui::PopupHost* host)
{
    if (!host)
        return nullptr;
    for (const auto& [serial, weak] : by_serial())
        if (auto window = weak.lock(); window && window->host() == host)
            return window;
    return nullptr;
}

bool is_number(const Json& value) { return value.is_number(); }

} // namespace

// ---- the capture context

UIWindow* current() { return g_current; }

// Keeping the former window lets contexts nest: when an inner scope ends, also by an exception,
// the outer window is current again.
within::within(UIWindow* window) : previous_(g_current) { g_current = window; }

within::~within() { g_current = previous_; }

// Ties a callback to the window in whose context it was scheduled, so that a popup it opens later
// still goes to that window. A callback scheduled from another thread is passed on unchanged,
// since the current window is a matter of the GUI thread.
Clock::Callback carry(Clock::Callback callback)
{
    UIWindow* window = g_current;
    if (!in_effect(window) || !on_gui_thread())
        return callback;
    // The weak pointer keeps a waiting callback from holding the window alive. If the window has
    // closed or gone by then, the callback still runs, but outside its context.
    return [weak = window->weak_from_this(), callback = std::move(callback)](double dt) {
        const auto window = weak.lock();
        if (!in_effect(window.get())) {
            callback(dt);
            return;
        }
        window->context([&] { callback(dt); });
    };
}

class Router : public gui::PopupRouter {
public:
    // Inside a context the current window's host wins over the one asked for. Outside, the host
    // asked for decides: that of an open tablet window is kept and the popup marked as the
    // window's, that of a closed one is replaced by the default host, and one that belongs to no
    // window passes unchanged.
    gui::PopupHost* route_open(gui::Popup* popup, gui::PopupHost* host) override
    {
        if (in_effect(g_current)) {
            popup->setProperty(OWNER_KEY, g_current->serial_);
            return g_current->host();
        }
        // outside every context a popup is the PC's, also one asked for
        // in a tablet window's host that has closed meanwhile
        popup->setProperty(OWNER_KEY, QVariant());
        if (const auto window = window_of_host(host)) {
            if (!window->closed) {
                popup->setProperty(OWNER_KEY, window->serial_);
                return host;
            }
            return gui::PopupHost::default_host();
        }
        return host;
    }
    bool capturing() const override { return in_effect(g_current); }
    bool is_mirrored(const gui::Popup* popup) const override { return remote_ui::is_mirrored(popup); }
    void as_owner(const gui::Popup* popup, const std::function<void()>& work) override { context_of(popup, work); }
};

// Sets hooks that hold for the whole process, so only the first call does anything. The hooks read
// the current window at each call and not here, which lets one installation serve every RemoteUI.
// The router is static because the popup layer is given a plain pointer to it.
void install()
{
    if (g_installed)
        return;
    g_installed = true;
    Clock::set_carrier([](Clock::Callback callback) { return carry(std::move(callback)); });
    static Router router;
    gui::set_popup_router(&router);
    query_dialog::set_capture_hook([]() -> query_dialog::QueryDialog* {
        return in_effect(g_current) ? &g_current->query : nullptr;
    });
}

// False again once the owner has closed, even if the popup still carries that window's serial.
bool is_mirrored(const gui::Popup* popup)
{
    const auto owner = owner_of(popup);
    return owner && !owner->closed;
}

// The shared pointer in `owner` keeps the window alive until `work` returns, even if `work` closes
// it and RemoteUI lets go of it. Without an open owner the work runs directly.
void context_of(const gui::Popup* popup, const std::function<void()>& work)
{
    const auto owner = owner_of(popup);
    if (owner && !owner->closed)
        owner->context(work);
    else
        work();
}

// None for a client without a device. Such a client's windows are dropped when it leaves, and it
// can take over no window but its own.
std::optional<std::string> device_of(const ClientPtr& client)
{
    if (!client || !client->device)
        return std::nullopt;
    return client->device->id;
}

// ---- Live Listening dialog ownership

LiveDialog live_dialog()
{
    // The popup may exist without being open, which counts as no dialog.
    gui::Popup* popup = dialog_live_settings::LiveSettingsDialog::kind().popup;
    if (!popup || !popup->is_open())
        return {};
    const auto owner = owner_of(popup);
    // A popup with a null window means that the PC has the dialog. The window is a plain pointer,
    // for use at once and not for keeping.
    return {popup, owner && !owner->closed ? owner.get() : nullptr};
}

std::optional<std::string> live_dialog_refusal()
{
    const LiveDialog where = live_dialog();
    if (!where.popup)
        return std::nullopt;
    return where.window ? LIVE_OPEN_ON_TABLET : LIVE_OPEN_ON_PC;
}

bool live_dialog_on_tablet() { return live_dialog_refusal() == std::optional<std::string>(LIVE_OPEN_ON_TABLET); }

// ---- the wire form's values

double dp(double px) { return std::nearbyint(px * 10.0) / 10.0; }

// The place is relative to `frame`, the size is not: a rect at 110,60 in a frame at 100,50 gives
// 10,10. Rounding to tenths also keeps tiny differences in the numbers from making two trees
// unequal in flush().
Json wire_rect(const QRectF& rect, const QRectF& frame)
{
    return Json::array({dp(rect.x() - frame.x()), dp(rect.y() - frame.y()), dp(rect.width()), dp(rect.height())});
}

// Channels run from 0 to 1. Missing colour channels count as 0, values out of range are clamped
// and a missing alpha is written as 1: {1, 0.5} gives "rgba(255,128,0,1)".
std::string css(const std::vector<double>& rgba)
{
    std::vector<double> parts = rgba;
    while (parts.size() < 3)
        parts.push_back(0.0);
    std::string out = "rgba(";
    for (int i = 0; i < 3; ++i)
        out += std::to_string(static_cast<long>(std::nearbyint(std::clamp(parts[i], 0.0, 1.0) * 255.0))) + ",";
    // Alpha keeps three decimals, so 128 of 255 becomes 0.502. to_chars writes a point in every
    // locale, where a comma would break the colour.
    if (parts.size() > 3) {
        const double alpha = std::nearbyint(parts[3] * 1000.0) / 1000.0;
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, alpha).ptr;
        std::string written(text, end);
        // A whole number gets ".0", so a given alpha of 1 is written "1.0". Text with a point or
        // an exponent is left alone, as are nan and inf, which both contain an "n".
        if (written.find_first_of(".en") == std::string::npos)
            written += ".0";
        out += written;
    } else {
        out += "1";
    }
    return out + ")";
}

std::string css(const QColor& color)
{
    return css(std::vector<double>{color.redF(), color.greenF(), color.blueF(), color.alphaF()});
}

// Goes by the family's name alone: "Monospace" matches, while "Courier New" does not, although its
// characters are of equal width.
std::string font_kind(const QString& family) { return family.contains(u"mono", Qt::CaseInsensitive) ? "mono" : ""; }

// ---- the window

UIWindow::UIWindow(long long number_, ClientPtr client_, Viewport viewport_, SessionContext session_context,
                   Send send)
    : number(number_), client(std::move(client_)), viewport(viewport_), session_context_(std::move(session_context)),
      send_(std::move(send)), surface_(new QWidget), host_(new gui::PopupHost(surface_)), serial_(g_next_serial++),
      receiver_(std::make_unique<QObject>())
{
    // laid out as a shown window, never drawn on the PC's screen
    surface_->setAttribute(Qt::WA_DontShowOnScreen);
    surface_->resize(size().toSize());
    surface_->show();
    query.set_parent(surface_);
    // Runs for each popup that leaves the host; layer_gone() then decides whether it was the last.
    host_->set_on_detach([this](gui::Popup*) { layer_gone(); });
}

UIWindow::~UIWindow()
{
    by_serial().erase(serial_);
    // Without this, a popup removed below would call layer_gone() on a window that is being
    // destroyed, which would send a message from it.
    host_->set_on_detach({});
    // popups the PC keeps outlive the window; the others go with it, later,
    // since this may run inside one of their own calls
    for (QObject* child : surface_->children())
        if (auto* popup = qobject_cast<gui::Popup*>(child); popup && !popup->testAttribute(Qt::WA_DeleteOnClose)) {
            popup->remove();
            popup->setParent(nullptr);
        }
    surface_->deleteLater();
}

QSizeF UIWindow::size() const { return {viewport.width, viewport.height}; }

// Runs `work` as the client's session and with this window as the current one; both end when it
// returns. Whatever may run a handler of the dialog has to go through here, or a popup it opens
// would land on the PC.
void UIWindow::context(const std::function<void()>& work)
{
    // Entered here and not in the constructor, where no shared_ptr holds the window yet and
    // weak_from_this() would be empty. Later calls find the entry and change nothing.
    by_serial().try_emplace(serial_, weak_from_this());
    session_context_(client, [&] {
        within scope(this);
        work();
    });
}

const std::vector<gui::Popup*>& UIWindow::layers() const { return host_->popups(); }

void UIWindow::layer_gone()
{
    // Nothing is sent while drop() takes the popups down, nor a second time for a closed window.
    // With popups left, the window stays open.
    if (dropping_ || closed || !host_->popups().empty())
        return;
    closed = true;
    // For a window made by RemoteUI this runs RemoteUI::sent(), which takes the window out of its
    // map and may release the last reference. So `closed` is set before it and no member is used
    // after it.
    send_(client, Json{{"kind", "ui_closed"}, {"window", number}});
}

// Hands the window to another connection with its popups and numbers unchanged. Forgetting `sent`
// makes the next flush send the tree even if nothing has changed, as the new client has not seen
// it.
void UIWindow::adopt(ClientPtr client_)
{
    client = std::move(client_);
    orphaned = false;
    sent.reset();
}

// Takes the window down without a message to the client and without asking the dialog's content,
// unlike back(). The caller removes it from RemoteUI's map.
void UIWindow::drop()
{
    dropping_ = true;
    // A copy, because the host's own list changes as popups are removed.
    const std::vector<gui::Popup*> popups = host_->popups();
    for (gui::Popup* popup : popups) {
        popup->remove();
        if (popup->testAttribute(Qt::WA_DeleteOnClose))
            popup->deleteLater();
    }
    dropping_ = false;
    closed = true;
}

// One step back: only the topmost popup is closed. Content that handles close requests decides for
// itself, so the popup may stay open after this.
void UIWindow::back()
{
    if (host_->popups().empty())
        return;
    gui::Popup* top = host_->popups().back();
    context([top] {
        if (auto* handler = dynamic_cast<gui::CloseRequestHandler*>(top->content()))
            handler->ostrela_close_request();
        else
            top->dismiss();
    });
}

void UIWindow::set_viewport(Viewport viewport_)
{
    viewport = viewport_;
    // the host fits its popups to the new size
    surface_->resize(size().toSize());
}

// Gives a widget the number by which the client names it, the same one for as long as the widget
// lives. The counter moves on only when a number was really given out, and it is shared with
// number_of_part(), so widgets and list parts never have the same number.
long long UIWindow::number_of(QWidget* widget)
{
    const auto [entry, added] = numbers_.try_emplace(widget, next_number_);
    if (!added)
        return entry->second;
    ++next_number_;
    widgets_[entry->second] = widget;
    // The entry must go with the widget: a new widget can get the address of a destroyed one and
    // would inherit its number. With `receiver_` as the context object, the connection ends when
    // the window does.
    QObject::connect(widget, &QObject::destroyed, receiver_.get(), [this](QObject* gone) { numbers_.erase(gone); });
    return entry->second;
}

// The number belongs to a place in the list's visible parts, not to a row: after scrolling, the
// same number carries another text. These numbers do not enter `widgets_`, so event() answers one
// with "stale". Place 0 is numbered first for each list, so the clean-up is connected once per
// list.
long long UIWindow::number_of_part(QWidget* viewport, std::size_t place)
{
    const auto [entry, added] = part_numbers_.try_emplace(std::pair<const QObject*, std::size_t>(viewport, place),
                                                          next_number_);
    if (!added)
        return entry->second;
    ++next_number_;
    // a list's parts go with it
    if (place == 0)
        QObject::connect(viewport, &QObject::destroyed, receiver_.get(), [this](QObject* gone) {
            std::erase_if(part_numbers_, [gone](const auto& part) { return part.first.first == gone; });
        });
    return entry->second;
}

// Null both for a number never given to a widget and for a widget destroyed since, whose QPointer
// has become null.
QWidget* UIWindow::widget(long long number_) const
{
    const auto found = widgets_.find(number_);
    return found == widgets_.end() ? nullptr : found->second.data();
}

// ---- the tree

namespace {

QRectF in_window(const QWidget* widget, const QWidget* surface)
{
    return QRectF(widget->mapTo(surface, QPoint(0, 0)), QSizeF(widget->size()));
}

void label_keys(Json& keys, const QString& text_, bool rich, const QColor& color, const QFont& font,
                Qt::Alignment align, bool wrap, const QMargins& pad)
{
    // Markup is not sent, only the text it shows: "<b>On</b>" becomes "On".
    const QString text = rich ? QTextDocumentFragment::fromHtml(text_).toPlainText() : text_;
    // Without a horizontal flag the text goes left, without a vertical one to the middle.
    const char* halign = (align & Qt::AlignHCenter) ? "center"
                         : (align & Qt::AlignRight) ? "right"
                         : (align & Qt::AlignJustify) ? "justify"
                                                      : "left";
    const char* valign = (align & Qt::AlignTop) ? "top" : (align & Qt::AlignBottom) ? "bottom" : "center";
    keys["text"] = text.toStdString();
    keys["color"] = css(color);
    // QFontInfo gives the size in pixels also for a font set in points, for which
    // QFont::pixelSize() is -1.
    keys["size"] = dp(QFontInfo(font).pixelSize());
    keys["halign"] = halign;
    keys["valign"] = valign;
    keys["wrap"] = wrap;
    keys["pad"] = Json::array({dp(pad.left()), dp(pad.top()), dp(pad.right()), dp(pad.bottom())});
    if (font_kind(font.family()) == "mono")
        keys["font"] = "mono";
    if (font.bold())
        keys["bold"] = true;
    if (font.italic())
        keys["italic"] = true;
}

// An object with room for every key of a node: its members are pairs with a
// const key, which a growing vector copies whole, children and all.
Json node_record()
{
    Json record = Json::object();
    record.get_ref<Json::object_t&>().reserve(24);
    return record;
}

// Gives a list with one entry, [x, y, width, height, colour], or null when there is nothing to
// paint; callers then leave the key "f" out. A widget's palette colour counts only if the widget
// fills its own background.
Json fills(QWidget* widget, const QRectF& frame, const QWidget* surface)
{
    Json below;
    if (widget->autoFillBackground()) {
        const QColor color = widget->palette().color(widget->backgroundRole());
        if (color.alpha() > 0 && widget->width() > 0 && widget->height() > 0) {
            Json fill = wire_rect(in_window(widget, surface), frame);
            fill.push_back(css(color));
            below.push_back(std::move(fill));
        }
    }
    return below;
}

} // namespace

// Builds the whole state anew at each call, one layer per popup in the host's order. On the way
// node() collects the fields that hold the focus in `focused_`, which flush() uses right after.
Json UIWindow::tree()
{
    focused_.clear();
    const QRectF whole(QPointF(0, 0), size());
    Json layers_ = Json::array();
    for (gui::Popup* popup : host_->popups()) {
        const QRectF rect = in_window(popup->panel(), surface_);
        Json layer;
        layer["id"] = number_of(popup);
        layer["rect"] = wire_rect(rect, whole);
        // A hidden popup keeps its layer and number but has no node.
        layer["node"] = popup->isHidden() ? Json(nullptr) : popup_node(popup, rect);
        layers_.push_back(std::move(layer));
    }
    // Entries of destroyed widgets are cleared here, so the map does not grow with every rebuilt
    // dialog. Their numbers are not given out again.
    std::erase_if(widgets_, [](const auto& entry) { return entry.second.isNull(); });
    return layers_;
}

Json UIWindow::popup_node(gui::Popup* popup, const QRectF& frame)
{
    // a popup is its panel (title and content); the scrim is not sent
    QWidget* panel = popup->panel();
    Json record = node_record();
    record["id"] = number_of(popup);
    record["t"] = "box";
    // For a layer, `frame` is the panel's own rect, so this starts at 0,0 and the place in the
    // window is in the layer's "rect".
    record["r"] = wire_rect(in_window(panel, surface_), frame);
    Json below = fills(panel, frame, surface_);
    if (!below.is_null())
        record["f"] = std::move(below);
    children(panel, frame, record);
    record["popup"] = true;
    return record;
}

// Adds the visible child widgets as "c", or leaves the key out if there are none. Those of a plain
// widget share its frame.
void UIWindow::children(QWidget* widget, const QRectF& frame, Json& record)
{
    Json nodes = Json::array();
    if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        record["t"] = "scroll";
        if (QWidget* content = scroll->widget()) {
            // The content is its own frame: it starts at 0,0 and what it holds keeps its
            // coordinates at every scroll position. Scrolling on the PC's side therefore changes
            // nothing in the tree, and tap() has to bring a widget into view by itself.
            Json child = node(content, in_window(content, surface_));
            if (!child.is_null())
                nodes.push_back(std::move(child));
        }
    } else {
        for (QObject* object : widget->children()) {
            auto* child_widget = qobject_cast<QWidget*>(object);
            // A child that is a window of its own, such as a menu, is no part of this layout.
            if (!child_widget || child_widget->isWindow())
                continue;
            Json child = node(child_widget, frame);
            if (!child.is_null())
                nodes.push_back(std::move(child));
        }
    }
    if (!nodes.empty())
        record["c"] = std::move(nodes);
}

// Null for a hidden widget, whose whole subtree is then left out. Text fields and sliders return
// early and send no children; labels, buttons and plain boxes go on to theirs.
Json UIWindow::node(QWidget* widget, const QRectF& frame)
{
    if (widget->isHidden())
        return nullptr;
    if (auto* popup = qobject_cast<gui::Popup*>(widget))
        return popup_node(popup, frame);
    Json record = node_record();
    record["id"] = number_of(widget);
    record["t"] = "box";
    record["r"] = wire_rect(in_window(widget, surface_), frame);
    if (!widget->isEnabled())
        record["disabled"] = true;
    Json below = fills(widget, frame, surface_);
    if (!below.is_null())
        record["f"] = std::move(below);

    const auto input = [&](const QString& text, bool readonly, bool password, bool multiline, const QString& hint,
                           const char* filter) {
        record["t"] = "input";
        record["text"] = text.toStdString();
        record["size"] = dp(QFontInfo(widget->font()).pixelSize());
        record["font"] = font_kind(widget->font().family());
        record["color"] = css(widget->palette().color(QPalette::Text));
        if (readonly)
            record["readonly"] = true;
        if (password)
            record["password"] = true;
        if (multiline)
            record["multiline"] = true;
        if (!hint.isEmpty())
            record["hint"] = hint.toStdString();
        if (filter)
            record["filter"] = filter;
        // The surface is asked, not the widget's hasFocus(), which is false while the window is
        // not the active one. The field is noted so that flush() can take the focus away again: it
        // is sent as a request to the client, not as a lasting state.
        if (surface_->focusWidget() == widget) {
            record["focus"] = true;
            focused_.emplace_back(widget);
        }
        return record;
    };
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        const char* filter = qobject_cast<const QIntValidator*>(edit->validator())      ? "int"
                             : qobject_cast<const QDoubleValidator*>(edit->validator()) ? "float"
                                                                                        : nullptr;
        // Every echo mode but Normal counts as a password field, NoEcho included.
        return input(edit->text(), edit->isReadOnly(), edit->echoMode() != QLineEdit::Normal, false,
                     edit->placeholderText(), filter);
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return input(edit->toPlainText(), edit->isReadOnly(), false, true, edit->placeholderText(), nullptr);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        record["t"] = "slider";
        record["min"] = slider->minimum();
        record["max"] = slider->maximum();
        record["step"] = slider->singleStep();
        record["value"] = slider->value();
        record["orientation"] = slider->orientation() == Qt::Horizontal ? "horizontal" : "vertical";
        return record;
    }
    const QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        record["t"] = "label";
        // Auto text is judged by the same test QLabel uses, so markup is stripped exactly where
        // the PC would render it.
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        // a label of one line shows its text so on the tablet too
        const QString text = qobject_cast<const gui::ElidedLabel*>(label) ? gui::one_line(label->text()) : label->text();
        label_keys(record, text, rich, label->palette().color(group, label->foregroundRole()), label->font(),
                   label->alignment(), label->wordWrap(), label->contentsMargins());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const bool toggle = button->isCheckable();
        if (toggle) {
            record["t"] = "toggle";
            record["state"] = button->isChecked() ? "down" : "normal";
        } else if (!button->text().isEmpty()) {
            record["t"] = "button";
        }
        // A button with neither text nor a checked state stays a "box" that can be tapped; what it
        // shows can only come from its child widgets, added below.
        if (!toggle && button->text().isEmpty())
            record["tap"] = true;
        else
            label_keys(record, gui::shown_ampersands(button->text()), false,
                       button->palette().color(group, QPalette::ButtonText), button->font(), Qt::AlignCenter, false,
                       QMargins());
    }
    // The viewport of a RowView holds no widgets for its rows, so its nodes come from what the
    // list has drawn.
    auto* rows = qobject_cast<row_list::RowView*>(widget->parentWidget());
    if (rows && rows->viewport() == widget)
        drawn_rows(widget, frame, record);
    else
        children(widget, frame, record);
    return record;
}

// A list that draws its rows has no widget of a row: the rows in sight are
// sent, each part a label (a button's on the button's colour), and a tap on
// them is a tap on the list at that place, which the list answers as the
// PC's click there. Its scroll bar is sent as a slider, so the tablet
// scrolls it, and the rows sent follow.
void UIWindow::drawn_rows(QWidget* viewport, const QRectF& frame, Json& record)
{
    auto* view = qobject_cast<row_list::RowView*>(viewport->parentWidget());
    record["tap"] = true;
    Json nodes = Json::array();
    // The drawn rects are in the viewport's coordinates; this offset moves them to the surface's,
    // which `frame` uses.
    const QPoint origin = viewport->mapTo(surface_, QPoint(0, 0));
    std::size_t place = 0;
    for (const row_list::DrawnRow& row : view->drawn()) {
        for (std::size_t i = 0; i < row.row.size(); ++i) {
            const row_list::Part& part = row.row[i];
            // Only what is in sight is sent: a part 30 high that starts 10 above the viewport
            // becomes 20 high at its top edge. A part wholly outside is skipped and takes no place
            // number.
            const QRect rect = row.rects[i].intersected(viewport->rect());
            if (rect.isEmpty())
                continue;
            Json child = node_record();
            child["id"] = number_of_part(viewport, place++);
            child["t"] = "label";
            const Json at = wire_rect(QRectF(rect.translated(origin)), frame);
            child["r"] = at;
            if (!part.enabled)
                child["disabled"] = true;
            const QPalette::ColorGroup group = part.enabled ? QPalette::Active : QPalette::Disabled;
            const QPalette palette = view->palette();
            const QColor under = part.button ? palette.color(part.checkable && part.checked ? QPalette::Highlight
                                                                                               : QPalette::Button)
                                             : part.fill;
            if (under.isValid()) {
                Json fill = at;
                fill.push_back(css(under));
                child["f"] = Json::array({std::move(fill)});
            }
            QFont font = view->font();
            if (!part.family.isEmpty())
                font.setFamily(part.family);
            font.setBold(part.bold);
            const QColor color = part.color.isValid()
                                     ? part.color
                                     : palette.color(group, part.button ? QPalette::ButtonText : QPalette::WindowText);
            const int pad = part.button ? 0 : gui::dp(part.padding);
            label_keys(child, row.texts[i], false, color, font,
                       part.button ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter, false,
                       QMargins(pad, 0, pad, 0));
            nodes.push_back(std::move(child));
        }
    }
    if (!nodes.empty())
        record["c"] = std::move(nodes);
}

// ---- flushing

void UIWindow::flush()
{
    // While the client is away nothing is built or sent. adopt() clears `orphaned` and `sent`, so
    // the next flush brings the new client up to date.
    if (closed || orphaned)
        return;
    Json layers_ = tree();
    // An unchanged tree is not sent, which makes it cheap to schedule more flushes than needed. An
    // empty `sent` differs from every tree, so the first one goes out.
    if (layers_ != sent) {
        sent = layers_;
        send_(client, Json{{"kind", "ui"}, {"window", number}, {"layers", std::move(layers_)}});
    }
    if (focused_.empty())
        return;
    const std::vector<QPointer<QWidget>> fields = std::move(focused_);
    focused_.clear();
    // Losing the focus can set off a field's handlers, so this runs in the window's context. One
    // handler may destroy the next field, hence the QPointers.
    context([&] {
        for (const QPointer<QWidget>& field : fields)
            if (field)
                field->clearFocus();
    });
}

// ---- input replay

gui::Popup* UIWindow::layer_of(QWidget* widget) const
{
    // Null if the popup around the widget is no longer in the host, even though the widget still
    // exists, as in a popup the PC keeps after closing. event() must not reach such a widget.
    for (QWidget* at = widget; at; at = at->parentWidget())
        if (auto* popup = qobject_cast<gui::Popup*>(at))
            if (std::find(host_->popups().begin(), host_->popups().end(), popup) != host_->popups().end())
                return popup;
    return nullptr;
}

// Replays one input of the client on the widget it names. A malformed request throws UIError,
// while a target that is gone is answered with "stale": the client acts on the last tree it got,
// and the dialog may have changed since.
Json UIWindow::event(const Json& args)
{
    const Json type_value = args.contains("type") ? args["type"] : Json(nullptr);
    const std::string type = type_value.is_string() ? type_value.get<std::string>() : "";
    if (std::find_if(std::begin(EVENT_TYPES), std::end(EVENT_TYPES), [&](const char* t) { return type == t; }) ==
        std::end(EVENT_TYPES))
        throw UIError("bad_args", "type must be one of tap, text, validate, blur, value");
    const Json id = args.contains("id") ? args["id"] : Json(nullptr);
    QWidget* target = id.is_number_integer() ? widget(id.get<long long>()) : nullptr;
    if (!target || !layer_of(target))
        return Json{{"stale", true}};
    const Json value = args.contains("value") ? args["value"] : Json(nullptr);
    context([&] {
        if (type == "tap")
            return tap(target, args);
        if (type == "value") {
            auto* slider = qobject_cast<QAbstractSlider*>(target);
            if (!slider || !is_number(value))
                throw UIError("bad_args", "value is for a slider, and a number");
            if (!slider->isEnabled())
                return;
            // Clamped before rounding, which keeps the cast to int in range: on a slider from 0 to
            // 10, 7.6 gives 8 and 25 gives 10.
            const double wanted = std::clamp(value.get<double>(), double(slider->minimum()), double(slider->maximum()));
            slider->setValue(static_cast<int>(std::lround(wanted)));
            return;
        }
        // A multi-line field is a QPlainTextEdit and so is refused here, although the tree shows
        // it as an input.
        auto* edit = qobject_cast<QLineEdit*>(target);
        if (!edit)
            throw UIError("bad_args", type + " is for a text field");
        if (type == "text") {
            if (!value.is_string())
                throw UIError("bad_args", "value must be the text");
            if (!edit->isEnabled() || edit->isReadOnly())
                return;
            const QString text = QString::fromStdString(value.get<std::string>());
            edit->setText(text);
            // setText() emits textChanged but not textEdited, so handlers that wait for typing
            // would miss the change without this.
            emit edit->textEdited(text);
        } else if (type == "validate") {
            // The two signals come in the order in which QLineEdit emits them for the Enter key.
            emit edit->returnPressed();
            emit edit->editingFinished();
        } else {
            // the field is no longer the PC's focus: what leaving it sets off runs
            QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
            QApplication::sendEvent(edit, &out);
        }
    });
    return Json::object();
}

// Plays a click as real mouse events, so that the widget's own handling runs. The coordinates are
// the widget's own and default to its middle. The widget must lie in a layer, which event() has
// checked.
void UIWindow::tap(QWidget* widget_, const Json& args)
{
    gui::Popup* layer = layer_of(widget_);
    // The client does not learn the scroll position, so it may tap what is scrolled out of sight
    // here. Without this step the search by position below would find another widget.
    for (QWidget* at = widget_->parentWidget(); at && at != layer; at = at->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(at))
            scroll->ensureWidgetVisible(widget_, 0, 0);
    // Qt's widget ends at its last pixel, one before its width
    const auto along = [](const Json& given, int extent) {
        // For a width of 100, an x of 120 gives 99 and a missing one 50. The inner max keeps the
        // upper bound from falling below 0 for a widget without width.
        return given.is_number() ? std::clamp(given.get<double>(), 0.0, std::max(extent - 1.0, 0.0)) : extent / 2.0;
    };
    const QPointF local(along(args.contains("x") ? args["x"] : Json(nullptr), widget_->width()),
                        along(args.contains("y") ? args["y"] : Json(nullptr), widget_->height()));
    // the press goes where Qt would send it: the deepest widget at that place
    // of the widget's own layer
    const QPointF in_layer = widget_->mapTo(layer, local);
    QWidget* receiver = layer->childAt(in_layer.toPoint());
    // If another widget covers the spot, or there is none, the event goes to the widget the client
    // named and not to a stranger.
    if (!receiver || !(receiver == widget_ || widget_->isAncestorOf(receiver)))
        receiver = widget_;
    const QPointF at = receiver->mapFrom(layer, in_layer);
    const QPointF global = receiver->mapToGlobal(at);
    const bool twice = args.contains("double") && remote_protocol::truthy(args["double"]);
    // The press may destroy the receiver, for instance by closing its dialog; the release is then
    // left out.
    const QPointer<QWidget> alive(receiver);
    const auto send = [&](QEvent::Type kind, Qt::MouseButtons buttons) {
        if (!alive)
            return;
        QMouseEvent mouse(kind, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(alive, &mouse);
    };
    // In a double tap, the double-click event takes the place of the press. `buttons` is the state
    // after the event, hence none for the release.
    send(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

// ---- the part

RemoteUI::RemoteUI(remote_window::RemoteWindow& window, SessionContext session_context, Send send)
    : window_(window), session_context_(std::move(session_context)), send_(std::move(send)),
      alive_(std::make_unique<QObject>())
{
    install();
}

// The windows are dropped while the members they call back into still exist.
RemoteUI::~RemoteUI() { stop(); }

// The entries hold `this`, so the table must not be used after this object is gone.
remote_parts::Table<remote_parts::ClientMethod> RemoteUI::commands()
{
    return {{"ui.open", [this](const ClientPtr& c, const Json& a) { return open(c, a); }},
            {"ui.event", [this](const ClientPtr& c, const Json& a) { return event(c, a); }},
            {"ui.viewport", [this](const ClientPtr& c, const Json& a) { return viewport(c, a); }},
            {"ui.close", [this](const ClientPtr& c, const Json& a) { return close(c, a); }}};
}

// A missing or null viewport gives the default one. Otherwise both sides must be finite numbers;
// too small or too large ones are clamped and not refused.
Viewport RemoteUI::viewport_of(const Json& args)
{
    const Json given = args.contains("viewport") ? args["viewport"] : Json(nullptr);
    if (given.is_null())
        return {};
    const auto axis = [&](const char* key) {
        if (!given.is_object() || !given.contains(key) || !given[key].is_number())
            throw UIError("bad_args", "viewport must be {width, height} in px");
        const double value = given[key].get<double>();
        if (!std::isfinite(value))
            throw UIError("bad_args", "viewport must be {width, height} in px");
        return std::clamp(value, MIN_VIEWPORT, MAX_VIEWPORT);
    };
    const double width = axis("width");
    return {width, axis("height")};
}

// A window held by another client gets the same answer as one that does not exist or has closed,
// so a client reaches only its own. A number that is no integer is treated as unknown.
std::shared_ptr<UIWindow> RemoteUI::get(const ClientPtr& client, const Json& args) const
{
    const Json number = args.contains("window") ? args["window"] : Json(nullptr);
    const auto found = number.is_number_integer() ? windows_.find(number.get<long long>()) : windows_.end();
    if (found == windows_.end() || found->second->client != client || found->second->closed)
        throw UIError("unavailable", "That dialog is not open any more.");
    return found->second;
}

// There is one live settings dialog for the PC and all tablets. If it is open already, it is
// either taken over by the same client or device, or the call is refused with the text for where
// it is open.
Json RemoteUI::open(const ClientPtr& client, const Json& args)
{
    const Json dialog = args.contains("dialog") ? args["dialog"] : Json(nullptr);
    if (!dialog.is_string() || dialog.get<std::string>() != DIALOGS[0])
        throw UIError("bad_args", std::string("dialog must be one of ") + DIALOGS[0]);
    const Viewport wanted = viewport_of(args);
    const LiveDialog where = live_dialog();
    if (where.popup) {
        UIWindow* held = where.window;
        const auto device = device_of(client);
        // The check that `device` holds a value matters: two clients without a device would
        // otherwise compare as equal.
        if (held && (held->client == client || (held->orphaned && device && device_of(held->client) == device))) {
            held->adopt(client);
            held->set_viewport(wanted);
            const auto shared = held->shared_from_this();
            schedule_flush(shared);
            return Json{{"window", held->number}};
        }
        throw UIError("unavailable", *live_dialog_refusal());
    }
    const long long number = next_number_++;
    // Messages go through sent() and not straight to `send_`, so that a window that reports its
    // end also leaves `windows_`.
    auto ui_window = std::make_shared<UIWindow>(
        number, client, wanted, session_context_,
        [this](const ClientPtr& to, const Json& message) { sent(to, message); });
    // Entered before the dialog opens, so that a close during the opening finds it and removes it.
    // The local shared pointer keeps the window alive through that.
    windows_[number] = ui_window;
    // a window whose dialog did not open goes at once, whatever went wrong
    try {
        ui_window->context([this] { window_.open_live_settings_dialog(); });
    } catch (...) {
        ui_window->drop();
        windows_.erase(number);
        throw;
    }
    // Opening can end without an exception and still leave no popup; the client then gets an
    // error, not the number of an empty window.
    if (ui_window->layers().empty()) {
        ui_window->drop();
        windows_.erase(number);
        throw UIError("unavailable", "The dialog could not be opened.");
    }
    schedule_flush(ui_window);
    run_flushes();
    return Json{{"window", number}};
}

// The shared pointer from get() keeps the window alive if the event closes the dialog and sent()
// removes it. The flush shows the result sooner than the regular interval might; after an error
// none is scheduled.
Json RemoteUI::event(const ClientPtr& client, const Json& args)
{
    const auto ui_window = get(client, args);
    Json result = ui_window->event(args);
    schedule_flush(ui_window);
    return result;
}

Json RemoteUI::viewport(const ClientPtr& client, const Json& args)
{
    const auto ui_window = get(client, args);
    ui_window->set_viewport(viewport_of(args));
    schedule_flush(ui_window);
    return Json::object();
}

// Asks and does not force: a dialog with several popups goes back by one, and the window leaves
// `windows_` only when its last popup has gone.
Json RemoteUI::close(const ClientPtr& client, const Json& args)
{
    const auto ui_window = get(client, args);
    ui_window->back();
    schedule_flush(ui_window);
    return Json::object();
}

// The erase may release the last reference to the very window that is sending, so it comes last.
void RemoteUI::sent(const ClientPtr& client, const Json& message)
{
    send_(client, message);
    if (message.value("kind", "") == "ui_closed")
        windows_.erase(message["window"].get<long long>());
}

// Holds the window weakly and checks it again when the time comes, as it may have closed by then.
// Several flushes may be waiting for one window; those that find no change send nothing.
void RemoteUI::schedule_flush(const std::shared_ptr<UIWindow>& ui_window)
{
    Clock::instance().schedule_once(
        [weak = std::weak_ptr<UIWindow>(ui_window)](double) {
            if (const auto window = weak.lock(); window && !window->closed)
                window->flush();
        },
        EVENT_FLUSH_SECONDS, alive_.get());
}

// One interval serves all windows and picks up changes that no input of the client caused. Calling
// this while it runs does nothing.
void RemoteUI::run_flushes()
{
    if (flush_event_.is_pending())
        return;
    flush_event_ = Clock::instance().schedule_interval([this](double) { flush_all(); }, FLUSH_SECONDS, alive_.get());
}

void RemoteUI::flush_all()
{
    // A flush can run handlers that close a window and so change `windows_`; the loop goes over a
    // copy, whose shared pointers keep each window alive. For the same reason `closed` is checked
    // right before each flush.
    std::vector<std::shared_ptr<UIWindow>> open;
    for (const auto& [number, window] : windows_)
        open.push_back(window);
    for (const auto& window : open)
        if (!window->closed)
            window->flush();
    // The interval ends itself once no window is left; open() and client_joined() start it again.
    // Orphaned windows are still in the map and keep it going.
    if (windows_.empty()) {
        flush_event_.cancel();
        flush_event_ = {};
    }
}

// Gives a device that connects anew the windows of its earlier connection, whether that one has
// left or is still there.
void RemoteUI::client_joined(const ClientPtr& client)
{
    const auto device = device_of(client);
    if (!device)
        return;
    bool adopted = false;
    for (const auto& [number, window] : windows_) {
        if (window->client == client || window->closed || device_of(window->client) != device)
            continue;
        // Sent with `send_` and not through sent(), which would erase the window from the map that
        // this loop is walking. The old connection is told it has closed, while the window lives
        // on with the new one.
        if (!window->orphaned)
            send_(window->client, Json{{"kind", "ui_closed"}, {"window", number}});
        window->adopt(client);
        schedule_flush(window);
        adopted = true;
    }
    if (adopted)
        run_flushes();
}

void RemoteUI::client_left(const ClientPtr& client)
{
    // Collected first, because dropping a window erases it from `windows_`.
    std::vector<std::shared_ptr<UIWindow>> held;
    for (const auto& [number, window] : windows_)
        if (window->client == client)
            held.push_back(window);
    for (const auto& window : held) {
        // Without a device no later connection could be matched to the window, so it does not
        // wait.
        if (!device_of(client)) {
            window->drop();
            windows_.erase(window->number);
            continue;
        }
        window->orphaned = true;
        Clock::instance().schedule_once([this, weak = std::weak_ptr<UIWindow>(window),
                                         client](double) { expire(weak, client); },
                                        GRACE_SECONDS, alive_.get());
    }
}

// Drops the window only if it still waits for the very client whose leaving started this timer. If
// client A left, B took over and then left too, A's timer finds B as the client and does nothing;
// B's own timer decides.
void RemoteUI::expire(const std::weak_ptr<UIWindow>& weak, const ClientPtr& client)
{
    const auto window = weak.lock();
    if (!window || !window->orphaned || window->client != client)
        return;
    const auto found = windows_.find(window->number);
    if (found == windows_.end() || found->second != window)
        return;
    window->drop();
    windows_.erase(found);
}

void RemoteUI::stop()
{
    // Moved out first, so that code run by the drops finds no windows here. A second call, as from
    // the destructor after an explicit stop, has nothing left to drop.
    const auto held = std::move(windows_);
    windows_.clear();
    for (const auto& [number, window] : held)
        window->drop();
    flush_event_.cancel();
    flush_event_ = {};
}

} // namespace remote_ui
