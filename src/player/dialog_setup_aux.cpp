/*
 * Builds one Setup page of toggle groups, text fields, a device button and a switch, all backed by
 * stored preferences. The constructor creates the widgets, fills the value-to-button tables, shows
 * the stored values through the update methods and connects the handlers last. A handler that
 * changes a setting writes the preference first and raises its event afterwards, so a listener
 * reading the preferences finds the new value. The two text fields have no signal connected here;
 * they are served by eventFilter. Choosing a device runs from the button through an asynchronous
 * list request to the popup and ends in on_device_chosen.
 */
#include "player/dialog_setup_aux.h"

#include "base/preferences.h"
#include "base/user_text.h"
#include "os/osapi_fontname.h"
#include "player/sound_device_button.h"
#include "player/sound_device_popup.h"
#include "radio/sound_device_enumerator.h"
#include "radio/sound_device_listing.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace dialog_setup_aux {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    load_builder();
    return new detail::DialogSetupAux(parent);
}

// A leading zero is accepted, as only the number counts: "08080" passes as 8080, while "1023",
// "65536" and " 8080" fail.
bool valid_port(const std::string& text)
{
    // The length limit also protects the conversion below: five digits give at most 99999, so
    // std::stoi can neither overflow nor meet a text without digits.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int port = std::stoi(text);
    return port >= 1024 && port <= 65535;
}

namespace detail {

namespace {

// A preference of another type reads as an empty text. No button in the tables has an empty value,
// so such an entry leaves its whole group up.
std::string stored_text(const char* section, const char* key)
{
    const auto v = preferences::get_pref(section, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Being checkable, the button flips its own state on a click before the clicked handler runs. The
// handlers therefore redraw the group from the preference instead of relying on that state.
QPushButton* toggle(const char* id, const QString& caption)
{
    auto* b = new QPushButton(caption);
    b->setObjectName(id);
    b->setCheckable(true);
    return b;
}

// Shared by the device button and the device popup, so that a device name looks the same in both.
QFont local_text_font()
{
    return QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));
}

// Every button of the group down whose value is the stored one, the others up.
void show_group(const std::vector<std::pair<std::string, QPushButton*>>& group, const std::string& value)
{
    for (const auto& [v, b] : group) {
        // setChecked emits toggled when the state changes; the blocker holds that back for this
        // button until the loop moves on.
        const QSignalBlocker quiet(b);
        b->setChecked(v == value);
    }
}

// The value of the pressed button of a group.
std::string value_of(const std::vector<std::pair<std::string, QPushButton*>>& group, QPushButton* instance)
{
    for (const auto& [v, b] : group)
        if (b == instance)
            return v;
    // Reached only for a button outside the group; the handlers are connected from these same
    // tables, so their buttons are found.
    return {};
}

} // namespace

// The pointers in ids have no initial values, so each widget must exist before an update method or
// a table uses it.
DialogSetupAux::DialogSetupAux(dialog_panel_base::PanelDialog* parent) : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    // Each call appends its row to the page at once, so the order of the calls is the order on the
    // screen.
    auto row_of = [&](const QString& label, double label_hint, std::initializer_list<std::pair<QWidget*, double>> items) {
        auto* row = SetupRow();
        add_with_hint(row->box(), SetupLabel(label), label_hint);
        for (const auto& [w, hint] : items)
            add_with_hint(row->box(), w, hint);
        page->addWidget(row);
    };

    page->addWidget(SetupHeading("CAT Interface Support"));
    ids.button_cat_off = toggle("button_cat_off", "OFF");
    ids.button_cat_r5000 = toggle("button_cat_r5000", "R-5000");
    ids.button_cat_radiolog = toggle("button_cat_radiolog", "RadioLog");
    row_of("CAT Interface:", label_size_hint_x,
           {{ids.button_cat_off, 0.333}, {ids.button_cat_r5000, 0.333}, {ids.button_cat_radiolog, 0.333}});
    ids.ti_cat_comport = new QLineEdit;
    ids.ti_cat_comport->setObjectName("ti_cat_comport");
    row_of("CAT COM port:", label_size_hint_x, {{ids.ti_cat_comport, 1.0}});
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Audio / MPX Output for External Decoders"));
    ids.button_sounddevice_aux = new QPushButton;
    ids.button_sounddevice_aux->setObjectName("button_sounddevice_aux");
    ids.button_sounddevice_aux->setFont(local_text_font());
    row_of("Via Sound Device:", label_size_hint_x, {{ids.button_sounddevice_aux, 1.0}});
    ids.button_aux_wfm_af = toggle("button_aux_wfm_af", "AF");
    ids.button_aux_wfm_mpx = toggle("button_aux_wfm_mpx", "MPX");
    row_of("Wide FM Output:", label_size_hint_x, {{ids.button_aux_wfm_af, 0.5}, {ids.button_aux_wfm_mpx, 0.5}});
    ids.switch_mpx_rds_prefilter = new gui::Switch;
    ids.switch_mpx_rds_prefilter->setObjectName("switch_mpx_rds_prefilter");
    row_of("RDS Pre-Filtering:", 1.0, {{ids.switch_mpx_rds_prefilter, 0.2}});
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("I/Q Server"));
    ids.button_server_off = toggle("button_server_off", "OFF");
    ids.button_server_rdsbridge = toggle("button_server_rdsbridge", "RDS Bridge");
    row_of("Mode:", label_size_hint_x, {{ids.button_server_off, 0.5}, {ids.button_server_rdsbridge, 0.5}});
    ids.ti_server_port = new QLineEdit;
    ids.ti_server_port->setObjectName("ti_server_port");
    row_of("Server port:", label_size_hint_x, {{ids.ti_server_port, 1.0}});
    page->addStretch(1);

    // These texts are both what is stored and what a stored value is compared with. They are
    // separate from the captions above: changing one here would leave existing settings without a
    // matching button.
    cat_buttons = {{"OFF", ids.button_cat_off}, {"R-5000", ids.button_cat_r5000}, {"RadioLog", ids.button_cat_radiolog}};
    aux_wfm_buttons = {{"AF", ids.button_aux_wfm_af}, {"MPX", ids.button_aux_wfm_mpx}};
    server_buttons = {{"OFF", ids.button_server_off}, {"RDS Bridge", ids.button_server_rdsbridge}};

    // The update methods walk the tables, so they can run only after these are filled.
    cat_update();
    sounddevice_update();
    wfm_update();
    server_update();

    // handlers only now, so that showing the stored values sends nothing
    for (const auto& [_, b] : cat_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_cat_button(b); });
    // b = b gives each lambda its own copy of the button pointer, independent of the loop's
    // binding.
    for (const auto& [_, b] : aux_wfm_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_wfm_button(b); });
    for (const auto& [_, b] : server_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_server_button(b); });
    connect(ids.button_sounddevice_aux, &QPushButton::clicked, this, &DialogSetupAux::on_button_sounddevice);
    // The switch reports toggled, which a setChecked from code emits as well; wfm_update blocks
    // its signals for that reason.
    connect(ids.switch_mpx_rds_prefilter, &QPushButton::toggled, this, &DialogSetupAux::on_prefilter);
    // the fields' focus changes reach eventFilter through the page's filter on the application
}

// The filter sees events of other objects too, hence the comparison with the two fields. Leaving a
// field without an edit also runs its handler. The event is then passed on to the base class,
// whose answer decides whether it goes further.
bool DialogSetupAux::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == ids.ti_cat_comport)
            on_cat_comport_focus_lost();
        else if (watched == ids.ti_server_port)
            on_server_port_focus_lost();
    }
    return DialogSettingsPanel::eventFilter(watched, event);
}

// The port field is rewritten along with the buttons, whatever it holds at that moment.
void DialogSetupAux::cat_update()
{
    show_group(cat_buttons, stored_text("interface", "cat_serial_port_mode"));
    text_fields::set_whole_text(ids.ti_cat_comport, QString::fromStdString(stored_text("interface", "cat_serial_port_name")));
}

void DialogSetupAux::on_cat_button(QPushButton* instance)
{
    preferences::set_pref("interface", "cat_serial_port_mode", value_of(cat_buttons, instance));
    // Pressing the button that is already down has just raised it; the redraw puts it down again,
    // so one mode stays selected.
    cat_update();
    // the output follows the mode at once, with the port as stored
    event_callback("on_cat_comport_changed", preferences::Value(stored_text("interface", "cat_serial_port_name")));
}

// The text is taken as typed, without a check; an empty one is stored and announced too.
void DialogSetupAux::on_cat_comport_focus_lost()
{
    const std::string text = ids.ti_cat_comport->text().toStdString();
    preferences::set_pref("interface", "cat_serial_port_name", text);
    event_callback("on_cat_comport_changed", preferences::Value(text));
}

void DialogSetupAux::sounddevice_update()
{
    // name_of_stored is the counterpart of stored_name, which on_device_chosen applies when
    // writing; both sides must keep to this pair.
    const std::string name = sound_device_listing::name_of_stored(stored_text("player", "sound_device_mpx"));
    const std::string api = stored_text("player", "sound_device_mpx_api");
    std::string text;
    if (name.empty()) {
        text = sound_device_enumerator::get_disabled().display_name;
    } else if (!sound_device_enumerator::is_initialized()) {
        text = user_text::in_line(name);  // showing the page never starts an enumeration
    } else {
        // This is the answer unless the loop finds the device. Name and api must both match: a
        // stored "X" under api "A" stays "not available" when the list holds "X" only under "B".
        text = user_text::in_line(name) + " (not available)";
        for (const auto& device : sound_device_enumerator::get_compatible_device_list_aux())
            if (device.name == name && device.api.value_or("") == api) {
                text = device.display_name;
                break;
            }
    }
    // A button caption treats an ampersand as a shortcut mark, so one in a device name has to be
    // made literal.
    ids.button_sounddevice_aux->setText(gui::literal_ampersands(QString::fromStdString(text)));
}

void DialogSetupAux::on_button_sounddevice()
{
    // Once the enumerator is initialized, pressing the button no longer halts the player.
    if (!sound_device_enumerator::is_initialized())
        event_callback("halt_player");  // the player lets go of the sound devices first
    sound_device_button::ask_then(ids.button_sounddevice_aux, [this] { open_device_popup(); });
}

void DialogSetupAux::open_device_popup()
{
    const auto& devices = sound_device_enumerator::get_compatible_device_list_aux();
    if (devices.empty()) {
        query_dialog::dialog_ok("Sound Device", "No compatible sound device found.");
        return;
    }
    const std::string name = sound_device_listing::name_of_stored(stored_text("player", "sound_device_mpx"));
    const std::string api = stored_text("player", "sound_device_mpx_api");
    // The match must be the same as in sounddevice_update, so that the caption and the preselected
    // entry agree. Without a match the first entry is preselected; a match in third place gives
    // index 2.
    const auto stored_entry = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
        return device.name == name && device.api.value_or("") == api;
    });
    popup = sound_device_popup::open(devices,
                                     stored_entry == devices.end() ? 0 : std::size_t(stored_entry - devices.begin()),
                                     local_text_font(), this, [this](std::size_t index) { on_device_chosen(index); });
}

// The popup hands back only a position, and the list is fetched anew here. An index past its end
// stores nothing and sends no event; the caption is refreshed in either case.
void DialogSetupAux::on_device_chosen(std::size_t index)
{
    const auto& devices = sound_device_enumerator::get_compatible_device_list_aux();
    if (index < devices.size()) {
        preferences::set_pref("player", "sound_device_mpx", sound_device_listing::stored_name(devices[index].name));
        // A device without an api is stored with an empty text, the same value the comparisons use
        // for it, so it is found again.
        preferences::set_pref("player", "sound_device_mpx_api", devices[index].api.value_or(""));
        event_callback("on_aux_output_changed");
    }
    sounddevice_update();
}

void DialogSetupAux::wfm_update()
{
    const std::string signal = stored_text("player", "sound_device_mpx_wfm_signal");
    show_group(aux_wfm_buttons, signal);
    // Without the blocker, showing a changed value would run on_prefilter, which would store it
    // again and announce a change.
    const QSignalBlocker quiet(ids.switch_mpx_rds_prefilter);
    ids.switch_mpx_rds_prefilter->setChecked(preferences::get_pref_bool("player", "sound_device_mpx_prefilter"));
    // The switch can be used only with MPX. Its stored value is left alone under AF and shows
    // again after a return to MPX.
    ids.switch_mpx_rds_prefilter->setEnabled(signal == "MPX");
}

void DialogSetupAux::on_wfm_button(QPushButton* instance)
{
    preferences::set_pref("player", "sound_device_mpx_wfm_signal", value_of(aux_wfm_buttons, instance));
    // Besides correcting the toggles, this enables or disables the prefilter switch for the new
    // signal.
    wfm_update();
    event_callback("on_aux_output_changed");
}

// No redraw is needed, since the switch already shows the state it reports.
void DialogSetupAux::on_prefilter(bool active)
{
    preferences::set_pref("player", "sound_device_mpx_prefilter", active);
    event_callback("on_aux_output_changed");
}

void DialogSetupAux::server_update()
{
    show_group(server_buttons, stored_text("interface", "server_mode"));
    // An integer is shown as plain digits; a value of another type is shown as its JSON text.
    const auto port = preferences::get_pref("interface", "server_port");
    ids.ti_server_port->setText(port.is_number_integer() ? QString::number(port.get<std::int64_t>())
                                                         : QString::fromStdString(port.dump()));
}

void DialogSetupAux::on_server_button(QPushButton* instance)
{
    preferences::set_pref("interface", "server_mode", value_of(server_buttons, instance));
    // This also puts the stored port back into the field, replacing a text that
    // on_server_port_focus_lost refused.
    server_update();
    event_callback("on_iq_server_changed");
}

void DialogSetupAux::on_server_port_focus_lost()
{
    const std::string text = ids.ti_server_port->text().toStdString();
    // A refused text is neither stored nor announced, and it stays in the field for correction.
    if (!valid_port(text)) {
        query_dialog::dialog_ok("Error",
                                "Invalid port value for I/Q Server. Port value must be a number between 1024 and 65535.");
        return;
    }
    // Stored as a number, not as text, which is the form server_update shows as plain digits.
    // valid_port has already ruled out a failing conversion.
    preferences::set_pref("interface", "server_port", std::stoi(text));
    event_callback("on_iq_server_changed");
}

} // namespace detail

} // namespace dialog_setup_aux
