#include "ui/color_label.h"

#include "ui/gui_widgets.h"

#include <QPainter>

namespace color_label {

QColor default_color() { return QColor::fromRgbF(0.42f, 0.42f, 0.42f); }

ColorLabel::ColorLabel(const QString& text, std::optional<QColor> bg_color, QWidget* parent)
    : QLabel(text, parent), bg_color_(bg_color.value_or(default_color()))
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setContentsMargins(gui::dp(5), 0, gui::dp(5), 0);
    setWordWrap(true);
}

void ColorLabel::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.fillRect(rect(), bg_color_);
    }
    QLabel::paintEvent(event);
}

} // namespace color_label
