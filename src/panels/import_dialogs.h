// The window's way into an import: the recording selection popup, then the
// import configuration popup on its selection, then the import parameters
// record for the window to run. Also the option popups' registration with
// the analysis options and Setup's default import configuration. GUI thread.
#pragma once

#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace import_dialogs {

// Receives the import parameters record of a started import.
using ImportCallback = std::function<void(const json_value::Json& import_parameters)>;

// Makes the analysis method option popups available to analysis_options::show_dialog.
// Call once at start-up, before any popup asks for the options.
void register_option_dialogs();

// Opens the recording selection (select_files: recordings to preselect;
// select_path: a folder to open; neither: the last import folder). After
// Import and a successful Start in the configuration popup, both popups have
// closed and on_import receives the record. Cancel anywhere ends the flow.
void open_import(ImportCallback on_import, const std::optional<std::vector<std::string>>& select_files = std::nullopt,
                 const std::optional<std::string>& select_path = std::nullopt, gui::PopupHost* host = nullptr);

// Setup's "View/Modify Import Settings": the configuration popup on the
// stored defaults; saving stores them.
void open_default_configuration(gui::PopupHost* host = nullptr);

} // namespace import_dialogs
