#include "ui/query_dialog.h"

#include "base/keyed_hash.h"
#include "runtime/clock.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "base/message_routing.h"
#include "base/user_text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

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

bool is_path_separator(QChar c)
{
    return c == u'/' || c == u'\\' || c == u'_' || c == u'-' || c == u'.';
}

// Breaks a text into lines no wider than `width`: at spaces where it can; a
// word wider than a line (a long path) after a separator in its second half
// that fits, or where it has to. A line's end is found by a running sum of
// its characters' advances and confirmed by measuring the line once
// (kerning and shaping may make it wider), so the work is in proportion to
// the lines made, however long the text and its words.
class LineBreaker {
public:
    LineBreaker(const QString& text, const QFontMetrics& metrics, int width)
        : text_(text), metrics_(metrics), metrics_f_(metrics), width_(width)
    {
    }

    struct Lines {
        QStringList lines;
        std::vector<qsizetype> starts;  // where each line begins in the text
        bool complete = false;          // the text's end reached
    };

    // The lines from `from` on, at most `limit` of them.
    Lines lines(qsizetype from, qsizetype limit)
    {
        Lines out;
        qsizetype at = from;
        while (out.lines.size() < limit) {
            const auto [end, next] = next_line(at);
            out.starts.push_back(at);
            out.lines.push_back(text_.mid(at, end - at));
            if (end == text_.size()) {
                out.complete = true;
                break;
            }
            at = next;
        }
        return out;
    }

private:
    qsizetype char_size(qsizetype at) const
    {
        return text_[at].isHighSurrogate() && at + 1 < text_.size() && text_[at + 1].isLowSurrogate() ? 2 : 1;
    }

    qreal advance(qsizetype at, qsizetype size)
    {
        const char32_t code = size == 2 ? QChar::surrogateToUcs4(text_[at], text_[at + 1]) : text_[at].unicode();
        if (const auto known = advances_.find(code); known != advances_.end())
            return known->second;
        const qreal width =
            size == 2 ? metrics_f_.horizontalAdvance(text_.mid(at, 2)) : metrics_f_.horizontalAdvance(text_[at]);
        advances_.emplace(code, width);
        return width;
    }

    bool fits(qsizetype from, qsizetype to) const
    {
        return metrics_.horizontalAdvance(text_.mid(from, to - from)) <= width_;
    }

    // The end of the line that begins at `from` and where the next begins.
    std::pair<qsizetype, qsizetype> next_line(qsizetype from)
    {
        const qsizetype n = text_.size();
        // a pixel a character at most: zero-width ones make no endless line
        const qsizetype most = from + std::max(width_, 1);
        qsizetype end = from;
        qreal x = 0;
        while (end < n && end < most && text_[end] != u'\n') {
            const qsizetype size = char_size(end);
            const qreal a = advance(end, size);
            if (x + a > width_)
                break;
            x += a;
            end += size;
        }
        if (end > from && !fits(from, end)) {
            qsizetype good = from, bad = end;
            while (bad - good > 1) {
                const qsizetype middle = good + (bad - good) / 2;
                (fits(from, middle) ? good : bad) = middle;
            }
            end = good > from && text_[good].isLowSurrogate() ? good - 1 : good;
        }
        if (end == n)
            return {n, n};
        if (text_[end] == u'\n')
            return {end, end + 1};
        if (end == from) {
            // not even one character fits: it stands alone
            const qsizetype one = from + char_size(from);
            return {one, one};
        }
        if (text_[end] == u' ')
            return {end, end + 1};
        for (qsizetype i = end - 1; i > from; --i)
            if (text_[i] == u' ')
                return {i, i + 1};
        for (qsizetype i = end; i > from + (end - from) / 2; --i)
            if (is_path_separator(text_[i - 1]))
                return {i, i};
        return {end, end};
    }

    const QString& text_;
    QFontMetrics metrics_;
    QFontMetricsF metrics_f_;
    int width_;
    keyed_hash::map<char32_t, qreal> advances_;
};

} // namespace

MessageText::MessageText(const QString& text, int width, int max_lines) : QLabel(text)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    max_lines = std::max(max_lines, 3);
    LineBreaker breaker(text, fontMetrics(), width);
    const auto all = breaker.lines(0, max_lines);
    if (all.complete) {
        shown_ = all.lines.join(u'\n');
        return;
    }
    // the first lines, "…", and the last lines: those of a piece of the
    // text's end, taken twice as long until it gives more lines than shown
    const qsizetype head = (max_lines - 1) / 2;
    const qsizetype tail = max_lines - 1 - head;
    const qsizetype head_end = all.starts[static_cast<std::size_t>(head)];
    qsizetype longest = 1;
    for (const QString& line : all.lines)
        longest = std::max(longest, line.size());
    qsizetype piece = 2 * (tail + 1) * (longest + 1);
    LineBreaker::Lines last;
    while (true) {
        qsizetype from = std::max(head_end, text.size() - piece);
        if (from > head_end && text[from].isLowSurrogate())
            --from;
        last = breaker.lines(from, text.size());
        if (last.lines.size() > tail || from == head_end)
            break;
        piece *= 2;
    }
    QStringList shown = all.lines.first(head);
    shown.push_back(QStringLiteral("\u2026"));
    shown.append(last.lines.last(std::min(tail, last.lines.size())));
    shown_ = shown.join(u'\n');
}

QString MessageText::wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    return LineBreaker(text, metrics, width).lines(0, text.size() + 1).lines.join(u'\n');
}

QSize MessageText::sizeHint() const
{
    return {0, static_cast<int>(shown_.count(u'\n') + 1) * fontMetrics().lineSpacing()};
}

QSize MessageText::minimumSizeHint() const { return sizeHint(); }

void MessageText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QStringList lines = shown_.split(u'\n');
    const QRect area = contentsRect();
    const int step = fontMetrics().lineSpacing();
    int top = area.top() + (area.height() - static_cast<int>(lines.size()) * step) / 2;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRect box(area.left(), top, area.width(), step);
        // marks stacked on a character stay within its own line, never over
        // the lines beside it (the first and the last line may reach the edge)
        const int clip_top = i == 0 ? area.top() : box.top();
        const int clip_bottom = i + 1 == lines.size() ? area.bottom() : box.bottom();
        painter.setClipRect(QRect(QPoint(area.left(), clip_top), QPoint(area.right(), clip_bottom)));
        painter.drawText(box, Qt::AlignCenter, lines[i]);
        top += step;
    }
}

int max_lines(int window_height, int buttons) { return (window_height - 120 - 40 * buttons) / 25; }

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

namespace {

// The PC's builder for a box about to be shown. Where OSTRELA_BOX_LOG names
// a file (the end-to-end tests do), the box is added to it as one line,
// "<title>: <text on one line>", so that a test that meets a box it did not
// expect fails at once with what it says.
QueryDialog& shown_on_pc(const std::string& title, const std::string& text)
{
    static const char* const log = std::getenv("OSTRELA_BOX_LOG");
    if (log && *log) {
        const std::string line = user_text::one_line(title + ": " + text) + "\n";
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            [[maybe_unused]] const auto n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    return pc_builder();
}

}  // namespace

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
    shown_on_pc(title, text).message_box(title, text, "OK", std::move(ok_action));
}

void dialog_cancel(const std::string& title, const std::string& text)
{
    if (QueryDialog* tablet = captured())
        return tablet->message_box(title, text, "Cancel");
    if (told_elsewhere(title, text))
        return;
    shown_on_pc(title, text).message_box(title, text, "Cancel");
}

void dialog_choice2(const std::string& title, const std::string& text, Action cancel_action, Action agree_action)
{
    QueryDialog* builder = captured();
    if (!builder && told_elsewhere(title, text, cancel_action.callback))
        return;
    (builder ? *builder : shown_on_pc(title, text)).message_box(title, text, cancel_action.text, std::move(cancel_action.callback), agree_action.text,
                             std::move(agree_action.callback));
}

void dialog_choice3(const std::string& title, const std::string& text, Action cancel_action, Action action1,
                    Action action2)
{
    QueryDialog* builder = captured();
    if (!builder && told_elsewhere(title, text, cancel_action.callback))
        return;
    (builder ? *builder : shown_on_pc(title, text)).message_box(title, text, cancel_action.text, std::move(cancel_action.callback), action1.text,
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
    // every line within the box: long lines and paths are broken, and a
    // text too long for the window shows its beginning and its end
    auto* label = new MessageText(QString::fromStdString(record->text), width - gui::dp(TEXT_MARGIN),
                                  max_lines(host->window()->height(), buttons));
    const std::string text = label->shown_text().toStdString();
    gui::add_fixed_height(box, label, gui::dp(label_height(text)));
    gui::add_space(box, gui::dp(20));
    auto add_button = [&](const std::string& text, auto handler) {
        auto* button = gui::add_fixed_height(box, new QPushButton(QString::fromStdString(text)), gui::dp(40));
        QObject::connect(button, &QPushButton::clicked, alive_.get(), handler);
        return button;
    };
    if (record->button3_text) {
        if (record->close_action3)
            add_button(*record->button3_text, [this, record] { message_box_action(record, Slot::three); });
        else
            add_button(*record->button3_text, [this, record] { message_box_action_noclose(record); });
    }
    if (record->button2_text)
        add_button(*record->button2_text, [this, record] { message_box_action(record, Slot::two); });
    // the bottom button (the answer Escape gives) has the focus as the box
    // opens: Return takes it
    QPushButton* bottom = add_button(record->button1_text, [this, record] { message_box_action(record, Slot::one); });
    bottom->setDefault(true);
    content->setFocusProxy(bottom);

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
