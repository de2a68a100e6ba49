#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace temporary_files {

namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr int kAttempts = 100;

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the descriptor is still the file at `path` (not one a sweep took
// away between its creation and its lock).
bool is_at(int fd, const fs::path& path)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Takes the file or folder away when it is this user's and nobody holds its
// lock; the lock is held while it goes, so no writer can take it meanwhile.
bool remove_if_unheld(const fs::path& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && is_at(fd, path)) {
        std::error_code ec;
        removed = folder ? fs::remove_all(path, ec) > 0 : ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

fs::path temp_base()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : base;
}

} // namespace

bool is_temporary_name(std::string_view name, std::string_view target_name)
{
    if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
        return false;
    std::string_view inner = name.substr(1, name.size() - 1 - kSuffix.size());
    for (int field = 0; field < 2; ++field) {  // the serial, then the process id
        const std::size_t dot = inner.rfind('.');
        if (dot == std::string_view::npos || !all_digits(inner.substr(dot + 1)))
            return false;
        inner = inner.substr(0, dot);
    }
    return !inner.empty() && (target_name.empty() || inner == target_name);
}

namespace {

// Whether the file of this user at `path` was last written before `before`.
bool written_before(const fs::path& path, fs::file_time_type before)
{
    struct stat st {};
    std::error_code ec;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const auto written = fs::last_write_time(path, ec);
    return !ec && written < before;
}

int remove_stale_in(const fs::path& folder, std::string_view target_name, const Unlocked* earlier)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_temporary_name(name, target_name)) {
            removed += remove_if_unheld(it->path(), false);
        } else if (earlier && earlier->named && earlier->named(name) && written_before(it->path(), earlier->before)) {
            removed += ::unlink(it->path().c_str()) == 0;
        }
    }
    return removed;
}

} // namespace

int remove_stale(const fs::path& folder, std::string_view target_name)
{
    return remove_stale_in(folder, target_name, nullptr);
}

int remove_stale_below(const fs::path& folder, const Unlocked& earlier)
{
    int removed = remove_stale_in(folder, {}, &earlier);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            removed += remove_stale_in(it->path(), {}, &earlier);
    return removed;
}

Created create_beside(const fs::path& target, unsigned mode)
{
    static std::atomic<unsigned long long> serial{0};
    const fs::path folder = target.parent_path();
    const std::string name = target.filename().string();
    remove_stale(folder, name);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Created made;
        made.path = folder / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) +
                              std::string(kSuffix));
        made.fd = ::open(made.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         static_cast<mode_t>(mode));
        if (made.fd < 0) {
            if (errno == EEXIST)
                continue;
            fail(errno, "cannot create a temporary file for", target);
        }
        if (::flock(made.fd, LOCK_EX | LOCK_NB) == 0 && is_at(made.fd, made.path))
            return made;
        ::close(made.fd);
    }
    fail(EEXIST, "cannot create a temporary file for", target);
}

Folder::Folder(std::string_view prefix)
{
    const fs::path base = temp_base();
    for (int attempt = 0; attempt < kAttempts && fd_ < 0; ++attempt) {
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            fail(errno, "cannot create a folder in", base);
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && is_at(fd, pattern)) {
            path_ = pattern;
            fd_ = fd;
        } else if (fd >= 0) {
            ::close(fd);  // a sweep is taking it away
        } else {
            ::rmdir(pattern.c_str());
        }
    }
    if (fd_ < 0)
        fail(EEXIST, "cannot create a folder in", base);
}

Folder::~Folder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
    ::close(fd_);
}

int remove_stale_folders(std::string_view prefix)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.size() > prefix.size() && remove_if_unheld(it->path(), true))
            ++removed;
    }
    return removed;
}

} // namespace temporary_files
