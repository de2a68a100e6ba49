// The remote player's frame: the module's conversions, the command table and
// the player record with the display, AGC and noise blanker records it holds.
#include "remote/remote_player.h"

#include "base/helpers_dates.h"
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

// Compares plain ASCII ranges, so the answer does not depend on the locale. Upper-case letters and
// digits do not count, which keeps text such as "[1]" or "[A]" from being taken for a tag.
bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The length of the markup tag at text[at], 0 when none starts there.
std::size_t tag_length(std::string_view text, std::size_t at)
{
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '/')
        ++i;
    // A tag needs at least one letter after the bracket and the optional slash, and something
    // after the letters. "[b]" gives 3 and "[/b]" gives 4, while "[]" and an unfinished "[b" give
    // 0, so plain keeps them as text.
    const std::size_t letters = i;
    while (i < text.size() && lower_letter(text[i]))
        ++i;
    if (i == letters || i >= text.size())
        return 0;
    // A tag with a value runs to the next closing bracket whatever the value holds: "[color=#fff]"
    // gives 12. Without a closing bracket it is no tag.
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
            // A "<" that is not closed ends the text: what follows it is dropped, not shown half
            // parsed.
            if (close == std::string_view::npos)
                break;
            // Line breaks are the one kind of tag that leaves a trace, and only in these three
            // lower-case spellings. Other tags, paragraph ends among them, vanish without a
            // newline.
            if (html.substr(i, 4) == "<br>" || html.substr(i, 5) == "<br/>" || html.substr(i, 6) == "<br />")
                out += '\n';
            i = close + 1;
            continue;
        }
        if (c == '&') {
            bool replaced = false;
            // Each escape is undone once and the scan goes on behind it, so "&amp;lt;" becomes
            // "&lt;" and not "<". An ampersand that starts none of the six is copied as it stands.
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
    // Only the first "rgba(" of the sheet is looked at, and only its red, green and blue. The
    // alpha is not read, so a half-transparent white still counts as white. A component that is no
    // number makes the answer false.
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
        // Steps over the separators so that the next strtod starts at the following component.
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return true;
}

// To the nearest value with that many decimals, a tie to the even one, as
// decided on the exact value (12.345 is a little above 12.345, so 12.35).
double round_to(double value, int decimals)
{
    static constexpr std::array<double, 7> scales{1, 10, 100, 1000, 1e4, 1e5, 1e6};
    // The decimals must be 0 to 6; at() throws std::out_of_range for anything else.
    const double scale = scales.at(std::size_t(decimals));
    const double scaled = value * scale;
    // Infinities, NaN and values too large for the scaling to be meaningful go back unchanged. The
    // limit also bounds the digits written below, so they fit in the 64 bytes.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15)
        return value;
    // Away from a tie the scaled value can be rounded directly: 1.2344 to 3 decimals is scaled to
    // 1234.4, whose fraction is 0.1 from a half, and gives 1234 / 1000 = 1.234.
    if (std::fabs(std::fabs(scaled - std::trunc(scaled)) - 0.5) > 1e-6)
        return std::nearbyint(scaled) / scale;
    // near a tie the product's own rounding may have decided it: write the exact value out
    char text[64];
    // format_to_n writes no terminator, so one byte is held back for the zero that strtod needs.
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
        // The whole text must be used up and the value finite: "6070.5" counts, while "6070 kHz",
        // "" and "inf" give none.
        if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(v))
            return v;
    }
    return std::nullopt;
}

// Takes the pointer member returns, so an absent member and one that is not a number both come out
// as none.
std::optional<double> stored_real(const Json* value) { return value ? stored_real(*value) : std::nullopt; }

// An object built member by member in order (the keys are distinct).
class Members {
public:
    // The count only reserves room; fewer or more members may follow. _slider reserves 7 and adds
    // 5, which leaves space for the "text" and "warning" that state appends.
    explicit Members(std::size_t count) : json_(Json::object()) { object().reserve(count); }
    Members& add(const char* key, Json value)
    {
        object().emplace(key, std::move(value));
        return *this;
    }
    // Moves the object out, so the builder is spent afterwards.
    Json take() { return std::move(json_); }

private:
    Json::object_t& object() { return json_.get_ref<Json::object_t&>(); }
    Json json_;
};

// The member of a stored record, none when it is not there.
const Json* member(const Json& record, const char* key)
{
    // Gives null for a record that is no object, so callers can pass stored data without testing
    // it first. The pointer leads into the record and holds only while that stays unchanged. A
    // member stored as JSON null is still found: the pointer is then not null.
    if (!record.is_object())
        return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// One object per button in the order given, with the checked state under "down". The pointers must
// not be null.
Json buttons_record(const std::vector<QPushButton*>& buttons)
{
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(buttons.size());
    for (const QPushButton* b : buttons)
        list.push_back(Members(2).add("text", b->text().toStdString()).add("down", b->isChecked()).take());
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
            // Only a complete tag is skipped; a bracket that starts none is copied like any
            // character. "[b]A[/b] [1]" becomes "A [1]".
            if (const std::size_t n = tag_length(text, i)) {
                i += n;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Rounds microseconds to the nearest millisecond, a half going to the even one: 2500 gives 2 and
// 3500 gives 4.
long long _epoch_ms(helpers::DateTime date)
{
    const auto us = date.time_since_epoch().count();
    // whole microseconds: a half millisecond is exact
    long long ms = us / 1000;
    long long rest = us % 1000;
    // Division truncates towards zero, so times before the epoch are brought to a remainder of 0
    // to 999 first. For -1500 the pair -1 and -500 becomes -2 and 500; -2 is even, so the result
    // is -2.
    if (rest < 0) {
        rest += 1000;
        --ms;
    }
    // Testing the remainder against zero, not against 1, also catches negative odd values, for
    // which ms % 2 is -1.
    if (rest > 500 || (rest == 500 && (ms % 2 != 0)))
        ++ms;
    return ms;
}

// Reports the slider through its own value functions, not through the integer positions a QSlider
// has.
Json _slider(const gui::ValueSlider& slider)
{
    return Members(7)
        .add("value", slider.value())
        .add("min", slider.minimum_value())
        .add("max", slider.maximum_value())
        .add("step", slider.step_value())
        .add("disabled", !slider.isEnabled())
        .take();
}

Json _slider(const QSlider& slider)
{
    // Overloads are chosen by the static type, so a ValueSlider that arrives as a plain QSlider is
    // recognised here and reported in its own values.
    if (const auto* valued = qobject_cast<const gui::ValueSlider*>(&slider))
        return _slider(*valued);
    return Members(7)
        .add("value", slider.value())
        .add("min", slider.minimum())
        .add("max", slider.maximum())
        .add("step", slider.singleStep())
        .add("disabled", !slider.isEnabled())
        .take();
}

Json _balance(const Json& balance)
{
    // A balance may be a text, which passes unchanged; a number is cut to 3 decimals. Other types
    // must be kept out by the caller, as a null would make get throw.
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
    // A MarkupLabel is read from its own markup, so that no conversion to rich text has to be
    // undone.
    if (const auto* markup = qobject_cast<const gui::MarkupLabel*>(&label))
        return plain(markup->markup().toStdString());
    const QString text = label.text();
    // For AutoText the guess is left to Qt::mightBeRichText. Text that is not rich must not go
    // through html_text, which would drop a plain "<" and what follows it.
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    // plain runs in both cases, so tags in square brackets are removed from HTML text as well.
    return plain(rich ? html_text(text.toStdString()) : text.toStdString());
}

// ---- the object

const std::array<std::string_view, 4> RemotePlayer::MENU{constants::ContextAction::PLAY_PAUSE,
                                                         constants::ContextAction::MARK_TIME,
                                                         constants::ContextAction::TOGGLE_BOOKMARK,
                                                         constants::ContextAction::SHOW_HIDE};

RemotePlayer::RemotePlayer(ostrelaWindow::OstrelaWindow& window) : window(window) {}

// Dereferenced without a test: the window's player widget must exist before the commands or the
// state are used.
player_widget::PlayerWidget& RemotePlayer::widget() const { return *window.widgets().player_widget; }

// Needs window.player to be set. set_tablet_carrier_view, which may be called without a player,
// tests the pointer itself and does not come through here.
player_controller::PlayerController& RemotePlayer::controller() const { return *window.player; }

bandpass_widget::BandpassWidget& RemotePlayer::bandpass() const { return *widget().w.bandpass_widget; }

double RemotePlayer::displayed_db_max() { return bandpass()._displayed_db_max; }

// The rows hold a reference to this object, so the table must not outlive it.
// "player.set_recorder" is missing here on purpose: it may answer later and has its row in
// deferred_commands.
remote_parts::Table<remote_parts::Method> RemotePlayer::commands()
{
    return remote_parts::methods_of(*this, {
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
    });
}

// The lambda keeps this, so the same lifetime rule holds as for commands. When set_recorder
// returns none, the answer comes through reply.
remote_parts::Table<remote_parts::ReplyingMethod> RemotePlayer::deferred_commands()
{
    return {{"player.set_recorder",
             [this](const Json& args, const remote_parts::Reply& reply) { return set_recorder(args, reply); }}};
}

// ---- the player record

Json RemotePlayer::state()
{
    // Read afresh from the panel's widgets and the controller at each call, so it has to run on
    // the GUI thread. A value that is not set is told in two ways: "demodulator", "loop" and
    // "binaural" are then null, while "position", "live_khz", "carrier", "rds", "agc" and
    // "noise_blanker" are left out altogether.
    auto& player = controller();
    auto& panel = widget();
    const auto& ids = panel.w;
    Members record(32);
    record.add("playing", player.is_playing());
    record.add("live", player.playback_is_live);
    record.add("capture", player.is_live_capture_active());
    record.add("frequency_text", panel.frequency_text());
    record.add("lock_mark", label_plain(*ids.label_lock_mark));
    const std::string hour = label_plain(*ids.label_time_hour);
    // An empty hour label stands for no time at all; without the test the text would be made of
    // bare colons.
    record.add("time_text", hour.empty() ? std::string()
                                         : hour + ":" + label_plain(*ids.label_time_minute) + ":" +
                                               label_plain(*ids.label_time_second));
    record.add("demodulator", panel._demodulator ? Json(*panel._demodulator) : Json(nullptr));
    Json demodulators = Json::array();
    // Without a radio the list stays empty, but the member is still sent.
    if (panel._radio)
        for (const auto& name : panel._radio->get_demodulator_list())
            demodulators.push_back(name);
    record.add("demodulators", std::move(demodulators));
    record.add("demodulator_buttons", buttons_record(panel._demodulator_buttons));
    // buttons_record takes a vector of QPushButton pointers, so the row is copied into one. A
    // panel without the row gives an empty list.
    record.add("bandwidths", panel.bandwidth_buttons
                                 ? buttons_record(std::vector<QPushButton*>(panel.bandwidth_buttons->begin(),
                                                                            panel.bandwidth_buttons->end()))
                                 : Json::array());
    const std::array<QPushButton*, 3> zooms{ids.btn_zoom_1, ids.btn_zoom_2, ids.btn_zoom_4};
    int zoom = 1;
    // The first checked button decides, and 1 is told when none is checked. The buttons are
    // matched to ZOOMS by index, so both must keep the same order.
    for (std::size_t i = 0; i < zooms.size(); ++i)
        if (zooms[i]->isChecked()) {
            zoom = ZOOMS[i].first;
            break;
        }
    record.add("zoom", zoom);
    // Listed in the order of TIME_SKIPS, which is read with the same index below. A change of
    // order in only one of them would report the wrong skip as looping.
    const std::array<clickable_button::ClickableButton*, 6> skips{ids.timeskip_n3, ids.timeskip_n2, ids.timeskip_n1,
                                                                  ids.timeskip_p1, ids.timeskip_p2, ids.timeskip_p3};
    Json loop = nullptr;
    for (std::size_t i = 0; i < skips.size(); ++i)
        if (skips[i]->is_state_down()) {
            loop = TIME_SKIPS[i].first;
            break;
        }
    record.add("loop", loop);
    record.add("binaural", panel._binaural_mode ? Json(*panel._binaural_mode) : Json(nullptr));
    Json modes = Json::array();
    for (const QPushButton* b : panel._binaural_buttons)
        modes.push_back(b->text().toStdString());
    record.add("binaural_modes", std::move(modes));
    record.add("binaural_enabled", panel.binaural_enabled());
    record.add("nce", Json::array({ids.btn_nce_l->isChecked(), ids.btn_nce_r->isChecked()}));
    record.add("nce_enabled", panel.nce_enabled());
    record.add("recorder", Members(2)
                               .add("on", ids.switch_recorder->isChecked())
                               .add("text", label_plain(*ids.label_recorder))
                               .take());
    Json volume = _slider(*ids.slider_volume);
    // _slider returns an ordinary object, so what belongs to this slider alone is added to it
    // afterwards.
    volume["muted"] = panel._muted;
    record.add("volume", std::move(volume));
    Json highpass = _slider(*ids.slider_output_highpass);
    highpass["text"] = label_plain(*ids.label_highpass_value);
    record.add("highpass", std::move(highpass));
    Json blanker = _slider(*ids.slider_noise_blanker);
    blanker["text"] = label_plain(*ids.label_noise_blanker);
    // The panel signals a warning only by the label's colour, so any colour other than white is
    // passed on as a flag.
    blanker["warning"] = !drawn_white(*ids.label_noise_blanker);
    record.add("blanker", std::move(blanker));
    Members diversity(7);
    diversity.add("enabled", panel._diversity_enabled)
        .add("map_enabled", panel.diversity_map_enabled)
        .add("balance", _slider(*ids.slider_diversity_balance))
        .add("phase", _slider(*ids.slider_diversity_phase))
        .add("busy", panel._diversity_busy ? Json(*panel._diversity_busy) : Json(nullptr));
    // The setting and the map are read only while diversity is enabled, so otherwise both members
    // are absent. Enabled without a usable map gives the setting alone.
    if (panel._diversity_enabled) {
        const auto [phase, balance] = panel.get_diversity_settings();
        diversity.add("setting", Members(2).add("phase", phase).add("balance", _balance(balance)).take());
        if (Json map = diversity_map_state(); !map.is_null())
            diversity.add("map", std::move(map));
    }
    record.add("diversity", diversity.take());
    const QLabel* status = window.widgets().label_status_info;
    record.add("status", status ? label_plain(*status) : std::string());
    // is_valid has to come first: the frequency and the date are dereferenced without a further
    // test.
    if (window.coordinates_player.is_valid())
        record.add("position", Members(3)
                                   .add("khz", *window.coordinates_player.frequency_khz())
                                   .add("time", _epoch_ms(*window.coordinates_player.date()))
                                   .add("offset_hz", player.coordinates_player_frequency_offset_hz)
                                   .take());
    // Both conditions count, so a frequency still stored after live playback ended is not sent.
    if (player.playback_is_live && player.live_playback_frequency_khz)
        record.add("live_khz", *player.live_playback_frequency_khz);
    record.add("bandpass", bandpass_state());
    // A null from carrier_state or rds_state means there is nothing to show, and the member is
    // left out instead of being sent as null.
    if (Json carrier = carrier_state(); !carrier.is_null())
        record.add("carrier", std::move(carrier));
    if (Json rds = rds_state(); !rds.is_null())
        record.add("rds", std::move(rds));
    // Both records describe settings of the radio's signal path, so they are sent only when the
    // panel has a radio.
    if (panel._radio) {
        record.add("agc", agc_state());
        record.add("noise_blanker", noise_blanker_state());
    }
    return record.take();
}

// ---- displays

Json RemotePlayer::bandpass_state() const
{
    auto& display = bandpass();
    Json bandstops = Json::array();
    // Each bandstop goes out as a pair of frequency and width. The count in use is the length of
    // this list; "max_bandstops" below is the size of the display's rectangle list instead.
    for (std::size_t i = 0, n = display.bandstop_count(); i < n; ++i) {
        const auto [frequency, width] = display.bandstop(i);
        bandstops.push_back(Json::array({frequency, width}));
    }
    return Members(14)
        .add("center", display._bandpass_center)
        .add("bandwidth", display._bandpass_bandwidth)
        .add("bandstops", std::move(bandstops))
        .add("max_bandstops", display._bandstop_rect_list.size())
        .add("hz_per_dp", display._hz_per_pixel_dem)
        .add("scale_hz_per_dp", display._hz_per_pixel)
        .add("zoom", display._zoom_factor)
        .add("bandwidth_min", display._bandpass_bandwidth_min)
        .add("max_offset", display._max_offset_hz)
        .add("bandstop_width", Json::array({display._bandstop_bandwidth_min, display._bandstop_bandwidth_max,
                                            display._bandstop_raster}))
        .add("bandpass_raster", display._bandpass_raster)
        .add("passband", demodulators::get(display._demodulator).passband)
        .add("demodulator", display._demodulator)
        .add("fm", display._demodulator == "FM")
        .take();
}

Json RemotePlayer::carrier_state() const
{
    const auto* strip = widget().carrier_widget;
    // Without an input array there is nothing to describe, and state leaves the "carrier" member
    // out.
    if (!strip || !strip->carrier_array_input)
        return nullptr;
    // Without a centre index of its own the view counts as centred, and the shift below comes out
    // as 0. Otherwise the difference in index steps is divided by the steps per Hz: index 110 with
    // centre 100 and a resolution of 4 is shifted by 2.5 Hz. The cast to double keeps that
    // fraction.
    const int center_index = strip->view_offset_centerindex.value_or(strip->view_offset_index);
    return Members(12)
        .add("width", strip->width())
        .add("height", strip->height())
        .add("visible_width", strip->visible_width)
        .add("offset_hz", strip->carrier_offset_hz)
        .add("display_center_hz", strip->display_center_hz)
        .add("shift_hz", double(strip->view_offset_index - center_index) / strip->fft_resolution)
        .add("px_per_hz", strip->fft_resolution)
        .add("scale_step_hz", strip->scale_step_hz)
        .add("marker", strip->carrier_marker_visible)
        .add("marker_user", strip->enable_carrier_marker_set_by_user)
        .add("scroll", strip->enable_user_scroll_view)
        .add("suppressed_hz", strip->suppressed_carrier_hz ? Json(*strip->suppressed_carrier_hz) : Json(nullptr))
        .take();
}

Json RemotePlayer::rds_state() const
{
    const auto* rds = widget().fm_widget;
    if (!rds)
        return nullptr;
    // The program line is markup and is stripped of its tags; the radio text is sent as the label
    // holds it, so square brackets in it survive.
    return {{"program", plain(rds->lbl_program_info->markup().toStdString())},
            {"text", rds->lbl_radio_text->text().toStdString()},
            {"percent", rds->decoding_success->percent()}};
}

std::optional<RemotePlayer::Spectrum> RemotePlayer::spectrum()
{
    const auto& average = bandpass()._spectrum_average;
    // All three parts of the average must be there, since each is dereferenced below.
    if (!average.average || !average.floor || !average.zoom)
        return std::nullopt;
    Spectrum spectrum;
    spectrum.floor_db = *average.floor;
    spectrum.zoom = *average.zoom;
    spectrum.values.resize(average.average->size());
    const double floor = *average.floor;
    const double* in = average.average->data();
    double* out = spectrum.values.data();
    // The values are made relative to the floor: a bin at -95 dB over a floor of -110 dB becomes
    // 15. A bin below the floor stays negative.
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
    // One byte per pixel, a quarter of the RGBA source, because only the opacity is passed on.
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

void RemotePlayer::set_tablet_carrier_view(bool shown)
{
    // Without a player the call does nothing and the wish is not remembered.
    if (window.player)
        window.player->set_tablet_carrier_view(shown);
}

// ---- AGC and noise blanker records

Json RemotePlayer::agc_state() const
{
    const std::string group = widget().agc_group();
    // The settings are loaded from the preferences at each call, so the record follows what is
    // stored there. The at() below throws if the panel's group is not among them.
    const auto settings_all = audio_agc::load_all(preferences::get_pref("player", "agc"));
    const audio_agc::AgcSettings& settings = settings_all.at(group);
    Members parameters(audio_agc::PARAMETERS().size());
    for (const auto& row : audio_agc::PARAMETERS()) {
        // A parameter without a stored value is shown at its maximum, and its text is formatted
        // from that same value.
        const double value = audio_agc::value_of(settings, row.key).value_or(row.maximum);
        parameters.add(row.key, Members(7)
                                    .add("label", row.label)
                                    .add("min", row.minimum)
                                    .add("max", row.maximum)
                                    .add("step", row.step)
                                    .add("value", value)
                                    .add("text", dialog_agc::format_value(row.key, value))
                                    .add("disabled", dialog_agc::parameter_disabled(row.key, settings.enabled))
                                    .take());
    }
    // The gain is not part of the settings: it is read from a variable of dialog_agc, and is as
    // recent as that.
    return Members(5)
        .add("group", group)
        .add("title", "Settings for " + audio_agc::GROUP_TITLES().at(group))
        .add("enabled", settings.enabled)
        .add("parameters", parameters.take())
        .add("gain_text", dialog_agc::gain_text(dialog_agc::current_gain_db))
        .take();
}

Json RemotePlayer::noise_blanker_state() const
{
    auto& panel = widget();
    const std::string group = panel.agc_group();
    // Unlike the AGC's, these settings come from the panel's own copy and not from the
    // preferences.
    const Json& settings = panel._noise_blanker_settings.at(group);
    // A missing "enabled" counts as off, and truthy also takes stored values that are no booleans.
    const bool enabled = remote_protocol::truthy(settings.value("enabled", Json(false)));
    Members parameters(noise_blanker::PARAMETERS().size());
    for (const auto& row : noise_blanker::PARAMETERS()) {
        // There is no fallback here: a parameter missing from the settings makes at() throw.
        const double value = settings.at(row.key).get<double>();
        parameters.add(row.key, Members(7)
                                    .add("label", row.label)
                                    .add("min", row.minimum)
                                    .add("max", row.maximum)
                                    .add("step", row.step)
                                    .add("value", value)
                                    .add("text", dialog_noise_blanker::format_value(row.key, value))
                                    .add("disabled", !enabled)
                                    .take());
    }
    Json fills = Json::array();
    for (const char* mode : noise_blanker::FILL_MODES)
        fills.push_back(Members(2).add("key", mode).add("title", noise_blanker::FILL_TITLES().at(mode)).take());
    // A group stored without a fill mode is reported as "interpolate", so one of the modes is
    // still named.
    const Json* fill = member(settings, "fill");
    return Members(7)
        .add("group", group)
        .add("title", "Settings for " + noise_blanker::GROUP_TITLES().at(group))
        .add("enabled", enabled)
        .add("parameters", parameters.take())
        .add("fill", fill ? *fill : Json("interpolate"))
        .add("fills", std::move(fills))
        .add("report_text",
             enabled ? dialog_noise_blanker::format_report(dialog_noise_blanker::current_report) : std::string("off"))
        .take();
}

// ---- the diversity map record

Json RemotePlayer::diversity_map_state() const
{
    const Json& last = window.diversity_map_last;
    // With no map the null makes state leave out the "map" member.
    if (!last.is_object() || last.empty())
        return nullptr;
    static const Json no_measurements = Json::object();
    const Json* stored = member(last, "measurements");
    // Measurements that are missing or no object are treated as empty, so the map is still sent,
    // with no channels. The empty object is static because the reference has to stay valid to the
    // end.
    const Json& measurements = stored && stored->is_object() ? *stored : no_measurements;
    std::vector<std::pair<double, const Json*>> channels;
    channels.reserve(measurements.size());
    for (auto it = measurements.begin(); it != measurements.end(); ++it) {
        // The keys are texts; wrapping one in a Json lets stored_real apply the same rule as for
        // numbers stored as text.
        const auto khz = stored_real(Json(it.key()));
        if (!khz) {
            debug::debug_print("diversity map: channel " + it.key() + " skipped, not a frequency");
            continue;
        }
        // Only a pointer to the carriers is kept, which holds because the stored map is not
        // changed while the record is built.
        channels.emplace_back(*khz, &it.value());
    }
    // Sorted by value, because as text "15000" would come before "9500". The stable sort keeps the
    // stored order of keys that mean the same frequency, such as "6070" and "6070.0".
    std::stable_sort(channels.begin(), channels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json channel_records = Json::array();
    channel_records.get_ref<Json::array_t&>().reserve(channels.size());
    // the balance axis's reach (diversity::map_balance_range) over the carriers kept
    long long balance_range = 1;
    // Takes the next whole number above the size of the balance: 1.4 gives 2, -0.3 gives 1 and
    // exactly 2 gives 3. A balance given as text does not widen the range.
    const auto widen = [&balance_range](const Json& balance) {
        if (balance.is_number())
            balance_range = std::max(balance_range, static_cast<long long>(std::fabs(balance.get<double>())) + 1);
    };
    for (const auto& [khz, carriers] : channels) {
        Json carrier_records = Json::array();
        // A channel whose value is no list still gets its record, with an empty carrier list.
        if (carriers->is_array()) {
            carrier_records.get_ref<Json::array_t&>().reserve(carriers->size());
            for (const Json& carrier : *carriers) {
                const auto frequency = stored_real(member(carrier, "carrier_frequency_khz"));
                const auto snr = stored_real(member(carrier, "snr_db"));
                const auto phase = stored_real(member(carrier, "phase"));
                const Json* balance = member(carrier, "balance");
                // One unusable field drops this carrier alone; the rest of the channel is kept.
                if (!frequency || !snr || !phase || !balance || !(balance->is_string() || balance->is_number())) {
                    debug::debug_print("diversity map: a carrier of " + Json(khz).dump() + " kHz skipped");
                    continue;
                }
                // the MAX column's setting: the optimized pair where the carrier has one
                const bool optimized = member(carrier, "optimized_phase") != nullptr;
                // The mere presence of "optimized_phase" selects the optimized pair, even if it
                // holds null. The pair is then taken whole: if either half is unusable the carrier
                // is skipped, and there is no return to the measured phase and balance.
                const auto optimized_phase = optimized ? stored_real(member(carrier, "optimized_phase")) : phase;
                const Json* optimized_balance = optimized ? member(carrier, "optimized_balance") : balance;
                if (!optimized_phase || !optimized_balance ||
                    !(optimized_balance->is_string() || optimized_balance->is_number())) {
                    debug::debug_print("diversity map: a carrier of " + Json(khz).dump() + " kHz skipped");
                    continue;
                }
                // Widening waits until the checks have passed, so a skipped carrier does not
                // stretch the axis.
                widen(*balance);
                widen(*optimized_balance);
                // Rounding keeps the record short: 6 decimals of a kHz are thousandths of a Hz,
                // and _balance brings numeric balances to 3 decimals.
                carrier_records.push_back(Members(6)
                                              .add("khz", round_to(*frequency, 6))
                                              .add("snr_db", round_to(*snr, 2))
                                              .add("phase", round_to(*phase, 2))
                                              .add("balance", _balance(*balance))
                                              .add("optimized_phase", round_to(*optimized_phase, 2))
                                              .add("optimized_balance", _balance(*optimized_balance))
                                              .take());
            }
        }
        channel_records.push_back(Members(2).add("khz", _khz(khz)).add("carriers", std::move(carrier_records)).take());
    }
    // Caps the axis below: carriers reaching 4 with a maximum of 2 give a range of 2, while
    // carriers reaching 1 keep 1.
    const auto balance_max = preferences::get_pref_int("player", "diversity_balance_max", 2,
                                                       constants::diversity_balance_limit);
    // The three are passed on as stored, with a default only when the member is absent. The
    // numbers below go through stored_real instead, so an unusable value becomes 0 there, and
    // "max_carriers" loses any fraction.
    const Json* rev = member(last, "rev");
    const Json* ticket = member(last, "ticket");
    const Json* optimization = member(last, "optimization");
    return Members(7)
        .add("rev", rev ? *rev : Json(0))
        .add("ticket", ticket ? *ticket : Json(nullptr))
        .add("khz", _khz(stored_real(member(last, "norm_frequency_khz")).value_or(0)))
        .add("max_carriers", static_cast<long long>(stored_real(member(last, "max_carriers")).value_or(0)))
        .add("optimization", optimization ? *optimization : Json("max"))
        .add("balance_range", std::min({balance_range, static_cast<long long>(balance_max),
                                        static_cast<long long>(constants::diversity_balance_limit)}))
        .add("channels", std::move(channel_records))
        .take();
}

} // namespace remote_player
