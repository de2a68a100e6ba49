/*
 * Lets the user edit one channel's two settings in a popup and hands a sanitised record to a
 * callback at each change. The free functions track a single popup through two file-level pointers
 * and forward outside changes to its content. Sliders count whole steps, so the key's limits
 * convert values both ways. A user's move runs on_value and then apply; show_settings goes the
 * other way, with a flag raised so that sliders moved from code do not come back as edits.
 */
#include "player/dialog_cochannel.h"

#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace dialog_cochannel {

namespace ce = cochannel_eliminator;

const char* const DialogCochannel::HINT =
    "Restoration: how far the station listened to may be raised where the strong one hid it - more takes out its "
    "beat, but lets the other weak stations burst in. Off: the plain null.\n"
    "Carrier search: how far from the tuned frequency carriers are looked for.";

namespace {

gui::Popup* g_popup = nullptr;
DialogCochannel* g_content = nullptr;

// The frequency as the panel passes it, in its plain text form.
std::string plain(double khz)
{
    return fmt::format("{:g}", khz);
}

}  // namespace

gui::Popup* popup() { return g_popup; }
DialogCochannel* content() { return g_content; }

// Zero or less counts as no restoration. Any other key falls through to the Hz form, so a new key
// in another unit needs its own case here.
std::string format_value(const std::string& key, double value)
{
    if (key == "restore_db")
        return value <= 0 ? "off" : fmt::format("{:.1f} dB", value);
    return fmt::format("\u00b1{:.0f} Hz", std::nearbyint(value));
}

// Doubles as the dialog's close callback. Clearing g_content is what turns a later
// settings_changed into a no-op.
void _close()
{
    if (g_popup)
        g_popup->dismiss();
    g_popup = nullptr;
    g_content = nullptr;
}

void show_dialog(double frequency_khz, const Record& settings, ApplyCallback apply_callback, gui::PopupHost* host)
{
    // An earlier popup has to go first: once the pointers are overwritten, nothing here could
    // dismiss it.
    _close();
    g_content = new DialogCochannel(frequency_khz, settings, std::move(apply_callback), &_close);
    g_popup = gui::modal_popup("Co-Channel Eliminator", g_content, QSize(560, 300));
    g_popup->set_auto_dismiss(false);
    g_popup->open(host);
}

void settings_changed(double frequency_khz, const Record& settings)
{
    if (g_content)
        g_content->settings_changed(frequency_khz, settings);
}

DialogCochannel::DialogCochannel(double frequency_khz_, const Record& settings_, ApplyCallback apply_callback_,
                                 std::function<void()> close_callback_)
    : apply_callback(std::move(apply_callback_)), close_callback(std::move(close_callback_)),
      frequency_khz(frequency_khz_), settings(ce::sanitize(settings_))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    column->setSpacing(gui::dp(4));

    label_channel = new QLabel;
    label_channel->setObjectName("label_channel");
    label_channel->setFixedHeight(gui::dp(25));
    label_channel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(label_channel);

    const std::map<std::string, const char*> captions = {{"restore_db", "Restoration:"},
                                                         {"search_hz", "Carrier search:"}};
    // A key needs an entry in KEYS, captions and LIMITS alike; at() throws std::out_of_range where
    // one is absent.
    for (const char* key : KEYS) {
        const auto& limit = ce::LIMITS().at(key);
        QBoxLayout* line = nullptr;
        auto* row = gui::dark_row(line);
        line->addWidget(gui::fixed_label(captions.at(key), 130, Qt::AlignLeft));
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(QString("slider_") + key);
        // The slider counts steps from 0. Rounding matters because the division can land just
        // under a whole number: 0.3 / 0.1 is 2.9999999999999996 in doubles, which a plain int cast
        // would cut to 2.
        slider->setRange(0, int(std::lround((limit.maximum - limit.minimum) / limit.step)));
        slider->setSingleStep(1);
        slider->setPageStep(1);
        line->addWidget(slider, 1);
        auto* value = gui::fixed_label("", 70, Qt::AlignRight);
        value->setObjectName(QString("value_") + key);
        line->addWidget(value);
        column->addWidget(row);
        sliders[key] = slider;
        values[key] = value;
    }

    auto* hint = new QLabel(HINT);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = hint->font();
    font.setPixelSize(gui::dp(13));
    hint->setFont(font);
    hint->setStyleSheet("color: rgba(191, 191, 191, 255)");
    column->addWidget(hint, 1);

    std::tie(button_default, button_close) = gui::default_close_buttons(column);

    show_settings();
    // connected only now, so that building the dialog applies nothing
    for (const char* key : KEYS) {
        const std::string k = key;
        connect(sliders.at(k), &QSlider::valueChanged, this, [this, k] { on_value(k, slider_value(k)); });
    }
    connect(button_default, &QPushButton::clicked, this, &DialogCochannel::on_default);
    connect(button_close, &QPushButton::clicked, this, &DialogCochannel::on_close);
}

// Reverses the conversion in show_settings: with a minimum of 0 and a step of 0.5, position 8
// would mean 4.0.
double DialogCochannel::slider_value(const std::string& key) const
{
    const auto& limit = ce::LIMITS().at(key);
    return limit.minimum + sliders.at(key)->value() * limit.step;
}

void DialogCochannel::show_settings()
{
    // Qt emits valueChanged for setValue too. Without the flag, showing a channel would write
    // step-rounded values into settings and apply them.
    gui::FlagScope updating(_updating);
    label_channel->setText(QString::fromStdString("Settings for " + plain(frequency_khz) + " kHz"));
    for (const char* key : KEYS) {
        const auto& limit = ce::LIMITS().at(key);
        const double v = settings[key].get<double>();
        sliders.at(key)->setValue(int(std::lround((v - limit.minimum) / limit.step)));
        values.at(key)->setText(QString::fromStdString(format_value(key, v)));
    }
}

void DialogCochannel::settings_changed(double frequency_khz_, const Record& settings_)
{
    // Drops what was held for the previous channel and applies nothing.
    frequency_khz = frequency_khz_;
    settings = ce::sanitize(settings_);
    show_settings();
}

void DialogCochannel::on_value(const std::string& key, double value)
{
    if (_updating)
        return;
    settings[key] = value;
    values.at(key)->setText(QString::fromStdString(format_value(key, value)));
    apply();
}

void DialogCochannel::on_default()
{
    // The sliders move under the flag, so a reset runs the callback once and not once per slider.
    settings = ce::DEFAULTS();
    show_settings();
    apply();
}

void DialogCochannel::apply()
{
    settings = ce::sanitize(settings);
    // Calling an empty std::function would throw, hence the test. The callback gets its own copy
    // of the record.
    if (apply_callback)
        apply_callback(Record(settings));
}

void DialogCochannel::on_close()
{
    if (close_callback)
        close_callback();
}

}  // namespace dialog_cochannel
