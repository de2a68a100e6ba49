// The "Diversity" page of Setup: how far the player's diversity balance
// reaches, what the diversity map's MAX column sets, and how many seconds of
// the recording each diversity measurement evaluates. Every change is stored
// at once; a new balance reach is announced to the owner, the other settings
// are read when a measurement starts.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace gui {
class ValueSlider;
}

namespace dialog_setup_diversity {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupDiversity : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupDiversity(dialog_panel_base::PanelDialog* parent);

    struct {
        gui::ValueSlider* slider_diversity_balance_max;
        QLabel* label_diversity_balance_max;
        QPushButton* button_map_optimization_max;
        QPushButton* button_map_optimization_nc;
        gui::ValueSlider* slider_diversity_seconds_max_map;
        QLabel* label_diversity_seconds_max_map;
        gui::ValueSlider* slider_diversity_seconds_nc_carrier;
        QLabel* label_diversity_seconds_nc_carrier;
        gui::ValueSlider* slider_diversity_seconds_nc_passband;
        QLabel* label_diversity_seconds_nc_passband;
    } ids;

    // In page order: preference key -> (slider, value label); optimization -> button.
    std::vector<std::pair<std::string, std::pair<gui::ValueSlider*, QLabel*>>> diversity_seconds_controls;
    std::vector<std::pair<std::string, QPushButton*>> map_optimization_buttons;

    void on_slider_diversity_balance_max(double value);
    void on_slider_diversity_seconds(const std::string& key, double value);
    void on_button_map_optimization(QPushButton* instance);
    void update_slider_ph_balance();
    void diversity_seconds_update();
    void map_optimization_update();
};

} // namespace detail

} // namespace dialog_setup_diversity
