#include "player/player_widget.h"

#include "analysis/diversity.h"
#include "base/helpers_bands.h"
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "player/dialog_agc.h"
#include "player/dialog_cochannel.h"
#include "player/dialog_neighbour_eliminator.h"
#include "player/dialog_noise_blanker.h"
#include "radio/audio_agc.h"
#include "radio/cochannel_eliminator.h"
#include "radio/demodulators.h"
#include "radio/neighbour_eliminator.h"
#include "radio/noise_blanker.h"
#include "runtime/record_codec.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace player_widget {

namespace {

using Rgba = std::array<double, 4>;
constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba ORANGE{1, 0.65, 0.2, 1};

void set_text_color(QLabel* label, const Rgba& c)
{
    label->setStyleSheet(QString::fromStdString(fmt::format("color: rgba({}, {}, {}, {});", int(c[0] * 255),
                                                            int(c[1] * 255), int(c[2] * 255), c[3])));
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Numbers in status texts: at most 6 significant digits, no trailing zeros.
std::string general(double v) { return fmt::format("{:g}", v); }

double number(const Record& r, double fallback)
{
    if (r.is_number())
        return r.get<double>();
    if (r.is_string()) {
        try {
            return std::stod(r.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

// A click toggles a checkable button; the panel sets the state itself.
template <typename Handler>
void on_click_keeping_state(QPushButton* button, Handler handler)
{
    QObject::connect(button, &QPushButton::clicked, button, [button, handler](bool checked) {
        {
            const QSignalBlocker blocker(button);
            button->setChecked(!checked);
        }
        handler();
    });
}

}  // namespace

const std::array<const char*, 2> PlayerWidget::WIDE_FM_BANDS{"FM", "OIRT"};
const std::array<int, 4> PlayerWidget::WIDE_FM_BANDWIDTHS{50000, 100000, 150000, 200000};
const std::vector<std::vector<std::string>> PlayerWidget::DEMODULATOR_BUTTONS{
    {"AM"}, {"SAM"}, {"FSAM"}, {"LSB", "USB", "DSB"}, {"FSK", "CW"}, {"FM"}};

PlayerWidget::PlayerWidget(QWidget* parent)
    : QWidget(parent), _nce_settings(neighbour_eliminator::sanitize(nullptr)),
      _cochannel_settings(cochannel_eliminator::DEFAULTS())
{
    for (auto& [group, settings] : noise_blanker::load_all(nullptr))
        _noise_blanker_settings[group] = settings;
    w = player_widget_builder::build(*this, layout_values);
    setObjectName(QStringLiteral("player_widget"));
    // the rules are applied: the digits report to the panel
    w.frequency_input->on_change = [this](double khz, bool by_wheel) { _on_frequency_input(khz, by_wheel); };
    w.frequency_input->installEventFilter(this);
    _apply_frequency_resolution();
    bind_rules();
    on_frequency_resolution_changed();
}

void PlayerWidget::bind_rules()
{
    const std::array<std::pair<QPushButton*, int>, 3> zooms{
        {{w.btn_zoom_1, 1}, {w.btn_zoom_2, 2}, {w.btn_zoom_4, 4}}};
    for (auto [button, zoom] : zooms)
        on_click_keeping_state(button, [this, button = button, zoom = zoom] { on_zoom(button, zoom); });
    const std::array<QPushButton*, 4> bws{w.btn_bw_0, w.btn_bw_1, w.btn_bw_2, w.btn_bw_3};
    for (int i = 0; i < 4; ++i)
        on_click_keeping_state(bws[std::size_t(i)], [this, i] { on_bandwidth(i); });
    connect(w.btn_playpause, &QPushButton::clicked, this, [this] { _on_button_playpause(); });
    connect(w.label_time_hour, &scrollable_label::ScrollableLabel::on_scroll, this,
            [this](int d) { _on_time_scroll(3600, d); });
    connect(w.label_time_minute, &scrollable_label::ScrollableLabel::on_scroll, this,
            [this](int d) { _on_time_scroll(60, d); });
    connect(w.label_time_second, &scrollable_label::ScrollableLabel::on_scroll, this,
            [this](int d) { _on_time_scroll(1, d); });
    const std::array<std::pair<clickable_button::ClickableButton*, int>, 6> skips{{{w.timeskip_n3, -30},
                                                                                    {w.timeskip_n2, -10},
                                                                                    {w.timeskip_n1, -5},
                                                                                    {w.timeskip_p1, 5},
                                                                                    {w.timeskip_p2, 10},
                                                                                    {w.timeskip_p3, 30}}};
    for (auto [button, seconds] : skips)
        connect(button, &QPushButton::pressed, this,
                [this, button = button, seconds = seconds] { _on_time_skip(button, seconds); });
    connect(w.btn_diversity_balance_ab, &QPushButton::clicked, this, [this] { on_diversity_ab(); });
    connect(w.btn_diversity_phase_inv, &QPushButton::clicked, this, [this] { on_diversity_invert(); });
    connect(w.btn_diversity_auto, &QPushButton::pressed, this,
            [this] { on_diversity_auto(w.btn_diversity_auto->mouse_button == "right"); });
    connect(w.btn_diversity_noise_cancelling, &QPushButton::pressed, this,
            [this] { on_diversity_minimum_qrm(w.btn_diversity_noise_cancelling->mouse_button == "right"); });
    connect(w.btn_diversity_map, &QPushButton::pressed, this,
            [this] { on_diversity_map(w.btn_diversity_map->mouse_button == "right"); });
    connect(w.btn_agc, &QPushButton::clicked, this, [this] { on_agc(); });
}

Record PlayerWidget::report(const std::string& command, const Record& value)
{
    return _callback_func(command, value);
}

bool PlayerWidget::eventFilter(QObject* watched, QEvent* event)
{
    // a double tap on the digits opens manual tuning instead of reaching them
    if (watched == w.frequency_input && event->type() == QEvent::MouseButtonDblClick && _callback_func) {
        report("manual_tuning");
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- set-up and start

void PlayerWidget::setup_player(player_controller::PanelCallback callback_func, ostrelaRadio::ostrelaRadio& radio)
{
    w.bandpass_widget->set_parent_callback(this);
    _callback_func = std::move(callback_func);
    _radio = &radio;
    _analysis_name.clear();
    connect(w.slider_volume, &gui::ValueSlider::value_changed, this,
                              [this](double v) { _on_volume_change(v); });
    w.slider_diversity_phase->setValue(int(_diversity_phase));
    connect(w.slider_diversity_phase, &QSlider::valueChanged, this,
                             [this](int v) { on_diversity_phase(v); });
    w.slider_diversity_balance->set_value(0);
    connect(w.slider_diversity_balance, &gui::ValueSlider::value_changed, this,
                               [this](double v) { on_diversity_balance(v); });
    on_diversity_balance_max_changed();
    _noise_blanker_settings.clear();
    for (auto& [group, settings] : noise_blanker::load_all(preferences::get_pref("player", "noise_blanker")))
        _noise_blanker_settings[group] = settings;
    _show_noise_blanker();
    connect(w.slider_noise_blanker, &gui::ValueSlider::value_changed, this,
                          [this](double v) { _on_noise_blanker_sensitivity(v); });
    connect(w.switch_recorder, &QPushButton::toggled, this, [this](bool on) { _on_switch_recorder(on); });
    connect(w.btn_noise_blanker, &QPushButton::clicked, this, [this] { _on_button_noise_blanker(); });
    connect(w.btn_nce_l, &QPushButton::toggled, this, [this](bool down) { _on_button_nce(w.btn_nce_l, down); });
    connect(w.btn_nce_r, &QPushButton::toggled, this, [this](bool down) { _on_button_nce(w.btn_nce_r, down); });
    connect(w.btn_nce_l, &clickable_toggle_button::ClickableToggleButton::on_right_click, this,
            [this] { _on_right_click_nce("left"); });
    connect(w.btn_nce_r, &clickable_toggle_button::ClickableToggleButton::on_right_click, this,
            [this] { _on_right_click_nce("right"); });
    connect(w.btn_cochannel, &QPushButton::toggled, this, [this](bool down) { _on_button_cochannel(down); });
    connect(w.btn_cochannel, &clickable_toggle_button::ClickableToggleButton::on_right_click, this,
            [this] { on_cochannel_settings(); });
    w.slider_output_highpass->setValue(int(_output_highpass));
    connect(w.slider_output_highpass, &QSlider::valueChanged, this,
            [this](int v) { _on_slider_output_highpass_change(v); });
    _timeskip_buttons = {w.timeskip_n3, w.timeskip_n2, w.timeskip_n1, w.timeskip_p1, w.timeskip_p2, w.timeskip_p3};
    zoom_buttons = {w.btn_zoom_1, w.btn_zoom_2, w.btn_zoom_4};
    w.btn_zoom_1->setChecked(true);
    bandwidth_buttons = {w.btn_bw_0, w.btn_bw_1, w.btn_bw_2, w.btn_bw_3};

    const auto& offered = radio.get_demodulator_list();
    _demodulator = offered.front();
    bandwidth_buttons_bw = _bandwidths();
    for (const auto& group : DEMODULATOR_BUTTONS) {
        std::vector<std::string> names;
        for (const auto& name : group)
            if (std::find(offered.begin(), offered.end(), name) != offered.end())
                names.push_back(name);
        if (names.empty())
            continue;
        auto* button = new QPushButton;
        button->setCheckable(true);
        demodulators_of[button] = names;
        on_click_keeping_state(button, [this, button] { _on_button_demodulator(button); });
        _demodulator_buttons.push_back(button);
        w.demodulator_box->addWidget(button, 1);
    }
    _update_demodulator_buttons();

    const auto& modes = radio.get_binaural_modes();
    _binaural_mode = modes.front();
    for (const auto& mode : modes) {
        auto* button = new QPushButton(qs(mode));
        button->setCheckable(true);
        on_click_keeping_state(button, [this, button] { _on_button_binaural(button); });
        _binaural_buttons.push_back(button);
        w.binaural_button_box->addWidget(button, 1);
    }
    _binaural_buttons.front()->setChecked(true);
}

void PlayerWidget::start_widget(std::optional<Date> date)
{
    _date = date;
    set_property("volume", preferences::get_pref("player", "volume"));
    set_property("highpass", preferences::get_pref("player", "highpass"));
    set_property("demodulator", preferences::get_pref("player", "demodulator"));
}

void PlayerWidget::set_broadcast_band(const std::string& band)
{
    const bool changed = band != broadcast_band;
    broadcast_band = band;
    if (changed)
        _send_settings_group();
    if (band.empty() || !changed)
        return;
    if (band == "FM" || band == "NOAA" || band == "OIRT")
        _set_demodulator("FM");
    else if (_demodulator == "FM")
        _set_demodulator("SAM");
}

void PlayerWidget::set_property(const std::string& property_name, const Record& value, const Record& value2)
{
    if (property_name == "volume") {
        const double v = number(value, 0);
        w.slider_volume->set_value(_muted ? 0 : v);
        _set_volume(v);
    } else if (property_name == "highpass") {
        const double v = number(value, _output_highpass);
        w.slider_output_highpass->setValue(int(std::lround(v)));
        _apply_output_highpass(v);
    } else if (property_name == "demodulator") {
        _set_demodulator(value.is_string() ? value.get<std::string>() : value.dump());
    } else if (property_name == "recorder") {
        // the recorder stopped by itself: the switch follows without asking it
        const QSignalBlocker quiet(w.switch_recorder);
        w.switch_recorder->setChecked(value.is_boolean() && value.get<bool>());
        if (!w.switch_recorder->isChecked())
            w.label_recorder->clear();
    } else if (property_name == "phasing") {
        _diversity_phase = number(value, 0);
        _update_diversity_phase_slider();
        _diversity_balance = value2;
        if (value2.is_number())
            _diversity_balance_stored = value2.get<double>();
        _update_diversity_balance_slider();
        _on_diversity_balance_set();
    }
}

// ---- frequency, passband and zoom

void PlayerWidget::set_frequency_range(std::optional<std::pair<double, double>> range, bool editable)
{
    w.frequency_input->set_range(range ? std::optional(range->first) : std::nullopt,
                                 range ? std::optional(range->second) : std::nullopt, editable);
}

void PlayerWidget::_on_frequency_input(double frequency_khz, bool by_wheel)
{
    // whole kHz travel as whole numbers
    const bool whole = frequency_khz == std::nearbyint(frequency_khz) && std::abs(frequency_khz) < 9.0e15;
    report(by_wheel ? "tune_frequency_by_wheel" : "tune_frequency",
           whole ? Record(std::int64_t(frequency_khz)) : Record(frequency_khz));
}

void PlayerWidget::on_frequency_resolution_changed()
{
    const Record resolution = preferences::get_pref("player", "frequency_resolution");
    _frequency_resolution = resolution.is_string() ? resolution.get<std::string>() : resolution.dump();
    _apply_frequency_resolution();
    set_frequency();
}

void PlayerWidget::_apply_frequency_resolution()
{
    w.frequency_input->set_decimals(frequency_input::decimals_for_resolution(_frequency_resolution.value_or("")));
}

void PlayerWidget::on_zoom(QPushButton* instance, int zoom)
{
    for (QPushButton* b : *zoom_buttons)
        b->setChecked(b == instance);
    w.bandpass_widget->on_zoom(zoom);
    if (_radio)
        _radio->set_fft_zoom(zoom);
}

double PlayerWidget::_bandpass_middle_hz() const
{
    return demodulators::get(_demodulator.value_or("")).tone_offset ? _carrier_offset_hz : 0.0;
}

bool PlayerWidget::on_bandpass_center_on(double offset_hz)
{
    if (!_norm_frequency_khz)
        return false;
    return w.frequency_input->tune((*_norm_frequency_khz * 1000 + _bandpass_middle_hz() + offset_hz) / 1000);
}

Passband PlayerWidget::get_passband_hz() const
{
    const double center = _bandpass_middle_hz() + w.bandpass_widget->get_bandpass_center_hz();
    const double half = w.bandpass_widget->get_bandpass_width_hz() / 2;
    return {center - half, center + half};
}

void PlayerWidget::_report_passband()
{
    if (!_callback_func)
        return;
    const Passband passband = get_passband_hz();
    if (passband == _passband_hz_reported)
        return;
    _passband_hz_reported = passband;
    report("property-passband", Record::array({passband.first, passband.second}));
}

void PlayerWidget::on_bandpass(double center, double bandwidth)
{
    for (std::size_t i = 0; i < 4 && bandwidth_buttons && bandwidth_buttons_bw; ++i)
        (*bandwidth_buttons)[i]->setChecked(
            demodulators::button_passband(_demodulator.value_or(""), (*bandwidth_buttons_bw)[i]) ==
            demodulators::Passband(center, bandwidth));
    _report_passband();
}

// ---- tuning and per-frequency parameters

void PlayerWidget::set_frequency(std::optional<double> norm_frequency_khz, std::optional<double> carrier_offset_hz,
                                 bool pll_locked)
{
    if (norm_frequency_khz && norm_frequency_khz != _norm_frequency_khz) {
        _update_carrierview(0);
        _diversity_balance_stored = 1;
        _norm_frequency_khz = norm_frequency_khz;
        carrier_offset_hz = 0.0;
    }
    if (!_norm_frequency_khz)
        return;
    const double norm = *_norm_frequency_khz;
    if (_demodulator == "AM" || _demodulator == "FM") {
        _carrier_offset_hz = 0;
        _update_carrierview(0);
        _frequency_text = _demodulator == "AM" ? fmt::format("{} kHz", norm) : fmt::format("{:.3f} MHz", norm / 1000);
        w.frequency_input->set_frequency(norm);
        w.label_lock_mark->set_markup(QString());
    } else {
        if (carrier_offset_hz)
            _carrier_offset_hz = *carrier_offset_hz;
        _update_carrierview(_carrier_offset_hz);
        const double actual_khz = (norm * 1000 + _carrier_offset_hz) / 1000;
        const std::string resolution = _frequency_resolution.value_or("");
        const int decimals = resolution == "0.001" ? 6 : resolution == "0.1" ? 4 : 3;
        _frequency_text = fmt::format("{:.{}f} kHz", actual_khz, decimals);
        w.frequency_input->set_frequency(actual_khz);
        w.label_lock_mark->set_markup(_demodulator == "SAM" && pll_locked ? QStringLiteral("PLL lock") : QString());
    }
    _report_passband();
}

void PlayerWidget::_update_carrierview(double carrier_offset_hz)
{
    if (carrier_widget)
        carrier_widget->set_carrier_offset(carrier_offset_hz);
}

void PlayerWidget::set_fsam_offset(double offset_hz)
{
    _carrier_offset_hz = offset_hz;
    if (_radio)
        _radio->set_carrier_offset(offset_hz);
    set_frequency(std::nullopt, offset_hz, false);
    // under AM and FM the offset shown is a forced 0, not the channel's
    if (_norm_frequency_khz && _demodulator != "AM" && _demodulator != "FM")
        report("property-fsam-offset", Record::array({*_norm_frequency_khz, _carrier_offset_hz}));
}

void PlayerWidget::set_player_parameters(std::shared_ptr<player_controller::PlayerParameters::Entry> entry)
{
    if (!entry)
        return;
    _player_parameters_frequency = entry;
    auto& p = *entry;
    for (const char* key : {"nce_left", "nce_right"})
        if (!p.contains(key))
            p[key] = false;
    _eliminator_on_l = p["nce_left"].is_boolean() && p["nce_left"].get<bool>();
    _eliminator_on_r = p["nce_right"].is_boolean() && p["nce_right"].get<bool>();
    {
        const QSignalBlocker left(w.btn_nce_l), right(w.btn_nce_r);
        w.btn_nce_l->setChecked(_eliminator_on_l);
        w.btn_nce_r->setChecked(_eliminator_on_r);
    }
    const auto stored = p.find(neighbour_eliminator::PARAMETER_KEY);
    _nce_settings = neighbour_eliminator::sanitize(stored == p.end() ? Record() : *stored);
    if (_norm_frequency_khz)
        dialog_neighbour_eliminator::settings_changed(*_norm_frequency_khz, _nce_settings, _raster_offsets_khz());
    _set_eliminator();
    if (!p.contains("cochannel"))
        p["cochannel"] = false;
    const bool cochannel = p["cochannel"].is_boolean() ? p["cochannel"].get<bool>() : !p["cochannel"].is_null();
    {
        const QSignalBlocker blocker(w.btn_cochannel);
        w.btn_cochannel->setChecked(cochannel);
    }
    _set_cochannel_carrier(std::nullopt);
    if (_radio)
        _radio->set_cochannel_eliminator(cochannel);
    if (carrier_widget)
        carrier_widget->reset();
    _report_cochannel_carrier();
}

Record PlayerWidget::on_carrier_view_callback(const std::string& command, const Record& data)
{
    if (command == "fsam_offset") {
        set_fsam_offset(data.get<double>());
        return nullptr;
    }
    if (command == "center_on")
        return on_carrier_center_on(data.get<double>());
    if (command == "cochannel_carrier")
        return on_cochannel_carrier(data.get<double>());
    return nullptr;
}

bool PlayerWidget::on_carrier_center_on(double offset_hz)
{
    if (!_norm_frequency_khz)
        return false;
    return w.frequency_input->tune((*_norm_frequency_khz * 1000 + offset_hz) / 1000);
}

void PlayerWidget::radio_fft_data(const std::vector<spectrum_display::BlockSpectrum>& frames)
{
    w.bandpass_widget->fftdata(frames);
}

void PlayerWidget::radio_carrier_data(const Record& fft_resolution, const Record& carrier_data,
                                      const Record& suppressed_hz)
{
    if (!carrier_widget)
        return;
    std::vector<double> levels;
    if (carrier_data.is_object()) {
        // the analyzer's spectrum comes as one array of doubles
        try {
            levels = record_codec::decode_array<double>(carrier_data);
        } catch (const std::runtime_error&) {
            levels.clear();
        }
    } else if (carrier_data.is_array()) {
        levels.reserve(carrier_data.size());
        for (const auto& v : carrier_data)
            levels.push_back(v.is_number() ? v.get<double>() : std::nan(""));
    }
    carrier_widget->carrier_data(fft_resolution.is_number() ? fft_resolution.get<int>() : carrier_widget->fft_resolution,
                                 levels);
    carrier_widget->set_suppressed_carrier(suppressed_hz.is_number() ? std::optional(suppressed_hz.get<double>())
                                                                     : std::nullopt);
    _report_cochannel_carrier();
}

bool PlayerWidget::carrier_display_shown(bool tablet)
{
    if (!carrier_widget)
        return false;
    return tablet || (carrier_widget->isVisible() && !(window()->windowState() & Qt::WindowMinimized));
}

// ---- demodulator and bandwidths

void PlayerWidget::_on_button_demodulator(QPushButton* instance)
{
    const auto& group = demodulators_of.at(instance);
    auto it = std::find(group.begin(), group.end(), _demodulator.value_or(""));
    const std::string next = it == group.end() || std::next(it) == group.end() ? group.front() : *std::next(it);
    _set_demodulator(it == group.end() ? group.front() : next);
}

void PlayerWidget::_update_demodulator_buttons()
{
    for (QPushButton* b : _demodulator_buttons) {
        const auto& group = demodulators_of.at(b);
        const bool down = std::find(group.begin(), group.end(), _demodulator.value_or("")) != group.end();
        b->setChecked(down);
        b->setText(qs(down ? *_demodulator : group.front()));
    }
}

bool PlayerWidget::_demodulator_change_needs_pause(const std::string& text) const
{
    return text != _demodulator && _radio && (_radio->is_radio_playing() || _radio->is_start_pending());
}

void PlayerWidget::_set_demodulator(const std::string& text)
{
    const bool pause = _demodulator_change_needs_pause(text);
    if (pause)
        report("halt_for_change");
    preferences::set_pref("player", "demodulator", text);
    if (_callback_func)
        report("property-demodulator", text);
    if (_demodulator == "SAM" && text == "FSAM" && _norm_frequency_khz && _callback_func)
        report("property-fsam-offset", Record::array({*_norm_frequency_khz, _carrier_offset_hz}));
    _demodulator = text;
    exchange_widget();
    w.label_lock_mark->set_markup(QString());
    _update_demodulator_buttons();
    bandwidth_buttons_bw = _bandwidths();
    _send_settings_group();
    const std::optional<int> tone = _tone_offset_hz();
    if (_radio) {
        _radio->set_tone_offset(tone.value_or(0));
        _radio->set_demodulator(text);
    }
    w.bandpass_widget->set_demodulator(text, tone);
    if (carrier_widget)
        carrier_widget->set_demodulator(text);
    set_frequency(std::nullopt, _carrier_offset_hz);
    if (_radio)
        _radio->set_carrier_offset(_carrier_offset_hz);
    _update_diversity_buttons();
    _update_nce_buttons();
    _update_binaural_buttons();
    if (pause)
        report("resume_after_change");
    _update_bandwidth_button_texts();
}

std::optional<int> PlayerWidget::_tone_offset_hz() const
{
    return demodulators::tone_offset_hz(_demodulator.value_or(""));
}

void PlayerWidget::on_tone_offsets_changed()
{
    if (!_radio)
        return;
    const std::optional<int> tone = _tone_offset_hz();
    _radio->set_tone_offset(tone.value_or(0));
    w.bandpass_widget->set_tone_offset(tone);
}

std::array<int, 4> PlayerWidget::_bandwidths() const
{
    if (_demodulator == "FM" && std::find(WIDE_FM_BANDS.begin(), WIDE_FM_BANDS.end(), broadcast_band) != WIDE_FM_BANDS.end())
        return WIDE_FM_BANDWIDTHS;
    const auto& b = demodulators::get(_demodulator.value_or("")).bandwidths;
    return {b.at(0), b.at(1), b.at(2), b.at(3)};
}

void PlayerWidget::_update_bandwidth_button_texts()
{
    for (std::size_t i = 0; i < 4; ++i) {
        const int bw = (*bandwidth_buttons_bw)[i];
        const std::string text = bw < 10000 || bw % 1000 != 0 ? fmt::format("[{:.1f}]", bw / 1000.0)
                                                               : fmt::format("[{}]", bw / 1000);
        (*bandwidth_buttons)[i]->setText(qs(text));
    }
}

void PlayerWidget::on_bandwidth(int index)
{
    w.bandpass_widget->on_bandwidth((*bandwidth_buttons_bw)[std::size_t(index)]);
}

void PlayerWidget::exchange_widget()
{
    const bool rds = _demodulator == "FM" &&
                     std::find(WIDE_FM_BANDS.begin(), WIDE_FM_BANDS.end(), broadcast_band) != WIDE_FM_BANDS.end();
    if (rds) {
        if (carrier_widget)
            _create_carrier_widget(false);
        if (!fm_widget)
            _create_fm_widget(true);
    } else {
        if (fm_widget)
            _create_fm_widget(false);
        if (!carrier_widget)
            _create_carrier_widget(true);
    }
}

void PlayerWidget::_create_carrier_widget(bool create)
{
    if (create) {
        carrier_widget = new carrier_widget::CarrierViewWidget;
        w.carrier_widget_container_layout->addWidget(carrier_widget);
        carrier_widget->set_callback(
            [this](const std::string& command, const Record& data) { return on_carrier_view_callback(command, data); });
    } else {
        delete carrier_widget;
        carrier_widget = nullptr;
    }
}

void PlayerWidget::_create_fm_widget(bool create)
{
    if (create) {
        fm_widget = new rds_widget::RdsWidget;
        w.carrier_widget_container_layout->addWidget(fm_widget);
    } else {
        delete fm_widget;
        fm_widget = nullptr;
    }
}

void PlayerWidget::on_rds(const Record& rds)
{
    if (!fm_widget)
        return;
    auto text = [&rds](const char* key) {
        const auto it = rds.find(key);
        return it == rds.end() || it->is_null() ? std::string() : it->is_string() ? it->get<std::string>() : it->dump();
    };
    fm_widget->set_data(text("pi"), text("program_service_name"), text("radiotext"),
                        100 - number(rds.value("error_rate", Record(0)), 0));
}

// ---- time, skips and loops

void PlayerWidget::radio_date_data(Date date, bool manual_mode)
{
    _date = date;
    if (manual_mode)
        _setup_loop(std::nullopt);
    if (_loop_enabled && _loop_endtime && date >= *_loop_endtime) {
        _change_time(-*_loop_length, "loop_date");
        return;
    }
    const std::string clock = helpers::date_to_time(date);  // "hh:mm:ss"
    auto digits = [](const std::string& d) { return gui::markup_to_html(qs("[size=24dp]" + d)); };
    w.label_time_hour->setText(digits(clock.substr(0, 2)));
    w.label_time_sep1->setText(digits(":"));
    w.label_time_minute->setText(digits(clock.substr(3, 2)));
    w.label_time_sep2->setText(digits(":"));
    w.label_time_second->setText(digits(clock.substr(6, 2)));
    if (w.switch_recorder->isChecked() && _recorder_start_date) {
        const double elapsed = Clock::instance().now() - *_recorder_start_date;
        const long long s = (long long)std::floor(elapsed) % 86400;
        w.label_recorder->setText(qs(fmt::format("{}:{:02d}", s / 60, s % 60)));
    } else {
        w.label_recorder->clear();
    }
}

void PlayerWidget::_change_time(double seconds, const std::string& command)
{
    if (!_date)
        return;
    const Date moved = *_date + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
    report(command, record_codec::encode_time(moved));
    _date = moved;
}

void PlayerWidget::_on_time_skip(clickable_button::ClickableButton* instance, int seconds)
{
    if (!_date)
        return;
    if (instance->mouse_button == "left") {
        _setup_loop(std::nullopt);
        _change_time(seconds);
        return;
    }
    if (instance->is_state_down()) {
        _setup_loop(std::nullopt);
        return;
    }
    for (auto* b : _timeskip_buttons)
        b->set_state_down(b == instance);
    _setup_loop(seconds);
    if (seconds < 0)
        _change_time(seconds, "loop_start_date");
}

void PlayerWidget::_setup_loop(std::optional<double> seconds)
{
    if (!seconds) {
        _loop_enabled = false;
        for (auto* b : _timeskip_buttons)
            b->set_state_down(false);
        return;
    }
    _loop_endtime = _date;
    if (_loop_endtime && *seconds > 0)
        *_loop_endtime += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(*seconds));
    _loop_length = std::fabs(*seconds);
    _loop_enabled = true;
}

void PlayerWidget::_on_time_scroll(int unit_seconds, int direction)
{
    if (!_date)
        return;
    _setup_loop(std::nullopt);
    _change_time(double(unit_seconds) * direction);
}

// ---- volume, highpass and settings group

void PlayerWidget::_on_volume_change(double value)
{
    if (_muted && value == 0)
        return;
    preferences::set_pref("player", "volume", value);
    _muted = false;
    _set_volume(value);
}

void PlayerWidget::_set_volume(double value)
{
    if (_radio)
        _radio->set_volume(_muted ? 0.0 : value / (8 - 7 * value));
}

void PlayerWidget::on_mute()
{
    const double v = number(preferences::get_pref("player", "volume"), 0.5);
    _muted = !_muted;
    w.slider_volume->set_value(_muted ? 0 : v);
    _set_volume(v);
}

void PlayerWidget::_on_slider_output_highpass_change(double value)
{
    preferences::set_pref("player", "highpass", value);
    _apply_output_highpass(value);
}

void PlayerWidget::_apply_output_highpass(double value)
{
    _output_highpass = value;
    w.label_highpass_value->setText(qs(fmt::format("{} Hz", value)));
    if (_radio)
        _radio->set_output_highpass(value);
}

std::string PlayerWidget::agc_group() const
{
    const bool wide = std::find(WIDE_FM_BANDS.begin(), WIDE_FM_BANDS.end(), broadcast_band) != WIDE_FM_BANDS.end();
    return audio_agc::group_of(_demodulator, wide);
}

void PlayerWidget::_send_settings_group()
{
    if (!_radio)
        return;
    const std::string group = agc_group();
    _radio->set_agc_group(group);
    _radio->set_noise_blanker_group(group);
    _radio->set_aux_output_group(group);
    _show_noise_blanker();
    dialog_noise_blanker::settings_changed(_noise_blanker_settings, group);
}

void PlayerWidget::on_agc()
{
    if (!_radio)
        return;
    dialog_agc::show_dialog(agc_group(), [radio = _radio](const audio_agc::Record& settings) { radio->set_agc(settings); });
}

// ---- diversity

void PlayerWidget::enable_diversity(bool enable, bool diversity_map)
{
    _diversity_enabled = enable;
    diversity_map_enabled = diversity_map;
    for (QWidget* c : std::initializer_list<QWidget*>{w.slider_diversity_balance, w.slider_diversity_phase,
                                                      w.btn_diversity_phase_inv, w.btn_diversity_balance_ab})
        c->setEnabled(enable);
    if (!enable) {
        w.slider_diversity_balance->set_value(0);
        w.slider_diversity_phase->setValue(0);
    }
    _update_diversity_buttons();
}

void PlayerWidget::on_diversity_balance_max_changed()
{
    _diversity_balance_max = diversity::balance_reach();
    w.slider_diversity_balance->set_range(-_diversity_balance_max, _diversity_balance_max);
}

void PlayerWidget::on_diversity_balance(double value)
{
    const double m = _diversity_balance_max;
    if (value == -m)
        _diversity_balance = "A";
    else if (value == m)
        _diversity_balance = "B";
    else
        _diversity_balance = value >= 0 ? value + 1 : value - 1;
    _on_diversity_balance_set(true);
    on_diversity_send_property();
}

void PlayerWidget::on_diversity_phase(double value)
{
    _diversity_phase = std::trunc(value);
    _on_diversity_balance_set(true);
    on_diversity_send_property();
}

void PlayerWidget::on_diversity_invert()
{
    _diversity_phase = diversity::inverted_phase(_diversity_phase);
    _update_diversity_phase_slider();
    _on_diversity_balance_set();
    on_diversity_send_property();
}

void PlayerWidget::on_diversity_ab()
{
    if (_diversity_balance == "A") {
        _diversity_balance = _diversity_balance_stored;
    } else if (_diversity_balance == "B") {
        _diversity_balance = "A";
    } else {
        _diversity_balance_stored = number(_diversity_balance, 1);
        _diversity_balance = "B";
    }
    _update_diversity_balance_slider();
    _on_diversity_balance_set();
    on_diversity_send_property();
}

void PlayerWidget::on_diversity_reset()
{
    set_property("phasing", 0, 1.0);
    on_diversity_send_property();
}

void PlayerWidget::_on_diversity_balance_set(bool tuning)
{
    const auto [gain_a, gain_b] = diversity::channel_gains(_diversity_balance);
    if (_radio)
        _radio->set_phasing(_diversity_phase, gain_a, gain_b);
    report("diversity-applied", Record::array({_diversity_phase, _diversity_balance, tuning}));
}

void PlayerWidget::on_diversity_send_property()
{
    Record balance = _diversity_balance;
    if (balance.is_number())
        balance = std::nearbyint(balance.get<double>() * 100) / 100;
    report("property-phasing",
           Record::array({_norm_frequency_khz ? Record(*_norm_frequency_khz) : Record(), _diversity_phase, balance}));
}

void PlayerWidget::_update_diversity_phase_slider()
{
    const QSignalBlocker blocker(w.slider_diversity_phase);
    w.slider_diversity_phase->setValue(int(std::trunc(_diversity_phase)));
}

void PlayerWidget::_update_diversity_balance_slider()
{
    const double m = _diversity_balance_max;
    double position = 0;
    if (_diversity_balance == "A") {
        position = -m;
    } else if (_diversity_balance == "B") {
        position = m;
    } else {
        const double b = number(_diversity_balance, 1);
        position = b >= 1 ? b - 1 : b <= -1 ? b + 1 : b;
        position = std::clamp(position, -m, m);
    }
    const QSignalBlocker blocker(w.slider_diversity_balance);
    w.slider_diversity_balance->set_value(position);
}

bool PlayerWidget::_diversity_measurable(const std::string& button) const
{
    return _diversity_enabled && !_diversity_busy && (button != "MAP" || diversity_map_enabled);
}

void PlayerWidget::_update_diversity_buttons()
{
    w.btn_diversity_auto->setEnabled(_diversity_measurable("AUTO"));
    w.btn_diversity_noise_cancelling->setEnabled(_diversity_measurable("NC"));
    w.btn_diversity_map->setEnabled(_diversity_measurable("MAP"));
}

namespace {
clickable_button::ClickableButton* diversity_button(const player_widget_builder::Widgets& w, const std::string& name)
{
    return name == "AUTO" ? w.btn_diversity_auto : name == "NC" ? w.btn_diversity_noise_cancelling : w.btn_diversity_map;
}
}  // namespace

void PlayerWidget::_start_diversity_measurement(const std::string& button, const std::string& command)
{
    if (!_norm_frequency_khz || !_date || !_diversity_measurable(button))
        return;
    _diversity_busy = button;
    _update_diversity_buttons();
    diversity_button(w, button)->set_state_down(true, true);
    report(command, Record::array({*_norm_frequency_khz, record_codec::encode_time(*_date)}));
}

void PlayerWidget::_restore_diversity_measurement(const std::string& button)
{
    if (!_norm_frequency_khz || !_diversity_measurable(button))
        return;
    report("command-diversity-restore", Record::array({button, *_norm_frequency_khz}));
}

void PlayerWidget::on_diversity_auto(bool restore)
{
    if (restore)
        _restore_diversity_measurement("AUTO");
    else
        _start_diversity_measurement("AUTO", "command-diversity-auto");
}

void PlayerWidget::on_diversity_null() { _start_diversity_measurement("AUTO", "command-diversity-null"); }

void PlayerWidget::on_diversity_minimum_qrm(bool restore)
{
    if (restore)
        _restore_diversity_measurement("NC");
    else
        _start_diversity_measurement("NC", "command-diversity-qrm");
}

void PlayerWidget::on_diversity_map(bool restore)
{
    if (restore)
        _restore_diversity_measurement("MAP");
    else
        _start_diversity_measurement("MAP", "command-diversity-map");
}

void PlayerWidget::diversity_release_button(const std::string& button)
{
    if (button != "ALL" && button != _diversity_busy)
        return;
    for (const char* name : {"AUTO", "NC", "MAP"})
        diversity_button(w, name)->set_state_down(false);
    _diversity_busy.reset();
    _update_diversity_buttons();
}

// ---- noise blanker

void PlayerWidget::_show_noise_blanker(bool clear_rate)
{
    const Record& settings = _noise_blanker_settings.at(agc_group());
    _noise_blanker_updating = true;
    try {
        w.slider_noise_blanker->set_value(number(settings.at("sensitivity"), 0.5));
    } catch (...) {
        _noise_blanker_updating = false;
        throw;
    }
    _noise_blanker_updating = false;
    const bool enabled = settings.at("enabled").get<bool>();
    w.slider_noise_blanker->setEnabled(enabled);
    if (!enabled) {
        w.label_noise_blanker->setText(QStringLiteral("OFF"));
        set_text_color(w.label_noise_blanker, WHITE);
    } else if (clear_rate) {
        _on_noise_blanker_stale();
    }
}

void PlayerWidget::_on_noise_blanker_sensitivity(double value)
{
    if (_noise_blanker_updating)
        return;
    _noise_blanker_settings.at(agc_group())["sensitivity"] = value;
    _apply_noise_blanker(_noise_blanker_settings);
    dialog_noise_blanker::settings_changed(_noise_blanker_settings, agc_group());
}

void PlayerWidget::_on_button_noise_blanker()
{
    dialog_noise_blanker::show_dialog(agc_group(), _noise_blanker_settings,
                                      [panel = QPointer(this)](const noise_blanker::SettingsAll& settings_all) {
                                          if (panel)
                                              panel->_apply_noise_blanker(settings_all);
                                      });
}

void PlayerWidget::_apply_noise_blanker(const std::map<std::string, Record>& settings_all)
{
    const bool was_enabled = _noise_blanker_settings.at(agc_group()).at("enabled").get<bool>();
    Record given = Record::object();
    for (const auto& [group, settings] : settings_all)
        given[group] = settings;
    _noise_blanker_settings.clear();
    for (auto& [group, settings] : noise_blanker::load_all(given))
        _noise_blanker_settings[group] = settings;
    preferences::set_pref("player", "noise_blanker", noise_blanker::to_store(_noise_blanker_settings));
    if (_radio) {
        Record all = Record::object();
        for (const auto& [group, settings] : _noise_blanker_settings)
            all[group] = settings;
        _radio->set_noise_blanker(all);
    }
    _show_noise_blanker(_noise_blanker_settings.at(agc_group()).at("enabled").get<bool>() != was_enabled);
}

void PlayerWidget::on_noise_blanker_report(const Record& report)
{
    if (!_noise_blanker_settings.at(agc_group()).at("enabled").get<bool>())
        return;
    const double events = number(report.at(0), 0);
    const double backoff = number(report.at(2), 0);
    w.label_noise_blanker->setText(qs(format_event_rate(events)));
    set_text_color(w.label_noise_blanker, backoff > 0 ? ORANGE : WHITE);
    dialog_noise_blanker::show_report(noise_blanker::Report{events, number(report.at(1), 0), backoff});
    _noise_blanker_stale.cancel();
    _noise_blanker_stale = Clock::instance().schedule_once([this](double) { _on_noise_blanker_stale(); }, 2.5, this);
}

void PlayerWidget::_on_noise_blanker_stale()
{
    _noise_blanker_stale.cancel();
    if (_noise_blanker_settings.at(agc_group()).at("enabled").get<bool>()) {
        w.label_noise_blanker->setText(QStringLiteral("-"));
        set_text_color(w.label_noise_blanker, WHITE);
        dialog_noise_blanker::show_report(std::nullopt);
    }
}

std::string PlayerWidget::format_event_rate(double events)
{
    if (events < 0.05)
        return "0/s";
    if (events < 10)
        return fmt::format("{:.1f}/s", events);
    if (events < 1000)
        return fmt::format("{:.0f}/s", events);
    return fmt::format("{:.1f}k/s", events / 1000);
}

// ---- eliminators

bool PlayerWidget::_nce_available() const
{
    return _norm_frequency_khz && *_norm_frequency_khz != 0 && _analysis_name != "analysis_1k";
}

bool PlayerWidget::nce_enabled() const { return demodulators::get(_demodulator.value_or("")).neighbour_eliminator; }

void PlayerWidget::_update_nce_buttons()
{
    const bool enabled = nce_enabled();
    w.btn_nce_l->setEnabled(enabled);
    w.btn_nce_r->setEnabled(enabled);
    if (!enabled)
        dialog_neighbour_eliminator::close();
}

void PlayerWidget::_on_right_click_nce(const std::string& side)
{
    if (!nce_enabled() || !_nce_available())
        return;
    dialog_neighbour_eliminator::show_dialog(side, *_norm_frequency_khz, _nce_settings, _raster_offsets_khz(),
                                             [panel = QPointer(this)](const Record& settings) {
                                                 if (panel)
                                                     panel->_apply_nce_settings(settings);
                                             });
}

void PlayerWidget::_on_button_nce(QPushButton* instance, bool down)
{
    if (!_nce_available()) {
        w.btn_nce_l->setChecked(false);
        w.btn_nce_r->setChecked(false);
        return;
    }
    (instance == w.btn_nce_l ? _eliminator_on_l : _eliminator_on_r) = down;
    const Record list = _set_eliminator();
    if (list.empty()) {
        report("status_bar", nullptr);
        return;
    }
    std::string frequencies;
    for (const auto& entry : list)
        frequencies += (frequencies.empty() ? "" : " and ") +
                       general(*_norm_frequency_khz + entry.at(0).get<double>() / 1000);
    report("status_bar", "Neighbour ch. elimination: " + frequencies + " kHz");
}

std::map<std::string, double> PlayerWidget::_raster_offsets_khz() const
{
    const double norm = _norm_frequency_khz.value_or(0);
    const auto [below, above] = helpers::get_neighbouring_frequencies(_analysis_name, norm);
    return {{"left", double(below) - norm}, {"right", double(above) - norm}};
}

Record PlayerWidget::_set_eliminator()
{
    Record list = Record::array();
    if (_eliminator_on_l || _eliminator_on_r) {
        const auto raster = _raster_offsets_khz();
        for (const char* side : neighbour_eliminator::SIDES)
            if (std::string(side) == "left" ? _eliminator_on_l : _eliminator_on_r)
                list.push_back(neighbour_eliminator::spec(_nce_settings[side], raster.at(side)));
    }
    if (_radio)
        _radio->set_eliminator(list);
    if (_player_parameters_frequency) {
        (*_player_parameters_frequency)["nce_left"] = _eliminator_on_l;
        (*_player_parameters_frequency)["nce_right"] = _eliminator_on_r;
    }
    return list;
}

void PlayerWidget::_apply_nce_settings(const Record& settings)
{
    _nce_settings = neighbour_eliminator::sanitize(settings);
    if (_player_parameters_frequency) {
        const auto stored = neighbour_eliminator::stored_form(_nce_settings);
        if (stored)
            (*_player_parameters_frequency)[neighbour_eliminator::PARAMETER_KEY] = *stored;
        else
            _player_parameters_frequency->erase(neighbour_eliminator::PARAMETER_KEY);
    }
    _set_eliminator();
}

void PlayerWidget::_on_button_cochannel(bool down)
{
    _set_cochannel_carrier(std::nullopt);
    if (_radio)
        _radio->set_cochannel_eliminator(down);
    if (_player_parameters_frequency)
        (*_player_parameters_frequency)["cochannel"] = down;
    const double latency = demodulators::cochannel(_demodulator.value_or("")).latency_s;
    report("status_bar", down ? "Co-channel elimination on (audio " + general(latency) + " s late)"
                              : std::string("Co-channel elimination off"));
}

void PlayerWidget::_set_cochannel_carrier(std::optional<double> carrier_hz)
{
    _cochannel_carrier_hz = carrier_hz;
    if (_radio)
        _radio->set_cochannel_carrier(carrier_hz);
}

bool PlayerWidget::on_cochannel_carrier(double offset_hz)
{
    if (!w.btn_cochannel->isChecked())
        return false;
    _set_cochannel_carrier(offset_hz);
    report("status_bar", "Co-channel elimination: the carrier at " + fmt::format("{:+g}", offset_hz) +
                             " Hz, chosen by hand (switch it off and on for the strongest)");
    return true;
}

bool PlayerWidget::toggle_cochannel()
{
    w.btn_cochannel->setChecked(!w.btn_cochannel->isChecked());
    return w.btn_cochannel->isChecked();
}

void PlayerWidget::eliminate_cochannel(double offset_hz)
{
    w.btn_cochannel->setChecked(true);
    on_cochannel_carrier(offset_hz);
}

void PlayerWidget::set_cochannel_settings(const Record& settings)
{
    _cochannel_settings = cochannel_eliminator::sanitize(settings);
    if (_radio)
        _radio->set_cochannel_settings(_cochannel_settings);
    if (_norm_frequency_khz)
        dialog_cochannel::settings_changed(*_norm_frequency_khz, _cochannel_settings);
}

void PlayerWidget::on_cochannel_settings()
{
    if (!_radio || !_norm_frequency_khz)
        return;
    const std::string demodulator = _demodulator.value_or("");
    if (!demodulators::cochannel(demodulator).has_settings) {
        report("status_bar", "The co-channel eliminator has no settings in " + demodulator);
        return;
    }
    dialog_cochannel::show_dialog(*_norm_frequency_khz, _cochannel_settings, [panel = QPointer(this)](const Record& s) {
        if (panel)
            panel->_apply_cochannel_settings(s);
    });
}

void PlayerWidget::_apply_cochannel_settings(const Record& settings)
{
    _cochannel_settings = cochannel_eliminator::sanitize(settings);
    if (_radio)
        _radio->set_cochannel_settings(_cochannel_settings);
    report("cochannel-settings", Record::array({_norm_frequency_khz ? Record(*_norm_frequency_khz) : Record(),
                                                _cochannel_settings}));
}

void PlayerWidget::_report_cochannel_carrier()
{
    std::optional<std::pair<double, double>> carrier;
    if (carrier_widget && carrier_widget->suppressed_carrier_hz && _norm_frequency_khz)
        carrier = std::pair(*_norm_frequency_khz, *carrier_widget->suppressed_carrier_hz);
    if (carrier == _cochannel_carrier_reported)
        return;
    _cochannel_carrier_reported = carrier;
    report("cochannel-carrier", carrier ? Record::array({carrier->first, carrier->second}) : Record());
}

// ---- binaural and recorder

bool PlayerWidget::binaural_enabled() const { return demodulators::get(_demodulator.value_or("")).binaural; }

void PlayerWidget::_update_binaural_buttons()
{
    for (QPushButton* b : _binaural_buttons)
        b->setEnabled(binaural_enabled());
}

void PlayerWidget::_on_button_binaural(QPushButton* instance)
{
    if (!w.switch_recorder->isChecked())
        _binaural_mode = instance->text().toStdString();
    for (QPushButton* b : _binaural_buttons)
        b->setChecked(b->text().toStdString() == _binaural_mode);
    if (_radio)
        _radio->set_binaural_mode(*_binaural_mode);
}

void PlayerWidget::_on_switch_recorder(bool recorder_on)
{
    const Record answer = report("recorder", recorder_on);
    const bool running = answer.is_boolean() && answer.get<bool>();
    w.switch_recorder->setChecked(running);
    if (running)
        _recorder_start_date = Clock::instance().now();
}

}  // namespace player_widget
