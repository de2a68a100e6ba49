// The "Web Interface" page of Setup: the mode and the HTTPS port (both
// restart the Web Interface through the window), pairing a device and
// managing paired ones, why the Web Interface did not start, and the layout
// browser clients get when they connect. Every control shows a preference of
// section "remote" and stores it at once.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_setup_web {

inline constexpr const char* CHANGED = "on_remote_server_changed";

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupWeb : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupWeb(dialog_panel_base::PanelDialog* parent);

    struct {
        QPushButton* button_web_off;
        QPushButton* button_web_on;
        QLineEdit* ti_web_port;
        QPushButton* button_pairing;
        QPushButton* button_devices;
        QLabel* label_start_error;  // shown while the last start failed
        QPushButton* button_player_left;
        QPushButton* button_player_right;
        QPushButton* button_buttons_left;
        QPushButton* button_buttons_right;
        QLineEdit* ti_mono_font_size;
    } ids;
    // mode value → its toggle
    std::vector<std::pair<bool, QPushButton*>> buttons;
    // preference key → (side → its toggle)
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, QPushButton*>>>> layout_buttons;

    void update();
    // Shows the last start's error text, hidden when there is none.
    void show_start_error();
    void on_button(QPushButton* instance);
    void on_layout_button(const std::string& key, const std::string& side);
    void on_port_focus(bool got_focus);
    void on_mono_font_size_focus(bool got_focus);
    void on_button_pairing();
    void on_button_devices();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focus_handlers_ = false;
};

} // namespace detail

} // namespace dialog_setup_web
