/*
 * Provides the option popup for one fixed import method: the content widget is built from the
 * CARRIER_9K form, and the module's single Member keeps the popup and the caller's callback
 * between calls.
 */
#include "panels/import_dialog_f9k.h"

#include "base/import_constants.h"

namespace import_dialog_f9k {

namespace {

import_option_popup::Member member_;

} // namespace

ImportDialogF9K::ImportDialogF9K(const std::string&, import_option_popup::Value& parameters,
                                 std::function<void(const std::string&)> close_callback)
    : ImportOptionPopup(import_constants::ImportMethod::CARRIER_9K, parameters, std::move(close_callback))
{
}

void show_dialog(const std::string& import_method, import_option_popup::Value& parameters,
                 std::function<void()> dialog_closed_callback, gui::PopupHost* host)
{
    // The title is fixed as well, whatever import_method says.
    member_.show<ImportDialogF9K>(import_method, parameters, std::move(dialog_closed_callback),
                                  import_constants::ImportMethod::CARRIER_9K, host);
}

gui::Popup* open_popup()
{
    return member_.popup();
}

} // namespace import_dialog_f9k
