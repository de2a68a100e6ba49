// The main window's side of the Database panel: showing and hiding it,
// pointing it at the player's channel, its Add Log, the Setup events that
// change the list that answers, and the frequency match tolerance.
#include "base/constants.h"
#include "base/helpers_numbers.h"
#include "base/import_constants.h"
#include "base/preferences.h"
#include "panels/database_widget.h"
#include "player/player_controller.h"
#include "window/ostrelaWindow.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrelaWindow {

namespace {

// The Setup events after which another list may answer.
constexpr std::array<const char*, 5> kDatabaseEvents = {
    "on_mwlist_credentials_changed", "on_ilgradio_settings_changed", "on_aoki_settings_changed",
    "on_eibi_settings_changed", "on_shortwave_source_changed"};

// The tolerance setting: none for "AUTO" (and for a stored value that is
// no positive number of Hz), else the number.
std::optional<double> tolerance_setting()
{
    // The preference may be a number or a text, so 5 and "5" both end up as 5 Hz.
    const auto stored = preferences::get_pref("database", "frequency_match_tolerance");
    std::optional<double> hz;
    if (stored.is_number())
        hz = stored.get<double>();
    else if (stored.is_string() && stored.get<std::string>() != "AUTO")
        hz = helpers::to_real(stored.get<std::string>());
    // Zero passes and counts as a setting of its own; negative, infinite and NaN values fall back
    // to none.
    if (hz && std::isfinite(*hz) && *hz >= 0)
        return hz;
    return std::nullopt;
}

} // namespace

void OstrelaWindow::on_show_database_widget()
{
    if (database_widget)
        hide_database_widget();
    else
        show_database_widget();
}

void OstrelaWindow::show_database_widget()
{
    // The pointer has to be set before the tolerance call below, which does nothing without a
    // panel. The frequency comes last, when tolerance, demodulator and passband are already in
    // place.
    database_widget = new database_widget::DatabaseWidget(
        [this](const std::string& command, const logbook_container::LogEntry& value) {
            database_widget_callback(command, value);
        });
    on_frequency_match_tolerance_changed();
    database_widget->set_demodulator(player->demodulator.value_or(""));
    database_widget->set_passband_hz(panel_passband_hz());
    set_stacked_panel_state(widgets_.button_database, "show_database", true);
    if (coordinates_player.is_valid())
        update_database_widget(coordinates_player.frequency_khz());
}

// The panel is released before it is dropped, and the pointer is then cleared so that later
// updates skip it. The button is reset even if no panel was open.
void OstrelaWindow::hide_database_widget()
{
    if (database_widget)
        database_widget->release();
    drop_panel(database_widget);
    database_widget = nullptr;
    set_stacked_panel_state(widgets_.button_database, "show_database", false);
}

void OstrelaWindow::update_database_widget(std::optional<double> frequency_khz)
{
    if (database_widget)
        database_widget->on_frequency_changed(frequency_khz);
}

void OstrelaWindow::database_widget_callback(const std::string& command, const logbook_container::LogEntry& value)
{
    if (command == "add_log")
        show_log_widget(value, false);
}

// Tells the caller whether the event was one of the database's. The answer is true even with the
// panel closed; only the list update needs an open panel.
bool OstrelaWindow::database_setup_event(const std::string& action)
{
    if (std::find(kDatabaseEvents.begin(), kDatabaseEvents.end(), action) == kDatabaseEvents.end())
        return false;
    if (database_widget)
        database_widget->update_list();
    return true;
}

void OstrelaWindow::on_frequency_match_tolerance_changed()
{
    if (database_widget)
        database_widget->set_tolerance_hz(database_tolerance_hz());
}

// The floor applies to "AUTO" alone: an accuracy of 0.1 Hz becomes 0.6 and 2.0 stays 2.0, while a
// tolerance set to 0.1 is used as it is.
double OstrelaWindow::database_tolerance_hz() const
{
    const double accuracy = get_current_frequency_accuracy_hz();
    // "AUTO" never matches closer than 0.6 Hz
    if (!tolerance_setting() && accuracy < 0.6)
        return 0.6;
    return accuracy;
}

// Estimates in Hz how far a frequency may be off. A tolerance set by the user comes before the
// estimate, which depends on the compensation mode and, for some modes, on the calibration method.
double OstrelaWindow::get_current_frequency_accuracy_hz() const
{
    using Method = import_constants::CalibrationMethod;
    using Mode = constants::SdrSamplingRateOffsetCompensationMode;
    // The calibration is read through dc further down, so this check has to come first.
    if (!dc)
        return 0.1;
    if (const auto hz = tolerance_setting())
        return *hz;
    const std::string& mode = sdr_sampling_rate_offset_compensation;
    const std::string method = dc->calibration.calibration_method.value_or("");
    const auto is = [&method](std::initializer_list<const char*> methods) {
        return std::find(methods.begin(), methods.end(), method) != methods.end();
    };
    if (mode == Mode::MANUAL)
        return 1.0;
    if (mode == Mode::BUILTIN)
        return 2.0;
    // Without compensation, only the SDR_HW method earns the narrow 0.1 Hz; every other method
    // gets 2.0.
    if (mode == Mode::OFF)
        return method == Method::SDR_HW ? 0.1 : 2.0;
    // With a file the method decides: the known, absolute and manual ones give 0.1 Hz, the passive
    // ones 2.0, and a method on neither list 1.0.
    if (mode == Mode::FILE) {
        if (is({Method::KNOWN_1, Method::KNOWN_1_ABS, Method::KNOWN_2, Method::MANUAL}))
            return 0.1;
        if (is({Method::PASSIVE, Method::PASSIVE_10K}))
            return 2.0;
        return 1.0;
    }
    // A mode that matches none of the above gets the widest value.
    return 4.0;
}

} // namespace ostrelaWindow
