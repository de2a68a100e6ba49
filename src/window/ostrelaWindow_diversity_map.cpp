// The main window's side of the diversity map: the last map for the tablets,
// the popup over the overview, and the settings picked in it; and the
// combined views that follow the player's diversity setting.
#include "analysis/analysis_modes.h"
#include "analysis/diversity.h"
#include "base/constants.h"
#include "carrierview/cv_generator.h"
#include "overview/overview_picture.h"
#include "overview/overview_widget.h"
#include "overview/spectrum_picture.h"
#include "player/diversity_map_widget.h"
#include "player/player_controller.h"
#include "window/ostrelaWindow.h"

#include <QRegion>

namespace ostrelaWindow {

// Keeps the newest map for the tablets and, unless it carries a ticket, shows it in the popup. The
// popup is created for the first map and reused until it is closed.
void OstrelaWindow::show_diversity_map_widget(double norm_frequency_khz, const Value& measurements, int max_carriers,
                                              const std::string& optimization,
                                              const std::optional<std::string>& ticket)
{
    // The old number is read before the object is replaced, so it keeps growing from map to map: 1
    // for the first, 2 for the next.
    const long long rev = diversity_map_last.is_object() ? diversity_map_last.at("rev").get<long long>() + 1 : 1;
    diversity_map_last = Value::object();
    diversity_map_last["rev"] = rev;
    diversity_map_last["norm_frequency_khz"] = norm_frequency_khz;
    diversity_map_last["measurements"] = measurements;
    diversity_map_last["max_carriers"] = max_carriers;
    diversity_map_last["optimization"] = optimization;
    diversity_map_last["ticket"] = ticket ? Value(*ticket) : Value();
    // A map with a ticket is only stored; the popup neither opens nor changes.
    if (ticket)
        return;
    if (!_dm_widget) {
        QWidget* floater = widgets_.diversity_map_floater;
        _dm_widget = new diversity_map_widget::DiversityMapWidget(
            widgets_.root, [this](const std::string& command, const Value& value) { diversity_map_callback(command, value); });
        // The widget moves into the floater before the layout, because the mask there is cut from
        // its geometry in the floater's coordinates.
        _dm_widget->setParent(floater);
        layout_diversity_map_floater();
        floater->show();
        floater->raise();
        _dm_widget->show();
    }
    _dm_widget->update_measurements(norm_frequency_khz, measurements, max_carriers, optimization);
    // The new measurements are followed by the player's present phase and balance, so the popup
    // marks the setting in use.
    const auto [phase, balance] = player->get_diversity_settings();
    on_update_dm_widget_diversity_setting(phase, balance);
}

void OstrelaWindow::on_update_dm_widget_diversity_setting(double phase, const Value& balance)
{
    if (_dm_widget)
        _dm_widget->update_diversity_setting(phase, balance);
}

// Handles the popup's commands: "close" takes it down, "diversity" hands the picked setting to the
// player.
void OstrelaWindow::diversity_map_callback(const std::string& command, const Value& div_param)
{
    if (command == "close") {
        if (!_dm_widget)
            return;
        widgets_.diversity_map_floater->hide();
        _dm_widget->hide();
        // The close command comes from the widget itself, which may still be running its own code,
        // so deletion waits for the event loop. With the pointer cleared, the next map creates a
        // new widget.
        _dm_widget->deleteLater();
        _dm_widget = nullptr;
    } else if (command == "diversity") {
        const double channel = div_param.at("norm_frequency_khz").get<double>();
        player->apply_diversity_setting(channel, div_param.at("phase").get<double>(), div_param.at("balance"));
        // The carrier offset is optional. Only when it is given is it stored in the player and
        // sent along with the channel.
        if (div_param.contains("carrier_offset_hz")) {
            const double offset_hz = div_param.at("carrier_offset_hz").get<double>();
            player->coordinates_player_frequency_offset_hz = offset_hz;
            player->send_player_parameters_fsam(channel, offset_hz);
        }
    }
}

// The floater covers the whole root, but its mask leaves only the map's rectangle, so clicks
// beside the map reach the overview underneath. The mask does not follow the map by itself: this
// must run again when the root or the map changes its geometry.
void OstrelaWindow::layout_diversity_map_floater()
{
    QWidget* floater = widgets_.diversity_map_floater;
    floater->setGeometry(widgets_.root->rect());
    if (_dm_widget)
        floater->setMask(QRegion(_dm_widget->geometry()));
}

// Passes the new combiner weights to the spectrum picture and the carrier view generator. The
// settle time differs between tuning and single steps.
void OstrelaWindow::on_diversity_applied(double phase, const Value& balance, bool tuning)
{
    const auto weights = diversity::combiner_weights(phase, balance);
    const double settle_seconds = tuning ? constants::SETTLE_SECONDS : constants::STEP_SETTLE_SECONDS;
    if (spectrum_picture_)
        spectrum_picture_->set_combiner_weights(weights, settle_seconds);
    if (!_carrier_view_generator)
        return;
    // The generator needs the new weights first, since the check for an outdated view compares
    // against them.
    _carrier_view_generator->set_combiner_weights(weights);
    _follow_combined_carrier_view(settle_seconds);
}

// Each new setting cancels the waiting redraw and starts the time again, so several quick steps
// end in one redraw after the last. If the view already matches, nothing is scheduled.
void OstrelaWindow::_follow_combined_carrier_view(double settle_seconds)
{
    _combined_carrier_view_event.cancel();
    _combined_carrier_view_event = {};
    if (_combined_carrier_view_outdated())
        _combined_carrier_view_event = Clock::instance().schedule_once(
            [this](double) { _combined_carrier_view_settled(); }, settle_seconds, this);
}

bool OstrelaWindow::_combined_carrier_view_outdated() const
{
    // a view being opened is drawn with the weights of its start; it follows once shown
    if (_carrier_view_drawing_with_popup())
        return false;
    const auto* view = overview_->carrier_view();
    // Only a combined view can be outdated, and only while its weights differ from the
    // generator's.
    return view && view->iq_channel_selection == analysis_modes::COMBINED && _carrier_view_generator &&
           view->combiner_weights != _carrier_view_generator->combiner_weights();
}

void OstrelaWindow::_combined_carrier_view_settled()
{
    _combined_carrier_view_event = {};
    // Checked again because the view may have been closed or the weights set back during the wait.
    // A true result also means that the view read below exists.
    if (!_combined_carrier_view_outdated() || !active_analysis_name)
        return;
    // Opens the same data key once more, which draws the view with the generator's current
    // weights.
    _carrier_view_open1(nullptr, *active_analysis_name, overview_->carrier_view()->datakey,
                        std::string(analysis_modes::COMBINED));
}

} // namespace ostrelaWindow
