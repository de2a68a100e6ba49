/*
 * Builds the Setup page that chooses which pictures are exported while analyses and carrier views
 * are made, and which colour set they use. Each switch mirrors one flag in the "setup"
 * preferences, and the two colour buttons share one value in "gui". A click runs a handler that
 * writes the preference and then calls the matching update method, which reads it back into the
 * widget. The constructor connects update_enabled first, fills the widgets, and connects the
 * storing handlers last.
 */
#include "overview/dialog_setup_image_export.h"

#include "base/preferences.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace dialog_setup_image_export {

using namespace dialog_panel_settings;

namespace {
bool loaded = false;
} // namespace

void load_builder()
{
    if (loaded)
        return;
    loaded = true;
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    load_builder();
    return new detail::DialogSetupImageExport(parent);
}

namespace detail {

namespace {

// A row of a label (width hint 1) and a switch (0.2).
QCheckBox* switch_row(QBoxLayout* page, const QString& text)
{
    auto* row = SetupRow();
    auto* sw = new QCheckBox;
    add_with_hint(row->box(), SetupLabel(text), 1.0);
    add_with_hint(row->box(), sw, 0.2);
    page->addWidget(row);
    return sw;
}

// Anything but a stored true counts as off.
bool setup_flag(const char* key) { return preferences::get_pref("setup", key) == true; }

} // namespace

DialogSetupImageExport::DialogSetupImageExport(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    page->addWidget(SetupHeading("Overview Image Export During Import / Analysis generation"));
    ids.switch_autosave_overview_image = switch_row(page, "Export Overview Image:");
    ids.switch_autosave_overview_image_channels = switch_row(page, "Export Overview Image for individual channels:");
    page->addWidget(SetupGap());
    page->addWidget(SetupHeading("Carrier View Image Export During Carrier View generation"));
    ids.switch_autosave_carrier_view_image = switch_row(page, "Export Carrier View Image:");
    ids.switch_autosave_carrier_view_image_x = switch_row(page, "Export Carrier View Image (X-Ray):");
    ids.switch_autosave_carrier_view_image_channels =
        switch_row(page, "Export Carrier View Image for individual channels:");
    page->addWidget(SetupGap());
    page->addWidget(SetupHeading("Image Export Color Scheme"));
    auto* colors = SetupRow();
    ids.button_color_default = new QPushButton("Default Colors");
    ids.button_color_user = new QPushButton("User Colors");
    add_with_hint(colors->box(), SetupLabel("Color scheme selection for exported images:"), label_size_hint_x);
    // Both buttons are checkable but in no group, so nothing in Qt keeps them exclusive;
    // on_color_button_update does that.
    for (QPushButton* button : {ids.button_color_default, ids.button_color_user}) {
        button->setCheckable(true);
        add_with_hint(colors->box(), button, 0.18);
    }
    page->addWidget(colors);
    page->addStretch(1);

    // The enabled states follow the switches however they change.
    for (QCheckBox* sw : {ids.switch_autosave_overview_image, ids.switch_autosave_carrier_view_image,
                          ids.switch_autosave_carrier_view_image_x})
        connect(sw, &QCheckBox::toggled, this, &DialogSetupImageExport::update_enabled);

    // If a stored flag differs from the new switch's off state, setChecked emits toggled, which at
    // this point reaches just update_enabled.
    autosave_overview_image_update();
    autosave_overview_image_channels_update();
    autosave_carrier_view_image_update();
    autosave_carrier_view_image_update_x();
    autosave_carrier_view_image_channels_update();
    on_color_button_update();
    // Called once by hand, because toggled comes only on a change: a switch that is loaded as off
    // emits nothing, and its dependent switch would stay enabled.
    update_enabled();

    // Handlers only now, so filling the page stores nothing.
    const std::pair<QCheckBox*, void (DialogSetupImageExport::*)(QCheckBox*, bool)> handlers[] = {
        {ids.switch_autosave_overview_image, &DialogSetupImageExport::on_autosave_overview_image},
        {ids.switch_autosave_overview_image_channels, &DialogSetupImageExport::on_autosave_overview_image_channels},
        {ids.switch_autosave_carrier_view_image, &DialogSetupImageExport::on_autosave_carrier_view_image},
        {ids.switch_autosave_carrier_view_image_x, &DialogSetupImageExport::on_autosave_carrier_view_image_x},
        {ids.switch_autosave_carrier_view_image_channels,
         &DialogSetupImageExport::on_autosave_carrier_view_image_channels},
    };
    // The array ends with the constructor, so the switch and the member function pointer are
    // copied into the lambda. Qt runs slots in the order of connecting, so update_enabled comes
    // before the handler on the three switches that have both.
    for (const auto& [sw, handler] : handlers)
        connect(sw, &QCheckBox::toggled, this, [this, sw = sw, handler = handler](bool active) { (this->*handler)(sw, active); });
    connect(ids.button_color_default, &QPushButton::clicked, this, [this] { on_color_button_select("default"); });
    connect(ids.button_color_user, &QPushButton::clicked, this, [this] { on_color_button_select("user"); });
}

void DialogSetupImageExport::update_enabled()
{
    // Greys out the channel switch but leaves its checked state and stored flag alone, so the
    // choice is back when the main switch is turned on again.
    ids.switch_autosave_overview_image_channels->setEnabled(ids.switch_autosave_overview_image->isChecked());
    // One channel switch serves both kinds of carrier view picture, so either of the two is enough
    // to enable it.
    ids.switch_autosave_carrier_view_image_channels->setEnabled(ids.switch_autosave_carrier_view_image->isChecked() ||
                                                                ids.switch_autosave_carrier_view_image_x->isChecked());
}

// The unnamed checkbox argument gives the five handlers one signature, so they fit the handler
// table in the constructor.
void DialogSetupImageExport::on_autosave_overview_image(QCheckBox*, bool active)
{
    preferences::set_pref("setup", "autosave_overview_image", active);
    // Setting the switch to the state it already has emits no toggled, so writing and reading back
    // does not loop.
    autosave_overview_image_update();
}

void DialogSetupImageExport::autosave_overview_image_update()
{
    ids.switch_autosave_overview_image->setChecked(setup_flag("autosave_overview_image"));
}

void DialogSetupImageExport::on_autosave_overview_image_channels(QCheckBox*, bool active)
{
    preferences::set_pref("setup", "autosave_overview_image_channels", active);
    autosave_overview_image_channels_update();
}

void DialogSetupImageExport::autosave_overview_image_channels_update()
{
    // Works on a disabled switch too, since setEnabled stops the user and not setChecked.
    ids.switch_autosave_overview_image_channels->setChecked(setup_flag("autosave_overview_image_channels"));
}

void DialogSetupImageExport::on_autosave_carrier_view_image(QCheckBox*, bool active)
{
    preferences::set_pref("setup", "autosave_carrier_view_image", active);
    autosave_carrier_view_image_update();
}

void DialogSetupImageExport::autosave_carrier_view_image_update()
{
    ids.switch_autosave_carrier_view_image->setChecked(setup_flag("autosave_carrier_view_image"));
}

void DialogSetupImageExport::on_autosave_carrier_view_image_x(QCheckBox*, bool active)
{
    // The preference key ends in _xray although the methods and the switch end in _x; the update
    // method must read the same key.
    preferences::set_pref("setup", "autosave_carrier_view_image_xray", active);
    autosave_carrier_view_image_update_x();
}

void DialogSetupImageExport::autosave_carrier_view_image_update_x()
{
    ids.switch_autosave_carrier_view_image_x->setChecked(setup_flag("autosave_carrier_view_image_xray"));
}

void DialogSetupImageExport::on_autosave_carrier_view_image_channels(QCheckBox*, bool active)
{
    preferences::set_pref("setup", "autosave_carrier_view_image_channels", active);
    autosave_carrier_view_image_channels_update();
}

void DialogSetupImageExport::autosave_carrier_view_image_channels_update()
{
    ids.switch_autosave_carrier_view_image_channels->setChecked(setup_flag("autosave_carrier_view_image_channels"));
}

// mode is "default" or "user", the two strings on_color_button_update compares with; another
// string would leave both buttons unchecked.
void DialogSetupImageExport::on_color_button_select(const std::string& mode)
{
    preferences::set_pref("gui", "export_color_scheme_selection", mode);
    // Also needed when the active button is clicked again, as the click has just unchecked it.
    on_color_button_update();
}

void DialogSetupImageExport::on_color_button_update()
{
    const auto mode = preferences::get_pref("gui", "export_color_scheme_selection");
    ids.button_color_default->setChecked(mode == "default");
    ids.button_color_user->setChecked(mode == "user");
}

} // namespace detail

} // namespace dialog_setup_image_export
