/*
 * Shows the paired devices in the generic selector dialog, where one can be renamed or removed.
 * The selector drives everything through a provider of callbacks: the list is read from
 * remote_host whenever items are asked for, and each item carries its device record, from which
 * editing and deleting rebuild the device. Both changes go through remote_host, and one that could
 * not be saved is reported in a message box. Time stamps pass a strict check before they appear as
 * local dates.
 */
#include "remote/dialog_remote_devices.h"

#include "base/user_text.h"
#include "os/osapi_fontname.h"
#include "remote/remote_host.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include <cctype>
#include <ctime>

namespace dialog_remote_devices {

namespace sel = dialog_generic_selector;

namespace {

// The device record an item carries: id, name, paired, last used.
QVariant carried(const remote_devices::Device& device)
{
    // The order of these four strings is a contract with device_of, which reads them back by
    // index.
    return QStringList{QString::fromStdString(device.id), QString::fromStdString(device.name),
                       QString::fromStdString(device.paired), QString::fromStdString(device.last_seen)};
}

remote_devices::Device device_of(const sel::Item& item)
{
    const QStringList fields = item.data.toStringList();
    // A missing field reads as an empty string, so an item without data gives a blank record
    // instead of an out-of-range access.
    const auto field = [&](int i) { return fields.size() > i ? fields[i].toStdString() : std::string(); };
    return {field(0), field(1), field(2), field(3)};
}

void tell_unsaved(const remote_devices::Change& change)
{
    if (change.unsaved)
        query_dialog::dialog_ok("Paired Devices", SAVE_FAILED + *change.unsaved);
}

// std::stoi throws when it finds no number, so call this only after date_text has matched the
// stamp against its pattern.
int field(const std::string& text, std::size_t at, std::size_t length)
{
    return std::stoi(text.substr(at, length));
}

} // namespace

// Turns a UTC stamp into a date in the local time zone, or "?" if it is malformed. The day can
// shift: "2024-03-05T23:30:00Z" gives 2024-03-06 where local time is two hours ahead.
std::string date_text(const std::string& stamp)
{
    // A 'd' stands for one digit; every other character must match exactly.
    static const std::string pattern = "dddd-dd-ddTdd:dd:ddZ";
    // Equal lengths keep the indexing of stamp in the loop below within bounds.
    if (stamp.size() != pattern.size())
        return "?";
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != pattern[i])
            return "?";
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    utc.tm_year = field(stamp, 0, 4) - 1900;
    utc.tm_mon = field(stamp, 5, 2) - 1;
    utc.tm_mday = field(stamp, 8, 2);
    utc.tm_hour = field(stamp, 11, 2);
    utc.tm_min = field(stamp, 14, 2);
    utc.tm_sec = field(stamp, 17, 2);
    // The copy must be taken before timegm, which rewrites its argument in place. A second of 60,
    // for example, comes back as 0 in the next minute and fails the comparison.
    const std::tm given = utc;
    const std::time_t t = timegm(&utc);
    // timegm normalises what is out of range (a 31st of April): such a stamp is none
    if (utc.tm_year != given.tm_year || utc.tm_mon != given.tm_mon || utc.tm_mday != given.tm_mday ||
        utc.tm_hour != given.tm_hour || utc.tm_min != given.tm_min || utc.tm_sec != given.tm_sec)
        return "?";
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string item_text(const remote_devices::Device& device)
{
    return user_text::in_line(device.name) + "   (paired " + date_text(device.paired) + ", last used " + date_text(device.last_seen) +
           ")";
}

// Gives the reason a name is refused, or nullopt if it may be used. Both checks see the name after
// clean_name, so text that cleans to nothing counts as empty.
std::optional<std::string> rename_error(const std::string& device_id, const std::string& name)
{
    const std::string cleaned = remote_devices::clean_name(name);
    if (cleaned.empty())
        return "Name must not be empty";
    if (remote_devices::store().name_in_use(cleaned, device_id))
        return "Name is already in use";
    return std::nullopt;
}

// The callbacks capture nothing, so the provider depends on no other object's lifetime.
std::shared_ptr<sel::SelectorDataProvider> data_provider()
{
    auto p = std::make_shared<sel::SelectorDataProvider>();
    p->get_title = [] { return QString("Paired Devices"); };
    p->get_items = [] {
        std::vector<sel::Item> items;
        for (const auto& device : remote_host::paired_devices())
            items.push_back({device.name, item_text(device), false, carried(device)});
        return items;
    };
    p->is_selectable = [] { return false; };
    p->can_add = [] { return false; };
    p->edit_item = [](const std::optional<sel::Item>& item, std::function<void()> close_callback) {
        return new _DeviceRenamer(item ? device_of(*item) : remote_devices::Device{}, std::move(close_callback));
    };
    p->delete_question = [](const sel::Item& item) {
        return std::pair<QString, QString>(
            "Delete Device?", QString::fromStdString("Really delete device " + user_text::quoted(item.name) +
                                                     "?\nIt is disconnected and has to be paired again."));
    };
    // Only the id from the carried record decides which device is removed, not the displayed name.
    p->delete_item = [](const sel::Item& item) { tell_unsaved(remote_host::remove_device(device_of(item).id)); };
    p->get_ostrela_help = [] { return std::string(HELP_FILE); };
    return p;
}

void show_dialog() { sel::show_dialog(data_provider()); }

_DeviceRenamer::_DeviceRenamer(remote_devices::Device device_, std::function<void()> callback_, QWidget* parent)
    : sel::EditorContent(parent), device(std::move(device_)), callback(std::move(callback_))
{
    auto* box = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->setSpacing(gui::dp(10));
    auto* label = new QLabel("Name:");
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ti_name = new QLineEdit;
    ti_name->setObjectName("ti_name");
    text_fields::tell_cut(ti_name, "Name", "Paired Devices: Invalid Input");
    ti_name->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(ti_name)})
        w->setFixedHeight(gui::dp(30));
    top->addWidget(label, 1);
    top->addWidget(ti_name, 3);
    box->addLayout(top);
    box->addStretch(1);
    auto* bottom = new QHBoxLayout;
    auto* close = new QPushButton("Close");
    close->setObjectName("btn_close");
    auto* save = new QPushButton("Save Changes");
    save->setObjectName("btn_save");
    for (auto* b : {close, save}) {
        b->setFixedHeight(gui::dp(30));
        bottom->addWidget(b, 1);
    }
    box->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, [this] { on_button("close"); });
    connect(save, &QPushButton::clicked, this, [this] { on_button("save"); });
    text_fields::set_whole_text(ti_name, QString::fromStdString(device.name));
}

// A refused name leaves the editor open with the typed text intact. An accepted one is passed on
// and the editor's callback runs, even if the change could not be saved; any action other than
// "save" goes straight to the callback.
void _DeviceRenamer::on_button(const std::string& action)
{
    if (action == "save") {
        const std::string typed = ti_name->text().toStdString();
        if (const auto reason = rename_error(device.id, typed)) {
            query_dialog::dialog_ok("Paired Devices: Invalid Input", *reason);
            return;
        }
        tell_unsaved(remote_host::rename_device(device.id, typed));
    }
    // Keep this call last: no member is touched after it, so the callback may dispose of the
    // editor.
    callback();
}

} // namespace dialog_remote_devices
