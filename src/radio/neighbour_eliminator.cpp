#include "radio/neighbour_eliminator.h"

#include "base/debug.h"

#include <algorithm>
#include <cmath>

namespace neighbour_eliminator {

NeighbourEliminator::NeighbourEliminator(double offset_hz, double bandwidth_hz, double factor,
                                         double sample_rate, int overlap, int blocks_per_second)
    : offset_hz_(offset_hz), bandwidth_hz_(bandwidth_hz), factor_(factor), sample_rate_(sample_rate),
      overlap_(overlap), blocks_per_second_(blocks_per_second)
{
}

void NeighbourEliminator::process(std::span<std::complex<double>>) {}

void NeighbourEliminator::reset() {}

void NeighbourEliminator::retune() {}

bool NeighbourEliminator::matches(double offset_hz, double bandwidth_hz, double sample_rate, int overlap,
                                  int blocks_per_second) const
{
    return offset_hz == offset_hz_ && bandwidth_hz == bandwidth_hz_ && sample_rate == sample_rate_ &&
           overlap == overlap_ && blocks_per_second == blocks_per_second_;
}

std::vector<NeighbourEliminator> rebuild(std::vector<NeighbourEliminator> current,
                                         const nlohmann::ordered_json& specs, double sample_rate, int overlap,
                                         int blocks_per_second)
{
    std::vector<NeighbourEliminator> out;
    if (sample_rate == 0 || overlap == 0 || blocks_per_second == 0 || !specs.is_array())
        return out;
    for (const auto& spec : specs) {
        const double offset = spec.at(0).get<double>();
        const double bandwidth = spec.at(1).get<double>();
        const double factor = spec.at(2).get<double>();
        if (std::abs(offset) + bandwidth / 2 > sample_rate / 2) {
            debug::debug_print("warning: eliminator exceeding sample_rate / 2 was omitted");
            continue;
        }
        auto it = std::find_if(current.begin(), current.end(), [&](const NeighbourEliminator& e) {
            return e.matches(offset, bandwidth, sample_rate, overlap, blocks_per_second);
        });
        if (it != current.end()) {
            it->set_factor(factor);
            out.push_back(std::move(*it));
            current.erase(it);
        } else {
            out.emplace_back(offset, bandwidth, factor, sample_rate, overlap, blocks_per_second);
        }
    }
    return out;
}

}  // namespace neighbour_eliminator
