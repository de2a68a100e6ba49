// Texts typed into the carrier view dialogs (by hand or by a tablet): the
// channel list of a batch, clock times of the time range and of remembered
// batch settings. The input is the typed text.
#include "fuzz_support.h"

#include "carrierview/carrier_view_settings_widget.h"
#include "carrierview/cv_batch.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    static const std::vector<double> raster = [] {
        std::vector<double> r;
        for (int f = 531; f <= 1602; f += 9)
            r.push_back(f);
        r.push_back(1602.5);
        return r;
    }();
    static const std::vector<double> hidden = {549, 558, 1602.5};
    const auto selection = cv_batch::parse_channel_list(text, raster, hidden);
    if (selection.valid() == selection.frequencies_khz.empty())
        std::abort();
    if (!std::is_sorted(selection.frequencies_khz.begin(), selection.frequencies_khz.end(),
                        [](const auto& a, const auto& b) { return a.template get<double>() < b.template get<double>(); }))
        std::abort();
    for (const auto& f : selection.frequencies_khz)
        if (std::find(raster.begin(), raster.end(), f.template get<double>()) == raster.end())
            std::abort();

    using carrier_view_settings_widget::CarrierViewSettings;
    if (const auto clock = CarrierViewSettings::_parse_time(text))
        if (clock->first < 0 || clock->first > 23 || clock->second < 0 || clock->second > 59)
            std::abort();
    if (const auto clock = cv_batch::_parse_clock_time(text))
        if (clock->first < 0 || clock->first > 23 || clock->second < 0 || clock->second > 59)
            std::abort();
    return 0;
}
