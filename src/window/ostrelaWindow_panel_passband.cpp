// Where the Database and Logbook panels look in a view without channels: the
// player's passband once it has stayed still for a while.
#include "base/constants.h"
#include "panels/database_widget.h"
#include "panels/logbook_widget.h"
#include "runtime/clock.h"
#include "window/ostrelaWindow.h"

namespace ostrelaWindow {

std::optional<OstrelaWindow::PassbandHz> OstrelaWindow::panel_passband_hz() const
{
    const auto* interface = analysis_interface_regular.get();
    if (!interface || !interface->free_tuning())
        return std::nullopt;
    return _panel_passband_hz;
}

void OstrelaWindow::on_player_passband(PassbandHz passband_hz)
{
    _panel_passband_event.cancel();
    if (!_panel_passband_hz) {
        _panel_passband_settled(passband_hz);
        return;
    }
    // a drag of the passband costs one look-up, at its end
    _panel_passband_event = Clock::instance().schedule_once(
        [this, passband_hz](double) { _panel_passband_settled(passband_hz); }, constants::SETTLE_SECONDS, this);
}

void OstrelaWindow::_panel_passband_settled(PassbandHz passband_hz)
{
    _panel_passband_event = {};
    _panel_passband_hz = passband_hz;
    update_panel_passband();
}

std::optional<double> OstrelaWindow::panel_channel_spacing_khz() const
{
    const auto* interface = analysis_interface_regular.get();
    if (!interface || !interface->channel_raster())
        return std::nullopt;
    return interface->slot_step_khz;
}

void OstrelaWindow::update_panel_passband()
{
    if (database_widget)
        database_widget->set_passband_hz(panel_passband_hz());
    if (!logbook_widget)
        return;
    logbook_widget->set_passband_hz(panel_passband_hz());
    logbook_widget->set_channel_spacing_khz(panel_channel_spacing_khz());
}

} // namespace ostrelaWindow
