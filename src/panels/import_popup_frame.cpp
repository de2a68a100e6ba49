/*
 * Opens content as a modal popup sized from the host's window and wraps form layouts in padded
 * rows of fixed height.
 */
#include "panels/import_popup_frame.h"

#include "ui/color_boxlayout.h"
#include "ui/gui_widgets.h"

#include <QBoxLayout>

namespace import_popup_frame {

gui::Popup* open_popup(const QString& title, QWidget* content, gui::PopupHost* host)
{
    gui::PopupHost* target = host ? host : gui::PopupHost::default_host();
    // Without a host or a window, 1000 x 700 is assumed, which makes the popup 900 x 630.
    const QSize window = target && target->window() ? target->window()->size() : QSize(1000, 700);
    auto* popup = gui::modal_popup(title, content, window * 0.9);
    popup->open(target);
    return popup;
}

QWidget* grey_row(QLayout* layout, int height)
{
    auto* row = new color_boxlayout::ColorBoxLayout;
    row->box()->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    // The row takes over layout and the widgets in it.
    row->box()->addLayout(layout);
    row->setFixedHeight(gui::dp(height));
    return row;
}

} // namespace import_popup_frame
