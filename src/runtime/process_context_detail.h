// Internals shared by the parts of process_context: the process's state,
// the queue count and core, and the worker start channel.
#pragma once

#include "base/file_access.h"
#include "runtime/process_context.h"
#include "runtime/queue_frame.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <linux/futex.h>
#include <malloc.h>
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
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace process_context {

namespace detail {

inline constexpr const char* server_flag = "--ostrela-fork-server";
inline constexpr int start_fd = 3;  // the start channel's descriptor in a worker

[[noreturn]] inline void throw_errno(const std::string& what, int err = errno)
{
    throw std::system_error(err, std::generic_category(), what);
}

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

// The queue's count, in a memfd that every process holding the queue maps:
// the count, then the queue's token (random, made with the queue) and the
// longest record it carries.
//
// The count's rule: it is the number of records that counting writers have
// put and no reader has taken off yet. A counting writer is one whose
// connection opens with a hello that carries the token, which only the
// holders of the count have.
// - A writer counts each record before it sends it (`count_put`) and takes
//   back only records it counted and will never send (`take_back_unsent`).
// - A reader takes off one for each frame of a counting writer, by letting
//   go of the frame's Share (made when the frame's first byte arrives): when
//   it hands out the record, or when it drops the frame refused or torn.
// - Any other connection is closed at its first frame, unread: its records,
//   counted by nobody, are never handed out and change nothing.
// So the count never falls below the counted records still waiting, and a
// reader that finds it at zero has nothing of a counting writer to read. It
// may stay above them: records a killed writer never sent, frames left
// unread in a connection the reader closed.
class Counter {
public:
    // A new count of 0 with a token of its own, for records of at most
    // `longest_record` bytes.
    static std::shared_ptr<Counter> create(std::uint64_t longest_record);
    // The count of another holder (a worker's start arguments).
    explicit Counter(file_access::Fd fd);
    ~Counter();
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // The memfd, for handing the count to a worker.
    int fd() const { return fd_.get(); }
    const queue_frame::Token& token() const { return shared_->token; }
    std::uint64_t longest_record() const { return shared_->longest_record; }
    std::int64_t load() const { return std::atomic_ref<std::int64_t>(shared_->count).load(); }
    // The count's low half (the word is little-endian).
    std::uint32_t* low_word() const { return reinterpret_cast<std::uint32_t*>(&shared_->count); }

    // A writer counts `n` records it is about to send; a put on an empty
    // queue wakes the processes waiting for the count to change.
    void count_put(std::int64_t n)
    {
        if (add(n) <= 0)
            ::syscall(SYS_futex, low_word(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    // A writer takes back `n` records it counted and will never send.
    void take_back_unsent(std::int64_t n) { add(-n); }

private:
    friend class Share;
    struct Shared {
        std::int64_t count;
        queue_frame::Token token;
        std::uint64_t longest_record;
    };
    // Answers the count before.
    std::int64_t add(std::int64_t n) { return std::atomic_ref<std::int64_t>(shared_->count).fetch_add(n); }

    file_access::Fd fd_;
    Shared* shared_ = nullptr;
};
static_assert(std::endian::native == std::endian::little, "a queue count's low half is its first word");

// A counted frame's part of the count, held by the reader from the frame's
// first byte until its record is handed out or the frame is dropped; letting
// it go takes the frame off the count. Only the reader makes one, for a frame
// of a counting writer.
class Share {
public:
    Share() = default;
    ~Share() { release(); }
    Share(Share&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
    Share& operator=(Share&& other) noexcept
    {
        if (this != &other) {
            release();
            counter_ = std::exchange(other.counter_, nullptr);
        }
        return *this;
    }
    explicit operator bool() const { return counter_ != nullptr; }

private:
    friend struct QueueCore;
    explicit Share(Counter& counter) : counter_(&counter) {}
    void release()
    {
        if (counter_)
            std::exchange(counter_, nullptr)->add(-1);
    }
    Counter* counter_ = nullptr;
};

// Storage of a frame's body, grown by realloc; a queue keeps the largest
// storage of the frames it read for the next long one, up to max_spare
// bytes (a longer one is given back once its record is read).
inline constexpr std::size_t max_spare = std::size_t{8} << 20;
struct FrameStorage {
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    FrameStorage() = default;
    FrameStorage(FrameStorage&& other) noexcept
        : data(std::move(other.data)), capacity(std::exchange(other.capacity, 0))
    {
    }
    FrameStorage& operator=(FrameStorage&& other) noexcept
    {
        data = std::move(other.data);
        capacity = std::exchange(other.capacity, 0);
        return *this;
    }

    std::unique_ptr<std::uint8_t, Free> data;
    std::size_t capacity = 0;
};

// A frame's body as its bytes arrive. Its storage grows with them (by
// doubling), up to the length, so a length costs nothing before its bytes
// come; a body of up to 64 KiB (a read's worth) is taken whole at its first
// byte.
class FrameBody {
public:
    FrameBody() = default;
    // A body of `size` bytes in `storage` (kept, or grown when short).
    FrameBody(std::size_t size, FrameStorage storage) : storage_(std::move(storage)), size_(size) {}
    FrameBody(FrameBody&& other) noexcept
        : storage_(std::move(other.storage_)), size_(std::exchange(other.size_, 0)), got_(std::exchange(other.got_, 0))
    {
    }
    FrameBody& operator=(FrameBody&& other) noexcept
    {
        storage_ = std::move(other.storage_);
        size_ = std::exchange(other.size_, 0);
        got_ = std::exchange(other.got_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool whole() const { return got_ == size_; }
    // Bytes still to come.
    std::size_t left() const { return size_ - got_; }
    // Where the next bytes go: room for at least `more` of them (fewer at
    // the end), often more. Throws std::bad_alloc.
    std::span<std::uint8_t> room(std::size_t more);
    // `n` bytes came into the room.
    void took(std::size_t n) { got_ += n; }
    std::span<const std::uint8_t> bytes() const { return {storage_.data.get(), got_}; }
    // The storage, for the next body.
    FrameStorage storage() && { return std::move(storage_); }

private:
    FrameStorage storage_;
    std::size_t size_ = 0;
    std::size_t got_ = 0;
};

struct QueueCore {
    std::string name;
    file_access::Fd listener;
    std::shared_ptr<Counter> counter;

    // reader side
    struct Connection {
        file_access::Fd fd;
        std::vector<std::uint8_t> buffer;  // received, not yet parsed: [begin, end)
        std::size_t begin = 0, end = 0;
        bool counting = false;  // it opened with a hello carrying the token
        FrameBody body;  // the frame being received
        bool in_body = false;
        Share share;  // the part of the frame being received, from a counting writer
    };
    struct Ready {
        Record record;
        Share share;
    };
    std::mutex read_mutex;
    std::vector<Connection> connections;
    std::deque<Ready> ready;  // read, not yet taken
    FrameStorage spare;       // a long frame's storage, kept for the next long one
    // glibc keeps what a long record took in its heap once the record is let
    // go (it raises its mmap and trim thresholds to the largest block freed):
    // after a long frame, the next two gets that find the queue idle (nothing
    // to hand out, no frame coming in; the record's holder has let go of it
    // by the second) each give the allocator's free pages back.
    int gives_back_due = 0;
    void (*give_back)() = [] { ::malloc_trim(0); };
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
    // first frame that is no hello with the token, a broken length or hello,
    // or a frame that is no record (which is dropped).
    bool parse(Connection& c, bool& completed);
    // One read pass; true when it asked the listener for new writers.
    bool pump();
    // A connection holds part of a frame.
    bool receiving() const;
    // Whether a whole record waits, reading what has come without waiting.
    bool record_ready();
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
