/*
 * Runs the serial port against a pseudo-terminal, whose far end the test holds, so no device is
 * needed. One test reads back the line settings and trades bytes both ways, one closes the far
 * end, and one offers names that are no terminal. Reads do not wait: a status tells failure apart
 * from an empty line, and an empty optional means that no byte was there.
 */
#include "os/serial_port.h"

#include "pseudo_terminal.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <termios.h>

using serial_port::SerialPort;
using serial_port::Status;

namespace {

// Reads at most one byte and expects the call to succeed even when nothing is waiting, which gives
// nullopt.
std::optional<unsigned char> read_one(SerialPort& port)
{
    std::optional<unsigned char> byte;
    EXPECT_EQ(port.read_byte(byte), Status::ok);
    return byte;
}

} // namespace

TEST(SerialPort, OpensALineRawAt4800Baud8N2WithHandshakeAndTradesBytesWithoutWaiting)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    auto port = SerialPort::open(pty.name(), error);
    ASSERT_NE(port, nullptr) << error;

    // the settings as the line holds them
    termios tio{};
    // Settings belong to the terminal and not to a descriptor, so a second one shows what open()
    // set. O_NOCTTY keeps it from becoming the controlling terminal.
    const int fd = ::open(pty.name().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&tio), B4800);
    // CSIZE is a mask of several bits, so the masked value is compared and not just tested for
    // non-zero.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    // With software flow control on, the line would swallow the XON and XOFF bytes of the data.
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(tio.c_oflag & OPOST);

    EXPECT_EQ(read_one(*port), std::nullopt);  // nothing waiting: at once
    pty.write("A\r\n");
    EXPECT_EQ(read_one(*port), 'A');
    EXPECT_EQ(read_one(*port), '\r');  // raw: nothing translated
    EXPECT_EQ(read_one(*port), '\n');
    EXPECT_EQ(read_one(*port), std::nullopt);

    std::size_t written = 0;
    EXPECT_EQ(port->write(std::string_view("IF;\n"), written), Status::ok);
    EXPECT_EQ(written, 4u);
    // With output processing off, the line feed arrives without a carriage return before it.
    EXPECT_EQ(pty.read(), "IF;\n");
}

TEST(SerialPort, ALineWhoseFarEndWentAwayFailsWithItsReason)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    auto port = SerialPort::open(pty.name(), error);
    ASSERT_NE(port, nullptr) << error;
    // Closing the far end hangs up the line, which must count as a failure and not as a line with
    // nothing waiting.
    pty.close_master();
    std::optional<unsigned char> byte;
    EXPECT_EQ(port->read_byte(byte), Status::failed);
    EXPECT_FALSE(port->reason().empty());
    std::size_t written = 0;
    EXPECT_EQ(port->write(std::string_view("IF;"), written), Status::failed);
    EXPECT_EQ(written, 0u);
}

TEST(SerialPort, ANameThatIsNoTerminalIsNeverOpened)
{
    TempDir dir;
    const auto file = dir.path() / "ttyUSB0";
    // A regular file named like a device: its content is compared at the end to show that trying
    // to open it wrote nothing and did not cut it.
    std::ofstream(file) << "kept";
    std::string error;
    for (const std::string& name : {std::string("/dev/ttyNONE"), file.string(), dir.path().string(), std::string()}) {
        // Cleared each time, so a reason left by the name before cannot pass for this one's.
        error.clear();
        EXPECT_EQ(SerialPort::open(name, error), nullptr) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "kept");
}
