// The local I/Q server's view of what a client sends: the opening handshake
// (first byte even) answered 101, 400 or 403, never more, and a client's text
// message (first byte odd) whose debug line stays within its length.
#include "fuzz_support.h"

#include "radio/data_server.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view rest = fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        const int status = data_server::handshake_status(rest, 8765);
        if (status != 101 && status != 400 && status != 403)
            std::abort();
        return 0;
    }
    const std::string line = data_server::control_line(rest);
    // the prefix, at most MAX_LOGGED_TEXT characters of up to four bytes, and "..."
    if (line.size() > 19 + 4 * data_server::MAX_LOGGED_TEXT + 3)
        std::abort();
    return 0;
}
