#include "window/ostrelaWindow.h"

#include "analysis/analysis_modes.h"
#include "analysis/diversity.h"
#include "analysis/data_loader.h"
#include "analysis/import_generator.h"
#include "base/beta_features.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/helpers.h"
#include "base/message_routing.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/version.h"
#include "devices/sdr_calibration.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_device_module.h"
#include "devices/sdr_recording.h"
#include "live/live_data_container.h"
#include "live/live_recording_switch.h"
#include "livedialog/dialog_live_settings.h"
#include "carrierview/cv_diversity_measure.h"
#include "carrierview/dialog_contrast_settings_cv.h"
#include "analysis/analysis_options.h"
#include "base/import_constants.h"
#include "stations/qth_container.h"
#include "os/osapi_pointer.h"
#include "os/osapi_process.h"
#include "os/osapi_shell.h"
#include "overview/analysis_interface.h"
#include "overview/dialog_analysis_selection.h"
#include "overview/dialog_contrast_settings.h"
#include "overview/export_image.h"
#include "overview/export_image_clock_compensation.h"
#include "overview/export_image_noise_map.h"
#include "overview/overview_images.h"
#include "overview/overview_picture.h"
#include "overview/spectrum_picture.h"
#include "panels/dialog_log_export.h"
#include "panels/import_dialogs.h"
#include "panels/database_widget.h"
#include "panels/logbook_widget.h"
#include "panels/notebook_widget.h"
#include "player/channel_settings.h"
#include "player/dialog_sdr_sampling_rate_offset_compensation.h"
#include "player/player_controller.h"
#include "player/player_widget.h"
#include "radio/ostrelaRadio.h"
#include "radio/playback_session_log.h"
#include "recordings/radio_iq_ram.h"
#include "runtime/background_task_scheduler.h"
#include "runtime/multiprocessing_pool.h"
#include "stations/download_failure.h"
#include "ui/clickable_button.h"
#include "ui/dialog_file_browser.h"
#include "ui/gui_helpers.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/cat_controller.h"
#include "window/check_for_updates.h"
#include "window/dialog_more_options.h"
#include "window/dialog_setup.h"
#include "window/drop_target.h"
#include "window/web_interface_control.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

namespace ostrelaWindow {

namespace fs = std::filesystem;

namespace {

int g_argc = 1;
char g_program[] = "ostrela";
char* g_argv[] = {g_program, nullptr};

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

using Mode = constants::SdrSamplingRateOffsetCompensationMode;

bool known_mode(const std::string& mode)
{
    return mode == Mode::OFF || mode == Mode::FILE || mode == Mode::BUILTIN || mode == Mode::MANUAL;
}

// A manual term the popup, a tablet or the preferences may set.
bool usable_manual_value(double v) { return std::isfinite(v) && std::abs(v) <= sdr_calibration::MANUAL_DEVIATION_LIMIT; }

// The subsystem behind a button or command is not part of the program yet.
void feature_not_implemented() { query_dialog::dialog_ok("Sorry", "Feature not implemented"); }

// Header settings of a live recording: those of the player settings' live
// settings, else the import's defaults; always a copy.
nlohmann::ordered_json live_advanced_settings(const nlohmann::ordered_json& player_settings)
{
    const auto live = player_settings.is_object() ? player_settings.value("live_settings", nlohmann::ordered_json::object())
                                                  : nlohmann::ordered_json::object();
    const auto advanced = live.is_object() ? live.value("advanced_settings", nlohmann::ordered_json()) : nlohmann::ordered_json();
    return import_constants::advanced_settings_or_default(advanced);
}

// The carrier view on screen as the player measures on it: its stored entry
// and the folder of the companion data's carrier view files.
class CarrierViewOnScreen final : public player_controller::CarrierViewDiversity {
public:
    using Record = player_controller::Record;
    using Date = player_controller::Date;

    CarrierViewOnScreen(const Record& entry, std::optional<std::string> data_dir)
        : entry_(entry), data_dir_(std::move(data_dir))
    {
    }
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
    std::string iq_channel_selection() override { return w.iq_channel_selection.value_or(""); }
    std::optional<double> get_snr_for_date(double frequency_khz, Date date, const std::string& channel) override
    {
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

    void set_info_text(const std::string& text, bool show_long) override
    {
        w.status_bar->set_info_text(QString::fromStdString(text), show_long);
    }
    void clear_info_text() override { w.status_bar->clear_info_text(); }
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
        const auto station = w.database_widget->get_selected_station();
        if (!station)
            return std::nullopt;
        return std::pair(w.database_widget->frequency_khz(), station->station);
    }
    bool has_notebook_widget() override { return w.notebook_widget != nullptr; }
    void notebook_on_date_changed(Date date) override
    {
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
        w.on_diversity_applied(phase, balance, tuning.is_boolean() && tuning.get<bool>());
    }
    void on_update_dm_widget_diversity_setting(double phase, const Record& balance) override
    {
        w.on_update_dm_widget_diversity_setting(phase, balance);
    }
    void on_live_gps_lock(bool locked) override
    {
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
    player_controller::CarrierViewDiversity* carrier_view_diversity() override
    {
        const auto* view = w.overview_->carrier_view();
        if (!view || !w.info_data || !w.active_analysis_name)
            return nullptr;
        const Record& storage = w.info_data->get_carrierview_datastorage(*w.active_analysis_name);
        const auto entry = storage.find(view->datakey);
        if (entry == storage.end())
            return nullptr;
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
    query_dialog::set_parent(this);
    overview_ = new overview_widget::OverviewWidget;
    widgets_ = builder_main_widget::build(overview_);
    setCentralWidget(widgets_.root);
    popup_host_ = new gui::PopupHost(this);
    popup_host_->set_help_handler([&app](const std::string& page) { app.open_settings(page); });
    gui::PopupHost::set_default_host(popup_host_);
    overview_->setup([this](const std::string& command) { return overview_callback(command); });
    install_log_tags();
    // the window handles the overview's pointer events itself
    overview_->installEventFilter(this);
    status_bar = std::make_unique<status_bar::StatusBar>(this);
    download_failure::set_status_output([this](const std::string& text, bool show_long) {
        status_bar->set_info_text(QString::fromStdString(text), show_long);
    });
    download_failure::set_message_output(
        [](const std::string& title, const std::string& text) { query_dialog::dialog_ok(title, text); });
    if (!app.radio)
        throw std::logic_error("the main window needs the radio controller");
    player_side_ = std::make_unique<PlayerSide>(*this);
    player = std::make_unique<player_controller::PlayerController>(*player_side_, *app.radio);
    cat = std::make_unique<cat_controller::CatController>(*this);

    const auto load_path = preferences::get_pref_failsafe("load", "path");
    analysis_load_path = load_path.is_string() ? load_path.get<std::string>() : ".";
    const auto manual = preferences::get_pref_failsafe("player", "sdr_sampling_rate_offset_manual");
    if (manual.is_array() && manual.size() == 2 && manual[0].is_number() && manual[1].is_number() &&
        usable_manual_value(manual[0].get<double>()) && usable_manual_value(manual[1].get<double>())) {
        sdr_sampling_rate_offset_manual_absolute = manual[0].get<double>();
        sdr_sampling_rate_offset_manual_linear = manual[1].get<double>();
    }

    // the stored geometry, never below the minimum size
    constexpr std::int64_t max_side = 100000;
    const auto side = [](const preferences::Value& v) { return preferences::whole_number(v, 1, max_side); };
    const auto size = preferences::get_pref_checked("gui", "size", [&](const preferences::Value& v) {
        return v.is_array() && v.size() == 2 && side(v[0]) && side(v[1]);
    });
    resize(std::max(static_cast<int>(*side(size[0])), minimum_width),
           std::max(static_cast<int>(*side(size[1])), minimum_height));
    const auto pos = preferences::get_pref_failsafe("gui", "pos");
    const auto coordinate = [](const preferences::Value& v) { return preferences::whole_number(v, -31000 + 1, max_side); };
    if (pos.is_array() && pos.size() == 2 && coordinate(pos[0]) && coordinate(pos[1]))
        move(static_cast<int>(*coordinate(pos[0])), static_cast<int>(*coordinate(pos[1])));

    _carrier_view_auto_nc = preferences::get_pref_failsafe("gui", "carrier_view_auto_nc") == true;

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

OstrelaWindow::~OstrelaWindow()
{
    // the controller's timers go before the window it calls
    player.reset();
    drop_spectrum_picture();
    download_failure::set_status_output({});
    download_failure::set_message_output({});
}

OstrelaWindow::Value OstrelaWindow::overview_callback(const std::string& command)
{
    if (command == "time_marks")
        return _time_marks;
    if (command == "markers") {
        Value markers = Value::object();
        if (info_data && active_analysis_name) {
            // the keys are unique: appended as they come, without the map's search for each
            auto& members = static_cast<Value::object_t::Container&>(markers.get_ref<Value::object_t&>());
            auto list = info_data->get_markers(*active_analysis_name);
            members.reserve(list.size());
            for (auto& [key, colours] : list)
                members.emplace_back(std::move(key), Value(std::move(colours)));
        }
        return markers;
    }
    if (command == "resized")
        update_player_marker();
    else if (command == "locked")
        update_player_marker(true, true);
    return nullptr;
}

void OstrelaWindow::set_window_minimum_size()
{
    const int height = minimum_height;
    const int width = presentation_mode ? height * 16 / 9 : minimum_width;
    if (this->width() < width || this->height() < height)
        resize(std::max(this->width(), width), std::max(this->height(), height));
    setMinimumSize(width, height);
    fit_window_to_screen();
}

void OstrelaWindow::fit_window_to_screen()
{
    const QScreen* shown_on = screen();
    if (!shown_on)
        return;
    const QRect room = shown_on->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    // a screen smaller than the smallest window: nothing fits, it stays
    if (room.width() < minimumWidth() + frame.width() || room.height() < minimumHeight() + frame.height())
        return;
    const int width = std::min(this->width(), room.width() - frame.width());
    const int height = std::min(this->height(), room.height() - frame.height());
    if (width != this->width() || height != this->height())
        resize(width, height);
    const QPoint corner = frameGeometry().topLeft();
    const QPoint inside(std::clamp(corner.x(), room.left(), room.left() + room.width() - width - frame.width()),
                        std::clamp(corner.y(), room.top(), room.top() + room.height() - height - frame.height()));
    if (inside != corner)
        move(inside);
}

void OstrelaWindow::do_layout()
{
    image_scaling = std::max(1, static_cast<int>(helpers::round_half_even(devicePixelRatioF() - 0.25)));
    do_layout_database_logbook(width());
}

void OstrelaWindow::do_layout_database_logbook(int width, bool reload_widgets)
{
    const int unit = gui::dp(250);
    QWidget* spaces[] = {widgets_.database_widget_space1, widgets_.database_widget_space2};
    QBoxLayout* layouts[] = {widgets_.database_space1_layout, widgets_.database_space2_layout};
    const auto empty = [](QBoxLayout* layout) {
        while (QLayoutItem* item = layout->takeAt(0))
            delete item;
    };
    if (reload_widgets)
        for (QBoxLayout* layout : layouts)
            empty(layout);
    const int shown = (database_widget ? 1 : 0) + (logbook_widget ? 1 : 0);
    if (shown == 0) {
        for (QWidget* space : spaces)
            space->setFixedHeight(0);
        return;
    }
    const int spare = height() - gui::dp(constants::full_window_height);
    const int threshold = gui::dp(spare < unit ? 1920 : 1570);
    const bool side_by_side = width >= threshold || shown == 1;
    const int panels_height = side_by_side ? unit : 2 * unit;
    const int target = spare >= panels_height ? 1 : 0;
    QBoxLayout* layout = layouts[target];
    if (layout->count() != shown)
        empty(layouts[1 - target]);
    // the Database panel comes first (left, or top)
    if (database_widget && layout->indexOf(database_widget) < 0) {
        layouts[1 - target]->removeWidget(database_widget);
        database_widget->setParent(spaces[target]);
        layout->insertWidget(0, database_widget);
    }
    if (logbook_widget && layout->indexOf(logbook_widget) < 0) {
        layouts[1 - target]->removeWidget(logbook_widget);
        logbook_widget->setParent(spaces[target]);
        layout->addWidget(logbook_widget);
    }
    spaces[1 - target]->setFixedHeight(0);
    layout->setDirection(side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout->setSpacing(side_by_side ? gui::dp(5) : 0);
    spaces[target]->setFixedHeight(panels_height);
}

void OstrelaWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    do_layout();
    layout_diversity_map_floater();
    layout_log_floater();
}

void OstrelaWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    do_layout();
    if (!first_layout)
        return;
    init_late_prepare();
    first_layout = false;
}

void OstrelaWindow::info_data_update()
{
    if (!info_data)
        return;
    if (active_analysis_name && iq_channel_selection)
        info_data->set_active_analysis(*active_analysis_name, *iq_channel_selection);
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
        for (const auto& t : titles)
            joined += (joined.isEmpty() ? "" : ", ") + QString::fromStdString(t);
        text += "\n\nBeta features: " + joined;
    }
    auto* label = new gui::MarkupLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName("startup_label");
    startup_popup = gui::modal_popup({}, label, QSize(static_cast<int>(width() * 0.6), static_cast<int>(height() * 0.3)));
    startup_popup->set_on_open([this] { Clock::instance().schedule_once([this](double) { init_late(); }, 0.1, this); });
    startup_popup->open(popup_host_);
}

void OstrelaWindow::option_shutdown()
{
    close_allowed_ = true;
    close();
}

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
    if (app_.load_file_path)
        load_callback(app_.load_file_path);
    else if (app_.import_option)
        open_import_dialog(app_.import_option);
    check_for_updates::run();
    widgets_.label_status_frequency->setText("Ready.");
    for (QLabel* label : {widgets_.label_status_date, widgets_.label_status_time, widgets_.label_status_fileinfo})
        label->clear();
    status_bar->set_task_text();
    _dropped_paths.clear();
    drops_bound = true;
    setAcceptDrops(true);
    status_bar->set_task_text("Press F1 for help.");
    // the start-up popup stays for the rest of the minimum time; the GUI
    // thread does not wait for it
    const double remaining = std::max(0.0, kStartupMinimumSeconds - (Clock::instance().now() - init_late_start_));
    Clock::instance().schedule_once(
        [this](double) {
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
    if (close_allowed_) {
        event->accept();
        return;
    }
    // the toolkit never closes the window itself: the close sequence does
    event->ignore();
    on_request_close();
}

void OstrelaWindow::on_termination_request()
{
    // nobody is there to answer: nothing is asked, and a question open is
    // passed over
    _terminating = true;
    on_request_close();
}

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
    _closing = true;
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
    if (isMaximized() || isMinimized())
        showNormal();
    Clock::instance().schedule_once([this](double) { on_request_close_late(); }, 0.2, this);
}

void OstrelaWindow::on_request_close_late()
{
    try {
        player->save_player_parameters();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ostrela: the player settings could not be saved: %s\n", e.what());
    }
    if (x() > -31000 && y() > -31000) {
        preferences::set_pref("gui", "size", {width(), height()});
        preferences::set_pref("gui", "pos", {x(), y()});
    }
    try {
        preferences::save_pref();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ostrela: the preferences could not be saved: %s\n", e.what());
    }
    stop_web_interface("exit");
    const auto [success, message] = player->shutdown();
    if (!success)
        app_.shutdown_report = message;
    close_window_when_recording_is_kept();
}

void OstrelaWindow::close_window_when_recording_is_kept()
{
    poll_recording_switch();
    if (_recording_switch) {
        // a kept recording is still moving: the window waits for it
        status_bar->set_info_text(QString::fromStdString(_recording_switch->progress_text()), true);
        Clock::instance().schedule_once([this](double) { close_window_when_recording_is_kept(); }, 0.2, this);
        return;
    }
    close_allowed_ = true;
    close();
}

void OstrelaWindow::end_session(Proceed proceed)
{
    if (carrier_view_generation_running()) {
        confirm_carrier_view_abort("Closing the analysis on screen", [this, proceed] { end_session(proceed); });
        return;
    }
    const auto keeping = [this, proceed](bool keep) {
        if (stop_live_session_keeping_recording(keep))
            finish_end_session(proceed, keep);
    };
    if (asking_to_keep_recording(keeping, {}))
        return;
    if (asking_to_end_live_session([keeping] { keeping(false); }))
        return;
    keeping(false);
}

bool OstrelaWindow::asking_to_end_live_session(Proceed proceed)
{
    if (!live_enabled)
        return false;
    query_dialog::dialog_choice2(live_recording_switch::END_LIVE_TITLE, live_recording_switch::END_LIVE_MESSAGE,
                                 {live_recording_switch::CANCEL_BUTTON, {}},
                                 {live_recording_switch::END_LIVE_BUTTON, std::move(proceed)});
    return true;
}

void OstrelaWindow::finish_end_session(const Proceed& proceed, bool)
{
    player->halt(true, true);
    player->release_ram_buffer();
    stop_live_for_loaded_analysis();
    player->end_live_playback();
    _time_marks = {{"state", "start"}, {"start", nullptr}, {"end", nullptr}};
    coordinates_mouse.reset();
    coordinates_player.reset();
    proceed();
}

void OstrelaWindow::emergency_shutdown(const std::string& crash_report)
{
    if (app_.web_interface)
        app_.web_interface->stop_after_crash();
    player->shutdown();
    app_.emergency_shutdown(crash_report);
}

// ---- loading ----

void OstrelaWindow::on_load()
{
    end_session([this] { open_load_dialog(); });
}

void OstrelaWindow::open_load_dialog()
{
    analysis_load_path = osapi_directories::get_valid_path(fs::path(analysis_load_path)).string();
    status_bar->set_task_text("");
    status_bar->clear_info_text();
    dialog_file_browser::show_dialog(
        analysis_load_path, {"*.[oO][rR][lL]"}, "Load Ostrela Analysis", "Load",
        [this](const std::string& path) { load_callback(path); }, dialog_file_browser::filedetails_orl, {},
        std::nullopt, popup_host_);
}

void OstrelaWindow::load_callback(const std::optional<std::string>& path)
{
    if (!path || path->empty())
        return;
    if (::access(path->c_str(), R_OK) != 0) {
        query_dialog::dialog_ok("Load Error", "No read access to " + *path);
        return;
    }
    const std::string folder = folder_of(*path);
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
        query_dialog::dialog_ok("Load Error", "No write access to path " + folder);
        return;
    }
    auto popup = open_progress_popup("Loading... 0%");
    Clock::instance().schedule_once(
        message_routing::carried([this, path = *path, popup](double) { load_analysis_file(path, popup); }), 0.1,
        this);
}

void OstrelaWindow::load_analysis_file(const std::string& path, const Popup& popup)
{
    if (info_data)
        info_data_save();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        popup->dismiss();
        query_dialog::dialog_ok("Error", "File " + path + " was not found.");
        return;
    }
    stop_live_for_loaded_analysis();
    clear_analysis();
    analysis_load_path = folder_of(path);
    preferences::set_pref("load", "path", analysis_load_path);
    auto answer = data_loader::DataLoader().load_file(path);
    if (answer.success) {
        dc = answer.container;
        csv_path = path;
        if (load_info_data()) {
            set_analysis_interface();
            start_overview_image_generation(popup, [this] { on_analysis_file_loaded(); });
            return;
        }
        answer.message = "The analysis holds nothing that can be shown.";
    }
    popup->dismiss();
    query_dialog::dialog_ok("Error loading " + path, answer.message);
    // nothing of the refused document stays
    dc.reset();
    csv_path.reset();
    info_data.reset();
    hold_document();
    active_analysis_name.reset();
    iq_channel_selection.reset();
    analysis_interface_regular.reset();
}

void OstrelaWindow::clear_analysis()
{
    end_live_carrier_view();
    release_carrier_view_generator();
    release_notebook();
    frequency_hist.reset();
    abandon_overview_image_generation();
    _live_redraw_pending = false;
    overview_->clear();
    views_left_.clear();
    view_coming_back_.reset();
    // a live session's Spectrum view outlives the analysis that replaces its empty axis
    if (!keeps_spectrum_picture())
        drop_spectrum_picture();
    interface_on_screen_.reset();
    setWindowTitle("Ostrela");
    widgets_.button_carrier_views->setEnabled(false);
    widgets_.button_analysis->setEnabled(false);
    sdr_sampling_rate_offset_compensation = std::string(Mode::OFF);
    on_frequency_match_tolerance_changed();
}

bool OstrelaWindow::load_info_data()
{
    info_data = std::make_unique<info_data::InfoData>();
    hold_document();
    const std::string info_path = info_data::info_path_for(*csv_path);
    switch (info_data->load(info_path)) {
    case info_data::InfoData::LoadOutcome::unreadable:
        query_dialog::dialog_ok("Error", "Could not open\n" + info_path + "\n for reading.");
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
    const auto stored = info_data->get_active_analysis();
    active_analysis_name = stored && std::find(offered.begin(), offered.end(), *stored) != offered.end()
                               ? *stored
                               : grids.front();
    iq_channel_selection = analysis_modes::channel_selection(*dc, *active_analysis_name,
                                                             info_data->get_active_iq_channel_selection().value_or(""));
    return true;
}

void OstrelaWindow::on_analysis_file_loaded()
{
    overview_->show_analysis(constants::full_window_height);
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

void OstrelaWindow::adopt_analysis()
{
    sdr_sampling_rate_offset_builtin_absolute.reset();
    sdr_sampling_rate_offset_builtin_linear.reset();
    sdr_sampling_rate_offset_compensation = std::string(dc && dc->have_calibration
                                                            ? constants::SdrSamplingRateOffsetCompensationMode::FILE
                                                            : constants::SdrSamplingRateOffsetCompensationMode::OFF);
    on_frequency_match_tolerance_changed();
}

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
    setWindowTitle(name.empty() ? QString("Ostrela") : QString::fromStdString("Ostrela (" + name + ")"));
}

// ---- the analysis view on screen ----

void OstrelaWindow::set_analysis_interface()
{
    const std::string& name = *active_analysis_name;
    std::shared_ptr<info_data::ViewSettings> view;
    if (info_data) {
        auto defaults = analysis_interface::view_defaults(name, *dc);
        view = info_data->view_settings(name, defaults.contrast, std::move(defaults.hidden_channels_khz));
    }
    std::vector<std::any> extra;
    if (name == analysis_modes::SPECTRUM)
        extra.emplace_back(std::shared_ptr<const spectrum_geometry::Geometry>(spectrum_picture()->shared_geometry()));
    analysis_interface_regular = analysis_interface::create_interface(name, *dc, extra, std::move(view));
    const auto& shown = *analysis_interface_regular;
    player->set_analysis_info(shown.get_broadcast_band(), *active_analysis_name, dc->num_iq_channels == 2,
                              shown.neighbour_channels(),
                              std::pair(shown.get_minimum_slot_khz(), shown.get_maximum_slot_khz()),
                              shown.free_tuning());
    update_panel_passband();
}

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
            player_side_->update_side_panels(std::nullopt, std::nullopt);
        return;
    }
    frequency_hist.set(*frequency_khz);
    tune_player(*frequency_khz, *date, update_widgets);
}

void OstrelaWindow::tune_player(double frequency_khz, overview_widget::DateTime date, bool update_widgets)
{
    player->send_player_parameters(frequency_khz, date);
    player->set_date(date, true);
    coordinates_player.set(frequency_khz, date);
    if (update_widgets)
        player_side_->update_side_panels(frequency_khz, date);
}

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
    return recording_files::of_container(dc.get());
}

namespace {

// What the Spectrum view shows: the live session while one runs, else the analysis document.
spectrum_picture::PictureSource spectrum_source(const live_session::LiveSession* session,
                                                const std::optional<std::string>& document)
{
    if (session)
        return static_cast<const void*>(session);
    return document ? spectrum_picture::PictureSource{*document} : spectrum_picture::PictureSource{};
}

} // namespace

std::shared_ptr<spectrum_picture::SpectrumPicture> OstrelaWindow::spectrum_picture()
{
    const spectrum_picture::PictureSource source = spectrum_source(live_session.get(), csv_path);
    if (spectrum_picture_ && spectrum_picture_->is_of(source, *dc))
        return spectrum_picture_;
    drop_spectrum_picture();
    spectrum_picture_ = std::make_shared<spectrum_picture::SpectrumPicture>(
        *dc, spectrum_tileset::pool_submitter(*multiprocessing_pool), image_scaling,
        [this](std::optional<double> fraction) { on_spectrum_progress(fraction); }, source, recording_on_screen());
    const auto [phase, balance] = player->get_diversity_settings();
    spectrum_picture_->set_combiner_weights(diversity::combiner_weights(phase, balance));
    if (live_session)
        spectrum_picture_->follow(
            [this]() -> std::optional<recording_files::RecordingFiles> {
                return live_session ? live_session->recording() : std::nullopt;
            },
            [this] { on_spectrum_changed(); });
    return spectrum_picture_;
}

bool OstrelaWindow::keeps_spectrum_picture() const
{
    return spectrum_picture_ && live_session && dc && spectrum_picture_->is_of(spectrum_source(live_session.get(), csv_path), *dc);
}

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
    if (overview_->analysis_picture() == spectrum_picture_)
        overview_->clear();
    spectrum_picture_->close();
    spectrum_picture_.reset();
}

void OstrelaWindow::on_spectrum_progress(std::optional<double> fraction)
{
    status_bar->set_task_text(fraction ? QString("Spectrum: %1%").arg(static_cast<int>(*fraction * 100)) : QString());
}

// ---- overview pictures ----

void OstrelaWindow::start_overview_image_generation(Popup popup, std::function<void()> on_complete, bool grown)
{
    if (*active_analysis_name == analysis_modes::SPECTRUM) {
        // computed tile by tile for what is on screen: nothing to wait for
        abandon_overview_image_generation();
        popup->dismiss();
        auto picture = spectrum_picture();
        picture->set_style(analysis_interface_regular->view(), *iq_channel_selection, *dc);
        hand_over_overview_picture(std::move(picture), analysis_interface_regular, on_complete);
        return;
    }
    ++_image_generation_id;
    _overview_rendering = true;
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

void OstrelaWindow::poll_overview_image_generation(unsigned long long generation,
                                                   std::shared_ptr<analysis_interface::InterfaceBase> interface,
                                                   Popup popup, std::function<void()> on_complete)
{
    if (generation != _image_generation_id) {
        popup->dismiss();
        return;
    }
    const auto result = _overview_images->poll();
    if (result.state == "WAIT") {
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
    const int popup_width = std::max(root->width() / 3, static_cast<int>(minimum_width * 0.75));
    const int popup_height = std::max(root->height() / 6, constants::full_window_height / 4);
    return std::make_shared<progress_popup::ProgressPopup>(text, QSize(popup_width, popup_height),
                                                           std::move(cancel_callback), title, popup_host_);
}

// ---- redrawing the overview ----

void OstrelaWindow::on_reload_overview_image(bool change_analysis, bool keep_zoom_and_pos)
{
    if (!dc)
        return;
    start_overview_image_generation(open_progress_popup("Loading... 0%"), [this, change_analysis, keep_zoom_and_pos] {
        on_overview_image_reloaded(change_analysis, keep_zoom_and_pos);
    });
}

void OstrelaWindow::on_overview_image_reloaded(bool change_analysis, bool keep_zoom_and_pos)
{
    if (change_analysis && !keep_zoom_and_pos) {
        overview_->show_view_state(std::exchange(view_coming_back_, std::nullopt), constants::full_window_height);
    } else {
        if (change_analysis) {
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
    const bool scroll = follow && overview_->is_locked();
    if (player->playback_is_live && overview_->have_live_strip()) {
        update_player_marker_live(scroll, center);
        return;
    }
    const auto frequency = coordinates_player.frequency_khz();
    const auto date = coordinates_player.date();
    const auto x = coordinates_player.is_valid() ? _player_marker_x(*frequency) : std::nullopt;
    const auto y = x ? overview_->conv_date_to_y(*date) : std::nullopt;
    if (!y) {
        overview_->hide_player_marker();
        return;
    }
    overview_widget::Point at{*x, *y};
    if (scroll)
        at = overview_->scroll_marker_into_view(*x, *y, center && !overview_->marker_pos_in_view(*x, *y));
    overview_->set_player_marker(at.first, at.second, overview_->player_marker_zoom());
}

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
    if (const auto parameters = overview_->channel_image_parameters();
        parameters && frequency != parameters->norm_frequency_khz) {
        overview_->hide_player_marker();
        return;
    }
    auto [x, y] = marker_pos();
    if (scroll) {
        overview_->scroll_marker_into_view(x, y, center && !overview_->marker_pos_in_view(x, y));
        std::tie(x, y) = marker_pos();
    }
    overview_->set_player_marker(x, y, overview_->player_marker_zoom());
}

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
    if (watched != overview_)
        return QMainWindow::eventFilter(watched, event);
    const auto at = [this](const QPointF& p) {
        Touch touch;
        touch.x = p.x();
        touch.y = overview_->height() - p.y();
        return touch;
    };
    switch (event->type()) {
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
        if (delta.isNull())
            return true;
        Touch touch = at(wheel->position());
        touch.is_mouse_scrolling = true;
        // forward, away from the user, zooms in
        touch.button = gui::touch_wheel_button(delta);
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
        update_player_marker(false);
        overview_->release_lock_if_marker_left_view();
        on_mouse_pos(*_touch_initial);
    } else if (touch.button == "left") {
        if (overview_->pan_begin())
            mouse_event = "left_down_" + region;
    }
    else if (touch.button == "right" && region == "image")
        show_context_menu(touch);
}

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
        overview_->pan_move(mouse_event->substr(prefix.size()), touch.x - _touch_initial->first,
                            touch.y - _touch_initial->second);
        drag_event = true;
    }
}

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
                update_mouse_coordinates(x, y);
                if (coordinates_mouse.is_valid())
                    play_clicked_position(x, touch.shift);
            }
        }
    }
    mouse_event = "none";
    drag_event = false;
}

void OstrelaWindow::play_clicked_position(double local_x, bool time_only)
{
    const auto date = *coordinates_mouse.date();
    if (dynamic_cast<analysis_interface::SpectrumInterface*>(interface_on_screen_.get())) {
        on_spectrum_click(coordinates_mouse.frequency_khz(), date);
        return;
    }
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
        player->coordinates_player_frequency_offset_hz = offset;
        player->channel_settings()->set_fsam_offset_hz(*coordinates_mouse.frequency_khz(), offset);
    } else {
        frequency_hist.set(*coordinates_mouse.frequency_khz());
    }
    if (_play_clicked(*coordinates_mouse.frequency_khz(), date) && auto_nc)
        player->diversity_shortcut("nc");
}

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
    const auto frequency_x = frequency ? overview_->conv_frequency_to_x(*frequency) : std::nullopt;
    if (frequency_x && overview_->live_strip_contains({x, y})) {
        overview_->set_crosshair(*frequency_x, y);
        overview_->set_frequency_hover(*frequency_x, y, *frequency);
        update_live_labels(*frequency);
    } else if (!frequency_x || !date) {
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

void OstrelaWindow::clear_hover()
{
    overview_->hide_crosshair();
    overview_->hide_frequency_hover();
    clear_labels();
}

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

void OstrelaWindow::set_status_labels(const QString& frequency, const QString& date, const QString& time_utc,
                                      const QString& fileinfo)
{
    widgets_.label_status_frequency->setText(frequency);
    widgets_.label_status_date->setText(date);
    widgets_.label_status_time->setText(time_utc);
    widgets_.label_status_fileinfo->setText(fileinfo);
}

void OstrelaWindow::clear_labels() { set_status_labels("Ready."); }

// ---- SDR clock-offset compensation ----

double OstrelaWindow::get_frequency_offset_hz(double norm_frequency_khz, coordinates::Coordinates::Date date) const
{
    const std::string& mode = sdr_sampling_rate_offset_compensation;
    double absolute = 0, linear = 0;
    if (mode == Mode::FILE) {
        const auto* record = dc ? dc->get_clock_deviation_for_date(date) : nullptr;
        if (!record)
            return 0;
        absolute = record->deviation_absolute;
        linear = record->deviation_linear;
    } else if (mode == Mode::BUILTIN) {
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

OstrelaWindow::OffsetPair OstrelaWindow::sdr_sampling_rate_offset_values() const
{
    const std::string& mode = sdr_sampling_rate_offset_compensation;
    if (mode == Mode::BUILTIN && sdr_sampling_rate_offset_builtin_absolute && sdr_sampling_rate_offset_builtin_linear)
        return {*sdr_sampling_rate_offset_builtin_absolute, *sdr_sampling_rate_offset_builtin_linear};
    if (mode == Mode::MANUAL)
        return {sdr_sampling_rate_offset_manual_absolute, sdr_sampling_rate_offset_manual_linear};
    if (mode == Mode::FILE && dc && !dc->calibration.data.empty()) {
        const auto& data = dc->calibration.data;
        const auto date = coordinates_player.is_valid() ? *coordinates_player.date() : data[data.size() / 2].date;
        if (const auto* record = dc->get_clock_deviation_for_date(date))
            return {record->deviation_absolute, record->deviation_linear};
    }
    return {0.0, 0.0};
}

OstrelaWindow::OffsetPair
OstrelaWindow::on_sdr_sampling_rate_offset_compensation_execute(const std::optional<std::string>& command,
                                                                const std::optional<std::string>& data,
                                                                const std::optional<std::array<double, 2>>& values)
{
    if (!command)
        return {0.0, 0.0};
    if (!data || !known_mode(*data) || (*data == Mode::FILE && !(dc && dc->have_calibration))) {
        query_dialog::dialog_ok("Invalid Input", "Unknown or unavailable compensation mode.");
        return sdr_sampling_rate_offset_values();
    }
    if (*data == Mode::MANUAL && values && !(usable_manual_value((*values)[0]) && usable_manual_value((*values)[1]))) {
        query_dialog::dialog_ok("Invalid Input", "Manual offsets must be numbers from -500 to 500.");
        return sdr_sampling_rate_offset_values();
    }
    sdr_sampling_rate_offset_compensation = std::string(*data);
    on_frequency_match_tolerance_changed();
    if (*data == Mode::BUILTIN) {
        if (!sdr_sampling_rate_offset_builtin_absolute || !sdr_sampling_rate_offset_builtin_linear)
            calibrate_frequency_builtin();
    } else if (*data == Mode::MANUAL && values) {
        sdr_sampling_rate_offset_manual_absolute = (*values)[0];
        sdr_sampling_rate_offset_manual_linear = (*values)[1];
        preferences::set_pref("player", "sdr_sampling_rate_offset_manual", Value::array({(*values)[0], (*values)[1]}));
    }
    if (player->is_playing() && !player->retune_live_correction()) {
        // the restart tunes again and so takes the new correction
        player->halt(false, false);
        player->resume_playback();
    }
    return sdr_sampling_rate_offset_values();
}

void OstrelaWindow::calibrate_frequency_builtin()
{
    if (!dc || builtin_estimate_running_)
        return;
    builtin_estimate_running_ = true;
    const auto estimated = dc;
    dialog_sdr_sampling_rate_offset_compensation::calibrate_builtin_in_background(
        dc,
        [this, estimated](const sdr_clock_calibration::Result& result) {
            builtin_estimate_running_ = false;
            // the analysis was replaced meanwhile: its estimate is of no use
            if (estimated != dc || !result.success)
                return;
            sdr_sampling_rate_offset_builtin_linear = result.linear;
            sdr_sampling_rate_offset_builtin_absolute = result.absolute;
            if (sdr_sampling_rate_offset_compensation != Mode::BUILTIN)
                return;
            if (player->is_playing() && !player->retune_live_correction()) {
                player->halt(false, false);
                player->resume_playback();
            }
            if (auto* dialog = qobject_cast<dialog_sdr_sampling_rate_offset_compensation::DialogSdrClockCompensation*>(
                    sdr_clock_dialog_.data())) {
                const auto [absolute, linear] = sdr_sampling_rate_offset_values();
                dialog->set_parameters({absolute, linear});
            }
        },
        this, popup_host_);
}

void OstrelaWindow::show_sdr_clock_compensation_dialog()
{
    if (!dc || overview_->is_carrier_view())
        return;
    const auto* interface = analysis_interface_regular.get();
    // the passive estimate needs the medium-wave band from 530 to 1710 kHz
    const bool passive_possible =
        interface && !(interface->get_minimum_slot_khz() > 1710 || interface->get_maximum_slot_khz() < 530);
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
    if (!overview_->is_carrier_view())
        on_reload_overview_image();
}

// ---- imports ----

void OstrelaWindow::on_import()
{
    end_session([this] { open_import_dialog(); });
}

void OstrelaWindow::open_import_dialog(const std::optional<std::vector<std::string>>& select_files,
                                       const std::optional<std::string>& select_path)
{
    status_bar->set_task_text("");
    import_dialogs::open_import([this](const Value& parameters) { import_callback("on_import", parameters); },
                                select_files, select_path, popup_host_);
}

void OstrelaWindow::import_callback(const std::string& command, const Value& parameters)
{
    if (command == "on_import")
        Clock::instance().schedule_once([this, parameters](double) { import_start(parameters); }, 0.1, this);
}

void OstrelaWindow::import_start(const Value& parameters)
{
    import_cancelled_ = false;
    auto popup = open_progress_popup("Preparing import...", [this] { do_import_cancel(); },
                                     QString::fromStdString("Importing " + parameters.value("import_path", "")));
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
    const auto result = _import_generator->poll_result();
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
    if (_import_generator)
        _import_generator->cancel();
    else
        import_cancelled_ = true;
}

// ---- file drops ----

void OstrelaWindow::dragEnterEvent(QDragEnterEvent* event)
{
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
    const auto paths = std::exchange(_dropped_paths, {});
    if (paths.empty() || popup_host_->frontmost())
        return;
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

// ---- live listening ----

void OstrelaWindow::on_button_live() { open_live_settings_dialog(); }

void OstrelaWindow::open_live_settings_dialog()
{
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
        query_dialog::dialog_ok("SDR", "The configured SDR \"" + key + "\" is not supported by this version of Ostrela.");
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
        text += " (" + fs::path(path).filename().string() + ")";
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

void OstrelaWindow::live_dialog_session_ended() { dialog_live_settings::session_ended(); }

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

// ---- Analysis and More buttons, commands, deletion ----

void OstrelaWindow::on_button_analysis()
{
    if (!dc)
        return;
    dialog_analysis_selection::show_dialog(
        analysis_modes::choices(*dc, false, recording_on_screen()), active_analysis_name.value_or(""),
        iq_channel_selection.value_or(""),
        [this](const std::string& command, const Value& data) { analysis_options_callback(command, data); },
        popup_host_);
}

void OstrelaWindow::on_button_more()
{
    const auto* shown = analysis_interface();
    dialog_more_options::show_dialog(
        [this](const std::string& command, const Value& data) { analysis_options_callback(command, data); },
        dc != nullptr, !dc || !overview_->is_carrier_view(), dc && dc->have_calibration, can_delete_analysis(),
        !shown || shown->exports());
}

void OstrelaWindow::analysis_options_callback(const std::string& command, const Value& data)
{
    const bool analysis = dc && csv_path;
    if (command == "show_setup") {
        on_button_setup();
    } else if (command == "show_audio_recording_folder") {
        const auto selection = preferences::get_pref_failsafe("recorder", "path_selection");
        const auto user_path = preferences::get_pref_failsafe("recorder", "user_path");
        std::string folder;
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
            if (data.is_array() && data.size() == 2 && data[0].is_string() && data[1].is_string())
                open_analysis(data[0].get<std::string>(), data[1].get<std::string>());
        } else if (command == "show_recording") {
            std::string path = dc->load_path.value_or(*csv_path);
            if (coordinates_player.is_valid()) {
                const auto index = dc->get_file_list_index_for_date(*coordinates_player.date());
                if (!index) {
                    status_bar->set_info_text("No recording file found", true);
                    return;
                }
                path = dc->file_list[*index].path.value_or(path);
            } else {
                for (const auto& entry : dc->file_list)
                    if (entry.accessible && entry.path) {
                        path = *entry.path;
                        break;
                    }
            }
            if (!osapi_shell::open_file_browser(path))
                query_dialog::dialog_ok("Error", "Could not open file browser.");
        } else if (command == "save_image" || command == "save_image_logs") {
            export_image::Request request;
            request.title_string = *active_analysis_name;
            request.qth_string = dc->qth_name;
            request.analysis = *active_analysis_name;
            request.iq_channel_selection = iq_channel_selection;
            if (command == "save_image_logs") {
                request.log_entries.emplace();
                for (const auto& log : logged_stations())
                    request.log_entries->push_back({log.frequency_khz, log.date, log.station});
            }
            const auto answer = export_image::start(*csv_path, request);
            const bool ok = answer.first;
            const std::string path = answer.second;
            if (!ok) {
                query_dialog::dialog_ok("Error", "Failed to create image.");
                return;
            }
            query_dialog::dialog_choice3("Image Generation Complete", "Image has been created:\n" + path + ".",
                                         {"Dismiss", {}}, {"Open Image", [path] { osapi_shell::open_generic(path); }},
                                         {"Show in Explorer", [path] { osapi_shell::open_file_browser(path); }});
        } else if (command == "delete_analysis") {
            ask_delete_analysis();
        } else {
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
        dialog_log_export::show_dialog(
            [this](const std::string& answer, const std::string& text) { analysis_options_callback(answer, text); });
    } else if (command == "logbook_export_result") {
        if (data.is_string())
            status_bar->set_info_text(QString::fromStdString(data.get<std::string>()), true);
    } else {
        feature_not_implemented();
    }
}

void OstrelaWindow::open_analysis(const std::string& analysis_name, const std::string& selection)
{
    if (analysis_name == active_analysis_name && selection == iq_channel_selection)
        return;
    const auto* mode = analysis_modes::get(analysis_name);
    if (!mode || !analysis_modes::is_available(analysis_name, *dc, recording_on_screen())) {
        feature_not_implemented();
        return;
    }
    const bool same_mode = analysis_name == active_analysis_name;
    // a view comes back as it was left
    const auto view_key = [](const std::string& name, const std::string& channels) { return name + " " + channels; };
    if (const auto state = overview_->view_state();
        state && !overview_->is_carrier_view() && active_analysis_name && iq_channel_selection)
        views_left_[view_key(*active_analysis_name, *iq_channel_selection)] = *state;
    active_analysis_name = analysis_name;
    iq_channel_selection = analysis_modes::channel_selection(*dc, analysis_name, selection);
    const auto left = views_left_.find(view_key(analysis_name, *iq_channel_selection));
    view_coming_back_ = left == views_left_.end() ? std::nullopt : std::optional(left->second);
    set_analysis_interface();
    info_data_update();
    on_reload_overview_image(true, same_mode);
}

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
    open_analysis(name, analysis_modes::channel_selection(*dc, name, iq_channel_selection.value_or("")));
}

bool OstrelaWindow::can_delete_analysis() const
{
    return dc && csv_path && !dc->is_live_placeholder && !live_enabled &&
           !(app_.radio && app_.radio->is_live_capture_active());
}

void OstrelaWindow::ask_delete_analysis()
{
    if (!can_delete_analysis())
        return;
    const auto plan = delete_analysis_plan();
    query_dialog::dialog_choice3(
        analysis_deletion::TITLE, plan.description() + "\n\n" + plan.file_listing(),
        {analysis_deletion::CANCEL_BUTTON, {}}, {analysis_deletion::DELETE_BUTTON,
         [this, plan] { confirm_carrier_view_abort("Deleting the analysis", [this, plan] { delete_analysis(plan); }); }},
        {"Show folder", [path = plan.analysis_path] { osapi_shell::open_file_browser(path); }, false});
}

analysis_deletion::DeletionPlan OstrelaWindow::delete_analysis_plan() const
{
    const auto settings = sdr_recording::get_settings();
    const auto folder = [](const std::string& f) { return f.empty() ? std::nullopt : std::optional(f); };
    const auto recording_folder = settings.value("recording_folder", std::string());
    return analysis_deletion::make_plan(*csv_path, analysis_deletion::matching_recordings(*dc),
                                        {folder(recording_folder), folder(sdr_recording::buffer_folder(settings)),
                                         folder(sdr_recording::ram_buffer_folder())});
}

void OstrelaWindow::delete_analysis(const analysis_deletion::DeletionPlan& plan)
{
    // playback lets go of the files first; the companion data is dropped,
    // never written back
    player->halt(true, true, true);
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
    Clock::instance().schedule_once([this, plan](double) { _delete_analysis_files(plan, 10); }, 0.3, this);
}

void OstrelaWindow::_delete_analysis_files(const analysis_deletion::DeletionPlan& plan, int attempts_left)
{
    const auto result = analysis_deletion::execute(plan);
    if (result.incomplete() && attempts_left > 1) {
        Clock::instance().schedule_once([this, plan, attempts_left](double) { _delete_analysis_files(plan, attempts_left - 1); },
                                        0.5, this);
        return;
    }
    status_bar->set_task_text("");
    if (!result.incomplete()) {
        const std::string report = result.description();
        status_bar->set_info_text(QString::fromStdString(report.substr(0, report.find('\n')) +
                                                         (result.removed_folders.empty() ? "" : " Folder removed.")));
        return;
    }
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

OstrelaWindow::Value OstrelaWindow::setup_dialog_callback(const std::string& action, const std::optional<Value>& value)
{
    if (action == "presentation_mode") {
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

OstrelaApp::OstrelaApp() : QApplication(g_argc, g_argv) { setApplicationName("Ostrela"); }

OstrelaApp::~OstrelaApp()
{
    if (main_window && gui::PopupHost::default_host() == main_window->popup_host())
        gui::PopupHost::set_default_host(nullptr);
    main_window.reset();
}

void OstrelaApp::set_load_file(std::optional<std::string> filepath) { load_file_path = std::move(filepath); }

void OstrelaApp::set_import_option(std::optional<std::vector<std::string>> option)
{
    import_option = std::move(option);
}

void OstrelaApp::set_option_nostart(bool nostart) { option_nostart = nostart; }

void OstrelaApp::set_radio(ostrelaRadio::ostrelaRadio* r) { radio = r; }

OstrelaWindow& OstrelaApp::build()
{
    main_window = std::make_unique<OstrelaWindow>(*this);
    main_window->setWindowTitle("Ostrela");
    main_window->setWindowIcon(QIcon(QString::fromStdString((osapi_directories::get_resources_path() / "favicon.ico").string())));
    return *main_window;
}

void OstrelaApp::open_settings(const std::string& page)
{
    const std::string name = page.empty() ? "index.html" : page;
    if (!osapi_shell::open_generic((osapi_directories::get_help_path() / name).string()))
        query_dialog::dialog_ok("Error", "Could not open help.");
}

void OstrelaApp::run()
{
    build();
    // SIGTERM (a logout, a shut-down, kill) and Ctrl+C close the window as
    // its close button does, with the closing sequence and its saves; a
    // closing that hangs is cut off after kTerminationDeadline seconds.
    osapi_process::catch_termination_requests();
    QSocketNotifier termination(osapi_process::termination_request_fd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, main_window.get(), [this, &termination] {
        termination.setEnabled(false);
        osapi_process::exit_after(kTerminationDeadline, 128 + osapi_process::termination_request());
        // open dialogs first (each runs a loop of its own), then the window
        for (int i = 0; i < 20 && QApplication::activeModalWidget(); ++i)
            QApplication::activeModalWidget()->close();
        main_window->on_termination_request();
    });
    main_window->show();
    exec();
    osapi_process::release_termination_requests();
    auto error = error_ ? std::exchange(error_, nullptr) : Clock::instance().take_error();
    if (!error)
        return;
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
        if (!error_)
            error_ = std::current_exception();
        exit(1);
        return false;
    }
}

void OstrelaApp::emergency_shutdown(const std::string& crash_text)
{
    if (!error_)
        error_ = std::make_exception_ptr(EmergencyShutdown(crash_text));
    exit(1);
}

} // namespace ostrelaWindow
