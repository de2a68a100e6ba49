// The "MWLIST" page of Setup: the MWLIST account, the date of the MWLIST
// database with its "Update Now", the carrier offset match tolerance of the
// Database panel and the switch for sending the carrier offset with logs.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_setup_mwlist {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupMWLIST : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupMWLIST(dialog_panel_base::PanelDialog* parent);

    struct {
        QLineEdit* ti_mwlist_email;
        QLineEdit* ti_mwlist_omid;
        QLabel* lbl_last_update;
        QPushButton* btn_update_turtle;
        QPushButton* switch_offset_logging;
    } ids;
    // "AUTO", "0.5", ..., "4.0" in this order.
    std::vector<QPushButton*> freq_match_tol_buttons;

    void switch_offset_logging_update();
    void on_switch_offset_logging(bool active);
    void mwlist_update();
    void on_mwlist_focus(QLineEdit* instance, bool got_focus);
    void on_freq_match_tol_button_update();
    void on_freq_match_tol_button(QPushButton* instance);
    void turtle_date_update();
    void on_update_turtle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focus_handlers_ = false;
};

} // namespace detail

} // namespace dialog_setup_mwlist
