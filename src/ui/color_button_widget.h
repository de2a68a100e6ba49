// A button shown as a flat colour swatch; presses work as on any button.
#pragma once

#include <QColor>
#include <QPushButton>

namespace color_button_widget {

class ColorButtonWidget : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButtonWidget(QColor color = Qt::black, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    // Repaints the swatch in the new colour.
    void set_color(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace color_button_widget
