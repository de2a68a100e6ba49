// The main window's side of the Web Interface: when it starts and stops.
#include "window/ostrelaWindow.h"

#include "ui/query_dialog.h"
#include "window/web_interface_control.h"

namespace ostrelaWindow {

namespace {

void show_error(const std::optional<std::string>& error)
{
    if (error)
        query_dialog::dialog_ok("Tablet Remote", *error);
}

} // namespace

void OstrelaWindow::start_web_interface()
{
    if (app_.web_interface)
        show_error(app_.web_interface->start(*this));
}

void OstrelaWindow::restart_web_interface()
{
    if (app_.web_interface)
        show_error(app_.web_interface->restart(*this));
}

void OstrelaWindow::stop_web_interface(const std::string& reason)
{
    if (app_.web_interface)
        app_.web_interface->stop(reason);
}

} // namespace ostrelaWindow
