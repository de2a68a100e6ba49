// The More Options popup: four columns of actions (analysis, logbook, SDR
// sampling-rate offset, other things) enabled from what the window reports.
// Command buttons close the popup and report their command word to the
// caller; three actions the popup carries out itself.
#pragma once

#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QWidget>

#include <functional>
#include <string>

class QPushButton;

namespace dialog_more_options {

using Callback = std::function<void(const std::string& command, const json_value::Json& data)>;

class MoreOptions : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    MoreOptions(std::function<void(const std::string&)> callback, bool analysis_loaded, bool all_channels_mode,
                bool have_calibration_data, bool analysis_deletable, bool exports);

    void on_action(const std::string& action_name) { callback_(action_name); }
    void on_close() { callback_("CLOSE"); }
    void ostrela_close_request() override { on_close(); }
    std::string get_ostrela_help() override { return "more.html"; }
    void on_show_logbook_folder();
    void on_qth_manager();
    void on_performance_statistics();

    // The button of that text, or none.
    QPushButton* button(const QString& text) const;

private:
    std::function<void(const std::string&)> callback_;
};

// Opens the popup "More Options"; a press outside closes it silently.
void show_dialog(Callback dialog_callback, bool analysis_loaded, bool all_channels_mode, bool have_calibration_data,
                 bool analysis_deletable = false, bool exports = true);
// Closes the popup first; reports every command but "CLOSE" with data null.
void _callback(const std::string& command);
// The popup opened last while it is open, else none.
gui::Popup* open_popup();

} // namespace dialog_more_options
