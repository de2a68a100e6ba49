// The application object and its main window: construction and layout, the
// late start-up, the close sequence and the emergency shut-down, loading an
// analysis document and putting its picture on screen, imports, file drops,
// the More menu and its command dispatcher, and deleting the analysis.
#pragma once

#include "analysis/analysis_deletion.h"
#include "analysis/data_container.h"
#include "analysis/document_lock.h"
#include "analysis/info_data.h"
#include "base/coordinates.h"
#include "base/helpers_numbers.h"
#include "base/message_routing.h"
#include "base/progress_estimator.h"
#include "carrierview/cv_generation_queue.h"
#include "carrierview/cv_generator.h"
#include "carrierview/cv_live.h"
#include "carrierview/dialog_carrier_view_batch.h"
#include "carrierview/dialog_carrier_view_generation.h"
#include "live/live_recording_switch.h"
#include "live/live_session.h"
#include "logbook/logbook_container.h"
#include "overview/overview_widget.h"
#include "player/frequency_history.h"
#include "recordings/recording_files.h"
#include "runtime/clock.h"
#include "window/builder_main_widget.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include "base/json_value.h"

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QKeyEvent;

namespace gui {
class Popup;
class PopupHost;
}
namespace import_generator {
class Generator;
}
namespace multiprocessing_pool {
class Pool;
}
namespace overview_images {
class OverviewImages;
}
namespace progress_popup {
class Progress;
}
namespace notebook_widget {
class NotebookWidget;
}
namespace diversity_map_widget {
class DiversityMapWidget;
}
namespace log_widget {
class LogWidget;
}
namespace logbook_widget {
class LogbookWidget;
}
namespace database_widget {
class DatabaseWidget;
}
namespace status_bar {
class StatusBar;
}
namespace spectrum_picture {
class SpectrumPicture;
}
namespace ostrelaRadio {
class ostrelaRadio;
}
namespace channel_settings {
class ChannelSettings;
}
namespace player_controller {
class PlayerController;
class PlayerParameters;
}
namespace dialog_manual_tuning {
struct Payload;
}
namespace cat_controller {
class CatController;
}
namespace web_interface_control {
class WebInterfaceControl;
}

namespace ostrelaWindow {

class OstrelaApp;

// Leaves run() after the emergency shut-down; its text is the whole crash
// report.
class EmergencyShutdown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OstrelaWindow : public QMainWindow {
    Q_OBJECT
public:
    using Value = json_value::Json;
    using Proceed = std::function<void()>;
    using Popup = std::shared_ptr<progress_popup::Progress>;

    explicit OstrelaWindow(OstrelaApp& app);
    ~OstrelaWindow() override;
    // What the window takes from the stored preferences at its start: the
    // folder documents load from, the manual clock offsets, its size and
    // place, the carrier views' automatic NC.
    void restore_stored_settings();
    gui::PopupHost* popup_host() const { return popup_host_; }

    // ---- construction and layout
    overview_widget::OverviewWidget* overview() const { return overview_; }
    const builder_main_widget::MainWidgets& widgets() const { return widgets_; }
    // The overview's questions: "markers" and "time_marks"; the notices
    // "resized" and "locked" redraw the player marker; null otherwise.
    Value overview_callback(const std::string& command);
    // Minimum size: 1130 x 690, or 16:9 of the height in presentation mode;
    // a smaller window grows to it. Qt's logical pixels already carry the
    // display density.
    void set_window_minimum_size();
    // A window larger than the screen it is on (a stored or built-in size at
    // 150 % scaling) is made to fit it with its frame and moved onto it.
    void fit_window_to_screen();
    // Places the Database and Logbook panels for a window this wide: side by
    // side or stacked, under the overview or across the whole width, as the
    // spare height allows; with `reload_widgets` both spaces are emptied first.
    void do_layout_database_logbook(int width, bool reload_widgets = false);
    void info_data_update();
    // info_data_update, then the companion file written ("File access error"
    // with Abort / Retry when that fails). Nothing is written for a document
    // another instance holds or one that is gone.
    void info_data_save();

    // ---- the document on screen (ostrelaWindow_document.cpp)
    // Takes the hold on csv_path (none: lets go): while another instance of
    // the program holds the document, its companion data is read-only here
    // and the user is told.
    void hold_document();
    // The document on screen was deleted or moved away by another program;
    // told once, after which nothing is written beside it. Looked at every
    // DOCUMENT_WATCH_SECONDS and before each save.
    bool document_is_gone();
    // The crash window takes the main window's place: the companion file is
    // written first, without a question.
    void save_before_crash();
    // Folder of the analysis on screen, else the load dialog's folder.
    std::string analysis_dir() const;
    // The per-channel settings of the view on screen over the player's map
    // (fresh entries without one).
    std::unique_ptr<channel_settings::ChannelSettings>
    channel_settings(player_controller::PlayerParameters* player_parameters = nullptr);
    // The interface of what the overview shows, or none.
    analysis_interface::InterfaceBase* analysis_interface() const;

    // ---- late start-up
    // Store files that could not be read are moved aside and each named
    // once; a data folder nothing can be written to is told once
    // (ostrelaWindow_stores.cpp).
    void tell_store_problems();
    void init_late_prepare();
    void option_shutdown();
    void init_late();

    // ---- closing and ending what runs
    void on_request_close();
    // SIGTERM or Ctrl+C: the close, without a question, whatever is open.
    void on_termination_request();
    void close_window(bool keep);
    void on_request_close_late();
    // Stops the Web Interface and shuts the radio down once a take being
    // saved is saved, so the answer a tablet waits for reaches it.
    void shut_down_after_deferred_answers();
    // A save of the close that failed: told on standard error and in the
    // debug log at once, and in the window before it closes.
    void not_saved_at_close(const std::string& text);
    // The close goes on once after that notice: its OK, or a termination
    // while it is open.
    void close_after_not_saved_notice();
    void close_window_when_recording_is_kept();
    // Ends playback and a live session, then calls proceed (never when the
    // user declines).
    void end_session(Proceed proceed);
    // "End Live Session?" while live listening is on, proceed on agreement;
    // false (nothing asked) while it is off.
    bool asking_to_end_live_session(Proceed proceed);
    void finish_end_session(const Proceed& proceed, bool keep);
    void emergency_shutdown(const std::string& crash_report);

    // ---- loading an analysis document
    void on_load();
    void open_load_dialog();
    void load_callback(const std::optional<std::string>& path);
    void load_analysis_file(const std::string& path, const Popup& popup);
    void clear_analysis();
    // False when the document offers no overview mode.
    bool load_info_data();
    void on_analysis_file_loaded();
    void adopt_analysis();
    void update_title();

    // ---- the analysis view on screen
    void set_analysis_interface();
    std::optional<recording_files::RecordingFiles> recording_on_screen() const;
    // Moves the player to the position stored for the active analysis.
    void restore_player_position(bool update_widgets);
    void tune_player(double frequency_khz, overview_widget::DateTime date, bool update_widgets);
    // A click on the Spectrum view tunes the player there.
    void on_spectrum_click(std::optional<double> frequency_khz, std::optional<overview_widget::DateTime> date);
    // The Spectrum view's picture of the recording on screen, kept while it
    // is of the same document and band.
    std::shared_ptr<spectrum_picture::SpectrumPicture> spectrum_picture();
    // Whether the Spectrum view's picture outlives the analysis on screen:
    // a running live session's picture of the container on screen.
    bool keeps_spectrum_picture() const;
    // The followed recording changed: a redraw as after a live refresh.
    void on_spectrum_changed();
    // Takes the picture out of the overview, then closes it.
    void drop_spectrum_picture();
    void on_spectrum_progress(std::optional<double> fraction);

    // ---- overview pictures
    void start_overview_image_generation(Popup popup, std::function<void()> on_complete, bool grown = false);
    bool overview_rendering() const { return _overview_rendering; }
    void abandon_overview_image_generation();
    void hand_over_overview_picture(std::shared_ptr<overview_picture::Picture> picture,
                                    std::shared_ptr<analysis_interface::InterfaceBase> interface,
                                    const std::function<void()>& on_complete);
    void poll_overview_image_generation(unsigned long long generation,
                                        std::shared_ptr<analysis_interface::InterfaceBase> interface, Popup popup,
                                        std::function<void()> on_complete);
    // Never narrower than 847 nor lower than 193 pixels.
    std::shared_ptr<progress_popup::Progress> open_progress_popup(const QString& text,
                                                                  std::function<void()> cancel_callback = {},
                                                                  const QString& title = {});

    // ---- redrawing the overview
    // Draws the picture of the active analysis again; with change_analysis
    // another view of the document takes the zoom levels of its picture.
    void on_reload_overview_image(bool change_analysis = false, bool keep_zoom_and_pos = false);
    void on_overview_image_reloaded(bool change_analysis, bool keep_zoom_and_pos);

    // ---- player marker
    // Draws the marker where the player is. follow false never pans (after
    // the user moved or zoomed the view); center brings a marker outside
    // the view to its horizontal middle (the lock was switched on).
    void update_player_marker(bool follow = true, bool center = false);
    // The marker in the live strip; scroll: the view may be panned.
    void update_player_marker_live(bool scroll = false, bool center = false);
    // View x of a player on that frequency, none off the frequency axis.
    std::optional<double> _player_marker_x(double frequency_khz) const;

    // ---- pointer handling over the overview
    // A pointer event in the overview's coordinates (y upwards). button:
    // "left", "right", "middle", or for a wheel "scrolldown" (forward),
    // "scrollup", "scrollleft", "scrollright".
    struct Touch {
        double x = 0;
        double y = 0;
        bool is_mouse_scrolling = false;
        std::string button;
        bool shift = false;
    };
    void on_touch_down(const Touch& touch);
    void on_touch_move(const Touch& touch);
    void on_touch_up(const Touch& touch);
    // Whether the press has become a drag, the pointer now at (x, y).
    bool is_drag(double x, double y) const;
    // Plays coordinates_mouse (just set for the click); time_only (Shift)
    // keeps the player's frequency and moves only the moment.
    void play_clicked_position(double local_x, bool time_only);
    bool _play_clicked(double frequency_khz, coordinates::Coordinates::Date date);

    // ---- hover readout and status labels
    // The pointer at pos (overview coordinates, y upwards).
    void on_mouse_pos(overview_widget::Point pos);
    void clear_hover();
    // coordinates_mouse and the labels from a picture container position.
    void update_mouse_coordinates(double x, double y);
    void update_labels();
    void update_live_labels(double frequency_khz);
    // All four at once: whatever is left out is blanked.
    void set_status_labels(const QString& frequency = {}, const QString& date = {}, const QString& time_utc = {},
                           const QString& fileinfo = {});
    void clear_labels();

    // ---- SDR clock-offset compensation
    using OffsetPair = std::pair<double, double>;  // (absolute Hz, linear Hz/MHz)
    // Correction in Hz added to norm_frequency_khz * 1000 wherever playback tunes.
    double get_frequency_offset_hz(double norm_frequency_khz, coordinates::Coordinates::Date date) const;
    // The pair of the mode in force, for display.
    OffsetPair sdr_sampling_rate_offset_values() const;
    // The compensation popup's commands; no command: the popup closes. A
    // mode or values that cannot be used are refused with a message and
    // change nothing.
    OffsetPair on_sdr_sampling_rate_offset_compensation_execute(const std::optional<std::string>& command,
                                                                const std::optional<std::string>& data,
                                                                const std::optional<std::array<double, 2>>& values);
    // Starts the built-in estimate of the loaded analysis off the GUI thread;
    // the popup shows the pair when it arrives.
    void calibrate_frequency_builtin();
    bool builtin_estimate_running() const { return builtin_estimate_running_; }
    void show_sdr_clock_compensation_dialog();
    // The built-in estimate needs channels of the analysis on screen within
    // the medium-wave band, 530 to 1710 kHz.
    bool sdr_passive_compensation_possible() const;

    // ---- contrast
    void show_contrast_settings();
    void on_contrast_settings_applied();
    void on_contrast_settings();
    // The carrier view on screen drawn again in the colours now stored.
    void on_contrast_settings_cv();

    // ---- imports
    void on_import();
    // The recording selection popup (recordings to preselect, a folder to
    // open, or neither: the last import folder), then the configuration popup.
    void open_import_dialog(const std::optional<std::vector<std::string>>& select_files = std::nullopt,
                            const std::optional<std::string>& select_path = std::nullopt);
    void import_callback(const std::string& command, const Value& parameters = nullptr);
    void import_start(const Value& parameters);
    void do_import1(const Popup& popup, const Value& parameters);
    void do_import2(const Popup& popup);
    void do_import_cancel();

    // ---- file drops
    void on_drop_begin();
    void on_drop_file(const std::string& filename);
    void on_drop_end();

    // ---- live listening
    // Left or right press: the live listening dialog, which starts nothing itself.
    void on_button_live();
    void open_live_settings_dialog();
    void on_live_settings_start(const std::string& device_key);
    void on_live_settings_stop();
    void on_live_settings_adjust();
    // True when the state asked for is the state reached.
    bool apply_live_enabled(bool enable);
    // False when nothing was started; switching off always answers true.
    bool start_live_listening(bool enable);
    void set_live_state_indicators();
    static void live_dialog_session_ended();
    void on_live_error();
    void stop_live_for_loaded_analysis();
    // Drops the analysis on screen before a live session.
    void close_loaded_analysis();
    // The live placeholder of the configured receiver on screen, if one can be built.
    void setup_live_analysis_axis(const Value& settings);
    void on_live_axis_ready();
    // Pairs the live listening frequency with the newest row; false without one.
    bool set_live_player_position();
    // The recording writer opened a file: the first of a capture starts the
    // session, later ones join it.
    void on_live_recording_file(const std::string& recording_path, bool first_of_session);
    void start_live_session(const std::string& recording_path, const std::string& analysis_type);
    void stop_live_session();
    // The player's radio poll: advances the session and shows its publications.
    void poll_live_session();
    void republish_live_analysis();
    void adopt_live_container(std::shared_ptr<data_container::DataContainer> container);
    void on_live_analysis_updated();
    void adopt_live_calibration();
    void _restore_placeholder_selection();
    void on_live_view_loaded();
    void on_live_view_refreshed(std::optional<data_container::DateTime> anchor_date);
    // Draws a publication that came while a picture was being drawn.
    void redraw_skipped_live_publication();

    // ---- live strip, return to live, go to start (ostrelaWindow_live.cpp)
    // A touch that ended in the live strip, in picture-widget coordinates.
    void on_live_strip_clicked(std::optional<overview_widget::Point> local_pos);
    // Live on the channel at frequency_khz; none keeps the channel being heard.
    void listen_live(std::optional<double> frequency_khz);
    // Back to the live edge on the channel being heard (End).
    void on_return_to_live_key();
    // Playback from the oldest samples there are (Home).
    void on_go_to_start_key();
    void _listen_live_here();
    // The receiver configured for live listening.
    static std::string configured_device();

    // ---- the recording switch and keeping a live recording (ostrelaWindow_live.cpp)
    void on_live_settings_switch_recording(bool keep);
    // The input stage's answer: the folder it records to now, or why it refused.
    void on_live_recording_switched(const std::string& folder, const std::optional<std::string>& error);
    void _halt_playback_for_recording_switch();
    void poll_recording_switch();
    void follow_analysis_file(const std::string& path);
    void _resume_playback_after_recording_switch(bool kept);
    bool keep_recording_offered();
    // True when the keep question was put: proceed(keep) or abort runs later.
    bool asking_to_keep_recording(std::function<void(bool)> proceed, Proceed abort);
    // Ends the session, moving its buffer to normal storage with keep; false
    // when the kept recording has no folder to go to (nothing ended then).
    bool stop_live_session_keeping_recording(bool keep);
    std::string live_buffer_folder();
    std::string kept_recording_folder();

    // ---- Analysis and More buttons, the command dispatcher, deletion
    void on_button_analysis();
    void on_button_more();
    void analysis_options_callback(const std::string& command, const Value& data);
    void open_analysis(const std::string& analysis_name, const std::string& iq_channel_selection);
    // Live listening has ended: a view no longer on offer (the empty axis's
    // Spectrum view, worked out from the session's recording) gives way to
    // the first one that is.
    void leave_unavailable_analysis();
    bool can_delete_analysis() const;
    // Save as Image (with the logged stations' names when logs) of the view
    // on screen, beside the analysis: (true, path) or (false, the writer's
    // message). views: the stored contrast and hidden channels to draw with,
    // none for the document's own.
    using StoredViews = std::map<std::string, std::shared_ptr<info_data::StoredView>>;
    std::pair<bool, std::string> save_overview_image(bool logs, StoredViews* views = nullptr);
    void ask_delete_analysis();
    analysis_deletion::DeletionPlan delete_analysis_plan() const;
    // on_done, when given, takes the last try's result in place of the PC's
    // report and Retry question.
    using DeletionDone = std::function<void(const analysis_deletion::DeletionResult& result)>;
    void delete_analysis(const analysis_deletion::DeletionPlan& plan, DeletionDone on_done = {});
    // A tablet's Retry: one try now, reported to on_done before it returns.
    // Only the plan whose deletion last ended with something left for an
    // on_done is tried, and it is forgotten at any load and
    // KEPT_DELETION_SECONDS after that end: false then, nothing tried.
    bool retry_delete_analysis(const analysis_deletion::DeletionPlan& plan, DeletionDone on_done = {});
    static constexpr double KEPT_DELETION_SECONDS = 600;
    void _delete_analysis_files(const analysis_deletion::DeletionPlan& plan, int attempts_left,
                                DeletionDone on_done = {});

    // ---- Setup and About
    void on_button_setup();
    // "About Ostrela": name, version, author and note; Help, Licenses,
    // Ostrela Homepage and Close (only Close, or a press outside, closes it).
    void on_button_about();
    // The licence text with the platform's opener; "Error" / "Could not
    // open license file." when that fails.
    void about_show_licenses();
    // Answers the two questions ("presentation_mode": the flag, set first
    // when a value is given; "csv_path": the folder of the loaded analysis,
    // "" without one) and null for everything else; carries out the events
    // of the "Overview Analysis" page.
    Value setup_dialog_callback(const std::string& action, const std::optional<Value>& value = std::nullopt);

    // ---- carrier views (ostrelaWindow_carrierview.cpp)
    // The generator of the analysis on screen, made when first needed; none
    // without an analysis with companion data.
    cv_generator::Generator* carrier_view_generator();
    // Stops and drops the generator; everything that replaces the analysis calls it.
    void release_carrier_view_generator();
    // A newer container of the same analysis: the generator reads it once idle.
    void carrier_view_generator_follow_container();
    std::shared_ptr<analysis_interface::CarrierViewInterface> carrier_view_interface(const Value& parameters) const;
    // `made` as shared by its holders, keeping the container it reads (a live
    // analysis adopted before the view is made anew never frees it under them)
    template <class Interface>
    std::shared_ptr<Interface> keeping_container(std::unique_ptr<Interface> made) const
    {
        return std::shared_ptr<Interface>(made.release(), [kept = dc](Interface* interface) { delete interface; });
    }
    // Opens a stored view over the overview, in the selection given or the
    // first one the view offers, behind "Loading carrier view...".
    void carrier_view_open(const std::string& analysis_name, const std::string& datakey,
                           const std::optional<std::string>& iq_channel_selection = std::nullopt);
    // The drawing step; without popup it redraws the view on screen.
    void _carrier_view_open1(const Popup& popup, const std::string& analysis_name, const std::string& datakey,
                             const std::optional<std::string>& iq_channel_selection);
    void _poll_carrier_view_drawing();
    // A view is being drawn behind its loading popup.
    bool _carrier_view_drawing_with_popup() const;
    void _cancel_carrier_view_drawing(bool dismiss = true);
    void _carrier_view_not_drawn(const Popup& popup);
    // The showing step; combiner_weights are those a "combined" view was drawn with.
    void _carrier_view_open2(const Popup& popup, const std::string& analysis_name, const std::string& datakey,
                             const std::string& iq_channel_selection,
                             std::unique_ptr<cv_tiles::CarrierViewTiles> tiles,
                             const std::optional<cv_diversity::Weights>& combiner_weights);
    void show_carrier_info_box(bool show_widget, const std::optional<std::string>& iq_channel_selection = std::nullopt,
                               const std::optional<std::vector<std::string>>& iq_channel_selections = std::nullopt);
    // "close", "xray", "auto_nc" or an IQ channel selection.
    void carrier_info_box_callback(const std::string& command, std::optional<bool> enable = std::nullopt);
    void close_carrier_view();
    // The view on screen drawn again; none keeps the selection shown.
    void reopen_carrier_view(const std::optional<std::string>& iq_channel_selection = std::nullopt);
    void on_xray_mode(bool enable);
    // The Carrier Views button: the list of stored views and pending generations.
    void on_button_carrier_views();
    void show_carrier_views(bool is_reopen = true);
    void button_carrier_views_callback(const std::string& command, const Value& data);

    // ---- carrier view generation
    // Entry point of the context menu: the generation dialog for a channel.
    void on_generate_carrier_view(const Value& frequency_khz);
    // The generation dialog making the view on screen longer.
    void on_change_carrier_view_time_range();
    void carrier_view_dialog_callback(const std::string& command, const std::string& analysis_name,
                                      const std::optional<std::string>& key,
                                      const std::optional<dialog_carrier_view_generation::Request>& data);
    void show_carrier_view_batch_dialog();
    void carrier_view_batch_dialog_callback(const std::string& command,
                                            const std::optional<dialog_carrier_view_batch::BatchRequest>& data);
    // Entry point of the context menu: deletes the view on screen.
    void carrier_view_delete_current();
    bool carrier_view_generation_running() const;
    // "Abort carrier view generation?" while one runs; proceed once it has
    // stopped, never when the user keeps it.
    void confirm_carrier_view_abort(const std::string& action, Proceed proceed);
    std::string carrier_view_abort_text(const std::string& action) const;
    void on_carrier_view_generator(const std::string& analysis_name, const dialog_carrier_view_generation::Request& cv_data,
                                   const std::optional<std::string>& extends = std::nullopt);
    void on_carrier_view_generator1(const Popup& popup, const std::string& analysis_name,
                                    const dialog_carrier_view_generation::Request& cv_data,
                                    const message_routing::Recipient& recipient,
                                    const std::optional<std::string>& extends);
    void on_carrier_view_generator1_start_background(const Popup& popup);
    bool start_carrier_view_generation(const std::string& analysis_name, const std::vector<Value>& frequencies_khz,
                                       const Value& parameters, const cv_generation_queue::TimeRangeRecord& time_range,
                                       bool background, const std::optional<std::string>& extends = std::nullopt);
    // One poll of the run `run`; a poll of an older run does nothing.
    void on_carrier_view_generator2(const Popup& popup, const message_routing::Recipient& recipient,
                                    unsigned long long run);
    bool follow_extended_carrier_view(const std::string& analysis_name, const std::string& datakey);
    void on_carrier_view_generator1_dont_ask();
    void on_carrier_view_generator1_next_background();
    void carrier_view_generator_callback_cancel(bool abort_all = false, Proceed proceed = {});
    void carrier_view_generator_callback_cancel2(const Popup& popup, bool abort_all, const Proceed& proceed);
    // The generators' question ("get_frequency_offset", [kHz, date text]):
    // the playback correction in Hz; null for anything else.
    cv_generator::Record carrier_view_generator_callback(const std::string& command, const cv_generator::Record& value);

    // ---- the live session's carrier view (ostrelaWindow_live_carrierview.cpp)
    using LiveCarrierView = cv_live::LiveCarrierView<cv_generator::Generator>;
    static constexpr const char* LIVE_CARRIER_VIEW_TASK = "live_carrier_view";
    // Made when first asked for; none without a session whose analysis is on screen.
    LiveCarrierView* live_carrier_view();
    // The generation dialog asked for a view ending "Live".
    void start_live_carrier_view(const std::string& analysis_name,
                                 const dialog_carrier_view_generation::Request& cv_data);
    // A picked stored view; the session's stopped view offers "Continue".
    void open_carrier_view_offering_live(const std::string& analysis_name, const std::string& datakey);
    void continue_live_carrier_view(const std::string& analysis_name, const std::string& datakey);
    // A running live view that has left the screen stops, and what it has is saved.
    void follow_live_carrier_view_on_screen();
    void schedule_live_carrier_view_poll(double delay);
    void poll_live_carrier_view();
    // The rows the view gained drawn into the picture on screen.
    void show_live_carrier_view_rows();
    void update_live_carrier_view_title();
    // A run that has ended leaves its view on screen as the stored view it is.
    void show_live_carrier_view_stopped();
    void _pause_live_carrier_view_for_recording_switch();
    void _resume_live_carrier_view_after_recording_switch();
    // Stores the view as an ordinary one; the session is over or its analysis goes.
    void end_live_carrier_view();
    void _live_carrier_view_finalized(const std::optional<std::string>& live_key,
                                      const std::optional<std::string>& new_key);
    // A newer publication of the session reaches the live view.
    void live_carrier_view_follow_container();
    // The generator that draws a stored view: the live view's own while it
    // grows that view (its rows are shared with the picture), else the window's.
    cv_generator::Generator* carrier_view_drawing_generator(const std::string& analysis_name,
                                                            const std::string& datakey);
    // ---- side panels: Database, Logbook and Notes (ostrelaWindow_side_panels.cpp)
    using Date = coordinates::Coordinates::Date;
    // The toggle button's state, the layout of the Database and Logbook
    // spaces and the preference ("gui", pref_key) follow `shown`.
    void set_stacked_panel_state(QPushButton* button, const std::string& pref_key, bool shown);
    // Hides a side panel and deletes it once its events are done.
    static void drop_panel(QWidget* panel);
    void on_show_logbook_widget();
    void hide_logbook_widget();
    // The Logbook panel lists the channel's logs and marks those inside the
    // analysis on screen; nothing without the panel or an analysis.
    void update_logbook_widget(std::optional<double> frequency_khz = std::nullopt);
    // The panel's "show_log_widget" (a log: view it; none: a new log at the
    // player), "set_player" (play the log, with its phasing) and "on_add_log".
    void logbook_widget_callback(const std::string& command, const logbook_container::EntryPtr& value);
    // ---- the Database panel (ostrelaWindow_database_panel.cpp)
    void on_show_database_widget();
    // Makes the panel with the tolerance, demodulator and passband in force
    // and points it at the player's channel.
    void show_database_widget();
    // Drops the panel; no background update reaches it afterwards.
    void hide_database_widget();
    // Points a shown panel at a channel.
    void update_database_widget(std::optional<double> frequency_khz);
    // The panel's "add_log": the log editor opens on the prefilled log.
    void database_widget_callback(const std::string& command, const logbook_container::LogEntry& value);
    // The frequency match tolerance in force reaches the panel.
    void on_frequency_match_tolerance_changed();
    // How far (Hz) a carrier may lie off a station's frequency and still match.
    double database_tolerance_hz() const;
    // How exactly the player's frequency is known (Hz), by the tolerance
    // setting, the clock-offset compensation and the calibration method.
    double get_current_frequency_accuracy_hz() const;
    // The Setup events that can change the list that answers: the shown
    // panel builds its list anew. False for any other event.
    bool database_setup_event(const std::string& action);
    // ---- panel passband (ostrelaWindow_panel_passband.cpp)
    // (lowest, highest) Hz off the player's frequency.
    using PassbandHz = std::pair<double, double>;
    // Where the panels look: none (the player's channel) in a view with channels.
    std::optional<PassbandHz> panel_passband_hz() const;
    // The first passband settles at once, later ones after SETTLE_SECONDS
    // without a further move.
    void on_player_passband(PassbandHz passband_hz);
    void _panel_passband_settled(PassbandHz passband_hz);
    // The channel spacing of the grid on screen (kHz): the Logbook panel also
    // lists the logs its channel's passband holds. None without a grid.
    std::optional<double> panel_channel_spacing_khz() const;
    void update_panel_passband();
    // Every move of the player points the panels at its channel and moment;
    // with settle (wheel tuning) the Database and Logbook panels follow once
    // the frequency has stayed for SETTLE_SECONDS, the Notes panel at once.
    void update_side_panels(std::optional<double> frequency_khz = std::nullopt, std::optional<Date> date = std::nullopt,
                            bool settle = false);
    void _side_panels_settled(std::optional<double> frequency_khz);
    // The Database and Logbook panels follow a channel.
    void update_channel_lists(std::optional<double> frequency_khz = std::nullopt);
    // Shows the Notes panel (the player's channel and moment when none are
    // given); with add_entry a note is begun there when the channel has a notebook.
    void show_notebook_widget(bool add_entry = false, std::optional<double> frequency_khz = std::nullopt,
                              std::optional<Date> date = std::nullopt);
    void hide_notebook_widget();
    void on_show_hide_notebook_widget();
    // ("play", kHz, date): plays 3 s before the note; ("notebook_changed"):
    // the frequency scales show the channels with notes again.
    void notebook_widget_callback(const std::string& command, double frequency_khz, std::optional<Date> date);
    void update_notebook_widget(std::optional<double> frequency_khz = std::nullopt,
                                std::optional<Date> date = std::nullopt);
    // The Notes panel lets go of the channel list before the companion data
    // it lives in is dropped or replaced.
    void release_notebook();
    // The panels shown at the last end, in the order Database, Logbook, Notes.
    void restore_side_panels();

    // ---- log tags over the analysis (ostrelaWindow_log_tags.cpp)
    // Gives the overview its tag layer and the store its message boxes.
    void install_log_tags();
    // CTRL+T: turns the setting over and says so in the status bar.
    void on_toggle_log_tags();
    // Stores gui/show_log_tags and redraws the tags.
    void apply_log_tags(bool show);
    // Hands the overview the tags of the analysis on screen and the dim.
    void update_log_tags();
    // The tags to draw on the PC: none while the setting is off.
    std::vector<overview_widget::LogTagEntry> collect_log_tags() const;
    // The logs inside the analysis's time range, their dates placed on its
    // time axis, in logbook order; whether or not the PC shows them.
    std::vector<overview_widget::LogTagEntry> log_tags_in_analysis() const;
    // Every log that names a station, in logbook order, the station as a
    // view takes it (logbook_search::viewed).
    std::vector<overview_widget::LogTagEntry> logged_stations() const;

    // ---- the floating log editor (ostrelaWindow_log_widget.cpp)
    // The dialog that asks the frequency of a new log, prefilled with
    // input_string (else the player's frequency).
    void ask_log_frequency(std::optional<std::string> input_string = std::nullopt);
    // The dialog's answer (none: Abort). A text that is no frequency above
    // 0 kHz shows "Illegal Input" and asks again.
    void on_new_log(const std::optional<std::string>& frequency_khz);
    // Opens the editor on a log, or on a new one at the player's position;
    // an open editor is closed first (unsaved input is dropped), unless its
    // save waits for its recording's copy: then nothing opens.
    void show_log_widget(std::optional<logbook_container::LogEntry> log_entry = std::nullopt, bool viewer_mode = false,
                         bool manual_mode = false);
    void log_widget_close();
    // The editor's questions and reports: "get_current_frequency_khz",
    // "get_frequency_khz_exact", "get_snr", "get_current_date",
    // "get_last_recording", "get_recording_path", "log_rx_qth_name",
    // "get_phasing", "status_bar_info", "close", "saved".
    Value log_widget_callback(const std::string& command, const Value& value = nullptr);
    // 4 where the analysis on screen gives exact frequencies to four
    // decimals (receiver-calibrated, set by hand, or known carriers with
    // calibration data), else 3.
    int get_calibration_method_digits() const;
    // Signal minus noise (dB) of the player's channel in the analysis row at
    // the player's date; 0 where there is none.
    double get_current_snr_db() const;
    // The receiving location's name of logs made without an analysis.
    std::string qth_name;

    // ---- the diversity map popup (ostrelaWindow_diversity_map.cpp)
    // Remembers the map as diversity_map_last; without a ticket (asked for
    // on the PC) shows it in the popup, opened on first use.
    void show_diversity_map_widget(double norm_frequency_khz, const Value& measurements, int max_carriers,
                                   const std::string& optimization, const std::optional<std::string>& ticket);
    // An open popup marks the player's setting.
    void on_update_dm_widget_diversity_setting(double phase, const Value& balance);
    // The popup's reports: "close", or "diversity" with {norm_frequency_khz,
    // phase, balance[, carrier_offset_hz]} that the player applies.
    void diversity_map_callback(const std::string& command, const Value& div_param);
    // The popup's holder covers the window and lets presses beside the popup through.
    void layout_diversity_map_floater();
    // The log floater over the whole window, showing only the editor.
    void layout_log_floater();
    // The player combines the channels with this setting now (tuning: a
    // slider moves it): the combined Spectrum view and a combined carrier
    // view follow once it has stayed for a settle time.
    void on_diversity_applied(double phase, const Value& balance, bool tuning);
    // (Re)starts the wait after which a combined carrier view on screen is
    // drawn again with the player's setting.
    void _follow_combined_carrier_view(double settle_seconds);
    // Whether the combined carrier view on screen was drawn with other weights
    // than the generator's.
    bool _combined_carrier_view_outdated() const;
    void _combined_carrier_view_settled();

    // ---- keyboard (ostrelaWindow_keyboard.cpp)
    using Keycode = std::pair<int, std::string>;  // (Qt key, key name)
    // Key names: "a".."z", "0".."9", "numpad0".."numpad9", "up", "down",
    // "left", "right", "pageup", "pagedown", "home", "end", "spacebar",
    // "escape", "+"; an empty name for keys the map does not know.
    static Keycode keycode_of(const QKeyEvent& event);
    // The late start-up hands the window's key presses to on_keyboard_down.
    void bind_keyboard();
    // The window's key map; modifiers: "ctrl", "shift".
    void on_keyboard_down(const Keycode& keycode, const std::vector<std::string>& modifiers);
    // False for a press of the key accepted last, less than 0.25 s after it.
    bool keyboard_delayed_repetition(const Keycode& keycode);
    // A popup in front, or a note being edited.
    bool keyboard_owned_elsewhere() const;
    // The player's date, else the start of the analysis on screen.
    std::optional<Date> player_date_or_begin() const;
    // "left", "right": the next channel; "back", "next": the tuning history.
    // True when the player moved.
    bool step_channel(const std::string& step);
    void apply_keyboard_position(double new_freq, Date new_date, bool manual_mode, bool frequency_step = false,
                                 bool settle = false);
    // A frequency set in the player panel; by_wheel: more steps may follow.
    void tune_frequency(double frequency_khz, bool by_wheel = false);
    // Parks the player without starting playback.
    void move_player_to(double frequency_khz, Date date, bool manual_mode = true);
    // The date kept inside the analysis on screen.
    Date clamp_date(Date date) const;

    // ---- the Web Interface (ostrelaWindow_web_interface.cpp)
    // Started at the late start-up, restarted by Setup, stopped at the close;
    // an error text is shown titled "Tablet Remote". Nothing without a control.
    void start_web_interface();
    void restart_web_interface();
    void stop_web_interface(const std::string& reason);

    // ---- playback diagnosis (ostrelaWindow_playback_diagnostics.cpp)
    // The More menu's "Diagnose playback": halts playback, builds the
    // measurement's configuration from the analysis on screen and opens the
    // dialog, or tells why there is nothing to measure.
    void show_playback_diagnostics();

    // ---- manual tuning (ostrelaWindow_manual_tuning.cpp)
    // A digit key ("5", "numpad5"): manual tuning with that digit typed.
    void on_digit_key(const std::string& keycode_name);
    // The More menu's and the player panel's command: manual tuning where
    // manual_tuning_start() says, its frequency selected.
    void manual_tuning();
    // Opens the dialog over the analysis on screen (nothing without one);
    // frequency_khz: kHz, a whole number for a typed digit.
    void show_manual_tuning_dialog(helpers::FrequencyKhz frequency_khz, Date date, bool select_input);
    // (kHz, date) manual tuning opens on from a menu: the frequency entered
    // last, else the player's, else the lowest, kept inside the analysis;
    // the player's date, else the start. None without an analysis on screen.
    std::optional<std::pair<double, Date>> manual_tuning_start() const;
    // The dialog's "manual_tuning_execute": plays the frequency and moment
    // entered, or tunes live at the live edge.
    void manual_tuning_execute(const dialog_manual_tuning::Payload& data);
    // The frequency kept inside the analysis on screen.
    double clamp_frequency_khz(double frequency_khz) const;

    // ---- Find in Logbook, logbook import and synchronisation (ostrelaWindow_logbook.cpp)
    // Find in Logbook; a found log double-tapped plays its channel and
    // minute when the analysis on screen holds it.
    void show_logbook_dialog();
    // "logbook_import" or "logbook_sync": the file browser for the other
    // logbook, in the folder of the last one.
    void choose_logbook_file(const std::string& merge_mode);
    // Merges the logbook at path ("import" or "sync") on the logbook's
    // writer behind a progress popup and remembers its folder; once done the
    // Logbook panel and the log tags follow and `done` gets what it came to.
    // Nothing without a path. With want_unreadable a file that cannot be
    // read as a logbook is not told but said in the answer (import_logbook).
    using ImportDone = std::function<void(const logbook_container::Imported& imported)>;
    void on_import_logbook(const std::string& merge_mode, const std::optional<std::string>& path,
                           ImportDone done = {}, bool want_unreadable = false);

    // ---- overview context menu (ostrelaWindow_context_menu.cpp)
    void set_overview_owner(gui::Popup* owner) { overview_owner = owner; }
    // A right press on the picture: the menu for the channel and moment there.
    void show_context_menu(const Touch& touch);
    void context_menu_callback(double frequency_khz, Date date, std::string_view action,
                               std::optional<double> frequency_offset_hz = std::nullopt);
    // Parks the player on another channel, halted if it plays.
    void _player_to_channel(double frequency_khz, Date date);

    // ---- the window's state
    // gesture state of the pointer over the overview
    std::optional<overview_widget::Point> _touch_initial;
    std::optional<std::string> mouse_event;
    bool drag_event = false;
    // AutoOpt: a click in a carrier view also takes the diversity Opt measurement
    bool _carrier_view_auto_nc = false;
    bool first_layout = true;
    gui::Popup* startup_popup = nullptr;
    bool presentation_mode = false;
    int minimum_width;
    int minimum_height;
    int image_scaling = 1;
    multiprocessing_pool::Pool* multiprocessing_pool = nullptr;
    bool _closing = false;
    // the close sequence runs (close_window was called)
    bool _close_started = false;
    // a termination signal asked for the close
    bool _terminating = false;
    // the saves of the close that failed, for the window's notice
    std::vector<std::string> not_saved_at_close_;
    bool not_saved_notice_open_ = false;
    std::unique_ptr<status_bar::StatusBar> status_bar;
    std::unique_ptr<player_controller::PlayerController> player;
    // the CAT serial output's poll, made right after the player
    std::unique_ptr<cat_controller::CatController> cat;
    coordinates::Coordinates coordinates_mouse;
    coordinates::Coordinates coordinates_player;

    std::shared_ptr<data_container::DataContainer> dc;
    std::optional<std::string> csv_path;
    std::string analysis_load_path;
    std::unique_ptr<info_data::InfoData> info_data;
    // this instance's hold on csv_path; none while another instance has it
    document_lock::HoldPtr document_hold_;
    // another instance held the document when it was opened: nothing is saved
    bool companion_read_only_ = false;
    bool document_gone_ = false;
    ClockEvent document_watch_;
    std::optional<std::string> active_analysis_name;
    std::optional<std::string> iq_channel_selection;
    std::shared_ptr<analysis_interface::InterfaceBase> analysis_interface_regular;
    std::unique_ptr<overview_images::OverviewImages> _overview_images;
    std::shared_ptr<spectrum_picture::SpectrumPicture> spectrum_picture_;
    unsigned long long _image_generation_id = 0;
    bool _overview_rendering = false;
    std::unique_ptr<import_generator::Generator> _import_generator;
    progress_estimator::ProgressEstimator _import_progress;
    Value _time_marks;
    std::string sdr_sampling_rate_offset_compensation;
    std::optional<double> sdr_sampling_rate_offset_builtin_absolute;
    std::optional<double> sdr_sampling_rate_offset_builtin_linear;
    double sdr_sampling_rate_offset_manual_absolute = 0;
    double sdr_sampling_rate_offset_manual_linear = 0;
    // the side panels while shown
    database_widget::DatabaseWidget* database_widget = nullptr;
    logbook_widget::LogbookWidget* logbook_widget = nullptr;
    notebook_widget::NotebookWidget* notebook_widget = nullptr;
    QPointer<log_widget::LogWidget> _log_widget;
    // the last diversity map {rev, norm_frequency_khz, measurements,
    // max_carriers, optimization, ticket}, null before the first
    Value diversity_map_last;
    QPointer<diversity_map_widget::DiversityMapWidget> _dm_widget;
    frequency_history::FrequencyHistory frequency_hist;
    Keycode last_key_keycode{0, ""};
    double last_key_time = 0;
    // the open context menu, none otherwise
    gui::Popup* overview_owner = nullptr;
    bool live_enabled = false;
    // the player settings live listening was started with, or null
    Value live_player_settings;
    std::optional<std::string> live_device_text;
    bool live_gps_locked = false;
    bool live_recording_switched = false;
    std::unique_ptr<live_session::LiveSession> live_session;
    // a publication of the session (not the placeholder) is on screen
    bool _live_view_active = false;
    // a publication was skipped because a picture was being drawn
    bool _live_redraw_pending = false;
    // (analysis, IQ channel selection) shown over the placeholder when the first publication came
    std::optional<std::pair<std::string, std::string>> _live_placeholder_selection;
    // who the messages of the running live listening go to
    message_routing::Recipient _live_recipient;
    bool _recording_switch_resumes_playback = false;
    std::unique_ptr<live_recording_switch::RecordingSwitch> _recording_switch;
    std::vector<std::string> _dropped_paths;
    bool drops_bound = false;
    // carrier views: declared after dc and info_data, which the generator reads
    std::unique_ptr<cv_generator::Generator> _carrier_view_generator;
    // the container the generator reads, kept while it does
    std::shared_ptr<const data_container::DataContainer> _carrier_view_container;
    struct CarrierViewDrawing;
    std::shared_ptr<CarrierViewDrawing> _carrier_view_drawing;
    bool _carrier_view_enable_snr = true;
    cv_generation_queue::GenerationQueue _carrier_view_queue;
    bool _carrier_view_abort_question_open = false;
    // numbers the runs, so that a poll never acts on a later run
    unsigned long long _carrier_view_run = 0;
    // the interface of the carrier view on screen: the overview does not own it
    std::shared_ptr<analysis_interface::CarrierViewInterface> _carrier_view_interface;
    // the live session's carrier view after the container its generator reads; its pending poll
    std::shared_ptr<const data_container::DataContainer> _live_carrier_view_container;
    std::unique_ptr<LiveCarrierView> _live_carrier_view;
    ClockEvent _live_carrier_view_event;
    std::optional<PassbandHz> _panel_passband_hz;
    ClockEvent _panel_passband_event;
    // the wait for a wheel-tuned frequency to stay put
    ClockEvent _side_panels_event;
    ClockEvent _combined_carrier_view_event;
    // a recording switch stopped the live view while it ran
    bool _live_carrier_view_resumes_after_switch = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The overview's pointer events reach the window's handlers.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window as the player controller sees it.
    class PlayerSide;

    void do_layout();

    OstrelaApp& app_;
    std::unique_ptr<PlayerSide> player_side_;
    gui::PopupHost* popup_host_;
    overview_widget::OverviewWidget* overview_;
    // the interface of the picture on screen: the overview does not own it
    std::shared_ptr<analysis_interface::InterfaceBase> interface_on_screen_;
    // the zoom and place of each view of the document when it was left (by
    // analysis and channels), and the one the view being drawn comes back to
    std::map<std::string, overview_widget::OverviewWidget::ViewState> views_left_;
    std::optional<overview_widget::OverviewWidget::ViewState> view_coming_back_;
    builder_main_widget::MainWidgets widgets_;
    // the document of a deletion a tablet was told had something left, and
    // when (the clock's time)
    std::optional<std::pair<std::string, double>> kept_deletion_;
    // the late start-up's start on the clock, for its minimum duration
    double init_late_start_ = 0;
    bool close_allowed_ = false;
    // Cancel was pressed before the import's run existed
    bool import_cancelled_ = false;
    bool builtin_estimate_running_ = false;
    // the open compensation popup, to show a pair that arrives later
    QPointer<QWidget> sdr_clock_dialog_;
    QObject* keyboard_filter_ = nullptr;
};

// Seconds between two looks at whether the document on screen is still there.
inline constexpr double DOCUMENT_WATCH_SECONDS = 2.0;
// Seconds the window's closing may take after SIGTERM or Ctrl+C before the
// program ends anyway (with status 128 + the signal number).
inline constexpr double kTerminationDeadline = 10.0;
// The late start-up lasts at least this long, popup shown.
inline constexpr double kStartupMinimumSeconds = 1.5;

// The toolkit application of the main program. Qt gets the program name
// only; the command line belongs to the main function.
class OstrelaApp : public QApplication {
    Q_OBJECT
public:
    OstrelaApp();
    ~OstrelaApp() override;

    // Absolute path of the analysis document to open, or none.
    void set_load_file(std::optional<std::string> filepath);
    // Absolute recording paths to offer for import, or none.
    void set_import_option(std::optional<std::vector<std::string>> import_option);
    // True: the main window closes at its first layout and nothing else starts.
    void set_option_nostart(bool option_nostart);
    // The radio controller the program owns; shut down when the window
    // closes. The window cannot be built without one.
    void set_radio(ostrelaRadio::ostrelaRadio* radio);
    // The Web Interface the window starts and stops; none: there is none.
    void set_web_interface(web_interface_control::WebInterfaceControl* control) { web_interface = control; }
    // Makes the main window: title "Ostrela", icon favicon.ico.
    OstrelaWindow& build();
    // F1: opens help page `page` of the help folder, "index.html" when the
    // frontmost popup names none; "Error" / "Could not open help." when the
    // platform opener fails.
    void open_settings(const std::string& page);
    // Builds the main window and runs the event loop until it has closed. An
    // error that escaped an event handler or a clock callback ended the loop
    // and leaves run() as that same error. SIGTERM and SIGINT close open
    // dialogs and the window as the user would (kTerminationDeadline).
    void run();

    bool notify(QObject* receiver, QEvent* event) override;

    // Ends the event loop; run() leaves with EmergencyShutdown(crash_text),
    // after which the main function shows the crash report window.
    void emergency_shutdown(const std::string& crash_text);

    std::unique_ptr<OstrelaWindow> main_window;
    std::optional<std::string> load_file_path;
    std::optional<std::vector<std::string>> import_option;
    bool option_nostart = false;
    ostrelaRadio::ostrelaRadio* radio = nullptr;
    web_interface_control::WebInterfaceControl* web_interface = nullptr;
    // The radio's message when a stage failed to exit at the close; the main
    // function shows it in the crash report window.
    std::optional<std::string> shutdown_report;

private:
    std::exception_ptr error_;
};

} // namespace ostrelaWindow
