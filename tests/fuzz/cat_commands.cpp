// The CAT port's command reader on what a logger sends: any bytes, written to
// the line in pieces whose length the first byte picks, one tick per byte
// and piece. The pending text stays short and clean, AI1 acts only when its
// bytes came, and every line out is a whole line of the mode.
#include "base/helpers_dates.h"
#include "fuzz_support.h"

#include "player/cat_serial_port.h"

#include "../pseudo_terminal.h"

#include <string>

namespace {

void check_lines(const std::string& out, bool radiolog)
{
    std::size_t begin = 0;
    while (begin < out.size()) {
        const auto end = out.find(';', begin);
        if (end == std::string::npos || end - begin > 40 || out[begin] != 'I')
            std::abort();
        const char kind = out[begin + 1];
        if (kind != 'F' && !(radiolog && (kind == 'T' || kind == 'S' || kind == 'X')))
            std::abort();
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + (data[0] & 0x1f);
    const bool radiolog = data[0] & 0x20;
    const std::uint8_t* bytes = data + 1;
    const std::size_t count = size - 1;

    std::string command;
    std::string clean;  // the bytes the reader keeps, for the check of AI1
    for (std::size_t i = 0; i < count; ++i) {
        const bool acted = cat_serial_port::take_command_byte(command, bytes[i]);
        if (bytes[i] != 0 && bytes[i] < 0x80)
            clean.push_back(static_cast<char>(bytes[i]));
        if (command.size() > cat_serial_port::kMaxCommand || command.find(';') != std::string::npos)
            std::abort();
        for (const char c : command)
            if (c == 0 || static_cast<unsigned char>(c) >= 0x80)
                std::abort();
        if (acted && (clean.size() < 4 || clean.compare(clean.size() - 4, 4, "AI1;") != 0))
            std::abort();
    }

    Pty pty;
    if (!pty.ok())
        return 0;
    cat_serial_port::CatSerialPort port(pty.name(), radiolog ? "RadioLog" : "R-5000");
    if (!port.get_state())
        std::abort();
    const auto date = helpers::string_to_date("2024-01-31 23:59:59.000000");
    std::string out;
    for (std::size_t at = 0; at < count; at += piece) {
        const std::size_t n = std::min(piece, count - at);
        pty.write(std::string(reinterpret_cast<const char*>(bytes + at), n));
        for (std::size_t i = 0; i <= n; ++i) {
            port.send(date + std::chrono::seconds(at + i), 531 + static_cast<double>(bytes[at] & 7) * 9, 12.4, "AM",
                      bytes[at]);
            out += pty.read();
        }
    }
    if (port.failed())
        std::abort();
    check_lines(out, radiolog);
    return 0;
}
