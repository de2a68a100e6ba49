/*
 * Keeps at most one serial port object and writes to it, as text ending in a semicolon, what the
 * player is tuned to. configure builds the object from the preferences and the free send passes
 * each call on, deleting the object after a failure. Within a call the order is fixed: read one
 * byte, finish a partly written line, then format the lines for the port mode. write_changed
 * compares each line with the last one remembered, so an unchanged state writes nothing.
 */
#include "player/cat_serial_port.h"

#include "base/helpers_numbers.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "radio/demodulators.h"
#include "ui/query_dialog.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace cat_serial_port {

namespace {

std::unique_ptr<CatSerialPort>& _cat_serial_port()
{
    static std::unique_ptr<CatSerialPort> port;
    return port;
}

std::string text_pref(const char* key)
{
    const auto v = preferences::get_pref_checked("interface", key, [](const auto& v) { return v.is_string(); });
    return v.get<std::string>();
}

constexpr const char* kTitle = "Serial Port Error";

// A line built in place: no allocation while nothing changes.
struct Line {
    // Not initialised and not terminated: just the first `size` characters are valid. The view
    // points into this object, so the Line must outlive it.
    std::array<char, 64> text;
    std::size_t size = 0;
    std::string_view view() const { return {text.data(), size}; }
};

template <typename... Args>
Line line_of(fmt::format_string<Args...> format, Args&&... args)
{
    Line line;
    const auto result = fmt::format_to_n(line.text.data(), line.text.size(), format, std::forward<Args>(args)...);
    // format_to_n reports the length the whole text would have had, even when the buffer was too
    // small, so it is cut down to the 64 characters really there.
    line.size = std::min(result.size, line.text.size());
    return line;
}

} // namespace

bool take_command_byte(std::string& command, unsigned char byte)
{
    if (byte == 0 || byte >= 0x80)
        return false;
    if (byte != ';') {
        command.push_back(static_cast<char>(byte));
        // The 65th character empties the whole text, and the bytes after it start a new one.
        if (command.size() > kMaxCommand)
            command.clear();
        return false;
    }
    // Compared before the clear, which readies the text for the next command. Other commands are
    // dropped without effect.
    const bool ai1 = command == "AI1";
    command.clear();
    return ai1;
}

void configure()
{
    auto& port = _cat_serial_port();
    // The old object goes before the new one is opened, so the same port name is not held twice.
    // With "OFF" nothing replaces it.
    port.reset();
    const std::string mode = text_pref("cat_serial_port_mode");
    if (mode == "OFF")
        return;
    port = std::make_unique<CatSerialPort>(text_pref("cat_serial_port_name"), mode);
    // An object whose port did not open is not kept, which lets is_port_enabled be a plain null
    // test.
    if (!port->get_state())
        port.reset();
}

bool is_port_enabled() { return _cat_serial_port() != nullptr; }

void send(DateTime date, double frequency_khz, double carrier_offset_hz, const std::optional<std::string>& demodulator,
          double dbm)
{
    auto& port = _cat_serial_port();
    if (!port)
        return;
    port->send(date, frequency_khz, carrier_offset_hz, demodulator, dbm);
    // The object is deleted here, after its own send has returned, not inside fail. Later calls do
    // nothing until configure runs again.
    if (port->failed())
        port.reset();
}

CatSerialPort::CatSerialPort(std::optional<std::string> port_name, std::string port_mode)
    : port_name(std::move(port_name)), port_mode(std::move(port_mode))
{
    success = open_port();
}

bool CatSerialPort::open_port()
{
    // A missing name or mode fails without a dialog; a port that refuses to open shows one.
    if (!port_name || port_name->empty() || port_mode.empty())
        return false;
    std::string error;
    port = serial_port::SerialPort::open(*port_name, error);
    if (!port) {
        query_dialog::dialog_ok(kTitle, "Could not open serial port " + user_text::isolated(*port_name) + " (error 1)");
        return false;
    }
    return true;
}

void CatSerialPort::fail()
{
    // The flag makes write_changed return early, so the remaining lines of the same send do not
    // reach the null port. The reset comes last because the message still reads the port's name
    // and reason.
    failed_ = true;
    query_dialog::dialog_ok(kTitle, "Serial port " + user_text::isolated(port->name()) + " failed: " + port->reason());
    port.reset();
}

void CatSerialPort::send(DateTime date, double frequency_khz, double carrier_offset_hz,
                         const std::optional<std::string>& demodulator, double dbm)
{
    if (!port)
        return;
    std::optional<unsigned char> byte;
    // With one byte a call, "AI1;" takes four calls to be recognised.
    if (port->read_byte(byte) == serial_port::Status::failed)
        return fail();
    // Forgetting the remembered lines makes them go out again in this very call, though nothing
    // changed. The time line is not forgotten and follows its own text.
    if (byte && take_command_byte(cat_serial_port_command_string, *byte)) {
        cat_serial_port_info_string.clear();
        cat_serial_port_signal_string.clear();
        cat_serial_port_exactfreq_string.clear();
    }
    blocked_ = false;
    // The tail goes first, or a new line would land in the middle of the old one. If part of it
    // still remains, blocked_ holds back all lines of this call.
    if (!unsent_.empty()) {
        std::size_t written = 0;
        const auto status = port->write(unsent_, written);
        if (status == serial_port::Status::failed)
            return fail();
        unsent_.erase(0, written);
        blocked_ = !unsent_.empty();
    }
    if (port_mode == "R-5000" || port_mode == "RadioLog")
        send_r5000(frequency_khz, demodulator);
    if (port_mode == "RadioLog")
        send_radiolog(date, frequency_khz, carrier_offset_hz, dbm);
}

void CatSerialPort::write_changed(std::string_view line, std::string& last)
{
    // A line skipped while blocked is not remembered, so the next call tries again with the values
    // of that time.
    if (failed_ || blocked_ || line == last)
        return;
    std::size_t written = 0;
    const auto status = port->write({line.data(), line.size()}, written);
    if (status == serial_port::Status::failed)
        return fail();
    if (written == 0) {
        // not remembered: the line goes at the next call
        blocked_ = true;
        return;
    }
    // unsent_ is empty on reaching this point, since a leftover tail sets blocked_. The line
    // counts as sent even when taken in part, because its rest is now in unsent_.
    unsent_.assign(line.substr(written));
    blocked_ = !unsent_.empty();
    last.assign(line);
}

void CatSerialPort::send_r5000(double frequency_khz, const std::optional<std::string>& demodulator)
{
    // No demodulator is reported as AM.
    const int mode = (demodulator ? demodulators::get(*demodulator) : demodulators::get("AM")).cat_mode;
    // Whole Hz without the carrier offset, padded to 11 digits: 6070.5 kHz gives 00006070500.
    const Line line = line_of("IF{:011.0f}0000000000000000{}0000000;", std::trunc(frequency_khz * 1000), mode);
    write_changed(line.view(), cat_serial_port_info_string);
}

void CatSerialPort::send_radiolog(DateTime date, double frequency_khz, double carrier_offset_hz, double dbm)
{
    const auto day = std::chrono::floor<std::chrono::days>(date);
    const std::chrono::year_month_day ymd{day};
    // Floored to whole seconds, so calls within one second build the same line and it is written
    // once.
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(date - day)};
    const Line it = line_of("IT{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d};", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                            time.minutes().count(), time.seconds().count());
    write_changed(it.view(), cat_serial_port_infotime_string);
    // A level of zero or below sends no line and leaves the remembered one alone. 57.8 is cut to
    // 57 and padded with spaces to four places.
    if (dbm > 0) {
        const Line is = line_of("IS{:>4.0f};", std::trunc(dbm));
        write_changed(is.view(), cat_serial_port_signal_string);
    }
    // Unlike the IF line this adds the offset and rounds: 6070 kHz and 2.6 Hz give 6070002.6, sent
    // as IX000006070003;
    const Line ix = line_of("IX{:012.0f};", helpers::round_half_even(frequency_khz * 1000 + carrier_offset_hz));
    write_changed(ix.view(), cat_serial_port_exactfreq_string);
}

} // namespace cat_serial_port
