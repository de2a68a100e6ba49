#include "runtime/process_context.h"

#include "base/debug.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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
#include <unordered_map>

extern char** environ;

namespace process_context {

namespace {

constexpr const char* worker_flag = "--ostrela-worker=";
constexpr int start_fd = 3;  // the start channel's descriptor in a worker
constexpr std::size_t frame_header = 8;
constexpr std::uint64_t max_frame = std::uint64_t{1} << 31;

[[noreturn]] void throw_errno(const std::string& what, int err = errno)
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

double monotonic_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int poll_ms(double seconds)
{
    if (seconds <= 0)
        return 0;
    return static_cast<int>(std::min(seconds * 1000.0 + 1.0, 60'000.0));
}

// Unique per process run: pid, a counter and a random tag, so names of
// parallel runs (and of a reused pid) never meet.
std::string unique_name(const char* prefix)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned long long tag = std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%d-%u-%llx", prefix, static_cast<int>(::getpid()), counter.fetch_add(1), tag);
    return buf;
}

// --- process state ------------------------------------------------------------

struct ProcessState {
    std::mutex mutex;
    std::map<std::string, WorkerEntry> kinds;
    std::string exe_path;
    bool dispatched = false;
    bool worker = false;
    std::vector<pid_t> orphans;  // ended handles' children still to be reaped
};

// Never destroyed: threads of this module may outlive static destruction.
ProcessState& state()
{
    static auto* s = new ProcessState;
    return *s;
}

// --- shared counter -------------------------------------------------------------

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

std::shared_ptr<Counter> make_counter()
{
    Fd fd(::memfd_create("ostrela-queue-count", MFD_CLOEXEC));
    if (fd.get() < 0)
        throw_errno("creating a queue counter");
    if (::ftruncate(fd.get(), sizeof(std::int64_t)) != 0)
        throw_errno("sizing a queue counter");
    auto counter = std::make_shared<Counter>(std::move(fd));
    counter->add(0);  // commits the page now
    return counter;
}

sockaddr_un abstract_address(const std::string& name, socklen_t& len)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(addr.sun_path))
        throw std::invalid_argument("queue name too long");
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return addr;
}

// --- feeder -------------------------------------------------------------------

// Sends what this process puts, so put never blocks. One thread per process,
// non-blocking sockets, so a slow reader holds up only its own queue.
class Feeder {
public:
    Feeder()
    {
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake_.get() < 0)
            throw_errno("creating the queue feeder");
        std::thread([this] { run(); }).detach();
    }

    // A frame that finds its connection idle is sent at once from the calling
    // thread; only what the socket does not take waits for the feeder, which
    // is then woken.
    void enqueue(const std::string& name, const std::shared_ptr<Counter>& counter, std::vector<std::uint8_t> frame)
    {
        bool pending = true;
        {
            std::lock_guard lock(mutex_);
            Channel& ch = channels_[name];
            if (!ch.counter) {
                ch.name = name;
                ch.counter = counter;
            }
            ch.frames.push_back(std::move(frame));
            if (ch.frames.size() == 1) {
                // a new connection wakes the feeder too, which watches it for the reader's hang-up
                const bool connected = ch.fd.get() >= 0;
                const double now = monotonic_now();
                if (!connected && now >= ch.retry_at)
                    try_connect(ch, now);
                if (ch.fd.get() >= 0)
                    send_some(ch);
                pending = !connected || !ch.frames.empty() || ch.fd.get() < 0;
            }
        }
        if (pending)
            wake();
    }

    void flush()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return pending_frames() == 0; });
    }

private:
    struct Channel {
        std::string name;
        std::shared_ptr<Counter> counter;
        Fd fd;
        std::deque<std::vector<std::uint8_t>> frames;
        std::size_t offset = 0;  // bytes of frames.front() already sent
        double retry_at = 0;
    };

    void wake()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    }

    std::size_t pending_frames() const
    {
        std::size_t n = 0;
        for (const auto& [name, ch] : channels_)
            n += ch.frames.size();
        return n;
    }

    // The reader is gone: frames not begun will never be taken.
    static void drop(Channel& ch)
    {
        const auto unstarted = static_cast<std::int64_t>(ch.frames.size()) - (ch.offset > 0 ? 1 : 0);
        ch.counter->add(-unstarted);
        ch.frames.clear();
        ch.offset = 0;
        ch.fd.reset();
    }

    static void try_connect(Channel& ch, double now)
    {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            ch.retry_at = now + 0.05;
            return;
        }
        socklen_t len = 0;
        const sockaddr_un addr = abstract_address(ch.name, len);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            ch.fd = std::move(fd);
            return;
        }
        if (errno == EAGAIN || errno == EINTR)
            ch.retry_at = now + 0.005;  // backlog full: the reader accepts soon
        else
            drop(ch);  // nobody holds the queue any more
    }

    static void send_some(Channel& ch)
    {
        while (!ch.frames.empty()) {
            const auto& frame = ch.frames.front();
            const ssize_t n = ::send(ch.fd.get(), frame.data() + ch.offset, frame.size() - ch.offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    drop(ch);
                return;
            }
            ch.offset += static_cast<std::size_t>(n);
            if (ch.offset == frame.size()) {
                ch.frames.pop_front();
                ch.offset = 0;
            }
        }
    }

    void run()
    {
        std::vector<pollfd> fds;
        std::vector<std::string> polled;
        for (;;) {
            fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
            polled.clear();
            int timeout = -1;
            {
                std::lock_guard lock(mutex_);
                const double now = monotonic_now();
                for (auto it = channels_.begin(); it != channels_.end();) {
                    Channel& ch = it->second;
                    if (!ch.frames.empty() && ch.fd.get() < 0 && now >= ch.retry_at)
                        try_connect(ch, now);
                    if (!ch.frames.empty() && ch.fd.get() >= 0)
                        send_some(ch);
                    if (ch.fd.get() >= 0) {
                        // idle connections are watched for the reader hanging up
                        fds.push_back({ch.fd.get(), static_cast<short>(ch.frames.empty() ? 0 : POLLOUT), 0});
                        polled.push_back(it->first);
                    } else if (!ch.frames.empty()) {
                        const int wait = poll_ms(ch.retry_at - now);
                        timeout = timeout < 0 ? wait : std::min(timeout, wait);
                    } else {
                        it = channels_.erase(it);
                        continue;
                    }
                    ++it;
                }
                if (pending_frames() == 0)
                    idle_.notify_all();
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::uint64_t count;
            while (::read(wake_.get(), &count, sizeof count) > 0) {
            }
            std::lock_guard lock(mutex_);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLHUP | POLLERR)))
                    continue;
                auto it = channels_.find(polled[i - 1]);
                if (it != channels_.end() && it->second.fd.get() == fds[i].fd)
                    drop(it->second);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::unordered_map<std::string, Channel> channels_;
    Fd wake_;
};

std::atomic<Feeder*> the_feeder{nullptr};

// Never destroyed: its thread runs until the process ends.
Feeder& feeder()
{
    static auto* f = the_feeder = new Feeder;
    return *f;
}

}  // namespace

// --- queues ---------------------------------------------------------------------

namespace {

// A frame body: u32 blob count, u64 length per blob, u64 skeleton length,
// the record in MessagePack with every binary value emptied, then the blobs
// in document order. Blobs bypass the MessagePack reader, which copies
// binary values byte by byte.
using Binary = Record::binary_t;

void split_blobs(const Record& in, Record& skeleton, std::vector<const Binary*>& blobs)
{
    if (in.is_binary()) {
        const Binary& b = in.get_binary();
        blobs.push_back(&b);
        skeleton = b.has_subtype() ? Record::binary({}, b.subtype()) : Record::binary({});
    } else if (in.is_object()) {
        skeleton = Record::object();
        for (auto it = in.begin(); it != in.end(); ++it)
            split_blobs(it.value(), skeleton[it.key()], blobs);
    } else if (in.is_array()) {
        skeleton = Record::array();
        for (const auto& v : in) {
            skeleton.push_back(nullptr);
            split_blobs(v, skeleton.back(), blobs);
        }
    } else {
        skeleton = in;
    }
}

template <class T>
void append_le(std::vector<std::uint8_t>& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <class T>
T read_le(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::uint64_t{p[i]} << (8 * i);
    return static_cast<T>(v);
}

// Frame with its 8-byte length prefix.
std::vector<std::uint8_t> encode_frame(const Record& record)
{
    Record skeleton;
    std::vector<const Binary*> blobs;
    split_blobs(record, skeleton, blobs);
    std::vector<std::uint8_t> packed;
    Record::to_msgpack(skeleton, packed);
    std::uint64_t body = 4 + 8 * blobs.size() + 8 + packed.size();
    for (const Binary* b : blobs)
        body += b->size();
    if (body > max_frame)
        throw std::length_error("queue record larger than 2 GiB");
    std::vector<std::uint8_t> frame;
    frame.reserve(frame_header + body);
    append_le<std::uint64_t>(frame, body);
    append_le<std::uint32_t>(frame, static_cast<std::uint32_t>(blobs.size()));
    for (const Binary* b : blobs)
        append_le<std::uint64_t>(frame, b->size());
    append_le<std::uint64_t>(frame, packed.size());
    frame.insert(frame.end(), packed.begin(), packed.end());
    for (const Binary* b : blobs)
        frame.insert(frame.end(), b->begin(), b->end());
    return frame;
}

struct Bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

void fill_blobs(Record& r, const std::uint8_t*& blob, const std::uint8_t*& length, std::size_t& left)
{
    if (r.is_binary()) {
        if (left == 0)
            throw std::runtime_error("corrupt queue record: blob missing");
        const auto n = read_le<std::uint64_t>(length);
        length += 8;
        --left;
        r.get_binary().assign(blob, blob + n);
        blob += n;
    } else if (r.is_structured()) {
        for (auto& v : r)
            fill_blobs(v, blob, length, left);
    }
}

Record decode_frame(const Bytes& body)
{
    const auto corrupt = [] { return std::runtime_error("corrupt queue record"); };
    const std::uint8_t* p = body.data.get();
    if (body.size < 12)
        throw corrupt();
    const auto count = read_le<std::uint32_t>(p);
    if ((body.size - 12) / 8 < count)
        throw corrupt();
    const std::uint8_t* lengths = p + 4;
    std::uint64_t rest = body.size - 12 - 8 * std::uint64_t{count};
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto n = read_le<std::uint64_t>(lengths + 8 * i);
        if (n > rest)
            throw corrupt();
        rest -= n;
    }
    const auto packed = read_le<std::uint64_t>(lengths + 8 * std::uint64_t{count});
    if (packed != rest)
        throw corrupt();
    const std::uint8_t* skeleton = lengths + 8 * std::uint64_t{count} + 8;
    Record r = Record::from_msgpack(skeleton, skeleton + packed);
    const std::uint8_t* blob = skeleton + packed;
    std::size_t left = count;
    fill_blobs(r, blob, lengths, left);
    if (left != 0)
        throw corrupt();
    return r;
}

constexpr std::size_t read_chunk = 1 << 16;
// Longest a new writer's first record waits while the connected writers keep
// the reader busy, seconds.
constexpr double accept_interval = 0.01;

}  // namespace

namespace detail {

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
    std::deque<Bytes> ready;
    // A writer connects once; the listener is asked for new connections only
    // when a poll saw it readable, or now and then while records keep coming
    // from the writers connected (a failed accept still makes a socket).
    bool listener_readable = true;
    double accepted_at = 0;

    void accept_all();
    // Reads from one connection until a frame is complete or nothing is left;
    // false when the connection has ended.
    bool read_some(Connection& c);
    // Moves complete frames out of the buffer; false on a broken length.
    bool parse(Connection& c, bool& completed);
    // One read pass; true when it asked the listener for new writers.
    bool pump();
};

void QueueCore::accept_all()
{
    for (;;) {
        Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.get() < 0)
            return;
        // abstract names are visible to every local user: only our own user writes
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
            continue;
        Connection c;
        c.fd = std::move(fd);
        c.buffer.resize(read_chunk);
        connections.push_back(std::move(c));
    }
}

bool QueueCore::parse(Connection& c, bool& completed)
{
    for (;;) {
        if (!c.in_body) {
            if (c.end - c.begin < frame_header)
                return true;
            const auto size = read_le<std::uint64_t>(c.buffer.data() + c.begin);
            c.begin += frame_header;
            if (size > max_frame)
                return false;
            c.body.data.reset(new std::uint8_t[size]);
            c.body.size = static_cast<std::size_t>(size);
            c.body_got = 0;
            c.in_body = true;
        }
        const std::size_t take = std::min(c.end - c.begin, c.body.size - c.body_got);
        if (take > 0)
            std::memcpy(c.body.data.get() + c.body_got, c.buffer.data() + c.begin, take);
        c.begin += take;
        c.body_got += take;
        if (c.body_got < c.body.size)
            return true;
        ready.push_back(std::move(c.body));
        c.body = {};
        c.in_body = false;
        completed = true;
    }
}

bool QueueCore::read_some(Connection& c)
{
    bool completed = false;
    for (;;) {
        if (!parse(c, completed)) {
            counter->add(-1);
            return false;
        }
        if (completed)
            return true;  // one read per writer and pass, so no writer starves the others
        if (c.begin == c.end)
            c.begin = c.end = 0;
        ssize_t n;
        const bool direct = c.in_body && c.begin == c.end && c.body.size - c.body_got >= read_chunk;
        if (direct) {
            // large frames go straight into their buffer
            n = ::recv(c.fd.get(), c.body.data.get() + c.body_got, c.body.size - c.body_got, MSG_DONTWAIT);
        } else {
            if (c.begin > 0 && c.buffer.size() - c.end < frame_header) {
                std::memmove(c.buffer.data(), c.buffer.data() + c.begin, c.end - c.begin);
                c.end -= c.begin;
                c.begin = 0;
            }
            n = ::recv(c.fd.get(), c.buffer.data() + c.end, c.buffer.size() - c.end, MSG_DONTWAIT);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0) {
            // writer gone; a frame it left half-sent is dropped with it
            if (c.in_body || c.end > c.begin)
                counter->add(-1);
            return false;
        }
        if (direct)
            c.body_got += static_cast<std::size_t>(n);
        else
            c.end += static_cast<std::size_t>(n);
    }
}

bool QueueCore::pump()
{
    const double now = monotonic_now();
    const bool ask = listener_readable || now - accepted_at >= accept_interval;
    if (ask) {
        listener_readable = false;
        accepted_at = now;
        accept_all();
    }
    std::erase_if(connections, [&](Connection& c) { return !read_some(c); });
    return ask;
}

}  // namespace detail

struct QueueAccess {
    static Queue make(std::shared_ptr<detail::QueueCore> core) { return Queue(std::move(core)); }
    static const std::shared_ptr<detail::QueueCore>& core(const Queue& q) { return q.core_; }
};

void Queue::put(const Record& record)
{
    if (!core_)
        throw std::logic_error("put on an empty queue handle");
    std::vector<std::uint8_t> frame = encode_frame(record);
    if (core_->counter->add(1) <= 0)
        core_->counter->wake();
    feeder().enqueue(core_->name, core_->counter, std::move(frame));
}

std::optional<Record> Queue::get(double timeout_s)
{
    if (!core_)
        throw std::logic_error("get on an empty queue handle");
    auto& q = *core_;
    std::lock_guard lock(q.read_mutex);
    const double deadline = monotonic_now() + std::max(0.0, timeout_s);
    std::vector<pollfd> fds;
    bool asked = false;
    for (;;) {
        if (q.ready.empty() && q.pump())
            asked = true;
        if (!q.ready.empty()) {
            Bytes body = std::move(q.ready.front());
            q.ready.pop_front();
            q.counter->add(-1);
            return decode_frame(body);
        }
        const double remaining = deadline - monotonic_now();
        if (remaining <= 0) {
            // Nothing came: before giving up, the listener is asked once, as
            // a get without time to wait never polls it.
            if (asked)
                return std::nullopt;
            q.listener_readable = asked = true;
            continue;
        }
        fds.assign(1, pollfd{q.listener.get(), POLLIN, 0});
        for (const auto& c : q.connections)
            fds.push_back({c.fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), poll_ms(remaining)) > 0 && (fds[0].revents & POLLIN))
            q.listener_readable = true;
    }
}

Record Queue::get()
{
    for (;;)
        if (auto record = get(3600.0))
            return std::move(*record);
}

std::int64_t Queue::qsize() const
{
    return core_ ? core_->counter->load() : 0;
}

std::uint32_t* Queue::count_word() const
{
    return core_ ? core_->counter->low_word() : nullptr;
}

const std::string& Queue::name() const
{
    static const std::string none;
    return core_ ? core_->name : none;
}

void flush_queues()
{
    if (Feeder* f = the_feeder.load())
        f->flush();
}

Queue Context::make_queue()
{
    auto core = std::make_shared<detail::QueueCore>();
    core->name = unique_name("ostrela-queue-");
    core->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (core->listener.get() < 0)
        throw_errno("creating a queue");
    socklen_t len = 0;
    const sockaddr_un addr = abstract_address(core->name, len);
    if (::bind(core->listener.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0)
        throw_errno("binding queue " + core->name);
    if (::listen(core->listener.get(), SOMAXCONN) != 0)
        throw_errno("listening on queue " + core->name);
    core->counter = make_counter();
    return QueueAccess::make(std::move(core));
}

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
        const long pid = std::strtol(file.c_str() + std::strlen(segment_prefix), nullptr, 10);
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
    Fd fd(::shm_open(seg.name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw_errno("creating shared memory " + seg.name_);
    seg.owner_ = true;  // from here on the destructor unlinks
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0)
        throw_errno("sizing shared memory " + seg.name_);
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
    Fd fd(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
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

int decode_status(int status)
{
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Workers of the fork server (defined with it).
std::optional<int> server_status(pid_t pid, int pidfd);
void forget_server_worker(pid_t pid);

void reap_orphans()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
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
    if (!s.kinds.emplace(kind, entry).second)
        throw std::logic_error("worker kind registered twice: " + kind);
}

bool is_worker_process()
{
    return state().worker;
}

namespace {

// The thread that spawns every worker. A worker's death signal follows the
// thread that started it, so that thread must live as long as the process.
class Spawner {
public:
    Spawner()
    {
        std::thread([this] { run(); }).detach();
    }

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
    static auto* s = new Spawner;
    return *s;
}

// A fresh start of our executable with `flag` as its argument and `channel`
// as descriptor 3; `what` names it in errors.
pid_t spawn_process(const std::string& exe, const std::string& flag, int channel, const std::string& what)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel, start_fd);
    // nothing of ours but the start channel reaches the worker
    posix_spawn_file_actions_addclosefrom_np(&actions, start_fd + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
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

constexpr std::size_t max_start_fds = 250;

// Reads the start message; fds received with it are appended to `fds`.
std::vector<std::uint8_t> receive_start(int fd, std::vector<int>& fds)
{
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
                const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const auto* p = reinterpret_cast<const int*>(CMSG_DATA(cm));
                fds.insert(fds.end(), p, p + count);
            }
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        if (expected == 0 && data.size() >= frame_header) {
            for (std::size_t i = 0; i < frame_header; ++i)
                expected |= std::uint64_t{data[i]} << (8 * i);
            if (expected > max_frame)
                throw std::runtime_error("start arguments too large");
        }
        if (data.size() >= frame_header && data.size() - frame_header >= expected) {
            data.erase(data.begin(), data.begin() + frame_header);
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

// --- fork server ------------------------------------------------------------------
//
// Workers are forked by one server process per program instead of each being
// a fresh exec that links the program's libraries again. The server is itself
// a spawned worker of a special kind (so it starts pristine: one thread, no Qt
// object), made at the first worker start. A fork of it shares the libraries
// it has linked, so a worker costs neither an exec nor a dynamic link. Its
// workers are its children: it reaps them and reports each exit status to
// the program, and they die with it as it dies with the program. What a
// spawned worker inherits from the program at its start (standard streams,
// working directory, environment) travels with each request.

constexpr const char* server_flag = "--ostrela-fork-server";
constexpr std::uint32_t fork_request_magic = 0x6f737266;
constexpr std::size_t fork_request_max = 128 * 1024;  // kind and environment
constexpr std::size_t fork_request_fds = 5;          // start channel, working directory, stdin/out/err

struct ForkRequest {
    std::uint32_t magic;
    std::uint32_t kind_size;
    std::uint32_t env_size;    // NUL-terminated "NAME=value" entries after the kind
    std::uint32_t stdio_mask;  // bit i: the program's descriptor i is open and sent
};

// What the server tells the program.
struct ServerNote {
    std::int32_t what;   // note_started or note_ended
    std::int32_t pid;    // started: the worker's pid, or minus errno when the fork failed
    std::int32_t value;  // ended: the wait status
};
constexpr std::int32_t note_started = 1;
constexpr std::int32_t note_ended = 2;

[[noreturn]] void worker_process(const std::string& kind);

// Signal handling as a fresh start has it: every signal at its default, none blocked.
void default_signals()
{
    sigset_t none;
    sigemptyset(&none);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a process the server has just forked: takes the program's descriptors,
// directory, environment and fresh signal handling, then runs the worker.
[[noreturn]] void enter_forked_worker(const ForkRequest& request, const char* body, const int* fds)
{
    // above the targets first, so no dup2 below overwrites a descriptor still to be moved
    int moved[fork_request_fds];
    const std::size_t count = 2 + static_cast<std::size_t>(__builtin_popcount(request.stdio_mask));
    for (std::size_t i = 0; i < count; ++i)
        if ((moved[i] = ::fcntl(fds[i], F_DUPFD, start_fd + 1)) < 0)
            ::_exit(1);
    if (::fchdir(moved[1]) != 0 || ::dup2(moved[0], start_fd) < 0)
        ::_exit(1);
    std::size_t next = 2;
    for (int fd = 0; fd < 3; ++fd) {
        if (!(request.stdio_mask & (1u << fd)))
            ::close(fd);
        else if (::dup2(moved[next++], fd) < 0)
            ::_exit(1);
    }
    // nothing of the server's reaches the worker
    ::close_range(start_fd + 1, ~0U, 0);

    default_signals();

    static std::string env_text;
    static std::vector<char*> env_list;
    env_text.assign(body + request.kind_size, request.env_size);
    for (std::size_t at = 0; at < env_text.size(); at = env_text.find('\0', at) + 1)
        env_list.push_back(env_text.data() + at);
    env_list.push_back(nullptr);
    environ = env_list.data();
    // what a fresh start decides from its environment
    ::tzset();
    debug::take_start_environment();

    ::prctl(PR_SET_NAME, "ostrela-worker");
    worker_process(std::string(body, request.kind_size));
}

bool valid_request(const ForkRequest& r, std::size_t bytes, std::size_t fds)
{
    return bytes >= sizeof r && r.magic == fork_request_magic && r.stdio_mask < 8 &&
           std::uint64_t{r.kind_size} + r.env_size == bytes - sizeof r && r.kind_size > 0 &&
           fds == 2 + static_cast<std::size_t>(__builtin_popcount(r.stdio_mask));
}

void send_note(int sock, ServerNote note)
{
    while (::send(sock, &note, sizeof note, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Forks the worker of one request; its pid or minus errno.
std::int32_t serve_request(int sock, std::vector<char>& buffer)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * fork_request_fds)];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (n <= 0)
        ::_exit(0);  // the program has gone
    int fds[fork_request_fds];
    std::size_t count = 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
            const std::size_t k = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* p = reinterpret_cast<const int*>(CMSG_DATA(cm));
            for (std::size_t i = 0; i < k; ++i) {
                if (count < fork_request_fds)
                    fds[count++] = p[i];
                else
                    ::close(p[i]);
            }
        }
    ForkRequest request{};
    std::memcpy(&request, buffer.data(), std::min(sizeof request, static_cast<std::size_t>(n)));
    std::int32_t answer = -EINVAL;
    if (!(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && valid_request(request, static_cast<std::size_t>(n), count)) {
        const pid_t pid = ::fork();
        if (pid == 0)
            enter_forked_worker(request, buffer.data() + sizeof request, fds);
        answer = pid > 0 ? pid : -errno;
    }
    for (std::size_t i = 0; i < count; ++i)
        ::close(fds[i]);
    return answer;
}

[[noreturn]] void serve(int sock, pid_t owner)
{
    // dies with the program (the spawner thread that started it)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != owner)
        ::_exit(0);
    ::prctl(PR_SET_NAME, "ostrela-forks");
    // Ctrl+C and SIGTERM reach the whole process group: the program handles them
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, nullptr);
    Fd ended(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
    if (ended.get() < 0)
        ::_exit(1);
    std::vector<char> buffer(sizeof(ForkRequest) + fork_request_max);
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {ended.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            ::_exit(1);
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(ended.get(), &info, sizeof info) > 0) {
            }
            int status = 0;
            for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;)
                send_note(sock, {note_ended, pid, status});
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            if (const std::int32_t answer = serve_request(sock, buffer); answer != 0)
                send_note(sock, {note_started, answer, 0});
    }
}

// The program's side. Requests go out from the spawner thread; the socket
// is written and read under `mutex`, notes taken by whichever thread looks
// for them (a start drains them while it waits for its answer, so a server
// blocked on a full socket goes on).
struct ServerLink {
    std::mutex mutex;
    int fd = -1;
    pid_t pid = -1;
    pid_t owner = -1;    // the process whose server it is
    bool failed = false;  // could not be started, or went away: workers are spawned
    bool gone = false;    // went away: its workers died with it
    std::optional<std::int32_t> started;   // the answer to the request in flight
    std::map<pid_t, int> statuses;         // ended workers not yet asked for
    std::vector<pid_t> forgotten;          // workers whose handles were dropped
};

ServerLink& server()
{
    static auto* link = new ServerLink;
    return *link;
}

// Takes every note that has arrived; `link.mutex` held.
void drain_notes(ServerLink& link)
{
    if (link.fd < 0)
        return;
    for (;;) {
        ServerNote note{};
        const ssize_t n = ::recv(link.fd, &note, sizeof note, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n != sizeof note) {
            // the server has gone, and its workers with it; later workers are spawned
            link.gone = link.failed = true;
            ::close(link.fd);
            link.fd = -1;
            if (link.pid > 0) {
                ::kill(link.pid, SIGKILL);
                while (::waitpid(link.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            link.pid = -1;
            return;
        }
        if (note.what == note_started) {
            link.started = note.pid;
        } else if (note.what == note_ended) {
            if (const auto it = std::find(link.forgotten.begin(), link.forgotten.end(), note.pid);
                it != link.forgotten.end())
                link.forgotten.erase(it);
            else
                link.statuses[note.pid] = note.value;
        }
    }
}

// Ends the server and reaps it, so its time and its workers' count with the program's.
void stop_fork_server()
{
    auto& link = server();
    // a forked copy of the program running its exit handlers leaves the server alone
    if (link.pid <= 0 || ::getpid() != link.owner)
        return;
    ::kill(link.pid, SIGKILL);
    while (::waitpid(link.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    link.pid = -1;
}

// Spawner thread. False when no server can be had.
bool ensure_fork_server(ServerLink& link, const std::string& exe)
{
    if (link.fd >= 0)
        return true;
    if (link.failed)
        return false;
    link.failed = true;  // until it answers
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    if (theirs.get() == start_fd)
        theirs.reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, start_fd + 1));
    pid_t pid = -1;
    try {
        pid = spawn_process(exe, server_flag, theirs.get(), "the fork server");
    } catch (const std::system_error&) {
        return false;
    }
    link.fd = ours.release();
    link.pid = pid;
    link.owner = ::getpid();
    link.failed = false;
    std::atexit(stop_fork_server);
    return true;
}

// A server forked from this process, which has one thread: it starts as a
// spawned one would (the channel at start_fd and nothing above it, default
// signal handling) but without an exec and a dynamic link of the program.
void fork_fork_server(ServerLink& link)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    const pid_t owner = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(pair[1], start_fd) < 0)
            ::_exit(1);
        ::close_range(start_fd + 1, ~0U, 0);
        default_signals();
        state().worker = true;
        serve(start_fd, owner);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return;  // spawned at the first worker start instead
    }
    link.fd = pair[0];
    link.pid = pid;
    link.owner = owner;
    std::atexit(stop_fork_server);
}

// The worker's pid, and in `parent` the server's; -1 when there is no
// server (the caller spawns instead). Runs on the spawner thread only.
pid_t fork_worker(const std::string& exe, const std::string& kind, int channel, pid_t& parent)
{
    // a worker that starts workers spawns them: they stay its own children
    if (state().worker)
        return -1;
    auto& link = server();
    {
        std::lock_guard lock(link.mutex);
        if (!ensure_fork_server(link, exe))
            return -1;
        link.started.reset();
    }
    Fd cwd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cwd.get() < 0)
        throw_errno("starting worker " + kind);
    std::vector<int> fds{channel, cwd.get()};
    std::uint32_t mask = 0;
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0) {
            mask |= 1u << fd;
            fds.push_back(fd);
        }
    std::string env;
    for (char** e = environ; e && *e; ++e)
        env.append(*e).push_back('\0');
    if (kind.size() + env.size() > fork_request_max)
        return -1;
    ForkRequest request{fork_request_magic, static_cast<std::uint32_t>(kind.size()),
                        static_cast<std::uint32_t>(env.size()), mask};
    iovec iov[3] = {{&request, sizeof request}, {const_cast<char*>(kind.data()), kind.size()}, {env.data(), env.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * fork_request_fds)] = {};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    {
        // under the lock: a reader that finds the server gone closes the socket
        std::lock_guard lock(link.mutex);
        if (link.fd < 0)
            return -1;
        ssize_t n;
        do
            n = ::sendmsg(link.fd, &msg, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                throw_errno("starting worker " + kind);
            return -1;  // the server has gone: the next reads notice it
        }
    }
    const double deadline = monotonic_now() + 30.0;
    for (;;) {
        {
            std::lock_guard lock(link.mutex);
            drain_notes(link);
            if (link.started) {
                if (*link.started < 0)
                    throw_errno("starting worker " + kind, -*link.started);
                parent = link.pid;
                return *link.started;
            }
            if (link.fd < 0)
                return -1;
        }
        const double remaining = deadline - monotonic_now();
        if (remaining <= 0)
            throw std::runtime_error("starting worker " + kind + ": the fork server does not answer");
        // short waits: another thread may take the answer off the socket meanwhile
        int fd;
        {
            std::lock_guard lock(link.mutex);
            fd = link.fd;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, std::min(poll_ms(remaining), 5));
    }
}

// The status the server reported for its worker `pid` (taken once); none
// while it runs. -SIGKILL once the server has gone and the worker ended.
std::optional<int> server_status(pid_t pid, int pidfd)
{
    auto& link = server();
    std::unique_lock lock(link.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;  // another thread is reading: the note comes later
    drain_notes(link);
    if (const auto it = link.statuses.find(pid); it != link.statuses.end()) {
        const int status = it->second;
        link.statuses.erase(it);
        return status;
    }
    if (link.gone) {
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || ::poll(&p, 1, 0) > 0)
            return W_EXITCODE(0, SIGKILL);
    }
    return std::nullopt;
}

void forget_server_worker(pid_t pid)
{
    auto& link = server();
    std::lock_guard lock(link.mutex);
    drain_notes(link);
    if (link.statuses.erase(pid) == 0 && !link.gone)
        link.forgotten.push_back(pid);
}

}  // namespace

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
        fds.push_back(core->listener.get());
        fds.push_back(core->counter->fd.get());
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw_errno("creating the start channel");
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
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
    theirs.reset();
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    WorkerHandle handle(pid, pidfd, parent != ::getpid());
    try {
        message["parent"] = static_cast<int>(parent);
        const std::vector<std::uint8_t> payload = encode_frame(message);
        timeval limit{30, 0};
        ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        send_all(ours.get(), payload.data(), payload.size(), fds);
    } catch (...) {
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
        const std::vector<std::uint8_t> data = receive_start(start_fd, fds);
        Bytes body{std::make_unique<std::uint8_t[]>(data.size()), data.size()};
        std::memcpy(body.data.get(), data.data(), data.size());
        message = decode_frame(body);
    } catch (const std::exception&) {
        // the parent died before handing over the start arguments
        return 1;
    }
    ::close(start_fd);
    // the parent may have died before the death signal was armed
    if (::getppid() != message.at("parent").get<int>())
        return 1;

    WorkerStart start;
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
        core->listener.reset(fds[2 * i]);
        core->counter = std::make_shared<Counter>(Fd(fds[2 * i + 1]));
        start.queues.push_back(QueueAccess::make(std::move(core)));
    }

    WorkerEntry entry = nullptr;
    {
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

// The rest of a worker's life: a spawned one from main, a forked one from the server.
[[noreturn]] void worker_process(const std::string& kind)
{
    // ends this worker with the thread that started it (main's first thread
    // for a forked worker, the spawner thread for a spawned one)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    state().worker = true;
    const int code = run_worker(kind);
    flush_queues();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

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

void start_fork_server()
{
    if (state().worker)
        return;
    // one thread: no lock, so the server holds none either
    auto& link = server();
    if (link.fd < 0 && !link.failed)
        fork_fork_server(link);
}

pid_t fork_server_pid()
{
    auto& link = server();
    std::lock_guard lock(link.mutex);
    return link.fd >= 0 ? link.pid : -1;
}

Context& get_context()
{
    static Context context;
    return context;
}

}  // namespace process_context
