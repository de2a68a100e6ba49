/*
 * Starts worker processes of the running program, watches them until they end, and manages named
 * shared memory. dispatch_worker has to run in main before the first start_worker: it records the
 * executable, and in a process started as a worker it goes on to the worker's life instead of
 * returning. start_worker sends a framed record and the queues' descriptors over a socket pair; in
 * the child, run_worker reads them at start_fd, rebuilds the queues and calls the entry registered
 * for the kind. Registered kinds and orphaned pids sit in one ProcessState under its mutex.
 */
#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"

#include "runtime/queue_frame.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace process_context {

using namespace detail;

namespace {

// The kind follows the equals sign: for a kind "render" the argument is --ostrela-worker=render,
// and dispatch_worker passes on what stands after the prefix.
constexpr const char* worker_flag = "--ostrela-worker=";

}  // namespace

namespace detail {

// Joins prefix, pid, a counter and a random tag, such as ostrela-shm-4711-0-9f3a. The pid has to
// come straight after the prefix, because remove_stale_segments reads it there. The tag sets the
// name apart from those of an earlier process with the same pid.
std::string unique_name(const char* prefix)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned long long tag = std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%d-%u-%llx", prefix, static_cast<int>(::getpid()), counter.fetch_add(1), tag);
    return buf;
}

ProcessState& state()
{
    static auto* s = new ProcessState;
    return *s;
}

}  // namespace detail

// --- shared memory --------------------------------------------------------------

namespace {

constexpr const char* segment_prefix = "ostrela-shm-";

}  // namespace

int remove_stale_segments()
{
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(segment_prefix, 0) != 0)
            continue;
        // strtol stops at the dash after the pid: ostrela-shm-4711-0-9f3a gives 4711. A name
        // without digits gives 0, which the next test rejects, as kill(0, ...) would address our
        // own process group.
        const long pid = std::strtol(file.c_str() + std::strlen(segment_prefix), nullptr, 10);
        // Signal 0 delivers nothing and just probes the pid. ESRCH means that no such process
        // exists; EPERM comes from a living process of another user, whose segment stays.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH &&
            ::shm_unlink(("/" + file).c_str()) == 0)
            ++removed;
    }
    return removed;
}

namespace {

// A full /dev/shm: an operating-system error whose text is the message alone.
class SharedMemoryFull : public std::system_error {
public:
    explicit SharedMemoryFull(std::size_t bytes)
        : std::system_error(ENOSPC, std::generic_category()),
          message_("Not enough shared memory for " + std::to_string(bytes) + " bytes (/dev/shm is full)")
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace

SharedSegment SharedSegment::create(std::size_t bytes)
{
    static std::once_flag swept;
    std::call_once(swept, [] { remove_stale_segments(); });
    return create_named("/" + unique_name(segment_prefix), bytes);
}

SharedSegment SharedSegment::create_named(const std::string& name, std::size_t bytes)
{
    if (bytes == 0)
        throw std::invalid_argument("shared segment size must be > 0");
    SharedSegment seg;
    seg.name_ = name;
    // O_EXCL turns a name already in use into an error, and owner_ is still false then, so the
    // existing segment is not unlinked.
    file_access::Fd fd(::shm_open(seg.name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw_errno("creating shared memory " + seg.name_);
    seg.owner_ = true;  // from here on the destructor unlinks
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0)
        throw_errno("sizing shared memory " + seg.name_);
    // ftruncate leaves the pages unbacked, and a full /dev/shm would then show as SIGBUS at a
    // later write. Allocating here turns that into an exception. The call returns its error code
    // instead of setting errno, hence the explicit err.
    if (const int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes)); err != 0) {
        if (err == ENOSPC)
            throw SharedMemoryFull(bytes);
        throw_errno("committing shared memory " + seg.name_, err);
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED)
        throw_errno("mapping shared memory " + seg.name_);
    seg.data_ = p;
    seg.size_ = bytes;
    return seg;
}

SharedSegment SharedSegment::open(const std::string& name)
{
    SharedSegment seg;
    file_access::Fd fd(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (fd.get() < 0)
        throw_errno("opening shared memory " + name);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        throw_errno("reading the size of shared memory " + name);
    // names are visible to every local user: never map another user's segment
    if (st.st_uid != ::geteuid())
        throw_errno("shared memory " + name + " belongs to another user", EACCES);
    if (st.st_size <= 0)
        throw std::runtime_error("shared memory " + name + " is empty");
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED)
        throw_errno("mapping shared memory " + name);
    seg.name_ = name;
    seg.data_ = p;
    seg.size_ = static_cast<std::size_t>(st.st_size);
    return seg;
}

SharedSegment::~SharedSegment()
{
    release();
}

SharedSegment::SharedSegment(SharedSegment&& o) noexcept
    : name_(std::move(o.name_)), data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      owner_(std::exchange(o.owner_, false))
{
}

SharedSegment& SharedSegment::operator=(SharedSegment&& o) noexcept
{
    if (this != &o) {
        release();
        name_ = std::move(o.name_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        owner_ = std::exchange(o.owner_, false);
    }
    return *this;
}

// Takes the name away while existing mappings, ours included, stay usable. Clearing owner_ keeps
// release from unlinking a newer segment that has since taken the same name.
void SharedSegment::unlink() noexcept
{
    if (!name_.empty())
        ::shm_unlink(name_.c_str());
    owner_ = false;
}

void SharedSegment::release() noexcept
{
    if (data_)
        ::munmap(data_, size_);
    if (owner_)
        ::shm_unlink(name_.c_str());
    data_ = nullptr;
    size_ = 0;
    owner_ = false;
}

// --- worker handles --------------------------------------------------------------

namespace {

// Maps a wait status to one number: exit(3) gives 3, death by SIGKILL gives -9. The status must be
// that of an ended process.
int decode_status(int status)
{
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

namespace detail {

// Waits until the child has ended or is no longer ours to reap; false at the deadline. The exit
// status is discarded. With seconds at 0 or below it checks once.
bool wait_for_child(pid_t pid, int pidfd, double seconds)
{
    const double deadline = monotonic_now() + std::max(0.0, seconds);
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;  // ECHILD: reaped already
        const double remaining = deadline - monotonic_now();
        if (remaining <= 0)
            return false;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, poll_ms(remaining));
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(remaining, 0.005)));
        }
    }
}

}  // namespace detail

namespace {

void reap_orphans()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // waitpid gives 0 while the child still runs. A pid means it has just been reaped, and -1 that
    // there is nothing left to reap; both drop the entry.
    std::erase_if(s.orphans, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

WorkerHandle::~WorkerHandle()
{
    release();
}

WorkerHandle::WorkerHandle(WorkerHandle&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::exchange(o.pidfd_, -1)), forked_(o.forked_),
      code_(std::exchange(o.code_, std::nullopt))
{
}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& o) noexcept
{
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        forked_ = o.forked_;
        code_ = std::exchange(o.code_, std::nullopt);
    }
    return *this;
}

// Lets go of the worker without stopping it. A spawned one still running joins the orphans, which
// the next start_worker reaps so that it does not stay a zombie; a forked one is not our child, so
// waitpid could not reap it.
void WorkerHandle::release() noexcept
{
    if (pid_ > 0 && !code_ && forked_) {
        forget_server_worker(pid_);
    } else if (pid_ > 0 && !code_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            s.orphans.push_back(pid_);
        }
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pid_ = -1;
    pidfd_ = -1;
}

// Asks whether the worker has ended and keeps the decoded status in code_, because the system
// hands out a child's status a single time and a second waitpid would fail. An empty handle
// throws.
bool WorkerHandle::reap(bool wait)
{
    if (code_)
        return true;
    if (pid_ <= 0)
        throw std::logic_error("empty worker handle");
    int status = 0;
    if (forked_) {
        // the fork server reaps its workers and reports their statuses
        const auto reported = server_status(pid_, pidfd_);
        if (!reported)
            return false;
        status = *reported;
    } else {
        pid_t r;
        do
            r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        if (r < 0)
            throw_errno("waiting for worker " + std::to_string(pid_));
    }
    code_ = decode_status(status);
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    return true;
}

bool WorkerHandle::is_alive()
{
    return !reap(false);
}

bool WorkerHandle::join(double timeout_s)
{
    const double deadline = monotonic_now() + std::max(0.0, timeout_s);
    for (;;) {
        if (reap(false))
            return true;
        const double remaining = deadline - monotonic_now();
        if (remaining <= 0)
            return false;
        // Three waits: on the pidfd while the worker runs; in 0.2 ms steps when a forked worker
        // has ended or has no pidfd, since a readable pidfd would make poll return at once and
        // spin; in 5 ms steps for a spawned worker without a pidfd.
        pollfd p{pidfd_, POLLIN, 0};
        if (pidfd_ >= 0 && !(forked_ && ::poll(&p, 1, 0) > 0)) {
            ::poll(&p, 1, poll_ms(remaining));
        } else if (forked_) {
            // ended: its status is on its way from the fork server
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(remaining, 0.0002)));
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(remaining, 0.005)));
        }
    }
}

std::optional<int> WorkerHandle::exit_code()
{
    reap(false);
    return code_;
}

void WorkerHandle::signal(int sig)
{
    if (reap(false))
        return;
    // an unreaped child keeps its pid, so the signal cannot reach another
    // process; a forked worker is reaped by the server, so its pidfd aims
    if (forked_ && pidfd_ >= 0)
        ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
    else
        ::kill(pid_, sig);
}

void WorkerHandle::terminate()
{
    signal(SIGTERM);
}

void WorkerHandle::kill()
{
    signal(SIGKILL);
}

// --- starting workers -------------------------------------------------------------

void register_worker(const std::string& kind, WorkerEntry entry)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The first entry stays when a kind comes twice. Parent and worker both need the registration:
    // start_worker checks the name in one, run_worker looks up the entry in the other.
    if (!s.kinds.emplace(kind, entry).second)
        throw std::logic_error("worker kind registered twice: " + kind);
}

bool is_worker_process()
{
    // Also true in the fork server, where dispatch_worker sets the flag.
    return state().worker;
}

namespace {

// The thread that spawns every worker. A worker's death signal follows the
// thread that started it, so that thread must live as long as the process.
class Spawner {
public:
    Spawner()
    {
        try {
            // The members are built before this body runs, so the thread finds its mutex and queue
            // ready. It is detached because run never returns.
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error& e) {
            throw_errno("starting the worker spawner thread", e.code().value());
        }
    }

    // Runs f on the spawner thread and blocks until it is done; its result or exception comes back
    // through the future. Called from the spawner thread itself it would wait forever.
    template <class F>
    auto call(F f)
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace_back([&task] { task(); });
        }
        cv_.notify_one();
        return result.get();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

Spawner& spawner()
{
    // Never destroyed, as the detached thread goes on using it. If the constructor throws, the
    // next call tries again.
    static auto* s = new Spawner;
    return *s;
}

}  // namespace

namespace detail {

// A fresh start of our executable with `flag` as its argument and `channel`
// as descriptor 3; `what` names it in errors.
pid_t spawn_process(const std::string& exe, const std::string& flag, int channel, const std::string& what)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 has no close-on-exec flag, so it stays open across the exec.
    posix_spawn_file_actions_adddup2(&actions, channel, start_fd);
    // nothing of ours but the start channel reaches the worker
    posix_spawn_file_actions_addclosefrom_np(&actions, start_fd + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The signal mask and ignored signals are inherited across exec, so both are reset; a worker
    // that kept SIGTERM blocked would not respond to terminate. SIGKILL and SIGSTOP are left out
    // because their handling cannot be set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = -1;
    // /proc/self/exe is the very image running now, even if the file was replaced
    const int err = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0)
        throw_errno("starting " + what, err);
    return pid;
}

}  // namespace detail

namespace {

// Writes the whole buffer, however the socket splits it, and attaches fds to the first part that
// goes out. If 65536 of 100000 bytes are taken, the next round sends the other 34464 without
// descriptors, which would otherwise arrive twice.
void send_all(int fd, const std::uint8_t* data, std::size_t size, const std::vector<int>& fds)
{
    bool first = true;
    while (size > 0) {
        iovec iov{const_cast<std::uint8_t*>(data), size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control;
        if (first && !fds.empty()) {
            control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
        }
        // MSG_NOSIGNAL makes a dead worker an EPIPE error instead of a SIGPIPE. After EINTR first
        // is still true, so the descriptors go with the retry.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("sending start arguments");
        }
        first = false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Two descriptors per queue allow 125 queues for one worker. The receiver's control buffer is
// sized by the same number, so what start_worker lets through fits it.
constexpr std::size_t max_start_fds = 250;

// Reads the start message; fds received with it are appended to `fds`.
std::vector<std::uint8_t> receive_start(int fd, std::vector<int>& fds)
{
    // expected is 0 until the header is complete, which may take more than one read. Reading then
    // goes on until the body is there; 100000 bytes need at least two rounds with this 65536 byte
    // chunk.
    std::vector<std::uint8_t> data;
    std::uint64_t expected = 0;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * max_start_fds));
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        iovec iov{chunk.data(), chunk.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("start arguments cut short");
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                // The length includes the control header: with four descriptors on 64-bit Linux it
                // is 32, and (32 - 16) / 4 gives 4.
                const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const auto* p = reinterpret_cast<const int*>(CMSG_DATA(cm));
                fds.insert(fds.end(), p, p + count);
            }
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        if (expected == 0 && data.size() >= queue_frame::header) {
            expected = queue_frame::read_length(data.data());
            if (expected > queue_frame::max_body)
                throw std::runtime_error("start arguments too large");
        }
        if (data.size() >= queue_frame::header && data.size() - queue_frame::header >= expected) {
            data.erase(data.begin(), data.begin() + queue_frame::header);
            return data;
        }
    }
}

std::string resolve_exe()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("/proc/self/exe") : path.string();
}

}  // namespace

// Checks the request before it starts a process, so a wrong kind or an empty queue throws with
// nothing to undo. The args travel inside the message, the queues as names in it plus descriptors
// beside it.
WorkerHandle Context::start_worker(const std::string& kind, const Record& args, const std::vector<Queue>& queues)
{
    auto& s = state();
    std::string exe;
    {
        std::lock_guard lock(s.mutex);
        if (!s.dispatched)
            throw std::logic_error("dispatch_worker was not called in main; workers cannot start");
        if (!s.kinds.count(kind))
            throw std::invalid_argument("unknown worker kind: " + kind);
        exe = s.exe_path;
    }
    if (queues.size() * 2 > max_start_fds)
        throw std::invalid_argument("too many queues for one worker");
    reap_orphans();

    Record message = {{"parent", static_cast<int>(::getpid())}, {"args", args}, {"queues", Record::array()}};
    std::vector<int> fds;
    for (const auto& q : queues) {
        const auto& core = QueueAccess::core(q);
        if (!core)
            throw std::invalid_argument("empty queue handle given to worker " + kind);
        message["queues"].push_back(core->name);
        // run_worker relies on this order: queue i has its listener at fds[2 * i] and its counter
        // at fds[2 * i + 1], so the second queue uses 2 and 3.
        fds.push_back(core->listener.get());
        fds.push_back(core->counter->fd());
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw_errno("creating the start channel");
    file_access::Fd ours(pair[0]);
    file_access::Fd theirs(pair[1]);
    if (theirs.get() == start_fd) {
        // dup2 onto itself would keep close-on-exec set
        theirs.reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, start_fd + 1));
        if (theirs.get() < 0)
            throw_errno("creating the start channel");
    }
    pid_t parent = ::getpid();
    const pid_t pid = spawner().call([&] {
        if (const pid_t forked = fork_worker(exe, kind, theirs.get(), parent); forked > 0)
            return forked;
        return spawn_process(exe, worker_flag + kind, theirs.get(), "worker " + kind);
    });
    // With our copy of the worker's end gone, a worker that dies makes the send below fail at once
    // instead of waiting for the time limit.
    theirs.reset();
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // parent still equals our pid after a fresh start; fork_worker changes it for a forked worker,
    // whose parent is another process, and that difference marks the handle as forked.
    WorkerHandle handle(pid, pidfd, parent != ::getpid());
    try {
        // run_worker compares this with getppid, so it has to name the worker's real parent,
        // replacing the pid filled in above.
        message["parent"] = static_cast<int>(parent);
        const std::vector<std::uint8_t> payload = queue_frame::encode(message);
        // Limits a blocked send to 30 seconds, so a worker that is alive but does not read cannot
        // hang the caller.
        timeval limit{30, 0};
        ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        send_all(ours.get(), payload.data(), payload.size(), fds);
    } catch (...) {
        // A worker without its arguments is of no use: it is killed and given up to 5 seconds to
        // be reaped before the error goes on.
        handle.kill();
        handle.join(5.0);
        throw;
    }
    return handle;
}

// --- worker side ----------------------------------------------------------------

namespace {

int run_worker(const std::string& kind)
{
    std::vector<int> fds;
    Record message;
    try {
        message = queue_frame::decode(receive_start(start_fd, fds));
    } catch (const std::exception&) {
        // the parent died before handing over the start arguments
        return 1;
    }
    ::close(start_fd);

    // What the start needs may fail for want of memory or descriptors: the
    // worker then ends with the reason, and its owner sees the exit status.
    WorkerStart start;
    try {
        // the parent may have died before the death signal was armed
        if (!message.is_object() || ::getppid() != message.at("parent").get<int>())
            return 1;
        start.kind = kind;
        start.args = std::move(message["args"]);
        const auto& names = message.at("queues");
        if (fds.size() != names.size() * 2) {
            std::cerr << "ostrela worker " << kind << ": start arguments lack queue handles\n";
            return 1;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto core = std::make_shared<detail::QueueCore>();
            core->name = names[i].get<std::string>();
            core->listener.reset(std::exchange(fds[2 * i], -1));
            core->counter = std::make_shared<Counter>(file_access::Fd(std::exchange(fds[2 * i + 1], -1)));
            start.queues.push_back(QueueAccess::make(std::move(core)));
        }
    } catch (const std::exception& e) {
        std::cerr << "ostrela worker " << kind << ": cannot take its start arguments: " << e.what() << "\n";
        return 1;
    }

    WorkerEntry entry = nullptr;
    {
        // The lock is released before entry runs, because start_worker takes the same mutex and an
        // entry that starts workers would deadlock.
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.kinds.find(kind);
        if (it != s.kinds.end())
            entry = it->second;
    }
    if (!entry) {
        std::cerr << "ostrela worker: unknown kind " << kind << "\n";
        return 1;
    }
    try {
        return entry(start);
    } catch (const std::exception& e) {
        std::cerr << "ostrela worker " << kind << " failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "ostrela worker " << kind << " failed\n";
    }
    return 1;
}

}  // namespace

namespace detail {

// The rest of a worker's life: a spawned one from main, a forked one from the server.
[[noreturn]] void worker_process(const std::string& kind)
{
    // ends this worker with the thread that started it (main's first thread
    // for a forked worker, the spawner thread for a spawned one)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    state().worker = true;
    const int code = run_worker(kind);
    // _exit skips exit handlers and the destructors of statics, so queues and streams have to be
    // flushed by hand or their last data would be lost.
    flush_queues();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace detail

// An ordinary run comes back from here able to start workers; a process started as a worker ends
// inside worker_process, so main's code after this call does not run in it.
void dispatch_worker(int argc, char** argv)
{
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.dispatched = true;
        s.exe_path = resolve_exe();
    }
    if (argc >= 2 && std::strcmp(argv[1], server_flag) == 0) {
        s.worker = true;
        // the program that made the socket, even if it died since
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(start_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            ::_exit(1);
        serve(start_fd, peer.pid);
    }
    if (argc < 2 || std::strncmp(argv[1], worker_flag, std::strlen(worker_flag)) != 0)
        return;
    worker_process(argv[1] + std::strlen(worker_flag));
}

Context& get_context()
{
    static Context context;
    return context;
}

}  // namespace process_context
