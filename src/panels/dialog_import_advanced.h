// The "Advanced Import Settings" popup: the time zone of dates in recording
// file names and whether a WAV recording's length follows its file size. It
// edits the caller's settings record in place; each time zone press reports
// "reload" while the popup stays open. GUI thread.
#pragma once

#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QWidget>

#include <functional>
#include <string>

class QPushButton;

namespace dialog_import_advanced {

using Callback = std::function<void(const std::string& command)>;

class AdvancedImportDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    // advanced_parameters: the caller's record, which must outlive the popup.
    AdvancedImportDialog(Callback callback, json_value::Json& advanced_parameters);

    void on_close();
    void on_sdrs_time(const std::string& mode);
    void update_sdrs();
    void on_ignore_wav_header();
    void update_ignore_wav_header();
    void ostrela_close_request() override { on_close(); }
    std::string get_ostrela_help() override { return "import.html"; }

private:
    Callback callback_;
    json_value::Json& advanced_parameters_;
    QPushButton* button_sdrs_time_local_;
    QPushButton* button_sdrs_time_utc_;
    QPushButton* button_ignore_wav_header_;
};

// Opens the popup on `advanced_settings`; dialog_callback hears only "reload".
void show_dialog(json_value::Json& advanced_settings, Callback dialog_callback, gui::PopupHost* host = nullptr);

// The popup opened last, while it exists.
gui::Popup* open_popup();

} // namespace dialog_import_advanced
