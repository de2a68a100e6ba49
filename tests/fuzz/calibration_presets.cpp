// The calibration presets file: the input is the file's text. What is kept
// is written so that it reads back the same.
#include "fuzz_support.h"

#include "devices/calibration_presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto presets = calibration_presets::parse_presets(fuzz::text(data, size));
    if (!presets)
        return 0;
    const std::string text = calibration_presets::format_presets(*presets);
    const auto again = calibration_presets::parse_presets(text);
    if (!again || calibration_presets::format_presets(*again) != text)
        __builtin_trap();
    return 0;
}
