/*
 * Takes a code one character per field, the fields being chained through next_instance. Typed,
 * pasted and input-method text goes from the line edit to its parent field, which looks for the
 * first character found in its items, shows it and hands the remainder down the chain. Pasting and
 * deleting first put the field back on its first item. The step buttons skip that path and move
 * the value round the item list. Line edit and buttons find their field through the widget parent,
 * so they must stay its direct children.
 */
#include "panels/log_widget_sinpo.h"

#include "logbook/log_input.h"
#include "runtime/clock.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace log_widget {

// ---- NumberTextInput

NumberTextInput::NumberTextInput(QWidget* parent) : QLineEdit(parent)
{
    // a paste from the menu would bypass the owner
    setContextMenuPolicy(Qt::NoContextMenu);
}

NumberInput* NumberTextInput::_owner() const { return qobject_cast<NumberInput*>(parentWidget()); }

void NumberTextInput::reset_to_first()
{
    // No null test: the event handlers check the owner before coming here. The items must not be
    // empty, as front() needs an element.
    NumberInput* owner = _owner();
    owner->set_text(owner->items.front());
    selectAll();
}

void NumberTextInput::paste_from(bool selection_clipboard)
{
    const QString pasted =
        QApplication::clipboard()->text(selection_clipboard ? QClipboard::Selection : QClipboard::Clipboard);
    // Because of the reset, a paste without an accepted character leaves the first item, while
    // typing such a character leaves the old value.
    reset_to_first();
    _owner()->enter_characters(pasted);
}

void NumberTextInput::keyPressEvent(QKeyEvent* event)
{
    if (!_owner()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste_from(false);
        return;
    }
    if (event->matches(QKeySequence::Cut) || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // Copied before the reset replaces the selection. The test is repeated because a plain
        // Backspace or Delete shares this branch and must leave the clipboard alone.
        if (event->matches(QKeySequence::Cut))
            QApplication::clipboard()->setText(selectedText());
        reset_to_first();
        return;
    }
    const QString text = event->text();
    // all_of is true for an empty text, so keys that produce none need the separate test.
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    if (printable && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        _owner()->enter_characters(text);
        return;
    }
    // moving, selecting, copying, undo and redo as any line edit
    QLineEdit::keyPressEvent(event);
}

void NumberTextInput::inputMethodEvent(QInputMethodEvent* event)
{
    if (!_owner()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // Text still being composed is not shown; the line edit gets neither it nor the committed
    // text.
    if (!event->commitString().isEmpty())
        _owner()->enter_characters(event->commitString());
    event->accept();
}

void NumberTextInput::mouseReleaseEvent(QMouseEvent* event)
{
    if (_owner() && event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        paste_from(true);
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void NumberTextInput::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (NumberInput* owner = _owner())
        owner->on_focus(this);
}

// ---- ClickableLabel

ClickableLabel::ClickableLabel(const QString& sign, int value, QWidget* parent)
    : QLabel(sign, parent), value(value)
{
    setAlignment(Qt::AlignCenter);
    setStyleSheet("color: white;");
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    // Once a press has stepped the value, further presses go to QLabel until a release clears the
    // flag.
    if (!own_touch_down) {
        own_touch_down = rect().contains(event->position().toPoint());
        if (*own_touch_down) {
            if (auto* field = qobject_cast<NumberInput*>(parentWidget()))
                field->on_change(value);
            event->accept();
            return;
        }
    }
    QLabel::mousePressEvent(event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    own_touch_down.reset();
    QLabel::mouseReleaseEvent(event);
}

void ClickableLabel::paintEvent(QPaintEvent* event)
{
    {
        // This painter must end before QLabel opens its own on the same widget, hence the inner
        // scope.
        QPainter painter(this);
        painter.fillRect(rect(), bg_color);
    }
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor::fromRgbF(0.5, 0.5, 0.5, 1));
    // the outline one pixel down for "+", one up for "-"
    const QRect outline(0, value > 0 ? 1 : -1, width() - 1, height() - 2);
    // At height 20 the lines lie at y 1 and 19 for "+", and at -1 and 17 for "-", whose top line
    // falls outside the widget.
    painter.drawRect(outline);
}

// ---- NumberInput

NumberInput::NumberInput(QWidget* parent) : QWidget(parent)
{
    items.assign(log_input::SINPO_VALUES.begin(), log_input::SINPO_VALUES.end());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    ti_text_ = new NumberTextInput(this);
    ti_text_->setObjectName("ti_text");
    ti_text_->setText(QString::fromStdString(text));
    row->addWidget(ti_text_, 2);
    // the step buttons are this field's children, in a column of the layout
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    plus_ = new ClickableLabel("+", 1, this);
    minus_ = new ClickableLabel("-", -1, this);
    plus_->setObjectName("plus");
    minus_->setObjectName("minus");
    column->addWidget(plus_);
    column->addWidget(minus_);
    row->addLayout(column, 1);
}

void NumberInput::set_next_instance(NumberInput* next) { next_instance = next; }

void NumberInput::set_input_focus()
{
    ti_text_->setFocus(Qt::OtherFocusReason);
    ti_text_->selectAll();
}

void NumberInput::on_focus(NumberTextInput* instance)
{
    // A mouse click sets the cursor after the focus arrives, which would undo a selection made at
    // once.
    Clock::instance().schedule_once(
        [instance](double) {
            if (instance->hasFocus())
                instance->selectAll();
        },
        0.1, instance);
}

void NumberInput::enter_characters(const QString& substring)
{
    // UTF-32 makes each code point one element, so none is split into surrogates.
    const std::u32string characters = substring.toStdU32String();
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string character = QString::fromUcs4(&characters[i], 1).toStdString();
        if (std::find(items.begin(), items.end(), character) == items.end())
            continue;
        set_text(character);
        if (!next_instance)
            return;
        next_instance->set_input_focus();
        // With 4 and 5 among the items but no blank, "5 4" sets 5 here and passes " 4" on; the
        // next field skips the blank and takes 4. The last field drops what is left.
        const QString rest = QString::fromStdU32String(characters.substr(i + 1));
        if (!rest.isEmpty())
            next_instance->enter_characters(rest);
        return;
    }
}

void NumberInput::on_change(int value)
{
    // Looked up from the shown text, since entering characters does not update choice. An unknown
    // text counts as index 0.
    const auto at = std::find(items.begin(), items.end(), get_text());
    choice = at == items.end() ? 0 : static_cast<int>(at - items.begin());
    const int count = static_cast<int>(items.size());
    // The remainder of a negative number is negative in C++, so count is added: with 6 items,
    // index 0 and step -1 give -1, then 5, the last item.
    choice = ((choice + value) % count + count) % count;
    set_text(items[static_cast<std::size_t>(choice)]);
}

std::string NumberInput::get_text() const { return ti_text_->text().trimmed().toStdString(); }

void NumberInput::set_text(const std::string& new_text)
{
    text = new_text;
    ti_text_->setText(QString::fromStdString(new_text));
}

} // namespace log_widget
