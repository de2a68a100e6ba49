// The program's one logbook: logbook.json in the program data folder, read
// at first use, kept in channel order with an index of channels, written
// whole after every change (temporary file, then one rename, the old file
// kept as a backup), read anew before a change when another program changed
// the file, and merged with another logbook file and its recordings. GUI
// thread only; no locks.
#pragma once

#include "base/file_access.h"
#include "base/store_file.h"
#include "logbook/log_entry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace logbook_container {

using log_entry::LogEntry;
using EntryPtr = std::shared_ptr<LogEntry>;
using Signature = std::array<std::uint8_t, 32>;  // SHA-256
// (date, frequency_khz, station, qth): what identifies a log across reloads.
using EntryKey = std::tuple<std::optional<log_entry::DateTime>, double, std::string, std::string>;

// Where the store's messages go (title, text); the window sends them to its
// message boxes. Without one they go to the debug output.
void set_notifier(store_file::Tell notifier);

// What an import of another logbook did.
struct ImportStats {
    int added_count = 0;       // logs this logbook lacked
    int duplicate_count = 0;   // held already in the same or a later version
    int update_count = 0;      // replaced this logbook's older version
    int recording_count_inlog = 0;     // imported logs naming a recording
    int recording_count_found = 0;     // of those, files in the other logbook's folder
    int recording_count_copied = 0;
    int recording_count_copyfail = 0;
    // why each recording of the other folder that a log names was not taken
    // (a link, not a regular file, not a recording), one line each
    std::vector<std::string> recordings_left_out;
    bool operator==(const ImportStats&) const = default;
};

// "Added <n> logs." and a line for each count that is not 0; the
// recordings left out with their reasons (the first ten).
std::string import_report(const ImportStats& stats);

// The warning of a logbook file whose strings at these JSON Pointers (of
// json_writer::loads) held a lone surrogate escape, read as U+FFFD: the file
// and the logs that hold one (logs in the file's order), each once, listed
// by channel, date and station.
std::string lone_surrogate_warning(const std::filesystem::path& path, const std::vector<std::string>& pointers,
                                   const std::vector<EntryPtr>& logs);

// Whether a recording name is a plain file name: not empty, not "." or "..",
// without a folder separator, a drive's colon or a NUL. Only such a name is
// ever looked for, copied or opened in a recordings folder.
bool plain_file_name(std::string_view name);

// The path with "_pre_merge" before its extension (the file name's last dot
// and what follows, unless only dots precede it).
std::filesystem::path pre_merge_backup_path(const std::filesystem::path& import_path);

class LogbookContainer {
public:
    // Loads, sorts and indexes the logbook at test_path, or at the program's
    // logbook path when none is given.
    explicit LogbookContainer(std::optional<std::filesystem::path> test_path = std::nullopt);
    LogbookContainer(const LogbookContainer&) = delete;
    LogbookContainer& operator=(const LogbookContainer&) = delete;

    // Sorts log_list by channel (stable) and rebuilds frequency_index.
    void sort_and_index();
    // The next entry number (from 1, never given twice).
    long long get_id();
    // (load_success, load_error_string).
    std::pair<bool, std::string> get_load_state() const;
    // Reads the file into a new log_list; sets load state, signature, keys.
    void load_log_list();
    // True when the file had changed and was read anew; ids of entries whose
    // key did not change are kept.
    bool reload_if_changed();
    // Writes the logbook; the old file goes to logbook_backup.json, or to
    // logbook_<special_backup>.json. Errors (std::system_error) reach the
    // caller with the file and the remembered state as they were.
    void save_log_list(const std::optional<std::string>& special_backup = std::nullopt);
    // Writes the logbook to path (oldest first, one line) whole or not at
    // all; answers the digest of the bytes written.
    Signature save_log_list_to_path(const std::filesystem::path& path) const;

    // Entries of one channel (1500 and 1500.0 alike), newest first.
    std::vector<EntryPtr> get_log_entries_for_frequency(double frequency_khz) const;
    // Entries whose entry_khz lies in [lowest_khz, highest_khz], newest first.
    std::vector<EntryPtr> get_log_entries_between(double lowest_khz, double highest_khz) const;
    // Adds the entry (a new id, stamped) and saves. The edits refuse a
    // channel that is no finite number (std::invalid_argument), which the
    // file could not hold. A save that fails (std::system_error) takes the
    // change back: the list, the index and the entry's id, stamp and
    // station text are as before the call (after a reload it made).
    void add_log_entry(EntryPtr log_entry);
    // Puts the entry in place of the one with its id and saves; true.
    // std::runtime_error "No matching log entry was found for replacement"
    // when no entry has that id and the file had not changed.
    bool update_log_entry(EntryPtr log_entry);
    // Removes the entry with its id and saves: true; false when it was gone
    // after a reload; std::runtime_error "No matching log entry was found
    // for deletion" when no entry has that id and the file had not changed.
    bool delete_log_entry(const LogEntry& log_entry);
    // Merges the logbook file at import_path and the recordings in the
    // folder "logbook_recordings" beside it: a log this logbook holds (same
    // channel, date, station and QTH) is a duplicate unless the file's is
    // modified in a later minute, which replaces it; every other log is
    // added. With merge_mode "sync" the merged logbook is also written over
    // the other file, its old content kept under pre_merge_backup_path.
    // Refusals, failed saves (the merge then taken back) and the report go
    // to the notifier; test_mode leaves out the "before_import" backup and
    // the report. A file that cannot be read as a logbook is refused with
    // its name and the reason, which go into `unreadable` instead when it is
    // given. Answers what was done, all 0 for a refusal or a failed save of
    // this logbook.
    // The file is opened in its folder, opened once, and a sync writes in
    // that folder whatever its path leads to by then.
    ImportStats import_logbook(const std::filesystem::path& import_path, const std::string& merge_mode,
                               bool test_mode = false, std::string* unreadable = nullptr);
    // Called once the file to import was read (tests change its path there).
    std::function<void()> after_import_read;
    // How many entries name the recording file.
    int recording_in_usage_count(const std::string& recording) const;

    static Signature _get_data_signature(std::string_view data);
    static EntryKey _get_entry_key(const LogEntry& log_entry);

    bool load_success = false;
    std::string load_error_string;
    long long id = 0;
    std::filesystem::path logbook_path;
    std::vector<EntryPtr> log_list;                                 // ascending channel
    std::map<double, std::pair<std::size_t, std::size_t>> frequency_index;  // channel -> [first, end)
    std::optional<Signature> file_signature;
    std::vector<std::pair<long long, EntryKey>> file_keys;  // id -> key, in list order

private:
    // Writes the list over `path`, the file there first copied to
    // backup_path.
    Signature _save_log_list_with_backup(const std::filesystem::path& path, const std::filesystem::path& backup_path);
    // Writes the list over the file `name` in the folder open at `folder`,
    // `before` (what was read from it) kept beside it under its
    // pre-merge name first.
    void _sync_back(const file_access::Fd& folder, const std::string& name, std::string_view before);
    // The file's text: every entry, oldest first, on one line.
    std::string _log_list_text() const;
    using Index = std::map<double, std::pair<std::size_t, std::size_t>>;
    // Saves; when that fails, log_list and frequency_index become the given
    // ones again and the error passes on.
    void save_or_roll_back(std::vector<EntryPtr> list_before, Index index_before);
    // The import's steps after the file was read (its text `read`, from the
    // folder open at `folder`): the merge, the saves and the copies of
    // recordings.
    ImportStats merge_logbook(const std::filesystem::path& import_path, const file_access::Fd& folder,
                              std::string_view read, std::vector<EntryPtr> imported, const std::string& merge_mode,
                              bool test_mode);
    std::optional<Signature> _get_file_signature() const;
    void _remember_file_state(std::optional<Signature> signature);

    // The file at logbook_path as the last load read it: one that could not
    // be read whole is kept aside by the next save instead of only in the
    // backup.
    store_file::StoreFile file_;
};

// The program's logbook, made and loaded on the first call.
LogbookContainer& get_logbook_container();

// A log frequency the log editors take: above 0 kHz, up to MAX_FREQUENCY_KHZ.
bool valid_frequency(double frequency_khz);

// The frequency of a log: the exact one where it was noted (a number a
// channel can be), its channel's otherwise.
double entry_khz(const LogEntry& log_entry);

} // namespace logbook_container
