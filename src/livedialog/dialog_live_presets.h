// The Presets page of the live listening dialog: named receiver
// configurations listed with the values that tell them apart, saved under a
// name, loaded into the dialog and deleted; the session button at its foot.
#pragma once

#include "devices/sdr_presets.h"
#include "livedialog/dialog_live_common.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QPointer>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace dialog_live_presets {

inline constexpr int BUTTON_WIDTH = 70;
inline constexpr int CELL_SPACING = 5;
inline constexpr int SAVE_BUTTON_WIDTH = 300;
inline constexpr const char* SAVE_BUTTON_TEXT = "Save Current Settings as Preset...";
inline constexpr const char* LOAD_BUTTON_TEXT = "Load";
inline constexpr const char* DELETE_BUTTON_TEXT = "Delete";
inline constexpr const char* SAVE_TITLE = "Save Configuration Preset";
inline constexpr const char* DELETE_TITLE = "Delete Configuration Preset";
inline const std::string EMPTY_NOTE = std::string("  No presets are stored yet. \"") + SAVE_BUTTON_TEXT +
                                      "\" stores the settings as they stand.";

// The name popup's content: a name input, Cancel and Save Preset.
class PresetNameDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    PresetNameDialog(const std::string& name, std::function<void(const std::string&)> on_save);

    void open();
    void dismiss();
    void on_ok();
    void store(const std::string& name);
    std::string get_ostrela_help() override { return "live.html"; }
    void ostrela_close_request() override { dismiss(); }

    QLineEdit* ti_name;

private:
    std::function<void(const std::string&)> on_save_;
    QPointer<gui::Popup> popup_;
    gui::FocusKeeper focus_;
};

class PanelLivePresets : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLivePresets(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void add_filler() override {}

    void fill_list();
    bool is_loaded(const std::string& name) const;
    void reload();
    void on_load(const sdr_presets::Preset& preset);
    void on_save();
    void save_preset(const std::string& name);
    void on_delete(const sdr_presets::Preset& preset);
    void delete_preset(const std::string& name);

    sdr_presets::Presets presets;

private:
    QWidget* make_row(const sdr_presets::Preset& preset);
    QGridLayout* list_space_ = nullptr;
};

}  // namespace dialog_live_presets
