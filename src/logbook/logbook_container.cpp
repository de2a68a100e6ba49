/*
 * Keeps the logbook in memory as shared snapshots and stores it in a JSON file that may also be
 * changed from outside. Edits, loads, saves and imports queue as jobs for one writer thread; a
 * batch of edits first takes in a changed file, then alters a copy of the list, saves it and
 * publishes it as the new snapshot. Reads run on a second thread with the snapshot current at
 * their start. mutex_ guards the queues, flags, path and published state, while the Writer's own
 * state is left to the writer thread once construction is over. Blocking calls wait on a promise;
 * the others are answered through the Clock.
 */
#include "logbook/logbook_container.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/file_access.h"
#include "base/json_writer.h"
#include "base/message_routing.h"
#include "base/osapi_directories.h"
#include "base/store_file.h"
#include "base/user_text.h"
#include "logbook/logbook_container_detail.h"
#include "runtime/clock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <future>
#include <map>
#include <stdexcept>
#include <system_error>

namespace logbook_container {

namespace fs = std::filesystem;
using json = json_value::Json;
using namespace detail;

namespace {

store_file::Tell& notifier()
{
    // Made at first use, so it is ready even for a caller that runs during static initialisation.
    // No lock guards it, so setting it must not overlap with a message being told.
    static store_file::Tell tell;
    return tell;
}

void check_channel(const LogEntry& log_entry)
{
    // Within run_edits the exception is caught per edit, so one bad frequency fails its own edit
    // and leaves the rest of the batch alone.
    if (!log_entry::is_channel(log_entry.frequency_khz))
        throw std::invalid_argument("a log frequency must be a finite number of kHz up to 1 THz");
}

using Mutable = std::shared_ptr<LogEntry>;

std::vector<EntryPtr> frozen(std::vector<Mutable> entries)
{
    // Moves the pointers and copies no entry. The entries have to be finished by now, because a
    // published list is read by several threads without a lock.
    return {std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())};
}

} // namespace

namespace detail {

void tell(const std::string& title, const std::string& text)
{
    // Calling an empty std::function would throw, so without a notifier the message goes to the
    // debug output.
    if (notifier())
        notifier()(title, text);
    else
        debug::debug_print(title + ": " + text);
}

void tell_all(const std::vector<Message>& told)
{
    for (const auto& [title, text] : told)
        tell(title, text);
}

} // namespace detail

void set_notifier(store_file::Tell tell_user) { notifier() = std::move(tell_user); }

std::string logbook_text(const Snapshot& logbook)
{
    // the list's layout, one entry at a time: no document of the whole logbook
    std::string data = "[";
    for (const std::uint32_t position : logbook.by_date()) {
        // The text is longer than the opening bracket once an entry is in it, so the first entry
        // gets no comma; an empty logbook gives "[]".
        if (data.size() > 1)
            data += ", ";
        data += json_writer::dumps(logbook.entries()[position]->create_json_entry());
    }
    data += ']';
    return data;
}

// One requested change and the way to answer it. finished has to be called exactly once: a
// blocking caller waits on it, and a promise cannot be set twice.
struct LogbookContainer::Edit {
    enum class Kind { add, update, remove };
    Kind kind = Kind::add;
    LogEntry entry;                          // add, update
    // Without a base the new entry replaces the stored one outright; with one, the two are merged
    // and may clash.
    std::optional<log_merge::Digests> base;  // update
    long long id = 0;                        // remove
    std::function<void(Saved)> finished;     // on the writer
};

// Holds either an edit or a solo job. writer_loop takes a job without solo for an edit and reads
// the optional unchecked, so a job with neither must not be queued.
struct LogbookContainer::Job {
    std::optional<Edit> edit;  // edits waiting together are one batch
    std::function<void()> solo;
};

LogbookContainer::LogbookContainer(std::optional<fs::path> test_path)
    : writer_state_(std::make_unique<Writer>(test_path ? *test_path : osapi_directories::get_logbook_path(),
                                             kMaxLogbookBytes)),
      snapshot_(std::make_shared<const Snapshot>()),
      path_(test_path ? *test_path : osapi_directories::get_logbook_path())
{
    // OpenSSL, whose digests the store's threads take, set up here with its
    // configuration: set up first on one of those threads, the state it
    // makes there is never freed
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // The first load runs on the constructing thread. The writer thread starts with the first
    // submitted job, so nobody else can be using its state yet.
    std::vector<Message> told;
    load(told);
    tell_all(told);
}

LogbookContainer::~LogbookContainer()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Waiting reads are dropped, but queued jobs are kept: the writer works them off before
        // its join returns, so an edit already asked for still reaches the file.
        reads_.clear();
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (reader_.joinable())
        reader_.join();
}

SnapshotPtr LogbookContainer::snapshot() const
{
    // Copies just the pointer under the lock. The caller keeps that version of the logbook for as
    // long as it likes, whatever is published later.
    std::lock_guard lock(mutex_);
    return snapshot_;
}

std::pair<bool, std::string> LogbookContainer::get_load_state() const
{
    std::lock_guard lock(mutex_);
    return load_state_;
}

std::optional<Signature> LogbookContainer::file_signature() const
{
    std::lock_guard lock(mutex_);
    return signature_;
}

fs::path LogbookContainer::logbook_path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void LogbookContainer::publish(SnapshotPtr logbook)
{
    std::lock_guard lock(mutex_);
    // One pointer is exchanged, so a reader sees the old logbook or the new one and never a
    // mixture.
    snapshot_ = std::move(logbook);
}

// ---- the queues

void LogbookContainer::submit(Job job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // The thread is started with the first job, and under the lock, so two callers at once
        // cannot start two writers.
        if (!writer_.joinable())
            writer_ = std::thread([this] { writer_loop(); });
    }
    // Writer, reader and wait_idle share this condition variable; waking a single waiter could
    // pick one that has nothing to do and leave the right one asleep.
    wake_.notify_all();
}

void LogbookContainer::submit_edit(Edit edit) { submit(Job{std::move(edit), {}}); }

void LogbookContainer::writer_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // held writers go on once the store closes: nothing asked is lost
        wake_.wait(lock, [this] { return closing_ || (!jobs_.empty() && holds_ == 0); });
        // An empty queue after the wait means that the store is closing. While jobs are left the
        // loop goes on, even under a hold.
        if (jobs_.empty())
            return;
        // Set before the job leaves the queue and under the same lock, so wait_idle cannot catch a
        // moment when the queue is empty and the work not yet marked.
        writing_ = true;
        if (jobs_.front().solo) {
            const std::function<void()> solo = std::move(jobs_.front().solo);
            jobs_.pop_front();
            // Jobs take mutex_ themselves, for instance in snapshot and publish, so they have to
            // run without it. Callers can queue more meanwhile.
            lock.unlock();
            solo();
        } else {
            std::deque<Edit> edits;
            // Gathers edits up to the next solo job, which keeps the order of requests: edit,
            // edit, solo, edit runs as a batch of two, the solo job, then a batch of one. A batch
            // is saved at most once, however many edits it holds.
            while (!jobs_.empty() && !jobs_.front().solo) {
                edits.push_back(std::move(*jobs_.front().edit));
                jobs_.pop_front();
            }
            lock.unlock();
            run_edits(edits);
        }
        lock.lock();
        writing_ = false;
        wake_.notify_all();
    }
}

void LogbookContainer::read(Read work)
{
    // The Clock is fetched on the asking thread and travels with the request to the reader.
    Clock& clock = Clock::instance();
    {
        std::lock_guard lock(mutex_);
        reads_.push_back({std::move(work), &clock});
        if (!reader_.joinable())
            reader_ = std::thread([this] { reader_loop(); });
    }
    wake_.notify_all();
}

void LogbookContainer::reader_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || (!reads_.empty() && holds_ == 0); });
        // Unlike the writer, the reader stops at once when the store closes, whatever is still
        // queued.
        if (closing_)
            return;
        auto [work, clock] = std::move(reads_.front());
        reads_.pop_front();
        reading_ = true;
        // Taken when the work starts, not when it was asked for, so a read sees what was published
        // while it waited.
        const SnapshotPtr logbook = snapshot_;
        lock.unlock();
        std::function<void()> then;
        try {
            then = work(logbook);
        } catch (...) {
            // the GUI thread's guard routes what escaped a read
            then = [error = std::current_exception()] { std::rethrow_exception(error); };
        }
        // what the work held goes before its answer is posted: the answer's own is let go on the GUI thread
        work = nullptr;
        lock.lock();
        // closing_ is tested and the answer posted under one lock, so nothing is posted after the
        // destructor has set the flag. Work that returns an empty function has no answer to post.
        if (then && !closing_)
            clock->post(std::move(then));
        reading_ = false;
        wake_.notify_all();
    }
}

LogbookContainer::Hold::Hold(LogbookContainer& logbook) : logbook_(logbook)
{
    std::lock_guard lock(logbook_.mutex_);
    // A counter rather than a flag, so holds can overlap; the threads go on when the last one
    // ends. Work already running is not stopped.
    ++logbook_.holds_;
}

LogbookContainer::Hold::~Hold()
{
    {
        std::lock_guard lock(logbook_.mutex_);
        --logbook_.holds_;
    }
    logbook_.wake_.notify_all();
}

void LogbookContainer::wait_idle()
{
    std::unique_lock lock(mutex_);
    // Needs empty queues and both threads at rest. With work queued under a Hold it waits until
    // the hold ends, and called from inside a job or a read it would never return, since that work
    // itself counts as busy.
    wake_.wait(lock, [this] { return jobs_.empty() && !writing_ && reads_.empty() && !reading_; });
}

bool LogbookContainer::idle() const
{
    std::lock_guard lock(mutex_);
    return jobs_.empty() && !writing_ && reads_.empty() && !reading_;
}

std::function<void(Saved)> LogbookContainer::deliver(Answer answer)
{
    // This part runs on the calling thread, where the Clock and the message route are captured;
    // the function returned below runs later on the writer.
    Clock& clock = Clock::instance();
    // told where the call's messages go: the PC, or the tablet that asked
    std::function<void(const Saved&)> told_then_answered =
        message_routing::carried([answer = std::move(answer)](const Saved& saved) {
            tell_all(saved.told);
            answer(saved);
        });
    // called once: what the answer holds goes with the posted call, let go on the GUI thread
    return [this, &clock, told_then_answered = std::move(told_then_answered)](Saved saved) mutable {
        // Takes mutex_ itself, so the writer must not hold it when it calls finished. A store that
        // is closing drops the answer, though the edit has been carried out.
        std::lock_guard lock(mutex_);
        if (!closing_)
            clock.post([told_then_answered = std::move(told_then_answered), saved = std::move(saved)] {
                told_then_answered(saved);
            });
    };
}

template <class Result>
Result LogbookContainer::on_writer(std::function<Result(std::vector<Message>& told)> work)
{
    std::promise<Result> promise;
    std::future<Result> future = promise.get_future();
    std::vector<Message> told;
    // The job refers to this frame's locals, which holds because the caller stays here until the
    // promise is set. Called on the writer thread it would wait for itself forever.
    submit(Job{std::nullopt, [&] {
                   try {
                       promise.set_value(work(told));
                   } catch (...) {
                       promise.set_exception(std::current_exception());
                   }
               }});
    // Waiting comes apart from get, because get throws what the work threw and the messages
    // gathered up to then would be lost.
    future.wait();
    tell_all(told);
    return future.get();
}

// ---- changes

void LogbookContainer::add(LogEntry entry, Answer answer)
{
    submit_edit(Edit{Edit::Kind::add, std::move(entry), std::nullopt, 0, deliver(std::move(answer))});
}

void LogbookContainer::update(LogEntry entry, std::optional<log_merge::Digests> base, Answer answer)
{
    submit_edit(Edit{Edit::Kind::update, std::move(entry), std::move(base), 0, deliver(std::move(answer))});
}

void LogbookContainer::remove(long long id, Answer answer)
{
    submit_edit(Edit{Edit::Kind::remove, {}, std::nullopt, id, deliver(std::move(answer))});
}

namespace {

// What a blocking edit waits for.
struct Waited {
    std::promise<Saved> promise;
    std::function<void(Saved)> finished()
    {
        return [this](Saved saved) { promise.set_value(std::move(saved)); };
    }
    Saved take()
    {
        Saved saved = promise.get_future().get();
        // Told before the rethrow, so messages reach the user even when the edit failed.
        tell_all(saved.told);
        if (saved.error)
            std::rethrow_exception(saved.error);
        return saved;
    }
};

} // namespace

EntryPtr LogbookContainer::add_log_entry(LogEntry entry)
{
    Waited waited;
    submit_edit(Edit{Edit::Kind::add, std::move(entry), std::nullopt, 0, waited.finished()});
    return waited.take().entry;
}

EntryPtr LogbookContainer::update_log_entry(LogEntry entry, std::optional<log_merge::Digests> base)
{
    Waited waited;
    submit_edit(Edit{Edit::Kind::update, std::move(entry), std::move(base), 0, waited.finished()});
    const Saved saved = waited.take();
    // A blocking caller gets a clash as an exception with its text, where the asynchronous update
    // hands over the clashes and the stored entry.
    if (!saved.clashes.empty())
        throw std::runtime_error(log_merge::clash_text(saved.clashes));
    return saved.entry;
}

bool LogbookContainer::delete_log_entry(long long id)
{
    Waited waited;
    submit_edit(Edit{Edit::Kind::remove, {}, std::nullopt, id, waited.finished()});
    // False when a reload in the same batch showed the log to be gone already; an unknown id
    // without such a reload throws instead.
    return waited.take().removed;
}

void LogbookContainer::load_log_list(std::optional<fs::path> path)
{
    on_writer<bool>([&](std::vector<Message>& told) {
        if (path) {
            // The path changes on the writer, so jobs queued earlier still work with the old file.
            // The lock ends with this block because load takes it again.
            std::lock_guard lock(mutex_);
            path_ = *path;
        }
        load(told);
        return true;
    });
}

bool LogbookContainer::reload_if_changed()
{
    return on_writer<bool>([this](std::vector<Message>& told) { return reload(told); });
}

void LogbookContainer::save_log_list(const std::optional<std::string>& special_backup)
{
    on_writer<bool>([&](std::vector<Message>& told) {
        // The snapshot is taken when the job runs, so edits queued before this call are in the
        // saved file.
        save(*snapshot(), special_backup, told);
        return true;
    });
}

ImportStats LogbookContainer::import_logbook(const fs::path& import_path, const std::string& merge_mode,
                                            bool test_mode, std::string* unreadable)
{
    // The caller's pointer and arguments can be used by reference, since on_writer returns after
    // the work is done.
    return on_writer<ImportStats>([&](std::vector<Message>& told) {
        return import_now(import_path, merge_mode, test_mode, unreadable, told);
    });
}

void LogbookContainer::import(fs::path import_path, std::string merge_mode, bool want_unreadable,
                              ImportAnswer answer)
{
    Clock& clock = Clock::instance();
    std::function<void(const Imported&)> told_then_answered =
        message_routing::carried([answer = std::move(answer)](const Imported& imported) {
            tell_all(imported.told);
            answer(imported);
        });
    submit(Job{std::nullopt, [this, &clock, import_path = std::move(import_path), merge_mode = std::move(merge_mode),
                              want_unreadable, told_then_answered = std::move(told_then_answered)]() mutable {
                   Imported imported;
                   // The null pointer says that the unreadable text is not wanted. This way in is
                   // never a test run, so test_mode is fixed to false.
                   imported.stats = import_now(import_path, merge_mode, false,
                                               want_unreadable ? &imported.unreadable : nullptr, imported.told);
                   std::lock_guard lock(mutex_);
                   if (!closing_)
                       clock.post([told_then_answered = std::move(told_then_answered), imported = std::move(imported)] {
                           told_then_answered(imported);
                       });
               }});
}

// ---- the writer's steps

void LogbookContainer::run_edits(std::deque<Edit>& edits)
{
    Writer& w = *writer_state_;
    std::vector<Message> told;
    // Done first, so the batch builds on what the file holds now and does not overwrite an outside
    // change. The result also decides below whether a missing entry is an error.
    const bool reloaded = reload(told);
    const SnapshotPtr before = snapshot();
    // Copies pointers, not entries. An update puts a new object in its place instead of altering
    // the old one, which the published snapshot still shares.
    std::vector<EntryPtr> list = before->entries();
    std::vector<Saved> outcomes(edits.size());
    bool changed = false;
    // Searches the working list, so an edit finds what earlier edits of its batch did. Insertions
    // and removals invalidate the iterator, so each edit looks up its own.
    const auto position_of = [&](long long id) {
        return std::find_if(list.begin(), list.end(), [id](const EntryPtr& e) { return e->id == id; });
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        Edit& edit = edits[i];
        Saved& out = outcomes[i];
        try {
            if (edit.kind == Edit::Kind::add) {
                check_channel(edit.entry);
                auto stored = std::make_shared<LogEntry>(std::move(edit.entry));
                // The counter moves on before each use, here and in read_file, so a number spent
                // on an add whose save fails is not given out again.
                stored->id = ++w.id;
                stored->prepare(true);
                list.push_back(stored);
                out.entry = std::move(stored);
                changed = true;
            } else if (edit.kind == Edit::Kind::update) {
                check_channel(edit.entry);
                // An update without an id counts as not found.
                const auto it = edit.entry.id ? position_of(*edit.entry.id) : list.end();
                LogEntry next = std::move(edit.entry);
                if (it != list.end() && edit.base) {
                    // Weighs three versions: the digests of what the editor started from, the
                    // editor's entry, and the entry as stored now.
                    log_merge::Merged merged = log_merge::merge(*edit.base, next, **it);
                    if (!merged.clashes.empty()) {
                        out.clashes = std::move(merged.clashes);
                        out.current = *it;
                        // Leaves the stored entry as it is and goes on with the next edit; a clash
                        // alone does not cause a save.
                        continue;
                    }
                    next = std::move(merged.entry);
                    // The merged entry need not equal the one checked above, so its frequency is
                    // checked again.
                    check_channel(next);
                }
                // If the file was just reloaded, the log may have been deleted outside and is
                // added again below. Without a reload, an unknown id is the caller's mistake.
                if (it == list.end() && !reloaded)
                    throw std::runtime_error("No matching log entry was found for replacement");
                auto stored = std::make_shared<LogEntry>(std::move(next));
                stored->prepare(true);
                // deleted outside, the log goes in again beside what the file holds
                if (it == list.end())
                    list.push_back(stored);
                else
                    *it = stored;
                out.entry = std::move(stored);
                changed = true;
            } else {
                const auto it = position_of(edit.id);
                if (it == list.end()) {
                    // After a reload the log may have gone from the file already, which is what
                    // the caller wanted: no error, and removed stays false.
                    if (!reloaded)
                        throw std::runtime_error("No matching log entry was found for deletion");
                } else {
                    list.erase(it);
                    out.removed = true;
                    changed = true;
                }
            }
        } catch (...) {
            out.error = std::current_exception();
        }
    }
    if (changed) {
        auto next = std::make_shared<const Snapshot>(std::move(list));
        // Saving comes before publishing. If it throws, the snapshot stays at what it was and
        // readers never see changes that are not in the file.
        try {
            save(*next, std::nullopt, told);
            publish(std::move(next));
        } catch (...) {
            // nothing of the batch is stored: each change is answered with the failure
            const std::exception_ptr error = std::current_exception();
            for (Saved& out : outcomes)
                if (out.entry || out.removed) {
                    out = Saved();
                    out.error = error;
                }
        }
    }
    // The messages belong to the whole batch, so the first answer alone carries them and the user
    // is told once.
    if (!outcomes.empty())
        outcomes.front().told = std::move(told);
    // Answered after publishing, so a caller that has its answer finds the change in snapshot().
    for (std::size_t i = 0; i < edits.size(); ++i)
        edits[i].finished(std::move(outcomes[i]));
}

void LogbookContainer::load(std::vector<Message>& told)
{
    Writer& w = *writer_state_;
    detail::FileRead read = w.read_file(logbook_path(), told);
    {
        std::lock_guard lock(mutex_);
        load_state_ = {read.success, read.error};
    }
    // Published even after a failed read, with the entries read before the fault or none at all.
    auto logbook = std::make_shared<const Snapshot>(frozen(std::move(read.entries)));
    // After a failed read the remembered signature is left alone, so it does not pass off the
    // unread content as known.
    if (read.success)
        remember_file_state(read.signature, *logbook);
    publish(std::move(logbook));
}

bool LogbookContainer::reload(std::vector<Message>& told)
{
    Writer& w = *writer_state_;
    // Compares digests of the content, not file times: a file rewritten with the same bytes counts
    // as unchanged and is not parsed again.
    if (present_signature() == w.signature)
        return false;
    detail::FileRead read = w.read_file(logbook_path(), told);
    // Unlike load, a failed reload keeps the published logbook and changes just the load state and
    // the signature.
    if (!read.success) {
        // the same file is not read again until it changes
        const auto present = present_signature();
        std::lock_guard lock(mutex_);
        load_state_ = {false, read.error};
        w.signature = signature_ = present;
        return false;
    }
    // an entry whose key was there before takes back its number, several of
    // one key theirs in order
    std::map<EntryKey, std::vector<long long>> old_ids;
    for (const auto& [old_id, key] : w.file_keys)
        old_ids[key].push_back(old_id);
    std::map<EntryKey, std::size_t> taken;
    for (const Mutable& entry : read.entries) {
        const EntryKey key = _get_entry_key(*entry);
        const auto it = old_ids.find(key);
        if (it == old_ids.end())
            continue;
        // Counts how many numbers of this key are handed out. If the key had 3 and 7 and the file
        // now holds three such entries, the first gets 3, the second 7, and the third keeps the
        // new number from read_file.
        std::size_t& next = taken[key];
        if (next < it->second.size())
            entry->id = it->second[next++];
    }
    {
        std::lock_guard lock(mutex_);
        load_state_ = {true, {}};
    }
    auto logbook = std::make_shared<const Snapshot>(frozen(std::move(read.entries)));
    remember_file_state(read.signature, *logbook);
    publish(std::move(logbook));
    return true;
}

void LogbookContainer::save(const Snapshot& logbook, const std::optional<std::string>& special_backup,
                            std::vector<Message>& told)
{
    const fs::path backup = osapi_directories::get_logbook_path(special_backup ? *special_backup : "backup");
    // The signature of the text just written is remembered, so the next reload does not take the
    // store's own save for an outside change.
    remember_file_state(save_to(logbook, logbook_path(), backup, told), logbook);
}

Signature LogbookContainer::save_to(const Snapshot& logbook, const fs::path& path, const fs::path& backup_path,
                                    std::vector<Message>& told)
{
    store_file::StoreFile& file = writer_state_->file;
    const std::string data = logbook_text(logbook);
    // The new text is written first and committed last. Whatever throws in between, such as a
    // failing backup, leaves before the commit.
    atomic_file::AtomicFile written(path);
    written.write(data);
    // what could not be read is the user's: kept under a name of its own
    if (const auto kept = path == file.path() ? file.keep_damaged_before_write() : std::nullopt) {
        told.emplace_back("Log Loader Error", "The logbook that could not be read is kept as\n" + kept->aside.string());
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
    written.commit();
    // Computed from the text in memory, not by reading back, so an outside change right after the
    // commit still shows as a difference.
    return _get_data_signature(data);
}

void LogbookContainer::remember_file_state(std::optional<Signature> signature, const Snapshot& logbook)
{
    Writer& w = *writer_state_;
    // The signature is kept twice: here for the writer, unlocked, and in signature_ for
    // file_signature() on other threads.
    w.signature = signature;
    w.file_keys.clear();
    w.file_keys.reserve(logbook.size());
    for (const EntryPtr& entry : logbook.entries())
        w.file_keys.emplace_back(entry->id.value_or(0), _get_entry_key(*entry));
    std::lock_guard lock(mutex_);
    signature_ = signature;
}

std::optional<Signature> LogbookContainer::present_signature() const
{
    try {
        return _get_data_signature(file_access::read_file(logbook_path(), kMaxLogbookBytes));
    } catch (const file_access::Refused&) {
        // Whatever refuses the read, a missing file or one over the size limit, gives the same
        // empty result; other exceptions pass on to the caller.
        return std::nullopt;
    }
}

Signature LogbookContainer::_get_data_signature(std::string_view data)
{
    Signature digest{};
    unsigned int length = 0;
    // The length is checked as well, because a digest shorter than the array would leave part of
    // every signature meaningless.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        throw std::runtime_error("SHA-256 is not available");
    return digest;
}

EntryKey LogbookContainer::_get_entry_key(const LogEntry& log_entry)
{
    // These fields stand for a log's identity across a reload: with other details it keeps its
    // number, with another station it gets a new one. Two logs alike in all four share a key.
    return {log_entry.date, log_entry.frequency_khz, log_entry.station, log_entry.qth};
}

// ---- the store's file as read

detail::FileRead LogbookContainer::Writer::read_file(const fs::path& path, std::vector<Message>& told)
{
    detail::FileRead read;
    file.use_path(path);
    const store_file::StoreFile::Text stored = file.read();
    using Why = file_access::Refused::Why;
    // No file is a success with an empty list, as for a logbook that has not been saved yet.
    if (stored.state == store_file::StoreFile::State::missing) {
        read.success = true;
        return read;
    }
    const bool damaged = stored.state == store_file::StoreFile::State::damaged;
    // A file that could not be opened says nothing about its content, so it is reported but not
    // marked as damaged or moved aside.
    if (damaged && stored.why != Why::too_large && stored.why != Why::not_regular) {
        read.error = "Failed to open " + user_text::isolated(path.string());
        told.emplace_back("Log Loader Error", read.error);
        return read;
    }
    // Stays something other than an array when no text was read or parsing throws, so both cases
    // end in the check below.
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
        read.error = "Failed to read " + user_text::isolated(path.string());
        file.damaged();
        file.handle_damaged_now([&](const std::string& title, const std::string& text) { told.emplace_back(title, text); });
        return read;
    }
    try {
        read.entries.reserve(document.size());
        for (std::size_t index = 0; index < document.size(); ++index) {
            auto entry = std::make_shared<LogEntry>();
            const auto [ok, member] = entry->read_from_json(document[index]);
            // One bad entry fails the whole read. The index in the message counts from 0, so the
            // third entry is reported as 2.
            if (!ok) {
                read.error = "Failed to read log entry index " + std::to_string(index) + ": " + member;
                // Marks the file, so that save_to can keep the unreadable original under another
                // name before it writes.
                file.damaged();
                told.emplace_back("Log Loader Error", read.error);
                return read;
            }
            // A provisional number: after an outside change, reload may replace it with the one
            // the entry had before.
            entry->id = ++id;
            entry->prepare();
            read.entries.push_back(std::move(entry));
        }
    } catch (const std::exception&) {
        read.error = "Failed to read log entries: undefined error";
        file.damaged();
        told.emplace_back("Log Loader Error", read.error);
        return read;
    }
    // A warning and not a failure: the entries are complete by now and the read still succeeds.
    if (!lone_surrogates.empty())
        told.emplace_back("Log Loader Warning", lone_surrogate_warning(path, lone_surrogates, {read.entries.begin(), read.entries.end()}));
    read.success = true;
    // Taken from the very bytes that were parsed, so a change made to the file since then is
    // noticed by the next reload.
    read.signature = LogbookContainer::_get_data_signature(stored.bytes);
    return read;
}

// ----

LogbookContainer& get_logbook_container()
{
    // the clock its answers go through is made first, so it outlives the store
    Clock::instance();
    // Created at the first call, which therefore reads the logbook file, and destroyed at exit,
    // when the destructor still works off queued jobs.
    static LogbookContainer container;
    return container;
}

// Stricter than check_channel, which asks is_channel alone: zero and negative values are ruled out
// here as well.
bool valid_frequency(double frequency_khz) { return log_entry::is_channel(frequency_khz) && frequency_khz > 0; }

} // namespace logbook_container
