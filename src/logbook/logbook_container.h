// The program's one logbook: logbook.json in the program data folder, read
// at first use, kept in channel order with an index of channels, written
// whole after every change (temporary file, then one rename, the old file
// kept as a backup), and read anew before a change when another program
// changed the file. GUI thread only; no locks.
#pragma once

#include "logbook/log_entry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
void set_notifier(helpers::Tell notifier);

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
    // Writes the logbook to path (oldest first, one line) and syncs it;
    // answers the digest of the bytes written.
    Signature save_log_list_to_path(const std::filesystem::path& path) const;

    // Entries of one channel (1500 and 1500.0 alike), newest first.
    std::vector<EntryPtr> get_log_entries_for_frequency(double frequency_khz) const;
    // Entries whose entry_khz lies in [lowest_khz, highest_khz], newest first.
    std::vector<EntryPtr> get_log_entries_between(double lowest_khz, double highest_khz) const;
    // Adds the entry (a new id, stamped) and saves. The edits refuse a
    // channel that is no finite number (std::invalid_argument), which the
    // file could not hold.
    void add_log_entry(EntryPtr log_entry);
    // Puts the entry in place of the one with its id and saves; true.
    // std::runtime_error "No matching log entry was found for replacement"
    // when no entry has that id and the file had not changed.
    bool update_log_entry(EntryPtr log_entry);
    // Removes the entry with its id and saves: true; false when it was gone
    // after a reload; std::runtime_error "No matching log entry was found
    // for deletion" when no entry has that id and the file had not changed.
    bool delete_log_entry(const LogEntry& log_entry);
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
    Signature _save_log_list_with_backup(const std::filesystem::path& path, const std::filesystem::path& backup_path);
    std::optional<Signature> _get_file_signature() const;
    void _remember_file_state(std::optional<Signature> signature);

    // The file holds what could not be read; the next save keeps it aside
    // instead of only in the backup.
    bool unread_file_kept_ = false;
};

// The program's logbook, made and loaded on the first call.
LogbookContainer& get_logbook_container();

// A log frequency the log editors take: above 0 kHz, up to MAX_FREQUENCY_KHZ.
bool valid_frequency(double frequency_khz);

// The frequency of a log: the exact one where it was noted (a number a
// channel can be), its channel's otherwise.
double entry_khz(const LogEntry& log_entry);

} // namespace logbook_container
