// "Select QTHs": the QTH names the logbook's logs use, as toggles, for the
// Export Logs dialog's QTH filter. GUI thread.
#pragma once

#include "ui/dialog_generic_multiselect.h"

#include <functional>
#include <string>
#include <vector>

namespace dialog_log_qth_selection {

namespace multi = dialog_generic_multiselect;

// Called once, when the popup closes, with the names chosen in list order;
// empty for none and for all of them (no filter).
using SelectCallback = std::function<void(std::vector<std::string> selected_list)>;

// The names of the selected items; none when all of them are selected.
std::vector<std::string> selection_of(const std::vector<multi::MultiItem>& items);
// An item per name, down when the name is in current_selection or that is
// empty.
std::vector<multi::MultiItem> items_of(const std::vector<std::string>& names,
                                       const std::vector<std::string>& current_selection);

// A multi-selection popup of the names, titled `title`, with the export's
// help page; select_callback gets selection_of its items when it closes.
void show_names(const QString& title, const std::vector<std::string>& names, SelectCallback select_callback,
                const std::vector<std::string>& current_selection, gui::PopupHost* host);

// Opens the popup over the program's logbook (default host when null).
void show_dialog(SelectCallback select_callback, std::vector<std::string> current_selection,
                 gui::PopupHost* host = nullptr);

} // namespace dialog_log_qth_selection
