/*
 * Drives a terminal device through termios, poll, read and write. A port is handed out once its
 * descriptor has proved to be a terminal and has taken the line settings, so reading and writing
 * start from a configured line. Both sort errno into passing conditions and lasting errors; the
 * latter leave their text for reason().
 */
#include "os/serial_port.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace serial_port {

namespace {

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

} // namespace

std::unique_ptr<SerialPort> SerialPort::open(const std::string& name, std::string& error)
{
    file_access::Fd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = std::strerror(errno);
        return nullptr;
    }
    // a name that is no terminal (a file, a folder, a pipe) is never written to
    termios tio{};
    if (!isatty(fd.get()) || tcgetattr(fd.get(), &tio) != 0) {
        error = "not a serial port";
        return nullptr;
    }
    // The raw preset goes first; the lines after it adjust what it leaves open, such as stop bits
    // and handshake.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD);
    tio.c_cflag |= CS8 | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B4800) != 0 || cfsetospeed(&tio, B4800) != 0 || tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<SerialPort>(new SerialPort(std::move(fd), name));
}

SerialPort::~SerialPort() = default;

Status SerialPort::fail(int error)
{
    reason_ = std::strerror(error);
    return Status::failed;
}

Status SerialPort::read_byte(std::optional<unsigned char>& byte)
{
    byte.reset();
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return transient(errno) ? Status::ok : fail(errno);
    if (p.revents & POLLNVAL)
        return fail(EBADF);
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return Status::ok;
    unsigned char b = 0;
    const ssize_t n = ::read(fd_.get(), &b, 1);
    // A waiting byte is delivered even when a hang-up is flagged too, so remaining data is read
    // before the failure shows.
    if (n == 1) {
        byte = b;
        return Status::ok;
    }
    if (n < 0 && !transient(errno))
        return fail(errno);
    // a hung-up line reads as the end of its data: the adapter has gone
    if (p.revents & (POLLHUP | POLLERR))
        return fail(n < 0 ? errno : ENODEV);
    return Status::ok;
}

Status SerialPort::write(std::span<const char> bytes, std::size_t& written)
{
    written = 0;
    // Goes on after a partial write. If 4 of 10 bytes go out and the port then fills up, written
    // is 4 with busy, and the caller resumes from there. An empty span gives ok.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !transient(errno))
            return fail(errno);
        return Status::busy;
    }
    return Status::ok;
}

} // namespace serial_port
