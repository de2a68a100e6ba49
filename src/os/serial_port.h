// A serial port opened raw and non-blocking at 4800 baud, 8 data bits, no
// parity, 2 stop bits, RTS/CTS handshake, no XON/XOFF: one byte read at a time
// without waiting, bytes written without waiting. Closed when dropped.
#pragma once

#include "base/file_access.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace serial_port {

// What a read or a write met.
enum class Status {
    ok,         // done (a read may have found nothing waiting)
    busy,       // the port cannot take bytes now (output buffer full, CTS low)
    failed,     // the port is gone or broken; reason() says why
};

class SerialPort {
public:
    // Opens `name`; none when it cannot be opened or is no terminal device,
    // with the reason in `error`.
    static std::unique_ptr<SerialPort> open(const std::string& name, std::string& error);

    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // At most one byte of what is waiting; none when nothing is.
    Status read_byte(std::optional<unsigned char>& byte);
    // Writes what the port takes now; `written` says how much.
    Status write(std::span<const char> bytes, std::size_t& written);

    const std::string& name() const { return name_; }
    // Why the last read or write failed.
    const std::string& reason() const { return reason_; }

private:
    SerialPort(file_access::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
    Status fail(int error);

    file_access::Fd fd_;
    std::string name_;
    std::string reason_;
};

} // namespace serial_port
