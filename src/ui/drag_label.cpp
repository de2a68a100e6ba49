#include "ui/drag_label.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace drag_label {

DragLabel::DragLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void DragLabel::start(QPointF global_position)
{
    dragging_ = true;
    cursor_pos_start_ = global_position;
    widget_pos_start_ = parentWidget() ? QPointF(parentWidget()->pos()) : QPointF();
}

void DragLabel::mousePressEvent(QMouseEvent* event)
{
    dragging_ = rect().contains(event->position().toPoint());
    if (!dragging_) {
        QLabel::mousePressEvent(event);
        return;
    }
    start(event->globalPosition());
    event->accept();
}

void DragLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // reckoned from the press, so a panel held at an edge catches up again
    const QPointF pos = widget_pos_start_ + (event->globalPosition() - cursor_pos_start_);
    if (set_pos_)
        set_pos_(pos);
    else if (parentWidget())
        parentWidget()->move(pos.toPoint());
    event->accept();
}

void DragLabel::mouseReleaseEvent(QMouseEvent* event)
{
    dragging_ = false;
    QLabel::mouseReleaseEvent(event);
}

void DragLabel::wheelEvent(QWheelEvent* event)
{
    start(event->globalPosition());
    event->accept();
}

} // namespace drag_label
