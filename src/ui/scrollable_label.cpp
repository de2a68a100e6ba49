/*
 * Reports only the sign of a vertical wheel turn, so an angle of 240 gives 1 as 120 does.
 */
#include "ui/scrollable_label.h"

#include <QWheelEvent>

namespace scrollable_label {

ScrollableLabel::ScrollableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void ScrollableLabel::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    if (dy == 0) {
        QLabel::wheelEvent(event); // sideways notches are not the label's
        return;
    }
    emit on_scroll(dy > 0 ? 1 : -1);
    // Accepted, so a scroll area around it stays still.
    event->accept();
}

} // namespace scrollable_label
