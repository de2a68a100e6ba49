// The "Auxiliary Outputs" page of Setup: the CAT interface (mode and serial
// port), the auxiliary sound output for external decoders (device, what it
// carries in wideband FM, the RDS prefilter) and the local I/Q stream
// server (mode and port). Every control stores its preference the moment it
// changes (a text field when it loses the focus) and announces the change
// with a setup event; the page is built from the stored values each time.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <QPointer>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class QLineEdit;
class QPushButton;

namespace gui {
class Popup;
class Switch;
}

namespace dialog_setup_aux {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

// Whether a text is a port the I/Q server may use: decimal digits only, 1024..65535.
bool valid_port(const std::string& text);

namespace detail {

class DialogSetupAux : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupAux(dialog_panel_base::PanelDialog* parent);

    struct {
        QPushButton* button_cat_off;
        QPushButton* button_cat_r5000;
        QPushButton* button_cat_radiolog;
        QLineEdit* ti_cat_comport;
        QPushButton* button_sounddevice_aux;
        QPushButton* button_aux_wfm_af;
        QPushButton* button_aux_wfm_mpx;
        gui::Switch* switch_mpx_rds_prefilter;
        QPushButton* button_server_off;
        QPushButton* button_server_rdsbridge;
        QLineEdit* ti_server_port;
    } ids;

    // Stored value -> toggle button, in page order.
    std::vector<std::pair<std::string, QPushButton*>> cat_buttons;
    std::vector<std::pair<std::string, QPushButton*>> aux_wfm_buttons;
    std::vector<std::pair<std::string, QPushButton*>> server_buttons;
    // The device popup while it is open.
    QPointer<gui::Popup> popup;

    void cat_update();
    void on_cat_button(QPushButton* instance);
    void on_cat_comport_focus_lost();
    void sounddevice_update();
    // Asks for the device list off the GUI thread (the button waits), then
    // opens the popup, or tells that the sound system does not answer.
    void on_button_sounddevice();
    void open_device_popup();
    void on_device_chosen(std::size_t index);
    void wfm_update();
    void on_wfm_button(QPushButton* instance);
    void on_prefilter(bool active);
    void server_update();
    void on_server_button(QPushButton* instance);
    void on_server_port_focus_lost();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace detail

} // namespace dialog_setup_aux
