#include "ui/clickable_toggle_button.h"

#include "ui/clickable_button.h"

#include <QMouseEvent>

namespace clickable_toggle_button {

ClickableToggleButton::ClickableToggleButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setCheckable(true);
}

void ClickableToggleButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && isEnabled() && rect().contains(event->position().toPoint())) {
        event->accept();
        emit on_right_click();
        return;
    }
    clickable_button::forward_as_left(event, [this](QMouseEvent* e) { QPushButton::mousePressEvent(e); });
}

void ClickableToggleButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    clickable_button::forward_as_left(event, [this](QMouseEvent* e) { QPushButton::mouseReleaseEvent(e); });
}

void ClickableToggleButton::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::RightButton) {
        event->accept();
        return;
    }
    clickable_button::forward_as_left(event, [this](QMouseEvent* e) { QPushButton::mouseMoveEvent(e); });
}

} // namespace clickable_toggle_button
