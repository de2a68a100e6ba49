// Internals shared by the parts of process_context: descriptors, the
// process's state, the queue counter and core, and the worker start channel.
#pragma once

#include "runtime/process_context.h"

#include <unistd.h>

#include <climits>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace process_context {

namespace detail {

inline constexpr const char* server_flag = "--ostrela-fork-server";
inline constexpr int start_fd = 3;  // the start channel's descriptor in a worker
inline constexpr std::size_t frame_header = 8;
inline constexpr std::uint64_t max_frame = std::uint64_t{1} << 31;

[[noreturn]] inline void throw_errno(const std::string& what, int err = errno)
{
    throw std::system_error(err, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

inline double monotonic_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int poll_ms(double seconds)
{
    if (seconds <= 0)
        return 0;
    return static_cast<int>(std::min(seconds * 1000.0 + 1.0, 60'000.0));
}

// How long a killed process is given to end before a wait for it gives up,
// and how long the fork server waits for the workers it kills when the
// program closes its end, seconds.
inline constexpr double kill_grace_s = 5.0;
inline constexpr double server_reap_s = 2.0;

// Waits up to `seconds` for the child `pid` to end (on its pidfd, or with
// short looks without one) and reaps it; true once it is reaped. Never
// blocks past the deadline.
bool wait_for_child(pid_t pid, int pidfd, double seconds);

// Unique per process run: pid, a counter and a random tag, so names of
// parallel runs (and of a reused pid) never meet.
std::string unique_name(const char* prefix);

struct ProcessState {
    std::mutex mutex;
    std::map<std::string, WorkerEntry> kinds;
    std::string exe_path;
    bool dispatched = false;
    bool worker = false;
    std::vector<pid_t> orphans;  // ended handles' children still to be reaped
};

// Never destroyed: threads of this module may outlive static destruction.
ProcessState& state();

// One 64-bit word in a memfd, shared by every process that has the queue.
struct Counter {
    Fd fd;
    std::int64_t* word = nullptr;

    explicit Counter(Fd f) : fd(std::move(f))
    {
        void* p = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (p == MAP_FAILED)
            throw_errno("mapping a queue counter");
        word = static_cast<std::int64_t*>(p);
    }
    ~Counter() { ::munmap(word, sizeof(std::int64_t)); }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Answers the count before.
    std::int64_t add(std::int64_t n) { return std::atomic_ref<std::int64_t>(*word).fetch_add(n); }
    std::int64_t load() const { return std::atomic_ref<std::int64_t>(*word).load(); }
    // The count's low half (the word is little-endian).
    std::uint32_t* low_word() const { return reinterpret_cast<std::uint32_t*>(word); }
    // Wakes the processes waiting for the count to change.
    void wake() const { ::syscall(SYS_futex, low_word(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }
};
static_assert(std::endian::native == std::endian::little, "a queue count's low half is its first word");

// A frame body held in one buffer.
struct Bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

// A record as a frame with its 8-byte length prefix, and a frame body (the
// prefix taken off) as the record again (throws for a body that is none, also
// one nested deeper than record_codec::MAX_DEPTH).
std::vector<std::uint8_t> encode_frame(const Record& record);
// Appends the frame of `record` to `frame`.
void append_frame(const Record& record, std::vector<std::uint8_t>& frame);
Record decode_frame(const Bytes& body);

struct QueueCore {
    std::string name;
    Fd listener;
    std::shared_ptr<Counter> counter;

    // reader side
    struct Connection {
        Fd fd;
        std::vector<std::uint8_t> buffer;  // received, not yet parsed: [begin, end)
        std::size_t begin = 0, end = 0;
        Bytes body;  // the frame being received
        std::size_t body_got = 0;
        bool in_body = false;
    };
    std::mutex read_mutex;
    std::vector<Connection> connections;
    std::deque<Record> ready;  // read, not yet taken
    // A writer connects once; the listener is asked for new connections only
    // when a poll saw it readable, or now and then while records keep coming
    // from the writers connected (a failed accept still makes a socket).
    bool listener_readable = true;
    double accepted_at = 0;

    void accept_all();
    // Reads from one connection until a frame is complete or nothing is left;
    // false when the connection has ended.
    bool read_some(Connection& c);
    // Reads the complete frames out of the buffer into `ready`; false on a
    // broken length or a frame that is no record (which is dropped).
    bool parse(Connection& c, bool& completed);
    // One read pass; true when it asked the listener for new writers.
    bool pump();
};

// Workers of the fork server (process_context_fork_server.cpp).
// The worker's pid, and in `parent` the server's; -1 when there is no
// server (the caller spawns instead). Runs on the spawner thread only.
pid_t fork_worker(const std::string& exe, const std::string& kind, int channel, pid_t& parent);
// The status the server reported for its worker `pid` (taken once); none
// while it runs. -SIGKILL once the server has gone and the worker ended.
std::optional<int> server_status(pid_t pid, int pidfd);
void forget_server_worker(pid_t pid);
// The fork server's life, on the socket of the program `owner`.
[[noreturn]] void serve(int sock, pid_t owner);

// A fresh start of our executable with `flag` as its argument and `channel`
// as descriptor 3; `what` names it in errors.
pid_t spawn_process(const std::string& exe, const std::string& flag, int channel, const std::string& what);
// The rest of a worker's life: a spawned one from main, a forked one from the server.
[[noreturn]] void worker_process(const std::string& kind);

}  // namespace detail

struct QueueAccess {
    static Queue make(std::shared_ptr<detail::QueueCore> core) { return Queue(std::move(core)); }
    static const std::shared_ptr<detail::QueueCore>& core(const Queue& q) { return q.core_; }
};

}  // namespace process_context
