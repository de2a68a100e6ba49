#include "base/debug.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace debug {
namespace {

struct Flags {
    bool in_debugger;
    bool in_debug_mode;
};

Flags from_environment()
{
    return {std::getenv(developer_run_marker) != nullptr, std::getenv("OSTRELADEBUG") != nullptr};
}

// Decided once per process from the environment it started with; presence
// counts, even with an empty value.
Flags& flags()
{
    static Flags f = from_environment();
    return f;
}

// Reads the environment during static initialisation, before main can change it.
[[maybe_unused]] const Flags& early_flags = flags();

} // namespace

void take_start_environment() { flags() = from_environment(); }

bool in_debugger() { return flags().in_debugger; }
bool in_debug_mode() { return flags().in_debug_mode; }
bool enable_debug_output() { return flags().in_debugger || flags().in_debug_mode; }

void debug_print(std::string_view message)
{
    if (!enable_debug_output())
        return;
    // One write per line, so lines of several threads do not interleave.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

namespace {
std::atomic<int> console_error_fd{STDERR_FILENO};
std::atomic<int> console_output_fd{STDOUT_FILENO};
}

void keep_console_error(int fd) { console_error_fd = fd; }
void keep_console_output(int fd) { console_output_fd = fd; }

void console_output(std::string_view text)
{
    const int fd = console_output_fd;
    if (fd >= 0)
        write_all(fd, text);
}

void write_all(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void console_error(std::string_view line)
{
    const int fd = console_error_fd;
    if (fd < 0)
        return;
    std::string text(line);
    text.push_back('\n');
    write_all(fd, text);
}

} // namespace debug
