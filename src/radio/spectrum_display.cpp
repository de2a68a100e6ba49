#include "radio/spectrum_display.h"

#include "runtime/record_codec.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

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

void SpectrumSchedule::push(std::int64_t request_id, BlockSpectrum spectrum, double audible_at, double now)
{
    if (max_pending_ == 0)
        return;
    if (pending_.size() >= max_pending_)
        pending_.pop_front();
    pending_.push_back({std::min(audible_at, now + max_hold_seconds_), request_id, std::move(spectrum)});
}

std::vector<BlockSpectrum> SpectrumSchedule::pop_due(double now, std::int64_t request_id)
{
    std::vector<BlockSpectrum> due;
    while (!pending_.empty() && pending_.front().release_at <= now) {
        if (pending_.front().request_id == request_id)
            due.push_back(std::move(pending_.front().spectrum));
        pending_.pop_front();
    }
    return due;
}

}  // namespace spectrum_display
