/*
 * Lets the user change the contrast and threshold of the stored carrier view colour scheme in a
 * popup. The widget holds two copies of the scheme read at construction: one stays as the
 * baseline, the other follows the sliders and the Default buttons. Nothing reaches the preferences
 * before Apply, which compares the copies, merges the differing keys into a fresh read of the
 * stored scheme and hands the result to the opener. Cancel and a close request just dismiss the
 * popup, and the edited copy goes unused.
 */
#include "carrierview/dialog_contrast_settings_cv.h"

#include "base/constants.h"
#include "base/preferences.h"
#include "ui/gui_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace dialog_contrast_settings_cv {

namespace {

// The popup opened last. The pointer turns null when the popup is destroyed, so a late close does
// nothing.
QPointer<gui::Popup> _popup;

void _close_callback()
{
    if (_popup)
        _popup->dismiss();
}

}  // namespace

Json read_scheme()
{
    Json scheme = preferences::get_pref("gui", "carrier_view_color_scheme");
    if (!scheme.is_object())
        scheme = Json::object();
    for (const char* key : DialogContrastSettingsCV::_keys) {
        const auto it = scheme.find(key);
        // The end check must come first, as the iterator is dereferenced after it. NaN and
        // infinity count as no number, because a NaN would pass through the clamp and has no int
        // value.
        const bool number = it != scheme.end() && it->is_number() && std::isfinite(it->get<double>());
        // The fraction is cut first, then the range applied, then the cast: 42.9 gives 42, -3.5
        // gives 0 and 250 gives 100. Clamping before the cast keeps a huge stored number from
        // overflowing int.
        scheme[key] = number ? static_cast<int>(std::clamp(std::trunc(it->get<double>()), 0.0, 100.0))
                             : constants::carrier_view_color_scheme.at(key).get<int>();
    }
    return scheme;
}

Json store_values(const Json& values)
{
    Json scheme = preferences::get_pref("gui", "carrier_view_color_scheme");
    if (!scheme.is_object())
        scheme = Json::object();
    for (const auto& [key, value] : values.items())
        scheme[key] = value;
    preferences::set_pref("gui", "carrier_view_color_scheme", scheme);
    return scheme;
}

DialogContrastSettingsCV::DialogContrastSettingsCV(std::function<void()> close_callback,
                                                   std::function<void(const Json& scheme)> success_callback)
    : color_scheme_original(read_scheme()),
      color_scheme(color_scheme_original),
      _close_callback(std::move(close_callback)),
      _success_callback(std::move(success_callback))
{
    auto* box = gui::vbox(this, gui::dp(10));
    box->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    gui::add_space(box, gui::dp(5));
    // Hands the new slider and field out through the reference parameters, so the members are
    // unset until both rows are built. The click handler keeps the key as a bare pointer, so it
    // must be a string that lives as long as the widget, such as a literal.
    const auto value_row = [&](const QString& text, const char* key, gui::ValueSlider*& slider, QLineEdit*& field) {
        auto* row = gui::hbox(nullptr, gui::dp(5));
        auto* label = new QLabel(text);
        label->setFixedWidth(gui::dp(150));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(label);
        slider = new gui::ValueSlider(0, 100, 0.01);
        row->addWidget(slider, 5);
        field = new QLineEdit;
        field->setReadOnly(true);
        field->setFixedSize(gui::dp(60), gui::dp(30));
        row->addWidget(field);
        row->addStretch(1);
        auto* reset = new QPushButton("Default");
        reset->setFixedSize(gui::dp(90), gui::dp(30));
        row->addWidget(reset);
        connect(reset, &QPushButton::clicked, this, [this, key] { on_default(key); });
        auto* holder = new QWidget;
        holder->setFixedHeight(gui::dp(30));
        holder->setLayout(row);
        box->addWidget(holder);
    };
    value_row("Contrast:", "contrast", slider_contrast, ti_contrast);
    value_row("Threshold:", "threshold", slider_threshold, ti_threshold);
    box->addStretch(1);
    auto* buttons = gui::hbox(nullptr);
    button_cancel = new QPushButton("Cancel");
    button_apply = new QPushButton("Apply");
    for (auto* button : {button_cancel, button_apply}) {
        button->setFixedHeight(gui::dp(35));
        buttons->addWidget(button, 1);
    }
    box->addLayout(buttons);
    connect(button_cancel, &QPushButton::clicked, this, [this] { on_close(false); });
    connect(button_apply, &QPushButton::clicked, this, [this] { on_close(true); });
    // Connected once both rows exist, because the handler tells the sliders apart by comparing
    // with the two members.
    for (auto* slider : {slider_contrast, slider_threshold})
        connect(slider, &gui::ValueSlider::value_changed, this,
                [this, slider](double value) { on_slider_changed(slider, value); });
    set_state();
}

void DialogContrastSettingsCV::set_state()
{
    ti_contrast->setText(QString::number(color_scheme["contrast"].get<int>()));
    ti_threshold->setText(QString::number(color_scheme["threshold"].get<int>()));
    // Keeps the sliders silent until this method returns; otherwise set_value could call
    // on_slider_changed while the state is only half shown.
    const QSignalBlocker quiet_contrast(slider_contrast);
    const QSignalBlocker quiet_threshold(slider_threshold);
    slider_contrast->set_value(color_scheme["contrast"].get<int>());
    slider_threshold->set_value(color_scheme["threshold"].get<int>());
}

void DialogContrastSettingsCV::on_slider_changed(gui::ValueSlider* instance, double value)
{
    // The scheme holds whole numbers, so 57.99 is kept and shown as 57.
    const int whole = static_cast<int>(std::trunc(value));
    if (instance == slider_contrast) {
        color_scheme["contrast"] = whole;
        ti_contrast->setText(QString::number(whole));
    } else if (instance == slider_threshold) {
        color_scheme["threshold"] = whole;
        ti_threshold->setText(QString::number(whole));
    }
}

void DialogContrastSettingsCV::on_default(const char* key)
{
    color_scheme[key] = constants::carrier_view_color_scheme.at(key);
    set_state();
}

void DialogContrastSettingsCV::on_close(bool save)
{
    if (save) {
        Json changed = Json::object();
        // Compares values, not movements: a slider dragged from 40 to 55 and back to 40 leaves
        // nothing to store, and the success callback is not called.
        for (const char* key : _keys)
            if (color_scheme_original[key] != color_scheme[key])
                changed[key] = color_scheme[key];
        if (!changed.empty())
            _success_callback(store_values(changed));
    }
    // Comes last, so the success callback has finished before the popup is dismissed.
    _close_callback();
}

void show_dialog(std::function<void(const Json& scheme)> success_callback, gui::PopupHost* host)
{
    auto* content = new DialogContrastSettingsCV(_close_callback, std::move(success_callback));
    _popup = gui::modal_popup("Contrast - High-Resolution Carrier View", content, QSize(800, 220));
    _popup->open(host);
}

}  // namespace dialog_contrast_settings_cv
