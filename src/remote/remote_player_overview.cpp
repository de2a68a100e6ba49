// The remote player's commands at a point of the tablet's overview, and the
// window's keys: play there, the context menu, channel steps, Home, End,
// live listening on a channel and the log tags to draw.
#include "remote/remote_player.h"

#include "base/helpers_dates.h"
#include "base/constants.h"
#include "base/preferences.h"
#include "overview/analysis_interface.h"
#include "overview/overview_widget.h"
#include "player/player_controller.h"
#include "remote/remote_text.h"
#include "ui/context_menu.h"
#include "ui/gui_popup.h"
#include "window/ostrelaWindow.h"

#include <QLabel>

#include <cmath>
#include <stdexcept>

namespace remote_player {

using remote_parts::arg;

namespace {

using Action = constants::ContextAction;

// ('a', 'b', ...) as the refusals list the choices.
template <class Names>
std::string listed(const Names& names)
{
    // The text starts as "(" alone, so its size tells the first name from the later ones: a and b
    // give ('a', 'b'), and an empty list gives ().
    std::string text = "(";
    for (const auto& name : names)
        text += (text.size() > 1 ? ", '" : "'") + std::string(name) + "'";
    return text + ")";
}

std::string khz_title(double khz)
{
    const Json written = _khz(khz);
    return written.dump() + " kHz";
}

Json whole_or_real(double value)
{
    // Whole values below 9e15 are exact in a double and fit a long long, so 12.0 goes out as 12. A
    // value such as 12.5, NaN or anything larger stays real.
    if (value == std::floor(value) && std::fabs(value) < 9e15)
        return static_cast<long long>(value);
    return value;
}

// The channel index of khz on a grid, when it lies on the grid.
std::optional<double> channel_on(const analysis_interface::InterfaceBase& interface, double khz)
{
    const auto* grid = interface.analysis;
    // The division and the range test below need all of these. A step of 0 or less is refused
    // here, before it can become a divisor.
    if (!grid || !grid->khz_first || !grid->num_channels || interface.slot_step_khz <= 0)
        throw PlayerError("unavailable", "the analysis on show has no channels");
    // Rounds to the nearest channel. With a first channel at 100 kHz, steps of 5 and 10 channels,
    // 112 gives index 2 and returns 110, while 148 gives index 10, one past the last, and returns
    // nothing.
    const double index = std::nearbyint((khz - *grid->khz_first) / interface.slot_step_khz);
    // Written as a negated range so that a NaN index is turned away as well.
    if (!(index >= 0 && index < *grid->num_channels))
        return std::nullopt;
    return *grid->khz_first + index * interface.slot_step_khz;
}

helpers::DateTime date_of_ms(double ms)
{
    // Milliseconds become whole microseconds: 1500.25 gives 1500250. The limit is about 7,900
    // years either way of zero, which also keeps the cast to long long in range, and NaN fails the
    // negated test.
    const double us = std::nearbyint(ms * 1000);
    // a date the calendar functions can still write
    if (!(std::fabs(us) < 2.5e17))
        throw std::out_of_range("time out of range: " + Json(ms).dump());
    return helpers::DateTime(std::chrono::microseconds(static_cast<long long>(us)));
}

} // namespace

// Turns the command's khz and time into a channel's own frequency and a date. It throws when there
// is no regular analysis, so callers may dereference analysis_interface_regular once it has
// returned.
std::pair<double, helpers::DateTime> RemotePlayer::_point(const Json& args) const
{
    if (!window.dc || !window.analysis_interface_regular)
        throw PlayerError("unavailable", "no analysis");
    const Json& khz = arg(args, "khz");
    const Json& time = arg(args, "time");
    if (!khz.is_number() || !time.is_number())
        throw PlayerError("bad_args", "khz and time");
    const auto channel = channel_on(*window.analysis_interface_regular, khz.get<double>());
    if (!channel)
        throw PlayerError("bad_args", "outside the analysis");
    return {*channel, date_of_ms(time.get<double>())};
}

Json RemotePlayer::play_at(const Json& args)
{
    // A refused point throws here, before the frequency history or the player is touched.
    const auto [khz, date] = _point(args);
    window.frequency_hist.set(khz);
    controller().restart_player(khz, date, true);
    return nullptr;
}

Json RemotePlayer::menu(const Json& args)
{
    const double khz = _point(args).first;
    auto& interface = *window.analysis_interface_regular;
    // The slot is looked up only when the analysis has a channel raster; without one the entry
    // texts are those of a slot that is not hidden.
    const bool hidden = interface.channel_raster() && interface.is_hidden_slot(khz);
    const bool mark_endtime = window._time_marks.value("state", Json("start")) != "start";
    const auto texts = context_menu::entry_texts(hidden, mark_endtime);
    // Play comes first whatever the analysis offers. The other entries keep the order of
    // context_actions, less those that are neither in MENU nor the carrier view.
    std::vector<std::string_view> actions{Action::PLAY_PAUSE};
    for (const auto action : interface.context_actions())
        if (action == Action::CARRIER_VIEW || std::find(MENU.begin(), MENU.end(), action) != MENU.end())
            actions.push_back(action);
    Json items = Json::array();
    for (const auto action : actions)
        items.push_back({{"action", action}, {"text", texts.at(action)}});
    return {{"title", khz_title(khz)}, {"khz", _khz(khz)}, {"items", std::move(items)}};
}

Json RemotePlayer::menu_action(const Json& args)
{
    const Json& action = arg(args, "action");
    // An action that is not a string counts as an unknown name, so both cases get the same refusal
    // with the list of choices.
    const auto chosen =
        action.is_string() ? std::find(MENU.begin(), MENU.end(), action.get<std::string>()) : MENU.end();
    if (chosen == MENU.end())
        throw PlayerError("bad_args", "action one of " + listed(MENU));
    const auto [khz, date] = _point(args);
    // The menu lists play without asking the analysis, so play is not looked up here either. Any
    // other action must be on offer now, because the analysis may have changed since the menu was
    // sent.
    if (*chosen != Action::PLAY_PAUSE) {
        const auto offered = window.analysis_interface_regular->context_actions();
        if (std::find(offered.begin(), offered.end(), *chosen) == offered.end())
            throw PlayerError("unavailable", "not offered by the analysis on show");
    }
    if (*chosen == Action::SHOW_HIDE && window.overview()->is_carrier_view())
        throw PlayerError("unavailable", "the PC shows a carrier view");
    // the window's handler dismisses its owner first: one that stays
    gui::Popup owner(QString(), new QLabel, QSize(1, 1));
    owner.set_on_dismiss([] { return true; });
    // Declared after owner and so destroyed before it: the window lets go of the pointer while the
    // popup still exists, even when the callback throws.
    struct Release {
        ostrelaWindow::OstrelaWindow& window;
        ~Release() { window.set_overview_owner(nullptr); }
    } release{window};
    window.set_overview_owner(&owner);
    window.context_menu_callback(khz, date, *chosen);
    return nullptr;
}

Json RemotePlayer::step(const Json& args)
{
    const Json& step = arg(args, "step");
    // The type test comes first because reading a non-string as std::string would throw a JSON
    // error instead of this refusal.
    if (!step.is_string() ||
        std::find(CHANNEL_STEPS.begin(), CHANNEL_STEPS.end(), step.get<std::string>()) == CHANNEL_STEPS.end())
        throw PlayerError("bad_args", "step one of " + listed(CHANNEL_STEPS));
    if (!window.dc)
        throw PlayerError("unavailable", "no analysis");
    return {{"moved", window.step_channel(step.get<std::string>())}};
}

Json RemotePlayer::go_to_start(const Json&)
{
    if (!window.dc)
        throw PlayerError("unavailable", "no analysis");
    window.on_go_to_start_key();
    return nullptr;
}

Json RemotePlayer::return_to_live(const Json&)
{
    if (!controller().is_live_capture_active())
        throw PlayerError("unavailable", "no live capture");
    window.on_return_to_live_key();
    return nullptr;
}

Json RemotePlayer::listen_live(const Json& args)
{
    if (!controller().is_live_capture_active())
        throw PlayerError("unavailable", "no live capture");
    const Json& khz = arg(args, "khz");
    // Null asks for live listening without naming a channel. It has to be handled before the
    // number test, which would refuse it.
    if (khz.is_null()) {
        window.listen_live(std::nullopt);
        return nullptr;
    }
    if (!khz.is_number())
        throw PlayerError("bad_args", "khz must be a number");
    // This may be a carrier view, unlike the regular analysis that _point works on, hence the case
    // without a grid below.
    const auto* interface = window.analysis_interface();
    // a carrier view on show has no channel grid: live on the channel being heard
    if (!interface || !interface->analysis) {
        window.listen_live(std::nullopt);
        return nullptr;
    }
    const auto channel = channel_on(*interface, khz.get<double>());
    if (!channel)
        throw PlayerError("bad_args", "outside the analysis");
    window.listen_live(*channel);
    return nullptr;
}

Json RemotePlayer::log_tags(const Json&)
{
    // Without an analysis the reply keeps the same three members, so its reader needs no separate
    // case.
    if (!window.dc || !window.analysis_interface_regular)
        return {{"entries", Json::array()}, {"dim", 0}, {"font_size", 12}};
    Json entries = Json::array();
    for (const auto& tag : window.log_tags_in_analysis())
        entries.push_back(Json::array({tag.frequency_khz, _epoch_ms(tag.date), remote_text::answer_text(tag.station)}));
    // The dim preference is on a scale of 0 to 100 and is sent as a fraction: 40 becomes 0.4.
    return {{"entries", std::move(entries)},
            {"dim", preferences::get_pref_real("gui", "log_tags_dim", 0, 100) / 100},
            {"font_size", whole_or_real(preferences::get_pref_real("gui", "log_tags_font_size",
                                                                   constants::log_tags_font_size_min,
                                                                   constants::log_tags_font_size_max))}};
}

} // namespace remote_player
