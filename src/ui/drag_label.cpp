/*
 * Converts floating panel positions between Qt's top-left coordinates and the stored bottom-left
 * ones with y upwards, and lets a label drag its parent. A press records where the cursor and the
 * parent stand; a move during the drag adds the cursor's way since then and gives the result to
 * the handler, or moves the parent when there is none. Release ends the drag.
 */
#include "ui/drag_label.h"

#include "base/preferences.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace drag_label {

QPoint floating_top_left(const QWidget* window, QSize size, double x, double y)
{
    const double pw = window ? window->width() : 0;
    const double ph = window ? window->height() : 0;
    // The max comes last, so that a panel too big for the window lands at 0. In an 800 x 600
    // window a 200 x 100 panel asked for at (700, 550) is held at (585, 470), and its top is 600 -
    // 470 - 100 = 30.
    x = std::max(0.0, std::min(pw - size.width() - 15, x));
    y = std::max(0.0, std::min(ph - size.height() - 30, y));
    return {int(std::trunc(x)), int(ph) - int(std::trunc(y)) - size.height()};
}

QPointF floating_pos_up(const QWidget* window, const QWidget* panel)
{
    const double h = window ? window->height() : 0;
    return {double(panel->x()), h - panel->y() - panel->height()};
}

QPointF stored_floating_pos(std::string_view module)
{
    using Value = preferences::Value;
    // Array and size are tested before the entries are indexed; the conversions below rely on two
    // numbers.
    const auto stored = preferences::get_pref_checked(module, "window_pos", [](const Value& v) {
        const auto finite = [](const Value& n) { return n.is_number() && std::isfinite(n.get<double>()); };
        return v.is_array() && v.size() == 2 && finite(v[0]) && finite(v[1]);
    });
    return {stored[0].get<double>(), stored[1].get<double>()};
}

void store_floating_pos(std::string_view module, QPointF pos)
{
    preferences::set_pref(module, "window_pos", preferences::Value::array({int(pos.x()), int(pos.y())}));
}

DragLabel::DragLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }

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
    // Accepting keeps the press from going on to the parent.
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
