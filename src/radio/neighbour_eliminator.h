// Neighbour channel eliminators, one per neighbouring station to remove. For
// now pass-through stand-ins: they keep their settings and geometry and
// hand every block on unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <complex>
#include <span>
#include <vector>

namespace neighbour_eliminator {

class NeighbourEliminator {
public:
    NeighbourEliminator(double offset_hz, double bandwidth_hz, double factor, double sample_rate,
                        int overlap, int blocks_per_second);

    // The IF block with its overlaps, without the neighbouring station, in place.
    void process(std::span<std::complex<double>> block);
    // A new stream.
    void reset();
    // The same stream on another channel: the carrier is looked for afresh.
    void retune();

    double offset_hz() const { return offset_hz_; }
    double bandwidth_hz() const { return bandwidth_hz_; }
    double factor() const { return factor_; }
    void set_factor(double factor) { factor_ = factor; }
    bool matches(double offset_hz, double bandwidth_hz, double sample_rate, int overlap,
                 int blocks_per_second) const;

private:
    double offset_hz_, bandwidth_hz_, factor_, sample_rate_;
    int overlap_, blocks_per_second_;
};

// Eliminators for `specs` ([offset_hz, bandwidth_hz, factor] each), in order.
// One of `current` that matches an entry is taken over with the entry's
// factor; one reaching beyond half the sample rate is left out
// with a diagnostic line. Empty when a rate, overlap or block rate is 0.
std::vector<NeighbourEliminator> rebuild(std::vector<NeighbourEliminator> current,
                                         const nlohmann::ordered_json& specs, double sample_rate, int overlap,
                                         int blocks_per_second);

}  // namespace neighbour_eliminator
