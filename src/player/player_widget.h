// The player panel: the 350 dp player column of the main window. It sets its
// own radio settings on the radio controller and reports everything else to
// the player controller as (command, value) through the function handed over
// at set-up.
#pragma once

#include "player/carrier_widget.h"
#include "player/player_controller.h"
#include "player/player_widget_builder.h"
#include "player/rds_widget.h"
#include "runtime/clock.h"

#include "base/json_value.h"

#include <QWidget>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace player_widget {

using Record = json_value::Json;
using Date = player_controller::Date;
using Passband = std::pair<double, double>;  // (lowest Hz, highest Hz) off the norm frequency

// View and state in one: the controls stand in w, which player_widget_builder::build lays out, and
// the fields keep the settings behind them. The pointers in w have no initial value of their own,
// so w must be filled before bandpass_widget() or other code follows them. QWidget has to stay the
// first base, because Qt's moc expects the QObject side first in a class with several bases.
class PlayerWidget : public QWidget, public player_controller::PlayerPanel, public bandpass_widget::BandpassParent {
    Q_OBJECT
public:
    // The entries are C strings, so compare them as text, for example through std::string; ==
    // between two const char* compares addresses.
    static const std::array<const char*, 2> WIDE_FM_BANDS;
    // Four widths for four bandwidth buttons; _bandwidths() and bandwidth_buttons_bw have the same
    // size, so a change of the count has to reach them too.
    static const std::array<int, 4> WIDE_FM_BANDWIDTHS;
    static const std::vector<std::vector<std::string>> DEMODULATOR_BUTTONS;

    explicit PlayerWidget(QWidget* parent = nullptr);

    // ---- the controller's interface
    player_controller::PlayerBandpass& bandpass_widget() override { return *w.bandpass_widget; }
    // Has to run before the panel is used: _radio is null at the start, and reports have no
    // receiver yet. The field for the radio is a plain pointer, which does not keep the object
    // alive.
    void setup_player(player_controller::PanelCallback callback_func, ostrelaRadio::ostrelaRadio& radio) override;
    void start_widget(std::optional<Date> date) override;
    void set_broadcast_band(const std::string& broadcast_band) override;
    void set_analysis_name(const std::string& analysis_name) override { _analysis_name = analysis_name; }
    // Here and in the overrides below, C++ takes a default argument from the static type at the
    // call. A call through PlayerPanel uses the defaults written there, so both declarations have
    // to agree.
    void enable_diversity(bool enable, bool diversity_map = true) override;
    void set_frequency_range(std::optional<std::pair<double, double>> frequency_range_khz, bool editable) override;
    void set_property(const std::string& property_name, const Record& value, const Record& value2 = nullptr) override;
    // Empty optionals let a caller leave a value out, which a plain number could not express,
    // since an offset of 0 Hz is a real setting. Mind the units: the frequency is in kHz and the
    // offset in Hz, so 6070 kHz with an offset of 25 Hz means 6070.025 kHz.
    void set_frequency(std::optional<double> norm_frequency_khz = std::nullopt,
                       std::optional<double> carrier_offset_hz = std::nullopt, bool pll_locked = false) override;
    void radio_date_data(Date date, bool manual_mode = false) override;
    // An empty length stands for no loop, so setting up and ending a loop share _setup_loop.
    void cancel_loop() override { _setup_loop(std::nullopt); }
    // The second value is a number or one of the letters "A" and "B", so a receiver has to look at
    // its type before calculating with it.
    std::pair<double, Record> get_diversity_settings() override { return {_diversity_phase, _diversity_balance}; }
    double get_carrier_offset_hz() override { return _carrier_offset_hz; }
    void on_mute() override;
    void on_frequency_resolution_changed() override;
    void on_diversity_balance_max_changed() override;
    void on_tone_offsets_changed() override;
    bool toggle_cochannel() override;
    void eliminate_cochannel(double offset_hz) override;
    void radio_carrier_data(const Record& fft_resolution, const Record& carrier_data,
                            const Record& suppressed_hz) override;
    bool carrier_display_shown(bool tablet) override;
    void on_noise_blanker_report(const Record& report) override;
    void on_rds(const Record& rds) override;
    void radio_fft_data(const std::vector<spectrum_display::BlockSpectrum>& frames) override;
    void set_player_parameters(std::shared_ptr<player_controller::PlayerParameters::Entry> entry) override;
    void set_cochannel_settings(const Record& settings) override;
    void set_fsam_offset(double offset_hz) override;

    // ---- frequency, passband and zoom
    void _on_frequency_input(double frequency_khz, bool by_wheel = false);
    // The reference is to the panel's own field: it follows later changes and ends with the panel,
    // so copy the string to keep a text.
    const std::string& frequency_text() const { return _frequency_text; }
    void _apply_frequency_resolution();
    void on_zoom(QPushButton* instance, int zoom);
    bool on_bandpass_center_on(double offset_hz) override;
    double _bandpass_middle_hz() const;
    Passband get_passband_hz() const;
    void _report_passband();
    // Takes centre and width, while Passband holds the two edges. Centre 1500 and width 3000
    // describe the band from 0 to 3000, so convert before comparing the two.
    void on_bandpass(double center, double bandwidth) override;

    // ---- tuning
    void _update_carrierview(double carrier_offset_hz);
    Record on_carrier_view_callback(const std::string& command, const Record& data);
    bool on_carrier_center_on(double offset_hz);

    // ---- demodulator and bandwidths
    void _on_button_demodulator(QPushButton* instance);
    void _update_demodulator_buttons();
    bool _demodulator_change_needs_pause(const std::string& text) const;
    void _set_demodulator(const std::string& text);
    std::optional<int> _tone_offset_hz() const;
    std::array<int, 4> _bandwidths() const;
    void _update_bandwidth_button_texts();
    // The index picks a button of the row, 0 to 3; the arrays that go with it have four entries,
    // and their [] does no range check.
    void on_bandwidth(int index);
    void exchange_widget();
    void _create_carrier_widget(bool create);
    void _create_fm_widget(bool create);

    // ---- time, skips and loops
    void _on_time_skip(clickable_button::ClickableButton* instance, int seconds);
    void _on_time_scroll(int unit_seconds, int direction);
    void _setup_loop(std::optional<double> seconds);
    void _change_time(double seconds, const std::string& command = "change_date");
    // Goes out with report's default value, a null record, since the command carries no data.
    void _on_button_playpause() { report("play_pause"); }

    // ---- volume, highpass, settings group
    void _on_volume_change(double value);
    void _set_volume(double value);
    void _on_slider_output_highpass_change(double value);
    void _apply_output_highpass(double value);
    std::string agc_group() const;
    void _send_settings_group();
    void on_agc();

    // ---- diversity
    void on_diversity_balance(double value);
    void on_diversity_phase(double value);
    bool diversity_enabled() override { return _diversity_enabled; }
    void on_diversity_invert() override;
    void on_diversity_ab() override;
    void on_diversity_auto(bool restore = false) override;
    void on_diversity_null() override;
    void on_diversity_minimum_qrm(bool restore = false) override;
    void on_diversity_map(bool restore = false) override;
    void on_diversity_reset() override;
    void diversity_release_button(const std::string& button) override;
    void _on_diversity_balance_set(bool tuning = false);
    void on_diversity_send_property();
    void _update_diversity_phase_slider();
    void _update_diversity_balance_slider();
    bool _diversity_measurable(const std::string& button) const;
    void _update_diversity_buttons();
    void _start_diversity_measurement(const std::string& button, const std::string& command);
    void _restore_diversity_measurement(const std::string& button);

    // ---- noise blanker
    void _on_noise_blanker_sensitivity(double value);
    void _apply_noise_blanker(const std::map<std::string, Record>& settings_all);
    // The noise blanker dialog of the settings group that plays.
    void _on_button_noise_blanker();
    void _show_noise_blanker(bool clear_rate = true);
    void _on_noise_blanker_stale();
    static std::string format_event_rate(double events);

    // ---- eliminators, binaural, recorder
    bool _nce_available() const;
    bool nce_enabled() const;
    void _update_nce_buttons();
    void _on_button_nce(QPushButton* instance, bool down);
    // The neighbour eliminator dialog of a side ("left", "right") of the channel that plays.
    void _on_right_click_nce(const std::string& side);
    Record _set_eliminator();
    std::map<std::string, double> _raster_offsets_khz() const;
    // The neighbour eliminator dialog's settings of both sides.
    void _apply_nce_settings(const Record& settings);
    void _on_button_cochannel(bool down);
    void _set_cochannel_carrier(std::optional<double> carrier_hz);
    bool on_cochannel_carrier(double offset_hz);
    void _report_cochannel_carrier();
    // The co-channel dialog's settings.
    void _apply_cochannel_settings(const Record& settings);
    // The right click on CoChannel: the co-channel settings dialog of the channel.
    void on_cochannel_settings();
    bool binaural_enabled() const;
    void _update_binaural_buttons();
    void _on_button_binaural(QPushButton* instance);
    void _on_switch_recorder(bool recorder_on);

    // ---- fields
    std::optional<Date> _date;
    std::vector<QPushButton*> _demodulator_buttons;
    // The keys are plain pointers. When a button is deleted its entry has to go too, or a new
    // button at the same address would find the old group.
    std::map<QPushButton*, std::vector<std::string>> demodulators_of;  // a demodulator button's group
    std::vector<QPushButton*> _binaural_buttons;
    std::vector<clickable_button::ClickableButton*> _timeskip_buttons;
    std::optional<double> _norm_frequency_khz;
    double _carrier_offset_hz = 0;
    double _output_highpass = 100;
    std::optional<std::string> _demodulator;
    // Clock::now() when the recorder was switched on (monotonic seconds).
    std::optional<double> _recorder_start_date;
    Record _nce_settings;
    bool _eliminator_on_l = false;
    bool _eliminator_on_r = false;
    Record _cochannel_settings;
    std::optional<double> _cochannel_carrier_hz;
    std::optional<std::pair<double, double>> _cochannel_carrier_reported;
    std::optional<std::string> _binaural_mode;
    // Shared ownership: the entry lives on while the panel holds it, and a change made through
    // this pointer is seen by other holders.
    std::shared_ptr<player_controller::PlayerParameters::Entry> _player_parameters_frequency;
    std::optional<std::string> _frequency_resolution;
    bool _loop_enabled = false;
    std::optional<Date> _loop_endtime;
    std::optional<double> _loop_length;
    bool _muted = false;
    ostrelaRadio::ostrelaRadio* _radio = nullptr;
    Record _diversity_balance = 1.0;  // a ratio, "A" or "B"
    double _diversity_balance_stored = 1;
    double _diversity_balance_max = 2;
    double _diversity_phase = 0;
    // Keep this before w: members are initialised in the order of declaration, so the sizes are
    // ready if w is initialised from them.
    const player_widget_builder::LayoutValues layout_values;
    // Null while there is no such widget, as with fm_widget, so test before use. The field can
    // share its name with the namespace, since in front of :: the compiler looks for namespaces
    // and types.
    carrier_widget::CarrierViewWidget* carrier_widget = nullptr;
    std::string _analysis_name;
    bool _diversity_enabled = false;
    bool diversity_map_enabled = true;
    std::optional<std::string> _diversity_busy;
    rds_widget::RdsWidget* fm_widget = nullptr;
    player_controller::PanelCallback _callback_func;
    std::optional<std::array<QPushButton*, 3>> zoom_buttons;
    std::optional<std::array<QPushButton*, 4>> bandwidth_buttons;
    std::optional<std::array<int, 4>> bandwidth_buttons_bw;
    std::string broadcast_band = "MW";
    std::map<std::string, Record> _noise_blanker_settings;
    bool _noise_blanker_updating = false;
    ClockEvent _noise_blanker_stale;
    std::string _frequency_text;
    std::optional<Passband> _passband_hz_reported;

    // The widget tree.
    player_widget_builder::Widgets w;

protected:
    // Qt shows the filter an event before the watched object gets it. Returning true stops the
    // event there, so one that is not dealt with has to return false or go on to
    // QWidget::eventFilter.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Record report(const std::string& command, const Record& value = nullptr);
    void bind_rules();
};

}  // namespace player_widget
