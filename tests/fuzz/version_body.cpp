// The update check's answer from the maker's web server: the input is the
// body of the version file. Only its first line counts, and a number read
// from it (at most 18 digits) reads back the same from its own text.
#include "fuzz_support.h"

#include "window/version_check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(fuzz::text(data, size));
    const auto number = version_check::read_version_body(body);
    if (version_check::read_version_body(body + "\n7") != number)
        __builtin_trap();
    if (number && (*number <= -1000000000000000000LL || *number >= 1000000000000000000LL ||
                   version_check::read_version_body(std::to_string(*number)) != number))
        __builtin_trap();
    return 0;
}
