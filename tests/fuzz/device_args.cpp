// Device strings ("driver=x,serial=y"): the input is one string. What the
// parser reads, the formatter writes so that it reads back the same.
#include "fuzz_support.h"

#include "devices/soapy_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto args = soapy_lib::parse_device_args(fuzz::text(data, size));
    if (soapy_lib::parse_device_args(soapy_lib::format_device_args(args)) != args)
        __builtin_trap();
    return 0;
}
