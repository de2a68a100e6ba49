// The Setup dialog: one category per settings page, each page storing its
// changes at once and sending what the window must act on to the owner.
#pragma once

#include "ui/dialog_panel_base.h"

namespace dialog_setup {

// Opens Setup with event_callback as the owner's callback (the main
// window's setup_dialog_callback).
void show_dialog(dialog_panel_base::EventCallback event_callback);
// The "Web Interface" page, which lies above this layer (it is listed only
// while the feature web_client is shown).
void set_web_interface_page(dialog_panel_base::PanelModule page);

namespace detail {

class SetupDialog : public dialog_panel_base::PanelDialog {
    Q_OBJECT
public:
    // The categories, title, size and help page of Setup, and what it
    // remembers for the run.
    static dialog_panel_base::DialogKind& kind();

    SetupDialog(dialog_panel_base::EventCallback callback_func, std::function<void()> dismiss_func);
};

} // namespace detail

} // namespace dialog_setup
