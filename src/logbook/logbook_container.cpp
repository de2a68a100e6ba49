#include "logbook/logbook_container.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/file_access.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/keyed_hash.h"
#include "base/osapi_directories.h"
#include "base/store_file.h"
#include "base/user_text.h"
#include "logbook/logbook_recordings.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <set>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace logbook_container {

namespace fs = std::filesystem;
using json = json_value::Json;

namespace {

store_file::Tell& notifier()
{
    static store_file::Tell tell;
    return tell;
}

void tell(const std::string& title, const std::string& text)
{
    if (notifier())
        notifier()(title, text);
    else
        debug::debug_print(title + ": " + text);
}

// The most a logbook file may hold: far beyond any logbook kept by hand.
constexpr std::uint64_t kMaxLogbookBytes = std::uint64_t{1} << 30;

std::optional<std::string> read_bytes(const fs::path& path)
{
    try {
        return file_access::read_file(path, kMaxLogbookBytes);
    } catch (const file_access::Refused&) {
        return std::nullopt;
    }
}

void check_channel(const LogEntry& log_entry)
{
    if (!log_entry::is_channel(log_entry.frequency_khz))
        throw std::invalid_argument("a log frequency must be a finite number of kHz up to 1 THz");
}

// The modification time as the file keeps it.
std::optional<std::chrono::sys_time<std::chrono::minutes>> modified_minute(const LogEntry& entry)
{
    const auto& date = entry.last_modified_date ? entry.last_modified_date : entry.date;
    if (!date)
        return std::nullopt;
    return std::chrono::floor<std::chrono::minutes>(*date);
}

std::vector<EntryPtr> newest_first(std::vector<EntryPtr> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const EntryPtr& a, const EntryPtr& b) { return a->date > b->date; });
    return entries;
}

} // namespace

void set_notifier(store_file::Tell tell_user) { notifier() = std::move(tell_user); }

std::string import_report(const ImportStats& stats)
{
    std::string text = "Added " + std::to_string(stats.added_count) + " logs.";
    if (stats.duplicate_count > 0)
        text += "\n" + std::to_string(stats.duplicate_count) + " duplicates were not imported.";
    if (stats.update_count > 0)
        text += "\n" + std::to_string(stats.update_count) + " logs were updated.";
    if (stats.recording_count_found > 0)
        text += "\nCopied " + std::to_string(stats.recording_count_copied) + " of "
                + std::to_string(stats.recording_count_found) + " associated recordings.";
    if (stats.recording_count_copyfail > 0)
        text += "\nFailed to copy " + std::to_string(stats.recording_count_copyfail) + " associated recordings.";
    const std::size_t left_out = stats.recordings_left_out.size();
    if (left_out > 0) {
        constexpr std::size_t kShown = 10;
        text += "\nLeft out " + std::to_string(left_out) + " associated recordings:";
        for (std::size_t i = 0; i < std::min(left_out, kShown); ++i)
            text += "\n" + stats.recordings_left_out[i];
        if (left_out > kShown)
            text += "\n... and " + std::to_string(left_out - kShown) + " more.";
    }
    return text;
}

std::string lone_surrogate_warning(const fs::path& path, const std::vector<std::string>& pointers,
                                   const std::vector<EntryPtr>& logs)
{
    std::set<std::size_t> held;
    for (const std::string& pointer : pointers) {
        std::size_t index = 0;
        const auto end = pointer.data() + pointer.size();
        const auto [after, ec] = std::from_chars(pointer.data() + std::min<std::size_t>(1, pointer.size()), end, index);
        if (ec == std::errc() && (after == end || *after == '/') && index < logs.size())
            held.insert(index);
    }
    std::vector<std::string> named;
    for (const std::size_t index : held) {
        const LogEntry& log = *logs[index];
        named.push_back(helpers::format_channel_frequency(log.frequency_khz) + "  "
                        + (log.date ? helpers::date_to_string_m(*log.date) : std::string()) + "  " + log.station);
    }
    return user_text::isolated(path.string()) + "\nholds text that is no Unicode (a lone surrogate escape), read as "
           + "\u201C\uFFFD\u201D in " + std::to_string(held.size()) + (held.size() == 1 ? " log:" : " logs:")
           + user_text::listed(named);
}

bool plain_file_name(std::string_view name)
{
    constexpr std::string_view not_in_name("/\\:\0", 4);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(not_in_name) == std::string_view::npos;
}

fs::path pre_merge_backup_path(const fs::path& import_path)
{
    const std::string name = import_path.filename().string();
    const auto dot = name.rfind('.');
    const bool extension = dot != std::string::npos && name.find_first_not_of('.') < dot;
    const std::string stem = extension ? name.substr(0, dot) : name;
    return import_path.parent_path() / (stem + "_pre_merge" + (extension ? name.substr(dot) : std::string()));
}

LogbookContainer::LogbookContainer(std::optional<fs::path> test_path)
    : logbook_path(test_path ? *test_path : osapi_directories::get_logbook_path()), file_(logbook_path, kMaxLogbookBytes)
{
    load_log_list();
    sort_and_index();
}

void LogbookContainer::sort_and_index()
{
    std::stable_sort(log_list.begin(), log_list.end(),
                     [](const EntryPtr& a, const EntryPtr& b) { return a->frequency_khz < b->frequency_khz; });
    frequency_index.clear();
    std::size_t first = 0;
    for (std::size_t i = 1; i <= log_list.size(); ++i)
        if (i == log_list.size() || log_list[i]->frequency_khz != log_list[first]->frequency_khz) {
            frequency_index[log_list[first]->frequency_khz] = {first, i};
            first = i;
        }
}

long long LogbookContainer::get_id() { return ++id; }

std::pair<bool, std::string> LogbookContainer::get_load_state() const { return {load_success, load_error_string}; }

void LogbookContainer::load_log_list()
{
    log_list = {};
    load_success = false;
    load_error_string.clear();
    file_.use_path(logbook_path);
    const store_file::StoreFile::Text stored = file_.read();
    using Why = file_access::Refused::Why;
    const bool damaged = stored.state == store_file::StoreFile::State::damaged;
    if (stored.state == store_file::StoreFile::State::missing) {
        load_success = true;
        _remember_file_state(std::nullopt);
        return;
    }
    if (damaged && stored.why != Why::too_large && stored.why != Why::not_regular) {
        load_error_string = "Failed to open " + user_text::isolated(logbook_path.string());
        tell("Log Loader Error", load_error_string);
        return;
    }
    json document;
    std::vector<std::string> lone_surrogates;
    try {
        // what is far too large or no regular file (a folder, a FIFO, never
    // waited on) is as damaged as text that is no logbook
        if (stored.state == store_file::StoreFile::State::read)
            document = json_writer::loads(stored.bytes, &lone_surrogates);
    } catch (const std::exception&) {
    }
    // a top level other than a list of entries is no logbook either: moved
    // aside at once, with the boxes of a corrupt file
    if (!document.is_array()) {
        load_error_string = "Failed to read " + user_text::isolated(logbook_path.string());
        file_.damaged();
        file_.handle_damaged_now(tell);
        return;
    }
    try {
        for (std::size_t index = 0; index < document.size(); ++index) {
            auto entry = std::make_shared<LogEntry>();
            const auto [ok, member] = entry->read_from_json(document[index]);
            if (!ok) {
                load_error_string = "Failed to read log entry index " + std::to_string(index) + ": " + member;
                file_.damaged();
                tell("Log Loader Error", load_error_string);
                return;
            }
            entry->id = get_id();
            entry->prepare();
            log_list.push_back(std::move(entry));
        }
    } catch (const std::exception&) {
        load_error_string = "Failed to read log entries: undefined error";
        file_.damaged();
        tell("Log Loader Error", load_error_string);
        return;
    }
    if (!lone_surrogates.empty())
        tell("Log Loader Warning", lone_surrogate_warning(logbook_path, lone_surrogates, log_list));
    load_success = true;
    _remember_file_state(_get_data_signature(stored.bytes));
}

bool LogbookContainer::reload_if_changed()
{
    if (_get_file_signature() == file_signature)
        return false;
    auto kept_list = std::move(log_list);
    auto kept_keys = file_keys;
    load_log_list();
    if (!load_success) {
        log_list = std::move(kept_list);
        file_keys = std::move(kept_keys);
        file_signature = _get_file_signature();
        return false;
    }
    std::map<EntryKey, std::vector<long long>> old_ids;
    for (const auto& [old_id, key] : kept_keys)
        old_ids[key].push_back(old_id);
    std::map<EntryKey, std::size_t> taken;
    for (const EntryPtr& entry : log_list) {
        const EntryKey key = _get_entry_key(*entry);
        const auto it = old_ids.find(key);
        if (it == old_ids.end())
            continue;
        std::size_t& next = taken[key];
        if (next < it->second.size())
            entry->id = it->second[next++];
    }
    sort_and_index();
    _remember_file_state(file_signature);
    return true;
}

void LogbookContainer::save_log_list(const std::optional<std::string>& special_backup)
{
    const fs::path backup = osapi_directories::get_logbook_path(special_backup ? *special_backup : "backup");
    _remember_file_state(_save_log_list_with_backup(logbook_path, backup));
}

Signature LogbookContainer::_save_log_list_with_backup(const fs::path& path, const fs::path& backup_path)
{
    const std::string data = _log_list_text();
    atomic_file::AtomicFile file(path);
    file.write(data);
    // what could not be read is the user's: kept under a name of its own
    if (const auto kept = path == file_.path() ? file_.keep_damaged_before_write() : std::nullopt) {
        tell("Log Loader Error", "The logbook that could not be read is kept as\n" + kept->aside.string());
    } else {
        // the file as opened now is the backup: nothing there, or no file, makes none
        std::optional<file_access::OpenedFile> old;
        try {
            old.emplace(file_access::open_regular(path));
        } catch (const file_access::Refused& refused) {
            // what stands there now and is no file of the program's is never replaced
            if (refused.why() != file_access::Refused::Why::missing)
                throw;
        }
        if (old)
            atomic_file::copy(*old, backup_path);
    }
    file.commit();
    return _get_data_signature(data);
}

void LogbookContainer::_sync_back(const file_access::Fd& folder, const std::string& name, std::string_view before)
{
    atomic_file::AtomicFile file(folder, name);
    file.write(_log_list_text());
    atomic_file::write(folder, pre_merge_backup_path(name).string(), before);
    file.commit();
}

std::string LogbookContainer::_log_list_text() const
{
    std::vector<const LogEntry*> by_date;
    by_date.reserve(log_list.size());
    for (const EntryPtr& entry : log_list)
        by_date.push_back(entry.get());
    std::stable_sort(by_date.begin(), by_date.end(), [](const LogEntry* a, const LogEntry* b) { return a->date < b->date; });
    // the list's layout, one entry at a time: no document of the whole logbook
    std::string data = "[";
    for (const LogEntry* entry : by_date) {
        if (data.size() > 1)
            data += ", ";
        data += json_writer::dumps(entry->create_json_entry());
    }
    data += ']';
    return data;
}

Signature LogbookContainer::save_log_list_to_path(const fs::path& path) const
{
    const std::string data = _log_list_text();
    atomic_file::write(path, data);
    return _get_data_signature(data);
}

Signature LogbookContainer::_get_data_signature(std::string_view data)
{
    Signature digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        throw std::runtime_error("SHA-256 is not available");
    return digest;
}

std::optional<Signature> LogbookContainer::_get_file_signature() const
{
    const auto bytes = read_bytes(logbook_path);
    if (!bytes)
        return std::nullopt;
    return _get_data_signature(*bytes);
}

EntryKey LogbookContainer::_get_entry_key(const LogEntry& log_entry)
{
    return {log_entry.date, log_entry.frequency_khz, log_entry.station, log_entry.qth};
}

void LogbookContainer::_remember_file_state(std::optional<Signature> signature)
{
    file_signature = signature;
    file_keys.clear();
    for (const EntryPtr& entry : log_list)
        file_keys.emplace_back(entry->id.value_or(0), _get_entry_key(*entry));
}

std::vector<EntryPtr> LogbookContainer::get_log_entries_for_frequency(double frequency_khz) const
{
    const auto it = frequency_index.find(frequency_khz);
    if (it == frequency_index.end())
        return {};
    const auto [first, end] = it->second;
    return newest_first({log_list.begin() + static_cast<std::ptrdiff_t>(first),
                         log_list.begin() + static_cast<std::ptrdiff_t>(end)});
}

std::vector<EntryPtr> LogbookContainer::get_log_entries_between(double lowest_khz, double highest_khz) const
{
    std::vector<EntryPtr> found;
    for (const EntryPtr& entry : log_list) {
        const double khz = entry_khz(*entry);
        if (lowest_khz <= khz && khz <= highest_khz)
            found.push_back(entry);
    }
    return newest_first(std::move(found));
}

void LogbookContainer::save_or_roll_back(std::vector<EntryPtr> list_before, Index index_before)
{
    try {
        save_log_list();
    } catch (...) {
        log_list = std::move(list_before);
        frequency_index = std::move(index_before);
        throw;
    }
}

void LogbookContainer::add_log_entry(EntryPtr log_entry)
{
    check_channel(*log_entry);
    reload_if_changed();
    auto list_before = log_list;
    auto index_before = frequency_index;
    const LogEntry entry_before = *log_entry;
    log_entry->id = get_id();
    log_entry->prepare(true);
    log_list.push_back(log_entry);
    sort_and_index();
    try {
        save_or_roll_back(std::move(list_before), std::move(index_before));
    } catch (...) {
        *log_entry = entry_before;
        throw;
    }
}

bool LogbookContainer::update_log_entry(EntryPtr log_entry)
{
    check_channel(*log_entry);
    const bool reloaded = reload_if_changed();
    auto list_before = log_list;
    auto index_before = frequency_index;
    const LogEntry entry_before = *log_entry;
    log_entry->prepare(true);
    const auto it = std::find_if(log_list.begin(), log_list.end(),
                                 [&](const EntryPtr& e) { return e->id == log_entry->id; });
    if (it != log_list.end())
        *it = log_entry;
    else if (reloaded)
        log_list.push_back(log_entry);
    else
        throw std::runtime_error("No matching log entry was found for replacement");
    sort_and_index();
    try {
        save_or_roll_back(std::move(list_before), std::move(index_before));
    } catch (...) {
        *log_entry = entry_before;
        throw;
    }
    return true;
}

bool LogbookContainer::delete_log_entry(const LogEntry& log_entry)
{
    const bool reloaded = reload_if_changed();
    const auto it = std::find_if(log_list.begin(), log_list.end(),
                                 [&](const EntryPtr& e) { return e->id == log_entry.id; });
    if (it == log_list.end()) {
        if (reloaded)
            return false;
        throw std::runtime_error("No matching log entry was found for deletion");
    }
    auto list_before = log_list;
    auto index_before = frequency_index;
    log_list.erase(log_list.begin() + (it - log_list.begin()));
    sort_and_index();
    save_or_roll_back(std::move(list_before), std::move(index_before));
    return true;
}

ImportStats LogbookContainer::import_logbook(const fs::path& import_path, const std::string& merge_mode, bool test_mode,
                                            std::string* unreadable)
{
    const auto failed = [](const std::string& text) {
        tell("Import failed", text);
        return ImportStats{};
    };
    const auto refused = [&](const std::string& text) {
        if (!unreadable)
            return failed(text);
        *unreadable = text;
        return ImportStats{};
    };
    if (import_path.string() == logbook_path.string())
        return failed("Can not import own logbook.");
    if (::access(import_path.c_str(), R_OK) != 0)
        return refused("No read access for file\n" + import_path.string());
    const std::string shown = user_text::isolated(import_path.string());
    // opened once, never waited on: every check is of what was opened, in
    // the folder that a sync writes in
    std::optional<std::string> bytes;
    const file_access::Fd folder = file_access::open_folder(import_path.parent_path());
    if (!folder)
        return refused("Failed to open " + shown + "\n" + std::strerror(errno));
    try {
        const file_access::OpenedFile file = file_access::open_regular_at(
            folder.get(), import_path.filename().string(), import_path, file_access::Links::follow);
        const fs::path real = file.real_path();
        if (helpers::lower(real.extension().string()) != ".json")
            return refused(shown + " leads to " + user_text::isolated(real.string()) +
                           ", which is not a logbook file (.json).");
        bytes = file.read_all(kMaxLogbookBytes);
    } catch (const file_access::Refused& e) {
        return refused("Failed to open " + shown + "\n" + e.what());
    }
    if (after_import_read)
        after_import_read();
    json document;
    try {
        document = json_writer::loads(*bytes);
    } catch (const std::exception& e) {
        return refused("Failed to read " + shown + "\n" + e.what());
    }
    // a top level other than a list holds no logs
    if (!document.is_array())
        return refused("Failed to read log entries: undefined error\n" + shown +
                       " holds no list of logs");
    std::vector<EntryPtr> imported;
    imported.reserve(document.size());
    for (std::size_t index = 0; index < document.size(); ++index) {
        auto entry = std::make_shared<LogEntry>();
        const auto [ok, member] = entry->read_from_json(document[index]);
        if (!ok)
            return refused("Failed to read log entry index " + std::to_string(index) + ": " + member + "\nin " + shown);
        entry->prepare();
        imported.push_back(std::move(entry));
    }
    document = json();
    return merge_logbook(import_path, folder, *bytes, std::move(imported), merge_mode, test_mode);
}

ImportStats LogbookContainer::merge_logbook(const fs::path& import_path, const file_access::Fd& folder,
                                            std::string_view read, std::vector<EntryPtr> imported,
                                            const std::string& merge_mode, bool test_mode)
{
    const auto save_failed = [](const fs::path& path, const std::exception& e) {
        tell("Import failed", "Failed to save " + user_text::isolated(path.string()) + "\n" + e.what());
    };
    reload_if_changed();
    if (!test_mode) {
        try {
            save_log_list("before_import");
        } catch (const std::exception& e) {
            save_failed(logbook_path, e);
            return {};
        }
    }
    ImportStats stats;
    const fs::path own_recordings = osapi_directories::get_logbook_recordings_path();
    const fs::path other_recordings = import_path.parent_path() / "logbook_recordings";
    const file_access::Fd other_folder(::openat(folder.get(), "logbook_recordings", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::error_code ec;

    // the first log of each key as the list stands before the merge; a
    // replaced log keeps its place, an added one is never a match
    keyed_hash::map<EntryKey, std::size_t> first_of_key;
    first_of_key.reserve(log_list.size());
    for (std::size_t i = 0; i < log_list.size(); ++i)
        first_of_key.try_emplace(_get_entry_key(*log_list[i]), i);
    auto list_before = log_list;
    auto index_before = frequency_index;
    std::vector<std::string> copies;
    std::set<std::string> copied_names, left_out_names;
    for (EntryPtr& entry : imported) {
        const auto match = first_of_key.find(_get_entry_key(*entry));
        if (match == first_of_key.end()) {
            entry->id = get_id();
            entry->prepare();
            log_list.push_back(entry);
            ++stats.added_count;
        } else if (modified_minute(*log_list[match->second]) >= modified_minute(*entry)) {
            ++stats.duplicate_count;
        } else {
            entry->id = log_list[match->second]->id;
            entry->prepare();
            log_list[match->second] = entry;
            ++stats.update_count;
        }
        const std::string& name = entry->recording;
        if (name.empty())
            continue;
        ++stats.recording_count_inlog;
        if (!other_folder || !plain_file_name(name))
            continue;
        const auto found = logbook_recordings::find_imported_recording(other_folder.get(), other_recordings, name);
        if (found.outcome == logbook_recordings::Imported::Outcome::left_out) {
            if (left_out_names.insert(name).second)
                stats.recordings_left_out.push_back(found.reason);
            continue;
        }
        if (found.outcome != logbook_recordings::Imported::Outcome::found)
            continue;
        ++stats.recording_count_found;
        if (!fs::exists(fs::symlink_status(own_recordings / name, ec)) && copied_names.insert(name).second)
            copies.push_back(name);
    }
    sort_and_index();
    try {
        save_or_roll_back(std::move(list_before), std::move(index_before));
    } catch (const std::exception& e) {
        save_failed(logbook_path, e);
        return {};
    }
    // the recordings once the logs that name them are stored
    for (const std::string& name : copies) {
        using Outcome = logbook_recordings::Imported::Outcome;
        const auto imported =
            logbook_recordings::import_recording(other_folder.get(), other_recordings, name, own_recordings / name);
        if (imported.outcome == Outcome::copied)
            ++stats.recording_count_copied;
        else if (imported.outcome == Outcome::left_out)
            stats.recordings_left_out.push_back(imported.reason);
        else if (imported.outcome != Outcome::present)
            ++stats.recording_count_copyfail;
    }

    if (merge_mode == "sync") {
        try {
            _sync_back(folder, import_path.filename().string(), read);
        } catch (const std::exception& e) {
            save_failed(import_path, e);
            return stats;
        }
    }
    if (!test_mode)
        tell("Log Import Complete", import_report(stats));
    return stats;
}

int LogbookContainer::recording_in_usage_count(const std::string& recording) const
{
    return static_cast<int>(
        std::count_if(log_list.begin(), log_list.end(), [&](const EntryPtr& e) { return e->recording == recording; }));
}

LogbookContainer& get_logbook_container()
{
    static LogbookContainer container;
    return container;
}

bool valid_frequency(double frequency_khz) { return log_entry::is_channel(frequency_khz) && frequency_khz > 0; }

double entry_khz(const LogEntry& log_entry)
{
    if (log_entry.frequency_khz_exact.empty())
        return log_entry.frequency_khz;
    // only a file written elsewhere holds an exact text that is no number
    const auto khz = helpers::to_real(log_entry.frequency_khz_exact);
    return khz && log_entry::is_channel(*khz) ? *khz : log_entry.frequency_khz;
}

} // namespace logbook_container
