// What the import and option popups share: the popup over 0.9 of its window
// that a press outside does not close, and the grey rows of their forms.
#pragma once

#include "ui/gui_popup.h"

#include <QString>

class QLayout;
class QWidget;

namespace import_popup_frame {

// Opens content in host (else the default host) at 0.9 of the window's size.
gui::Popup* open_popup(const QString& title, QWidget* content, gui::PopupHost* host);

// A row of `height` dp on the grey background holding layout, 5 dp padding.
QWidget* grey_row(QLayout* layout, int height);

} // namespace import_popup_frame
