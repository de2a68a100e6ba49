// The overview's context menu: what can be done with the channel and moment
// under the pointer.
#include "analysis/info_data.h"
#include "base/constants.h"
#include "base/helpers_dates.h"
#include "overview/analysis_interface.h"
#include "panels/notebook_widget.h"
#include "player/player_controller.h"
#include "ui/context_menu.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "window/ostrelaWindow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrelaWindow {

namespace {

using Action = constants::ContextAction;

// A whole number prints without decimals and never in exponent form, so 6070.0 becomes "6070";
// anything else keeps just the digits it needs, so 6070.5 becomes "6070.5".
std::string khz_text(double frequency_khz)
{
    if (frequency_khz == std::floor(frequency_khz))
        return fmt::format("{:.0f}", frequency_khz);
    return fmt::format("{}", frequency_khz);
}

} // namespace

// Opens the menu for the channel and moment under the pointer. Both are copied into the menu's
// callback, so the chosen action applies to the place where the menu was opened, even if the
// pointer has moved on since. Nothing opens without an analysis interface or where the pointer has
// no valid coordinates.
void OstrelaWindow::show_context_menu(const Touch& touch)
{
    auto* interface = analysis_interface();
    if (!interface)
        return;
    const auto [local_x, local_y] = overview_->to_image_widget(touch.x, touch.y);
    // Added to an x in the image, this gives the x in the widget again; the channel's middle below
    // needs it.
    const double x_offset = touch.x - local_x;
    update_mouse_coordinates(local_x, local_y);
    if (!coordinates_mouse.is_valid())
        return;
    const double frequency_khz = *coordinates_mouse.frequency_khz();
    const Date date = *coordinates_mouse.date();
    const bool carrier_view = overview_->is_carrier_view();
    // Stays empty outside the carrier view, and the cochannel action then does nothing.
    const auto frequency_offset_hz =
        carrier_view ? overview_->conv_x_to_frequency_offset(local_x) : std::optional<double>();
    const bool hidden = interface->channel_raster() && interface->is_hidden_slot(frequency_khz);
    // In state "start" the next time mark begins a range, otherwise it ends one; the entry's text
    // follows that.
    const auto texts = context_menu::entry_texts(hidden, _time_marks["state"] != "start");
    const auto& actions = interface->context_actions();
    auto* menu = new context_menu::ContextMenu(
        [this, frequency_khz, date, frequency_offset_hz](std::string_view action) {
            context_menu_callback(frequency_khz, date, action, frequency_offset_hz);
        },
        actions, texts);
    const int height = menu->height();

    // lower left corner: just right of the channel's middle, the top 2 px below the pointer
    double x = touch.x + 2;
    // Going from x to frequency and back snaps to the channel's middle. If either conversion
    // fails, or in the carrier view, x stays 2 px right of the pointer.
    if (!carrier_view)
        if (const auto column = overview_->conv_x_to_frequency(local_x))
            if (const auto middle = overview_->conv_frequency_to_x(*column))
                x = *middle + x_offset + overview_->zoom_factor_x;
    // y counts upwards from the overview's lower edge. With the pointer at 100 and a menu 180
    // high, 100 - 180 - 2 = -82 becomes 0, so the menu rests on that edge and reaches above the
    // pointer.
    const double y = std::max(0.0, touch.y - height - 2);
    const QPoint origin = overview_->mapTo(this, QPoint(0, overview_->height()));
    const double window_x = origin.x() + x;
    // Qt counts y downwards, so the overview's lower edge is turned into a height above the
    // window's bottom. In a window 800 high with that edge at 700, a y of 50 gives 100 + 50 = 150,
    // passed on as the fraction 150 / 800.
    const double window_y = (this->height() - origin.y()) + y;

    auto* popup = new gui::Popup(QString::fromStdString(khz_text(frequency_khz) + " kHz"), menu, {250, height});
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->set_scrim(false);
    popup->set_position(QPointF(window_x / width(), window_y / this->height()));
    // The popup deletes itself on closing, so the overview must not keep it as its owner.
    popup->set_on_dismiss([this] {
        set_overview_owner(nullptr);
        return false;
    });
    popup->open(popup_host_);
    set_overview_owner(popup);
}

// Runs the chosen action after closing the menu. Without an owner the menu is already gone and the
// action is dropped.
void OstrelaWindow::context_menu_callback(double frequency_khz, Date date, std::string_view action,
                                          std::optional<double> frequency_offset_hz)
{
    if (!overview_owner)
        return;
    overview_owner->dismiss();
    if (action == Action::PLAY_PAUSE) {
        if (player->is_playing())
            player->pause_playback();
        else
            player->restart_player(frequency_khz, date);
    } else if (action == Action::TOGGLE_BOOKMARK) {
        if (!info_data || !active_analysis_name)
            return;
        // A reference, so the changes below go straight into the list of the active analysis.
        auto& bookmarks = info_data->get_bookmark_list(*active_analysis_name);
        // The zoom factor takes part in the search, so the bookmark found may differ from the
        // frequency clicked; the found value is the one erased.
        if (const auto found = analysis_interface()->find_bookmark(bookmarks, frequency_khz, overview_->zoom_factor_x))
            std::erase(bookmarks, *found);
        else
            bookmarks.push_back(frequency_khz);
        overview_->reload_scales();
        overview_->align_content();
    } else if (action == Action::CARRIER_VIEW) {
        // a whole channel goes as an integer, so that its views share one key
        if (frequency_khz == std::floor(frequency_khz) && std::abs(frequency_khz) < 1e15)
            on_generate_carrier_view(static_cast<std::int64_t>(frequency_khz));
        else
            on_generate_carrier_view(frequency_khz);
    } else if (action == Action::CHANGE_TIME_RANGE) {
        on_change_carrier_view_time_range();
    } else if (action == Action::DELETE_CARRIER_VIEW) {
        // Deletion happens only in the second choice's function; keeping the view runs nothing.
        query_dialog::dialog_choice2("Deleting high resolution carrier view", "Really delete the current carrier view?",
                                     {"Keep carrier view", {}},
                                     {"Delete carrier view", [this] { carrier_view_delete_current(); }});
    } else if (action == Action::SHOW_HIDE) {
        analysis_interface()->set_slot_state(frequency_khz);
        on_reload_overview_image(false);
    } else if (action == Action::MARK_TIME) {
        bool need_update = false;
        const bool start = _time_marks["state"] == "start";
        if (start) {
            // Read before the old end is cleared: a new start needs a redraw only if a finished
            // range was on show.
            need_update = !_time_marks["end"].is_null();
            _time_marks["end"] = nullptr;
        }
        // the fixed-width date texts sort as the dates do
        _time_marks[start ? "start" : "end"] = helpers::date_to_string(date);
        // Marks may be set in either order: 12:00 followed by 10:00 ends up as start 10:00 and end
        // 12:00. A start that is no text is left out of the comparison.
        if (!start && _time_marks["start"].is_string() &&
            _time_marks["end"].get<std::string>() < _time_marks["start"].get<std::string>())
            std::swap(_time_marks["start"], _time_marks["end"]);
        _time_marks["state"] = start ? "end" : "start";
        if (!start)
            need_update = true;
        if (need_update) {
            overview_->reload_scales();
            overview_->align_content();
            update_player_marker();
        }
    } else if (action == Action::ADD_NOTE) {
        // A player without a valid position is left alone; one on another channel is brought to
        // the note's channel first.
        if (coordinates_player.is_valid() && coordinates_player.frequency_khz() != frequency_khz)
            _player_to_channel(frequency_khz, date);
        show_notebook_widget(true, frequency_khz, date);
    } else if (action == Action::ELIMINATE_COCHANNEL) {
        if (!frequency_offset_hz)
            return;
        // The offset belongs to the clicked channel, so the player has to be there before the
        // elimination starts.
        if (player->player_frequency_khz() != frequency_khz)
            _player_to_channel(frequency_khz, date);
        player->eliminate_cochannel(*frequency_offset_hz);
    } else if (action != Action::DISMISS) {
        query_dialog::dialog_ok("Not implemented", "Sorry, feature is not implemented");
    }
}

// Stops playback before moving, and does not resume it. Callers check first that the player is on
// another channel.
void OstrelaWindow::_player_to_channel(double frequency_khz, Date date)
{
    if (player->is_playing())
        player->halt(true, false);
    update_side_panels(frequency_khz, date);
    move_player_to(frequency_khz, date);
}

} // namespace ostrelaWindow
