// The main window's live control: the live strip, the way back to the live
// edge and to the oldest samples.
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/message_routing.h"
#include "base/preferences.h"
#include "devices/sdr_device_module.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_recording.h"
#include "live/live_recording_switch.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "recordings/radio_iq_ram.h"
#include "ui/gui_popup.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"

#include <chrono>
#include <filesystem>

namespace ostrelaWindow {

// Moves the player between the live edge and recorded samples, and takes a session's recording
// from the analysis buffer to normal storage. When a given frequency is tuned live, coordinates
// and side panels follow only if the player accepted it. A storage switch lives in
// _recording_switch, whose presence means one is under way: poll_recording_switch() advances it
// and, once it has finished, moves the analysis path and resumes what was paused. A running
// session waits for the player's answer before the move begins, while an ending session is stopped
// first and begins it directly.
std::string OstrelaWindow::configured_device()
{
    const auto stored = preferences::get_pref_failsafe("sdr", "device");
    return stored.is_string() ? stored.get<std::string>() : "";
}

void OstrelaWindow::on_live_strip_clicked(std::optional<overview_widget::Point> local_pos)
{
    std::optional<double> frequency_khz;
    // A click without a point, or with no interface on screen, leaves the frequency empty, and
    // listen_live() then works from where the player is.
    if (local_pos && interface_on_screen_) {
        const double x = local_pos->first;
        frequency_khz = overview_->conv_x_to_frequency(x);
        // a strip click in a carrier view is also a carrier; no AutoOpt: it has no moment
        if (frequency_khz && overview_->is_carrier_view())
            if (const auto offset_hz = overview_->conv_x_to_frequency_offset(x))
                player->channel_settings()->set_fsam_offset_hz(*frequency_khz, *offset_hz);
    }
    // Comes after the carrier offset is stored, so the offset is already set when the player
    // tunes.
    listen_live(frequency_khz);
}

void OstrelaWindow::listen_live(std::optional<double> frequency_khz)
{
    if (!frequency_khz) {
        _listen_live_here();
        return;
    }
    // If the player refuses, coordinates and panels keep showing the old position.
    if (!player->tune_live(*frequency_khz))
        return;
    coordinates_player.set(*frequency_khz);
    player->window.update_side_panels(*frequency_khz, coordinates_player.date());
}

// Tries the player's own frequency first, which also moves coordinates and panels. If that did not
// get playback live, the player is asked without a frequency.
void OstrelaWindow::_listen_live_here()
{
    if (player->playback_is_live)
        return;
    if (interface_on_screen_) {
        on_return_to_live_key();
        if (player->playback_is_live)
            return;
    }
    player->tune_live(std::nullopt);
}

void OstrelaWindow::on_return_to_live_key()
{
    if (player->playback_is_live)
        return;
    const auto frequency_khz = player->player_frequency_khz();
    if (!frequency_khz || !player->tune_live(*frequency_khz))
        return;
    // The loop is cancelled only once live tuning has worked, so a refused key press leaves it
    // running.
    player->cancel_loop();
    coordinates_player.set(*frequency_khz);
    player->window.update_side_panels(*frequency_khz, coordinates_player.date());
}

void OstrelaWindow::on_go_to_start_key()
{
    const auto frequency_khz = player->player_frequency_khz();
    const auto date = dc ? dc->get_oldest_available_date() : std::nullopt;
    // The order of the tests protects the two dereferences. A missing date, a missing frequency
    // and a refused restart all end in the same message.
    if (!date || !frequency_khz || !player->restart_player(*frequency_khz, *date, true))
        status_bar->set_info_text("No recorded data available.");
}

void OstrelaWindow::redraw_skipped_live_publication()
{
    // Returning here keeps the pending flag set, so a later call can still do the redraw once
    // rendering is over and a real analysis is present.
    if (!_live_redraw_pending || _overview_rendering || !dc || dc->is_live_placeholder)
        return;
    // Cleared before the redraw starts, so that a publication skipped during it can set the flag
    // again.
    _live_redraw_pending = false;
    if (live_session) {
        on_live_analysis_updated();
        return;
    }
    // the session ended since: its last publication is drawn whole over the one shown
    if (!csv_path || !info_data)
        return;
    set_analysis_interface();
    start_overview_image_generation(std::make_shared<progress_popup::LiveViewProgress>(),
                                    [this] { on_live_view_refreshed(std::nullopt); });
}

// ---- the recording switch of a running session ----

void OstrelaWindow::on_live_settings_switch_recording(bool keep)
{
    if (!live_enabled)
        return;
    const std::string key = configured_device();
    if (!sdr_devices::records(key))
        return;
    auto settings = sdr_devices::get_settings(key);
    // Read before recording_enabled is changed below, so the folder is the one of the settings as
    // stored.
    const std::string buffer_folder = sdr_recording::buffer_folder(settings);
    // Changes this local copy only; it serves to ask the device for the player settings with
    // normal recording on.
    settings["recording_enabled"] = true;
    Value live_recording;
    try {
        const auto player_settings = sdr_devices::get_player_settings(key, settings);
        // Settings that are no object leave live_recording null, which the test below reports to
        // the user.
        if (player_settings.is_object())
            live_recording = player_settings.value("live_recording", Value());
    } catch (const sdr_device_module::ValueError& e) {
        query_dialog::dialog_ok("Recording", e.what());
        return;
    }
    if (live_recording.is_null() || live_recording.empty()) {
        query_dialog::dialog_ok("Recording", "The stored settings do not describe a recording.");
        return;
    }
    std::vector<std::string> skip;
    for (const auto& unsaved : player->unsaved_recording_files())
        skip.push_back(unsaved.string());
    // Made before the player is asked, because on_live_recording_switched() ignores an answer when
    // no switch exists.
    _recording_switch = std::make_unique<live_recording_switch::RecordingSwitch>(keep, buffer_folder, skip);
    player->switch_live_recording(live_recording, keep);
    // From now on keep_recording_offered() declines to ask at the end of the session; a refused
    // switch takes this back.
    live_recording_switched = true;
    status_bar->set_info_text("Switching the recording to normal storage...", true);
}

void OstrelaWindow::on_live_recording_switched(const std::string& folder, const std::optional<std::string>& error)
{
    if (!_recording_switch)
        return;
    if (error || folder.empty()) {
        _recording_switch.reset();
        live_recording_switched = false;
        // a refused switch says why
        if (error && !error->empty()) {
            // The recipient stays in force until the end of this block, so the dialog is opened
            // under it.
            message_routing::addressed_to recipient(_live_recipient);
            query_dialog::dialog_ok("Recording", *error);
        }
        return;
    }
    // Playback and the carrier view are paused before the move begins; poll_recording_switch()
    // resumes both when it has finished.
    _halt_playback_for_recording_switch();
    _pause_live_carrier_view_for_recording_switch();
    if (const std::string text = _recording_switch->begin(folder, live_session.get()); !text.empty())
        status_bar->set_info_text(QString::fromStdString(text), true);
    poll_recording_switch();
}

void OstrelaWindow::_halt_playback_for_recording_switch()
{
    // Has to be read before the halt, after which the player no longer tells whether it was
    // playing.
    _recording_switch_resumes_playback = player->is_playing();
    player->halt(true, false, true);
}

void OstrelaWindow::poll_recording_switch()
{
    if (!_recording_switch)
        return;
    const std::string message = _recording_switch->poll();
    if (!_recording_switch->is_finished())
        return;
    // Taken out of the member first, so the steps below run with no switch under way and
    // document_is_gone() tests the file again.
    const auto finished = std::move(_recording_switch);
    if (finished->keep)
        player->follow_recording_folder(finished->buffer_folder, finished->destination);
    // The session may have ended or been replaced during the move. The comparison keeps a result
    // from an earlier session away from the present analysis.
    if (!finished->analysis_path.empty() && live_session && finished->session == live_session.get()) {
        follow_analysis_file(finished->analysis_path);
        republish_live_analysis();
    }
    if (!message.empty())
        status_bar->set_info_text(QString::fromStdString(message), true);
    _resume_playback_after_recording_switch(finished->keep);
    _resume_live_carrier_view_after_recording_switch();
}

// The order matters: hold_document() takes its hold on the path in csv_path and sets
// companion_read_only_, which then decides whether the companion file moves along. If another
// window holds the document, the companion stays where it was.
void OstrelaWindow::follow_analysis_file(const std::string& path)
{
    csv_path = path;
    hold_document();
    if (info_data && !companion_read_only_)
        info_data->relocate(path);
}

void OstrelaWindow::_resume_playback_after_recording_switch(bool kept)
{
    // The exchange clears the flag, so playback resumes once, and only if it was running at the
    // halt.
    if (!std::exchange(_recording_switch_resumes_playback, false))
        return;
    // If the recording was not kept, a player that is not live is tuned live and does not go back
    // to its old moment.
    if (!kept && !player->playback_is_live)
        player->tune_live(std::nullopt, false);
    else
        player->resume_playback();
}

// ---- keeping the buffer of an ending session ----

bool OstrelaWindow::keep_recording_offered()
{
    if (!live_enabled || live_recording_switched)
        return false;
    const std::string key = configured_device();
    if (!sdr_devices::records(key))
        return false;
    const auto settings = sdr_devices::get_settings(key);
    // A second copy with normal recording on is validated and compared with the stored settings,
    // to see whether the buffer can be kept.
    auto normal_storage = settings;
    normal_storage["recording_enabled"] = true;
    return live_recording_switch::can_keep_buffer(settings, sdr_devices::validate_settings(key, normal_storage));
}

// True means the question is on screen and the caller must wait: proceed runs later with the
// user's choice, or abort does. False means that nothing was asked and neither will be called, so
// the caller has to go on by itself.
bool OstrelaWindow::asking_to_keep_recording(std::function<void(bool)> proceed, Proceed abort)
{
    if (!keep_recording_offered())
        return false;
    query_dialog::dialog_choice3(live_recording_switch::KEEP_TITLE, live_recording_switch::KEEP_MESSAGE,
                                 {live_recording_switch::ABORT_BUTTON, std::move(abort)},
                                 {live_recording_switch::DISCARD_BUTTON, [proceed] { proceed(false); }},
                                 {live_recording_switch::KEEP_BUTTON, [proceed] { proceed(true); }});
    return true;
}

bool OstrelaWindow::stop_live_session_keeping_recording(bool keep)
{
    // Found before the session is stopped, for two reasons: the folder's name uses the start of
    // the live analysis, and without a folder the session has to go on.
    const std::string folder = keep ? kept_recording_folder() : std::string();
    if (keep && folder.empty()) {
        // nothing ends: the user can fix the folder or discard
        status_bar->set_info_text("The recording could not be kept: the normal storage folder could not be "
                                  "created. It is still in the analysis buffer.",
                                  true);
        return false;
    }
    std::vector<std::string> ram_paths;
    // Collected while the session still exists, since the list of its recordings is read from it.
    // Recordings in RAM are held before the stop if they are kept, and deleted after it if not.
    if (live_session)
        for (const auto& path : live_session->recording_paths)
            if (radio_iq_ram::is_ram_path(path))
                ram_paths.push_back(path);
    if (keep)
        radio_iq_ram::hold({ram_paths.begin(), ram_paths.end()});
    const std::string buffer_folder = live_buffer_folder();
    stop_live_for_loaded_analysis();
    if (!keep) {
        for (const auto& path : ram_paths)
            radio_iq_ram::delete_(path);
        return true;
    }
    // The document keeps its file name and changes folder: /buffer/a.csv with the folder /kept/s1
    // becomes /kept/s1/a.csv.
    if (csv_path)
        follow_analysis_file((std::filesystem::path(folder) / std::filesystem::path(*csv_path).filename()).string());
    std::vector<std::string> skip;
    for (const auto& unsaved : player->unsaved_recording_files())
        skip.push_back(unsaved.string());
    _recording_switch = std::make_unique<live_recording_switch::RecordingSwitch>(true, buffer_folder, skip, ram_paths);
    // No session is passed because it has already been stopped. The analysis path was therefore
    // changed above and is not left to poll_recording_switch().
    if (const std::string text = _recording_switch->begin(folder, nullptr); !text.empty())
        status_bar->set_info_text(QString::fromStdString(text), true);
    poll_recording_switch();
    return true;
}

std::string OstrelaWindow::live_buffer_folder()
{
    return sdr_recording::buffer_folder(sdr_devices::get_settings(configured_device()));
}

std::string OstrelaWindow::kept_recording_folder()
{
    const auto settings = sdr_devices::get_settings(configured_device());
    std::string recording_folder =
        settings.is_object() && settings.contains("recording_folder") && settings["recording_folder"].is_string()
            ? settings["recording_folder"].get<std::string>()
            : std::string();
    // A folder made of blanks counts as unset. The empty result tells
    // stop_live_session_keeping_recording() to leave the session running.
    recording_folder = std::string(helpers::trim(recording_folder));
    if (recording_folder.empty())
        return {};
    // The present time stands in when the analysis has no beginning yet; otherwise the folder is
    // named for the start of the recording.
    helpers::DateTime start = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    if (live_session && live_session->analysis && live_session->analysis->date_begin)
        start = *live_session->analysis->date_begin;
    return live_recording_switch::session_folder(recording_folder, start);
}

} // namespace ostrelaWindow
