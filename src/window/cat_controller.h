// Feeds the CAT serial port twice a second with what the player is tuned to:
// the player position, carrier offset, demodulator, and the level the analysis
// on screen measured at that channel and moment.
#pragma once

#include "base/helpers_dates.h"
#include "runtime/clock.h"


namespace ostrelaWindow {
class OstrelaWindow;
}

namespace cat_controller {

inline constexpr double kPollSeconds = 0.5;

class CatController {
public:
    // Starts the poll at once; ticks do nothing while no port is open.
    explicit CatController(ostrelaWindow::OstrelaWindow& window);
    ~CatController();
    CatController(const CatController&) = delete;
    CatController& operator=(const CatController&) = delete;

    // Drops any open port and opens the one the preferences name.
    void open_cat_serial_port();
    void poll_cat_serial_port(double dt);
    // Ends the poll on the way out; the port stays open.
    void stop_polling();

private:
    double get_current_dbm(double frequency_khz, helpers::DateTime date) const;

    ostrelaWindow::OstrelaWindow& window;
    ClockEvent clock_cat_serial_port;
};

} // namespace cat_controller
