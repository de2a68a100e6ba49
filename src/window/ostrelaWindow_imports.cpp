// The main window's SDR clock-offset compensation, contrast, imports and
// file drops.
#include "window/ostrelaWindow.h"
#include "window/ostrelaWindow_detail.h"
#include "ui/progress_popup.h"
#include <QMimeData>
#include "player/player_controller.h"

#include "analysis/import_generator.h"
#include "base/preferences.h"
#include "carrierview/dialog_contrast_settings_cv.h"
#include "overview/analysis_interface.h"
#include "overview/dialog_contrast_settings.h"
#include "panels/import_dialogs.h"
#include "player/dialog_sdr_sampling_rate_offset_compensation.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace ostrelaWindow {

namespace {

// Turns the chosen compensation mode into a frequency correction for playback, and brings
// recordings into the window from the import dialog or a file drop. A mode change is checked
// first, then stored, then applied to a running player by a retune or, failing that, a halt and
// resume; the builtin mode may start a background estimate whose callback does the same later. An
// import runs as a chain of clock callbacks from import_callback() to the repeating do_import2(),
// sharing one generator and one progress popup. Dropped paths are gathered first and judged
// together at the end of the drop.
bool known_mode(const std::string& mode)
{
    return mode == Mode::OFF || mode == Mode::FILE || mode == Mode::BUILTIN || mode == Mode::MANUAL;
}

} // namespace

// ---- SDR clock-offset compensation ----

double OstrelaWindow::get_frequency_offset_hz(double norm_frequency_khz, coordinates::Coordinates::Date date) const
{
    // The branches pick the two terms and the formula at the end applies them. With absolute 2 and
    // linear 10, a channel at 1000 kHz gets 2 + 10 * 1000 / 1000 = 12 Hz, one at 500 kHz gets 7
    // Hz.
    const std::string& mode = sdr_sampling_rate_offset_compensation;
    double absolute = 0, linear = 0;
    if (mode == Mode::FILE) {
        // The calibration from the file depends on the moment, so the caller's date picks the
        // record. No analysis or no record means no correction.
        const auto* record = dc ? dc->get_clock_deviation_for_date(date) : nullptr;
        if (!record)
            return 0;
        absolute = record->deviation_absolute;
        linear = record->deviation_linear;
    } else if (mode == Mode::BUILTIN) {
        // Both terms stay unset until an estimate has succeeded; until then this mode corrects
        // nothing.
        if (!sdr_sampling_rate_offset_builtin_absolute || !sdr_sampling_rate_offset_builtin_linear)
            return 0;
        absolute = *sdr_sampling_rate_offset_builtin_absolute;
        linear = *sdr_sampling_rate_offset_builtin_linear;
    } else if (mode == Mode::MANUAL) {
        absolute = sdr_sampling_rate_offset_manual_absolute;
        linear = sdr_sampling_rate_offset_manual_linear;
    } else {
        return 0;
    }
    // the linear term is per MHz of the channel's nominal frequency
    return absolute + linear * norm_frequency_khz / 1000;
}

// Returns the two terms themselves, where get_frequency_offset_hz() returns their sum for one
// channel. A mode that cannot supply its terms yet falls through to zeros.
OstrelaWindow::OffsetPair OstrelaWindow::sdr_sampling_rate_offset_values() const
{
    const std::string& mode = sdr_sampling_rate_offset_compensation;
    if (mode == Mode::BUILTIN && sdr_sampling_rate_offset_builtin_absolute && sdr_sampling_rate_offset_builtin_linear)
        return {*sdr_sampling_rate_offset_builtin_absolute, *sdr_sampling_rate_offset_builtin_linear};
    if (mode == Mode::MANUAL)
        return {sdr_sampling_rate_offset_manual_absolute, sdr_sampling_rate_offset_manual_linear};
    if (mode == Mode::FILE && dc && !dc->calibration.data.empty()) {
        const auto& data = dc->calibration.data;
        // The player's moment decides; without a valid position the middle record lends its date,
        // index 2 of 5 records. The test for empty data above keeps that index in range.
        const auto date = coordinates_player.is_valid() ? *coordinates_player.date() : data[data.size() / 2].date;
        if (const auto* record = dc->get_clock_deviation_for_date(date))
            return {record->deviation_absolute, record->deviation_linear};
    }
    return {0.0, 0.0};
}

// Serves as the dialog's callback, and the returned pair is what the dialog gets back. The checks
// come before the first assignment, so a refused input leaves mode, values and playback alone and
// returns the terms still in force.
OstrelaWindow::OffsetPair
OstrelaWindow::on_sdr_sampling_rate_offset_compensation_execute(const std::optional<std::string>& command,
                                                                const std::optional<std::string>& data,
                                                                const std::optional<std::array<double, 2>>& values)
{
    // Without a command nothing changes, and the answer is zeros even while a correction is in
    // force.
    if (!command)
        return {0.0, 0.0};
    if (!data || !known_mode(*data) || (*data == Mode::FILE && !(dc && dc->have_calibration))) {
        query_dialog::dialog_ok("Invalid Input", "Unknown or unavailable compensation mode.");
        return sdr_sampling_rate_offset_values();
    }
    // Manual mode without values is accepted and keeps the manual terms already held. Given values
    // must both pass, or neither is taken.
    if (*data == Mode::MANUAL && values && !(usable_manual_value((*values)[0]) && usable_manual_value((*values)[1]))) {
        query_dialog::dialog_ok("Invalid Input", "Manual offsets must be numbers from -500 to 500.");
        return sdr_sampling_rate_offset_values();
    }
    sdr_sampling_rate_offset_compensation = std::string(*data);
    on_frequency_match_tolerance_changed();
    if (*data == Mode::BUILTIN) {
        // Terms from an earlier estimate are used again. If one is missing the estimate starts
        // here, and the pair returned below is zeros until the callback has set both.
        if (!sdr_sampling_rate_offset_builtin_absolute || !sdr_sampling_rate_offset_builtin_linear)
            calibrate_frequency_builtin();
    } else if (*data == Mode::MANUAL && values) {
        sdr_sampling_rate_offset_manual_absolute = (*values)[0];
        sdr_sampling_rate_offset_manual_linear = (*values)[1];
        preferences::set_pref("player", "sdr_sampling_rate_offset_manual", Value::array({(*values)[0], (*values)[1]}));
    }
    // This comes after the assignments because the player must find the new mode and terms in
    // place. The halt is the fallback for when the correction cannot be changed in running
    // playback.
    if (player->is_playing() && !player->retune_live_correction()) {
        // the restart tunes again and so takes the new correction
        player->halt(false, false);
        player->resume_playback();
    }
    return sdr_sampling_rate_offset_values();
}

void OstrelaWindow::calibrate_frequency_builtin()
{
    // One estimate runs at a time; a request during it is dropped, and the running one still
    // delivers its result.
    if (!dc || builtin_estimate_running_)
        return;
    builtin_estimate_running_ = true;
    const auto estimated = dc;
    dialog_sdr_sampling_rate_offset_compensation::calibrate_builtin_in_background(
        dc,
        [this, estimated](const sdr_clock_calibration::Result& result) {
            // Cleared ahead of the early return, so a failed or outdated estimate does not block
            // the next one.
            builtin_estimate_running_ = false;
            // the analysis was replaced meanwhile: its estimate is of no use
            if (estimated != dc || !result.success)
                return;
            sdr_sampling_rate_offset_builtin_linear = result.linear;
            sdr_sampling_rate_offset_builtin_absolute = result.absolute;
            // The terms are kept even if another mode was chosen while the estimate ran, ready for
            // a return to builtin. Player and dialog are left alone in that case.
            if (sdr_sampling_rate_offset_compensation != Mode::BUILTIN)
                return;
            if (player->is_playing() && !player->retune_live_correction()) {
                player->halt(false, false);
                player->resume_playback();
            }
            // The dialog may have been closed by now; the cast then gives null and the update is
            // skipped. One still open gets the estimated terms in place of what it showed.
            if (auto* dialog = qobject_cast<dialog_sdr_sampling_rate_offset_compensation::DialogSdrClockCompensation*>(
                    sdr_clock_dialog_.data())) {
                const auto [absolute, linear] = sdr_sampling_rate_offset_values();
                dialog->set_parameters({absolute, linear});
            }
        },
        this, popup_host_);
}

// True when the slot range of the regular interface touches 530 to 1710 kHz, both ends included:
// 1700 to 1800 passes, 1720 to 1800 does not. Without an interface the answer is false.
bool OstrelaWindow::sdr_passive_compensation_possible() const
{
    const auto* interface = analysis_interface_regular.get();
    return interface && !(interface->get_minimum_slot_khz() > 1710 || interface->get_maximum_slot_khz() < 530);
}

void OstrelaWindow::show_sdr_clock_compensation_dialog()
{
    if (!dc || overview_->is_carrier_view())
        return;
    const bool passive_possible = sdr_passive_compensation_possible();
    sdr_clock_dialog_ = dialog_sdr_sampling_rate_offset_compensation::show_dialog(
        [this](const std::optional<std::string>& command, const std::optional<std::string>& data,
               const std::optional<std::array<double, 2>>& values) {
            const auto [absolute, linear] = on_sdr_sampling_rate_offset_compensation_execute(command, data, values);
            return dialog_sdr_sampling_rate_offset_compensation::Pair{absolute, linear};
        },
        passive_possible, dc->calibration.calibration_method, sdr_sampling_rate_offset_compensation, popup_host_);
}

// ---- contrast ----

void OstrelaWindow::show_contrast_settings()
{
    if (overview_->is_carrier_view())
        dialog_contrast_settings_cv::show_dialog([this](const Value&) { on_contrast_settings_cv(); }, popup_host_);
    else if (auto* interface = analysis_interface())
        dialog_contrast_settings::show_dialog(*interface, [this] { on_contrast_settings_applied(); }, popup_host_);
}

void OstrelaWindow::on_contrast_settings_applied() { on_contrast_settings(); }

void OstrelaWindow::on_contrast_settings()
{
    // A carrier view has a contrast callback of its own, set up in show_contrast_settings(), so
    // the regular image is not reloaded for it.
    if (!overview_->is_carrier_view())
        on_reload_overview_image();
}

// ---- imports ----

void OstrelaWindow::on_import()
{
    // The dialog is handed over as a continuation, so it opens when end_session() runs it and not
    // before. Dropped files take the same way.
    end_session([this] { open_import_dialog(); });
}

// Both arguments preselect something in the dialog: on_import() gives neither, a dropped folder
// gives the path, dropped files give the list.
void OstrelaWindow::open_import_dialog(const std::optional<std::vector<std::string>>& select_files,
                                       const std::optional<std::string>& select_path)
{
    status_bar->set_task_text("");
    import_dialogs::open_import([this](const Value& parameters) { import_callback("on_import", parameters); },
                                select_files, select_path, popup_host_);
}

void OstrelaWindow::import_callback(const std::string& command, const Value& parameters)
{
    // The import starts from the clock and not inside the dialog's callback; the parameters are
    // copied into the task because it runs after this call has returned.
    if (command == "on_import")
        Clock::instance().schedule_once([this, parameters](double) { import_start(parameters); }, 0.1, this);
}

void OstrelaWindow::import_start(const Value& parameters)
{
    // Cleared before the popup opens, since its Cancel can set the flag from then on. Clearing it
    // later would lose an early Cancel.
    import_cancelled_ = false;
    auto popup = open_progress_popup("Preparing import...", [this] { do_import_cancel(); },
                                     QString::fromStdString("Importing " + parameters.value("import_path", "")));
    // The pause returns control to the event loop, so the popup can be painted before the
    // generator is made.
    Clock::instance().schedule_once([this, popup, parameters](double) { do_import1(popup, parameters); }, 0.1, this);
}

void OstrelaWindow::do_import1(const Popup& popup, const Value& parameters)
{
    _import_progress.reset();
    if (import_cancelled_) {
        // Cancel came before the run existed: it never starts
        popup->dismiss();
        return;
    }
    _import_generator = std::make_unique<import_generator::Generator>(parameters);
    const auto [ok, message] = _import_generator->start();
    if (!ok) {
        _import_generator.reset();
        popup->dismiss();
        query_dialog::dialog_ok("Import Error", message);
        return;
    }
    Clock::instance().schedule_once([this, popup](double) { do_import2(popup); }, 1.0, this);
}

void OstrelaWindow::do_import2(const Popup& popup)
{
    // Held by value, because the generator is reset below before the text and warning are used.
    const auto result = _import_generator->poll_result();
    // WAIT books the next poll a second later and leaves the popup open; each other state ends the
    // chain and closes the popup.
    if (result.state == "WAIT") {
        popup->set_text(QString::fromStdString("Importing... " + _import_progress.update(result.fraction)));
        Clock::instance().schedule_once([this, popup](double) { do_import2(popup); }, 1.0, this);
        return;
    }
    if (result.state == "ERROR") {
        _import_generator.reset();
        popup->dismiss();
        // a worker that died is fatal; a refused recording is the user's to fix
        if (result.text.rfind("Crash in process", 0) == 0)
            emergency_shutdown(result.text);
        else
            query_dialog::dialog_ok("Import Error", result.text);
        return;
    }
    if (result.state == "DONE") {
        _import_generator.reset();
        load_callback(result.text);
        if (!result.warning.empty())
            query_dialog::dialog_ok("Import Error", result.warning);
    }
    popup->dismiss();
}

void OstrelaWindow::do_import_cancel()
{
    // With a generator the request goes to the run itself. Before that there is nothing to stop,
    // so the flag tells do_import1() not to begin.
    if (_import_generator)
        _import_generator->cancel();
    else
        import_cancelled_ = true;
}

// ---- file drops ----

void OstrelaWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only after the drag was accepted, so this test also covers dropEvent(),
    // which does not look at drops_bound itself.
    if (drops_bound && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void OstrelaWindow::dropEvent(QDropEvent* event)
{
    on_drop_begin();
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            on_drop_file(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    on_drop_end();
}

void OstrelaWindow::on_drop_begin() { _dropped_paths.clear(); }

void OstrelaWindow::on_drop_file(const std::string& filename)
{
    // invalid UTF-8 keeps its valid parts
    _dropped_paths.push_back(QString::fromUtf8(filename.data(), static_cast<qsizetype>(filename.size())).toStdString());
}

void OstrelaWindow::on_drop_end()
{
    // Taking the list out of the member means that an early return below also forgets the paths. A
    // drop while a popup is in front is ignored this way.
    const auto paths = std::exchange(_dropped_paths, {});
    if (paths.empty() || popup_host_->frontmost())
        return;
    // The action fixes the type held in the argument: one string for a load or a folder, a list
    // for files. std::get throws on a mismatch, so a new action in drop_target must keep to this
    // pairing. A string with another action is shown as a hint.
    const auto decision = drop_target::decide(paths);
    if (decision.action == drop_target::LOAD) {
        end_session([this, path = std::get<std::string>(decision.argument)] { load_callback(path); });
    } else if (decision.action == drop_target::IMPORT_FOLDER) {
        end_session([this, path = std::get<std::string>(decision.argument)] { open_import_dialog(std::nullopt, path); });
    } else if (decision.action == drop_target::IMPORT_FILES) {
        end_session([this, files = std::get<std::vector<std::string>>(decision.argument)] { open_import_dialog(files); });
    } else if (const auto* hint = std::get_if<std::string>(&decision.argument)) {
        status_bar->set_task_text(QString::fromStdString(*hint));
    }
}

} // namespace ostrelaWindow
