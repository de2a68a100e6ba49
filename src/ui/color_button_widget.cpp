#include "ui/color_button_widget.h"

#include <QPainter>

namespace color_button_widget {

ColorButtonWidget::ColorButtonWidget(QColor color, QWidget* parent) : QPushButton(parent), color_(color) {}

void ColorButtonWidget::set_color(const QColor& color)
{
    color_ = color;
    update();
}

void ColorButtonWidget::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QPainter(this).fillRect(rect(), color_);
}

} // namespace color_button_widget
