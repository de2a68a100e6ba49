/*
 * Builds the input page from what the module declares and turns its controls back into settings.
 * Each control is registered in rows_ with its key, a reader for its value and the value stored
 * when the page was built; edits, apply_live and panel_closing all work from that list. During a
 * live session lock_for_live disables the rows the module cannot change while running and has the
 * others schedule apply_live, which hands their values to the dialog. The data width and automatic
 * attenuation groups also act on each other, because one may require a certain value of the other.
 */
#include "livedialog/dialog_live_input.h"

#include "livedialog/dialog_live_settings.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>

#include <cmath>

namespace dialog_live_input {

using dialog_live_common::make_label;
using dialog_live_common::name_options;
using dialog_live_common::Options;
using dialog_live_common::Settings;
using dialog_live_common::ToggleGroup;

namespace {

// These settings are dropped from the live ones while the selected data width is not the one
// automatic attenuation requires.
const char* const AUTOATT_KEYS[] = {"auto_attenuation", "auto_attenuation_correction_db", "auto_attenuation_time_ms"};

// Booleans count as 1 or 0 here, before the general number conversion is asked.
double real_or(const Value& value, double fallback)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return sdr_device_module::number(value, fallback);
}

bool contains(const Options& options, const Value& value)
{
    for (const auto& [v, t] : options)
        if (dialog_live_common::same_value(v, value))
            return true;
    return false;
}

}  // namespace

// Tests the lists from which build makes its rows; no module counts as no rows.
bool has_rows(const sdr_device_module::Features* f)
{
    return f && (!f->INPUT_CHANNELS.empty() || !f->DATA_WIDTHS.empty() || !f->SLIDERS.empty() ||
                 !f->SWITCHES.empty() || !f->CHOICES.empty() || !f->ATTENUATORS.empty() ||
                 !f->AUTO_ATTENUATION.empty());
}

FloatSlider::FloatSlider(double minimum, double maximum, double step, double value)
    : QSlider(Qt::Horizontal)
    , minimum_(minimum)
    , step_(step > 0 ? step : 1)
    , value_(value)
{
    setRange(0, int(std::lround((maximum - minimum) / step_)));
    setValue(int(std::lround((value - minimum) / step_)));
    // Connected after the first setValue, so a starting value that lies between two steps is kept
    // exactly until the slider moves.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        value_ = minimum_ + position * step_;
        emit real_value_changed(value_);
    });
}

void FloatSlider::set_real_value(double value)
{
    // Moving the slider can overwrite value_ with the value of the nearest step, so the exact one
    // has to be assigned afterwards. Listeners hear the stepped value, and nothing if the position
    // stays the same.
    setValue(int(std::lround((value - minimum_) / step_)));
    value_ = value;
}

PanelLiveInput::PanelLiveInput(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog)
{
}

void PanelLiveInput::build()
{
    live_ = dialog()->live_active;
    if (live_)
        add_note(LIVE_NOTE);
    if (!module)
        return;
    const auto& f = *module;
    // The heading appears only if a row will follow it; switches and choices with a title of their
    // own get a separate heading further down.
    if (!f.INPUT_CHANNELS.empty() || !f.DATA_WIDTHS.empty() || !f.SLIDERS.empty() ||
        (!f.SWITCHES.empty() && !f.SWITCHES_TITLE) || (!f.CHOICES.empty() && !f.CHOICES_TITLE))
        add_heading("Input");
    if (!f.INPUT_CHANNELS.empty())
        add_group("input_channels", add_toggle_row(f.INPUT_CHANNELS_TITLE + ":", name_options(f.INPUT_CHANNELS),
                                                   get_setting("input_channels")));
    if (!f.DATA_WIDTHS.empty()) {
        width_group_ = add_toggle_row("Data Width:", name_options(f.DATA_WIDTHS), get_setting("data_width"),
                                      [this](const Value& v) { on_data_width(v); });
        add_group("data_width", width_group_);
    }
    for (const auto& s : f.SLIDERS) {
        auto* slider = add_slider_row(s.title + ":", s.minimum, s.maximum, s.step, get_setting(s.key, s.minimum),
                                      s.pattern);
        // A whole step such as 1 is stored as an integer, a step such as 0.5 with one decimal.
        add_slider(s.key, slider, s.step == std::floor(s.step) ? 0 : 1);
    }
    if (!f.SWITCHES_TITLE)
        add_switch_rows();
    if (!f.CHOICES_TITLE)
        add_choice_rows();
    if (!f.CHOICES.empty() && f.CHOICES_TITLE) {
        add_heading(*f.CHOICES_TITLE);
        add_choice_rows();
    }
    if (!f.SWITCHES.empty() && f.SWITCHES_TITLE) {
        add_heading(*f.SWITCHES_TITLE);
        add_switch_rows();
    }
    if (!f.ATTENUATORS.empty()) {
        add_heading("Attenuation");
        for (const auto& a : f.ATTENUATORS) {
            auto* slider = add_slider_row(a.title + ":", f.ATTENUATION_MIN, f.ATTENUATION_MAX, f.ATTENUATION_STEP,
                                          get_setting(a.key, 0), "{:.0f} dB");
            add_slider(a.key, slider, std::nullopt);
        }
    }
    autoatt_data_width_ = f.AUTO_ATTENUATION_DATA_WIDTH;
    if (!f.AUTO_ATTENUATION.empty()) {
        add_heading(autoatt_data_width_ && !f.DATA_WIDTHS.empty() ? "Automatic Attenuation (24-bit data width required)"
                                                                 : "Automatic Attenuation");
        // The first option is taken as the off state, and on_data_width falls back to it.
        autoatt_off_ = f.AUTO_ATTENUATION.front();
        autoatt_group_ = add_toggle_row("Automatic Attenuation (AutoATT):", name_options(f.AUTO_ATTENUATION),
                                        get_setting("auto_attenuation"),
                                        [this](const Value& v) { on_auto_attenuation(v); });
        add_group("auto_attenuation", autoatt_group_);
        const auto& bandwidth = get_setting("bandwidth_mhz");
        // The time range depends on the stored bandwidth. Without a usable range no slider is
        // made, no row is registered, and the stored time stays as it is.
        if (const auto range = f.auto_attenuation_time_range_ms(real_or(bandwidth, NAN))) {
            auto* slider = add_slider_row("AutoATT Attenuation Time:", range->minimum, range->maximum, range->step,
                                          get_setting("auto_attenuation_time_ms", range->minimum), "{:.1f} ms");
            add_slider("auto_attenuation_time_ms", slider, 1);
        }
        if (f.AUTO_ATTENUATION_CORRECTION_MIN) {
            const double lo = *f.AUTO_ATTENUATION_CORRECTION_MIN;
            auto* slider = add_slider_row("AutoATT Correction Factor:", lo, f.AUTO_ATTENUATION_CORRECTION_MAX.value_or(lo),
                                          f.AUTO_ATTENUATION_CORRECTION_STEP,
                                          get_setting("auto_attenuation_correction_db", lo), "{:.1f} dB");
            add_slider("auto_attenuation_correction_db", slider, 1);
        }
    }
    // Has to come last, since it walks rows_ and a row added later would be neither locked nor
    // connected.
    if (live_)
        lock_for_live();
}

FloatSlider* PanelLiveInput::add_slider_row(const std::string& label_text, double minimum, double maximum, double step,
                                            const Value& value, const std::string& pattern)
{
    QBoxLayout* row = add_row(label_text);
    // NaN passes through both comparisons unchanged, so it is caught separately on the next line;
    // otherwise it would reach the rounding to a position.
    const double start = std::min(std::max(real_or(value, minimum), minimum), maximum);
    auto* slider = new FloatSlider(minimum, maximum, step, std::isnan(start) ? minimum : start);
    auto* shown = make_label("", VALUE_WIDTH);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto show_value = [shown, pattern](double v) {
        // The pattern comes from the module and is checked only when it runs; one that does not
        // fit a number falls back to the plain format.
        try {
            shown->setText(QString::fromStdString(fmt::format(fmt::runtime(pattern), v)));
        } catch (const fmt::format_error&) {
            shown->setText(QString::fromStdString(fmt::format("{:g}", v)));
        }
    };
    connect(slider, &FloatSlider::real_value_changed, shown, show_value);
    // The signal is sent only on a change, so the first value is written directly.
    show_value(slider->real_value());
    dialog_panel_settings::add_with_hint(row, slider, 1.0);
    row->addWidget(shown);
    return slider;
}

void PanelLiveInput::add_slider(const std::string& key, FloatSlider* slider, std::optional<int> digits)
{
    // The reader fixes the stored form: truncated to an integer without digits, rounded to an
    // integer for 0, else rounded to that many decimals. Three steps of 0.1 make
    // 0.30000000000000004, which is read as 0.3.
    std::function<Value()> reader;
    if (!digits)
        reader = [slider] { return Value(std::int64_t(std::trunc(slider->real_value()))); };
    else if (*digits == 0)
        reader = [slider] { return Value(std::int64_t(std::nearbyint(slider->real_value()))); };
    else
        reader = [slider, scale = std::pow(10.0, *digits)] {
            return Value(std::nearbyint(slider->real_value() * scale) / scale);
        };
    rows_.push_back({key, nullptr, slider, std::move(reader), false, get_setting(key)});
}

void PanelLiveInput::add_group(const std::string& key, ToggleGroup* group)
{
    // A row has either a group or a slider, never both; lock_for_live relies on this to choose
    // what to disable.
    rows_.push_back({key, group, nullptr, [group] { return group->selected(); }, false, get_setting(key)});
}

void PanelLiveInput::add_switch_rows()
{
    const Options on_off = {{false, "Off"}, {true, "On"}};
    for (const auto& s : module->SWITCHES)
        add_group(s.key, add_toggle_row(s.title + ":", on_off, sdr_device_module::truth(get_setting(s.key, false))));
}

void PanelLiveInput::add_choice_rows()
{
    for (const auto& c : module->CHOICES) {
        const Options options = name_options(c.options);
        const Value first = c.options.empty() ? Value(nullptr) : Value(c.options.front());
        const Value stored = get_setting(c.key, first);
        // A stored option that the module does not offer would match no button, so the first
        // option is selected instead.
        add_group(c.key, add_toggle_row(c.title + ":", options, contains(options, stored) ? stored : first));
    }
}

Settings PanelLiveInput::edits() const
{
    Settings out = Settings::object();
    for (const auto& row : rows_)
        out[row.key] = row.reader();
    return out;
}

// The module's live settings, less the automatic attenuation keys while another data width is
// selected. The result follows the current selection, so apply_live asks again instead of keeping
// an earlier set.
std::set<std::string> PanelLiveInput::live_keys() const
{
    std::set<std::string> keys;
    if (module)
        keys.insert(module->LIVE_SETTINGS.begin(), module->LIVE_SETTINGS.end());
    if (autoatt_data_width_ && width_group_ && width_group_->selected() != Value(*autoatt_data_width_))
        for (const char* key : AUTOATT_KEYS)
            keys.erase(key);
    return keys;
}

void PanelLiveInput::lock_for_live()
{
    const auto allowed = live_keys();
    for (auto& row : rows_) {
        row.locked = !allowed.count(row.key);
        if (row.locked) {
            if (row.group)
                row.group->set_disabled(true);
            else
                row.slider->setEnabled(false);
        } else if (row.group) {
            // The existing callback is copied and called first, so the coupling between data width
            // and attenuation has taken effect before the live change is scheduled.
            auto chained = row.group->on_change;
            row.group->on_change = [this, chained](const Value& v) {
                if (chained)
                    chained(v);
                on_live_change();
            };
        } else {
            connect(row.slider, &FloatSlider::real_value_changed, this, [this] { on_live_change(); });
        }
    }
}

void PanelLiveInput::on_live_change()
{
    // Changes during the wait share one call. The delay runs from the first of them, so a long
    // drag still applies at intervals, and the readers pick up whatever is shown at that time.
    if (!live_trigger_.is_pending())
        live_trigger_ = Clock::instance().schedule_once([this](double) { apply_live(); }, LIVE_APPLY_DELAY, this);
}

void PanelLiveInput::apply_live()
{
    const auto allowed = live_keys();
    Settings changes = Settings::object();
    // Sends all permitted values, not just the one that changed.
    for (const auto& row : rows_)
        if (allowed.count(row.key))
            changes[row.key] = row.reader();
    dialog()->adjust_live(changes);
}

void PanelLiveInput::on_auto_attenuation(const Value& value)
{
    if (!autoatt_data_width_ || !width_group_ || live_)
        return;
    // Switching automatic attenuation on selects the width it needs, and on_data_width switches it
    // off for any other width. The two cannot chase each other: the required width and the off
    // state each trigger nothing further.
    if (value != autoatt_off_)
        width_group_->select(*autoatt_data_width_);
}

void PanelLiveInput::on_data_width(const Value& value)
{
    if (!autoatt_data_width_ || !autoatt_group_)
        return;
    if (value != Value(*autoatt_data_width_))
        autoatt_group_->select(autoatt_off_);
}

void PanelLiveInput::panel_closing()
{
    // A change still waiting for its delay is applied now, as the timer is cancelled with the page
    // closing.
    if (live_trigger_.is_pending()) {
        live_trigger_.cancel();
        apply_live();
    }
    // A locked row writes back what was stored when the page was built, because its control may
    // show a clamped or substituted value. If nothing was stored, the shown value is saved.
    for (const auto& row : rows_)
        set_setting(row.key, row.locked && !row.stored.is_null() ? row.stored : row.reader());
}

}  // namespace dialog_live_input
