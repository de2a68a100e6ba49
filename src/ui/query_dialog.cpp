#include "ui/query_dialog.h"

#include "runtime/clock.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "base/message_routing.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace query_dialog {

namespace {

// Room the popup's frame and the label keep beside a line of text.
constexpr int TEXT_MARGIN = 48;

int line_count(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

// True when the message went to the recipient in effect (a tablet); a
// question then counts as answered with its cancel choice, on the next frame.
bool told_elsewhere(const std::string& title, const std::string& text, const Callback& cancel_callback = {})
{
    if (!message_routing::tell(title, text))
        return false;
    if (cancel_callback)
        Clock::instance().schedule_once([cancel_callback](double) { cancel_callback(); }, 0.0);
    return true;
}

// The width the parent's layout needs at least, in device pixels, or the
// number its "minimum_width" property holds when it has one (the main
// window's fixed minimum, which presentation mode does not change).
double minimum_width_of(const QWidget* parent)
{
    const QVariant fixed = parent->property("minimum_width");
    if (fixed.isValid())
        return fixed.toDouble();
    return parent->minimumWidth() * parent->devicePixelRatioF();
}

// The text broken into lines no wider than `width`: at spaces where it can;
// a word wider than a line (a long path) after a separator in its second
// half that fits, or where it has to.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) {
        QString line;
        for (QString word : paragraph.split(' ')) {
            const QString joined = line.isEmpty() ? word : line + ' ' + word;
            if (metrics.horizontalAdvance(joined) <= width) {
                line = joined;
                continue;
            }
            if (!line.isEmpty())
                lines.push_back(line);
            while (word.size() > 1 && metrics.horizontalAdvance(word) > width) {
                qsizetype fits = word.size() - 1;
                while (fits > 1 && metrics.horizontalAdvance(word.left(fits)) > width)
                    --fits;
                qsizetype cut = fits;
                for (qsizetype i = fits; i > fits / 2; --i)
                    if (QStringLiteral("/\\_-.").contains(word[i - 1])) {
                        cut = i;
                        break;
                    }
                lines.push_back(word.left(cut));
                word = word.mid(cut);
            }
            line = word;
        }
        lines.push_back(line);
    }
    return lines.join('\n');
}

} // namespace

MessageText::MessageText(const QString& text, int width) : QLabel(text)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    shown_ = wrapped(text, fontMetrics(), width);
}

void MessageText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter, shown_);
}

int label_height(const std::string& text) { return line_count(text) * 25 + 20; }

int popup_height(const std::string& text, int buttons) { return 120 + line_count(text) * 25 + 40 * buttons; }

int popup_width(double parent_width_px, double px_per_dp, double parent_minimum_width)
{
    return static_cast<int>(std::max(parent_width_px / px_per_dp / 2.0, parent_minimum_width * 0.9));
}

QueryDialog& pc_builder()
{
    // kept for the life of the program, never destroyed
    static auto* builder = new QueryDialog;
    return *builder;
}

void set_parent(QWidget* parent) { pc_builder().set_parent(parent); }

namespace {
std::function<QueryDialog*()> g_capture_hook;

QueryDialog* captured() { return g_capture_hook ? g_capture_hook() : nullptr; }
} // namespace

void set_capture_hook(std::function<QueryDialog*()> hook) { g_capture_hook = std::move(hook); }

void dialog_ok(const std::string& title, const std::string& text, Callback ok_action)
{
    if (QueryDialog* tablet = captured())
        return tablet->message_box(title, text, "OK", std::move(ok_action));
    if (told_elsewhere(title, text))
        return;
    pc_builder().message_box(title, text, "OK", std::move(ok_action));
}

void dialog_cancel(const std::string& title, const std::string& text)
{
    if (QueryDialog* tablet = captured())
        return tablet->message_box(title, text, "Cancel");
    if (told_elsewhere(title, text))
        return;
    pc_builder().message_box(title, text, "Cancel");
}

void dialog_choice2(const std::string& title, const std::string& text, Action cancel_action, Action agree_action)
{
    QueryDialog* builder = captured();
    if (!builder && told_elsewhere(title, text, cancel_action.callback))
        return;
    (builder ? *builder : pc_builder()).message_box(title, text, cancel_action.text, std::move(cancel_action.callback), agree_action.text,
                             std::move(agree_action.callback));
}

void dialog_choice3(const std::string& title, const std::string& text, Action cancel_action, Action action1,
                    Action action2)
{
    QueryDialog* builder = captured();
    if (!builder && told_elsewhere(title, text, cancel_action.callback))
        return;
    (builder ? *builder : pc_builder()).message_box(title, text, cancel_action.text, std::move(cancel_action.callback), action1.text,
                             std::move(action1.callback), action2.text, std::move(action2.callback), action2.close);
}

// Content of a box: Escape answers it with its bottom button.
class BoxContent : public QWidget, public gui::CloseRequestHandler {
public:
    explicit BoxContent(std::function<void()> on_escape) : on_escape_(std::move(on_escape)) {}
    void ostrela_close_request() override { on_escape_(); }

private:
    std::function<void()> on_escape_;
};

QueryDialog::QueryDialog() : alive_(std::make_unique<QObject>()) {}

QueryDialog::~QueryDialog() = default;

void QueryDialog::set_parent(QWidget* parent)
{
    if (!parent_)
        parent_ = parent;
}

void QueryDialog::message_box(const std::string& title, const std::string& text, const std::string& button1_text,
                              Callback callback1, std::optional<std::string> button2_text, Callback callback2,
                              std::optional<std::string> button3_text, Callback callback3, bool close3)
{
    auto record = std::make_shared<MessageBoxRecord>();
    record->title = title;
    record->text = text;
    record->button1_text = button1_text;
    record->callback1 = std::move(callback1);
    record->button2_text = std::move(button2_text);
    record->callback2 = std::move(callback2);
    record->button3_text = std::move(button3_text);
    record->callback3 = std::move(callback3);
    record->close_action3 = close3;
    if (message_box_open_) {
        message_box_stack_.push_back(std::move(record));
        return;
    }
    show(std::move(record));
}

void QueryDialog::show(std::shared_ptr<MessageBoxRecord> record)
{
    gui::PopupHost* host = gui::PopupHost::of(parent_);
    if (!host)
        throw std::logic_error("message box without a window to show it in");
    // Without a parent of its own the box is sized by the window it opens in.
    QWidget* sizer = parent_ ? parent_.data() : host->window();

    const QPointer<QObject> alive(alive_.get());  // the builder may go before its box
    auto* content = new BoxContent([this, record, alive] {
        if (alive)
            message_box_action(record, Slot::one);
    });
    auto* box = gui::vbox(content);
    const int buttons = 1 + (record->button2_text ? 1 : 0) + (record->button3_text ? 1 : 0);
    const double ratio = sizer->devicePixelRatioF();
    const int width = std::min({popup_width(sizer->width() * ratio, ratio, minimum_width_of(sizer)),
                                sizer->width(), host->window()->width()});
    // every line within the box: long lines and paths are broken, not cut
    auto* label = new MessageText(QString::fromStdString(record->text), width - gui::dp(TEXT_MARGIN));
    const std::string text = label->shown_text().toStdString();
    gui::add_fixed_height(box, label, gui::dp(label_height(text)));
    gui::add_space(box, gui::dp(20));
    auto add_button = [&](const std::string& text, auto handler) {
        auto* button = gui::add_fixed_height(box, new QPushButton(QString::fromStdString(text)), gui::dp(40));
        QObject::connect(button, &QPushButton::clicked, alive_.get(), handler);
    };
    if (record->button3_text) {
        if (record->close_action3)
            add_button(*record->button3_text, [this, record] { message_box_action(record, Slot::three); });
        else
            add_button(*record->button3_text, [this, record] { message_box_action_noclose(record); });
    }
    if (record->button2_text)
        add_button(*record->button2_text, [this, record] { message_box_action(record, Slot::two); });
    add_button(record->button1_text, [this, record] { message_box_action(record, Slot::one); });

    const QSize size(width, gui::dp(popup_height(text, buttons)));
    auto* popup = gui::modal_popup(QString::fromStdString(record->title), content, size);
    // closed by anything but a button (a tablet's back action, its window
    // going): answered like the bottom button, so the waiting boxes follow
    popup->set_on_dismiss([this, record, alive] {
        if (alive)
            release(record, Slot::one);
        return false;
    });
    QObject::connect(popup, &QObject::destroyed, alive_.get(), [this, record] { release(record, Slot::one); });
    record->popup = popup;
    record->open = true;
    popup->open(host);
    message_box_open_ = true;
}

void QueryDialog::release(const std::shared_ptr<MessageBoxRecord>& record, Slot slot)
{
    if (!record->open)
        return;
    record->open = false;
    record->popup = nullptr;
    message_box_open_ = false;
    Clock::instance().schedule_once([this, record, slot](double) { message_box_action2(record, slot); }, kActionDelay,
                                    alive_.get());
}

void QueryDialog::message_box_action(const std::shared_ptr<MessageBoxRecord>& record, Slot slot)
{
    if (!record->open)
        return; // already closing
    QPointer<gui::Popup> popup = record->popup;
    release(record, slot);
    if (popup)
        popup->dismiss();
}

void QueryDialog::message_box_action_noclose(const std::shared_ptr<MessageBoxRecord>& record)
{
    if (record->open && record->callback3)
        record->callback3();
}

void QueryDialog::message_box_action2(const std::shared_ptr<MessageBoxRecord>& record, Slot slot)
{
    const Callback& callback = slot == Slot::one ? record->callback1
                               : slot == Slot::two ? record->callback2
                                                   : record->callback3;
    if (callback)
        callback();
    if (message_box_stack_.empty())
        return;
    auto next = std::move(message_box_stack_.front());
    message_box_stack_.pop_front();
    message_box(next->title, next->text, next->button1_text, next->callback1, next->button2_text, next->callback2,
                next->button3_text, next->callback3, next->close_action3);
}

} // namespace query_dialog
