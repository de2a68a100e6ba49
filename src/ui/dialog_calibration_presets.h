// The Calibration Preset Manager: the presets file shown in the selection
// list, with the editor of one preset. The import configuration popup and
// the SDR Calibration page of the live listening dialog open it; the name of
// the preset picked goes to their callback, which reads it with get_data.
#pragma once

#include "devices/calibration_presets.h"
#include "ui/dialog_generic_selector.h"
#include "ui/gui_popup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace dialog_calibration_presets {

using calibration_presets::get_data;
using calibration_presets::get_presets;
using calibration_presets::Preset;
using calibration_presets::Presets;

// The presets of the manager: read once when it opens, written after each
// deletion and each successful Save.
class CalibrationPresetDataProvider {
public:
    explicit CalibrationPresetDataProvider(std::function<void(const std::string&)> select_callback = {});

    void load();
    // Writes the list; a failed write is shown to the user, and answers false.
    bool save();
    QString get_title() const { return "Calibration Preset Manager"; }
    Presets& get_items() { return calibration_preset_list; }
    void select_item(const Preset& item);
    Preset create_item() const { return calibration_presets::create_item(); }
    // The editor of item (none: a new preset); done closes its popup.
    dialog_generic_selector::EditorContent* edit_item(const std::optional<Preset>& item, std::function<void()> done);
    void delete_item(const Preset& item);
    std::string get_ostrela_help() const { return "import.html"; }

    // The selection list's view of this provider.
    std::shared_ptr<dialog_generic_selector::SelectorDataProvider> selector();

    std::function<void(const std::string&)> select_callback;
    Presets calibration_preset_list;
};

// The editor of one preset; the working record changes the list only on a
// successful Save.
class CalibrationPresetEditor : public dialog_generic_selector::EditorContent,
                                public gui::CloseRequestHandler,
                                public gui::HelpPageProvider {
    Q_OBJECT
public:
    // item_replace: the preset being edited, none while adding. on_saved
    // writes the list (false when that failed); close_callback ends the editor.
    CalibrationPresetEditor(Presets& item_list, Preset item_work, std::optional<Preset> item_replace,
                            std::function<bool()> on_saved, std::function<void()> close_callback,
                            QWidget* parent = nullptr);

    QString get_title() const override;
    QSize get_size() const override { return {600, 340}; }
    void update_inputs();
    void on_button_method(int type);
    void on_button_save();
    void on_button_abort();
    std::string get_ostrela_help() override { return "import.html"; }
    void ostrela_close_request() override { on_button_abort(); }

    Presets& item_list;
    std::optional<Preset> item_replace;
    Preset item_work;

    QLineEdit* ti_name;
    QPushButton* btn_ref_1;
    QPushButton* btn_ref_1_abs;
    QPushButton* btn_ref_2;
    QLineEdit* ti_ref1;
    QLineEdit* ti_ref2;
    QLineEdit* ti_deviation;
    QPushButton* btn_close;
    QPushButton* btn_save;

private:
    std::function<bool()> on_saved_;
    std::function<void()> close_callback_;
};

// Opens the manager over the presets file (default host when null);
// select_callback gets the name of the preset tapped.
void show_dialog(std::function<void(const std::string&)> select_callback, gui::PopupHost* host = nullptr);

}  // namespace dialog_calibration_presets
