// The receiving locations file: the input is the file's text. What is read
// is written so that it reads back the same.
#include "fuzz_support.h"

#include "stations/qth_container.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<qth_container::QthEntry> entries;
    try {
        entries = qth_container::parse_qth_list(fuzz::text(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string text = qth_container::format_qth_list(entries);
    if (qth_container::format_qth_list(qth_container::parse_qth_list(text)) != text)
        __builtin_trap();
    return 0;
}
