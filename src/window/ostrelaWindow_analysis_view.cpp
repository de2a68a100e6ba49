// The main window's analysis on screen: loading a document, the view and
// its pictures, the player marker, the pointer over the overview and the
// hover readout.
#include "window/ostrelaWindow.h"
#include "window/ostrelaWindow_detail.h"
#include "ui/gui_helpers.h"

#include "analysis/analysis_modes.h"
#include "analysis/data_loader.h"
#include "analysis/diversity.h"
#include "base/constants.h"
#include "base/file_access.h"
#include "base/helpers_dates.h"
#include "base/message_routing.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "os/osapi_pointer.h"
#include "overview/analysis_interface.h"
#include "overview/overview_picture.h"
#include "overview/spectrum_picture.h"
#include "player/channel_settings.h"
#include "runtime/multiprocessing_pool.h"
#include "ui/dialog_file_browser.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <fmt/format.h>
#include <algorithm>
#include <any>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace ostrelaWindow {

// ---- loading ----

void OstrelaWindow::on_load()
{
    // The dialog is passed to end_session as a continuation instead of being opened here, so the
    // running session is dealt with first and end_session decides when the dialog comes up.
    end_session([this] { open_load_dialog(); });
}

void OstrelaWindow::open_load_dialog()
{
    // The remembered folder may have gone since the last load, so it goes through get_valid_path,
    // and the result is stored back as the dialog's starting point.
    analysis_load_path = osapi_directories::get_valid_path(fs::path(analysis_load_path)).string();
    status_bar->set_task_text("");
    status_bar->clear_info_text();
    dialog_file_browser::show_dialog(
        analysis_load_path, {"*.[oO][rR][lL]"}, "Load Ostrela Analysis", "Load",
        [this](const std::string& path) { load_callback(path); }, dialog_file_browser::filedetails_orl, {},
        std::nullopt, popup_host_);
}

// Takes the dialog's choice; no path or an empty one ends it without a message. Read access to the
// file and write access to its folder are checked before the popup opens, so a refusal here leaves
// the current document as it was.
void OstrelaWindow::load_callback(const std::optional<std::string>& path)
{
    if (!path || path->empty())
        return;
    if (::access(path->c_str(), R_OK) != 0) {
        query_dialog::dialog_ok("Load Error", "No read access to " + user_text::isolated(*path));
        return;
    }
    const std::string folder = folder_of(*path);
    // folder_of can return an empty string, which access() would reject as a path, so the current
    // directory is tested in its place.
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
        query_dialog::dialog_ok("Load Error", "No write access to path " + user_text::isolated(folder));
        return;
    }
    auto popup = open_progress_popup("Loading... 0%");
    // load_analysis_file does its reading in one go on this thread. The 0.1 s delay returns to the
    // event loop first, which gives the popup a chance to be painted. The path is copied into the
    // lambda because the reference would be gone by the time the timer fires.
    Clock::instance().schedule_once(
        message_routing::carried([this, path = *path, popup](double) { load_analysis_file(path, popup); }), 0.1,
        this);
}

// Replaces the document in two stages. The new file is opened and judged while the old analysis is
// still on screen, so a refusal there only closes the popup and reports. After that the old view
// is torn down, and a failure from then on leaves the window without a document.
void OstrelaWindow::load_analysis_file(const std::string& path, const Popup& popup)
{
    kept_deletion_.reset();
    // The old document's info is written out now because load_info_data later puts a new object in
    // its place.
    if (info_data)
        info_data_save();
    // judged on the one open, which never waits (a FIFO is told by its kind)
    std::optional<file_access::OpenedFile> file;
    std::string refusal;
    try {
        file.emplace(file_access::open_for_reading(path));
        if (!file->regular())
            refusal = "File " + user_text::isolated(path) + " is " +
                      std::string(file_access::kind_name(file->kind())) + ", not a regular file.";
    } catch (const file_access::Refused& refused) {
        // A missing file gets a message naming the path; other refusals carry their reason in the
        // exception text.
        refusal = refused.why() == file_access::Refused::Why::missing
                      ? "File " + user_text::isolated(path) + " was not found."
                      : std::string(refused.what());
    }
    if (!refusal.empty()) {
        popup->dismiss();
        query_dialog::dialog_ok("Error", refusal);
        return;
    }
    // Past this point there is no way back to the previous analysis: the live session is stopped
    // first, then the view that may have been showing it is cleared.
    stop_live_for_loaded_analysis();
    clear_analysis();
    // Remembered before the content is read, so the next dialog starts in this folder even if the
    // load below fails.
    analysis_load_path = folder_of(path);
    preferences::set_pref("load", "path", analysis_load_path);
    // The loader reads from the file already opened and checked, so what was judged is what gets
    // loaded, even if the path has come to name something else meanwhile.
    auto answer = data_loader::DataLoader().load_opened(*file);
    if (answer.success) {
        dc = answer.container;
        csv_path = path;
        // The order matters: load_info_data dereferences dc and csv_path, and
        // set_analysis_interface needs the active_analysis_name chosen there. The rest of the
        // setup waits in on_analysis_file_loaded until the picture is ready.
        if (load_info_data()) {
            set_analysis_interface();
            start_overview_image_generation(popup, [this] { on_analysis_file_loaded(); });
            return;
        }
        // Reached when the file was read but load_info_data found no view to start with. The
        // message is replaced so that both kinds of failure can share the exit below.
        answer.message = "The analysis holds nothing that can be shown.";
    }
    popup->dismiss();
    query_dialog::dialog_ok("Error loading " + user_text::isolated(path), answer.message);
    // nothing of the refused document stays
    dc.reset();
    csv_path.reset();
    info_data.reset();
    hold_document();
    active_analysis_name.reset();
    iq_channel_selection.reset();
    analysis_interface_regular.reset();
}

// Takes the analysis off the screen without itself resetting dc, csv_path or info_data;
// load_analysis_file replaces or drops those afterwards.
void OstrelaWindow::clear_analysis()
{
    end_live_carrier_view();
    release_carrier_view_generator();
    release_notebook();
    frequency_hist.reset();
    // A poll timer may still be pending for the old picture. Changing the generation makes it
    // dismiss its popup and stop instead of putting the old picture into the new view.
    abandon_overview_image_generation();
    _live_redraw_pending = false;
    overview_->clear();
    views_left_.clear();
    view_coming_back_.reset();
    // a live session's Spectrum view outlives the analysis that replaces its empty axis
    if (!keeps_spectrum_picture())
        drop_spectrum_picture();
    // The overview was given this interface as a raw pointer, so it is cleared above before the
    // owning pointer is released.
    interface_on_screen_.reset();
    setWindowTitle("Ostrela");
    // Both buttons stay off until on_analysis_file_loaded runs with a picture in place.
    widgets_.button_carrier_views->setEnabled(false);
    widgets_.button_analysis->setEnabled(false);
    sdr_sampling_rate_offset_compensation = std::string(Mode::OFF);
    on_frequency_match_tolerance_changed();
}

// Creates the info object for the document in csv_path and picks the view and channel selection to
// start with. It returns false when the container offers no view besides ad hoc ones, which the
// caller treats as a failed load.
bool OstrelaWindow::load_info_data()
{
    info_data = std::make_unique<info_data::InfoData>();
    hold_document();
    const std::string info_path = info_data::info_path_for(*csv_path);
    // An unreadable or corrupt info file is reported but does not stop the load; the code goes on
    // with whatever the new info_data object holds.
    switch (info_data->load(info_path)) {
    case info_data::InfoData::LoadOutcome::unreadable:
        query_dialog::dialog_ok("Error", "Could not open\n" + user_text::isolated(info_path) + "\n for reading.");
        break;
    case info_data::InfoData::LoadOutcome::corrupt: helpers::handle_corrupt_file(info_path); break;
    default: break;
    }
    const auto recording = recording_on_screen();
    // the Spectrum view is shown when it was the one chosen, never first
    std::vector<std::string> offered, grids;
    for (const auto* mode : analysis_modes::available(*dc, recording)) {
        offered.push_back(mode->name);
        if (mode->source != "adhoc")
            grids.push_back(mode->name);
    }
    if (grids.empty())
        return false;
    // A stored name counts only if this document offers that view. With A, B and the ad hoc view S
    // on offer, a stored S is taken, while a stored X or no stored name at all gives A, the first
    // view that is not ad hoc.
    const auto stored = info_data->get_active_analysis();
    active_analysis_name = stored && std::find(offered.begin(), offered.end(), *stored) != offered.end()
                               ? *stored
                               : grids.front();
    iq_channel_selection = analysis_modes::channel_selection(*dc, *active_analysis_name,
                                                             info_data->get_active_iq_channel_selection().value_or(""));
    return true;
}

// Runs as the completion step of hand_over_overview_picture, so the overview already has the
// picture and interface that the position and marker steps below rely on.
void OstrelaWindow::on_analysis_file_loaded()
{
    overview_->show_analysis(constants::full_window_height);
    // The demodulator is set before restore_player_position tunes the player, so the stored
    // position is sent with the stored demodulator in place. Without a stored one the player keeps
    // its own.
    if (const auto demodulator = channel_settings(&player->player_parameters)->demodulator())
        player->set_demodulator(*demodulator);
    restore_player_position(true);
    update_player_marker();
    update_log_tags();
    adopt_analysis();
    update_title();
    widgets_.button_carrier_views->setEnabled(true);
    widgets_.button_analysis->setEnabled(true);
}

// Drops the built-in sampling rate offsets left from before and picks the compensation anew: taken
// from the file when the container has a calibration, otherwise off. The tolerance handler runs
// last so that it sees the new mode.
void OstrelaWindow::adopt_analysis()
{
    sdr_sampling_rate_offset_builtin_absolute.reset();
    sdr_sampling_rate_offset_builtin_linear.reset();
    sdr_sampling_rate_offset_compensation = std::string(dc && dc->have_calibration
                                                            ? constants::SdrSamplingRateOffsetCompensationMode::FILE
                                                            : constants::SdrSamplingRateOffsetCompensationMode::OFF);
    on_frequency_match_tolerance_changed();
}

// The first source that applies names the window: the live device, then the live session's status,
// then the document. A device "X" with GPS lock and status "S" gives "Ostrela (X - GPS lock - S)";
// an empty name gives plain "Ostrela". A live placeholder container counts as no document.
void OstrelaWindow::update_title()
{
    std::string name;
    if (live_device_text) {
        name = *live_device_text + (live_gps_locked ? " - GPS lock" : "");
        if (live_session)
            if (const std::string status = live_session->status_text(); !status.empty())
                name += " - " + status;
    } else if (live_session) {
        name = live_session->status_text();
    } else if (dc && !dc->is_live_placeholder)
        name = dc->load_path && !dc->load_path->empty() ? *dc->load_path : csv_path.value_or("");
    // a title is one line, and a document's name cannot reorder the brackets around it
    setWindowTitle(name.empty() ? QString("Ostrela")
                                : QString::fromStdString("Ostrela (" + user_text::in_line(name) + ")"));
}

// ---- the analysis view on screen ----

void OstrelaWindow::set_analysis_interface()
{
    // Builds the interface for active_analysis_name; both that name and dc must be set. The result
    // goes into analysis_interface_regular, while interface_on_screen_ stays as it is until the
    // matching picture is handed over, so clicks are still judged by the view actually drawn.
    const std::string& name = *active_analysis_name;
    std::shared_ptr<info_data::ViewSettings> view;
    if (info_data) {
        // The view's defaults are passed along with the request for its stored settings. Without
        // info_data, view stays null and is handed on that way.
        auto defaults = analysis_interface::view_defaults(name, *dc);
        view = info_data->view_settings(name, defaults.contrast, std::move(defaults.hidden_channels_khz));
    }
    std::vector<std::any> extra;
    // The Spectrum interface needs the geometry of its picture, so the picture is made here, ahead
    // of start_overview_image_generation. That later call gets the same object back as long as
    // source and container are unchanged.
    if (name == analysis_modes::SPECTRUM)
        extra.emplace_back(std::shared_ptr<const spectrum_geometry::Geometry>(spectrum_picture()->shared_geometry()));
    analysis_interface_regular = keeping_container(analysis_interface::create_interface(name, *dc, extra, std::move(view)));
    const auto& shown = *analysis_interface_regular;
    player->set_analysis_info(shown.get_broadcast_band(), *active_analysis_name, dc->num_iq_channels == 2,
                              shown.neighbour_channels(),
                              std::pair(shown.get_minimum_slot_khz(), shown.get_maximum_slot_khz()),
                              shown.free_tuning());
    update_panel_passband();
}

// Puts the player back where the channel settings last had it. Settings that do not store a
// position leave everything untouched; an unusable position clears the player's coordinates and,
// if asked, the side panels.
void OstrelaWindow::restore_player_position(bool update_widgets)
{
    const auto settings = channel_settings(&player->player_parameters);
    if (!settings->stores())
        return;
    const auto [frequency_khz, date] = settings->player_position();
    // no live session yet: without a stored position the player has none; a
    // stored frequency the recording does not hold counts as none
    if (!frequency_khz || !date || !dc || !dc->holds_frequency_khz(*frequency_khz)) {
        coordinates_player.reset();
        if (update_widgets)
            update_side_panels(std::nullopt, std::nullopt);
        return;
    }
    // Recorded only after the checks above, so a frequency outside the recording does not enter
    // the history.
    frequency_hist.set(*frequency_khz);
    tune_player(*frequency_khz, *date, update_widgets);
}

// Sends the position to the player, records it as the player's coordinates and optionally
// refreshes the side panels. The marker is not redrawn here; callers follow up with
// update_player_marker.
void OstrelaWindow::tune_player(double frequency_khz, overview_widget::DateTime date, bool update_widgets)
{
    player->send_player_parameters(frequency_khz, date);
    player->set_date(date, true);
    coordinates_player.set(frequency_khz, date);
    if (update_widgets)
        update_side_panels(frequency_khz, date);
}

// The cast looks at the interface on screen, not the one being prepared, so a click during a
// change of view is not taken for a Spectrum click too early. It yields null when nothing is on
// screen, which also ends the call.
void OstrelaWindow::on_spectrum_click(std::optional<double> frequency_khz, std::optional<overview_widget::DateTime> date)
{
    // the interface has put the click on a tuning step; outside the band there is none
    if (!frequency_khz || !date || !dynamic_cast<analysis_interface::SpectrumInterface*>(interface_on_screen_.get()))
        return;
    tune_player(*frequency_khz, *date, true);
    update_player_marker();
}

std::optional<recording_files::RecordingFiles> OstrelaWindow::recording_on_screen() const
{
    // a live session's own files once it has set itself up
    if (live_session)
        if (auto files = live_session->recording())
            return files;
    // Also reached while a live session runs but has no recording to give yet; the container is
    // then asked instead.
    return recording_files::of_container(dc.get());
}

namespace {

// What the Spectrum view shows: the live session while one runs, else the analysis document.
spectrum_picture::PictureSource spectrum_source(const live_session::LiveSession* session,
                                                const std::optional<std::string>& document)
{
    // The session's address serves purely as an identity to compare with later, whereas a document
    // is identified by its path.
    if (session)
        return static_cast<const void*>(session);
    return document ? spectrum_picture::PictureSource{*document} : spectrum_picture::PictureSource{};
}

} // namespace

// Returns the current picture if it belongs to the present source and container, otherwise closes
// it and builds a new one. It dereferences dc, so a container must be loaded.
std::shared_ptr<spectrum_picture::SpectrumPicture> OstrelaWindow::spectrum_picture()
{
    const spectrum_picture::PictureSource source = spectrum_source(live_session.get(), csv_path);
    if (spectrum_picture_ && spectrum_picture_->is_of(source, *dc))
        return spectrum_picture_;
    drop_spectrum_picture();
    spectrum_picture_ = std::make_shared<spectrum_picture::SpectrumPicture>(
        *dc, spectrum_tileset::pool_submitter(*multiprocessing_pool), image_scaling,
        [this](std::optional<double> fraction) { on_spectrum_progress(fraction); }, source, recording_on_screen());
    // A new picture knows nothing of the player's diversity setting, so the weights for the
    // current phase and balance are given to it at once.
    const auto [phase, balance] = player->get_diversity_settings();
    spectrum_picture_->set_combiner_weights(diversity::combiner_weights(phase, balance));
    if (live_session)
        spectrum_picture_->follow(
            [this]() -> std::optional<recording_files::RecordingFiles> {
                // The session is looked up on each call rather than captured, because it may have
                // ended while the picture still exists.
                return live_session ? live_session->recording() : std::nullopt;
            },
            [this] { on_spectrum_changed(); });
    return spectrum_picture_;
}

bool OstrelaWindow::keeps_spectrum_picture() const
{
    // True only while a live session runs and the picture is of that session and the current
    // container; for a plain document, clear_analysis drops the picture.
    return spectrum_picture_ && live_session && dc && spectrum_picture_->is_of(spectrum_source(live_session.get(), csv_path), *dc);
}

// Called when a followed live recording has changed. Nothing is redrawn unless the overview is
// showing this very picture, and the marker is placed again only if the refresh reports that it
// did something.
void OstrelaWindow::on_spectrum_changed()
{
    if (spectrum_picture_ && overview_->analysis_picture() == spectrum_picture_ &&
        overview_->refresh_after_live_update())
        update_player_marker();
}

void OstrelaWindow::drop_spectrum_picture()
{
    if (!spectrum_picture_)
        return;
    // The overview lets go of the picture before it is closed, so it is not left drawing from a
    // closed one. close() is called explicitly since others may share ownership, and resetting
    // this pointer need not destroy the object.
    if (overview_->analysis_picture() == spectrum_picture_)
        overview_->clear();
    spectrum_picture_->close();
    spectrum_picture_.reset();
}

void OstrelaWindow::on_spectrum_progress(std::optional<double> fraction)
{
    // The percentage is cut, not rounded: 0.429 shows 42%. No fraction clears the text.
    status_bar->set_task_text(fraction ? QString("Spectrum: %1%").arg(static_cast<int>(*fraction * 100)) : QString());
}

// ---- overview pictures ----

void OstrelaWindow::start_overview_image_generation(Popup popup, std::function<void()> on_complete, bool grown)
{
    // The two kinds of view finish differently. For the Spectrum view on_complete runs before this
    // method returns; for the others a render job is started and on_complete waits for a later
    // poll. Both need active_analysis_name, iq_channel_selection and analysis_interface_regular to
    // be set.
    if (*active_analysis_name == analysis_modes::SPECTRUM) {
        // computed tile by tile for what is on screen: nothing to wait for
        abandon_overview_image_generation();
        popup->dismiss();
        auto picture = spectrum_picture();
        picture->set_style(analysis_interface_regular->view(), *iq_channel_selection, *dc);
        hand_over_overview_picture(std::move(picture), analysis_interface_regular, on_complete);
        return;
    }
    // The new number makes any poll still pending for an earlier picture give up. The rendering
    // flag stays set until the picture is handed over, the job fails or the generation is
    // abandoned.
    ++_image_generation_id;
    _overview_rendering = true;
    // The job is given a pointer to this interface's view. The copy captured by the timer keeps
    // the interface alive while polling goes on, even if analysis_interface_regular is replaced
    // meanwhile.
    auto interface = analysis_interface_regular;
    _overview_images->start(*dc, *active_analysis_name, *iq_channel_selection, image_scaling, grown,
                            &interface->view());
    const auto generation = _image_generation_id;
    Clock::instance().schedule_once(
        [this, generation, interface, popup, on_complete](double) {
            poll_overview_image_generation(generation, interface, popup, on_complete);
        },
        0.1, this);
}

// Asks the render job for its state every 0.1 s by scheduling itself again. The chain ends when
// the generation is out of date, when the job fails, in which case on_complete is not run, or when
// the picture is done and handed over.
void OstrelaWindow::poll_overview_image_generation(unsigned long long generation,
                                                   std::shared_ptr<analysis_interface::InterfaceBase> interface,
                                                   Popup popup, std::function<void()> on_complete)
{
    // Checked before the job is polled, so an outdated timer neither takes the result of a newer
    // job nor touches the rendering flag that now belongs to it.
    if (generation != _image_generation_id) {
        popup->dismiss();
        return;
    }
    const auto result = _overview_images->poll();
    if (result.state == "WAIT") {
        // Rounded up, so progress shows early: 0.001 reads 1% and 0.421 reads 43%.
        popup->set_text(QString("Loading... %1%").arg(static_cast<int>(std::ceil(result.progress * 100))));
        Clock::instance().schedule_once(
            [this, generation, interface, popup, on_complete](double) {
                poll_overview_image_generation(generation, interface, popup, on_complete);
            },
            0.1, this);
        return;
    }
    popup->dismiss();
    if (result.state == "ERROR") {
        // a failed render job: the analysis stays loaded without a picture
        _overview_rendering = false;
        query_dialog::dialog_ok("Error", result.message);
        return;
    }
    hand_over_overview_picture(std::make_shared<overview_picture::GridPicture>(*result.done), std::move(interface),
                               on_complete);
}

// Common end of both picture paths. The overview gets the new interface before
// interface_on_screen_ lets go of the old one, so it does not point at a destroyed object in
// between. Live data held back during rendering is redrawn last, once on_complete has set up the
// view.
void OstrelaWindow::hand_over_overview_picture(std::shared_ptr<overview_picture::Picture> picture,
                                               std::shared_ptr<analysis_interface::InterfaceBase> interface,
                                               const std::function<void()>& on_complete)
{
    _overview_rendering = false;
    overview_->set_analysis_picture(std::move(picture), interface.get());
    interface_on_screen_ = std::move(interface);
    on_complete();
    redraw_skipped_live_publication();
}

// Does not stop a running render job; it only makes its result unwanted, as the pending poll finds
// a different number and quits.
void OstrelaWindow::abandon_overview_image_generation()
{
    ++_image_generation_id;
    _overview_rendering = false;
}

std::shared_ptr<progress_popup::Progress> OstrelaWindow::open_progress_popup(const QString& text,
                                                                             std::function<void()> cancel_callback,
                                                                             const QString& title)
{
    const QWidget* root = widgets_.root;
    // A third of the window's width and a sixth of its height, each with a lower bound so that the
    // popup stays readable in a small window. A width of 1500 gives 500 unless three quarters of
    // minimum_width is more.
    const int popup_width = std::max(root->width() / 3, static_cast<int>(minimum_width * 0.75));
    const int popup_height = std::max(root->height() / 6, constants::full_window_height / 4);
    return std::make_shared<progress_popup::ProgressPopup>(text, QSize(popup_width, popup_height),
                                                           std::move(cancel_callback), title, popup_host_);
}

// ---- redrawing the overview ----

void OstrelaWindow::on_reload_overview_image(bool change_analysis, bool keep_zoom_and_pos)
{
    // Without a container there is nothing to render. The picture is made with the interface
    // already in analysis_interface_regular, so a caller changing the view has to set that up
    // first. The two flags travel in the lambda and take effect when the new picture is in place.
    if (!dc)
        return;
    start_overview_image_generation(open_progress_popup("Loading... 0%"), [this, change_analysis, keep_zoom_and_pos] {
        on_overview_image_reloaded(change_analysis, keep_zoom_and_pos);
    });
}

void OstrelaWindow::on_overview_image_reloaded(bool change_analysis, bool keep_zoom_and_pos)
{
    if (change_analysis && !keep_zoom_and_pos) {
        // The exchange takes the saved view state and leaves the member empty, so it is applied
        // once and cannot turn up again at a later change.
        overview_->show_view_state(std::exchange(view_coming_back_, std::nullopt), constants::full_window_height);
    } else {
        if (change_analysis) {
            // A different analysis brings its own zoom levels and scales, which have to be in
            // place before the screen is redrawn at the kept position. For the same analysis the
            // redraw alone is enough.
            overview_->use_picture_zoom_levels(true);
            overview_->reload_scales();
        }
        overview_->reload_screen(true);
    }
    overview_->align_content();
    update_player_marker();
    update_log_tags();
}

// ---- player marker ----

void OstrelaWindow::update_player_marker(bool follow, bool center)
{
    // a drag moves the drawn marker with the picture until it is committed
    if (drag_event)
        return;
    // Following needs both the caller's wish and a locked overview, so an unlocked view is not
    // moved by playback.
    const bool scroll = follow && overview_->is_locked();
    if (player->playback_is_live && overview_->have_live_strip()) {
        update_player_marker_live(scroll, center);
        return;
    }
    const auto frequency = coordinates_player.frequency_khz();
    const auto date = coordinates_player.date();
    // The coordinates are dereferenced only once known to be valid, and y is sought only if x
    // exists. A position missing on either axis hides the marker.
    const auto x = coordinates_player.is_valid() ? _player_marker_x(*frequency) : std::nullopt;
    const auto y = x ? overview_->conv_date_to_y(*date) : std::nullopt;
    if (!y) {
        overview_->hide_player_marker();
        return;
    }
    overview_widget::Point at{*x, *y};
    // Scrolling moves the content under the marker, so the position returned replaces the one
    // worked out before. Centring is asked for only if the marker was out of view.
    if (scroll)
        at = overview_->scroll_marker_into_view(*x, *y, center && !overview_->marker_pos_in_view(*x, *y));
    overview_->set_player_marker(at.first, at.second, overview_->player_marker_zoom());
}

// Places the marker on the live strip while playback is live. The position depends on the
// frequency alone, as there is no date to convert.
void OstrelaWindow::update_player_marker_live(bool scroll, bool center)
{
    if (!overview_->have_live_strip()) {
        overview_->hide_player_marker();
        return;
    }
    const auto frequency = player->live_playback_frequency_khz;
    const auto marker_pos = [&] {
        return overview_->live_marker_pos(frequency ? _player_marker_x(*frequency) : std::nullopt);
    };
    // An empty frequency also compares unequal to the channel's, so over a carrier view the marker
    // is hidden both for another channel and for none.
    if (const auto parameters = overview_->channel_image_parameters();
        parameters && frequency != parameters->norm_frequency_khz) {
        overview_->hide_player_marker();
        return;
    }
    auto [x, y] = marker_pos();
    if (scroll) {
        overview_->scroll_marker_into_view(x, y, center && !overview_->marker_pos_in_view(x, y));
        // The scroll has shifted the content, so the position is worked out a second time before
        // drawing.
        std::tie(x, y) = marker_pos();
    }
    overview_->set_player_marker(x, y, overview_->player_marker_zoom());
}

// Gives the marker's x, or nothing if the player's frequency has no place in the view. In a view
// of 1008 kHz, a player on 1000 kHz gives nothing, while one on 1008 kHz is placed by its offset
// in Hz.
std::optional<double> OstrelaWindow::_player_marker_x(double frequency_khz) const
{
    const auto parameters = overview_->channel_image_parameters();
    if (!parameters)
        return overview_->conv_frequency_to_x(frequency_khz);
    // over a carrier view only the player's own channel, at its carrier offset
    if (frequency_khz != parameters->norm_frequency_khz)
        return std::nullopt;
    return overview_->conv_frequency_offset_to_x(player->coordinates_player_frequency_offset_hz);
}

// ---- pointer handling over the overview ----

bool OstrelaWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Turns Qt events on the overview into the touch calls below. Returning true keeps an event
    // from the overview itself; leave events and unhandled kinds return false and still reach it.
    if (watched != overview_)
        return QMainWindow::eventFilter(watched, event);
    const auto at = [this](const QPointF& p) {
        Touch touch;
        touch.x = p.x();
        // Qt counts y down from the top, the touch code up from the bottom: at a height of 600, a
        // Qt y of 50 becomes 550.
        touch.y = overview_->height() - p.y();
        return touch;
    };
    switch (event->type()) {
    // Qt sends a double-click event in place of the second press. Treating it as a press keeps the
    // second of two quick clicks working.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        Touch touch = at(mouse->position());
        touch.button = mouse->button() == Qt::LeftButton    ? "left"
                       : mouse->button() == Qt::RightButton ? "right"
                                                            : "middle";
        on_touch_down(touch);
        return true;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const Touch touch = at(mouse->position());
        // Moves count as a drag only with a button held, but the hover readout follows the pointer
        // either way.
        if (mouse->buttons() != Qt::NoButton)
            on_touch_move(touch);
        on_mouse_pos({touch.x, touch.y});
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        Touch touch = at(mouse->position());
        touch.button = mouse->button() == Qt::LeftButton ? "left" : "other";
        touch.shift = mouse->modifiers().testFlag(Qt::ShiftModifier);
        on_touch_up(touch);
        return true;
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // An event without any angle has no direction to zoom in, so it is consumed without
        // effect.
        if (delta.isNull())
            return true;
        Touch touch = at(wheel->position());
        touch.is_mouse_scrolling = true;
        // forward, away from the user, zooms in
        touch.button = gui::touch_wheel_button(delta);
        // A wheel step has no matching release. on_touch_down sets mouse_event to "none", so no
        // drag or click can follow from it.
        on_touch_down(touch);
        return true;
    }
    case QEvent::Leave:
        clear_hover();
        return false;
    default:
        return false;
    }
}

// Starts a new gesture. mouse_event holds what the press began, such as "left_down_image", and
// on_touch_move and on_touch_up act on it; the early returns leave it at "none", so the rest of
// the gesture does nothing.
void OstrelaWindow::on_touch_down(const Touch& touch)
{
    _touch_initial = overview_widget::Point{touch.x, touch.y};
    mouse_event = "none";
    drag_event = false;
    if (!overview_->have_image())
        return;
    if (overview_->is_carrier_view() && overview_->carrierview_floater_collide(*_touch_initial))
        return;
    const std::string region = overview_->touch_region(*_touch_initial);
    if (region == "none")
        return;
    if (touch.is_mouse_scrolling) {
        if (touch.button == "scrolldown" || touch.button == "scrollup")
            overview_->zoom_at(*_touch_initial, region, touch.button == "scrolldown");
        // The marker is redrawn without following, so the zoom stays around the pointer. Only then
        // can it be judged whether the marker has left the view, and the readout is refreshed
        // because something else may now lie under the pointer.
        update_player_marker(false);
        overview_->release_lock_if_marker_left_view();
        on_mouse_pos(*_touch_initial);
    } else if (touch.button == "left") {
        // If the overview refuses to pan, mouse_event stays "none" and the release will not count
        // as a click either.
        if (overview_->pan_begin())
            mouse_event = "left_down_" + region;
    }
    else if (touch.button == "right" && region == "image")
        show_context_menu(touch);
}

// Tells a drag from a shaky click. Either axis must exceed its threshold: with 10 pixels, a press
// at 100 is still a click at 110 and a drag at 111. Once begun, a drag stays one even if the
// pointer comes back to its start.
bool OstrelaWindow::is_drag(double x, double y) const
{
    if (drag_event)
        return true;
    if (!_touch_initial)
        return false;
    const auto [drag_x, drag_y] = osapi_pointer::drag_pixels();
    return std::abs(x - _touch_initial->first) > drag_x || std::abs(y - _touch_initial->second) > drag_y;
}

void OstrelaWindow::on_touch_move(const Touch& touch)
{
    static constexpr std::string_view prefix = "left_down_";
    if (overview_->is_panning() && mouse_event && mouse_event->starts_with(prefix) && is_drag(touch.x, touch.y)) {
        // The distances are measured from the press, not from the previous move. Cutting the
        // prefix from "left_down_image" leaves "image", the region to pan.
        overview_->pan_move(mouse_event->substr(prefix.size()), touch.x - _touch_initial->first,
                            touch.y - _touch_initial->second);
        drag_event = true;
    }
}

// Decides at release what the gesture was. It counts only if both press and release were in the
// image: a drag then commits the marker, and a click goes to the live strip or plays the position.
void OstrelaWindow::on_touch_up(const Touch& touch)
{
    if (overview_->have_image() && touch.button == "left" && mouse_event == "left_down_image" &&
        overview_->touch_region({touch.x, touch.y}) == "image") {
        if (drag_event) {
            overview_->commit_player_marker();
        } else {
            const auto [x, y] = overview_->to_image_widget(touch.x, touch.y);
            if (overview_->live_strip_contains({x, y})) {
                on_live_strip_clicked(overview_widget::Point{x, y});
            } else {
                // Worked out from the release point, not taken from the last hover, and checked
                // for validity because play_clicked_position dereferences date and frequency.
                update_mouse_coordinates(x, y);
                if (coordinates_mouse.is_valid())
                    play_clicked_position(x, touch.shift);
            }
        }
    }
    // Cleared last, since the branches above still read both values.
    mouse_event = "none";
    drag_event = false;
}

// Needs valid coordinates_mouse, which on_touch_up has checked. A Spectrum view tunes the player
// directly; the other views restart playback through _play_clicked.
void OstrelaWindow::play_clicked_position(double local_x, bool time_only)
{
    const auto date = *coordinates_mouse.date();
    if (dynamic_cast<analysis_interface::SpectrumInterface*>(interface_on_screen_.get())) {
        on_spectrum_click(coordinates_mouse.frequency_khz(), date);
        return;
    }
    // With Shift held, only the moment is taken from the click and the player keeps its frequency.
    // A player without one falls through to an ordinary click.
    if (time_only) {
        if (const auto frequency = player->player_frequency_khz()) {
            _play_clicked(*frequency, date);
            return;
        }
    }
    bool auto_nc = false;
    if (overview_->is_carrier_view()) {
        auto_nc = _carrier_view_auto_nc && player->diversity_enabled();
        if (auto_nc)
            player->auto_nc_demodulator();
        const double offset = overview_->conv_x_to_frequency_offset(local_x).value_or(0);
        // The offset is given both to the player, where _player_marker_x reads it, and to the
        // channel settings under this frequency, before playback restarts. An x that cannot be
        // converted counts as no offset.
        player->coordinates_player_frequency_offset_hz = offset;
        player->channel_settings()->set_fsam_offset_hz(*coordinates_mouse.frequency_khz(), offset);
    } else {
        frequency_hist.set(*coordinates_mouse.frequency_khz());
    }
    // The demodulator was switched before the start, but the "nc" shortcut follows only if
    // playback really began.
    if (_play_clicked(*coordinates_mouse.frequency_khz(), date) && auto_nc)
        player->diversity_shortcut("nc");
}

// Returns whether playback could start at that moment. If not, the status bar says so, and callers
// skip steps that need a running player.
bool OstrelaWindow::_play_clicked(double frequency_khz, coordinates::Coordinates::Date date)
{
    if (player->restart_player_in_session(frequency_khz, date, true, true))
        return true;
    status_bar->set_info_text("No recording to play at the moment clicked");
    return false;
}

// ---- hover readout and status labels ----

void OstrelaWindow::on_mouse_pos(overview_widget::Point pos)
{
    // a popup over the window holds the pointer
    if (popup_host_->frontmost() || QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        clear_hover();
        return;
    }
    if (!overview_->have_image())
        return;
    // In a carrier view the readout is the channel plus the offset under the pointer, with Hz
    // turned into kHz: channel 999 and 250 Hz give 999.25. Off the picture, or over the info box
    // that covers part of it, the text falls back to the channel alone.
    if (const auto parameters = overview_->channel_image_parameters()) {
        const double channel_khz = parameters->norm_frequency_khz;
        if (!overview_->carrier_info_box_collide(pos) && overview_->view_collide(pos)) {
            const auto [x, y] = overview_->to_image_widget(pos.first, pos.second);
            if (overview_->live_strip_contains({x, y}))
                update_live_labels(channel_khz);
            else
                update_mouse_coordinates(x, y);
            overview_->set_crosshair(x, y);
            overview_->hide_frequency_hover();
            const double offset_hz = overview_->conv_x_to_frequency_offset(x).value_or(0);
            if (const auto text = overview_->carrier_view_frequency_text(channel_khz + offset_hz / 1000))
                overview_->set_carrier_info_text(QString::fromStdString(*text));
        } else {
            overview_->set_carrier_info_text(QString::fromStdString(fmt::format("{} kHz", channel_khz)));
            clear_hover();
        }
        return;
    }
    if (!overview_->view_collide(pos)) {
        clear_hover();
        return;
    }
    const auto [x, y] = overview_->to_image_widget(pos.first, pos.second);
    const auto frequency = overview_->conv_x_to_frequency(x);
    const auto date = overview_->conv_y_to_date(y);
    // Converting x to a frequency and back moves it onto the place of the channel found, so the
    // crosshair line and the label agree.
    const auto frequency_x = frequency ? overview_->conv_frequency_to_x(*frequency) : std::nullopt;
    // Tested before the date, because a point on the live strip is valid without one.
    if (frequency_x && overview_->live_strip_contains({x, y})) {
        overview_->set_crosshair(*frequency_x, y);
        overview_->set_frequency_hover(*frequency_x, y, *frequency);
        update_live_labels(*frequency);
    } else if (!frequency_x || !date) {
        // No channel or no date lies here, so the lines follow the bare pointer and the labels go
        // back to their idle text.
        overview_->set_crosshair(x, y);
        overview_->hide_frequency_hover();
        clear_labels();
    } else {
        // the vertical line stands on the channel found, the horizontal one follows the pointer
        overview_->set_crosshair(*frequency_x, y);
        overview_->set_frequency_hover(*frequency_x, y, *frequency);
        update_mouse_coordinates(x, y);
    }
}

// Clears only what is displayed. coordinates_mouse keeps its last value, which does no harm to
// clicks, as on_touch_up works it out again.
void OstrelaWindow::clear_hover()
{
    overview_->hide_crosshair();
    overview_->hide_frequency_hover();
    clear_labels();
}

// Sets date and frequency together or not at all, so coordinates_mouse never pairs a new value
// with an old one.
void OstrelaWindow::update_mouse_coordinates(double x, double y)
{
    const auto date = overview_->conv_y_to_date(y);
    const auto frequency = overview_->conv_x_to_frequency(x);
    if (!date || !frequency) {
        coordinates_mouse.reset();
        clear_labels();
        return;
    }
    coordinates_mouse.set(frequency, date);
    update_labels();
}

void OstrelaWindow::update_labels()
{
    if (!coordinates_mouse.is_valid()) {
        clear_labels();
        return;
    }
    const auto date = *coordinates_mouse.date();
    // The file name is of use only when there are several: a list of one file and the nameless end
    // entry has no name at index 1 and leaves the label empty, while two files and the end entry
    // fill it.
    QString file;
    // the list ends with an entry without a name: more than one file has two named
    if (dc && dc->file_list.size() > 1 && dc->file_list[1].name)
        if (const auto index = dc->get_file_list_index_for_date(*coordinates_mouse.date()))
            file = QString::fromStdString(dc->file_list[*index].name.value_or(""));
    set_status_labels(QString::fromStdString(fmt::format("{} kHz", *coordinates_mouse.frequency_khz())),
                      QString::fromStdString(helpers::date_to_string_ymd(date)),
                      QString::fromStdString(helpers::date_to_time(date) + " UTC"), file);
}

void OstrelaWindow::update_live_labels(double frequency_khz)
{
    // the strip is now, not a position of the analysis
    coordinates_mouse.reset();
    set_status_labels(QString::fromStdString(fmt::format("{} kHz", frequency_khz)), {}, "live");
}

// All four labels are written on every call, so nothing from an earlier readout remains beside the
// new text.
void OstrelaWindow::set_status_labels(const QString& frequency, const QString& date, const QString& time_utc,
                                      const QString& fileinfo)
{
    widgets_.label_status_frequency->setText(frequency);
    widgets_.label_status_date->setText(date);
    widgets_.label_status_time->setText(time_utc);
    widgets_.label_status_fileinfo->setText(fileinfo);
}

void OstrelaWindow::clear_labels() { set_status_labels("Ready."); }

} // namespace ostrelaWindow
