#include "base/temporary_files.h"

#include "base/helpers_text.h"
#include "base/user_text.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace temporary_files {

namespace {

// the mark of this program's own temporaries
constexpr std::string_view kSuffix = ".ostrela-tmp";
constexpr int kAttempts = 100;
// A move's marker holds this and its target's name, then "/" once the
// target's placeholder is a folder it made.
constexpr std::string_view kMarkerText = "ostrela placeholder at ";
constexpr std::size_t kMarkerMax = kMarkerText.size() + NAME_MAX + 1;

int real_rename_noreplace(int from_folder, const char* from, int to_folder, const char* to)
{
    return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
}
int real_link(int from_folder, const char* from, int to_folder, const char* to)
{
    return ::linkat(from_folder, from, to_folder, to, 0);
}
int real_set_times(int folder, const char* name, const struct timespec times[2])
{
    return ::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW);
}
void no_hold() {}

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the file `name` in the folder `dir` is the placeholder of the
// marker `marker`: a regular file of this user that holds the marker's name
// and nothing else; `seen` gets what it is.
bool is_placeholder_file(int dir, const std::string& name, std::string_view marker, struct stat& seen)
{
    const file_access::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() ||
        seen.st_size != static_cast<off_t>(marker.size()))
        return false;
    std::string text(marker.size() + 1, '\0');
    const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    return n == static_cast<ssize_t>(marker.size()) && std::string_view(text.data(), marker.size()) == marker;
}

// The longest a placeholder's creation takes as file systems keep times: a
// FAT drive keeps them in steps of 2 s.
constexpr std::int64_t kPlaceholderMadeWithinNs = 2'000'000'001;

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Whether `placed` was made while the marker last written at `marked` was
// its move's: not before the marker, and no later than a creation takes.
bool made_after_marker(const struct stat& placed, const struct stat& marked)
{
    const std::int64_t after = ns_of(placed.st_mtim) - ns_of(marked.st_mtim);
    return after >= 0 && after <= kPlaceholderMadeWithinNs;
}

// Whether the file `name` in the folder `dir` is what a move killed while it
// made its placeholder left: a regular file of this user holding the
// marker's name or the start of it (nothing, when the kill came before its
// content), made while the marker `marked` was written. `seen` gets what it
// is.
bool is_left_placeholder_file(int dir, const std::string& name, std::string_view marker, const struct stat& marked,
                              struct stat& seen)
{
    const file_access::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() ||
        seen.st_size > static_cast<off_t>(marker.size()))
        return false;
    const auto size = static_cast<std::size_t>(seen.st_size);
    std::string text(size + 1, '\0');
    const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    if (n != static_cast<ssize_t>(size) || std::string_view(text.data(), size) != marker.substr(0, size))
        return false;
    // the whole name is the placeholder's own whenever it was written
    return size == marker.size() || made_after_marker(seen, marked);
}

// Removes the placeholder that the move whose marker `marker` (open and
// locked at `fd`) names left at its target, where it is still that move's
// own: a file that holds the marker's name, or the start of it where the
// move was killed while it made the file, or an empty folder of this user
// made after the marker, which says it makes one. The marker is written
// only while nothing is at its target, so what stood there before it is
// never taken. A marker that names no target of its own name, or a target
// that is anything else, leaves everything as it is.
void remove_placeholder(int dir, const std::string& marker, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= static_cast<off_t>(kMarkerText.size()) ||
        st.st_size > static_cast<off_t>(kMarkerMax))
        return;
    std::string text(kMarkerMax + 1, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n != st.st_size || !text.starts_with(kMarkerText))
        return;
    text.resize(static_cast<std::size_t>(n));
    std::string target = text.substr(kMarkerText.size());
    const bool folder = target.ends_with('/');
    if (folder)
        target.pop_back();
    if (target.empty() || target == "." || target == ".." || target.find('/') != std::string::npos ||
        target.find('\0') != std::string::npos || is_temporary_name(target) || !is_temporary_name(marker, target))
        return;
    struct stat there {};
    if (folder) {
        // only an empty one goes
        if (::fstatat(dir, target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode) &&
            there.st_uid == ::geteuid() && made_after_marker(there, st))
            ::unlinkat(dir, target.c_str(), AT_REMOVEDIR);
        return;
    }
    // closed before it goes (a FUSE file system keeps an open file's name hidden until it is closed)
    struct stat now {};
    if (is_left_placeholder_file(dir, target, marker, st, there) &&
        ::fstatat(dir, target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == there.st_dev &&
        now.st_ino == there.st_ino)
        ::unlinkat(dir, target.c_str(), 0);
}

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
    if (!file_access::still_at(fd.get(), dir, name))
        return Found::other;
    if (!folder)
        remove_placeholder(dir, name.string(), fd.get());
    std::error_code ec;
    const bool gone = folder ? fs::remove_all(name, ec) > 0 : ::unlinkat(dir, name.c_str(), 0) == 0;
    return gone ? Found::removed : Found::other;
}

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + user_text::isolated(path.string()));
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

// Whether the file `name` of this user in the folder open at `dir` was last
// written before `before`.
bool written_before(int dir, const std::string& name, fs::file_time_type before)
{
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    using namespace std::chrono;
    const system_clock::time_point written{duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec))};
    return file_clock::from_sys(written) < before;
}

} // namespace

namespace {

// The earlier version of `earlier` that wrote `name` in the folder `in`; none.
const Unlocked* earlier_version_of(const std::string& name, std::span<const Unlocked> earlier, std::string_view in)
{
    for (const Unlocked& version : earlier)
        if (version.in == in && version.named && version.named(name))
            return &version;
    return nullptr;
}

// The sweep of the folder open at `dir`; `in` names it for the earlier
// versions' leftovers (those of `earlier` written there).
Swept sweep(int dir, std::string_view target_name, std::span<const Unlocked> earlier = {}, std::string_view in = {})
{
    Swept swept;
    for (const std::string& name : file_access::names_in(dir)) {
        if (is_temporary_name(name, target_name)) {
            const Found found = remove_if_unheld(dir, name, false);
            swept.removed += found == Found::removed;
            swept.held += found == Found::held;
        } else if (const Unlocked* version = earlier_version_of(name, earlier, in);
                   version && written_before(dir, name, version->before)) {
            swept.removed += ::unlinkat(dir, name.c_str(), 0) == 0;
        }
    }
    return swept;
}

} // namespace

int remove_stale(const fs::path& folder, std::string_view target_name)
{
    const file_access::Fd dir = file_access::open_folder(folder);
    return dir ? sweep(dir.get(), target_name).removed : 0;
}

Swept remove_stale_at(int folder_fd)
{
    return sweep(folder_fd, {});
}

int remove_stale_below(const fs::path& folder, std::span<const Unlocked> earlier)
{
    const file_access::Fd dir = file_access::open_folder(folder);
    if (!dir)
        return 0;
    int removed = sweep(dir.get(), {}, earlier).removed;
    for (const std::string& name : file_access::names_in(dir.get())) {
        // a link in it is never followed out of it
        const file_access::Fd inner(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (inner)
            removed += sweep(inner.get(), {}, earlier, name).removed;
    }
    return removed;
}

Created create_beside(const fs::path& target, unsigned mode)
{
    const file_access::Fd folder = file_access::open_folder(target.parent_path());
    if (!folder)
        fail(errno, "cannot create a temporary file for", target);
    return create_at(folder.get(), target.filename().string(), target, mode);
}

Created create_at(int folder, std::string_view target_name, const fs::path& shown, unsigned mode)
{
    static std::atomic<unsigned long long> serial{0};
    // a target no file system takes is refused before a file is made for it
    if (target_name.size() > NAME_MAX)
        fail(ENAMETOOLONG, "cannot create", shown);
    sweep(folder, target_name);
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Created made;
        made.name = temporary_name(target_name, pid, std::to_string(serial++));
        made.path = shown.parent_path() / made.name;
        made.fd.reset(::openat(folder, made.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               static_cast<mode_t>(mode)));
        if (!made.fd) {
            if (errno == EEXIST)
                continue;
            fail(errno, "cannot create a temporary file for", shown);
        }
        if (::flock(made.fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            file_access::still_at(made.fd.get(), folder, made.name))
            return made;
    }
    fail(EEXIST, "cannot create a temporary file for", shown);
}

bool put_in_place(int folder, Created& made, std::string_view target_name, const fs::path& shown, bool replace)
{
    const auto failed = [&](const char* what, int error) {
        ::unlinkat(folder, made.name.c_str(), 0);
        made.fd.reset();
        fail(error, what, shown);
    };
    if (file_system_calls.sync(made.fd.get()) != 0)
        failed("cannot flush", errno);
    const std::string target(target_name);
    bool placed = true;
    if (!replace) {
        const int error = move_without_replacing_at(folder, made.name, folder, target);
        if (error == EEXIST)
            placed = false;
        else if (error != 0)
            failed("cannot create", error);
    } else if (::renameat(folder, made.name.c_str(), folder, target.c_str()) != 0) {
        failed("cannot replace", errno);
    }
    if (!placed)
        ::unlinkat(folder, made.name.c_str(), 0);
    if (const int error = made.fd.close())
        fail(error, "cannot write", shown);
    // the rename itself made durable
    if (placed)
        file_system_calls.sync(folder);
    return placed;
}

namespace {

// Answers of a rename that knows no RENAME_NOREPLACE, and of a link where
// the file system has no hard links (or none for this file: a folder).
bool no_noreplace(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
bool no_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

// The move over a placeholder (see move_without_replacing_at) of `from` to
// the name `to` in the folder open at `to_folder`; `shown` names the target.
int move_over_placeholder(int from_folder, const fs::path& from, int to_folder, const std::string& to,
                          const fs::path& shown)
{
    struct stat source {};
    if (::fstatat(from_folder, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const bool folder = S_ISDIR(source.st_mode);
    Created marker;
    try {
        marker = create_at(to_folder, to, shown, 0600);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    const auto done = [&](int error) {
        ::unlinkat(to_folder, marker.name.c_str(), 0);
        marker.fd.reset();
        return error;
    };
    struct stat made {};  // the placeholder folder
    // what is at `to` now is the placeholder still, nobody's file put there meanwhile
    const auto own_placeholder = [&] {
        struct stat there {};
        if (folder)
            return ::fstatat(to_folder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode) &&
                   there.st_dev == made.st_dev && there.st_ino == made.st_ino;
        return is_placeholder_file(to_folder, to, marker.name, there);
    };
    const auto take_back = [&] {
        if (own_placeholder())
            ::unlinkat(to_folder, to.c_str(), folder ? AT_REMOVEDIR : 0);
    };
    // the marker names its target only while nothing is there: what a kill
    // leaves there from then on is this move's own
    struct stat before {};
    if (::fstatat(to_folder, to.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0)
        return done(EEXIST);
    if (errno != ENOENT)
        return done(errno);
    if (const int error = file_access::write_all(marker.fd.get(), std::string(kMarkerText) + to + (folder ? "/" : "")))
        return done(error);
    if (folder) {
        if (::mkdirat(to_folder, to.c_str(), 0700) != 0)
            return done(errno);
        if (::fstatat(to_folder, to.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            ::unlinkat(to_folder, to.c_str(), AT_REMOVEDIR);
            return done(error);
        }
    } else {
        file_access::Fd placeholder(
            ::openat(to_folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!placeholder)
            return done(errno);
        file_system_calls.placeholder_created();
        // closed before the rename: a FUSE file system would keep an open file that is replaced under a hidden name
        int error = file_access::write_all(placeholder.get(), marker.name);
        if (const int closed = placeholder.close(); error == 0)
            error = closed;
        if (error != 0) {
            ::unlinkat(to_folder, to.c_str(), 0);  // made a moment ago, holding less than the marker's name
            return done(error);
        }
    }
    file_system_calls.placeholder_made();
    if (!own_placeholder())
        return done(EEXIST);
    if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0) {
        const int error = errno;
        take_back();
        return done(error);
    }
    return done(0);
}

} // namespace

FileSystemCalls file_system_calls = {&real_rename_noreplace, &real_link, &::fchmod, &::fchown, &real_set_times,
                                     &::fsync, &no_hold, &no_hold};

bool not_kept(int error) { return error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

int move_without_replacing_at(int from_folder, const fs::path& from, int to_folder, const fs::path& to)
{
    if (file_system_calls.rename_noreplace(from_folder, from.c_str(), to_folder, to.c_str()) == 0)
        return 0;
    if (!no_noreplace(errno))
        return errno;
    if (file_system_calls.link(from_folder, from.c_str(), to_folder, to.c_str()) == 0) {
        ::unlinkat(from_folder, from.c_str(), 0);
        return 0;
    }
    if (!no_links(errno))
        return errno;
    const std::string name = to.filename().string();
    if (name.empty() || name == "." || name == "..")
        return EINVAL;
    if (!to.has_parent_path())
        return move_over_placeholder(from_folder, from, to_folder, name, to);
    const file_access::Fd folder(
        ::openat(to_folder, to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder ? move_over_placeholder(from_folder, from, folder.get(), name, to) : errno;
}

Folder::Folder(std::string_view prefix)
{
    const fs::path base = temp_base();
    for (int attempt = 0; attempt < kAttempts && !fd_; ++attempt) {
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            fail(errno, "cannot create a folder in", base);
        file_access::Fd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && file_access::still_at(fd.get(), AT_FDCWD, pattern)) {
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
