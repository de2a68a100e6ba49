/*
 * Opens one shared option form for several import methods: the widget is built from the CARRIER_FM
 * form, and a module-wide Member keeps the popup and the caller's callback.
 */
#include "panels/import_dialog_ffm.h"

#include "base/import_constants.h"

namespace import_dialog_ffm {

namespace {

import_option_popup::Member member_;

} // namespace

ImportDialogFFM::ImportDialogFFM(const std::string&, import_option_popup::Value& parameters,
                                 std::function<void(const std::string&)> close_callback)
    : ImportOptionPopup(import_constants::ImportMethod::CARRIER_FM, parameters, std::move(close_callback))
{
}

void show_dialog(const std::string& import_method, import_option_popup::Value& parameters,
                 std::function<void()> dialog_closed_callback, gui::PopupHost* host)
{
    // import_method serves as the title method too, since the shared form cannot tell the methods
    // apart.
    member_.show<ImportDialogFFM>(import_method, parameters, std::move(dialog_closed_callback), import_method, host);
}

gui::Popup* open_popup()
{
    return member_.popup();
}

} // namespace import_dialog_ffm
