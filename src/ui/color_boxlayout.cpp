#include "ui/color_boxlayout.h"

#include <QPainter>

namespace color_boxlayout {

QColor default_color() { return QColor(60, 60, 60); }

ColorBoxLayout::ColorBoxLayout(Qt::Orientation orientation, std::optional<QColor> bg_color, QWidget* parent)
    : QWidget(parent), color_(bg_color.value_or(default_color()))
{
    box_ = new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
}

void ColorBoxLayout::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), color_);
}

} // namespace color_boxlayout
