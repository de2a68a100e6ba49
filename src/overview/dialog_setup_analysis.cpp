/*
 * Builds the Setup page for the overview's colours, log tags, frequency label size and time
 * display, and turns changes of its controls into stored preferences and events. Colours live in
 * the member color_scheme, a working copy of the preference that the colour handlers change and
 * write back whole. The log tag and hover controls just send events, while the time controls write
 * the preferences and then redraw from them in time_display_update. The constructor creates the
 * widgets, fills them and connects the handlers last. The update methods for the log tags and the
 * hover size block signals, so refreshing a control sends no event.
 */
#include "overview/dialog_setup_analysis.h"

#include "base/constants.h"
#include "base/preferences.h"
#include "base/time_display.h"
#include "ui/color_button_widget.h"
#include "ui/dialog_color_picker.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <fmt/format.h>

#include <cmath>

namespace dialog_setup_analysis {

using namespace dialog_panel_settings;
using color_button_widget::ColorButtonWidget;

namespace {

bool _loaded = false;

// Percent per slider position: position 6 of the dim slider stands for 30 %.
constexpr int DIM_STEP = 5;

QColor to_color(const json_value::Json& rgb)
{
    return QColor::fromRgbF(rgb.at(0).get<float>(), rgb.at(1).get<float>(), rgb.at(2).get<float>());
}

int pref_int(const char* key)
{
    const auto v = preferences::get_pref("gui", key);
    // A preference that is no number reads as 0, which a slider then raises to its own minimum, 8
    // for the hover font size.
    return v.is_number() ? static_cast<int>(v.get<double>()) : 0;
}

void set_slider(QSlider* slider, int value)
{
    // Without the blocker setValue would emit valueChanged, and the handler would send the value
    // out as if the user had moved the slider. Callers refresh the label themselves.
    const QSignalBlocker quiet(slider);
    slider->setValue(value);
}

QSlider* slider(int minimum, int maximum)
{
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(minimum, maximum);
    s->setSingleStep(1);
    // Qt's default page step of 10 would cross the 18 steps of the dim slider in two jumps.
    s->setPageStep(1);
    return s;
}

QLabel* value_label()
{
    auto* l = new QLabel;
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QPushButton* toggle_button(const QString& text)
{
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    return b;
}

} // namespace

void load_builder()
{
    if (_loaded)
        return;
    _loaded = true;
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    load_builder();
    return new detail::DialogSetupAnalysis(parent);
}

namespace detail {

DialogSetupAnalysis::DialogSetupAnalysis(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent), color_scheme(preferences::get_pref("gui", "analysis_color_scheme"))
{
    QBoxLayout* page = box();
    const auto switch_row = [&](const QString& text) {
        auto* row = SetupRow();
        auto* sw = new QCheckBox;
        add_with_hint(row->box(), SetupLabel(text), 1.0);
        add_with_hint(row->box(), sw, 0.2);
        page->addWidget(row);
        return sw;
    };
    const auto colors_row = [&](const QString& text, std::initializer_list<std::pair<QString, ColorButtonWidget*>> buttons,
                                QPushButton* reset) {
        auto* row = SetupRow();
        row->box()->setSpacing(gui::dp(10));
        auto* label = SetupLabel(text);
        label->setFixedWidth(gui::dp(230));
        row->box()->addWidget(label);
        for (const auto& [caption, button] : buttons) {
            row->box()->addWidget(SetupColorLabel(caption));
            row->box()->addWidget(button);
        }
        row->box()->addStretch(1);
        row->box()->addWidget(reset);
        page->addWidget(row);
    };
    const auto slider_row = [&](const QString& text, QSlider* s, QLabel* l) {
        auto* row = SetupRow();
        add_with_hint(row->box(), SetupLabel(text), label_size_hint_x);
        add_with_hint(row->box(), s, 1.0);
        add_with_hint(row->box(), l, 0.15);
        page->addWidget(row);
    };

    page->addWidget(SetupHeading("Overview Analysis Color Scheme"));
    ids.switch_new_scheme = switch_row("New color scheme:");
    ids.btn_signal0 = SetupColorButton();
    ids.btn_highlight0 = SetupColorButton();
    ids.btn_default0 = SetupDefaultButton();
    colors_row("Single-channel recordings:", {{"Signal:", ids.btn_signal0}, {"Highlight:", ids.btn_highlight0}},
               ids.btn_default0);
    ids.switch_color_coding = switch_row("Use dual-channel color scheme:");
    ids.btn_signal1 = SetupColorButton();
    ids.btn_highlight1 = SetupColorButton();
    ids.btn_default1 = SetupDefaultButton();
    colors_row("Dual-channel, Channel 1:", {{"Signal:", ids.btn_signal1}, {"Highlight:", ids.btn_highlight1}},
               ids.btn_default1);
    ids.btn_signal2 = SetupColorButton();
    ids.btn_highlight2 = SetupColorButton();
    ids.btn_default2 = SetupDefaultButton();
    colors_row("Dual-channel, Channel 2:", {{"Signal:", ids.btn_signal2}, {"Highlight:", ids.btn_highlight2}},
               ids.btn_default2);
    ids.btn_background = SetupColorButton();
    ids.btn_default_background = SetupDefaultButton();
    colors_row("Background:", {{"Color:", ids.btn_background}}, ids.btn_default_background);

    page->addWidget(SetupGap());
    page->addWidget(SetupHeading("Logs in Analysis"));
    ids.switch_log_tags = switch_row("Show logs in Analysis (CTRL+T):");
    ids.slider_log_tags_dim = slider(0, 90 / DIM_STEP);
    ids.label_log_tags_dim = value_label();
    slider_row("Dim the analysis under the logs:", ids.slider_log_tags_dim, ids.label_log_tags_dim);
    ids.slider_log_tags_font_size = slider(constants::log_tags_font_size_min, constants::log_tags_font_size_max);
    ids.label_log_tags_font_size = value_label();
    slider_row("Size of the station names:", ids.slider_log_tags_font_size, ids.label_log_tags_font_size);

    page->addWidget(SetupGap());
    page->addWidget(SetupHeading("Frequency at the Mouse Pointer"));
    ids.slider_hover_font_size = slider(8, 30);
    ids.label_hover_font_size = value_label();
    slider_row("Size of the frequency label:", ids.slider_hover_font_size, ids.label_hover_font_size);

    page->addWidget(SetupGap());
    page->addWidget(SetupHeading("Time Display"));
    ids.btn_time_left_utc = toggle_button("UTC");
    ids.btn_time_left_local = toggle_button("LOCAL");
    auto* left_row = SetupRow();
    add_with_hint(left_row->box(), SetupLabel("Left time scale:"), label_size_hint_x);
    add_with_hint(left_row->box(), ids.btn_time_left_utc, 0.2);
    add_with_hint(left_row->box(), ids.btn_time_left_local, 0.2);
    add_with_hint(left_row->box(), new QWidget, 1.0);
    page->addWidget(left_row);
    ids.btn_time_offset_system = toggle_button("SYSTEM");
    ids.btn_time_offset_manual = toggle_button("MANUAL");
    ids.ti_time_utc_offset = new QLineEdit;
    auto* offset_row = SetupRow();
    add_with_hint(offset_row->box(), SetupLabel("Local time offset to UTC (hours):"), label_size_hint_x);
    add_with_hint(offset_row->box(), ids.btn_time_offset_system, 0.2);
    add_with_hint(offset_row->box(), ids.btn_time_offset_manual, 0.2);
    add_with_hint(offset_row->box(), ids.ti_time_utc_offset, 0.15);
    page->addWidget(offset_row);
    page->addStretch(1);

    color_update();
    // A missing scheme_id counts as 0, the same fallback get_key uses, so the switch and the
    // colours shown agree.
    ids.switch_new_scheme->setChecked(color_scheme.value("scheme_id", 0) == 1);
    ids.switch_color_coding->setChecked(color_scheme.value("sc_use_dual_channel_colors", true));
    switch_log_tags_update();
    log_tags_dim_update();
    log_tags_font_size_update();
    hover_font_size_update();
    // time_display_update walks these maps to set the buttons, so they have to be filled before it
    // runs. The keys are the very strings kept in the preferences.
    time_left_buttons = {{std::string(time_display::LEFT_UTC), ids.btn_time_left_utc},
                         {std::string(time_display::LEFT_LOCAL), ids.btn_time_left_local}};
    time_offset_buttons = {{std::string(time_display::OFFSET_SYSTEM), ids.btn_time_offset_system},
                           {std::string(time_display::OFFSET_MANUAL), ids.btn_time_offset_manual}};
    time_display_update();

    // Handlers only now, so building the page stores and sends nothing.
    ids.ti_time_utc_offset->installEventFilter(this);
    // Enter commits the offset, and leaving the field later commits it again by way of
    // eventFilter; the second time the value is unchanged and no event is sent.
    connect(ids.ti_time_utc_offset, &QLineEdit::returnPressed, this, [this] { on_time_utc_offset_commit(); });
    connect(ids.switch_new_scheme, &QCheckBox::toggled, this, &DialogSetupAnalysis::on_color_scheme);
    connect(ids.switch_color_coding, &QCheckBox::toggled, this, &DialogSetupAnalysis::on_color_coding);
    connect(ids.switch_log_tags, &QCheckBox::toggled, this, &DialogSetupAnalysis::on_switch_log_tags);
    connect(ids.slider_log_tags_dim, &QSlider::valueChanged, this, &DialogSetupAnalysis::on_slider_log_tags_dim);
    connect(ids.slider_log_tags_font_size, &QSlider::valueChanged, this,
            &DialogSetupAnalysis::on_slider_log_tags_font_size);
    connect(ids.slider_hover_font_size, &QSlider::valueChanged, this, &DialogSetupAnalysis::on_slider_hover_font_size);
    // The strings are copied into the lambda because the vector from color_buttons is gone after
    // the loop. A click builds its key from them with the scheme chosen at that moment.
    for (const auto& [button, part, suffix] : color_buttons())
        connect(button, &QPushButton::clicked, this, [this, part = part, suffix = suffix] { on_color(part, suffix); });
    const std::pair<QPushButton*, const char*> defaults[] = {{ids.btn_default0, "0"},
                                                             {ids.btn_default1, "1"},
                                                             {ids.btn_default2, "2"},
                                                             {ids.btn_default_background, "background"}};
    for (const auto& [button, suffix] : defaults)
        connect(button, &QPushButton::clicked, this, [this, suffix = suffix] { on_color_default(suffix); });
    // Connected to clicked, not toggled: the setChecked calls in time_display_update emit no
    // clicked and so cannot come back into the handler.
    for (auto* b : {ids.btn_time_left_utc, ids.btn_time_left_local})
        connect(b, &QPushButton::clicked, this, [this, b] { on_button_time_left(b); });
    for (auto* b : {ids.btn_time_offset_system, ids.btn_time_offset_manual})
        connect(b, &QPushButton::clicked, this, [this, b] { on_button_time_offset(b); });
}

// Ties each colour button to the two parts of its key. The background belongs to no channel, so
// its suffix is empty and its key reads sc0_background in scheme 0.
std::vector<std::tuple<ColorButtonWidget*, std::string, std::string>> DialogSetupAnalysis::color_buttons() const
{
    return {{ids.btn_signal0, "signal", "0"},       {ids.btn_highlight0, "highlight", "0"},
            {ids.btn_signal1, "signal", "1"},       {ids.btn_highlight1, "highlight", "1"},
            {ids.btn_signal2, "signal", "2"},       {ids.btn_highlight2, "highlight", "2"},
            {ids.btn_background, "background", ""}};
}

bool DialogSetupAnalysis::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the field counts as Enter, so a typed offset is not lost. The event is still passed
    // on to the base class.
    if (watched == ids.ti_time_utc_offset && event->type() == QEvent::FocusOut)
        on_time_utc_offset_commit();
    return DialogSettingsPanel::eventFilter(watched, event);
}

std::string DialogSetupAnalysis::get_key(const std::string& key_part, const std::string& channel_suffix) const
{
    // With scheme_id 1, "signal" and "2" give "sc1_signal2".
    return fmt::format("sc{}_{}{}", color_scheme.value("scheme_id", 0), key_part, channel_suffix);
}

void DialogSetupAnalysis::color_update()
{
    // at() has no fallback, so color_scheme must hold a colour under each of the seven keys of the
    // current scheme.
    for (const auto& [button, part, suffix] : color_buttons())
        button->set_color(to_color(color_scheme.at(get_key(part, suffix))));
}

void DialogSetupAnalysis::store_color_scheme()
{
    // Stored before the event, so a receiver that reads the preference finds the new colours.
    preferences::set_pref("gui", "analysis_color_scheme", color_scheme);
    event_callback("analysis_colors_changed");
}

void DialogSetupAnalysis::on_color_scheme(bool active)
{
    // The colours of both schemes lie side by side in color_scheme under the prefixes sc0_ and
    // sc1_. Switching changes the keys get_key builds, so the buttons must be recoloured, and
    // edits made in the other scheme are kept.
    color_scheme["scheme_id"] = active ? 1 : 0;
    color_update();
    store_color_scheme();
}

void DialogSetupAnalysis::on_color_coding(bool active)
{
    // This flag is no part of the keys, so the buttons keep their colours and need no update.
    color_scheme["sc_use_dual_channel_colors"] = active;
    store_color_scheme();
}

void DialogSetupAnalysis::on_color(const std::string& key_part, const std::string& channel_suffix)
{
    const std::string key = get_key(key_part, channel_suffix);
    // The full key goes to the picker and comes back with the chosen colour, so the colour lands
    // under the key it was opened for, whatever scheme is set by then.
    dialog_color_picker::show_dialog(
        dialog_color_picker::ColorMode::COLOR, color_scheme.at(key).get<std::vector<double>>(),
        [this](const QVariant& k, const dialog_color_picker::Rgb& color) { on_color_select(k, color); },
        QString::fromStdString(key));
}

void DialogSetupAnalysis::on_color_select(const QVariant& key, const std::array<double, 3>& color)
{
    const std::string k = key.toString().toStdString();
    const auto current = color_scheme.at(k).get<std::vector<double>>();
    // An exact repeat of the stored colour ends here, with nothing written and no event sent. The
    // size test comes first because it guards the three index accesses.
    if (current.size() == 3 && current[0] == color[0] && current[1] == color[1] && current[2] == color[2])
        return;
    color_scheme[k] = {color[0], color[1], color[2]};
    color_update();
    store_color_scheme();
}

void DialogSetupAnalysis::on_color_default(const std::string& channel_suffix)
{
    // Keys are built for the current scheme, so the other scheme keeps its colours: in scheme 0
    // the suffix "1" resets sc0_signal1 and sc0_highlight1. "background" is a marker for this
    // method, not a suffix for get_key.
    std::vector<std::string> keys;
    if (channel_suffix == "background")
        keys = {get_key("background", "")};
    else
        keys = {get_key("signal", channel_suffix), get_key("highlight", channel_suffix)};
    for (const auto& key : keys)
        color_scheme[key] = constants::analysis_color_scheme.at(key);
    color_update();
    store_color_scheme();
}

// Sends the new state and leaves the storing to the receiver; no preference is written here.
void DialogSetupAnalysis::on_switch_log_tags(bool active) { event_callback("show_log_tags", active); }

void DialogSetupAnalysis::switch_log_tags_update()
{
    const QSignalBlocker quiet(ids.switch_log_tags);
    ids.switch_log_tags->setChecked(preferences::get_pref("gui", "show_log_tags") == true);
}

void DialogSetupAnalysis::on_slider_log_tags_dim(int value)
{
    event_callback("log_tags_dim", value * DIM_STEP);
    log_tags_dim_label();
}

void DialogSetupAnalysis::log_tags_dim_update()
{
    // The division rounds down to a whole step, so a stored 33 shows as position 6 and 30 %, and a
    // value above 90 stops at position 18. The preference itself stays as it is.
    set_slider(ids.slider_log_tags_dim, pref_int("log_tags_dim") / DIM_STEP);
    log_tags_dim_label();
}

void DialogSetupAnalysis::log_tags_dim_label()
{
    // Reads the slider, not the preference, so the text is right whether or not the new value has
    // been stored yet.
    ids.label_log_tags_dim->setText(QString("%1 %").arg(ids.slider_log_tags_dim->value() * DIM_STEP));
}

void DialogSetupAnalysis::on_slider_log_tags_font_size(int value)
{
    event_callback("log_tags_font_size", value);
    log_tags_font_size_label();
}

void DialogSetupAnalysis::log_tags_font_size_update()
{
    // Clamped to the slider's own limits, then rounded to the nearest whole number, since the
    // preference may hold a fraction: 14.6 becomes 15 if the limits allow it.
    set_slider(ids.slider_log_tags_font_size,
               static_cast<int>(std::lround(preferences::get_pref_clamped(
                   "gui", "log_tags_font_size", constants::log_tags_font_size_min, constants::log_tags_font_size_max))));
    log_tags_font_size_label();
}

void DialogSetupAnalysis::log_tags_font_size_label()
{
    ids.label_log_tags_font_size->setText(QString("%1 dp").arg(ids.slider_log_tags_font_size->value()));
}

void DialogSetupAnalysis::on_slider_hover_font_size(int value)
{
    event_callback("hover_font_size", value);
    hover_font_size_label();
}

void DialogSetupAnalysis::hover_font_size_update()
{
    // Not clamped on reading as the log tag size is; the slider's range of 8 to 30 does it, so 40
    // shows as 30.
    set_slider(ids.slider_hover_font_size, pref_int("hover_font_size"));
    hover_font_size_label();
}

void DialogSetupAnalysis::hover_font_size_label()
{
    ids.label_hover_font_size->setText(QString("%1 dp").arg(ids.slider_hover_font_size->value()));
}

void DialogSetupAnalysis::on_button_time_left(QPushButton* instance)
{
    _store_time_choice("time_display_left", time_left_buttons, instance);
}

void DialogSetupAnalysis::on_button_time_offset(QPushButton* instance)
{
    _store_time_choice("time_display_offset_source", time_offset_buttons, instance);
}

void DialogSetupAnalysis::_store_time_choice(const char* key, const std::map<std::string, QPushButton*>& buttons,
                                             QPushButton* instance)
{
    // Looks up which preference value the clicked button stands for. instance has to be one of the
    // buttons in the map, as value stays empty otherwise.
    std::string value;
    for (const auto& [v, b] : buttons)
        if (b == instance)
            value = v;
    // Read before the write, as afterwards the two would be equal and no event would go out.
    const bool changed = preferences::get_pref("gui", key) != value;
    preferences::set_pref("gui", key, value);
    // Needed without a change too: a click on the checked button unchecks it, and this checks it
    // again from the preference.
    time_display_update();
    if (changed)
        event_callback("time_display_changed");
}

void DialogSetupAnalysis::time_display_update()
{
    const auto left = preferences::get_pref("gui", "time_display_left");
    const auto source = preferences::get_pref("gui", "time_display_offset_source");
    const bool local = left == time_display::LEFT_LOCAL;
    for (const auto& [value, b] : time_left_buttons)
        b->setChecked(left == value);
    for (const auto& [value, b] : time_offset_buttons) {
        b->setChecked(source == value);
        b->setEnabled(local);
    }
    const bool manual = source == time_display::OFFSET_MANUAL;
    double offset = 0;
    if (!manual) {
        offset = time_display::system_offset_h();
    } else {
        const auto stored = preferences::get_pref("gui", "time_display_utc_offset_h");
        offset = stored.is_number() ? stored.get<double>() : 0;
    }
    // Replaces whatever was typed with the formatted offset. setText emits no returnPressed, so
    // this commits nothing.
    ids.ti_time_utc_offset->setText(QString::fromStdString(time_display::format_offset(offset)));
    // Open for typing just when local time and the manual offset are both chosen; otherwise the
    // text is for display.
    ids.ti_time_utc_offset->setEnabled(local && manual);
}

void DialogSetupAnalysis::on_time_utc_offset_commit()
{
    // A disabled field may show the system offset, which must not be stored as the manual one.
    if (!ids.ti_time_utc_offset->isEnabled())
        return;
    const auto value = time_display::parse_manual_offset(ids.ti_time_utc_offset->text().toStdString());
    if (!value) {
        query_dialog::dialog_ok(
            "Error", fmt::format("Invalid UTC offset. It is the number of hours added to the local time to get UTC, "
                                 "between {} and {} in steps of a quarter hour, e.g. -2 for CEST.",
                                 time_display::MANUAL_OFFSET_MIN_H, time_display::MANUAL_OFFSET_MAX_H));
        // Puts the offset in force back, so the refused text does not stay in the field.
        time_display_update();
        return;
    }
    const auto stored = preferences::get_pref("gui", "time_display_utc_offset_h");
    // A preference that is no number counts as changed, so a first valid entry is reported even if
    // it is 0, which the field showed already.
    const bool changed = !stored.is_number() || stored.get<double>() != *value;
    preferences::set_pref("gui", "time_display_utc_offset_h", *value);
    time_display_update();
    if (changed)
        event_callback("time_display_changed");
}

} // namespace detail

} // namespace dialog_setup_analysis
