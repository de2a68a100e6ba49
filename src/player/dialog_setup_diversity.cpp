/*
 * Builds one Setup page of sliders and toggle buttons over stored player preferences. The
 * constructor lays out the rows, fills two tables that tie preference keys and values to widgets,
 * shows the stored state and then connects the handlers. Each handler writes its preference and
 * calls an update method, which reads the setting back and redraws from the result, so the page
 * shows the value as read, not as dragged. Only the balance handler also raises an event.
 */
#include "player/dialog_setup_diversity.h"

#include "analysis/diversity.h"
#include "base/constants.h"
#include "base/preferences.h"
#include "ui/gui_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

namespace dialog_setup_diversity {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    // The shared style is loaded before the constructor creates its first heading or row.
    load_builder();
    return new detail::DialogSetupDiversity(parent);
}

namespace detail {

namespace {

constexpr int kRowSpacingDp = 5;
constexpr int kSliderHeightDp = 30;

gui::ValueSlider* slider(int minimum, int maximum, int step)
{
    auto* s = new gui::ValueSlider(minimum, maximum, step);
    s->setFixedHeight(gui::dp(kSliderHeightDp));
    return s;
}

// The caller chooses only the horizontal side; vertical centering is added here to line the text
// up with the slider.
QLabel* value_label(Qt::Alignment horizontal)
{
    auto* label = new QLabel;
    label->setAlignment(horizontal | Qt::AlignVCenter);
    return label;
}

// A click flips the checked state before the handler runs, so map_optimization_update has to set
// both buttons again.
QPushButton* toggle(const char* text)
{
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    return b;
}

dialog_panel_base::ColorBoxLayout* spaced_row()
{
    auto* row = SetupRow();
    row->box()->setSpacing(gui::dp(kRowSpacingDp));
    return row;
}

// Blocking the signals keeps a redraw from being taken for a user's change. Otherwise a handler
// could be entered again from its own update, and a length that is merely shown clamped could be
// written back to the preferences.
void show_value(gui::ValueSlider* s, int value)
{
    const QSignalBlocker quiet(s);
    s->set_value(value);
}

// Rounds to the nearest integer, halves away from zero: 2.9999 becomes 3, where a plain cast would
// give 2.
int whole(double value) { return static_cast<int>(std::lround(value)); }

} // namespace

// The widget pointers in ids start without a value, so the rows are built before the tables and
// the update methods use them.
DialogSetupDiversity::DialogSetupDiversity(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    page->addWidget(SetupHeading("Diversity Settings"));

    auto* balance = spaced_row();
    add_with_hint(balance->box(), SetupLabel("Max Diversity Balance:"), label_size_hint_x);
    // The limits 2 and diversity_balance_limit are repeated in update_slider_ph_balance; both
    // places must change together.
    ids.slider_diversity_balance_max = slider(2, constants::diversity_balance_limit, 1);
    add_with_hint(balance->box(), ids.slider_diversity_balance_max, 1.0);
    ids.label_diversity_balance_max = value_label(Qt::AlignRight);
    add_with_hint(balance->box(), ids.label_diversity_balance_max, 0.15);
    page->addWidget(balance);

    auto* optimization = SetupRow();
    add_with_hint(optimization->box(), SetupLabel("Signal Optimization in Diversity Map:"), label_size_hint_x);
    ids.button_map_optimization_max = toggle("Maximum carrier (MAX)");
    ids.button_map_optimization_nc = toggle("Optimum Signal (OPT)");
    add_with_hint(optimization->box(), ids.button_map_optimization_max, 0.5);
    add_with_hint(optimization->box(), ids.button_map_optimization_nc, 0.5);
    page->addWidget(optimization);

    page->addWidget(SetupGap());
    page->addWidget(SetupHeading("Time span evaluated by the diversity functions"));

    const int seconds_min = constants::diversity_seconds_min, seconds_max = constants::diversity_seconds_max,
              seconds_step = constants::diversity_seconds_step;
    auto* max_map = spaced_row();
    add_with_hint(max_map->box(), SetupLabel("Max / Map:"), 0.2);
    ids.slider_diversity_seconds_max_map = slider(seconds_min, seconds_max, seconds_step);
    add_with_hint(max_map->box(), ids.slider_diversity_seconds_max_map, 0.22);
    ids.label_diversity_seconds_max_map = value_label(Qt::AlignLeft);
    add_with_hint(max_map->box(), ids.label_diversity_seconds_max_map, 0.08);
    // An empty widget fills the right half, so that this row lines up with the next one. There a
    // label, slider and value take 0.2 + 0.22 + 0.08 = 0.5, twice; here they appear once and the
    // filler takes the other 0.5.
    add_with_hint(max_map->box(), new QWidget, 0.5);
    page->addWidget(max_map);

    auto* opt = spaced_row();
    add_with_hint(opt->box(), SetupLabel("Opt (SAM/FSAM):"), 0.2);
    ids.slider_diversity_seconds_nc_carrier = slider(seconds_min, seconds_max, seconds_step);
    add_with_hint(opt->box(), ids.slider_diversity_seconds_nc_carrier, 0.22);
    ids.label_diversity_seconds_nc_carrier = value_label(Qt::AlignLeft);
    add_with_hint(opt->box(), ids.label_diversity_seconds_nc_carrier, 0.08);
    add_with_hint(opt->box(), SetupLabel("Opt (other modes):"), 0.2);
    ids.slider_diversity_seconds_nc_passband = slider(seconds_min, seconds_max, seconds_step);
    add_with_hint(opt->box(), ids.slider_diversity_seconds_nc_passband, 0.22);
    ids.label_diversity_seconds_nc_passband = value_label(Qt::AlignRight);
    add_with_hint(opt->box(), ids.label_diversity_seconds_nc_passband, 0.08);
    page->addWidget(opt);
    page->addStretch(1);

    // Each key serves twice: as the preference name the slider writes, and as the link to
    // MEASUREMENT_SECONDS_PREFS in diversity_seconds_update. A key missing there would leave its
    // slider at its initial position and its label empty.
    diversity_seconds_controls = {
        {"diversity_seconds_max_map", {ids.slider_diversity_seconds_max_map, ids.label_diversity_seconds_max_map}},
        {"diversity_seconds_nc_carrier",
         {ids.slider_diversity_seconds_nc_carrier, ids.label_diversity_seconds_nc_carrier}},
        {"diversity_seconds_nc_passband",
         {ids.slider_diversity_seconds_nc_passband, ids.label_diversity_seconds_nc_passband}}};
    // The stored values come from the diversity module's constants, so the captions can change
    // without touching saved settings.
    map_optimization_buttons = {{std::string(diversity::MAP_OPTIMIZATION_MAX), ids.button_map_optimization_max},
                                {std::string(diversity::MAP_OPTIMIZATION_NC), ids.button_map_optimization_nc}};

    // the stored values are shown before anything is bound: opening stores nothing
    update_slider_ph_balance();
    diversity_seconds_update();
    map_optimization_update();

    connect(ids.slider_diversity_balance_max, &gui::ValueSlider::value_changed, this,
            &DialogSetupDiversity::on_slider_diversity_balance_max);
    // The lambda keeps its own copy of the key, as one handler serves all the sliders and needs to
    // know which preference to write.
    for (const auto& [key, control] : diversity_seconds_controls)
        connect(control.first, &gui::ValueSlider::value_changed, this,
                [this, key = key](double value) { on_slider_diversity_seconds(key, value); });
    for (const auto& [_, b] : map_optimization_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_button_map_optimization(b); });
}

void DialogSetupDiversity::update_slider_ph_balance()
{
    const auto reach = preferences::get_pref_int("player", "diversity_balance_max", 2, constants::diversity_balance_limit);
    show_value(ids.slider_diversity_balance_max, static_cast<int>(reach));
    // A reach of 2 is shown as "1:2".
    ids.label_diversity_balance_max->setText(QString("1:%1").arg(reach));
}

// The slider reports a double, which is made whole before it is stored. The new reach is stored
// before the event goes out, and the event carries the same number. The label changes only in the
// update at the end.
void DialogSetupDiversity::on_slider_diversity_balance_max(double value)
{
    const int n = whole(value);
    preferences::set_pref("player", "diversity_balance_max", n);
    event_callback("on_diversity_balance_max_changed", n);
    update_slider_ph_balance();
}

void DialogSetupDiversity::diversity_seconds_update()
{
    // the measurements' own reading: a stored length outside the range is
    // shown clamped and stays stored as it is
    for (const auto& [measurement, key] : diversity::MEASUREMENT_SECONDS_PREFS) {
        // The seconds come from the function that interprets the preference, not from the raw
        // entry, so slider and label agree with it.
        const int seconds = diversity::measurement_seconds(measurement);
        // The table is searched by key, so its order need not match that of the measurements.
        for (const auto& [control_key, control] : diversity_seconds_controls)
            if (control_key == key) {
                show_value(control.first, seconds);
                control.second->setText(QString("%1 s").arg(seconds));
            }
    }
}

void DialogSetupDiversity::on_slider_diversity_seconds(const std::string& key, double value)
{
    preferences::set_pref("player", key, whole(value));
    // Redraws every length, not just the one moved; show_value keeps this from storing anything
    // for the other sliders.
    diversity_seconds_update();
}

// The button is looked up in the table to find the value to store; one that is not listed would
// store nothing and only cause a redraw.
void DialogSetupDiversity::on_button_map_optimization(QPushButton* instance)
{
    for (const auto& [value, b] : map_optimization_buttons)
        if (b == instance) {
            preferences::set_pref("player", "diversity_map_optimization", value);
            break;
        }
    // Needed even when the choice is unchanged: pressing the selected button has raised it, and
    // this puts it down again.
    map_optimization_update();
}

void DialogSetupDiversity::map_optimization_update()
{
    const std::string chosen = diversity::map_optimization();
    // No signal blocker is needed here, because the buttons are connected through clicked, which
    // setChecked does not emit.
    for (const auto& [value, b] : map_optimization_buttons)
        b->setChecked(value == chosen);
}

} // namespace detail

} // namespace dialog_setup_diversity
