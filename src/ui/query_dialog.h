// Message boxes: notices and two- or three-way questions, one on screen at a
// time per builder, later requests waiting in order. Nothing here waits for
// the user: answers arrive as callbacks.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gui {
class Popup;
}

namespace query_dialog {

using Callback = std::function<void()>; // empty: no callback

// A button: its text, its callback, and (top button of a three-way question
// only) whether it closes the box; false runs the callback and keeps it open.
struct Action {
    std::string text;
    Callback callback;
    bool close = true;
};

// Seconds between a closing press and its callback (and the next box).
constexpr double kActionDelay = 0.15;

// A notice with one button "OK"; ok_action runs after it is pressed.
void dialog_ok(const std::string& title, const std::string& text, Callback ok_action = {});
// A notice with one button "Cancel".
void dialog_cancel(const std::string& title, const std::string& text);
// A question: agree_action's button above cancel_action's.
void dialog_choice2(const std::string& title, const std::string& text, Action cancel_action, Action agree_action);
// A question: top to bottom action2, action1, cancel_action.
void dialog_choice3(const std::string& title, const std::string& text, Action cancel_action, Action action1,
                    Action action2);
// Gives the PC's message boxes the window that sizes them (the first one
// given is kept).
void set_parent(QWidget* parent);

struct MessageBoxRecord {
    std::string title;
    std::string text;
    std::string button1_text;
    Callback callback1;
    std::optional<std::string> button2_text;
    Callback callback2;
    std::optional<std::string> button3_text;
    Callback callback3;
    bool close_action3 = true;
    QPointer<gui::Popup> popup; // on screen; cleared by the first closing press
    bool open = false;          // shown and not yet answered
};

// A message-box builder. The PC has one for the life of the program.
// Escape, or any other close of a box than by its buttons, counts as a press
// of its bottom button (the cancel choice, or "OK"), so every question gets an
// answer and the waiting boxes follow.
class QueryDialog {
public:
    QueryDialog();
    ~QueryDialog();

    void set_parent(QWidget* parent);
    QWidget* parent() const { return parent_; }

    // Shows the box at once, or queues it while another box is open. An empty
    // optional means no such button.
    void message_box(const std::string& title, const std::string& text, const std::string& button1_text,
                     Callback callback1 = {}, std::optional<std::string> button2_text = {}, Callback callback2 = {},
                     std::optional<std::string> button3_text = {}, Callback callback3 = {}, bool close3 = true);

    bool message_box_open() const { return message_box_open_; }
    size_t waiting() const { return message_box_stack_.size(); }

private:
    enum class Slot { one, two, three };
    void show(std::shared_ptr<MessageBoxRecord> record);
    void message_box_action(const std::shared_ptr<MessageBoxRecord>& record, Slot slot);
    // The box counts as answered with slot; the popup is left as it is.
    void release(const std::shared_ptr<MessageBoxRecord>& record, Slot slot);
    void message_box_action_noclose(const std::shared_ptr<MessageBoxRecord>& record);
    void message_box_action2(const std::shared_ptr<MessageBoxRecord>& record, Slot slot);

    std::deque<std::shared_ptr<MessageBoxRecord>> message_box_stack_;
    bool message_box_open_ = false;
    QPointer<QWidget> parent_;
    std::unique_ptr<QObject> alive_; // receiver of clock events and popup signals
};

// The PC's builder.
QueryDialog& pc_builder();

// The builder of the tablet whose dialog is being worked on, asked before
// every box; none (or no hook) means the PC's. A box it builds opens as a
// popup among that tablet's and is not sent on as a message.
void set_capture_hook(std::function<QueryDialog*()> hook);

// The text of a box: the text it was given (its text()), painted broken
// into lines that fit `width` (at spaces; a long path after a separator, or
// where it has to), at most `max_lines` of them (3 at least): a text that
// needs more shows its first and its last lines with a line "…" between.
// The work is in proportion to the lines shown, not to the text's length.
class MessageText : public QLabel {
public:
    MessageText(const QString& text, int width, int max_lines);
    const QString& shown_text() const { return shown_; }
    // The whole text broken into lines that fit `width`, in time in
    // proportion to its length.
    static QString wrapped(const QString& text, const QFontMetrics& metrics, int width);

    // From the lines shown: the whole text is never laid out.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shown_;
};

// The most lines of text a box with `buttons` buttons has room for in a
// window `window_height` dp high.
int max_lines(int window_height, int buttons);

// Size of a box in dp: the label's height, the popup's height, and its width
// for a parent parent_width_px device pixels wide at px_per_dp device pixels
// per dp whose minimum width is parent_minimum_width (taken as a dp count).
// The box shown is never wider than its window.
int label_height(const std::string& text);
int popup_height(const std::string& text, int buttons);
int popup_width(double parent_width_px, double px_per_dp, double parent_minimum_width);

} // namespace query_dialog
