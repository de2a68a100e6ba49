// Worker processes, inter-process queues and shared-memory segments.
//
// Every worker is a fork of a small server that main starts first thing
// (or, where there is none, a fresh start of our own executable with a hidden
// first argument naming its kind); `dispatch_worker` runs the worker's entry
// function and ends the process. Start arguments and the queues handed to a
// worker travel on an inherited socket.
#pragma once

#include "base/json_value.h"
#include "runtime/queue_frame.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace process_context {

using Record = json_value::Json;

namespace detail {
struct QueueCore;
}

// First-in first-out queue of records between processes. Copies share the
// queue. Any number of processes may put; one process at a time reads
// (whichever calls get first owns the connections of the writers it accepts).
// Made by Context::make_queue; reaches a worker through start_worker.
class Queue {
public:
    Queue() = default;

    // Never blocks: the record is encoded here and sent by this process's
    // feeder thread. Thread-safe.
    void put(const Record& record);
    // Puts `records` in their order, sent together: one wake-up of the
    // reader for all of them. Thread-safe.
    void put_all(std::span<const Record> records);

    // Waits for the next record; none after `timeout_s` seconds (>= 0).
    std::optional<Record> get(double timeout_s);
    // Waits as long as it takes.
    Record get();
    std::optional<Record> get_nowait() { return get(0.0); }
    // As get(timeout_s), but none as soon as one of the descriptors `wake`
    // is readable (a stop request, a worker's end).
    std::optional<Record> get(double timeout_s, std::span<const int> wake);

    // Approximate number of records put and not yet taken, over all processes.
    std::int64_t qsize() const;
    bool empty() const { return qsize() <= 0; }
    // Whether a whole record can be taken now, read from what has come
    // without waiting: a record counted whose frame has not come whole (a
    // writer that stopped in the middle of it) is none, so a reader that
    // asks this before its other work is never held by one.
    bool record_ready();
    // The low half of that count, shared by every process with the queue:
    // each put and get changes it, and a put on an empty queue wakes the
    // futex waiters on it. Null for an empty handle.
    std::uint32_t* count_word() const;

    const std::string& name() const;
    explicit operator bool() const { return core_ != nullptr; }

private:
    friend struct QueueAccess;
    explicit Queue(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::QueueCore> core_;
};

// A POSIX shared-memory segment mapped read-write. The owner (creator)
// unlinks it when destroyed; others open it by name. Move-only.
// Segments of `create` carry their owner's process id in their name, so a
// later process can remove those whose owner ended without unlinking them
// (remove_stale_segments).
class SharedSegment {
public:
    SharedSegment() = default;
    // Owner: commits every page up front, so a full /dev/shm is an error here.
    static SharedSegment create(std::size_t bytes);
    // Owner of a segment under a name every process can derive (e.g. from a
    // file's path), "/" + up to 30 characters; std::system_error (EEXIST)
    // when the name is taken. Committed and unlinked like `create`.
    static SharedSegment create_named(const std::string& name, std::size_t bytes);
    // Opens an existing segment; one of another user is refused (EACCES).
    static SharedSegment open(const std::string& name);
    ~SharedSegment();
    SharedSegment(SharedSegment&& other) noexcept;
    SharedSegment& operator=(SharedSegment&& other) noexcept;
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    const std::string& name() const { return name_; }
    std::byte* data() const { return static_cast<std::byte*>(data_); }
    std::size_t size() const { return size_; }
    bool is_owner() const { return owner_; }
    // Removes the name now, whoever made it; the mapping stays until destroyed.
    void unlink() noexcept;
    // Leaves the name in place when destroyed (another process removed it).
    void disown() noexcept { owner_ = false; }

    // Atomic view of a naturally aligned T at byte `offset`.
    template <class T>
    std::atomic_ref<T> atomic_at(std::size_t offset) const
    {
        return std::atomic_ref<T>(*reinterpret_cast<T*>(data() + offset));
    }

private:
    void release() noexcept;
    std::string name_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool owner_ = false;
};

// A started worker process. Move-only; dropping a handle of a running worker
// leaves the worker running (it still ends with this process).
class WorkerHandle {
public:
    WorkerHandle() = default;
    ~WorkerHandle();
    WorkerHandle(WorkerHandle&& other) noexcept;
    WorkerHandle& operator=(WorkerHandle&& other) noexcept;
    WorkerHandle(const WorkerHandle&) = delete;
    WorkerHandle& operator=(const WorkerHandle&) = delete;

    pid_t pid() const { return pid_; }
    bool is_alive();
    // Waits up to `timeout_s` seconds; true once the worker has ended.
    bool join(double timeout_s);
    // 0 or the status the worker returned, minus the signal number when a
    // signal ended it; none while it runs.
    std::optional<int> exit_code();
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    // Readable once the worker has ended (poll it beside other waits); -1
    // when there is none.
    int wait_fd() const { return pidfd_; }

private:
    friend class Context;
    WorkerHandle(pid_t pid, int pidfd, bool forked) : pid_(pid), pidfd_(pidfd), forked_(forked) {}
    bool reap(bool wait);
    void signal(int sig);
    void release() noexcept;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool forked_ = false;  // a child of the fork server, which reaps it
    std::optional<int> code_;
};

// What a worker's entry function receives.
struct WorkerStart {
    std::string kind;
    Record args;
    std::vector<Queue> queues;  // in the order given to start_worker
};

// Worker entry: returns the process's exit status.
using WorkerEntry = int (*)(WorkerStart& start);

// Adds a worker kind; the same registration must run in the started process,
// so register from a static object in the .cpp that starts the kind.
void register_worker(const std::string& kind, WorkerEntry entry);

struct WorkerRegistration {
    WorkerRegistration(const char* kind, WorkerEntry entry) { register_worker(kind, entry); }
};

// First call of main. In the program it starts the fork server (while the
// process has one thread) and returns; in a worker process it runs the entry
// function and ends the process (never returns).
void dispatch_worker(int argc, char** argv);

// Forks the fork server now instead of spawning it at the first worker
// start, which saves that start's exec and dynamic link of the program.
// Only while this process has one thread (main, before anything starts
// threads), for runs that start workers soon; nothing in a worker, or when a
// server exists. A failed fork leaves the server to the first worker start.
void start_fork_server();

// Ends the fork server: the workers it still has are killed and reaped, then
// the server; a server that has not ended after `deadline_s` seconds is
// killed, which is logged. No worker starts after it. The last step of the
// runtime's end (runtime_shutdown), never run from exit handlers.
void stop_fork_server(double deadline_s = 5.0);

// The process that forks this program's workers; -1 when there is none
// (in a worker, or when main had threads already): workers are spawned then.
pid_t fork_server_pid();

// True in a process started as a worker.
bool is_worker_process();

// The spawn context: the one place that starts workers and makes queues.
class Context {
public:
    // Starts a registered worker kind with `args` and `queues`; throws when the
    // kind is unknown or the process cannot be started. The worker ends when
    // this process ends.
    WorkerHandle start_worker(const std::string& kind, const Record& args = Record::object(),
                              const std::vector<Queue>& queues = {});
    // A queue for records of at most `longest_record` bytes: a longer one
    // is refused by its announced length before a byte of it is read (its
    // writer's connection closed), and a put of one throws
    // std::length_error.
    Queue make_queue(std::uint64_t longest_record = queue_frame::max_body);
    SharedSegment make_segment(std::size_t bytes) { return SharedSegment::create(bytes); }
};

// The spawn context every worker, queue and segment is made from; the same
// object on every call.
Context& get_context();

// Sends everything this process has put, waiting as long as a reader exists.
// Workers call it on their way out; tests may call it to sync.
void flush_queues();

// Removes the segments made by SharedSegment::create whose owner process has
// ended without removing them (killed by a signal, or ended by the toolkit
// when its display went away); segments of running processes stay. Answers
// how many it removed. The program calls it at every start; the first
// `create` of a process does too.
int remove_stale_segments();

}  // namespace process_context
