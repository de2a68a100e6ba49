// The RX QTH page of the live listening dialog: the receiving location of
// live sessions, picked in the QTH Manager and stored for the station (not
// for a device) under sdr/qth_uuid when the page goes away.
#pragma once

#include "livedialog/dialog_live_common.h"
#include "stations/qth_container.h"
#include "ui/gui_widgets.h"

class QLabel;

namespace dialog_live_qth {

inline constexpr const char* UNDEFINED = "Undefined";
inline constexpr const char* HINT_SET = "The live analysis is stored under this QTH, the same way an imported recording is.";
inline constexpr const char* HINT_MISSING =
    "No QTH is defined yet - press the button to add one. A session cannot be started without one.";

class PanelLiveQth : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveQth(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void panel_closing() override;
    // Name, locator and hint of the location, or of none.
    void show_qth(const qth_container::QthEntry* entry);
    void on_qth();
    void on_qth_selected(const qth_container::QthEntry& entry);

    std::string qth_uuid;  // empty: none
    gui::ElidedButton* qth_button = nullptr;
    QLabel* qth_note = nullptr;
    QLabel* hint_note = nullptr;
};

}  // namespace dialog_live_qth
