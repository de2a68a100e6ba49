/*
 * Edits the noise blanker settings of one group in a popup and shows how much is being blanked.
 * The dialog holds its own settings of all groups; an edit changes the current group's, and apply
 * sanitises those before the whole set goes to the callback. Parameter rows come from the
 * PARAMETERS table, with sliders that count steps. show_settings fills the widgets while updating_
 * mutes the handlers. Reports arrive separately through show_report and reach the label only while
 * a dialog is open.
 */
#include "player/dialog_noise_blanker.h"

#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace dialog_noise_blanker {

Report current_report;

namespace {

gui::Popup* g_popup = nullptr;
DialogNoiseBlanker* g_content = nullptr;

// An unknown key throws instead of falling back to some parameter.
const noise_blanker::Parameter& parameter(const std::string& key)
{
    for (const auto& p : noise_blanker::PARAMETERS())
        if (key == p.key)
            return p;
    throw std::invalid_argument("no noise blanker parameter " + key);
}

// Serves for a slider's range as well as its position. With a minimum of 0.1 and a step of 0.05, a
// value of 1.0 would be position 18; rounding absorbs the error of the division.
int position(const noise_blanker::Parameter& p, double value)
{
    return static_cast<int>(std::lround((value - p.minimum) / p.step));
}

}  // namespace

gui::Popup* popup() { return g_popup; }

// Sensitivity is a fraction shown as a percentage with its threshold, so 0.5 starts with "50 %". A
// parameter not named here is shown as a whole number; one with a finer step needs its own case.
std::string format_value(const std::string& key, double value)
{
    const auto& p = parameter(key);
    if (key == "sensitivity")
        return fmt::format("{:.0f} % ({:.0f} dB)", std::nearbyint(value * 100), noise_blanker::threshold_db(value));
    if (key == "guard_ms")
        return fmt::format("{:.2f} {}", value, p.unit);
    if (key == "max_width_ms")
        return fmt::format("{:.1f} {}", value, p.unit);
    return fmt::format("{:.0f} {}", std::nearbyint(value), p.unit);
}

// Rates of 3.24 and 1.08 with a back-off of 6 give "3.2 events/s, 1.1 % blanked, limited +6 dB".
std::string format_report(const Report& report)
{
    if (!report)
        return "-";
    std::string text = fmt::format("{:.1f} events/s, {:.1f} % blanked", report->events_per_second,
                                   report->percent_blanked);
    if (report->backoff_db > 0)
        text += fmt::format(", limited +{:.0f} dB", report->backoff_db);
    return text;
}

void show_dialog(const std::string& group, const noise_blanker::SettingsAll& settings_all,
                 ApplyCallback apply_callback, gui::PopupHost* host)
{
    close();
    g_content = new DialogNoiseBlanker(group, settings_all, std::move(apply_callback), &close);
    g_popup = gui::modal_popup("Noise Blanker", g_content, QSize(560, 410));
    g_popup->set_auto_dismiss(false);
    g_popup->open(host);
}

void settings_changed(const noise_blanker::SettingsAll& settings_all, const std::string& group)
{
    if (g_content)
        g_content->settings_changed(settings_all, group);
}

void show_report(const Report& report)
{
    // Kept even with no dialog open. A new dialog does not read it and starts without figures.
    current_report = report;
    if (g_content)
        g_content->show_report(report);
}

// Also the dialog's close callback. Clearing g_content stops later reports and settings from going
// to a dismissed dialog.
void close()
{
    if (g_popup)
        g_popup->dismiss();
    g_popup = nullptr;
    g_content = nullptr;
}

// The settings are rebuilt from their record, so edits are made on the dialog's own set and reach
// the caller through the callback.
DialogNoiseBlanker::DialogNoiseBlanker(std::string group_, const noise_blanker::SettingsAll& settings_all_,
                                       ApplyCallback apply_callback_, std::function<void()> close_callback_)
    : group(std::move(group_)),
      settings_all(noise_blanker::load_all(noise_blanker::to_record(settings_all_))),
      apply_callback(std::move(apply_callback_)),
      close_callback(std::move(close_callback_))
{
    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    content->setSpacing(gui::dp(4));

    label_group = new QLabel;
    label_group->setFixedHeight(gui::dp(25));
    label_group->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content->addWidget(label_group);

    QBoxLayout* switch_line = nullptr;
    content->addWidget(gui::dark_row(switch_line));
    switch_line->addWidget(gui::fixed_label("Noise blanker:", 110, Qt::AlignLeft));
    switch_enabled = new QCheckBox;
    switch_enabled->setFixedWidth(gui::dp(110));
    switch_line->addWidget(switch_enabled);
    label_report = new QLabel;
    label_report->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    switch_line->addWidget(label_report, 1);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(gui::dp(4));
    for (const auto& p : noise_blanker::PARAMETERS()) {
        // The maximum's position is the number of steps, hence the top of the slider.
        ParameterRow r = gui::parameter_row(QString(p.label) + ":", position(p, p.maximum));
        rows->addWidget(r.row);
        parameter_rows.emplace(p.key, r);
    }
    content->addLayout(rows);

    QBoxLayout* fill_line = nullptr;
    row_fill = gui::dark_row(fill_line);
    fill_line->addWidget(gui::fixed_label("Fill:", 110, Qt::AlignLeft));
    auto* fill_box = new QHBoxLayout;
    fill_box->setSpacing(gui::dp(4));
    fill_group = new QButtonGroup(this);
    fill_group->setObjectName("noise_blanker_fill");
    fill_group->setExclusive(true);
    for (const char* mode : noise_blanker::FILL_MODES) {
        auto* b = new QPushButton(QString::fromStdString(noise_blanker::FILL_TITLES().at(mode)));
        b->setCheckable(true);
        fill_group->addButton(b);
        fill_box->addWidget(b, 1);
        fill_buttons.emplace(mode, b);
        // setChecked does not emit clicked, so this may be connected before show_settings marks a
        // button. The toggled and valueChanged signals below have to wait until after it.
        connect(b, &QPushButton::clicked, this, [this, m = std::string(mode)] { on_fill(m); });
    }
    fill_line->addLayout(fill_box, 1);
    content->addWidget(row_fill);

    content->addStretch(1);
    const auto [button_default, button_close] = gui::default_close_buttons(content);

    show_settings();
    connect(switch_enabled, &QCheckBox::toggled, this, &DialogNoiseBlanker::on_enabled);
    for (const auto& p : noise_blanker::PARAMETERS()) {
        const std::string key = p.key;
        connect(parameter_rows.at(key).slider, &QSlider::valueChanged, this,
                [this, key, min = p.minimum, step = p.step](int pos) { on_parameter(key, min + pos * step); });
    }
    connect(button_default, &QPushButton::clicked, this, &DialogNoiseBlanker::on_default);
    connect(button_close, &QPushButton::clicked, this, &DialogNoiseBlanker::on_close);
    // Shows "-" or "off" until a report arrives; it reads the enabled setting.
    show_report(std::nullopt);
}

void DialogNoiseBlanker::show_settings()
{
    gui::FlagScope updating(updating_);
    label_group->setText(QString::fromStdString("Settings for " + noise_blanker::GROUP_TITLES().at(group)));
    const bool enabled = settings()["enabled"].get<bool>();
    switch_enabled->setChecked(enabled);
    for (const auto& p : noise_blanker::PARAMETERS()) {
        const auto& r = parameter_rows.at(p.key);
        const double v = settings()[p.key].get<double>();
        r.slider->setValue(position(p, v));
        r.label_value->setText(QString::fromStdString(format_value(p.key, v)));
    }
    // Qt ignores unchecking the checked button of an exclusive group; checking the new one
    // releases it, so the order of the loop does not matter.
    for (const auto& [mode, button] : fill_buttons)
        button->setChecked(settings()["fill"] == mode);
    updating_ = false;
    for (const auto& [key, r] : parameter_rows)
        r.row->setEnabled(enabled);
    row_fill->setEnabled(enabled);
}

void DialogNoiseBlanker::settings_changed(const noise_blanker::SettingsAll& settings_all_, const std::string& group_)
{
    settings_all = noise_blanker::load_all(noise_blanker::to_record(settings_all_));
    // Figures of the old group say nothing about the new one. group is set first because
    // show_report reads that group's enabled state.
    if (group_ != group) {
        group = group_;
        show_report(std::nullopt);
    }
    show_settings();
}

void DialogNoiseBlanker::on_enabled(bool value)
{
    if (updating_)
        return;
    // Stored before show_report reads it, so that switching off replaces the last figures with
    // "off" at once.
    settings()["enabled"] = value;
    if (!value)
        show_report(std::nullopt);
    show_settings();
    apply();
}

void DialogNoiseBlanker::on_parameter(const std::string& key, double value)
{
    if (updating_)
        return;
    // apply does not redraw, so the text is set here.
    parameter_rows.at(key).label_value->setText(QString::fromStdString(format_value(key, value)));
    settings()[key] = value;
    apply();
}

void DialogNoiseBlanker::on_fill(const std::string& mode)
{
    if (updating_)
        return;
    // The exclusive group has already moved the mark to the clicked button; only the setting is
    // left to store.
    settings()["fill"] = mode;
    apply();
}

void DialogNoiseBlanker::on_default()
{
    // Resets this group alone. The sliders move under the flag, so the callback runs once.
    settings_all[group] = noise_blanker::defaults(group);
    show_settings();
    apply();
}

void DialogNoiseBlanker::apply()
{
    // The other groups go along as they were loaded or last edited.
    settings_all[group] = noise_blanker::sanitize(settings(), group);
    if (apply_callback)
        apply_callback(settings_all);
}

void DialogNoiseBlanker::show_report(const Report& report)
{
    // The switch wins over the report: figures that still arrive after switching off are not
    // shown.
    const bool enabled = settings()["enabled"].get<bool>();
    label_report->setText(QString::fromStdString(enabled ? format_report(report) : "off"));
}

void DialogNoiseBlanker::on_close()
{
    if (close_callback)
        close_callback();
}

}  // namespace dialog_noise_blanker
