/*
 * Each tick of the clock reads the player's position and settings from the window, looks up the
 * level that belongs to them and passes it all to the serial port module. Apart from the clock
 * event nothing is stored here, so a tick without an enabled port or a valid position simply ends.
 */
#include "window/cat_controller.h"

#include "base/helpers_dates.h"
#include "overview/analysis_interface.h"
#include "player/cat_serial_port.h"
#include "player/player_controller.h"
#include "window/ostrelaWindow.h"

#include <cmath>

namespace cat_controller {

CatController::CatController(ostrelaWindow::OstrelaWindow& window) : window(window)
{
    clock_cat_serial_port =
        Clock::instance().schedule_interval([this](double dt) { poll_cat_serial_port(dt); }, kPollSeconds);
}

// The tick uses this, so it must end with the object.
CatController::~CatController() { clock_cat_serial_port.cancel(); }

void CatController::open_cat_serial_port() { cat_serial_port::configure(); }

void CatController::stop_polling() { clock_cat_serial_port.cancel(); }

void CatController::poll_cat_serial_port(double)
{
    if (!cat_serial_port::is_port_enabled())
        return;
    const auto& position = window.coordinates_player;
    if (!position.is_valid())
        return;
    // Both values are dereferenced without a check of their own and rely on the is_valid test
    // above.
    const auto date = *position.date();
    const double frequency_khz = *position.frequency_khz();
    cat_serial_port::send(date, frequency_khz, window.player->get_carrier_offset_hz(), window.player->demodulator,
                          get_current_dbm(frequency_khz, date));
}

// Takes the row for the date and in it the frequency's slot; 0 is the answer whenever there is no
// usable value.
double CatController::get_current_dbm(double frequency_khz, helpers::DateTime date) const
{
    const auto& interface = window.analysis_interface_regular;
    if (!interface)
        return 0;
    const auto slot = interface->get_slot_index(frequency_khz);
    if (!slot)
        return 0;
    const auto* row = interface->get_dataset_bydate(date);
    // rows read from files may be short or hold values that are no number
    if (!row || *slot >= row->signal.size() || !std::isfinite(row->signal[*slot]))
        return 0;
    return row->signal[*slot];
}

} // namespace cat_controller
