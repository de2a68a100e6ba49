// The Select Analysis popup: the overview modes and IQ channel selections on
// offer for what is on screen, one button each; a choice reaches the main
// window as "open_analysis" after the popup has closed. GUI thread.
#pragma once

#include "analysis/analysis_modes.h"
#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dialog_analysis_selection {

// (command, data): "open_analysis" with [analysis name, IQ channel selection].
using Callback = std::function<void(const std::string& command, const json_value::Json& data)>;

// The popup's content.
class AnalysisSelectionDialog : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    // by_channel: a section per mode with a button per selection; else one column.
    AnalysisSelectionDialog(const std::vector<analysis_modes::Choice>& choices, bool by_channel,
                            const std::string& active_analysis_name, const std::string& active_iq_channel_selection,
                            Callback callback);
    // A button: none (Cancel) sends "CLOSE", a choice "open_analysis".
    void on_analysis_open(const std::optional<std::string>& analysis_name,
                          const std::optional<std::string>& iq_channel_selection);
    void ostrela_close_request() override;

    Callback callback;
    std::pair<std::string, std::string> active;
    int list_height = 0;  // dp

private:
    QWidget* make_column(const std::vector<analysis_modes::Choice>& choices);
    QWidget* make_sections(const std::vector<analysis_modes::Choice>& choices);
    QWidget* make_button(const analysis_modes::Choice& choice, const QString& text, const QString& current_mark);
};

// Opens the popup (in `host`, else the default host); the last one replaces
// any before it. dialog_callback receives only "open_analysis".
void show_dialog(const std::vector<analysis_modes::Choice>& choices, const std::string& active_analysis_name,
                 const std::string& active_iq_channel_selection, Callback dialog_callback,
                 gui::PopupHost* host = nullptr);

// The popup opened last, for its owner and tests; none before the first.
gui::Popup* open_popup();

} // namespace dialog_analysis_selection
