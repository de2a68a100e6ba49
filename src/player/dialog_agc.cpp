/*
 * Shows the AGC settings of one group in a popup and applies each change at once. A change by the
 * user goes into settings_all, then through store_and_apply into the preferences and on to the
 * callback. The free functions reach the open dialog through two file-wide pointers, which
 * show_dialog sets and close clears. Gain readings and settings changed elsewhere come in through
 * show_gain and settings_changed, which skip the dialog when none is open.
 */
#include "player/dialog_agc.h"

#include "base/preferences.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <set>

namespace dialog_agc {

// Set by show_gain even while no dialog is open; empty means no reading.
std::optional<double> current_gain_db;

namespace {

gui::Popup* g_popup = nullptr;
DialogAgc* g_content = nullptr;

// Keys in neither this set nor kManualOnly stay usable whether AGC is on or off.
const std::set<std::string> kAgcOnly{"attack_ms", "hang_ms", "decay_s", "max_gain_db", "slope_db"};
const std::set<std::string> kManualOnly{"manual_gain_db"};

const audio_agc::Parameter& parameter(const std::string& key)
{
    for (const auto& p : audio_agc::PARAMETERS())
        if (key == p.key)
            return p;
    // An unknown key is a programming error here, so it throws instead of falling back to some
    // parameter.
    throw std::invalid_argument("no AGC parameter " + key);
}

} // namespace

gui::Popup* popup() { return g_popup; }

std::string format_value(const std::string& key, std::optional<double> value)
{
    const auto& p = parameter(key);
    // No value stands for the maximum, and for this key the maximum itself reads as "unlimited".
    if (key == "max_gain_db" && (!value || *value >= p.maximum))
        return "unlimited";
    const double v = value.value_or(p.maximum);
    if (key == "decay_s")
        return fmt::format("{:.2f} {}", v, p.unit);
    if (key == "slope_db")
        return fmt::format("{:.1f} {}", v, p.unit);
    // In the default rounding mode halves go to the even number, so 12.5 shows as 12.
    return fmt::format("{:.0f} {}", std::nearbyint(v), p.unit);
}

std::string gain_text(std::optional<double> gain_db)
{
    if (!gain_db)
        return "Current gain: -";
    return fmt::format("Current gain: {:.1f} dB", *gain_db);
}

bool parameter_disabled(const std::string& key, bool enabled)
{
    // With AGC off, attack_ms is disabled and manual_gain_db can be edited; with AGC on it is the
    // other way round.
    return (kAgcOnly.count(key) && !enabled) || (kManualOnly.count(key) && enabled);
}

void store_and_apply(audio_agc::SettingsAll& settings_all, const std::string& group,
                     const ApplyCallback& apply_callback)
{
    // The cleaned group is written back through the reference, so the dialog goes on with the
    // values that were stored. The store and the callback both get all groups, not just this one.
    settings_all[group] = audio_agc::sanitize(settings_all[group].to_record(), group);
    preferences::set_pref("player", "agc", audio_agc::to_store(settings_all));
    if (apply_callback)
        apply_callback(audio_agc::to_record(settings_all));
}

void show_dialog(const std::string& group, ApplyCallback apply_callback, gui::PopupHost* host)
{
    g_content = new DialogAgc(group, std::move(apply_callback), &close);
    g_popup = gui::modal_popup("AGC", g_content, QSize(560, 470));
    // close is what clears the two pointers. A dismissal by another route would leave them set,
    // and show_gain would still use the content.
    g_popup->set_auto_dismiss(false);
    g_popup->open(host);
}

void show_gain(std::optional<double> gain_db)
{
    current_gain_db = gain_db;
    if (g_content)
        g_content->set_gain(gain_db);
}

void settings_changed()
{
    if (g_content)
        g_content->reload();
}

void close()
{
    // Does nothing when no dialog is open, so a second call does no harm.
    if (g_popup)
        g_popup->dismiss();
    g_popup = nullptr;
    g_content = nullptr;
}

DialogAgc::DialogAgc(std::string group_, ApplyCallback apply_callback_, std::function<void()> close_callback_)
    : group(std::move(group_)),
      apply_callback(std::move(apply_callback_)),
      close_callback(std::move(close_callback_)),
      settings_all(audio_agc::load_all(preferences::get_pref("player", "agc")))
{
    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    content->setSpacing(gui::dp(4));

    // at throws for a group without a title, so the group must be a known one.
    label_group = new QLabel(QString::fromStdString("Settings for " + audio_agc::GROUP_TITLES().at(group)));
    label_group->setFixedHeight(gui::dp(25));
    label_group->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content->addWidget(label_group);

    QBoxLayout* agc_line = nullptr;
    content->addWidget(gui::dark_row(agc_line));
    agc_line->addWidget(gui::fixed_label("AGC:", 110, Qt::AlignLeft));
    switch_enabled = new QCheckBox;
    switch_enabled->setFixedWidth(gui::dp(110));
    agc_line->addWidget(switch_enabled);
    label_gain = new QLabel;
    label_gain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    agc_line->addWidget(label_gain, 1);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(gui::dp(4));
    for (const auto& p : audio_agc::PARAMETERS()) {
        // The slider counts whole steps from the minimum. Rounding matters: 0.6 / 0.1 comes out
        // just below 6, and a bare cast would lose the last step.
        ParameterRow r = gui::parameter_row(QString(p.label) + ":",
                                            static_cast<int>(std::lround((p.maximum - p.minimum) / p.step)));
        rows->addWidget(r.row);
        parameter_rows.emplace(p.key, r);
    }
    content->addLayout(rows);
    content->addStretch(1);
    const auto [button_default, button_close] = gui::default_close_buttons(content);

    // Needs every row in parameter_rows, so it follows the loop. It runs before the signals are
    // connected, so the first filling stores nothing.
    show_settings();
    connect(switch_enabled, &QCheckBox::toggled, this, &DialogAgc::on_enabled);
    for (const auto& p : audio_agc::PARAMETERS()) {
        const std::string key = p.key;
        // Turns a position back into a value: minimum 1, step 0.5 and position 3 give 2.5. The key
        // and numbers are captured by copy, as the loop variables are gone when the slider moves.
        connect(parameter_rows.at(key).slider, &QSlider::valueChanged, this,
                [this, key, min = p.minimum, step = p.step](int pos) { on_parameter(key, min + pos * step); });
    }
    connect(button_default, &QPushButton::clicked, this, &DialogAgc::on_default);
    connect(button_close, &QPushButton::clicked, this, &DialogAgc::on_close);
    set_gain(std::nullopt);
}

void DialogAgc::show_settings()
{
    // While updating_ is set, on_enabled and on_parameter return at once, so moving the controls
    // from code neither stores nor calls back. That is also why the labels are written here
    // directly.
    gui::FlagScope updating(updating_);
    switch_enabled->setChecked(settings().enabled);
    for (const auto& p : audio_agc::PARAMETERS()) {
        const auto& r = parameter_rows.at(p.key);
        // A parameter without a value puts its slider at the right end.
        const double v = audio_agc::value_of(settings(), p.key).value_or(p.maximum);
        r.slider->setValue(static_cast<int>(std::lround((v - p.minimum) / p.step)));
        r.label_value->setText(QString::fromStdString(format_value(p.key, v)));
    }
    updating_ = false;
    update_enabled_rows();
}

void DialogAgc::update_enabled_rows()
{
    for (const auto& [key, r] : parameter_rows)
        r.row->setEnabled(!parameter_disabled(key, settings().enabled));
}

void DialogAgc::on_enabled(bool value)
{
    if (updating_)
        return;
    // Set before update_enabled_rows, which reads it to decide which rows can be used.
    settings().enabled = value;
    update_enabled_rows();
    apply();
}

void DialogAgc::on_parameter(const std::string& key, double value)
{
    if (updating_)
        return;
    parameter_rows.at(key).label_value->setText(QString::fromStdString(format_value(key, value)));
    // apply does not refresh the controls, so the label was set above from the slider's value,
    // before sanitize sees it.
    audio_agc::set_value(settings(), key, value);
    apply();
}

void DialogAgc::on_default()
{
    // Resets this group and leaves the others. As show_settings is silent, the single apply stores
    // the result once, not once per slider.
    settings_all[group] = audio_agc::defaults(group);
    show_settings();
    apply();
}

void DialogAgc::apply() { store_and_apply(settings_all, group, apply_callback); }

void DialogAgc::reload()
{
    // Replaces all groups with the stored ones and does not apply, so an outside change is not
    // sent back to the callback.
    settings_all = audio_agc::load_all(preferences::get_pref("player", "agc"));
    show_settings();
}

void DialogAgc::set_gain(std::optional<double> gain_db)
{
    label_gain->setText(QString::fromStdString(gain_text(gain_db)));
}

void DialogAgc::on_close()
{
    // The callback dismisses the popup that holds this widget, so nothing here may use members
    // afterwards.
    if (close_callback)
        close_callback();
}

}  // namespace dialog_agc
