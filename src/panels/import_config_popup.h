// The import configuration popup: analysis document name, receiving
// location, analysis method, its options, the I/Q channels, the clock
// calibration and Start. Setup opens it in default-configuration mode to
// edit the stored import defaults. The rules live in
// analysis/dialog_import_config; this is their screen. GUI thread.
#pragma once

#include "analysis/dialog_import_config.h"
#include "analysis/dialog_import_select.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include "base/json_value.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace import_config_popup {

using Record = json_value::Json;
// "on_import" with the import parameters record.
using Callback = std::function<void(const std::string& command, const Record& data)>;

class ImportConfigDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    using ContentCallback = std::function<void(const std::string& command, const Record& data)>;
    ImportConfigDialog(const dialog_import_select::ImportSelection& import_selection, ContentCallback callback_func,
                       bool default_config_mode);

    void on_select_analysis(std::size_t index);
    void on_calibration_method(std::size_t index);
    void on_change_calibration();
    void update_calibration_buttons();
    // The preset picked in the Calibration Preset Manager: its name, method and references.
    void on_cal_preset_selected(const std::string& name);
    void on_cal_preset_clear();
    void update_name();
    void on_qth();
    void qth_manager_callback(const std::string& uuid);
    void on_dualchannel(const std::string& mode);
    void on_update_dualchannel_buttons();
    void on_analysis_options();
    // Checks and starts; false after a refusal (shown in a message box).
    bool on_import();
    void on_cancel();
    void ostrela_close_request() override { on_cancel(); }
    std::string get_ostrela_help() override { return "import.html"; }

    const std::string& selected_analysis() const { return selected_analysis_; }
    const std::string& iq_channel_selection() const { return iq_channel_selection_; }
    const Record& import_parameters() const { return import_parameters_; }
    const std::vector<QPushButton*>& analysis_buttons() const { return analysis_buttons_; }
    const std::vector<QPushButton*>& calibration_method_buttons() const { return calibration_method_buttons_; }
    const std::array<QPushButton*, 3>& dual_channel_buttons() const { return dual_channel_buttons_; }
    const std::array<QLineEdit*, 5>& calibration_fields() const { return calibration_fields_; }
    QLineEdit* name_field() const { return ti_name_; }

private:
    Record& analysis_parameters() { return import_parameters_[selected_analysis_]; }
    void on_name_edited(const QString& text);

    bool default_config_mode_;
    dialog_import_select::ImportSelection import_selection_;
    ContentCallback callback_func_;
    Record import_parameters_;
    std::optional<std::string> qth_uuid_;
    std::optional<import_generator::FileList> recordings_;
    std::optional<std::string> default_name_;
    QString accepted_name_;
    std::vector<std::string> analysis_list_;
    std::vector<QPushButton*> analysis_buttons_;
    std::string selected_analysis_;
    std::string iq_channel_selection_ = "-";
    std::array<QPushButton*, 3> dual_channel_buttons_{};
    std::vector<QPushButton*> calibration_method_buttons_;
    std::array<QLineEdit*, 5> calibration_fields_{};
    QLineEdit* ti_name_ = nullptr;
    gui::ElidedButton* btn_qth_ = nullptr;
    QLabel* lbl_qth_hint_ = nullptr;  // how to begin while no location exists
    QLineEdit* ti_cal_preset_ = nullptr;
};

// Opens the popup over 0.9 of the window. A successful start stores the
// choices and, unless in default-configuration mode, hands ("on_import",
// record) to dialog_callback after the popup has closed; Cancel calls nothing.
void show_dialog(const dialog_import_select::ImportSelection& import_selection, Callback dialog_callback,
                 bool default_config_mode = false, gui::PopupHost* host = nullptr);

// The popup opened last, while it exists.
gui::Popup* open_popup();

} // namespace import_config_popup
