// "Select Locations": the locations of the ITU country list, as toggles,
// for the Export Logs dialog's location filter. GUI thread.
#pragma once

#include "panels/dialog_log_qth_selection.h"

namespace dialog_location_selection {

using dialog_log_qth_selection::SelectCallback;

// Opens the popup (default host when null).
void show_dialog(SelectCallback select_callback, std::vector<std::string> current_selection,
                 gui::PopupHost* host = nullptr);

} // namespace dialog_location_selection
