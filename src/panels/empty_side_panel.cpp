/*
 * Sets up a dark panel with a bold title on top and a wrapped, centred text below it.
 */
#include "panels/empty_side_panel.h"

#include "ui/gui_widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace empty_side_panel {

EmptySidePanel::EmptySidePanel(const QString& title, const QString& text, QWidget* parent) : QWidget(parent)
{
    // Without this a plain child widget does not paint its Window colour, and the dark background
    // would not show.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(30, 30, 30));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(gui::dp(8), gui::dp(8), gui::dp(8), gui::dp(8));
    auto* heading = new QLabel(title);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    box->addWidget(heading);
    text_ = new QLabel(text);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    // The stretch gives the text all the remaining height, so it is centred there.
    box->addWidget(text_, 1);
}

} // namespace empty_side_panel
