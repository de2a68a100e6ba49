// What is typed into the fields of the live listening dialog: the input is
// one field's text. A number is kept only when finite, anything else as its
// stripped text, and a kept number is shown as text that reads back the same.
#include "fuzz_support.h"

#include "livedialog/dialog_live_calibration.h"
#include "livedialog/dialog_live_common.h"
#include "livedialog/dialog_live_frequency.h"
#include "livedialog/dialog_live_overview.h"
#include "livedialog/dialog_live_recording.h"

#include <cmath>

namespace {

void check(const json_value::Json& value, const std::string& typed)
{
    if (value.is_number() ? !std::isfinite(value.get<double>())
                          : value != json_value::Json(sdr_device_module::strip(typed)))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string typed(fuzz::text(data, size));
    const auto common = dialog_live_common::typed_value(typed);
    const auto band = dialog_live_frequency::number_value(typed);
    check(common, typed);
    check(band, typed);
    if (common.is_number()) {
        const auto shown = dialog_live_calibration::format_value(common);
        if (dialog_live_common::typed_value(shown) != common && !(common.get<double>() == 0))
            __builtin_trap();
    }
    if (band.is_number())
        dialog_live_frequency::mhz(band.get<double>());
    dialog_live_overview::number_text(typed, "MHz");
    dialog_live_recording::entered_path(typed);
    return 0;
}
