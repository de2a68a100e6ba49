// A slider for a cyclic value: under the mouse wheel it wraps from one end
// to one step past the other (180 -> -179 over -180..180).
#pragma once

#include <QSlider>

namespace endless_slider {

class EndlessSlider : public QSlider {
    Q_OBJECT
public:
    explicit EndlessSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // One wheel notch: raise true for a notch that raises the value.
    void notch(bool raise);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace endless_slider
