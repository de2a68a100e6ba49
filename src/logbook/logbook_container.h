// The program's one logbook: logbook.json in the program data folder, read
// at first use and held as immutable snapshots (logbook_snapshot) that any
// thread reads. Every change runs in order on the store's writer thread: the
// file checked for outside changes (and read anew when another program
// changed it), the change made, the logbook written whole (temporary file,
// sync, the old file kept as a backup, one rename), and only then the new
// snapshot published and the change answered on the GUI thread. Edits
// waiting together are written once. Reads that walk the whole logbook run
// on the store's reader thread. The import merges another logbook file and
// its recordings there too.
#pragma once

#include "base/file_access.h"
#include "base/store_file.h"
#include "logbook/log_entry.h"
#include "logbook/log_merge.h"
#include "logbook/logbook_snapshot.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

class Clock;

namespace logbook_container {

using log_entry::LogEntry;
using logbook_snapshot::entry_khz;
using logbook_snapshot::EntryPtr;
using logbook_snapshot::Snapshot;
using logbook_snapshot::SnapshotPtr;
using Signature = std::array<std::uint8_t, 32>;  // SHA-256
// (date, frequency_khz, station, qth): what identifies a log across reloads.
using EntryKey = std::tuple<std::optional<log_entry::DateTime>, double, std::string, std::string>;

// Where the store's messages go (title, text), on the GUI thread; the window
// sends them to its message boxes. Without one they go to the debug output.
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

// The logbook file's text of the logs: oldest first (a stable sort by date),
// each the shared writer's JSON object, on one line.
std::string logbook_text(const Snapshot& logbook);

// A message the store tells the user: (title, text).
using Message = std::pair<std::string, std::string>;

// What a change came to, as its answer tells it.
struct Saved {
    EntryPtr entry;                         // the log stored (add, update)
    bool removed = false;                   // a delete: it was there and is gone
    std::vector<log_merge::Clash> clashes;  // an update: nothing written, the editor is asked
    EntryPtr current;                       // with clashes: the log as it is now
    std::exception_ptr error;               // refused or not written: nothing changed
    std::vector<Message> told;              // told before the answer (a reload's boxes)
};

// What an import came to.
struct Imported {
    ImportStats stats;
    std::string unreadable;     // the refusal of a file that is no logbook, when asked for
    std::vector<Message> told;  // its boxes, told before the answer
};

class LogbookContainer {
public:
    // Loads, sorts and indexes the logbook at test_path, or at the program's
    // logbook path when none is given; the load's messages are told now.
    explicit LogbookContainer(std::optional<std::filesystem::path> test_path = std::nullopt);
    // Finishes what the writer was asked to do (nothing asked is lost) and
    // posts no answers.
    ~LogbookContainer();
    LogbookContainer(const LogbookContainer&) = delete;
    LogbookContainer& operator=(const LogbookContainer&) = delete;

    // The logbook as it stands, any thread.
    SnapshotPtr snapshot() const;
    // (load_success, load_error_string) of the last load.
    std::pair<bool, std::string> get_load_state() const;
    // The digest of the file as this store last read or wrote it; none when
    // there was no file.
    std::optional<Signature> file_signature() const;
    std::filesystem::path logbook_path() const;

    // ---- changes, run on the writer; the answer comes on the GUI thread
    // (through the clock of the call), told first what the change told, in
    // the message routing of the call. Call these on the GUI thread.
    using Answer = std::function<void(const Saved& saved)>;
    // A new log: a new id, stamped, added. A channel that is no finite
    // number is refused (std::invalid_argument): the file could not hold it.
    void add(LogEntry entry, Answer answer);
    // The log with the entry's id replaced by it, stamped; with a base (the
    // digests of the log at the editor's open) only what the editor changed
    // since is applied to the log as it is now (log_merge), a clash answered
    // instead. No log with that id: "No matching log entry was found for
    // replacement", unless the file had changed outside, which adds it.
    void update(LogEntry entry, std::optional<log_merge::Digests> base, Answer answer);
    // The log with the id removed (removed); gone after a reload: not
    // removed; else "No matching log entry was found for deletion".
    void remove(long long id, Answer answer);
    using ImportAnswer = std::function<void(const Imported& imported)>;
    // import_logbook on the writer. With want_unreadable a file that is no
    // logbook is answered in `unreadable` instead of a box.
    void import(std::filesystem::path import_path, std::string merge_mode, bool want_unreadable,
                ImportAnswer answer);

    // ---- reads that walk the logbook: `work` runs on the reader thread
    // over the snapshot of the call's moment; what it answers runs on the GUI
    // thread (through the clock of the call).
    using Read = std::function<std::function<void()>(const SnapshotPtr& logbook)>;
    void read(Read work);

    // ---- the same changes waited for (tools, benchmarks, tests): the
    // writer's error is thrown here, its messages told here.
    // The stored log.
    EntryPtr add_log_entry(LogEntry entry);
    // The stored log; clashes are std::runtime_error.
    EntryPtr update_log_entry(LogEntry entry, std::optional<log_merge::Digests> base = std::nullopt);
    // true: removed; false: it was gone after a reload.
    bool delete_log_entry(long long id);
    // Merges the logbook file at import_path and the recordings in the
    // folder "logbook_recordings" beside it: a log this logbook holds (same
    // channel, date, station and QTH) is a duplicate unless the file's is
    // modified in a later minute, which replaces it; every other log is
    // added. With merge_mode "sync" the merged logbook is also written over
    // the other file, its old content kept under pre_merge_backup_path.
    // Refusals, failed saves (the merge then taken back) and the report are
    // told; test_mode leaves out the "before_import" backup and the report.
    // A file that cannot be read as a logbook is refused with its name and
    // the reason, which go into `unreadable` instead when it is given.
    // Answers what was done, all 0 for a refusal or a failed save of this
    // logbook. The file is opened in its folder, opened once, and a sync
    // writes in that folder whatever its path leads to by then.
    ImportStats import_logbook(const std::filesystem::path& import_path, const std::string& merge_mode,
                               bool test_mode = false, std::string* unreadable = nullptr);
    // Reads the file into a new logbook (new ids), at `path` from now on
    // when given.
    void load_log_list(std::optional<std::filesystem::path> path = std::nullopt);
    // True when the file had changed and was read anew; ids of entries whose
    // key did not change are kept.
    bool reload_if_changed();
    // Writes the logbook; the old file goes to logbook_backup.json, or to
    // logbook_<special_backup>.json. Errors (std::system_error) are thrown
    // with the file and the remembered state as they were.
    void save_log_list(const std::optional<std::string>& special_backup = std::nullopt);

    // ---- seams
    // Keeps the writer and the reader from starting their next job while
    // alive.
    class Hold {
    public:
        explicit Hold(LogbookContainer& logbook);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        LogbookContainer& logbook_;
    };
    Hold hold() { return Hold(*this); }
    // Waits until the writer and the reader have nothing to do and every
    // answer is posted.
    void wait_idle();
    // Whether neither has anything to do now.
    bool idle() const;
    // Called on the writer once the file to import was read (tests change its
    // path there).
    std::function<void()> after_import_read;

    static Signature _get_data_signature(std::string_view data);
    static EntryKey _get_entry_key(const LogEntry& log_entry);

private:
    struct Edit;
    struct Job;
    struct Writer;  // what only the writer thread touches

    // Queues a job for the writer (started at the first).
    void submit(Job job);
    // Queues an edit; `finished` runs on the writer with its outcome.
    void submit_edit(Edit edit);
    // Runs `work` on the writer and waits for it; its messages are told here.
    template <class Result>
    Result on_writer(std::function<Result(std::vector<Message>& told)> work);
    // The answer of the GUI thread, on the clock of the call.
    std::function<void(Saved)> deliver(Answer answer);
    void writer_loop();
    void reader_loop();
    void publish(SnapshotPtr logbook);

    // ---- the writer's steps (writer thread, or the constructor before it)
    void load(std::vector<Message>& told);
    bool reload(std::vector<Message>& told);
    void run_edits(std::deque<Edit>& edits);
    // Writes the logbook over `path`, the file there first copied to
    // backup_path (or, when it could not be read, kept aside: told).
    Signature save_to(const Snapshot& logbook, const std::filesystem::path& path,
                      const std::filesystem::path& backup_path, std::vector<Message>& told);
    void save(const Snapshot& logbook, const std::optional<std::string>& special_backup, std::vector<Message>& told);
    void remember_file_state(std::optional<Signature> signature, const Snapshot& logbook);
    std::optional<Signature> present_signature() const;
    ImportStats import_now(const std::filesystem::path& import_path, const std::string& merge_mode, bool test_mode,
                           std::string* unreadable, std::vector<Message>& told);
    ImportStats merge_now(const std::filesystem::path& import_path, const file_access::Fd& folder,
                          std::string_view read, std::vector<std::shared_ptr<LogEntry>> imported,
                          const std::string& merge_mode,
                          bool test_mode, std::vector<Message>& told);
    void sync_back(const Snapshot& logbook, const file_access::Fd& folder, const std::string& name,
                   std::string_view before);

    std::unique_ptr<Writer> writer_state_;

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    SnapshotPtr snapshot_;
    std::pair<bool, std::string> load_state_;
    std::optional<Signature> signature_;
    std::filesystem::path path_;
    std::deque<Job> jobs_;
    std::deque<std::pair<Read, Clock*>> reads_;
    bool writing_ = false;
    bool reading_ = false;
    int holds_ = 0;
    bool closing_ = false;
    std::thread writer_;
    std::thread reader_;
};

// The program's logbook, made and loaded on the first call.
LogbookContainer& get_logbook_container();

// A log frequency the log editors take: above 0 kHz, up to MAX_FREQUENCY_KHZ.
bool valid_frequency(double frequency_khz);

} // namespace logbook_container
