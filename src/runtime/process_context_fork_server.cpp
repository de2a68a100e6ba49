#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"

#include "base/debug.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>

extern char** environ;

namespace process_context {

using namespace detail;

namespace {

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

constexpr std::int32_t program_gone = INT32_MIN;

// Forks the worker of one request; its pid, minus errno, 0 for nothing to
// do, or program_gone once the program has closed its end.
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
        return program_gone;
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

}  // namespace

namespace detail {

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
    file_access::Fd ended(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
    if (ended.get() < 0)
        ::_exit(1);
    std::vector<char> buffer(sizeof(ForkRequest) + fork_request_max);
    std::set<pid_t> workers;  // forked and not yet reaped
    const auto reap = [&] {
        signalfd_siginfo info;
        while (::read(ended.get(), &info, sizeof info) > 0) {
        }
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            workers.erase(pid);
            send_note(sock, {note_ended, pid, status});
        }
    };
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {ended.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            ::_exit(1);
        if (fds[1].revents & POLLIN)
            reap();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const std::int32_t answer = serve_request(sock, buffer);
            if (answer == program_gone)
                break;
            if (answer > 0)
                workers.insert(answer);
            if (answer != 0)
                send_note(sock, {note_started, answer, 0});
        }
    }
    // The program has closed its end: the workers it left running end now,
    // and are reaped so that their time counts in the program's; the
    // program's own deadline covers a worker that does not go in time.
    for (const pid_t pid : workers)
        ::kill(pid, SIGKILL);
    const double deadline = monotonic_now() + server_reap_s;
    while (!workers.empty()) {
        reap();
        const double remaining = deadline - monotonic_now();
        if (workers.empty() || remaining <= 0)
            break;
        pollfd p{ended.get(), POLLIN, 0};
        ::poll(&p, 1, poll_ms(remaining));
    }
    ::_exit(0);
}

}  // namespace detail

namespace {

// The program's side. Requests go out from the spawner thread; the socket
// is written and read under `mutex`, notes taken by whichever thread looks
// for them (a start drains them while it waits for its answer, so a server
// blocked on a full socket goes on).
struct ServerLink {
    std::mutex mutex;
    int fd = -1;
    pid_t pid = -1;
    file_access::Fd pidfd;  // the server's, to wait for its end with a deadline
    pid_t owner = -1;     // the process whose server it is
    bool failed = false;  // could not be started, or went away: workers are spawned
    bool gone = false;    // went away: its workers died with it
    bool stopped = false; // stop_fork_server ran: no worker starts any more
    // The server answers requests in order; an answer to a request whose
    // start gave up waiting names a worker nobody holds.
    std::uint64_t requests = 0;
    std::uint64_t answers = 0;
    std::optional<std::int32_t> started;   // the answer to the request in flight
    std::map<pid_t, int> statuses;         // ended workers not yet asked for
    std::vector<pid_t> forgotten;          // workers whose handles were dropped
};

ServerLink& server()
{
    static auto* link = new ServerLink;
    return *link;
}

// Waits for the server to end, kills it after `deadline_s` (which is
// logged) and reaps it; never waits longer than the deadline and the kill's
// grace. `link.pid` is cleared. Called with `link.mutex` held.
void end_server(ServerLink& link, double deadline_s)
{
    const pid_t pid = std::exchange(link.pid, -1);
    file_access::Fd pidfd = std::move(link.pidfd);
    if (pid <= 0)
        return;
    if (wait_for_child(pid, pidfd.get(), deadline_s))
        return;
    debug::debug_print(fmt::format("runtime: the fork server did not end within {:g} s; killed", deadline_s));
    ::kill(pid, SIGKILL);
    if (!wait_for_child(pid, pidfd.get(), kill_grace_s))
        debug::debug_print(
            fmt::format("runtime: the fork server still runs {:g} s after its kill; left to the system", kill_grace_s));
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
            end_server(link, kill_grace_s);
            return;
        }
        if (note.what == note_started) {
            if (++link.answers == link.requests)
                link.started = note.pid;
            else if (note.pid > 0)
                link.forgotten.push_back(note.pid);  // its start gave up; it ends without its start message
        } else if (note.what == note_ended) {
            if (const auto it = std::find(link.forgotten.begin(), link.forgotten.end(), note.pid);
                it != link.forgotten.end())
                link.forgotten.erase(it);
            else
                link.statuses[note.pid] = note.value;
        }
    }
}

void take_server(ServerLink& link, int fd, pid_t pid)
{
    link.fd = fd;
    link.pid = pid;
    link.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    link.owner = ::getpid();
    link.failed = false;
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
    file_access::Fd ours(pair[0]);
    file_access::Fd theirs(pair[1]);
    if (theirs.get() == start_fd)
        theirs.reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, start_fd + 1));
    pid_t pid = -1;
    try {
        pid = spawn_process(exe, server_flag, theirs.get(), "the fork server");
    } catch (const std::system_error&) {
        return false;
    }
    take_server(link, ours.release(), pid);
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
    take_server(link, pair[0], pid);
}

}  // namespace

namespace detail {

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
        if (link.stopped)
            throw std::runtime_error("starting worker " + kind + ": the program is ending");
        if (!ensure_fork_server(link, exe))
            return -1;
    }
    file_access::Fd cwd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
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
        // the answers to requests before this one are taken first
        drain_notes(link);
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
        ++link.requests;
        link.started.reset();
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

}  // namespace detail

void stop_fork_server(double deadline_s)
{
    auto& link = server();
    std::lock_guard lock(link.mutex);
    link.stopped = true;
    // a forked copy of the program leaves its parent's server alone
    if (link.pid <= 0 || ::getpid() != link.owner)
        return;
    // Its end of the socket closed, the server kills and reaps the workers
    // it still has and ends; their statuses read as killed from now on.
    drain_notes(link);
    if (link.fd >= 0)
        ::close(link.fd);
    link.fd = -1;
    link.gone = link.failed = true;
    end_server(link, deadline_s);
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

}  // namespace process_context
