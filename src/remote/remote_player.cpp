// The remote player's frame: the module's conversions, the command table and
// the player record with the display, AGC and noise blanker records it holds.
#include "remote/remote_player.h"

#include "analysis/diversity.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/preferences.h"
#include "player/bandpass_widget.h"
#include "player/carrier_widget.h"
#include "player/dialog_agc.h"
#include "player/dialog_noise_blanker.h"
#include "player/player_controller.h"
#include "player/player_widget.h"
#include "player/rds_widget.h"
#include "radio/audio_agc.h"
#include "radio/demodulators.h"
#include "radio/noise_blanker.h"
#include "radio/ostrelaRadio.h"
#include "ui/gui_widgets.h"
#include "window/builder_main_widget.h"
#include "window/ostrelaWindow.h"

#include <QLabel>
#include <QSlider>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace remote_player {

namespace {

using Method = Json (RemotePlayer::*)(const Json&);

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The length of the markup tag at text[at], 0 when none starts there.
std::size_t tag_length(std::string_view text, std::size_t at)
{
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '/')
        ++i;
    const std::size_t letters = i;
    while (i < text.size() && lower_letter(text[i]))
        ++i;
    if (i == letters || i >= text.size())
        return 0;
    if (text[i] == '=') {
        const std::size_t close = text.find(']', i);
        return close == std::string_view::npos ? 0 : close + 1 - at;
    }
    return text[i] == ']' ? i + 1 - at : 0;
}

// Rich text as the text it shows: tags dropped, the escapes Qt writes undone.
std::string html_text(std::string_view html)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> entities{
        {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}}};
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            const std::size_t close = html.find('>', i);
            if (close == std::string_view::npos)
                break;
            if (html.substr(i, 4) == "<br>" || html.substr(i, 5) == "<br/>" || html.substr(i, 6) == "<br />")
                out += '\n';
            i = close + 1;
            continue;
        }
        if (c == '&') {
            bool replaced = false;
            for (const auto& [entity, text] : entities)
                if (html.substr(i, entity.size()) == entity) {
                    out += text;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            if (replaced)
                continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Whether a label's style sheet colour ("color: rgba(r, g, b, a)") is white;
// a label without one is drawn in the panel's own white.
bool drawn_white(const QLabel& label)
{
    const std::string sheet = label.styleSheet().toStdString();
    const std::size_t open = sheet.find("rgba(");
    if (open == std::string::npos)
        return true;
    const char* p = sheet.c_str() + open + 5;
    for (int component = 0; component < 3; ++component) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || v != 255)
            return false;
        p = end;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return true;
}

// To the nearest value with that many decimals, a tie to the even one, as
// decided on the exact value (12.345 is a little above 12.345, so 12.35).
double round_to(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15)
        return value;
    if (std::fabs(std::fabs(scaled - std::trunc(scaled)) - 0.5) > 1e-6)
        return std::nearbyint(scaled) / scale;
    // near a tie the product's own rounding may have decided it: write the exact value out
    char text[64];
    const auto written = fmt::format_to_n(text, sizeof text - 1, "{:.{}f}", value, decimals);
    *written.out = '\0';
    return std::strtod(text, nullptr);
}

// A stored number as a real: numbers and numeric texts; none otherwise.
std::optional<double> stored_real(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(v))
            return v;
    }
    return std::nullopt;
}

Json buttons_record(const std::vector<QPushButton*>& buttons)
{
    Json list = Json::array();
    for (const QPushButton* b : buttons)
        list.push_back({{"text", b->text().toStdString()}, {"down", b->isChecked()}});
    return list;
}

} // namespace

// ---- module functions

std::string plain(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '[') {
            if (const std::size_t n = tag_length(text, i)) {
                i += n;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

long long _epoch_ms(helpers::DateTime date)
{
    const auto us = date.time_since_epoch().count();
    // whole microseconds: a half millisecond is exact
    long long ms = us / 1000;
    long long rest = us % 1000;
    if (rest < 0) {
        rest += 1000;
        --ms;
    }
    if (rest > 500 || (rest == 500 && (ms % 2 != 0)))
        ++ms;
    return ms;
}

Json _slider(const gui::ValueSlider& slider)
{
    return {{"value", slider.value()},
            {"min", slider.minimum_value()},
            {"max", slider.maximum_value()},
            {"step", slider.step_value()},
            {"disabled", !slider.isEnabled()}};
}

Json _slider(const QSlider& slider)
{
    if (const auto* valued = qobject_cast<const gui::ValueSlider*>(&slider))
        return _slider(*valued);
    return {{"value", slider.value()},
            {"min", slider.minimum()},
            {"max", slider.maximum()},
            {"step", slider.singleStep()},
            {"disabled", !slider.isEnabled()}};
}

Json _balance(const Json& balance)
{
    if (balance.is_string())
        return balance;
    return round_to(balance.get<double>(), 3);
}

Json _khz(double khz)
{
    if (khz == std::floor(khz) && std::fabs(khz) < 9e15)
        return static_cast<long long>(khz);
    return khz;
}

std::string label_plain(const QLabel& label)
{
    if (const auto* markup = qobject_cast<const gui::MarkupLabel*>(&label))
        return plain(markup->markup().toStdString());
    const QString text = label.text();
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return plain(rich ? html_text(text.toStdString()) : text.toStdString());
}

// ---- the object

const std::array<std::string_view, 4> RemotePlayer::MENU{constants::ContextAction::PLAY_PAUSE,
                                                         constants::ContextAction::MARK_TIME,
                                                         constants::ContextAction::TOGGLE_BOOKMARK,
                                                         constants::ContextAction::SHOW_HIDE};

RemotePlayer::RemotePlayer(ostrelaWindow::OstrelaWindow& window) : window(window) {}

player_widget::PlayerWidget& RemotePlayer::widget() const { return *window.widgets().player_widget; }

player_controller::PlayerController& RemotePlayer::controller() const { return *window.player; }

bandpass_widget::BandpassWidget& RemotePlayer::bandpass() const { return *widget().w.bandpass_widget; }

double RemotePlayer::displayed_db_max() { return bandpass()._displayed_db_max; }

remote_parts::Table<remote_parts::Method> RemotePlayer::commands()
{
    static const std::array<std::pair<const char*, Method>, 38> table{{
        {"player.step", &RemotePlayer::step},
        {"player.go_to_start", &RemotePlayer::go_to_start},
        {"player.return_to_live", &RemotePlayer::return_to_live},
        {"overview.log_tags", &RemotePlayer::log_tags},
        {"player.play_pause", &RemotePlayer::play_pause},
        {"player.set_demodulator", &RemotePlayer::set_demodulator},
        {"player.press_demodulator", &RemotePlayer::press_demodulator},
        {"player.set_bandwidth", &RemotePlayer::set_bandwidth},
        {"player.set_zoom", &RemotePlayer::set_zoom},
        {"player.skip", &RemotePlayer::skip},
        {"player.loop", &RemotePlayer::loop},
        {"player.shift_time", &RemotePlayer::shift_time},
        {"player.set_volume", &RemotePlayer::set_volume},
        {"player.toggle_mute", &RemotePlayer::toggle_mute},
        {"player.set_highpass", &RemotePlayer::set_highpass},
        {"player.set_blanker", &RemotePlayer::set_blanker},
        {"player.set_balance", &RemotePlayer::set_balance},
        {"player.set_phase", &RemotePlayer::set_phase},
        {"player.diversity_ab", &RemotePlayer::diversity_ab},
        {"player.diversity_invert", &RemotePlayer::diversity_invert},
        {"player.diversity_measure", &RemotePlayer::diversity_measure},
        {"player.set_diversity", &RemotePlayer::set_diversity},
        {"player.set_nce", &RemotePlayer::set_nce},
        {"player.set_binaural", &RemotePlayer::set_binaural},
        {"player.set_recorder", &RemotePlayer::set_recorder},
        {"player.set_bandpass", &RemotePlayer::set_bandpass},
        {"player.set_bandstops", &RemotePlayer::set_bandstops},
        {"player.set_carrier_offset", &RemotePlayer::set_carrier_offset},
        {"player.nudge_carrier", &RemotePlayer::nudge_carrier},
        {"player.scroll_carrier", &RemotePlayer::scroll_carrier},
        {"player.set_agc", &RemotePlayer::set_agc},
        {"player.agc_default", &RemotePlayer::agc_default},
        {"player.set_noise_blanker", &RemotePlayer::set_noise_blanker},
        {"player.noise_blanker_default", &RemotePlayer::noise_blanker_default},
        {"overview.play_at", &RemotePlayer::play_at},
        {"overview.listen_live", &RemotePlayer::listen_live},
        {"overview.menu", &RemotePlayer::menu},
        {"overview.menu_action", &RemotePlayer::menu_action},
    }};
    remote_parts::Table<remote_parts::Method> commands;
    commands.reserve(table.size());
    for (const auto& [name, method] : table)
        commands.emplace_back(name, [this, method = method](const Json& args) { return (this->*method)(args); });
    return commands;
}

// ---- the player record

Json RemotePlayer::state()
{
    auto& player = controller();
    auto& panel = widget();
    const auto& ids = panel.w;
    Json record = Json::object();
    record["playing"] = player.is_playing();
    record["live"] = player.playback_is_live;
    record["capture"] = player.is_live_capture_active();
    record["frequency_text"] = panel.frequency_text();
    record["lock_mark"] = label_plain(*ids.label_lock_mark);
    const std::string hour = label_plain(*ids.label_time_hour);
    record["time_text"] = hour.empty() ? std::string()
                                       : hour + ":" + label_plain(*ids.label_time_minute) + ":" +
                                             label_plain(*ids.label_time_second);
    record["demodulator"] = panel._demodulator ? Json(*panel._demodulator) : Json(nullptr);
    Json demodulators = Json::array();
    if (panel._radio)
        for (const auto& name : panel._radio->get_demodulator_list())
            demodulators.push_back(name);
    record["demodulators"] = std::move(demodulators);
    record["demodulator_buttons"] = buttons_record(panel._demodulator_buttons);
    record["bandwidths"] =
        panel.bandwidth_buttons
            ? buttons_record(std::vector<QPushButton*>(panel.bandwidth_buttons->begin(), panel.bandwidth_buttons->end()))
            : Json::array();
    const std::array<QPushButton*, 3> zooms{ids.btn_zoom_1, ids.btn_zoom_2, ids.btn_zoom_4};
    int zoom = 1;
    for (std::size_t i = 0; i < zooms.size(); ++i)
        if (zooms[i]->isChecked()) {
            zoom = ZOOMS[i].first;
            break;
        }
    record["zoom"] = zoom;
    const std::array<clickable_button::ClickableButton*, 6> skips{ids.timeskip_n3, ids.timeskip_n2, ids.timeskip_n1,
                                                                  ids.timeskip_p1, ids.timeskip_p2, ids.timeskip_p3};
    Json loop = nullptr;
    for (std::size_t i = 0; i < skips.size(); ++i)
        if (skips[i]->is_state_down()) {
            loop = TIME_SKIPS[i].first;
            break;
        }
    record["loop"] = loop;
    record["binaural"] = panel._binaural_mode ? Json(*panel._binaural_mode) : Json(nullptr);
    Json modes = Json::array();
    for (const QPushButton* b : panel._binaural_buttons)
        modes.push_back(b->text().toStdString());
    record["binaural_modes"] = std::move(modes);
    record["binaural_enabled"] = panel.binaural_enabled();
    record["nce"] = Json::array({ids.btn_nce_l->isChecked(), ids.btn_nce_r->isChecked()});
    record["nce_enabled"] = panel.nce_enabled();
    record["recorder"] = {{"on", ids.switch_recorder->isChecked()}, {"text", label_plain(*ids.label_recorder)}};
    Json volume = _slider(*ids.slider_volume);
    volume["muted"] = panel._muted;
    record["volume"] = std::move(volume);
    Json highpass = _slider(*ids.slider_output_highpass);
    highpass["text"] = label_plain(*ids.label_highpass_value);
    record["highpass"] = std::move(highpass);
    Json blanker = _slider(*ids.slider_noise_blanker);
    blanker["text"] = label_plain(*ids.label_noise_blanker);
    blanker["warning"] = !drawn_white(*ids.label_noise_blanker);
    record["blanker"] = std::move(blanker);
    Json diversity = {{"enabled", panel._diversity_enabled},
                      {"map_enabled", panel.diversity_map_enabled},
                      {"balance", _slider(*ids.slider_diversity_balance)},
                      {"phase", _slider(*ids.slider_diversity_phase)}};
    diversity["busy"] = panel._diversity_busy ? Json(*panel._diversity_busy) : Json(nullptr);
    if (panel._diversity_enabled) {
        const auto [phase, balance] = panel.get_diversity_settings();
        diversity["setting"] = {{"phase", phase}, {"balance", _balance(balance)}};
        Json map = diversity_map_state();
        if (!map.is_null())
            diversity["map"] = std::move(map);
    }
    record["diversity"] = std::move(diversity);
    record["status"] = window.widgets().label_status_info ? label_plain(*window.widgets().label_status_info)
                                                          : std::string();
    if (window.coordinates_player.is_valid())
        record["position"] = {{"khz", *window.coordinates_player.frequency_khz()},
                              {"time", _epoch_ms(*window.coordinates_player.date())},
                              {"offset_hz", player.coordinates_player_frequency_offset_hz}};
    if (player.playback_is_live && player.live_playback_frequency_khz)
        record["live_khz"] = *player.live_playback_frequency_khz;
    record["bandpass"] = bandpass_state();
    if (Json carrier = carrier_state(); !carrier.is_null())
        record["carrier"] = std::move(carrier);
    if (Json rds = rds_state(); !rds.is_null())
        record["rds"] = std::move(rds);
    if (panel._radio) {
        record["agc"] = agc_state();
        record["noise_blanker"] = noise_blanker_state();
    }
    return record;
}

// ---- displays

Json RemotePlayer::bandpass_state() const
{
    auto& display = bandpass();
    Json bandstops = Json::array();
    for (std::size_t i = 0, n = display.bandstop_count(); i < n; ++i) {
        const auto [frequency, width] = display.bandstop(i);
        bandstops.push_back(Json::array({frequency, width}));
    }
    return {{"center", display._bandpass_center},
            {"bandwidth", display._bandpass_bandwidth},
            {"bandstops", std::move(bandstops)},
            {"max_bandstops", display._bandstop_rect_list.size()},
            {"hz_per_dp", display._hz_per_pixel_dem},
            {"scale_hz_per_dp", display._hz_per_pixel},
            {"zoom", display._zoom_factor},
            {"bandwidth_min", display._bandpass_bandwidth_min},
            {"max_offset", display._max_offset_hz},
            {"bandstop_width",
             Json::array({display._bandstop_bandwidth_min, display._bandstop_bandwidth_max, display._bandstop_raster})},
            {"bandpass_raster", display._bandpass_raster},
            {"passband", demodulators::get(display._demodulator).passband},
            {"demodulator", display._demodulator},
            {"fm", display._demodulator == "FM"}};
}

Json RemotePlayer::carrier_state() const
{
    const auto* strip = widget().carrier_widget;
    if (!strip || !strip->carrier_array_input)
        return nullptr;
    const int center_index = strip->view_offset_centerindex.value_or(strip->view_offset_index);
    return {{"width", strip->width()},
            {"height", strip->height()},
            {"visible_width", strip->visible_width},
            {"offset_hz", strip->carrier_offset_hz},
            {"display_center_hz", strip->display_center_hz},
            {"shift_hz", double(strip->view_offset_index - center_index) / strip->fft_resolution},
            {"px_per_hz", strip->fft_resolution},
            {"scale_step_hz", strip->scale_step_hz},
            {"marker", strip->carrier_marker_visible},
            {"marker_user", strip->enable_carrier_marker_set_by_user},
            {"scroll", strip->enable_user_scroll_view},
            {"suppressed_hz", strip->suppressed_carrier_hz ? Json(*strip->suppressed_carrier_hz) : Json(nullptr)}};
}

Json RemotePlayer::rds_state() const
{
    const auto* rds = widget().fm_widget;
    if (!rds)
        return nullptr;
    return {{"program", plain(rds->lbl_program_info->markup().toStdString())},
            {"text", rds->lbl_radio_text->text().toStdString()},
            {"percent", rds->decoding_success->percent()}};
}

std::optional<RemotePlayer::Spectrum> RemotePlayer::spectrum()
{
    const auto& average = bandpass()._spectrum_average;
    if (!average.average || !average.floor || !average.zoom)
        return std::nullopt;
    Spectrum spectrum;
    spectrum.floor_db = *average.floor;
    spectrum.zoom = *average.zoom;
    spectrum.values.resize(average.average->size());
    const double floor = *average.floor;
    const double* in = average.average->data();
    double* out = spectrum.values.data();
    for (std::size_t i = 0, n = spectrum.values.size(); i < n; ++i)
        out[i] = in[i] - floor;
    return spectrum;
}

std::optional<RemotePlayer::Picture> RemotePlayer::carrier_picture()
{
    const auto* strip = widget().carrier_widget;
    if (!strip || !strip->carrier_array_picture)
        return std::nullopt;
    Picture picture;
    picture.width = strip->picture_columns;
    picture.height = strip->picture_rows;
    const auto& rgba = *strip->carrier_array_picture;
    const std::size_t width = std::size_t(picture.width);
    picture.alpha.resize(width * std::size_t(picture.height));
    for (int row = 0; row < picture.height; ++row) {
        // the picture keeps its bottom row first
        const std::uint8_t* in = rgba.data() + std::size_t(picture.height - 1 - row) * width * 4 + 3;
        char* out = picture.alpha.data() + std::size_t(row) * width;
        for (std::size_t x = 0; x < width; ++x)
            out[x] = static_cast<char>(in[x * 4]);
    }
    return picture;
}

// ---- AGC and noise blanker records

Json RemotePlayer::agc_state() const
{
    const std::string group = widget().agc_group();
    const auto settings_all = audio_agc::load_all(preferences::get_pref("player", "agc"));
    const audio_agc::AgcSettings& settings = settings_all.at(group);
    Json parameters = Json::object();
    for (const auto& row : audio_agc::PARAMETERS()) {
        const double value = audio_agc::value_of(settings, row.key).value_or(row.maximum);
        parameters[row.key] = {{"label", row.label},
                               {"min", row.minimum},
                               {"max", row.maximum},
                               {"step", row.step},
                               {"value", value},
                               {"text", dialog_agc::format_value(row.key, value)},
                               {"disabled", dialog_agc::parameter_disabled(row.key, settings.enabled)}};
    }
    return {{"group", group},
            {"title", "Settings for " + audio_agc::GROUP_TITLES().at(group)},
            {"enabled", settings.enabled},
            {"parameters", std::move(parameters)},
            {"gain_text", dialog_agc::gain_text(dialog_agc::current_gain_db)}};
}

Json RemotePlayer::noise_blanker_state() const
{
    auto& panel = widget();
    const std::string group = panel.agc_group();
    const Json& settings = panel._noise_blanker_settings.at(group);
    const bool enabled = remote_protocol::truthy(settings.value("enabled", Json(false)));
    Json parameters = Json::object();
    for (const auto& row : noise_blanker::PARAMETERS()) {
        const double value = settings.at(row.key).get<double>();
        parameters[row.key] = {{"label", row.label},
                               {"min", row.minimum},
                               {"max", row.maximum},
                               {"step", row.step},
                               {"value", value},
                               {"text", dialog_noise_blanker::format_value(row.key, value)},
                               {"disabled", !enabled}};
    }
    Json fills = Json::array();
    for (const char* mode : noise_blanker::FILL_MODES)
        fills.push_back({{"key", mode}, {"title", noise_blanker::FILL_TITLES().at(mode)}});
    return {{"group", group},
            {"title", "Settings for " + noise_blanker::GROUP_TITLES().at(group)},
            {"enabled", enabled},
            {"parameters", std::move(parameters)},
            {"fill", settings.value("fill", Json("interpolate"))},
            {"fills", std::move(fills)},
            {"report_text",
             enabled ? dialog_noise_blanker::format_report(dialog_noise_blanker::current_report) : std::string("off")}};
}

// ---- the diversity map record

Json RemotePlayer::diversity_map_state() const
{
    const Json& last = window.diversity_map_last;
    if (!last.is_object() || last.empty())
        return nullptr;
    const Json& measurements = last.value("measurements", Json::object());
    std::vector<std::pair<double, const Json*>> channels;
    if (measurements.is_object())
        for (const auto& [key, carriers] : measurements.items()) {
            const auto khz = stored_real(Json(key));
            if (!khz) {
                debug::debug_print("diversity map: channel " + key + " skipped, not a frequency");
                continue;
            }
            channels.emplace_back(*khz, &carriers);
        }
    std::stable_sort(channels.begin(), channels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json channel_records = Json::array();
    for (const auto& [khz, carriers] : channels) {
        Json carrier_records = Json::array();
        if (carriers->is_array())
            for (const Json& carrier : *carriers) {
                const auto frequency = stored_real(carrier.value("carrier_frequency_khz", Json(nullptr)));
                const auto snr = stored_real(carrier.value("snr_db", Json(nullptr)));
                const auto phase = stored_real(carrier.value("phase", Json(nullptr)));
                const Json balance = carrier.value("balance", Json(nullptr));
                if (!frequency || !snr || !phase || !(balance.is_string() || balance.is_number())) {
                    debug::debug_print("diversity map: a carrier of " + Json(khz).dump() + " kHz skipped");
                    continue;
                }
                const auto [optimized_phase, optimized_balance] = diversity::map_carrier_setting(carrier);
                const auto opt_phase = stored_real(optimized_phase);
                Json opt_balance = optimized_balance.is_string() || optimized_balance.is_number()
                                       ? _balance(optimized_balance)
                                       : _balance(balance);
                carrier_records.push_back({{"khz", round_to(*frequency, 6)},
                                           {"snr_db", round_to(*snr, 2)},
                                           {"phase", round_to(*phase, 2)},
                                           {"balance", _balance(balance)},
                                           {"optimized_phase", round_to(opt_phase.value_or(*phase), 2)},
                                           {"optimized_balance", std::move(opt_balance)}});
            }
        channel_records.push_back({{"khz", _khz(khz)}, {"carriers", std::move(carrier_records)}});
    }
    const auto balance_max = preferences::get_pref_int("player", "diversity_balance_max", 2,
                                                       constants::diversity_balance_limit);
    const auto norm = stored_real(last.value("norm_frequency_khz", Json(nullptr))).value_or(0);
    const auto max_carriers = stored_real(last.value("max_carriers", Json(nullptr))).value_or(0);
    return {{"rev", last.value("rev", Json(0))},
            {"ticket", last.value("ticket", Json(nullptr))},
            {"khz", _khz(norm)},
            {"max_carriers", static_cast<long long>(max_carriers)},
            {"optimization", last.value("optimization", Json("max"))},
            {"balance_range", diversity::map_balance_range(measurements.is_object() ? measurements : Json::object(),
                                                           balance_max, constants::diversity_balance_limit)},
            {"channels", std::move(channel_records)}};
}

} // namespace remote_player
