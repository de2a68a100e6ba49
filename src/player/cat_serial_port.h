// The CAT serial output: tells a logging program what the player is tuned to,
// as an R-5000 receiver reports its state, and in "RadioLog" mode also the
// time heard, the signal level and the exact frequency. One port per process,
// GUI thread only.
#pragma once

#include "base/helpers_dates.h"
#include "os/serial_port.h"

#include <memory>
#include <optional>
#include <string>

namespace cat_serial_port {

using DateTime = helpers::DateTime;

// Drops the present port and opens the one the preferences name, unless the
// mode is "OFF". A port that does not open is told to the user.
void configure();
// Whether a port is open.
bool is_port_enabled();
// Reads at most one byte of commands and writes the lines that changed. A port
// that fails is closed and told once; nothing here throws.
void send(DateTime date, double frequency_khz, double carrier_offset_hz, const std::optional<std::string>& demodulator,
          double dbm);

// Longest command text kept while no ";" has come; more is discarded.
inline constexpr std::size_t kMaxCommand = 64;

// Takes one received byte into the pending command text: NUL and bytes from
// 0x80 up are dropped, a ";" ends a command. True when the command ended is
// exactly "AI1".
bool take_command_byte(std::string& command, unsigned char byte);

class CatSerialPort {
public:
    CatSerialPort(std::optional<std::string> port_name, std::string port_mode);

    bool get_state() const { return success; }
    void send(DateTime date, double frequency_khz, double carrier_offset_hz,
              const std::optional<std::string>& demodulator, double dbm);
    // True once the port failed; it is closed then.
    bool failed() const { return failed_; }

    std::optional<std::string> port_name;
    std::string port_mode;
    std::unique_ptr<serial_port::SerialPort> port;
    std::string cat_serial_port_command_string;
    std::string cat_serial_port_info_string;
    std::string cat_serial_port_infotime_string;
    std::string cat_serial_port_signal_string;
    std::string cat_serial_port_exactfreq_string;
    bool success = false;

private:
    bool open_port();
    void send_r5000(double frequency_khz, const std::optional<std::string>& demodulator);
    void send_radiolog(DateTime date, double frequency_khz, double carrier_offset_hz, double dbm);
    // Writes the line unless it equals `last`; remembers it once the port took it.
    void write_changed(std::string_view line, std::string& last);
    void fail();

    std::string unsent_;  // the tail of a line the port took only in part
    bool blocked_ = false;  // the port took nothing in this call: later lines wait
    bool failed_ = false;
};

} // namespace cat_serial_port
