// The shared pool of worker processes for short jobs off the GUI thread.
//
// A function cannot travel to another process, so a job names an entry of
// the job registry and carries its argument as a record; every process of the
// program has the same registry (static registration in the job's .cpp).
#pragma once

#include "runtime/process_context.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace multiprocessing_pool {

using Record = json_value::Json;

// A job function: runs in a pool worker; its argument and result travel by value.
using JobFunction = Record (*)(const Record& args);

void register_job(const std::string& name, JobFunction function);

struct JobRegistration {
    JobRegistration(const char* name, JobFunction function) { register_job(name, function); }
};

// Runs a registered job in this process; std::invalid_argument for an unknown name.
Record run_job(const std::string& name, const Record& args);

struct Job {
    std::string name;  // e.g. "overview.render_rows"
    Record args = Record::object();
};

// A failed job: its function threw in the worker (the message is the error
// report), or its worker process ended while running it.
class JobError : public std::runtime_error {
public:
    JobError(const std::string& message, bool worker_died) : std::runtime_error(message), worker_died_(worker_died) {}
    bool worker_died() const { return worker_died_; }

private:
    bool worker_died_;
};

namespace detail {
struct Slot;
class PoolImpl;

// What a worker's reply says: its job and worker, and the job's value or
// failure.
struct Reply {
    std::uint64_t id = 0;
    std::size_t worker = 0;
    std::optional<Record> value;  // none: the job failed with `error`
    std::string error;
};
// The reply `record` of one of `workers` workers; throws
// record_reader::WrongShape for a record of another shape, with `id` set
// once the job's id is read from it.
Reply read_reply(const Record& record, std::size_t workers, std::optional<std::uint64_t>& id);
}  // namespace detail

// Handle of a submitted job.
class AsyncResult {
public:
    bool ready() const;
    // Without waiting: none while the job is queued or running; throws
    // JobError when it failed.
    std::optional<Record> get_nowait() const;

private:
    friend class detail::PoolImpl;
    explicit AsyncResult(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<detail::Slot> slot_;
};

// Worker processes started at construction; a dispatcher thread gives each
// idle worker one job at a time, first in first out. A worker that dies is
// replaced and its job fails with JobError (worker_died). The dispatcher
// sleeps until a result, a worker's end or the stop wakes it.
class Pool {
public:
    explicit Pool(int processes);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Returns at once. Thread-safe. After shutdown the job fails at once.
    AsyncResult submit(Job job);
    int processes() const;
    // Stops the dispatcher thread, then the workers: each is asked to end
    // (SIGTERM) and killed when it has not ended `deadline_s` seconds later,
    // which is logged. Jobs not done fail with JobError. Once; the
    // destructor does it too.
    void shutdown(double deadline_s);

private:
    std::unique_ptr<detail::PoolImpl> impl_;
};

// The process's pool, made by the first call with min(6, logical processors)
// workers.
Pool& get_pool();
// Number of workers of the pool; 0 before get_pool made it.
int size();
// Ends the pool get_pool made (Pool::shutdown) and drops it; nothing when
// there is none. Part of the runtime's end (runtime_shutdown).
void shutdown(double deadline_s = 2.0);

}  // namespace multiprocessing_pool
