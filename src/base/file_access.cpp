/*
 * Opens a file first and judges it afterwards: kind and size come from fstat on the descriptor, so
 * a path that changes meanwhile cannot make the checks and the reads disagree. The path runs from
 * an open through opened(), which builds the OpenedFile, to require_regular() where only a regular
 * file will do; reads then stay within the size taken at the open. Failures along it are thrown as
 * Refused, whose Why read_if_regular() and read_store() use to tell absent files from other
 * trouble. read_system_file() stands apart and reads until end of file.
 */
#include "base/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/user_text.h"

namespace file_access {

namespace {

constexpr std::size_t kPiece = 1 << 16;

// A path set among a message's words.
std::string named(const fs::path& path) { return user_text::isolated(path.string()); }

int error_of(Refused::Why why)
{
    switch (why) {
    case Refused::Why::missing: return ENOENT;
    case Refused::Why::no_access: return EACCES;
    case Refused::Why::link: return ELOOP;
    case Refused::Why::not_regular:
    case Refused::Why::wrong_type: return EINVAL;
    case Refused::Why::too_large: return EFBIG;
    case Refused::Why::unreadable:
    case Refused::Why::changed: break;
    }
    return EIO;
}

// Callers pass errno straight from the failed open; as a copy it cannot be changed by the string
// work below. Only the default case hands the raw errno to Refused, the named cases leave the code
// to error_of().
[[noreturn]] void refuse_open(int error, const fs::path& path, bool writing = false)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        throw Refused(Refused::Why::missing, named(path) + " does not exist");
    case EACCES:
    case EPERM:
        throw Refused(Refused::Why::no_access, (writing ? "No write access to " : "No read access to ") + named(path));
    case ELOOP:
        throw Refused(Refused::Why::link, named(path) + " is a symbolic link");
    case ENXIO:
        throw Refused(Refused::Why::not_regular, named(path) + " is a socket, not a regular file");
    case EISDIR:  // opened for writing
        throw Refused(Refused::Why::not_regular, named(path) + " is a folder, not a regular file");
    default:
        throw Refused(Refused::Why::unreadable, "Cannot open " + named(path) + ": " + std::strerror(error), error);
    }
}

OpenedFile opened(int fd, const fs::path& path)
{
    // Owned before fstat, so the throw below also closes the descriptor.
    Fd owned(fd);
    struct stat status {};
    if (::fstat(owned.get(), &status) != 0)
        throw Refused(Refused::Why::unreadable, "Cannot read " + named(path) + ": " + std::strerror(errno));
    // O_NONBLOCK stays: it changes nothing for a regular file
    return OpenedFile(std::move(owned), path, status);
}

[[noreturn]] void refuse_size(const fs::path& path, std::uint64_t limit)
{
    throw Refused(Refused::Why::too_large, named(path) + " is larger than " + std::to_string(limit) + " bytes");
}

void require_regular(const OpenedFile& file)
{
    if (!file.regular())
        throw Refused(Refused::Why::not_regular,
                      named(file.path()) + " is " + std::string(kind_name(file.kind())) + ", not a regular file");
}

// O_NONBLOCK lets a FIFO open without a writer, O_NOCTTY keeps a terminal from becoming the
// controlling one, and O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

// message_ is kept apart because the what() of std::system_error adds the text of the error code.
Refused::Refused(Why why, const std::string& message, int error)
    : std::system_error(error != 0 ? error : error_of(why), std::generic_category(), message), why_(why),
      message_(message)
{
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int Fd::close()
{
    if (fd_ < 0)
        return 0;
    // Linux frees the descriptor even when close fails: never closed twice.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes makes no progress, so it ends the loop as EIO instead of repeating
        // for ever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string_view kind_name(Kind kind)
{
    switch (kind) {
    case Kind::regular: return "a regular file";
    case Kind::folder: return "a folder";
    case Kind::fifo: return "a FIFO";
    case Kind::socket: return "a socket";
    case Kind::device: return "a device";
    case Kind::other: break;
    }
    return "a special file";
}

Kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::regular;
    if (S_ISDIR(mode))
        return Kind::folder;
    if (S_ISFIFO(mode))
        return Kind::fifo;
    if (S_ISSOCK(mode))
        return Kind::socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::device;
    return Kind::other;
}

// The size of 0 for other kinds makes read_at() and read_into() return at once, so they never read
// from a FIFO or a device.
OpenedFile::OpenedFile(Fd fd, fs::path path, const struct stat& status)
    : fd_(std::move(fd)), path_(std::move(path)), status_(status),
      size_(S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0)
{
}

fs::path OpenedFile::real_path() const { return real_path_of(fd_.get(), path_); }

Fd open_folder(const fs::path& path)
{
    return Fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

fs::path real_path_of(int fd, const fs::path& fallback)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink cuts a long target without saying so; a result that fills all 4096 bytes may be
    // cut, so the fallback is returned instead.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return fallback;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

bool still_at(int fd, int folder, const fs::path& name)
{
    // Inode numbers repeat across file systems, so the device must match too. The open descriptor
    // keeps its inode from being reused, so an equal pair means the same file.
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::vector<std::string> names_in(int folder_fd)
{
    std::vector<std::string> names;
    // Opening "." anew gives the listing its own read position; a duplicate of folder_fd would
    // share the caller's. A failure yields an empty list, just as an empty folder does.
    Fd fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

std::string OpenedFile::read_at(std::uint64_t offset, std::size_t count) const
{
    std::string out;
    if (offset >= size_)
        return out;
    // Clamped before allocating: with size 100 and offset 90, a count of 50 takes up 10 bytes. The
    // second resize drops what a file that has shrunk did not deliver.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
    out.resize(read_into(offset, out.data(), out.size()));
    return out;
}

std::size_t OpenedFile::read_into(std::uint64_t offset, char* out, std::size_t count) const
{
    if (offset >= size_)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n =
            ::pread(fd_.get(), out + got, std::min(count - got, kPiece), static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Refused(Refused::Why::unreadable, "Cannot read " + named(path_) + ": " + std::strerror(errno));
        // The file ended before the size seen at the open: the short count goes back to the
        // caller, and read_all() reports it as changed.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string OpenedFile::read_all(std::uint64_t limit) const
{
    require_regular(*this);
    if (size_ > limit)
        refuse_size(path_, limit);
    std::string bytes = read_at(0, static_cast<std::size_t>(size_));
    if (bytes.size() != size_)
        throw Refused(Refused::Why::changed, named(path_) + " was cut short while it was read");
    return bytes;
}

OpenedFile open_for_reading(const fs::path& path, Links links)
{
    const int fd = ::open(path.c_str(), kReadFlags | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        refuse_open(errno, path);
    return opened(fd, path);
}

OpenedFile open_regular(const fs::path& path, Links links)
{
    OpenedFile file = open_for_reading(path, links);
    require_regular(file);
    return file;
}

OpenedFile open_regular_at(int folder, const std::string& name, const fs::path& shown, Links links)
{
    // Holds the open to one level inside the folder: a slash or ".." could lead elsewhere, and
    // O_NOFOLLOW covers only the last part of a path.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw Refused(Refused::Why::missing, named(shown) + " is no file name");
    const int fd = ::openat(folder, name.c_str(), kReadFlags | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        refuse_open(errno, shown);
    OpenedFile file = opened(fd, shown);
    require_regular(file);
    return file;
}

// There is no O_TRUNC, so an existing file keeps its contents until the caller writes; the umask
// may take bits from 0644.
OpenedFile open_regular_to_change(const fs::path& path, bool create)
{
    // O_RDWR opens a FIFO at once, with or without a reader
    const int fd =
        ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        refuse_open(errno, path, true);
    OpenedFile file = opened(fd, path);
    require_regular(file);
    return file;
}

std::string read_file(const fs::path& path, std::uint64_t limit) { return open_regular(path).read_all(limit); }

std::optional<std::string> read_if_regular(const fs::path& path, std::uint64_t limit)
{
    try {
        return read_file(path, limit);
    } catch (const Refused& refused) {
        // A socket ends up here too, since refuse_open() turns ENXIO into not_regular; reasons
        // such as too_large or no_access go on to the caller.
        if (refused.why() == Refused::Why::missing || refused.why() == Refused::Why::not_regular)
            return std::nullopt;
        throw;
    }
}

std::string read_system_file(const fs::path& path, std::uint64_t limit)
{
    std::string bytes;
    const Fd fd(::open(path.c_str(), kReadFlags));
    if (!fd)
        return bytes;
    char piece[kPiece];
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        // An error after some pieces gives an empty string, not the part already read.
        if (n <= 0)
            return n == 0 ? bytes : std::string();
        // Checked before appending, so bytes never grows past limit; exactly limit bytes still
        // pass.
        if (bytes.size() + static_cast<std::size_t>(n) > limit)
            refuse_size(path, limit);
        bytes.append(piece, static_cast<std::size_t>(n));
    }
}

StoreText read_store(const fs::path& path, std::uint64_t limit)
{
    StoreText text;
    try {
        text.bytes = read_file(path, limit);
        text.state = StoreText::State::read;
    } catch (const Refused& refused) {
        // text starts out as missing, so that refusal leaves it untouched. For the others bytes
        // stays empty, because read_file() threw before the assignment.
        if (refused.why() != Refused::Why::missing) {
            text.state = StoreText::State::unusable;
            text.reason = refused.what();
            text.why = refused.why();
        }
    }
    return text;
}

} // namespace file_access
