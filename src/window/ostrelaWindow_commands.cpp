// The main window's Analysis and More buttons with their commands and
// analysis deletion, Setup, and the application object.
#include "window/ostrelaWindow.h"
#include "os/osapi_fontname.h"
#include "window/ostrelaWindow_detail.h"
#include "ui/gui_widgets.h"
#include "window/cat_controller.h"

#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "base/version.h"
#include "devices/sdr_recording.h"
#include "os/osapi_process.h"
#include "os/osapi_shell.h"
#include "overview/analysis_interface.h"
#include "overview/dialog_analysis_selection.h"
#include "overview/export_image.h"
#include "overview/export_image_clock_compensation.h"
#include "overview/export_image_noise_map.h"
#include "panels/dialog_log_export.h"
#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "ui/text_fields.h"
#include "window/dialog_more_options.h"
#include "window/dialog_setup.h"

#include <QIcon>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>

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

// QApplication keeps a reference to the argument count and uses the argument array for its whole
// life, so both sit at namespace scope and outlive the application object. The array ends in a
// null pointer, as argv must.
int g_argc = 1;
char g_program[] = "ostrela";
char* g_argv[] = {g_program, nullptr};

// The subsystem behind a button or command is not part of the program yet.
void feature_not_implemented() { query_dialog::dialog_ok("Sorry", "Feature not implemented"); }

} // namespace

// ---- Analysis and More buttons, commands, deletion ----

void OstrelaWindow::on_button_analysis()
{
    if (!dc)
        return;
    // With no analysis or channel selection yet, the dialog gets empty strings. A choice comes
    // back through analysis_options_callback, the same route the More dialog uses.
    dialog_analysis_selection::show_dialog(
        analysis_modes::choices(*dc, false, recording_on_screen()), active_analysis_name.value_or(""),
        iq_channel_selection.value_or(""),
        [this](const std::string& command, const Value& data) { analysis_options_callback(command, data); },
        popup_host_);
}

void OstrelaWindow::on_button_more()
{
    const auto* shown = analysis_interface();
    // The flags are worked out once, as the dialog opens, so a command has to check its own
    // conditions again when it arrives. Without a document the second flag is true and the
    // calibration flag false; without an interface on screen the last flag is true.
    dialog_more_options::show_dialog(
        [this](const std::string& command, const Value& data) { analysis_options_callback(command, data); },
        dc != nullptr, !dc || !overview_->is_carrier_view(), dc && dc->have_calibration, can_delete_analysis(),
        !shown || shown->exports());
}

// Dispatches by command name for both dialogs and for the log export, which reports back here.
// Commands that read the analysis share one guard; a name matched by no branch ends in the "not
// implemented" message.
void OstrelaWindow::analysis_options_callback(const std::string& command, const Value& data)
{
    const bool analysis = dc && csv_path;
    if (command == "show_setup") {
        on_button_setup();
    } else if (command == "show_audio_recording_folder") {
        const auto selection = preferences::get_pref_failsafe("recorder", "path_selection");
        const auto user_path = preferences::get_pref_failsafe("recorder", "user_path");
        std::string folder;
        // The user path counts only when the preference selects it; with another setting the
        // folder of the loaded analysis is taken. If neither yields a folder, the string stays
        // empty and the message below appears.
        if (selection.is_string() && selection.get<std::string>() == constants::RecordPathSelection::USER)
            folder = user_path.is_string() ? user_path.get<std::string>() : "";
        else if (analysis)
            folder = analysis_dir();
        if (folder.empty()) {
            query_dialog::dialog_ok("Recording folder unknown",
                                    "Recording destination set to analysis folder. Load an analysis to show the folder.");
            return;
        }
        osapi_shell::open_file_browser(folder);
    } else if (command == "open_analysis" || command == "show_recording" || command == "save_image" ||
               command == "save_image_logs" || command == "delete_analysis" || command == "noise_map" ||
               command == "sdr_clock_compensation_analysis") {
        // these read the analysis on screen: ignored while none is loaded
        if (!analysis)
            return;
        if (command == "open_analysis") {
            // The data must be an array of exactly two strings, analysis name and channel
            // selection. Data of another shape is dropped without a message.
            if (data.is_array() && data.size() == 2 && data[0].is_string() && data[1].is_string())
                open_analysis(data[0].get<std::string>(), data[1].get<std::string>());
        } else if (command == "show_recording") {
            // Starts from a fallback, the load path or else the CSV path. It stays in use when the
            // chosen list entry has no path or no entry is accessible.
            std::string path = dc->load_path.value_or(*csv_path);
            if (coordinates_player.is_valid()) {
                // The date is dereferenced only because the player position was found valid just
                // above. A position that no file covers ends the command instead of showing an
                // unrelated file.
                const auto index = dc->get_file_list_index_for_date(*coordinates_player.date());
                if (!index) {
                    status_bar->set_info_text("No recording file found", true);
                    return;
                }
                path = dc->file_list[*index].path.value_or(path);
            } else {
                for (const auto& entry : dc->file_list)
                    if (entry.accessible && entry.path) {
                        // Without a player position the first accessible entry that has a path
                        // wins, so the order of the file list decides.
                        path = *entry.path;
                        break;
                    }
            }
            if (!osapi_shell::open_file_browser(path))
                query_dialog::dialog_ok("Error", "Could not open file browser.");
        } else if (command == "save_image" || command == "save_image_logs") {
            const auto answer = save_overview_image(command == "save_image_logs");
            const bool ok = answer.first;
            const std::string path = answer.second;
            if (!ok) {
                query_dialog::dialog_ok("Error", "Failed to create image.");
                return;
            }
            // The button actions hold their own copies of the path and so don't depend on this
            // function's locals.
            query_dialog::dialog_choice3("Image Generation Complete",
                                         "Image has been created:\n" + user_text::isolated(path) + ".", {"Dismiss", {}},
                                         {"Open Image", [path] { osapi_shell::open_generic(path); }},
                                         {"Show in Explorer", [path] { osapi_shell::open_file_browser(path); }});
        } else if (command == "delete_analysis") {
            ask_delete_analysis();
        } else {
            // Both exporters answer with a flag and a text whose meaning depends on the flag: the
            // file to open on success, the error message to show on failure.
            const auto [ok, text] = command == "noise_map"
                                        ? export_image_noise_map::start(*csv_path, *active_analysis_name)
                                        : export_image_clock_compensation::start(*csv_path);
            if (ok)
                osapi_shell::open_generic(text);
            else
                query_dialog::dialog_ok("Image creation error", text);
        }
    } else if (command == "contrast_settings") {
        if (analysis)
            show_contrast_settings();
    } else if (command == "sdr_clock_compensation") {
        show_sdr_clock_compensation_dialog();
    } else if (command == "manual_tuning") {
        manual_tuning();
    } else if (command == "playback_diagnostics") {
        show_playback_diagnostics();
    } else if (command == "show_logbook") {
        show_logbook_dialog();
    } else if (command == "logbook_import" || command == "logbook_sync") {
        choose_logbook_file(command == "logbook_sync" ? "sync" : "import");
    } else if (command == "logbook_export") {
        // The dialog's answer is used as a command name in a second call of this function, so a
        // result such as "logbook_export_result" lands in the branch below.
        dialog_log_export::show_dialog(
            [this](const std::string& answer, const std::string& text) { analysis_options_callback(answer, text); });
    } else if (command == "logbook_export_result") {
        if (data.is_string())
            status_bar->set_info_text(QString::fromStdString(data.get<std::string>()), true);
    } else {
        feature_not_implemented();
    }
}

// Switches the analysis on screen. The document is dereferenced unchecked, so a caller must make
// sure one is loaded, as the command dispatcher and leave_unavailable_analysis do.
void OstrelaWindow::open_analysis(const std::string& analysis_name, const std::string& selection)
{
    // An empty optional never equals a string, so the first analysis of a document always gets
    // past this test. Asking for what is already shown does no work.
    if (analysis_name == active_analysis_name && selection == iq_channel_selection)
        return;
    const auto* mode = analysis_modes::get(analysis_name);
    if (!mode || !analysis_modes::is_available(analysis_name, *dc, recording_on_screen())) {
        feature_not_implemented();
        return;
    }
    // Must be worked out before the active name is overwritten below. It is true when only the
    // channel selection changes, and the reload at the end is told so.
    const bool same_mode = analysis_name == active_analysis_name;
    // a view comes back as it was left
    const auto view_key = [](const std::string& name, const std::string& channels) { return name + " " + channels; };
    // The view is stored under the old name and channels, so this has to come before both are
    // replaced. Analysis "A" with channels "1" is kept under the key "A 1". A carrier view is not
    // stored.
    if (const auto state = overview_->view_state();
        state && !overview_->is_carrier_view() && active_analysis_name && iq_channel_selection)
        views_left_[view_key(*active_analysis_name, *iq_channel_selection)] = *state;
    active_analysis_name = analysis_name;
    // The stored selection is what analysis_modes makes of the request and may differ from it. The
    // lookup below therefore uses the stored value, which matches the key written when the view
    // was left.
    iq_channel_selection = analysis_modes::channel_selection(*dc, analysis_name, selection);
    const auto left = views_left_.find(view_key(analysis_name, *iq_channel_selection));
    // Assigned in both cases, so a view meant for an earlier switch can't carry over to an
    // analysis that has none stored.
    view_coming_back_ = left == views_left_.end() ? std::nullopt : std::optional(left->second);
    set_analysis_interface();
    info_data_update();
    on_reload_overview_image(true, same_mode);
}

// Moves to the first analysis on offer when the current one can't be shown with the present
// document and recording. If none is offered, the current one stays.
void OstrelaWindow::leave_unavailable_analysis()
{
    if (!dc || !active_analysis_name)
        return;
    const auto recording = recording_on_screen();
    if (analysis_modes::is_available(*active_analysis_name, *dc, recording))
        return;
    const auto offered = analysis_modes::available(*dc, recording);
    if (offered.empty())
        return;
    const std::string name = offered.front()->name;
    // The previous channel selection is carried over as far as the new analysis accepts it; an
    // unset one is passed as an empty string.
    open_analysis(name, analysis_modes::channel_selection(*dc, name, iq_channel_selection.value_or("")));
}

// Returns success with the exporter's text, or false with a reason. The views pointer is handed on
// to the exporter as it is.
std::pair<bool, std::string> OstrelaWindow::save_overview_image(bool logs, StoredViews* views)
{
    if (!dc || !csv_path || !active_analysis_name)
        return {false, "There is no analysis on screen."};
    export_image::Request request;
    request.title_string = *active_analysis_name;
    request.qth_string = dc->qth_name;
    request.analysis = *active_analysis_name;
    request.iq_channel_selection = iq_channel_selection;
    if (logs) {
        // Creates an empty list before the loop, so a request for logs with no logged stations
        // still differs from a request without logs.
        request.log_entries.emplace();
        for (const auto& log : logged_stations())
            request.log_entries->push_back({log.frequency_khz, log.date, log.station});
    }
    request.info = views;
    return export_image::start(*csv_path, request);
}

bool OstrelaWindow::can_delete_analysis() const
{
    // Deletion needs a loaded analysis that is not being recorded: a live placeholder, enabled
    // live mode or an active capture each rule it out. The radio pointer may be null, which counts
    // as no capture.
    return dc && csv_path && !dc->is_live_placeholder && !live_enabled &&
           !(app_.radio && app_.radio->is_live_capture_active());
}

void OstrelaWindow::ask_delete_analysis()
{
    // Checked again because the More dialog was given its answer when it opened, and a live
    // capture may have begun since.
    if (!can_delete_analysis())
        return;
    // The plan is made while document and CSV path still exist, as delete_analysis clears both.
    // Its copies travel through confirmation, deletion and retries, so what is deleted is what the
    // user was shown.
    const auto plan = delete_analysis_plan();
    query_dialog::dialog_choice3(
        analysis_deletion::TITLE, plan.description() + "\n\n" + plan.file_listing(),
        {analysis_deletion::CANCEL_BUTTON, {}}, {analysis_deletion::DELETE_BUTTON,
         [this, plan] { confirm_carrier_view_abort("Deleting the analysis", [this, plan] { delete_analysis(plan); }); }},
        {"Show folder", [path = plan.analysis_path] { osapi_shell::open_file_browser(path); }, false});
}

// Dereferences CSV path and document without a check, so call it only after can_delete_analysis
// has agreed.
analysis_deletion::DeletionPlan OstrelaWindow::delete_analysis_plan() const
{
    const auto settings = sdr_recording::get_settings();
    // Turns an empty folder setting into "no folder", so that an unset one doesn't enter the plan
    // as a path.
    const auto folder = [](const std::string& f) { return f.empty() ? std::nullopt : std::optional(f); };
    const auto recording_folder = settings.value("recording_folder", std::string());
    return analysis_deletion::make_plan(*csv_path, analysis_deletion::matching_recordings(*dc),
                                        {folder(recording_folder), folder(sdr_recording::buffer_folder(settings)),
                                         folder(sdr_recording::ram_buffer_folder())});
}

void OstrelaWindow::delete_analysis(const analysis_deletion::DeletionPlan& plan, DeletionDone on_done)
{
    // playback lets go of the files first; the companion data is dropped,
    // never written back
    player->halt(true, true, true);
    // Everything from here to the reset of the interface runs before the first file is touched;
    // the timer at the end starts the actual deletion.
    player->release_ram_buffer();
    release_carrier_view_generator();
    release_notebook();
    info_data.reset();
    clear_analysis();
    dc.reset();
    csv_path.reset();
    hold_document();
    coordinates_player.reset();
    coordinates_mouse.reset();
    active_analysis_name.reset();
    iq_channel_selection.reset();
    analysis_interface_regular.reset();
    status_bar->set_task_text("Deleting analysis...");
    // The first attempt comes after 0.3 seconds, up to nine more follow at 0.5 second intervals,
    // so the last starts after roughly 4.8 seconds plus the time the attempts take. Plan and
    // callback are captured by value because this function has returned by then.
    Clock::instance().schedule_once(
        [this, plan, on_done = std::move(on_done)](double) { _delete_analysis_files(plan, 10, on_done); }, 0.3, this);
}

// Repeats a deletion that ended incomplete, if it concerns the same analysis path and is no older
// than KEPT_DELETION_SECONDS. On false nothing was tried and the callback is not called.
bool OstrelaWindow::retry_delete_analysis(const analysis_deletion::DeletionPlan& plan, DeletionDone on_done)
{
    const bool kept = kept_deletion_ && kept_deletion_->first == plan.analysis_path &&
                      Clock::instance().now() - kept_deletion_->second <= KEPT_DELETION_SECONDS;
    // Cleared whether or not it matched, so a kept deletion serves one request. If the retry fails
    // again and has a callback, _delete_analysis_files keeps it anew.
    kept_deletion_.reset();
    if (!kept)
        return false;
    // With a single attempt nothing is scheduled: the files are handled and a given callback has
    // run before this returns.
    _delete_analysis_files(plan, 1, std::move(on_done));
    return true;
}

void OstrelaWindow::_delete_analysis_files(const analysis_deletion::DeletionPlan& plan, int attempts_left,
                                           DeletionDone on_done)
{
    const auto result = analysis_deletion::execute(plan);
    // Only an incomplete result with attempts left is tried again. Success, or the last attempt,
    // goes on to the report.
    if (result.incomplete() && attempts_left > 1) {
        Clock::instance().schedule_once(
            [this, plan, attempts_left, on_done = std::move(on_done)](double) {
                _delete_analysis_files(plan, attempts_left - 1, on_done);
            },
            0.5, this);
        return;
    }
    status_bar->set_task_text("");
    if (!result.incomplete()) {
        const std::string report = result.description();
        // Shows the first line of the report; a report without a line break is shown whole, since
        // substr then takes everything.
        status_bar->set_info_text(QString::fromStdString(report.substr(0, report.find('\n')) +
                                                         (result.removed_folders.empty() ? "" : " Folder removed.")));
    }
    if (on_done) {
        // Recorded before the callback runs, so the callback itself may already call
        // retry_delete_analysis.
        if (result.incomplete())
            kept_deletion_.emplace(plan.analysis_path, Clock::instance().now());
        // A caller with a callback takes over the handling of failure, so the retry dialog below
        // is left out.
        on_done(result);
        return;
    }
    if (!result.incomplete())
        return;
    // Retry makes one immediate attempt without a callback, so another failure comes back to this
    // dialog, for as long as the user keeps choosing it.
    query_dialog::dialog_choice2(analysis_deletion::TITLE, result.description() + analysis_deletion::RETRY_TEXT,
                                 {analysis_deletion::CLOSE_BUTTON, {}},
                                 {analysis_deletion::RETRY_BUTTON, [this, plan] { _delete_analysis_files(plan, 1); }});
}

// ---- Setup ----

void OstrelaWindow::on_button_setup()
{
    dialog_setup::show_dialog(
        [this](const std::string& action, const std::optional<Value>& value) { return setup_dialog_callback(action, value); });
}

void OstrelaWindow::on_button_about()
{
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->addStretch(1);
    auto* label = new gui::MarkupLabel(QString::fromStdString("[size=24dp]" + version::program_name + " " +
                                                              version::program_version + "[/size]\nby " +
                                                              version::program_author + ".\n\n" +
                                                              version::program_note));
    label->setObjectName("about_text");
    label->setAlignment(Qt::AlignCenter);
    label->setFixedHeight(gui::dp(40));
    box->addWidget(label);
    box->addStretch(1);
    auto* popup = new gui::Popup("About Ostrela", content,
                                 QSize(static_cast<int>(std::floor(0.9 * minimum_width)), 360));
    // The popup deletes itself on closing, so no pointer to it may be kept beyond that.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    const std::pair<const char*, std::function<void()>> buttons[] = {
        {"Help", [this] { app_.open_settings(""); }},
        {"Licenses", [this] { about_show_licenses(); }},
        {"Ostrela Homepage", [] { osapi_shell::open_ostrela_homepage(); }},
        {"Close", [popup] { popup->dismiss(); }},
    };
    for (const auto& [text, action] : buttons) {
        auto* button = new QPushButton(text);
        button->setFixedHeight(gui::dp(40));
        // The popup is the context object, so the connections end with it. Each connection copies
        // its action, which lets the local button table go when this function returns.
        connect(button, &QPushButton::clicked, popup, action);
        box->addWidget(button);
    }
    popup->open(popup_host_);
}

void OstrelaWindow::about_show_licenses()
{
    if (!osapi_shell::open_generic((osapi_directories::get_resources_path() / "license.txt").string()))
        query_dialog::dialog_ok("Error", "Could not open license file.");
}

// Serves the Setup dialog both as a query and as a change notice. Only "presentation_mode" and
// "csv_path" return a value; the rest, unknown actions included, return null.
OstrelaWindow::Value OstrelaWindow::setup_dialog_callback(const std::string& action, const std::optional<Value>& value)
{
    if (action == "presentation_mode") {
        // Without a value this only asks for the current mode; with one the mode is set first and
        // the new state returned.
        if (value && !value->is_null()) {
            presentation_mode = value->get<bool>();
            set_window_minimum_size();
        }
        return presentation_mode;
    }
    if (action == "csv_path")
        return csv_path ? analysis_dir() : "";
    // the shown Database panel builds its list anew
    if (database_setup_event(action))
        return nullptr;
    using Controller = player_controller::PlayerController;
    // Notices that need just one player method without arguments are listed here; a new one of
    // that kind takes a single row. The table is built on the first call that gets this far.
    static const std::map<std::string, void (Controller::*)()> player_commands = {
        {"on_sound_device_changed", &Controller::set_sound_device},
        {"on_aux_output_changed", &Controller::set_aux_output},
        {"on_fm_pre_emphasis_changed", &Controller::set_fm_preemphasis},
        {"on_prefetch_cushion_changed", &Controller::set_prefetch_cushion},
        {"on_iq_server_changed", &Controller::set_iq_server},
        {"on_balance_changed", &Controller::set_balance},
        {"on_frequency_resolution_changed", &Controller::on_frequency_resolution_changed},
        {"on_tone_offsets_changed", &Controller::on_tone_offsets_changed},
        {"on_diversity_balance_max_changed", &Controller::on_diversity_balance_max_changed},
    };
    if (const auto it = player_commands.find(action); it != player_commands.end()) {
        ((*player).*(it->second))();
    } else if (action == "on_cat_comport_changed") {
        cat->open_cat_serial_port();
    } else if (action == "on_frequency_match_tolerance_changed") {
        on_frequency_match_tolerance_changed();
    } else if (action == "halt_player") {
        // the output stage lets go of the sound device before the page lists the devices
        player->halt(true, false);
        // The call is synchronous, so the page gets its answer only after this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (action == "on_remote_server_changed") {
        restart_web_interface();
    } else if (action == "analysis_colors_changed") {
        on_contrast_settings();
    } else if (action == "carrier_view_colors_changed") {
        reopen_carrier_view();
    } else if (action == "time_display_changed") {
        if (overview_->have_image())
            overview_->redraw_scales_in_place();
    } else if (action == "hover_font_size" && value && value->is_number()) {
        // The action name doubles as the preference key, so renaming it in the dialog would also
        // move the stored setting. A value of the wrong type fails the condition above and is
        // neither stored nor applied.
        preferences::set_pref("gui", action, *value);
        overview_->set_frequency_hover_font_size(value->get<double>());
    } else if (action == "log_tags_font_size" && value && value->is_number()) {
        preferences::set_pref("gui", action, *value);
        overview_->set_log_tags_font_size(value->get<double>());
    } else if (action == "show_log_tags" && value && value->is_boolean()) {
        apply_log_tags(value->get<bool>());
    } else if (action == "log_tags_dim" && value && value->is_number()) {
        preferences::set_pref("gui", action, *value);
        update_log_tags();
    }
    return nullptr;
}

// ---- the application ----

OstrelaApp::OstrelaApp() : QApplication(g_argc, g_argv)
{
    setApplicationName("Ostrela");
    osapi_fontname::use_program_fonts();
    text_fields::tell_every_cut(*this);
}

OstrelaApp::~OstrelaApp()
{
    // Clears the default popup host only if it belongs to this window; otherwise the default would
    // point to a destroyed object.
    if (main_window && gui::PopupHost::default_host() == main_window->popup_host())
        gui::PopupHost::set_default_host(nullptr);
    // The window holds a reference to this application and its widgets need a living QApplication,
    // so it goes explicitly while the object is still whole.
    main_window.reset();
}

void OstrelaApp::set_load_file(std::optional<std::string> filepath) { load_file_path = std::move(filepath); }

void OstrelaApp::set_import_option(std::optional<std::vector<std::string>> option)
{
    import_option = std::move(option);
}

void OstrelaApp::set_option_nostart(bool nostart) { option_nostart = nostart; }

// Stores the bare pointer and takes no ownership. It may stay null, which can_delete_analysis
// allows for.
void OstrelaApp::set_radio(ostrelaRadio::ostrelaRadio* r) { radio = r; }

// Creates the window and keeps ownership; the returned reference is valid as long as main_window
// holds it.
OstrelaWindow& OstrelaApp::build()
{
    main_window = std::make_unique<OstrelaWindow>(*this);
    main_window->setWindowTitle("Ostrela");
    main_window->setWindowIcon(QIcon(QString::fromStdString((osapi_directories::get_resources_path() / "favicon.ico").string())));
    return *main_window;
}

void OstrelaApp::open_settings(const std::string& page)
{
    // An empty page name, as the About dialog's Help button passes, opens the start page.
    const std::string name = page.empty() ? "index.html" : page;
    if (!osapi_shell::open_generic((osapi_directories::get_help_path() / name).string()))
        query_dialog::dialog_ok("Error", "Could not open help.");
}

// Builds and shows the window, runs the event loop and cleans up after it. An error collected
// during the loop is thrown from here, so the caller must be ready to catch it.
void OstrelaApp::run()
{
    build();
    // SIGTERM (a logout, a shut-down, kill) and Ctrl+C close the window as
    // its close button does, with the closing sequence and its saves; a
    // closing that hangs is cut off after kTerminationDeadline seconds.
    osapi_process::catch_termination_requests();
    // The descriptor carries the request into the event loop, where window code can run normally,
    // which a signal handler must not do.
    QSocketNotifier termination(osapi_process::termination_request_fd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, main_window.get(), [this, &termination] {
        // Switched off first, since closing dialogs may process further events and a descriptor
        // still readable would start this handler again.
        termination.setEnabled(false);
        // Armed before anything that could hang. The exit status follows the shell convention of
        // 128 plus the signal number, so SIGTERM, 15, gives 143.
        osapi_process::exit_after(kTerminationDeadline, 128 + osapi_process::termination_request());
        // open dialogs first (each runs a loop of its own), then the window
        for (int i = 0; i < 20 && QApplication::activeModalWidget(); ++i)
            QApplication::activeModalWidget()->close();
        // Reached after at most 20 closing rounds, so a dialog that refuses to close can't hold
        // the window's own closing back for good.
        main_window->on_termination_request();
    });
    main_window->show();
    exec();
    osapi_process::release_termination_requests();
    // An error held by the application takes precedence over one held by the clock. The exchange
    // empties the member, so the error isn't kept here after it has been thrown.
    auto error = error_ ? std::exchange(error_, nullptr) : Clock::instance().take_error();
    if (!error)
        return;
    // Saving comes before the throw, as the window may be destroyed while the exception unwinds.
    main_window->save_before_crash();
    std::rethrow_exception(error);
}

bool OstrelaApp::notify(QObject* receiver, QEvent* event)
{
    // Exceptions never cross Qt's event loop: the first ends the loop and
    // leaves run() as itself.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Only the first exception is kept; later ones, often consequences of it, don't replace
        // it.
        if (!error_)
            error_ = std::current_exception();
        // This is QCoreApplication::exit, not the C function: it asks the event loop to return, so
        // run() goes on to its saves and throws the stored error.
        exit(1);
        return false;
    }
}

// Ends the program through the same path as an escaped exception. It returns to its caller, and
// the loop ends once control is back there; an error already stored is kept instead of this text.
void OstrelaApp::emergency_shutdown(const std::string& crash_text)
{
    if (!error_)
        error_ = std::make_exception_ptr(EmergencyShutdown(crash_text));
    exit(1);
}

} // namespace ostrelaWindow
