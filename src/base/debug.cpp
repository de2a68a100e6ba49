#include "base/debug.h"

#include "base/file_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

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
        file_access::write_all(fd, text);
}

void console_error(std::string_view line)
{
    const int fd = console_error_fd;
    if (fd < 0)
        return;
    std::string text(line);
    text.push_back('\n');
    file_access::write_all(fd, text);
}

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// The folder `name` in the folder `dir`, opened without following a link
// and refused when it is not this user's. What the name holds is opened
// first as it is (O_PATH: no link followed, never waiting on a FIFO) and
// judged on that descriptor.
file_access::Fd open_own_folder(int dir, const std::string& name, const fs::path& shown)
{
    const file_access::Fd at(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0)
        fail(errno, "cannot open the log folder", shown);
    if (S_ISLNK(st.st_mode))
        throw std::system_error(ELOOP, std::generic_category(), shown.string() + " is a link, not a folder");
    if (!S_ISDIR(st.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(),
                                shown.string() + " is " +
                                    std::string(file_access::kind_name(file_access::kind_of(st.st_mode))) +
                                    ", not a folder");
    if (st.st_uid != ::geteuid())
        fail(EPERM, "another user's log folder:", shown);
    file_access::Fd fd(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        fail(errno, "cannot open the log folder", shown);
    return fd;
}

// "yyyymmdd-HHMMSS-<digits>", and a "-<n>" after it where two starts met.
bool is_set_name(const std::string& name)
{
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to <= name.size() && from < to &&
               std::all_of(name.begin() + static_cast<long>(from), name.begin() + static_cast<long>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(0, 8) || name.size() < 17 || name[8] != '-' || !digits(9, 15) || name[15] != '-')
        return false;
    const std::size_t dash = name.find('-', 16);
    return dash == std::string::npos ? digits(16, name.size())
                                     : digits(16, dash) && digits(dash + 1, name.size());
}

// Removes the set `name` in the folder `dir` with its files, unless an
// instance still holds it.
void remove_unheld_set(int dir, const std::string& name)
{
    const file_access::Fd set(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!set || ::fstat(set.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        ::flock(set.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    for (const std::string& file : file_access::names_in(set.get()))
        ::unlinkat(set.get(), file.c_str(), 0);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

} // namespace

LogSet::LogSet(const fs::path& logs, std::size_t keep)
{
    if (::mkdir(logs.c_str(), 0700) != 0 && errno != EEXIST)
        fail(errno, "cannot create the log folder", logs);
    const file_access::Fd dir = open_own_folder(AT_FDCWD, logs.string(), logs);
    struct stat st {};
    if (::fstat(dir.get(), &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(dir.get(), 0700);

    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = std::string(stamp) + "-" + std::to_string(::getpid());
    std::string name = base;
    for (int n = 1; ::mkdirat(dir.get(), name.c_str(), 0700) != 0; ++n) {
        if (errno != EEXIST || n > 100)
            fail(errno, "cannot create a log folder in", logs);
        name = base + "-" + std::to_string(n);
    }
    path_ = logs / name;
    folder_ = open_own_folder(dir.get(), name, path_);
    if (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0)
        fail(errno, "cannot lock the log folder", path_);

    std::vector<std::string> sets;
    for (std::string& found : file_access::names_in(dir.get()))
        if (is_set_name(found))
            sets.push_back(std::move(found));
    if (sets.size() <= keep)
        return;
    // names begin with their start's time: the newest sort last
    std::sort(sets.begin(), sets.end(), std::greater<>());
    for (std::size_t i = keep; i < sets.size(); ++i)
        if (sets[i] != name)
            remove_unheld_set(dir.get(), sets[i]);
}

file_access::Fd LogSet::create(const std::string& name) const
{
    file_access::Fd fd(::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        fail(errno, "cannot create", path_ / name);
    return fd;
}

} // namespace debug
