// The SDR Calibration page of the live listening dialog: the clock
// calibration method of live sessions and the reference values it reads,
// the fields a method does not read emptied, and a calibration preset named
// in the settings locking the page.
#pragma once

#include "livedialog/dialog_live_common.h"

#include <map>

class QLabel;
class QLineEdit;

namespace dialog_live_calibration {

using dialog_live_common::Value;

inline constexpr const char* PRESET_UNSET = "not set";
const std::map<std::string, std::string>& METHOD_NOTES();

// A stored value as the text of its field: whole numbers in all their
// digits, others in the shortest text that reads back the same.
std::string format_value(const Value& value);

class PanelLiveCalibration : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveCalibration(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void panel_closing() override;

    void show_method();
    void store_entries();
    // The preset picked in the manager: its name, method and references.
    void on_preset_loaded(const std::string& name);
    void on_preset_clear();
    std::optional<std::string> preset_name() const;

    dialog_live_common::ToggleGroup* method_group = nullptr;
    QLabel* method_note = nullptr;
    std::vector<QLineEdit*> fields;  // in the order of the field keys
    QLabel* note_reference1 = nullptr;
    QLabel* note_reference2 = nullptr;
    QLabel* note_manual_absolute = nullptr;
    QLabel* note_manual_linear = nullptr;
    QLineEdit* ti_preset = nullptr;
};

}  // namespace dialog_live_calibration
