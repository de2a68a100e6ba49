#include "analysis/carrier_count.h"

#include <limits>
#include <stdexcept>

namespace carrier_count {

CarrierTables padded(const nlohmann::ordered_json& carriers, int num_channels)
{
    if (num_channels < 0)
        throw std::invalid_argument("number of channels must not be negative");
    CarrierTables tables;
    tables.num_channels = num_channels;
    const auto places = static_cast<std::size_t>(num_channels) * MAX_COUNT;
    tables.snr.assign(places, -std::numeric_limits<float>::infinity());
    tables.offset.assign(places, std::numeric_limits<float>::quiet_NaN());
    if (carriers.is_null())
        return tables;
    if (!carriers.is_array())
        throw std::invalid_argument("carriers must be a list of channel lists");
    const std::size_t lines = std::min(carriers.size(), static_cast<std::size_t>(num_channels));
    for (std::size_t line = 0; line < lines; ++line) {
        const auto& list = carriers[line];
        if (list.is_null())
            continue;
        if (!list.is_array())
            throw std::invalid_argument("carriers of a channel must be a list");
        const std::size_t count = std::min(list.size(), static_cast<std::size_t>(MAX_COUNT));
        for (std::size_t place = 0; place < count; ++place) {
            const auto& pair = list[place];
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
                throw std::invalid_argument("a carrier must be a pair [offset_hz, snr_db]");
            const std::size_t at = line * MAX_COUNT + place;
            tables.offset[at] = pair[0].get<float>();
            tables.snr[at] = pair[1].get<float>();
        }
    }
    return tables;
}

} // namespace carrier_count
