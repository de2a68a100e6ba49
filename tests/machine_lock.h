// Locks that every test of the machine shares, in one suite or in two at
// once, and that leave no name behind: each is an abstract Unix socket name
// (never a file), bound and listened on while it is held and gone with its
// holder, also when the holder is killed. A waiter connects to it and is
// woken when the holder's socket closes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace machine_lock {

class Lock {
public:
    Lock() = default;
    explicit Lock(int fd) : fd_(fd) {}
    ~Lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Lock& operator=(Lock&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The address of the lock `name`.
inline socklen_t address_of(const std::string& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The lock `name`, or none where another process holds it.
inline Lock try_take(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_un address;
    const socklen_t length = address_of(name, address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return {};
    }
    return Lock(fd);
}

// The lock `name`, waited for while another process holds it: the waiter's
// connection to the holder ends when the holder's socket closes.
inline Lock take(const std::string& name)
{
    for (;;) {
        if (Lock lock = try_take(name))
            return lock;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return {};
        sockaddr_un address;
        const socklen_t length = address_of(name, address);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            pollfd held{fd, POLLIN, 0};
            while (::poll(&held, 1, -1) < 0 && errno == EINTR) {
            }
        }
        ::close(fd);  // refused: the holder went meanwhile
    }
}

} // namespace machine_lock
