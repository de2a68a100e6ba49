// The main window's side of the floating log editor and of a new log made
// by hand.
#include "base/constants.h"
#include "base/helpers_dates.h"
#include "base/import_constants.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "logbook/log_input.h"
#include "panels/log_widget.h"
#include "panels/logbook_widget.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "ui/dialog_string_input.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"

#include <QRegion>

#include <fmt/format.h>

#include <cmath>
#include <variant>

namespace ostrelaWindow {

// With no input_string the field starts with the tuned frequency, or empty when nothing is tuned.
// on_new_log calls back here with text it rejected, so the user corrects that entry instead of
// typing it again.
void OstrelaWindow::ask_log_frequency(std::optional<std::string> input_string)
{
    if (!input_string)
        input_string = coordinates_player.is_valid() ? fmt::format("{}", *coordinates_player.frequency_khz()) : "";
    dialog_string_input::show_dialog(
        "Set frequency (in kHz) for new log entry:", {"Abort", "Add log"},
        [this](const std::optional<QString>& text) {
            // A dialog without an answer passes nullopt on, which on_new_log takes as no log
            // wanted. An empty string is still an answer and goes through the number check.
            on_new_log(text ? std::optional(text->toStdString()) : std::nullopt);
        },
        QString::fromStdString(*input_string), true);
}

void OstrelaWindow::on_new_log(const std::optional<std::string>& frequency_khz)
{
    if (!frequency_khz)
        return;
    const std::string& text = *frequency_khz;
    // An empty result means the text is no usable frequency. Otherwise it holds one of several
    // number types, which the visit below brings to double, so an integer 6070 is stored as
    // 6070.0.
    const auto channel = log_input::manual_frequency(text);
    if (!channel) {
        // The lambda keeps its own copy of the text, because the caller's string may be gone by
        // the time the message is closed.
        query_dialog::dialog_ok("Illegal Input", user_text::isolated(text) + " is not a valid number.", [this, text] { ask_log_frequency(text); });
        return;
    }
    logbook_container::LogEntry entry;
    entry.frequency_khz = std::visit([](auto khz) { return static_cast<double>(khz); }, *channel);
    entry.date = helpers::string_to_date(log_widget_callback("get_current_date").get<std::string>());
    // Manual mode keeps show_log_widget from putting the date, exact frequency, phasing and SNR of
    // the tuned signal into a log whose frequency was typed by hand.
    show_log_widget(entry, false, true);
}

// Opens the editor in one of three ways: without an entry for a new log of what is tuned, with an
// entry in viewer mode for a log that exists, or with an entry in manual mode for one prepared by
// on_new_log.
void OstrelaWindow::show_log_widget(std::optional<logbook_container::LogEntry> log_entry, bool viewer_mode,
                                    bool manual_mode)
{
    // A new log needs a valid tuned position, since its frequency is read below as a plain number,
    // and viewer mode needs an entry to view.
    if (!log_entry && (!coordinates_player.is_valid() || viewer_mode))
        return;
    // a save waiting for its recording's copy or the logbook's answer is not thrown away
    if (_log_widget && _log_widget->copying()) {
        status_bar->set_info_text("The log editor is still saving: its recording is being copied.", true);
        return;
    }
    // This has to come before log_widget_close, which would delete the editor in the middle of its
    // save. Copying is tested first so that its more exact message wins.
    if (_log_widget && _log_widget->saving()) {
        status_bar->set_info_text("The log editor is still saving.", true);
        return;
    }
    // There is one editor at a time. The old one goes before _log_widget is overwritten, or it
    // would stay on the floater with nothing pointing to it.
    log_widget_close();
    auto& logbook = logbook_container::get_logbook_container();
    if (!log_entry) {
        log_entry.emplace();
        log_entry->frequency_khz = log_widget_callback("get_current_frequency_khz").get<double>();
    }
    if (!viewer_mode && !manual_mode) {
        // The answer is null without a valid position and an empty string when no exact frequency
        // applies. Both end up as an empty string in the entry.
        const Value exact = log_widget_callback("get_frequency_khz_exact");
        log_entry->frequency_khz_exact = exact.is_string() ? exact.get<std::string>() : "";
        log_entry->date = helpers::string_to_date(log_widget_callback("get_current_date").get<std::string>());
        const Value phasing = log_widget_callback("get_phasing");
        log_entry->phasing = phasing.is_object() ? std::optional(phasing) : std::nullopt;
        log_entry->snr = log_widget_callback("get_snr").get<std::string>();
    }
    QWidget* floater = widgets_.log_floater;
    _log_widget = new log_widget::LogWidget(
        widgets_.root, [this](const std::string& command, const Value& value) { return log_widget_callback(command, value); },
        logbook, *log_entry, viewer_mode, get_calibration_method_digits() == 4);
    // Qt hides a widget when its parent changes, so the editor needs its own show() below even
    // though the floater is already visible.
    _log_widget->setParent(floater);
    layout_log_floater();
    floater->show();
    floater->raise();
    _log_widget->show();
    // Showing a widget for the first time can change its size, so the mask is cut again from the
    // final geometry.
    layout_log_floater();
}

// The floater covers the whole root widget, and its mask leaves just the editor's rectangle, so
// clicks beside the editor reach the window below. The editor is a child of the floater, so its
// geometry is already in the mask's coordinates. Call this again whenever the root or the editor
// changes size or place.
void OstrelaWindow::layout_log_floater()
{
    QWidget* floater = widgets_.log_floater;
    floater->setGeometry(widgets_.root->rect());
    if (_log_widget)
        floater->setMask(QRegion(_log_widget->geometry()));
}

void OstrelaWindow::log_widget_close()
{
    if (!_log_widget)
        return;
    _log_widget->hide();
    // The editor itself asks for this through the "close" and "saved" commands, so its code is
    // still running here. deleteLater lets that call return first, and clearing the pointer makes
    // a second close do nothing.
    _log_widget->deleteLater();
    _log_widget = nullptr;
    widgets_.log_floater->hide();
}

// Number of decimals a frequency in kHz deserves: 4 resolves 0.1 Hz, 3 resolves 1 Hz. The editor
// and "get_frequency_khz_exact" both follow it.
int OstrelaWindow::get_calibration_method_digits() const
{
    if (!dc)
        return 3;
    using cm = import_constants::CalibrationMethod;
    const std::string method = dc->calibration.calibration_method.value_or("");
    if (method == cm::SDR_HW || method == cm::MANUAL)
        return 4;
    // These methods earn the fourth decimal only once a calibration is there; until then the
    // frequency is given to 1 Hz.
    if (method == cm::KNOWN_1 || method == cm::KNOWN_1_ABS || method == cm::KNOWN_2)
        return dc->have_calibration ? 4 : 3;
    return 3;
}

// Signal minus noise in the slot of the tuned frequency at the player's date, so a signal of 40
// over a noise of 25 gives 15. The result is also 0 when there is no slot or no data, so callers
// can't tell that from a true 0.
double OstrelaWindow::get_current_snr_db() const
{
    if (!analysis_interface_regular || !coordinates_player.is_valid())
        return 0;
    const auto index = analysis_interface_regular->get_slot_index(*coordinates_player.frequency_khz());
    if (!index)
        return 0;
    const auto* row = analysis_interface_regular->get_dataset_bydate(*coordinates_player.date());
    if (!row || *index >= row->signal.size() || *index >= row->noise.size())
        return 0;
    return double(row->signal[*index]) - double(row->noise[*index]);
}

// Answers the editor's questions and carries out its requests by command name. The window uses it
// too, to fill new entries. Requests without an answer and unknown commands return null, so
// callers check the type where null is possible.
OstrelaWindow::Value OstrelaWindow::log_widget_callback(const std::string& command, const Value& value)
{
    if (command == "get_current_frequency_khz")
        return coordinates_player.frequency_khz() ? Value(*coordinates_player.frequency_khz()) : Value();
    if (command == "get_frequency_khz_exact") {
        // A value of true skips the calibration and preference tests below, but not the need for a
        // valid position.
        const bool forced = value.is_boolean() && value.get<bool>();
        if (!coordinates_player.is_valid())
            return nullptr;
        const auto enabled_pref = preferences::get_pref("log", "enable_exact_frequency");
        // A preference that is missing or not a boolean counts as switched on.
        const bool preference = !enabled_pref.is_boolean() || enabled_pref.get<bool>();
        const bool calibrated =
            dc && dc->calibration.calibration_method.value_or("") != import_constants::CalibrationMethod::OFF;
        if (!(forced || (calibrated && preference)))
            return "";
        // The offset is in Hz, so the sum is made in Hz and turned back to kHz. 6070 kHz with an
        // offset of 12.3 Hz is 6070012.3 Hz, given as 6070.0123 with four decimals or 6070.012
        // with three.
        const double carrier_hz =
            *coordinates_player.frequency_khz() * 1000 + (player ? player->get_carrier_offset_hz() : 0.0);
        return get_calibration_method_digits() == 4 ? fmt::format("{:.4f}", carrier_hz / 1000)
                                                    : fmt::format("{:.3f}", carrier_hz / 1000);
    }
    if (command == "get_snr") {
        if (!coordinates_player.is_valid())
            return "";
        // Halves round to the even number in the default rounding mode, so 12.5 gives "12" and
        // 13.5 gives "14". The cast to an integer also keeps -0.4 from showing as "-0".
        return fmt::format("{}", static_cast<long long>(std::nearbyint(get_current_snr_db())));
    }
    if (command == "get_last_recording") {
        if (!player)
            return nullptr;
        const auto [khz, date, name] = player->get_last_recording();
        // The three places are fixed: frequency, date, name. A missing date is sent as null so
        // that the name stays third.
        return Value::array({khz, date ? Value(helpers::date_to_string(*date)) : Value(), name});
    }
    if (command == "get_recording_path") {
        const auto selection = preferences::get_pref("recorder", "path_selection");
        const auto user_path = preferences::get_pref("recorder", "user_path");
        if (selection.is_string() && selection.get<std::string>() == constants::RecordPathSelection::USER)
            return user_path.is_string() ? user_path.get<std::string>() : "";
        return dc ? analysis_dir() : "";
    }
    if (command == "log_rx_qth_name") {
        // A reference, so a string in value renames the open analysis, or the window's own name
        // when none is open. Without a string the command just reads the name.
        std::string& name = dc ? dc->qth_name : qth_name;
        if (value.is_string())
            name = value.get<std::string>();
        return name;
    }
    if (command == "get_phasing") {
        // With a single IQ channel there is nothing to phase, so the answer is null, and the entry
        // is then stored without phasing.
        if (!dc || dc->num_iq_channels == 1 || !coordinates_player.is_valid() || !player)
            return nullptr;
        const auto phasing = player->channel_settings()->phasing(*coordinates_player.frequency_khz());
        if (!phasing)
            return nullptr;
        return Value{{"phase", phasing->first}, {"balance", phasing->second}};
    }
    if (command == "get_current_date") {
        // Without a valid position the current time stands in, cut to microseconds to match the
        // player's date type.
        const auto date = coordinates_player.is_valid()
                              ? *coordinates_player.date()
                              : std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
        return helpers::date_to_string(date);
    }
    if (command == "status_bar_info" && value.is_string())
        status_bar->set_info_text(QString::fromStdString(value.get<std::string>()), true);
    else if (command == "close")
        log_widget_close();
    else if (command == "saved") {
        // The editor is closed first, then the list and the tags in the analysis are refreshed so
        // that both show the saved log.
        log_widget_close();
        if (logbook_widget)
            logbook_widget->update_list();
        update_log_tags();
    }
    return nullptr;
}

} // namespace ostrelaWindow
