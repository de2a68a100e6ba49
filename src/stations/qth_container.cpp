#include "stations/qth_container.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"

#include <QString>

namespace qth_container {

namespace {

QString upper(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper();
}

} // namespace

QthContainer::QthContainer() : logbook_path(osapi_directories::get_qth_list_path().string())
{
    try {
        load_qth_list();
    } catch (const std::exception&) {
        qth_list.clear();
    }
}

void QthContainer::load_qth_list()
{
    const auto document = json_writer::load_file(logbook_path);
    if (!document.is_array())
        throw std::runtime_error(logbook_path + " does not hold a list");
    std::vector<QthEntry> entries;
    for (const auto& element : document) {
        if (!element.is_object() || !element.contains("uuid") || !element.contains("name"))
            continue;
        QthEntry entry;
        const auto text = [&](const char* key) {
            const auto& v = element[key];
            return v.is_string() ? v.get<std::string>() : std::string();
        };
        if (element["uuid"].is_string())
            entry.uuid = element["uuid"].get<std::string>();
        entry.name = text("name");
        if (element.contains("locator")) entry.locator = text("locator");
        if (element.contains("mwlist_id")) entry.mwlist_id = text("mwlist_id");
        if (element.contains("antenna")) entry.antenna = text("antenna");
        if (element.contains("username_export")) entry.username_export = text("username_export");
        entries.push_back(std::move(entry));
    }
    qth_list = std::move(entries);
}

QthEntry* QthContainer::get_entry(const std::optional<std::string>& uuid, const std::optional<std::string>& name)
{
    if (uuid)
        for (auto& entry : qth_list)
            if (entry.uuid == uuid)
                return &entry;
    if (name) {
        const QString wanted = upper(*name);
        for (auto& entry : qth_list)
            if (upper(entry.name) == wanted)
                return &entry;
    }
    return nullptr;
}

QthContainer& get_qth_container()
{
    static QthContainer store;
    return store;
}

QthEntry* get_live_qth_entry()
{
    auto& container = get_qth_container();
    const auto uuid = preferences::get_pref("sdr", "qth_uuid");
    if (uuid.is_string())
        for (auto& entry : container.qth_list)
            if (entry.uuid == uuid.get<std::string>())
                return &entry;
    return container.qth_list.empty() ? nullptr : &container.qth_list.front();
}

} // namespace qth_container
