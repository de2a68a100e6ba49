// The main window's side panels: the Database and Logbook panels stacked
// below the analysis, and the Notes panel beside the player.
#include "base/constants.h"
#include "base/preferences.h"
#include "panels/logbook_widget.h"
#include "panels/notebook_widget.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "ui/gui_widgets.h"
#include "window/ostrelaWindow.h"

#include <QBoxLayout>

#include <chrono>

namespace ostrelaWindow {

namespace {

// The Notes panel plays from a little before a note, so its moment is heard.
constexpr std::chrono::seconds kNotePlayLead{3};

} // namespace

void OstrelaWindow::drop_panel(QWidget* panel)
{
    // a panel may be dropped from within one of its own events (a key it got)
    if (!panel)
        return;
    // Deletion waits for the event loop, so the panel is hidden now to vanish at once. Callers
    // clear their own pointer, as this one is a copy.
    panel->hide();
    panel->deleteLater();
}

// Call this after the panel's pointer has been set or cleared, as both logbook methods do, so that
// the layout is made for the new state. The preference is what restore_side_panels reads at the
// next start.
void OstrelaWindow::set_stacked_panel_state(QPushButton* button, const std::string& pref_key, bool shown)
{
    button->setChecked(shown);
    do_layout_database_logbook(width(), true);
    preferences::set_pref("gui", pref_key, shown);
}

// A toggle: with the panel open it closes it, so code that wants the panel shown must first know
// that it is closed.
void OstrelaWindow::on_show_logbook_widget()
{
    if (logbook_widget) {
        hide_logbook_widget();
        return;
    }
    logbook_widget = new logbook_widget::LogbookWidget(
        [this](const std::string& command, const logbook_container::EntryPtr& value) {
            logbook_widget_callback(command, value);
        },
        logbook_container::get_logbook_container());
    // The new panel has missed earlier passband changes, so it gets the present passband and
    // channel spacing before its first frequency.
    update_panel_passband();
    set_stacked_panel_state(widgets_.button_logbook, "show_logbook", true);
    if (coordinates_player.is_valid())
        update_logbook_widget(coordinates_player.frequency_khz());
}

void OstrelaWindow::hide_logbook_widget()
{
    drop_panel(logbook_widget);
    logbook_widget = nullptr;
    set_stacked_panel_state(widgets_.button_logbook, "show_logbook", false);
}

void OstrelaWindow::update_logbook_widget(std::optional<double> frequency_khz)
{
    if (!logbook_widget || !dc)
        return;
    logbook_widget->on_frequency_changed(frequency_khz, dc->date_begin, dc->date_end);
}

void OstrelaWindow::logbook_widget_callback(const std::string& command, const logbook_container::EntryPtr& value)
{
    if (command == "show_log_widget") {
        // An existing log opens in viewer mode. A null value asks for a new log of what is tuned.
        show_log_widget(value ? std::optional(*value) : std::nullopt, value != nullptr);
    } else if (command == "set_player" && value && value->date) {
        player->restart_player(value->frequency_khz, *value->date, true);
        const auto& phasing = value->phasing;
        // The stored phasing is used only if it has a numeric phase and some balance. The balance
        // is handed on as stored, without a conversion to a number.
        if (phasing && phasing->contains("phase") && (*phasing)["phase"].is_number() && phasing->contains("balance"))
            player->set_phasing((*phasing)["phase"].get<double>(), (*phasing)["balance"]);
    } else if (command == "on_add_log") {
        ask_log_frequency();
    } else if (command == "show_logbook_dialog") {
        show_logbook_dialog();
    }
}

// With settle, the channel lists wait until the frequency has stood still for SETTLE_SECONDS,
// while the notes follow at once. Quick moves over 6000, 6005 and 6010 then cost one look-up, for
// 6010.
void OstrelaWindow::update_side_panels(std::optional<double> frequency_khz, std::optional<Date> date, bool settle)
{
    // any move ends the wait for the one before it
    _side_panels_event.cancel();
    _side_panels_event = {};
    if (settle)
        _side_panels_event = Clock::instance().schedule_once(
            [this, frequency_khz](double) { _side_panels_settled(frequency_khz); }, constants::SETTLE_SECONDS, this);
    else
        update_channel_lists(frequency_khz);
    update_notebook_widget(frequency_khz, date);
}

void OstrelaWindow::_side_panels_settled(std::optional<double> frequency_khz)
{
    // The event has fired, so its handle is dropped before the lists are updated.
    _side_panels_event = {};
    update_channel_lists(frequency_khz);
}

void OstrelaWindow::update_channel_lists(std::optional<double> frequency_khz)
{
    update_database_widget(frequency_khz);
    update_logbook_widget(frequency_khz);
}

// Opens the panel if needed and then, with add_entry, starts a note. If the panel is already open,
// frequency_khz plays no part and only the date reaches the new note.
void OstrelaWindow::show_notebook_widget(bool add_entry, std::optional<double> frequency_khz, std::optional<Date> date)
{
    if (!notebook_widget) {
        widgets_.button_notebook->setChecked(true);
        // The space holds the panel's 350 and the 5 of spacing added after it; change the three
        // numbers together.
        widgets_.notebook_widget_space->setFixedWidth(gui::dp(355));
        notebook_widget = new notebook_widget::NotebookWidget(
            [this](const std::string& command, double frequency, std::optional<Date> at) {
                notebook_widget_callback(command, frequency, at);
            });
        notebook_widget->setFixedWidth(gui::dp(350));
        // The cast is unchecked and needed for addSpacing, so the space must keep a box layout.
        auto* layout = static_cast<QBoxLayout*>(widgets_.notebook_widget_space->layout());
        layout->addWidget(notebook_widget);
        layout->addSpacing(gui::dp(5));
        update_notebook_widget(frequency_khz, date);
        preferences::set_pref("gui", "show_notebook", true);
    }
    if (add_entry)
        notebook_widget->on_add_entry(date);
}

void OstrelaWindow::hide_notebook_widget()
{
    if (!notebook_widget)
        return;
    QLayout* layout = widgets_.notebook_widget_space->layout();
    // Takes out the panel and the spacing until the layout is empty, otherwise spacing would pile
    // up with each opening. Deleting an item does not delete its widget, so drop_panel does that.
    // The layout itself stays for the next opening.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget())
            drop_panel(item->widget());
        delete item;
    }
    widgets_.notebook_widget_space->setFixedWidth(0);
    notebook_widget = nullptr;
    preferences::set_pref("gui", "show_notebook", false);
    widgets_.button_notebook->setChecked(false);
}

void OstrelaWindow::on_show_hide_notebook_widget()
{
    if (notebook_widget)
        hide_notebook_widget();
    else
        show_notebook_widget();
}

void OstrelaWindow::notebook_widget_callback(const std::string& command, double frequency_khz, std::optional<Date> date)
{
    // A note at 12:00:10 plays from 12:00:07. Without a date there is nothing to play.
    if (command == "play" && date)
        player->restart_player(frequency_khz, *date - kNotePlayLead, true);
    else if (command == "notebook_changed")
        overview_->redraw_scales_in_place();
}

void OstrelaWindow::update_notebook_widget(std::optional<double> frequency_khz, std::optional<Date> date)
{
    if (!notebook_widget)
        return;
    // Arguments that were passed win; the tuned position only fills in what is missing.
    if (coordinates_player.is_valid()) {
        frequency_khz = frequency_khz ? frequency_khz : coordinates_player.frequency_khz();
        date = date ? date : coordinates_player.date();
    }
    // a note can be written before anything was played
    if (!date)
        date = player_date_or_begin();
    // Stays null without a frequency or info_data, which tells the panel that there is no notebook
    // to show.
    std::shared_ptr<info_data::Notebook> notebook;
    if (frequency_khz && info_data)
        notebook = channel_settings()->notebook(*frequency_khz);
    notebook_widget->on_frequency_changed(frequency_khz, std::move(notebook));
    notebook_widget->on_date_changed(date);
}

// Replaces the panel's notebook with null while the panel itself stays open. A later
// update_notebook_widget gives it one again.
void OstrelaWindow::release_notebook()
{
    if (notebook_widget)
        notebook_widget->on_frequency_changed(std::nullopt, nullptr);
}

void OstrelaWindow::restore_side_panels()
{
    // Only a stored true counts, so a missing or odd value leaves the panel closed.
    const auto shown = [](const char* key) { return preferences::get_pref_failsafe("gui", key) == true; };
    if (shown("show_database"))
        show_database_widget();
    // This calls the toggle, so it must run while no Logbook panel exists; a second run would
    // close the panel and store it as hidden.
    if (shown("show_logbook"))
        on_show_logbook_widget();
    if (shown("show_notebook"))
        show_notebook_widget();
}

} // namespace ostrelaWindow
