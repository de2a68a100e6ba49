/*
 * Turns block spectra into records and back, queues them by release time, and smooths them bin by
 * bin. The schedule moves spectra from push to pop_due without copying their values. The average
 * keeps its bins, zoom and floor between calls, so the order of add calls shapes the result.
 */
#include "radio/spectrum_display.h"

#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace spectrum_display {

json_value::Json to_record(const BlockSpectrum& s)
{
    return json_value::Json::array({s.zoom, record_codec::encode_array<float>(s.values)});
}

bool is_zoom(int zoom)
{
    return zoom == 1 || zoom == 2 || zoom == 4;
}

int zoom_from(const json_value::Json& v)
{
    const auto zoom = int(record_reader::integer(v, "spectrum zoom", 1, 4));
    // The range check lets 3 through, so it is refused here.
    if (!is_zoom(zoom))
        throw record_reader::WrongShape("spectrum zoom " + std::to_string(zoom) + " is none of 1, 2 and 4");
    return zoom;
}

BlockSpectrum from_record(const json_value::Json& r)
{
    if (!r.is_array() || r.size() != 2)
        throw record_reader::WrongShape("a block spectrum is [zoom, values]");
    return {zoom_from(r[0]), record_codec::decode_array<float>(r[1])};
}

void SpectrumSchedule::push(std::int64_t request_id, BlockSpectrum spectrum, double audible_at, double now)
{
    // With a limit of 0 the size test below would hold for an empty deque and pop from it.
    if (max_pending_ == 0)
        return;
    if (pending_.size() >= max_pending_)
        pending_.pop_front();
    pending_.push_back({std::min(audible_at, now + max_hold_seconds_), request_id, std::move(spectrum)});
}

std::vector<BlockSpectrum> SpectrumSchedule::pop_due(double now, std::int64_t request_id)
{
    std::vector<BlockSpectrum> due;
    // Only the head is tested, so a spectrum due earlier waits behind one due later.
    while (!pending_.empty() && pending_.front().release_at <= now) {
        if (pending_.front().request_id == request_id)
            due.push_back(std::move(pending_.front().spectrum));
        pending_.pop_front();
    }
    return due;
}

void SpectrumAverage::add(std::span<const float> spectrum, int zoom_in)
{
    const std::size_t n = spectrum.size();
    const bool restart = !average || average->size() != n || zoom != zoom_in;
    if (restart) {
        average.emplace(spectrum.begin(), spectrum.end());
        zoom = zoom_in;
        // The old floor belongs to other bins; the next one is taken whole from the new average.
        floor.reset();
    } else {
        // in place, without branches: x - x is 0 only for a finite x
        const double keep = rate - 1, r = rate;
        double* a = average->data();
        const float* s = spectrum.data();
        for (std::size_t i = 0; i < n; ++i) {
            const double v = s[i];
            const bool v_finite = v - v == 0;
            const bool a_finite = a[i] - a[i] == 0;
            // At rate 14, an average of -60 and a value of -74 give (-60 * 13 - 74) / 14 = -61; a
            // value of -40 wins the max at once.
            const double decayed = std::max((a[i] * keep + v) / r, v);
            a[i] = v_finite ? (a_finite ? decayed : v) : a[i];
        }
    }
    double lowest = std::numeric_limits<double>::infinity();
    for (const double a : *average)
        lowest = a - a == 0 && a < lowest ? a : lowest;
    // Without a finite bin the floor stays as it was.
    if (!std::isfinite(lowest))
        return;
    floor = !floor ? lowest : (*floor * (rate - 1) + lowest) / rate;
}

}  // namespace spectrum_display
