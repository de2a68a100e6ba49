#include "os/osapi_process.h"

#include <array>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#endif

namespace osapi_process {

namespace {

void check_level(int prio)
{
    if (prio < PRIO_IDLE || prio > PRIO_REALTIME)
        throw std::out_of_range("priority level must lie in 0..5, got " + std::to_string(prio));
}

#if !defined(_WIN32)
constexpr std::array<int, 6> nice_values = {12, 4, 0, 0, 0, 0};

// A lower nice value than now needs rights we may not have; that refusal is
// tolerated, anything else is an error.
void set_nice(int which_id, int nice)
{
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
        set_nice(std::stoi(task.path().filename().string()), nice_values[prio]);
        any = true;
    }
    if (!any)
        set_nice(0, nice_values[prio]);
#elif defined(__APPLE__)
    set_nice(0, nice_values[prio]);
#else
    throw std::runtime_error("no process priority table for this platform");
#endif
}

}  // namespace osapi_process
