#include "base/temporary_files.h"

#include "base/helpers_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace temporary_files {

namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr int kAttempts = 100;

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the descriptor is still the file `name` in the folder `dir` (not
// one a sweep took away between its creation and its lock).
bool is_at(int fd, int dir, const fs::path& name)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool is_at(int fd, const fs::path& path) { return is_at(fd, AT_FDCWD, path); }

enum class Found { removed, held, other };

// Takes the file `name` in the folder `dir` (or the folder at the path
// `name`) away when it is this user's and nobody holds its lock; the lock is
// held while it goes, so no writer can take it meanwhile. A file a running
// writer holds is `held`; one that is not this user's, not of the kind, a
// link or already gone is `other`.
Found remove_if_unheld(int dir, const fs::path& name, bool folder)
{
    const file_access::Fd fd(::openat(dir, name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        !(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
        return Found::other;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Found::held : Found::other;
    if (!is_at(fd.get(), dir, name))
        return Found::other;
    std::error_code ec;
    const bool gone = folder ? fs::remove_all(name, ec) > 0 : ::unlinkat(dir, name.c_str(), 0) == 0;
    return gone ? Found::removed : Found::other;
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

namespace {

// ".<target name>.<pid>.<serial>.tmp"; where that would pass the longest
// file name, the target's name is cut (on a character's boundary) so that it
// does not.
std::string temporary_name(std::string_view target_name, std::string_view pid, std::string_view serial)
{
    std::string tail = ".";
    tail.append(pid).append(".").append(serial).append(kSuffix);
    std::string name = ".";
    if (1 + target_name.size() + tail.size() > NAME_MAX)
        target_name = helpers::utf8_prefix(target_name, NAME_MAX - std::min<std::size_t>(NAME_MAX, 1 + tail.size()));
    return name.append(target_name).append(tail);
}

} // namespace

bool is_temporary_name(std::string_view name, std::string_view target_name)
{
    if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
        return false;
    std::string_view inner = name.substr(1, name.size() - 1 - kSuffix.size());
    std::string_view fields[2];  // the serial, then the process id
    for (std::string_view& field : fields) {
        const std::size_t dot = inner.rfind('.');
        if (dot == std::string_view::npos || !all_digits(inner.substr(dot + 1)))
            return false;
        field = inner.substr(dot + 1);
        inner = inner.substr(0, dot);
    }
    if (inner.empty())
        return false;
    // a long target's name is cut in its temporaries
    return target_name.empty() || inner == target_name ||
           (target_name.starts_with(inner) && name == temporary_name(target_name, fields[1], fields[0]));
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

} // namespace

std::vector<std::string> names_in(int dir)
{
    std::vector<std::string> names;
    file_access::Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!listing)
        return names;
    fd.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

namespace {

// The sweep of the folder open at `dir` (at `folder`, for earlier versions'
// names, which are judged by path).
Swept sweep(int dir, const fs::path& folder, std::string_view target_name, const Unlocked* earlier)
{
    Swept swept;
    for (const std::string& name : names_in(dir)) {
        if (is_temporary_name(name, target_name)) {
            const Found found = remove_if_unheld(dir, name, false);
            swept.removed += found == Found::removed;
            swept.held += found == Found::held;
        } else if (earlier && earlier->named && earlier->named(name) &&
                   written_before(folder / name, earlier->before)) {
            swept.removed += ::unlinkat(dir, name.c_str(), 0) == 0;
        }
    }
    return swept;
}

int remove_stale_in(const fs::path& folder, std::string_view target_name, const Unlocked* earlier)
{
    const fs::path path = folder.empty() ? fs::path(".") : folder;
    const file_access::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir ? sweep(dir.get(), path, target_name, earlier).removed : 0;
}

} // namespace

int remove_stale(const fs::path& folder, std::string_view target_name)
{
    return remove_stale_in(folder, target_name, nullptr);
}

Swept remove_stale_at(int folder_fd)
{
    return sweep(folder_fd, {}, {}, nullptr);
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
    // a target no file system takes is refused before a file is made for it
    if (name.size() > NAME_MAX)
        fail(ENAMETOOLONG, "cannot create", target);
    remove_stale(folder, name);
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Created made;
        made.path = folder / temporary_name(name, pid, std::to_string(serial++));
        made.fd.reset(::open(made.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                             static_cast<mode_t>(mode)));
        if (!made.fd) {
            if (errno == EEXIST)
                continue;
            fail(errno, "cannot create a temporary file for", target);
        }
        if (::flock(made.fd.get(), LOCK_EX | LOCK_NB) == 0 && is_at(made.fd.get(), made.path))
            return made;
    }
    fail(EEXIST, "cannot create a temporary file for", target);
}

Folder::Folder(std::string_view prefix)
{
    const fs::path base = temp_base();
    for (int attempt = 0; attempt < kAttempts && !fd_; ++attempt) {
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            fail(errno, "cannot create a folder in", base);
        file_access::Fd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && is_at(fd.get(), pattern)) {
            path_ = pattern;
            fd_ = std::move(fd);
        } else if (!fd) {
            ::rmdir(pattern.c_str());
        }  // else a sweep is taking it away
    }
    if (!fd_)
        fail(EEXIST, "cannot create a folder in", base);
}

Folder::~Folder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int remove_stale_folders(std::string_view prefix)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.size() > prefix.size() &&
            remove_if_unheld(AT_FDCWD, it->path(), true) == Found::removed)
            ++removed;
    }
    return removed;
}

} // namespace temporary_files
