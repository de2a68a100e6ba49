// The "Image Export" page of Setup: which pictures are written by themselves
// (the overview after an import, the carrier view and its X-ray form after a
// carrier view is made, each optionally per channel) and whether exported
// pictures take the built-in colours or the user's. It only edits the
// preferences; the exporters read them each time they run.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <string>

class QCheckBox;
class QPushButton;

namespace dialog_setup_image_export {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupImageExport : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupImageExport(dialog_panel_base::PanelDialog* parent);

    struct {
        QCheckBox* switch_autosave_overview_image;
        QCheckBox* switch_autosave_overview_image_channels;
        QCheckBox* switch_autosave_carrier_view_image;
        QCheckBox* switch_autosave_carrier_view_image_x;
        QCheckBox* switch_autosave_carrier_view_image_channels;
        QPushButton* button_color_default;
        QPushButton* button_color_user;
    } ids;

    void on_autosave_overview_image(QCheckBox* instance, bool active);
    void autosave_overview_image_update();
    void on_autosave_overview_image_channels(QCheckBox* instance, bool active);
    void autosave_overview_image_channels_update();
    void on_autosave_carrier_view_image(QCheckBox* instance, bool active);
    void autosave_carrier_view_image_update();
    void on_autosave_carrier_view_image_x(QCheckBox* instance, bool active);
    void autosave_carrier_view_image_update_x();
    void on_autosave_carrier_view_image_channels(QCheckBox* instance, bool active);
    void autosave_carrier_view_image_channels_update();
    // mode "default" or "user"
    void on_color_button_select(const std::string& mode);
    void on_color_button_update();

private:
    // Rows 3 and 8 follow their controlling switches.
    void update_enabled();
};

} // namespace detail

} // namespace dialog_setup_image_export
