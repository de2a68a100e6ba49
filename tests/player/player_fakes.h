// A window, a player panel and a bandpass display that log what the player
// controller asks of them, with a program data folder and preferences of
// their own.
#pragma once

#include "analysis/diversity.h"
#include "base/message_routing.h"
#include "base/preferences.h"
#include "player/player_controller.h"
#include "temp_dir.h"
#include "ui/gui_popup.h"
#include "ui/progress_popup.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace player_fakes {

namespace pc = player_controller;
using pc::Date;
using pc::Record;

using Log = std::vector<std::string>;

// The time is floored to whole seconds before formatting, so the text has no fraction and is not
// rounded up: 12:00:00.9 reads "12:00:00". The day is not shown, so two dates a day apart give the
// same text.
inline std::string text_of(std::optional<Date> date)
{
    return date ? fmt::format("{:%H:%M:%S}", std::chrono::floor<std::chrono::seconds>(*date)) : "none";
}

// A moment of 2 January 2024.
inline Date at(int h, int m, double s)
{
    // The seconds may carry a fraction. They are scaled to microseconds and cut to a whole number,
    // so 1.5 adds 1,500,000 µs. The parts are simply added to midnight, so h = 25 would land at
    // 01:00 on the next day.
    return std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + std::chrono::hours(h) + std::chrono::minutes(m) +
           std::chrono::microseconds(static_cast<std::int64_t>(s * 1e6));
}

// Compares whole lines, not parts of them, and says nothing about order or how often the line
// occurs. Compare complete logs where those matter.
inline bool contains(const Log& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Writes into the same log as the panel that owns it, so the lines of both stand in the order in
// which the controller made its calls.
struct Bandpass : pc::PlayerBandpass {
    Log& log;
    // Holds what the controller registered. Nothing in this fake calls it, so a test that wants a
    // passband move has to call it itself.
    std::function<void(double, double)> on_passband;
    explicit Bandpass(Log& l) : log(l) {}
    void set_callback(std::function<void(double, double)> callback) override { on_passband = std::move(callback); }
    void set_callback_bandstop(std::function<void(const std::vector<std::pair<double, double>>&)>) override {}
    void set_callback_status_bar(std::function<void(const std::string&)>) override {}
    // Changes the shared entry as well as logging. The pointer refers to the channel's own entry,
    // so whoever holds it sees the new value: a bandwidth of 5000 has become 7000 after this call.
    void set_player_parameters(std::shared_ptr<pc::PlayerParameters::Entry> entry) override
    {
        log.push_back("bandpass.set_player_parameters");
        (*entry)["bandwidth"] = 7000;
    }
    // What the two getters answer. They stay as a test sets them: set_player_parameters writes to
    // the entry and leaves both numbers alone.
    double center_hz = 0;
    double width_hz = 7000;
    double get_bandpass_width_hz() const override { return width_hz; }
    double get_bandpass_center_hz() const override { return center_hz; }
};

// Answers the controller from plain fields and constants and turns most other calls into one log
// line, so a test can compare the exact sequence of requests.
struct Panel : pc::PlayerPanel {
    Log& log;
    // Has to stay below the log reference, because members are initialised in the order of their
    // declaration and this one is built from it.
    Bandpass bandpass{log};
    pc::PanelCallback callback;
    bool cochannel = false;
    bool carrier_shown = true;
    std::vector<std::size_t> released;  // spectra per radio_fft_data
    explicit Panel(Log& l) : log(l) {}

    pc::PlayerBandpass& bandpass_widget() override { return bandpass; }
    // Keeps the controller's callback so that a test can send commands as if a user had worked the
    // panel. The radio argument is not used here; see the combiner pointer for the one path to a
    // radio.
    void setup_player(pc::PanelCallback c, ostrelaRadio::ostrelaRadio&) override
    {
        callback = std::move(c);
        log.push_back("panel.setup_player");
    }
    void start_widget(std::optional<Date> date) override { log.push_back("panel.start_widget " + text_of(date)); }
    void set_broadcast_band(const std::string& b) override { log.push_back("panel.set_broadcast_band " + b); }
    void set_analysis_name(const std::string& n) override { log.push_back("panel.set_analysis_name " + n); }
    void enable_diversity(bool e, bool m) override { log.push_back(fmt::format("panel.enable_diversity {} {}", e, m)); }
    void set_frequency_range(std::optional<std::pair<double, double>>, bool editable) override
    {
        log.push_back(fmt::format("panel.set_frequency_range {}", editable));
    }
    // Logs both values as JSON text, so an absent second value shows as null. With a combiner set,
    // "phasing" also goes on to the radio: the balance is first turned into one gain per channel,
    // and the phase must be a number or get<double>() throws.
    void set_property(const std::string& name, const Record& value, const Record& value2) override
    {
        log.push_back("panel.set_property " + name + " " + value.dump() + " " + value2.dump());
        if (combiner && name == "phasing") {
            const auto [gain_a, gain_b] = diversity::channel_gains(value2);
            combiner->set_phasing(value.get<double>(), gain_a, gain_b);
        }
    }
    // Absent values are written as "none", which keeps "leave this unchanged" apart from a real
    // zero. A call with no frequency, an offset of 0.4 and a locked loop reads
    // "panel.set_frequency none 0.4 true".
    void set_frequency(std::optional<double> khz, std::optional<double> offset_hz, bool locked) override
    {
        log.push_back(fmt::format("panel.set_frequency {} {} {}", khz ? fmt::format("{}", *khz) : "none",
                                  offset_hz ? fmt::format("{}", *offset_hz) : "none", locked));
    }
    void radio_date_data(Date date, bool manual_mode) override
    {
        log.push_back(fmt::format("panel.radio_date_data {} {}", text_of(date), manual_mode));
    }
    void cancel_loop() override { log.push_back("panel.cancel_loop"); }
    // A constant pair of phase and balance. Earlier phasing properties do not change it, so a test
    // recognises these two values wherever the controller passes them on.
    std::pair<double, Record> get_diversity_settings() override { return {12.5, "B"}; }
    double get_carrier_offset_hz() override { return -3.5; }
    void on_mute() override { log.push_back("panel.on_mute"); }
    void on_frequency_resolution_changed() override { log.push_back("panel.on_frequency_resolution_changed"); }
    void on_diversity_balance_max_changed() override { log.push_back("panel.on_diversity_balance_max_changed"); }
    void on_tone_offsets_changed() override { log.push_back("panel.on_tone_offsets_changed"); }
    // Flips the field and returns the new state, true on the first call and false on the second.
    // It adds no log line, so look at the return value or the field.
    bool toggle_cochannel() override { return cochannel = !cochannel; }
    void eliminate_cochannel(double offset_hz) override { log.push_back(fmt::format("panel.eliminate_cochannel {}", offset_hz)); }
    // A tablet request gets true whatever the field says. False needs both carrier_shown and
    // tablet to be false.
    bool carrier_display_shown(bool tablet) override { return carrier_shown || tablet; }
    // Puts the three values into one array so that they share a line and null parts keep their
    // place, as in [4,null,3.5].
    void radio_carrier_data(const Record& a, const Record& b, const Record& c) override
    {
        log.push_back("panel.radio_carrier_data " + Record::array({a, b, c}).dump());
    }
    void on_noise_blanker_report(const Record& report) override
    {
        log.push_back("panel.on_noise_blanker_report " + report.dump());
    }
    void on_rds(const Record& rds) override { log.push_back("panel.on_rds " + rds.dump()); }
    // Notes just the size of the batch and writes no log line. An empty batch still adds a 0, so
    // the length of the list equals the number of calls.
    void radio_fft_data(const std::vector<spectrum_display::BlockSpectrum>& frames) override
    {
        released.push_back(frames.size());
    }
    void set_player_parameters(std::shared_ptr<pc::PlayerParameters::Entry>) override
    {
        log.push_back("panel.set_player_parameters");
    }
    void set_cochannel_settings(const Record& s) override { log.push_back("panel.set_cochannel_settings " + s.dump()); }
    void set_fsam_offset(double offset_hz) override { log.push_back(fmt::format("panel.set_fsam_offset {}", offset_hz)); }

    // The answer of diversity_enabled. It does not follow enable_diversity, which merely logs, so
    // a test has to set it by hand.
    bool diversity = true;
    // When set, a "phasing" property reaches this radio's combiner as the panel's does.
    ostrelaRadio::ostrelaRadio* combiner = nullptr;
    bool diversity_enabled() override { return diversity; }
    void diversity_release_button(const std::string& button) override
    {
        log.push_back("panel.diversity_release_button " + button);
    }
    void on_diversity_auto(bool restore) override { log.push_back(fmt::format("panel.on_diversity_auto {}", restore)); }
    void on_diversity_null() override { log.push_back("panel.on_diversity_null"); }
    void on_diversity_minimum_qrm(bool restore) override
    {
        log.push_back(fmt::format("panel.on_diversity_minimum_qrm {}", restore));
    }
    void on_diversity_map(bool restore) override { log.push_back(fmt::format("panel.on_diversity_map {}", restore)); }
    void on_diversity_invert() override { log.push_back("panel.on_diversity_invert"); }
    void on_diversity_ab() override { log.push_back("panel.on_diversity_ab"); }
    void on_diversity_reset() override { log.push_back("panel.on_diversity_reset"); }
};

// Settings and Window need each other: Settings reads the window's maps and Window creates
// Settings objects. The methods that touch a Window are therefore declared here and defined after
// it.
struct Window;

// Per-channel settings kept in the window's maps.
struct Settings : pc::ChannelSettings {
    // Two plain references, so the window and the parameter map must both outlive this object.
    Window& w;
    pc::PlayerParameters& map;
    Settings(Window& w_, pc::PlayerParameters& m) : w(w_), map(m) {}
    // The entry comes from the map handed in at construction, not from the window, so changes made
    // through it reach the caller's own map.
    std::shared_ptr<pc::PlayerParameters::Entry> player_parameters(double khz) override { return map.entry(khz); }
    // The same constant for every frequency. The setter below drops its argument, so a stored
    // value does not come back from here.
    Record cochannel_settings(double) override { return {{"depth_db", 30}}; }
    double fsam_offset_hz(double khz) override;
    void set_fsam_offset_hz(double khz, double offset_hz) override;
    std::optional<std::pair<double, Record>> phasing(double khz) override;
    std::shared_ptr<info_data::Notebook> notebook(double khz) override;
    void set_demodulator(const std::string& d) override;
    void set_phasing(double khz, double phase, const Record& balance) override;
    void set_cochannel_settings(double, const Record&) override {}
    std::optional<std::pair<Record, Date>> diversity_measurement(double khz, const std::string& kind) override;
    void set_diversity_measurement(double khz, const std::string& kind, Date date, const Record& values) override;
};

// The order of the members matters. The folder exists before HOME is set to its path, and the log
// before the panel that refers to it. Destruction runs the other way round, so home_env ends while
// the folder is still there.
struct Window : pc::PlayerWindow {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    Log log;
    Panel panel{log};
    coordinates::Coordinates coordinates;
    std::unique_ptr<data_container::DataContainer> container;
    bool info_data = false;
    std::string selection = "a";
    // Keyed by channel name. The frequency and the date of the request are ignored, so one number
    // serves for the whole recording.
    std::map<std::string, double> snr;
    bool database = false;
    std::optional<std::pair<double, std::string>> station;
    // Keyed by the exact double in kHz, so the frequency read must be the very number that was
    // written.
    std::map<double, double> fsam;
    std::map<double, std::pair<double, Record>> phasings;
    std::shared_ptr<info_data::Notebook> notes;
    Record live_settings = nullptr;
    double offset_hz = 0;
    std::function<void(const std::string&)> on_emergency;
    // Contexts are gathered here and not in the log, so setting one does not disturb a comparison
    // of log lines.
    std::vector<Record> contexts;
    std::map<std::pair<double, std::string>, std::pair<Record, Date>> diversity_measurements;
    pc::CarrierViewDiversity* carrier_view = nullptr;

    // The body runs after the members are built, so HOME already names the temporary folder when
    // the store left by an earlier test is dropped.
    Window() { preferences::detail::drop_store(); }
    // Runs before the members go, so the store of this test is dropped while its folder and HOME
    // are still in place, and the next test does not inherit its preferences.
    ~Window() override { preferences::detail::drop_store(); }

    // A real panel stands in for the logging one when set.
    pc::PlayerPanel* real_panel = nullptr;

    // Decided on each call. Set real_panel before the controller first asks, or it will be wired
    // to the logging panel. The pointer is not owned.
    pc::PlayerPanel& player_widget() override { return real_panel ? *real_panel : panel; }
    coordinates::Coordinates& coordinates_player() override { return coordinates; }
    // Null until a test fills the container, which stands for having no recording open.
    const data_container::DataContainer* dc() override { return container.get(); }
    bool has_info_data() override { return info_data; }
    std::string iq_channel_selection() override { return selection; }
    std::optional<double> get_snr_for_date(double, Date, const std::string& channel) override
    {
        // Looks up with find rather than [], which would add the channel with 0 and turn "unknown"
        // into a real value for the next request.
        const auto it = snr.find(channel);
        return it == snr.end() ? std::nullopt : std::optional(it->second);
    }
    // Each call gives a new object over the same window, so what one stores in the window's maps
    // the next one reads.
    std::unique_ptr<pc::ChannelSettings> channel_settings(pc::PlayerParameters& map) override
    {
        return std::make_unique<Settings>(*this, map);
    }
    std::filesystem::path analysis_dir() override { return home.path(); }
    Record live_player_settings() override { return live_settings; }
    double get_frequency_offset_hz(double, Date) override { return offset_hz; }

    // A progress popup that logs its lines and its end.
    struct Progress : progress_popup::Progress {
        // Refers to the window's log, so a popup that the controller still holds must not be used
        // once the window is gone.
        Log& log;
        explicit Progress(Log& l) : log(l) {}
        void set_text(const QString& text) override { log.push_back("progress " + text.toStdString()); }
        void dismiss() override { log.push_back("progress dismissed"); }
    };
    std::shared_ptr<progress_popup::Progress> open_progress_popup(const std::string& text) override
    {
        // The opening text has the same form as a later set_text, so a log reads as one run of
        // progress lines until "progress dismissed".
        log.push_back("progress " + text);
        return std::make_shared<Progress>(log);
    }
    void set_info_text(const std::string& text, bool show_long) override
    {
        log.push_back(fmt::format("window.set_info_text {} {}", text, show_long));
    }
    void clear_info_text() override { log.push_back("window.clear_info_text"); }
    void set_info_text_diversity(double phase, const Record& balance) override
    {
        log.push_back(fmt::format("window.set_info_text_diversity {} {}", phase, balance.dump()));
    }
    bool is_carrier_view() override { return false; }
    void set_live_state(bool live) override { log.push_back(fmt::format("window.set_live_state {}", live)); }
    void set_player_passband(const Record& p) override { log.push_back("window.set_player_passband " + p.dump()); }
    void set_cochannel_carrier(const Record& c) override { log.push_back("window.set_cochannel_carrier " + c.dump()); }
    void update_player_marker(bool follow) override
    {
        log.push_back(fmt::format("window.update_player_marker {}", follow));
    }
    // Neither argument reaches the log, so a test can tell that an update was asked for, but not
    // for which frequency or date.
    void update_side_panels(std::optional<double>, std::optional<Date>) override
    {
        log.push_back("window.update_side_panels");
    }
    bool has_database_widget() override { return database; }
    void database_on_time_changed(Date date) override { log.push_back("database.on_time_changed " + text_of(date)); }
    void database_on_frequency_exact(double khz, double exact) override
    {
        log.push_back(fmt::format("database.on_frequency_exact {} {}", khz, exact));
    }
    void database_set_demodulator(const std::string& d) override { log.push_back("database.set_demodulator " + d); }
    std::optional<std::pair<double, std::string>> database_selected_station() override { return station; }
    bool has_notebook_widget() override { return false; }
    void notebook_on_date_changed(Date) override {}
    void show_notebook_widget(std::optional<double>, std::optional<Date>) override
    {
        log.push_back("window.show_notebook_widget");
    }
    void hide_notebook_widget() override { log.push_back("window.hide_notebook_widget"); }
    void frequency_hist_set(double khz) override { log.push_back(fmt::format("window.frequency_hist_set {}", khz)); }
    void poll_live_session() override {}
    void republish_live_analysis() override { log.push_back("window.republish_live_analysis"); }
    // Logs the request and tunes nothing: the coordinates stay as they were. The second word tells
    // a wheel step from any other request.
    void tune_frequency(double khz, bool by_wheel) override
    {
        log.push_back(fmt::format("window.tune_frequency {} {}", khz, by_wheel));
    }
    void analysis_options_callback(const std::string& c, const Record&) override
    {
        log.push_back("window.analysis_options_callback " + c);
    }
    void on_player_passband(const Record& p) override { log.push_back("window.on_player_passband " + p.dump()); }
    void on_diversity_applied(double phase, const Record& balance, const Record& tuning) override
    {
        log.push_back(fmt::format("window.on_diversity_applied {} {} {}", phase, balance.dump(), tuning.dump()));
    }
    void on_update_dm_widget_diversity_setting(double phase, const Record& balance) override
    {
        log.push_back(fmt::format("window.on_update_dm_widget_diversity_setting {} {}", phase, balance.dump()));
    }
    void on_live_gps_lock(bool locked) override { log.push_back(fmt::format("window.on_live_gps_lock {}", locked)); }
    void on_live_error() override { log.push_back("window.on_live_error"); }
    void on_live_recording_file(const std::string& path, bool first) override
    {
        log.push_back(fmt::format("window.on_live_recording_file {} {}", path, first));
    }
    void on_live_recording_switched(const std::string& folder, const std::string& error) override
    {
        log.push_back(fmt::format("window.on_live_recording_switched {} {}", folder, error));
    }
    void emergency_shutdown(const std::string& report) override
    {
        log.push_back("window.emergency_shutdown " + report);
        // Called after the line is logged, so a hook that looks at the log finds this shutdown
        // already in it. Without a hook the report is just logged.
        if (on_emergency)
            on_emergency(report);
    }
    void dialog_ok(const std::string& title, const std::string& text, std::function<void()> closed) override
    {
        // The suffix is decided while the call runs: it appears when a message route is current at
        // that moment, which tells a tablet's box from one of the window itself.
        log.push_back(fmt::format("window.dialog_ok {}: {}{}", title, text, message_routing::current() ? " (tablet)" : ""));
        // The box counts as open until a test calls the stored function. Nothing calls it here, so
        // code that waits for the box to close keeps waiting.
        open_boxes.push_back(std::move(closed));
    }
    // What closes each box shown, in their order.
    std::vector<std::function<void()>> open_boxes;
    void playback_log_record(const Record& e, std::optional<Date> d) override
    {
        log.push_back("log.record " + e.dump() + " " + text_of(d));
    }
    void playback_log_record_stall(const Record& e, std::optional<Date> d) override
    {
        log.push_back("log.record_stall " + e.dump() + " " + text_of(d));
    }
    void playback_log_record_overflow(const Record& e, std::optional<Date> d) override
    {
        log.push_back("log.record_overflow " + e.dump() + " " + text_of(d));
    }
    void playback_log_set_context(const Record& context) override { contexts.push_back(context); }
    std::string analysis_name = "analysis_9k";
    std::string active_analysis_name() override { return analysis_name; }
    pc::CarrierViewDiversity* carrier_view_diversity() override { return carrier_view; }
    void show_diversity_map_widget(double khz, const Record& measurements, int max_carriers,
                                   const std::string& optimization, const std::optional<std::string>& ticket) override
    {
        // A request without a ticket is logged as "none", so the line has the same number of
        // fields in both cases.
        log.push_back(fmt::format("window.show_diversity_map_widget {} {} {} {} {}", khz, measurements.dump(),
                                  max_carriers, optimization, ticket.value_or("none")));
    }

    // The log since the last take, emptied.
    Log take()
    {
        Log taken;
        // Swaps the contents and leaves the log object where it is, so the references held by the
        // panel, the bandpass display and the popups stay valid.
        taken.swap(log);
        return taken;
    }
};

// The [] adds a 0 for a channel that has none, so an unknown channel reads as offset 0 and has an
// entry in the map afterwards.
inline double Settings::fsam_offset_hz(double khz) { return w.fsam[khz]; }
inline void Settings::set_fsam_offset_hz(double khz, double offset_hz) { w.fsam[khz] = offset_hz; }
inline std::optional<std::pair<double, Record>> Settings::phasing(double khz)
{
    // Unlike the offset above, a channel without a phasing must stay recognisable, so the lookup
    // adds nothing and returns an empty optional.
    const auto it = w.phasings.find(khz);
    return it == w.phasings.end() ? std::nullopt : std::optional(it->second);
}
// One notebook for all frequencies, null unless a test sets it.
inline std::shared_ptr<info_data::Notebook> Settings::notebook(double) { return w.notes; }
inline void Settings::set_demodulator(const std::string& d) { w.log.push_back("settings.set_demodulator " + d); }
inline void Settings::set_phasing(double khz, double phase, const Record& balance)
{
    w.phasings[khz] = {phase, balance};
}
inline std::optional<std::pair<Record, Date>> Settings::diversity_measurement(double khz, const std::string& kind)
{
    // The key joins frequency and kind, so two kinds of measurement on one channel are kept apart,
    // and a new one of the same kind replaces the old.
    const auto it = w.diversity_measurements.find({khz, kind});
    return it == w.diversity_measurements.end() ? std::nullopt : std::optional(it->second);
}
inline void Settings::set_diversity_measurement(double khz, const std::string& kind, Date date, const Record& values)
{
    // The map holds values first and date second, the reverse of the arguments' order but the
    // order in which the getter returns them.
    w.diversity_measurements[{khz, kind}] = {values, date};
}

}  // namespace player_fakes
