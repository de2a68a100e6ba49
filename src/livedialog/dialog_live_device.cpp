/*
 * Lets the user choose the receiver for live listening and say where its signal comes from. A
 * device whose module names a source path setting gets a path field with a summary of what lies
 * there; any other gets an ID field with a search for connected devices. path_setting, fixed in
 * build(), decides which of the two forms exists, and the widgets of the other are never created.
 * Browsing and detection only fill in a field, and panel_closing() is what stores it.
 */
#include "livedialog/dialog_live_device.h"

#include "base/user_text.h"

#include "base/osapi_directories.h"
#include "devices/file_monitor.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "ui/dialog_file_browser.h"
#include "ui/dialog_generic_selector.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <map>

namespace dialog_live_device {

using dialog_live_common::make_label;
using dialog_live_common::Options;
using dialog_live_common::Settings;
using dialog_live_common::Value;

namespace {

constexpr const char* DEFAULT_ID_HINT = "AUTO = first device found";

// Changes one role in a copy of the label's palette, so its other colours stay.
void set_text_color(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

QString detected_title(const std::string& name, std::size_t found)
{
    if (found == 0)
        return QString::fromStdString("Detect Devices: no " + name + " found");
    return QString::fromStdString("Detect Devices: " + std::to_string(found) + " x " + name + " found");
}

PanelLiveDevice::PanelLiveDevice(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog)
{
}

void PanelLiveDevice::build()
{
    add_heading("SDR Device");
    Options devices;
    std::vector<Value> disabled;
    for (const auto& key : sdr_devices::device_keys()) {
        devices.emplace_back(key, sdr_devices::display_name(key));
        // A device that cannot be used stays listed with its button disabled. If it is the
        // selected one its button is still down, as select() looks only at the value, and the
        // reason is added as a note below the row.
        if (!sdr_devices::is_available(key))
            disabled.emplace_back(key);
    }
    auto* d = dialog();
    device_group = add_toggle_row("Device:", devices, d->device_key,
                                  [d](const Value& key) { d->set_device(key.get<std::string>()); }, disabled);
    if (const auto reason = sdr_devices::unavailable_reason(d->device_key))
        add_note(*reason);
    // model_group is set only for a module that lists models, so later uses test it first.
    if (module && !module->MODELS.empty()) {
        Options models;
        for (const auto& m : module->MODELS)
            models.emplace_back(m.key, m.title);
        model_group = add_toggle_row("Model:", models, get_setting(sdr_devices::MODEL_SETTING),
                                     [d](const Value& key) { d->set_model(key.get<std::string>()); });
    }
    // Without a module this is empty, so a set path_setting implies a module. build_source_path()
    // and show_source() rely on that and use module unchecked.
    path_setting = module ? module->SOURCE_PATH_SETTING : std::nullopt;
    if (path_setting) {
        build_source_path();
        return;
    }
    QBoxLayout* row = add_row("Device ID:");
    // A blank stored ID is shown as AUTO, the same word panel_closing() writes for an empty field.
    const std::string id = sdr_device_module::strip(dialog_live_common::field_text(get_setting("device_id")));
    ti_device_id = add_text_input(row, id.empty() ? "AUTO" : id, 0.4);
    dialog_panel_settings::add_with_hint(row, make_label("  " + (module ? module->DEVICE_ID_HINT : DEFAULT_ID_HINT)), 0.4);
    detect_button = add_button(row, "Detect Devices", [this] { detect_devices(); });
    // The ID field can still be edited and is stored on closing; only the search, which needs the
    // module, is off.
    if (!module) {
        detect_button->setEnabled(false);
        add_note("This version of Ostrela does not support the selected device.");
    }
}

void PanelLiveDevice::build_source_path()
{
    QBoxLayout* row = add_row("Path:");
    ti_path = add_text_input(row, dialog_live_common::field_text(get_setting(*path_setting, "")), 0.8,
                             osapi_fontname::get_local_text_font());
    // editingFinished comes with Enter or the loss of focus, so the source is examined once after
    // typing and not at each key.
    connect(ti_path, &QLineEdit::editingFinished, this, [this] { show_source(); });
    add_button(row, "Browse...", [this] { browse_source(); });
    add_note(module->SOURCE_PATH_HINT);
    source_note = add_note("");
    dialog_live_common::set_font_file(source_note, osapi_fontname::get_local_text_font());
    // Fills the note for the stored path at once; source_note has to exist by then.
    show_source();
}

// The summary, the browser's starting point and the stored setting all take the path from here, so
// they agree on how the typed text is cleaned.
std::string PanelLiveDevice::entered_path() const
{
    return sdr_device_module::strip(osapi_directories::clean_entered_path(ti_path->text().toStdString()));
}

void PanelLiveDevice::show_source()
{
    // The module is given an object with nothing but the path, so the summary follows the field as
    // it is now and leaves the stored settings alone.
    Settings only = Settings::object();
    only[*path_setting] = entered_path();
    const auto summary = module->source_summary(only);
    if (summary.error) {
        // on the note's one line: the reason's own line breaks as blanks (a user's text in it is set in already)
        std::string text = *summary.error;
        std::replace(text.begin(), text.end(), '\n', ' ');
        source_note->setText(QString::fromStdString(text));
        set_text_color(source_note, QColor::fromRgbF(1, 0.6f, 0.4f, 1));
        return;
    }
    // Looking rows up in a map makes their order irrelevant, and a row the module did not supply
    // reads as empty text.
    std::map<std::string, std::string> rows(summary.rows.begin(), summary.rows.end());
    source_note->setText(QString::fromStdString(user_text::in_line(rows["Recording"]) + ": " + rows["Format"] + ", " +
                                                rows["Center Frequency"] + ", " + rows["Bandwidth"] + " bandwidth"));
    // Needed on success too, since an earlier error may have left the note orange.
    set_text_color(source_note, QColor::fromRgbF(1, 1, 1, 1));
}

void PanelLiveDevice::browse_source()
{
    const std::string entered = entered_path();
    const auto start = entered.empty() ? osapi_directories::get_valid_path(std::optional<std::filesystem::path>())
                                       : osapi_directories::get_valid_path(std::filesystem::path(entered));
    // The pointer turns null when the page is destroyed, so a choice made after that is dropped
    // and does not reach a deleted page.
    QPointer<PanelLiveDevice> self(this);
    dialog_file_browser::show_dialog(
        start.string(), file_monitor::browser_filters(),
        "Select a Recording File, or the Folder a Recording Program Writes To", "Monitor File",
        [self](const std::string& path) {
            if (self)
                self->select_source_path(path);
        },
        [](dialog_file_browser::FileEntry& entry) {
            return file_monitor::file_details(entry.path, entry.date, entry.description);
        },
        {}, QString("Monitor This Folder"));
}

// An empty path leaves the field as it was. A change made by code does not count as finished
// editing, so the note is refreshed here directly.
void PanelLiveDevice::select_source_path(const std::string& path)
{
    if (path.empty())
        return;
    text_fields::set_whole_text(ti_path, QString::fromStdString(path));
    show_source();
}

// Searches with the stored settings overlaid by the model whose button is down, whose value must
// be a text. The name is captured by value, so the result is reported under the device that was
// searched for.
void PanelLiveDevice::detect_devices()
{
    const std::string key = dialog()->device_key;
    Settings edits = Settings::object();
    std::string name = sdr_devices::display_name(key);
    if (model_group) {
        edits[sdr_devices::MODEL_SETTING] = model_group->selected();
        name += " " + model_group->selected().get<std::string>();
    }
    // Stays off until the result arrives, so a second press cannot start another search meanwhile.
    detect_button->setEnabled(false);
    sdr_devices::detect_devices_async(
        key, get_settings(edits),
        [this, name](sdr_devices::Detection found) {
            // Comes before the branches, so the button works again whatever the outcome. A missing
            // driver is reported separately from a search that ran and found nothing.
            detect_button->setEnabled(true);
            if (found.missing_driver)
                query_dialog::dialog_ok("Detect Devices",
                                        sdr_devices::missing_module_text("the " + name, *found.missing_driver));
            else
                show_detected(name, found.devices);
        },
        this);
}

void PanelLiveDevice::show_detected(const std::string& name, const std::vector<sdr_devices::DetectedDevice>& devices)
{
    using dialog_generic_selector::Item;
    std::vector<Item> items;
    // AUTO heads the list even when no device was found, so an ID entered before can always be
    // replaced by automatic choice.
    items.push_back({module ? module->DEVICE_ID_HINT : DEFAULT_ID_HINT, {}, false, QString("AUTO")});
    // The ID is appended only when the label lacks it: "Stick" with ID 42 becomes "Stick (42)",
    // while "Stick 42" stays. The bare ID travels as the item's data and is what select_item puts
    // in the field.
    for (const auto& [id, label] : devices)
        items.push_back({label.find(id) != std::string::npos ? label : label + " (" + id + ")", {}, false,
                         QString::fromStdString(id)});
    auto provider = std::make_shared<dialog_generic_selector::SelectorDataProvider>();
    const QString title = detected_title(name, devices.size());
    // The title and the items are captured by value because the provider may call these functions
    // after this method has returned.
    provider->get_title = [title] { return title; };
    provider->get_items = [items] { return items; };
    provider->get_ostrela_help = [] { return std::string("live.html"); };
    provider->is_read_only = [] { return true; };
    QPointer<PanelLiveDevice> self(this);
    provider->select_item = [self](const Item& item) {
        if (self)
            self->select_device_id(item.data.toString().toStdString());
    };
    dialog_generic_selector::show_dialog(provider);
}

void PanelLiveDevice::select_device_id(const std::string& device_id)
{
    ti_device_id->setText(QString::fromStdString(device_id));
}

void PanelLiveDevice::panel_closing()
{
    // Has to return here: in the path form ti_device_id was never created, so the code below must
    // not run.
    if (path_setting) {
        set_setting(*path_setting, entered_path());
        return;
    }
    const std::string id = sdr_device_module::strip(ti_device_id->text().toStdString());
    set_setting("device_id", id.empty() ? "AUTO" : id);
    if (model_group)
        set_setting(sdr_devices::MODEL_SETTING, model_group->selected());
}

}  // namespace dialog_live_device
