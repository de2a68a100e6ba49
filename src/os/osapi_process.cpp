/*
 * Sets the process priority, turns SIGINT and SIGTERM into a request that can be polled or waited
 * for, and reads CPU and memory figures from /proc. The signal handler notes the first signal and
 * writes a byte to a pipe, which wakes the wait function and outside pollers. A mutex guards
 * installing and restoring the handlers; the handler itself takes no lock. On Windows the request
 * functions catch nothing and report no request.
 */
#include "os/osapi_process.h"

#include "base/file_access.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <mutex>
#endif

namespace osapi_process {

namespace {

// far above any record of /proc this reads
constexpr std::uint64_t kProcLimit = 1 << 20;

// Must run before a level is used as an index, because the priority tables have exactly six
// entries and are read unchecked.
void check_level(int prio)
{
    if (prio < PRIO_IDLE || prio > PRIO_REALTIME)
        throw std::out_of_range("priority level must lie in 0..5, got " + std::to_string(prio));
}

#if !defined(_WIN32)
// Indexed by level: 0 gives 12, 1 gives 4, and normal and everything above it share 0.
constexpr std::array<int, 6> nice_values = {12, 4, 0, 0, 0, 0};

// A lower nice value than now needs rights we may not have; that refusal is
// tolerated, anything else is an error.
void set_nice(int which_id, int nice)
{
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from a
    // result.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(which_id));
    if (current == -1 && errno != 0) {
        if (errno == ESRCH)
            return;  // a thread that has just ended
        throw std::system_error(errno, std::generic_category(), "reading the priority");
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(which_id), nice) == 0)
        return;
    const int err = errno;
    // Refused going from 12 to 4, this returns quietly; refused going from 0 to 12, it throws.
    if ((err == EACCES || err == EPERM) && nice < current)
        return;
    if (err == ESRCH)
        return;
    throw std::system_error(err, std::generic_category(), "setting the priority");
}
#endif

}  // namespace

void set_priority(int prio)
{
    check_level(prio);
#if defined(_WIN32)
    constexpr std::array<DWORD, 6> classes = {IDLE_PRIORITY_CLASS,         BELOW_NORMAL_PRIORITY_CLASS,
                                              NORMAL_PRIORITY_CLASS,       ABOVE_NORMAL_PRIORITY_CLASS,
                                              HIGH_PRIORITY_CLASS,         REALTIME_PRIORITY_CLASS};
    if (!SetPriorityClass(GetCurrentProcess(), classes[prio]))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "setting the priority");
#elif defined(__linux__)
    // nice belongs to each thread on Linux: set it on all of them
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        // Each entry's name is a thread id.
        set_nice(std::stoi(task.path().filename().string()), nice_values[prio]);
        any = true;
    }
    // With an unreadable task folder the loop body never runs; id 0 then stands for the caller.
    if (!any)
        set_nice(0, nice_values[prio]);
#elif defined(__APPLE__)
    set_nice(0, nice_values[prio]);
#else
    throw std::runtime_error("no process priority table for this platform");
#endif
}

#if !defined(_WIN32)
namespace {

// Never reset, so a request stays noted after release and a later signal does not replace it.
volatile std::sig_atomic_t first_request = 0;
int request_pipe[2] = {-1, -1};  // written by the handler, never drained: readable once a request came
std::mutex request_mutex;
// While true, a repeated catch leaves before_int and before_term alone; otherwise they would be
// overwritten with this module's own handler and release could not restore the earlier handling.
bool caught = false;
struct sigaction before_int {}, before_term {};  // the handling the process had before the catch

// Runs in the middle of arbitrary code, so it calls only the async-signal-safe write and puts
// errno back for whatever it interrupted.
void on_termination_request(int signal)
{
    const int saved = errno;
    if (first_request == 0)
        first_request = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(request_pipe[1], &byte, 1);  // a full pipe is readable anyway
    errno = saved;
}

}  // namespace

void catch_termination_requests()
{
    std::lock_guard lock(request_mutex);
    // Made once, before the handlers are installed, so the handler always has a descriptor to
    // write to. Non-blocking mode keeps a full pipe from stalling it.
    if (request_pipe[0] < 0 && ::pipe2(request_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "making the termination request pipe");
    struct sigaction action {};
    action.sa_handler = &on_termination_request;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    // Also when started with them ignored (a background job of a script):
    // a request sent on purpose then still ends the run in order.
    ::sigaction(SIGINT, &action, caught ? nullptr : &before_int);
    ::sigaction(SIGTERM, &action, caught ? nullptr : &before_term);
    caught = true;
}

void release_termination_requests()
{
    std::lock_guard lock(request_mutex);
    if (!caught)
        return;
    ::sigaction(SIGINT, &before_int, nullptr);
    ::sigaction(SIGTERM, &before_term, nullptr);
    caught = false;
}

int termination_request() { return first_request; }

bool termination_requested_by(int signal)
{
    if (signal != SIGINT && signal != SIGTERM)
        return false;
    if (first_request == signal)
        return true;
    std::lock_guard lock(request_mutex);
    sigset_t pending;
    return caught && ::sigpending(&pending) == 0 && ::sigismember(&pending, signal) == 1;
}

int termination_request_fd() { return request_pipe[0]; }

bool wait_for_termination_request(double seconds)
{
    if (first_request != 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return first_request != 0;
        // Before the first catch there is no pipe to poll, so the remaining time is slept and the
        // loop then ends at the deadline check.
        if (request_pipe[0] < 0) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
            continue;
        }
        pollfd p{request_pipe[0], POLLIN, 0};
        // Rounded up, so 0.3 ms left waits 1 ms; rounding down would give a zero timeout and spin
        // until the deadline. A timeout or an unrelated signal goes round again with the time that
        // is left.
        const int n = ::poll(&p, 1, static_cast<int>(std::ceil(left)));
        if (n > 0 || first_request != 0)
            return first_request != 0;
    }
}

void exit_after(double seconds, int status)
{
    // The thread is detached, so it disappears if the process ends first. _Exit runs no
    // destructors or atexit handlers, so a stuck one cannot delay the end.
    std::thread([seconds, status] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        std::_Exit(status);
    }).detach();
}
#else
void catch_termination_requests() {}
void release_termination_requests() {}
int termination_request() { return 0; }
bool termination_requested_by(int) { return false; }
int termination_request_fd() { return -1; }
bool wait_for_termination_request(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return false;
}
void exit_after(double seconds, int status)
{
    std::thread([seconds, status] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        std::_Exit(status);
    }).detach();
}
#endif

double cpu_seconds_of(std::int64_t pid)
{
#ifdef _WIN32
    (void)pid;
    return 0.0;
#else
    const std::string line = file_access::read_system_file("/proc/" + std::to_string(pid) + "/stat", kProcLimit);
    // The name may itself contain spaces and parentheses, so the last ')' marks its end. For "7
    // (a) b) S 1" the remainder starts at "S".
    if (line.rfind(')') == std::string::npos || line.rfind(')') + 2 > line.size())
        return 0.0;
    // after the name in parentheses: state, then utime and stime as fields 12 and 13
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return 0.0;
    // Both figures are in clock ticks: 150 and 50 at 100 ticks per second give 2.0 seconds.
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
#endif
}

std::optional<ProcessMemory> process_memory(std::int64_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    std::istringstream in(file_access::read_system_file("/proc/" + std::to_string(pid) + "/status", kProcLimit));
    if (in.view().empty())
        return std::nullopt;
    ProcessMemory memory;
    for (std::string line; std::getline(in, line);) {
        long long kb = 0;
        char key[32] = {};
        // The width 31 leaves room for the terminator in key. Lines whose second word is no
        // number, such as the process name, are usually skipped here.
        if (std::sscanf(line.c_str(), "%31s %lld", key, &kb) != 2)
            continue;
        if (std::string_view(key) == "VmRSS:")
            memory.rss = kb * 1024;
        else if (std::string_view(key) == "VmHWM:")
            memory.peak = kb * 1024;
    }
    // A record without these two lines still gives a result, with zeros.
    return memory;
}

std::pair<double, double> machine_cpu_seconds()
{
#ifdef _WIN32
    return {0.0, 0.0};
#else
    std::istringstream in(file_access::read_system_file("/proc/stat", kProcLimit));
    std::string cpu;
    in >> cpu;
    double total = 0, idle = 0, value = 0;
    // Adds up to ten columns, stopping early if the line has fewer; index 3 is idle time. "cpu 100
    // 0 50 850" at 100 ticks per second gives {10.0, 8.5}.
    for (int i = 0; i < 10 && in >> value; ++i) {
        total += value;
        if (i == 3)
            idle = value;
    }
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {total / tick, idle / tick};
#endif
}

std::optional<std::int64_t> meminfo_bytes(std::string_view key)
{
    std::istringstream in(file_access::read_system_file("/proc/meminfo", kProcLimit));
    std::string name;
    long long kb = 0;
    std::string unit;
    while (in >> name >> kb) {
        // Takes the rest of the line rather than one word, because some lines have no unit and a
        // word read would swallow the next line's name.
        std::getline(in, unit);
        // The whole name must match, colon included. A line "MemFree: 2 kB" gives 2048.
        if (name == key)
            return static_cast<std::int64_t>(kb) * 1024;
    }
    return std::nullopt;
}

}  // namespace osapi_process
