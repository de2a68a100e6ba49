// The "Player" page of Setup: shown frequency resolution, neighbour channel
// rasters, click tuning in the Spectrum view, FSK and CW tone offsets, FM
// pre-emphasis, sound device, balance, keeping the sound device open and read-ahead.
// Changes are stored at once; those the running player must follow are
// announced through the page's event callback.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <QPointer>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace gui {
class Popup;
}

namespace dialog_setup_player {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupPlayer : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupPlayer(dialog_panel_base::PanelDialog* parent);

    struct {
        QPushButton* button_res_10;
        QPushButton* button_res_01;
        QPushButton* button_res_0001;
        QPushButton* button_nc9_9k;
        QPushButton* button_nc9_10k;
        QPushButton* button_nc10_9k;
        QPushButton* button_nc10_10k;
        QSlider* slider_tuning_step_spacing;
        QLabel* label_tuning_step_spacing;
        QLineEdit* ti_fsk_offset;
        QLineEdit* ti_cw_offset;
        QPushButton* button_fm_pe_50;
        QPushButton* button_fm_pe_75;
        QPushButton* button_sounddevice;
        QSlider* slider_balance;
        QLabel* label_balance;
        QCheckBox* switch_sound_device_keep_open;
        QSlider* slider_prefetch_cushion;
        QLabel* label_prefetch_cushion;
    } ids;

    // In page order: stored value -> button; step in Hz -> button; key -> field.
    std::vector<std::pair<std::string, QPushButton*>> fres_buttons;
    std::vector<std::pair<int, QPushButton*>> tuning_step_buttons;
    std::vector<std::pair<std::string, QPushButton*>> fm_pe_buttons;
    std::vector<std::pair<std::string, QLineEdit*>> tone_offset_inputs;
    // The sound device popup opened last; none before the first.
    QPointer<gui::Popup> popup;

    void panel_closing() override;
    void on_frequency_resolution(QPushButton* instance);
    void frequency_resolution_update();
    void on_neighbour_channel(const char* key, QPushButton* instance);
    void neighbour_channel_update();
    void on_finest_tuning_step(int step_hz);
    void on_slider_tuning_step_spacing(int value);
    void tuning_step_update();
    // Stores the valid offsets that changed (announced once); invalid ones
    // are set back, with one message box when `report`.
    void on_tone_offset_commit(bool report = true);
    void tone_offsets_update();
    void on_fm_preemphasis(QPushButton* instance);
    void fm_pre_emphasis_update();
    // Asks for the device list off the GUI thread (the button waits), then
    // opens the popup, or tells that the sound system does not answer.
    void on_button_sounddevice();
    void open_sounddevice_popup();
    void on_sound_device_chosen(std::size_t index);
    // The device button's caption and the keep-open switch from the store.
    void sounddevice_update();
    // The caption of a stored device: the bare name until the device list is
    // built, then its display name or the name with " (not available)".
    static std::string sounddevice_display_name(const std::string& name, const std::optional<std::string>& api);
    void on_sound_device_keep_open(bool active);
    void on_slider_balance_update(int value);
    void balance_update();
    void on_slider_prefetch_cushion(int value);
    void prefetch_cushion_update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace detail

} // namespace dialog_setup_player
