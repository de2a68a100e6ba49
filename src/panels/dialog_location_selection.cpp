/*
 * Passes the sorted locations of the country list to the name picker of dialog_log_qth_selection,
 * which does the rest and answers through select_callback.
 */
#include "panels/dialog_location_selection.h"

#include "stations/country_container.h"

namespace dialog_location_selection {

void show_dialog(SelectCallback select_callback, std::vector<std::string> current_selection, gui::PopupHost* host)
{
    dialog_log_qth_selection::show_names(QStringLiteral("Select Locations"), country_container::get_sorted_locations(),
                                         std::move(select_callback), current_selection, host);
}

} // namespace dialog_location_selection
