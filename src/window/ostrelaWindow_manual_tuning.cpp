// Manual tuning from the window: where the dialog opens, what it is given of
// the analysis on screen, and playing or tuning to what it answers.
#include "base/helpers_numbers.h"
#include "base/preferences.h"
#include "player/player_controller.h"
#include "ui/dialog_manual_tuning.h"
#include "ui/query_dialog.h"
#include "window/ostrelaWindow.h"

#include <algorithm>
#include <cmath>

namespace ostrelaWindow {

// The pressed digit becomes the start of the frequency: "7" and "numpad7" both open the dialog
// with 7. The name must have a digit right after the optional prefix. The value isn't clamped, as
// it is only the beginning of an entry; manual_tuning_execute checks the finished number.
void OstrelaWindow::on_digit_key(const std::string& keycode_name)
{
    const auto date = player_date_or_begin();
    if (!dc || !date)
        return;
    const std::string_view digit = keycode_name.rfind("numpad", 0) == 0
                                       ? std::string_view(keycode_name).substr(6)
                                       : std::string_view(keycode_name);
    show_manual_tuning_dialog(static_cast<long long>(digit.front() - '0'), *date, false);
}

void OstrelaWindow::manual_tuning()
{
    if (const auto start = manual_tuning_start())
        show_manual_tuning_dialog(start->first, start->second, true);
}

void OstrelaWindow::show_manual_tuning_dialog(helpers::FrequencyKhz frequency_khz, Date date, bool select_input)
{
    // The dialog is given both ends of the recording as its date limits, so it doesn't open while
    // either is unknown.
    if (!dc || !dc->date_begin || !dc->date_end)
        return;
    dialog_manual_tuning::Options options;
    options.frequency_khz = frequency_khz;
    options.frequency_khz_min = dc->get_frequency_khz_min();
    options.frequency_khz_max = dc->get_frequency_khz_max();
    options.date = date;
    options.date_begin = *dc->date_begin;
    options.date_end = *dc->date_end;
    options.reference_frequencies_hz = dc->calibration.reference_frequencies_hz;
    options.select_input = select_input;
    options.live_available = player->is_live_capture_active();
    // Live can be active only where it is available, so the dialog never gets the one without the
    // other.
    options.live_active = options.live_available && player->playback_is_live;
    dialog_manual_tuning::show_dialog(
        [this](const std::string&, const dialog_manual_tuning::Payload& data) { manual_tuning_execute(data); },
        options, popup_host_);
}

std::optional<std::pair<double, OstrelaWindow::Date>> OstrelaWindow::manual_tuning_start() const
{
    const auto date = player_date_or_begin();
    if (!dc || !date)
        return std::nullopt;
    // The check keeps out infinity and NaN, which count as numbers but can't be tuned to.
    const auto stored = preferences::get_pref_checked("gui", "manual_tuning_frequency_khz", [](const auto& value) {
        return value.is_number() && std::isfinite(value.template get<double>());
    });
    // The last frequency tuned by hand comes first, then the one being played, then the lower edge
    // of the analysis. The stored one may stem from an analysis with another range, hence the
    // clamp below.
    const double frequency_khz = stored.is_number()
                                     ? stored.get<double>()
                                     : coordinates_player.frequency_khz().value_or(dc->get_frequency_khz_min());
    return std::pair(clamp_frequency_khz(frequency_khz), *date);
}

void OstrelaWindow::manual_tuning_execute(const dialog_manual_tuning::Payload& data)
{
    if (!data.frequency_khz || !data.date || !dc)
        return;
    const double frequency_khz = *data.frequency_khz;
    // A date outside the recording is quietly moved into it, while a frequency outside the range
    // is refused with a message.
    const Date date = clamp_date(*data.date);
    if (!dc->holds_frequency_khz(frequency_khz)) {
        query_dialog::dialog_ok("Error", "Frequency out of range.");
        return;
    }
    update_side_panels(frequency_khz);
    // Stored only after the range check, as the starting value for the next manual_tuning_start.
    preferences::set_pref("gui", "manual_tuning_frequency_khz", frequency_khz);
    // When live tuning succeeds, only the frequency changes and the chosen date is not used. If it
    // fails, the code goes on to play the recording from that date.
    if (data.live && player->tune_live(frequency_khz)) {
        coordinates_player.set(frequency_khz);
        return;
    }
    frequency_hist.set(frequency_khz);
    player->restart_player(frequency_khz, date, true);
}

// Needs an open analysis, which the caller has checked. With a range of 5900 to 6200, a value of
// 9500 becomes 6200 and 100 becomes 5900.
double OstrelaWindow::clamp_frequency_khz(double frequency_khz) const
{
    return std::min(dc->get_frequency_khz_max(), std::max(frequency_khz, dc->get_frequency_khz_min()));
}

} // namespace ostrelaWindow
