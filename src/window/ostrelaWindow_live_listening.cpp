// The main window's live listening: starting, following and halting a
// live session.
#include "window/ostrelaWindow.h"
#include "window/ostrelaWindow_detail.h"
#include "ui/clickable_button.h"
#include "player/player_controller.h"

#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/message_routing.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "base/version.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_device_module.h"
#include "live/live_data_container.h"
#include "livedialog/dialog_live_settings.h"
#include "analysis/analysis_options.h"
#include "base/import_constants.h"
#include "stations/qth_container.h"
#include "recordings/radio_iq_ram.h"
#include "ui/gui_popup.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"

#include <fmt/format.h>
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

// Header settings of a live recording: those of the player settings' live
// settings, else the import's defaults; always a copy.
json_value::Json live_advanced_settings(const json_value::Json& player_settings)
{
    const auto live = player_settings.is_object() ? player_settings.value("live_settings", json_value::Json::object())
                                                  : json_value::Json::object();
    const auto advanced = live.is_object() ? live.value("advanced_settings", json_value::Json()) : json_value::Json();
    return import_constants::advanced_settings_or_default(advanced);
}

} // namespace

// ---- live listening ----

void OstrelaWindow::on_button_live() { open_live_settings_dialog(); }

void OstrelaWindow::open_live_settings_dialog()
{
    // the PC's own user may not open a second dialog beside a tablet's
    gui::PopupRouter* router = gui::popup_router();
    const gui::Popup* open = dialog_live_settings::LiveSettingsDialog::kind().popup;
    if (router && !router->capturing() && open && open->is_open() && router->is_mirrored(open)) {
        query_dialog::dialog_ok("Live Listening", dialog_live_settings::LIVE_OPEN_ON_TABLET);
        return;
    }
    dialog_live_settings::show_dialog({[this](const std::string& device_key) { on_live_settings_start(device_key); },
                                       [this] { on_live_settings_stop(); },
                                       [this](bool keep) { on_live_settings_switch_recording(keep); }, [this] { on_live_settings_adjust(); }},
                                      live_enabled, live_recording_switched);
}

void OstrelaWindow::on_live_settings_start(const std::string&)
{
    confirm_carrier_view_abort("Starting live listening", [this] { apply_live_enabled(true); });
}

void OstrelaWindow::on_live_settings_stop() { apply_live_enabled(false); }

void OstrelaWindow::on_live_settings_adjust()
{
    if (!live_enabled)
        return;
    const auto settings = player->current_live_player_settings();
    if (!settings)
        return;
    if (!player->adjust_live_settings(settings->value("live_settings", Value::object())))
        status_bar->set_info_text("The change takes effect when the live session is started again.", true);
}

bool OstrelaWindow::apply_live_enabled(bool enable)
{
    live_enabled = enable;
    if (!start_live_listening(enable))
        live_enabled = !enable;
    set_live_state_indicators();
    if (!live_enabled)
        live_dialog_session_ended();
    return live_enabled == enable;
}

bool OstrelaWindow::start_live_listening(bool enable)
{
    live_recording_switched = false;
    _recording_switch_resumes_playback = false;
    if (!enable) {
        player->stop_live_capture();
        player->halt(true, true);
        live_device_text.reset();
        live_gps_locked = false;
        live_player_settings = nullptr;
        stop_live_session();
        leave_unavailable_analysis();
        overview_->show_live_strip(false);
        player->end_live_playback();
        status_bar->set_task_text("SDR stopped.");
        return true;
    }
    _live_recipient = message_routing::current();
    const std::string key = configured_device();
    if (const auto error = sdr_devices::live_input_error(key)) {
        query_dialog::dialog_ok("SDR", *error);
        return false;
    }
    Value settings;
    try {
        settings = sdr_devices::get_player_settings(key);
    } catch (const sdr_device_module::ValueError& e) {
        query_dialog::dialog_ok("SDR", e.what());
        return false;
    }
    if (settings.is_null()) {
        query_dialog::dialog_ok("SDR", "The configured SDR " + user_text::quoted(key) +
            " is not supported by this version of Ostrela.");
        return false;
    }
    live_player_settings = settings;
    const double sampling_rate_hz = settings.value("sampling_rate_hf_hz", 0.0);
    const double center_frequency_hz = settings.value("center_frequency_hz", 0.0);
    const double frequency_hz = player->sdr_playback_frequency_hz(center_frequency_hz, sampling_rate_hz);
    close_loaded_analysis();
    player->prepare_live(frequency_hz / 1000);
    setup_live_analysis_axis(settings);
    overview_->show_live_strip(true, player->playback_is_live);
    status_bar->set_task_text("");
    status_bar->clear_info_text();
    update_player_marker();
    player->start_live(settings);
    player->user_started_playback();
    std::string text = sdr_devices::display_name(key) + ": " + fmt::format("{:.6g}", center_frequency_hz / 1e6) +
                       " MHz, " + fmt::format("{:.6g}", sampling_rate_hz / 1e6) + " MHz bandwidth";
    if (sdr_devices::tuned_by_source(key)) {
        const auto live = settings.value("live_settings", Value::object());
        const auto path = live.is_object() && live.contains("path") && live["path"].is_string()
                              ? live["path"].get<std::string>()
                              : std::string();
        text += " (" + user_text::isolated(fs::path(path).filename().string()) + ")";
    }
    live_device_text = text;
    update_title();
    return true;
}

void OstrelaWindow::set_live_state_indicators()
{
    widgets_.button_live->set_state_down(live_enabled);
    preferences::set_pref("sdr", "enabled", live_enabled);
}

void OstrelaWindow::live_dialog_session_ended()
{
    // what the dialog rebuilds is drawn where it is open
    gui::PopupRouter* router = gui::popup_router();
    const gui::Popup* open = dialog_live_settings::LiveSettingsDialog::kind().popup;
    if (router && open)
        router->as_owner(open, [] { dialog_live_settings::session_ended(); });
    else
        dialog_live_settings::session_ended();
}

void OstrelaWindow::on_live_error()
{
    if (live_enabled)
        apply_live_enabled(false);
}

void OstrelaWindow::stop_live_for_loaded_analysis()
{
    if (live_enabled || player->is_live_capture_active())
        apply_live_enabled(false);
}

void OstrelaWindow::close_loaded_analysis()
{
    // what the user noted goes to disk before the analysis leaves
    info_data_save();
    clear_analysis();
    dc.reset();
    csv_path.reset();
    hold_document();
    analysis_interface_regular.reset();
    update_panel_passband();
    sdr_sampling_rate_offset_compensation = constants::SdrSamplingRateOffsetCompensationMode::OFF;
    on_frequency_match_tolerance_changed();
    _live_view_active = false;
    _live_placeholder_selection.reset();
    coordinates_player.reset();
    coordinates_mouse.reset();
}

void OstrelaWindow::setup_live_analysis_axis(const Value& settings)
{
    const std::string key = configured_device();
    const auto live = settings.value("live_settings", Value::object());
    const int channels = live.is_object() && live.contains("channels") && live["channels"].is_array()
                             ? static_cast<int>(live["channels"].size())
                             : 1;
    const auto* location = qth_container::get_live_qth_entry();
    std::shared_ptr<data_container::DataContainer> container;
    for (const std::string& type : {sdr_devices::get_analysis_type(key), std::string(import_constants::ImportMethod::CARRIER_10K),
                                   std::string(import_constants::ImportMethod::CARRIER_5K),
                                   std::string(import_constants::ImportMethod::CARRIER_FM)}) {
        if (type.empty())
            continue;
        container = live_data_container::build(type, settings.value("sampling_rate_hf_hz", 0.0),
                                               settings.value("center_frequency_hz", 0.0), channels, std::nullopt,
                                               std::nullopt, live_advanced_settings(settings),
                                               location ? location->name : "",
                                               analysis_options::get_options(type))
                        .first;
        if (container)
            break;
    }
    if (!container) {
        debug::debug_print("live view: no frequency axis for this configuration");
        return;
    }
    dc = container;
    release_notebook();
    info_data = std::make_unique<info_data::InfoData>();
    active_analysis_name = dc->analysis_list.front();
    iq_channel_selection = dc->iq_channel_selection;
    set_analysis_interface();
    set_live_player_position();
    start_overview_image_generation(std::make_shared<progress_popup::LiveViewProgress>(),
                                    [this] { on_live_axis_ready(); });
}

void OstrelaWindow::on_live_axis_ready()
{
    if (!dc || !dc->is_live_placeholder)
        return;
    overview_->show_analysis(constants::full_window_height);
    set_live_player_position();
    update_player_marker();
    widgets_.button_analysis->setEnabled(true);
}

bool OstrelaWindow::set_live_player_position()
{
    if (!dc || !player->playback_is_live || !player->live_playback_frequency_khz)
        return false;
    const auto date = dc->date_end ? dc->date_end : dc->date_begin;
    if (!date)
        return false;
    coordinates_player.set(*player->live_playback_frequency_khz, *date);
    return true;
}

void OstrelaWindow::on_live_recording_file(const std::string& recording_path, bool first_of_session)
{
    if (!first_of_session) {
        if (live_session)
            live_session->add_recording_file(recording_path);
        return;
    }
    start_live_session(recording_path, sdr_devices::get_analysis_type(configured_device()));
}

void OstrelaWindow::start_live_session(const std::string& recording_path, const std::string& analysis_type)
{
    stop_live_session();
    if (analysis_type.empty() || recording_path.empty())
        return;
    const auto* location = qth_container::get_live_qth_entry();
    const std::string key = configured_device();
    auto calibration = sdr_devices::get_calibration_settings(key);
    live_session = std::make_unique<live_session::LiveSession>(
        std::vector<std::string>{recording_path}, analysis_type, live_advanced_settings(live_player_settings),
        location ? location->name : "", location ? location->locator : "",
        calibration.is_null() ? std::nullopt : std::optional<Value>(std::move(calibration)),
        analysis_options::get_options(analysis_type), live_session::ORL_WRITE_INTERVAL_S, !sdr_devices::records(key),
        [] { return Clock::instance().now(); });
}

void OstrelaWindow::stop_live_session()
{
    end_live_carrier_view();
    if (live_session) {
        live_session->close();
        live_session.reset();
    }
    _live_view_active = false;
    _live_placeholder_selection.reset();
    update_title();
}

void OstrelaWindow::poll_live_session()
{
    poll_recording_switch();
    if (!live_session) {
        radio_iq_ram::release_deleted();
        return;
    }
    auto container = live_session->poll();
    if (container) {
        adopt_live_container(std::move(container));
        return;
    }
    if (!live_session->error)
        return;
    const std::string error = *live_session->error;
    live_session.reset();
    end_live_carrier_view();
    _live_view_active = false;
    update_title();
    message_routing::addressed_to recipient(_live_recipient);
    query_dialog::dialog_ok("Live Analysis", error);
}

void OstrelaWindow::republish_live_analysis()
{
    if (!live_session)
        return;
    if (auto container = live_session->publish_now())
        adopt_live_container(std::move(container));
    else if (dc && dc->is_live_placeholder)
        live_data_container::set_recording(*dc, live_session->recording());
}

void OstrelaWindow::adopt_live_container(std::shared_ptr<data_container::DataContainer> container)
{
    if (dc && dc->is_live_placeholder && active_analysis_name && iq_channel_selection)
        _live_placeholder_selection = std::pair(*active_analysis_name, *iq_channel_selection);
    dc = std::move(container);
    carrier_view_generator_follow_container();
    live_carrier_view_follow_container();
    on_live_analysis_updated();
}

void OstrelaWindow::on_live_analysis_updated()
{
    adopt_live_calibration();
    if (_overview_rendering) {
        _live_redraw_pending = true;
        return;
    }
    _live_redraw_pending = false;
    const bool first = !_live_view_active;
    const bool rows_removed = !first && live_session && live_session->data_removed;
    std::optional<data_container::DateTime> anchor_date;
    if (rows_removed) {
        live_session->data_removed = false;
        anchor_date = overview_->anchor_date();
    }
    if (first) {
        clear_analysis();
        csv_path = live_session ? std::optional(live_session->publisher->orl_path) : std::nullopt;
        if (!csv_path || !load_info_data())
            return;
        _restore_placeholder_selection();
    }
    set_analysis_interface();
    _live_view_active = true;
    std::function<void()> completion = [this] { on_live_view_loaded(); };
    if (!first)
        completion = [this, anchor_date] { on_live_view_refreshed(anchor_date); };
    start_overview_image_generation(std::make_shared<progress_popup::LiveViewProgress>(), std::move(completion),
                                    !first && !rows_removed);
    update_title();
}

void OstrelaWindow::adopt_live_calibration()
{
    if (!live_session || !live_session->calibration_updated)
        return;
    live_session->calibration_updated = false;
    if (!dc || !dc->have_calibration)
        return;
    if (sdr_sampling_rate_offset_compensation == constants::SdrSamplingRateOffsetCompensationMode::OFF)
        sdr_sampling_rate_offset_compensation = constants::SdrSamplingRateOffsetCompensationMode::FILE;
    on_frequency_match_tolerance_changed();
}

void OstrelaWindow::_restore_placeholder_selection()
{
    const auto selection = std::exchange(_live_placeholder_selection, std::nullopt);
    if (!selection || !info_data || !dc || info_data->get_active_analysis())
        return;
    const auto& [name, channels] = *selection;
    if (analysis_modes::is_available(name, *dc, recording_on_screen()))
        active_analysis_name = name;
    const auto offered = analysis_modes::channel_selections(*dc, *active_analysis_name);
    if (std::find(offered.begin(), offered.end(), channels) != offered.end())
        iq_channel_selection = channels;
}

void OstrelaWindow::on_live_view_loaded() { on_analysis_file_loaded(); }

void OstrelaWindow::on_live_view_refreshed(std::optional<data_container::DateTime> anchor_date)
{
    if (overview_->refresh_after_live_update(anchor_date))
        update_player_marker();
    update_log_tags();
}

} // namespace ostrelaWindow
