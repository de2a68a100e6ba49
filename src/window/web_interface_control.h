// How the main window reaches the Web Interface, which lies on a layer above
// it: the program's main function hands the window an implementation.
#pragma once

#include "base/store_file.h"

#include <optional>
#include <string>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace web_interface_control {

// A store file read only in part or not at all: where it is kept, and how
// many of its elements were left out (0: none was read).
struct StoreDamage {
    store_file::KeptAside kept;
    std::size_t left_out = 0;
};

class WebInterfaceControl {
public:
    virtual ~WebInterfaceControl() = default;
    // Starts it when Setup has it on; the error text for the user, or none.
    virtual std::optional<std::string> start(ostrelaWindow::OstrelaWindow& window) = 0;
    // Stops it ("off") and starts it again as Setup has it now.
    virtual std::optional<std::string> restart(ostrelaWindow::OstrelaWindow& window) = 0;
    // reason: "off", "exit" or "crash"
    virtual void stop(const std::string& reason) = 0;
    // Tells the tablets of a crash; never throws.
    virtual void stop_after_crash() noexcept = 0;
    // The paired devices file when it could be read only in part or not at
    // all: kept aside now and what was read written in its place, once;
    // none otherwise.
    virtual std::optional<StoreDamage> keep_damaged_devices() = 0;
};

} // namespace web_interface_control
