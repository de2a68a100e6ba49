// A label that turns each vertical wheel notch over it into on_scroll(+1)
// (wheel up) or on_scroll(-1) (wheel down).
#pragma once

#include <QLabel>

namespace scrollable_label {

class ScrollableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ScrollableLabel(const QString& text = {}, QWidget* parent = nullptr);

signals:
    void on_scroll(int direction);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace scrollable_label
