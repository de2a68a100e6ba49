/*
 * Holds the settings of the one receiver being edited, lets the pages change them, and carries
 * start, stop, recording switch and input changes out through the event callback. The pages work
 * on the dialog's settings object; store closes the shown page first and then saves, and a start
 * checks what was saved before the callback runs. Changing the device or model takes the page
 * down, swaps the settings and builds the page again. The chosen page and the popup live in the
 * shared DialogKind, while device, settings and session flags belong to each dialog object.
 * Whatever leaves a page by a click goes through leaving_panel, so the page can hold the step
 * back.
 */
#include "livedialog/dialog_live_settings.h"

#include "base/preferences.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_presets.h"
#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_calibration.h"
#include "livedialog/dialog_live_device.h"
#include "livedialog/dialog_live_frequency.h"
#include "livedialog/dialog_live_input.h"
#include "livedialog/dialog_live_overview.h"
#include "livedialog/dialog_live_presets.h"
#include "livedialog/dialog_live_qth.h"
#include "livedialog/dialog_live_recording.h"
#include "runtime/clock.h"
#include "stations/qth_container.h"
#include "ui/gui_popup.h"
#include "ui/query_dialog.h"

#include <QPushButton>

#include <string>
#include <system_error>

namespace dialog_live_settings {

using dialog_live_common::LivePanel;
using dialog_panel_base::DialogKind;
using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;

namespace {

// Wraps a page class in a factory for the panel table. The static_cast is unchecked: it holds
// because these factories stand only in the kind that LiveSettingsDialog passes to its base.
template <class Page>
dialog_panel_base::PanelModule page()
{
    return [](PanelDialog* parent) -> dialog_panel_base::DialogPanelChild* {
        return LivePanel::instantiate<Page>(static_cast<LiveSettingsDialog*>(parent));
    };
}

// Null when no page is shown, or when the shown panel is no LivePanel; callers have to test it.
LivePanel* page_on_show(const PanelDialog& dialog)
{
    return qobject_cast<LivePanel*>(dialog.current_panel());
}

// Copies only the recording keys that are present. An absent key stays absent, so laying the
// result over another device's settings leaves that device's own value in place.
Settings recording_entries(const Settings& settings)
{
    Settings shared = Settings::object();
    for (const auto& key : sdr_recording::KEYS())
        if (settings.contains(key))
            shared[key] = settings[key];
    return shared;
}

// Entries win over equal keys in target; keys found only in target stay. The order of several
// calls therefore decides which source has the last word.
void lay_over(Settings& target, const Settings& entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        target[it.key()] = it.value();
}

}  // namespace

DialogKind& LiveSettingsDialog::kind()
{
    // Built at the first call and shared by every opening. It is handed out as a mutable reference
    // because last_client and popup are read and set through it.
    static DialogKind k = [] {
        DialogKind made;
        made.panel_clients = {
            {OVERVIEW_PANEL, page<dialog_live_overview::PanelLiveOverview>()},
            {PRESETS_PANEL, page<dialog_live_presets::PanelLivePresets>()},
            {DEVICE_PANEL, page<dialog_live_device::PanelLiveDevice>()},
            {FREQUENCY_PANEL, page<dialog_live_frequency::PanelLiveFrequency>()},
            {INPUT_PANEL, page<dialog_live_input::PanelLiveInput>()},
            {CALIBRATION_PANEL, page<dialog_live_calibration::PanelLiveCalibration>()},
            {RECORDING_PANEL, page<dialog_live_recording::PanelLiveRecording>()},
            {QTH_PANEL, page<dialog_live_qth::PanelLiveQth>()},
        };
        made.button_column_title = "Settings:";
        made.dialog_title = "Live Listening / SDR Configuration";
        made.help_file = "live.html";
        return made;
    }();
    return k;
}

LiveSettingsDialog::LiveSettingsDialog(dialog_panel_base::EventCallback callback_func,
                                       std::function<void()> dismiss_func)
    : PanelDialog(kind(), std::move(callback_func), std::move(dismiss_func))
    , live_active(class_live_active)
    , recording_switched(class_recording_switched)
{
    // A stored device that is no text, or that names no known module, falls back to the default
    // key, so the settings below are read for a device that can be edited.
    const Value stored = preferences::get_pref("sdr", "device");
    device_key = stored.is_string() ? stored.get<std::string>() : "";
    if (!sdr_devices::get_module(device_key))
        device_key = sdr_devices::default_key();
    settings = sdr_devices::get_settings(device_key);
}

Settings LiveSettingsDialog::get_setting(const std::string& name, const Settings& fallback) const
{
    const auto it = settings.find(name);
    return it == settings.end() ? fallback : *it;
}

void LiveSettingsDialog::set_setting(const std::string& name, Settings value)
{
    settings[name] = std::move(value);
}

std::shared_ptr<const sdr_device_module::Features> LiveSettingsDialog::device_module() const
{
    return sdr_devices::get_features(device_key, settings);
}

void LiveSettingsDialog::set_device(const std::string& key)
{
    // Choosing the current device again must not rebuild the page. A real change is put off
    // through the clock, because switch_device closes the page the request may have come from.
    if (key == device_key)
        return;
    Clock::instance().schedule_once([this, key](double) { switch_device(key); }, 0, this);
}

void LiveSettingsDialog::switch_device(const std::string& key)
{
    // The page closes while device_key and settings still belong to the old device, so whatever it
    // writes back on closing lands there and gets into the cache.
    close_client();
    settings_cache[device_key] = settings;
    const Settings shared = recording_entries(settings);
    device_key = key;
    const auto cached = settings_cache.find(key);
    // A device visited earlier in this dialog returns with its unsaved edits from the cache;
    // otherwise its stored settings are read.
    settings = cached != settings_cache.end() ? cached->second : sdr_devices::get_settings(key);
    // Recording entries go along to the new device and win over its own: with recording_enabled
    // true on the old device, it is true on the new one as well, whatever the cache held.
    lay_over(settings, shared);
    reload_client();
    update_page_buttons();
}

void LiveSettingsDialog::set_model(const std::string& key)
{
    // A missing model setting reads as null, which equals no text, so a first choice of model goes
    // through.
    if (get_setting(sdr_devices::MODEL_SETTING) == Settings(key))
        return;
    Clock::instance().schedule_once([this, key](double) { switch_model(key); }, 0, this);
}

void LiveSettingsDialog::switch_model(const std::string& key)
{
    close_client();
    set_setting(sdr_devices::MODEL_SETTING, key);
    reload_client();
    update_page_buttons();
}

// Starts from the device's stored settings, not from the cache, so unsaved edits of that device do
// not mix with the preset. The recording entries are laid on last, so a preset cannot change them.
// Unlike switch_device this neither closes nor reloads the page; the caller has to refresh what it
// shows.
void LiveSettingsDialog::apply_preset(const Settings& preset)
{
    settings_cache[device_key] = settings;
    const Settings shared = recording_entries(settings);
    device_key = preset.value(sdr_presets::DEVICE_KEY, std::string());
    settings = sdr_devices::get_settings(device_key);
    lay_over(settings, sdr_presets::preset_settings(preset.value(sdr_presets::SETTINGS_KEY, Settings::object())));
    lay_over(settings, shared);
    preset_name = preset.value(sdr_presets::NAME_KEY, std::string());
    update_page_buttons();
}

std::set<std::string> LiveSettingsDialog::unavailable_pages() const
{
    // Without features nothing can be ruled out, so no page counts as unavailable.
    const auto features = device_module();
    if (!features)
        return {};
    std::set<std::string> out;
    if (!dialog_live_input::has_rows(features.get()))
        out.insert(INPUT_PANEL);
    if (!features->RECORDS)
        out.insert(RECORDING_PANEL);
    return out;
}

void LiveSettingsDialog::update_page_buttons()
{
    const auto unavailable = unavailable_pages();
    for (auto* button : button_list()) {
        const std::string title = button->text().toStdString();
        const bool live_page = title == OVERVIEW_PANEL || title == INPUT_PANEL;
        // During a session only Overview and Input stay open, and Input only if the receiver has
        // rows for it. Without a session the unavailable set alone decides.
        button->setEnabled(!((live_active && !live_page) || unavailable.count(title)));
    }
    // The page last chosen may have gone with a change of device or model; Overview is in neither
    // rule and can always take its place.
    if (kind().last_client && unavailable.count(*kind().last_client))
        select_client(OVERVIEW_PANEL);
}

void LiveSettingsDialog::load_bottom_buttons()
{
    // the page buttons exist now, before the first page is shown
    update_page_buttons();
}

void LiveSettingsDialog::show_selected_button()
{
    // The check marks follow last_client, not the click. A clicked button is thus unchecked again
    // until its page is really selected, also when the old page refuses to be left.
    for (auto* button : button_list())
        button->setChecked(kind().last_client && button->text().toStdString() == *kind().last_client);
}

// The page decides when proceed runs, or whether it does, for example after a question to the
// user. Code that depends on the page having been left belongs inside proceed, not after this
// call.
void LiveSettingsDialog::leaving_panel(std::function<void()> proceed)
{
    if (auto* page = page_on_show(*this))
        page->panel_leaving(std::move(proceed));
    else
        proceed();
}

void LiveSettingsDialog::on_select_client(QPushButton* button)
{
    show_selected_button();
    const std::string title = button->text().toStdString();
    if (!current_panel()) {  // nothing to leave: the first page
        select_client(title);
        return;
    }
    leaving_panel([this, title] { select_client(title); });
}

void LiveSettingsDialog::store()
{
    // Closing the page first lets its last edits reach settings before they are saved. No page is
    // shown afterwards, so a caller that keeps the dialog open has to bring one back, as usable
    // and check_qth do.
    close_client();
    sdr_devices::save_settings(device_key, settings);
    preferences::set_pref("sdr", "device", device_key);
    try {
        preferences::save_pref();
    } catch (const std::system_error& e) {
        // they hold for this run all the same; the close tries again
        query_dialog::dialog_ok("SDR Settings", std::string("The receiver settings could not be saved:\n") + e.what());
    }
}

bool LiveSettingsDialog::usable()
{
    // The device's settings are checked before the QTH, and each refusal shows a page again, since
    // store has closed it.
    if (const auto error = sdr_devices::validate_settings(device_key, settings)) {
        query_dialog::dialog_ok("SDR Settings", *error);
        reload_client();
        return false;
    }
    return check_qth();
}

bool LiveSettingsDialog::check_qth()
{
    if (qth_container::get_live_qth_entry())
        return true;
    query_dialog::dialog_ok("QTH not set", "Please define the RX QTH for this session.");
    select_client(QTH_PANEL);
    return false;
}

void LiveSettingsDialog::close_dialog()
{
    store();
    PanelDialog::on_close();
}

void LiveSettingsDialog::on_close()
{
    leaving_panel([this] { close_dialog(); });
}

void LiveSettingsDialog::on_start()
{
    leaving_panel([this] { start_session(); });
}

void LiveSettingsDialog::start_session()
{
    // Saving comes before the check, so the edits are kept even when the start is refused. The
    // callback runs before the dialog is dismissed and gets only the device key.
    store();
    if (!usable())
        return;
    event_callback("live_start", Value(device_key));
    dismiss_dialog(kind());
}

void LiveSettingsDialog::on_stop()
{
    // The stop hook may itself report the end through the free session_ended; the second call then
    // returns at the live_active test.
    event_callback("live_stop", std::nullopt);
    session_ended();
}

void LiveSettingsDialog::session_ended()
{
    if (!live_active)
        return;
    live_active = false;
    recording_switched = false;
    update_page_buttons();
    // Reloaded through the clock, not at once, because the button that halted the session may sit
    // on the page being rebuilt.
    Clock::instance().schedule_once([this](double) { reload_client(); }, 0, this);
}

void LiveSettingsDialog::on_switch_recording()
{
    query_dialog::dialog_choice3(SWITCH_TITLE, SWITCH_MESSAGE, {SWITCH_CANCEL_BUTTON, {}},
                                 {SWITCH_DISCARD_BUTTON, [this] { switch_recording(false); }},
                                 {SWITCH_KEEP_BUTTON, [this] { switch_recording(true); }});
}

void LiveSettingsDialog::switch_recording(bool keep)
{
    // The check runs on a copy with recording turned on, so a refusal leaves the edited settings
    // as they were.
    Settings candidate = settings;
    candidate["recording_enabled"] = true;
    if (const auto error = sdr_devices::validate_settings(device_key, candidate)) {
        query_dialog::dialog_ok(SWITCH_TITLE, *error);
        return;
    }
    recording_switched = true;
    event_callback("live_switch_recording", Value(keep));
    reload_client();
}

void LiveSettingsDialog::adjust_live(const Settings& edits)
{
    if (!live_active)
        return;
    // The edits are saved before the callback, because the hook gets no values and relies on what
    // was stored.
    lay_over(settings, edits);
    sdr_devices::save_settings(device_key, settings);
    event_callback("live_adjust", std::nullopt);
}

void show_dialog(LiveHooks hooks, bool live_active, bool recording_switched)
{
    auto callback = [hooks = std::move(hooks)](const std::string& command, const std::optional<Value>& value) -> Value {
        if (command == "live_start" && hooks.start)
            hooks.start(value->get<std::string>());
        else if (command == "live_stop" && hooks.stop)
            hooks.stop();
        else if (command == "live_switch_recording" && hooks.switch_recording)
            hooks.switch_recording(value->get<bool>());
        else if (command == "live_adjust" && hooks.adjust)
            hooks.adjust();
        return nullptr;
    };
    // Both flags have to be set before the dialog is made: its constructor copies them. Later
    // changes in the object do not reach them, so they keep telling how the dialog was opened.
    LiveSettingsDialog::class_live_active = live_active;
    LiveSettingsDialog::class_recording_switched = live_active && recording_switched;
    LiveSettingsDialog::kind().last_client = OVERVIEW_PANEL;
    PanelDialog::show_dialog<LiveSettingsDialog>(std::move(callback));
}

void session_ended()
{
    const auto& popup = LiveSettingsDialog::kind().popup;
    // A dialog opened while no session ran has nothing to take back, so it is left alone.
    if (!popup || !popup->isVisible() || !LiveSettingsDialog::class_live_active)
        return;
    if (auto* dialog = qobject_cast<LiveSettingsDialog*>(popup->content()))
        dialog->session_ended();
}

}  // namespace dialog_live_settings
