/*
 * Builds the Setup page for the signal and highlight colours of the carrier view and writes each
 * change to the preferences at once. The page edits its own copy of the colour scheme, taken at
 * construction. A handler changes that copy, repaints the buttons if a colour is involved and
 * calls store_color_scheme(). That method copies the page's own keys into a fresh read of the
 * stored scheme, so that values edited elsewhere survive, and then raises the setup event.
 */
#include "carrierview/dialog_setup_carrier_view.h"

#include "base/constants.h"
#include "base/preferences.h"
#include "ui/color_button_widget.h"
#include "ui/dialog_color_picker.h"
#include "ui/gui_widgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace dialog_setup_carrier_view {

using namespace dialog_panel_settings;
using color_button_widget::ColorButtonWidget;

namespace {

// Set by the first load_builder() and not reset, so repeated calls pass the request on to the
// panel settings once.
bool _loaded = false;

// (key part, channel suffix) of the six colour buttons, in order.
constexpr std::array<std::pair<const char*, const char*>, 6> COLOR_BUTTONS{{{"cv_signal", "0"},
                                                                           {"cv_highlight", "0"},
                                                                           {"cv_signal", "1"},
                                                                           {"cv_highlight", "1"},
                                                                           {"cv_signal", "2"},
                                                                           {"cv_highlight", "2"}}};

// Takes exactly three numbers, whole or not: [1, 0, 0.5] passes, while [1, 0] and a string do not.
bool is_color(const json_value::Json& value)
{
    return value.is_array() && value.size() == 3 &&
           std::all_of(value.begin(), value.end(), [](const auto& c) { return c.is_number(); });
}

}  // namespace

void load_builder()
{
    if (_loaded)
        return;
    _loaded = true;
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    // Done before the page's constructor creates its Setup widgets.
    load_builder();
    return new detail::DialogSetupCarrierView(parent);
}

namespace detail {

DialogSetupCarrierView::DialogSetupCarrierView(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent), color_scheme(preferences::get_pref("gui", "carrier_view_color_scheme"))
{
    QBoxLayout* page = box();
    // Fills the three button pointers through references to members of ids, so all three rows must
    // be built before color_update() uses the six colour buttons. The click handlers copy the
    // suffix because they outlive this call.
    const auto colors_row = [&](const QString& text, ColorButtonWidget*& signal, ColorButtonWidget*& highlight,
                                QPushButton*& reset, const std::string& suffix) {
        auto* row = SetupRow();
        row->box()->setSpacing(gui::dp(10));
        auto* label = SetupLabel(text);
        label->setFixedWidth(gui::dp(230));
        row->box()->addWidget(label);
        signal = SetupColorButton();
        highlight = SetupColorButton();
        reset = SetupDefaultButton();
        row->box()->addWidget(SetupColorLabel("Signal:"));
        row->box()->addWidget(signal);
        row->box()->addWidget(SetupColorLabel("Highlight:"));
        row->box()->addWidget(highlight);
        row->box()->addStretch(1);
        row->box()->addWidget(reset);
        page->addWidget(row);
        connect(signal, &QPushButton::clicked, this, [this, suffix] { on_color("cv_signal" + suffix); });
        connect(highlight, &QPushButton::clicked, this, [this, suffix] { on_color("cv_highlight" + suffix); });
        connect(reset, &QPushButton::clicked, this, [this, suffix] { on_color_default(suffix); });
    };

    page->addWidget(SetupHeading("Carrier View Color Scheme"));
    colors_row("Single-channel recordings:", ids.btn_signal0, ids.btn_highlight0, ids.btn_default0, "0");
    auto* switch_row = SetupRow();
    ids.switch_color_coding = new QCheckBox;
    add_with_hint(switch_row->box(), SetupLabel("Use dual-channel color scheme:"), 1.0);
    add_with_hint(switch_row->box(), ids.switch_color_coding, 0.2);
    page->addWidget(switch_row);
    colors_row("Dual-channel, Channel 1:", ids.btn_signal1, ids.btn_highlight1, ids.btn_default1, "1");
    colors_row("Dual-channel, Channel 2:", ids.btn_signal2, ids.btn_highlight2, ids.btn_default2, "2");
    page->addStretch(1);

    // Needs every colour row in place, as it sets the colour of all six buttons.
    color_update();
    // A missing key counts as true, and a stored value other than true leaves the box unticked.
    // The state is set before toggled is connected, so that showing it does not store the scheme
    // and raise the event.
    ids.switch_color_coding->setChecked(color_scheme.value("cv_use_dual_channel_colors", json_value::Json(true)) == json_value::Json(true));
    connect(ids.switch_color_coding, &QCheckBox::toggled, this, [this](bool active) { on_color_coding(active); });
}

std::array<double, 3> DialogSetupCarrierView::_color(const std::string& key) const
{
    // A stored colour of another shape shows as the default one.
    const auto it = color_scheme.find(key);
    // The default is looked up only when the stored colour is missing or misshapen. The lookup
    // throws for an unknown key, so a new colour key needs an entry in the default scheme too.
    const auto& value = it != color_scheme.end() && is_color(*it) ? *it : constants::carrier_view_color_scheme.at(key);
    return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
}

void DialogSetupCarrierView::color_update()
{
    // Must keep the order of COLOR_BUTTONS, which supplies the key for the same index: entry 3
    // there joins to cv_highlight1, and button 3 here is btn_highlight1.
    ColorButtonWidget* const buttons[] = {ids.btn_signal0, ids.btn_highlight0, ids.btn_signal1,
                                          ids.btn_highlight1, ids.btn_signal2, ids.btn_highlight2};
    for (std::size_t i = 0; i < COLOR_BUTTONS.size(); ++i) {
        const auto c = _color(std::string(COLOR_BUTTONS[i].first) + COLOR_BUTTONS[i].second);
        buttons[i]->set_color(QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])));
    }
}

void DialogSetupCarrierView::on_color_coding(bool active)
{
    color_scheme["cv_use_dual_channel_colors"] = active;
    store_color_scheme();
}

void DialogSetupCarrierView::on_color(const std::string& key)
{
    const auto c = _color(key);
    // The key travels with the picker and comes back in the callback, so one handler serves all
    // six buttons. The callback holds the page itself, which must still exist when a colour is
    // picked.
    dialog_color_picker::show_dialog(
        dialog_color_picker::ColorMode::COLOR, {c[0], c[1], c[2]},
        [this](const QVariant& k, const dialog_color_picker::Rgb& color) { on_color_select(k, color); },
        QString::fromStdString(key));
}

void DialogSetupCarrierView::on_color_select(const QVariant& key, const std::array<double, 3>& color)
{
    const std::string k = key.toString().toStdString();
    // Compares with the colour in effect, so picking the default while no colour is stored neither
    // writes nor announces anything.
    if (_color(k) == color)
        return;
    color_scheme[k] = {color[0], color[1], color[2]};
    color_update();
    store_color_scheme();
}

void DialogSetupCarrierView::on_color_default(const std::string& channel_suffix)
{
    // Both colours of one row are reset before the single store, so one click raises one event.
    // Suffix "2" resets cv_signal2 and cv_highlight2.
    for (const char* part : {"cv_signal", "cv_highlight"}) {
        const std::string key = part + channel_suffix;
        color_scheme[key] = constants::carrier_view_color_scheme.at(key);
    }
    color_update();
    store_color_scheme();
}

std::vector<std::string> DialogSetupCarrierView::_edited_keys()
{
    std::vector<std::string> keys{"cv_use_dual_channel_colors"};
    for (const auto& [part, suffix] : COLOR_BUTTONS)
        keys.push_back(std::string(part) + suffix);
    return keys;
}

void DialogSetupCarrierView::store_color_scheme()
{
    auto scheme = preferences::get_pref("gui", "carrier_view_color_scheme");
    if (!scheme.is_object())
        scheme = json_value::Json::object();
    // A key absent from the page's copy is skipped, since indexing it would add a null and store
    // that.
    for (const auto& key : _edited_keys())
        if (color_scheme.contains(key))
            scheme[key] = color_scheme[key];
    // Stored before the event is raised, so a listener that reads the preferences finds the new
    // colours.
    preferences::set_pref("gui", "carrier_view_color_scheme", scheme);
    event_callback("carrier_view_colors_changed");
}

}  // namespace detail
}  // namespace dialog_setup_carrier_view
