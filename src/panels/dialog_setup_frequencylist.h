// The "Frequency Lists" page of Setup: the addresses of the AOKI and EiBi
// schedules, the FMSCAN AM and FM lists loaded from exported files, the
// ILGRadio login and list, and the database that answers on shortwave.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_setup_frequencylist {

// The FMSCAN service's web address and the two services' domain names.
inline constexpr const char* FMSCAN_ADDRESS = "https://www.fmscan.org";
inline constexpr const char* FMSCAN_DOMAIN = "fmscan.org";
inline constexpr const char* ILGRADIO_DOMAIN = "ilgradio.com";

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupFrequencyList : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupFrequencyList(dialog_panel_base::PanelDialog* parent);

    struct {
        QLineEdit* ti_aoki_url;
        QLabel* lbl_aoki_last_update;
        QPushButton* btn_update_aoki;
        QLineEdit* ti_eibi_url;
        QLabel* lbl_eibi_last_update;
        QPushButton* btn_update_eibi;
        QPushButton* btn_load_am;
        QPushButton* btn_load_fm;
        QLineEdit* ti_ilgradio_user;
        QLineEdit* ti_ilgradio_password;
        QPushButton* btn_ilgradio_list_a;
        QPushButton* btn_ilgradio_list_b;
        QLabel* lbl_ilgradio_last_update;
        QPushButton* btn_update_ilgradio;
        QLabel* heading_shortwave;
        QPushButton* btn_shortwave_aoki;
        QPushButton* btn_shortwave_eibi;
        QPushButton* btn_shortwave_fmscan;
        QPushButton* btn_shortwave_ilgradio;
    } ids;
    std::vector<std::pair<std::string, QPushButton*>> ilgradio_list_buttons;
    std::vector<std::pair<std::string, QPushButton*>> shortwave_source_buttons;

    void aoki_update();
    void eibi_update();
    static std::string fmscan_list_getbuttontext(const std::string& list_type);
    void fmscan_list_update();
    void ilgradio_update();
    void shortwave_source_update();

    void on_aoki_focus(bool got_focus);
    void on_eibi_focus(bool got_focus);
    void on_update_aoki();
    void on_update_eibi();
    void on_fmscan_list(const std::string& list_type);
    void on_fmscan_list_selectfile(const std::string& list_type, const std::string& src_path);
    void on_ilgradio_focus(bool got_focus);
    void on_ilgradio_list_button(QPushButton* instance);
    void on_update_ilgradio();
    void on_shortwave_source_button(QPushButton* instance);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focus_handlers_ = false;
    // What the AOKI and EiBi rows share.
    struct Schedule;
    static const Schedule* schedules();
    void schedule_update(const Schedule& schedule);
    void on_schedule_focus(const Schedule& schedule, bool got_focus);
    void on_update_schedule(const Schedule& schedule);
};

} // namespace detail

} // namespace dialog_setup_frequencylist
