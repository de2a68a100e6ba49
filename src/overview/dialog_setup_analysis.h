// The "Overview Analysis" page of Setup: the colour scheme of the overview
// picture, the log tags over it, the size of the frequency readout and what
// the left time scale shows. Colours and the time display are stored here;
// the log-tag and readout sizes are stored by the window on the page's
// events. Every change reaches the window at once as a setup event.
#pragma once

#include "ui/dialog_panel_settings.h"

#include "base/json_value.h"

#include <QVariant>

#include <map>
#include <string>
#include <tuple>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace color_button_widget {
class ColorButtonWidget;
}

namespace dialog_setup_analysis {

// Loads the page's style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupAnalysis : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupAnalysis(dialog_panel_base::PanelDialog* parent);

    struct {
        QCheckBox* switch_new_scheme;
        QCheckBox* switch_color_coding;
        color_button_widget::ColorButtonWidget* btn_signal0;
        color_button_widget::ColorButtonWidget* btn_highlight0;
        color_button_widget::ColorButtonWidget* btn_signal1;
        color_button_widget::ColorButtonWidget* btn_highlight1;
        color_button_widget::ColorButtonWidget* btn_signal2;
        color_button_widget::ColorButtonWidget* btn_highlight2;
        color_button_widget::ColorButtonWidget* btn_background;
        QPushButton* btn_default0;
        QPushButton* btn_default1;
        QPushButton* btn_default2;
        QPushButton* btn_default_background;
        QCheckBox* switch_log_tags;
        QSlider* slider_log_tags_dim;  // in steps of 5 %
        QLabel* label_log_tags_dim;
        QSlider* slider_log_tags_font_size;
        QLabel* label_log_tags_font_size;
        QSlider* slider_hover_font_size;
        QLabel* label_hover_font_size;
        QPushButton* btn_time_left_utc;
        QPushButton* btn_time_left_local;
        QPushButton* btn_time_offset_system;
        QPushButton* btn_time_offset_manual;
        QLineEdit* ti_time_utc_offset;
    } ids;

    // "sc<scheme_id>_<key_part><channel_suffix>"
    std::string get_key(const std::string& key_part, const std::string& channel_suffix) const;
    void color_update();
    void store_color_scheme();
    void on_color_scheme(bool active);
    void on_color_coding(bool active);
    void on_color(const std::string& key_part, const std::string& channel_suffix);
    void on_color_select(const QVariant& key, const std::array<double, 3>& color);
    // "0", "1", "2" or "background"
    void on_color_default(const std::string& channel_suffix);
    void on_switch_log_tags(bool active);
    void switch_log_tags_update();
    void on_slider_log_tags_dim(int value);
    void log_tags_dim_update();
    void log_tags_dim_label();
    void on_slider_log_tags_font_size(int value);
    void log_tags_font_size_update();
    void log_tags_font_size_label();
    void on_slider_hover_font_size(int value);
    void hover_font_size_update();
    void hover_font_size_label();
    void on_button_time_left(QPushButton* instance);
    void on_button_time_offset(QPushButton* instance);
    void on_time_utc_offset_commit();
    void time_display_update();

    json_value::Json color_scheme;
    std::map<std::string, QPushButton*> time_left_buttons;
    std::map<std::string, QPushButton*> time_offset_buttons;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _store_time_choice(const char* key, const std::map<std::string, QPushButton*>& buttons,
                            QPushButton* instance);
    std::vector<std::tuple<color_button_widget::ColorButtonWidget*, std::string, std::string>> color_buttons() const;
};

} // namespace detail

} // namespace dialog_setup_analysis
