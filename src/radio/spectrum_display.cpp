#include "radio/spectrum_display.h"

#include "runtime/record_codec.h"

#include <stdexcept>

namespace spectrum_display {

nlohmann::ordered_json to_record(const BlockSpectrum& s)
{
    return nlohmann::ordered_json::array({s.zoom, record_codec::encode_array<float>(s.values)});
}

BlockSpectrum from_record(const nlohmann::ordered_json& r)
{
    if (!r.is_array() || r.size() != 2)
        throw std::invalid_argument("a block spectrum is [zoom, values]");
    return {r[0].get<int>(), record_codec::decode_array<float>(r[1])};
}

}  // namespace spectrum_display
