// The remote player's commands on the player panel: transport, buttons and
// sliders, AGC and noise blanker, bandpass display and carrier strip,
// diversity, eliminators, binaural modes and the recorder. Each checks its
// arguments first and then calls the handler the panel's own control calls.
#include "remote/remote_player.h"

#include "analysis/diversity.h"
#include "base/preferences.h"
#include "player/bandpass_widget.h"
#include "player/carrier_widget.h"
#include "player/dialog_agc.h"
#include "player/dialog_noise_blanker.h"
#include "player/player_controller.h"
#include "player/player_widget.h"
#include "radio/audio_agc.h"
#include "radio/noise_blanker.h"
#include "radio/ostrelaRadio.h"
#include "ui/gui_widgets.h"
#include "window/builder_main_widget.h"
#include "window/ostrelaWindow.h"

#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace remote_player {

using remote_parts::arg;

namespace {

using remote_protocol::text_form;
using remote_protocol::truthy;

// An integer; true and false count as 1 and 0, a real never does.
std::optional<long long> panel_integer(const Json& value)
{
    // Booleans are tested first because the JSON library does not count them as numbers: true
    // gives 1, false gives 0, and 2.0 falls through to none because it is held as a real.
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // The library may hold an integer as unsigned. One above 9e18 could pass the top of long long
    // (about 9.22e18) and wrap on conversion, so it gives none and the caller refuses it like a
    // value of the wrong type.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<unsigned long long>() > 9e18 ? std::optional<long long>()
                                                                                    : value.get<long long>();
    return std::nullopt;
}

// A number; true and false count as 1 and 0.
std::optional<double> panel_number(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

// A JSON number, never true or false.
std::optional<double> number(const Json& value)
{
    // Stricter than panel_number: true gives none here, where panel_number would give 1.0.
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

// A whole JSON number, never true or false.
std::optional<long long> integer(const Json& value)
{
    // The unsigned check keeps the conversion to long long from wrapping, as in panel_integer. A
    // real such as 5.0 gives none, even though its value is whole.
    if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<unsigned long long>() > 9e18))
        return value.get<long long>();
    return std::nullopt;
}

// The upper bound is applied last, so it wins should the bounds ever cross: with lowest 50 and
// highest 20 the result is 20. With 0 and 10, -3 gives 0 and 12 gives 10.
double keep_within(double value, double lowest, double highest) { return std::min(std::max(value, lowest), highest); }

// Strips white space from both ends. Only _save_recording uses it, to tell a blank name; the name
// passed on keeps its spaces.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    // Nothing but white space gives an empty text. Past this point a last visible character
    // exists, so the length below cannot go wrong: for "  ab " first is 2 and the last is 3, which
    // gives a length of 2.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") + 1 - first);
}

// A name with a folder in it, or one that names a folder itself.
bool names_folders(const std::string& name)
{
    // The view is given its length of 3 so that the NUL counts as a character to look for; without
    // the length the set would end before it. "a/b" and ".." are caught, while "a..b" passes.
    return name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
}

// Sets a value and puts it back however the call ends.
template <class T>
class Lend {
public:
    // The slot is held by reference and filled at once, so the slot must outlive this object. The
    // value is visible to whatever handlers run inside the enclosing scope.
    Lend(T& slot, T value) : slot_(slot) { slot_ = std::move(value); }
    // Leaves the slot at a default T, that is no ticket or a null pointer, also when a handler
    // throws. What the slot held before the call is not kept.
    ~Lend() { slot_ = T{}; }
    // Not copyable, since a copy going out of scope would empty the slot while the first object is
    // still lending to it.
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;

private:
    // Refers to a member of the controller in both uses: diversity_map_ticket and recorder_remote.
    T& slot_;
};

constexpr const char* NO_CARRIER_VIEW = "no carrier view: FM shows RDS";
constexpr const char* NOT_WAITING = "This recording is no longer waiting to be saved.";

} // namespace

// Besides giving the radio, this serves as a check: commands call it before they change anything,
// so that a missing radio ends in "unavailable" with the settings untouched.
ostrelaRadio::ostrelaRadio& RemotePlayer::_radio() const
{
    if (!widget()._radio)
        throw PlayerError("unavailable", "there is no radio");
    return *widget()._radio;
}

// ---- transport and panel controls

Json RemotePlayer::play_pause(const Json&)
{
    widget()._on_button_playpause();
    return nullptr;
}

Json RemotePlayer::set_demodulator(const Json& args)
{
    auto& panel = widget();
    const Json& name = arg(args, "name");
    // Without a radio the list is empty, so every name is refused as bad_args. The conditional
    // yields a temporary vector, and the const reference keeps it alive to the end of the method.
    const auto& offered = panel._radio ? panel._radio->get_demodulator_list() : std::vector<std::string>{};
    if (!name.is_string() || std::find(offered.begin(), offered.end(), name.get<std::string>()) == offered.end())
        throw PlayerError("bad_args", "no demodulator " + text_form(name));
    panel._set_demodulator(name.get<std::string>());
    return nullptr;
}

Json RemotePlayer::press_demodulator(const Json& args)
{
    auto& panel = widget();
    const auto index = panel_integer(arg(args, "index"));
    // The index counts the panel's buttons from 0: with four buttons 0 to 3 are taken, and 4 or -1
    // is refused. The check comes before the cast to size_t, which would turn a negative index
    // into a huge one.
    if (!index || *index < 0 || *index >= static_cast<long long>(panel._demodulator_buttons.size()))
        throw PlayerError("bad_args", "index of a demodulator button");
    panel._on_button_demodulator(panel._demodulator_buttons[std::size_t(*index)]);
    return nullptr;
}

Json RemotePlayer::set_bandwidth(const Json& args)
{
    auto& panel = widget();
    const auto index = panel_integer(arg(args, "index"));
    // The panel may have no bandwidth buttons at all. The count is then 0, and no index passes the
    // check below.
    const long long count = panel.bandwidth_buttons ? static_cast<long long>(panel.bandwidth_buttons->size()) : 0;
    if (!index || *index < 0 || *index >= count)
        throw PlayerError("bad_args", "index of a bandwidth button");
    panel.on_bandwidth(int(*index));
    return nullptr;
}

Json RemotePlayer::set_zoom(const Json& args)
{
    auto& panel = widget();
    const auto zoom = panel_integer(arg(args, "zoom"));
    // Runs parallel to ZOOMS: the same position must mean the same factor in both, because the
    // loop takes the button from here and the factor from there.
    const std::array<QPushButton*, 3> buttons{panel.w.btn_zoom_1, panel.w.btn_zoom_2, panel.w.btn_zoom_4};
    for (std::size_t i = 0; i < ZOOMS.size(); ++i)
        if (zoom && *zoom == ZOOMS[i].first) {
            panel.on_zoom(buttons[i], ZOOMS[i].first);
            return nullptr;
        }
    // Reached when no factor matched: zoom 3, a real such as 2.0, or a text. True counts as 1 and
    // so has already been taken as zoom 1.
    throw PlayerError("bad_args", "zoom 1, 2 or 4");
}

// Shared by skip and loop, which differ only in the mouse button they pass: "left" for a skip,
// "right" for a loop.
void RemotePlayer::_time_skip(const Json& args, const char* mouse_button)
{
    auto& panel = widget();
    const Json& seconds = arg(args, "seconds");
    // Must keep the order of TIME_SKIPS, since the loop below pairs the two by position: position
    // 0 is -30 seconds, position 5 is 30.
    const std::array<clickable_button::ClickableButton*, 6> buttons{panel.w.timeskip_n3, panel.w.timeskip_n2,
                                                                    panel.w.timeskip_n1, panel.w.timeskip_p1,
                                                                    panel.w.timeskip_p2, panel.w.timeskip_p3};
    const auto value = integer(seconds);
    for (std::size_t i = 0; i < TIME_SKIPS.size(); ++i)
        if (value && *value == TIME_SKIPS[i].first) {
            // The mouse button is written to the button before the handler is called with it, as
            // the handler gets no other word on whether a skip or a loop is meant.
            buttons[i]->mouse_button = mouse_button;
            panel._on_time_skip(buttons[i], TIME_SKIPS[i].first);
            return;
        }
    // Lists the jumps from the table, so the message follows any change to it: "seconds one of
    // [-30, -10, -5, 5, 10, 30]".
    std::string keys;
    for (const auto& [jump, id] : TIME_SKIPS)
        keys += (keys.empty() ? "" : ", ") + std::to_string(jump);
    throw PlayerError("bad_args", "seconds one of [" + keys + "]");
}

Json RemotePlayer::skip(const Json& args)
{
    _time_skip(args, "left");
    return nullptr;
}

Json RemotePlayer::loop(const Json& args)
{
    _time_skip(args, "right");
    return nullptr;
}

Json RemotePlayer::shift_time(const Json& args)
{
    auto& panel = widget();
    const auto seconds = panel_integer(arg(args, "seconds"));
    // Up to one day either way: 86400 seconds is 24 hours. Both ends are allowed, and so is 0.
    if (!seconds || *seconds < -86400 || *seconds > 86400)
        throw PlayerError("bad_args", "seconds");
    if (!panel._date)
        throw PlayerError("unavailable", "nothing is playing");
    // The loop is reset before the time is moved; both calls need a date in the panel, which the
    // check above has made sure of.
    panel._setup_loop(std::nullopt);
    panel._change_time(double(*seconds));
    return nullptr;
}

// Takes the value in the slider's own units. A number beyond the range is not an error: it is
// moved to the nearer end, so with a range of 0 to 100 a value of 130 sets 100.
void RemotePlayer::_set_slider(QSlider& slider, const Json& args)
{
    const auto value = panel_number(arg(args, "value"));
    if (!value)
        throw PlayerError("bad_args", "value");
    // Needed because Qt's disabled state stops only the user's input; a value set from code would
    // still change the slider and run its handler.
    if (!slider.isEnabled())
        throw PlayerError("unavailable", "switched off");
    // setting the value runs the handler the panel bound to it
    if (auto* valued = qobject_cast<gui::ValueSlider*>(&slider))
        valued->set_value(keep_within(*value, valued->minimum_value(), valued->maximum_value()));
    else
        slider.setValue(int(std::lround(keep_within(*value, slider.minimum(), slider.maximum()))));
}

Json RemotePlayer::set_volume(const Json& args)
{
    _set_slider(*widget().w.slider_volume, args);
    return nullptr;
}

Json RemotePlayer::toggle_mute(const Json&)
{
    widget().on_mute();
    return nullptr;
}

Json RemotePlayer::set_highpass(const Json& args)
{
    _set_slider(*widget().w.slider_output_highpass, args);
    return nullptr;
}

Json RemotePlayer::set_blanker(const Json& args)
{
    _set_slider(*widget().w.slider_noise_blanker, args);
    return nullptr;
}

Json RemotePlayer::set_balance(const Json& args)
{
    // The diversity check is not called here or in set_phase; a slider that is disabled is what
    // makes these two unavailable.
    _set_slider(*widget().w.slider_diversity_balance, args);
    return nullptr;
}

Json RemotePlayer::set_phase(const Json& args)
{
    _set_slider(*widget().w.slider_diversity_phase, args);
    return nullptr;
}

// ---- AGC and noise blanker

Json RemotePlayer::_changes(const Json& args, const std::vector<std::string_view>& parameters)
{
    // Leaving "values" out means no parameter changes, which allows a command that only switches
    // on or off. An explicit null is not an object and is refused.
    const Json& values = args.contains("values") ? args.at("values") : Json::object();
    if (args.contains("enabled") && !args.at("enabled").is_boolean())
        throw PlayerError("bad_args", "enabled must be true or false");
    if (!values.is_object())
        throw PlayerError("bad_args", "values must map parameter keys to numbers");
    for (const auto& [key, value] : values.items())
        if (std::find(parameters.begin(), parameters.end(), key) == parameters.end() || !value.is_number())
            throw PlayerError("bad_args", "values must map parameter keys to numbers");
    return values;
}

namespace {

// The views do not copy the key texts, so those must outlive the returned list. It is used only
// for the check within _changes.
template <std::size_t N>
std::vector<std::string_view> keys_of(const std::array<audio_agc::Parameter, N>& table)
{
    std::vector<std::string_view> keys;
    for (const auto& row : table)
        keys.emplace_back(row.key);
    return keys;
}

// The lambda hands the full set of records to the radio, not just the changed group. It holds the
// radio by reference, which _radio() has already shown to exist. The dialog's settings_changed is
// called last, after storing and applying.
void store_and_apply_agc(audio_agc::SettingsAll& settings_all, const std::string& group,
                         ostrelaRadio::ostrelaRadio& radio)
{
    dialog_agc::store_and_apply(settings_all, group, [&radio](const audio_agc::Record& all) { radio.set_agc(all); });
    dialog_agc::settings_changed();
}

} // namespace

Json RemotePlayer::set_agc(const Json& args)
{
    // Asked for first, so without a radio the command is unavailable whatever its arguments are.
    auto& radio = _radio();
    const Json values = _changes(args, keys_of(audio_agc::PARAMETERS()));
    const std::string group = widget().agc_group();
    auto settings_all = audio_agc::load_all(preferences::get_pref("player", "agc"));
    // A reference into the map, so the edits below land in settings_all, which is then stored as a
    // whole with the other groups as they were loaded. at() throws for an unknown group, so
    // load_all has to supply the one the panel reports.
    auto& settings = settings_all.at(group);
    if (args.contains("enabled"))
        settings.enabled = args.at("enabled").get<bool>();
    for (const auto& [key, value] : values.items())
        audio_agc::set_value(settings, key, value.get<double>());
    store_and_apply_agc(settings_all, group, radio);
    return nullptr;
}

Json RemotePlayer::agc_default(const Json&)
{
    auto& radio = _radio();
    const std::string group = widget().agc_group();
    auto settings_all = audio_agc::load_all(preferences::get_pref("player", "agc"));
    // Replaces the whole record of the current group, including its switch; the other groups stay
    // as loaded.
    settings_all[group] = audio_agc::defaults(group);
    store_and_apply_agc(settings_all, group, radio);
    return nullptr;
}

Json RemotePlayer::set_noise_blanker(const Json& args)
{
    const Json values = _changes(args, keys_of(noise_blanker::PARAMETERS()));
    const Json& fill = arg(args, "fill");
    const auto& modes = noise_blanker::FILL_MODES;
    // A null fill leaves the fill mode alone. Anything else must be a text found in FILL_MODES,
    // and this is checked before any settings are read.
    if (!fill.is_null() &&
        (!fill.is_string() || std::find(modes.begin(), modes.end(), fill.get<std::string>()) == modes.end()))
    {
        std::string listed;
        for (const char* mode : modes)
            listed += (listed.empty() ? "" : ", ") + std::string(mode);
        throw PlayerError("bad_args", "fill must be one of " + listed);
    }
    auto& panel = widget();
    // Unlike the AGC, which starts from the preferences, the noise blanker starts from the
    // settings the panel holds. They are packed into an object keyed by group, the form load_all
    // takes.
    Json stored = Json::object();
    for (const auto& [group, settings] : panel._noise_blanker_settings)
        stored[group] = settings;
    auto settings_all = noise_blanker::load_all(stored);
    const std::string group = panel.agc_group();
    Json& settings = settings_all.at(group);
    if (args.contains("enabled"))
        settings["enabled"] = args.at("enabled");
    // Values are written unlimited at this point; _apply_noise_blanker runs the group through
    // sanitize before the panel sees it.
    for (const auto& [key, value] : values.items())
        settings[key] = value;
    if (!fill.is_null())
        settings["fill"] = fill;
    _apply_noise_blanker(std::move(settings_all), group);
    return nullptr;
}

Json RemotePlayer::noise_blanker_default(const Json&)
{
    auto& panel = widget();
    Json stored = Json::object();
    for (const auto& [group, settings] : panel._noise_blanker_settings)
        stored[group] = settings;
    auto settings_all = noise_blanker::load_all(stored);
    const std::string group = panel.agc_group();
    settings_all[group] = noise_blanker::defaults(group);
    _apply_noise_blanker(std::move(settings_all), group);
    return nullptr;
}

void RemotePlayer::_apply_noise_blanker(std::map<std::string, Json> settings_all, const std::string& group)
{
    // Called only for its check: it throws here, before the panel's settings are touched. The map
    // was passed by value, so the edits made to it by then are simply dropped.
    _radio();
    settings_all[group] = noise_blanker::sanitize(settings_all[group], group);
    auto& panel = widget();
    panel._apply_noise_blanker(settings_all);
    // Comes after the panel has applied the settings and passes on the panel's own copy, not the
    // local map, so the dialog is told what the panel now holds.
    dialog_noise_blanker::settings_changed(panel._noise_blanker_settings, group);
}

// ---- bandpass display and carrier strip

Json RemotePlayer::set_bandpass(const Json& args)
{
    auto& display = bandpass();
    const auto center = number(arg(args, "center"));
    const auto bandwidth = number(arg(args, "bandwidth"));
    if (!center || !bandwidth)
        throw PlayerError("bad_args", "center and bandwidth in Hz");
    const double max_offset = display._max_offset_hz;
    // no wider than the display (a drag on the PC reaches no further)
    double width = std::max(*bandwidth, display._bandpass_bandwidth_min);
    if (2 * max_offset >= display._bandpass_bandwidth_min)
        width = std::min(width, 2 * max_offset);
    display._set_bandpass(keep_within(*center, -max_offset, max_offset), width);
    display._update_status_bar_bandpass();
    return nullptr;
}

Json RemotePlayer::set_bandstops(const Json& args)
{
    auto& display = bandpass();
    const Json& bandstops = arg(args, "bandstops");
    // The number of rectangles the display has for bandstops sets how many may be sent, one for
    // each. An empty list is allowed and removes them all.
    const std::size_t most = display._bandstop_rect_list.size();
    bool usable = bandstops.is_array() && bandstops.size() <= most;
    if (usable)
        for (const Json& pair : bandstops)
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
                usable = false;
    if (!usable)
        throw PlayerError("bad_args", "up to " + std::to_string(most) + " [frequency, width] pairs");
    const double max_offset = display._max_offset_hz;
    Json cleaned = Json::array();
    for (const Json& pair : bandstops) {
        const double frequency = keep_within(pair[0].get<double>(), -max_offset, max_offset);
        const double width =
            keep_within(pair[1].get<double>(), display._bandstop_bandwidth_min, display._bandstop_bandwidth_max);
        // The frequency goes to the nearest 10 Hz, a half to the even step in the default rounding
        // mode: 1234 gives 1230, 25 gives 20 and 35 gives 40. The width is limited but not
        // rounded.
        cleaned.push_back(Json::array({std::nearbyint(frequency / 10) * 10, width}));
    }
    // the list is shared with the player parameters of the frequency playing
    display._bandstop_list() = cleaned;
    display._update_view();
    display._on_changed_bandstops();
    // The optional focus picks the bandstop shown in the status bar, counted from 0. One that is
    // out of range or not an integer is ignored without an error, since the bandstops themselves
    // are already set.
    const auto focus = integer(arg(args, "focus"));
    if (focus && *focus >= 0 && *focus < static_cast<long long>(cleaned.size()))
        display._update_status_bar_notch(
            {cleaned[std::size_t(*focus)][0].get<double>(), cleaned[std::size_t(*focus)][1].get<double>()});
    return nullptr;
}

carrier_widget::CarrierViewWidget& RemotePlayer::_carrier() const
{
    // The strip is looked up anew for each command, because the panel does not have one at all
    // times.
    auto* strip = widget().carrier_widget;
    if (!strip)
        throw PlayerError("unavailable", NO_CARRIER_VIEW);
    return *strip;
}

namespace {

void check_carrier_is_set(const carrier_widget::CarrierViewWidget& strip)
{
    // Stands before every change of the offset: where the strip does not let the user set the
    // marker, the command is refused and names the demodulator.
    if (!strip.enable_carrier_marker_set_by_user)
        throw PlayerError("unavailable", "the carrier is found, not set, in " + strip._demodulator);
}

} // namespace

Json RemotePlayer::set_carrier_offset(const Json& args)
{
    auto& strip = _carrier();
    const auto hz = number(arg(args, "hz"));
    if (!hz)
        throw PlayerError("bad_args", "hz");
    check_carrier_is_set(strip);
    // within the strip's spectrum, where a tap on the PC's strip lands
    const double reach = strip.stored_input_bandwidth_hz / 2.0;
    strip.carrier_offset_hz =
        carrier_widget::CarrierViewWidget::round_to_target_resolution(keep_within(*hz, -reach, reach));
    // The callback may be unset. It gets the rounded offset, the same one the marker is drawn
    // from, so it must come after the assignment above.
    if (strip.callback)
        strip.callback("fsam_offset", strip.carrier_offset_hz);
    strip.update_marker_position();
    return nullptr;
}

Json RemotePlayer::nudge_carrier(const Json& args)
{
    auto& strip = _carrier();
    const bool up = truthy(arg(args, "up"));
    check_carrier_is_set(strip);
    // One step is 0.5 Hz from the present offset, then rounded to the strip's resolution: 10.0
    // goes to 10.5 before rounding, or to 9.5 when "up" is false.
    strip.carrier_offset_hz =
        carrier_widget::CarrierViewWidget::round_to_target_resolution(strip.carrier_offset_hz + (up ? 0.5 : -0.5));
    if (strip.callback)
        strip.callback("fsam_offset", strip.carrier_offset_hz);
    // A nudge also sets the view offset, before the marker is placed; set_carrier_offset moves
    // only the marker.
    strip.set_view_offset();
    strip.update_marker_position();
    return nullptr;
}

Json RemotePlayer::scroll_carrier(const Json& args)
{
    auto& strip = _carrier();
    const auto direction = number(arg(args, "direction"));
    if (!direction || (*direction != -1 && *direction != 1))
        throw PlayerError("bad_args", "direction -1 or 1");
    if (!strip.enable_user_scroll_view)
        throw PlayerError("unavailable", "the view follows the carrier in SAM");
    // Moves the centre of the view by one step: from 0 with a step of 10 Hz, -1 leads to -10. The
    // carrier offset itself does not change.
    strip.update_view_offset(strip.display_center_hz + *direction * strip.display_center_offset_step_hz);
    return nullptr;
}

// ---- diversity

player_widget::PlayerWidget& RemotePlayer::_diversity() const
{
    auto& panel = widget();
    if (!panel._diversity_enabled)
        throw PlayerError("unavailable", "no diversity: the recording has one channel");
    return panel;
}

Json RemotePlayer::diversity_ab(const Json&)
{
    _diversity().on_diversity_ab();
    return nullptr;
}

Json RemotePlayer::diversity_invert(const Json&)
{
    _diversity().on_diversity_invert();
    return nullptr;
}

Json RemotePlayer::diversity_measure(const Json& args)
{
    const Json& kind = arg(args, "kind");
    const bool restore = truthy(arg(args, "restore"));
    // Comes before the check of the kind, so with diversity off even an unknown kind is answered
    // with "unavailable". The names are compared by their position in DIVERSITY_BUTTONS, whose
    // order the three branches rely on.
    auto& panel = _diversity();
    const std::string name = kind.is_string() ? kind.get<std::string>() : std::string();
    if (kind.is_string() && name == DIVERSITY_BUTTONS[0]) {
        panel.on_diversity_auto(restore);
    } else if (kind.is_string() && name == DIVERSITY_BUTTONS[1]) {
        panel.on_diversity_minimum_qrm(restore);
    } else if (kind.is_string() && name == DIVERSITY_BUTTONS[2]) {
        const Json& ticket = args.contains("ticket") ? args.at("ticket") : Json("");
        if (!ticket.is_string())
            throw PlayerError("bad_args", "ticket: a text");
        if (!panel.diversity_map_enabled)
            throw PlayerError("unavailable", "no diversity map: the view has no neighbouring channels");
        // The handler takes no ticket as an argument, so it is left with the controller for the
        // length of the call. It is taken back when the branch ends, so a map started at the PC
        // afterwards does not carry a tablet's ticket.
        const Lend<std::optional<std::string>> lent(controller().diversity_map_ticket, ticket.get<std::string>());
        panel.on_diversity_map(restore);
    } else {
        throw PlayerError("bad_args", "kind one of ('AUTO', 'NC', 'MAP')");
    }
    return nullptr;
}

Json RemotePlayer::set_diversity(const Json& args)
{
    // Called for its check only; the setting goes through the window's callback, not through the
    // panel.
    _diversity();
    const auto khz = number(arg(args, "khz"));
    if (!khz)
        throw PlayerError("bad_args", "khz: the channel of the map");
    const auto phase = number(arg(args, "phase"));
    if (!phase || *phase < -180 || *phase > 180)
        throw PlayerError("bad_args", "phase in degrees, -180..180");
    const Json& balance = arg(args, "balance");
    const bool antenna = balance.is_string() && (balance == "A" || balance == "B");
    if (!antenna && !balance.is_number())
        throw PlayerError("bad_args", "balance a number, A or B");
    const Json& offset = arg(args, "carrier_offset_hz");
    if (!offset.is_null() && !offset.is_number())
        throw PlayerError("bad_args", "carrier_offset_hz in Hz");
    // Has the offset key only when the tablet sent one, so the receiver can tell "no offset" from
    // an offset of 0. The balance stays a text for "A" and "B" and becomes a real otherwise.
    Json setting = {{"norm_frequency_khz", _khz(*khz)},
                    {"phase", *phase},
                    {"balance", antenna ? balance : Json(balance.get<double>())}};
    if (!offset.is_null())
        setting["carrier_offset_hz"] = offset.get<double>();
    window.diversity_map_callback("diversity", setting);
    return nullptr;
}

// ---- eliminators, binaural, recorder

Json RemotePlayer::set_nce(const Json& args)
{
    auto& panel = widget();
    if (!panel.nce_enabled())
        throw PlayerError("unavailable", "no neighbour eliminator in " + panel._demodulator.value_or(""));
    // Either side may be left out and then keeps its state. Setting a button to the state it
    // already has emits no signal in Qt, so its handler does not run again.
    if (args.contains("left"))
        panel.w.btn_nce_l->setChecked(truthy(args.at("left")));
    if (args.contains("right"))
        panel.w.btn_nce_r->setChecked(truthy(args.at("right")));
    return nullptr;
}

Json RemotePlayer::set_binaural(const Json& args)
{
    auto& panel = widget();
    const Json& mode = arg(args, "mode");
    QPushButton* pressed = nullptr;
    if (mode.is_string())
        for (QPushButton* b : panel._binaural_buttons)
            if (b->text().toStdString() == mode.get<std::string>()) {
                pressed = b;
                break;
            }
    if (!pressed)
        throw PlayerError("bad_args", "no binaural mode " + text_form(mode));
    if (!panel.binaural_enabled())
        throw PlayerError("unavailable", "no binaural modes in " + panel._demodulator.value_or(""));
    panel._on_button_binaural(pressed);
    return nullptr;
}

std::optional<std::pair<double, std::string>> RemotePlayer::_station(const Json& station)
{
    if (station.is_null())
        return std::nullopt;
    // The types are checked before the values are read below, as a text for khz would otherwise
    // throw the JSON library's own error instead of a bad_args.
    if (!station.is_object() || !arg(station, "name").is_string() || !arg(station, "khz").is_number())
        throw PlayerError("bad_args", "station: {khz, name}");
    return std::pair{station.at("khz").get<double>(), station.at("name").get<std::string>()};
}

Json RemotePlayer::_name_question(const player_controller::PlayerController& controller, const std::string& text,
                                  const std::string& file_name,
                                  std::optional<std::pair<long long, long long>> selection)
{
    // The file name travels to the tablet inside both choices and comes back with the answer,
    // where _save_recording compares it with the recording then waiting.
    const std::string recording =
        controller.recording_filepath ? controller.recording_filepath->filename().string() : std::string();
    Json question = remote_protocol::make_question(
        "save_recording", "Save recording", text,
        {{"Discard", Json{{"recording", recording}, {"save", false}}},
         {"Save", Json{{"recording", recording}, {"save", true}}}});
    // Marks Save, the second choice, as the one that takes the typed name, so the order of the
    // choices above matters. The input's key "name" is the argument _save_recording reads.
    question["choices"][1]["input"] = true;
    Json input = {{"key", "name"}, {"text", file_name}};
    if (selection)
        input["selection"] = Json::array({selection->first, selection->second});
    question["input"] = std::move(input);
    return question;
}

std::optional<Json> RemotePlayer::set_recorder(const Json& args, const remote_parts::Reply& reply)
{
    auto& player = controller();
    // An answer to the save question is handled first and alone: "on" and "station" are not looked
    // at in such a call.
    if (args.contains("save_recording"))
        return _save_recording(player, args, reply);
    const auto station = _station(arg(args, "station"));
    // Shared, because the controller fills it with "name" and "error", possibly long after this
    // call has returned; the callback below holds it until then.
    auto request = std::make_shared<Json>(Json::object());
    (*request)["station"] = station ? Json::array({station->first, station->second}) : Json(nullptr);
    if (player.recording_failure && !player.recorder_on && player.unsaved_recording()) {
        // a take that ended on a failure waits for its name: told and asked, nothing switched
        player.offer_failed_take(request);
    } else {
        // The request is lent only while the switch runs its handler, so a later press at the PC
        // finds none. If the switch already stands as asked, no signal is emitted and the request
        // stays without a name or an error.
        const Lend<std::shared_ptr<Json>> lent(player.recorder_remote, request);
        widget().w.switch_recorder->setChecked(truthy(arg(args, "on")));
    }
    // A start, a refused start or a failed take needs no waiting, so the request is read straight
    // away.
    if (!player.recorder_stopping())
        return _recorder_answer(player, *request);
    // the stop completes on the clock (5 rounds, a forced stop, 20 more, 0.1 s apart): answered then
    player.when_recorder_stopped([&player, request, reply] {
        // The command has returned by the time this runs, so a thrown PlayerError would no longer
        // reach its caller; it is handed to the reply instead. The controller is held by reference
        // and must outlive the wait.
        try {
            reply(_recorder_answer(player, *request));
        } catch (const PlayerError&) {
            reply.fail(std::current_exception());
        }
    });
    // No value tells the caller that the answer will come through the reply.
    return std::nullopt;
}

Json RemotePlayer::_recorder_answer(const player_controller::PlayerController& player, const Json& request)
{
    const std::string error = request.contains("error") ? text_form(request.at("error")) : std::string();
    // Four cases: an error alone is thrown, neither gives null, a name alone gives the question
    // with no message, and both give the question with the error as its text.
    if (!request.contains("name")) {
        if (!error.empty())
            throw PlayerError("unavailable", error);
        return Json(nullptr);
    }
    // what was written before a failure is offered with its reason
    const Json& name = request.at("name");
    std::optional<std::pair<long long, long long>> selection;
    // The name is a pair of the proposed file name and the part to select. Given ["take.wav", [0,
    // 4]] the selection is 0 to 4; anything but an array in second place means no selection.
    if (name[1].is_array())
        selection = std::pair{name[1][0].get<long long>(), name[1][1].get<long long>()};
    return Json{{"ask", _name_question(player, error, name[0].get<std::string>(), selection)}};
}

std::optional<Json> RemotePlayer::_save_recording(player_controller::PlayerController& player, const Json& args,
                                                  const remote_parts::Reply& reply)
{
    const Json& answer = args.at("save_recording");
    if (!answer.is_object() || !arg(answer, "recording").is_string() || !arg(answer, "save").is_boolean())
        throw PlayerError("bad_args", "save_recording: {recording, save}");
    const auto waiting = player.unsaved_recording();
    // A question can stay open on a tablet while the recorder moves on. The answer counts only if
    // the recorder is idle and the same file still waits, so a late "Discard" cannot hit a newer
    // recording.
    if (player.recorder_on || player.recorder_stopping() || !waiting ||
        waiting->filename().string() != answer.at("recording").get<std::string>())
        throw PlayerError("unavailable", NOT_WAITING);
    const bool save = answer.at("save").get<bool>();
    // Stays empty for a discard; save_recording gets either a name or none, and that is the only
    // difference between the two.
    std::optional<std::string> name;
    if (save) {
        const Json& given = arg(args, "name");
        const std::string text = given.is_string() ? given.get<std::string>() : std::string();
        // A blank name is not an error but asks the question again, with the text as typed. The
        // recording goes on waiting meanwhile.
        if (trimmed(text).empty())
            return Json{{"ask", _name_question(player, "Enter a name for the recording.", text)}};
        // a tablet names a file in the recordings folder, never a path
        if (names_folders(text))
            return Json{{"ask", _name_question(player, "A recording name must not contain folders.", text)}};
        name = text;
    }
    // the page hears when the files are saved; meanwhile it shows the progress popup's line
    player.save_recording(name, [&player, reply, save, name](const std::optional<player_controller::RecorderProblem>& problem) {
        if (!problem)
            reply(Json{{"saved", save}});
        else if (problem->exists)
            reply(Json{{"ask", _name_question(player, problem->text, name.value_or(""))}});
        else
            reply.fail(std::make_exception_ptr(PlayerError("unavailable", problem->text)));
    });
    return std::nullopt;
}

} // namespace remote_player
