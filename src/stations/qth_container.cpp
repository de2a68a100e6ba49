/*
 * Holds the receiving locations in memory and mirrors them to one JSON file. Changes go through
 * save(), which writes at once or, given a callback, hands a copy of the list to the queue of
 * writes(). Both ways share file_, so the methods that use it on the calling thread first wait for
 * that queue. Elements that entries_of() rejects are counted and mark the file as damaged, so that
 * the next save keeps the old file aside. get_qth_container() makes the shared store on first use,
 * and the entry pointers handed out lead into its list.
 */
#include "stations/qth_container.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/store_file.h"

#include <QString>
#include <QUuid>

#include <stdexcept>
#include <utility>

namespace qth_container {

namespace detail {

// The writes of the locations file made off the window's thread, in order.
polled_work::Queue& writes()
{
    static auto* queue = new polled_work::Queue;  // its thread may outlast the store
    return *queue;
}

}  // namespace detail

namespace {

using Json = json_value::Json;
using detail::writes;

QString upper(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper();
}

std::unique_ptr<QthContainer>& store()
{
    static std::unique_ptr<QthContainer> container;
    return container;
}

// Two absent uuids compare equal, so a search without a uuid finds the first location that has
// none.
std::vector<QthEntry>::iterator find_uuid(std::vector<QthEntry>& list, const std::optional<std::string>& uuid)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->uuid == uuid)
            return it;
    return list.end();
}

// The locations of a document; `left_out` counts its elements that are none.
std::vector<QthEntry> entries_of(const Json& document, std::size_t& left_out)
{
    if (!document.is_array())
        throw std::runtime_error("the receiving locations are not a list");
    std::vector<QthEntry> entries;
    left_out = 0;
    for (const auto& element : document) {
        // a location has a uuid (text or null), a name, and texts elsewhere
        const auto text = [&](const char* key) {
            const auto it = element.find(key);
            return it == element.end() || it->is_string();
        };
        // The order of the tests matters: members are looked up only once the element is known to
        // be an object, and read only once they are known to exist.
        if (!element.is_object() || !element.contains("uuid") || !element.contains("name") ||
            !(element["uuid"].is_string() || element["uuid"].is_null()) || !element["name"].is_string() ||
            element["name"].get_ref<const std::string&>().empty() || !text("locator") || !text("mwlist_id") ||
            !text("antenna") || !text("username_export")) {
            ++left_out;
            continue;
        }
        const auto text_of = [&](const char* key) { return element.value(key, std::string()); };
        QthEntry entry;
        if (element["uuid"].is_string())
            entry.uuid = element["uuid"].get<std::string>();
        entry.name = text_of("name");
        entry.locator = text_of("locator");
        entry.mwlist_id = text_of("mwlist_id");
        entry.antenna = text_of("antenna");
        entry.username_export = text_of("username_export");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

std::vector<QthEntry> parse_qth_list(std::string_view text)
{
    std::size_t left_out = 0;
    return entries_of(json_writer::loads(text), left_out);
}

std::string format_qth_list(const std::vector<QthEntry>& entries)
{
    Json list = Json::array();
    for (const auto& entry : entries)
        list.push_back(Json{{"uuid", entry.uuid ? Json(*entry.uuid) : Json(nullptr)},
                            {"name", entry.name},
                            {"locator", entry.locator},
                            {"mwlist_id", entry.mwlist_id},
                            {"antenna", entry.antenna},
                            {"username_export", entry.username_export}});
    return json_writer::dumps(list);
}

// logbook_path is declared before file_ and so is set first; file_ is built from it.
QthContainer::QthContainer()
    : logbook_path(osapi_directories::get_qth_list_path().string()), file_(logbook_path, json_writer::MAX_TEXT_BYTES)
{
    try {
        load_qth_list();
    } catch (const std::exception&) {
        qth_list.clear();
    }
}

// Queued writes use this object's file_, so they have to end before it goes; the wait is at most
// 60 s.
QthContainer::~QthContainer() { wait_for_writes(60); }

bool QthContainer::wait_for_writes(double seconds) const { return writes().wait_idle(seconds); }

void QthContainer::load_qth_list()
{
    // the file is the writer's while a write runs
    wait_for_writes(60);
    // logbook_path is public and may have changed since the last use, so the path is handed over
    // again.
    file_.use_path(logbook_path);
    const store_file::StoreFile::Document stored = file_.load();
    if (stored.state == store_file::StoreFile::State::damaged)
        throw std::runtime_error(stored.reason);
    std::size_t left_out = 0;
    // Filled aside and moved into qth_list at the end, so a throw on the way leaves the old list
    // in place.
    std::vector<QthEntry> entries;
    if (stored.state == store_file::StoreFile::State::read) {
        try {
            entries = entries_of(stored.document, left_out);
        } catch (const std::exception&) {
            // Text that parses but is no list counts as damaged too, so the next save keeps that
            // file aside.
            file_.damaged();
            throw;
        }
    }
    qth_list = std::move(entries);
    left_out_ = left_out;
    // the file as it was is kept aside by the first save
    if (left_out > 0)
        file_.damaged();
}

void QthContainer::save_qth_list()
{
    wait_for_writes(60);
    file_.use_path(logbook_path);
    file_.save(format_qth_list(qth_list));
}

// The writer works on copies of the path and the list, so later changes on the calling thread
// don't reach a write already queued; file_ is shared, which is why its other users wait first.
void QthContainer::save(SavedCallback saved)
{
    if (!saved) {
        save_qth_list();
        return;
    }
    // the list as it is now, written as a whole on the writer's thread
    writes().run<Saved>(
        [this, path = logbook_path, list = qth_list] {
            Saved outcome;
            // An exception can't reach the caller from the writer's thread, so its text travels in
            // the outcome to the callback.
            try {
                file_.use_path(path);
                file_.save(format_qth_list(list));
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            // Asked after a failed write as well, since the old file may have been moved aside
            // before the write failed.
            if (auto kept = file_.take_kept())
                outcome.aside = kept->aside;
            return outcome;
        },
        std::move(saved));
}

std::optional<QthContainer::Damage> QthContainer::keep_damaged_file()
{
    wait_for_writes(60);
    auto kept = file_.save_damaged([this] { save_qth_list(); });
    if (!kept)
        return std::nullopt;
    const Damage damage{std::move(*kept), left_out_};
    left_out_ = 0;
    return damage;
}

std::optional<std::filesystem::path> QthContainer::take_moved_aside()
{
    wait_for_writes(60);
    if (auto kept = file_.take_kept())
        return kept->aside;
    return std::nullopt;
}

std::string QthContainer::_get_uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// The pointer leads into qth_list, so adding or deleting a location can make it invalid.
QthEntry* QthContainer::get_entry(const std::optional<std::string>& uuid, const std::optional<std::string>& name)
{
    if (uuid)
        if (const auto it = find_uuid(qth_list, uuid); it != qth_list.end())
            return &*it;
    if (name) {
        // Reached also when a given uuid is unknown. Upper-casing through QString covers letters
        // beyond ASCII: "köln" finds "KÖLN".
        const QString wanted = upper(*name);
        for (auto& entry : qth_list)
            if (upper(entry.name) == wanted)
                return &entry;
    }
    return nullptr;
}

QthEntry QthContainer::get_new_entry() const
{
    QthEntry entry;
    entry.uuid = _get_uuid();
    return entry;
}

void QthContainer::add_qth_entry(QthEntry qth_entry, SavedCallback saved)
{
    qth_list.push_back(std::move(qth_entry));
    save(std::move(saved));
}

void QthContainer::add_qth_entry_from(const std::string& name, const std::string& mwlist_id)
{
    QthEntry entry = get_new_entry();
    entry.name = name;
    entry.mwlist_id = mwlist_id;
    add_qth_entry(std::move(entry));
}

void QthContainer::update_entry(const QthEntry& qth_entry, SavedCallback saved)
{
    if (const auto it = find_uuid(qth_list, qth_entry.uuid); it != qth_list.end())
        *it = qth_entry;
    else
        qth_list.push_back(qth_entry);
    save(std::move(saved));
}

void QthContainer::delete_qth_entry(const std::optional<std::string>& uuid, SavedCallback saved)
{
    // An unknown uuid changes nothing in the list, but the file is still written and the callback
    // still told.
    if (const auto it = find_uuid(qth_list, uuid); it != qth_list.end())
        qth_list.erase(it);
    save(std::move(saved));
}

QthContainer& get_qth_container()
{
    auto& container = store();
    if (!container)
        container = std::make_unique<QthContainer>();
    return *container;
}

QthEntry* get_live_qth_entry()
{
    auto& container = get_qth_container();
    const auto uuid = preferences::get_pref("sdr", "qth_uuid");
    // A preference that is no text, or a uuid no longer in the list, falls through to the first
    // location.
    if (uuid.is_string())
        if (auto* entry = container.get_entry(uuid.get<std::string>()))
            return entry;
    return container.qth_list.empty() ? nullptr : &container.qth_list.front();
}

namespace {
std::size_t names_read_count = 0;
}  // namespace

std::map<std::string, std::string> user_ids_by_name()
{
    std::map<std::string, std::string> ids;
    for (const auto& entry : get_qth_container().get_qth_list()) {
        ++names_read_count;
        // emplace keeps the value already there: two locations named "Home" with the IDs "a" and
        // "b" give "a".
        if (!entry.name.empty())
            ids.emplace(entry.name, entry.username_export);
    }
    return ids;
}

namespace detail {
void drop_store() { store().reset(); }
std::size_t names_read() { return names_read_count; }
}  // namespace detail

}  // namespace qth_container
