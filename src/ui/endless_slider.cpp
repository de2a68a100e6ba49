#include "ui/endless_slider.h"

#include <QWheelEvent>

#include <algorithm>

namespace endless_slider {

EndlessSlider::EndlessSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void EndlessSlider::notch(bool raise)
{
    const int step = singleStep();
    if (raise && value() == maximum()) {
        setValue(minimum() + step);
    } else if (!raise && value() == minimum()) {
        setValue(maximum() - step);
    } else {
        // a step of 0 moves by a twentieth of the range
        const int move = step > 0 ? step : (maximum() - minimum()) / 20;
        setValue(std::clamp(value() + (raise ? move : -move), minimum(), maximum()));
    }
}

void EndlessSlider::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (!isEnabled() || delta.isNull()) {
        event->ignore();
        return;
    }
    // Qt's sliders rise with the wheel turned up, or a sideways scroll to the left
    notch(delta.y() != 0 ? delta.y() > 0 : delta.x() > 0);
    event->accept();
}

} // namespace endless_slider
