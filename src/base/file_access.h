// Files the program reads, opened once and judged on what was opened: an
// owned descriptor, an open that never waits (a FIFO, a device or a socket
// is told by its kind, never read from), the size and the real name of what
// the descriptor holds, and reads that end at the size found at the open.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_access {

namespace fs = std::filesystem;

// A file descriptor of this process, closed when the object goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes what it holds (a failure goes unseen) and takes `fd`.
    void reset(int fd = -1);
    // Closes now: 0, or the errno of a close that failed (a write's late
    // failure on some file systems shows only here).
    int close();

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, a write cut short or interrupted going on:
// 0, or the errno of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, std::string_view bytes);

// The folder at `path` ("" for the working folder), open for reading, a
// link on the way followed once: what a later write relative to it reaches,
// whatever the path leads to by then. None with errno set when it cannot be
// opened.
Fd open_folder(const fs::path& path);
// Where the file open at `fd` is, as the kernel names it; `fallback` when
// that cannot be told.
fs::path real_path_of(int fd, const fs::path& fallback);
// The names in the folder open at `folder_fd` ("." and ".." left out), read
// through a descriptor of their own.
std::vector<std::string> names_in(int folder_fd);
// Whether the descriptor `fd` is still the entry `name` in the folder open
// at `folder` (a link there not followed): not one a sweep took away or
// another put in its place since it was opened.
bool still_at(int fd, int folder, const fs::path& name);

// What a path led to when it was opened.
enum class Kind { regular, folder, fifo, socket, device, other };

// "a regular file", "a folder", "a FIFO", "a socket", "a device", "a special file".
std::string_view kind_name(Kind kind);
Kind kind_of(mode_t mode);

// A file that cannot be taken: what() is the path and the reason alone, the
// code the errno that stands for it (ENOENT for a missing file, EACCES,
// ELOOP, EINVAL for the wrong kind or type, EFBIG, EIO).
class Refused : public std::system_error {
public:
    enum class Why { missing, no_access, link, not_regular, wrong_type, too_large, unreadable, changed };
    Refused(Why why, const std::string& message, int error = 0);
    Why why() const { return why_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Why why_;
    std::string message_;
};

enum class Links { follow, refuse };

// An open file; what it is was read from the descriptor itself.
class OpenedFile {
public:
    OpenedFile(Fd fd, fs::path path, const struct stat& status);

    int fd() const { return fd_.get(); }
    Kind kind() const { return kind_of(status_.st_mode); }
    bool regular() const { return kind() == Kind::regular; }
    // The size at the open (0 for anything but a regular file).
    std::uint64_t size() const { return size_; }
    // The path it was opened by.
    const fs::path& path() const { return path_; }
    const struct stat& status() const { return status_; }
    // Where the descriptor's file is (a link's target), as the kernel names
    // it; the path it was opened by when that cannot be told.
    fs::path real_path() const;

    // Up to `count` bytes from `offset`, no further than the size at the
    // open; fewer at its end. Throws Refused (unreadable).
    std::string read_at(std::uint64_t offset, std::size_t count) const;
    // The same into `out` (a buffer a caller reuses): the bytes read.
    std::size_t read_into(std::uint64_t offset, char* out, std::size_t count) const;
    // The whole file as found at the open, read in pieces. Refuses (Refused)
    // a file larger than `limit` before reading any of it, and one that was
    // cut short meanwhile.
    std::string read_all(std::uint64_t limit) const;

private:
    Fd fd_;
    fs::path path_;
    struct stat status_ {};
    std::uint64_t size_ = 0;
};

// Opens `path` for reading without waiting: a FIFO with no writer or a
// device opens at once (its kind then tells), a socket is refused by the
// kernel. With Links::refuse a path that is itself a link is refused.
// Throws Refused (missing, no_access, link, unreadable).
OpenedFile open_for_reading(const fs::path& path, Links links = Links::follow);
// The same, refusing (not_regular, with its kind) anything but a regular file.
OpenedFile open_regular(const fs::path& path, Links links = Links::follow);
// The regular file `name` (one level, no "/") in the folder open at
// `folder`, a link refused unless `links` follows it; `shown` names it in a
// refusal.
OpenedFile open_regular_at(int folder, const std::string& name, const fs::path& shown, Links links = Links::refuse);

// The regular file at `path` open for reading and writing in place (with
// `create`, made when missing, mode 0644), without waiting: anything but a
// regular file is refused (not_regular) before a byte is written. Throws
// Refused.
OpenedFile open_regular_to_change(const fs::path& path, bool create);

// The whole regular file at `path` (at most `limit` bytes). Throws Refused.
std::string read_file(const fs::path& path, std::uint64_t limit);
// The same, none where nothing or no regular file (a FIFO, a device, ...) is
// there; throws Refused for what else keeps it from being read.
std::optional<std::string> read_if_regular(const fs::path& path, std::uint64_t limit);

// A file of /proc or /sys, whose size the kernel does not tell: read to its
// end, at most `limit` bytes (more throws Refused). Empty when it cannot be
// read; such files come and go with what they describe.
std::string read_system_file(const fs::path& path, std::uint64_t limit);

// A store's file as found: none there, its bytes, or why it cannot be a
// store (not a regular file, larger than the store's limit, unreadable),
// which the store treats like a damaged file: kept aside, never read from or
// written through. Never throws.
struct StoreText {
    enum class State { missing, read, unusable };
    State state = State::missing;
    std::string bytes;
    std::string reason;
    Refused::Why why = Refused::Why::missing;  // of an unusable one
};
StoreText read_store(const fs::path& path, std::uint64_t limit);

} // namespace file_access
