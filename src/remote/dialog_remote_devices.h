// The list "Paired Devices": every device paired with the Web Interface with
// the dates it was paired and last used, renamed with "Edit" and removed
// (disconnected, to pair again) with "Delete". Devices are added only by
// pairing.
#pragma once

#include "remote/remote_devices.h"
#include "ui/dialog_generic_selector.h"
#include "ui/gui_popup.h"

#include <functional>
#include <optional>
#include <string>

class QLineEdit;

namespace dialog_remote_devices {

inline constexpr const char* HELP_FILE = "setup.html";
inline constexpr const char* SAVE_FAILED = "Paired devices could not be saved: ";

void show_dialog();
// The list dialog's provider over the remote host's devices.
std::shared_ptr<dialog_generic_selector::SelectorDataProvider> data_provider();
// A stored UTC time (2024-01-01T23:30:00Z) as the local date, "?" when it is
// no such time.
std::string date_text(const std::string& stamp);
// "NAME   (paired DATE, last used DATE)"
std::string item_text(const remote_devices::Device& device);
// Why the name will not do for the device, or none.
std::optional<std::string> rename_error(const std::string& device_id, const std::string& name);

// The rename popup's content.
class _DeviceRenamer : public dialog_generic_selector::EditorContent,
                       public gui::CloseRequestHandler,
                       public gui::HelpPageProvider {
    Q_OBJECT
public:
    _DeviceRenamer(remote_devices::Device device, std::function<void()> callback, QWidget* parent = nullptr);
    QString get_title() const override { return "Rename Device"; }
    QSize get_size() const override { return {500, 160}; }
    // "save" or "close"
    void on_button(const std::string& action);
    std::string get_ostrela_help() override { return HELP_FILE; }
    void ostrela_close_request() override { on_button("close"); }

    remote_devices::Device device;
    std::function<void()> callback;
    QLineEdit* ti_name;
};

} // namespace dialog_remote_devices
