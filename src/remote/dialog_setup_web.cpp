/*
 * Builds the Setup page for the remote server and keeps its controls in step with the stored
 * preferences. The constructor makes the rows, fills the two button tables, sets the values
 * through update and connects the signals last. A click, or an input losing focus, stores its
 * value; the mode and the port also send CHANGED and then read the start error again. update reads
 * the controls' values back from the preferences, so a toggle shows what is stored and not what
 * was clicked.
 */
#include "remote/dialog_setup_web.h"

#include "base/preferences.h"
#include "remote/dialog_remote_devices.h"
#include "remote/dialog_remote_pairing.h"
#include "remote/remote_host.h"
#include "remote/remote_protocol.h"
#include "remote/remote_session.h"
#include "ui/query_dialog.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <charconv>

namespace dialog_setup_web {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    // Loading comes before the construction, since the constructor makes its headings, rows and
    // labels at once.
    load_builder();
    return new detail::DialogSetupWeb(parent);
}

namespace detail {

namespace {

// The value of one or more decimal digits, and nothing else; none otherwise.
std::optional<long long> digits_value(const std::string& text)
{
    // from_chars alone would take a minus sign and stop quietly at the first letter, so "-5" and
    // "80a" are turned away here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too large: a row of 20 nines does not fit long long and gives
    // none.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The bounds of this read start at 1, lower than the 1024 that on_port_focus asks of a typed port.
long long stored_port(const char* key) { return preferences::get_pref_int("remote", key, 1, 65535); }

// A checkable button flips on each click, also when it was already on. The click handlers
// therefore end in update, or call it, to set the pair right from the stored value.
QPushButton* toggle(const char* id, const char* text)
{
    auto* b = new QPushButton(text);
    b->setObjectName(id);
    b->setCheckable(true);
    return b;
}

QLineEdit* entry(const char* id)
{
    auto* e = new QLineEdit;
    e->setObjectName(id);
    return e;
}

} // namespace

DialogSetupWeb::DialogSetupWeb(dialog_panel_base::PanelDialog* parent) : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    page->addWidget(SetupHeading("Web Interface"));
    // Each control comes with its width hint: 0.5 for each of a pair, 1 for one that has the row
    // to itself.
    const auto row = [&](const char* label, std::vector<std::pair<QWidget*, double>> controls) {
        auto* r = SetupRow();
        add_with_hint(r->box(), SetupLabel(label), label_size_hint_x);
        for (const auto& [control, hint] : controls)
            add_with_hint(r->box(), control, hint);
        page->addWidget(r);
    };
    ids.button_web_off = toggle("button_web_off", "OFF");
    ids.button_web_on = toggle("button_web_on", "ON");
    row("Mode:", {{ids.button_web_off, 0.5}, {ids.button_web_on, 0.5}});
    ids.ti_web_port = entry("ti_web_port");
    row("Port:", {{ids.ti_web_port, 1}});
    ids.button_pairing = new QPushButton("Pair a Device...");
    ids.button_pairing->setObjectName("button_pairing");
    ids.button_devices = new QPushButton("Manage Paired Devices...");
    ids.button_devices->setObjectName("button_devices");
    row("Devices:", {{ids.button_pairing, 0.5}, {ids.button_devices, 0.5}});
    ids.label_start_error = SetupLabel("");
    ids.label_start_error->setObjectName("label_start_error");
    page->addWidget(ids.label_start_error);
    page->addWidget(SetupHeading("Layout (page reload required)"));
    ids.button_player_left = toggle("button_player_left", "Left");
    ids.button_player_right = toggle("button_player_right", "Right");
    row("Player Location:", {{ids.button_player_left, 0.5}, {ids.button_player_right, 0.5}});
    ids.button_buttons_left = toggle("button_buttons_left", "Left");
    ids.button_buttons_right = toggle("button_buttons_right", "Right");
    row("Button Bar:", {{ids.button_buttons_left, 0.5}, {ids.button_buttons_right, 0.5}});
    ids.ti_mono_font_size = entry("ti_mono_font_size");
    row("Fixed-pitch Font Size:", {{ids.ti_mono_font_size, 1}});
    page->addStretch(1);

    // Both tables must be filled before update runs, because it walks them to check the buttons.
    buttons = {{false, ids.button_web_off}, {true, ids.button_web_on}};
    layout_buttons = {
        {"layout_player", {{"left", ids.button_player_left}, {"right", ids.button_player_right}}},
        {"layout_buttons", {{"left", ids.button_buttons_left}, {"right", ids.button_buttons_right}}},
    };
    // setChecked does not emit clicked, so neither this call nor a later update sets off the
    // handlers connected below.
    update();

    // The captures copy the values out of the tables, so the lambdas hold no reference into them.
    for (const auto& [value, b] : buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_button(b); });
    for (const auto& [key, sides] : layout_buttons)
        for (const auto& [side, b] : sides)
            connect(b, &QPushButton::clicked, this, [this, key = key, side = side] { on_layout_button(key, side); });
    connect(ids.button_pairing, &QPushButton::clicked, this, [this] { on_button_pairing(); });
    connect(ids.button_devices, &QPushButton::clicked, this, [this] { on_button_devices(); });
    // the focus of the inputs reaches eventFilter, which the base installs on the application
    focus_handlers_ = true;
}

// Sees events of other widgets too and picks its two inputs by address. The pointers in ids are
// not set until the constructor has made the widgets, which is why focus_handlers_ holds the
// comparison back until then. The event goes on to the base in each case.
bool DialogSetupWeb::eventFilter(QObject* watched, QEvent* event)
{
    if (focus_handlers_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        if (watched == ids.ti_web_port)
            on_port_focus(event->type() == QEvent::FocusIn);
        else if (watched == ids.ti_mono_font_size)
            on_mono_font_size_focus(event->type() == QEvent::FocusIn);
    }
    return DialogSettingsPanel::eventFilter(watched, event);
}

// Replaces the text of both inputs as well, so it must run after a typed value has been read.
void DialogSetupWeb::update()
{
    const bool enabled = preferences::get_pref_bool("remote", "enabled");
    for (const auto& [value, b] : buttons)
        b->setChecked(value == enabled);
    ids.ti_web_port->setText(QString::number(stored_port("https_port")));
    // Pairing is offered while the mode is ON; managing the paired devices stays possible in both
    // modes.
    ids.button_pairing->setEnabled(enabled);
    for (const auto& [key, sides] : layout_buttons) {
        const preferences::Value stored = preferences::get_pref("remote", key);
        // A stored value that is no string, or names neither side, leaves both buttons unchecked.
        for (const auto& [side, b] : sides)
            b->setChecked(stored.is_string() && stored.get<std::string>() == side);
    }
    // The size is taken from the layout given to clients and not from the raw preference, so the
    // input shows what a browser will get.
    ids.ti_mono_font_size->setText(
        QString::number(remote_session::client_layout()["mono_font_size"].get<long long>()));
    show_start_error();
}

void DialogSetupWeb::show_start_error()
{
    const auto error = remote_host::start_error();
    ids.label_start_error->setText(QString::fromStdString(error.value_or("")));
    ids.label_start_error->setVisible(error.has_value());
}

// Finds the mode by the button's address. A click on the mode already set stores it again and
// still sends CHANGED.
void DialogSetupWeb::on_button(QPushButton* instance)
{
    for (const auto& [value, b] : buttons)
        if (b == instance) {
            preferences::set_pref("remote", "enabled", value);
            break;
        }
    update();
    event_callback(CHANGED);
    // update has shown the error from before the event; this second look picks up what the event
    // changed.
    show_start_error();
}

// Sends no CHANGED: the layout is read when a browser connects and needs no restart.
void DialogSetupWeb::on_layout_button(const std::string& key, const std::string& side)
{
    preferences::set_pref("remote", key, side);
    update();
}

// The text is judged when the input loses focus, not while it is being typed.
void DialogSetupWeb::on_port_focus(bool got_focus)
{
    if (got_focus)
        return;
    const long long http_port = stored_port("http_port");
    const auto value = digits_value(ids.ti_web_port->text().toStdString());
    // The HTTP port is refused because the two addresses need a port each. So 443 fails as too
    // low, and 8443 passes unless HTTP has it.
    if (!value || *value < 1024 || *value > 65535 || *value == http_port) {
        query_dialog::dialog_ok("Error", "Invalid port value for the Web Interface. Port value must be a number "
                                         "between 1024 and 65535, other than " +
                                             std::to_string(http_port) + ".");
        // The stored port goes back into the input, so a refused text is not judged again the next
        // time focus leaves.
        ids.ti_web_port->setText(QString::number(stored_port("https_port")));
        return;
    }
    // An unchanged port ends here, so passing through the input does not restart the Web
    // Interface.
    if (*value == stored_port("https_port"))
        return;
    preferences::set_pref("remote", "https_port", *value);
    event_callback(CHANGED);
    show_start_error();
}

void DialogSetupWeb::on_mono_font_size_focus(bool got_focus)
{
    if (got_focus)
        return;
    // Spaces around the number are dropped before the digits are checked, so " 14 " is read as 14.
    const auto value = digits_value(ids.ti_mono_font_size->text().trimmed().toStdString());
    if (value && *value >= remote_protocol::MONO_FONT_SIZE_MIN && *value <= remote_protocol::MONO_FONT_SIZE_MAX)
        preferences::set_pref("remote", "mono_font_size", *value);
    else
        query_dialog::dialog_ok("Error", "Invalid fixed-pitch font size for the Web Interface. It must be a number "
                                         "between " +
                                             std::to_string(remote_protocol::MONO_FONT_SIZE_MIN) + " and " +
                                             std::to_string(remote_protocol::MONO_FONT_SIZE_MAX) + ".");
    // Runs after success and refusal alike: an accepted "014" is shown as 14, and a refused text
    // gives way to the size in force.
    update();
}

void DialogSetupWeb::on_button_pairing() { dialog_remote_pairing::show_dialog(); }

void DialogSetupWeb::on_button_devices() { dialog_remote_devices::show_dialog(); }

} // namespace detail

} // namespace dialog_setup_web
