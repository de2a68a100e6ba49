// The option popup of the four FM methods (FM 100 kHz, FM 50 kHz, FM OIRT,
// NOAA): time per line, FFT samples per minute and default contrast; the
// title names the method. GUI thread.
#pragma once

#include "panels/import_option_popup.h"

#include <functional>
#include <string>

namespace import_dialog_ffm {

class ImportDialogFFM : public import_option_popup::ImportOptionPopup {
    Q_OBJECT
public:
    ImportDialogFFM(const std::string& import_method, import_option_popup::Value& parameters,
                    std::function<void(const std::string&)> close_callback);
};

// Opens the popup on the method's parameter record (edited in place, which
// must outlive the popup); dialog_closed_callback runs after a successful
// Save, once the popup has closed.
void show_dialog(const std::string& import_method, import_option_popup::Value& parameters,
                 std::function<void()> dialog_closed_callback, gui::PopupHost* host = nullptr);

// The popup opened last, while it exists.
gui::Popup* open_popup();

} // namespace import_dialog_ffm
