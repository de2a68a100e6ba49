// Process priority levels, termination requests, and the memory and CPU
// figures of the machine and its processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace osapi_process {

// Program-wide priority levels (index into the platform's table).
constexpr int PRIO_IDLE = 0;
constexpr int PRIO_BELOW_NORMAL = 1;
constexpr int PRIO_NORMAL = 2;
constexpr int PRIO_ABOVE_NORMAL = 3;
constexpr int PRIO_HIGH = 4;
constexpr int PRIO_REALTIME = 5;

// Sets the priority of the calling process (all its threads). Throws
// std::out_of_range for a level outside 0..5 and std::system_error when the
// system refuses, except that a refused raise (lower nice value) is tolerated.
// On Linux nice is per thread: call it before starting threads.
void set_priority(int prio);

// ---- termination requests ------------------------------------------------------
// SIGINT (Ctrl+C) and SIGTERM (kill, logout, shut-down) are requests to end:
// once caught, they no longer end the process at once; its owner ends it in
// order (cancels, saves, closes). Workers start with the default handling.

// Catches SIGINT and SIGTERM from now on (again after release). Thread-safe.
void catch_termination_requests();
// Gives SIGINT and SIGTERM the handling they had before the catch back;
// requests already caught stay noted.
void release_termination_requests();
// The signal of the first request caught, 0 while none came.
int termination_request();
// Whether `signal` came as a request while they are caught: caught, or
// pending for the process (sent to its process group, a worker ended by
// it already, and not yet handled).
bool termination_requested_by(int signal);
// A descriptor that is readable once a request has come (for poll or a
// socket notifier; it stays readable); -1 before the first catch.
int termination_request_fd();
// Waits up to `seconds` for a request; answers whether one has come.
bool wait_for_termination_request(double seconds);
// Ends the process with `status` (std::_Exit) unless it has ended
// `seconds` after this call: the deadline of an orderly end.
void exit_after(double seconds, int status);

// ---- memory figures --------------------------------------------------------------

// A figure of the machine's memory record in bytes, by its /proc/meminfo name
// ("MemAvailable:", "MemFree:", "MemTotal:"); none when the system gives none.
std::optional<std::int64_t> meminfo_bytes(std::string_view key);

// User plus system CPU seconds a process of this machine has used so far
// (its threads', not its children's); 0 when it cannot be read (ended, or
// the system keeps no such record).
double cpu_seconds_of(std::int64_t pid);

// Resident size and peak resident size (VmHWM) of a process, bytes; none
// once it is gone.
struct ProcessMemory {
    std::int64_t rss = 0;
    std::int64_t peak = 0;
};
std::optional<ProcessMemory> process_memory(std::int64_t pid);

// The machine's CPU seconds in all and idle, from the first line of /proc/stat.
std::pair<double, double> machine_cpu_seconds();

}  // namespace osapi_process
