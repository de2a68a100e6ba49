#include "runtime/multiprocessing_pool.h"

#include "base/debug.h"
#include "base/error_report.h"
#include "base/keyed_hash.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace multiprocessing_pool {

namespace {

std::mutex& registry_mutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, JobFunction>& registry()
{
    static std::map<std::string, JobFunction> jobs;
    return jobs;
}

constexpr const char* worker_kind = "multiprocessing_pool.worker";
// The dispatcher's look at workers it cannot watch; its longest sleep otherwise, s.
constexpr double liveness_interval_s = 0.05;
constexpr double idle_wait_s = 3600.0;
// How long the workers have to end after their stop, and a killed one, s.
constexpr double stop_deadline_s = 2.0;
constexpr double kill_grace_s = 5.0;


// queues[0]: requests {"id", "name", "args"}; queues[1]: shared results.
int worker_main(process_context::WorkerStart& start)
{
    const int index = start.args.at("index");
    auto& requests = start.queues.at(0);
    auto& results = start.queues.at(1);
    for (;;) {
        const Record request = requests.get();
        Record reply = {{"worker", index}};
        // without its id a request can be answered to nobody
        namespace rr = record_reader;
        if (!rr::take(worker_kind, [&] { reply["id"] = rr::integer(rr::member(request, "id", "job id"), "job id", 0); }))
            continue;
        // a job of the wrong shape is answered as its failure: its caller waits for it
        try {
            reply["value"] = run_job(rr::text(rr::member(request, "name", "job name"), "job name"),
                                     rr::member(request, "args", "job arguments"));
            reply["ok"] = true;
        } catch (...) {
            reply["ok"] = false;
            reply["error"] = error_report::format(std::current_exception());
        }
        results.put(reply);
    }
}

const process_context::WorkerRegistration pool_worker(worker_kind, &worker_main);

std::string death_text(int code)
{
    if (code < 0) {
        const char* name = ::strsignal(-code);
        return "Worker process ended by signal " + std::to_string(-code) + (name ? std::string(" (") + name + ")" : "");
    }
    return "Worker process ended with exit status " + std::to_string(code);
}

}  // namespace

void register_job(const std::string& name, JobFunction function)
{
    std::lock_guard lock(registry_mutex());
    if (!registry().emplace(name, function).second)
        throw std::logic_error("pool job registered twice: " + name);
}

Record run_job(const std::string& name, const Record& args)
{
    JobFunction function = nullptr;
    {
        std::lock_guard lock(registry_mutex());
        auto it = registry().find(name);
        if (it != registry().end())
            function = it->second;
    }
    if (!function)
        throw std::invalid_argument("unknown pool job: " + name);
    return function(args);
}

namespace detail {

Reply read_reply(const Record& record, std::size_t workers, std::optional<std::uint64_t>& id)
{
    namespace rr = record_reader;
    id = std::uint64_t(rr::integer(rr::member(record, "id", "job id"), "job id", 0));
    Reply reply;
    reply.id = *id;
    reply.worker =
        std::size_t(rr::integer(rr::member(record, "worker", "worker"), "worker", 0, std::int64_t(workers) - 1));
    if (rr::boolean(rr::member(record, "ok", "outcome"), "outcome"))
        reply.value = rr::member(record, "value", "value");
    else
        reply.error = rr::text(rr::member(record, "error", "error"), "error");
    return reply;
}

struct Slot {
    mutable std::mutex mutex;
    bool done = false;
    Record value;
    std::optional<JobError> error;
};

class PoolImpl {
public:
    explicit PoolImpl(int processes)
        : ctx_(process_context::get_context()), results_(ctx_.make_queue()),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (processes < 1)
            throw std::invalid_argument("a pool needs at least one worker");
        if (wake_ < 0)
            throw std::system_error(errno, std::generic_category(), "creating the pool's dispatcher");
        workers_.resize(static_cast<std::size_t>(processes));
        try {
            for (std::size_t i = 0; i < workers_.size(); ++i)
                start(i);
            dispatcher_ = std::jthread([this](std::stop_token stop) { dispatch(stop); });
        } catch (...) {
            // the workers already started would wait for jobs until the program ends
            for (auto& w : workers_)
                if (w.running) {
                    w.handle.kill();
                    w.handle.join(kill_grace_s);
                }
            ::close(wake_);
            throw;
        }
    }

    ~PoolImpl()
    {
        stop(stop_deadline_s);
        ::close(wake_);
    }

    // The dispatcher thread first, so that nothing replaces a worker that
    // ends; then the workers, each asked to end and killed when it has not
    // by the deadline. Jobs not done fail.
    void stop(double deadline_s)
    {
        {
            std::lock_guard lock(mutex_);
            if (stopped_)
                return;
            stopped_ = true;
        }
        dispatcher_.request_stop();
        wake();
        if (dispatcher_.joinable())
            dispatcher_.join();
        for (auto& w : workers_)
            if (w.running)
                w.handle.terminate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
        for (auto& w : workers_) {
            if (!w.running)
                continue;
            const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
            if (w.handle.join(left.count()))
                continue;
            debug::debug_print(fmt::format("pool: worker {} did not end within {:g} s of its stop; killed",
                                           w.handle.pid(), deadline_s));
            w.handle.kill();
            if (!w.handle.join(kill_grace_s))
                debug::debug_print("pool: worker " + std::to_string(w.handle.pid()) +
                                   " still runs after its kill; left to the fork server");
        }
        std::lock_guard lock(mutex_);
        for (auto& [id, slot] : slots_)
            finish(*slot, nullptr, JobError("The worker pool has ended before the job", true));
        slots_.clear();
        pending_.clear();
    }

    AsyncResult submit(Job job)
    {
        auto slot = std::make_shared<Slot>();
        std::lock_guard lock(mutex_);
        if (stopped_) {
            finish(*slot, nullptr, JobError("The worker pool has ended before the job", false));
            return AsyncResult(slot);
        }
        const std::uint64_t id = next_id_++;
        slots_.emplace(id, slot);
        pending_.emplace_back(id, std::move(job));
        assign_pending();
        return AsyncResult(slot);
    }

    int processes() const { return static_cast<int>(workers_.size()); }

private:
    struct Worker {
        process_context::WorkerHandle handle;
        process_context::Queue requests;
        std::optional<std::uint64_t> job;
        bool running = false;
    };

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return fd >= 0 && ::poll(&p, 1, 0) > 0;
    }

    // Called with mutex_ held, or before the dispatcher runs.
    void start(std::size_t index)
    {
        Worker& w = workers_[index];
        w.requests = ctx_.make_queue();
        w.handle = ctx_.start_worker(worker_kind, {{"index", index}}, {w.requests, results_});
        w.running = true;
        w.job.reset();
    }

    // Called with mutex_ held.
    void assign_pending()
    {
        for (auto& w : workers_) {
            if (pending_.empty())
                return;
            if (!w.running || w.job)
                continue;
            auto [id, job] = std::move(pending_.front());
            pending_.pop_front();
            w.requests.put({{"id", id}, {"name", job.name}, {"args", std::move(job.args)}});
            w.job = id;
        }
    }

    static void finish(Slot& slot, Record value, std::optional<JobError> error)
    {
        std::lock_guard lock(slot.mutex);
        slot.value = std::move(value);
        slot.error = std::move(error);
        slot.done = true;
    }

    void take_result(const Record& reply)
    {
        std::lock_guard lock(mutex_);
        std::optional<std::uint64_t> id;
        std::optional<Reply> read;
        const bool taken = record_reader::take("pool", [&] { read = read_reply(reply, workers_.size(), id); });
        if (!id)
            return;  // a result of no job
        if (auto it = slots_.find(*id); it != slots_.end()) {
            if (!taken)
                finish(*it->second, nullptr, JobError("The job's result could not be read", false));
            else if (read->value)
                finish(*it->second, std::move(*read->value), std::nullopt);
            else
                finish(*it->second, nullptr, JobError(read->error, false));
            slots_.erase(it);
        }
        if (taken && workers_[read->worker].job == *id)
            workers_[read->worker].job.reset();
        assign_pending();
    }

    // A worker that died (a native fault, a kill) fails its job and is
    // replaced. Only the dispatcher thread changes the handles.
    void check_workers()
    {
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Worker& w = workers_[i];
            if (w.running) {
                // ended: a forked worker's status follows from the fork server at once
                const bool ended = readable(w.handle.wait_fd()) ? w.handle.join(kill_grace_s) : !w.handle.is_alive();
                if (!ended)
                    continue;
            }
            {
                // no job may go to it while its last results are collected
                std::lock_guard lock(mutex_);
                w.running = false;
            }
            // a result it sent before dying is still in the queue
            while (auto reply = results_.get_nowait())
                take_result(*reply);
            std::lock_guard lock(mutex_);
            if (w.job) {
                const int code = w.handle.exit_code().value_or(1);
                if (auto it = slots_.find(*w.job); it != slots_.end()) {
                    finish(*it->second, nullptr, JobError(death_text(code), true));
                    slots_.erase(it);
                }
                w.job.reset();
            }
            try {
                start(i);
            } catch (const std::exception&) {
                continue;  // tried again at the next check
            }
            assign_pending();
        }
    }

    // Sleeps until a result comes, a worker ends or the stop; looks at the
    // workers on a period only while one of them cannot be watched (no
    // pidfd) or could not be started again.
    void dispatch(std::stop_token stop)
    {
        std::vector<int> wake;
        while (!stop.stop_requested()) {
            try {
                wake.assign(1, wake_);
                bool watched = true;
                for (const auto& w : workers_) {
                    watched = watched && w.running && w.handle.wait_fd() >= 0;
                    wake.push_back(w.running ? w.handle.wait_fd() : -1);
                }
                if (auto reply = results_.get(watched ? idle_wait_s : liveness_interval_s, wake)) {
                    take_result(*reply);
                    continue;
                }
                std::uint64_t count;
                while (::read(wake_, &count, sizeof count) > 0) {
                }
                if (!stop.stop_requested())
                    check_workers();
            } catch (const std::exception& e) {
                // a result that cannot be read, or no memory: the next ones may be
                debug::debug_print(std::string("pool: dispatcher: ") + e.what());
            }
        }
    }

    process_context::Context& ctx_;
    process_context::Queue results_;
    int wake_;  // eventfd: the stop
    std::mutex mutex_;
    std::vector<Worker> workers_;
    std::deque<std::pair<std::uint64_t, Job>> pending_;
    keyed_hash::map<std::uint64_t, std::shared_ptr<Slot>> slots_;
    std::uint64_t next_id_ = 0;
    bool stopped_ = false;
    std::jthread dispatcher_;
};

}  // namespace detail

bool AsyncResult::ready() const
{
    std::lock_guard lock(slot_->mutex);
    return slot_->done;
}

std::optional<Record> AsyncResult::get_nowait() const
{
    std::lock_guard lock(slot_->mutex);
    if (!slot_->done)
        return std::nullopt;
    if (slot_->error)
        throw *slot_->error;
    return slot_->value;
}

Pool::Pool(int processes) : impl_(std::make_unique<detail::PoolImpl>(processes)) {}

Pool::~Pool() = default;

AsyncResult Pool::submit(Job job)
{
    return impl_->submit(std::move(job));
}

int Pool::processes() const
{
    return impl_->processes();
}

namespace {

// Never destroyed by exit: its threads and workers end in shutdown().
std::unique_ptr<Pool>& pool_holder()
{
    static auto* pool = new std::unique_ptr<Pool>;
    return *pool;
}

int pool_size = 0;

}  // namespace

Pool& get_pool()
{
    auto& pool = pool_holder();
    if (!pool) {
        const int processors = static_cast<int>(std::thread::hardware_concurrency());
        const int max_pool_threads = std::clamp(processors, 1, 6);
        pool = std::make_unique<Pool>(max_pool_threads);
        pool_size = max_pool_threads;
    }
    return *pool;
}

int size()
{
    return pool_size;
}

void Pool::shutdown(double deadline_s)
{
    impl_->stop(deadline_s);
}

void shutdown(double deadline_s)
{
    auto& pool = pool_holder();
    if (!pool)
        return;
    pool->shutdown(deadline_s);
    pool.reset();
    pool_size = 0;
}

}  // namespace multiprocessing_pool
