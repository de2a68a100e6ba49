// The store's import and synchronisation of another logbook file, on the
// writer thread.
#include "logbook/logbook_container.h"

#include "base/atomic_file.h"
#include "base/file_access.h"
#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/keyed_hash.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "logbook/logbook_container_detail.h"
#include "logbook/logbook_recordings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <system_error>

#include <unistd.h>

namespace logbook_container {

namespace fs = std::filesystem;
using json = json_value::Json;
using detail::kMaxLogbookBytes;

namespace {

// The modification time as the file keeps it.
std::optional<std::chrono::sys_time<std::chrono::minutes>> modified_minute(const LogEntry& entry)
{
    // A log without a modification date counts as modified at its own date. Seconds are cut so
    // that a time held in memory compares equal to the same time read from a file: 14:05:40 and
    // 14:05 both give 14:05.
    const auto& date = entry.last_modified_date ? entry.last_modified_date : entry.date;
    // With neither date the result is empty, which std::optional orders below any time, and two
    // empty results are equal. An undated log here therefore yields to a dated one, and of two
    // undated logs this logbook's stays.
    if (!date)
        return std::nullopt;
    return std::chrono::floor<std::chrono::minutes>(*date);
}

} // namespace

std::string import_report(const ImportStats& stats)
{
    std::string text = "Added " + std::to_string(stats.added_count) + " logs.";
    if (stats.duplicate_count > 0)
        text += "\n" + std::to_string(stats.duplicate_count) + " duplicates were not imported.";
    if (stats.update_count > 0)
        text += "\n" + std::to_string(stats.update_count) + " logs were updated.";
    // Shown even when nothing was copied, as "Copied 0 of 3". A file already in this logbook's
    // folder counts as found but as neither copied nor failed, so the two numbers may differ
    // without an error.
    if (stats.recording_count_found > 0)
        text += "\nCopied " + std::to_string(stats.recording_count_copied) + " of "
                + std::to_string(stats.recording_count_found) + " associated recordings.";
    if (stats.recording_count_copyfail > 0)
        text += "\nFailed to copy " + std::to_string(stats.recording_count_copyfail) + " associated recordings.";
    const std::size_t left_out = stats.recordings_left_out.size();
    if (left_out > 0) {
        // With 12 reasons the first ten are listed, followed by "... and 2 more."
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
    // A set, so that two strings of one log, such as "/3/station" and "/3/qth", name it once, and
    // the logs come out in ascending index order.
    std::set<std::size_t> held;
    for (const std::string& pointer : pointers) {
        std::size_t index = 0;
        const auto end = pointer.data() + pointer.size();
        // Parsing starts behind the leading slash: "/12/station" reads 12 and stops at the next
        // slash. The min keeps the start within an empty pointer, which then fails to parse and is
        // skipped.
        const auto [after, ec] = std::from_chars(pointer.data() + std::min<std::size_t>(1, pointer.size()), end, index);
        // The index must fill its whole part of the pointer and lie within the logs; "/12x" or an
        // index past the end is passed over, so logs[index] below stays in range.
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
    // The length is given because the last character is a NUL, at which a view made from the bare
    // literal would end.
    constexpr std::string_view not_in_name("/\\:\0", 4);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(not_in_name) == std::string_view::npos;
}

fs::path pre_merge_backup_path(const fs::path& import_path)
{
    const std::string name = import_path.filename().string();
    const auto dot = name.rfind('.');
    // "log.json" becomes "log_pre_merge.json" and "a.b.json" becomes "a.b_pre_merge.json". In
    // ".json" the first character other than a dot comes after the last dot, so the name has no
    // extension and becomes ".json_pre_merge".
    const bool extension = dot != std::string::npos && name.find_first_not_of('.') < dot;
    const std::string stem = extension ? name.substr(0, dot) : name;
    return import_path.parent_path() / (stem + "_pre_merge" + (extension ? name.substr(dot) : std::string()));
}

// Reads and checks the whole file before merge_now touches this logbook, so each refusal here
// leaves the logbook as it was and answers counts of 0.
ImportStats LogbookContainer::import_now(const fs::path& import_path, const std::string& merge_mode, bool test_mode,
                                         std::string* unreadable, std::vector<Message>& told)
{
    const auto failed = [&](const std::string& text) {
        told.emplace_back("Import failed", text);
        return ImportStats{};
    };
    // Goes to the caller's string when one was given and to a box otherwise. The import of the own
    // logbook uses `failed` directly and is told as a box in either case.
    const auto refused = [&](const std::string& text) {
        if (!unreadable)
            return failed(text);
        *unreadable = text;
        return ImportStats{};
    };
    if (import_path.string() == logbook_path().string())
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
        // The file may be reached through a link, so the extension checked is that of the file
        // actually opened, in either letter case.
        if (helpers::lower(real.extension().string()) != ".json")
            return refused(shown + " leads to " + user_text::isolated(real.string()) +
                           ", which is not a logbook file (.json).");
        // These bytes serve twice: they are parsed below, and a sync writes them as the other
        // file's backup without reading it again.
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
    std::vector<std::shared_ptr<LogEntry>> imported;
    imported.reserve(document.size());
    for (std::size_t index = 0; index < document.size(); ++index) {
        auto entry = std::make_shared<LogEntry>();
        // One bad entry refuses the whole file; nothing has been merged by then, so there is no
        // partial import to undo.
        const auto [ok, member] = entry->read_from_json(document[index]);
        if (!ok)
            return refused("Failed to read log entry index " + std::to_string(index) + ": " + member + "\nin " + shown);
        entry->prepare();
        imported.push_back(std::move(entry));
    }
    // Frees the parsed tree before the merge, which needs just the entries and the raw bytes.
    document = json();
    // merge_now gets a view of the bytes, so they must live until it returns.
    return merge_now(import_path, folder, *bytes, std::move(imported), merge_mode, test_mode, told);
}

// Merges into a copy of the list, saves it, publishes it, copies recordings, and last writes the
// other file if asked. The order matters: each step relies on the one before being stored.
ImportStats LogbookContainer::merge_now(const fs::path& import_path, const file_access::Fd& folder,
                                        std::string_view read, std::vector<std::shared_ptr<LogEntry>> imported,
                                        const std::string& merge_mode, bool test_mode, std::vector<Message>& told)
{
    const auto save_failed = [&](const fs::path& path, const std::exception& e) {
        told.emplace_back("Import failed", "Failed to save " + user_text::isolated(path.string()) + "\n" + e.what());
    };
    Writer& w = *writer_state_;
    // Must come before the list is taken, or the save below would overwrite what another program
    // wrote to the logbook meanwhile.
    reload(told);
    if (!test_mode) {
        try {
            // A backup that cannot be written ends the import while nothing has been merged yet.
            save(*snapshot(), "before_import", told);
        } catch (const std::exception& e) {
            save_failed(logbook_path(), e);
            return {};
        }
    }
    ImportStats stats;
    const fs::path own_recordings = osapi_directories::get_logbook_recordings_path();
    const fs::path other_recordings = import_path.parent_path() / "logbook_recordings";
    // Stays empty when the other logbook has no such folder; logs naming a recording are then
    // still counted, but none is looked for.
    const file_access::Fd other_folder(::openat(folder.get(), "logbook_recordings", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::error_code ec;

    // the first log of each key as the list stands before the merge; a
    // replaced log keeps its place, an added one is never a match
    std::vector<EntryPtr> list = snapshot()->entries();
    keyed_hash::map<EntryKey, std::size_t> first_of_key;
    first_of_key.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        first_of_key.try_emplace(_get_entry_key(*list[i]), i);
    std::vector<std::string> copies;
    std::set<std::string> copied_names, left_out_names;
    for (std::shared_ptr<LogEntry>& entry : imported) {
        const auto match = first_of_key.find(_get_entry_key(*entry));
        if (match == first_of_key.end()) {
            // Numbers used here are not handed back if the save fails, so an id is never given
            // twice.
            entry->id = ++w.id;
            entry->prepare();
            list.push_back(entry);
            ++stats.added_count;
        } else if (modified_minute(*list[match->second]) >= modified_minute(*entry)) {
            // The same minute counts as a duplicate. The comparison is with the list as merged so
            // far: if the file holds a key twice, its second log must be later than the first one
            // that replaced ours.
            ++stats.duplicate_count;
        } else {
            // The id carries over, so whoever holds it finds the new version. The list gets a new
            // pointer and the old entry is not altered, because published snapshots still share
            // it.
            entry->id = list[match->second]->id;
            entry->prepare();
            list[match->second] = entry;
            ++stats.update_count;
        }
        // Reached for duplicates too, so an import can bring in a recording that this logbook
        // names but lacks.
        const std::string& name = entry->recording;
        if (name.empty())
            continue;
        ++stats.recording_count_inlog;
        // The name comes from the other file; one like "../x" would lead out of the recordings
        // folder.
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
        // Counts logs, not files: three logs naming one missing recording add 3 here but queue a
        // single copy.
        ++stats.recording_count_found;
        // The link itself is examined, so even a dangling link of that name counts as taken.
        if (!fs::exists(fs::symlink_status(own_recordings / name, ec)) && copied_names.insert(name).second)
            copies.push_back(name);
    }
    imported.clear();
    auto merged = std::make_shared<const Snapshot>(std::move(list));
    try {
        save(*merged, std::nullopt, told);
    } catch (const std::exception& e) {
        save_failed(logbook_path(), e);
        // The merge is undone simply by not publishing it: readers keep the earlier snapshot.
        return {};
    }
    // Comes after the save, so that readers see no merged log that is not on disk.
    publish(merged);
    // the recordings once the logs that name them are stored
    for (const std::string& name : copies) {
        using Outcome = logbook_recordings::Imported::Outcome;
        // Opens and checks the file again, as it may have changed since it was found; it can still
        // be left out now. One that has meanwhile appeared at the destination is kept and not
        // counted.
        const auto copied =
            logbook_recordings::import_recording(other_folder.get(), other_recordings, name, own_recordings / name);
        if (copied.outcome == Outcome::copied)
            ++stats.recording_count_copied;
        else if (copied.outcome == Outcome::left_out)
            stats.recordings_left_out.push_back(copied.reason);
        else if (copied.outcome != Outcome::present)
            ++stats.recording_count_copyfail;
    }

    if (merge_mode == "sync") {
        try {
            sync_back(*merged, folder, import_path.filename().string(), read);
        } catch (const std::exception& e) {
            save_failed(import_path, e);
            // The own logbook is already saved and published, so the true counts are returned,
            // without the report.
            return stats;
        }
    }
    if (!test_mode)
        told.emplace_back("Log Import Complete", import_report(stats));
    return stats;
}

void LogbookContainer::sync_back(const Snapshot& logbook, const file_access::Fd& folder, const std::string& name,
                                 std::string_view before)
{
    // The new text goes to a temporary file first, then the old content to the backup, and the
    // commit comes last. A failure before it leaves the other file's content in place. `name` has
    // no folder part, so the backup lands in the same open folder.
    atomic_file::AtomicFile file(folder, name);
    file.write(logbook_text(logbook));
    atomic_file::write(folder, pre_merge_backup_path(name).string(), before);
    file.commit();
}

} // namespace logbook_container
