/*
 * Builds the Setup dialog from a single DialogKind that is made on first use and kept for the run.
 * make_kind fills in the title, help page and category list, kind() holds the result, and the
 * SetupDialog constructor hands it to the base class. set_web_interface_page changes the same list
 * in place, so a page should be set before show_dialog opens the dialog.
 */
#include "window/dialog_setup.h"

#include "base/beta_features.h"
#include "carrierview/dialog_setup_carrier_view.h"
#include "overview/dialog_setup_analysis.h"
#include "overview/dialog_setup_image_export.h"
#include "panels/dialog_setup_frequencylist.h"
#include "panels/dialog_setup_mwlist.h"
#include "player/dialog_setup_aux.h"
#include "player/dialog_setup_diversity.h"
#include "player/dialog_setup_player.h"
#include "window/dialog_setup_general.h"
#include "window/dialog_setup_recorder.h"

namespace dialog_setup {

namespace detail {

namespace {

dialog_panel_base::DialogKind make_kind()
{
    dialog_panel_base::DialogKind kind;
    kind.dialog_title = "Ostrela Setup";
    kind.help_file = "setup.html";
    // Categories whose pages belong to subsystems not built yet have no
    // page: their buttons show an empty panel area.
    kind.panel_clients = {
        {"General", dialog_setup_general::instantiate},
        {"Overview Analysis", dialog_setup_analysis::instantiate},
        {"Carrier View", dialog_setup_carrier_view::instantiate},
        {"Image Export", dialog_setup_image_export::instantiate},
        {"Player", dialog_setup_player::instantiate},
        {"Diversity", dialog_setup_diversity::instantiate},
        {"AF Recorder", dialog_setup_recorder::instantiate},
        {"Auxiliary Outputs", dialog_setup_aux::instantiate},
        {"MWLIST", dialog_setup_mwlist::instantiate},
        {"Frequency Lists", dialog_setup_frequencylist::instantiate},
    };
    // The entry starts with an empty module, to be filled by set_web_interface_page. The feature
    // is asked once only, when the list is first built.
    if (beta_features::enabled(beta_features::WEB_CLIENT))
        kind.panel_clients.emplace_back("Web Interface", dialog_panel_base::PanelModule{});
    return kind;
}

} // namespace

dialog_panel_base::DialogKind& SetupDialog::kind()
{
    static dialog_panel_base::DialogKind setup_kind = make_kind();
    return setup_kind;
}

SetupDialog::SetupDialog(dialog_panel_base::EventCallback callback_func, std::function<void()> dismiss_func)
    : PanelDialog(kind(), std::move(callback_func), std::move(dismiss_func))
{
}

} // namespace detail

void set_web_interface_page(dialog_panel_base::PanelModule page)
{
    // Entries are matched by title, so the text must equal the one in make_kind. If the feature
    // was off when the list was built there is no such entry, and the call changes nothing.
    for (auto& [title, module] : detail::SetupDialog::kind().panel_clients)
        if (title == "Web Interface")
            module = page;
}

void show_dialog(dialog_panel_base::EventCallback event_callback)
{
    dialog_panel_base::PanelDialog::show_dialog<detail::SetupDialog>(std::move(event_callback));
}

} // namespace dialog_setup
