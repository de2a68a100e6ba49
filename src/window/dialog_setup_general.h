// The "General" page of Setup: release notices, the Notes panel's auto
// show, the default import configuration, the Linux start-menu entry,
// presentation mode and the worker limit of imports and carrier views.
#pragma once

#include "ui/dialog_panel_settings.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace dialog_setup_general {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupGeneral : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupGeneral(dialog_panel_base::PanelDialog* parent);

    // Processors the system reports: the slider's right end ("AUTO").
    int max_threads;

    // The page's widgets by id.
    struct {
        QCheckBox* switch_check_for_updates;
        QCheckBox* switch_notebook_showhide;
        QCheckBox* switch_presentation_mode;
        dialog_panel_base::ColorBoxLayout* start_menu_box;
        QPushButton* button_import_configuration;
        QPushButton* button_start_menu = nullptr;  // Linux only
        QSlider* slider_thread_number;
        QLabel* label_thread_number;
    } ids;

    void on_switch_check_for_updates(bool active);
    void switch_check_for_updates_update();
    void on_switch_notebook_showhide(bool active);
    void switch_notebook_showhide();
    void on_switch_presentation_mode(bool active);
    void presentation_mode_update();
    void on_slider_threads(int value);
    void threads_update();
    void on_start_menu_entry();
};

} // namespace detail

} // namespace dialog_setup_general
