// The main window's side of the log tags: whether they are shown, and which
// logs of the logbook belong in the analysis on screen.
#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_search.h"
#include "overview/analysis_interface.h"
#include "overview/log_tag_overlay.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"

namespace ostrelaWindow {

using overview_widget::LogTagEntry;

void OstrelaWindow::install_log_tags()
{
    logbook_container::set_notifier(
        [](const std::string& title, const std::string& text) { query_dialog::dialog_ok(title, text); });
    overview_->set_log_tag_layer(std::make_unique<log_tag_overlay::LogTagOverlay>());
}

void OstrelaWindow::on_toggle_log_tags()
{
    const bool show = preferences::get_pref("gui", "show_log_tags") != true;
    apply_log_tags(show);
    status_bar->set_info_text(show ? "Logs shown in analysis" : "Logs hidden");
}

void OstrelaWindow::apply_log_tags(bool show)
{
    preferences::set_pref("gui", "show_log_tags", show);
    update_log_tags();
}

void OstrelaWindow::update_log_tags()
{
    const auto dim = preferences::get_pref("gui", "log_tags_dim");
    overview_->set_log_tags(collect_log_tags(), dim.is_number() ? dim.get<double>() / 100 : 0.0);
}

std::vector<LogTagEntry> OstrelaWindow::collect_log_tags() const
{
    if (preferences::get_pref("gui", "show_log_tags") != true)
        return {};
    return log_tags_in_analysis();
}

std::vector<LogTagEntry> OstrelaWindow::log_tags_in_analysis() const
{
    const auto* grid = dynamic_cast<const analysis_interface::AnalysisInterface10kLowRes*>(
        analysis_interface_regular.get());
    if (!grid || !grid->channel_raster() || grid->date_list.empty())
        return {};
    const auto date_begin = grid->date_list.front();
    const auto date_end = grid->date_list.back();
    // by the index of dates: the tags cost what they show, not the logbook;
    // a tag shows a station's start: a long one is not copied whole
    std::vector<LogTagEntry> tags;
    const auto logbook = logbook_container::get_logbook_container().snapshot();
    for (const auto& entry : logbook->dated_between(std::chrono::floor<std::chrono::minutes>(date_begin), date_end))
        if (!entry->station.empty())
            tags.push_back(
                {entry->frequency_khz, log_tag_overlay::onto_time_axis(*entry->date, date_begin),
                 logbook_search::viewed(entry->station)});
    return tags;
}

std::vector<LogTagEntry> OstrelaWindow::logged_stations() const
{
    std::vector<LogTagEntry> stations;
    // a tag shows a station's start: a long one is not copied whole
    const auto logbook = logbook_container::get_logbook_container().snapshot();
    for (const auto& entry : logbook->entries())
        if (!entry->station.empty() && entry->date)
            stations.push_back({entry->frequency_khz, *entry->date, logbook_search::viewed(entry->station)});
    return stations;
}

} // namespace ostrelaWindow
