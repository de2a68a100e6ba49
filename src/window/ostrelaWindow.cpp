/*
 * Runs the main window from construction through its delayed start to its close. The constructor
 * builds the widgets, then the player controller together with PlayerSide, the adapter through
 * which the player asks the window for state and tells it of events. The first show opens a
 * start-up popup, and a timer then runs the heavier start in init_late. A close is refused until
 * close_allowed_ is set: on_request_close deals with running work and questions, close_window
 * stops things, on_request_close_late saves, and the last steps wait for recordings still being
 * written. The flags _closing, _close_started and _terminating steer that path.
 */
#include "window/ostrelaWindow.h"
#include "window/ostrelaWindow_detail.h"
#include "window/web_interface_control.h"

#include "base/beta_features.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/helpers_numbers.h"
#include "base/preferences.h"
#include "base/version.h"
#include "carrierview/cv_diversity_measure.h"
#include "live/live_recording_switch.h"
#include "logbook/logbook_recordings.h"
#include "overview/analysis_interface.h"
#include "overview/overview_images.h"
#include "panels/database_widget.h"
#include "panels/logbook_widget.h"
#include "panels/notebook_widget.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "player/player_widget.h"
#include "radio/playback_session_log.h"
#include "runtime/background_task_scheduler.h"
#include "runtime/multiprocessing_pool.h"
#include "stations/download_failure.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/cat_controller.h"
#include "window/check_for_updates.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>


#include <algorithm>
#include <any>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

namespace ostrelaWindow {

namespace {

// the notice of what the close could not save
constexpr const char* NOT_SAVED_TITLE = "Not Saved";

// The carrier view on screen as the player measures on it: its stored entry
// and the folder of the companion data's carrier view files.
class CarrierViewOnScreen final : public player_controller::CarrierViewDiversity {
public:
    using Record = player_controller::Record;
    using Date = player_controller::Date;

    // The entry is taken by reference and not copied, so it has to outlive this object; a
    // temporary must not be passed.
    CarrierViewOnScreen(const Record& entry, std::optional<std::string> data_dir)
        : entry_(entry), data_dir_(std::move(data_dir))
    {
    }
    // Like the two measurements below, this adds the stored entry and the data folder to the
    // player's arguments and passes the rest through unchanged, so the measuring itself stays in
    // cv_diversity_measure.
    std::optional<Record> strongest_carrier_settings(double norm_frequency_khz, Date date, int seconds,
                                                     double frequency_offset_sdr_hz,
                                                     double frequency_offset_carrier_hz,
                                                     std::optional<double> meas_bandwidth_hz) override
    {
        return cv_diversity_measure::strongest_carrier_settings(entry_, data_dir_, norm_frequency_khz, date, seconds,
                                                                frequency_offset_sdr_hz, frequency_offset_carrier_hz,
                                                                meas_bandwidth_hz);
    }
    std::optional<Record> minimum_qrm_settings(double norm_frequency_khz, Date date, int seconds,
                                               double frequency_offset_sdr_hz,
                                               double frequency_offset_carrier_hz) override
    {
        return cv_diversity_measure::minimum_qrm_settings(entry_, data_dir_, norm_frequency_khz, date, seconds,
                                                          frequency_offset_sdr_hz, frequency_offset_carrier_hz);
    }
    std::optional<Record> minimum_noise_passband_settings(double norm_frequency_khz, Date date, int seconds,
                                                          double frequency_offset_sdr_hz,
                                                          double frequency_offset_carrier_hz, double passband_center_hz,
                                                          double passband_width_hz) override
    {
        return cv_diversity_measure::minimum_noise_passband_settings(
            entry_, data_dir_, norm_frequency_khz, date, seconds, frequency_offset_sdr_hz, frequency_offset_carrier_hz,
            passband_center_hz, passband_width_hz);
    }

private:
    // Refers into the carrier view storage of the analysis. Removing or replacing that entry while
    // this object is in use would leave the reference dangling.
    const Record& entry_;
    std::optional<std::string> data_dir_;
};

} // namespace

// ---- the window as the player sees it ----

// What the player controller asks of the window and tells it.
class OstrelaWindow::PlayerSide final : public player_controller::PlayerWindow {
public:
    using Record = player_controller::Record;
    using Date = player_controller::Date;

    explicit PlayerSide(OstrelaWindow& window) : w(window) {}

    player_controller::PlayerPanel& player_widget() override { return *w.widgets_.player_widget; }
    coordinates::Coordinates& coordinates_player() override { return w.coordinates_player; }
    const data_container::DataContainer* dc() override { return w.dc.get(); }
    bool has_info_data() override { return w.info_data != nullptr; }
    // The player's interface has no optional here: no selection reaches it as an empty string, as
    // does a missing analysis name in active_analysis_name.
    std::string iq_channel_selection() override { return w.iq_channel_selection.value_or(""); }
    std::optional<double> get_snr_for_date(double frequency_khz, Date date, const std::string& channel) override
    {
        // The regular interface can be absent, for instance before an analysis is shown; the
        // player then gets no value instead of a call on null.
        const auto* shown = w.analysis_interface_regular.get();
        return shown ? shown->get_snr_for_date(frequency_khz, date, channel) : std::nullopt;
    }
    std::unique_ptr<player_controller::ChannelSettings>
    channel_settings(player_controller::PlayerParameters& player_parameters) override
    {
        return w.channel_settings(&player_parameters);
    }
    std::filesystem::path analysis_dir() override { return w.analysis_dir(); }
    Record live_player_settings() override { return w.live_player_settings; }
    double get_frequency_offset_hz(double norm_frequency_khz, Date date) override
    {
        return w.get_frequency_offset_hz(norm_frequency_khz, date);
    }

    std::shared_ptr<progress_popup::Progress> open_progress_popup(const std::string& text) override
    {
        return w.open_progress_popup(QString::fromStdString(text));
    }
    void set_info_text(const std::string& text, bool show_long) override
    {
        w.status_bar->set_info_text(QString::fromStdString(text), show_long);
    }
    void clear_info_text() override { w.status_bar->clear_info_text(); }
    // The balance is either a text or a number, and each has its own overload on the status bar. A
    // record of another type, null included, leaves the status bar as it is.
    void set_info_text_diversity(double phase, const Record& balance) override
    {
        if (balance.is_string())
            w.status_bar->set_info_text_diversity(phase, QString::fromStdString(balance.get<std::string>()));
        else if (balance.is_number())
            w.status_bar->set_info_text_diversity(phase, balance.get<double>());
    }

    bool is_carrier_view() override { return w.overview_->is_carrier_view(); }
    void set_live_state(bool live) override { w.overview_->set_live_state(live); }
    void set_player_passband(const Record& passband_hz) override
    {
        // A passband that is not a list of two numbers is dropped, so the overview keeps the one
        // it had. The co-channel carrier below differs: there a malformed record is passed on as
        // none.
        if (const auto pair = number_pair(passband_hz))
            w.overview_->set_player_passband(*pair);
    }
    void set_cochannel_carrier(const Record& carrier) override { w.overview_->set_cochannel_carrier(number_pair(carrier)); }
    void update_player_marker(bool follow) override { w.update_player_marker(follow); }

    void update_side_panels(std::optional<double> frequency_khz, std::optional<Date> date) override
    {
        w.update_side_panels(frequency_khz, date);
    }
    bool has_database_widget() override { return w.database_widget != nullptr; }
    // The database calls use the panel without testing it, so has_database_widget must have
    // answered true first. The panel can be closed, so that answer is not one to store.
    void database_on_time_changed(Date date) override { w.database_widget->on_time_changed(date); }
    void database_on_frequency_exact(double frequency_khz, double frequency_exact_khz) override
    {
        w.database_widget->on_frequency_exact(frequency_khz, frequency_exact_khz);
    }
    void database_set_demodulator(const std::string& demodulator) override
    {
        w.database_widget->set_demodulator(demodulator);
    }
    std::optional<std::pair<double, std::string>> database_selected_station() override
    {
        // Pairs the panel's frequency with the name of the station selected in it. Without a
        // selection the answer is none, not an empty name.
        const auto station = w.database_widget->get_selected_station();
        if (!station)
            return std::nullopt;
        return std::pair(w.database_widget->frequency_khz(), station->station);
    }
    bool has_notebook_widget() override { return w.notebook_widget != nullptr; }
    void notebook_on_date_changed(Date date) override
    {
        // Unlike the database calls this one tests the panel itself, so a date change may be
        // reported while no notebook is open.
        if (w.notebook_widget)
            w.notebook_widget->on_date_changed(date);
    }
    void show_notebook_widget(std::optional<double> frequency_khz, std::optional<Date> date) override
    {
        w.show_notebook_widget(false, frequency_khz, date);
    }
    void hide_notebook_widget() override { w.hide_notebook_widget(); }
    void frequency_hist_set(double frequency_khz) override { w.frequency_hist.set(frequency_khz); }

    void poll_live_session() override { w.poll_live_session(); }
    void republish_live_analysis() override { w.republish_live_analysis(); }
    void tune_frequency(double frequency_khz, bool by_wheel) override { w.tune_frequency(frequency_khz, by_wheel); }
    void analysis_options_callback(const std::string& command, const Record& data) override
    {
        w.analysis_options_callback(command, data);
    }
    void on_player_passband(const Record& passband_hz) override
    {
        if (const auto pair = number_pair(passband_hz))
            w.on_player_passband(*pair);
    }
    void on_diversity_applied(double phase, const Record& balance, const Record& tuning) override
    {
        // The tuning flag counts only as a real boolean true. The type is tested first because
        // get<bool> throws on a record of another type, so null or a number reads as false.
        w.on_diversity_applied(phase, balance, tuning.is_boolean() && tuning.get<bool>());
    }
    void on_update_dm_widget_diversity_setting(double phase, const Record& balance) override
    {
        w.on_update_dm_widget_diversity_setting(phase, balance);
    }
    void on_live_gps_lock(bool locked) override
    {
        // The title is rebuilt on a change of the lock alone, so the player may report the same
        // state as often as it likes.
        if (locked == w.live_gps_locked)
            return;
        w.live_gps_locked = locked;
        w.update_title();
    }
    void on_live_error() override { w.on_live_error(); }
    void on_live_recording_file(const std::string& recording_path, bool first_of_session) override
    {
        w.on_live_recording_file(recording_path, first_of_session);
    }
    void on_live_recording_switched(const std::string& folder, const std::string& error) override
    {
        // The player reports success as an empty error text; the window's own method expects none
        // for that.
        w.on_live_recording_switched(folder, error.empty() ? std::nullopt : std::optional(error));
    }
    void emergency_shutdown(const std::string& crash_report) override { w.emergency_shutdown(crash_report); }
    void dialog_ok(const std::string& title, const std::string& text) override { query_dialog::dialog_ok(title, text); }

    void playback_log_record(const Record& entry, std::optional<Date> date) override
    {
        playback_session_log::record(entry, date);
    }
    void playback_log_record_stall(const Record& entry, std::optional<Date> date) override
    {
        playback_session_log::record_stall(entry, date);
    }
    void playback_log_record_overflow(const Record& entry, std::optional<Date> date) override
    {
        playback_session_log::record_overflow(entry, date);
    }
    void playback_log_set_context(const Record& context) override { playback_session_log::set_context(context); }

    std::string active_analysis_name() override { return w.active_analysis_name.value_or(""); }
    // Null means there is nothing to measure on: no carrier view is shown, no analysis data is
    // loaded, no analysis is active, or the view's key has no stored entry. Otherwise the pointer
    // leads into view_on_screen_, which the next successful call rebuilds, so callers should use
    // it at once and not keep it.
    player_controller::CarrierViewDiversity* carrier_view_diversity() override
    {
        const auto* view = w.overview_->carrier_view();
        if (!view || !w.info_data || !w.active_analysis_name)
            return nullptr;
        const Record& storage = w.info_data->get_carrierview_datastorage(*w.active_analysis_name);
        const auto entry = storage.find(view->datakey);
        if (entry == storage.end())
            return nullptr;
        // Rebuilt with emplace because the class holds a reference, which cannot be assigned to a
        // new entry.
        view_on_screen_.emplace(*entry, w.info_data->carrier_view_data_dir());
        return &*view_on_screen_;
    }
    void show_diversity_map_widget(double norm_frequency_khz, const Record& measurements, int max_carriers,
                                   const std::string& optimization, const std::optional<std::string>& ticket) override
    {
        w.show_diversity_map_widget(norm_frequency_khz, measurements, max_carriers, optimization, ticket);
    }

private:
    // asked afresh for every measurement
    std::optional<CarrierViewOnScreen> view_on_screen_;

    // (first, second) of a two-number list, or none.
    static std::optional<std::pair<double, double>> number_pair(const Record& record)
    {
        // The size is tested before the elements are read, and both must be numbers. So [300,
        // 2700] gives the pair (300, 2700), while null, [300] and ["a", 2700] give none.
        if (!record.is_array() || record.size() != 2 || !record[0].is_number() || !record[1].is_number())
            return std::nullopt;
        return std::pair(record[0].get<double>(), record[1].get<double>());
    }

    OstrelaWindow& w;
};

// ---- construction and layout ----

OstrelaWindow::OstrelaWindow(OstrelaApp& app)
    : minimum_width(constants::minimum_window_width),
      minimum_height(constants::minimum_window_height),
      _time_marks({{"state", "start"}, {"start", nullptr}, {"end", nullptr}}),
      sdr_sampling_rate_offset_compensation(constants::SdrSamplingRateOffsetCompensationMode::OFF),
      app_(app)
{
    setWindowTitle("Ostrela");
    // what message boxes take as the window's minimum width
    setProperty("minimum_width", constants::minimum_window_width);
    // Set early so that dialogs opened from here on have this window as their parent.
    query_dialog::set_parent(this);
    // The overview is made first because the builder takes it and places it in the layout; the
    // window keeps its own pointer for the calls that follow.
    overview_ = new overview_widget::OverviewWidget;
    widgets_ = builder_main_widget::build(overview_);
    setCentralWidget(widgets_.root);
    popup_host_ = new gui::PopupHost(this);
    // The app is captured by reference, so it has to outlive the popup host.
    popup_host_->set_help_handler([&app](const std::string& page) { app.open_settings(page); });
    gui::PopupHost::set_default_host(popup_host_);
    overview_->setup([this](const std::string& command) { return overview_callback(command); });
    install_log_tags();
    // the window handles the overview's pointer events itself
    overview_->installEventFilter(this);
    status_bar = std::make_unique<status_bar::StatusBar>(this);
    // The callback holds this window's address and uses status_bar, so it is installed after the
    // status bar exists and taken out again in the destructor.
    download_failure::set_status_output([this](const std::string& text, bool show_long) {
        status_bar->set_info_text(QString::fromStdString(text), show_long);
    });
    download_failure::set_message_output(
        [](const std::string& title, const std::string& text) { query_dialog::dialog_ok(title, text); });
    // Tested before the dereference below: the player controller takes the radio by reference and
    // cannot be built without it.
    if (!app.radio)
        throw std::logic_error("the main window needs the radio controller");
    // PlayerSide comes before the controller, which is given a reference to it and calls the
    // window through it. It must stay alive for as long as the controller does.
    player_side_ = std::make_unique<PlayerSide>(*this);
    player = std::make_unique<player_controller::PlayerController>(*player_side_, *app.radio);
    cat = std::make_unique<cat_controller::CatController>(*this);

    restore_stored_settings();

    // Passing this window as the context object ends the connections with it, so no click reaches
    // a destroyed window.
    const auto& w = widgets_;
    connect(w.button_import, &QPushButton::clicked, this, [this] { on_import(); });
    connect(w.button_load, &QPushButton::clicked, this, [this] { on_load(); });
    connect(w.button_analysis, &QPushButton::clicked, this, [this] { on_button_analysis(); });
    connect(w.button_more, &QPushButton::clicked, this, [this] { on_button_more(); });
    connect(w.button_setup, &QPushButton::clicked, this, [this] { on_button_setup(); });
    connect(w.button_live, &QPushButton::clicked, this, [this] { on_button_live(); });
    connect(w.button_about, &QPushButton::clicked, this, [this] { on_button_about(); });
    connect(w.button_carrier_views, &QPushButton::clicked, this, [this] { on_button_carrier_views(); });
    connect(w.button_database, &QPushButton::clicked, this, [this] { on_show_database_widget(); });
    connect(w.button_logbook, &QPushButton::clicked, this, [this] { on_show_logbook_widget(); });
    connect(w.button_notebook, &QPushButton::clicked, this, [this] { on_show_hide_notebook_widget(); });
}

void OstrelaWindow::restore_stored_settings()
{
    const auto load_path = preferences::get_pref_failsafe("load", "path");
    // A missing path or one that is not text falls back to the current folder, which analysis_dir
    // then answers until a table path is set.
    analysis_load_path = load_path.is_string() ? load_path.get<std::string>() : ".";
    const auto manual = preferences::get_pref_failsafe("player", "sdr_sampling_rate_offset_manual");
    // The pair is taken whole or not at all: if one of the two values is missing, not a number or
    // unusable, both members keep their initial values.
    if (manual.is_array() && manual.size() == 2 && manual[0].is_number() && manual[1].is_number() &&
        usable_manual_value(manual[0].get<double>()) && usable_manual_value(manual[1].get<double>())) {
        sdr_sampling_rate_offset_manual_absolute = manual[0].get<double>();
        sdr_sampling_rate_offset_manual_linear = manual[1].get<double>();
    }

    // the stored geometry, never below the minimum size
    constexpr std::int64_t max_side = 100000;
    // Accepts whole numbers from 1 to 100000. The lower end is deliberately loose, since the
    // resize below raises a small side to the window's minimum.
    const auto side = [](const preferences::Value& v) { return preferences::whole_number(v, 1, max_side); };
    const auto size = preferences::get_pref_checked("gui", "size", [&](const preferences::Value& v) {
        return v.is_array() && v.size() == 2 && side(v[0]) && side(v[1]);
    });
    // The results of side are dereferenced without a test, which relies on the size having passed
    // the check above. A stored side of 1 comes out as the minimum, a larger one than the minimum
    // as it is.
    resize(std::max(static_cast<int>(*side(size[0])), minimum_width),
           std::max(static_cast<int>(*side(size[1])), minimum_height));
    const auto pos = preferences::get_pref_failsafe("gui", "pos");
    // The lowest accepted value is -30999, matching on_request_close_late, which stores a position
    // only when both coordinates lie above -31000. The two limits must change together. Negative
    // values are valid, as a screen can lie left of or above the main one.
    const auto coordinate = [](const preferences::Value& v) { return preferences::whole_number(v, -31000 + 1, max_side); };
    // Without a usable pair nothing is moved and the placing is left to the window system.
    if (pos.is_array() && pos.size() == 2 && coordinate(pos[0]) && coordinate(pos[1]))
        move(static_cast<int>(*coordinate(pos[0])), static_cast<int>(*coordinate(pos[1])));

    // Comparing with true instead of converting makes a missing or non-boolean value count as off.
    _carrier_view_auto_nc = preferences::get_pref_failsafe("gui", "carrier_view_auto_nc") == true;
}

OstrelaWindow::~OstrelaWindow()
{
    // the controller's timers go before the window it calls
    player.reset();
    // The picture goes while the window's members still exist. After that both outputs are
    // emptied, since the status output would otherwise call into this window after its end.
    drop_spectrum_picture();
    download_failure::set_status_output({});
    download_failure::set_message_output({});
}

// Serves the overview's text commands. Two are questions with a value as the answer, two are
// notices that move the player marker, and an unknown command falls through to null without an
// error.
OstrelaWindow::Value OstrelaWindow::overview_callback(const std::string& command)
{
    if (command == "time_marks")
        return _time_marks;
    if (command == "markers") {
        Value markers = Value::object();
        // Without data or an active analysis the answer is an empty object, not null, so the
        // caller can go through it either way.
        if (info_data && active_analysis_name) {
            // Works on the object's underlying container so that room is reserved once and the
            // keys and colours are moved in, not copied, which matters with long marker lists.
            auto& members = markers.get_ref<Value::object_t&>();
            auto list = info_data->get_markers(*active_analysis_name);
            members.reserve(list.size());
            for (auto& [key, colours] : list)
                members.emplace(std::move(key), Value(std::move(colours)));
        }
        return markers;
    }
    if (command == "resized")
        update_player_marker();
    else if (command == "locked")
        update_player_marker(true, true);
    return nullptr;
}

// Grows the window to the minimum first, then sets that minimum, then fits the result to the
// screen. fit_window_to_screen reads the minimum size, so it has to come last.
void OstrelaWindow::set_window_minimum_size()
{
    const int height = minimum_height;
    // Presentation mode derives the width as 16:9 from the height. Multiplying before dividing
    // keeps the integer result right: a height of 900 gives 14400 / 9 = 1600, whereas 16 / 9 taken
    // first would be 1.
    const int width = presentation_mode ? height * 16 / 9 : minimum_width;
    // One side being too small is enough to resize, but the max keeps the other side if it is
    // already larger.
    if (this->width() < width || this->height() < height)
        resize(std::max(this->width(), width), std::max(this->height(), height));
    setMinimumSize(width, height);
    fit_window_to_screen();
}

// Shrinks and then shifts the window so that it lies with its frame inside the free area of its
// screen. A window that already fits is neither resized nor moved.
void OstrelaWindow::fit_window_to_screen()
{
    const QScreen* shown_on = screen();
    if (!shown_on)
        return;
    const QRect room = shown_on->availableGeometry();
    // Qt's size() leaves out the title bar and borders, so the difference to the frame geometry is
    // what they add on each axis.
    QSize frame = frameGeometry().size() - size();
    // At a fractional scale (150 %) the frame's size in logical pixels is
    // rounded, down as often as up: one pixel more keeps the window and its
    // frame on the screen (1056 + 25 device pixels on 1080 otherwise).
    const qreal ratio = devicePixelRatioF();
    if (ratio != std::floor(ratio))
        frame += QSize(1, 1);
    // a screen smaller than the smallest window: nothing fits, it stays
    if (room.width() < minimumWidth() + frame.width() || room.height() < minimumHeight() + frame.height())
        return;
    // Cannot fall below the minimum size, because the test above has returned in that case.
    const int width = std::min(this->width(), room.width() - frame.width());
    const int height = std::min(this->height(), room.height() - frame.height());
    if (width != this->width() || height != this->height())
        resize(width, height);
    const QPoint corner = frameGeometry().topLeft();
    // The limits count in the frame. With a room of 1920 starting at 0, a width of 1000 and a
    // frame of 16, the left edge may reach 904, so a corner at 1200 moves to 904. The upper limit
    // is not below the lower one, as std::clamp requires, because the width was cut to the room
    // less the frame just before.
    const QPoint inside(std::clamp(corner.x(), room.left(), room.left() + room.width() - width - frame.width()),
                        std::clamp(corner.y(), room.top(), room.top() + room.height() - height - frame.height()));
    if (inside != corner)
        move(inside);
}

void OstrelaWindow::do_layout()
{
    // Turns a fractional screen ratio into a whole scale of at least 1, leaning downwards: 1.5
    // gives 1.25 and so 1, while 1.75 gives 1.5, which rounds to the even 2. A ratio of 2.75 gives
    // 2.5 and also ends at 2.
    image_scaling = std::max(1, static_cast<int>(helpers::round_half_even(devicePixelRatioF() - 0.25)));
    do_layout_database_logbook(width());
}

// Places the Database and Logbook panels in one of two spaces and collapses the other. It can run
// on each resize, since a panel already in the right space is left where it is. With
// reload_widgets both layouts are emptied first, so that the panels are placed anew.
void OstrelaWindow::do_layout_database_logbook(int width, bool reload_widgets)
{
    const int unit = gui::dp(250);
    QWidget* spaces[] = {widgets_.database_widget_space1, widgets_.database_widget_space2};
    QBoxLayout* layouts[] = {widgets_.database_space1_layout, widgets_.database_space2_layout};
    const auto empty = [](QBoxLayout* layout) {
        // Deletes the layout items alone; the panels they stood for live on and can be placed
        // again. takeAt returns null once the layout is empty, which ends the loop.
        while (QLayoutItem* item = layout->takeAt(0))
            delete item;
    };
    if (reload_widgets)
        for (QBoxLayout* layout : layouts)
            empty(layout);
    // With no panel open both spaces shrink to nothing and the rest of the calculation is skipped.
    const int shown = (database_widget ? 1 : 0) + (logbook_widget ? 1 : 0);
    if (shown == 0) {
        for (QWidget* space : spaces)
            space->setFixedHeight(0);
        return;
    }
    // The height left over beyond what the full window needs; negative in a lower window, which
    // leads to the first space below.
    const int spare = height() - gui::dp(constants::full_window_height);
    // Two panels need less width to stand side by side when there is height to spare. At a scale
    // of 1 with 300 spare, the threshold is 1570: a width of 1600 puts them side by side, 250
    // high. With 200 spare it is 1920, and the same width stacks them, 500 high. A single panel
    // skips this question.
    const int threshold = gui::dp(spare < unit ? 1920 : 1570);
    const bool side_by_side = width >= threshold || shown == 1;
    const int panels_height = side_by_side ? unit : 2 * unit;
    // The second space is used only if the panels fit into the spare height. With 300 spare, one
    // row of 250 goes there, but a stack of 500 goes to the first space.
    const int target = spare >= panels_height ? 1 : 0;
    QBoxLayout* layout = layouts[target];
    // A count that differs means panels are about to move or were opened or closed, so stale items
    // are cleared from the space that is being left.
    if (layout->count() != shown)
        empty(layouts[1 - target]);
    // the Database panel comes first (left, or top)
    if (database_widget && layout->indexOf(database_widget) < 0) {
        // A widget should sit in one layout at a time, so it leaves the old one before it gets the
        // new space as its parent and joins that layout.
        layouts[1 - target]->removeWidget(database_widget);
        database_widget->setParent(spaces[target]);
        layout->insertWidget(0, database_widget);
    }
    if (logbook_widget && layout->indexOf(logbook_widget) < 0) {
        layouts[1 - target]->removeWidget(logbook_widget);
        logbook_widget->setParent(spaces[target]);
        // Appended, while the Database panel is inserted at 0, so their order does not depend on
        // which was opened first.
        layout->addWidget(logbook_widget);
    }
    spaces[1 - target]->setFixedHeight(0);
    layout->setDirection(side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout->setSpacing(side_by_side ? gui::dp(5) : 0);
    spaces[target]->setFixedHeight(panels_height);
}

// The panels are laid out before the two floaters, so the floaters are placed against the finished
// layout.
void OstrelaWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    do_layout();
    layout_diversity_map_floater();
    layout_log_floater();
}

// Each show lays the window out again, as after a minimise, but the start-up below belongs to the
// first show alone.
void OstrelaWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    do_layout();
    if (!first_layout)
        return;
    init_late_prepare();
    first_layout = false;
}

// Brings the loaded data in line with the window: first the active analysis and channel, then the
// stored settings for the player's position. Without data it does nothing, and each half is
// skipped while its own values are missing.
void OstrelaWindow::info_data_update()
{
    if (!info_data)
        return;
    if (active_analysis_name && iq_channel_selection)
        info_data->set_active_analysis(*active_analysis_name, *iq_channel_selection);
    // The settings object is a temporary that lives to the end of this statement, and the
    // coordinates are dereferenced on the strength of is_valid.
    if (coordinates_player.is_valid())
        channel_settings(&player->player_parameters)
            ->set_player_position(*coordinates_player.frequency_khz(), *coordinates_player.date());
}

std::string OstrelaWindow::analysis_dir() const { return csv_path ? folder_of(*csv_path) : analysis_load_path; }

std::unique_ptr<channel_settings::ChannelSettings>
OstrelaWindow::channel_settings(player_controller::PlayerParameters* player_parameters)
{
    if (const auto* shown = analysis_interface_regular.get(); shown && !shown->per_channel_settings())
        return std::make_unique<channel_settings::NoChannelSettings>();
    return std::make_unique<channel_settings::ChannelSettings>(info_data.get(), active_analysis_name.value_or(""),
                                                               player_parameters);
}

analysis_interface::InterfaceBase* OstrelaWindow::analysis_interface() const { return overview_->interface(); }

// ---- late start-up ----

void OstrelaWindow::init_late_prepare()
{
    // The close is put on the clock instead of done here, because this runs inside showEvent and
    // the window should finish being shown first.
    if (app_.option_nostart) {
        Clock::instance().schedule_once([this](double) { option_shutdown(); }, 0, this);
        return;
    }
    QString text = "[size=24dp]Ostrela " + QString::fromStdString(version::program_version) + "[/size]\n\nStarting...";
    std::vector<std::string> titles;
    for (const auto& feature : beta_features::unlocked())
        titles.push_back(beta_features::TITLE(feature));
    if (!titles.empty()) {
        QString joined;
        // The separator goes before each title but the first, so two titles give "A, B" and one
        // stands without a comma.
        for (const auto& t : titles)
            joined += (joined.isEmpty() ? "" : ", ") + QString::fromStdString(t);
        text += "\n\nBeta features: " + joined;
    }
    auto* label = new gui::MarkupLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName("startup_label");
    startup_popup = gui::modal_popup({}, label, QSize(static_cast<int>(width() * 0.6), static_cast<int>(height() * 0.3)));
    // The callback is set before the popup opens so that the event is not missed. The 0.1 seconds
    // let the popup be drawn before init_late occupies the GUI thread.
    startup_popup->set_on_open([this] { Clock::instance().schedule_once([this](double) { init_late(); }, 0.1, this); });
    startup_popup->open(popup_host_);
}

// Sets the permission before asking, so closeEvent accepts at once. This skips the whole close
// sequence, including its saving of settings and preferences.
void OstrelaWindow::option_shutdown()
{
    close_allowed_ = true;
    close();
}

// The second half of the start, run once from the start-up popup. The process pool comes before
// the overview images and the task scheduler, which are both built on it, and files are loaded
// only after the player and side panels are ready.
void OstrelaWindow::init_late()
{
    // a close request came first: nothing is started any more
    if (_closing)
        return;
    init_late_start_ = Clock::instance().now();
    set_window_minimum_size();
    multiprocessing_pool = &multiprocessing_pool::get_pool();
    _overview_images = std::make_unique<overview_images::OverviewImages>(*multiprocessing_pool);
    background_task_scheduler::init(*multiprocessing_pool,
                                    [this](const std::string& crash_text) { emergency_shutdown(crash_text); });
    player->startup();
    cat->open_cat_serial_port();
    start_web_interface();
    document_watch_ =
        Clock::instance().schedule_interval([this](double) { document_is_gone(); }, DOCUMENT_WATCH_SECONDS, this);
    restore_side_panels();
    bind_keyboard();
    // A file to load takes precedence; if both options are given, the import dialog is not opened.
    if (app_.load_file_path)
        load_callback(app_.load_file_path);
    else if (app_.import_option)
        open_import_dialog(app_.import_option);
    check_for_updates::run();
    widgets_.label_status_frequency->setText("Ready.");
    for (QLabel* label : {widgets_.label_status_date, widgets_.label_status_time, widgets_.label_status_fileinfo})
        label->clear();
    status_bar->set_task_text();
    // Drops are admitted last, when loading and importing can work, and with an empty list, so
    // that nothing collected earlier is mixed into the first drop.
    _dropped_paths.clear();
    drops_bound = true;
    setAcceptDrops(true);
    status_bar->set_task_text("Press F1 for help.");
    // the start-up popup stays for the rest of the minimum time; the GUI
    // thread does not wait for it
    const double remaining = std::max(0.0, kStartupMinimumSeconds - (Clock::instance().now() - init_late_start_));
    Clock::instance().schedule_once(
        [this](double) {
            // The popup may be gone by now, hence the test. Store problems are told after it is
            // dismissed, so that the message does not compete with it.
            if (startup_popup)
                startup_popup->dismiss();
            startup_popup = nullptr;
            tell_store_problems();
        },
        remaining, this);
}

// ---- closing ----

void OstrelaWindow::closeEvent(QCloseEvent* event)
{
    // Reached twice in a normal close: the first request is ignored and starts the sequence, and
    // the close() at its end finds the flag set and is accepted.
    if (close_allowed_) {
        event->accept();
        return;
    }
    // the toolkit never closes the window itself: the close sequence does
    event->ignore();
    on_request_close();
}

// Setting _terminating first changes how on_request_close behaves: it gets past a _closing left by
// an open question and takes the unattended branch at each obstacle. Once _close_started is set, a
// further request has no effect there.
void OstrelaWindow::on_termination_request()
{
    // nobody is there to answer: nothing is asked, and a question open is
    // passed over
    _terminating = true;
    // the notice of what the close could not save waits for nobody now
    if (not_saved_notice_open_) {
        close_after_not_saved_notice();
        return;
    }
    on_request_close();
}

// Deals with one obstacle at a time: carrier view generation, an import, logbook copies, then a
// live recording. The generation and copy branches come back here when done, so the later checks
// run again, while the others go on to close_window. _closing marks a question or a stop in
// progress and is taken back on Cancel; _close_started marks the point of no return.
void OstrelaWindow::on_request_close()
{
    if (_close_started || (_closing && !_terminating))
        return;
    if (carrier_view_generation_running()) {
        if (_terminating)
            carrier_view_generator_callback_cancel(true, [this] { on_request_close(); });
        else
            confirm_carrier_view_abort("Closing Ostrela", [this] { on_request_close(); });
        return;
    }
    if (_import_generator && _import_generator->is_busy() && _terminating) {
        do_import_cancel();
        close_window(false);
        return;
    }
    if (_import_generator && _import_generator->is_busy()) {
        // Held while the question is open, so a second click on the close button does not ask
        // again. Cancel releases it and the window goes on as before.
        _closing = true;
        query_dialog::dialog_choice2(
            "Import Running", "An import is running.\n\nClosing Ostrela cancels it.",
            {"Cancel", [this] { _closing = false; }},
            {"Cancel import and close", [this] {
                 do_import_cancel();
                 close_window(false);
             }});
        return;
    }
    if (logbook_recordings::copies_running() > 0) {
        // a log waits for its recording's copy: stopped, its log not stored
        const auto stop = [this] {
            _closing = true;
            logbook_recordings::stop_copies([this] {
                // Has to be reset before the call, or the guard at the top would take the return
                // for a repeated request and the close would stall.
                _closing = false;
                on_request_close();
            });
        };
        if (_terminating) {
            stop();
            return;
        }
        _closing = true;
        query_dialog::dialog_choice2("Copy Running",
                                     "A log's recording is being copied into the logbook.\n\nClosing Ostrela stops "
                                     "the copy, and the log is not saved.",
                                     {"Cancel", [this] { _closing = false; }}, {"Stop copy and close", stop});
        return;
    }
    _closing = true;
    // Used as the answer to the question below. If the live session cannot be stopped, the close
    // is called off and the window stays usable.
    const auto keeping = [this](bool keep) {
        if (stop_live_session_keeping_recording(keep))
            close_window(keep);
        else
            _closing = false;
    };
    // a termination keeps nothing: moving the recording could outlast it
    if (!_terminating && asking_to_keep_recording(keeping, [this] { _closing = false; }))
        return;
    close_window(false);
}

// The point of no return. _close_started is set first so that a further close request during the
// steps below is turned away, and new input, the live session and polling are stopped before the
// saving.
void OstrelaWindow::close_window(bool)
{
    _close_started = true;
    document_watch_.cancel();
    drops_bound = false;
    setAcceptDrops(false);
    stop_live_for_loaded_analysis();
    end_live_carrier_view();
    info_data_save();
    player->stop_polling();
    cat->stop_polling();
    // The size and position are read when the delayed step runs. Restoring the window now, with
    // 0.2 seconds to take effect, makes it store the normal geometry and not the maximised one.
    if (isMaximized() || isMinimized())
        showNormal();
    Clock::instance().schedule_once([this](double) { on_request_close_late(); }, 0.2, this);
}

// Each save has its own try block, so a failure is noted for the notice and neither stops the
// other save nor the close.
void OstrelaWindow::on_request_close_late()
{
    try {
        player->save_player_parameters();
    } catch (const std::exception& e) {
        not_saved_at_close("The player settings could not be saved: " + std::string(e.what()));
    }
    // The same limit as in restore_stored_settings. Outside it the older geometry stays stored,
    // size included, because both are set together.
    if (x() > -31000 && y() > -31000) {
        preferences::set_pref("gui", "size", {width(), height()});
        preferences::set_pref("gui", "pos", {x(), y()});
    }
    try {
        preferences::save_pref();
    } catch (const std::exception& e) {
        not_saved_at_close("The preferences could not be saved: " + std::string(e.what()));
    }
    shut_down_after_deferred_answers();
}

// Calls itself through the clock every 0.2 seconds while a take is being saved, instead of waiting
// in a loop, so the GUI thread stays free for that work and for the answers still due.
void OstrelaWindow::shut_down_after_deferred_answers()
{
    // a tablet's answer waits for the take it saves (converted, it takes
    // seconds): sent before the Web Interface stops, which sends what
    // waits before it closes the connections
    if (player->recorder_saving()) {
        Clock::instance().schedule_once([this](double) { shut_down_after_deferred_answers(); }, 0.2, this);
        return;
    }
    stop_web_interface("exit");
    const auto [success, message] = player->shutdown();
    // A failed shutdown does not hold up the close; its message is left with the app.
    if (!success)
        app_.shutdown_report = message;
    // what could not be saved is told once; the window closes after the OK
    if (not_saved_at_close_.empty() || _terminating) {
        close_window_when_recording_is_kept();
        return;
    }
    std::string text = "Ostrela could not save everything at the close:";
    // The exchange empties the list as it is read, so the same failures are not told a second
    // time.
    for (const std::string& what : std::exchange(not_saved_at_close_, {}))
        text += "\n\n" + what;
    // Set before the dialog opens, so a termination request arriving while it is on screen finds
    // the flag and goes on without the OK.
    not_saved_notice_open_ = true;
    query_dialog::dialog_ok(NOT_SAVED_TITLE, text, [this] { close_after_not_saved_notice(); });
}

void OstrelaWindow::close_after_not_saved_notice()
{
    // Both the OK and a termination request lead here. The exchange lets the first through and
    // makes the second do nothing, so the final close is not started twice.
    if (std::exchange(not_saved_notice_open_, false))
        close_window_when_recording_is_kept();
}

void OstrelaWindow::not_saved_at_close(const std::string& text)
{
    // on one line for standard error and the debug log alike
    std::string line = text;
    // Only the copy loses its line breaks, so "a\nb" is logged as "a b"; the notice shows the text
    // as it came.
    std::replace(line.begin(), line.end(), '\n', ' ');
    debug::console_error("ostrela: " + line);
    debug::debug_print(line);
    not_saved_at_close_.push_back(text);
}

// The last stage, repeated every 0.2 seconds until neither a recording move nor a take is pending.
// It still asks the player after its shutdown, so the controller must exist until the window goes.
void OstrelaWindow::close_window_when_recording_is_kept()
{
    // Polled before the test, so that a move which has finished since the last round is noticed
    // now and not one round later.
    poll_recording_switch();
    if (_recording_switch) {
        // a kept recording is still moving: the window waits for it
        status_bar->set_info_text(QString::fromStdString(_recording_switch->progress_text()), true);
        Clock::instance().schedule_once([this](double) { close_window_when_recording_is_kept(); }, 0.2, this);
        return;
    }
    if (player->recorder_saving()) {
        // so is a take being saved
        Clock::instance().schedule_once([this](double) { close_window_when_recording_is_kept(); }, 0.2, this);
        return;
    }
    close_allowed_ = true;
    close();
}

// Ends the analysis on screen and then runs proceed, which may happen long after this method
// returns, when a question is answered. If the user cancels, proceed is not called and the session
// stays as it is.
void OstrelaWindow::end_session(Proceed proceed)
{
    if (carrier_view_generation_running()) {
        confirm_carrier_view_abort("Closing the analysis on screen", [this, proceed] { end_session(proceed); });
        return;
    }
    // Copies proceed instead of referring to it, because the lambda outlives this call inside the
    // dialogs. If the live session cannot be stopped, nothing is ended.
    const auto keeping = [this, proceed](bool keep) {
        if (stop_live_session_keeping_recording(keep))
            finish_end_session(proceed, keep);
    };
    // At most one of the two questions appears: whether to keep a recording comes first, and the
    // plain one about ending live mode is asked only if that does not apply. With neither, the
    // session ends at once as not kept.
    if (asking_to_keep_recording(keeping, {}))
        return;
    if (asking_to_end_live_session([keeping] { keeping(false); }))
        return;
    keeping(false);
}

// True means the question is open and proceed will run on consent. False means live mode is off
// and proceed was not called, so the caller has to go on itself.
bool OstrelaWindow::asking_to_end_live_session(Proceed proceed)
{
    if (!live_enabled)
        return false;
    query_dialog::dialog_choice2(live_recording_switch::END_LIVE_TITLE, live_recording_switch::END_LIVE_MESSAGE,
                                 {live_recording_switch::CANCEL_BUTTON, {}},
                                 {live_recording_switch::END_LIVE_BUTTON, std::move(proceed)});
    return true;
}

// The player is halted before its buffer is released and the live state is ended. The marks and
// coordinates are cleared before proceed, so whatever it loads starts without leftovers of the old
// analysis.
void OstrelaWindow::finish_end_session(const Proceed& proceed, bool)
{
    player->halt(true, true);
    player->release_ram_buffer();
    stop_live_for_loaded_analysis();
    player->end_live_playback();
    // The same starting value as in the constructor; the two have to be kept alike.
    _time_marks = {{"state", "start"}, {"start", nullptr}, {"end", nullptr}};
    coordinates_mouse.reset();
    coordinates_player.reset();
    proceed();
}

// Goes round the close sequence: no questions, no saving and no waiting for recordings. The web
// interface, if there is one, and the player are stopped first, and the report is then handed to
// the app.
void OstrelaWindow::emergency_shutdown(const std::string& crash_report)
{
    if (app_.web_interface)
        app_.web_interface->stop_after_crash();
    player->shutdown();
    app_.emergency_shutdown(crash_report);
}

} // namespace ostrelaWindow
