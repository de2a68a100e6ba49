// The receiver presets file: the input is the file's text. What is read is
// written so that it reads back the same.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "devices/sdr_presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto presets = sdr_presets::parse_presets(fuzz::text(data, size));
    const auto again = sdr_presets::parse_presets(sdr_presets::format_presets(presets));
    if (json_writer::dumps(json_value::Json(again)) != json_writer::dumps(json_value::Json(presets)))
        __builtin_trap();
    return 0;
}
