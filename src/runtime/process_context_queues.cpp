#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"

#include "base/debug.h"
#include "base/keyed_hash.h"
#include "runtime/queue_frame.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace process_context {

using namespace detail;

namespace {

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
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error& e) {
            throw_errno("starting the queue feeder thread", e.code().value());
        }
    }

    // A frame that finds its connection idle is sent at once from the calling
    // thread; only what the socket does not take waits for the feeder, which
    // is then woken.
    // `frame` holds `records` frames back to back.
    void enqueue(const std::string& name, const std::shared_ptr<Counter>& counter, std::vector<std::uint8_t> frame,
                 std::int64_t records)
    {
        bool pending = true;
        {
            std::lock_guard lock(mutex_);
            Channel& ch = channels_[name];
            if (!ch.counter) {
                ch.name = name;
                ch.counter = counter;
            }
            ch.frames.push_back({std::move(frame), records});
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
        file_access::Fd fd;
        struct Frames {
            std::vector<std::uint8_t> bytes;
            std::int64_t records = 1;
        };
        std::deque<Frames> frames;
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
        std::int64_t unstarted = 0;
        for (std::size_t i = ch.offset > 0 ? 1 : 0; i < ch.frames.size(); ++i)
            unstarted += ch.frames[i].records;
        ch.counter->take_back_unsent(unstarted);
        ch.frames.clear();
        ch.offset = 0;
        ch.fd.reset();
    }

    static void try_connect(Channel& ch, double now)
    {
        file_access::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            ch.retry_at = now + 0.05;
            return;
        }
        socklen_t len = 0;
        const sockaddr_un addr = abstract_address(ch.name, len);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            ch.fd = std::move(fd);
            // the token first: the reader then takes this connection's frames off the count
            std::vector<std::uint8_t> hello;
            queue_frame::append_hello(ch.counter->token(), hello);
            ch.frames.push_front({std::move(hello), 0});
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
            const auto& frame = ch.frames.front().bytes;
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
    keyed_hash::map<std::string, Channel> channels_;
    file_access::Fd wake_;
};

std::atomic<Feeder*> the_feeder{nullptr};

// Never destroyed: its thread runs until the process ends.
Feeder& feeder()
{
    static auto* f = the_feeder = new Feeder;
    return *f;
}

constexpr std::size_t read_chunk = 1 << 16;
// Longest a new writer's first record waits while the connected writers keep
// the reader busy, seconds.
constexpr double accept_interval = 0.01;

}  // namespace

namespace detail {

std::shared_ptr<Counter> Counter::create(std::uint64_t longest_record)
{
    file_access::Fd fd(::memfd_create("ostrela-queue-count", MFD_CLOEXEC));
    if (fd.get() < 0)
        throw_errno("creating a queue counter");
    if (::ftruncate(fd.get(), sizeof(Shared)) != 0)
        throw_errno("sizing a queue counter");
    auto counter = std::make_shared<Counter>(std::move(fd));
    counter->shared_->longest_record = std::min(longest_record, queue_frame::max_body);
    // writing the token commits the page now
    queue_frame::Token& token = counter->shared_->token;
    for (std::size_t got = 0; got < token.size();) {
        const ssize_t n = ::getrandom(token.data() + got, token.size() - got, 0);
        if (n < 0 && errno != EINTR)
            throw_errno("making a queue token");
        got += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    return counter;
}

Counter::Counter(file_access::Fd fd) : fd_(std::move(fd))
{
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (p == MAP_FAILED)
        throw_errno("mapping a queue counter");
    shared_ = static_cast<Shared*>(p);
}

Counter::~Counter()
{
    ::munmap(shared_, sizeof(Shared));
}

std::span<std::uint8_t> FrameBody::room(std::size_t more)
{
    FrameStorage& s = storage_;
    const std::size_t need = std::min(size_, got_ + more);
    if (need > s.capacity) {
        // a short body is taken whole; doubling keeps a long one's copies near its length
        const std::size_t grown = size_ <= read_chunk ? size_ : std::min(size_, std::max(need, 2 * s.capacity));
        auto* p = static_cast<std::uint8_t*>(std::realloc(s.data.get(), grown));
        if (!p)
            throw std::bad_alloc();
        (void)s.data.release();  // realloc took it
        s.data.reset(p);
        s.capacity = grown;
    }
    return {s.data.get() + got_, std::min(s.capacity, size_) - got_};
}

void QueueCore::accept_all()
{
    for (;;) {
        file_access::Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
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
            if (c.begin == c.end)
                return true;
            // its writer counted this frame before sending its first byte
            if (c.counting && !c.share)
                c.share = Share(*counter);
            if (c.end - c.begin < queue_frame::header)
                return true;
            const std::uint64_t length = queue_frame::read_length(c.buffer.data() + c.begin);
            if (!c.counting) {
                if (length == queue_frame::hello_mark && c.end - c.begin < queue_frame::hello_size)
                    return true;
                if (length != queue_frame::hello_mark ||
                    queue_frame::read_token(c.buffer.data() + c.begin + queue_frame::header) != counter->token()) {
                    debug::debug_print("Queue " + name + ": a writer without the queue's token is closed unread");
                    return false;
                }
                c.begin += queue_frame::hello_size;
                c.counting = true;
                continue;
            }
            if (length > counter->longest_record()) {
                // a hello after the first frame too
                if (length != queue_frame::hello_mark)
                    debug::debug_print("Queue " + name + ": a record of " + std::to_string(length) +
                                       " bytes, longer than any the queue carries, closes its writer's "
                                       "connection unread");
                return false;
            }
            c.begin += queue_frame::header;
            // a long frame starts in the storage of the last one, whose pages are in use already
            c.body = FrameBody(static_cast<std::size_t>(length),
                               length > read_chunk ? std::exchange(spare, {}) : FrameStorage{});
            c.in_body = true;
        }
        const std::size_t take = std::min(c.end - c.begin, c.body.left());
        if (take > 0) {
            std::memcpy(c.body.room(take).data(), c.buffer.data() + c.begin, take);
            c.body.took(take);
        }
        c.begin += take;
        if (!c.body.whole())
            return true;
        FrameBody body = std::move(c.body);
        c.in_body = false;
        if (body.size() > read_chunk)
            gives_back_due = 2;
        Share share = std::move(c.share);  // a frame that cannot be read leaves the count with it
        try {
            ready.push_back({queue_frame::decode(body.bytes()), std::move(share)});
            if (body.size() > read_chunk) {
                FrameStorage done = std::move(body).storage();
                if (done.capacity > spare.capacity && done.capacity <= max_spare)
                    spare = std::move(done);
            }
        } catch (const std::exception& e) {
            debug::debug_print("Queue " + name + ": a record that cannot be read (" + e.what() +
                               ") is dropped and its writer's connection closed");
            return false;
        }
        completed = true;
    }
}

// A connection that ends takes the share of the frame it left unfinished
// with it (Connection::share).
bool QueueCore::read_some(Connection& c)
{
    bool completed = false;
    for (;;) {
        if (!parse(c, completed))
            return false;
        if (completed)
            return true;  // one read per writer and pass, so no writer starves the others
        if (c.begin == c.end)
            c.begin = c.end = 0;
        ssize_t n;
        const bool direct = c.in_body && c.begin == c.end && c.body.left() >= read_chunk;
        if (direct) {
            // large frames go straight into their buffer, which grows as they come
            const std::span<std::uint8_t> room = c.body.room(read_chunk);
            n = ::recv(c.fd.get(), room.data(), room.size(), MSG_DONTWAIT);
        } else {
            if (c.begin > 0 && c.buffer.size() - c.end < queue_frame::hello_size) {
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
        if (n <= 0)
            return false;  // writer gone; a frame it left half-sent is dropped with it
        if (direct)
            c.body.took(static_cast<std::size_t>(n));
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

bool QueueCore::record_ready()
{
    if (ready.empty() && counter->load() > 0)
        pump();
    return !ready.empty();
}

bool QueueCore::receiving() const
{
    return std::any_of(connections.begin(), connections.end(),
                       [](const Connection& c) { return c.in_body || c.begin != c.end; });
}

}  // namespace detail

void Queue::put(const Record& record)
{
    if (!core_)
        throw std::logic_error("put on an empty queue handle");
    put_all(std::span(&record, 1));
}

void Queue::put_all(std::span<const Record> records)
{
    if (!core_)
        throw std::logic_error("put on an empty queue handle");
    if (records.empty())
        return;
    std::vector<std::uint8_t> frames;
    const std::uint64_t longest = core_->counter->longest_record();
    for (const Record& r : records) {
        const std::size_t before = frames.size();
        queue_frame::append(r, frames);
        if (frames.size() - before - queue_frame::header > longest)
            throw std::length_error("a record of " + std::to_string(frames.size() - before - queue_frame::header) +
                                    " bytes is longer than queue " + core_->name + " carries");
    }
    Feeder& f = feeder();  // may fail (no thread can start): before the records are counted
    const auto n = static_cast<std::int64_t>(records.size());
    core_->counter->count_put(n);
    f.enqueue(core_->name, core_->counter, std::move(frames), n);
}

std::optional<Record> Queue::get(double timeout_s)
{
    return get(timeout_s, {});
}

std::optional<Record> Queue::get(double timeout_s, std::span<const int> wake)
{
    if (!core_)
        throw std::logic_error("get on an empty queue handle");
    auto& q = *core_;
    std::lock_guard lock(q.read_mutex);
    const double deadline = monotonic_now() + std::max(0.0, timeout_s);
    std::vector<pollfd> fds;
    bool asked = false;
    bool woken = false;
    bool readable = false;  // the last poll saw a descriptor ready
    bool gave_back = false;
    for (;;) {
        // Every record put is counted before it is sent: while the count
        // says none is on its way, a read would only fail, so the reader
        // goes straight to its poll (or, without time to wait, returns).
        if (q.ready.empty() && (readable || q.counter->load() > 0) && q.pump())
            asked = true;
        if (!q.ready.empty()) {
            QueueCore::Ready taken = std::move(q.ready.front());
            q.ready.pop_front();
            return std::move(taken.record);  // letting go of its share takes it off the count
        }
        if (q.gives_back_due > 0 && !gave_back && !q.receiving()) {
            --q.gives_back_due;
            gave_back = true;
            q.give_back();
        }
        // a record that came with the wake-up is taken first (a worker's last answer)
        if (woken)
            return std::nullopt;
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
        for (const int fd : wake)
            fds.push_back({fd, POLLIN, 0});
        const int polled = ::poll(fds.data(), fds.size(), poll_ms(remaining));
        readable = polled > 0;
        if (polled >= 0 && !(fds[0].revents & POLLIN))
            q.accepted_at = monotonic_now();  // the poll asked the listener: no accept due for a while
        if (polled > 0) {
            if (fds[0].revents & POLLIN)
                q.listener_readable = true;
            if (std::any_of(fds.end() - static_cast<std::ptrdiff_t>(wake.size()), fds.end(),
                            [](const pollfd& p) { return p.revents != 0; }))
                woken = q.listener_readable = true;
        }
    }
}

Record Queue::get()
{
    for (;;)
        if (auto record = get(3600.0))
            return std::move(*record);
}

bool Queue::record_ready()
{
    if (!core_)
        throw std::logic_error("record_ready on an empty queue handle");
    std::lock_guard lock(core_->read_mutex);
    return core_->record_ready();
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

Queue Context::make_queue(std::uint64_t longest_record)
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
    core->counter = Counter::create(longest_record);
    return QueueAccess::make(std::move(core));
}

}  // namespace process_context
