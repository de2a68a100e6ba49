// The SDR Device page of the live listening dialog: which receiver live
// listening uses (device, model, Device ID with a search for the receivers
// connected now), or for File Monitor the recording or folder it follows.
#pragma once

#include "devices/sdr_devices.h"
#include "livedialog/dialog_live_common.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_live_device {

// The title of the list of found receivers.
QString detected_title(const std::string& name, std::size_t found);

class PanelLiveDevice : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveDevice(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void panel_closing() override;

    std::string entered_path() const;
    void show_source();
    void browse_source();
    void select_source_path(const std::string& path);
    // Searches beside the GUI thread; the list opens when the answer is back,
    // or a message box when no SoapySDR module for the receiver is installed.
    void detect_devices();
    void show_detected(const std::string& name, const std::vector<sdr_devices::DetectedDevice>& devices);
    void select_device_id(const std::string& device_id);

    dialog_live_common::ToggleGroup* device_group = nullptr;
    dialog_live_common::ToggleGroup* model_group = nullptr;
    std::optional<std::string> path_setting;
    QLineEdit* ti_device_id = nullptr;
    QLineEdit* ti_path = nullptr;
    QLabel* source_note = nullptr;
    QPushButton* detect_button = nullptr;

private:
    void build_source_path();
};

}  // namespace dialog_live_device
