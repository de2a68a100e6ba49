// The log editor's SINPO digit fields: five NumberInput fields side by side,
// each holding one value of log_input::SINPO_VALUES, filled by typing or
// pasting (an accepted character moves the focus on to the next field) and
// stepped with their "+" and "-" buttons. GUI thread.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace log_widget {

class NumberInput;

// The entry field of one digit field: every way text reaches it ends in its
// owner's enter_characters, Backspace, Delete and cut in the reset to "-".
// Without an owner it is a plain line edit.
class NumberTextInput : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberTextInput(QWidget* parent = nullptr);
    // The NumberInput holding it, or null.
    NumberInput* _owner() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void reset_to_first();
    void paste_from(bool selection_clipboard);
};

// A step button: a press that goes down on it steps its digit field by
// `value` once.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    ClickableLabel(const QString& sign, int value, QWidget* parent = nullptr);

    std::optional<bool> own_touch_down;  // whether the pending press went down here
    int value = 1;
    QColor bg_color{60, 60, 60, 255};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class NumberInput : public QWidget {
    Q_OBJECT
public:
    explicit NumberInput(QWidget* parent = nullptr);

    void set_next_instance(NumberInput* next_instance);
    // The focus and the whole text selected, at once.
    void set_input_focus();
    // The entry field gained the focus: its text is selected 0.1 s later if
    // it still has it.
    void on_focus(NumberTextInput* instance);
    // The first accepted character becomes the value; the focus and the
    // rest go on to the next field. Nothing changes without one.
    void enter_characters(const QString& substring);
    // One step by `value` through the values, round.
    void on_change(int value);
    // The shown text without white space at its ends.
    std::string get_text() const;
    void set_text(const std::string& text);

    NumberTextInput* ti_text() const { return ti_text_; }
    ClickableLabel* plus_button() const { return plus_; }
    ClickableLabel* minus_button() const { return minus_; }

    NumberInput* next_instance = nullptr;
    std::vector<std::string> items;
    int choice = 0;
    std::string text = "-";

private:
    NumberTextInput* ti_text_;
    ClickableLabel* plus_;
    ClickableLabel* minus_;
};

} // namespace log_widget
