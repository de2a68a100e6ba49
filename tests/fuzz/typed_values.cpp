// Values typed into the overview's dialogs (by hand or by a tablet): the
// contrast entries, the manual UTC offset and the manual tuning frequency.
// The input is the typed text.
#include "fuzz_support.h"

#include "base/time_display.h"
#include "overview/dialog_contrast_settings.h"
#include "ui/dialog_manual_tuning.h"

#include <QString>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    if (const auto db = dialog_contrast_settings::parse_db(QString::fromUtf8(text.data(), static_cast<int>(text.size()))))
        if (*db < 0)
            std::abort();
    if (const auto offset = time_display::parse_manual_offset(text))
        if (!std::isfinite(*offset) || *offset < time_display::MANUAL_OFFSET_MIN_H ||
            *offset > time_display::MANUAL_OFFSET_MAX_H)
            std::abort();
    // a frequency inside the range, or a message and none
    const auto tuned = dialog_manual_tuning::check_frequency(text, 531.0, 1602.0);
    if (tuned.frequency_khz ? !(*tuned.frequency_khz >= 531.0 && *tuned.frequency_khz <= 1602.0) || !tuned.message.empty()
                            : tuned.message.empty())
        std::abort();
    return 0;
}
