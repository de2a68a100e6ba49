// The "AF Recorder" page of Setup: the file format a finished recording is
// saved in and the folder new recordings of the demodulated audio go to.
#pragma once

#include "ui/dialog_panel_settings.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_setup_recorder {

// Loads the settings style once per run.
void load_builder();
// A new page for the Setup dialog parent.
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupRecorder : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupRecorder(dialog_panel_base::PanelDialog* parent);

    struct {
        QPushButton* btn_recformat_wav;
        QPushButton* btn_recformat_flac;
        QPushButton* btn_recformat_mp3;
        QPushButton* button_recfolder_csv;
        QPushButton* button_recfolder_user;
        QLabel* lbl_recpath;
        QLineEdit* ti_recording_path;
    } ids;

    // In page order: path selection value -> button, format -> button.
    std::vector<std::pair<std::string, QPushButton*>> recpath_buttons;
    std::vector<std::pair<std::string, QPushButton*>> rec_file_format_buttons;

    void on_button_recformat(QPushButton* instance);
    void recording_format_update();
    void on_button_recording_path(QPushButton* instance);
    void on_recording_path(bool got_focus);
    void recording_path_update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace detail

} // namespace dialog_setup_recorder
